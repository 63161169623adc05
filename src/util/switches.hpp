// Process-wide switches, set once at start-up from the command line (and whether standard
// output is a terminal) and only read after that. What a run learns on its way is kept by the
// run: the answer "always" by the overwrite query, the stage of sysop mode by the decoder.
#pragma once

#include <optional>
#include <string>

namespace tamix {

extern bool g_assume_yes;    // every overwrite query answers yes; the pager never pauses
extern bool g_plain_output;  // standard output is no terminal: no escapes, no "\r" progress lines
extern bool g_force;         // use correction files without trailer or with another time stamp
extern bool g_kill;          // delete obsolete part files, reports and correction files
extern bool g_file_list;     // the encoder writes "tamix.fls"
extern bool g_sysop;         // decode from any part on, with parts missing; any extension decodes
extern std::optional<std::string> g_termination;  // line written after every file (-T)
extern char g_line_sep;                           // '\n', or '\r' with -P

// Resets every switch to its start-up default (used by start-up and by the tests).
void reset_switches();

}  // namespace tamix
