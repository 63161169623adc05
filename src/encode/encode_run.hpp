// The encoding run: one source file into part files, or one joined file.
#pragma once

#include <optional>
#include <string>

namespace tamix {

// Encodes name (or, for a ".err" name, creates correction files from the report). block_value
// 0: fewest parts; 1..50000: bytes per part; above 50000: 50000 + wanted parts.
int run_encoder(const std::string& name, int block_value, const std::optional<std::string>& second,
                int requested_part, bool join, const std::optional<std::string>& format_file);

}  // namespace tamix
