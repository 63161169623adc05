// A POSIX process: its streams are bytes and its arguments as typed; only the table of open
// files is made ready for the largest batch of outputs.
#include "util/process.hpp"

#include "util/output_file.hpp"
#include "util/system.hpp"

namespace tamix {

namespace {

// Descriptors beyond a whole batch: the inputs, the standard streams, the output in hand.
constexpr rlim_t kBesideBatch = 64;

// Grows the table of open files to hold a whole batch now, while the process has one thread.
// Grown later, with helper threads sharing it, the kernel first waits until every processor
// has passed a scheduling point: 10 to 25 ms on a quiet machine, in the middle of an
// encoding with recovery files (510 files open at once).
void make_room_for_batch() {
    rlimit files{};
    if (getrlimit(RLIMIT_NOFILE, &files) != 0) return;
    rlim_t top = max_batch() + kBesideBatch;
    if (files.rlim_cur != RLIM_INFINITY && top >= files.rlim_cur) top = files.rlim_cur - 1;
    for (const int standard : {2, 1, 0}) {
        const int fd = fcntl(standard, F_DUPFD_CLOEXEC, static_cast<int>(top));
        if (fd >= 0) {
            close(fd);
            return;
        }
    }
}

}  // namespace

char** start_process(int, char** argv) {
    make_room_for_batch();
    return argv;
}

}  // namespace tamix
