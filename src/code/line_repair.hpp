// Single-character repair of a received line: one lost, changed or added character found
// and put right when the line's checks say which.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "code/line_check.hpp"

namespace tamix {

// Repairs one lost (length 69), changed (70) or added (71) character; lengths count the
// "\n" (a line without one is judged as if it had it, and so is the repaired line). True
// when repaired (line then holds the repaired line); false leaves line unchanged. A data line
// is repaired only when exactly one distinct line passes both checks, a framing line takes
// the first in trial order. Solves for the one free byte through the line CRC instead of
// trying every candidate.
bool rebuild_line(std::string& line, LineKind kind);

// rebuild_line for a data line, where the damage may also lie in the two line CRC characters
// (one changed, lost or added): the first 67 characters are then trusted when they carry
// their data CRC, and the line CRC is computed. True, with line repaired, only when exactly
// one distinct line fits. sums, when given, are line_check_crcs of the line.
bool rebuild_data_line(std::string& line, const uint32_t* sums = nullptr);

// Every distinct line that a single-character repair of line could give, in trial order;
// for a caller that can tell the right one by its contents (a header against the first).
std::vector<std::string> rebuild_candidates(std::string_view line, LineKind kind);

}  // namespace tamix
