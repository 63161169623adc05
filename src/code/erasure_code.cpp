// Recovery rows: accumulating data lines into them, and rebuilding lost lines from them.
//
// Both directions spend their time adding lines times coefficients into row sums. The AVX2
// kernel multiplies 32 symbols at once by table lookups on their four nibbles; the tables of
// the 512 coefficients that rows 0 to 511 use are built once. The portable kernel, and every
// row from 512 on, go through the logarithm tables, each symbol's logarithm taken once per
// batch of lines.
#include "code/erasure_code.hpp"

#include <algorithm>
#include <cassert>
#include <cstring>
#include <numeric>

#include "code/galois_field.hpp"

#if defined(__x86_64__) && (defined(__GNUC__) || defined(__clang__))
#define TAMIX_AVX2_KERNEL 1
#include <immintrin.h>
#endif

namespace tamix {

namespace {

constexpr unsigned kRowOffset = kMaxLinesPerPart;  // x_j = 512 + j
constexpr unsigned kTabledRows = 512;              // rows whose coefficients have tables
constexpr size_t kBatchLines = 16;                 // lines a kernel call takes at most
constexpr uint32_t kLogZero = 0xFFFFFFFF;          // stands for the logarithm of 0

// A line as the kernels take it: its column (line number in the part) and its 62 bytes.
struct ColumnLine {
    unsigned column;
    const uint8_t* bytes;
};

uint16_t symbol_at(const uint8_t* bytes, size_t s) {
    return static_cast<uint16_t>((bytes[2 * s] << 8) | bytes[2 * s + 1]);
}

// x_j + y_i, never 0 and never 1: x_j has a bit from 512 up that no y_i has.
unsigned cauchy_sum(unsigned row, unsigned column) {
    return (kRowOffset + row) ^ column;
}

// The logarithm of C[row][column] = 1 / (x_row + y_column), in 1..65534.
uint32_t coefficient_log(const FieldTables& t, unsigned row, unsigned column) {
    return kFieldNonZero - t.log[cauchy_sum(row, column)];
}

RowSum row_sum_of(const uint8_t* bytes62) {
    RowSum sum{};
    for (size_t s = 0; s < kSymbolsPerLine; ++s) {
        sum.high[s] = bytes62[2 * s];
        sum.low[s] = bytes62[2 * s + 1];
    }
    return sum;
}

void row_sum_bytes(const RowSum& sum, uint8_t* out62) {
    for (size_t s = 0; s < kSymbolsPerLine; ++s) {
        out62[2 * s] = sum.high[s];
        out62[2 * s + 1] = sum.low[s];
    }
}

bool row_sum_zero(const RowSum& sum) {
    uint8_t any = 0;
    for (size_t s = 0; s < kSymbolsPerLine; ++s) any |= sum.low[s] | sum.high[s];
    return any == 0;
}

// Adds the n (at most kBatchLines) lines times their coefficients into each of the rows.
void add_batch_portable(std::span<const uint16_t> rows, RowSum* sums, const ColumnLine* lines,
                        size_t n) {
    assert(n <= kBatchLines);
    if (rows.empty()) return;
    const FieldTables& t = field_tables();
    uint32_t logs[kBatchLines][kSymbolsPerLine];
    for (size_t l = 0; l < n; ++l) {
        for (size_t s = 0; s < kSymbolsPerLine; ++s) {
            const uint16_t v = symbol_at(lines[l].bytes, s);
            logs[l][s] = v == 0 ? kLogZero : t.log[v];
        }
    }
    for (size_t q = 0; q < rows.size(); ++q) {
        uint16_t acc[kSymbolsPerLine];
        for (size_t s = 0; s < kSymbolsPerLine; ++s) {
            acc[s] = static_cast<uint16_t>((sums[q].high[s] << 8) | sums[q].low[s]);
        }
        for (size_t l = 0; l < n; ++l) {
            const uint16_t* power = t.exp.data() + coefficient_log(t, rows[q], lines[l].column);
            for (size_t s = 0; s < kSymbolsPerLine; ++s) {
                if (logs[l][s] != kLogZero) acc[s] ^= power[logs[l][s]];
            }
        }
        for (size_t s = 0; s < kSymbolsPerLine; ++s) {
            sums[q].high[s] = static_cast<uint8_t>(acc[s] >> 8);
            sums[q].low[s] = static_cast<uint8_t>(acc[s]);
        }
    }
}

#ifdef TAMIX_AVX2_KERNEL

// Multiplication by one constant c: entry [p][n] holds the low or high byte of c times n x^4p,
// so a symbol's product is the sum of the entries of its four nibbles.
struct alignas(32) ProductTable {
    uint8_t low[4][32];  // each 16 entries twice, for both 16-byte lanes of a register
    uint8_t high[4][32];
};

ProductTable product_table(uint16_t c) {
    uint16_t basis[16];  // c x^m
    basis[0] = c;
    for (size_t m = 1; m < 16; ++m) basis[m] = gf_mul_x(basis[m - 1]);
    ProductTable table;
    for (size_t p = 0; p < 4; ++p) {
        uint16_t product[16];
        product[0] = 0;
        for (unsigned n = 1; n < 16; ++n) {
            // n without its lowest bit, plus that bit's basis element.
            const unsigned bit = static_cast<unsigned>(__builtin_ctz(n));
            product[n] = product[n & (n - 1)] ^ basis[4 * p + bit];
        }
        for (size_t n = 0; n < 16; ++n) {
            table.low[p][n] = table.low[p][n + 16] = static_cast<uint8_t>(product[n]);
            table.high[p][n] = table.high[p][n + 16] = static_cast<uint8_t>(product[n] >> 8);
        }
    }
    return table;
}

// a times b bit by bit, and a's inverse as a^(2^16 - 2): for the 512 inverses of the row
// tables, so that an encoding never builds the field's 384 KB of logarithm tables.
uint16_t product_by_bits(uint16_t a, uint16_t b) {
    uint16_t product = 0;
    for (; b != 0; b >>= 1) {
        if (b & 1) product ^= a;
        a = gf_mul_x(a);
    }
    return product;
}

uint16_t inverse_by_powers(uint16_t a) {
    uint16_t inverse = 1;
    for (int k = 1; k < 16; ++k) {
        a = product_by_bits(a, a);  // a^(2^k)
        inverse = product_by_bits(inverse, a);
    }
    return inverse;
}

// Entry t: the table of 1 / (512 + t), the coefficient C[j][i] of every row j below 512 and
// line i with j XOR i = t. 128 KB, built on the first call.
const std::array<ProductTable, kTabledRows>& row_tables() {
    static std::array<ProductTable, kTabledRows> tables;
    static const bool filled = [] {
        for (unsigned t = 0; t < kTabledRows; ++t)
            tables[t] = product_table(inverse_by_powers(kRowOffset + t));
        return true;
    }();
    (void)filled;
    return tables;
}

// The four nibbles of a line's 31 symbols, each in 32 byte lanes: low byte's low nibble, its
// high nibble, then the same of the high byte.
__attribute__((target("avx2"))) void line_nibbles(const uint8_t* bytes62, __m256i nibbles[4]) {
    // Per 16-byte lane: the high bytes (even) of its 8 symbols, then the low bytes (odd).
    const __m256i split = _mm256_setr_epi8(0, 2, 4, 6, 8, 10, 12, 14, 1, 3, 5, 7, 9, 11, 13, 15, 0,
                                           2, 4, 6, 8, 10, 12, 14, 1, 3, 5, 7, 9, 11, 13, 15);
    // Symbols 0-15 and 15-30: the second load ends with the line, so nothing past it is read.
    __m256i first = _mm256_loadu_si256((const __m256i*)bytes62);
    __m256i second = _mm256_loadu_si256((const __m256i*)(bytes62 + kBytesPerLine - 32));
    first = _mm256_shuffle_epi8(first, split);
    second = _mm256_shuffle_epi8(second, split);
    // Quarters (high 0-7, low 0-7, high 8-15, low 8-15) to (high 0-15, low 0-15); in the
    // second half symbol 15 then drops out and symbol 31 comes in as zero.
    first = _mm256_permute4x64_epi64(first, 0xD8);
    second = _mm256_srli_si256(_mm256_permute4x64_epi64(second, 0xD8), 1);
    const __m256i high = _mm256_permute2x128_si256(first, second, 0x20);
    const __m256i low = _mm256_permute2x128_si256(first, second, 0x31);
    const __m256i mask = _mm256_set1_epi8(0x0F);
    nibbles[0] = _mm256_and_si256(low, mask);
    nibbles[1] = _mm256_and_si256(_mm256_srli_epi16(low, 4), mask);
    nibbles[2] = _mm256_and_si256(high, mask);
    nibbles[3] = _mm256_and_si256(_mm256_srli_epi16(high, 4), mask);
}

__attribute__((target("avx2"))) inline __m256i table_lanes(const uint8_t* table32) {
    return _mm256_load_si256((const __m256i*)table32);
}

// Adds the n lines into G rows at once, their sums held in registers: each line's nibbles are
// loaded once for the G rows, which leaves the table loads and the shuffles as the work.
template <size_t G>
__attribute__((target("avx2"))) inline void add_rows_avx2(const uint16_t* rows, RowSum* sums,
                                                          const ColumnLine* lines,
                                                          const __m256i (*nibbles)[4], size_t n) {
    const std::array<ProductTable, kTabledRows>& tables = row_tables();
    __m256i low[G], high[G];
#pragma GCC unroll 4
    for (size_t g = 0; g < G; ++g) {
        assert(rows[g] < kTabledRows);
        low[g] = _mm256_load_si256((const __m256i*)sums[g].low.data());
        high[g] = _mm256_load_si256((const __m256i*)sums[g].high.data());
    }
    for (size_t l = 0; l < n; ++l) {
        const __m256i n0 = nibbles[l][0], n1 = nibbles[l][1], n2 = nibbles[l][2],
                      n3 = nibbles[l][3];
#pragma GCC unroll 4
        for (size_t g = 0; g < G; ++g) {
            const ProductTable& t = tables[(rows[g] ^ lines[l].column) & (kTabledRows - 1)];
            const __m256i lo =
                _mm256_xor_si256(_mm256_xor_si256(_mm256_shuffle_epi8(table_lanes(t.low[0]), n0),
                                                  _mm256_shuffle_epi8(table_lanes(t.low[1]), n1)),
                                 _mm256_xor_si256(_mm256_shuffle_epi8(table_lanes(t.low[2]), n2),
                                                  _mm256_shuffle_epi8(table_lanes(t.low[3]), n3)));
            const __m256i hi =
                _mm256_xor_si256(_mm256_xor_si256(_mm256_shuffle_epi8(table_lanes(t.high[0]), n0),
                                                  _mm256_shuffle_epi8(table_lanes(t.high[1]), n1)),
                                 _mm256_xor_si256(_mm256_shuffle_epi8(table_lanes(t.high[2]), n2),
                                                  _mm256_shuffle_epi8(table_lanes(t.high[3]), n3)));
            low[g] = _mm256_xor_si256(low[g], lo);
            high[g] = _mm256_xor_si256(high[g], hi);
        }
    }
#pragma GCC unroll 4
    for (size_t g = 0; g < G; ++g) {
        _mm256_store_si256((__m256i*)sums[g].low.data(), low[g]);
        _mm256_store_si256((__m256i*)sums[g].high.data(), high[g]);
    }
}

// The rows must all lie below kTabledRows.
__attribute__((target("avx2"))) void add_batch_avx2(std::span<const uint16_t> rows, RowSum* sums,
                                                    const ColumnLine* lines, size_t n) {
    assert(n <= kBatchLines);
    if (rows.empty()) return;
    __m256i nibbles[kBatchLines][4];
    for (size_t l = 0; l < n; ++l) line_nibbles(lines[l].bytes, nibbles[l]);
    size_t q = 0;
    for (; q + 2 <= rows.size(); q += 2) add_rows_avx2<2>(&rows[q], &sums[q], lines, nibbles, n);
    for (; q < rows.size(); ++q) add_rows_avx2<1>(&rows[q], &sums[q], lines, nibbles, n);
}

bool processor_has_avx2() {
    return __builtin_cpu_supports("avx2") != 0;
}

#else

bool processor_has_avx2() {
    return false;
}

#endif

CodeKernel& active_kernel() {
    static CodeKernel kernel = processor_has_avx2() ? CodeKernel::avx2 : CodeKernel::portable;
    return kernel;
}

// Adds the n (at most kBatchLines) lines into the rows (ascending) and their sums.
void add_batch(std::span<const uint16_t> rows, RowSum* sums, const ColumnLine* lines, size_t n) {
    if (n == 0 || rows.empty()) return;
    size_t tabled = 0;
#ifdef TAMIX_AVX2_KERNEL
    if (active_kernel() == CodeKernel::avx2) {
        tabled = static_cast<size_t>(std::lower_bound(rows.begin(), rows.end(), kTabledRows) -
                                     rows.begin());
        add_batch_avx2(rows.first(tabled), sums, lines, n);
    }
#endif
    add_batch_portable(rows.subspan(tabled), sums + tabled, lines, n);
}

// Adds the given columns' lines (62 bytes each at base + column * 62, or at base + index * 62
// with by_index) into the rows, a batch at a time.
void add_columns(std::span<const uint16_t> rows, RowSum* sums, std::span<const uint16_t> columns,
                 const uint8_t* base, bool by_index) {
    ColumnLine batch[kBatchLines];
    size_t n = 0;
    for (size_t i = 0; i < columns.size(); ++i) {
        const size_t at = by_index ? i : columns[i];
        batch[n++] = {columns[i], base + at * kBytesPerLine};
        if (n == kBatchLines) {
            add_batch(rows, sums, batch, n);
            n = 0;
        }
    }
    add_batch(rows, sums, batch, n);
}

// Logarithms of the closed form of the inverse of the Cauchy system of the rows (x_r) and the
// lost columns (y_c): B[c][r] = a_r b_c / (x_r + y_c) with
//   a_r = prod_c' (x_r + y_c') / prod_r'!=r (x_r + x_r'),
//   b_c = prod_r' (y_c + x_r') / prod_c'!=c (y_c + y_c').
struct InverseFactors {
    std::vector<uint32_t> log_a, log_b;
};

uint32_t log_mod(uint64_t v) {
    return static_cast<uint32_t>(v % kFieldNonZero);
}

InverseFactors inverse_factors(std::span<const uint16_t> rows, std::span<const uint16_t> columns) {
    const FieldTables& t = field_tables();
    const size_t e = columns.size();
    auto x = [&](size_t r) { return kRowOffset + rows[r]; };
    InverseFactors f{std::vector<uint32_t>(e), std::vector<uint32_t>(e)};
    for (size_t r = 0; r < e; ++r) {
        uint64_t up = 0, down = 0;
        for (size_t c = 0; c < e; ++c) up += t.log[x(r) ^ columns[c]];
        for (size_t s = 0; s < e; ++s) {
            if (s != r) down += t.log[x(r) ^ x(s)];
        }
        f.log_a[r] = log_mod(up + kFieldNonZero - log_mod(down));
    }
    for (size_t c = 0; c < e; ++c) {
        uint64_t up = 0, down = 0;
        for (size_t r = 0; r < e; ++r) up += t.log[columns[c] ^ x(r)];
        for (size_t d = 0; d < e; ++d) {
            if (d != c) down += t.log[columns[c] ^ columns[d]];
        }
        f.log_b[c] = log_mod(up + kFieldNonZero - log_mod(down));
    }
    return f;
}

uint16_t scaled_symbol(const FieldTables& t, uint16_t v, uint32_t log_factor) {
    return v == 0 ? 0 : t.exp[t.log[v] + log_factor];
}

uint16_t sum_symbol(const RowSum& sum, size_t s) {
    return static_cast<uint16_t>((sum.high[s] << 8) | sum.low[s]);
}

void put_symbol(uint8_t* line, size_t s, uint16_t v) {
    line[2 * s] = static_cast<uint8_t>(v >> 8);
    line[2 * s + 1] = static_cast<uint8_t>(v);
}

// Solves the Cauchy system of the first e received rows (numbers rows, ascending, sums
// syndromes) for the e lost columns (ascending), writing their 62 bytes each to out.
void solve_lost_lines(std::span<const uint16_t> rows, const RowSum* syndromes,
                      std::span<const uint16_t> columns, uint8_t* out) {
    const FieldTables& t = field_tables();
    const size_t e = columns.size();
    assert(rows.size() == e);
    if (e == 0) return;
    const InverseFactors f = inverse_factors(rows, columns);
    if (rows.back() < kTabledRows) {
        // For rows below 512, 1 / (x_r + y_c) is C[r][c] and symmetric in r and c: the sum over
        // r is the kernels' sum with the lost columns as rows and the scaled syndromes as lines.
        std::vector<uint8_t> scaled(e * kBytesPerLine);
        for (size_t r = 0; r < e; ++r) {
            for (size_t s = 0; s < kSymbolsPerLine; ++s) {
                put_symbol(&scaled[r * kBytesPerLine], s,
                           scaled_symbol(t, sum_symbol(syndromes[r], s), f.log_a[r]));
            }
        }
        std::vector<RowSum> sums(e, RowSum{});
        add_columns(columns, sums.data(), rows, scaled.data(), true);
        for (size_t c = 0; c < e; ++c) {
            for (size_t s = 0; s < kSymbolsPerLine; ++s) {
                put_symbol(out + c * kBytesPerLine, s,
                           scaled_symbol(t, sum_symbol(sums[c], s), f.log_b[c]));
            }
        }
        return;
    }
    std::vector<uint32_t> log_syndrome(e * kSymbolsPerLine);
    for (size_t r = 0; r < e; ++r) {
        for (size_t s = 0; s < kSymbolsPerLine; ++s) {
            const uint16_t v = sum_symbol(syndromes[r], s);
            log_syndrome[r * kSymbolsPerLine + s] = v == 0 ? kLogZero : t.log[v];
        }
    }
    for (size_t c = 0; c < e; ++c) {
        uint16_t acc[kSymbolsPerLine] = {};
        for (size_t r = 0; r < e; ++r) {
            const unsigned sum = (kRowOffset + rows[r]) ^ columns[c];
            const uint32_t log_inverse =
                log_mod(uint64_t{f.log_a[r]} + f.log_b[c] + kFieldNonZero - t.log[sum]);
            const uint16_t* power = t.exp.data() + log_inverse;
            const uint32_t* logs = &log_syndrome[r * kSymbolsPerLine];
            for (size_t s = 0; s < kSymbolsPerLine; ++s) {
                if (logs[s] != kLogZero) acc[s] ^= power[logs[s]];
            }
        }
        for (size_t s = 0; s < kSymbolsPerLine; ++s) put_symbol(out + c * kBytesPerLine, s, acc[s]);
    }
}

bool rebuild_input_valid(std::span<uint8_t> lines, std::span<const bool> lost,
                         std::span<const ReceivedRow> rows) {
    if (lost.empty() || lost.size() > kMaxLinesPerPart) return false;
    if (lines.size() != lost.size() * kBytesPerLine) return false;
    return std::all_of(rows.begin(), rows.end(), [](const ReceivedRow& row) {
        return row.number < kMaxRecoveryRows && row.bytes != nullptr;
    });
}

// The received rows without repetitions, ascending by number, as numbers and contents. False
// when one number came with two different contents.
bool distinct_rows(std::span<const ReceivedRow> rows, std::vector<uint16_t>& numbers,
                   std::vector<const uint8_t*>& contents) {
    std::vector<size_t> order(rows.size());
    std::iota(order.begin(), order.end(), size_t{0});
    std::stable_sort(order.begin(), order.end(),
                     [&](size_t a, size_t b) { return rows[a].number < rows[b].number; });
    for (const size_t i : order) {
        if (!numbers.empty() && numbers.back() == rows[i].number) {
            if (std::memcmp(contents.back(), rows[i].bytes, kBytesPerLine) != 0) return false;
            continue;
        }
        numbers.push_back(static_cast<uint16_t>(rows[i].number));
        contents.push_back(rows[i].bytes);
    }
    return true;
}

}  // namespace

uint16_t recovery_coefficient(unsigned row, unsigned line) {
    assert(row < kMaxRecoveryRows && line < kMaxLinesPerPart);
    return gf_inv(static_cast<uint16_t>(cauchy_sum(row, line)));
}

namespace {

// The row numbers first, first + 1, ...: one table for the rows of every group (an encoding
// of the largest file has 255 groups), grown as far as asked.
std::span<const uint16_t> consecutive_rows(unsigned first, size_t count) {
    static std::vector<uint16_t> numbers;
    if (numbers.size() < first + count) {
        const size_t had = numbers.size();
        numbers.resize(first + count);
        std::iota(numbers.begin() + static_cast<long>(had), numbers.end(),
                  static_cast<uint16_t>(had));
    }
    return std::span<const uint16_t>(numbers).subspan(first, count);
}

}  // namespace

bool start_recovery_rows(RecoveryRows& rows, unsigned first_row, unsigned count) {
    rows.first_row = 0;
    rows.sums.clear();
    rows.added.reset();
    if (first_row > kMaxRecoveryRows || count > kMaxRecoveryRows - first_row) return false;
    rows.first_row = first_row;
    rows.sums.assign(count, RowSum{});
    // The table of row numbers grows here, not while lines are added (on a helper thread).
    consecutive_rows(first_row, count);
    return true;
}

bool add_data_lines(RecoveryRows& rows, unsigned first_line, const uint8_t* lines, size_t count,
                    size_t stride) {
    if (first_line > kMaxLinesPerPart || count > kMaxLinesPerPart - first_line) return false;
    for (size_t i = 0; i < count; ++i) {
        if (rows.added[first_line + i]) return false;
    }
    const std::span<const uint16_t> numbers = consecutive_rows(rows.first_row, rows.sums.size());
    ColumnLine batch[kBatchLines];
    for (size_t done = 0; done < count;) {
        const size_t n = std::min(kBatchLines, count - done);
        for (size_t l = 0; l < n; ++l) {
            batch[l] = {static_cast<unsigned>(first_line + done + l), lines + (done + l) * stride};
            rows.added.set(first_line + done + l);
        }
        add_batch(numbers, rows.sums.data(), batch, n);
        done += n;
    }
    return true;
}

void recovery_row_bytes(const RecoveryRows& rows, size_t index, uint8_t* out62) {
    assert(index < rows.sums.size());
    row_sum_bytes(rows.sums[index], out62);
}

RebuildResult rebuild_lost_lines(std::span<uint8_t> lines, std::span<const bool> lost,
                                 std::span<const ReceivedRow> rows) {
    RebuildResult result;
    if (!rebuild_input_valid(lines, lost, rows)) return result;
    std::vector<uint16_t> lost_columns, known_columns;
    for (size_t i = 0; i < lost.size(); ++i) {
        (lost[i] ? lost_columns : known_columns).push_back(static_cast<uint16_t>(i));
    }
    std::vector<uint16_t> numbers;
    std::vector<const uint8_t*> contents;
    if (!distinct_rows(rows, numbers, contents)) {
        result.status = RebuildStatus::inconsistent;
        return result;
    }
    const size_t e = lost_columns.size();
    if (numbers.size() < e) {
        result.status = RebuildStatus::too_few_rows;
        return result;
    }
    // Each row less the known lines' share leaves the lost lines' share: the syndrome.
    std::vector<RowSum> sums(numbers.size());
    for (size_t q = 0; q < numbers.size(); ++q) sums[q] = row_sum_of(contents[q]);
    add_columns(numbers, sums.data(), known_columns, lines.data(), false);

    std::vector<uint8_t> rebuilt(e * kBytesPerLine);
    solve_lost_lines(std::span(numbers).first(e), sums.data(), lost_columns, rebuilt.data());

    // The surplus rows' syndromes less the rebuilt lines' share must vanish.
    const std::span<const uint16_t> surplus = std::span(numbers).subspan(e);
    add_columns(surplus, sums.data() + e, lost_columns, rebuilt.data(), true);
    if (!std::all_of(sums.begin() + static_cast<ptrdiff_t>(e), sums.end(), row_sum_zero)) {
        result.status = RebuildStatus::inconsistent;
        return result;
    }
    for (size_t c = 0; c < e; ++c) {
        std::memcpy(lines.data() + lost_columns[c] * kBytesPerLine, &rebuilt[c * kBytesPerLine],
                    kBytesPerLine);
    }
    result.status = RebuildStatus::rebuilt;
    result.rebuilt = static_cast<unsigned>(e);
    result.checked = static_cast<unsigned>(surplus.size());
    return result;
}

CodeKernel code_kernel() {
    return active_kernel();
}

bool select_code_kernel(CodeKernel kernel) {
    if (kernel == CodeKernel::avx2 && !processor_has_avx2()) return false;
    active_kernel() = kernel;
    return true;
}

}  // namespace tamix
