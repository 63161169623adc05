// Placeholder entry point until the operation is built.
#include "join/join_reports.hpp"

#include <cstdio>

namespace tamix {

int join_report_series(const std::optional<std::string>&, const std::optional<std::string>&) {
    std::fputs("\aThis operation is not available yet.\n", stdout);
    return 1;
}

}  // namespace tamix
