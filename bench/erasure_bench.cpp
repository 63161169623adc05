// The recovery-row code per part: making rows from a part's lines as the encoder will (200
// lines at a time), and rebuilding lost lines from them, with each kernel.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstdint>
#include <memory>
#include <random>
#include <vector>

#include "code/erasure_code.hpp"
#include "code/galois_field.hpp"

namespace tamix {
namespace {

// The seed is fixed, so every call with the same count returns the same bytes and both kernels are
// measured on equal input. Each byte is the low eight bits of one generator output.
std::vector<uint8_t> part_lines(size_t count) {
    std::vector<uint8_t> bytes(count * kBytesPerLine);
    std::mt19937 rng(1);
    for (uint8_t& b : bytes) b = static_cast<uint8_t>(rng());
    return bytes;
}

// On false the run is already marked as skipped, and the caller must return before its timed loop.
// The benchmarks call this first, so that the rows they make during setup also come from the
// chosen kernel.
bool use_kernel(benchmark::State& state, CodeKernel kernel) {
    if (select_code_kernel(kernel)) return true;
    state.SkipWithError("kernel not available on this processor");
    return false;
}

// Arguments: lines in the part, rows made. Bytes processed are the part's source bytes.
template <CodeKernel kernel>
void BM_RecoveryRows(benchmark::State& state) {
    if (!use_kernel(state, kernel)) return;
    const auto k = static_cast<size_t>(state.range(0));
    const auto r = static_cast<unsigned>(state.range(1));
    const std::vector<uint8_t> lines = part_lines(k);
    std::vector<uint8_t> out(r * kBytesPerLine);
    RecoveryRows rows;
    // Called ahead of the loop, so its cost stays out of the timing.
    field_tables();
    for (auto _ : state) {
        // Starting the rows is part of the measured work, since every iteration makes the part's
        // rows from the beginning.
        start_recovery_rows(rows, 0, r);
        // The last batch may be short: 512 lines go in as 200, 200 and 112, while 138 lines go in
        // as one batch. i is also the number of the batch's first line within the part.
        for (size_t i = 0; i < k; i += 200) {
            add_data_lines(rows, static_cast<unsigned>(i), &lines[i * kBytesPerLine],
                           std::min<size_t>(200, k - i));
        }
        // Rows are taken out only after the last batch, because each must cover all k lines.
        for (unsigned q = 0; q < r; ++q) recovery_row_bytes(rows, q, &out[q * kBytesPerLine]);
        benchmark::DoNotOptimize(out.data());
        benchmark::ClobberMemory();
    }
    // The row count does not enter here, so more rows for the same part show as a lower byte rate.
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * k * kBytesPerLine));
}

// Arguments: lines in the part, lines lost (spread evenly), rows beyond them that arrived.
template <CodeKernel kernel>
void BM_RebuildLostLines(benchmark::State& state) {
    if (!use_kernel(state, kernel)) return;
    const auto k = static_cast<size_t>(state.range(0));
    const auto e = static_cast<size_t>(state.range(1));
    const auto spare = static_cast<unsigned>(state.range(2));
    const std::vector<uint8_t> lines = part_lines(k);
    const unsigned r = static_cast<unsigned>(e) + spare;
    RecoveryRows rows;
    start_recovery_rows(rows, 0, r);
    add_data_lines(rows, 0, lines.data(), k);
    // Sized once, before received is given addresses into it; growing it later would leave those
    // addresses dangling.
    std::vector<uint8_t> row_bytes(r * kBytesPerLine);
    std::vector<ReceivedRow> received;
    for (unsigned q = 0; q < r; ++q) {
        recovery_row_bytes(rows, q, &row_bytes[q * kBytesPerLine]);
        received.push_back({q, &row_bytes[q * kBytesPerLine]});
    }
    // A plain array because std::span needs contiguous bools, which std::vector<bool> does not
    // offer. The trailing () clears every flag.
    const std::unique_ptr<bool[]> lost(new bool[k]());
    for (size_t j = 0; j < e; ++j) lost[j * k / e] = true;
    // The rebuild writes into this copy, so lines stays untouched for the comparison after the
    // loop.
    std::vector<uint8_t> work = lines;
    for (auto _ : state) {
        const RebuildResult result = rebuild_lost_lines(work, std::span(lost.get(), k), received);
        if (result.status != RebuildStatus::rebuilt) state.SkipWithError("not rebuilt");
        benchmark::DoNotOptimize(work.data());
        benchmark::ClobberMemory();
    }
    if (work != lines) state.SkipWithError("rebuilt lines differ");
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * k * kBytesPerLine));
}

constexpr size_t kLargestParts = 255;
constexpr size_t kFullPart = 512;

unsigned rows_for(size_t lines, unsigned percent) {
    return static_cast<unsigned>((lines * percent + 99) / 100);
}

// The largest file, 255 parts of 512 lines, with the percentage of rows per part given.
template <CodeKernel kernel>
void BM_RecoveryRowsLargestFile(benchmark::State& state) {
    if (!use_kernel(state, kernel)) return;
    const unsigned r = rows_for(kFullPart, static_cast<unsigned>(state.range(0)));
    const std::vector<uint8_t> file = part_lines(kLargestParts * kFullPart);
    std::vector<uint8_t> out(r * kBytesPerLine);
    RecoveryRows rows;
    for (auto _ : state) {
        for (size_t p = 0; p < kLargestParts; ++p) {
            const uint8_t* part = &file[p * kFullPart * kBytesPerLine];
            // One RecoveryRows serves all parts in turn, so it must be started again before each
            // part's first lines are added.
            start_recovery_rows(rows, 0, r);
            for (size_t i = 0; i < kFullPart; i += 200) {
                add_data_lines(rows, static_cast<unsigned>(i), part + i * kBytesPerLine,
                               std::min<size_t>(200, kFullPart - i));
            }
            for (unsigned q = 0; q < r; ++q) recovery_row_bytes(rows, q, &out[q * kBytesPerLine]);
            benchmark::DoNotOptimize(out.data());
        }
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * file.size()));
}

// The largest file with as many lines lost in every part as it has rows.
template <CodeKernel kernel>
void BM_RebuildLargestFile(benchmark::State& state) {
    if (!use_kernel(state, kernel)) return;
    const unsigned r = rows_for(kFullPart, static_cast<unsigned>(state.range(0)));
    std::vector<uint8_t> file = part_lines(kLargestParts * kFullPart);
    // The rows of all parts lie in one block, row q of part p at index p * r + q. At 5 per cent
    // that is 255 * 26 = 6630 rows, made before the timing starts.
    std::vector<uint8_t> row_bytes(kLargestParts * r * kBytesPerLine);
    for (size_t p = 0; p < kLargestParts; ++p) {
        RecoveryRows rows;
        start_recovery_rows(rows, 0, r);
        add_data_lines(rows, 0, &file[p * kFullPart * kBytesPerLine], kFullPart);
        for (unsigned q = 0; q < r; ++q) {
            recovery_row_bytes(rows, q, &row_bytes[(p * r + q) * kBytesPerLine]);
        }
    }
    const std::unique_ptr<bool[]> lost(new bool[kFullPart]());
    // One pattern of r lost lines is used for every part. With no row to spare, each rebuild needs
    // all r rows.
    for (size_t j = 0; j < r; ++j) lost[j * kFullPart / r] = true;
    // Allocated once and refilled for each part, which keeps allocation of this list out of the
    // timed loop.
    std::vector<ReceivedRow> received(r);
    for (auto _ : state) {
        for (size_t p = 0; p < kLargestParts; ++p) {
            for (unsigned q = 0; q < r; ++q) {
                received[q] = {q, &row_bytes[(p * r + q) * kBytesPerLine]};
            }
            const std::span<uint8_t> part(&file[p * kFullPart * kBytesPerLine],
                                          kFullPart * kBytesPerLine);
            if (rebuild_lost_lines(part, std::span(lost.get(), kFullPart), received).status !=
                RebuildStatus::rebuilt) {
                state.SkipWithError("not rebuilt");
            }
        }
        benchmark::ClobberMemory();
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * file.size()));
}

// The second numbers are what rows_for gives for these percentages, written out by hand: 138 lines
// at 5 per cent make 6.9, hence 7. They do not follow if its rounding changes.
void part_sizes(benchmark::internal::Benchmark* b) {
    // -S 512 with 5, 10 and 20 per cent, the default 138 lines with 5 and 10.
    b->Args({512, 26})->Args({512, 52})->Args({512, 103})->Args({138, 7})->Args({138, 14});
}

// Lost lines as many as rows were sent (and one row to spare), at -S 512 and the default.
void rebuild_sizes(benchmark::internal::Benchmark* b) {
    // The third number is the spare rows, so {512, 26, 1} loses 26 lines and supplies 27 rows.
    b->Args({512, 26, 0})->Args({512, 26, 1})->Args({512, 52, 0})->Args({512, 103, 0});
    b->Args({138, 7, 0})->Args({512, 1, 0});
}

// The argument here is a percentage, not a row count: 5 and 10 become 26 and 52 rows per part.
BENCHMARK(BM_RecoveryRowsLargestFile<CodeKernel::avx2>)
    ->Name("BM_RecoveryRowsLargestFile/avx2")
    ->Arg(5)
    ->Arg(10)
    ->Unit(benchmark::kMillisecond);
BENCHMARK(BM_RecoveryRowsLargestFile<CodeKernel::portable>)
    ->Name("BM_RecoveryRowsLargestFile/portable")
    ->Arg(5)
    ->Unit(benchmark::kMillisecond);
BENCHMARK(BM_RebuildLargestFile<CodeKernel::avx2>)
    ->Name("BM_RebuildLargestFile/avx2")
    ->Arg(5)
    ->Arg(10)
    ->Unit(benchmark::kMillisecond);
BENCHMARK(BM_RebuildLargestFile<CodeKernel::portable>)
    ->Name("BM_RebuildLargestFile/portable")
    ->Arg(5)
    ->Unit(benchmark::kMillisecond);
BENCHMARK(BM_RecoveryRows<CodeKernel::avx2>)->Name("BM_RecoveryRows/avx2")->Apply(part_sizes);
BENCHMARK(BM_RecoveryRows<CodeKernel::portable>)
    ->Name("BM_RecoveryRows/portable")
    ->Apply(part_sizes);
// Both kernels get the same sizes, so their results can be compared pair by pair.
BENCHMARK(BM_RebuildLostLines<CodeKernel::avx2>)
    ->Name("BM_RebuildLostLines/avx2")
    ->Apply(rebuild_sizes);
BENCHMARK(BM_RebuildLostLines<CodeKernel::portable>)
    ->Name("BM_RebuildLostLines/portable")
    ->Apply(rebuild_sizes);

}  // namespace
}  // namespace tamix
