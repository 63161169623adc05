// Splitting paths into directory, name and extension, the safe lower-case 8.3 short form, and
// the safe form of a long name.
#pragma once

#include <string>
#include <string_view>

namespace tamix {

// The parts of one path. The drive is always empty on this system; the directory is
// everything up to and including the last "/" and is never cut.
struct NameParts {
    std::string drive;
    std::string dir;
    std::string name;  // at most 8 characters, case as typed
    std::string ext;   // empty, or "." and at most 3 characters
};

NameParts split_path(std::string_view path);

// Lower-cases A-Z and replaces every unsafe byte by "_", in place; the length stays.
void fix_name_part(std::string& text);

// Makes name and extension safe, drops the extension's dot, cuts them to 8 and 3 characters.
void fix_file_name(std::string& name, std::string& ext);

// True when path cannot be opened for reading as a file (a directory counts as missing).
// Nothing is opened: a FIFO or a device counts as present, for the opener to refuse.
bool file_missing(const std::string& path);

// The path of name as seen from anywhere: name itself when it is absolute, else the current
// directory and name (name alone when the current directory cannot be read).
std::string absolute_path(const std::string& name);

// True when path names anything at all (a file, a directory, a FIFO ...); a link counts
// as what it points to, so a dangling one names nothing.
bool name_in_use(const std::string& path);

// True when path names something that is neither a regular file nor missing (a FIFO, a
// device, a socket, a directory).
bool names_special_file(const std::string& path);

// The safe form of a file name taken from outside input (a header, report or log): its name
// and extension, split at the last ".", made safe and cut to 8 and 3 characters. The result
// always names a plain file in the current directory.
std::string safe_file_name(std::string_view name);

// The short name that encoding the file at path gives it: the name and extension made safe
// (fix_file_name), joined by a point, or the name alone without extension; an empty name
// becomes "_". For example "Field Day log 2026.tar.gz" gives "field_da.gz".
std::string short_name_of(std::string_view path);

// The longest name a long name may have, in bytes.
inline constexpr size_t kLongNameMax = 60;

// The part of path after its last "/", whole (not cut to 8.3).
std::string_view base_name(std::string_view path);

// name cut to at most max bytes, keeping its last extension (from the last "." on) when
// that leaves room before it; a UTF-8 character at the cut is dropped whole.
std::string cut_long_name(std::string_view name, size_t max);

// The file name a long name from outside input gives: "/", bytes below 0x20, 0x7F and the
// C1 controls of UTF-8 as "_", no leading ".", blank or "-", at most kLongNameMax bytes.
// Empty when nothing is left.
std::string safe_long_name(std::string_view long_name);

}  // namespace tamix
