// Line checks, single-character repair and decoding of data lines.
#include "code/line_check.hpp"

#include <gtest/gtest.h>

#include <array>
#include <cstdio>
#include <fstream>
#include <iterator>
#include <random>
#include <set>
#include <string>
#include <vector>

#include "code/code_tables.hpp"
#include "code/encoded_line.hpp"

namespace tamix {
namespace {

class LineCheck : public ::testing::Test {
protected:
    void SetUp() override {
        build_crc_table();
        build_decode_table();
        build_code_table();
    }
};

using Block = std::array<uint8_t, 62>;

Block random_block(std::mt19937& rng) {
    Block bytes;
    for (uint8_t& b : bytes) b = static_cast<uint8_t>(rng());
    return bytes;
}

// An intact data line as read_text_line hands it in.
std::string data_line(const Block& bytes, unsigned line_number) {
    std::string line(kLineChars, '\0');
    encode_data_line(bytes.data(), line_number, line.data());
    return line + "\n";
}

char random_digit(std::mt19937& rng) {
    return static_cast<char>(g_code_table[rng() % kDigits]);
}

char other_digit(std::mt19937& rng, char c) {
    char d;
    do d = random_digit(rng);
    while (d == c);
    return d;
}

// Every distinct line that passes both checks among the trials for line's length, found by
// brute force: the oracle that says whether a repair is unique.
std::set<std::string> passing_repairs(const std::string& line, LineKind kind) {
    const bool has_end = !line.empty() && line.back() == '\n';
    const std::string text = has_end ? line.substr(0, line.size() - 1) : line;
    std::vector<std::string> trials;
    std::vector<char> candidates(g_code_table.begin(), g_code_table.end());
    if (kind == LineKind::framing) candidates.back() = ' ';
    const std::string body = text.size() >= 2 ? text.substr(0, text.size() - 2) : "";
    const std::string crc = text.size() >= 2 ? text.substr(text.size() - 2) : "";
    for (size_t p = 0; p <= body.size(); ++p) {
        if (text.size() == 68 && p <= 66) {
            for (char c : candidates)
                trials.push_back(body.substr(0, p) + c + body.substr(p) + crc);
        } else if (text.size() == 69 && p <= 66) {
            for (char c : candidates) {
                std::string t = body;
                t[p] = c;
                trials.push_back(t + crc);
            }
        } else if (text.size() == 70 && p <= 67) {
            trials.push_back(body.substr(0, p) + body.substr(p + 1) + crc);
        }
    }
    std::set<std::string> passing;
    for (std::string t : trials) {
        uint16_t line_crc = 0;
        for (size_t i = 67; i-- > 0;) line_crc = crc_step(line_crc, static_cast<uint8_t>(t[i]));
        if (has_end) t += '\n';
        if ((line_crc & 0x7FFF) != read_line_crc(t)) continue;
        if (kind == LineKind::data ? data_line_valid(t) : verify_check_digit(t)) passing.insert(t);
    }
    return passing;
}

// The damaged line comes back as intact, or, for a data line, is refused when another line
// fits as well. A framing line with several fitting lines gives the first in trial order.
void expect_repaired_or_ambiguous(std::string damaged, const std::string& intact, LineKind kind,
                                  const char* what, size_t p) {
    const std::string given = damaged;
    if (rebuild_line(damaged, kind)) {
        if (kind == LineKind::framing && damaged != intact) {
            ASSERT_GE(passing_repairs(given, kind).size(), 2U) << what << " at " << p;
            return;
        }
        ASSERT_EQ(damaged, intact) << what << " at " << p;
        return;
    }
    ASSERT_EQ(damaged, given) << what << " at " << p;
    const std::set<std::string> passing = passing_repairs(given, kind);
    ASSERT_TRUE(passing.count(intact) == 1 && passing.size() >= 2) << what << " at " << p;
}

// Every single change, loss and addition at the repairable positions of intact comes back as
// intact, unless two different lines fit. Positions holding a byte the kind cannot produce
// are skipped for changes and losses.
void expect_every_single_damage_repaired(const std::string& intact, LineKind kind,
                                         std::mt19937& rng) {
    auto producible = [&](char c) {
        if (kind == LineKind::framing && c == ' ') return true;
        const uint8_t byte = static_cast<uint8_t>(c);
        return g_decode_table[byte] != kNoDigit && !(kind == LineKind::framing && byte == 0xFC);
    };
    for (size_t p = 0; p <= 67; ++p) {
        if (p <= 66 && producible(intact[p])) {
            std::string changed = intact;
            changed[p] = other_digit(rng, intact[p]);
            expect_repaired_or_ambiguous(changed, intact, kind, "changed", p);
            std::string lost = intact;
            lost.erase(p, 1);
            expect_repaired_or_ambiguous(lost, intact, kind, "lost", p);
        }
        std::string added = intact;
        added.insert(p, 1, random_digit(rng));
        expect_repaired_or_ambiguous(added, intact, kind, "added", p);
    }
}

TEST_F(LineCheck, IntactLinesPassTheirChecks) {
    std::mt19937 rng(7);
    const Block bytes = random_block(rng);
    const std::string line = data_line(bytes, 5);
    EXPECT_TRUE(data_line_valid(line));
    EXPECT_TRUE(data_line_valid(line.substr(0, 69)));  // the last line of a file may lack "\n"
    EXPECT_EQ(read_line_number_field(line).line_number, 5U);
    uint16_t crc = 0;
    for (size_t i = 0; i < 64; ++i) crc = crc_step(crc, static_cast<uint8_t>(line[i]));
    EXPECT_EQ(read_line_number_field(line).data_crc, crc & 0x3FFFU);
    EXPECT_EQ(read_line_crc(line), g_decode_table[static_cast<uint8_t>(line[67])] +
                                       216U * g_decode_table[static_cast<uint8_t>(line[68])]);
    EXPECT_FALSE(data_line_valid(line.substr(0, 66) + "\n"));

    for (const std::string& framing :
         {make_header_line(2, 3, "X.Y", 99, 10, 10), make_footer_line("X", 2, 3, 0x1234),
          make_extended_name_line("long name")}) {
        EXPECT_TRUE(verify_check_digit(framing + "\n"));
        std::string damaged = framing;
        damaged[20] ^= 1;
        EXPECT_FALSE(verify_check_digit(damaged));
    }
    EXPECT_FALSE(verify_check_digit(std::string(69, ' ')));
}

TEST_F(LineCheck, ChangedDataCharacterFailsTheDataCheck) {
    std::mt19937 rng(8);
    const std::string line = data_line(random_block(rng), 100);
    for (size_t p = 0; p < 67; ++p) {
        std::string changed = line;
        changed[p] = other_digit(rng, line[p]);
        EXPECT_FALSE(data_line_valid(changed)) << p;
    }
}

TEST_F(LineCheck, EveryRandomBlockRoundTrips) {
    std::mt19937 rng(9);
    for (int i = 0; i < 2000; ++i) {
        const Block bytes = random_block(rng);
        Block decoded{};
        decode_data_bytes(data_line(bytes, rng() % 512), decoded.data());
        ASSERT_EQ(decoded, bytes) << "block " << i;
    }
    Block ones;
    ones.fill(0xFF);
    Block decoded{};
    decode_data_bytes(data_line(ones, 0), decoded.data());
    EXPECT_EQ(decoded, ones);
}

// Any 64 characters, digits or not, decode as their eight masked 31-bit words per half laid
// out bit by bit, most significant first.
TEST_F(LineCheck, DecodeDataBytesOfAnyCharacters) {
    std::mt19937 rng(12);
    for (int i = 0; i < 5000; ++i) {
        std::string line(64, '\0');
        for (char& c : line) c = static_cast<char>(i % 2 ? rng() : g_code_table[rng() % kDigits]);
        Block expected{};
        size_t bit = 0;
        for (size_t w = 0; w < 16; ++w) {
            uint64_t word = 0;
            for (int d = 3; d >= 0; --d)
                word = word * 216 + g_decode_table[static_cast<uint8_t>(line[4 * w + d])];
            word &= 0x7FFFFFFF;
            for (int b = 30; b >= 0; --b, ++bit) {
                if (word >> b & 1) expected[bit / 8] |= static_cast<uint8_t>(0x80 >> bit % 8);
            }
        }
        Block decoded{};
        decode_data_bytes(line, decoded.data());
        ASSERT_EQ(decoded, expected) << "line " << i;
    }
}

TEST_F(LineCheck, DecodeDataLineWritesTheFirstNBytes) {
    const std::string path = testing::TempDir() + "line-check-decoded.bin";
    std::mt19937 rng(10);
    const Block bytes = random_block(rng);
    const std::string line = data_line(bytes, 1);
    std::string expected;
    {
        Stream out = open_stream(path, "wb");
        ASSERT_TRUE(out);
        for (size_t n = 0; n <= 62; ++n) {
            decode_data_line(out, line, n);
            expected.append(reinterpret_cast<const char*>(bytes.data()), n);
        }
        ASSERT_TRUE(close_stream(out));
    }
    std::ifstream in(path, std::ios::binary);
    const std::string written{std::istreambuf_iterator<char>(in), {}};
    EXPECT_EQ(written, expected);
    std::remove(path.c_str());
}

TEST_F(LineCheck, EverySingleDamageOfADataLineIsRepaired) {
    std::mt19937 rng(11);
    for (int i = 0; i < 3; ++i) {
        SCOPED_TRACE(i);
        expect_every_single_damage_repaired(data_line(random_block(rng), rng() % 512),
                                            LineKind::data, rng);
    }
}

TEST_F(LineCheck, EverySingleDamageOfAFramingLineIsRepaired) {
    std::mt19937 rng(12);
    for (const std::string& line :
         {make_header_line(10, 12, "FILE.TXT", 123456, 100, 100),
          make_footer_line("FILE", 10, 12, 0x5A21B3C4), make_extended_name_line("x y")}) {
        SCOPED_TRACE(line);
        expect_every_single_damage_repaired(line + "\n", LineKind::framing, rng);
    }
}

TEST_F(LineCheck, ChangedFcIsRepaired) {
    std::mt19937 rng(13);
    std::string line;
    size_t fc = std::string::npos;
    while (fc == std::string::npos) {
        line = data_line(random_block(rng), 3);
        fc = line.substr(0, 64).find('\xFC');
    }
    std::string damaged = line;
    damaged[fc] = '!';
    ASSERT_TRUE(rebuild_line(damaged, LineKind::data));
    EXPECT_EQ(damaged, line);
}

TEST_F(LineCheck, OnlyLengths69To71AreRebuilt) {
    std::mt19937 rng(14);
    const std::string line = data_line(random_block(rng), 3);
    for (const std::string& bad : {line.substr(0, 67) + "\n", line.substr(0, 69) + "!!\n"}) {
        for (const LineKind kind : {LineKind::data, LineKind::framing}) {
            std::string buffer = bad;
            EXPECT_FALSE(rebuild_line(buffer, kind));
            EXPECT_EQ(buffer, bad);
            buffer = bad;
            EXPECT_FALSE(rebuild_line_reference(buffer, kind));
            EXPECT_EQ(buffer, bad);
        }
    }
}

// The last line of a file may come without its line end; it is repaired all the same.
TEST_F(LineCheck, LineWithoutLineEndIsRepaired) {
    std::mt19937 rng(17);
    const std::string intact = data_line(random_block(rng), 9).substr(0, kLineChars);
    std::string changed = intact;
    changed[30] = other_digit(rng, intact[30]);
    ASSERT_TRUE(rebuild_line(changed, LineKind::data));
    EXPECT_EQ(changed, intact);
    std::string lost = intact;
    lost.erase(12, 1);
    ASSERT_TRUE(rebuild_line(lost, LineKind::data));
    EXPECT_EQ(lost, intact);
}

TEST_F(LineCheck, DamagedLineCrcIsNotRepairedButDataStillPasses) {
    std::mt19937 rng(15);
    const std::string line = data_line(random_block(rng), 3);
    std::string damaged = line;
    damaged[68] = other_digit(rng, line[68]);
    EXPECT_TRUE(data_line_valid(damaged));
    damaged[10] = other_digit(rng, line[10]);
    const std::string both = damaged;
    EXPECT_FALSE(data_line_valid(damaged));
    EXPECT_FALSE(rebuild_line(damaged, LineKind::data));
    EXPECT_EQ(damaged, both);
}

TEST_F(LineCheck, DamagedBlankNeedsTheFramingKind) {
    const std::string footer = make_footer_line("FILE", 1, 1, 0x1234) + "\n";
    std::string damaged = footer;
    damaged[40] = 'x';
    std::string as_data = damaged;
    EXPECT_FALSE(rebuild_line(as_data, LineKind::data));
    EXPECT_EQ(as_data, damaged);
    EXPECT_TRUE(rebuild_line(damaged, LineKind::framing));
    EXPECT_EQ(damaged, footer);
}

// Any length and any bytes: nothing may read or write outside the line (run under the
// sanitizers to see it).
TEST_F(LineCheck, ArbitraryLinesStayInBounds) {
    std::mt19937 rng(16);
    const char specials[] = {'\0', '\xFF', '\r', '\n', ' ', '\xB0', '\xB1', '*'};
    for (size_t length = 0; length <= 81; ++length) {
        for (int round = 0; round < 3; ++round) {
            std::string line(length, '\0');
            for (char& c : line) {
                c = rng() % 4 == 0 ? specials[rng() % sizeof specials] : static_cast<char>(rng());
            }
            if (round == 1 && length > 0) line.back() = '\n';
            if (round == 2 && length > 70) line.replace(length - 6, 2, "\xB0\xB1");
            data_line_valid(line);
            verify_check_digit(line);
            Block bytes;
            decode_data_bytes(line, bytes.data());
            if (length >= 67) read_line_number_field(line);
            if (length >= 69) read_line_crc(line);
            for (const LineKind kind : {LineKind::data, LineKind::framing}) {
                std::string buffer = line;
                std::string reference = line;
                const bool rebuilt = rebuild_line(buffer, kind);
                EXPECT_EQ(rebuild_line_reference(reference, kind), rebuilt);
                EXPECT_EQ(buffer, reference);
                if (!rebuilt) {
                    EXPECT_EQ(buffer, line);
                }
            }
        }
    }
}

// Some two-character differences fool both checks at once; a change at 33 or 34, or a loss
// at 29, then has a second fitting repair at the neighbouring position. Such lines are
// refused rather than repaired to whichever trial comes first.
TEST_F(LineCheck, DamageWithTwoFittingRepairsIsRefused) {
    std::mt19937 rng(21);
    int refused = 0;
    for (int i = 0; i < 200000 && refused < 3; ++i) {
        const std::string intact = data_line(random_block(rng), rng() % 512);
        std::string damaged = intact;
        const size_t p = 33 + rng() % 2;
        damaged[p] = other_digit(rng, intact[p]);
        const std::string given = damaged;
        if (rebuild_line(damaged, LineKind::data)) {
            ASSERT_EQ(damaged, intact);
            continue;
        }
        ++refused;
        EXPECT_EQ(damaged, given);
        EXPECT_GE(passing_repairs(given, LineKind::data).size(), 2U);
        std::string reference = given;
        EXPECT_FALSE(rebuild_line_reference(reference, LineKind::data));
    }
    EXPECT_GT(refused, 0);
}

}  // namespace
}  // namespace tamix
