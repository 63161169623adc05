// Storage of the process-wide switches.
#include "util/switches.hpp"

namespace tamix {

bool g_assume_yes = false;
bool g_plain_output = false;
bool g_force = false;
bool g_kill = false;
bool g_file_list = false;
bool g_sysop = false;
std::optional<std::string> g_termination;
char g_line_sep = '\n';

// Repeats the initial values above, so a new switch needs a line in both places; otherwise its
// value leaks from one test into the next.
void reset_switches() {
    g_assume_yes = false;
    g_plain_output = false;
    g_force = false;
    g_kill = false;
    g_file_list = false;
    g_sysop = false;
    g_termination.reset();
    g_line_sep = '\n';
}

}  // namespace tamix
