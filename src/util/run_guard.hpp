// What ends a run from outside its own checks: the signals of a user or the system, and a
// memory shortage. Both end it as a break does: the terminal mode restored and every
// unfinished output removed; committed files (the metafile among them) stay as they are.
#pragma once

#include <pthread.h>

#include "util/system.hpp"

namespace tamix {

// The signals that end a run as a break does; SIGPIPE comes when the reader of standard output
// has gone (tamix ... | head) while an output is still unfinished.
inline constexpr int kGuardedSignals[] = {SIGINT, SIGTERM, SIGHUP, SIGQUIT, SIGPIPE};

// Installs the handlers of the guarded signals (a signal ignored at start
// stays ignored) and the handler of a failed allocation. A signal cleans up and is then
// raised again with its default action, so the caller sees the run ended by it.
void install_run_guards();

// Tells the guards that the terminal's text attributes must be reset on the way out.
void set_attributes_changed(bool changed);

// The guarded signals held back while a batch of outputs takes its names, so that a break
// leaves the whole batch or none of it; given back by release_guarded_signals.
struct HeldSignals {
    sigset_t old{};
};
HeldSignals hold_guarded_signals();
void release_guarded_signals(const HeldSignals& held);

// Held while a fresh output is recorded and made. A break on POSIX interrupts this thread,
// and the name recorded first is enough; on Windows it runs on a thread of its own, which must
// not clean up between the two.
void hold_break_for_create();
void release_break_for_create();

// Starts a helper thread that runs work(arg) with every signal blocked, so that the handlers
// run on the thread that owns the outputs. False when the thread cannot start.
bool start_quiet_thread(pthread_t& thread, const pthread_attr_t* attr, void* (*work)(void*),
                        void* arg);

// Prints the not-enough-memory message, cleans up like a break and ends the program with
// exit code 12. It works without allocating, so it serves where nothing can be allocated
// any more (an exception then could not even be thrown).
[[noreturn]] void out_of_memory();

}  // namespace tamix
