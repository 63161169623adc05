// Start-up, the command line, and the choice of the one operation of the run.
#pragma once

#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "encode/encode_run.hpp"

namespace tamix {

// Command state filled while the arguments are read; used only by the dispatcher.
struct CommandLine {
    std::optional<std::string> first;
    std::optional<std::string> second;
    int block_value = kDefaultBlockValue;
    int requested_part = 0;
    std::optional<std::string> format_file;
    bool join = false;
    bool parts_as_corrections = false;
    bool extract = false;
    std::optional<std::string> fec_value;   // -fec as typed ("" when it came last)
    long long fec_percent = -1;             // its number; -1 when it is none
    bool force_encode = false;              // -encode: encode a file that holds TAMIX files
    std::optional<std::string> short_name;  // -name: the short name to travel under
    bool help = false;                      // --help, -h
    bool version = false;                   // --version
    std::vector<std::string> unknown;       // arguments in '-' that match no option
};

enum class Operation {
    encode,
    decode_and_correct,
    apply_correction_files,
    apply_part_files,
    recreate_report,
    join,
    extract,
};

// One option of the command line: its name as documented (any case is taken), the value it
// takes ("" for none), and whether the short help lists it.
struct OptionRow {
    std::string_view name;
    std::string_view value;
    bool in_help = false;
};

// Every option, in the order the command line tests them.
std::span<const OptionRow> option_table();

// The one operation the command line asks for (reads the file system for a bare name).
Operation choose_operation(const CommandLine& cmd);

// Reads the arguments after the program name, setting the switches as it goes.
CommandLine parse_command_line(const std::vector<std::string>& args);

// The whole program: start-up, banner, options, help or one operation. Returns the exit code.
int run_program(int argc, char** argv);

}  // namespace tamix
