// Outputs written under fresh names and renamed into place, and the fixed table of the
// names not yet committed that a signal handler can remove.
#include "util/output_file.hpp"

#include <algorithm>
#include <atomic>
#include <cassert>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <utility>

#include "util/file_stamp.hpp"
#include "util/run_guard.hpp"
#include "util/system.hpp"

namespace tamix {

namespace {

constexpr std::string_view kTempEnd = ".unfinished";
constexpr size_t kRandomChars = 6;
constexpr int kCreateTries = 100;
constexpr size_t kLargestBatch = 255;
constexpr int kSlots = static_cast<int>(kLargestBatch) + 16;  // a batch, and a few besides

// One fresh name not yet committed. The handler reads only entries whose used flag is set,
// and the flag is set after the name is complete.
struct Slot {
    volatile sig_atomic_t used;
    int dir_fd;
    char base[NAME_MAX + 1];
};

Slot g_slots[kSlots];

int take_slot(int dir_fd, const std::string& base) {
    for (int i = 0; i < kSlots; ++i) {
        Slot& slot = g_slots[i];
        if (slot.used) continue;
        slot.dir_fd = dir_fd;
        std::memcpy(slot.base, base.c_str(), base.size() + 1);
        std::atomic_signal_fence(std::memory_order_seq_cst);
        slot.used = 1;
        return i;
    }
    return -1;
}

void release_slot(int& slot) {
    if (slot < 0) return;
    g_slots[slot].used = 0;
    std::atomic_signal_fence(std::memory_order_seq_cst);
    slot = -1;
}

// The directory part of a path (up to and including the last "/") and the rest.
std::string_view dir_part(std::string_view path) {
    const size_t slash = path.rfind('/');
    return slash == std::string_view::npos ? std::string_view() : path.substr(0, slash + 1);
}

std::string_view base_part(std::string_view path) {
    return path.substr(dir_part(path).size());
}

char random_char() {
    static constexpr char kChars[] =
        "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789";
    static uint64_t state = 0;
    if (state == 0) {
        if (getrandom(&state, sizeof state, GRND_NONBLOCK) != sizeof state) {
            timespec now{};
            clock_gettime(CLOCK_REALTIME, &now);
            state = static_cast<uint64_t>(now.tv_nsec) ^ static_cast<uint64_t>(now.tv_sec) << 20 ^
                    static_cast<uint64_t>(getpid()) << 40;
        }
        state |= 1;
    }
    // xorshift64*: plenty for names that only have to differ between runs.
    state ^= state >> 12;
    state ^= state << 25;
    state ^= state >> 27;
    return kChars[(state * 0x2545F4914F6CDD1DULL >> 32) % (sizeof kChars - 1)];
}

// "<base>.<random>.unfinished", the base cut so that the whole stays a valid file name.
std::string fresh_base(std::string_view base) {
    const size_t room = NAME_MAX - 1 - kRandomChars - kTempEnd.size();
    std::string name(base.substr(0, room));
    name.push_back('.');
    for (size_t i = 0; i < kRandomChars; ++i) name.push_back(random_char());
    name.append(kTempEnd);
    return name;
}

// Blocks the signals whose handler removes the outputs while an entry and its file are made
// together, so that the handler never sees the one without the other.
struct SignalsHeld {
    sigset_t old{};
    SignalsHeld() {
        sigset_t held;
        sigemptyset(&held);
        for (const int sig : kGuardedSignals) sigaddset(&held, sig);
        sigprocmask(SIG_BLOCK, &held, &old);
    }
    ~SignalsHeld() { sigprocmask(SIG_SETMASK, &old, nullptr); }
};

// Opens the fresh file and records it; -1 with errno set on failure.
int create_fresh(OutputFile& out, std::string_view base) {
    for (int tries = 0; tries < kCreateTries; ++tries) {
        const std::string temp = fresh_base(base);
        const SignalsHeld held;
        const int fd = openat(out.dir_fd, temp.c_str(),
                              O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0666);
        if (fd < 0) {
            if (errno == EEXIST) continue;
            return -1;
        }
        out.slot = take_slot(out.dir_fd, temp);
        if (out.slot < 0) {
            unlinkat(out.dir_fd, temp.c_str(), 0);
            close(fd);
            errno = EMFILE;
            return -1;
        }
        out.temp_name = std::string(dir_part(out.final_name)) + temp;
        return fd;
    }
    errno = EEXIST;
    return -1;
}

void close_dir(OutputFile& out) {
    if (out.dir_fd >= 0) close(out.dir_fd);
    out.dir_fd = -1;
}

// Closes what is left open once the output is committed or removed.
void close_output(OutputFile& out) {
    close_stream(out.stream);
    if (out.fd >= 0) close(out.fd);
    out.fd = -1;
    release_slot(out.slot);
    close_dir(out);
}

const char* temp_base(const OutputFile& out) {
    return g_slots[out.slot].base;
}

// The permission bits of the regular file it replaces, then everything on disk.
bool sync_output(OutputFile& out) {
    if (!out.finished && !finish_output(out)) return false;
    const std::string base(base_part(out.final_name));
    struct stat old {};
    struct stat now {};
    if (fstatat(out.dir_fd, base.c_str(), &old, AT_SYMLINK_NOFOLLOW) == 0 && S_ISREG(old.st_mode) &&
        fstat(out.fd, &now) == 0 && (old.st_mode & 0777) != (now.st_mode & 0777) &&
        fchmod(out.fd, old.st_mode & 0777) != 0) {
        return false;
    }
    return fsync(out.fd) == 0;
}

bool rename_output(OutputFile& out) {
    assert(dir_part(out.final_name) == dir_part(out.temp_name));
    const std::string base(base_part(out.final_name));
    return renameat(out.dir_fd, temp_base(out), out.dir_fd, base.c_str()) == 0;
}

void sync_dir(int dir_fd) {
    if (dir_fd != AT_FDCWD) {
        fsync(dir_fd);
        return;
    }
    const int fd = open(".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0) return;
    fsync(fd);
    close(fd);
}

void print_failure(const OutputFile& out) {
    std::printf("\a\n'%s': %s.\n", out.final_name.c_str(), std::strerror(errno));
}

}  // namespace

size_t max_batch() {
    static const size_t batch = [] {
        rlimit files{};
        if (getrlimit(RLIMIT_NOFILE, &files) != 0 || files.rlim_cur == RLIM_INFINITY) {
            return kLargestBatch;
        }
        // Room for the inputs, the standard streams and the output in hand.
        return files.rlim_cur > 32 ? std::min<size_t>(kLargestBatch, files.rlim_cur - 32) : 1;
    }();
    return batch;
}

OutputFile::OutputFile(OutputFile&& other) noexcept
    : final_name(std::move(other.final_name)),
      temp_name(std::move(other.temp_name)),
      stream(std::move(other.stream)),
      fd(std::exchange(other.fd, -1)),
      dir_fd(std::exchange(other.dir_fd, -1)),
      slot(std::exchange(other.slot, -1)),
      finished(other.finished) {}

OutputFile& OutputFile::operator=(OutputFile&& other) noexcept {
    if (this != &other) {
        abandon_output(*this);
        final_name = std::move(other.final_name);
        temp_name = std::move(other.temp_name);
        stream = std::move(other.stream);
        fd = std::exchange(other.fd, -1);
        dir_fd = std::exchange(other.dir_fd, -1);
        slot = std::exchange(other.slot, -1);
        finished = other.finished;
    }
    return *this;
}

OutputFile::~OutputFile() {
    abandon_output(*this);
}

bool create_output(OutputFile& out, const std::string& final_name, bool text) {
    abandon_output(out);
    out = OutputFile();
    out.final_name = final_name;
    const std::string_view base = base_part(final_name);
    const std::string dir(dir_part(final_name));
    if (base.empty()) {
        errno = EISDIR;
        return false;
    }
    out.dir_fd = AT_FDCWD;
    if (!dir.empty()) {
        out.dir_fd = open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
        if (out.dir_fd < 0) return false;
    }
    // A directory of that name can never be replaced; better to know before writing.
    struct stat st {};
    if (fstatat(out.dir_fd, std::string(base).c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0 &&
        S_ISDIR(st.st_mode)) {
        close_dir(out);
        errno = EISDIR;
        return false;
    }
    const int fd = create_fresh(out, base);
    if (fd < 0) {
        const int error = errno;
        close_dir(out);
        errno = error;
        return false;
    }
    out.fd = fd;
    const int stream_fd = fcntl(fd, F_DUPFD_CLOEXEC, 0);
    if (stream_fd < 0) {
        const int error = errno;
        abandon_output(out);
        errno = error;
        return false;
    }
    out.stream = stream_over_fd(stream_fd, text);
    return true;
}

bool finish_output(OutputFile& out, uint32_t stamp) {
    if (out.fd < 0) return false;
    if (!close_stream(out.stream)) return false;
    if (stamp != 0) set_fd_stamp(out.fd, stamp);
    // The kernel starts writing now; the sync at the commit then mostly waits for it.
    sync_file_range(out.fd, 0, 0, SYNC_FILE_RANGE_WRITE);
    out.finished = true;
    return true;
}

bool commit_output(OutputFile& out) {
    if (out.fd < 0) return false;
    if (!sync_output(out) || !rename_output(out)) {
        print_failure(out);
        abandon_output(out);
        return false;
    }
    release_slot(out.slot);
    sync_dir(out.dir_fd);
    close_output(out);
    return true;
}

bool commit_output_as(OutputFile& out, const std::string& final_name) {
    if (out.fd < 0) return false;
    if (dir_part(final_name) == dir_part(out.final_name)) {
        const std::string old_name = out.final_name;
        out.final_name = final_name;
        if (sync_output(out) && rename_output(out)) {
            release_slot(out.slot);
            sync_dir(out.dir_fd);
            close_output(out);
            return true;
        }
        print_failure(out);
        out.final_name = old_name;
        return false;
    }
    OutputFile copy;
    struct stat st {};
    bool ok = (out.finished || finish_output(out)) && fstat(out.fd, &st) == 0;
    if (ok && !create_output(copy, final_name, false)) {
        print_failure(copy);
        ok = false;
    }
    const timespec times[2] = {st.st_atim, st.st_mtim};
    ok = ok && copy_into_output(copy, out.fd, st.st_size) && finish_output(copy) &&
         futimens(copy.fd, times) == 0;
    if (!ok) {
        abandon_output(copy);
        return false;
    }
    // The output goes only once its copy has its name.
    if (!commit_output(copy)) return false;
    abandon_output(out);
    return true;
}

bool commit_outputs(std::vector<OutputFile>& outputs) {
    bool ok = true;
    for (OutputFile& out : outputs) {
        if (out.fd >= 0 && !sync_output(out)) {
            print_failure(out);
            abandon_output(out);
            ok = false;
        }
    }
    for (OutputFile& out : outputs) {
        if (out.fd < 0) continue;
        if (!rename_output(out)) {
            print_failure(out);
            abandon_output(out);
            ok = false;
            continue;
        }
        release_slot(out.slot);
    }
    int synced = -1;
    for (OutputFile& out : outputs) {
        if (out.fd < 0) continue;
        if (out.dir_fd != synced) sync_dir(out.dir_fd);
        synced = out.dir_fd;
        close_output(out);
    }
    outputs.clear();
    return ok;
}

bool copy_into_output(OutputFile& out, int from_fd, off_t length) {
    off_t in = 0;
    off_t at = 0;
    // In the kernel where it can; by reading and writing where it cannot.
    while (at < length) {
        const ssize_t n =
            copy_file_range(from_fd, &in, out.fd, &at, static_cast<size_t>(length - at), 0);
        if (n > 0) continue;
        if (n == 0) return false;
        if (errno == EINTR) continue;
        if (errno != EXDEV && errno != ENOSYS && errno != EINVAL && errno != EOPNOTSUPP) {
            return false;
        }
        char buffer[kStreamBufferSize];
        while (at < length) {
            const size_t want = static_cast<size_t>(std::min<off_t>(length - at, sizeof buffer));
            const ssize_t got = pread(from_fd, buffer, want, in);
            if (got < 0 && errno == EINTR) continue;
            if (got <= 0) return false;
            for (ssize_t done = 0; done < got;) {
                const ssize_t put =
                    pwrite(out.fd, buffer + done, static_cast<size_t>(got - done), at + done);
                if (put < 0 && errno == EINTR) continue;
                if (put <= 0) return false;
                done += put;
            }
            in += got;
            at += got;
        }
    }
    return true;
}

void abandon_output(OutputFile& out) {
    if (out.slot >= 0) unlinkat(out.dir_fd, temp_base(out), 0);
    close_output(out);
}

void remove_unfinished_outputs() {
    for (Slot& slot : g_slots) {
        if (slot.used) unlinkat(slot.dir_fd, slot.base, 0);
    }
}

}  // namespace tamix
