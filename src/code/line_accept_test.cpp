/*
 * Builds intact data and header lines with the encoder, damages them and checks both the verdict
 * and what is left in the line. Random and exhaustive damage is used to find lines that pass one
 * check by chance, since the second check exists for those. Such tests count their hits and
 * require at least one, so that they cannot pass without having met the case. The generators have
 * fixed seeds, so the same lines come up in each run.
 */
#include "code/line_accept.hpp"

#include <gtest/gtest.h>

#include <random>
#include <string>

#include "code/code_tables.hpp"
#include "code/encoded_line.hpp"
#include "code/line_check.hpp"

namespace tamix {
namespace {

class LineAccept : public ::testing::Test {
protected:
    // The encoder's 69 characters carry no terminator, so the string is built with an explicit
    // length. With the line end the result has 70 characters.
    std::string data_line(std::mt19937& rng, unsigned number) {
        uint8_t bytes[62];
        for (uint8_t& b : bytes) b = static_cast<uint8_t>(rng());
        char chars[69];
        encode_data_line(bytes, number, chars);
        return std::string(chars, 69) + "\n";
    }
};

// The one-pass test agrees with the two checks it stands for, whatever the line's length and
// damage, including lines whose damage only one of the two checks sees.
TEST_F(LineAccept, IntactMeansBothChecksMatch) {
    std::mt19937 rng(5);
    int seen[2][2] = {};
    for (int run = 0; run < 200000; ++run) {
        std::string line = data_line(rng, rng() % 512);
        // A quarter of the lines stay undamaged; the others get one byte overwritten, one or two
        // characters removed, or one added. Removing two characters can leave 67, which brings in
        // the form without line CRC.
        switch (rng() % 4) {
            case 0:
                break;
            case 1:
                line[rng() % 69] = static_cast<char>(rng());
                break;
            case 2:
                line.erase(rng() % 69, 1 + rng() % 2);
                break;
            default:
                line.insert(rng() % 69, 1, static_cast<char>(rng()));
                break;
        }
        if (rng() % 3 == 0) line.pop_back();  // without its line end
        const bool valid = data_line_valid(line);
        const bool crc = line_crc_matches(line);
        // The first index is the data check, the second the line CRC, so the two mixed cells count
        // the lines on which the checks disagree.
        ++seen[valid][crc];
        // A line of 67 characters has no line CRC: its data CRC alone decides.
        const size_t chars = line.back() == '\n' ? line.size() - 1 : line.size();
        ASSERT_EQ(data_line_intact(line), valid && (crc || chars == 67)) << line;
    }
    EXPECT_GT(seen[1][0], 0);  // the data CRC passed, the line CRC did not
    EXPECT_GT(seen[0][1], 0);  // and the other way round
}

TEST_F(LineAccept, DamageThatFoolsTheDataCrcIsRepaired) {
    std::mt19937 rng(11);
    int fooled = 0;
    // The limit of five is tested only between lines, so a line once begun is searched to its end.
    // It offers 64 * 215 = 13760 real changes; at one chance in 16384 that is about 0.84 hits,
    // hence up to 20 lines.
    for (int round = 0; round < 20 && fooled < 5; ++round) {
        const std::string intact = data_line(rng, static_cast<unsigned>(round));
        for (size_t pos = 0; pos < 64; ++pos) {
            for (int d = 0; d < kDigits; ++d) {
                std::string damaged = intact;
                damaged[pos] = static_cast<char>(g_code_table[d]);
                // A digit equal to the one already there is no damage, and a line that fails the
                // data CRC is not the case sought.
                if (damaged == intact || !data_line_valid(damaged)) continue;
                ++fooled;
                EXPECT_EQ(check_data_line(damaged), DataVerdict::rebuilt);
                EXPECT_EQ(damaged, intact);
            }
        }
    }
    EXPECT_GT(fooled, 0);
}

TEST_F(LineAccept, TwoDamagedCharactersThatFoolTheDataCrcAreRejected) {
    std::mt19937 rng(17);
    int fooled = 0;
    // Each line tries up to 215 real changes at position 40, which at one chance in 16384 is a hit
    // in about 76 lines. 400 lines then give about five, enough for the three wanted.
    for (int round = 0; round < 400 && fooled < 3; ++round) {
        const std::string intact = data_line(rng, 9);
        std::string damaged = intact;
        damaged[3] = static_cast<char>(g_code_table[rng() % kDigits]);
        for (int d = 0; d < kDigits && fooled < 3; ++d) {
            damaged[40] = static_cast<char>(g_code_table[d]);
            // Both characters must differ from the intact line; with only one changed, the line
            // would be a single damage and could be repaired.
            if (damaged[3] == intact[3] || damaged[40] == intact[40]) continue;
            if (!data_line_valid(damaged)) continue;
            ++fooled;
            // check_data_line may rewrite its argument, so it gets a copy and damaged stays as the
            // reference.
            std::string line = damaged;
            EXPECT_EQ(check_data_line(line), DataVerdict::rejected);
            EXPECT_EQ(line, damaged);
        }
    }
    EXPECT_GT(fooled, 0);
}

TEST_F(LineAccept, DataLineVerdicts) {
    std::mt19937 rng(5);
    const std::string intact = data_line(rng, 7);
    std::string line = intact;
    EXPECT_EQ(check_data_line(line), DataVerdict::intact);

    // A damaged line CRC character: the data is intact, and the line CRC is one character
    // away from the one computed, so the line is taken with its line CRC rebuilt.
    line[68] = line[68] == '!' ? '"' : '!';
    // The data CRC does not cover position 68, so only the line CRC disagrees here.
    EXPECT_TRUE(data_line_valid(line));
    EXPECT_EQ(check_data_line(line), DataVerdict::rebuilt);
    EXPECT_EQ(line, intact);

    // Both line CRC characters damaged: no single repair fits.
    line[67] = line[67] == '!' ? '"' : '!';
    // The rebuild above restored the line, so these two changes start from intact text. Choosing
    // between two characters makes sure that each position really changes.
    line[68] = line[68] == '!' ? '"' : '!';
    const std::string crc_damaged = line;
    EXPECT_EQ(check_data_line(line), DataVerdict::rejected);
    EXPECT_EQ(line, crc_damaged);

    line = intact;
    // This leaves 68 characters, a length that neither form has, so the repair must find both the
    // lost character and its place.
    line.erase(20, 1);
    EXPECT_EQ(check_data_line(line), DataVerdict::rebuilt);
    EXPECT_EQ(line, intact);

    line = intact;
    line[3] = line[3] == '!' ? '"' : '!';
    line[40] = line[40] == '!' ? '"' : '!';
    const std::string twice = line;
    EXPECT_EQ(check_data_line(line), DataVerdict::rejected);
    EXPECT_EQ(line, twice);
}

TEST_F(LineAccept, FramingLineNeedsBothChecks) {
    const std::string header = make_header_line(7, 12, "F89.DAT", 54815, 75, 75) + "\n";
    EXPECT_TRUE(framing_line_intact(header));
    int passed_by_chance = 0;
    for (size_t pos = 8; pos < 62; ++pos) {
        for (int c = 0x21; c < 0x7F; ++c) {
            std::string damaged = header;
            damaged.insert(pos, 1, static_cast<char>(c));
            if (verify_check_digit(damaged)) ++passed_by_chance;
            EXPECT_FALSE(framing_line_intact(damaged));
        }
    }
    EXPECT_GT(passed_by_chance, 0);
}

TEST_F(LineAccept, HeaderLinesTakenRepairedOrRefused) {
    const std::string header = make_header_line(2, 3, "DATA.BIN", 20000, 138, 138) + "\n";
    // The older form ends with its check digit: the check digit is its only check.
    const std::string old_form = header.substr(0, 67) + "\n";
    std::string changed = header;
    changed[34] = '9';
    std::string changed_twice = changed;
    changed_twice[35] = '9';
    std::string old_form_damaged = old_form;
    old_form_damaged[34] = '9';
    struct Case {
        const char* what;
        std::string line;
        bool start;    // take_header_start
        bool intact;   // header_line_intact, after the start was taken
        bool trusted;  // repair_header_line
    };
    const Case cases[] = {
        {"intact", header, true, true, true},
        {"lost its leading blank", header.substr(1), true, true, true},
        {"older form", old_form, true, true, true},
        {"one character changed", changed, true, false, true},
        {"lost its blank, one changed", changed.substr(1), true, false, true},
        {"two characters changed", changed_twice, true, false, false},
        {"older form, one changed", old_form_damaged, true, false, false},
        {"a data line", std::string(69, '!') + "\n", false, false, false},
        {"go_tm. inside a line", "x go_tm. 001\n", false, false, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        std::string line = c.line;
        // This may put a blank in front, so the checks below work on the altered line and not on
        // c.line.
        ASSERT_EQ(take_header_start(line), c.start);
        if (!c.start) continue;
        EXPECT_EQ(line[0], ' ');
        EXPECT_EQ(header_line_intact(line), c.intact);
        // The copy is made after the blank was restored, because a refused repair must leave the
        // line as it was at that point.
        const std::string before = line;
        // Accepting every candidate selects the first one, so the comparison with header below
        // shows that the first repair is already the right one.
        EXPECT_EQ(repair_header_line(line, [](std::string_view) { return true; }), c.trusted);
        if (!c.trusted) {
            EXPECT_EQ(line, before);
        } else if (c.line != old_form) {
            // The older form is left out because it is taken as it stands, with 67 characters, and
            // so cannot equal the full header.
            EXPECT_EQ(line, header);
        }
    }
}

}  // namespace
}  // namespace tamix
