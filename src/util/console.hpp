// The console: terminal test, number of rows, single keys without echo, a word from stdin.
#pragma once

#include <string>

namespace tamix {

// True when standard output is a terminal.
bool stdout_is_terminal();

// Rows of the terminal window, else $LINES, else 25; cut to 0..255.
int console_rows();

// Rows of the terminal window as the system tells them; 0 where it tells none.
int window_rows();

// Reads one key without echo; pending input is discarded afterwards. Returns -1 at the
// end of input (which the callers count as a break).
int read_key();

// Puts back the terminal mode read_key saved when a signal ends the run in the middle of
// a key; async-signal-safe, and nothing when no key is being read.
void restore_terminal();

// True when the console shows UTF-8 (the locale's character set on POSIX, the console's
// code page on Windows); else the box is drawn in code page 437.
bool console_is_utf8();

// True when the console takes the colour sequences: always on a POSIX terminal; on Windows
// when its virtual-terminal mode could be switched on.
bool console_takes_colour();

// Reads one line from standard input (without its line end); false at the end of input.
bool read_input_line(std::string& line);

}  // namespace tamix
