// Entry point.
#include "main/command_line.hpp"

// The value run_program returns becomes the exit status of the process.
int main(int argc, char** argv) {
    return tamix::run_program(argc, argv);
}
