// The console on a POSIX terminal.
#include "util/console.hpp"

#include <langinfo.h>
#include <sys/ioctl.h>
#include <termios.h>
#include <unistd.h>

#include <atomic>
#include <clocale>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

namespace tamix {

namespace {

// The mode before a key was read, for a signal handler that must put it back.
termios g_saved_mode{};
volatile sig_atomic_t g_mode_changed = 0;

}  // namespace

bool stdout_is_terminal() {
    return isatty(STDOUT_FILENO) == 1;
}

int window_rows() {
    winsize ws{};
    return ioctl(STDOUT_FILENO, TIOCGWINSZ, &ws) == 0 ? ws.ws_row : 0;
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
    g_saved_mode = saved;
    std::atomic_signal_fence(std::memory_order_seq_cst);
    g_mode_changed = 1;
    tcsetattr(STDIN_FILENO, TCSANOW, &raw);
    const ssize_t got = read(STDIN_FILENO, &c, 1);
    // Keys that send several bytes (arrows, function keys) leave the rest pending.
    tcflush(STDIN_FILENO, TCIFLUSH);
    tcsetattr(STDIN_FILENO, TCSANOW, &saved);
    g_mode_changed = 0;
    return got == 1 ? c : -1;
}

void restore_terminal() {
    if (g_mode_changed) tcsetattr(STDIN_FILENO, TCSANOW, &g_saved_mode);
}

bool console_is_utf8() {
    const char* saved = std::setlocale(LC_CTYPE, nullptr);
    const std::string previous = saved ? saved : "C";
    bool utf8 = false;
    if (std::setlocale(LC_CTYPE, "")) {
        const char* codeset = nl_langinfo(CODESET);
        utf8 = codeset && (std::strcmp(codeset, "UTF-8") == 0 || std::strcmp(codeset, "utf8") == 0);
    }
    std::setlocale(LC_CTYPE, previous.c_str());
    return utf8;
}

bool console_takes_colour() {
    // A dumb terminal shows escape sequences as they are.
    const char* term = std::getenv("TERM");
    return term == nullptr || std::strcmp(term, "dumb") != 0;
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
