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
#include "code/file_kinds.hpp"
#include "util/exit_code.hpp"
#include "util/file_stream.hpp"
#include "util/line_io.hpp"
#include "util/output_file.hpp"
#include "util/path_names.hpp"
#include "util/switches.hpp"
#include "util/text.hpp"

namespace tamix {

namespace {

constexpr std::string_view kTitle = "TAMIX error report:";
constexpr size_t kTitlePiece = 80;
constexpr size_t kTitleCap = 1024;
constexpr size_t kShortNameMax = 12;
constexpr int kMaxPart = 255;
constexpr uint32_t kListEnd = 0xFFF;
constexpr int kMarks = 512;
constexpr int kNumbersPerRow = 18;
constexpr int kEnded = -1;
constexpr size_t kTokenCap = 256;  // far above any number a report holds

// The fields of a title line.
struct ReportTitle {
    std::string short_name;
    uint32_t lines_per_part = 0;
    std::string long_name;
    long length = 0;
};

// One report being read: its stream, its title and where its lists stand.
struct Report {
    std::string name;
    Stream in;
    std::unique_ptr<ChannelReader> text;  // in, with a channel's conversions undone
    ReportTitle title;
    int64_t part = 0;  // the current part number, or kEnded once the lists have ended
    uint32_t stamp = 0;
};

// A cursor over the title line that reads its fields the way a scan format does.
struct FieldCursor {
    std::string_view rest;

    void skip_space() {
        while (!rest.empty() && is_space(rest[0])) rest.remove_prefix(1);
    }
    // A word of at most max characters; the rest of a longer word stays for the next field.
    bool word(size_t max, std::string_view& out) {
        skip_space();
        size_t n = 0;
        while (n < rest.size() && n < max && !is_space(rest[n])) ++n;
        if (n == 0) return false;
        out = rest.substr(0, n);
        rest.remove_prefix(n);
        return true;
    }
    bool literal(char c) {
        if (rest.empty() || rest[0] != c) return false;
        rest.remove_prefix(1);
        return true;
    }
    // One to max characters other than "/".
    bool up_to_slash(size_t max, std::string_view& out) {
        size_t n = 0;
        while (n < rest.size() && n < max && rest[n] != '/') ++n;
        if (n == 0) return false;
        out = rest.substr(0, n);
        rest.remove_prefix(n);
        return true;
    }
    // A signed decimal number, held to the 32-bit range.
    bool number(long& out) {
        skip_space();
        size_t i = 0;
        const bool negative = i < rest.size() && rest[i] == '-';
        if (i < rest.size() && (rest[i] == '-' || rest[i] == '+')) ++i;
        const size_t digits = i;
        int64_t value = 0;
        for (; i < rest.size() && rest[i] >= '0' && rest[i] <= '9'; ++i) {
            if (value < INT32_MAX) value = value * 10 + (rest[i] - '0');
        }
        if (i == digits) return false;
        if (value > INT32_MAX) value = INT32_MAX;
        out = static_cast<long>(negative ? -value : value);
        rest.remove_prefix(i);
        return true;
    }
};

// Reads the fields after "TAMIX error report: ": short name, lines per part, the long name
// between slashes (when there is one) and the file length after it. A long name of more than
// 60 characters is cut to 60; the length behind it is read all the same.
ReportTitle read_title_fields(std::string_view fields) {
    ReportTitle title;
    std::string_view short_name, lpp;
    FieldCursor with_long{fields};
    if (!with_long.word(kShortNameMax, short_name)) return title;
    title.short_name = short_name;
    if (!with_long.word(SIZE_MAX, lpp)) return title;
    title.lines_per_part = parse_hex(lpp);
    with_long.skip_space();
    std::string_view long_name;
    if (with_long.literal('/') && with_long.up_to_slash(SIZE_MAX, long_name) &&
        with_long.literal('/')) {
        title.long_name = cut_long_name(long_name, kLongNameMax);
        with_long.number(title.length);
        return title;
    }
    FieldCursor plain{fields};
    plain.word(kShortNameMax, short_name);
    plain.word(SIZE_MAX, lpp);
    plain.number(title.length);
    return title;
}

// Finds the title line and reads its fields. The line is read whole, so that a long name
// cannot push the length out of reach nor leave a rest that would be read as tokens. False
// when the report holds no title line, or one longer than any report writer makes (its
// length could not be read).
bool read_title(Report& r) {
    std::string piece;
    piece.reserve(kTitlePiece + 1);
    bool line_start = true;
    for (;;) {
        if (!read_channel_line(piece, kTitlePiece, *r.text) || piece.empty()) return false;
        if (line_start && piece.starts_with(kTitle)) break;
        line_start = piece.ends_with('\n');
    }
    std::string line = piece;
    bool ended = piece.ends_with('\n');
    while (!ended && read_channel_line(piece, kTitlePiece, *r.text) && !piece.empty()) {
        ended = piece.ends_with('\n');
        if (line.size() + piece.size() > kTitleCap) return false;
        line += piece;
    }
    std::string_view fields = line;
    if (fields.ends_with('\n')) fields.remove_suffix(1);
    r.title = read_title_fields(fields.substr(std::min(fields.size(), kTitle.size() + 1)));
    return true;
}

// One whitespace-separated token of a report body; its value is that of parse_hex on the
// token (after a leading "[" for the time stamp). A token is read to at most kTokenCap
// characters, so that no length of token can overrun anything.
struct Token {
    bool found = false;
    bool stamp = false;
    uint32_t value = 0;
};

Token read_token(ChannelReader& in) {
    Token t;
    std::string word;
    if (!read_channel_word(word, kTokenCap, in)) return t;
    t.found = true;
    std::string_view rest = word;
    if (rest.starts_with('[')) {
        t.stamp = true;
        rest.remove_prefix(1);
    }
    t.value = parse_hex(rest);
    return t;
}

// Steps a report on to its next part token; the time stamp, a part number 0 and the end
// of the input end its lists.
void read_part_token(Report& r) {
    const Token t = read_token(*r.text);
    if (!t.found) {
        r.part = kEnded;
    } else if (t.stamp) {
        r.stamp = t.value;
        r.part = kEnded;
    } else {
        r.part = t.value == 0 ? kEnded : static_cast<int64_t>(t.value);
    }
}

// Marks the line numbers of the report's current part up to its "FFF". Numbers beyond the
// table are passed over; a report that ends inside the list ends its lists there.
void read_line_list(Report& r, std::array<bool, kMarks>& marks) {
    for (;;) {
        const Token t = read_token(*r.text);
        if (!t.found) {
            r.part = kEnded;
            return;
        }
        if (t.value == kListEnd) return;
        if (t.value < kMarks) marks[t.value] = true;
    }
}

// Writes value in at least digits upper-case hexadecimal digits.
void put_hex(Stream& out, uint32_t value, int digits) {
    char text[16];
    std::snprintf(text, sizeof text, "%0*X", digits, value);
    put_output_text(text, out);
}

void write_part(Stream& out, int part, const std::array<bool, kMarks>& marks, char sep) {
    int count = 0;
    for (int line = 0; line < kMarks; ++line) {
        if (!marks[line]) continue;
        if (count == 0) {
            put_hex(out, static_cast<uint32_t>(part), 2);
            put_output_byte(sep, out);
        }
        ++count;
        put_hex(out, static_cast<uint32_t>(line), 3);
        put_output_byte(count % kNumbersPerRow == 0 ? sep : ' ', out);
    }
    if (count > 0) {
        put_output_text("FFF", out);
        put_output_byte(sep, out);
    }
}

void merge_lists(Report& f, Report& s, Stream& out) {
    std::array<bool, kMarks> marks{};
    for (int p = 1; p <= kMaxPart; ++p) {
        for (Report* r : {&f, &s}) {
            if (r->part != kEnded && p > r->part) read_part_token(*r);
        }
        if (f.part == kEnded && s.part == kEnded) return;
        marks.fill(false);
        for (Report* r : {&f, &s}) {
            if (r->part == p) read_line_list(*r, marks);
        }
        write_part(out, p, marks, g_line_sep);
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

void write_head(const Report& f, Stream& out) {
    const char sep = g_line_sep;
    const std::string stem = upper_case(split_path(f.title.short_name).name);
    put_output_text(" go_text. ", out);
    put_output_text(stem, out);
    put_output_text(".ERR", out);
    put_output_byte(sep, out);
    put_output_text("TAMIX error report: ", out);
    put_output_text(f.title.short_name, out);
    put_output_byte(' ', out);
    put_hex(out, f.title.lines_per_part, 3);
    if (!f.title.long_name.empty()) {
        put_output_text(" /", out);
        put_output_text(f.title.long_name, out);
        put_output_text("/", out);
    }
    if (f.title.length != 0) {
        char text[24];
        std::snprintf(text, sizeof text, " %ld", f.title.length);
        put_output_text(text, out);
    }
    put_output_byte(sep, out);
}

void write_tail(uint32_t stamp, Stream& out) {
    const char sep = g_line_sep;
    if (stamp != 0) {
        put_output_byte('[', out);
        put_hex(out, stamp, 1);
        put_output_byte(']', out);
        put_output_byte(sep, out);
    }
    for (const std::string_view line : {"00", "________", " stop_text."}) {
        put_output_text(line, out);
        put_output_byte(sep, out);
    }
}

// Writes the joined report and closes both reports; a failed write throws Exit.
void write_joined(Report& f, Report& s, Stream& out) {
    write_head(f, out);
    merge_lists(f, s, out);
    write_tail(f.stamp != 0 ? f.stamp : s.stamp, out);
    close_stream(f.in);
    close_stream(s.in);
}

// Checks the trailer, opens the report and reads its title line. Returns 0 or 7.
int open_report(Report& r) {
    const int crc = crc_trailer(r.name, kTitle, "00\n", true);
    // A report that is no regular file is refused like every other such input.
    if (crc == kNotFound && names_special_file(r.name)) return kNotFound;
    if (crc != kSuccess && crc != kNoTrailer) return kBadChecksum;
    r.in = open_stream(r.name, "r");
    if (!r.in) {
        std::printf("\a\n'%s': Can't open. Break.\n", r.name.c_str());
        return kBadChecksum;
    }
    r.text = std::make_unique<ChannelReader>();
    start_channel_reader(*r.text, r.in, r.name);
    if (!read_title(r)) {
        std::printf("\aInvalid error report: '%s'\n", r.name.c_str());
        return kBadChecksum;
    }
    return kSuccess;
}

bool same_source(const ReportTitle& a, const ReportTitle& b) {
    return a.short_name == b.short_name && a.lines_per_part == b.lines_per_part &&
           (a.length == 0 || b.length == 0 || a.length == b.length);
}

void fill_gaps(ReportTitle& a, ReportTitle& b) {
    if (a.length == 0) a.length = b.length;
    if (b.length == 0) b.length = a.length;
    if (a.long_name.empty()) a.long_name = b.long_name;
    if (b.long_name.empty()) b.long_name = a.long_name;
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
    for (Report* r : {&f, &s}) {
        if (const int result = open_report(*r); result != kSuccess) return result;
    }
    if (!same_source(f.title, s.title)) {
        print_different();
        std::fputs("Break.\n", stdout);
        return kDifferentFiles;
    }
    fill_gaps(f.title, s.title);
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
    if (seal_stream(out.stream, first, "TA", "00\n") == kWriteFailed || !commit_output(out)) {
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
        return kNoMemory;
    }
    if (second) return join_reports(*first, *second);
    // The numbered reports lie beside the first; a dot in a directory name is no extension.
    std::string base = *first;
    const size_t dot = base.rfind('.');
    const size_t slash = base.rfind('/');
    if (dot != std::string::npos && (slash == std::string::npos || dot > slash)) base.resize(dot);
    int misses = 0;
    for (unsigned n = 1; n <= kMaxSeriesNumber; ++n) {
        if (misses > 4) break;
        const std::string numbered = numbered_name(base, FileKind::error_report, n);
        if (file_missing(numbered)) {
            ++misses;
            continue;
        }
        if (join_reports(*first, numbered) != kSuccess) break;
        misses = 0;
    }
    return kSuccess;
}

}  // namespace tamix
