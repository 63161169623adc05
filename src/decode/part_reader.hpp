// The reader of one received part file: its header, the long name, the data lines placed with
// their verdicts, the footer's time stamp and the channel notes; and the one rule of when a
// header fits what is expected of it. The decoder, the corrector's part-file pass and the
// search for a reference header read part files through it.
#pragma once

#include <array>
#include <bitset>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "code/channel_text.hpp"
#include "code/encoded_line.hpp"
#include "code/line_accept.hpp"

namespace tamix {

// The longest line a part file's reader hands out.
inline constexpr size_t kMaxPartLine = 80;

// Lines of a file of that length, and of part `part` of an encoding (all but the last full).
long lines_of_file(long length);
long lines_in_part(long length, uint32_t lines_per_part, int count, int part);

// The bounds a header's values must keep, so that they overrun no field and no line index.
// The decoder builds the file from the header, so it asks for a whole encoding: a length, lines
// per part, and the part count those two give. A part file applied to a metafile only has to
// name its file; the metafile knows the rest (length 0 and 0 lines per part say nothing).
struct HeaderBounds {
    long min_length = 0;
    uint32_t min_lines_per_part = 0;
    bool needs_name = false;
    bool count_follows = false;  // the part count is the one that length and lines per part give
};
inline constexpr HeaderBounds kDecodeBounds{
    .min_length = 1, .min_lines_per_part = 1, .needs_name = false, .count_follows = true};
inline constexpr HeaderBounds kApplyBounds{
    .min_length = 0, .min_lines_per_part = 0, .needs_name = true, .count_follows = false};

bool header_within(const HeaderFields& f, const HeaderBounds& bounds);

// A header line read as fields, its check digit right where it carries one, within the bounds.
bool read_valid_header(std::string_view line, const HeaderBounds& bounds, HeaderFields& f);

// What a header is held against; a value left out asks nothing.
struct HeaderReference {
    std::optional<int> part = std::nullopt;
    std::optional<int> count = std::nullopt;
    std::optional<std::string> short_name = std::nullopt;  // compared ignoring case
    std::optional<long> length = std::nullopt;  // a header's length 0 gives none: it agrees
    std::optional<uint32_t> lines_per_part = std::nullopt;
};

// The one rule of when a header fits: every value the reference gives is the header's.
bool header_agrees(const HeaderFields& f, const HeaderReference& ref);

// The reference that a header's own values make (its part left out).
HeaderReference reference_of(const HeaderFields& f);

// A part file's header as read: found at all, trusted (intact, or a repair fits it), the line
// as repaired, its marks and the notes of what the channel did to the lines so far.
struct PartHeader {
    bool found = false;
    bool trusted = false;
    std::string line;
    LostMarks lost = LostMarks::none;
    std::string note;
};

// Reads up to the first header line and repairs it, the candidates judged by fits.
PartHeader read_part_header(ChannelReader& reader,
                            const std::function<bool(std::string_view)>& fits);

// The extended-name line after a header marked "*": the long name when the line is intact
// (after a repair). A damaged one gives none; a line that cannot be a name line is kept for
// the data lines (the name line was lost on the way).
struct LongName {
    std::string name;
    bool corrupted = false;
    std::optional<std::string> kept_line;
};
LongName read_long_name(ChannelReader& reader);

// A data line of a part as received: its line number and bytes when it passed its checks
// (after a repair: rebuilt), nothing of it when rejected.
struct ReceivedLine {
    long number = 0;
    DataVerdict verdict = DataVerdict::rejected;
    std::array<uint8_t, kBytesPerLine> bytes{};
};

// The footer line, where one came: damaged (it needed a repair) and the time stamp it gives.
struct PartFooter {
    bool found = false;
    bool gives_stamp = false;  // holds a "[" that a stamp may stand behind
    bool damaged = false;
    std::optional<uint32_t> stamp;
};

// What the data lines of a part end in: the footer, and what the channel did to the lines.
struct PartLines {
    PartFooter footer;
    std::string note;
};

// Which lines of a part are judged. The decoder reads a part up to its footer and judges every
// line. A part applied to a metafile is read past any footer, and only a line of full length
// whose number is wanted is judged; it is handed on only when its repair kept that number.
struct LineChoice {
    bool past_footer = false;
    std::function<bool(long number)> wanted = nullptr;  // none: every line
};

// Reads the data lines after the header (and long name) up to the footer or the end of the
// file, extended-name lines left out, and hands each to place in the order they came, until
// place says to stop; first, when given, is a line read already that comes first. One line
// at a time is held, so a part file of any size takes the same memory.
PartLines read_part_lines(ChannelReader& reader, std::optional<std::string> first,
                          const LineChoice& choice,
                          const std::function<bool(const ReceivedLine&)>& place);

// A part as the decoder builds it from its received lines: each line at its place, kept until
// the part's end so that a line that comes late still fills its place; the lines not (yet)
// received, and those mended by line repair.
struct PartInHand {
    long last_index = 0;                // of the part's last line
    size_t last_bytes = kBytesPerLine;  // of that line, the bytes that belong to the file
    std::vector<uint8_t> bytes;         // lines x 62 bytes, past the file's end zero
    std::bitset<kMaxLinesPerPart> lost;
    std::bitset<kMaxLinesPerPart> repaired;
    long placed = -1;  // the highest line number placed so far
};

// Counts a line as missing (+1), or as found after all (-1), as the part is built.
using MissingCount = std::function<void(int)>;

void start_part(PartInHand& part, long last_index, size_t last_bytes);

// Bytes of line n that belong to the file.
size_t bytes_of_line(const PartInHand& part, long n);

// Places a line that passed its checks: at its number, or where a late line fills a place
// still missing; a repeat changes nothing, a number beyond the part makes the rest missing.
void place_received_line(PartInHand& part, const ReceivedLine& line, const MissingCount& missing);

// At the part's end: the lines not placed are missing.
void end_received_lines(PartInHand& part, const MissingCount& missing);

}  // namespace tamix
