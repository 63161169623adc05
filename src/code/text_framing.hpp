// The framing of TAMIX's text files, error reports and correction files: a start line that
// names the file, and after the text the placeholder that the checksum trailer takes, the stop
// line and the termination string. Every line ends with the line separator (-p gives CR).
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "code/file_kinds.hpp"

namespace tamix {

// Sealing covers the lines from the first one that begins so (the title line of a report or a
// correction file; the start line begins with a blank).
inline constexpr std::string_view kSealStart = "TA";

// The start line " go_text. STEM.ERR" (or .COR): the stem in upper case and the kind's title,
// with the line separator.
std::string text_start_line(std::string_view stem, FileKind kind);

// The placeholder "________", the stop line " stop_text." and, when given, the termination
// string, each with the line separator.
std::string text_end_lines(const std::optional<std::string>& termination);

}  // namespace tamix
