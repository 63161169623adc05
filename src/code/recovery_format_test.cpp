/*
 * Holds the check value, the row count and the header and footer lines of recovery files to fixed
 * expected results. The CRC is compared both with a literal and with a slow bitwise version, whole
 * and in two pieces. Header lines are written and read back, so writer and reader must agree field
 * by field, and a set of damaged lines must be refused.
 */
#include "code/recovery_format.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "code/line_check.hpp"

namespace tamix {
namespace {

TEST(RecoveryFormat, CheckValueIsCrc32) {
    const std::string text = "123456789";
    const auto* bytes = reinterpret_cast<const uint8_t*>(text.data());
    EXPECT_EQ(part_check_value(bytes, text.size()), 0xCBF43926u);
    // The finished CRC of the first 4 bytes is the start value for the other 5, so a caller can
    // feed data in pieces, beginning with 0.
    EXPECT_EQ(crc32_update(crc32_update(0, bytes, 4), bytes + 4, 5), 0xCBF43926u);
    EXPECT_EQ(part_check_value(bytes, 0), 0u);
}

// The CRC-32 bit by bit, as its definition reads.
uint32_t crc32_bitwise(const uint8_t* data, size_t size) {
    uint32_t c = 0xFFFFFFFFu;
    for (size_t i = 0; i < size; ++i) {
        c ^= data[i];
        // Low bit first, with the reflected polynomial, eight steps to a byte.
        for (int k = 0; k < 8; ++k) c = (c & 1) ? 0xEDB88320u ^ (c >> 1) : c >> 1;
    }
    return ~c;
}

TEST(RecoveryFormat, CheckValueOverEveryLengthAndSplit) {
    std::vector<uint8_t> bytes(300);
    // As 167 is odd, the values run through all 256 bytes before repeating: 13, 180, 91 and so on.
    for (size_t i = 0; i < bytes.size(); ++i) bytes[i] = static_cast<uint8_t>(i * 167 + 13);
    for (size_t size = 0; size <= bytes.size(); size += 7) {
        SCOPED_TRACE(size);
        const uint32_t expected = crc32_bitwise(bytes.data(), size);
        EXPECT_EQ(part_check_value(bytes.data(), size), expected);
        // Size 7 splits into 2 and 5 bytes; size 0 gives two empty pieces.
        const size_t cut = size / 3;
        EXPECT_EQ(crc32_update(crc32_update(0, bytes.data(), cut), bytes.data() + cut, size - cut),
                  expected);
    }
}

TEST(RecoveryFormat, RowCountRoundsUp) {
    // 5 percent of 512 is 25.6, so 26 rows; 20 percent is 102.4, so 103. An exact 10 stays 10.
    EXPECT_EQ(recovery_row_count(512, 5), 26u);
    EXPECT_EQ(recovery_row_count(512, 20), 103u);
    EXPECT_EQ(recovery_row_count(100, 10), 10u);
    EXPECT_EQ(recovery_row_count(1, 1), 1u);
    EXPECT_EQ(recovery_row_count(512, 100), 512u);
}

TEST(RecoveryFormat, HeaderLineRoundTrip) {
    const RecoveryHeader header{3, "FIELD_DA.GZ", 1234567, 0x200, 26, 0x1A2B3C4D, 0x5D9493C0};
    const std::string line = make_recovery_header_line(header);
    ASSERT_EQ(line.size(), 69u);
    // The 11-character name is padded to 12, hence two blanks before the length; 26 rows stand as
    // hexadecimal 01A.
    EXPECT_EQ(line.substr(0, 59), " go_rec. 003 FIELD_DA.GZ  1234567 200 01A 1A2B3C4D 5D9493C0");
    EXPECT_EQ(line.substr(59, 7), "   \xB0\xB1\xB2\xDB");
    EXPECT_TRUE(verify_check_digit(line));
    RecoveryHeader read;
    ASSERT_TRUE(read_recovery_header(line + "\n", read));
    EXPECT_EQ(read.part, 3u);
    EXPECT_EQ(read.short_name, "FIELD_DA.GZ");
    EXPECT_EQ(read.length, 1234567);
    EXPECT_EQ(read.lines_per_part, 0x200u);
    EXPECT_EQ(read.rows, 26u);
    EXPECT_EQ(read.check, 0x1A2B3C4Du);
    EXPECT_EQ(read.stamp, 0x5D9493C0u);
}

TEST(RecoveryFormat, HeaderFieldsOutOfRangeAreRefused) {
    // The good line must pass first, or the refusals below would prove nothing.
    const std::string good = make_recovery_header_line({1, "A.TXT", 100, 8, 1, 0, 0});
    RecoveryHeader read;
    ASSERT_TRUE(read_recovery_header(good, read));
    const char* bad[] = {
        " go_rec. 000 A.TXT 0000100 008 001 00000000 00000000",  // part 0
        " go_rec. 256 A.TXT 0000100 008 001 00000000 00000000",  // part beyond 255
        " go_rec. 001 A.TXT 0000100 201 001 00000000 00000000",  // lines per part beyond 512
        " go_rec. 001 A.TXT 0000100 008 000 00000000 00000000",  // no rows
        " go_rec. 001 A.TXT 9999999 008 001 00000000 00000000",  // longer than any source
        " go_rec. 001 A.TXT 0000100 008 001 0000000G 00000000",  // not hexadecimal
        " go_rec. 001 A.TXT 0000100 008 001 00000000",           // a field missing
        " go_rec. 001 ABCDEFGHIJKLM 0000100 008 001 00000000 00000000",  // name of 13
        " go_tm. 001 A.TXT 0000100 008 001 00000000 00000000",           // another start
    };
    for (const char* text : bad) {
        SCOPED_TRACE(text);
        std::string line(text);
        // The longest text has 60 characters, so this pads and never cuts.
        line.resize(62, ' ');
        EXPECT_FALSE(read_recovery_header(line, read));
    }
}

TEST(RecoveryFormat, FooterLine) {
    const std::string line = make_recovery_footer_line("FIELD_DA", 10, 12, 0x5D9493C0);
    ASSERT_EQ(line.size(), 69u);
    // Part 10 of 12 is written in hexadecimal, as 0A/0C.
    EXPECT_EQ(line.substr(0, 39), " stop_rec. (FIELD_DA.R0A/0C) [5D9493C0]");
    EXPECT_TRUE(verify_check_digit(line));
}

}  // namespace
}  // namespace tamix
