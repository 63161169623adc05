// Placeholder entry point until the operation is built.
#include "decode/error_report.hpp"

#include <cstdio>

namespace tamix {

int recreate_error_report(const std::string&, IndexInfo&) {
    std::fputs("\aThis operation is not available yet.\n", stdout);
    return 1;
}

}  // namespace tamix
