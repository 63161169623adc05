// One run at a time per file family: an advisory lock on a lock file of the family's own,
// which the system releases when the process ends, however it ends, so a kill never leaves
// it held. The file is removed when the lock is given back.
#pragma once

#include <string>

namespace tamix {

// A lock held on the file at path; released and its file removed when it goes.
struct StemLock {
    std::string path;
    int fd = -1;
    int slot = -1;  // its entry among the lock files that a signal handler removes

    StemLock() = default;
    StemLock(const StemLock&) = delete;
    StemLock& operator=(const StemLock&) = delete;
    StemLock(StemLock&& other) noexcept;
    StemLock& operator=(StemLock&& other) noexcept;
    ~StemLock();

    explicit operator bool() const { return fd >= 0; }
};

enum class LockTry { taken, busy, failed };

// Tries once to take the lock on path, creating the file when it is not there (never
// through a link). busy when another process holds it; failed, with errno set, when the
// file cannot be made or locked.
LockTry try_lock_file(StemLock& lock, const std::string& path);

// Gives the lock back and removes its file; nothing for a lock not held.
void release_lock(StemLock& lock);

// Removes the files of every lock still held. Async-signal-safe: for the signal handlers and
// the memory-shortage end (the locks themselves go with the process).
void remove_held_lock_files();

// Waits a tenth of a second: the pause between two tries.
void pause_between_tries();

}  // namespace tamix
