// The 216-digit code table, its decode table, and the CRC-16 that every check uses.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <string_view>

namespace tamix {

inline constexpr int kDigits = 216;
inline constexpr uint8_t kNoDigit = 255;

// The tables are constants, there before anything runs; no call builds them.
extern const std::array<uint8_t, kDigits> g_code_table;  // digit value -> byte
extern const std::array<uint8_t, 256> g_decode_table;    // byte -> digit value, or kNoDigit
// Two digits at once: entry v, below 216 * 216, holds the bytes of the digits v mod 216 and
// v / 216, in this order.
extern const std::array<std::array<char, 2>, kDigits * kDigits> g_code_pairs;
extern const std::array<uint16_t, 256> g_crc_table;

// The characters an encoded line's two CRCs cover: the data CRC runs over the kDataChars
// data characters ascending, the line CRC over positions 66 down to 0.
inline constexpr size_t kDataChars = 64;
inline constexpr size_t kCheckedChars = 67;
// Position weights of those two CRCs. A CRC from 0 is linear in
// its bytes, so over a run of fixed length it is the XOR of each byte's image after the steps
// that follow it. Entry [i][b]: the data CRC weight of byte b at position i in the low half
// (0 for 64..66), the line CRC weight in the high half.
extern const std::array<std::array<uint32_t, 256>, kCheckedChars> g_line_crc_weights;

// Shifts one byte in at the low end; the byte falling out at the top indexes the table.
inline uint16_t crc_step(uint16_t crc, uint8_t byte) {
    return static_cast<uint16_t>((((crc & 0xFF) << 8) | byte) ^ g_crc_table[crc >> 8]);
}

// The value of the digit c, or kNoDigit.
inline unsigned digit_value(char c) {
    return g_decode_table[static_cast<uint8_t>(c)];
}

// crc_step from 0 over the first count characters of text, ascending.
inline uint16_t crc_ascending(std::string_view text, size_t count) {
    uint16_t crc = 0;
    for (size_t i = 0; i < count && i < text.size(); ++i) {
        crc = crc_step(crc, static_cast<uint8_t>(text[i]));
    }
    return crc;
}

// Both CRCs of the 67 characters at chars at once, one table lookup per character: the data
// CRC in the low 16 bits, the line CRC in the high 16 bits; equal to the crc_step loops.
inline uint32_t line_check_crcs(const char* chars) {
    // Four independent sums, so the lookups need not wait for each other.
    uint32_t sum[4] = {0, 0, 0, 0};
    size_t i = 0;
    for (; i + 4 <= kCheckedChars; i += 4) {
        for (size_t k = 0; k < 4; ++k) {
            sum[k] ^= g_line_crc_weights[i + k][static_cast<uint8_t>(chars[i + k])];
        }
    }
    for (; i < kCheckedChars; ++i) sum[0] ^= g_line_crc_weights[i][static_cast<uint8_t>(chars[i])];
    return sum[0] ^ sum[1] ^ sum[2] ^ sum[3];
}

}  // namespace tamix
