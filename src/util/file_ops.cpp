// Deleting obsolete files, copying and replacing files, deleting an unfinished output.
#include "util/file_ops.hpp"

#include <sys/stat.h>
#include <unistd.h>

#include <array>
#include <cstdio>
#include <vector>

#include "util/exit_code.hpp"
#include "util/file_stamp.hpp"
#include "util/switches.hpp"

namespace tamix {

namespace {

constexpr int kMissesEndingSeries = 5;  // a sixth miss in a row ends a series

struct KillCount {
    int misses = 0;
    int attempts = 0;
};

struct FileId {
    dev_t dev;
    ino_t ino;
};

// A candidate that is one of the files to keep (under any name) is there but stays.
bool is_kept(const std::string& path, const std::vector<FileId>& keep) {
    struct stat st {};
    if (lstat(path.c_str(), &st) != 0) return false;
    for (const FileId& id : keep) {
        if (id.dev == st.st_dev && id.ino == st.st_ino) return true;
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
    if (unlink(path.c_str()) == 0) {
        count.misses = 0;
        ++count.attempts;
        if (g_plain_output) {
            std::printf("Deleted: '%s'\n", path.c_str());
        } else {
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
               KillCount& count, const std::vector<FileId>& keep) {
    std::string path;
    path.append(prefix).append(stem).append(".").append(ext);
    if (ext.size() == 3) {
        kill_candidate(path, count, keep);
        return;
    }
    const size_t base = path.size();
    for (int number = 1; number <= 255; ++number) {
        char digits[3];
        std::snprintf(digits, sizeof digits, "%02x", number);
        path.resize(base);
        path.append(digits);
        if (!kill_candidate(path, count, keep)) break;
    }
}

std::vector<FileId> ids_of(const std::vector<std::string>& names) {
    std::vector<FileId> ids;
    for (const std::string& name : names) {
        struct stat st {};
        if (stat(name.c_str(), &st) == 0) ids.push_back({st.st_dev, st.st_ino});
    }
    return ids;
}

}  // namespace

void kill_obsolete_file(const std::string& path, const std::vector<std::string>& keep) {
    KillCount count;
    kill_candidate(path, count, ids_of(keep));
}

void kill_obsolete_files(std::string_view stem, std::string_view prefix,
                         std::initializer_list<std::string_view> ext_stems, int layout_mode,
                         const std::vector<std::string>& keep) {
    const std::vector<FileId> kept = ids_of(keep);
    KillCount count;
    if (layout_mode != 2) std::fputs("\n", stdout);
    int stems = 0;
    for (const std::string_view ext : ext_stems) {
        if (ext.empty() || ++stems > 5) break;
        kill_stem(stem, prefix, ext, count, kept);
    }
    if (count.attempts > 0 && layout_mode != 1) std::fputs("\n", stdout);
}

int copy_file(const std::string& destination, const std::string& source, uint32_t stamp) {
    Stream in = open_stream(source, "rb");
    if (!in) {
        std::printf("\a\n'%s': Can't open. Break.\n", source.c_str());
        return kNotFound;
    }
    Stream out = open_stream(destination, "wb");
    if (!out) {
        std::printf("\a\n'%s': Can't open. Break.\n", destination.c_str());
        return kNotFound;
    }
    std::array<unsigned char, kStreamBufferSize> buffer;
    bool written = true;
    for (;;) {
        const size_t got = read_bytes(in, buffer.data(), buffer.size());
        if (got == 0) break;
        const std::string_view chunk(reinterpret_cast<const char*>(buffer.data()), got);
        if (!put_bytes(out, chunk)) {
            written = false;
            break;
        }
    }
    const bool read_failed = std::ferror(in.fp) != 0;
    close_stream(in);
    // A failed final flush loses data just as a failed write does.
    if (!close_stream(out) || !written || read_failed) {
        std::printf("\a\nFatal error. Can't write '%s'! Break.\n", destination.c_str());
        throw Exit{kWriteFailed};
    }
    if (stamp != 0) set_file_stamp(destination, stamp);
    return kSuccess;
}

void replace_file(const std::string& destination, const std::string& source, uint32_t stamp) {
    // rename replaces the destination in one step, so there is never a moment without both.
    if (std::rename(source.c_str(), destination.c_str()) == 0) {
        if (stamp != 0) set_file_stamp(destination, stamp);
        return;
    }
    // The source is kept unless its copy is complete.
    if (copy_file(destination, source, stamp) != kSuccess) throw Exit{kWriteFailed};
    unlink(source.c_str());
}

void close_and_delete(Stream* input, Stream* output, const std::string& output_name) {
    if (output) close_stream(*output);
    if (input) close_stream(*input);
    if (!output_name.empty()) unlink(output_name.c_str());
}

}  // namespace tamix
