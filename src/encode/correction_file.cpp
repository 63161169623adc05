// Correction file creation: the lines an error report names, re-encoded from the source file
// into stem.cor, stem.c01 ... Each file is sealed with the checksum trailer.
#include "encode/correction_file.hpp"

#include <algorithm>
#include <array>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <optional>
#include <string_view>
#include <vector>

#include "code/channel_text.hpp"
#include "code/checksum_trailer.hpp"
#include "code/correction_format.hpp"
#include "code/encoded_line.hpp"
#include "code/family_lock.hpp"
#include "code/file_kinds.hpp"
#include "code/report_format.hpp"
#include "code/text_framing.hpp"
#include "util/exit_code.hpp"
#include "util/file_stamp.hpp"
#include "util/file_stream.hpp"
#include "util/file_system.hpp"
#include "util/input_files.hpp"
#include "util/line_io.hpp"
#include "util/name_rules.hpp"
#include "util/output_file.hpp"
#include "util/path_names.hpp"
#include "util/switches.hpp"
#include "util/text.hpp"

namespace tamix {
namespace {

constexpr int kMaxContinuations = 255;
// The series follows the bytes of its files on disk, CR LF line ends and all.
constexpr long kLineEndCount = 2;
constexpr long kPartMarkerCount = 5 + kLineEndCount;  // " P01:"
constexpr long kLineMarkerCount = 6 + kLineEndCount;  // " L002:"
constexpr long kDataLineCount = static_cast<long>(kLineBytesOnDisk);
constexpr long kDefaultBudget = 140 * kDataLineCount;

// One listed line, with the file of the series it goes into.
struct ListEntry {
    uint16_t part = 0;
    uint16_t line = 0;
    uint16_t file = 0;    // 0: stem.cor, k: stem.c0k
    bool marker = false;  // a part marker goes before it
};

struct ReportList {
    uint32_t first_part = 0;  // the part whose marker opens stem.cor
    std::vector<ListEntry> entries;
    uint32_t stamp = 0;
};

enum class ListVerdict { ok, invalid, too_many_files };

// Follows the byte count of the series so that each line is given the file it lands in.
struct SeriesPlan {
    long budget = 0;
    long header_count = 0;
    long count = 0;
    int file = 0;
};

void plan_entry(SeriesPlan& plan, ListEntry& entry) {
    if (plan.count > plan.budget) {
        plan.count = plan.header_count;
        ++plan.file;
        entry.marker = true;
    }
    if (entry.marker) plan.count += kPartMarkerCount;
    plan.count += kLineMarkerCount + kDataLineCount;
    entry.file = static_cast<uint16_t>(plan.file);
}

// Reads the list after the title line and checks all of it: every part number 1 to 255, every
// line number 0 to 511 within the source, at least one line, the list closed by a part number 0
// (the time-stamp token).
ListVerdict read_list(ChannelReader& report, uint32_t lines_per_part, long source_size,
                      SeriesPlan& plan, ReportList& list) {
    if (lines_per_part == 0 || lines_per_part > kMaxLinesPerPart) return ListVerdict::invalid;
    // A token that is missing or longer than any number the list holds makes it invalid.
    ReportToken token;
    const auto next = [&report, &token] {
        token = read_report_token(report);
        return token.found && !token.too_long;
    };
    if (!next()) return ListVerdict::invalid;
    uint32_t part = token.value;
    list.first_part = part;
    bool marker = false;
    plan.count += kPartMarkerCount;
    for (;;) {
        if (part == 0 || part > kMaxParts) return ListVerdict::invalid;
        if (!next()) return ListVerdict::invalid;
        uint32_t line = token.value;
        if (line == kListEnd) {
            if (!next()) return ListVerdict::invalid;
            part = token.value;
            if (part == 0) break;
            if (part > kMaxParts || !next()) return ListVerdict::invalid;
            line = token.value;
            marker = true;
        }
        if (line >= kMaxLinesPerPart) return ListVerdict::invalid;
        const long index = static_cast<long>((part - 1) * lines_per_part + line);
        if (index * static_cast<long>(kBytesPerLine) >= source_size) return ListVerdict::invalid;
        ListEntry entry{static_cast<uint16_t>(part), static_cast<uint16_t>(line), 0, marker};
        plan_entry(plan, entry);
        if (plan.file > kMaxContinuations) return ListVerdict::too_many_files;
        list.entries.push_back(entry);
        marker = false;
    }
    if (list.entries.empty()) return ListVerdict::invalid;
    if (token.is_stamp) list.stamp = token.stamp;
    return ListVerdict::ok;
}

// The bytes after which a file of the series is closed and the next begun.
long byte_budget(int block_value) {
    if (block_value > kPartsRequest || block_value == kDefaultBlockValue) return kDefaultBudget;
    return static_cast<long>(block_value / static_cast<int>(kBytesPerLine)) * kDataLineCount;
}

std::string series_name(const std::string& stem, int file) {
    if (file == 0) return kind_file_name(stem, FileKind::correction_file);
    return numbered_name(stem, FileKind::correction_file, static_cast<unsigned>(file));
}

// The open file of the series and whether anything written to it was lost.
struct SeriesFile {
    OutputFile out;
    bool failed = false;
};

void put_text(SeriesFile& file, std::string_view text) {
    if (!put_bytes(file.out.stream, text)) file.failed = true;
}

void put_line(SeriesFile& file, std::string_view text) {
    put_text(file, text);
    if (!put_byte(file.out.stream, g_line_sep)) file.failed = true;
}

bool open_series_file(SeriesFile& file, const std::string& name, const std::string& header) {
    file.failed = false;
    if (!create_output(file.out, name, true)) return false;
    if (!put_bytes(file.out.stream, header)) return false;
    if (!g_plain_output) {
        std::printf("Compiling: '%s'\r", name.c_str());
        std::fflush(stdout);
    }
    return true;
}

// End marker, placeholder, closing line and termination string; then the trailer is sealed
// and the file waits among the finished ones for its commit.
bool finish_series_file(SeriesFile& file, std::vector<OutputFile>& finished) {
    put_line(file, part_marker(0, false));
    put_text(file, text_end_lines(g_termination));
    if (file.failed ||
        seal_stream(file.out.stream, file.out.final_name, kSealStart, kCorrectionEnd) ==
            kWriteFailed ||
        !finish_output(file.out)) {
        return false;
    }
    finished.push_back(std::move(file.out));
    return finished.size() < max_batch() || commit_outputs(finished);
}

void put_listed_line(SeriesFile& file, Stream& source, const ListEntry& entry,
                     uint32_t lines_per_part) {
    put_line(file, line_marker(entry.line));
    const long index = static_cast<long>((entry.part - 1U) * lines_per_part + entry.line);
    std::array<uint8_t, kBytesPerLine> bytes{};
    seek_stream(source, index * static_cast<long>(kBytesPerLine));
    read_bytes(source, bytes.data(), bytes.size());
    char encoded[kLineChars];
    encode_data_line(bytes.data(), entry.line, encoded);
    put_line(file, std::string_view(encoded, kLineChars));
}

// Writes the planned series, committed as a whole once every file is sealed. Returns the
// number of the last continuation, or nothing when a write failed (then no file of the series
// is left unless a batch of max_batch() files was committed before).
std::optional<int> write_series(const ReportList& list, const std::string& stem,
                                const std::string& header, Stream& source,
                                uint32_t lines_per_part) {
    std::vector<OutputFile> finished;
    SeriesFile file;
    if (!open_series_file(file, series_name(stem, 0), header)) return std::nullopt;
    // Only the first part marker of a series has lower-case digits.
    put_line(file, part_marker(list.first_part, true));
    int current = 0;
    for (const ListEntry& entry : list.entries) {
        if (entry.file != current) {
            if (!finish_series_file(file, finished)) return std::nullopt;
            current = entry.file;
            if (!open_series_file(file, series_name(stem, current), header)) return std::nullopt;
        }
        if (entry.marker) put_line(file, part_marker(entry.part, false));
        put_listed_line(file, source, entry, lines_per_part);
        if (file.failed) return std::nullopt;
    }
    std::fputs("\n", stdout);
    if (!finish_series_file(file, finished) || !commit_outputs(finished)) return std::nullopt;
    return current;
}

// The two header lines of every file of the series.
std::string series_header(const std::string& stem, const ReportTitle& title, long source_size,
                          uint32_t stamp) {
    return text_start_line(stem, FileKind::correction_file) +
           correction_title_line(
               {upper_case(title.short_name), source_size, title.lines_per_part, stamp});
}

// True when the long name names a plain file in dir that may be the source: a name within
// that directory (no "/", no "." or ".."), neither the report itself nor one of the files
// named after the stem (the correction series this run writes, reports, part files).
bool long_name_source(const std::string& dir, std::string_view long_name, const std::string& stem,
                      const std::string& report) {
    if (long_name.empty() || long_name == "." || long_name == ".." || names_a_path(long_name) ||
        long_name.find('\0') != std::string_view::npos || is_family_name(long_name, stem)) {
        return false;
    }
    const std::string path = dir + std::string(long_name);
    return is_regular_file(path) && !same_file(path, report);
}

// The one plain file in dir whose short name is short_name (and whose size is the report's,
// when it names one): the source kept under a long name that the report does not carry,
// because the receiver's long-name line was lost. Empty when there is none or several.
std::string file_by_short_name(const std::string& dir, const std::string& short_name, long size,
                               const std::string& stem, const std::string& report) {
    std::string found;
    int count = 0;
    for (const std::string& name : directory_names(dir)) {
        if (is_family_name(name, stem) || short_name_of(name) != short_name) continue;
        const std::string path = dir + name;
        const std::optional<FileInfo> info = file_info(path);
        if (!info || info->type != FileType::regular || same_file(path, report) ||
            (size != 0 && info->size != size)) {
            continue;
        }
        found = path;
        ++count;
    }
    return count == 1 ? found : std::string();
}

// The source: a second name with a file name names it whole, unless it is an existing
// directory, which is that directory with or without its "/". Otherwise it lies in the second
// name's directory (or the current one): under the report's long name when such a file is
// there, else under the report's short name made safe, else it is the one file there whose
// short name that is.
std::string source_path(const ReportTitle& title, const std::string& stem,
                        const std::string& report, const std::optional<std::string>& second) {
    std::string dir;
    if (second) {
        const bool directory = !second->ends_with('/') && is_directory(*second);
        if (!directory && !base_name(*second).empty()) return *second;
        dir = directory ? *second + "/" : *second;
    }
    if (long_name_source(dir, title.long_name, stem, report)) return dir + title.long_name;
    const std::string short_name = safe_file_name(lower_case(title.short_name));
    if (!file_missing(dir + short_name)) return dir + short_name;
    const std::string found =
        file_by_short_name(dir, short_name, title.length.value_or(0), stem, report);
    return found.empty() ? dir + short_name : found;
}

int invalid_report(const std::string& report) {
    std::printf("\a'%s': invalid error report. Break.\n", report.c_str());
    return kBadChecksum;
}

// What one creation of a correction series works with.
struct Creation {
    std::string report;
    ReportReader reader;
    std::string stem;
    std::string path;  // of the source
    Stream source;
    long source_size = 0;
    uint32_t stamp = 0;
    InputFiles inputs;
    std::string header;  // the two header lines of every file of the series
    ReportList list;
    StemLock lock;  // of the stem the series is named after, where the report has another
};

// Step 1: the report's trailer, then its title line. The exit code when the run ends here.
std::optional<int> read_report(Creation& c) {
    SealedReading reading = SealedReading::decided;
    const int sealed = crc_trailer(c.report, kReportTitleWords, kReportEnd, true, &reading);
    if (sealed != kSuccess && sealed != kNoTrailer) return sealed;
    switch (open_report_reader(c.report, c.reader, reading)) {
        case ReportOpened::cannot_open:
            return kNotFound;
        case ReportOpened::no_title:
            return invalid_report(c.report);
        case ReportOpened::opened:
            break;
    }
    return std::nullopt;
}

// Step 2: the source that the report names, of the size it gives.
std::optional<int> open_source(Creation& c, const std::optional<std::string>& second) {
    const std::string source_name = safe_file_name(lower_case(c.reader.title.short_name));
    c.stem = source_name.substr(0, source_name.find('.'));
    c.path = source_path(c.reader.title, c.stem, c.report, second);
    c.source = file_missing(c.path) ? Stream{} : open_stream(c.path, "rb");
    if (!c.source) {
        print_source_missing(c.path, c.source);
        return kNotFound;
    }
    note_input(c.inputs, c.report, "error report");
    note_input(c.inputs, c.path, "source file");
    // An old file list goes, as in every encoding run, unless it is the source itself.
    if (g_file_list && !input_at(c.inputs, kFileListName)) remove_file(kFileListName);
    c.stamp = get_file_stamp(c.path);
    seek_stream(c.source, 0, SEEK_END);
    c.source_size = tell_stream(c.source);
    if (c.reader.title.length.value_or(0) != 0 && c.reader.title.length != c.source_size) {
        std::printf("\aFilesize in %s differs from the original file!\nBreak.\n", "error report");
        return kSizeDiffers;
    }
    return std::nullopt;
}

// Step 3: the list read and planned into the files of the series, whose names must spare the
// inputs.
std::optional<int> plan_series(Creation& c, int block_value) {
    c.header = series_header(c.stem, c.reader.title, c.source_size, c.stamp);
    SeriesPlan plan{byte_budget(block_value), static_cast<long>(c.header.size()) + 1, 0, 0};
    plan.count = plan.header_count;
    const ListVerdict verdict =
        read_list(*c.reader.text, c.reader.title.lines_per_part, c.source_size, plan, c.list);
    if (verdict == ListVerdict::invalid) return invalid_report(c.report);
    if (verdict == ListVerdict::too_many_files) {
        std::fputs(
            "\aThe correction series would need more than 255 continuation files.\n"
            "Choose a larger block size with -S. Break.\n",
            stdout);
        return kWriteFailed;
    }
    std::vector<std::string> outputs;
    for (int file = 0; file <= c.list.entries.back().file; ++file) {
        outputs.push_back(series_name(c.stem, file));
    }
    if (!outputs_spare_inputs(c.inputs, outputs)) return kWriteFailed;
    return std::nullopt;
}

// Step 4: the series written, and what was written.
int write_planned_series(Creation& c) {
    const std::optional<int> last =
        write_series(c.list, c.stem, c.header, c.source, c.reader.title.lines_per_part);
    if (!last) {
        std::fputs("\n\aWrite error. Break.\n", stdout);
        return kWriteFailed;
    }
    if (g_plain_output) {
        std::printf("Compiled correction file '%s'", series_name(c.stem, 0).c_str());
        if (*last > 0) std::printf(" through '%s'", series_name(c.stem, *last).c_str());
        std::fputs(".\n", stdout);
    }
    if (c.list.stamp != 0 && c.list.stamp != c.stamp) {
        std::fputs("\aWarning: Timestamp in error report differs from the original file!\n",
                   stdout);
    }
    return kSuccess;
}

// The series is named after the report's title: a report kept under another name (rx1.err
// beside rx2.err) writes data.cor, so the run holds that stem's lock too.
int hold_series_family(Creation& c) {
    NameParts parts = split_path(c.report);
    fix_file_name(parts.name, parts.ext);
    if (parts.name == c.stem) return kSuccess;
    return hold_file_family(c.lock, c.stem);
}

}  // namespace

int create_correction_files(const std::string& report, const EncodeOptions& options) {
    Creation c;
    c.report = report;
    if (const std::optional<int> stop = read_report(c)) return *stop;
    if (const std::optional<int> stop = open_source(c, options.second)) return *stop;
    if (const int held = hold_series_family(c); held != kSuccess) return held;
    std::fputs(
        "\n---------------------------\nCreating correction file...\n"
        "---------------------------\n\n",
        stdout);
    if (options.requested_part != 0 && options.requested_part != 1) {
        std::printf("\aCan't encode part %d of %d... You're pulling my leg!\n",
                    options.requested_part, 1);
        return kWriteFailed;
    }
    if (const std::optional<int> stop = plan_series(c, options.block_value)) return *stop;
    return write_planned_series(c);
}

}  // namespace tamix
