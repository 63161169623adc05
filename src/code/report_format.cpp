// Writing and reading the error report's title line and lists.
#include "code/report_format.hpp"

#include <algorithm>
#include <cstdio>

#include "code/stamp_text.hpp"
#include "util/path_names.hpp"
#include "util/switches.hpp"
#include "util/text.hpp"

namespace tamix {

namespace {

constexpr int kNumbersPerRow = 18;
constexpr size_t kTitlePiece = 80;
constexpr size_t kTitleCap = 1024;  // far above the longest title a report writer makes
constexpr size_t kShortNameMax = 12;
constexpr size_t kTokenCap = 256;
constexpr size_t kNumberMax = 64;  // far above any number a report holds

// value in at least digits upper-case hexadecimal digits.
void append_hex(std::string& out, uint32_t value, int digits) {
    // Room for the 8 digits of a full 32-bit value. The digits argument is only a minimum width:
    // with 3, 20 becomes "014", while 0x1234 keeps all four digits.
    char text[16];
    std::snprintf(text, sizeof text, "%0*X", digits, value);
    out += text;
}

// The fields after "TAMIX error report: ": short name, lines per part, optionally the long
// name between slashes, and the length after it.
bool read_title_fields(std::string_view rest, ReportTitle& title) {
    const std::string_view name = next_word(rest);
    if (name.empty() || name.size() > kShortNameMax) return false;
    title.short_name = std::string(name);
    // Hexadecimal, unlike the length: "08A" is 138 lines.
    title.lines_per_part = parse_hex(next_word(rest));
    // A long name may hold blanks, so it is cut out by its slashes and not by words. The search
    // runs on a copy: without a closing slash, rest stays where it was. In "/long name/ 20000" the
    // closing slash is at 10, which leaves " 20000" for the length.
    std::string_view after = rest;
    while (!after.empty() && is_space(after.front())) after.remove_prefix(1);
    if (after.starts_with('/')) {
        const size_t close = after.find('/', 1);
        if (close != std::string_view::npos) {
            title.long_name = cut_long_name(after.substr(1, close - 1), kLongNameMax);
            rest = after.substr(close + 1);
        }
    }
    title.length = parse_decimal(next_word(rest));
    return true;
}

}  // namespace

void append_report_title(std::string& out, const ReportTitle& title) {
    out += kReportTitle;
    out += ' ';
    out += title.short_name;
    out += ' ';
    append_hex(out, title.lines_per_part, 3);
    if (!title.long_name.empty()) {
        out += " /";
        out += title.long_name;
        out += '/';
    }
    // Tests whether a length is there, not its value, so an empty file still gets its 0.
    if (title.length) {
        out += ' ';
        out += std::to_string(*title.length);
    }
    out += g_line_sep;
}

void add_listed_line(ReportListWriter& list, uint32_t part, uint32_t line) {
    std::string& out = *list.out;
    if (part != list.part) {
        close_part_block(list);
        list.part = part;
        list.in_part = 0;
        append_hex(out, part, 2);
        out += g_line_sep;
    }
    append_hex(out, line, 3);
    // Counted before the test, so the 18th number ends its row; after any other a blank follows,
    // and the next number or "FFF" joins the same row.
    out += ++list.in_part % kNumbersPerRow == 0 ? g_line_sep : ' ';
}

void close_part_block(ReportListWriter& list) {
    if (list.part == 0) return;
    end_report_list(list);
}

void end_report_list(ReportListWriter& list) {
    *list.out += "FFF";
    *list.out += g_line_sep;
    // Makes a later close_part_block do nothing, so no second "FFF" is written.
    list.part = 0;
}

void append_report_close(std::string& out, std::optional<uint32_t> stamp) {
    if (stamp) {
        out += stamp_text(*stamp);
        out += g_line_sep;
    }
    // The constant's own line feed is dropped because the separator may be another character.
    out += kReportEnd.substr(0, kReportEnd.size() - 1);
    out += g_line_sep;
}

bool read_report_title(ChannelReader& report, ReportTitle& title) {
    std::string piece;
    piece.reserve(kTitlePiece + 1);
    // A long line arrives in several pieces; title text at the start of a later piece is not at a
    // line start and must not count.
    bool line_start = true;
    for (;;) {
        if (!read_channel_line(piece, kTitlePiece, report) || piece.empty()) return false;
        if (line_start && piece.starts_with(kReportTitle)) break;
        line_start = piece.ends_with('\n');
    }
    std::string line = piece;
    bool ended = piece.ends_with('\n');
    while (!ended && read_channel_line(piece, kTitlePiece, report) && !piece.empty()) {
        ended = piece.ends_with('\n');
        // Tested before appending, so the line cannot grow past the cap.
        if (line.size() + piece.size() > kTitleCap) return false;
        line += piece;
    }
    const std::string_view fields = line;
    // Skips the title and the blank after it. The minimum keeps substr from throwing when the text
    // ends right after the colon; the empty rest is then refused for want of a name.
    return read_title_fields(fields.substr(std::min(fields.size(), kReportTitle.size() + 1)),
                             title);
}

ReportOpened open_report_reader(const std::string& name, ReportReader& report,
                                SealedReading reading) {
    report.in = open_stream(name, "r");
    if (!report.in) {
        print_cannot_open(name);
        return ReportOpened::cannot_open;
    }
    report.text = std::make_unique<ChannelReader>();
    start_channel_reader(*report.text, report.in, name);
    read_as_sealed(*report.text, reading);
    if (!read_report_title(*report.text, report.title)) return ReportOpened::no_title;
    return ReportOpened::opened;
}

ReportToken read_report_token(ChannelReader& report) {
    ReportToken token;
    std::string word;
    if (!read_channel_word(word, kTokenCap, report)) return token;
    token.found = true;
    // The word may already be cut at 256 characters, which is still above this limit.
    token.too_long = word.size() > kNumberMax;
    token.value = parse_hex(word);
    token.is_stamp = word.starts_with('[');
    // The result is not needed: a "[" without digits leaves the stamp at 0.
    if (token.is_stamp) read_stamp_text(word, token.stamp);
    return token;
}

}  // namespace tamix
