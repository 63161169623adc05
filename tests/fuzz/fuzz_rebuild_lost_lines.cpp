// Fuzz target: rebuilding lost lines of a part from recovery rows, against the truth.
//
// Input: byte 0 picks the kernel (bit 0) ; bytes 1-2 the line count (1 + value mod 512), bytes
// 3-4 the seed of the part's data; then one bit per line (set: lost), then up to 8 damaged
// received lines (a count, then line, position and XOR value each); then up to 48 rows, each a
// number (2 bytes, any value) and a mode: below 62 the genuine row with the byte at that
// position XORed with the next input byte (0 keeps it genuine), from 62 on the next 62 input
// bytes as the row. Missing bytes read as 0.
//
// Besides the sanitizers, it aborts when a failed rebuild changed a line, when a rebuilt part
// disagrees with a row it was given, and when as many faults as rows to spare were not found
// (the code guarantees that much) or no fault gave anything but the truth.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <memory>
#include <random>
#include <vector>

#include "code/erasure_code.hpp"
#include "fuzz_support.hpp"

namespace {

using Bytes = std::vector<uint8_t>;

constexpr size_t kMaxDamagedLines = 8;
constexpr size_t kMaxRows = 48;

// The input as a stream that gives 0 past its end.
struct Reader {
    const uint8_t* data;
    size_t size;
    size_t at = 0;
    uint8_t byte() { return at < size ? data[at++] : 0; }
    unsigned word() { return byte() | (unsigned{byte()} << 8); }
};

Bytes genuine_row(const Bytes& lines, unsigned number) {
    tamix::RecoveryRows rows;
    Bytes out(tamix::kBytesPerLine);
    tamix::fuzz::expect(tamix::start_recovery_rows(rows, number, 1), "start a valid row");
    tamix::fuzz::expect(
        tamix::add_data_lines(rows, 0, lines.data(), lines.size() / tamix::kBytesPerLine),
        "add the part's lines");
    tamix::recovery_row_bytes(rows, 0, out.data());
    return out;
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    tamix::fuzz::enter_fuzz_dir();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    using namespace tamix;
    using fuzz::expect;
    if (size > fuzz::kMaxInput) return -1;
    Reader in{data, size};
    select_code_kernel((in.byte() & 1) != 0 ? CodeKernel::avx2 : CodeKernel::portable);
    const size_t k = 1 + in.word() % kMaxLinesPerPart;
    std::mt19937 rng(in.word());
    Bytes truth(k * kBytesPerLine);
    for (uint8_t& b : truth) b = static_cast<uint8_t>(rng());

    const std::unique_ptr<bool[]> lost(new bool[k]());
    size_t lost_count = 0;
    for (size_t i = 0; i < k; i += 8) {
        const uint8_t bits = in.byte();
        for (size_t b = 0; b < 8 && i + b < k; ++b) {
            lost[i + b] = ((bits >> b) & 1) != 0;
            lost_count += lost[i + b] ? 1 : 0;
        }
    }
    Bytes lines = truth;
    for (size_t i = 0; i < k; ++i) {
        if (lost[i]) std::memset(&lines[i * kBytesPerLine], 0xA5, kBytesPerLine);
    }
    const size_t damage_count = in.byte() % (kMaxDamagedLines + 1);
    for (size_t d = 0; d < damage_count; ++d) {
        const size_t line = in.word() % k;
        const size_t pos = in.byte() % kBytesPerLine;
        const uint8_t value = in.byte();
        if (!lost[line]) lines[line * kBytesPerLine + pos] ^= value;
    }
    size_t damaged_lines = 0;
    for (size_t i = 0; i < k; ++i) {
        if (!lost[i] &&
            std::memcmp(&lines[i * kBytesPerLine], &truth[i * kBytesPerLine], kBytesPerLine) != 0) {
            ++damaged_lines;
        }
    }

    std::vector<Bytes> row_bytes;
    std::vector<unsigned> numbers;
    bool any_invalid = false;
    std::map<unsigned, Bytes> genuine;
    while (in.at < in.size && row_bytes.size() < kMaxRows) {
        const unsigned number = in.word();
        const uint8_t mode = in.byte();
        const bool valid = number < kMaxRecoveryRows;
        any_invalid = any_invalid || !valid;
        if (valid && genuine.count(number) == 0) genuine[number] = genuine_row(truth, number);
        Bytes row = valid ? genuine[number] : Bytes(kBytesPerLine, 0);
        if (mode < kBytesPerLine) {
            row[mode] ^= in.byte();
        } else {
            for (uint8_t& b : row) b = in.byte();
        }
        row_bytes.push_back(row);
        numbers.push_back(number);
    }
    std::vector<ReceivedRow> received;
    for (size_t q = 0; q < row_bytes.size(); ++q)
        received.push_back({numbers[q], row_bytes[q].data()});

    const Bytes before = lines;
    const RebuildResult result = rebuild_lost_lines(lines, std::span(lost.get(), k), received);
    if (result.status != RebuildStatus::rebuilt) {
        expect(lines == before, "a failed rebuild changed the lines");
    }
    if (any_invalid) {
        expect(result.status == RebuildStatus::invalid, "a row number out of range was taken");
        return 0;
    }

    // What a rebuild may claim: the distinct rows, each with one content.
    std::map<unsigned, const Bytes*> distinct;
    bool contradictory = false;
    for (size_t q = 0; q < row_bytes.size(); ++q) {
        const auto [it, fresh] = distinct.emplace(numbers[q], &row_bytes[q]);
        if (!fresh && *it->second != row_bytes[q]) contradictory = true;
    }
    size_t wrong_rows = 0;
    for (const auto& [number, bytes] : distinct) wrong_rows += *bytes != genuine[number] ? 1 : 0;

    if (result.status == RebuildStatus::rebuilt) {
        expect(!contradictory, "rebuilt from one row number with two contents");
        expect(result.rebuilt == lost_count, "rebuilt count differs from the lost lines");
        expect(result.checked == distinct.size() - lost_count, "checked count is off");
        for (size_t i = 0; i < k; ++i) {
            if (!lost[i]) {
                expect(std::memcmp(&lines[i * kBytesPerLine], &before[i * kBytesPerLine],
                                   kBytesPerLine) == 0,
                       "a received line was changed");
            }
        }
        // A rebuilt part must make every row it was given.
        for (const auto& [number, bytes] : distinct) {
            expect(genuine_row(lines, number) == *bytes, "a rebuilt part disagrees with a row");
        }
    }
    if (distinct.size() >= lost_count && !contradictory) {
        const size_t spare = distinct.size() - lost_count;
        const size_t faults = wrong_rows + damaged_lines;
        if (faults == 0) {
            expect(result.status == RebuildStatus::rebuilt && lines == truth,
                   "a part without faults was not rebuilt to the truth");
        } else if (faults <= spare) {
            expect(result.status == RebuildStatus::inconsistent,
                   "as many faults as spare rows went unnoticed");
        }
    } else if (!contradictory) {
        expect(result.status == RebuildStatus::too_few_rows, "too few rows not reported");
    } else {
        expect(result.status == RebuildStatus::inconsistent, "contradictory rows not reported");
    }
    return 0;
}
