// The recovery-row code: rows against their definition, lost lines rebuilt from any rows, and
// every fault that rows can show found. Each case runs with every kernel this processor has.
#include "code/erasure_code.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <memory>
#include <random>
#include <vector>

#include "code/galois_field.hpp"

namespace tamix {
namespace {

using Bytes = std::vector<uint8_t>;

Bytes random_lines(std::mt19937& rng, size_t count) {
    Bytes bytes(count * kBytesPerLine);
    for (uint8_t& b : bytes) b = static_cast<uint8_t>(rng());
    return bytes;
}

// Row `row` of the lines straight from its definition, one symbol product at a time.
Bytes reference_row(const Bytes& lines, unsigned row) {
    Bytes out(kBytesPerLine, 0);
    const size_t k = lines.size() / kBytesPerLine;
    for (size_t i = 0; i < k; ++i) {
        const uint16_t c = gf_inv(static_cast<uint16_t>((512 + row) ^ i));
        for (size_t s = 0; s < kSymbolsPerLine; ++s) {
            const uint8_t* at = &lines[i * kBytesPerLine + 2 * s];
            const uint16_t product = gf_mul(c, static_cast<uint16_t>((at[0] << 8) | at[1]));
            out[2 * s] ^= static_cast<uint8_t>(product >> 8);
            out[2 * s + 1] ^= static_cast<uint8_t>(product);
        }
    }
    return out;
}

// Rows first_row .. first_row + count - 1 of the lines, added batch lines at a time.
std::vector<Bytes> encode_rows(const Bytes& lines, unsigned first_row, unsigned count,
                               size_t batch = 200) {
    RecoveryRows rows;
    EXPECT_TRUE(start_recovery_rows(rows, first_row, count));
    const size_t k = lines.size() / kBytesPerLine;
    for (size_t i = 0; i < k; i += batch) {
        const size_t n = std::min(batch, k - i);
        EXPECT_TRUE(add_data_lines(rows, static_cast<unsigned>(i), &lines[i * kBytesPerLine], n));
    }
    std::vector<Bytes> out(count, Bytes(kBytesPerLine));
    for (unsigned q = 0; q < count; ++q) recovery_row_bytes(rows, q, out[q].data());
    return out;
}

// What arrived of a part: the lines with the lost ones overwritten, and the rows that came.
struct Arrival {
    Bytes lines;
    std::vector<bool> lost_flags;
    std::vector<Bytes> row_bytes;
    std::vector<unsigned> row_numbers;

    std::vector<ReceivedRow> rows() const {
        std::vector<ReceivedRow> out;
        for (size_t q = 0; q < row_bytes.size(); ++q)
            out.push_back({row_numbers[q], row_bytes[q].data()});
        return out;
    }
    RebuildResult rebuild() {
        // std::vector<bool> has no contiguous storage to lend.
        const std::unique_ptr<bool[]> lost(new bool[lost_flags.size()]);
        std::copy(lost_flags.begin(), lost_flags.end(), lost.get());
        const std::vector<ReceivedRow> received = rows();
        return rebuild_lost_lines(lines, std::span(lost.get(), lost_flags.size()), received);
    }
};

// The lines with `lost` of them lost (their bytes filled with 0xA5, which nothing may keep or
// read), and the given rows of all encoded.
Arrival arrive(const Bytes& lines, const std::vector<size_t>& lost,
               const std::vector<unsigned>& row_numbers) {
    Arrival a;
    a.lines = lines;
    a.lost_flags.assign(lines.size() / kBytesPerLine, false);
    for (const size_t i : lost) {
        a.lost_flags[i] = true;
        std::fill_n(&a.lines[i * kBytesPerLine], kBytesPerLine, 0xA5);
    }
    for (const unsigned row : row_numbers) {
        a.row_bytes.push_back(encode_rows(lines, row, 1)[0]);
        a.row_numbers.push_back(row);
    }
    return a;
}

std::vector<size_t> pick(std::mt19937& rng, size_t from, size_t count) {
    std::vector<size_t> all(from);
    for (size_t i = 0; i < from; ++i) all[i] = i;
    std::shuffle(all.begin(), all.end(), rng);
    all.resize(count);
    return all;
}

class ErasureCode : public ::testing::TestWithParam<CodeKernel> {
protected:
    void SetUp() override {
        if (!select_code_kernel(GetParam())) GTEST_SKIP() << "kernel not available here";
    }
    void TearDown() override {
        if (!select_code_kernel(CodeKernel::avx2)) select_code_kernel(CodeKernel::portable);
    }
};

TEST_P(ErasureCode, RowsEqualTheirDefinition) {
    const struct {
        size_t lines;
        unsigned first_row, count;
        size_t batch;
    } cases[] = {
        {1, 0, 1, 1},      {1, 0, 104, 200}, {138, 0, 7, 200},
        {138, 0, 14, 1},   {200, 3, 5, 17},  {512, 0, 26, 200},
        {512, 0, 26, 512}, {5, 500, 20, 2},  {512, 65000, 24, 200},
    };
    std::mt19937 rng(11);
    for (const auto& c : cases) {
        const Bytes lines = random_lines(rng, c.lines);
        const std::vector<Bytes> rows = encode_rows(lines, c.first_row, c.count, c.batch);
        for (unsigned q = 0; q < c.count; ++q) {
            ASSERT_EQ(rows[q], reference_row(lines, c.first_row + q))
                << c.lines << " lines, row " << c.first_row + q << ", batches of " << c.batch;
        }
    }
}

// Lines go in in any order, in batches of any size; the sum is the same.
TEST_P(ErasureCode, LinesAddedInAnyOrder) {
    std::mt19937 rng(12);
    const Bytes lines = random_lines(rng, 300);
    const std::vector<Bytes> expected = encode_rows(lines, 0, 16);
    RecoveryRows rows;
    ASSERT_TRUE(start_recovery_rows(rows, 0, 16));
    for (const size_t i : pick(rng, 300, 300)) {
        ASSERT_TRUE(add_data_lines(rows, static_cast<unsigned>(i), &lines[i * kBytesPerLine], 1));
    }
    for (unsigned q = 0; q < 16; ++q) {
        Bytes row(kBytesPerLine);
        recovery_row_bytes(rows, q, row.data());
        EXPECT_EQ(row, expected[q]) << "row " << q;
    }
}

// A row depends on its number and the data alone: not on the part's line count (a shorter part
// reads as one with zero lines after it), nor on which other rows were made with it.
TEST_P(ErasureCode, RowsDependOnlyOnTheirNumberAndTheData) {
    std::mt19937 rng(13);
    Bytes lines = random_lines(rng, 40);
    const std::vector<Bytes> short_part = encode_rows(lines, 0, 10);
    lines.resize(512 * kBytesPerLine, 0);
    const std::vector<Bytes> full_part = encode_rows(lines, 0, 10);
    const std::vector<Bytes> later_rows = encode_rows(lines, 6, 4);
    for (unsigned q = 0; q < 10; ++q) EXPECT_EQ(short_part[q], full_part[q]) << "row " << q;
    for (unsigned q = 0; q < 4; ++q) EXPECT_EQ(later_rows[q], full_part[6 + q]) << "row " << 6 + q;
}

// Any pattern of lost lines, up to the number of rows that arrived, and any rows among those
// sent, also repeated and out of order.
TEST_P(ErasureCode, AnyLostLinesRebuiltFromAnyRows) {
    const struct {
        size_t lines;
        unsigned rows_sent;
        int trials;
        unsigned first_row = 0;
    } cases[] = {
        {1, 1, 4},     {1, 4, 4},        {2, 2, 6},          {31, 3, 10},
        {138, 7, 10},  {138, 14, 6},     {512, 1, 4},        {512, 26, 6},
        {512, 104, 3}, {100, 8, 6, 500}, {100, 8, 6, 65016},
    };
    std::mt19937 rng(14);
    for (const auto& c : cases) {
        const Bytes lines = random_lines(rng, c.lines);
        for (int trial = 0; trial < c.trials; ++trial) {
            // The first trial of each case loses as many lines as rows were sent.
            const size_t most = std::min<size_t>(c.rows_sent, c.lines);
            const size_t e = trial == 0 ? most : rng() % (most + 1);
            const size_t arrived = e + rng() % (c.rows_sent - e + 1);
            std::vector<unsigned> numbers;
            for (const size_t q : pick(rng, c.rows_sent, arrived)) {
                numbers.push_back(c.first_row + static_cast<unsigned>(q));
            }
            Arrival a = arrive(lines, pick(rng, c.lines, e), numbers);
            if (!numbers.empty() && trial % 2 == 1) {
                a.row_bytes.push_back(a.row_bytes.front());
                a.row_numbers.push_back(a.row_numbers.front());
            }
            const RebuildResult result = a.rebuild();
            ASSERT_EQ(result.status, RebuildStatus::rebuilt)
                << c.lines << " lines, " << e << " lost, " << arrived << " rows";
            EXPECT_EQ(result.rebuilt, e);
            EXPECT_EQ(result.checked, arrived - e);
            ASSERT_EQ(a.lines, lines) << c.lines << " lines, " << e << " lost";
        }
    }
}

// Every line of a full part lost, rebuilt from rows on both sides of row 512.
TEST_P(ErasureCode, WholePartRebuilt) {
    std::mt19937 rng(15);
    const Bytes lines = random_lines(rng, 512);
    std::vector<unsigned> numbers;
    for (unsigned q = 300; q < 813; ++q) numbers.push_back(q);
    std::vector<size_t> all;
    for (size_t i = 0; i < 512; ++i) all.push_back(i);
    Arrival a = arrive(lines, all, numbers);
    const RebuildResult result = a.rebuild();
    ASSERT_EQ(result.status, RebuildStatus::rebuilt);
    EXPECT_EQ(result.checked, 1u);
    EXPECT_EQ(a.lines, lines);
}

TEST_P(ErasureCode, TooFewRowsChangeNothing) {
    const struct {
        size_t lines, lost;
        std::vector<unsigned> rows;
    } cases[] = {
        {1, 1, {}},
        {20, 3, {0, 1}},
        {20, 3, {0, 1, 1}},  // a repeated row counts once
        {512, 27, std::vector<unsigned>{0,  1,  2,  3,  4,  5,  6,  7,  8,  9,  10, 11, 12,
                                        13, 14, 15, 16, 17, 18, 19, 20, 21, 22, 23, 24, 25}},
    };
    std::mt19937 rng(16);
    for (const auto& c : cases) {
        const Bytes lines = random_lines(rng, c.lines);
        Arrival a = arrive(lines, pick(rng, c.lines, c.lost), c.rows);
        const Bytes before = a.lines;
        const RebuildResult result = a.rebuild();
        EXPECT_EQ(result.status, RebuildStatus::too_few_rows) << c.lines << " lines";
        EXPECT_EQ(result.rebuilt, 0u);
        EXPECT_EQ(a.lines, before);
    }
}

// With rows to spare, every way the rows and lines can disagree is found, and nothing is
// written.
TEST_P(ErasureCode, DisagreementIsFoundWithRowsToSpare) {
    std::mt19937 rng(17);
    const Bytes lines = random_lines(rng, 60);
    const Bytes other = random_lines(rng, 60);
    const std::vector<size_t> lost = {3, 17, 18, 59};
    const std::vector<unsigned> numbers = {0, 1, 2, 3, 4, 5};
    const struct {
        const char* fault;
        void (*apply)(Arrival&, const Bytes& other);
    } cases[] = {
        {"a byte of a row that solves", [](Arrival& a, const Bytes&) { a.row_bytes[0][7] ^= 1; }},
        {"a byte of a surplus row", [](Arrival& a, const Bytes&) { a.row_bytes[5][61] ^= 0x80; }},
        {"a row under another number", [](Arrival& a, const Bytes&) { a.row_numbers[2] = 9; }},
        {"a row of other data",
         [](Arrival& a, const Bytes& o) { a.row_bytes[1] = encode_rows(o, 1, 1)[0]; }},
        {"every row of other data",
         [](Arrival& a, const Bytes& o) {
             for (unsigned q = 0; q < 6; ++q) a.row_bytes[q] = encode_rows(o, q, 1)[0];
         }},
        {"a received line changed", [](Arrival& a, const Bytes&) { a.lines[40 * 62 + 5] ^= 4; }},
        {"one row number twice with different bytes",
         [](Arrival& a, const Bytes&) {
             a.row_bytes.push_back(a.row_bytes[4]);
             a.row_bytes.back()[61] ^= 1;
             a.row_numbers.push_back(4);
         }},
        {"nothing lost, a row wrong",
         [](Arrival& a, const Bytes&) {
             for (const size_t i : {3, 17, 18, 59}) a.lost_flags[i] = false;
             a.row_bytes[3][30] ^= 0x10;
         }},
    };
    for (const auto& c : cases) {
        Arrival a = arrive(lines, lost, numbers);
        c.apply(a, other);
        // Lines not lost must hold what arrived; the nothing-lost case needs them whole.
        if (std::count(a.lost_flags.begin(), a.lost_flags.end(), true) == 0) {
            std::memcpy(&a.lines[3 * 62], &lines[3 * 62], 62);
            for (const size_t i : {17, 18, 59}) std::memcpy(&a.lines[i * 62], &lines[i * 62], 62);
        }
        const Bytes before = a.lines;
        const RebuildResult result = a.rebuild();
        EXPECT_EQ(result.status, RebuildStatus::inconsistent) << c.fault;
        EXPECT_EQ(a.lines, before) << c.fault;
    }
}

// A code of e + m rows for e unknown lines finds any m or fewer rows damaged, however.
TEST_P(ErasureCode, AsManyDamagedRowsAsSpareOnesAreAlwaysFound) {
    std::mt19937 rng(18);
    const Bytes lines = random_lines(rng, 100);
    for (int trial = 0; trial < 40; ++trial) {
        const size_t e = rng() % 12;
        const size_t spare = 1 + rng() % 4;
        std::vector<unsigned> numbers;
        for (const size_t q : pick(rng, 20, e + spare)) numbers.push_back(static_cast<unsigned>(q));
        Arrival a = arrive(lines, pick(rng, 100, e), numbers);
        const size_t damaged = 1 + rng() % spare;
        for (const size_t q : pick(rng, numbers.size(), damaged)) {
            a.row_bytes[q][rng() % kBytesPerLine] ^= static_cast<uint8_t>(1 + rng() % 255);
        }
        const RebuildResult result = a.rebuild();
        ASSERT_EQ(result.status, RebuildStatus::inconsistent)
            << e << " lost, " << spare << " spare, " << damaged << " damaged";
    }
}

// With exactly as many rows as lost lines every row is needed and none is left to check: a
// damaged row gives wrong lines, and the result says that nothing checked them.
TEST_P(ErasureCode, NoRowsToSpareMeansNothingChecked) {
    std::mt19937 rng(19);
    const Bytes lines = random_lines(rng, 50);
    Arrival a = arrive(lines, {4, 9}, {0, 1});
    a.row_bytes[1][0] ^= 1;
    const RebuildResult result = a.rebuild();
    EXPECT_EQ(result.status, RebuildStatus::rebuilt);
    EXPECT_EQ(result.rebuilt, 2u);
    EXPECT_EQ(result.checked, 0u);
    EXPECT_NE(a.lines, lines);
}

INSTANTIATE_TEST_SUITE_P(Kernels, ErasureCode,
                         ::testing::Values(CodeKernel::portable, CodeKernel::avx2),
                         [](const ::testing::TestParamInfo<CodeKernel>& param_info) {
                             return param_info.param == CodeKernel::avx2 ? "avx2" : "portable";
                         });

TEST(ErasureCodeCoefficients, AreInversesOfTheCauchySums) {
    const struct {
        unsigned row, line;
    } cases[] = {{0, 0}, {0, 511}, {511, 0}, {511, 511}, {103, 17}, {512, 0}, {65023, 511}};
    for (const auto& c : cases) {
        const auto sum = static_cast<uint16_t>((512 + c.row) ^ c.line);
        EXPECT_EQ(gf_mul(recovery_coefficient(c.row, c.line), sum), 1)
            << "row " << c.row << ", line " << c.line;
    }
}

TEST(ErasureCodeBounds, RowsOutOfRangeAreRefused) {
    const struct {
        unsigned first, count;
        bool accepted;
    } cases[] = {
        {0, 0, true},     {0, 104, true},    {65000, 24, true}, {65000, 25, false},
        {65024, 0, true}, {65024, 1, false}, {65025, 0, false}, {1, 0xFFFFFFFF, false},
    };
    for (const auto& c : cases) {
        RecoveryRows rows;
        EXPECT_EQ(start_recovery_rows(rows, c.first, c.count), c.accepted)
            << c.first << " + " << c.count;
        EXPECT_EQ(rows.sums.size(), c.accepted ? c.count : 0u);
    }
}

TEST(ErasureCodeBounds, LinesOutOfRangeOrTwiceAreRefused) {
    std::mt19937 rng(20);
    const Bytes lines = random_lines(rng, 3);
    RecoveryRows rows;
    ASSERT_TRUE(start_recovery_rows(rows, 0, 4));
    ASSERT_TRUE(add_data_lines(rows, 0, lines.data(), 1));
    const RecoveryRows before = rows;
    const struct {
        unsigned first;
        size_t count;
    } refused[] = {{511, 2}, {512, 1}, {600, 0}, {0, 1}, {0, 2}, {1, 0xFFFFFFFFFFFFull}};
    for (const auto& c : refused) {
        EXPECT_FALSE(add_data_lines(rows, c.first, lines.data(), c.count)) << c.first;
        EXPECT_EQ(rows.added, before.added) << c.first;
        for (size_t q = 0; q < 4; ++q) {
            EXPECT_EQ(std::memcmp(&rows.sums[q], &before.sums[q], sizeof(RowSum)), 0) << c.first;
        }
    }
}

TEST(ErasureCodeBounds, RebuildRefusesMalformedInput) {
    Bytes lines(4 * kBytesPerLine, 0x11);
    bool lost[513] = {true, false, false, false};
    const Bytes row(kBytesPerLine, 0);
    const struct {
        const char* what;
        size_t line_count, byte_count;
        ReceivedRow received;
    } cases[] = {
        {"no lines", 0, 0, {0, row.data()}},
        {"513 lines", 513, 513 * kBytesPerLine, {0, row.data()}},
        {"bytes for 3 lines", 4, 3 * kBytesPerLine, {0, row.data()}},
        {"row number 65024", 4, 4 * kBytesPerLine, {65024, row.data()}},
        {"no row bytes", 4, 4 * kBytesPerLine, {0, nullptr}},
    };
    for (const auto& c : cases) {
        Bytes big(513 * kBytesPerLine, 0x11);
        Bytes& target = c.line_count > 4 ? big : lines;
        const Bytes before = target;
        const RebuildResult result =
            rebuild_lost_lines(std::span(target.data(), c.byte_count),
                               std::span(lost, c.line_count), std::span(&c.received, 1));
        EXPECT_EQ(result.status, RebuildStatus::invalid) << c.what;
        EXPECT_EQ(target, before) << c.what;
    }
}

}  // namespace
}  // namespace tamix
