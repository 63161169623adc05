// Packed time stamps in square brackets.
#include "code/stamp_text.hpp"

#include <cstdio>

namespace tamix {

std::string stamp_text(uint32_t stamp) {
    // The longest text, brackets, 8 digits and terminator, takes 11 characters.
    char text[16];
    std::snprintf(text, sizeof text, "[%lX]", static_cast<unsigned long>(stamp));
    return text;
}

bool read_stamp_text(std::string_view text, uint32_t& stamp) {
    // sscanf needs a terminating null, which a string_view need not have.
    const std::string terminated(text);
    unsigned long value = 0;
    if (std::sscanf(terminated.c_str(), "[%lx]", &value) != 1) return false;
    stamp = static_cast<uint32_t>(value);
    return true;
}

}  // namespace tamix
