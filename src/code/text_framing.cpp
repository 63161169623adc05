// The start and end lines of reports and correction files.
#include "code/text_framing.hpp"

#include "util/switches.hpp"
#include "util/text.hpp"

namespace tamix {

std::string text_start_line(std::string_view stem, FileKind kind) {
    std::string line = " go_text. ";
    // Only the stem is put in upper case; the kind's title is added as it comes.
    line += upper_case(stem);
    line += kind_title(kind);
    line += g_line_sep;
    return line;
}

std::string text_end_lines(const std::optional<std::string>& termination) {
    const char sep = g_line_sep;
    std::string lines = "________";
    lines += sep;
    lines += " stop_text.";
    lines += sep;
    // Tests for presence only: an empty termination string still adds a line, holding just the
    // separator.
    if (termination) {
        lines += *termination;
        lines += sep;
    }
    return lines;
}

}  // namespace tamix
