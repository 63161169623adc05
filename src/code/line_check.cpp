// The checks of a received line: its data CRC, its line number field, its line CRC and the
// check digit of a framing line.
#include "code/line_check.hpp"

#include <cassert>

#include "code/code_tables.hpp"
#include "code/encoded_line.hpp"

namespace tamix {

namespace {

unsigned digit_at(std::string_view line, size_t pos) {
    return digit_value(line[pos]);
}

}  // namespace

bool data_line_valid(std::string_view line) {
    // The length test must come first: line_check_crcs gets a bare pointer and cannot see where a
    // short line ends.
    if (chars_before_end(line) < kCheckedChars) return false;
    return (line_check_crcs(line.data()) & 0x3FFF) == read_line_number_field(line).data_crc;
}

unsigned stored_number_field(std::string_view line) {
    assert(line.size() >= kCheckedChars);
    if (line.size() < kCheckedChars) return 0;
    // The lowest digit comes first: line number 5 with data CRC 100 is 5 * 16384 + 100 = 82020,
    // stored as the digits 156, 163, 1.
    return digit_at(line, kDataChars) + kDigits * digit_at(line, kDataChars + 1) +
           kDigits * kDigits * digit_at(line, kDataChars + 2);
}

LineNumberField read_line_number_field(std::string_view line) {
    assert(line.size() >= kCheckedChars);
    if (line.size() < kCheckedChars) return {};
    const unsigned v = stored_number_field(line);
    return {v >> 14, v & 0x3FFF};
}

unsigned read_line_crc(std::string_view line) {
    assert(line.size() >= kLineChars);
    if (line.size() < kLineChars) return 0;
    // Two digits reach 215 + 216 * 215 = 46655, so a damaged pair can exceed any 15-bit CRC.
    return digit_at(line, kCheckedChars) + kDigits * digit_at(line, kCheckedChars + 1);
}

bool verify_check_digit(std::string_view line) {
    const size_t m = line.find("\xB0\xB1");
    // The check digit stands two characters after the mark pair and covers everything before it,
    // marks included; a line cut off before that digit fails here instead of being indexed past
    // its end.
    if (m == std::string_view::npos || m + 4 >= line.size()) return false;
    return crc_ascending(line, m + 4) % kDigits == digit_at(line, m + 4);
}

}  // namespace tamix
