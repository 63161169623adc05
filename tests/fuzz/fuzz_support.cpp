// The temporary working directory of a fuzz target and the per-input helpers.
#include "fuzz_support.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <system_error>

#include "code/checksum_trailer.hpp"
#include "util/file_stamp.hpp"
#include "util/file_stream.hpp"
#include "util/line_io.hpp"
#include "util/switches.hpp"

namespace tamix::fuzz {

namespace {

namespace fs = std::filesystem;

constexpr const char* kWorkName = "work";

// The directory made at start-up; the working directory is its only entry.
std::string& base_dir() {
    // Empty until enter_fuzz_dir stores the path, which is how remove_base_dir knows that there is
    // nothing to delete.
    static std::string dir;
    return dir;
}

[[noreturn]] void die(const char* what) {
    std::fprintf(stderr, "fuzz set-up: %s\n", what);
    std::abort();
}

void remove_base_dir() {
    // The error code form of remove_all reports a failed removal through ec, where the other form
    // would throw out of an exit handler.
    std::error_code ec;
    if (!base_dir().empty()) fs::remove_all(base_dir(), ec);
}

}  // namespace

void enter_fuzz_dir() {
    const char* tmp = std::getenv("TMPDIR");
    std::string pattern =
        std::string(tmp != nullptr && *tmp != '\0' ? tmp : "/tmp") + "/tamix-fuzz-XXXXXX";
    // mkdtemp replaces the X characters in place, so pattern holds the real directory name from
    // here on.
    if (mkdtemp(pattern.data()) == nullptr) die("cannot create the temporary directory");
    base_dir() = pattern;
    // Registered after the first call of base_dir(), so at exit the handler runs before that
    // static string is destroyed.
    std::atexit(remove_base_dir);
    const std::string work = pattern + "/" + kWorkName;
    // The working directory sits one level below the base, so a file written to "../x" lands in
    // the base, where clear_fuzz_dir finds it. The targets use relative names, which resolve here
    // after the chdir.
    if (mkdir(work.c_str(), 0700) != 0 || chdir(work.c_str()) != 0) die("cannot enter it");

    const int null_fd = open("/dev/null", O_WRONLY);
    // Only standard output is redirected; the messages printed before an abort go to standard
    // error and stay visible.
    if (null_fd < 0 || dup2(null_fd, STDOUT_FILENO) < 0) die("cannot silence standard output");
    close(null_fd);
    setenv("TZ", "UTC", 1);
    tzset();
}

void clear_fuzz_dir(std::initializer_list<std::string_view> keep) {
    std::fflush(stdout);
    std::error_code ec;
    for (const auto& entry : fs::directory_iterator(".", ec)) {
        const std::string name = entry.path().filename().string();
        // A run that ended, normally or by its exit type, removed what it did not commit.
        if (name.ends_with(".unfinished")) {
            std::fprintf(stderr, "unfinished output left behind: %s\n", name.c_str());
            std::abort();
        }
        // The keep list is consulted only after the check above, so naming an unfinished output in
        // it does not excuse that file.
        bool kept = false;
        for (const std::string_view k : keep) kept = kept || name == k;
        if (!kept) fs::remove_all(entry.path(), ec);
    }
    for (const auto& entry : fs::directory_iterator(base_dir(), ec)) {
        if (entry.path().filename() != kWorkName) {
            std::fprintf(stderr, "file written outside the working directory: %s\n",
                         entry.path().c_str());
            std::abort();
        }
    }
}

void reset_run_switches() {
    reset_switches();
    // Set after the reset, so that it cannot undo these two.
    g_assume_yes = true;
    g_plain_output = true;
}

void write_file(const std::string& name, std::string_view bytes) {
    std::FILE* f = std::fopen(name.c_str(), "wb");
    if (f == nullptr) die("cannot write an input file");
    const bool ok = std::fwrite(bytes.data(), 1, bytes.size(), f) == bytes.size();
    // fclose comes first in the condition so that the file is closed even after a short write, and
    // because buffered bytes may fail only at that point.
    if (std::fclose(f) != 0 || !ok) die("cannot write an input file");
}

// The result always has at least one piece, even for empty data, so callers may use the first
// without a check. With max_pieces 2, "a\n--8<--\nb" gives "a\n" and "b". The pieces are views
// into data and must not outlive it.
std::vector<std::string_view> split_input(std::string_view data, size_t max_pieces) {
    std::vector<std::string_view> pieces;
    size_t start = 0;
    size_t from = 0;
    while (pieces.size() + 1 < max_pieces) {
        const size_t at = data.find(kSeparator, from);
        if (at == std::string_view::npos) break;
        from = at + 1;
        // A separator in mid-line, as in "x--8<--\n", is ordinary content: the search moves on by
        // one character while start stays, so the text remains in the current piece.
        if (at != 0 && data[at - 1] != '\n') continue;
        pieces.push_back(data.substr(start, at - start));
        start = at + kSeparator.size();
        from = start;
    }
    pieces.push_back(data.substr(start));
    return pieces;
}

std::string source_bytes() {
    std::string bytes(kSourceLength, '\0');
    for (uint32_t i = 0; i < kSourceLength; ++i) {
        // The shifted term keeps the bytes from repeating every 256: byte 0 is 0, but byte 256 is
        // 33536 + 2, which masks to 2. A line restored from the wrong place is thus more likely to
        // show.
        bytes[i] = static_cast<char>((i * 131 + (i >> 7)) & 0xFF);
    }
    return bytes;
}

void write_source_file() {
    write_file(kSourceName, source_bytes());
    // The stamp goes on last, because writing the file would replace its modification time.
    set_file_stamp(kSourceName, kSourceStamp);
}

std::string read_file(const std::string& name) {
    std::string bytes;
    std::FILE* f = std::fopen(name.c_str(), "rb");
    // A file that cannot be opened gives the same result as an empty one, so callers cannot tell
    // the two apart.
    if (f == nullptr) return bytes;
    char buffer[4096];
    size_t n;
    while ((n = std::fread(buffer, 1, sizeof buffer, f)) > 0) bytes.append(buffer, n);
    std::fclose(f);
    return bytes;
}

void write_metafile(const std::string& name, const IndexInfo& info) {
    Stream meta = open_stream(name, "wb");
    if (!meta) die("cannot write a metafile");
    write_index_info(meta, info);
    // The close is checked too, since a write error may appear only when buffered bytes are
    // flushed.
    if (!close_stream(meta)) die("cannot write a metafile");
}

void expect(bool condition, const char* what) {
    if (condition) return;
    std::fprintf(stderr, "%s\n", what);
    std::abort();
}

bool metafile_usable(const std::string& name) {
    Stream meta = open_stream(name, "rb");
    if (!meta) return true;
    // A record of its own, so that this check leaves the contents of index_record() alone.
    static const std::unique_ptr<IndexInfo> info = std::make_unique<IndexInfo>();
    return read_index_info(meta, *info) == 0;
}

bool sealed(const std::string& name, std::string_view start, std::string_view end) {
    return crc_trailer(name, start, end, true) == 0;
}

// Each call returns the same object with whatever the previous user left in it; a caller that
// needs a blank record must reset it first.
IndexInfo& index_record() {
    static const std::unique_ptr<IndexInfo> info = std::make_unique<IndexInfo>();
    return *info;
}

IndexInfo& source_index_record() {
    IndexInfo& info = index_record();
    // The reset clears what an earlier input left. The result is index_record() itself, so a
    // reference taken from there earlier sees these values too.
    reset_index_info(info);
    info.short_name = kSourceName;
    info.long_name = kSourceName;
    info.file_length = kSourceLength;
    info.time_stamp = kSourceStamp;
    info.lines_per_part = kSourceLinesPerPart;
    return info;
}

}  // namespace tamix::fuzz
