// The decoding run: part files back into the file, or a metafile and an error report.
#pragma once

#include <string>

#include "decode/index_info.hpp"

namespace tamix {

// Decodes the part files of name. Returns 19 at once when the metafile exists, 11 when lines
// are missing (metafile with index info and report written), 0 when complete, else an error.
int decode_parts(const std::string& name, bool correction_waiting, IndexInfo& info);

// One row of the status table (nothing with plain output); ends in "\r" and flushes.
void show_decode_status(const std::string& part_name, int part, int count, long missing,
                        long rebuilt, const char* text);

}  // namespace tamix
