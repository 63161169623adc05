// The error report: within the text framing, the title line "TAMIX error report: SHORT.NAM 08A
// /long name/ 20000", the missing lines part by part ("02", "014 FFF"), the time stamp and
// the line "00" that closes the region the checksum trailer covers. Written by decoding,
// correcting, recreating and joining; read by joining and by correction file creation.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "code/channel_text.hpp"

namespace tamix {

inline constexpr std::string_view kReportTitle = "TAMIX error report:";
// The first words of the title, which the check of correction file creation looks for.
inline constexpr std::string_view kReportTitleWords = "TAMIX error";
// The line that closes the checked region, also the part number 0 that ends the lists.
inline constexpr std::string_view kReportEnd = "00\n";
// A list token of a part's line numbers that ends them.
inline constexpr uint32_t kListEnd = 0xFFF;

// The fields of a title line.
struct ReportTitle {
    std::string short_name;  // as written: upper case from the writers
    uint32_t lines_per_part = 0;
    std::string long_name;       // at most 60 characters; empty when there is none
    std::optional<long> length;  // the file length, when the title gives one
};

// Appends the title line with the line separator: the long name between slashes when there
// is one, the length when there is one.
void append_report_title(std::string& out, const ReportTitle& title);

// The list of a report is written part by part, each part's block opened by its number
// ("%02X"), its line numbers ("%03X") 18 to a row, and closed by "FFF"; every row ends with
// the line separator.
struct ReportListWriter {
    std::string* out = nullptr;
    uint32_t part = 0;  // the part whose block is open, 0 for none
    int in_part = 0;    // its line numbers so far
};

// Appends one line number of part, opening part's block (and closing the one before).
void add_listed_line(ReportListWriter& list, uint32_t part, uint32_t line);
// Closes the open block, when there is one.
void close_part_block(ReportListWriter& list);
// Ends the list: "FFF" closes the last block, or stands alone for a list of no line.
void end_report_list(ReportListWriter& list);

// Appends the time stamp line (when given) and the line "00" that closes the checked region.
void append_report_close(std::string& out, std::optional<uint32_t> stamp);

// Reads lines up to the title line (the first that begins with kReportTitle) and its fields.
// The line is read whole, so that a long name cannot push the length out of reach nor leave
// a rest that would be read as tokens. False when the report has no title line, or one that
// no report writer makes: longer than 1024 characters, or without a short name of at most 12
// characters.
bool read_report_title(ChannelReader& report, ReportTitle& title);

// A report opened for reading: its stream, read as text through the channel reader (line
// ends, padding and a channel's conversions undone, as it was sealed), and its title line.
struct ReportReader {
    Stream in;
    std::unique_ptr<ChannelReader> text;
    ReportTitle title;
};

// Opens the report as text and reads it up to its title line: opened; cannot_open (after
// "Can't open. Break."); or no_title (read_report_title refused it; the caller names that).
enum class ReportOpened { opened, cannot_open, no_title };
ReportOpened open_report_reader(const std::string& name, ReportReader& report,
                                SealedReading reading = SealedReading::decided);

// One whitespace-separated token of a report's list, read to at most 256 characters (the
// rest of a longer one is passed over) so that no token can overrun anything.
struct ReportToken {
    bool found = false;     // false at the end of the text
    bool too_long = false;  // longer than 64 characters: no number that a report holds
    uint32_t value = 0;     // parse_hex of the token; 0 for the time stamp
    bool is_stamp = false;  // "[" and hexadecimal digits: the time stamp after the lists
    uint32_t stamp = 0;     // its value
};
ReportToken read_report_token(ChannelReader& report);

}  // namespace tamix
