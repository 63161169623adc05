// The checks of a received line.
#include "code/line_check.hpp"

#include <gtest/gtest.h>

#include <random>
#include <string>

#include "code/code_tables.hpp"
#include "code/encoded_line.hpp"
#include "support/line_samples.hpp"

namespace tamix {
namespace {

TEST(LineCheck, IntactLinesPassTheirChecks) {
    std::mt19937 rng(7);
    const Block bytes = random_block(rng);
    const std::string line = data_line(bytes, 5);
    EXPECT_TRUE(data_line_valid(line));
    EXPECT_TRUE(data_line_valid(line.substr(0, 69)));  // the last line of a file may lack "\n"
    EXPECT_EQ(read_line_number_field(line).line_number, 5U);
    // Recomputes the data CRC byte by byte in ascending position, so the stored field is compared
    // without going through line_check_crcs.
    uint16_t crc = 0;
    for (size_t i = 0; i < 64; ++i) crc = crc_step(crc, static_cast<uint8_t>(line[i]));
    EXPECT_EQ(read_line_number_field(line).data_crc, crc & 0x3FFFU);
    EXPECT_EQ(read_line_crc(line), g_decode_table[static_cast<uint8_t>(line[67])] +
                                       216U * g_decode_table[static_cast<uint8_t>(line[68])]);
    // 66 characters and the line end make 67 in all, but the line end does not count, so this is
    // one too short.
    EXPECT_FALSE(data_line_valid(line.substr(0, 66) + "\n"));

    for (const std::string& framing :
         {make_header_line(2, 3, "X.Y", 99, 10, 10), make_footer_line("X", 2, 3, 0x1234),
          make_extended_name_line("long name")}) {
        EXPECT_TRUE(verify_check_digit(framing + "\n"));
        std::string damaged = framing;
        damaged[20] ^= 1;
        EXPECT_FALSE(verify_check_digit(damaged));
    }
    // Blanks hold no mark pair, so there is no digit to compare.
    EXPECT_FALSE(verify_check_digit(std::string(69, ' ')));
}

TEST(LineCheck, ChangedDataCharacterFailsTheDataCheck) {
    std::mt19937 rng(8);
    const std::string line = data_line(random_block(rng), 100);
    // Positions 64 to 66 alter the stored CRC, not the computed one. A changed digit there cannot
    // affect the line number alone: it moves the field by under 216 steps of 1, 216 or 46656,
    // never a multiple of 16384.
    for (size_t p = 0; p < 67; ++p) {
        std::string changed = line;
        changed[p] = other_digit(rng, line[p]);
        EXPECT_FALSE(data_line_valid(changed)) << p;
    }
}

}  // namespace
}  // namespace tamix
