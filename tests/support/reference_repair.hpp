// The straightforward trial-by-trial form of the single-character line repair, kept apart
// from the program as the reference that its fast form must equal: the unit tests, the fuzz
// target of the repair and the benchmarks compare against it.
#pragma once

#include <string>

#include "code/line_check.hpp"

namespace tamix {

// rebuild_line by trying every candidate at every position: one lost (length 69), changed
// (70) or added (71) character, lengths counting the "\n". True when exactly one distinct
// line passes both checks (a framing line takes the first that does), line then holding it;
// false leaves line unchanged. Flushes standard output once per position tried.
bool rebuild_line_reference(std::string& line, LineKind kind);

}  // namespace tamix
