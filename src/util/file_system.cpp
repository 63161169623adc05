// File questions through the system seam, the same code on every system.
#include "util/file_system.hpp"

#include <cerrno>
#include <memory>

#include "util/system.hpp"

namespace tamix {

namespace {

// Device and inode are kept together because an inode number is unique only within its device. A
// link examined by lstat is neither regular nor directory, so it becomes other.
FileInfo info_of(const struct stat& st) {
    FileInfo info;
    info.id = {static_cast<uint64_t>(st.st_dev), static_cast<uint64_t>(st.st_ino)};
    info.type = S_ISREG(st.st_mode)   ? FileType::regular
                : S_ISDIR(st.st_mode) ? FileType::directory
                                      : FileType::other;
    info.size = static_cast<int64_t>(st.st_size);
    return info;
}

struct DirCloser {
    void operator()(DIR* d) const { closedir(d); }
};

}  // namespace

// For a link whose target is gone, following gives nullopt, while not following still describes
// the link.
std::optional<FileInfo> file_info(const std::string& path, bool follow) {
    struct stat st {};
    const int result = follow ? stat(path.c_str(), &st) : lstat(path.c_str(), &st);
    if (result != 0) return std::nullopt;
    return info_of(st);
}

std::optional<FileInfo> fd_info(int fd) {
    struct stat st {};
    if (fd < 0 || fstat(fd, &st) != 0) return std::nullopt;
    return info_of(st);
}

// Two missing names are not one file, even when they are spelled alike: without x the second
// lookup is skipped and the answer is false.
bool same_file(const std::string& a, const std::string& b) {
    const std::optional<FileInfo> x = file_info(a);
    const std::optional<FileInfo> y = x ? file_info(b) : std::nullopt;
    return x && y && x->id == y->id;
}

bool is_regular_file(const std::string& path) {
    const std::optional<FileInfo> info = file_info(path);
    return info && info->type == FileType::regular;
}

bool is_directory(const std::string& path) {
    const std::optional<FileInfo> info = file_info(path);
    return info && info->type == FileType::directory;
}

bool remove_file(const std::string& path) {
    return unlink(path.c_str()) == 0;
}

// A directory that cannot be opened gives an empty list, just as an empty one does. The names come
// in the order readdir gives them, unsorted.
std::vector<std::string> directory_names(const std::string& dir) {
    std::vector<std::string> names;
    const std::unique_ptr<DIR, DirCloser> d(opendir(dir.empty() ? "." : dir.c_str()));
    if (!d) return names;
    while (const dirent* entry = readdir(d.get())) {
        // Copied at once, since the next readdir may overwrite the entry.
        const std::string name = entry->d_name;
        if (name != "." && name != "..") names.push_back(name);
    }
    return names;
}

// One pread may give less than asked, so the loop goes on from what it has: for 10 bytes with 4
// read, it asks for 6 at offset + 4. An interrupted call is repeated with done unchanged. The end
// of the file counts as failure, and out may then be partly filled.
bool read_at(int fd, void* data, size_t size, int64_t offset) {
    auto* out = static_cast<unsigned char*>(data);
    for (size_t done = 0; done < size;) {
        const ssize_t n = pread(fd, out + done, size - done, static_cast<off_t>(offset + done));
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return false;
        done += static_cast<size_t>(n);
    }
    return true;
}

// Loops over short writes as read_at does over short reads. After a failure the bytes of earlier
// rounds stay in the file.
bool write_at(int fd, const void* data, size_t size, int64_t offset) {
    const auto* in = static_cast<const unsigned char*>(data);
    for (size_t done = 0; done < size;) {
        const ssize_t n = pwrite(fd, in + done, size - done, static_cast<off_t>(offset + done));
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return false;
        done += static_cast<size_t>(n);
    }
    return true;
}

bool cut_file(int fd, int64_t length) {
    return ftruncate(fd, static_cast<off_t>(length)) == 0;
}

}  // namespace tamix
