// The console on a POSIX terminal.
#include "util/console.hpp"

#include <sys/ioctl.h>
#include <termios.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>

namespace tamix {

bool stdout_is_terminal() {
    return isatty(STDOUT_FILENO) == 1;
}

int console_rows() {
    int rows = 0;
    winsize ws{};
    if (ioctl(STDOUT_FILENO, TIOCGWINSZ, &ws) == 0 && ws.ws_row > 0) {
        rows = ws.ws_row;
    } else if (const char* lines = std::getenv("LINES"); lines && std::atoi(lines) > 0) {
        rows = std::atoi(lines);
    } else {
        rows = 25;
    }
    return rows > 255 ? 255 : rows;
}

int read_key() {
    std::fflush(stdout);
    unsigned char c = 0;
    if (isatty(STDIN_FILENO) != 1) return read(STDIN_FILENO, &c, 1) == 1 ? c : -1;
    termios saved{};
    tcgetattr(STDIN_FILENO, &saved);
    termios raw = saved;
    raw.c_lflag &= static_cast<tcflag_t>(~(ICANON | ECHO));
    raw.c_cc[VMIN] = 1;
    raw.c_cc[VTIME] = 0;
    tcsetattr(STDIN_FILENO, TCSANOW, &raw);
    const ssize_t got = read(STDIN_FILENO, &c, 1);
    // Keys that send several bytes (arrows, function keys) leave the rest pending.
    tcflush(STDIN_FILENO, TCIFLUSH);
    tcsetattr(STDIN_FILENO, TCSANOW, &saved);
    return got == 1 ? c : -1;
}

bool read_input_line(std::string& line) {
    std::fflush(stdout);
    line.clear();
    unsigned char c = 0;
    ssize_t got = 0;
    while ((got = read(STDIN_FILENO, &c, 1)) == 1 && c != '\n') {
        if (c != '\r' && line.size() < 4096) line.push_back(static_cast<char>(c));
    }
    return got == 1 || !line.empty();
}

}  // namespace tamix
