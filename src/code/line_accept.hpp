// Deciding whether a received data line is taken: its own checks, then the line CRC as a
// second opinion that sends a line whose checks passed by chance to the repair.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>

namespace tamix {

// True when the line holds 69 characters before its line end and its stored line CRC
// equals the one computed over positions 66 down to 0.
bool line_crc_matches(std::string_view line);

// True when the line holds 69 characters before its line end and its data CRC and its line
// CRC both match (data_line_valid and line_crc_matches), in one pass over the line; or when it
// holds 67 characters (the form without line CRC) and its data CRC matches.
bool data_line_intact(std::string_view line);

enum class DataVerdict { intact, rebuilt, rejected };

// A data line is taken as it stands only when data_line_intact says so: the 14-bit data CRC
// alone lets about one line in 16384 with several damaged characters through, and such a line
// would be written as wrong data without a word. Any other line is repaired when exactly one
// single-character repair fits (a damaged line CRC character included), else rejected, so it
// is asked for again. The line is replaced by the repaired one when the verdict is rebuilt.
DataVerdict check_data_line(std::string& line);

// A framing line is intact when its check digit and its line CRC both match; the one-digit
// check alone lets one damaged line in 216 through.
bool framing_line_intact(std::string_view line);

// True for the start of a header line: " go_tm.", or "go_tm." at column 0, a header that lost
// its leading blank, which is then put back so that the line can be checked and repaired.
bool take_header_start(std::string& line);

// A header line is intact when framing_line_intact holds, or, in the older form that ends
// with its check digit (67 characters, no line CRC), when its check digit matches.
bool header_line_intact(std::string_view line);

// Takes an intact header as it stands, else repairs it: among the single-character repairs
// that fit its checks the first that `expected` accepts, else the first. True when the line
// is intact or repaired; false (line unchanged) for a damaged header that no repair fits.
bool repair_header_line(std::string& line, const std::function<bool(std::string_view)>& expected);

// The time stamp of a footer line: taken as it stands when the line is intact, else after the
// single-character repair that fits first (the line then holds it). False when the line still
// fails its check digit or gives no stamp.
bool footer_line_stamp(std::string& line, uint32_t& stamp);

// True when the line is an intact extended-name line: it begins with "/" and is an intact
// framing line. Its line CRC matches, so the data CRC alone would take one in 16384 as data.
bool is_extended_name_line(std::string_view line);

// True when the line may be an extended-name line with one character lost, changed or added:
// it begins with "/" or holds the mark pair 0xB0 0xB1 (one damage cannot take both). About
// one data line in 170 looks like this too.
bool may_be_extended_name_line(std::string_view line);

}  // namespace tamix
