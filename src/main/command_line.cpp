// Start-up and the command line.
#include "main/command_line.hpp"

namespace tamix {

CommandLine parse_command_line(const std::vector<std::string>&) { return {}; }
int run_program(int, char**) { return 0; }

}  // namespace tamix
