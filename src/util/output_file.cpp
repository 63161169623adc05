// Outputs written under fresh names and renamed into place, and the fixed table of the
// names not yet committed that a signal handler can remove.
#include "util/output_file.hpp"

#include <algorithm>
#include <array>
#include <cassert>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <utility>

#include "util/file_stamp.hpp"
#include "util/helper_thread.hpp"
#include "util/name_slots.hpp"
#include "util/run_guard.hpp"
#include "util/system.hpp"

namespace tamix {

namespace {

constexpr std::string_view kTempEnd = ".unfinished";
constexpr size_t kRandomChars = 6;
constexpr int kCreateTries = 100;
constexpr size_t kLargestBatch = 510;  // 255 part files and their recovery files
constexpr int kSlots = static_cast<int>(kLargestBatch) + 16;  // a batch, and a few besides
constexpr size_t kSyncHelpers = 15;             // threads that sync a batch besides its owner
constexpr size_t kSyncHelperStack = 64 * 1024;  // each needs only a few frames
constexpr size_t kOutputBuffer = 65536;         // a part file of 512 lines goes out in one write
constexpr long kWriteBehind = 1 << 20;          // a large output goes to disk a MiB at a time

// The fresh names not yet committed, each with its directory.
NameSlot g_slots[kSlots];

int take_slot(int dir_fd, const std::string& base) {
    return take_name_slot(g_slots, dir_fd, base);
}

void release_slot(int& slot) {
    release_name_slot(g_slots, slot);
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

// Opens the fresh file and records it; -1 with errno set on failure. The name is recorded
// before the file is made, so that a signal handler running at any moment finds every file
// made; a name that turns out to be taken is dropped again.
int create_fresh(OutputFile& out, std::string_view base) {
    for (int tries = 0; tries < kCreateTries; ++tries) {
        const std::string temp = fresh_base(base);
        hold_break_for_create();
        out.slot = take_slot(out.dir_fd, temp);
        if (out.slot < 0) {
            release_break_for_create();
            errno = EMFILE;
            return -1;
        }
        const int fd = openat(out.dir_fd, temp.c_str(),
                              O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0666);
        const int error = errno;
        if (fd < 0) release_slot(out.slot);
        release_break_for_create();
        if (fd < 0) {
            errno = error;
            if (error == EEXIST) continue;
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

// Stops the helper that syncs behind the writer; the errno of a sync of its that failed, or 0.
int stop_syncing_behind(OutputFile& out) {
    return out.sync_behind ? stop_sync_behind(*out.sync_behind) : 0;
}

// Closes what is left open once the output is committed or removed.
void close_output(OutputFile& out) {
    stop_syncing_behind(out);
    close_stream(out.stream);
    if (out.fd >= 0) close(out.fd);
    out.fd = -1;
    release_slot(out.slot);
    close_dir(out);
}

const char* temp_base(const OutputFile& out) {
    return g_slots[out.slot].name;
}

// Notes the mode of the regular file that the final name holds, which the output keeps. A
// directory of that name can never be replaced: false with errno EISDIR.
bool probe_final(OutputFile& out) {
    out.replaced = 0;
    const std::string base(base_part(out.final_name));
    struct stat st {};
    if (fstatat(out.dir_fd, base.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) return true;
    if (S_ISDIR(st.st_mode)) {
        errno = EISDIR;
        return false;
    }
    if (S_ISREG(st.st_mode)) out.replaced = st.st_mode;
    return true;
}

// Finishes the output when needed and gives it the permission bits of the file it replaces.
// After a failed sync, here or on the helper syncing behind, it fails for good: the file system
// reports a failure only once, and a later sync that succeeds does not bring back what the
// failed one lost.
bool prepare_output(OutputFile& out) {
    if (!out.finished && !finish_output(out)) return false;
    if (out.sync_error != 0) {
        errno = out.sync_error;
        return false;
    }
    if (out.replaced == 0) return true;
    struct stat now {};
    return fstat(out.fd, &now) == 0 && ((out.replaced & 0777) == (now.st_mode & 0777) ||
                                        fchmod(out.fd, out.replaced & 0777) == 0);
}

bool sync_output(OutputFile& out) {
    if (!prepare_output(out)) return false;
    if (fsync(out.fd) == 0) return true;
    out.sync_error = errno;
    return false;
}

// The syncs of one batch. The calling thread and up to kSyncHelpers helpers each take every
// count-th output from their own first one on: every run splits the same outputs the same way.
struct SyncShare {
    const OutputFile* outputs = nullptr;
    int* errors = nullptr;  // errno of each output's sync, 0 when it is on disk
    size_t size = 0;
    size_t first = 0;
    size_t step = 1;
};

void sync_share(const SyncShare& share) {
    for (size_t i = share.first; i < share.size; i += share.step) {
        const int fd = share.outputs[i].fd;
        if (fd >= 0 && fsync(fd) != 0) share.errors[i] = errno;
    }
}

extern "C" void* run_sync_helper(void* share) {
    sync_share(*static_cast<const SyncShare*>(share));
    return nullptr;
}

// Syncs every open output of the list together: from this thread and from helpers with a
// small stack and every signal blocked (a handler runs on the thread that owns the outputs).
// The file system then puts many of them on disk with one flush of the device. The shares of
// helpers that cannot start (a limit of threads or of address space) are synced here, one
// after the other. Returns when every sync has returned; errors gets each one's errno.
void sync_outputs(const std::vector<OutputFile>& outputs, std::vector<int>& errors) {
    const size_t threads = std::min(kSyncHelpers + 1, outputs.size());
    std::array<SyncShare, kSyncHelpers + 1> shares;
    for (size_t t = 0; t < threads; ++t) {
        shares[t] = SyncShare{outputs.data(), errors.data(), outputs.size(), t, threads};
    }
    std::array<HelperThread, kSyncHelpers> helpers{};
    for (size_t t = 1; t < threads; ++t) {
        start_helper_thread(helpers[t - 1], kSyncHelperStack, run_sync_helper, &shares[t]);
    }
    sync_share(shares[0]);
    for (size_t t = 1; t < threads; ++t) {
        if (!helpers[t - 1].running) sync_share(shares[t]);
    }
    for (HelperThread& helper : helpers) join_helper_thread(helper);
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
      replaced(other.replaced),
      finished(other.finished),
      sync_error(other.sync_error),
      sync_behind(std::move(other.sync_behind)) {}

OutputFile& OutputFile::operator=(OutputFile&& other) noexcept {
    if (this != &other) {
        abandon_output(*this);
        final_name = std::move(other.final_name);
        temp_name = std::move(other.temp_name);
        stream = std::move(other.stream);
        fd = std::exchange(other.fd, -1);
        dir_fd = std::exchange(other.dir_fd, -1);
        slot = std::exchange(other.slot, -1);
        replaced = other.replaced;
        finished = other.finished;
        sync_error = other.sync_error;
        sync_behind = std::move(other.sync_behind);
    }
    return *this;
}

OutputFile::~OutputFile() {
    abandon_output(*this);
}

bool create_output(OutputFile& out, const std::string& final_name, bool text, bool final_absent) {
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
    if (!final_absent && !probe_final(out)) {
        close_dir(out);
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
    // The stream writes through the output's own descriptor, a whole part file at a time, and
    // a large output goes to disk while it is written.
    out.stream = stream_on_fd(fd, text, kOutputBuffer);
    out.stream.write_behind = kWriteBehind;
    out.sync_behind = std::make_unique<SyncBehind>();
    out.sync_behind->fd = fd;
    out.stream.step_stored = {note_stored_step, out.sync_behind.get()};
    return true;
}

bool finish_output(OutputFile& out, uint32_t stamp) {
    if (out.fd < 0) return false;
    if (!close_stream(out.stream)) return false;
    // Every byte is stored: the helper is done. What it failed to sync fails the commit.
    if (const int error = stop_syncing_behind(out)) out.sync_error = error;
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
        const mode_t old_replaced = out.replaced;
        out.final_name = final_name;
        if (probe_final(out) && sync_output(out) && rename_output(out)) {
            release_slot(out.slot);
            sync_dir(out.dir_fd);
            close_output(out);
            return true;
        }
        print_failure(out);
        out.final_name = old_name;
        out.replaced = old_replaced;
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
    const auto fail = [&ok](OutputFile& out) {
        print_failure(out);
        abandon_output(out);
        ok = false;
    };
    for (OutputFile& out : outputs) {
        if (out.fd >= 0 && !prepare_output(out)) fail(out);
    }
    // No output is renamed before every sync of the batch has returned.
    std::vector<int> errors(outputs.size(), 0);
    sync_outputs(outputs, errors);
    for (size_t i = 0; i < outputs.size(); ++i) {
        if (outputs[i].fd < 0 || errors[i] == 0) continue;
        errno = errors[i];
        fail(outputs[i]);
    }
    // A signal waits while the batch takes its names: a break leaves the whole batch or none
    // of it, never new files of it beside old ones of an earlier run.
    const HeldSignals held = hold_guarded_signals();
    for (OutputFile& out : outputs) {
        if (out.fd < 0) continue;
        if (!rename_output(out)) {
            fail(out);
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
    release_guarded_signals(held);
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

std::optional<std::string> unfinished_final_name(std::string_view name) {
    const size_t tail = 1 + kRandomChars + kTempEnd.size();
    if (name.size() <= tail || !name.ends_with(kTempEnd)) return std::nullopt;
    const std::string_view random =
        name.substr(name.size() - kRandomChars - kTempEnd.size(), kRandomChars);
    const auto letter_or_digit = [](char c) {
        return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9');
    };
    if (name[name.size() - tail] != '.' ||
        !std::all_of(random.begin(), random.end(), letter_or_digit)) {
        return std::nullopt;
    }
    return std::string(name.substr(0, name.size() - tail));
}

std::vector<UnfinishedOutput> unfinished_outputs(
    const std::function<bool(std::string_view)>& wanted) {
    std::vector<UnfinishedOutput> found;
    DIR* dir = opendir(".");
    if (!dir) return found;
    while (const dirent* entry = readdir(dir)) {
        const std::string_view name = entry->d_name;
        const std::optional<std::string> final_name = unfinished_final_name(name);
        if (!final_name || !wanted(*final_name)) continue;
        const auto ours = [&](const NameSlot& slot) {
            return slot.used && slot.fd == AT_FDCWD && name == slot.name;
        };
        if (std::any_of(std::begin(g_slots), std::end(g_slots), ours)) continue;
        found.push_back({std::string(name), *final_name});
    }
    closedir(dir);
    return found;
}

void remove_unfinished_outputs() {
    for (NameSlot& slot : g_slots) {
        if (slot.used) unlinkat(slot.fd, slot.name, 0);
    }
}

}  // namespace tamix
