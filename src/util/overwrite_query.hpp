// Asking before an existing file is overwritten.
#pragma once

#include <string>

#include "util/file_stream.hpp"

namespace tamix {

// Asks before the file called name is overwritten. Returns false when it did not exist or
// the question answered itself (overwrite_assumed, with its notice), true when the user was
// asked and agreed; name may then hold a new name of at most max characters. On a break
// prints "Break.", closes stream (when given) and throws Exit{kUserBreak}; the end of input
// counts as a break.
bool query_overwrite(Stream* stream, std::string& name, bool allow_new_name, size_t max);

// True when overwrite questions answer yes without asking: the assume-yes switch (-y, or
// no terminal), or the answer "always" given to an earlier question of this run.
bool overwrite_assumed();

// Forgets an answer "always": the questions of a new run are asked again (for the tests).
void forget_overwrite_answers();

// Asks for another name for a file that cannot be written under name, with the prompt of a
// refused overwrite; name then holds it (at most max characters). ENTER alone or the end of
// input is a break: "Break." and Exit{kUserBreak}.
void ask_new_name(std::string& name, size_t max);

}  // namespace tamix
