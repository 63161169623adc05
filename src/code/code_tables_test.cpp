// The code, decode and CRC tables, and crc_step against a bitwise CRC-16.
#include "code/code_tables.hpp"

#include <gtest/gtest.h>

#include <random>
#include <vector>

namespace tamix {
namespace {

class CodeTables : public ::testing::Test {};

// Bitwise CRC-16, polynomial 0x1021, initial 0, no reflection, no final XOR.
uint16_t xmodem(const std::vector<uint8_t>& bytes, size_t count) {
    uint16_t crc = 0;
    for (size_t i = 0; i < count; ++i) {
        crc ^= static_cast<uint16_t>(bytes[i] << 8);
        for (int bit = 0; bit < 8; ++bit) {
            crc = static_cast<uint16_t>(crc & 0x8000 ? (crc << 1) ^ 0x1021 : crc << 1);
        }
    }
    return crc;
}

TEST_F(CodeTables, CrcTableEntries) {
    EXPECT_EQ(g_crc_table[0x00], 0x0000);
    EXPECT_EQ(g_crc_table[0x01], 0x1021);
    EXPECT_EQ(g_crc_table[0x80], 0x9188);
    EXPECT_EQ(g_crc_table[0xFF], 0x1EF0);
}

TEST_F(CodeTables, CrcOfAbc) {
    uint16_t crc = 0;
    for (const char c : {'a', 'b', 'c'}) crc = crc_step(crc, static_cast<uint8_t>(c));
    EXPECT_EQ(crc, 0x1EE4);
}

// Over a run, crc_step equals the CRC of all bytes but the last two, XOR those two read
// as one big-endian number.
TEST_F(CodeTables, CrcStepMatchesBitwiseCrcOverRandomRuns) {
    std::mt19937 rng(1);
    for (int run = 0; run < 2000; ++run) {
        std::vector<uint8_t> bytes(3 + rng() % 200);
        for (uint8_t& b : bytes) b = static_cast<uint8_t>(rng());
        uint16_t crc = 0;
        for (const uint8_t b : bytes) crc = crc_step(crc, b);
        const size_t n = bytes.size();
        const uint16_t tail = static_cast<uint16_t>((bytes[n - 2] << 8) | bytes[n - 1]);
        ASSERT_EQ(crc, xmodem(bytes, n - 2) ^ tail) << "run " << run;
    }
}

// The table sums give both line checks exactly as the byte-by-byte loops: the data CRC over
// positions 0..63 ascending, the line CRC over 66 down to 0.
TEST_F(CodeTables, LineCheckCrcsEqualTheStepLoops) {
    std::mt19937 rng(2);
    for (int run = 0; run < 20000; ++run) {
        char chars[kCheckedChars];
        for (char& c : chars) c = static_cast<char>(run < 256 ? run : rng());
        uint16_t data = 0;
        for (size_t i = 0; i < 64; ++i) data = crc_step(data, static_cast<uint8_t>(chars[i]));
        uint16_t line = 0;
        for (size_t i = kCheckedChars; i-- > 0;)
            line = crc_step(line, static_cast<uint8_t>(chars[i]));
        const uint32_t sums = line_check_crcs(chars);
        ASSERT_EQ(sums & 0xFFFF, data) << "run " << run;
        ASSERT_EQ(sums >> 16, line) << "run " << run;
    }
}

TEST_F(CodeTables, DecodeTableBoundaries) {
    const struct {
        uint8_t byte;
        uint8_t digit;
    } cases[] = {{0x21, 0},   {0x29, 8},   {0x2A, 255}, {0x2B, 9},   {0x7E, 92},
                 {0x7F, 255}, {0x80, 93},  {0x90, 109}, {0x91, 255}, {0x92, 110},
                 {0x93, 255}, {0x94, 111}, {0xFC, 215}, {0xFD, 255}, {0x20, 255},
                 {0x00, 255}, {0x0A, 255}, {0xFE, 255}, {0xFF, 255}};
    for (const auto& c : cases) {
        EXPECT_EQ(g_decode_table[c.byte], c.digit) << "byte " << int{c.byte};
    }
    int digits = 0;
    for (const uint8_t d : g_decode_table) digits += d != kNoDigit;
    EXPECT_EQ(digits, kDigits);
}

TEST_F(CodeTables, CodeTableIsTheInverse) {
    EXPECT_EQ(g_code_table[0], 0x21);
    EXPECT_EQ(g_code_table[215], 0xFC);
    for (int d = 0; d < kDigits; ++d) {
        EXPECT_EQ(g_decode_table[g_code_table[d]], d);
        if (d > 0) {
            EXPECT_LT(g_code_table[d - 1], g_code_table[d]);
        }
    }
}

}  // namespace
}  // namespace tamix
