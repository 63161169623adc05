// The complete data of a decode or a correction taking the file's name: asked about before it
// replaces a file, never written over a file the run reads, and never lost when no name can
// take it.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "decode/index_info.hpp"
#include "util/input_files.hpp"
#include "util/output_file.hpp"

namespace tamix {

// Commits out (the complete data, finished and stamped) under name, after the overwrite
// question. A name that cannot be written (an input of the run, a directory, a missing
// directory, anything the rename refuses) is asked for again where a user can answer. When
// no name takes the data, or the user breaks off, the data becomes the metafile meta_name
// with index info listing no missing line, and the message says so. True when committed
// under name (which then holds the name used); false, or Exit{kUserBreak} for a break,
// otherwise.
bool commit_complete_file(OutputFile& out, std::string& name, const std::string& meta_name,
                          const IndexInfo& info, const InputFiles& inputs);

// The file in the current directory that a run completed from a source of this short name,
// length and time stamp (0: any): a regular file of that size and stamp whose short name it
// is (under the short name, or a long name that gives it). Empty when there is none.
std::string completed_file_here(std::string_view short_name, long length, uint32_t stamp);

}  // namespace tamix
