// A large output put on disk while it is still being written: a helper thread syncs the file
// after each step the stream stores, so that the sync before the file takes its name waits
// only for the last step and the device flushes little at that point.
#pragma once

#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>

#include "util/helper_thread.hpp"

namespace tamix {

struct SyncBehind {
    int fd = -1;
    HelperThread helper;
    std::mutex lock;
    std::condition_variable wake;
    int64_t stored = 0;  // bytes the stream has stored
    int64_t synced = 0;  // bytes the helper's last sync covered
    bool stop = false;
    bool tried = false;  // a helper was asked for; it is never asked for twice
    int error = 0;       // errno of the helper's first failed sync
};

// Notes that the file holds stored bytes; the first call starts the helper. True when the
// helper runs and syncs them; where none can start (a limit of threads or of address space)
// false, and the final sync does all of it. Made to be a stream's step_stored.
bool note_stored_step(void* sync_behind, int64_t stored);

// Stops the helper and waits for its sync in progress. Returns the errno of any sync of the
// helper's that failed, 0 when none did: a failure the helper saw is not reported again by a
// later sync of the same file, so the caller must take it as its own.
int stop_sync_behind(SyncBehind& sync);

}  // namespace tamix
