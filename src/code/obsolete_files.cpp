// The kill switch: deleting the files that a finished decode or correction has made obsolete.
#include "code/obsolete_files.hpp"

#include <algorithm>
#include <array>
#include <cstdio>
#include <optional>
#include <string>
#include <vector>

#include "util/file_system.hpp"
#include "util/switches.hpp"

namespace tamix {

namespace {

constexpr int kMissesEndingSeries = 5;  // a sixth miss in a row ends a series
constexpr int kStemsAtOnce = 5;         // the kinds one pass goes through, misses carried over

struct KillCount {
    int misses = 0;
    int attempts = 0;
};

// A candidate that is one of the files to keep (under any name) is there but stays.
bool is_kept(const std::string& path, const std::vector<FileId>& keep) {
    const std::optional<FileInfo> info = file_info(path, false);
    if (!info) return false;
    for (const FileId& id : keep) {
        if (id == info->id) return true;
    }
    return false;
}

// Deletes one candidate; returns false when the series ends here. Each file deleted is
// named as it was deleted, directory and all.
bool kill_candidate(const std::string& path, KillCount& count, const std::vector<FileId>& keep) {
    if (is_kept(path, keep)) {
        count.misses = 0;
        return true;
    }
    // unlink, not remove: a directory of that name is never taken away.
    if (remove_file(path)) {
        count.misses = 0;
        ++count.attempts;
        if (g_plain_output) {
            std::printf("Deleted: '%s'\n", path.c_str());
        } else {
            // A line each, so that every file deleted stays on the screen.
            std::printf("Deleting: %s\n", path.c_str());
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
               KillCount& count, const std::vector<FileId>& keep) {
    const std::string path = std::string(prefix).append(stem);
    if (ext.size() == 3) {
        kill_candidate(path + "." + std::string(ext), count, keep);
        return;
    }
    for (unsigned number = 1; number <= kMaxSeriesNumber; ++number) {
        if (!kill_candidate(numbered_name(path, ext[0], number), count, keep)) break;
    }
}

std::vector<FileId> ids_of(const std::vector<std::string>& names) {
    std::vector<FileId> ids;
    for (const std::string& name : names) {
        if (const std::optional<FileInfo> info = file_info(name)) ids.push_back(info->id);
    }
    return ids;
}

}  // namespace

void kill_obsolete_file(const std::string& path, const std::vector<std::string>& keep) {
    KillCount count;
    kill_candidate(path, count, ids_of(keep));
}

void kill_obsolete_files(std::string_view stem, std::string_view prefix,
                         std::initializer_list<std::string_view> ext_stems, KillLayout layout,
                         const std::vector<std::string>& keep) {
    const std::vector<FileId> kept = ids_of(keep);
    KillCount count;
    if (layout != KillLayout::closes_block) std::fputs("\n", stdout);
    int stems = 0;
    for (const std::string_view ext : ext_stems) {
        if (ext.empty() || ++stems > kStemsAtOnce) break;
        kill_stem(stem, prefix, ext, count, kept);
    }
    if (count.attempts > 0 && layout != KillLayout::opens_block) std::fputs("\n", stdout);
}

void kill_run_files(std::string_view stem, std::string_view prefix, KillRun run,
                    const std::vector<std::string>& keep) {
    // The kinds of the run in the table's order, five to a pass; the first pass opens the
    // block of deletion lines, the last closes it.
    std::vector<std::string_view> stems;
    for (const FileKindRow& row : kFileKinds) {
        if ((row.killed_by & run) == 0) continue;
        stems.push_back(row.ext.empty() ? std::string_view(&row.series, 1) : row.ext);
    }
    for (size_t first = 0; first < stems.size(); first += kStemsAtOnce) {
        std::array<std::string_view, kStemsAtOnce> pass{};
        std::copy_n(stems.begin() + static_cast<long>(first),
                    std::min<size_t>(kStemsAtOnce, stems.size() - first), pass.begin());
        const bool opens = first == 0;
        const bool closes = first + kStemsAtOnce >= stems.size();
        const KillLayout layout = opens && closes ? KillLayout::whole_block
                                  : opens         ? KillLayout::opens_block
                                                  : KillLayout::closes_block;
        kill_obsolete_files(stem, prefix, {pass[0], pass[1], pass[2], pass[3], pass[4]}, layout,
                            keep);
    }
}

}  // namespace tamix
