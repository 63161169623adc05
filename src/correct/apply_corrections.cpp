// Placeholder entry point until the operation is built.
#include "correct/apply_corrections.hpp"

#include <cstdio>

namespace tamix {

int apply_corrections(const std::string&, int, int, IndexInfo&) {
    std::fputs("\aThis operation is not available yet.\n", stdout);
    return 1;
}

}  // namespace tamix
