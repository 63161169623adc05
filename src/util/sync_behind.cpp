// The helper that syncs a large output behind its writer.
#include "util/sync_behind.hpp"

#include <cerrno>

#include "util/system.hpp"

namespace tamix {

namespace {

constexpr size_t kStack = 64 * 1024;  // a few frames and a system call

extern "C" void* run_sync_behind(void* arg) {
    SyncBehind& sync = *static_cast<SyncBehind*>(arg);
    std::unique_lock<std::mutex> hold(sync.lock);
    for (;;) {
        sync.wake.wait(hold, [&sync] { return sync.stop || sync.stored > sync.synced; });
        if (sync.stop) break;
        // Taken under the lock before the sync, so bytes stored while fdatasync runs are not
        // counted as covered: with target 100 and stored grown to 150 meanwhile, the next wait
        // returns at once.
        const int64_t target = sync.stored;
        hold.unlock();
        const int result = fdatasync(sync.fd);
        const int error = errno;
        hold.lock();
        if (result != 0 && sync.error == 0) sync.error = error;
        // Moves on after a failed sync too; otherwise the wait would return at once and the loop
        // would spin on the same target.
        sync.synced = target;
    }
    return nullptr;
}

}  // namespace

bool note_stored_step(void* sync_behind, int64_t stored) {
    SyncBehind& sync = *static_cast<SyncBehind*>(sync_behind);
    if (!sync.tried) {
        sync.tried = true;
        // Set without the lock, as the helper that shares these fields starts only on the next
        // line.
        sync.stored = stored;
        return start_helper_thread(sync.helper, kStack, run_sync_behind, &sync);
    }
    if (!sync.helper.running) return false;
    {
        const std::lock_guard<std::mutex> hold(sync.lock);
        sync.stored = stored;
    }
    sync.wake.notify_one();
    return true;
}

int stop_sync_behind(SyncBehind& sync) {
    if (!sync.helper.running) return sync.error;
    {
        const std::lock_guard<std::mutex> hold(sync.lock);
        sync.stop = true;
    }
    sync.wake.notify_one();
    join_helper_thread(sync.helper);
    return sync.error;
}

}  // namespace tamix
