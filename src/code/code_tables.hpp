// The 216-digit code table, its decode table, and the CRC-16 that every check uses.
#pragma once

#include <array>
#include <cstdint>

namespace tamix {

inline constexpr int kDigits = 216;
inline constexpr uint8_t kNoDigit = 255;

extern std::array<uint8_t, kDigits> g_code_table;  // digit value -> byte
extern std::array<uint8_t, 256> g_decode_table;    // byte -> digit value, or kNoDigit
extern std::array<uint16_t, 256> g_crc_table;

void build_crc_table();
void build_decode_table();
void build_code_table();

// Shifts one byte in at the low end; the byte falling out at the top indexes the table.
inline uint16_t crc_step(uint16_t crc, uint8_t byte) {
    return static_cast<uint16_t>((((crc & 0xFF) << 8) | byte) ^ g_crc_table[crc >> 8]);
}

}  // namespace tamix
