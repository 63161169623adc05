// Single-character repair: every single damage of intact lines, the lines it must refuse, and
// the fast form against the trial-by-trial reference over seeded damaged lines.
// TAMIX_REPAIR_LINES=1000000 runs a long comparison on every core.
#include "code/line_repair.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <random>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "code/code_tables.hpp"
#include "code/data_line_decode.hpp"
#include "code/encoded_line.hpp"
#include "code/line_check.hpp"
#include "support/line_samples.hpp"
#include "support/reference_repair.hpp"

namespace tamix {
namespace {

struct DamagedLine {
    std::string line;
    LineKind kind;
};

char any_byte(std::mt19937& rng) {
    static const char odd[] = {' ', '*', '\0', '\xFF', '\xFD', '\x7F', '\xFC', '\xB0'};
    return rng() % 5 == 0 ? odd[rng() % sizeof odd]
                          : static_cast<char>(g_code_table[rng() % kDigits]);
}

std::string random_word(std::mt19937& rng, size_t max) {
    std::string word(1 + rng() % max, 'A');
    for (char& c : word) c = static_cast<char>('A' + rng() % 26);
    return word;
}

std::string intact_line(std::mt19937& rng, bool framing) {
    if (!framing) {
        std::array<uint8_t, 62> bytes;
        for (uint8_t& b : bytes) b = static_cast<uint8_t>(rng() % 3 == 0 ? 0 : rng());
        std::string line(kLineChars, '\0');
        encode_data_line(bytes.data(), rng() % 512, line.data());
        return line;
    }
    const int part = 1 + static_cast<int>(rng() % 255);
    const int count = std::max(part, 1 + static_cast<int>(rng() % 255));
    switch (rng() % 3) {
        case 0:
            return make_header_line(part, count, random_word(rng, 8) + "." + random_word(rng, 3),
                                    static_cast<long>(rng() % kMaxFileLength),
                                    1 + static_cast<int>(rng() % 512),
                                    1 + static_cast<int>(rng() % 512));
        case 1:
            return make_footer_line(random_word(rng, 8), part, count, rng());
        default:
            return make_extended_name_line(random_word(rng, 60));
    }
}

// One lost, changed or added character anywhere in the line, the line CRC included.
void damage_once(std::string& line, std::mt19937& rng, size_t last) {
    const size_t p = rng() % (std::min(last, line.size() - 1) + 1);
    switch (rng() % 3) {
        case 0:
            line[p] = any_byte(rng);
            break;
        case 1:
            line.erase(p, 1);
            break;
        default:
            line.insert(p, 1, any_byte(rng));
            break;
    }
}

DamagedLine damaged_line(uint64_t seed) {
    std::mt19937 rng(static_cast<uint32_t>(seed * 0x9E3779B97F4A7C15ULL >> 32));
    const bool framing = rng() % 4 == 0;
    std::string line = intact_line(rng, framing);
    switch (rng() % 8) {
        case 0:
        case 1:
        case 2:
            damage_once(line, rng, 66);
            break;
        case 3:  // two damaged characters
            damage_once(line, rng, 68);
            damage_once(line, rng, 68);
            break;
        case 4:  // a damaged line CRC character, sometimes with damage elsewhere
            line[67 + rng() % 2] = any_byte(rng);
            if (rng() % 2) damage_once(line, rng, 66);
            break;
        case 5: {  // a blank or its neighbour changed
            const size_t blank = line.find(' ', rng() % 60);
            line[blank == std::string::npos ? rng() % 67 : blank] = any_byte(rng);
            break;
        }
        case 6:  // noise of a repairable length
            line.resize(68 + rng() % 3);
            for (char& c : line) c = any_byte(rng);
            break;
        default:
            break;  // intact
    }
    if (rng() % 16 != 0) line += '\n';
    const bool cross = rng() % 5 == 0;
    return {line, framing != cross ? LineKind::framing : LineKind::data};
}

struct Figures {
    std::atomic<long> lines{0}, mismatches{0}, repaired{0};
    std::mutex first_lock;
    long first_mismatch = -1;
};

void compare_range(long from, long to, Figures& figures) {
    for (long i = from; i < to; ++i) {
        const DamagedLine d = damaged_line(static_cast<uint64_t>(i));
        std::string fast = d.line;
        std::string reference = d.line;
        const bool fast_result = rebuild_line(fast, d.kind);
        const bool reference_result = rebuild_line_reference(reference, d.kind);
        ++figures.lines;
        figures.repaired += fast_result;
        if (fast_result != reference_result || fast != reference) {
            ++figures.mismatches;
            std::lock_guard<std::mutex> hold(figures.first_lock);
            if (figures.first_mismatch < 0 || i < figures.first_mismatch)
                figures.first_mismatch = i;
        }
    }
}

TEST(LineRepair, FastFormEqualsReference) {
    const char* requested = std::getenv("TAMIX_REPAIR_LINES");
    const long total = requested ? std::atol(requested) : 300;
    const long threads = requested ? std::max(1U, std::thread::hardware_concurrency()) : 1;

    Figures figures;
    const auto start = std::chrono::steady_clock::now();
    std::vector<std::thread> workers;
    for (long t = 0; t < threads; ++t) {
        workers.emplace_back(compare_range, total * t / threads, total * (t + 1) / threads,
                             std::ref(figures));
    }
    for (std::thread& w : workers) w.join();
    const std::chrono::duration<double> took = std::chrono::steady_clock::now() - start;
    if (requested) {
        std::printf("%ld lines, %ld repaired, %ld mismatches, %.1f s on %ld threads\n",
                    figures.lines.load(), figures.repaired.load(), figures.mismatches.load(),
                    took.count(), threads);
    }
    EXPECT_EQ(figures.mismatches, 0) << "first mismatching seed " << figures.first_mismatch;
}

// A byte at position 1 and the same byte with bit 7 flipped give line CRCs that differ only
// in the bit the stored value leaves out. Here "0" and 0xB0 both pass at position 1: 0xB0
// would start a mark pair whose check digit at 5 was made to fit. A framing line takes the
// first passing trial, so the lower digit must win, as it does trial by trial.
TEST(LineRepair, LowerDigitWinsAtOnePosition) {
    std::string line = " 0\xB1xy?" + std::string(56, ' ') + "\xB0\xB1\xB2\xDB";
    uint16_t crc = 0;
    for (const char c : {' ', '\xB0', '\xB1', 'x', 'y'})
        crc = crc_step(crc, static_cast<uint8_t>(c));
    line[5] = static_cast<char>(g_code_table[crc % kDigits]);
    set_check_digit(line);
    set_line_crc(line);
    std::string alias = line;
    alias[1] = '\xB0';
    ASSERT_TRUE(verify_check_digit(line));
    ASSERT_TRUE(verify_check_digit(alias));

    const std::string intact = line + "\n";
    std::string damaged = intact;
    damaged[1] = '!';
    std::string reference = damaged;
    ASSERT_TRUE(rebuild_line(damaged, LineKind::framing));
    ASSERT_TRUE(rebuild_line_reference(reference, LineKind::framing));
    EXPECT_EQ(damaged, intact);
    EXPECT_EQ(reference, intact);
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

TEST(LineRepair, EverySingleDamageOfADataLineIsRepaired) {
    std::mt19937 rng(11);
    for (int i = 0; i < 3; ++i) {
        SCOPED_TRACE(i);
        expect_every_single_damage_repaired(data_line(random_block(rng), rng() % 512),
                                            LineKind::data, rng);
    }
}

TEST(LineRepair, EverySingleDamageOfAFramingLineIsRepaired) {
    std::mt19937 rng(12);
    for (const std::string& line :
         {make_header_line(10, 12, "FILE.TXT", 123456, 100, 100),
          make_footer_line("FILE", 10, 12, 0x5A21B3C4), make_extended_name_line("x y")}) {
        SCOPED_TRACE(line);
        expect_every_single_damage_repaired(line + "\n", LineKind::framing, rng);
    }
}

TEST(LineRepair, ChangedFcIsRepaired) {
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

TEST(LineRepair, OnlyLengths69To71AreRebuilt) {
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
TEST(LineRepair, LineWithoutLineEndIsRepaired) {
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

TEST(LineRepair, DamagedLineCrcIsNotRepairedButDataStillPasses) {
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

TEST(LineRepair, DamagedBlankNeedsTheFramingKind) {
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
TEST(LineRepair, ArbitraryLinesStayInBounds) {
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
TEST(LineRepair, DamageWithTwoFittingRepairsIsRefused) {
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
