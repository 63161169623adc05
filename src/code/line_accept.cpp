// Taking received lines: the line's own check, with the line CRC as a second opinion.
#include "code/line_accept.hpp"

#include <vector>

#include "code/code_tables.hpp"
#include "code/encoded_line.hpp"
#include "code/line_check.hpp"
#include "code/line_repair.hpp"

namespace tamix {

namespace {

// A data line in the form without line CRC, and in the full form.
constexpr size_t kWithoutLineCrc = kCheckedChars;
constexpr size_t kWithLineCrc = kLineChars;

// line_check_crcs packs both checks into one word: the data CRC in the low 14 bits, the line CRC
// in bits 16 to 30.
bool data_crc_matches(std::string_view line, uint32_t sums) {
    return (sums & 0x3FFF) == read_line_number_field(line).data_crc;
}

bool line_crc_matches(std::string_view line, uint32_t sums) {
    return ((sums >> 16) & 0x7FFF) == read_line_crc(line);
}

}  // namespace

bool line_crc_matches(std::string_view line) {
    // The length is tested first because line_check_crcs gets a bare pointer and cannot know where
    // the line ends.
    if (chars_before_end(line) != kWithLineCrc) return false;
    return line_crc_matches(line, line_check_crcs(line.data()));
}

bool data_line_intact(std::string_view line) {
    const size_t chars = chars_before_end(line);
    if (chars != kWithLineCrc && chars != kWithoutLineCrc) return false;
    const uint32_t sums = line_check_crcs(line.data());
    return data_crc_matches(line, sums) &&
           (chars == kWithoutLineCrc || line_crc_matches(line, sums));
}

DataVerdict check_data_line(std::string& line) {
    const size_t chars = chars_before_end(line);
    // The sums cover positions up to 66, so a shorter line must leave before they are computed; no
    // repair is tried on it.
    if (chars < kWithoutLineCrc) return DataVerdict::rejected;
    const uint32_t sums = line_check_crcs(line.data());
    // A 67-character line has no second check, and a failed data CRC rejects it without trying a
    // repair.
    if (chars == kWithoutLineCrc) {
        return data_crc_matches(line, sums) ? DataVerdict::intact : DataVerdict::rejected;
    }
    if (chars == kWithLineCrc && data_crc_matches(line, sums) && line_crc_matches(line, sums)) {
        return DataVerdict::intact;
    }
    // Lines of 68 characters or more than 69 land here too. The sums passed along are those of the
    // line as received.
    return rebuild_data_line(line, &sums) ? DataVerdict::rebuilt : DataVerdict::rejected;
}

bool framing_line_intact(std::string_view line) {
    return verify_check_digit(line) && line_crc_matches(line);
}

bool take_header_start(std::string& line) {
    if (line.starts_with(" go_tm.")) return true;
    if (!line.starts_with("go_tm.")) return false;
    line.insert(0, 1, ' ');
    return true;
}

bool header_line_intact(std::string_view line) {
    if (framing_line_intact(line)) return true;
    // In the older form the check digit is backed only by the length and by the mark pair at
    // column 62.
    return chars_before_end(line) == kWithoutLineCrc && line.find("\xB0\xB1") == 62 &&
           verify_check_digit(line);
}

bool repair_header_line(std::string& line, const std::function<bool(std::string_view)>& expected) {
    if (header_line_intact(line)) return true;
    const std::vector<std::string> candidates = rebuild_candidates(line, LineKind::framing);
    if (candidates.empty()) return false;
    for (const std::string& candidate : candidates) {
        if (expected(candidate)) {
            line = candidate;
            return true;
        }
    }
    // No candidate satisfied expected, yet the first is taken and the result is true, so a caller
    // cannot read true as a sign that expected agreed.
    line = candidates.front();
    return true;
}

bool footer_line_stamp(std::string& line, uint32_t& stamp) {
    // The repair's result can be ignored because the check digit is tested again below. From there
    // on the line CRC no longer counts.
    if (!framing_line_intact(line)) rebuild_line(line, LineKind::framing);
    return verify_check_digit(line) && read_footer_stamp(line, stamp);
}

bool is_extended_name_line(std::string_view line) {
    return !line.empty() && line[0] == '/' && framing_line_intact(line);
}

bool may_be_extended_name_line(std::string_view line) {
    return line.starts_with('/') || line.find("\xB0\xB1") != std::string_view::npos;
}

}  // namespace tamix
