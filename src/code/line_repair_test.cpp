// The fast line repair against the trial-by-trial reference, over seeded damaged lines.
// TAMIX_REPAIR_LINES=1000000 runs a long comparison on every core.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "code/code_tables.hpp"
#include "code/encoded_line.hpp"
#include "code/line_check.hpp"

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
    build_crc_table();
    build_decode_table();
    build_code_table();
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
    build_crc_table();
    build_decode_table();
    build_code_table();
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

}  // namespace
}  // namespace tamix
