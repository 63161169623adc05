// Fuzz target: the command line, as NUL-separated arguments, through option parsing and the
// choice of the operation. No operation runs; a first name with a directory is only parsed,
// so that the file system is asked about names in the working directory alone.
#include <cstdint>
#include <string>
#include <vector>

#include "fuzz_support.hpp"
#include "main/command_line.hpp"
#include "util/exit_code.hpp"

namespace {

constexpr size_t kMaxCommandLine = 4096;

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    tamix::fuzz::enter_fuzz_dir();
    // A source file without extension, so that a bare name can choose the encoder.
    tamix::fuzz::write_file("src", "data\n");
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    using namespace tamix;
    if (size > kMaxCommandLine) return -1;
    fuzz::reset_run_switches();
    std::vector<std::string> args;
    std::string arg;
    for (size_t i = 0; i < size; ++i) {
        if (data[i] == '\0') {
            args.push_back(arg);
            arg.clear();
        } else {
            arg.push_back(static_cast<char>(data[i]));
        }
    }
    if (size > 0) args.push_back(arg);
    try {
        const CommandLine cmd = parse_command_line(args);
        if (cmd.first && cmd.first->find('/') == std::string::npos) choose_operation(cmd);
    } catch (const Exit&) {
    }
    return 0;
}
