/*
 * Runs parse_hex over a table covering both letter cases, skipped zeros and spaces, text after the
 * number, and inputs without a usable digit, which must give 0.
 */
#include "util/text.hpp"

#include <gtest/gtest.h>

#include <cstdint>

namespace tamix {
namespace {

TEST(ParseHex, Cases) {
    const struct {
        const char* text;
        uint32_t value;
    } cases[] = {{"00A5", 0xA5},   {"FFF", 0xFFF},     {"", 0},    {"0", 0},       {"0x12", 0},
                 {"fff\n", 0xFFF}, {"08A rest", 0x8A}, {"000", 0}, {"0 1f", 0x1F}, {"zz", 0}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        EXPECT_EQ(parse_hex(c.text), c.value);
    }
}

}  // namespace
}  // namespace tamix
