// The decoding run: part files back into the file, or a metafile and an error report.
#pragma once

#include <string>

#include "decode/index_info.hpp"

namespace tamix {

struct DecodeOptions {
    bool correction_waiting = false;  // a correction file waits: the driver applies it next
};

// Decodes the part files of name. Returns kMetafileExists at once when the metafile exists,
// kDecodeIncomplete when lines are missing (metafile with index info and report written),
// kSuccess when complete, else the error that ended it.
int decode_parts(const std::string& name, const DecodeOptions& options, IndexInfo& info);

// One row of the status table (nothing with plain output); ends in "\r" and flushes.
void show_decode_status(const std::string& part_name, int part, int count, long missing,
                        long rebuilt, const char* text);

}  // namespace tamix
