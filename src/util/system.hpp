// The system calls that src/util makes. On a POSIX system they are the system's own; on
// Windows they are the same calls, declared in namespace tamix and done through Win32
// (system_windows.cpp), so that the code above this seam is the same on both.
#pragma once

#if defined(_WIN32)
#include "util/system_windows.hpp"
namespace tamix {
inline constexpr bool kOnWindows = true;
}
#else
#include <dirent.h>
#include <fcntl.h>
#include <limits.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/random.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/types.h>
#include <time.h>
#include <unistd.h>
namespace tamix {
inline constexpr bool kOnWindows = false;
// Takes an exclusive lock of the open file fd without waiting, held until its last
// descriptor closes: 0, or -1 with errno EWOULDBLOCK when another process holds it.
inline int lock_file_now(int fd) {
    return flock(fd, LOCK_EX | LOCK_NB);
}
}  // namespace tamix
#endif
