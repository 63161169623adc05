// Logarithm and power tables of GF(2^16) and the products, inverses and quotients from them.
#include "code/galois_field.hpp"

#include <cassert>

namespace tamix {

namespace {

// Fills the tables in place: they are too large to pass around on the stack.
void fill_field_tables(FieldTables& tables) {
    uint16_t power = 1;
    for (uint32_t i = 0; i < kFieldNonZero; ++i) {
        tables.exp[i] = power;
        tables.exp[i + kFieldNonZero] = power;
        tables.log[power] = static_cast<uint16_t>(i);
        power = gf_mul_x(power);
    }
    // x generates the whole group only when the polynomial is primitive.
    assert(power == 1);
    tables.log[0] = 0;
}

}  // namespace

const FieldTables& field_tables() {
    static FieldTables tables;
    static const bool filled = (fill_field_tables(tables), true);
    (void)filled;
    return tables;
}

uint16_t gf_mul(uint16_t a, uint16_t b) {
    if (a == 0 || b == 0) return 0;
    const FieldTables& t = field_tables();
    return t.exp[t.log[a] + t.log[b]];
}

uint16_t gf_inv(uint16_t a) {
    assert(a != 0);
    const FieldTables& t = field_tables();
    return t.exp[kFieldNonZero - t.log[a]];
}

uint16_t gf_div(uint16_t a, uint16_t b) {
    assert(b != 0);
    if (a == 0) return 0;
    const FieldTables& t = field_tables();
    return t.exp[t.log[a] + kFieldNonZero - t.log[b]];
}

}  // namespace tamix
