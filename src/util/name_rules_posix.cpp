// POSIX names: "/" separates, every other byte but NUL may stand in a name.
#include "util/name_rules.hpp"

namespace tamix {

bool is_path_separator(char c) {
    return c == '/';
}

size_t file_name_start(std::string_view path) {
    const size_t slash = path.rfind('/');
    return slash == std::string_view::npos ? 0 : slash + 1;
}

bool names_a_path(std::string_view name) {
    return name.find('/') != std::string_view::npos;
}

std::string fit_file_name(std::string_view name) {
    return std::string(name);
}

}  // namespace tamix
