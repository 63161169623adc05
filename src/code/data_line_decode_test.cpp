// Decoding the data characters of a line back into its bytes.
#include "code/data_line_decode.hpp"

#include <gtest/gtest.h>

#include <cstdio>
#include <fstream>
#include <iterator>
#include <random>
#include <string>

#include "code/code_tables.hpp"
#include "code/encoded_line.hpp"
#include "support/line_samples.hpp"

namespace tamix {
namespace {

// Checks decoding in three ways: encoded blocks must come back unchanged, arbitrary characters
// must match a slow bit-by-bit model, and the stream version must write exactly the requested
// prefix. The random generators have fixed seeds, so a failing index can be reproduced. Nothing
// here fills g_code_table or g_decode_table, so both must be built before the tests run.
TEST(DataLineDecode, EveryRandomBlockRoundTrips) {
    std::mt19937 rng(9);
    for (int i = 0; i < 2000; ++i) {
        const Block bytes = random_block(rng);
        Block decoded{};
        decode_data_bytes(data_line(bytes, rng() % 512), decoded.data());
        ASSERT_EQ(decoded, bytes) << "block " << i;
    }
    // All ones gives each 31-bit word its largest value, 2^31 - 1, which still fits four digits
    // because 216^4 is 2176782336.
    Block ones;
    ones.fill(0xFF);
    Block decoded{};
    decode_data_bytes(data_line(ones, 0), decoded.data());
    EXPECT_EQ(decoded, ones);
}

// Any 64 characters, digits or not, decode as their eight masked 31-bit words per half laid
// out bit by bit, most significant first.
TEST(DataLineDecode, DecodeDataBytesOfAnyCharacters) {
    std::mt19937 rng(12);
    for (int i = 0; i < 5000; ++i) {
        std::string line(64, '\0');
        for (char& c : line) c = static_cast<char>(i % 2 ? rng() : g_code_table[rng() % kDigits]);
        Block expected{};
        size_t bit = 0;
        for (size_t w = 0; w < 16; ++w) {
            uint64_t word = 0;
            for (int d = 3; d >= 0; --d)
                word = word * 216 + g_decode_table[static_cast<uint8_t>(line[4 * w + d])];
            // Even valid digits can reach 216^4 - 1, above 2^31 - 1, so the mask matters for both
            // kinds of line.
            word &= 0x7FFFFFFF;
            for (int b = 30; b >= 0; --b, ++bit) {
                // For example bit 31, the first of the second word, lands in byte 3 under the mask
                // 0x01.
                if (word >> b & 1) expected[bit / 8] |= static_cast<uint8_t>(0x80 >> bit % 8);
            }
        }
        Block decoded{};
        decode_data_bytes(line, decoded.data());
        ASSERT_EQ(decoded, expected) << "line " << i;
    }
}

TEST(DataLineDecode, DecodeDataLineWritesTheFirstNBytes) {
    const std::string path = testing::TempDir() + "line-check-decoded.bin";
    std::mt19937 rng(10);
    const Block bytes = random_block(rng);
    const std::string line = data_line(bytes, 1);
    std::string expected;
    {
        Stream out = open_stream(path, "wb");
        ASSERT_TRUE(out);
        for (size_t n = 0; n <= 62; ++n) {
            decode_data_line(out, line, n);
            expected.append(reinterpret_cast<const char*>(bytes.data()), n);
        }
        // The stream has to be closed before the file is read back, or buffered bytes could be
        // missing.
        ASSERT_TRUE(close_stream(out));
    }
    std::ifstream in(path, std::ios::binary);
    const std::string written{std::istreambuf_iterator<char>(in), {}};
    EXPECT_EQ(written, expected);
    std::remove(path.c_str());
}

}  // namespace
}  // namespace tamix
