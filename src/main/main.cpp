// Entry point.
#include "main/command_line.hpp"
#include "util/process.hpp"

int main(int argc, char** argv) {
    return tamix::run_program(argc, tamix::start_process(argc, argv));
}
