// Small text helpers: ASCII letter case, blanks and words, hexadecimal digits and
// quoted-printable escapes, as names, options and TAMIX's own lines need them.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace tamix {

inline char lower_ascii(char c) {
    return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c;
}

inline char upper_ascii(char c) {
    return c >= 'a' && c <= 'z' ? static_cast<char>(c - 'a' + 'A') : c;
}

// The text with A-Z (a-z) turned to the other case; every other byte stays.
std::string lower_case(std::string_view text);
std::string upper_case(std::string_view text);

// True when a and b are equal but for the letter case of A-Z.
bool same_ignoring_case(std::string_view a, std::string_view b);

// A blank or tab: the padding a channel adds after a line.
inline bool is_blank(char c) {
    return c == ' ' || c == '\t';
}

// What separates words: a blank, or a tab, line feed, vertical tab, form feed or CR.
inline bool is_space(char c) {
    return c == ' ' || (c >= '\t' && c <= '\r');
}

// The next run of characters other than is_space ones, taken off the front of text (with
// the space before it); the empty view when none is left.
std::string_view next_word(std::string_view& text);

// The value of a hexadecimal digit of either case, or -1.
int hex_digit_value(char c);

// Reads a hexadecimal number at the start of text after skipping leading '0's and spaces;
// 0 when there is no digit. Digits beyond 32 bits wrap.
uint32_t parse_hex(std::string_view text);

// A signed decimal number at the start of text (an optional sign, then digits), held to the
// 32-bit range; nothing when text does not begin so.
std::optional<long> parse_decimal(std::string_view text);

// Appends in with its quoted-printable escapes undone: "=XX" becomes its byte; any other "="
// stays as it is.
void append_unquoted(std::string& out, std::string_view in);

}  // namespace tamix
