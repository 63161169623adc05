// Correction file creation: the lines an error report names, re-encoded from the source.
#pragma once

#include <string>

#include "encode/encode_run.hpp"

namespace tamix {

// Reads the report, checks the source named by it (where options.second says, else in the
// current directory) and writes stem.cor, stem.c01 ..., a series that the block value cuts.
// Returns the exit code.
int create_correction_files(const std::string& report, const EncodeOptions& options);

}  // namespace tamix
