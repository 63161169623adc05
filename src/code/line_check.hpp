// The checks of a received line: its data CRC, its line number field, its line CRC, and the
// check digit of a framing line.
//
// A line is the text read_text_line gives: at most 80 characters, ending in "\n" when a
// line end was read. An intact encoded line is 69 characters plus "\n".
#pragma once

#include <string_view>

namespace tamix {

enum class LineKind { data, framing };

struct LineNumberField {
    unsigned line_number = 0;  // v >> 14 (0..615)
    unsigned data_crc = 0;     // v & 0x3FFF
};

// The characters before the line end: a trailing "\n" is the line end, not part of the line.
inline size_t chars_before_end(std::string_view line) {
    return !line.empty() && line.back() == '\n' ? line.size() - 1 : line.size();
}

// True when the computed data CRC over positions 0..63 equals the stored one.
// A line with fewer than 67 characters before its line end is never valid.
bool data_line_valid(std::string_view line);

// The three digits of the line number field (positions 64..66) as the number they store,
// line number << 14 | data CRC; the line must hold at least 67 characters. The same split.
unsigned stored_number_field(std::string_view line);
LineNumberField read_line_number_field(std::string_view line);

// The stored line CRC of positions 67 and 68. The line must hold at least 69 characters.
unsigned read_line_crc(std::string_view line);

// True when the line holds 0xB0 0xB1 and the check digit after it matches.
bool verify_check_digit(std::string_view line);

}  // namespace tamix
