// Naming the decoded file.
#include "decode/result_name.hpp"

#include "code/file_kinds.hpp"
#include "util/path_names.hpp"

namespace tamix {

// Picks the decoded file's name, testing the long name against the stem's family after cleaning,
// since the cleaned form is what is returned.
std::string result_name(const IndexInfo& info, std::string_view stem) {
    if (info.long_name != info.short_name) {
        const std::string name = safe_long_name(info.long_name);
        if (!name.empty() && !is_family_name(name, stem)) return name;
    }
    return safe_file_name(info.short_name);
}

}  // namespace tamix
