// The code table, the decode table and the CRC table.
#include "code/code_tables.hpp"

namespace tamix {

namespace {

// Table values of the single-bit indices 0x80, 0x40 ... 0x01.
constexpr std::array<uint16_t, 8> kGenerators = {0x9188, 0x48C4, 0x2462, 0x1231,
                                                 0x8108, 0x4084, 0x2042, 0x1021};

struct ByteRange {
    uint8_t first, last;
};
// The digit bytes in digit order: everything printable but "*", and most high bytes.
constexpr std::array<ByteRange, 5> kDigitRanges = {
    {{0x21, 0x29}, {0x2B, 0x7E}, {0x80, 0x90}, {0x92, 0x92}, {0x94, 0xFC}}};

// The tables are computed by the compiler, so they are there before anything runs.
constexpr std::array<uint16_t, 256> make_crc_table() {
    std::array<uint16_t, 256> table{};
    for (unsigned i = 0; i < 256; ++i) {
        uint16_t entry = 0;
        for (unsigned j = 0; j < 8; ++j) {
            if (i & (0x80U >> j)) entry ^= kGenerators[j];
        }
        table[i] = entry;
    }
    return table;
}

constexpr std::array<uint8_t, 256> make_decode_table() {
    std::array<uint8_t, 256> table{};
    table.fill(kNoDigit);
    uint8_t digit = 0;
    for (const ByteRange& range : kDigitRanges) {
        for (unsigned b = range.first; b <= range.last; ++b) table[b] = digit++;
    }
    return table;
}

constexpr std::array<uint8_t, kDigits> make_code_table() {
    std::array<uint8_t, kDigits> table{};
    uint8_t digit = 0;
    for (const ByteRange& range : kDigitRanges) {
        for (unsigned b = range.first; b <= range.last; ++b) {
            table[digit++] = static_cast<uint8_t>(b);
        }
    }
    return table;
}

constexpr std::array<std::array<char, 2>, kDigits * kDigits> make_code_pairs(
    const std::array<uint8_t, kDigits>& code) {
    std::array<std::array<char, 2>, kDigits * kDigits> pairs{};
    for (unsigned high = 0; high < kDigits; ++high) {
        for (unsigned low = 0; low < kDigits; ++low) {
            pairs[high * kDigits + low] = {static_cast<char>(code[low]),
                                           static_cast<char>(code[high])};
        }
    }
    return pairs;
}

// A byte followed by i more bytes weighs its image after i zero steps: the line CRC weight of
// position i (the high halves, each row one step on from the row before), and the data CRC
// weight of position 63 - i (the low halves).
constexpr std::array<std::array<uint32_t, 256>, kCheckedChars> make_line_crc_weights(
    const std::array<uint16_t, 256>& crc) {
    std::array<std::array<uint32_t, 256>, kCheckedChars> weights{};
    for (size_t i = 0; i < kCheckedChars; ++i) {
        for (unsigned b = 0; b < 256; ++b) {
            // crc_step of the row before with a zero byte.
            const uint16_t before = i == 0 ? 0 : static_cast<uint16_t>(weights[i - 1][b] >> 16);
            const uint16_t line =
                i == 0 ? static_cast<uint16_t>(b)
                       : static_cast<uint16_t>(((before & 0xFF) << 8) ^ crc[before >> 8]);
            weights[i][b] = uint32_t{line} << 16;
        }
    }
    for (size_t i = 0; i < kDataChars; ++i) {
        for (unsigned b = 0; b < 256; ++b) {
            weights[i][b] |= weights[kDataChars - 1 - i][b] >> 16;
        }
    }
    return weights;
}

}  // namespace

constinit const std::array<uint8_t, kDigits> g_code_table = make_code_table();
constinit const std::array<uint8_t, 256> g_decode_table = make_decode_table();
constinit const std::array<std::array<char, 2>, kDigits* kDigits> g_code_pairs =
    make_code_pairs(make_code_table());
constinit const std::array<uint16_t, 256> g_crc_table = make_crc_table();
constinit const std::array<std::array<uint32_t, 256>, kCheckedChars> g_line_crc_weights =
    make_line_crc_weights(make_crc_table());

}  // namespace tamix
