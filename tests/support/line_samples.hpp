// For the unit tests of the line code: seeded random blocks of source bytes, the intact data
// lines they encode to, and random digits.
#pragma once

#include <array>
#include <cstdint>
#include <random>
#include <string>

#include "code/code_tables.hpp"
#include "code/encoded_line.hpp"

namespace tamix {

using Block = std::array<uint8_t, 62>;

inline Block random_block(std::mt19937& rng) {
    Block bytes;
    for (uint8_t& b : bytes) b = static_cast<uint8_t>(rng());
    return bytes;
}

// An intact data line as read_text_line hands it in.
inline std::string data_line(const Block& bytes, unsigned line_number) {
    std::string line(kLineChars, '\0');
    encode_data_line(bytes.data(), line_number, line.data());
    return line + "\n";
}

inline char random_digit(std::mt19937& rng) {
    return static_cast<char>(g_code_table[rng() % kDigits]);
}

inline char other_digit(std::mt19937& rng, char c) {
    char d;
    do d = random_digit(rng);
    while (d == c);
    return d;
}

}  // namespace tamix
