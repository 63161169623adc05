// The per-line work of encoding, decoding and repair: the CRC over a line, the data line in
// both directions, and the repair of damaged lines against the trial-by-trial form.
#include <benchmark/benchmark.h>

#include <array>
#include <cstdint>
#include <string>

#include "code/code_tables.hpp"
#include "code/data_line_decode.hpp"
#include "code/encoded_line.hpp"
#include "code/line_accept.hpp"
#include "code/line_check.hpp"
#include "code/line_repair.hpp"
#include "support/reference_repair.hpp"

namespace tamix {
namespace {

std::array<uint8_t, kBytesPerLine> source_bytes() {
    std::array<uint8_t, kBytesPerLine> bytes;
    uint32_t x = 12345;
    for (uint8_t& b : bytes) {
        x = x * 1103515245 + 12345;
        b = static_cast<uint8_t>(x >> 16);
    }
    return bytes;
}

// An intact data line as it is read: 69 characters and "\n".
std::string intact_line() {
    const std::array<uint8_t, kBytesPerLine> bytes = source_bytes();
    std::string line(kLineChars, '\0');
    encode_data_line(bytes.data(), 5, line.data());
    return line + '\n';
}

// The digit that follows the one at pos, so the character stays a digit but is wrong.
void change_char(std::string& line, size_t pos) {
    const unsigned digit = g_decode_table[static_cast<uint8_t>(line[pos])];
    line[pos] = static_cast<char>(g_code_table[(digit + 1) % kDigits]);
}

// Two changed characters: no single-character trial passes, so every trial is made.
std::string unrepairable_line() {
    std::string line = intact_line();
    change_char(line, 10);
    change_char(line, 40);
    return line;
}

void BM_CrcStepOverLine(benchmark::State& state) {
    const std::string line = intact_line();
    for (auto _ : state) {
        uint16_t crc = 0;
        for (size_t i = 67; i-- > 0;) crc = crc_step(crc, static_cast<uint8_t>(line[i]));
        benchmark::DoNotOptimize(crc);
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * 67);
}
BENCHMARK(BM_CrcStepOverLine);

// Both line checks at once through the position weights.
void BM_LineCheckCrcs(benchmark::State& state) {
    const std::string line = intact_line();
    for (auto _ : state) benchmark::DoNotOptimize(line_check_crcs(line.data()));
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * 67);
}
BENCHMARK(BM_LineCheckCrcs);

void BM_EncodeDataLine(benchmark::State& state) {
    const std::array<uint8_t, kBytesPerLine> bytes = source_bytes();
    std::array<char, kLineChars> out;
    unsigned number = 0;
    for (auto _ : state) {
        encode_data_line(bytes.data(), number++ & 0x1FF, out.data());
        benchmark::DoNotOptimize(out.data());
        benchmark::ClobberMemory();
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * kBytesPerLine));
}
BENCHMARK(BM_EncodeDataLine);

void BM_DecodeDataLine(benchmark::State& state) {
    const std::string line = intact_line();
    std::array<uint8_t, kBytesPerLine> out;
    for (auto _ : state) {
        decode_data_bytes(line, out.data());
        benchmark::DoNotOptimize(out.data());
        benchmark::ClobberMemory();
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * kBytesPerLine));
}
BENCHMARK(BM_DecodeDataLine);

// A line with one changed character at the position given; the repair restores it.
void BM_RebuildChanged(benchmark::State& state) {
    std::string damaged = intact_line();
    change_char(damaged, static_cast<size_t>(state.range(0)));
    std::string line;
    line.reserve(80);
    for (auto _ : state) {
        line = damaged;
        if (!rebuild_line(line, LineKind::data)) state.SkipWithError("not repaired");
    }
}
BENCHMARK(BM_RebuildChanged)->Arg(66)->Arg(33)->Arg(0);

// What the decoder does with a data line that arrives with one changed character: the checks
// of the line as it stands, then the repair, including the line CRC candidate.
void BM_CheckDataLineChanged(benchmark::State& state) {
    std::string damaged = intact_line();
    change_char(damaged, static_cast<size_t>(state.range(0)));
    std::string line;
    line.reserve(80);
    for (auto _ : state) {
        line = damaged;
        if (check_data_line(line) != DataVerdict::rebuilt) state.SkipWithError("not repaired");
    }
}
BENCHMARK(BM_CheckDataLineChanged)->Arg(66)->Arg(33)->Arg(0)->Arg(68);

// The worst case for any repair: every trial is made and none passes.
template <bool (*rebuild)(std::string&, LineKind)>
void BM_RebuildUnrepairable(benchmark::State& state) {
    const std::string damaged = unrepairable_line();
    std::string line;
    line.reserve(80);
    for (auto _ : state) {
        line = damaged;
        if (rebuild(line, LineKind::data)) state.SkipWithError("repaired a line with two faults");
    }
}
BENCHMARK(BM_RebuildUnrepairable<rebuild_line>)->Name("BM_RebuildUnrepairable");
BENCHMARK(BM_RebuildUnrepairable<rebuild_line_reference>)->Name("BM_RebuildReferenceUnrepairable");

}  // namespace
}  // namespace tamix
