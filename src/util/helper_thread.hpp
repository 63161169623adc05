// Helper threads of the program's own: started with every signal blocked (the handlers run on
// the thread that owns the outputs) and a small stack of a size given, and waited for.
#pragma once

#include <pthread.h>

#include <cstddef>

namespace tamix {

struct HelperThread {
    pthread_t thread{};
    bool running = false;
};

// Starts work(arg) on a thread with a stack of stack_size bytes; false when it cannot start.
bool start_helper_thread(HelperThread& helper, size_t stack_size, void* (*work)(void*), void* arg);

// Waits for the thread to end; nothing for one that never started.
void join_helper_thread(HelperThread& helper);

}  // namespace tamix
