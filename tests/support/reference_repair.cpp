// The trial-by-trial line repair: every candidate byte at every position, each trial checked
// in full, as a model of what the fast repair must find.
#include "support/reference_repair.hpp"

#include <algorithm>
#include <array>
#include <cstdint>
#include <cstdio>
#include <string_view>

#include "code/code_tables.hpp"
#include "code/encoded_line.hpp"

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

unsigned digit_at(std::string_view line, size_t pos) {
    return g_decode_table[static_cast<uint8_t>(line[pos])];
}

// One trial: the 67 characters that the line CRC covers, the given line's last two
// characters, and "\n" when the given line had one.
struct Trial {
    std::array<char, kLineChars + 1> chars{};
    size_t size = 0;
    std::string_view view() const { return {chars.data(), size}; }
};

Trial start_trial(std::string_view line, size_t end) {
    Trial trial;
    trial.chars[kCheckedChars] = line[end - 2];
    trial.chars[kCheckedChars + 1] = line[end - 1];
    trial.size = kLineChars;
    if (end < line.size()) trial.chars[trial.size++] = '\n';
    return trial;
}

// The line CRC continued from crc over the positions from - 1 down to 0.
uint16_t crc_down_from(uint16_t crc, const char* chars, size_t from) {
    for (size_t i = from; i-- > 0;) crc = crc_step(crc, static_cast<uint8_t>(chars[i]));
    return crc;
}

bool second_check(const Trial& trial, LineKind kind) {
    return kind == LineKind::data ? data_line_valid(trial.view())
                                  : verify_check_digit(trial.view());
}

// The passing trials: a data line needs exactly one distinct passing line, a framing line
// takes the first.
struct Passing {
    LineKind kind;
    Trial first;
    bool any = false;
    bool ambiguous = false;

    // True when the search is decided.
    bool add(const Trial& trial) {
        if (!any) {
            first = trial;
            any = true;
            return kind == LineKind::framing;
        }
        if (trial.view() != first.view()) ambiguous = true;
        return ambiguous;
    }
    bool take(std::string& line) const {
        if (!any || ambiguous) return false;
        line.assign(first.chars.data(), first.size);
        return true;
    }
};

// The candidate bytes of a position: the code table in digit order, the blank in place of the
// last digit for a framing line.
std::array<uint8_t, kDigits> candidate_bytes(LineKind kind) {
    std::array<uint8_t, kDigits> bytes;
    std::copy(g_code_table.begin(), g_code_table.end(), bytes.begin());
    if (kind == LineKind::framing) bytes[kDigits - 1] = ' ';
    return bytes;
}

}  // namespace

bool rebuild_line_reference(std::string& line, LineKind kind) {
    const size_t end = !line.empty() && line.back() == '\n' ? line.size() - 1 : line.size();
    const Damage damage = assumed_damage(end);
    if (damage == Damage::none) return false;
    // The body is everything before the two line CRC characters.
    const std::string_view body = std::string_view(line).substr(0, end - 2);
    Trial trial = start_trial(line, end);
    const unsigned stored = digit_at(line, end - 2) + kDigits * digit_at(line, end - 1);
    Passing passing{kind, {}};
    if (damage == Damage::added) {
        // Each position removed in turn, the line CRC from scratch.
        for (size_t p = kCheckedChars + 1; p-- > 0;) {
            std::fflush(stdout);
            std::copy(body.begin(), body.begin() + p, trial.chars.begin());
            std::copy(body.begin() + p + 1, body.end(), trial.chars.begin() + p);
            const uint16_t crc = crc_down_from(0, trial.chars.data(), kCheckedChars);
            if ((crc & 0x7FFF) == stored && second_check(trial, kind) && passing.add(trial)) break;
        }
        return passing.take(line);
    }
    // Lost or changed: each candidate at each position, the line CRC over the positions above
    // p shared by all candidates there and below.
    const std::array<uint8_t, kDigits> candidates = candidate_bytes(kind);
    uint16_t above = 0;  // line CRC over positions 66 .. p + 1
    for (size_t p = kCheckedChars; p-- > 0;) {
        std::fflush(stdout);
        if (damage == Damage::lost) {
            std::copy(body.begin(), body.begin() + p, trial.chars.begin());
            std::copy(body.begin() + p, body.end(), trial.chars.begin() + p + 1);
        } else {
            std::copy(body.begin(), body.end(), trial.chars.begin());
        }
        if (p + 1 < kCheckedChars) {
            above = crc_step(above, static_cast<uint8_t>(trial.chars[p + 1]));
        }
        for (const uint8_t c : candidates) {
            const uint16_t crc = crc_down_from(crc_step(above, c), trial.chars.data(), p);
            if ((crc & 0x7FFF) != stored) continue;
            trial.chars[p] = static_cast<char>(c);
            if (second_check(trial, kind) && passing.add(trial)) return passing.take(line);
        }
    }
    return passing.take(line);
}

}  // namespace tamix
