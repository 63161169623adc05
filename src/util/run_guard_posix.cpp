// Signal handlers and the memory-shortage end: async-signal-safe cleanup, then the end.
#include "util/run_guard.hpp"

#include <signal.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <new>

#include "util/console.hpp"
#include "util/exit_code.hpp"
#include "util/output_file.hpp"
#include "util/stem_lock.hpp"

namespace tamix {

namespace {

constexpr char kResetAttributes[] = "\x1B[0m";

volatile sig_atomic_t g_attributes_changed = 0;

// Only async-signal-safe calls: tcsetattr, unlinkat, unlink and write.
void clean_up_for_the_end() {
    restore_terminal();
    remove_unfinished_outputs();
    remove_held_lock_files();
    if (g_attributes_changed) {
        const ssize_t ignored = write(STDOUT_FILENO, kResetAttributes, sizeof kResetAttributes - 1);
        (void)ignored;
    }
}

extern "C" void on_signal(int sig) {
    const int saved_errno = errno;
    clean_up_for_the_end();
    // SA_RESETHAND has put the default action back and SA_NODEFER leaves the signal
    // unblocked, so raising it again ends the process with it.
    raise(sig);
    errno = saved_errno;
}

void on_failed_allocation() {
    out_of_memory();
}

}  // namespace

void install_run_guards() {
    std::set_new_handler(on_failed_allocation);
    struct sigaction action {};
    action.sa_handler = on_signal;
    action.sa_flags = SA_RESETHAND | SA_NODEFER;
    sigemptyset(&action.sa_mask);
    // A second signal waits until the first has cleaned up.
    for (const int sig : kGuardedSignals) sigaddset(&action.sa_mask, sig);
    for (const int sig : kGuardedSignals) {
        sigdelset(&action.sa_mask, sig);
        struct sigaction old {};
        if (sigaction(sig, nullptr, &old) == 0 && old.sa_handler != SIG_IGN) {
            sigaction(sig, &action, nullptr);
        }
        sigaddset(&action.sa_mask, sig);
    }
}

void set_attributes_changed(bool changed) {
    g_attributes_changed = changed ? 1 : 0;
}

void out_of_memory() {
    static constexpr char kMessage[] =
        "\aArgh error: Not enough memory present! Can't continue.....\n";
    // What is buffered goes first; flushing needs no allocation, the message none either.
    std::fflush(stdout);
    const ssize_t ignored = write(STDOUT_FILENO, kMessage, sizeof kMessage - 1);
    (void)ignored;
    clean_up_for_the_end();
    _exit(kNoMemory);
}

HeldSignals hold_guarded_signals() {
    HeldSignals held;
    sigset_t ending;
    sigemptyset(&ending);
    for (const int sig : kGuardedSignals) sigaddset(&ending, sig);
    pthread_sigmask(SIG_BLOCK, &ending, &held.old);
    return held;
}

void release_guarded_signals(const HeldSignals& held) {
    pthread_sigmask(SIG_SETMASK, &held.old, nullptr);
}

void hold_break_for_create() {}

void release_break_for_create() {}

bool start_quiet_thread(pthread_t& thread, const pthread_attr_t* attr, void* (*work)(void*),
                        void* arg) {
    sigset_t all;
    sigset_t old;
    sigfillset(&all);
    pthread_sigmask(SIG_BLOCK, &all, &old);
    const bool started = pthread_create(&thread, attr, work, arg) == 0;
    pthread_sigmask(SIG_SETMASK, &old, nullptr);
    return started;
}

}  // namespace tamix
