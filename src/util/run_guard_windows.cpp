// The end of a run from outside on Windows: Ctrl-C, Ctrl-Break, a closed console window or
// the end of a session arrive on a thread of the console's own. That thread takes the lock
// that the making of an unfinished output holds, removes the unfinished outputs and ends
// the process; the memory-shortage end is the same as on POSIX.
#include "util/run_guard.hpp"

#include <io.h>

#define WIN32_LEAN_AND_MEAN
#include <windows.h>

#include <cstdio>
#include <cstdlib>
#include <new>

#include "util/console.hpp"
#include "util/exit_code.hpp"
#include "util/output_file.hpp"
#include "util/stem_lock.hpp"
#include "util/system.hpp"

namespace tamix {

namespace {

constexpr char kResetAttributes[] = "\x1B[0m";
// What Windows reports for a program that a Ctrl-C ended.
constexpr UINT kEndedByBreak = 0xC000013A;

volatile LONG g_attributes_changed = 0;

void clean_up_for_the_end() {
    restore_terminal();
    remove_unfinished_outputs();
    remove_held_lock_files();
    if (g_attributes_changed) {
        const int ignored = _write(1, kResetAttributes, sizeof kResetAttributes - 1);
        (void)ignored;
    }
}

BOOL WINAPI on_console_event(DWORD) {
    // Held until the process is gone: the main thread makes no output half-way meanwhile.
    lock_cleanup();
    clean_up_for_the_end();
    TerminateProcess(GetCurrentProcess(), kEndedByBreak);
    return TRUE;
}

void on_failed_allocation() {
    out_of_memory();
}

}  // namespace

void install_run_guards() {
    std::set_new_handler(on_failed_allocation);
    SetConsoleCtrlHandler(on_console_event, TRUE);
}

void set_attributes_changed(bool changed) {
    InterlockedExchange(&g_attributes_changed, changed ? 1 : 0);
}

void out_of_memory() {
    static constexpr char kMessage[] =
        "\aArgh error: Not enough memory present! Can't continue.....\n";
    std::fflush(stdout);
    const int ignored = _write(1, kMessage, sizeof kMessage - 1);
    (void)ignored;
    lock_cleanup();
    clean_up_for_the_end();
    _exit(kNoMemory);
}

// A break arrives on the console's own thread and cleans up under the cleanup lock: holding
// that lock holds the break back.
HeldSignals hold_guarded_signals() {
    lock_cleanup();
    return {};
}

void release_guarded_signals(const HeldSignals&) {
    unlock_cleanup();
}

void hold_break_for_create() {
    lock_cleanup();
}

void release_break_for_create() {
    unlock_cleanup();
}

bool start_quiet_thread(pthread_t& thread, const pthread_attr_t* attr, void* (*work)(void*),
                        void* arg) {
    return pthread_create(&thread, attr, work, arg) == 0;
}

}  // namespace tamix
