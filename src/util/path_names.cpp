// Path and file-name handling.
#include "util/path_names.hpp"

#include <sys/stat.h>
#include <unistd.h>

namespace tamix {

NameParts split_path(std::string_view path) {
    NameParts parts;
    const size_t slash = path.rfind('/');
    if (slash != std::string_view::npos) {
        parts.dir = std::string(path.substr(0, slash + 1));
        path.remove_prefix(slash + 1);
    }
    const size_t dot = path.rfind('.');
    if (dot != std::string_view::npos) {
        parts.ext = std::string(path.substr(dot, 4));
        path = path.substr(0, dot);
    }
    parts.name = std::string(path.substr(0, 8));
    return parts;
}

void fix_name_part(std::string& text) {
    static constexpr std::string_view kUnsafe = " <>=,;:*?&[]()/.\\\"~+@";
    for (char& c : text) {
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
        const auto byte = static_cast<unsigned char>(c);
        if (byte < 0x20 || byte > 0x7E || kUnsafe.find(c) != std::string_view::npos) c = '_';
    }
}

void fix_file_name(std::string& name, std::string& ext) {
    fix_name_part(name);
    if (!ext.empty()) ext.erase(0, 1);
    fix_name_part(ext);
    if (name.size() > 8) name.resize(8);
    if (ext.size() > 3) ext.resize(3);
}

bool file_missing(const std::string& path) {
    struct stat st {};
    if (stat(path.c_str(), &st) != 0 || S_ISDIR(st.st_mode)) return true;
    return S_ISREG(st.st_mode) && access(path.c_str(), R_OK) != 0;
}

bool name_in_use(const std::string& path) {
    struct stat st {};
    return stat(path.c_str(), &st) == 0;
}

bool names_special_file(const std::string& path) {
    struct stat st {};
    return stat(path.c_str(), &st) == 0 && !S_ISREG(st.st_mode);
}

std::string safe_file_name(std::string_view name) {
    std::string stem(name);
    std::string ext;
    const size_t dot = stem.rfind('.');
    if (dot != std::string::npos) {
        ext = stem.substr(dot);
        stem.resize(dot);
    }
    fix_file_name(stem, ext);
    if (stem.empty()) stem.push_back('_');
    return ext.empty() ? stem : stem + "." + ext;
}

}  // namespace tamix
