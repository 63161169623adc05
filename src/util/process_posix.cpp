// A POSIX process needs nothing set up: its streams are bytes, its arguments as typed.
#include "util/process.hpp"

namespace tamix {

char** start_process(int, char** argv) {
    return argv;
}

}  // namespace tamix
