// Single-character repair of a received line: the one free byte of a trial solved for
// through the linearity of the line CRC, instead of trying every candidate.
#include "code/line_repair.hpp"

#include <algorithm>
#include <array>
#include <bit>
#include <cassert>
#include <vector>

#include "code/code_tables.hpp"
#include "code/encoded_line.hpp"
#include "code/line_check.hpp"

namespace tamix {

namespace {

// What the line's length says was damaged.
enum class Damage { none, lost, changed, added };

Damage assumed_damage(size_t chars) {
    switch (chars) {
        case kLineChars - 1:
            return Damage::lost;
        case kLineChars:
            return Damage::changed;
        case kLineChars + 1:
            return Damage::added;
        default:
            return Damage::none;
    }
}

// One work buffer for every trial: 69 characters, then "\n" when the given line had one.
struct TrialLine {
    TrialLine() {}  // chars are filled before any use, so they are not cleared first
    std::array<char, kLineChars + 1> chars;
    size_t size = 0;
    std::string_view view() const { return {chars.data(), size}; }
};

// The fixed part of every trial: the given line's two characters before its end.
TrialLine start_trial(std::string_view line) {
    TrialLine trial;
    const size_t end = chars_before_end(line);
    trial.chars[kCheckedChars] = line[end - 2];
    trial.chars[kCheckedChars + 1] = line[end - 1];
    trial.size = kLineChars;
    if (end < line.size()) trial.chars[trial.size++] = '\n';
    return trial;
}

bool second_check(const TrialLine& trial, LineKind kind) {
    return kind == LineKind::data ? data_line_valid(trial.view())
                                  : verify_check_digit(trial.view());
}

// The passing trials of one search. For a data line two different passing lines are possible
// (some two-character differences fool both checks at once), and then neither is taken: a
// guess would write wrong data where asking for the line again loses nothing. A framing line
// takes the first passing trial: its one-digit check lets far more wrong trials through, and
// the caller checks its fields against what it expects anyway.
struct Passing {
    LineKind kind;
    TrialLine first;
    bool any = false;
    bool ambiguous = false;
    std::vector<std::string>* all = nullptr;  // when given: every distinct passing line

    // Records a passing trial; true when the search is decided and can stop.
    bool add(const TrialLine& trial) {
        if (all) {
            const std::string text(trial.view());
            if (std::find(all->begin(), all->end(), text) == all->end()) all->push_back(text);
            return false;
        }
        if (!any) {
            first = trial;
            any = true;
            return kind == LineKind::framing;
        }
        if (trial.view() != first.view()) ambiguous = true;
        return ambiguous;
    }

    // Puts the one passing line into line; false when there was none or more than one.
    bool take(std::string& line) const {
        if (!any || ambiguous) return false;
        line.assign(first.chars.data(), first.size);
        return true;
    }
};

// The line CRC is linear over GF(2): starting from 0, a byte b at position i (followed by i
// more bytes) adds M^i(b), where M is one crc_step with a zero byte. So a trial's line CRC
// is the XOR of per-position weights, and the one free byte of a trial can be solved for.
struct RepairTables {
    std::array<std::array<uint16_t, 256>, kCheckedChars> weight;     // M^p(b)
    std::array<std::array<uint16_t, 256>, kCheckedChars> undo_low;   // M^-p of the low byte
    std::array<std::array<uint16_t, 256>, kCheckedChars> undo_high;  // M^-p of the high byte
    std::array<uint16_t, kCheckedChars> undo_top;                    // M^-p(0x8000)
    // Candidate order of each byte per kind (digit value; blank last for framing), or -1.
    std::array<std::array<int16_t, 256>, 2> rank;
};

uint16_t zero_step(uint16_t crc) {
    return crc_step(crc, 0);
}

void fill_ranks(RepairTables& t) {
    for (unsigned b = 0; b < 256; ++b) {
        const int16_t digit = g_decode_table[b] == kNoDigit ? -1 : g_decode_table[b];
        t.rank[0][b] = digit;
        t.rank[1][b] = b == 0xFC ? -1 : digit;
    }
    t.rank[1][' '] = kDigits - 1;
}

// Fills low and high with the linear map given by its images of the 16 single bits: each
// entry is the one with its lowest bit cleared, plus that bit's column.
void fill_from_columns(const std::array<uint16_t, 16>& column, std::array<uint16_t, 256>& low,
                       std::array<uint16_t, 256>& high) {
    low[0] = high[0] = 0;
    for (unsigned v = 1; v < 256; ++v) {
        const unsigned bit = static_cast<unsigned>(std::countr_zero(v));
        low[v] = low[v & (v - 1)] ^ column[bit];
        high[v] = high[v & (v - 1)] ^ column[bit + 8];
    }
}

// One zero step undone. A step gives ((x & 0xFF) << 8) ^ T[x >> 8]: its low byte is that of
// T[x >> 8], which tells the high byte of x (high_of[]); the rest of its high byte is x's low.
uint16_t undo_zero_step(uint16_t y, const std::array<uint8_t, 256>& high_of) {
    const uint8_t high = high_of[y & 0xFF];
    return static_cast<uint16_t>(high << 8 | ((y ^ g_crc_table[high]) >> 8));
}

RepairTables build_repair_tables() {
    assert(g_crc_table[1] == 0x1021 && g_decode_table[0x21] == 0);
    RepairTables t;
    std::array<uint8_t, 256> high_of;  // a bijection, since a step is
    for (unsigned h = 0; h < 256; ++h) high_of[g_crc_table[h] & 0xFF] = static_cast<uint8_t>(h);

    std::array<uint16_t, 16> column;
    for (unsigned bit = 0; bit < 16; ++bit) column[bit] = static_cast<uint16_t>(1U << bit);
    for (size_t p = 0; p < kCheckedChars; ++p) {
        for (unsigned b = 0; b < 256; ++b) {
            t.weight[p][b] = p == 0 ? static_cast<uint16_t>(b) : zero_step(t.weight[p - 1][b]);
        }
        fill_from_columns(column, t.undo_low[p], t.undo_high[p]);
        t.undo_top[p] = column[15];
        for (uint16_t& c : column) c = undo_zero_step(c, high_of);
    }
    fill_ranks(t);
    return t;
}

const RepairTables& repair_tables() {
    static const RepairTables tables = build_repair_tables();
    return tables;
}

// Changing the byte at p by e (XOR) changes the line CRC by M^p(e). So for a changed line only
// the pairs (p, e) of e in 1..255 whose weight is the syndrome (stored XOR computed line CRC,
// 15 bits) can be the damage: about half a pair per syndrome besides the right one, listed per
// syndrome, positions highest first, in 100 KB.
struct ChangeList {
    std::array<uint16_t, 0x8001> start;               // entries of syndrome s: start[s] ..
    std::array<uint16_t, kCheckedChars * 255> entry;  // p << 8 | e
};

const ChangeList& change_list() {
    static const ChangeList* const list = [] {
        static ChangeList built{};  // static storage: too large for the stack
        std::array<uint16_t, 0x8000> count{};
        const auto syndrome = [](size_t p, unsigned e) {
            return (g_line_crc_weights[p][e] >> 16) & 0x7FFF;
        };
        for (size_t p = 0; p < kCheckedChars; ++p) {
            for (unsigned e = 1; e < 256; ++e) ++count[syndrome(p, e)];
        }
        built.start[0] = 0;
        for (size_t v = 0; v < count.size(); ++v) {
            built.start[v + 1] = static_cast<uint16_t>(built.start[v] + count[v]);
        }
        std::array<uint16_t, 0x8000> next;
        std::copy_n(built.start.begin(), next.size(), next.begin());
        for (size_t p = kCheckedChars; p-- > 0;) {
            for (unsigned e = 1; e < 256; ++e) {
                built.entry[next[syndrome(p, e)]++] = static_cast<uint16_t>(p << 8 | e);
            }
        }
        return &built;
    }();
    return *list;
}

// Trial state of the fast search: the work line and what every trial checks against.
struct FastTrial {
    const RepairTables& t;
    TrialLine trial;
    unsigned stored;
    LineKind kind;
    Passing passing;
};

// The bytes at position p whose line CRC, with the rest contributing rest, equals the
// stored one, in candidate order: at most two, since the 15-bit compare loses one bit.
int matching_candidates(const FastTrial& f, size_t p, uint16_t rest, uint8_t* out2) {
    const unsigned y = (rest ^ f.stored) & 0x7FFF;
    const uint16_t first = f.t.undo_low[p][y & 0xFF] ^ f.t.undo_high[p][y >> 8];
    const std::array<uint16_t, 2> solutions = {first,
                                               static_cast<uint16_t>(first ^ f.t.undo_top[p])};
    const auto& rank = f.t.rank[f.kind == LineKind::framing];
    int count = 0;
    for (const uint16_t c : solutions) {
        if (c < 256 && rank[c] >= 0) out2[count++] = static_cast<uint8_t>(c);
    }
    if (count == 2 && rank[out2[1]] < rank[out2[0]]) std::swap(out2[0], out2[1]);
    return count;
}

// The data check of a trial that differs from the given line at p alone: given_sums holds
// both check sums of the given line, so the trial's follow from exchanging the weights at p.
bool changed_data_valid(const TrialLine& trial, size_t p, uint8_t given, uint32_t given_sums) {
    const uint8_t now = static_cast<uint8_t>(trial.chars[p]);
    const uint32_t sums = given_sums ^ g_line_crc_weights[p][given] ^ g_line_crc_weights[p][now];
    return (sums & 0x3FFF) == read_line_number_field(trial.view()).data_crc;
}

// Tries the solved candidates at p on a trial whose other positions are in place; true once
// the search is decided. given_sums, when given, are the check sums of a changed line whose
// own byte still stands at p.
bool try_solved(FastTrial& f, size_t p, uint16_t rest, const uint32_t* given_sums = nullptr) {
    uint8_t found[2];
    const int count = matching_candidates(f, p, rest, found);
    const uint8_t given = static_cast<uint8_t>(f.trial.chars[p]);
    for (int i = 0; i < count; ++i) {
        f.trial.chars[p] = static_cast<char>(found[i]);
        const bool passes = given_sums && f.kind == LineKind::data
                                ? changed_data_valid(f.trial, p, given, *given_sums)
                                : second_check(f.trial, f.kind);
        if (passes && f.passing.add(f.trial)) return true;
    }
    return false;
}

// The positions of a changed line where a solved candidate can pass, highest first; all of
// them for a syndrome of 0, where the unchanged byte solves everywhere.
struct PositionSet {
    uint64_t low;
    unsigned high;
};

PositionSet positions_to_try(unsigned syndrome) {
    if (syndrome == 0) return {~uint64_t{0}, 0x7};
    const ChangeList& list = change_list();
    PositionSet set{0, 0};
    for (unsigned k = list.start[syndrome]; k < list.start[syndrome + 1]; ++k) {
        const unsigned p = list.entry[k] >> 8;
        if (p < 64) {
            set.low |= uint64_t{1} << p;
        } else {
            set.high |= 1U << (p - 64);
        }
    }
    return set;
}

// Takes the highest position out of the set; false when it is empty.
bool next_position(PositionSet& set, size_t& p) {
    if (set.high != 0) {
        p = 64 + static_cast<size_t>(std::bit_width(set.high)) - 1;
        set.high &= ~(1U << (p - 64));
        return true;
    }
    if (set.low == 0) return false;
    p = static_cast<size_t>(std::bit_width(set.low)) - 1;
    set.low &= ~(uint64_t{1} << p);
    return true;
}

bool solve_changed(FastTrial& f, std::string& line, std::string_view body,
                   const uint32_t* given_sums) {
    std::copy(body.begin(), body.end(), f.trial.chars.begin());
    const uint32_t sums = given_sums ? *given_sums : line_check_crcs(body.data());
    const uint16_t all = static_cast<uint16_t>(sums >> 16);
    PositionSet set = positions_to_try((all ^ f.stored) & 0x7FFF);
    size_t p = 0;
    while (next_position(set, p)) {
        // The line CRC weight of the given byte, from the table the sums came from.
        const uint16_t given = g_line_crc_weights[p][static_cast<uint8_t>(body[p])] >> 16;
        const uint16_t rest = all ^ given;
        if (try_solved(f, p, rest, &sums)) return f.passing.take(line);
        f.trial.chars[p] = body[p];
    }
    return f.passing.take(line);
}

// below: the body characters under p at their own positions; above: those from p on,
// moved up by one to make room for the inserted character.
bool solve_lost(FastTrial& f, std::string& line, std::string_view body) {
    std::copy(body.begin(), body.end(), f.trial.chars.begin());
    uint16_t below = 0;
    for (size_t i = 0; i + 1 < kCheckedChars; ++i) {
        below ^= f.t.weight[i][static_cast<uint8_t>(body[i])];
    }
    uint16_t above = 0;
    for (size_t p = kCheckedChars; p-- > 0;) {
        if (p + 1 < kCheckedChars) {
            const uint8_t moved = static_cast<uint8_t>(body[p]);
            below ^= f.t.weight[p][moved];
            above ^= f.t.weight[p + 1][moved];
            f.trial.chars[p + 1] = body[p];
        }
        if (try_solved(f, p, below ^ above)) return f.passing.take(line);
    }
    return f.passing.take(line);
}

// below as above; above: the body characters after p, moved down by one.
bool solve_added(FastTrial& f, std::string& line, std::string_view body) {
    uint16_t below = 0;
    for (size_t i = 0; i < kCheckedChars; ++i)
        below ^= f.t.weight[i][static_cast<uint8_t>(body[i])];
    uint16_t above = 0;
    std::copy(body.begin(), body.end() - 1, f.trial.chars.begin());
    for (size_t p = kCheckedChars + 1; p-- > 0;) {
        if (p < kCheckedChars) {
            below ^= f.t.weight[p][static_cast<uint8_t>(body[p])];
            above ^= f.t.weight[p][static_cast<uint8_t>(body[p + 1])];
            f.trial.chars[p] = body[p + 1];
        }
        if (((below ^ above) & 0x7FFF) == f.stored && second_check(f.trial, f.kind) &&
            f.passing.add(f.trial)) {
            return f.passing.take(line);
        }
    }
    return f.passing.take(line);
}

// The body solvers; seed, when given, is a line already known to fit.
bool fast_rebuild(std::string& line, LineKind kind, std::vector<std::string>* all,
                  const TrialLine* seed = nullptr, const uint32_t* given_sums = nullptr) {
    const size_t chars = chars_before_end(line);
    const Damage damage = assumed_damage(chars);
    if (damage == Damage::none) return false;
    FastTrial f{repair_tables(), start_trial(line), 0, kind, {kind, {}}};
    f.passing.all = all;
    if (seed) f.passing.add(*seed);
    f.stored = read_line_crc(f.trial.view());
    const std::string_view body = std::string_view(line).substr(0, chars - 2);
    // Digits 255 (no digit) can make the stored value larger than any 15-bit line CRC.
    if (f.stored > 0x7FFF) return f.passing.take(line);
    switch (damage) {
        case Damage::changed:
            return solve_changed(f, line, body, given_sums);
        case Damage::lost:
            return solve_lost(f, line, body);
        default:
            return solve_added(f, line, body);
    }
}

// One changed character of a data line that both checks accept.
struct ChangeFit {
    size_t pos = 0;
    char byte = 0;
};

// The fits of a data line of 69 characters with one character changed, straight from the
// list of its syndrome: the new byte must be a digit and give the line's data CRC. Counts
// them up to two; the first is kept in fit.
int changed_data_fits(std::string_view line, uint32_t sums, unsigned stored, ChangeFit& fit) {
    const ChangeList& list = change_list();
    const unsigned syndrome = ((sums >> 16) ^ stored) & 0x7FFF;
    const unsigned field = stored_number_field(line);
    int found = 0;
    for (unsigned k = list.start[syndrome]; k < list.start[syndrome + 1]; ++k) {
        const size_t p = list.entry[k] >> 8;
        const uint8_t given = static_cast<uint8_t>(line[p]);
        const uint8_t now = static_cast<uint8_t>(given ^ (list.entry[k] & 0xFF));
        if (g_decode_table[now] == kNoDigit) continue;
        unsigned data_crc = sums;
        unsigned stored_crc = field;
        if (p < kDataChars) {
            data_crc ^= g_line_crc_weights[p][given] ^ g_line_crc_weights[p][now];
        } else {
            // A digit of the line number field itself: its weight in the stored number.
            static constexpr unsigned kScale[3] = {1, kDigits, kDigits * kDigits};
            stored_crc = field - kScale[p - kDataChars] * digit_value(line[p]) +
                         kScale[p - kDataChars] * g_decode_table[now];
        }
        if ((data_crc & 0x3FFF) != (stored_crc & 0x3FFF)) continue;
        if (found++ == 0) fit = {p, static_cast<char>(now)};
        if (found == 2) break;
    }
    return found;
}

// The line CRC characters of the value computed over a line's first 67 characters.
std::array<char, 2> line_crc_chars(uint32_t sums) {
    const unsigned crc = (sums >> 16) & 0x7FFF;
    return {static_cast<char>(g_code_table[crc % kDigits]),
            static_cast<char>(g_code_table[crc / kDigits])};
}

// True when the characters after the first 67 are the computed pair with one of them
// changed, lost, or one character added (anywhere from position 67 to the end).
bool one_edit_from(std::string_view tail, const std::array<char, 2>& want) {
    const char a = want[0];
    const char b = want[1];
    switch (tail.size()) {
        case 1:
            return tail[0] == a || tail[0] == b;
        case 2:
            return (tail[0] == a) != (tail[1] == b);
        case 3:
            return (tail[1] == a && tail[2] == b) || (tail[0] == a && tail[2] == b) ||
                   (tail[0] == a && tail[1] == b);
        default:
            return false;
    }
}

}  // namespace

bool rebuild_line(std::string& line, LineKind kind) {
    return fast_rebuild(line, kind, nullptr);
}

bool rebuild_data_line(std::string& line, const uint32_t* sums) {
    const size_t chars = chars_before_end(line);
    if (chars < kLineChars - 1 || chars > kLineChars + 1) return false;
    const uint32_t given = sums ? *sums : line_check_crcs(line.data());
    // The first 67 characters carry their data CRC: one of the line CRC characters may be all
    // that was damaged. That line fits; any body repair that fits too makes two.
    TrialLine seed;
    const bool body_intact = (given & 0x3FFF) == read_line_number_field(line).data_crc;
    if (body_intact) {
        const std::array<char, 2> want = line_crc_chars(given);
        if (one_edit_from(std::string_view(line).substr(kCheckedChars, chars - kCheckedChars),
                          want)) {
            std::copy_n(line.begin(), kCheckedChars, seed.chars.begin());
            seed.chars[kCheckedChars] = want[0];
            seed.chars[kCheckedChars + 1] = want[1];
            seed.size = kLineChars;
            if (chars < line.size()) seed.chars[seed.size++] = '\n';
        }
    }
    if (chars == kLineChars) {
        // One changed character: solved in place, without trial lines.
        const unsigned stored = read_line_crc(line);
        ChangeFit fit;
        const int fits = stored > 0x7FFF ? 0 : changed_data_fits(line, given, stored, fit);
        if (fits + (seed.size > 0 ? 1 : 0) != 1) return false;
        if (seed.size > 0) {
            line.assign(seed.chars.data(), seed.size);
        } else {
            line[fit.pos] = fit.byte;
        }
        return true;
    }
    return fast_rebuild(line, LineKind::data, nullptr, seed.size > 0 ? &seed : nullptr);
}

std::vector<std::string> rebuild_candidates(std::string_view line, LineKind kind) {
    std::vector<std::string> all;
    std::string work(line);
    fast_rebuild(work, kind, &all);
    return all;
}

}  // namespace tamix
