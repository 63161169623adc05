// The POSIX calls of src/util done through Win32: UTF-8 names, binary mode, delete sharing,
// file identity by volume serial number and file index, 64-bit offsets.
#define _CRT_RAND_S
#include <stdlib.h>

#include "util/system_windows.hpp"

#define WIN32_LEAN_AND_MEAN
#ifndef NOMINMAX
#define NOMINMAX
#endif
#include <windows.h>

#include <algorithm>
#include <cstddef>
#include <cstring>
#include <string>
#include <vector>

namespace tamix {

namespace {

// The first number given to a directory descriptor, far above the runtime's descriptors.
constexpr int kFirstDirFd = 0x40000000;
// Delete sharing lets a file be renamed or removed while a descriptor is still open on it;
// release_lock, which unlinks before it closes, depends on that.
constexpr DWORD kShareAll = FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE;
// Seconds from 1601-01-01 (FILETIME) to 1970-01-01.
constexpr int64_t kEpochDifference = 11644473600LL;

// Has no destructor on purpose of use: the section must stay valid until the process is gone, as a
// break may take it at any moment.
struct CleanupLock {
    CRITICAL_SECTION section;
    CleanupLock() { InitializeCriticalSection(&section); }
};

// Made on the first call, so the lock is ready for whichever caller comes first, whatever the
// order of static initialisation.
CleanupLock& cleanup_lock() {
    static CleanupLock lock;
    return lock;
}

// The directory descriptors: the paths they stand for, by number less kFirstDirFd.
std::vector<std::string>& dir_table() {
    static std::vector<std::string> table;
    return table;
}

// An empty entry is a closed directory whose number is free. For a small fd the index wraps to a
// huge value, but the comparison with kFirstDirFd comes first and rejects it.
bool is_dir_fd(int fd) {
    const size_t index = static_cast<size_t>(fd - kFirstDirFd);
    return fd >= kFirstDirFd && index < dir_table().size() && !dir_table()[index].empty();
}

// The size is passed explicitly, so no terminator is counted or needed in the input. Empty text
// returns early because MultiByteToWideChar treats a length of 0 as an error.
std::wstring wide(std::string_view utf8) {
    if (utf8.empty()) return {};
    const int size = static_cast<int>(utf8.size());
    const int n = MultiByteToWideChar(CP_UTF8, 0, utf8.data(), size, nullptr, 0);
    std::wstring out(static_cast<size_t>(n), L'\0');
    MultiByteToWideChar(CP_UTF8, 0, utf8.data(), size, out.data(), n);
    return out;
}

// Returns -1 in every case, so that a caller can set errno and return in one statement. A code not
// listed becomes EIO. try_lock_file reads the EACCES of a sharing violation or a denied access as
// a busy lock.
int set_errno_from(DWORD error) {
    switch (error) {
        case ERROR_FILE_NOT_FOUND:
        case ERROR_PATH_NOT_FOUND:
        case ERROR_INVALID_NAME:
        case ERROR_BAD_NETPATH:
        case ERROR_INVALID_DRIVE:
            errno = ENOENT;
            break;
        case ERROR_FILE_EXISTS:
        case ERROR_ALREADY_EXISTS:
            errno = EEXIST;
            break;
        case ERROR_ACCESS_DENIED:
        case ERROR_SHARING_VIOLATION:
        case ERROR_LOCK_VIOLATION:
        case ERROR_WRITE_PROTECT:
            errno = EACCES;
            break;
        case ERROR_DISK_FULL:
        case ERROR_HANDLE_DISK_FULL:
            errno = ENOSPC;
            break;
        case ERROR_NOT_ENOUGH_MEMORY:
        case ERROR_OUTOFMEMORY:
            errno = ENOMEM;
            break;
        case ERROR_TOO_MANY_OPEN_FILES:
            errno = EMFILE;
            break;
        case ERROR_DIRECTORY:
            errno = ENOTDIR;
            break;
        case ERROR_DIR_NOT_EMPTY:
            errno = ENOTEMPTY;
            break;
        case ERROR_NOT_SAME_DEVICE:
            errno = EXDEV;
            break;
        case ERROR_FILENAME_EXCED_RANGE:
            errno = ENAMETOOLONG;
            break;
        default:
            errno = EIO;
            break;
    }
    return -1;
}

// Reads the thread's last error, which another Win32 call may replace; open, renameat and
// at_offset therefore save the code first and hand it to set_errno_from themselves.
int fail() {
    return set_errno_from(GetLastError());
}

HANDLE handle_of(int fd) {
    return reinterpret_cast<HANDLE>(_get_osfhandle(fd));
}

// name within the directory of dir_fd; a name with a drive or a leading separator as it is.
std::string at_path(int dir_fd, const char* name) {
    const bool absolute = name[0] == '/' || name[0] == '\\' || (name[0] != '\0' && name[1] == ':');
    if (dir_fd == AT_FDCWD || absolute || !is_dir_fd(dir_fd)) return name;
    // An entry ends in a separator or a drive colon, so plain joining is enough: "out/" and
    // "a.txt" give "out/a.txt".
    return dir_table()[static_cast<size_t>(dir_fd - kFirstDirFd)] + name;
}

// A FILETIME counts ticks of 100 ns, ten million to the second, and the division drops the
// fraction: 116444736015000000 ticks are 11644473601 s, which gives 1.
std::time_t unix_time(const FILETIME& t) {
    const int64_t ticks = static_cast<int64_t>(t.dwHighDateTime) << 32 | t.dwLowDateTime;
    return static_cast<std::time_t>(ticks / 10000000 - kEpochDifference);
}

// The inverse of unix_time, but with the fraction kept to 100 ns: 1 s and 500 ns give (1 +
// 11644473600) * 10000000 + 5 ticks.
FILETIME file_time(const timespec& t) {
    const int64_t ticks =
        (static_cast<int64_t>(t.tv_sec) + kEpochDifference) * 10000000 + t.tv_nsec / 100;
    FILETIME out;
    out.dwLowDateTime = static_cast<DWORD>(ticks & 0xFFFFFFFF);
    out.dwHighDateTime = static_cast<DWORD>(static_cast<uint64_t>(ticks) >> 32);
    return out;
}

int fill_stat(HANDLE h, struct stat* st) {
    *st = {};
    // Consoles and pipes have no file information to query, so they are answered by type alone,
    // with identity, size and times left at zero.
    const DWORD type = GetFileType(h);
    if (type == FILE_TYPE_CHAR) {
        st->st_mode = _S_IFCHR | 0666;
        return 0;
    }
    if (type == FILE_TYPE_PIPE) {
        st->st_mode = _S_IFIFO | 0666;
        return 0;
    }
    BY_HANDLE_FILE_INFORMATION info;
    if (!GetFileInformationByHandle(h, &info)) return fail();
    // Volume and index together identify the file; still_named compares exactly this pair to tell
    // whether a path still leads to the open file.
    st->st_dev = info.dwVolumeSerialNumber;
    st->st_ino = static_cast<uint64_t>(info.nFileIndexHigh) << 32 | info.nFileIndexLow;
    st->st_nlink = info.nNumberOfLinks;
    st->st_size =
        static_cast<off_t>(static_cast<uint64_t>(info.nFileSizeHigh) << 32 | info.nFileSizeLow);
    const bool read_only = (info.dwFileAttributes & FILE_ATTRIBUTE_READONLY) != 0;
    if (info.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) {
        st->st_mode = _S_IFDIR | 0777;
    } else {
        st->st_mode = _S_IFREG | (read_only ? 0444 : 0666);
    }
    st->st_mtime = unix_time(info.ftLastWriteTime);
    // Only whole seconds are filled in; the nanoseconds keep the zero from the reset above.
    st->st_mtim.tv_sec = st->st_mtime;
    st->st_atim.tv_sec = unix_time(info.ftLastAccessTime);
    return 0;
}

// A handle for the attributes of path (a directory too); a link itself when not follow.
HANDLE open_attributes(const std::string& path, DWORD access, bool follow) {
    // CreateFileW opens a directory only with backup semantics. The reparse flag stops it at a
    // link instead of going on to the target.
    const DWORD flags = FILE_FLAG_BACKUP_SEMANTICS | (follow ? 0 : FILE_FLAG_OPEN_REPARSE_POINT);
    return CreateFileW(wide(path).c_str(), access, kShareAll, nullptr, OPEN_EXISTING, flags,
                       nullptr);
}

int stat_path(const std::string& path, struct stat* st, bool follow) {
    const HANDLE h = open_attributes(path, FILE_READ_ATTRIBUTES, follow);
    if (h == INVALID_HANDLE_VALUE) return fail();
    const int result = fill_stat(h, st);
    CloseHandle(h);
    return result;
}

// The table is changed under the cleanup lock, as the handler of a break reads it.
int open_directory(const char* path) {
    const DWORD attributes = GetFileAttributesW(wide(path).c_str());
    if (attributes == INVALID_FILE_ATTRIBUTES) return fail();
    if (!(attributes & FILE_ATTRIBUTE_DIRECTORY)) {
        errno = ENOTDIR;
        return -1;
    }
    std::string dir = path;
    // A bare "C:" gets no slash, since "C:/" would mean the root of the drive and not its current
    // directory.
    if (!dir.ends_with('/') && !dir.ends_with('\\') && !dir.ends_with(':')) dir.push_back('/');
    lock_cleanup();
    std::vector<std::string>& table = dir_table();
    // Takes the first closed entry again before growing the table, so numbers are reused: with
    // entries 0 and 2 open and 1 closed, the next directory gets kFirstDirFd + 1.
    const auto free = std::find(table.begin(), table.end(), std::string());
    // Computed before push_back, which may move the table and invalidate the iterator; at the end
    // of the table it equals the position the new entry will get.
    const size_t index = static_cast<size_t>(free - table.begin());
    if (free == table.end()) {
        table.push_back(dir);
    } else {
        *free = dir;
    }
    unlock_cleanup();
    return kFirstDirFd + static_cast<int>(index);
}

// A positioned read or write that leaves the file pointer where it was, as POSIX does.
template <typename Transfer>
ssize_t at_offset(int fd, off_t offset, Transfer transfer) {
    const HANDLE h = handle_of(fd);
    if (h == INVALID_HANDLE_VALUE) {
        errno = EBADF;
        return -1;
    }
    LARGE_INTEGER zero{};
    LARGE_INTEGER was{};
    // A move by zero from the current position changes nothing and only reports the position in
    // was. The transfer itself moves the pointer even though it is given an offset, hence the
    // restore after it.
    if (!SetFilePointerEx(h, zero, &was, FILE_CURRENT)) return fail();
    OVERLAPPED at{};
    at.Offset = static_cast<DWORD>(static_cast<uint64_t>(offset) & 0xFFFFFFFF);
    at.OffsetHigh = static_cast<DWORD>(static_cast<uint64_t>(offset) >> 32);
    DWORD done = 0;
    const BOOL ok = transfer(h, &at, &done);
    // Saved before the pointer is put back, as that call may replace the error.
    const DWORD error = GetLastError();
    SetFilePointerEx(h, was, nullptr, FILE_BEGIN);
    // Reading at or past the end is an error to Win32 but a count of 0 to POSIX callers.
    if (!ok) return error == ERROR_HANDLE_EOF ? 0 : set_errno_from(error);
    return static_cast<ssize_t>(done);
}

// The rename of POSIX (Windows 10 and later): the target goes even while another program
// holds it open, as long as that program shares it for deletion. False where the system
// cannot; MoveFileEx then tries the rename of old.
bool posix_rename(const std::wstring& source, const std::wstring& target) {
    // Asked with no buffer, the call returns the size including the terminator; the second call
    // returns the length without it. A length not below size means the path did not fit, and the
    // rename is left to MoveFileExW.
    const DWORD size = GetFullPathNameW(target.c_str(), 0, nullptr, nullptr);
    if (size == 0) return false;
    std::wstring full(size, L'\0');
    const DWORD length = GetFullPathNameW(target.c_str(), size, full.data(), nullptr);
    if (length == 0 || length >= size) return false;
    full.resize(length);
    // The prefix marks a native path, which knows no current directory; that is why the target was
    // made absolute first.
    full = std::wstring(L"\\??\\") + full;
    // FILE_RENAME_INFO with its flags, and the name after it.
    struct RenameInfo {
        DWORD flags;
        HANDLE root;
        DWORD name_bytes;
    };
    constexpr DWORD kReplaceIfExists = 0x1;
    constexpr DWORD kPosixSemantics = 0x2;
    constexpr DWORD kIgnoreReadOnly = 0x40;  // as POSIX replaces a read-only file
    // Room for the header, the name and its terminator: a target of 10 characters on a 64-bit
    // system takes 24 + 22 bytes, while name_bytes says 20, without the terminator.
    std::vector<unsigned char> buffer(sizeof(RenameInfo) + (full.size() + 1) * sizeof(WCHAR));
    RenameInfo info{kReplaceIfExists | kPosixSemantics | kIgnoreReadOnly, nullptr,
                    static_cast<DWORD>(full.size() * sizeof(WCHAR))};
    std::memcpy(buffer.data(), &info, sizeof info);
    // Must follow the copy of the header: on a 64-bit system the name starts at offset 20, inside
    // the tail padding of the 24-byte RenameInfo, and the header copied second would overwrite its
    // first characters.
    std::memcpy(buffer.data() + offsetof(FILE_RENAME_INFO, FileName), full.c_str(),
                (full.size() + 1) * sizeof(WCHAR));
    // A rename through a handle needs DELETE access to the source. With the reparse flag a link is
    // renamed itself, not the file it points to.
    const HANDLE h = CreateFileW(source.c_str(), DELETE | SYNCHRONIZE, kShareAll, nullptr,
                                 OPEN_EXISTING, FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
    if (h == INVALID_HANDLE_VALUE) return false;
    constexpr auto kRenameInfoEx = static_cast<FILE_INFO_BY_HANDLE_CLASS>(22);
    const BOOL ok = SetFileInformationByHandle(h, kRenameInfoEx, buffer.data(),
                                               static_cast<DWORD>(buffer.size()));
    CloseHandle(h);
    return ok != 0;
}

}  // namespace

// The length -1 makes both calls count the terminator: "ab" gives n = 3, and the last resize cuts
// the string back to 2. An n of 1 is empty text and 0 a failed conversion; both return an empty
// string.
std::string narrow(const wchar_t* text) {
    const int n = WideCharToMultiByte(CP_UTF8, 0, text, -1, nullptr, 0, nullptr, nullptr);
    if (n <= 1) return {};
    std::string out(static_cast<size_t>(n), '\0');
    WideCharToMultiByte(CP_UTF8, 0, text, -1, out.data(), n, nullptr, nullptr);
    out.resize(static_cast<size_t>(n - 1));
    return out;
}

// Translates the flags into the access, disposition and attributes of CreateFileW, then wraps the
// handle in a runtime descriptor. O_DIRECTORY goes to open_directory instead, whose numbers stand
// for a path and hold no handle.
int open(const char* path, int flags, int mode) {
    if (flags & O_DIRECTORY) return open_directory(path);
    DWORD access = GENERIC_READ;
    if ((flags & O_ACCMODE) == O_WRONLY) access = GENERIC_WRITE;
    if ((flags & O_ACCMODE) == O_RDWR) access = GENERIC_READ | GENERIC_WRITE;
    DWORD disposition = OPEN_EXISTING;
    // The combinations are tested from the strictest down, as O_CREAT alone would match the first
    // two as well. The lock files of try_lock_file, with O_CREAT only, get OPEN_ALWAYS: opened
    // when there, made when not.
    if ((flags & O_CREAT) && (flags & O_EXCL)) {
        disposition = CREATE_NEW;
    } else if ((flags & O_CREAT) && (flags & O_TRUNC)) {
        disposition = CREATE_ALWAYS;
    } else if (flags & O_CREAT) {
        disposition = OPEN_ALWAYS;
    } else if (flags & O_TRUNC) {
        disposition = TRUNCATE_EXISTING;
    }
    // Of mode only the owner's write bit counts, and only when the call may create the file: 0444
    // makes a read-only file, 0666 a normal one.
    const DWORD attributes =
        (mode & 0200) || !(flags & O_CREAT) ? FILE_ATTRIBUTE_NORMAL : FILE_ATTRIBUTE_READONLY;
    SECURITY_ATTRIBUTES inherit{sizeof(SECURITY_ATTRIBUTES), nullptr, !(flags & O_CLOEXEC)};
    const HANDLE h = CreateFileW(wide(path).c_str(), access, kShareAll, &inherit, disposition,
                                 attributes, nullptr);
    if (h == INVALID_HANDLE_VALUE) {
        // Saved before the attributes are queried. Win32 reports a directory opened as a file as a
        // denied access, which the query tells apart as EISDIR.
        const DWORD error = GetLastError();
        const DWORD found = GetFileAttributesW(wide(path).c_str());
        if (error == ERROR_ACCESS_DENIED && found != INVALID_FILE_ATTRIBUTES &&
            (found & FILE_ATTRIBUTE_DIRECTORY)) {
            errno = EISDIR;
            return -1;
        }
        return set_errno_from(error);
    }
    // From here the descriptor owns the handle, and closing the descriptor closes both. Only when
    // no descriptor could be made must the handle be closed by itself.
    const int fd = _open_osfhandle(reinterpret_cast<intptr_t>(h), _O_BINARY | (flags & O_ACCMODE));
    if (fd < 0) {
        CloseHandle(h);
        errno = EMFILE;
        return -1;
    }
    _setmode(fd, _O_BINARY);
    return fd;
}

int openat(int dir_fd, const char* path, int flags, int mode) {
    return open(at_path(dir_fd, path).c_str(), flags, mode);
}

int close(int fd) {
    if (is_dir_fd(fd)) {
        lock_cleanup();
        // Emptying the entry is what frees the number; the entry is not erased, as that would
        // shift the numbers of the directories after it.
        dir_table()[static_cast<size_t>(fd - kFirstDirFd)].clear();
        unlock_cleanup();
        return 0;
    }
    return ::_close(fd);
}

// The lowest number wanted for a duplicate is ignored, and F_SETFL succeeds without changing
// anything.
int fcntl(int fd, int command, int) {
    if (command == F_DUPFD_CLOEXEC) return ::_dup(fd);
    if (command == F_SETFL) return 0;
    errno = EINVAL;
    return -1;
}

off_t lseek(int fd, off_t offset, int whence) {
    return ::_lseeki64(fd, offset, whence);
}

int ftruncate(int fd, off_t length) {
    // _chsize_s returns its error code as the result, so it is passed on through errno.
    const errno_t error = ::_chsize_s(fd, length);
    if (error == 0) return 0;
    errno = error;
    return -1;
}

ssize_t pread(int fd, void* data, std::size_t size, off_t offset) {
    // A transfer is capped at 1 GiB, as Win32 counts bytes in 32 bits. A request for 3 GiB returns
    // at most 1 GiB, so callers must go on from the returned count.
    const DWORD want = static_cast<DWORD>(std::min<std::size_t>(size, 1u << 30));
    return at_offset(fd, offset, [data, want](HANDLE h, OVERLAPPED* at, DWORD* done) {
        return ReadFile(h, data, want, done, at);
    });
}

ssize_t pwrite(int fd, const void* data, std::size_t size, off_t offset) {
    const DWORD want = static_cast<DWORD>(std::min<std::size_t>(size, 1u << 30));
    return at_offset(fd, offset, [data, want](HANDLE h, OVERLAPPED* at, DWORD* done) {
        return WriteFile(h, data, want, done, at);
    });
}

// Fails as on a kernel without the call, so the caller has to copy the bytes itself.
ssize_t copy_file_range(int, off_t*, int, off_t*, std::size_t, unsigned) {
    errno = ENOSYS;
    return -1;
}

int lock_file_now(int fd) {
    OVERLAPPED at{};
    // Locks the largest possible range from offset 0, so that an empty lock file can be locked
    // too. A range held by someone else becomes EWOULDBLOCK, which try_lock_file reports as busy.
    if (LockFileEx(handle_of(fd), LOCKFILE_EXCLUSIVE_LOCK | LOCKFILE_FAIL_IMMEDIATELY, 0, MAXDWORD,
                   MAXDWORD, &at)) {
        return 0;
    }
    const DWORD error = GetLastError();
    if (error == ERROR_LOCK_VIOLATION || error == ERROR_IO_PENDING) {
        errno = EWOULDBLOCK;
        return -1;
    }
    return set_errno_from(error);
}

int fsync(int fd) {
    // A directory descriptor has no handle to flush, so it is answered before handle_of is asked.
    // For files, FlushFileBuffers needs a descriptor opened for writing.
    if (is_dir_fd(fd)) return 0;
    return FlushFileBuffers(handle_of(fd)) ? 0 : fail();
}

int fdatasync(int fd) {
    return fsync(fd);
}

int sync_file_range(int, off_t, off_t, unsigned) {
    return 0;
}

int fchmod(int fd, mode_t mode) {
    FILE_BASIC_INFO info{};
    const HANDLE h = handle_of(fd);
    // Read first because the structure holds the file's times as well: writing it back with only
    // the attributes changed keeps them.
    if (!GetFileInformationByHandleEx(h, FileBasicInfo, &info, sizeof info)) return fail();
    if (mode & 0200) {
        info.FileAttributes &= ~static_cast<DWORD>(FILE_ATTRIBUTE_READONLY);
    } else {
        info.FileAttributes |= FILE_ATTRIBUTE_READONLY;
    }
    // Attributes of 0 mean "leave unchanged" to Win32, so a file whose only attribute was
    // read-only would stay read-only without this.
    if (info.FileAttributes == 0) info.FileAttributes = FILE_ATTRIBUTE_NORMAL;
    return SetFileInformationByHandle(h, FileBasicInfo, &info, sizeof info) ? 0 : fail();
}

int stat(const char* path, struct stat* st) {
    return stat_path(path, st, true);
}

int lstat(const char* path, struct stat* st) {
    return stat_path(path, st, false);
}

int fstat(int fd, struct stat* st) {
    const HANDLE h = handle_of(fd);
    if (h == INVALID_HANDLE_VALUE) {
        errno = EBADF;
        return -1;
    }
    return fill_stat(h, st);
}

int fstatat(int dir_fd, const char* path, struct stat* st, int flags) {
    return stat_path(at_path(dir_fd, path), st, !(flags & AT_SYMLINK_NOFOLLOW));
}

int access(const char* path, int mode) {
    // Other bits are dropped, as _waccess accepts only read and write; when nothing is left, 0
    // asks just whether the path exists.
    return ::_waccess(wide(path).c_str(), mode & (R_OK | W_OK));
}

int unlink(const char* path) {
    return DeleteFileW(wide(path).c_str()) ? 0 : fail();
}

// The flags are ignored, and DeleteFileW removes files only, never a directory.
int unlinkat(int dir_fd, const char* path, int) {
    return unlink(at_path(dir_fd, path).c_str());
}

// Tries the POSIX rename first and MoveFileExW second; errno comes from the second. A move to
// another volume is not turned into a copy but fails with EXDEV.
int renameat(int from_dir, const char* from, int to_dir, const char* to) {
    const std::wstring source = wide(at_path(from_dir, from));
    const std::wstring target = wide(at_path(to_dir, to));
    if (posix_rename(source, target)) return 0;
    if (MoveFileExW(source.c_str(), target.c_str(), MOVEFILE_REPLACE_EXISTING)) return 0;
    const DWORD error = GetLastError();
    const DWORD found = GetFileAttributesW(target.c_str());
    if (found != INVALID_FILE_ATTRIBUTES && (found & FILE_ATTRIBUTE_DIRECTORY)) {
        errno = EISDIR;
        return -1;
    }
    return set_errno_from(error);
}

// times[0] is the access time and times[1] the modification time, both taken as plain times; the
// null pointer leaves the creation time alone.
int futimens(int fd, const timespec times[2]) {
    const FILETIME accessed = file_time(times[0]);
    const FILETIME modified = file_time(times[1]);
    return SetFileTime(handle_of(fd), nullptr, &accessed, &modified) ? 0 : fail();
}

int utimensat(int dir_fd, const char* path, const timespec times[2], int) {
    const HANDLE h = open_attributes(at_path(dir_fd, path), FILE_WRITE_ATTRIBUTES, true);
    if (h == INVALID_HANDLE_VALUE) return fail();
    const FILETIME accessed = file_time(times[0]);
    const FILETIME modified = file_time(times[1]);
    const BOOL ok = SetFileTime(h, nullptr, &accessed, &modified);
    CloseHandle(h);
    return ok ? 0 : fail();
}

// localtime_s of this runtime takes its arguments in the reverse order and returns an error code
// instead of a pointer.
std::tm* localtime_r(const std::time_t* when, std::tm* out) {
    return ::localtime_s(out, when) == 0 ? out : nullptr;
}

// Each byte takes the low 8 bits of a fresh rand_s value. The result is the full size or -1, never
// a part.
ssize_t getrandom(void* data, std::size_t size, unsigned) {
    auto* out = static_cast<unsigned char*>(data);
    for (std::size_t i = 0; i < size; ++i) {
        unsigned value = 0;
        if (::rand_s(&value) != 0) return -1;
        out[i] = static_cast<unsigned char>(value);
    }
    return static_cast<ssize_t>(size);
}

struct DIR {
    HANDLE find = INVALID_HANDLE_VALUE;
    WIN32_FIND_DATAW data{};
    // FindFirstFileW already delivers an entry when the directory is opened; readdir hands that
    // one out before it asks for the next, or it would be lost.
    bool first = true;
    dirent entry{};
};

DIR* opendir(const char* path) {
    std::string pattern = path;
    if (!pattern.ends_with('/') && !pattern.ends_with('\\')) pattern.push_back('/');
    pattern.push_back('*');
    auto* dir = new DIR;
    dir->find = FindFirstFileW(wide(pattern).c_str(), &dir->data);
    if (dir->find == INVALID_HANDLE_VALUE) {
        fail();
        delete dir;
        return nullptr;
    }
    return dir;
}

// The entry lies in the DIR, so the next readdir overwrites it and closedir frees it. A name too
// long for d_name is cut to fit, with its terminator.
dirent* readdir(DIR* dir) {
    if (!dir->first && !FindNextFileW(dir->find, &dir->data)) return nullptr;
    dir->first = false;
    const std::string name = narrow(dir->data.cFileName);
    const size_t size = std::min(name.size(), sizeof dir->entry.d_name - 1);
    std::memcpy(dir->entry.d_name, name.data(), size);
    dir->entry.d_name[size] = '\0';
    return &dir->entry;
}

int closedir(DIR* dir) {
    FindClose(dir->find);
    delete dir;
    return 0;
}

int getrlimit(int, rlimit* limit) {
    *limit = rlimit{};
    return 0;
}

int sigemptyset(sigset_t* set) {
    *set = 0;
    return 0;
}

// The set is a bit mask with one bit for each signal number: signal 15 sets 0x8000.
int sigaddset(sigset_t* set, int sig) {
    *set |= 1ul << sig;
    return 0;
}

// Stands in for masking by holding the cleanup lock. The old mask is reported as empty, so
// restoring it with SIG_SETMASK is what releases the lock; each block needs exactly one such
// restore on the same thread.
int sigprocmask(int how, const sigset_t* set, sigset_t* old) {
    if (old) *old = 0;
    if (how == SIG_BLOCK && set && *set != 0) lock_cleanup();
    if (how == SIG_SETMASK && set && *set == 0) unlock_cleanup();
    return 0;
}

// The owning thread may enter again, so open_directory and close can run while it holds a break
// back; each call needs its own unlock_cleanup.
void lock_cleanup() {
    EnterCriticalSection(&cleanup_lock().section);
}

void unlock_cleanup() {
    LeaveCriticalSection(&cleanup_lock().section);
}

// The pointer leads into the table and holds only until the entry is cleared or the table grows. A
// number that is no open directory gives an empty string.
const char* directory_of(int dir_fd) {
    return is_dir_fd(dir_fd) ? dir_table()[static_cast<size_t>(dir_fd - kFirstDirFd)].c_str() : "";
}

}  // namespace tamix
