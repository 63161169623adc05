// check_data_line against a model of its rule written apart from the program: seeded single
// and double damages of data lines, each judged by both. The model has its own digit set and
// its own CRC (bit by bit from the polynomial), and finds every line that one lost, changed or
// added character could have come from, at any position 0 to 68, by solving for the free
// character through the CRC's linearity.
#include <gtest/gtest.h>

#include <array>
#include <cstdint>
#include <cstdlib>
#include <random>
#include <set>
#include <string>
#include <vector>

#include "code/code_tables.hpp"
#include "code/encoded_line.hpp"
#include "code/line_accept.hpp"

namespace tamix {
namespace {

// The model: the format's definitions, nothing of the program.
namespace model {

constexpr size_t kLine = 69;
constexpr size_t kBody = 67;  // positions the line CRC covers
constexpr size_t kData = 64;  // positions the data CRC covers

struct Tables {
    std::array<bool, 256> digit{};
    std::array<unsigned, 256> value{};
    std::array<char, 216> code{};
    std::array<uint16_t, 256> crc{};
    // Line CRC weight of byte b at position p: the line CRC runs from 66 down to 0, so the
    // byte at p is followed by p more steps.
    std::array<std::array<uint16_t, 256>, kBody> weight{};
    // The bytes c whose weight at p has the low 15 bits k: at most two, and their count.
    std::vector<std::array<uint8_t, 3>> solve;
};

uint16_t step(const Tables& t, uint16_t crc, uint8_t b) {
    return static_cast<uint16_t>(((crc << 8) | b) ^ t.crc[crc >> 8]);
}

Tables build() {
    Tables t;
    unsigned d = 0;
    for (unsigned b = 0x21; b <= 0xFC; ++b) {
        if (b == 0x2A || b == 0x7F || b == 0x91 || b == 0x93) continue;
        t.digit[b] = true;
        t.value[b] = d;
        t.code[d++] = static_cast<char>(b);
    }
    for (unsigned b = 0; b < 256; ++b) {
        if (!t.digit[b]) t.value[b] = 255;
    }
    for (unsigned i = 0; i < 256; ++i) {
        unsigned v = i << 8;
        for (int k = 0; k < 8; ++k) v = (v & 0x8000) ? (v << 1) ^ 0x1021 : v << 1;
        t.crc[i] = static_cast<uint16_t>(v);
    }
    t.solve.assign(kBody * 0x8000, {0, 0, 0});
    for (size_t p = 0; p < kBody; ++p) {
        for (unsigned b = 0; b < 256; ++b) {
            uint16_t crc = step(t, 0, static_cast<uint8_t>(b));
            for (size_t k = 0; k < p; ++k) crc = step(t, crc, 0);
            t.weight[p][b] = crc;
            auto& slot = t.solve[p * 0x8000 + (crc & 0x7FFF)];
            slot[slot[2]] = static_cast<uint8_t>(b);
            slot[2] = static_cast<uint8_t>(slot[2] + 1);
        }
    }
    return t;
}

const Tables& tables() {
    static const Tables t = build();
    return t;
}

unsigned stored_line_crc(const std::string& o) {
    const Tables& t = tables();
    return t.value[static_cast<uint8_t>(o[67])] + 216 * t.value[static_cast<uint8_t>(o[68])];
}

bool data_ok(const std::string& o) {
    const Tables& t = tables();
    uint16_t crc = 0;
    for (size_t i = 0; i < kData; ++i) crc = step(t, crc, static_cast<uint8_t>(o[i]));
    const unsigned v = t.value[static_cast<uint8_t>(o[64])] +
                       216 * t.value[static_cast<uint8_t>(o[65])] +
                       46656 * t.value[static_cast<uint8_t>(o[66])];
    return (crc & 0x3FFF) == (v & 0x3FFF);
}

uint16_t line_crc(const std::string& o) {
    const Tables& t = tables();
    uint16_t crc = 0;
    for (size_t i = kBody; i-- > 0;) crc = step(t, crc, static_cast<uint8_t>(o[i]));
    return crc & 0x7FFF;
}

// Both checks of a 69-character line.
bool passes(const std::string& o) {
    return o.size() == kLine && data_ok(o) && line_crc(o) == stored_line_crc(o);
}

// The line CRC characters that the first 67 characters of o call for.
std::string crc_chars(const std::string& o) {
    const unsigned c = line_crc(o);
    return {tables().code[c % 216], tables().code[c / 216]};
}

using Fits = std::set<std::string>;

// Candidates whose first 67 characters are r's: the line CRC characters are the damaged ones.
void crc_position_fits(const std::string& r, Fits& fits) {
    if (r.size() < kBody) return;
    std::string o = r.substr(0, kBody);
    if (!data_ok(o)) return;
    o += crc_chars(o);
    const std::string_view tail = std::string_view(r).substr(kBody);
    const char a = o[67];
    const char b = o[68];
    bool one_edit = false;
    if (tail.size() == 2) one_edit = (tail[0] != a) + (tail[1] != b) == 1;
    if (tail.size() == 1) one_edit = tail[0] == a || tail[0] == b;
    for (size_t k = 0; tail.size() == 3 && k < 3; ++k) {
        // One character too many: without it the pair is left.
        const std::string rest = std::string(tail.substr(0, k)) + std::string(tail.substr(k + 1));
        one_edit = one_edit || (rest[0] == a && rest[1] == b);
    }
    if (one_edit) fits.insert(o);
}

// The bytes at p whose weight has the low 15 bits of want.
struct Solutions {
    std::array<uint8_t, 2> byte;
    unsigned count;
    const uint8_t* begin() const { return byte.data(); }
    const uint8_t* end() const { return byte.data() + count; }
};

Solutions solutions(size_t p, unsigned want) {
    const auto& slot = tables().solve[p * 0x8000 + (want & 0x7FFF)];
    return {{slot[0], slot[1]}, slot[2]};
}

void add_if_passes(const std::string& o, Fits& fits) {
    if (passes(o)) fits.insert(o);
}

// r of 69: one character at p (0..66) changed.
void changed_fits(const std::string& r, Fits& fits) {
    const Tables& t = tables();
    const unsigned stored = stored_line_crc(r);
    const unsigned now = line_crc(r);
    for (size_t p = 0; p < kBody; ++p) {
        const uint8_t given = static_cast<uint8_t>(r[p]);
        for (const uint8_t c : solutions(p, stored ^ now ^ t.weight[p][given])) {
            if (c == given || !t.digit[c]) continue;
            std::string o = r;
            o[p] = static_cast<char>(c);
            add_if_passes(o, fits);
        }
    }
}

// r of 68: one character lost before position p (0..66) of the original.
void lost_fits(const std::string& r, Fits& fits) {
    const Tables& t = tables();
    const unsigned stored =
        t.value[static_cast<uint8_t>(r[66])] + 216 * t.value[static_cast<uint8_t>(r[67])];
    // below[p]: weights of r[0..p) at their own places; above[p]: of r[p..66) one place up.
    std::array<uint16_t, kBody + 1> below{};
    std::array<uint16_t, kBody + 1> above{};
    for (size_t p = 0; p < kBody; ++p) below[p + 1] = below[p] ^ t.weight[p][uint8_t(r[p])];
    for (size_t p = kBody - 1; p-- > 0;) above[p] = above[p + 1] ^ t.weight[p + 1][uint8_t(r[p])];
    for (size_t p = 0; p < kBody; ++p) {
        for (const uint8_t c : solutions(p, stored ^ below[p] ^ above[p])) {
            if (!t.digit[c]) continue;
            add_if_passes(r.substr(0, p) + static_cast<char>(c) + r.substr(p), fits);
        }
    }
}

// r of 70: the character at p (0..67) added.
void added_fits(const std::string& r, Fits& fits) {
    const Tables& t = tables();
    const unsigned stored =
        t.value[static_cast<uint8_t>(r[68])] + 216 * t.value[static_cast<uint8_t>(r[69])];
    std::array<uint16_t, kBody + 2> below{};
    std::array<uint16_t, kBody + 2> above{};
    for (size_t p = 0; p < kBody; ++p) below[p + 1] = below[p] ^ t.weight[p][uint8_t(r[p])];
    for (size_t p = kBody; p-- > 0;) above[p] = above[p + 1] ^ t.weight[p][uint8_t(r[p + 1])];
    for (size_t p = 0; p <= kBody; ++p) {
        if (((below[p] ^ above[p]) & 0x7FFF) != stored) continue;
        add_if_passes(r.substr(0, p) + r.substr(p + 1), fits);
    }
}

enum class Verdict { intact, taken, rejected };

struct Judgement {
    Verdict verdict = Verdict::rejected;
    std::string line;  // the line taken
    size_t fits = 0;
};

// The rule: intact as it stands (both checks, or the data check of a 67-character line);
// else the one line that a single damage at 0..68 could have come from; else asked again.
Judgement judge(const std::string& r) {
    if ((r.size() == kLine && passes(r)) || (r.size() == kBody && data_ok(r))) {
        return {Verdict::intact, r, 1};
    }
    Fits fits;
    if (r.size() == kLine) changed_fits(r, fits);
    if (r.size() == kLine - 1) lost_fits(r, fits);
    if (r.size() == kLine + 1) added_fits(r, fits);
    if (r.size() >= kLine - 1 && r.size() <= kLine + 1) crc_position_fits(r, fits);
    if (fits.size() != 1) return {Verdict::rejected, "", fits.size()};
    return {Verdict::taken, *fits.begin(), 1};
}

}  // namespace model

// The damages come in seeded batches that run side by side; together they are
// TAMIX_DIFFERENTIAL_DAMAGES (default 1,000,000).
constexpr int kBatches = 4;

class LineAcceptDifferential : public ::testing::TestWithParam<int> {};

// One character changed to another byte (no line end, blank or tab: the reader has dealt
// with those), lost, or added, at a position of the line or just after it.
std::string damage_once(std::mt19937_64& rng, std::string line) {
    auto other = [&](uint8_t not_this) {
        for (;;) {
            const uint8_t b = static_cast<uint8_t>(rng());
            if (b != not_this && b != '\n' && b != '\r' && b != ' ' && b != '\t') return b;
        }
    };
    switch (rng() % 3) {
        case 0: {
            const size_t p = rng() % line.size();
            line[p] = static_cast<char>(other(static_cast<uint8_t>(line[p])));
            break;
        }
        case 1:
            line.erase(rng() % line.size(), 1);
            break;
        default:
            line.insert(rng() % (line.size() + 1), 1, static_cast<char>(other(0)));
            break;
    }
    return line;
}

std::string intact_line(std::mt19937_64& rng) {
    uint8_t bytes[kBytesPerLine];
    // Random data, and data of few distinct bytes (zeros, text), whose lines repeat digits.
    const unsigned kind = rng() % 4;
    for (uint8_t& b : bytes) {
        b = kind == 0   ? 0
            : kind == 1 ? static_cast<uint8_t>('a' + rng() % 4)
                        : static_cast<uint8_t>(rng());
    }
    char chars[kLineChars];
    encode_data_line(bytes, static_cast<unsigned>(rng() % 512), chars);
    return std::string(chars, kLineChars);
}

size_t damages_per_batch() {
    const char* env = std::getenv("TAMIX_DIFFERENTIAL_DAMAGES");
    const size_t total = env ? std::strtoul(env, nullptr, 10) : 1000000;
    return (total + kBatches - 1) / kBatches;
}

TEST_P(LineAcceptDifferential, EveryVerdictIsTheModels) {
    std::mt19937_64 rng(20240915 + static_cast<uint64_t>(GetParam()));
    const size_t count = damages_per_batch();
    size_t singles = 0, recovered = 0, two_fit = 0, doubles = 0, doubles_taken = 0;
    size_t wrong = 0;
    std::array<size_t, 70> single_at{};  // single damages recovered, by position
    for (size_t i = 0; i < count; ++i) {
        const std::string original = intact_line(rng);
        ASSERT_TRUE(model::passes(original)) << "the encoder's line fails the model's checks";
        const bool single = i % 2 == 0;
        std::string received = damage_once(rng, original);
        const size_t position = [&] {
            size_t p = 0;
            while (p < received.size() && p < original.size() && received[p] == original[p]) ++p;
            return p;
        }();
        if (!single) received = damage_once(rng, received);
        if (received == original) continue;

        const model::Judgement m = model::judge(received);
        const bool with_end = rng() % 8 != 0;
        std::string line = received + (with_end ? "\n" : "");
        const DataVerdict v = check_data_line(line);
        const std::string end = with_end ? "\n" : "";
        switch (m.verdict) {
            case model::Verdict::intact:
                ASSERT_EQ(v, DataVerdict::intact) << received;
                ASSERT_EQ(line, received + end);
                break;
            case model::Verdict::taken:
                ASSERT_EQ(v, DataVerdict::rebuilt) << received;
                ASSERT_EQ(line, m.line + end) << received;
                break;
            case model::Verdict::rejected:
                ASSERT_EQ(v, DataVerdict::rejected) << received << " (" << m.fits << " fit)";
                ASSERT_EQ(line, received + end);
                break;
        }
        const bool taken = m.verdict != model::Verdict::rejected;
        const std::string taken_line = m.line.substr(0, std::min<size_t>(m.line.size(), 67));
        if (taken && taken_line != original.substr(0, taken_line.size())) ++wrong;
        if (single) {
            ++singles;
            // A single damage at any position is recovered, unless two repairs fit.
            ASSERT_FALSE(taken && m.line != original) << received;
            if (taken) {
                ++recovered;
                ++single_at[std::min<size_t>(position, 69)];
            } else {
                ASSERT_GE(m.fits, 2u) << "single damage not recovered: " << received;
                ++two_fit;
            }
        } else {
            ++doubles;
            if (taken) ++doubles_taken;
        }
    }
    std::printf(
        "%zu single damages: %zu recovered, %zu asked again because two repairs fit; %zu "
        "double damages: %zu taken, %zu of them as a wrong line\n",
        singles, recovered, two_fit, doubles, doubles_taken, wrong);
    for (size_t p = 0; p <= 68; ++p) EXPECT_GT(single_at[p], 0u) << "position " << p;
    // Two damaged characters look like one now and then: 29 bits of check (14 for a line of 67
    // characters) against some 15000 repairs tried. No rule that repairs can keep all of them
    // out; this bounds how many get through.
    EXPECT_LE(wrong * 10000, doubles + 10000) << wrong << " wrong lines of " << doubles;
}

INSTANTIATE_TEST_SUITE_P(Batches, LineAcceptDifferential, ::testing::Range(0, kBatches));

}  // namespace
}  // namespace tamix
