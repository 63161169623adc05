// Splitting paths into directory, name and extension, and the safe lower-case 8.3 short form.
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

}  // namespace tamix
