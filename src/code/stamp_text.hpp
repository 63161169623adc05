// The packed time stamp as TAMIX's text lines carry it, in square brackets: "[5D9493C0]" in a
// footer line, after a report's lists and in a correction file's title line.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace tamix {

// "[%lX]": upper-case hexadecimal without leading zeros; "[0]" for no stamp.
std::string stamp_text(uint32_t stamp);

// The stamp of "[" and hexadecimal digits at the start of text (read as the scan format
// "[%lx]" reads it); false when text begins with none. A value beyond 32 bits keeps its low
// 32 bits of the longest the scan can read.
bool read_stamp_text(std::string_view text, uint32_t& stamp);

}  // namespace tamix
