// The console on Windows: keys read from the console's input without echo, the rows of its
// window, colour through its virtual-terminal mode.
#include "util/console.hpp"

#include <io.h>

#define WIN32_LEAN_AND_MEAN
#include <windows.h>

#include <cstdio>
#include <cstdlib>

namespace tamix {

namespace {

// The input mode before a key was read, for the handler of a break that must put it back.
DWORD g_saved_mode = 0;
volatile LONG g_mode_changed = 0;

bool is_console(DWORD handle_id, DWORD& mode) {
    return GetConsoleMode(GetStdHandle(handle_id), &mode) != 0;
}

}  // namespace

bool stdout_is_terminal() {
    DWORD mode = 0;
    return is_console(STD_OUTPUT_HANDLE, mode);
}

int window_rows() {
    CONSOLE_SCREEN_BUFFER_INFO info{};
    if (!GetConsoleScreenBufferInfo(GetStdHandle(STD_OUTPUT_HANDLE), &info) ||
        info.srWindow.Bottom < info.srWindow.Top) {
        return 0;
    }
    return info.srWindow.Bottom - info.srWindow.Top + 1;
}

int read_key() {
    std::fflush(stdout);
    unsigned char c = 0;
    const HANDLE in = GetStdHandle(STD_INPUT_HANDLE);
    DWORD saved = 0;
    if (!GetConsoleMode(in, &saved)) return _read(0, &c, 1) == 1 ? c : -1;
    g_saved_mode = saved;
    InterlockedExchange(&g_mode_changed, 1);
    // Ctrl-C stays a break (processed input); only echo and the line editing go.
    SetConsoleMode(in, saved & ~static_cast<DWORD>(ENABLE_LINE_INPUT | ENABLE_ECHO_INPUT));
    int key = -1;
    for (;;) {
        INPUT_RECORD record{};
        DWORD got = 0;
        if (!ReadConsoleInputW(in, &record, 1, &got) || got != 1) break;
        if (record.EventType != KEY_EVENT || !record.Event.KeyEvent.bKeyDown) continue;
        const WCHAR ch = record.Event.KeyEvent.uChar.UnicodeChar;
        if (ch == 0) continue;  // a shift key, an arrow
        key = ch < 0x100 ? ch : 0xFF;
        break;
    }
    // Keys that came with it (a paste) are not answers to later questions.
    FlushConsoleInputBuffer(in);
    SetConsoleMode(in, saved);
    InterlockedExchange(&g_mode_changed, 0);
    return key;
}

void restore_terminal() {
    if (g_mode_changed) SetConsoleMode(GetStdHandle(STD_INPUT_HANDLE), g_saved_mode);
}

bool console_is_utf8() {
    DWORD mode = 0;
    const UINT page = is_console(STD_OUTPUT_HANDLE, mode) ? GetConsoleOutputCP() : GetACP();
    return page == CP_UTF8;
}

bool console_takes_colour() {
    static const bool takes = [] {
        const HANDLE out = GetStdHandle(STD_OUTPUT_HANDLE);
        DWORD mode = 0;
        if (!GetConsoleMode(out, &mode)) return false;
        if (mode & ENABLE_VIRTUAL_TERMINAL_PROCESSING) return true;
        return SetConsoleMode(out, mode | ENABLE_VIRTUAL_TERMINAL_PROCESSING) != 0;
    }();
    return takes;
}

bool read_input_line(std::string& line) {
    std::fflush(stdout);
    line.clear();
    unsigned char c = 0;
    int got = 0;
    while ((got = _read(0, &c, 1)) == 1 && c != '\n') {
        if (c != '\r' && line.size() < 4096) line.push_back(static_cast<char>(c));
    }
    return got == 1 || !line.empty();
}

}  // namespace tamix
