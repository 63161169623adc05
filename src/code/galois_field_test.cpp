// GF(2^16) through the tables, against multiplication bit by bit.
#include "code/galois_field.hpp"

#include <gtest/gtest.h>

#include <random>
#include <vector>

namespace tamix {
namespace {

// Shift-and-add multiplication modulo the field polynomial, one bit of b at a time.
uint16_t bitwise_mul(uint16_t a, uint16_t b) {
    // Between rounds shifted stays below 0x10000, so product needs no reduction at the end. For
    // 0x8000 times 2, bit 0 adds nothing, shifted becomes 0x10000 ^ 0x1100B = 0x100B, and bit 1
    // adds that.
    uint32_t product = 0;
    uint32_t shifted = a;
    for (uint32_t bits = b; bits != 0; bits >>= 1) {
        if ((bits & 1) != 0) product ^= shifted;
        shifted <<= 1;
        if ((shifted & 0x10000) != 0) shifted ^= kFieldPolynomial;
    }
    return static_cast<uint16_t>(product);
}

// Zero has no logarithm, so it is tried on either side. The rows with product 1 are inverse pairs:
// 2 * 0x8805 is 0x1100A, which the polynomial reduces to 1.
TEST(GaloisField, ProductsOfChosenElements) {
    const struct {
        uint16_t a, b, product;
    } cases[] = {
        {0, 0x1234, 0},           {0x1234, 0, 0},
        {1, 0xBEEF, 0xBEEF},      {2, 2, 4},
        {0x8000, 2, 0x100B},      {0x8000, 0x8000, 0x8EFA},
        {0xFFFF, 0xFFFF, 0x0733}, {0x1234, 0x5678, 0x6324},
        {2, 0x8805, 1},           {0x1234, 0x2CE9, 1},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(gf_mul(c.a, c.b), c.product) << std::hex << c.a << " * " << c.b;
        EXPECT_EQ(bitwise_mul(c.a, c.b), c.product) << std::hex << c.a << " * " << c.b;
    }
}

// x generates every nonzero element exactly once, so the polynomial is primitive and the
// logarithm of every element is defined.
TEST(GaloisField, GeneratorReachesEveryNonZeroElement) {
    // 65535 powers that are nonzero and all different must fill the whole set of nonzero 16-bit
    // values, so seen needs no pass of its own afterwards.
    const FieldTables& t = field_tables();
    std::vector<bool> seen(65536, false);
    for (uint32_t i = 0; i < kFieldNonZero; ++i) {
        const uint16_t power = t.exp[i];
        ASSERT_NE(power, 0) << i;
        ASSERT_FALSE(seen[power]) << "x^" << i << " came before";
        seen[power] = true;
        ASSERT_EQ(t.log[power], i);
        ASSERT_EQ(t.exp[i + kFieldNonZero], power);
    }
}

TEST(GaloisField, FieldLawsOnRandomElements) {
    std::mt19937 rng(7);
    for (int run = 0; run < 20000; ++run) {
        const auto a = static_cast<uint16_t>(rng());
        const auto b = static_cast<uint16_t>(rng());
        const auto c = static_cast<uint16_t>(rng());
        const uint16_t ab = gf_mul(a, b);
        ASSERT_EQ(ab, bitwise_mul(a, b)) << a << " " << b;
        ASSERT_EQ(ab, gf_mul(b, a));
        ASSERT_EQ(gf_mul(ab, c), gf_mul(a, gf_mul(b, c)));
        // Addition in the field is XOR, so this is the distributive law.
        ASSERT_EQ(gf_mul(a, b ^ c), ab ^ gf_mul(a, c));
        ASSERT_EQ(gf_mul_x(a), gf_mul(a, 2));
        // gf_div and gf_inv assert a nonzero divisor; a may still be 0 here.
        if (b != 0) {
            ASSERT_EQ(gf_div(ab, b), a);
            ASSERT_EQ(gf_mul(b, gf_inv(b)), 1);
            ASSERT_EQ(gf_div(a, b), gf_mul(a, gf_inv(b)));
        }
    }
}

TEST(GaloisField, EveryInverse) {
    // The product is formed bit by bit, so an error in the tables cannot cancel itself out. A
    // uint16_t counter would wrap to 0 and never end the loop.
    for (uint32_t a = 1; a < 65536; ++a) {
        ASSERT_EQ(bitwise_mul(static_cast<uint16_t>(a), gf_inv(static_cast<uint16_t>(a))), 1) << a;
    }
}

}  // namespace
}  // namespace tamix
