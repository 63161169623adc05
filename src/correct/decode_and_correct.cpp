// Placeholder entry point until the operation is built.
#include "correct/decode_and_correct.hpp"

#include <cstdio>

namespace tamix {

int decode_and_correct(const std::string&, IndexInfo&) {
    std::fputs("\aThis operation is not available yet.\n", stdout);
    return 1;
}

}  // namespace tamix
