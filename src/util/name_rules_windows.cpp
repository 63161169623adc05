// Windows names: "\" and "/" separate, "C:" names a drive; a name holds none of <>:"|?*, ends
// in neither a dot nor a blank, and is no device name.
#include "util/name_rules.hpp"

#include <array>

#include "util/text.hpp"

namespace tamix {

namespace {

constexpr std::string_view kNotInNames = "<>:\"|?*\\/";

constexpr std::array<std::string_view, 22> kDeviceNames = {
    "CON",  "PRN",  "AUX",  "NUL",  "COM1", "COM2", "COM3", "COM4", "COM5", "COM6", "COM7",
    "COM8", "COM9", "LPT1", "LPT2", "LPT3", "LPT4", "LPT5", "LPT6", "LPT7", "LPT8", "LPT9"};

bool has_drive(std::string_view path) {
    return path.size() >= 2 && path[1] == ':' &&
           ((path[0] >= 'A' && path[0] <= 'Z') || (path[0] >= 'a' && path[0] <= 'z'));
}

// "nul", "Con.txt", "com1 .log": Windows opens the device for each of them.
bool is_device_name(std::string_view name) {
    std::string_view stem = name.substr(0, name.find('.'));
    while (!stem.empty() && stem.back() == ' ') stem.remove_suffix(1);
    const std::string upper = upper_case(std::string(stem));
    for (const std::string_view device : kDeviceNames) {
        if (upper == device) return true;
    }
    return false;
}

}  // namespace

bool is_path_separator(char c) {
    return c == '/' || c == '\\';
}

size_t file_name_start(std::string_view path) {
    const size_t slash = path.find_last_of("/\\");
    if (slash != std::string_view::npos) return slash + 1;
    return has_drive(path) ? 2 : 0;
}

bool names_a_path(std::string_view name) {
    return name.find_first_of("/\\") != std::string_view::npos || has_drive(name);
}

std::string fit_file_name(std::string_view name) {
    std::string out;
    for (const char c : name) {
        const auto byte = static_cast<unsigned char>(c);
        out.push_back(byte < 0x20 || kNotInNames.find(c) != std::string_view::npos ? '_' : c);
    }
    while (!out.empty() && (out.back() == '.' || out.back() == ' ')) out.pop_back();
    if (!out.empty() && is_device_name(out)) out = "_" + out;
    return out;
}

}  // namespace tamix
