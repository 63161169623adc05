// Arithmetic in GF(2^16), the field of the recovery-line code: polynomials over GF(2) modulo
// x^16 + x^12 + x^3 + x + 1 (0x1100B, primitive), an element's bit i the coefficient of x^i.
#pragma once

#include <array>
#include <cstdint>

namespace tamix {

inline constexpr uint32_t kFieldPolynomial = 0x1100B;
inline constexpr uint32_t kFieldNonZero = 65535;  // nonzero elements; logarithms run 0..65534

// Logarithms and powers of the generator x (the element 2). exp holds the powers twice over,
// so that the sum of two logarithms indexes it without a reduction.
struct FieldTables {
    std::array<uint16_t, 65536> log;  // log[a] for a != 0; log[0] is unused
    std::array<uint16_t, 2 * kFieldNonZero> exp;
};

// The tables, built on the first call (about 384 KB, a fraction of a millisecond).
const FieldTables& field_tables();

// a times x: one shift and, when x^16 falls out, the polynomial's low terms.
inline uint16_t gf_mul_x(uint16_t a) {
    return static_cast<uint16_t>((a << 1) ^ ((a & 0x8000) != 0 ? kFieldPolynomial & 0xFFFF : 0));
}

// The product of a and b.
uint16_t gf_mul(uint16_t a, uint16_t b);

// The inverse of a; a must not be 0.
uint16_t gf_inv(uint16_t a);

// a divided by b; b must not be 0.
uint16_t gf_div(uint16_t a, uint16_t b);

}  // namespace tamix
