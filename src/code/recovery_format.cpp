// The recovery files' framing lines, where the rows of an encoding lie, and the check value.
#include "code/recovery_format.hpp"

#include <algorithm>
#include <array>
#include <cstdio>

#include "code/encoded_line.hpp"
#include "code/file_kinds.hpp"
#include "code/stamp_text.hpp"
#include "util/text.hpp"

namespace tamix {

namespace {

constexpr size_t kMarkPosition = 62;  // where framing lines keep 0xB0 0xB1 0xB2

// The CRC-32 tables for eight bytes at a time: table[0] is the byte-at-a-time table, table[k]
// carries a byte through k more zero bytes.
using Crc32Tables = std::array<std::array<uint32_t, 256>, 8>;

// The tables are built at the first call and kept for the life of the program; the language makes
// the initialisation of a local static safe between threads.
const Crc32Tables& crc32_tables() {
    static const Crc32Tables tables = [] {
        Crc32Tables t{};
        for (uint32_t n = 0; n < 256; ++n) {
            uint32_t c = n;
            // Each pass shifts out the lowest bit and applies the polynomial when that bit was
            // set. For n = 128 seven shifts leave 1, and the eighth pass gives 0xEDB88320.
            for (int k = 0; k < 8; ++k) c = (c & 1) ? 0xEDB88320u ^ (c >> 1) : c >> 1;
            t[0][n] = c;
        }
        // Each table needs the finished one before it: an entry is taken one zero byte further by
        // the same step as in the byte loop of crc32_update.
        for (size_t k = 1; k < t.size(); ++k) {
            for (uint32_t n = 0; n < 256; ++n) {
                t[k][n] = (t[k - 1][n] >> 8) ^ t[0][t[k - 1][n] & 0xFF];
            }
        }
        return t;
    }();
    return tables;
}

// Shifts make the result independent of the machine's byte order and of the alignment of p. The
// casts come first because a byte of 0x80 or more shifted by 24 would not fit an int.
uint32_t load_le32(const uint8_t* p) {
    return static_cast<uint32_t>(p[0]) | static_cast<uint32_t>(p[1]) << 8 |
           static_cast<uint32_t>(p[2]) << 16 | static_cast<uint32_t>(p[3]) << 24;
}

// Reads an unsigned number of at most width digits in base (10 or 16) at text[pos], followed
// by a blank or the end; advances pos past the blank.
bool read_field(std::string_view text, size_t& pos, size_t width, unsigned base,
                unsigned long& value) {
    value = 0;
    size_t digits = 0;
    while (pos < text.size() && text[pos] != ' ') {
        const int d = base == 16 ? hex_digit_value(text[pos]) : text[pos] - '0';
        // A digit beyond width refuses the field before it is added, so value stays in range: at
        // width 3, "0123" fails at its fourth digit.
        if (d < 0 || d >= static_cast<int>(base) || ++digits > width) return false;
        value = value * base + static_cast<unsigned>(d);
        ++pos;
    }
    // An empty field, at the end of the text or at a second blank in a row, is refused.
    if (digits == 0) return false;
    if (pos < text.size()) ++pos;
    return true;
}

}  // namespace

// For 100000 bytes, 138 lines per part and 17 rows per group: 1613 lines, 12 parts, 4 groups of at
// most 404 lines, 68 rows and 12 files. The divisions round up by adding the divisor less one.
RecoveryLayout recovery_layout(long length, unsigned lines_per_part, unsigned rows_per_group) {
    RecoveryLayout layout;
    if (length < 1 || length > kMaxFileLength || lines_per_part < 1 ||
        lines_per_part > static_cast<unsigned>(kMaxLinesPerPart) || rows_per_group < 1 ||
        rows_per_group > kMaxGroupLines) {
        return layout;
    }
    const auto lines = static_cast<unsigned>((length + kBytesPerLine - 1) / kBytesPerLine);
    const unsigned parts = (lines + lines_per_part - 1) / lines_per_part;
    // Returns before any field is set, so a refused layout is zero throughout.
    if (parts > static_cast<unsigned>(kMaxParts)) return layout;
    layout.lines = lines;
    layout.groups = (lines + kMaxGroupLines - 1) / kMaxGroupLines;
    layout.group_lines = (lines + layout.groups - 1) / layout.groups;
    layout.rows_per_group = rows_per_group;
    layout.rows = layout.groups * rows_per_group;
    // Capped by the rows so that no file is left without one.
    layout.files = std::min(parts, layout.rows);
    return layout;
}

// Groups are counted as in recovery_layout, so both see the same largest group. 513 lines make two
// groups, the larger of 257; 10 percent is 25.7, rounded up to 26. Since a group has at most 512
// lines and percent is capped, the result never exceeds 512.
unsigned recovery_rows_per_group(long length, unsigned percent) {
    if (length < 1 || length > kMaxFileLength) return 0;
    const auto lines = static_cast<unsigned>((length + kBytesPerLine - 1) / kBytesPerLine);
    const unsigned groups = (lines + kMaxGroupLines - 1) / kMaxGroupLines;
    if (groups == 0) return 0;
    const unsigned group_lines = (lines + groups - 1) / groups;
    return (group_lines * std::min(percent, kMaxRecoveryPercent) + 99) / 100;
}

// Rounding down spreads the remainder: 68 rows in 12 files start at 0, 5, 11, 17, so files hold 5
// or 6 rows. The end of a file is the start of the next.
unsigned first_file_row(const RecoveryLayout& layout, unsigned file) {
    if (layout.files == 0 || file < 1) return 0;
    // Widened before the multiplication so that the product cannot wrap.
    return static_cast<unsigned>(uint64_t{file - 1} * layout.rows / layout.files);
}

// The last line is zero-padded, so only the length tells apart files that differ in zero bytes at
// the end. It comes last, so the lines can be summed first.
uint32_t file_check_value(uint32_t lines_crc, long length) {
    const auto n = static_cast<uint32_t>(length);
    const uint8_t bytes[4] = {static_cast<uint8_t>(n), static_cast<uint8_t>(n >> 8),
                              static_cast<uint8_t>(n >> 16), static_cast<uint8_t>(n >> 24)};
    return crc32_update(lines_crc, bytes, sizeof bytes);
}

// The running state is the complement of the value. Inverting on entry undoes the inversion of the
// call before, which lets calls be chained; a size of 0 returns crc unchanged.
uint32_t crc32_update(uint32_t crc, const uint8_t* data, size_t size) {
    const Crc32Tables& t = crc32_tables();
    uint32_t c = ~crc;
    size_t i = 0;
    // Eight bytes at a time: the encoder runs this over every byte of a -fec encoding.
    for (; i + 8 <= size; i += 8) {
        const uint32_t low = c ^ load_le32(data + i);
        const uint32_t high = load_le32(data + i + 4);
        // The first byte has seven more bytes of the block after it and so takes table 7; the last
        // has none and takes table 0.
        c = t[7][low & 0xFF] ^ t[6][(low >> 8) & 0xFF] ^ t[5][(low >> 16) & 0xFF] ^
            t[4][low >> 24] ^ t[3][high & 0xFF] ^ t[2][(high >> 8) & 0xFF] ^
            t[1][(high >> 16) & 0xFF] ^ t[0][high >> 24];
    }
    // The last up to seven bytes, or the whole of a shorter input.
    for (; i < size; ++i) c = t[0][(c ^ data[i]) & 0xFF] ^ (c >> 8);
    return ~c;
}

std::string make_recovery_header_line(const RecoveryHeader& header) {
    // Every value is held to its field's width so the text is 66 characters whatever comes in.
    const std::string name(header.short_name.substr(0, 12));
    char text[96];
    // %s needs a terminating zero, which data() has here because the view covers a whole literal.
    // The text comes to 59 characters.
    std::snprintf(text, sizeof text, "%s %03u %-12s %07ld %03X %03X %08X %08X",
                  kRecoveryStart.data(), std::min(header.file, 999u), name.c_str(),
                  std::clamp(header.length, 0L, 9999999L), std::min(header.lines_per_part, 0xFFFu),
                  std::min(header.rows_per_group, 0xFFFu), header.check, header.stamp);
    std::string line(text);
    line.resize(kMarkPosition, ' ');
    line += "\xB0\xB1\xB2\xDB";
    return finish_framing_line(std::move(line));
}

// Works from left to right, each field leaving pos at the next. header is assigned only at the
// end, so a refused line leaves it untouched.
bool read_recovery_header(std::string_view line, RecoveryHeader& header) {
    if (!line.starts_with(kRecoveryStart) || line.size() < kMarkPosition) return false;
    // The mark and whatever follows it, such as a line end, are left out of the parsing.
    const std::string_view text = line.substr(0, kMarkPosition);
    size_t pos = kRecoveryStart.size() + 1;
    unsigned long part = 0, length = 0, lines = 0, rows = 0, check = 0, stamp = 0;
    if (!read_field(text, pos, 3, 10, part)) return false;
    // The name ends at its first blank, and the padding after it is skipped whatever its width, so
    // an unpadded name is read too.
    const size_t name_end = text.find(' ', pos);
    if (name_end == std::string_view::npos || name_end == pos || name_end - pos > 12) {
        return false;
    }
    std::string name(text.substr(pos, name_end - pos));
    pos = text.find_first_not_of(' ', name_end);
    if (pos == std::string_view::npos) return false;
    if (!read_field(text, pos, 7, 10, length) || !read_field(text, pos, 3, 16, lines) ||
        !read_field(text, pos, 3, 16, rows) || !read_field(text, pos, 8, 16, check) ||
        !read_field(text, pos, 8, 16, stamp)) {
        return false;
    }
    if (text.find_first_not_of(' ', pos) != std::string_view::npos) return false;
    // These limits also make the narrowing casts below lossless; check and stamp are already held
    // to eight hexadecimal digits.
    if (part < 1 || part > static_cast<unsigned long>(kMaxParts) || lines < 1 ||
        lines > static_cast<unsigned long>(kMaxLinesPerPart) || rows < 1 ||
        rows > static_cast<unsigned long>(kMaxGroupLines) ||
        length > static_cast<unsigned long>(kMaxFileLength)) {
        return false;
    }
    header = {static_cast<unsigned>(part), std::move(name),
              static_cast<long>(length),   static_cast<unsigned>(lines),
              static_cast<unsigned>(rows), static_cast<uint32_t>(check),
              static_cast<uint32_t>(stamp)};
    return true;
}

std::string make_recovery_footer_line(std::string_view upper_stem, unsigned file, unsigned count,
                                      uint32_t stamp) {
    char of[8];
    std::snprintf(of, sizeof of, "/%02X", std::min(count, 255u));
    // numbered_name gets an empty stem so that it yields only the extension, such as .R0A for file
    // 10. The caps keep both numbers to two hexadecimal digits.
    const std::string name =
        std::string(upper_stem.substr(0, 8)) +
        upper_case(numbered_name("", FileKind::recovery_file, std::min(file, 255u))) + of;
    const std::string text = std::string(kRecoveryStop) + " (" + name + ") " + stamp_text(stamp);
    std::string line(kMarkPosition, ' ');
    line += "\xB0\xB1\xB2\xDB";
    // The text overwrites the blanks from the first column. For file 10 of 12 of FIELD_DA it has
    // 39 characters, so the mark at 62 stays whole.
    std::copy(text.begin(), text.end(), line.begin());
    return finish_framing_line(std::move(line));
}

}  // namespace tamix
