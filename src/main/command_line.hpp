// Start-up, the command line, and the choice of the one operation of the run.
#pragma once

#include <optional>
#include <string>
#include <vector>

namespace tamix {

// Command state filled while the arguments are read; used only by the dispatcher.
struct CommandLine {
    std::optional<std::string> first;
    std::optional<std::string> second;
    int block_value = 8556;  // 138 lines of 62 bytes
    int requested_part = 0;
    std::optional<std::string> format_file;
    bool join = false;
    bool parts_as_corrections = false;
    bool extract = false;
};

// Reads the arguments after the program name, setting the switches as it goes.
CommandLine parse_command_line(const std::vector<std::string>& args);

// The whole program: start-up, banner, options, help or one operation. Returns the exit code.
int run_program(int argc, char** argv);

}  // namespace tamix
