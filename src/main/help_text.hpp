// The banner and the paged help text.
#pragma once

#include <span>

namespace tamix {

// Prints the one-line banner with plain output, else the box (UTF-8 box drawing on a UTF-8
// locale, ASCII otherwise; no colours with NO_COLOR or TERM=dumb). True when escapes were
// written, so the caller resets the terminal's attributes at exit.
bool print_banner();

// Rows of the console for the pager.
int screen_rows();

// The entries of the help text, one or more screen lines each.
std::span<const char* const> help_entries();

// Prints the help text, pausing one row before the screen is full unless assume-yes.
// Returns kSuccess.
int show_help();

}  // namespace tamix
