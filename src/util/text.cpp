// Small text helpers.
#include "util/text.hpp"

namespace tamix {

std::string lower_case(std::string_view text) {
    std::string out(text);
    for (char& c : out) c = lower_ascii(c);
    return out;
}

std::string upper_case(std::string_view text) {
    std::string out(text);
    for (char& c : out) c = upper_ascii(c);
    return out;
}

// The length check comes first and keeps b[i] in range, as the loop is bounded by a alone.
bool same_ignoring_case(std::string_view a, std::string_view b) {
    if (a.size() != b.size()) return false;
    for (size_t i = 0; i < a.size(); ++i) {
        if (lower_ascii(a[i]) != lower_ascii(b[i])) return false;
    }
    return true;
}

// The word is a view into the caller's characters, not a copy. The space after it stays in text
// for the next call to skip: "  ab cd" gives "ab" and leaves " cd".
std::string_view next_word(std::string_view& text) {
    size_t start = 0;
    while (start < text.size() && is_space(text[start])) ++start;
    size_t end = start;
    while (end < text.size() && !is_space(text[end])) ++end;
    const std::string_view word = text.substr(start, end - start);
    text.remove_prefix(end);
    return word;
}

int hex_digit_value(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    return -1;
}

uint32_t parse_hex(std::string_view text) {
    // Zeros are skipped before spaces, so "0 1f" gives 0x1F, while "0x12" stops at the "x" and
    // gives 0.
    size_t i = 0;
    while (i < text.size() && text[i] == '0') ++i;
    while (i < text.size() && is_space(text[i])) ++i;
    uint32_t value = 0;
    for (; i < text.size(); ++i) {
        const int digit = hex_digit_value(text[i]);
        if (digit < 0) break;
        value = value * 16 + static_cast<uint32_t>(digit);
    }
    return value;
}

std::optional<long> parse_decimal(std::string_view text) {
    size_t i = 0;
    const bool negative = i < text.size() && text[i] == '-';
    if (i < text.size() && (text[i] == '-' || text[i] == '+')) ++i;
    const size_t digits = i;
    int64_t value = 0;
    for (; i < text.size() && text[i] >= '0' && text[i] <= '9'; ++i) {
        // Once the limit is reached, further digits are passed over without being added. The
        // largest value possible here is below 2147483647 * 10, which int64_t holds.
        if (value < INT32_MAX) value = value * 10 + (text[i] - '0');
    }
    // No digit was read, so a lone sign or an empty text gives nothing rather than 0.
    if (i == digits) return std::nullopt;
    if (value > INT32_MAX) value = INT32_MAX;
    // The limit is applied before the sign, so the lowest result is -2147483647.
    return static_cast<long>(negative ? -value : value);
}

void append_unquoted(std::string& out, std::string_view in) {
    for (size_t i = 0; i < in.size(); ++i) {
        if (in[i] == '=' && i + 2 < in.size()) {
            const int a = hex_digit_value(in[i + 1]);
            const int b = hex_digit_value(in[i + 2]);
            if (a >= 0 && b >= 0) {
                out.push_back(static_cast<char>(a << 4 | b));
                // The loop's own step passes the third character. A decoded "=" is not looked at
                // again: "=3D41" gives "=41", not "A".
                i += 2;
                continue;
            }
        }
        out.push_back(in[i]);
    }
}

}  // namespace tamix
