// Joining error reports: the union of the missing lines of two reports of one source file,
// written under a fresh name beside the first report, sealed, and renamed over it.
#include "join/join_reports.hpp"

#include <algorithm>
#include <array>
#include <cstdint>
#include <cstdio>
#include <memory>
#include <string_view>

#include "code/channel_text.hpp"
#include "code/checksum_trailer.hpp"
#include "code/encoded_line.hpp"
#include "code/file_kinds.hpp"
#include "code/report_format.hpp"
#include "code/text_framing.hpp"
#include "util/exit_code.hpp"
#include "util/file_stream.hpp"
#include "util/line_io.hpp"
#include "util/name_rules.hpp"
#include "util/output_file.hpp"
#include "util/path_names.hpp"
#include "util/switches.hpp"
#include "util/text.hpp"

namespace tamix {

namespace {

constexpr int kMarks = 512;
constexpr int kEnded = -1;

// One report being read: its stream, its title and where its lists stand.
struct Report {
    std::string name;
    ReportReader reader;
    long length = 0;   // the title's file length, 0 when it gives none
    int64_t part = 0;  // the current part number, or kEnded once the lists have ended
    uint32_t stamp = 0;
};

// Steps a report on to its next part token; the time stamp, a part number 0 and the end
// of the input end its lists.
void read_part_token(Report& r) {
    const ReportToken t = read_report_token(*r.reader.text);
    if (!t.found) {
        r.part = kEnded;
    } else if (t.is_stamp) {
        r.stamp = t.stamp;
        r.part = kEnded;
    } else {
        r.part = t.value == 0 ? kEnded : static_cast<int64_t>(t.value);
    }
}

// Marks the line numbers of the report's current part up to its "FFF". Numbers beyond the
// table are passed over; a report that ends inside the list ends its lists there.
void read_line_list(Report& r, std::array<bool, kMarks>& marks) {
    for (;;) {
        const ReportToken t = read_report_token(*r.reader.text);
        if (!t.found) {
            r.part = kEnded;
            return;
        }
        if (t.value == kListEnd) return;
        if (t.value < kMarks) marks[t.value] = true;
    }
}

// The block of part p, when either report lists a line of it.
void write_part(Stream& out, int part, const std::array<bool, kMarks>& marks) {
    std::string text;
    ReportListWriter list{&text};
    for (int line = 0; line < kMarks; ++line) {
        if (marks[line]) add_listed_line(list, static_cast<uint32_t>(part), line);
    }
    close_part_block(list);
    put_output_text(text, out);
}

void merge_lists(Report& f, Report& s, Stream& out) {
    std::array<bool, kMarks> marks{};
    for (int p = 1; p <= kMaxParts; ++p) {
        for (Report* r : {&f, &s}) {
            if (r->part != kEnded && p > r->part) read_part_token(*r);
        }
        if (f.part == kEnded && s.part == kEnded) return;
        marks.fill(false);
        for (Report* r : {&f, &s}) {
            if (r->part == p) read_line_list(*r, marks);
        }
        write_part(out, p, marks);
    }
    // A report that lists part 255 (or a part beyond) still holds its time stamp after its
    // lists; it is read so that the time stamps of every report are compared.
    for (Report* r : {&f, &s}) {
        while (r->part != kEnded) {
            read_part_token(*r);
            if (r->part != kEnded) read_line_list(*r, marks);
        }
    }
}

// The start line and the title of the first report, with the gaps filled from the second.
void write_head(const Report& f, Stream& out) {
    std::string text =
        text_start_line(split_path(f.reader.title.short_name).name, FileKind::error_report);
    ReportTitle title = f.reader.title;
    title.length = f.length != 0 ? std::optional<long>(f.length) : std::nullopt;
    append_report_title(text, title);
    put_output_text(text, out);
}

// The time stamp of either report, the line "00" and the end lines; the joined report gets
// no termination string.
void write_tail(uint32_t stamp, Stream& out) {
    std::string text;
    append_report_close(text, stamp != 0 ? std::optional<uint32_t>(stamp) : std::nullopt);
    text += text_end_lines(std::nullopt);
    put_output_text(text, out);
}

// Writes the joined report and closes both reports; a failed write throws Exit.
void write_joined(Report& f, Report& s, Stream& out) {
    write_head(f, out);
    merge_lists(f, s, out);
    write_tail(f.stamp != 0 ? f.stamp : s.stamp, out);
    close_stream(f.reader.in);
    close_stream(s.reader.in);
}

// A report that is not there (or a directory) is a file that cannot be opened, exit code 2.
void print_report_missing(const std::string& name) {
    if (names_special_file(name)) {
        print_special_file(name);
    } else {
        print_cannot_open(name);
    }
}

// Checks the trailer, opens the report and reads its title line. Returns kSuccess, or
// kNotFound or kBadChecksum after the message.
int open_report(Report& r) {
    SealedReading reading = SealedReading::decided;
    const int crc = crc_trailer(r.name, kReportTitle, kReportEnd, true, &reading);
    // A report that is no regular file is refused like every other such input.
    if (crc == kNotFound && names_special_file(r.name)) return kNotFound;
    if (crc != kSuccess && crc != kNoTrailer) return kBadChecksum;
    const ReportOpened opened = open_report_reader(r.name, r.reader, reading);
    if (opened == ReportOpened::no_title) {
        std::printf("\aInvalid error report: '%s'\n", r.name.c_str());
    }
    if (opened != ReportOpened::opened) return kBadChecksum;
    r.length = r.reader.title.length.value_or(0);
    return kSuccess;
}

bool same_source(const Report& a, const Report& b) {
    return a.reader.title.short_name == b.reader.title.short_name &&
           a.reader.title.lines_per_part == b.reader.title.lines_per_part &&
           (a.length == 0 || b.length == 0 || a.length == b.length);
}

void fill_gaps(Report& a, Report& b) {
    if (a.length == 0) a.length = b.length;
    if (b.length == 0) b.length = a.length;
    if (a.reader.title.long_name.empty()) a.reader.title.long_name = b.reader.title.long_name;
    if (b.reader.title.long_name.empty()) b.reader.title.long_name = a.reader.title.long_name;
}

void print_different() {
    std::fputs("\aThe two error reports do not refer to the same original file!\n", stdout);
}

}  // namespace

int join_reports(const std::string& first, const std::string& second) {
    Report f;
    Report s;
    f.name = first;
    s.name = second;
    // A report that is not there is named before the other one's contents are judged.
    for (const Report* r : {&f, &s}) {
        if (file_missing(r->name)) {
            print_report_missing(r->name);
            return kNotFound;
        }
    }
    for (Report* r : {&f, &s}) {
        if (const int result = open_report(*r); result != kSuccess) return result;
    }
    if (!same_source(f, s)) {
        print_different();
        std::fputs("Break.\n", stdout);
        return kDifferentFiles;
    }
    fill_gaps(f, s);
    OutputFile out;
    if (!create_output(out, first, true)) {
        std::fputs("\aCan't write new error report.\nBreak.\n", stdout);
        return kWriteFailed;
    }
    // A failed write throws; the first report then stays as it was, and out goes.
    write_joined(f, s, out.stream);
    if (f.stamp != 0 && s.stamp != 0 && f.stamp != s.stamp) {
        print_different();
        std::fputs("The timestamps contained are different!\nBreak.\n", stdout);
        return kDifferentFiles;
    }
    // Sealed before it takes the first report's place, which it replaces in one step.
    if (seal_stream(out.stream, first, kSealStart, kReportEnd) == kWriteFailed ||
        !commit_output(out)) {
        std::fputs("\aCan't write new error report.\nBreak.\n", stdout);
        return kWriteFailed;
    }
    std::printf("'%s' has been joined to '%s'.\n", second.c_str(), first.c_str());
    return kSuccess;
}

int join_report_series(const std::optional<std::string>& first,
                       const std::optional<std::string>& second) {
    if (!first) {
        std::fputs("\aNo error report specified.\nBreak.\n", stdout);
        return kNoReportNamed;
    }
    if (second) return join_reports(*first, *second);
    if (file_missing(*first)) {
        print_report_missing(*first);
        return kNotFound;
    }
    // The numbered reports lie beside the first; a dot in a directory name is no extension.
    std::string base = *first;
    const size_t dot = base.rfind('.');
    if (dot != std::string::npos && dot >= file_name_start(base)) base.resize(dot);
    int misses = 0;
    bool found = false;
    for (unsigned n = 1; n <= kMaxSeriesNumber; ++n) {
        if (misses > 4) break;
        const std::string numbered = numbered_name(base, FileKind::error_report, n);
        if (file_missing(numbered)) {
            ++misses;
            continue;
        }
        found = true;
        if (join_reports(*first, numbered) != kSuccess) break;
        misses = 0;
    }
    if (!found) {
        // Nothing to join is no success: the report the user meant to add is elsewhere.
        std::printf("\a\nNo '%s' found beside '%s': nothing joined. Break.\n",
                    numbered_name(base, FileKind::error_report, 1).c_str(), first->c_str());
        return kNotFound;
    }
    return kSuccess;
}

}  // namespace tamix
