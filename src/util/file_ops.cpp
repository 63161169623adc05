// Deleting the files that a finished decode or correction has made obsolete.
#include "util/file_ops.hpp"

#include <unistd.h>

#include <cstdio>
#include <string>

#include "util/switches.hpp"

namespace tamix {

namespace {

constexpr int kMissesEndingSeries = 5;  // a sixth miss in a row ends a series

struct KillCount {
    int misses = 0;
    int attempts = 0;
};

// Deletes one candidate; returns false when the series ends here.
bool kill_candidate(const std::string& path, KillCount& count) {
    // unlink, not remove: a directory of that name is never taken away.
    if (unlink(path.c_str()) == 0) {
        count.misses = 0;
        ++count.attempts;
        if (!g_plain_output) {
            std::printf("Deleting: %s\r", path.c_str());
            std::fflush(stdout);
        }
        return true;
    }
    if (count.misses == kMissesEndingSeries) {
        count.misses = 0;
        return false;
    }
    ++count.misses;
    ++count.attempts;
    return true;
}

void kill_stem(std::string_view stem, std::string_view prefix, std::string_view ext,
               KillCount& count) {
    std::string path;
    path.append(prefix).append(stem).append(".").append(ext);
    if (ext.size() == 3) {
        kill_candidate(path, count);
    } else {
        const size_t base = path.size();
        for (int number = 1; number <= 255; ++number) {
            char digits[3];
            std::snprintf(digits, sizeof digits, "%02x", number);
            path.resize(base);
            path.append(digits);
            if (!kill_candidate(path, count)) break;
        }
    }
    if (g_plain_output) {
        std::printf("Deleted: '%.*s.%.*s%s'\n", static_cast<int>(stem.size()), stem.data(),
                    static_cast<int>(ext.size()), ext.data(), ext.size() == 3 ? "" : "XX");
    }
}

}  // namespace

void kill_obsolete_files(std::string_view stem, std::string_view prefix,
                         std::initializer_list<std::string_view> ext_stems, int layout_mode) {
    KillCount count;
    if (layout_mode != 2) std::fputs("\n", stdout);
    int stems = 0;
    for (const std::string_view ext : ext_stems) {
        if (ext.empty() || ++stems > 5) break;
        kill_stem(stem, prefix, ext, count);
    }
    if (count.attempts > 0 && layout_mode != 1) std::fputs("\n", stdout);
}

}  // namespace tamix
