// Cutting the files that are framed by start and stop lines out of a terminal log, each
// into a file of its own in the current directory, with a table of what was written.
#include "extract/extract_log.hpp"

#include <sys/stat.h>

#include <cstdio>
#include <string_view>
#include <vector>

#include "util/exit_code.hpp"
#include "util/file_stream.hpp"
#include "util/line_io.hpp"
#include "util/output_file.hpp"
#include "util/overwrite_query.hpp"
#include "util/path_names.hpp"
#include "util/switches.hpp"

namespace tamix {

namespace {

constexpr size_t kPiece = 80;
constexpr size_t kNameField = 12;
constexpr size_t kStemMax = 8;
constexpr const char* kTableHead = "File         Length Lines\n------------ ------ -----\n";

enum class CopyMode { kSkip, kCopy, kCopyAndClose };

// The run: the file being copied with its counts, the files finished and waiting to be
// committed together, and the totals.
struct Extraction {
    OutputFile out;
    std::vector<OutputFile> finished;
    unsigned long bytes = 0;
    long lines = 0;
    unsigned long total = 0;
    int files = 0;
    CopyMode mode = CopyMode::kCopy;
};

bool is_space(char c) {
    return c == ' ' || (c >= '\t' && c <= '\r');
}

// The next whitespace-separated word of text, or the empty view when there is none.
std::string_view next_word(std::string_view& text) {
    size_t start = 0;
    while (start < text.size() && is_space(text[start])) ++start;
    size_t end = start;
    while (end < text.size() && !is_space(text[end])) ++end;
    const std::string_view word = text.substr(start, end - start);
    text.remove_prefix(end);
    return word;
}

// A part number of 1 to 255 in decimal, or 0 when the word is none.
int part_number(std::string_view word) {
    if (word.empty() || word.size() > 3) return 0;
    int value = 0;
    for (const char c : word) {
        if (c < '0' || c > '9') return 0;
        value = value * 10 + (c - '0');
    }
    return value <= 255 ? value : 0;
}

// The name of a part file from its header line: the stem of the short name (the fourth
// field) and .TMX for a single part or .Pnn. Empty when the fields cannot be read.
std::string part_file_name(std::string_view fields, std::string_view line) {
    const int part = part_number(next_word(fields));
    next_word(fields);
    next_word(fields);
    std::string_view stem = next_word(fields).substr(0, kNameField);
    if (part == 0 || stem.empty()) return {};
    if (const size_t dot = stem.rfind('.'); dot != std::string_view::npos)
        stem = stem.substr(0, dot);
    std::string name(stem.substr(0, kStemMax));
    if (line.find("of 001") != std::string_view::npos) {
        name += ".TMX";
    } else {
        char ext[8];
        std::snprintf(ext, sizeof ext, ".P%02x", part);
        name += ext;
    }
    return name;
}

// The output name given by a start line whose text after "go_" is kind; empty when the
// line starts nothing that is extracted. The copy mode is set to skip an info file's start.
std::string output_name(std::string_view kind, std::string_view line, CopyMode& mode) {
    std::string name;
    if (kind.starts_with("tm.")) {
        name = part_file_name(kind.substr(3), line);
    } else if (kind.starts_with("text.")) {
        if (line.find(".ERR") != std::string_view::npos ||
            line.find(".COR") != std::string_view::npos) {
            kind.remove_prefix(5);
            name = next_word(kind).substr(0, kNameField);
        }
    } else if (kind.starts_with("info.")) {
        kind.remove_prefix(5);
        name = next_word(kind).substr(0, kNameField);
        mode = CopyMode::kSkip;
    }
    // A name from the log never leaves the current directory nor starts with a full stop.
    return name.empty() ? name : safe_file_name(name);
}

bool waiting(const Extraction& run, const std::string& name) {
    for (const OutputFile& file : run.finished) {
        if (file.final_name == name) return true;
    }
    return false;
}

// When name is taken (on disk, or by a file of this run still waiting for its commit),
// replaces its extension by "." + letter + the first free number in hexadecimal (.e01 ...).
void number_name(std::string& name, char letter, const Extraction& run) {
    const auto taken = [&run](const std::string& n) { return !file_missing(n) || waiting(run, n); };
    if (!taken(name)) return;
    const size_t dot = name.rfind('.');
    const std::string base = dot == std::string::npos ? name : name.substr(0, dot);
    for (unsigned long n = 1;; ++n) {
        char ext[24];
        std::snprintf(ext, sizeof ext, ".%c%02lx", letter, n);
        name = base + ext;
        if (!taken(name)) return;
    }
}

[[noreturn]] void write_error() {
    std::fputs("\a\nWrite error. Can't continue. Break.\n", stdout);
    throw Exit{kWriteFailed};
}

void commit_finished(Extraction& run) {
    if (!commit_outputs(run.finished)) write_error();
}

// Ends the row of the file being copied; an unterminated file is marked with " -".
void close_output(Extraction& run, bool terminated) {
    std::printf("%6lu %5ld%s\n", run.bytes, run.lines, terminated ? "" : " -");
    run.total += run.bytes;
    if (!finish_output(run.out)) write_error();
    run.finished.push_back(std::move(run.out));
    if (run.finished.size() >= max_batch()) commit_finished(run);
}

// True when name is the log itself, which must not be written while it is read.
bool is_the_log(const std::string& name, const Stream& log) {
    struct stat a {};
    struct stat b {};
    return stat(name.c_str(), &a) == 0 && fstat(fileno(log.fp), &b) == 0 && a.st_dev == b.st_dev &&
           a.st_ino == b.st_ino;
}

// Starts the file that a start line names: numbering, the overwrite query, its table row.
void start_output(Extraction& run, std::string name, std::string_view line, Stream& log) {
    if (line.find(".ERR") != std::string_view::npos) number_name(name, 'e', run);
    if (line.find(".COR") != std::string_view::npos) number_name(name, 'c', run);
    ++run.files;
    // The query sees the files of this run as they would be on disk by now: before a user
    // may be asked (and may type any name), or when a name comes again.
    if (!g_assume_yes || waiting(run, name)) commit_finished(run);
    // The log is never asked about nor written; a new name typed at the query may name it too.
    bool log_itself = is_the_log(name, log);
    if (!log_itself) {
        if (query_overwrite(&log, name, true, kNameField) == 1) std::fputs(kTableHead, stdout);
        log_itself = is_the_log(name, log);
    }
    std::printf("%-12s ", name.c_str());
    if (log_itself) {
        std::fputs("\aThis is the log itself. Not extracted.\n", stdout);
        return;
    }
    if (!create_output(run.out, name, true)) {
        std::fputs("\aCan't create this file. Not extracted.\n", stdout);
        return;
    }
    run.bytes = 0;
    run.lines = 0;
}

void handle_start_line(Extraction& run, std::string_view line, size_t offset, Stream& log,
                       const std::string& filter) {
    if (run.out) close_output(run, false);
    const std::string name = output_name(line.substr(offset), line, run.mode);
    if (name.empty()) return;
    if (!filter.empty() && name.find(filter) == std::string::npos) {
        std::printf("%-12s ------ -----\n", name.c_str());
        return;
    }
    start_output(run, name, line, log);
}

// Copies one line (or the rest of a long one) into the file being copied; a stop line closes
// the file after it.
void copy_line(Extraction& run, std::string_view line, size_t offset, bool line_start) {
    bool copy = run.mode != CopyMode::kSkip;
    if (line_start && line.starts_with(" stop_")) {
        run.mode = CopyMode::kCopyAndClose;
        if (line.substr(6).starts_with("info.")) copy = false;
    }
    if (copy) {
        // A start line that lost its leading blank gets it back.
        if (offset == 3) {
            if (!put_byte(run.out.stream, ' ')) write_error();
            ++run.bytes;
        }
        if (!put_bytes(run.out.stream, line)) write_error();
        ++run.lines;
        run.bytes += line.size() + (line.ends_with('\n') ? 1 : 0);
    }
    if (run.mode == CopyMode::kCopyAndClose) close_output(run, true);
}

void print_end(const Extraction& run, bool filtered) {
    if (run.files > 0) {
        std::printf("------------ ====== -----\n      Total: %6lu\n", run.total);
        std::fputs("\nAll done!\n", stdout);
    } else {
        std::printf("No %sfiles found....\n", filtered ? "matching " : "");
    }
}

}  // namespace

int extract_from_log(const std::string& log_name, const std::optional<std::string>& filter) {
    std::string match = filter.value_or("");
    for (char& c : match) {
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    }
    std::fputs("\n--------------------\nTAMIX file extractor\n--------------------\n", stdout);
    Stream log = open_stream(log_name, "rb");
    if (!log) {
        print_cannot_open(log_name, log);
        return kNotFound;
    }
    std::printf("\nScanning '%s' for TAMIX-files.\n\n%s", log_name.c_str(), kTableHead);
    Extraction run;
    run.finished.reserve(max_batch());
    std::string line;
    line.reserve(kPiece + 1);
    // The rest of a line of more than 80 characters (a report's title with a long name) is
    // copied as it is: only the start of a line can start or stop a file.
    bool line_start = true;
    try {
        // The empty piece at the very end of the log is no line.
        while (read_text_line(line, kPiece, log) && !line.empty()) {
            const std::string_view text = line;
            size_t offset = 0;
            if (line_start) offset = text.starts_with(" go_") ? 4 : text.starts_with("go_") ? 3 : 0;
            if (offset != 0) handle_start_line(run, text, offset, log, match);
            if (run.out) copy_line(run, text, offset, line_start);
            run.mode = CopyMode::kCopy;
            line_start = text.ends_with('\n');
        }
        if (run.out) close_output(run, false);
    } catch (const Exit&) {
        // A break at the overwrite query or a failed write: the files extracted so far stay.
        commit_outputs(run.finished);
        throw;
    }
    commit_finished(run);
    print_end(run, filter.has_value());
    return kSuccess;
}

}  // namespace tamix
