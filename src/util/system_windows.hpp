// The POSIX calls TAMIX makes, done through Win32 for a native Windows program. Declared in
// namespace tamix, they hide the C runtime's calls of the same names for the code of
// namespace tamix. What differs from POSIX, and why:
// - names are UTF-8 and go to the wide (UTF-16) calls;
// - every file is opened in binary mode and shared for reading, writing and deletion, so
//   that a file TAMIX holds open can still be renamed into place or removed;
// - st_dev and st_ino are the volume serial number and the file index: the identity of a
//   file (the runtime's own st_ino is always 0);
// - offsets and sizes are 64 bits wide;
// - a directory "descriptor" names a directory by its path (Windows renames and removes by
//   name), and syncing one does nothing, as NTFS journals its directories;
// - the signals arrive on a thread of their own (the console's control handler): holding
//   them with sigprocmask takes the lock that the handler's cleanup takes.
#pragma once

#include <fcntl.h>
#include <io.h>
#include <limits.h>
#include <sys/stat.h>
#include <sys/types.h>
#include <unistd.h>

#include <time.h>
#include <cerrno>
#include <csignal>
#include <cstddef>
#include <cstdint>
#include <ctime>
#include <string>

#ifndef NAME_MAX
#define NAME_MAX 255
#endif

namespace tamix {

using off_t = std::int64_t;
using ssize_t = std::ptrdiff_t;
using dev_t = std::uint32_t;  // the volume serial number
using ino_t = std::uint64_t;  // the file index within the volume
using mode_t = unsigned;

struct stat {
    dev_t st_dev = 0;
    ino_t st_ino = 0;
    mode_t st_mode = 0;
    unsigned st_nlink = 0;
    off_t st_size = 0;
    std::time_t st_mtime = 0;
    timespec st_atim;
    timespec st_mtim;
};

inline constexpr int AT_FDCWD = -100;
inline constexpr int AT_SYMLINK_NOFOLLOW = 0x100;
inline constexpr int O_NOFOLLOW = 0;  // a link is a reparse point, which open never follows
inline constexpr int O_CLOEXEC = _O_NOINHERIT;
inline constexpr int O_NOCTTY = 0;
inline constexpr int O_NONBLOCK = 0;
inline constexpr int O_DIRECTORY = 0x200000;
inline constexpr int F_DUPFD_CLOEXEC = 1030;
inline constexpr int F_SETFL = 4;
inline constexpr unsigned SYNC_FILE_RANGE_WRITE = 2;
inline constexpr unsigned GRND_NONBLOCK = 1;

// A NUL-ended UTF-16 text of the system as UTF-8.
std::string narrow(const wchar_t* text);

int open(const char* path, int flags, int mode = 0);
int openat(int dir_fd, const char* path, int flags, int mode = 0);
int close(int fd);
int fcntl(int fd, int command, int arg = 0);
off_t lseek(int fd, off_t offset, int whence);
int ftruncate(int fd, off_t length);
ssize_t pread(int fd, void* data, std::size_t size, off_t offset);
ssize_t pwrite(int fd, const void* data, std::size_t size, off_t offset);
ssize_t copy_file_range(int in_fd, off_t* in_at, int out_fd, off_t* out_at, std::size_t size,
                        unsigned flags);
int fsync(int fd);
int fdatasync(int fd);  // fsync: the system has no lighter sync of the data alone
// Locks the whole open file fd for this process without waiting (the system drops the lock
// when the handle closes): 0, or -1 with errno EWOULDBLOCK when another process holds it.
int lock_file_now(int fd);
int sync_file_range(int fd, off_t offset, off_t size, unsigned flags);
int fchmod(int fd, mode_t mode);

// The POSIX names of a struct and a function at once, as the system headers have them.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wshadow"
int stat(const char* path, struct stat* st);
#pragma GCC diagnostic pop
int lstat(const char* path, struct stat* st);
int fstat(int fd, struct stat* st);
int fstatat(int dir_fd, const char* path, struct stat* st, int flags);
int access(const char* path, int mode);
int unlink(const char* path);
int unlinkat(int dir_fd, const char* path, int flags);
int renameat(int from_dir, const char* from, int to_dir, const char* to);
int futimens(int fd, const timespec times[2]);
int utimensat(int dir_fd, const char* path, const timespec times[2], int flags);

std::tm* localtime_r(const std::time_t* when, std::tm* out);
ssize_t getrandom(void* data, std::size_t size, unsigned flags);

// A directory read entry by entry; the names are UTF-8.
struct dirent {
    char d_name[NAME_MAX * 3 + 1];
};
struct DIR;
DIR* opendir(const char* path);
dirent* readdir(DIR* dir);
int closedir(DIR* dir);

// The limit of open files: none that TAMIX would meet.
inline constexpr int RLIMIT_NOFILE = 7;
inline constexpr std::uint64_t RLIM_INFINITY = ~std::uint64_t{0};
struct rlimit {
    std::uint64_t rlim_cur = RLIM_INFINITY;
    std::uint64_t rlim_max = RLIM_INFINITY;
};
int getrlimit(int resource, rlimit* limit);

// The signals the console's control handler stands for (Ctrl-C, Ctrl-Break, closing the
// window, logging off); the C runtime knows only SIGINT and SIGTERM of them.
inline constexpr int SIGHUP = 1;
inline constexpr int SIGQUIT = 3;
inline constexpr int SIGPIPE = 13;
using sigset_t = unsigned long;
#ifndef SIG_BLOCK  // winpthreads' pthread.h has them as macros
#define SIG_BLOCK 0
#define SIG_SETMASK 2
#endif
int sigemptyset(sigset_t* set);
int sigaddset(sigset_t* set, int sig);
// SIG_BLOCK with any signal takes the cleanup lock; SIG_SETMASK back to the old set gives
// it back.
int sigprocmask(int how, const sigset_t* set, sigset_t* old);

// The lock the handler of a break takes to remove the unfinished outputs: recursive, so the
// thread that holds it may take it again.
void lock_cleanup();
void unlock_cleanup();

// The path of a directory descriptor made by open(..., O_DIRECTORY), with its trailing
// separator; empty for AT_FDCWD.
const char* directory_of(int dir_fd);

}  // namespace tamix
