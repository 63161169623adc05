// The bytes a data line carries: its 64 data characters read back as 62 bytes.
#include "code/data_line_decode.hpp"

#include <algorithm>
#include <array>
#include <bit>
#include <cstring>

#include "code/code_tables.hpp"
#include "code/encoded_line.hpp"
#include "util/line_io.hpp"

namespace tamix {

namespace {

// One 32-character half: eight four-digit words of 31 bits each, read as 248 bits, most
// significant word first. The number, padded with 8 zero bits at its low end, is gathered in
// four 64-bit limbs and stored big-endian: 31 bytes and the padding byte at out32[31].
void decode_group(const char* chars32, uint8_t* out32) {
    std::array<uint64_t, 4> limb{};  // limb j holds bits 192 - 64j .. 255 - 64j
    for (int k = 0; k < 8; ++k) {
        const char* c = chars32 + 4 * k;
        // At most 255 x 10124569 < 2^32 even for non-digits; the top bit is dropped so that
        // a word of 2^31 or more, which no encoder writes, still gives 31 defined bits.
        const uint32_t word = digit_value(c[0]) + 216U * digit_value(c[1]) +
                              46656U * digit_value(c[2]) + 10077696U * digit_value(c[3]);
        const uint64_t bits = word & kWordMask;
        const int low = 256 - 31 * (k + 1);  // the word's lowest bit
        for (int j = 0; j < 4; ++j) {
            const int shift = low - (192 - 64 * j);
            if (shift >= 0 && shift < 64) {
                limb[j] |= bits << shift;
            } else if (shift < 0 && shift > -31) {
                limb[j] |= bits >> -shift;
            }
        }
    }
    for (int j = 0; j < 4; ++j) {
        uint64_t big = limb[j];
        if constexpr (std::endian::native == std::endian::little) big = __builtin_bswap64(big);
        std::memcpy(out32 + 8 * j, &big, sizeof big);
    }
}

}  // namespace

void decode_data_bytes(std::string_view line, uint8_t* out62) {
    // Missing characters of a short line count as digit 0, so nothing is read past its end.
    std::array<char, kDataChars> chars;
    const char* from = line.data();
    if (line.size() < chars.size()) {
        chars.fill(static_cast<char>(g_code_table[0]));
        std::copy(line.begin(), line.end(), chars.begin());
        from = chars.data();
    }
    // The second half overwrites the padding byte of the first.
    std::array<uint8_t, kDataChars> bytes;
    decode_group(from, bytes.data());
    decode_group(from + 32, bytes.data() + 31);
    std::copy_n(bytes.begin(), kBytesPerLine, out62);
}

void decode_data_line(Stream& out, std::string_view line, size_t n) {
    std::array<uint8_t, kBytesPerLine> bytes;
    decode_data_bytes(line, bytes.data());
    n = std::min(n, bytes.size());
    put_output_text({reinterpret_cast<const char*>(bytes.data()), n}, out);
}

}  // namespace tamix
