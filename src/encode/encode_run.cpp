// Placeholder entry point until the operation is built.
#include "encode/encode_run.hpp"

#include <cstdio>

namespace tamix {

int run_encoder(const std::string&, int, const std::optional<std::string>&, int, bool, const std::optional<std::string>&) {
    std::fputs("\aThis operation is not available yet.\n", stdout);
    return 1;
}

}  // namespace tamix
