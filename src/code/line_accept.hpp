// Deciding whether a received line is taken: its own checks, then the line CRC as a
// second opinion that sends a line whose checks passed by chance to the repair.
#pragma once

#include <string>
#include <string_view>

namespace tamix {

// True when the line holds 69 characters before its line end and its stored line CRC
// equals the one computed over positions 66 down to 0.
bool line_crc_matches(std::string_view line);

// True when the line holds 69 characters before its line end and its data CRC and its line
// CRC both match (data_line_valid and line_crc_matches), in one pass over the line.
bool data_line_intact(std::string_view line);

enum class DataVerdict { intact, rebuilt, rejected };

// A data line is taken as it stands only when its data CRC and its line CRC both match: the
// 14-bit data CRC alone lets about one line in 16384 with several damaged characters through,
// and such a line would be written as wrong data without a word. Any other line is repaired
// when exactly one single-character repair fits, else rejected, so it is asked for again. The
// line is replaced by the repaired one when the verdict is rebuilt.
DataVerdict check_data_line(std::string& line);
// The second half of check_data_line, for a line that data_line_intact refused: rebuilt or
// rejected.
DataVerdict repair_data_line(std::string& line);

// A framing line is intact when its check digit and its line CRC both match; the one-digit
// check alone lets one damaged line in 216 through.
bool framing_line_intact(std::string_view line);

// True when the line is an intact extended-name line: it begins with "/" and is an intact
// framing line. Its line CRC matches, so the data CRC alone would take one in 16384 as data.
bool is_extended_name_line(std::string_view line);

// True when the line may be an extended-name line with one character lost, changed or added:
// it begins with "/" or holds the mark pair 0xB0 0xB1 (one damage cannot take both). About
// one data line in 170 looks like this too.
bool may_be_extended_name_line(std::string_view line);

}  // namespace tamix
