// Writing and reading the title line and the markers of correction files.
#include "code/correction_format.hpp"

#include <algorithm>
#include <cstdio>

#include "code/encoded_line.hpp"
#include "code/stamp_text.hpp"
#include "util/switches.hpp"
#include "util/text.hpp"

namespace tamix {

namespace {

// Formats the title line and the markers of a correction file and parses them back. The reader
// takes the title's fields in the order the writer puts them: short name, decimal length,
// hexadecimal lines per part, optional stamp. For markers, marker_kind has to come first, because
// marker_number parses whatever follows the second character without looking at the letter.
constexpr size_t kShortNameMax = 12;
constexpr size_t kFieldCap = 24;  // the length and the stamp are read to this many characters

}  // namespace

std::string correction_title_line(const CorrectionTitle& title) {
    char text[96];
    std::snprintf(text, sizeof text, "%.*s %s %ld %03X", static_cast<int>(kCorrectionTitle.size()),
                  kCorrectionTitle.data(), title.short_name.c_str(), title.length,
                  static_cast<unsigned>(title.lines_per_part));
    std::string line = text;
    if (title.stamp != 0) {
        line += ' ';
        line += stamp_text(title.stamp);
    }
    line += g_line_sep;
    return line;
}

bool read_correction_title(std::string_view line, CorrectionTitle& title) {
    // The title words are skipped by length, not compared; the min keeps substr from throwing on a
    // shorter line, which then fails for want of a name.
    std::string_view rest = line.substr(std::min(line.size(), kCorrectionTitle.size() + 1));
    const std::string_view name = next_word(rest);
    const std::optional<long> length = parse_decimal(next_word(rest).substr(0, kFieldCap));
    if (name.empty() || name.size() > kShortNameMax || !length) return false;
    title.short_name = std::string(name);
    title.length = *length;
    title.lines_per_part = parse_hex(next_word(rest));
    // Name, length and line count are already stored here, so title is partly overwritten even
    // when this returns false.
    if (title.lines_per_part > kMaxLinesPerPart) return false;
    // The result is ignored, so a title without a stamp is still accepted.
    read_stamp_text(next_word(rest).substr(0, kFieldCap), title.stamp);
    return true;
}

std::string part_marker(uint32_t part, bool lower_digits) {
    char marker[16];
    std::snprintf(marker, sizeof marker, lower_digits ? " P%02x:" : " P%02X:", part);
    return marker;
}

std::string line_marker(uint32_t line) {
    char marker[16];
    std::snprintf(marker, sizeof marker, " L%03X:", line);
    return marker;
}

Marker marker_kind(std::string_view line) {
    if (line.size() < 2 || line[0] != ' ') return Marker::none;
    // The end marker " P00:" counts as a part marker too.
    if (line[1] == 'P') return Marker::part;
    if (line[1] == 'L') return Marker::line;
    return Marker::none;
}

uint32_t marker_number(std::string_view line) {
    return parse_hex(line.substr(std::min<size_t>(2, line.size())));
}

}  // namespace tamix
