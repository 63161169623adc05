// The encoding run: one source file into part files, or one joined file.
#pragma once

#include <optional>
#include <string>

#include "code/encoded_line.hpp"

namespace tamix {

// The block value of the command line: 0 for as few parts as possible, 1 to kPartsRequest
// the source bytes of a part, above kPartsRequest the number of parts wanted (added to it).
inline constexpr int kPartsRequest = 50000;
inline constexpr int kDefaultBlockValue = 138 * static_cast<int>(kBytesPerLine);  // 8556

// What the command line asks of an encoding, and of correction file creation, its branch.
struct EncodeOptions {
    int block_value = kDefaultBlockValue;
    std::optional<std::string> second = std::nullopt;  // correction files: where the source lies
    int requested_part = 0;                            // -r: the one part to encode, 0 for all
    bool join = false;                                 // -j: every part into one joined file
    std::optional<std::string> format_file = std::nullopt;  // -tb: head and foot lines
    unsigned fec_percent = 0;  // -fec: recovery rows per 100 data lines of a part, 0 for none
    std::optional<std::string> short_name = std::nullopt;  // -name: the short name to use
};

// True when name's extension begins with that of an error report (in any case): the encoder
// then creates correction files from it.
bool is_error_report_name(const std::string& name);

// Encodes name, or, for a name whose extension begins with ".err", creates the correction
// series from that report (which carries no recovery rows). With fec_percent, each part file
// is followed by its recovery file. Returns the exit code.
int run_encoder(const std::string& name, const EncodeOptions& options);

}  // namespace tamix
