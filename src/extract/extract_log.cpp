// Placeholder entry point until the operation is built.
#include "extract/extract_log.hpp"

#include <cstdio>

namespace tamix {

int extract_from_log(const std::string&, const std::optional<std::string>&) {
    std::fputs("\aThis operation is not available yet.\n", stdout);
    return 1;
}

}  // namespace tamix
