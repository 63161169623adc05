// Asking before an existing file is overwritten.
#pragma once

#include <string>

#include "util/file_stream.hpp"

namespace tamix {

// Asks before the file called name is overwritten. Returns 0 when it did not exist or the
// assume-yes switch answered (with its notice), 1 when the user was asked and agreed; name
// may then hold a new name of at most max characters. On a break prints "Break.", closes
// stream (when given) and throws Exit{10}; the end of input counts as a break.
int query_overwrite(Stream* stream, std::string& name, bool allow_new_name, size_t max);

// Asks for another name for a file that cannot be written under name, with the prompt of a
// refused overwrite; name then holds it (at most max characters). ENTER alone or the end of
// input is a break: "Break." and Exit{10}.
void ask_new_name(std::string& name, size_t max);

}  // namespace tamix
