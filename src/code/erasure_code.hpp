// The recovery-row code of one group of at most 512 lines: a systematic maximum-distance-separable
// erasure code over GF(2^16), from whose rows any lost data lines, as many as distinct rows
// arrived, are rebuilt. A line's column is its place in the group.
//
// A line's 62 bytes are 31 symbols, symbol s the big-endian pair of bytes 2s and 2s + 1; the
// file's short last line takes part zero-padded to 62 bytes, as the encoder pads it. Symbol s
// of recovery row j is the sum over the part's data lines i of C[j][i] times symbol s of line
// i, with C[j][i] = 1 / (x_j + y_i), x_j = 512 + j, y_i = i. Every square part of this Cauchy
// matrix is invertible, which makes the code maximum-distance-separable; and a row depends
// only on its number and the data, never on the part's line count or on the rows made with it.
#pragma once

#include <array>
#include <bitset>
#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

#include "code/encoded_line.hpp"

namespace tamix {

inline constexpr size_t kSymbolsPerLine = kBytesPerLine / 2;  // 31
// Row numbers run from 0 to kMaxRecoveryRows - 1: x_j takes every element that no line's y_i is.
inline constexpr unsigned kMaxRecoveryRows = 65536 - kMaxLinesPerPart;

// C[row][line]; row below kMaxRecoveryRows, line below kMaxLinesPerPart.
uint16_t recovery_coefficient(unsigned row, unsigned line);

// One row's running sum as the kernels keep it: the low bytes of its 31 symbols, then the high
// bytes, each padded with a zero to 32.
struct alignas(32) RowSum {
    std::array<uint8_t, 32> low;
    std::array<uint8_t, 32> high;
};

// Recovery rows of one group under way: each data line is added once, in any order and in
// batches of any size, and the rows are read out when the last line is in.
struct RecoveryRows {
    unsigned first_row = 0;  // the rows are numbered first_row onward, one per sum
    std::vector<RowSum> sums;
    std::bitset<kMaxLinesPerPart> added;  // lines added so far
};

// Starts the count rows numbered first_row, first_row + 1 ..., all zero, no line added.
// False, and rows left empty, when the last number would reach kMaxRecoveryRows.
bool start_recovery_rows(RecoveryRows& rows, unsigned first_row, unsigned count);

// Adds count data lines of 62 bytes each, stride bytes apart, in the columns first_line onward,
// into every row. False, and nothing added, when a column passes 512 or was added before.
bool add_data_lines(RecoveryRows& rows, unsigned first_line, const uint8_t* lines, size_t count,
                    size_t stride = kBytesPerLine);

// The 62 bytes of rows.numbers[index]'s row, as far as the lines added so far make it.
void recovery_row_bytes(const RecoveryRows& rows, size_t index, uint8_t* out62);

// A recovery row as it arrived: its number and its 62 bytes.
struct ReceivedRow {
    unsigned number = 0;
    const uint8_t* bytes = nullptr;
};

enum class RebuildStatus {
    rebuilt,       // every lost line rebuilt (or none was lost), and every surplus row agrees
    too_few_rows,  // fewer distinct rows than lost lines
    inconsistent,  // the rows disagree with each other or with the lines received
    invalid,       // a line count, a size, a row number or a pointer out of range
};

struct RebuildResult {
    RebuildStatus status = RebuildStatus::invalid;
    unsigned rebuilt = 0;  // lines rebuilt
    unsigned checked = 0;  // rows beyond the lost lines' number, each one confirming the result
};

// Rebuilds the lost lines of a part of lost.size() lines (1 to 512) held in lines, 62 bytes a
// line, from the rows received; a row number given twice must bring the same bytes. With more
// rows than lost lines, the surplus must agree. Only a rebuilt result writes, and only the lost
// lines; any other leaves lines unchanged. checked = 0 after rebuilt lines means that nothing
// could check them: the caller has to, before it trusts them.
RebuildResult rebuild_lost_lines(std::span<uint8_t> lines, std::span<const bool> lost,
                                 std::span<const ReceivedRow> rows);

// The inner loops: portable C++, or AVX2 on an x86-64 processor that has it (the default then).
enum class CodeKernel { portable, avx2 };

CodeKernel code_kernel();

// Makes the code use kernel, for tests and benchmarks. False, and no change, when this
// processor or build cannot run it.
bool select_code_kernel(CodeKernel kernel);

}  // namespace tamix
