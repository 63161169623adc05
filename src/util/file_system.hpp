// The questions the subsystems put to the file system: which file a name stands for, what
// it is, its directory's names, and positioned reads and writes. Whatever the system, a file
// is known by its identity, not by the name it goes by.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace tamix {

// The identity of a file: device and inode on POSIX, volume serial number and file index on
// Windows.
struct FileId {
    uint64_t dev = 0;
    uint64_t ino = 0;
    bool operator==(const FileId&) const = default;
};

enum class FileType { regular, directory, other };

struct FileInfo {
    FileId id;
    FileType type = FileType::other;
    int64_t size = 0;
};

// What path names, through a link when follow, or the link itself; nullopt when nothing.
std::optional<FileInfo> file_info(const std::string& path, bool follow = true);
// The same for the open file fd.
std::optional<FileInfo> fd_info(int fd);

// True when both names exist and stand for one file.
bool same_file(const std::string& a, const std::string& b);
bool is_regular_file(const std::string& path);
bool is_directory(const std::string& path);

// Removes the file path names (the link itself when it is one); never a directory. False,
// with errno set, when it cannot.
bool remove_file(const std::string& path);

// The names in dir ("" for the current directory), without "." and "..".
std::vector<std::string> directory_names(const std::string& dir);

// Reads exactly size bytes at offset of fd; false when they cannot all be read.
bool read_at(int fd, void* data, size_t size, int64_t offset);
// Writes size bytes at offset of fd; false when they cannot all be written.
bool write_at(int fd, const void* data, size_t size, int64_t offset);
// Cuts (or extends with zeros) the file fd to length.
bool cut_file(int fd, int64_t length);

}  // namespace tamix
