// Correction file creation: the lines an error report names, re-encoded from the source.
#pragma once

#include <optional>
#include <string>

namespace tamix {

// Reads the report, checks the source named by it (in the directory of second, if given) and
// writes stem.cor, stem.c01 ... Returns the exit code.
int create_correction_files(const std::string& report, int block_value,
                            const std::optional<std::string>& second, int requested_part);

}  // namespace tamix
