// The code table, the decode table and the CRC table.
#include "code/code_tables.hpp"

namespace tamix {

std::array<uint8_t, kDigits> g_code_table{};
std::array<uint8_t, 256> g_decode_table{};
std::array<std::array<char, 2>, kDigits * kDigits> g_code_pairs{};
std::array<uint16_t, 256> g_crc_table{};
std::array<std::array<uint32_t, 256>, kCheckedChars> g_line_crc_weights{};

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

// A byte followed by i more bytes weighs its image after i zero steps: the line CRC weight of
// position i (the high halves, each row one step on from the row before), and the data CRC
// weight of position 63 - i (the low halves).
void fill_line_crc_weights() {
    for (size_t i = 0; i < kCheckedChars; ++i) {
        for (unsigned b = 0; b < 256; ++b) {
            const uint16_t line =
                i == 0 ? static_cast<uint16_t>(b) : crc_step(g_line_crc_weights[i - 1][b] >> 16, 0);
            g_line_crc_weights[i][b] = uint32_t{line} << 16;
        }
    }
    for (size_t i = 0; i < kDataChars; ++i) {
        for (unsigned b = 0; b < 256; ++b) {
            g_line_crc_weights[i][b] |= g_line_crc_weights[kDataChars - 1 - i][b] >> 16;
        }
    }
}

}  // namespace

void build_crc_table() {
    for (unsigned i = 0; i < 256; ++i) {
        uint16_t entry = 0;
        for (unsigned j = 0; j < 8; ++j) {
            if (i & (0x80U >> j)) entry ^= kGenerators[j];
        }
        g_crc_table[i] = entry;
    }
    fill_line_crc_weights();
}

void build_decode_table() {
    g_decode_table.fill(kNoDigit);
    uint8_t digit = 0;
    for (const ByteRange& range : kDigitRanges) {
        for (unsigned b = range.first; b <= range.last; ++b) g_decode_table[b] = digit++;
    }
}

void build_code_table() {
    uint8_t digit = 0;
    for (const ByteRange& range : kDigitRanges) {
        for (unsigned b = range.first; b <= range.last; ++b) {
            g_code_table[digit++] = static_cast<uint8_t>(b);
        }
    }
    for (unsigned high = 0; high < kDigits; ++high) {
        for (unsigned low = 0; low < kDigits; ++low) {
            g_code_pairs[high * kDigits + low] = {static_cast<char>(g_code_table[low]),
                                                  static_cast<char>(g_code_table[high])};
        }
    }
}

}  // namespace tamix
