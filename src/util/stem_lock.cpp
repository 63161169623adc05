// Lock files of file families, held with flock: the kernel drops the lock with the last
// descriptor, so a process that dies holds nothing.
#include "util/stem_lock.hpp"

#include <cerrno>
#include <csignal>
#include <utility>

#include "util/name_slots.hpp"
#include "util/system.hpp"

namespace tamix {

namespace {

constexpr int kSlots = 72;  // the run's stem, the file list, or the extractor's 64

// The lock files to remove at a signal, each with its open descriptor; they lie in the
// current directory.
NameSlot g_slots[kSlots];

// True when path still names the file open as fd: a run that gave the lock back removed the
// file, and one locked after that would lock a file no other run can find.
// Async-signal-safe.
bool still_named(int fd, const char* path) {
    struct stat open_file {};
    struct stat named {};
    return fstat(fd, &open_file) == 0 && lstat(path, &named) == 0 &&
           open_file.st_dev == named.st_dev && open_file.st_ino == named.st_ino;
}

}  // namespace

StemLock::StemLock(StemLock&& other) noexcept
    : path(std::move(other.path)),
      fd(std::exchange(other.fd, -1)),
      slot(std::exchange(other.slot, -1)) {}

StemLock& StemLock::operator=(StemLock&& other) noexcept {
    if (this != &other) {
        release_lock(*this);
        path = std::move(other.path);
        fd = std::exchange(other.fd, -1);
        slot = std::exchange(other.slot, -1);
    }
    return *this;
}

StemLock::~StemLock() {
    release_lock(*this);
}

LockTry try_lock_file(StemLock& lock, const std::string& path) {
    release_lock(lock);
    // Locked after the file was removed and made again by others: try the new file.
    for (int tries = 0; tries < 100; ++tries) {
        const int fd = open(path.c_str(), O_RDONLY | O_CREAT | O_NOFOLLOW | O_CLOEXEC, 0666);
        // On Windows a lock file that its holder is removing cannot be opened until it is gone.
        if (fd < 0) return kOnWindows && errno == EACCES ? LockTry::busy : LockTry::failed;
        if (lock_file_now(fd) != 0) {
            const int error = errno;
            close(fd);
            if (error == EWOULDBLOCK) return LockTry::busy;
            errno = error;
            return LockTry::failed;
        }
        if (!still_named(fd, path.c_str())) {
            close(fd);
            continue;
        }
        lock.path = path;
        lock.fd = fd;
        lock.slot = take_name_slot(g_slots, fd, path);
        return LockTry::taken;
    }
    return LockTry::busy;
}

void release_lock(StemLock& lock) {
    if (lock.fd < 0) return;
    // Removed while still held: a run waiting on this file then finds it gone and makes a new
    // one. A file that is no longer this one (removed by hand, made again) is another run's.
    if (still_named(lock.fd, lock.path.c_str())) unlink(lock.path.c_str());
    release_name_slot(g_slots, lock.slot);
    close(lock.fd);
    lock.fd = -1;
    lock.path.clear();
}

void remove_held_lock_files() {
    for (NameSlot& slot : g_slots) {
        if (slot.used && still_named(slot.fd, slot.name)) unlink(slot.name);
    }
}

void pause_between_tries() {
    const timespec tenth{0, 100'000'000};
    nanosleep(&tenth, nullptr);
}

}  // namespace tamix
