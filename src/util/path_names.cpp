// Path and file-name handling.
#include "util/path_names.hpp"

#include "util/name_rules.hpp"
#include "util/system.hpp"
#include "util/text.hpp"

namespace tamix {

std::string absolute_path(const std::string& name) {
    // Windows names a directory with its drive ("C:\\data"), and either separator starts a
    // path at the root of one.
    const char separator = kOnWindows ? '\\' : '/';
    const bool rooted = !name.empty() && (name[0] == '/' || name[0] == separator);
    if (rooted || (kOnWindows && name.size() > 1 && name[1] == ':')) return name;
    char dir[4096];
    if (getcwd(dir, sizeof dir) == nullptr) return name;
    std::string path = dir;
    if (path.back() != '/' && path.back() != separator) path += separator;
    return path + name;
}

NameParts split_path(std::string_view path) {
    NameParts parts;
    const size_t start = file_name_start(path);
    if (start > 0) {
        parts.dir = std::string(path.substr(0, start));
        path.remove_prefix(start);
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
        c = lower_ascii(c);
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
    const std::string fitted = fit_file_name(ext.empty() ? stem : stem + "." + ext);
    return fitted.empty() ? std::string("_") : fitted;
}

std::string short_name_of(std::string_view path) {
    NameParts parts = split_path(path);
    fix_file_name(parts.name, parts.ext);
    // A name that is all extension (".profile") would give hidden part files named ".tmx".
    if (parts.name.empty()) parts.name.push_back('_');
    return parts.ext.empty() ? parts.name : parts.name + "." + parts.ext;
}

std::string_view base_name(std::string_view path) {
    return path.substr(file_name_start(path));
}

namespace {

bool is_continuation(char c) {
    return (static_cast<unsigned char>(c) & 0xC0) == 0x80;
}

// Where to cut text so that no byte at or after n is kept: n, or the start of the UTF-8
// character that n falls inside. Text that is no UTF-8 there is cut at n.
size_t character_start(std::string_view text, size_t n) {
    if (n >= text.size()) return n;
    size_t k = n;
    while (k > 0 && n - k < 3 && is_continuation(text[k])) --k;
    return static_cast<unsigned char>(text[k]) >= 0xC0 ? k : n;
}

}  // namespace

std::string cut_long_name(std::string_view name, size_t max) {
    if (name.size() <= max) return std::string(name);
    const size_t dot = name.rfind('.');
    if (dot != std::string_view::npos && dot > 0 && name.size() - dot < max) {
        const std::string_view ext = name.substr(dot);
        const size_t keep = character_start(name, max - ext.size());
        return std::string(name.substr(0, keep)).append(ext);
    }
    return std::string(name.substr(0, character_start(name, max)));
}

std::string safe_long_name(std::string_view long_name) {
    std::string name;
    for (size_t i = 0; i < long_name.size(); ++i) {
        const char c = long_name[i];
        const auto byte = static_cast<unsigned char>(c);
        // A name that begins with these is hidden, looks like an option or is easily lost.
        if (name.empty() && (c == '.' || c == ' ' || c == '-')) continue;
        // A C1 control character in UTF-8 (U+0080 to U+009F) is one too for a terminal.
        const bool c1 = byte == 0xC2 && i + 1 < long_name.size() &&
                        static_cast<unsigned char>(long_name[i + 1]) <= 0x9F &&
                        static_cast<unsigned char>(long_name[i + 1]) >= 0x80;
        if (c1) ++i;
        name.push_back(c1 || byte < 0x20 || byte == 0x7F || is_path_separator(c) ? '_' : c);
    }
    return fit_file_name(cut_long_name(name, kLongNameMax));
}

}  // namespace tamix
