// What ends a run from outside its own checks: the signals of a user or the system, and a
// memory shortage. Both end it as a break does: the terminal mode restored and every
// unfinished output removed; committed files (the metafile among them) stay as they are.
#pragma once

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

// Prints the not-enough-memory message, cleans up like a break and ends the program with
// exit code 12. It works without allocating, so it serves where nothing can be allocated
// any more (an exception then could not even be thrown).
[[noreturn]] void out_of_memory();

}  // namespace tamix
