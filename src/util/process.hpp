// What the program sets up before the run: standard input and output passing bytes as they
// are, the arguments in UTF-8, a time zone the C runtime can read, and (on POSIX) room in
// the table of open files for the largest batch of outputs.
#pragma once

namespace tamix {

// Returns the arguments to run with: argv itself on POSIX; on Windows the command line
// again in UTF-8 (argv holds it in the ANSI code page), in storage kept for the run.
char** start_process(int argc, char** argv);

}  // namespace tamix
