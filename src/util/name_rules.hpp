// What the system takes for a path and for a file name: its separators ("/"; on Windows "\"
// and a drive letter too) and the names it cannot give a plain file (on Windows <>:"|?*,
// trailing dots and blanks, the device names CON, NUL, COM1 ...).
#pragma once

#include <string>
#include <string_view>

namespace tamix {

// True when c separates the directories of a path.
bool is_path_separator(char c);

// Where the file name in path starts: past the last separator (and past a drive "C:").
size_t file_name_start(std::string_view path);

// True when name, taken as a file name, would reach beyond one directory entry: it holds a
// separator (or a drive).
bool names_a_path(std::string_view name);

// Makes a name from outside input (already without "/" and control characters) one that
// names a plain file here: on POSIX it stays as it is. On Windows each of <>:"|?*\ becomes
// "_" (so a ":" never names an alternate data stream), trailing dots and blanks go (Windows
// would drop them, naming another file), and a device name gets a "_" before it. Empty when
// nothing is left.
std::string fit_file_name(std::string_view name);

}  // namespace tamix
