// Starting and waiting for the helper threads.
#include "util/helper_thread.hpp"

#include "util/run_guard.hpp"

namespace tamix {

// When the attributes cannot be set up, the thread is still started, with the default stack size
// in place of stack_size.
bool start_helper_thread(HelperThread& helper, size_t stack_size, void* (*work)(void*), void* arg) {
    pthread_attr_t attr;
    const bool sized = pthread_attr_init(&attr) == 0;
    if (sized) pthread_attr_setstacksize(&attr, stack_size);
    helper.running = start_quiet_thread(helper.thread, sized ? &attr : nullptr, work, arg);
    if (sized) pthread_attr_destroy(&attr);
    return helper.running;
}

// Clearing running makes a second call harmless; joining one thread twice is undefined.
void join_helper_thread(HelperThread& helper) {
    if (helper.running) pthread_join(helper.thread, nullptr);
    helper.running = false;
}

}  // namespace tamix
