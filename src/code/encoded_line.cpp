// Writing encoded lines: data characters, line number field, check digit, line CRC, and the
// header, extended-name and footer lines; reading the fields of a received header line.
#include "code/encoded_line.hpp"

#include <algorithm>
#include <array>
#include <bit>
#include <cassert>
#include <climits>
#include <cstdio>
#include <cstring>

#include "code/code_tables.hpp"
#include "code/file_kinds.hpp"
#include "code/stamp_text.hpp"
#include "util/line_io.hpp"
#include "util/path_names.hpp"
#include "util/text.hpp"

namespace tamix {

namespace {

constexpr size_t kGroupBytes = 31;
constexpr size_t kMarkPosition = 62;                // where framing lines keep 0xB0 0xB1 0xB2
[[maybe_unused]] constexpr size_t kTextChars = 66;  // framing text before the check digit
constexpr uint8_t kHeaderMark = 0xDB;

// Word k (0..7) of a 31-byte group read as a 248-bit number: its bits 31k .. 31k + 30 from
// the top. An 8-byte big-endian window of the group holds them (7 + 31 bits < 64); the last
// window starts at byte 23 so that none reaches past the group.
uint32_t group_word(const uint8_t* group, unsigned k) {
    const unsigned bit = 31 * k;
    const unsigned start = std::min(bit / 8, 23U);
    uint64_t window;
    std::memcpy(&window, group + start, sizeof window);
    if constexpr (std::endian::native == std::endian::little) window = __builtin_bswap64(window);
    return static_cast<uint32_t>(window >> (64 - 31 - (bit - 8 * start))) & kWordMask;
}

constexpr uint32_t kPairs = kDigits * kDigits;

// Two digits of v (below 216 * 216) at out, the lower first.
void put_digit_pair(uint32_t v, char* out) {
    std::memcpy(out, g_code_pairs[v].data(), 2);
}

// One 31-byte group written as eight 31-bit words of four digits, least significant first.
void encode_group(const uint8_t* group, char* out32) {
    for (unsigned k = 0; k < 8; ++k) {
        const uint32_t word = group_word(group, k);
        const uint32_t high = word / kPairs;  // at most 46027
        put_digit_pair(word - high * kPairs, out32 + 4 * k);
        put_digit_pair(high, out32 + 4 * k + 2);
    }
}

// sscanf-style conversions over a NUL-terminated buffer, without its undefined cases.
const char* skip_space(const char* p) {
    while (is_space(*p)) ++p;
    return p;
}

// "%ld": optional sign and decimal digits, saturating instead of overflowing.
bool scan_long(const char*& p, long& value) {
    p = skip_space(p);
    const bool negative = *p == '-';
    if (*p == '-' || *p == '+') ++p;
    if (*p < '0' || *p > '9') return false;
    long magnitude = 0;
    for (; *p >= '0' && *p <= '9'; ++p) {
        const int digit = *p - '0';
        magnitude = magnitude > (LONG_MAX - digit) / 10 ? LONG_MAX : magnitude * 10 + digit;
    }
    value = negative ? -magnitude : magnitude;
    return true;
}

bool scan_int(const char*& p, int& value) {
    long wide = 0;
    if (!scan_long(p, wide)) return false;
    value = static_cast<int>(std::clamp<long>(wide, INT_MIN, INT_MAX));
    return true;
}

// "%s": the next run of non-blank characters.
bool scan_word(const char*& p, std::string& word) {
    p = skip_space(p);
    const char* start = p;
    while (*p != '\0' && !is_space(*p)) ++p;
    if (p == start) return false;
    word.assign(start, p);
    return true;
}

}  // namespace

void encode_data_line(const uint8_t* source62, unsigned line_number, char* out69) {
    encode_group(source62, out69);
    encode_group(source62 + kGroupBytes, out69 + 32);
    // The byte 0 weighs nothing at any position, so the field's place can stand empty while
    // both CRCs are summed over the data characters; the field's own weights are added after.
    std::fill(out69 + kDataChars, out69 + kCheckedChars, '\0');
    const uint32_t sums = line_check_crcs(out69);
    const uint32_t v = ((line_number & 0x1FF) << 14) | (sums & 0x3FFF);  // below 2^23
    put_digit_pair(v % kPairs, out69 + kDataChars);
    out69[kDataChars + 2] = static_cast<char>(g_code_table[v / kPairs]);
    uint32_t crc = sums >> 16;
    for (size_t i = kDataChars; i < kCheckedChars; ++i) {
        crc ^= g_line_crc_weights[i][static_cast<uint8_t>(out69[i])] >> 16;
    }
    put_digit_pair(crc & 0x7FFF, out69 + kCheckedChars);
}

int set_check_digit(std::string& line) {
    const size_t m = line.find("\xB0\xB1");
    // The CRC runs through m + 3, so a pair too close to the end has no check digit either.
    if (m == std::string::npos || m + 3 >= line.size()) return 0;
    const int value = crc_ascending(line, m + 4) % kDigits;
    const char digit = static_cast<char>(g_code_table[static_cast<size_t>(value)]);
    if (m + 4 < line.size()) {
        line[m + 4] = digit;
    } else {
        line.push_back(digit);
    }
    return value;
}

void set_line_crc(std::string& line) {
    assert(line.size() >= kCheckedChars);
    if (line.size() < kCheckedChars) return;
    const unsigned c = (line_check_crcs(line.data()) >> 16) & 0x7FFF;
    line.resize(kLineChars);
    line[kCheckedChars] = static_cast<char>(g_code_table[c % kDigits]);
    line[kCheckedChars + 1] = static_cast<char>(g_code_table[c / kDigits]);
}

std::string finish_framing_line(std::string line) {
    assert(line.size() == kTextChars);
    set_check_digit(line);
    set_line_crc(line);
    return line;
}

std::string make_header_line(int part, int count, std::string_view header_name, long size,
                             int lines_in_part, int lines_per_part, bool long_name_follows) {
    // Every value is held to its field's width so the text is 66 characters whatever comes in.
    const std::string name(header_name.substr(0, 12));
    char text[96];
    std::snprintf(text, sizeof text,
                  " go_tm. %03d of %03d %-12s %07ld %04X %03X (TAMIX v2.1) \xB0\xB1\xB2%c",
                  std::clamp(part, 0, 999), std::clamp(count, 0, 999), name.c_str(),
                  std::clamp(size, 0L, 9999999L),
                  static_cast<unsigned>(std::clamp(lines_in_part, 0, 1023) * 64),
                  static_cast<unsigned>(std::clamp(lines_per_part, 0, 0xFFF)),
                  long_name_follows ? '*' : static_cast<char>(kHeaderMark));
    return finish_framing_line(text);
}

std::string long_name_text(std::string_view name) {
    std::string text(name);
    for (size_t i = 0; i < text.size(); ++i) {
        const auto byte = static_cast<unsigned char>(text[i]);
        if (byte < 0x20 || byte == 0x7F || text[i] == '/') text[i] = '_';
        if (byte == 0xB0 && i + 1 < text.size() && text[i + 1] == '\xB1') text[i] = '_';
    }
    return cut_long_name(text, kLongNameMax);
}

std::string make_extended_name_line(std::string_view long_name) {
    std::string line(kMarkPosition, '/');
    line += "\xB0\xB1\xB2*";
    // At most 60 characters, so the closing slash at 61 always stays.
    const std::string name = long_name_text(long_name);
    std::copy(name.begin(), name.end(), line.begin() + 1);
    return finish_framing_line(std::move(line));
}

std::string read_extended_name(std::string_view line) {
    std::string name;
    if (line.empty() || line[0] != '/') return name;
    for (size_t i = 1; i < line.size() && name.size() < 60; ++i) {
        const char c = line[i];
        if (c == '/' || c == '\n' || c == '\r' || c == '\0') break;
        name += c;
    }
    return name;
}

std::string make_footer_line(std::string_view upper_stem, int part, int count, uint32_t stamp) {
    // The part file's name, its extension in upper case, and after a slash the count when
    // there are several.
    const std::string ext = count == 1
                                ? kind_file_name("", FileKind::part_file)
                                : numbered_name("", FileKind::part_file,
                                                static_cast<unsigned>(std::clamp(part, 0, 255)));
    std::string name = std::string(upper_stem.substr(0, 8)) + upper_case(ext);
    if (count != 1) {
        char of[8];
        std::snprintf(of, sizeof of, "/%02X", static_cast<unsigned>(std::clamp(count, 0, 255)));
        name += of;
    }
    const std::string text = " stop_tm. (" + name + ") " + stamp_text(stamp);
    assert(text.size() < kMarkPosition);
    std::string line(kMarkPosition, ' ');
    line += "\xB0\xB1\xB2\xDB";
    std::copy(text.begin(), text.end(), line.begin());
    return finish_framing_line(std::move(line));
}

bool read_footer_stamp(std::string_view line, uint32_t& stamp) {
    // The scan needs a terminated copy; a received line is at most 80 characters.
    const std::string text(line.substr(0, 80));
    char name[81];
    unsigned long value = 0;
    if (std::sscanf(text.c_str(), " stop_tm. %80s [%lx]", name, &value) != 2) return false;
    stamp = static_cast<uint32_t>(value);
    return true;
}

bool read_header_fields(std::string_view line, HeaderFields& fields) {
    if (line.size() <= 8) return false;
    // Received lines are at most 80 characters; the cut keeps the scan in the buffer.
    char buffer[81];
    const std::string_view rest = line.substr(8, 80);
    std::copy(rest.begin(), rest.end(), buffer);
    buffer[rest.size()] = '\0';

    const char* p = buffer;
    std::string skipped;
    std::string lines_field;
    if (!scan_int(p, fields.part) || !scan_word(p, skipped) || !scan_int(p, fields.count) ||
        !scan_word(p, fields.short_name) || !scan_long(p, fields.length) ||
        !scan_word(p, skipped) || !scan_word(p, lines_field)) {
        return false;
    }
    fields.lines_per_part = parse_hex(lines_field);
    return scan_word(p, skipped) && scan_word(p, skipped) && scan_word(p, fields.field10);
}

}  // namespace tamix
