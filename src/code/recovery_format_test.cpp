/*
 * Checks the arithmetic and the framing lines of the recovery files against fixed values. The
 * table-driven CRC is compared with a known result and with a plain bitwise version, whole and in
 * two pieces. Layouts are checked for their totals and for the share of rows each file gets.
 * Header lines are written and read back, then altered field by field to see them refused. The
 * tests share no state.
 */
#include "code/recovery_format.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "code/encoded_line.hpp"
#include "code/line_check.hpp"

namespace tamix {
namespace {

TEST(RecoveryFormat, CheckValueIsCrc32) {
    const std::string text = "123456789";
    const auto* bytes = reinterpret_cast<const uint8_t*>(text.data());
    // 0xCBF43926 is the standard check result of CRC-32 for these nine digits. They take one
    // eight-byte round and one single byte.
    EXPECT_EQ(crc32_update(0, bytes, text.size()), 0xCBF43926u);
    // Pieces of 4 and 5 bytes never reach the eight-byte loop, so this result comes from the byte
    // loop alone.
    EXPECT_EQ(crc32_update(crc32_update(0, bytes, 4), bytes + 4, 5), 0xCBF43926u);
    EXPECT_EQ(crc32_update(0, bytes, 0), 0u);
}

TEST(RecoveryFormat, FileCheckValueCoversTheLength) {
    // The length follows the lines as four bytes, least significant first: one more zero
    // byte at the end of a file changes its check value.
    const uint8_t line[62] = {1, 2, 3};
    // The bytes not listed are zero, as in a short last line padded to 62.
    const uint32_t lines = crc32_update(0, line, sizeof line);
    const uint8_t length_le[4] = {3, 0, 0, 0};
    EXPECT_EQ(file_check_value(lines, 3), crc32_update(lines, length_le, 4));
    EXPECT_NE(file_check_value(lines, 3), file_check_value(lines, 4));
}

// The CRC-32 bit by bit, as its definition reads.
uint32_t crc32_bitwise(const uint8_t* data, size_t size) {
    // The same start that crc32_update(0, ...) gets by inverting 0. No table is used, so an error
    // in the tables cannot show up on both sides.
    uint32_t c = 0xFFFFFFFFu;
    for (size_t i = 0; i < size; ++i) {
        c ^= data[i];
        for (int k = 0; k < 8; ++k) c = (c & 1) ? 0xEDB88320u ^ (c >> 1) : c >> 1;
    }
    return ~c;
}

TEST(RecoveryFormat, CheckValueOverEveryLengthAndSplit) {
    std::vector<uint8_t> bytes(300);
    // The factor 167 is odd, so the first 256 bytes take every value once.
    for (size_t i = 0; i < bytes.size(); ++i) bytes[i] = static_cast<uint8_t>(i * 167 + 13);
    // Steps of 7 up to 294 bring every remainder from 0 to 7 for the byte loop after the
    // eight-byte rounds.
    for (size_t size = 0; size <= bytes.size(); size += 7) {
        SCOPED_TRACE(size);
        const uint32_t expected = crc32_bitwise(bytes.data(), size);
        EXPECT_EQ(crc32_update(0, bytes.data(), size), expected);
        // Cutting at a third also moves the start of the eight-byte rounds within the data.
        const size_t cut = size / 3;
        EXPECT_EQ(crc32_update(crc32_update(0, bytes.data(), cut), bytes.data() + cut, size - cut),
                  expected);
    }
}

TEST(RecoveryFormat, RowsPerGroupRoundUp) {
    // 5 percent of 512 lines is 25.6 and 20 percent is 102.4, both rounded up; 10 percent of 100
    // lines is exact and stays 10. A single line at 1 percent still gets one row.
    EXPECT_EQ(recovery_rows_per_group(512 * 62, 5), 26u);
    EXPECT_EQ(recovery_rows_per_group(512 * 62, 20), 103u);
    EXPECT_EQ(recovery_rows_per_group(100 * 62, 10), 10u);
    EXPECT_EQ(recovery_rows_per_group(1, 1), 1u);
    EXPECT_EQ(recovery_rows_per_group(512 * 62, 100), 512u);
    // 513 lines: two groups of 257 and 256 lines.
    EXPECT_EQ(recovery_rows_per_group(513 * 62, 10), 26u);
    EXPECT_EQ(recovery_rows_per_group(kMaxFileLength, 100), 512u);
}

TEST(RecoveryFormat, LayoutSpreadsRowsOverTheFiles) {
    struct Case {
        long length;
        unsigned lines_per_part, rows_per_group;
        unsigned groups, group_lines, rows, files;
    };
    const Case cases[] = {
        {1000, 138, 2, 1, 17, 2, 1},        // one part
        {100000, 138, 17, 4, 404, 68, 12},  // 1613 lines in 12 parts
        {kMaxFileLength, 512, 52, 255, 512, 13260, 255},
        {kMaxFileLength, 512, 512, 255, 512, 130560, 255},
        {62 * 20, 1, 1, 1, 20, 1, 1},  // 20 parts, one row: one file
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.length);
        const RecoveryLayout layout = recovery_layout(c.length, c.lines_per_part, c.rows_per_group);
        EXPECT_EQ(layout.groups, c.groups);
        EXPECT_EQ(layout.group_lines, c.group_lines);
        EXPECT_EQ(layout.rows, c.rows);
        EXPECT_EQ(layout.files, c.files);
        EXPECT_EQ(first_file_row(layout, 1), 0u);
        // One past the last file gives the total, so the ranges of the files join up without a gap
        // and cover every row.
        EXPECT_EQ(first_file_row(layout, layout.files + 1), layout.rows);
        for (unsigned file = 1; file <= layout.files; ++file) {
            const unsigned rows = first_file_row(layout, file + 1) - first_file_row(layout, file);
            // Holds because there are never more files than rows; the case of 20 parts and one row
            // would fail otherwise.
            EXPECT_GE(rows, 1u);
            EXPECT_LE(rows, 512u);  // a row's number in its file fits the line number field
        }
    }
    // No data, too many parts and too many rows per group must each give the empty layout.
    EXPECT_EQ(recovery_layout(0, 8, 1).groups, 0u);
    EXPECT_EQ(recovery_layout(kMaxFileLength, 8, 1).groups, 0u);  // more than 255 parts
    EXPECT_EQ(recovery_layout(100, 8, 513).groups, 0u);
}

TEST(RecoveryFormat, HeaderLineRoundTrip) {
    // 0x200 is the largest number of lines per part, and the 26 rows appear as 01A because both
    // fields are hexadecimal.
    const RecoveryHeader header{3, "FIELD_DA.GZ", 1234567, 0x200, 26, 0x1A2B3C4D, 0x5D9493C0};
    const std::string line = make_recovery_header_line(header);
    ASSERT_EQ(line.size(), 69u);
    EXPECT_EQ(line.substr(0, 59), " go_rec. 003 FIELD_DA.GZ  1234567 200 01A 1A2B3C4D 5D9493C0");
    // Three blanks take the 59 characters of text to 62, where the mark begins.
    EXPECT_EQ(line.substr(59, 7), "   \xB0\xB1\xB2\xDB");
    EXPECT_TRUE(verify_check_digit(line));
    RecoveryHeader read;
    // The line end is added to show that a line is read with it still attached.
    ASSERT_TRUE(read_recovery_header(line + "\n", read));
    EXPECT_EQ(read.file, 3u);
    EXPECT_EQ(read.short_name, "FIELD_DA.GZ");
    EXPECT_EQ(read.length, 1234567);
    EXPECT_EQ(read.lines_per_part, 0x200u);
    EXPECT_EQ(read.rows_per_group, 26u);
    EXPECT_EQ(read.check, 0x1A2B3C4Du);
    EXPECT_EQ(read.stamp, 0x5D9493C0u);
}

TEST(RecoveryFormat, HeaderFieldsOutOfRangeAreRefused) {
    const std::string good = make_recovery_header_line({1, "A.TXT", 100, 8, 1, 0, 0});
    RecoveryHeader read;
    // Shows first that the form itself is accepted, so the refusals below come from the altered
    // field.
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
        // A line shorter than 62 characters is refused for its length alone, which would hide the
        // check each case is meant for.
        line.resize(62, ' ');
        EXPECT_FALSE(read_recovery_header(line, read));
    }
}

TEST(RecoveryFormat, FooterLine) {
    // File 10 of 12 shows that both numbers are written in hexadecimal, as 0A and 0C.
    const std::string line = make_recovery_footer_line("FIELD_DA", 10, 12, 0x5D9493C0);
    ASSERT_EQ(line.size(), 69u);
    EXPECT_EQ(line.substr(0, 39), " stop_rec. (FIELD_DA.R0A/0C) [5D9493C0]");
    EXPECT_TRUE(verify_check_digit(line));
}

}  // namespace
}  // namespace tamix
