// Data lines, header, extended-name and footer lines, and reading header fields.
#include "code/encoded_line.hpp"

#include <gtest/gtest.h>

#include <array>
#include <string>

#include "code/code_tables.hpp"

namespace tamix {
namespace {

// Builds encoded lines through the public functions and checks them against literal text and
// against sums worked out again here. The small helpers turn characters back into base-216 digits
// through g_decode_table, so a test can take a line apart without calling the encoder's own
// arithmetic. Data lines are checked by their words, line-number field and line CRC. Header,
// extended-name and footer lines share one layout and all pass through expect_framing_line. The
// fixture holds no state, so the tests can run in any order.
class EncodedLine : public ::testing::Test {};

std::string data_line(const std::array<uint8_t, 62>& bytes, unsigned line_number) {
    // The encoder writes through a bare pointer, so the string must already have its full 69
    // characters.
    std::string line(kLineChars, '\0');
    encode_data_line(bytes.data(), line_number, line.data());
    return line;
}

unsigned digit_at(const std::string& line, size_t pos) {
    // The cast keeps bytes such as 0xB0 from becoming negative indexes where char is signed.
    return g_decode_table[static_cast<uint8_t>(line[pos])];
}

unsigned field_value(const std::string& line) {
    // The three digits hold line number * 16384 plus a 14-bit data CRC. The largest value, 511 *
    // 16384 + 16383 = 8388607, stays below 216^3 = 10077696, so three digits are enough.
    return digit_at(line, 64) + 216 * digit_at(line, 65) + 46656 * digit_at(line, 66);
}

// The line CRC as positions 67 and 68 hold it, and as computed over 66 down to 0.
unsigned stored_line_crc(const std::string& line) {
    return digit_at(line, 67) + 216 * digit_at(line, 68);
}
unsigned computed_line_crc(const std::string& line) {
    uint16_t crc = 0;
    // The test comes before the decrement, so i runs from 66 down to 0 and the unsigned index
    // never wraps inside the body.
    for (size_t i = 67; i-- > 0;) crc = crc_step(crc, static_cast<uint8_t>(line[i]));
    // Fifteen bits are kept, at most 32767, which fits two base-216 digits (up to 46655).
    return crc & 0x7FFF;
}

TEST_F(EncodedLine, WorkedDataLine) {
    std::array<uint8_t, 62> bytes{};
    bytes[0] = 'a';
    bytes[1] = 'b';
    bytes[2] = 'c';
    // The three set bytes fill 24 bits, so they touch only the first 31-bit word and its four
    // digits. The other 15 words are zero and give 60 '!' characters; the last five characters are
    // the field and the line CRC.
    EXPECT_EQ(data_line(bytes, 0), "!z/s" + std::string(60, '!') + "^X!S|");
}

TEST_F(EncodedLine, AllZeroLine) {
    const std::string line = data_line({}, 0);
    EXPECT_EQ(line.substr(0, 64), std::string(64, '!'));
    EXPECT_EQ(field_value(line) >> 14, 0U);
    EXPECT_EQ(stored_line_crc(line), computed_line_crc(line));
}

TEST_F(EncodedLine, LineNumberIsTakenModulo512) {
    std::array<uint8_t, 62> bytes{};
    // 37 is odd, so the 62 bytes are all different modulo 256 and a misplaced byte would show.
    for (size_t i = 0; i < bytes.size(); ++i) bytes[i] = static_cast<uint8_t>(i * 37 + 5);
    const std::string line511 = data_line(bytes, 511);
    EXPECT_EQ(field_value(line511) >> 14, 511U);
    EXPECT_EQ(data_line(bytes, 512), data_line(bytes, 0));
    EXPECT_EQ(data_line(bytes, 512 + 7), data_line(bytes, 7));
    // Data characters and data CRC do not depend on the line number.
    EXPECT_EQ(line511.substr(0, 64), data_line(bytes, 0).substr(0, 64));
    EXPECT_EQ(field_value(line511) & 0x3FFF, field_value(data_line(bytes, 0)) & 0x3FFF);
    EXPECT_EQ(stored_line_crc(line511), computed_line_crc(line511));
}

// The high-bit-set group must use the whole 248 bits: all 0xFF gives words of 2^31 - 1.
TEST_F(EncodedLine, AllOnesLine) {
    std::array<uint8_t, 62> bytes;
    bytes.fill(0xFF);
    const std::string line = data_line(bytes, 3);
    for (size_t g = 0; g < 16; ++g) {
        // In base 216, 2^31 - 1 has the digits 199, 5, 20, 213, least significant first: 199 +
        // 1080 + 933120 + 2146549248. Even four digits of 215 stay below 2^32, so the sum cannot
        // overflow.
        const uint32_t w = digit_at(line, 4 * g) + 216 * digit_at(line, 4 * g + 1) +
                           46656 * digit_at(line, 4 * g + 2) +
                           10077696U * digit_at(line, 4 * g + 3);
        EXPECT_EQ(w, 0x7FFFFFFFU) << "group " << g;
    }
}

void expect_framing_line(const std::string& line) {
    // A failed ASSERT leaves only this helper, not the calling test; it comes first because the
    // checks below index up to position 68.
    ASSERT_EQ(line.size(), kLineChars);
    EXPECT_EQ(line.substr(62, 3), "\xB0\xB1\xB2");
    uint16_t crc = 0;
    // This CRC runs forward over positions 0 to 65, while the line CRC runs backward from 66. The
    // line CRC therefore covers the check digit, which has to be written first.
    for (size_t i = 0; i < 66; ++i) crc = crc_step(crc, static_cast<uint8_t>(line[i]));
    EXPECT_EQ(digit_at(line, 66), crc % 216U);
    EXPECT_EQ(stored_line_crc(line), computed_line_crc(line));
}

// Part, count and size are decimal, but the last two numbers are hexadecimal: the lines in the
// part times 64, then the lines per part. For 100 and 100 that is 6400 = 1900 and 064. Names are
// padded or cut to 12 characters, which keeps the marks at position 62.
TEST_F(EncodedLine, HeaderTextIsAlways66Characters) {
    const struct {
        int part, count;
        const char* name;
        long size;
        int lines_in_part, lines_per_part;
        const char* text;
    } cases[] = {
        {1, 1, "A", 0, 1, 512, " go_tm. 001 of 001 A            0000000 0040 200 (TAMIX v2.1) "},
        {10, 12, "FILE.TXT", 123456, 100, 100,
         " go_tm. 010 of 012 FILE.TXT     0123456 1900 064 (TAMIX v2.1) "},
        {255, 255, "ABCDEFGH.XYZ", 8094720, 512, 512,
         " go_tm. 255 of 255 ABCDEFGH.XYZ 8094720 8000 200 (TAMIX v2.1) "},
        {7, 200, "NOEXT", 42, 3, 1,
         " go_tm. 007 of 200 NOEXT        0000042 00C0 001 (TAMIX v2.1) "},
        // A name longer than its field is cut rather than pushing the marks along.
        {2, 3, "MUCHTOOLONGNAME", 9, 1, 1,
         " go_tm. 002 of 003 MUCHTOOLONGN 0000009 0040 001 (TAMIX v2.1) "},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string line =
            make_header_line(c.part, c.count, c.name, c.size, c.lines_in_part, c.lines_per_part);
        EXPECT_EQ(line.substr(0, 62), c.text);
        EXPECT_EQ(line[65], '\xDB');
        expect_framing_line(line);
    }
}

TEST_F(EncodedLine, FooterOfPartTenOfTwelve) {
    const std::string line = make_footer_line("FILE", 10, 12, 0x5A21B3C4);
    // Unlike the header, the footer gives part and count in hexadecimal: 10 of 12 becomes P0A/0C.
    const std::string text = " stop_tm. (FILE.P0A/0C) [5A21B3C4]";
    EXPECT_EQ(line.substr(0, text.size()), text);
    EXPECT_EQ(line.substr(text.size(), 62 - text.size()), std::string(62 - text.size(), ' '));
    EXPECT_EQ(line[65], '\xDB');
    expect_framing_line(line);
}

TEST_F(EncodedLine, FooterOfSinglePartAndLongestFooter) {
    const std::string single = make_footer_line("README", 1, 1, 0);
    // The stamp has no leading zeros, so 0 prints as a single digit.
    EXPECT_EQ(single.substr(0, 26), " stop_tm. (README.TMX) [0]");
    EXPECT_EQ(single[26], ' ');
    expect_framing_line(single);

    const std::string longest = make_footer_line("ABCDEFGH", 255, 255, 0xFFFFFFFF);
    EXPECT_EQ(longest.substr(0, 39), " stop_tm. (ABCDEFGH.PFF/FF) [FFFFFFFF] ");
    expect_framing_line(longest);
}

TEST_F(EncodedLine, ExtendedNameLine) {
    const std::string line = make_extended_name_line("a long file name.tar.gz");
    EXPECT_EQ(line.substr(0, 25), "/a long file name.tar.gz/");
    EXPECT_EQ(line.substr(25, 37), std::string(37, '/'));
    EXPECT_EQ(line[65], '*');
    expect_framing_line(line);

    const std::string cut = make_extended_name_line(std::string(100, 'n'));
    // 60 name bytes and two slashes fill positions 0 to 61 exactly, leaving no room for fill.
    EXPECT_EQ(cut.substr(0, 62), std::string("/").append(60, 'n').append("/"));
    expect_framing_line(cut);
}

TEST_F(EncodedLine, HeaderMarkAnnouncesTheExtendedNameLine) {
    const std::string plain = make_header_line(1, 3, "FIELD_DA.GZ", 20000, 138, 138);
    const std::string marked = make_header_line(1, 3, "FIELD_DA.GZ", 20000, 138, 138, true);
    // Positions 66 to 68 are left out because the check digit and line CRC depend on the mark at
    // 65.
    EXPECT_EQ(marked.substr(0, 65), plain.substr(0, 65));
    EXPECT_EQ(plain[65], '\xDB');
    EXPECT_EQ(marked[65], '*');
    expect_framing_line(marked);
}

TEST_F(EncodedLine, LongNameTextAsItTravels) {
    const struct {
        const char* what;
        std::string name;
        std::string text;
    } cases[] = {
        {"kept as it is", "Field Day log 2026.tar.gz", "Field Day log 2026.tar.gz"},
        {"8-bit bytes kept",
         "Gr\xC3\xB6\xC3\x9F"
         "e \xFE.txt",
         "Gr\xC3\xB6\xC3\x9F"
         "e \xFE.txt"},
        {"control bytes and DEL", std::string("a\x01\x1B[2J\x7F\tb\x1A\n", 11), "a__[2J__b__"},
        {"a slash from outside", "etc/passwd", "etc_passwd"},
        {"the pair the check digit goes after", "x\xB0\xB1\xB2y\xB1\xB0.z",
         "x_\xB1\xB2y\xB1\xB0.z"},
        {"pairs in a row", "\xB0\xB0\xB1\xB0\xB1", "\xB0_\xB1_\xB1"},
        {"61 characters", std::string(61, 'n'), std::string(60, 'n')},
        {"over 60 keeps the last extension", std::string(70, 'n') + ".tar.gz",
         std::string(57, 'n') + ".gz"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(long_name_text(c.name), c.text);
        const std::string line = make_extended_name_line(c.name);
        EXPECT_EQ(line.substr(0, c.text.size() + 2), "/" + c.text + "/");
        // The run starts at the closing slash and ends at position 61: 50 slashes for an 11-byte
        // text, one for a 60-byte text.
        EXPECT_EQ(line.substr(c.text.size() + 1, 61 - c.text.size()),
                  std::string(61 - c.text.size(), '/'));
        EXPECT_EQ(line[65], '*');
        // Also shows that no mark pair survives in the name; one there would draw the check digit
        // away from position 66.
        expect_framing_line(line);
    }
}

TEST_F(EncodedLine, CheckDigitNeedsTheMarkPair) {
    std::string line(66, 'x');
    // A real check digit can also be 0, so the return value alone does not prove that the line was
    // left alone; the next check does.
    EXPECT_EQ(set_check_digit(line), 0);
    EXPECT_EQ(line, std::string(66, 'x'));
    std::string at_end = std::string(64, 'x') + "\xB0\xB1";  // no room for the CRC run
    // The pair is at 64, so its digit would belong at 68, past the end of this 66-character line.
    EXPECT_EQ(set_check_digit(at_end), 0);
    EXPECT_EQ(at_end.size(), 66U);
}

TEST_F(EncodedLine, ReadHeaderFields) {
    HeaderFields fields;
    const std::string header = make_header_line(3, 9, "DATA.BIN", 1234567, 64, 0x1FF);
    ASSERT_TRUE(read_header_fields(header, fields));
    EXPECT_EQ(fields.part, 3);
    EXPECT_EQ(fields.count, 9);
    EXPECT_EQ(fields.short_name, "DATA.BIN");
    EXPECT_EQ(fields.length, 1234567);
    EXPECT_EQ(fields.lines_per_part, 0x1FFU);
    // Only the marks are compared, since the characters after them depend on the CRCs.
    EXPECT_EQ(fields.field10.substr(0, 4), "\xB0\xB1\xB2\xDB");

    // Fields are split at white space, not by column, so short numbers and lower-case hex are
    // accepted. The bracketed text counts as fields 8 and 9, which makes "m" the tenth.
    ASSERT_TRUE(read_header_fields(" go_tm. 1 of 2 x.y 10 0 1ff ( v) m\n", fields));
    EXPECT_EQ(fields.lines_per_part, 0x1FFU);
    EXPECT_EQ(fields.field10, "m");

    // In turn: empty, nothing after the tag, nine fields only, a part that is no number, and a
    // length that is no number.
    const char* refused[] = {"", " go_tm.", " go_tm. 001 of 002 X 0000010 0040 200 (TAMIX v2.1)",
                             " go_tm. one of 002 X 0000010 0040 200 (TAMIX v2.1) \xB0",
                             " go_tm. 001 of 002 X size 0040 200 (TAMIX v2.1) \xB0"};
    for (const char* line : refused) EXPECT_FALSE(read_header_fields(line, fields)) << line;
}

TEST_F(EncodedLine, ReadHeaderFieldsStaysInsideItsBuffer) {
    HeaderFields fields;
    // Long lines are read as their first 80 characters only; huge numbers saturate.
    std::string line =
        " go_tm. 99999999999999999999 of -5 " + std::string(200, 'N') + " 1 2 3 4 5 6";
    EXPECT_FALSE(read_header_fields(line, fields));
    // Fields read before the failure are still stored, so a false return does not mean that fields
    // is unchanged.
    EXPECT_EQ(fields.count, -5);
    // The 80 characters count from the 9th one. The 20-digit number, " of -5" and a space use 27
    // of them, leaving 53 for the name.
    EXPECT_EQ(fields.short_name.size(), 80U - 27U);
    std::string with_nul = " go_tm. 1 of 2 X";
    // Appended separately because a NUL inside the literal would end it there. Reading stops at
    // the NUL after four fields, although enough fields follow it.
    with_nul += '\0';
    with_nul += " 3 4 5 6 7 8 9";
    EXPECT_FALSE(read_header_fields(with_nul, fields));
}

}  // namespace
}  // namespace tamix
