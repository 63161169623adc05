/*
 * Checks mend_part and the kept-rows helpers on data built in memory, without recovery files.
 * part_data makes a known part and rows_of its genuine rows and check value; each case damages a
 * copy of the lines, and the rows or check value where it says so, then calls mend_part once. The
 * returned result, the lost set and the bytes are all compared.
 */
#include "decode/recovery_rows.hpp"

#include <gtest/gtest.h>

#include <random>
#include <string>
#include <vector>

#include "code/encoded_line.hpp"
#include "code/erasure_code.hpp"
#include "code/recovery_format.hpp"

namespace tamix {
namespace {

constexpr unsigned kLines = 40;

// A seed gives the same bytes in every run, since the standard fixes the output of std::mt19937;
// here 40 x 62 = 2480 bytes, one draw each.
std::vector<uint8_t> part_data(unsigned seed) {
    std::mt19937 rng(seed);
    std::vector<uint8_t> bytes(kLines * kBytesPerLine);
    for (uint8_t& b : bytes) b = static_cast<uint8_t>(rng());
    return bytes;
}

// The part's rows 0 .. count - 1 and check value, as a recovery file brings them.
KeptRows rows_of(const std::vector<uint8_t>& data, unsigned count) {
    RecoveryRows rows;
    EXPECT_TRUE(start_recovery_rows(rows, 0, count));
    EXPECT_TRUE(add_data_lines(rows, 0, data.data(), kLines));
    KeptRows kept;
    kept.part = 1;
    kept.check = part_check_value(data.data(), data.size());
    kept.row_count = count;
    for (unsigned j = 0; j < count; ++j) {
        kept.numbers.push_back(static_cast<uint16_t>(j));
        // Grown before the call below, because resize may move the buffer that data() points into;
        // row j then fills bytes 62j to 62j + 61, matching numbers[j].
        kept.bytes.resize(kept.bytes.size() + kBytesPerLine);
        recovery_row_bytes(rows, j, kept.bytes.data() + j * kBytesPerLine);
    }
    return kept;
}

// The cases differ in the lines lost, the lines that line repair mended (wrongly, where
// `wrong` says so), the rows that arrived and whether they are genuine.
TEST(MendPart, RebuildsOnlyWhatTheCheckValueConfirms) {
    struct Case {
        const char* what;
        std::vector<unsigned> lost, mended;
        bool wrong;             // the mended lines are wrong
        unsigned rows;          // rows that arrived
        bool garbage;           // their bytes are not the part's
        uint32_t check_change;  // xor into the check value
        std::vector<unsigned> lost_after;
        unsigned rebuilt;
        bool verified, mismatch;
    };
    // A lost line takes one row, and so does a wrong repair once it counts as lost: with 2 and 3
    // lost and 6 wrong, three rows restore all three, while two rows leave 2 and 3 lost and 6
    // unconfirmed. With nothing lost, the check value alone exposes a wrong 6, even without a row.
    const Case cases[] = {
        {"as many rows as lost lines", {0, 7, 39}, {}, false, 3, false, 0, {}, 3, true, false},
        {"rows to spare", {5}, {}, false, 4, false, 0, {}, 1, true, false},
        {"too few rows", {1, 2, 3}, {}, false, 2, false, 0, {1, 2, 3}, 0, false, false},
        {"nothing lost, the part verified", {}, {}, false, 2, false, 0, {}, 0, true, false},
        {"garbage rows", {4, 9}, {}, false, 3, true, 0, {4, 9}, 0, false, false},
        {"a right repair stays", {}, {6}, false, 1, false, 0, {}, 0, true, false},
        {"a wrong repair rebuilt", {}, {6}, true, 1, false, 0, {}, 1, true, false},
        {"a wrong repair without a row", {}, {6}, true, 0, false, 0, {6}, 0, false, false},
        {"a wrong repair beside lost lines", {2, 3}, {6}, true, 3, false, 0, {}, 3, true, false},
        {"a wrong repair, too few rows to tell",
         {2, 3},
         {6},
         true,
         2,
         false,
         0,
         {2, 3},
         0,
         false,
         false},
        {"no suspect and no match", {}, {}, false, 2, false, 1, {}, 0, false, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const std::vector<uint8_t> truth = part_data(3);
        KeptRows kept = rows_of(truth, c.rows);
        kept.check ^= c.check_change;
        if (c.garbage) {
            // Changes each row byte, so three rows for two lost lines must not be enough to accept
            // a rebuild.
            for (size_t i = 0; i < kept.bytes.size(); ++i) kept.bytes[i] ^= 0x5A;
        }
        std::vector<uint8_t> bytes = truth;
        // part.bytes is a view of this vector: what mend_part writes appears in bytes, which must
        // not be resized meanwhile.
        PartLines part{bytes, kLines, {}, {}};
        for (const unsigned j : c.lost) {
            part.lost[j] = true;
            // Non-zero filler, so that the zeros expected later in a line still lost can only come
            // from mend_part.
            std::fill_n(bytes.begin() + j * kBytesPerLine, kBytesPerLine, 0xEE);
        }
        for (const unsigned j : c.mended) {
            part.repaired[j] = true;
            if (c.wrong) bytes[j * kBytesPerLine + 3] ^= 0x01;
        }
        const MendResult result = mend_part(part, kept);
        EXPECT_EQ(result.count, c.rebuilt);
        EXPECT_EQ(result.verified, c.verified);
        EXPECT_EQ(result.mismatch, c.mismatch);
        std::vector<unsigned> lost_after;
        for (unsigned j = 0; j < kLines; ++j) {
            if (part.lost[j]) lost_after.push_back(j);
        }
        if (c.mismatch) {
            EXPECT_EQ(lost_after.size(), kLines);
        } else {
            EXPECT_EQ(lost_after, c.lost_after);
        }
        // Every line not lost is the part's own, but for a mended one still unconfirmed;
        // every lost line is zeros.
        for (unsigned j = 0; j < kLines; ++j) {
            const auto at = bytes.begin() + j * kBytesPerLine;
            if (part.lost[j]) {
                EXPECT_EQ(std::vector<uint8_t>(at, at + kBytesPerLine),
                          std::vector<uint8_t>(kBytesPerLine, 0))
                    << j;
            } else if (!part.repaired[j]) {
                EXPECT_TRUE(std::equal(at, at + kBytesPerLine, truth.begin() + j * kBytesPerLine))
                    << j;
            }
        }
    }
}

// Entries are requested in the order 9, 2, 9: this shows both the ordering by part and that the
// second request for 9 finds the first entry, its check intact.
TEST(KeptRowsOf, OneEntryAPartInOrder) {
    IndexInfo info;
    kept_rows_of(info, 9).check = 9;
    kept_rows_of(info, 2).check = 2;
    kept_rows_of(info, 9).row_count = 4;
    ASSERT_EQ(info.kept_rows.size(), 2U);
    EXPECT_EQ(info.kept_rows[0].part, 2U);
    EXPECT_EQ(info.kept_rows[1].part, 9U);
    EXPECT_EQ(info.kept_rows[1].check, 9U);
    EXPECT_EQ(info.kept_rows[1].row_count, 4U);
    drop_kept_rows(info, 2);
    // No entry has part 5, so this must change nothing.
    drop_kept_rows(info, 5);
    ASSERT_EQ(info.kept_rows.size(), 1U);
    EXPECT_EQ(info.kept_rows[0].part, 9U);
}

}  // namespace
}  // namespace tamix
