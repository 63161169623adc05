// What the console does alike on every system.
#include "util/console.hpp"

#include <cstdlib>

namespace tamix {

int console_rows() {
    int rows = window_rows();
    if (rows <= 0) {
        const char* lines = std::getenv("LINES");
        rows = lines && std::atoi(lines) > 0 ? std::atoi(lines) : 25;
    }
    return rows > 255 ? 255 : rows;
}

}  // namespace tamix
