// Applying correction files or part files to a metafile until the file is complete.
#pragma once

#include <string>

#include "decode/index_info.hpp"

namespace tamix {

// source_kind 1: name is a correction file (".cor" starts a series); 0: name is the metafile
// (its part files are searched) or one part file. call_mode 0 alone, 1 the driver's part-file
// pass before a correction file, 2 the driver's correction pass after it.
int apply_corrections(const std::string& name, int source_kind, int call_mode, IndexInfo& info);

}  // namespace tamix
