// Applying correction files or part files to a metafile until the file is complete.
#pragma once

#include <string>

#include "decode/index_info.hpp"

namespace tamix {

// What the incoming files are: correction files (a ".cor" name starts the series .c01 ...),
// or part files (the metafile's name: its part files that hold missing lines are searched;
// another name: that one part file).
enum class SourceKind { part_files, correction_files };

// Who calls: the command alone, or the decode-and-correct driver with its pass over the part
// files before a waiting correction file (which says nothing of the end), or with the
// correction pass after it (which prints no heading of its own).
enum class CallMode { alone, parts_before_correction, correction_after_parts };

struct ApplyOptions {
    SourceKind source = SourceKind::correction_files;
    CallMode mode = CallMode::alone;
};

// Applies the incoming files to the metafile named after name's stem, keeping the lines taken
// in its index info and a new report, or giving the file its name when it is complete.
// Returns the exit code: kSuccess, kCorrectIncomplete, or the error that stopped it.
int apply_corrections(const std::string& name, const ApplyOptions& options, IndexInfo& info);

}  // namespace tamix
