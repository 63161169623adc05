// Error reports: writing (with the index info stored) and recreating from a metafile.
#pragma once

#include <optional>
#include <string>

#include "decode/index_info.hpp"

namespace tamix {

// Writes stem + ".err" (or the short name's stem + ".err" without a stem) and seals it;
// with store_index_info first appends the trailer to the metafile. Returns the sealing
// result; a report or metafile that cannot be created gives "Can't open. Break." and 2.
int write_error_report(IndexInfo& info, const std::optional<std::string>& stem,
                       bool store_index_info);

// The command behind a ".tmf" name: writes the report again from the metafile's index info.
int recreate_error_report(const std::string& metafile_name, IndexInfo& info);

}  // namespace tamix
