// The reader of one received part file and the rule of when a header fits.
#include "decode/part_reader.hpp"

#include <algorithm>
#include <utility>

#include "code/data_line_decode.hpp"
#include "code/line_check.hpp"
#include "code/line_repair.hpp"
#include "util/text.hpp"

namespace tamix {

namespace {

// In characters, the dot included: THIRTEEN.CHAR has 13 and is out of bounds.
constexpr size_t kMaxShortName = 12;

// Reads lines up to the first header line; false when the file ends first.
bool find_header_line(std::string& line, ChannelReader& reader) {
    while (read_channel_line(line, kMaxPartLine, reader)) {
        if (take_header_start(line)) return true;
    }
    return false;
}

// A footer without "[" is reported as found but not judged for damage. The stamp stays empty when
// none can be read, so a real stamp of 0 can be told from no stamp.
PartFooter read_footer(std::string& line) {
    PartFooter footer;
    footer.found = true;
    footer.gives_stamp = line.find('[') != std::string::npos;
    if (!footer.gives_stamp) return footer;
    footer.damaged = !framing_line_intact(line);
    uint32_t stamp = 0;
    if (footer_line_stamp(line, stamp)) footer.stamp = stamp;
    return footer;
}

}  // namespace

// Rounds up: 62 bytes give 1 line, 63 give 2, and 0 gives 0. The casts keep the division signed.
long lines_of_file(long length) {
    return (length + static_cast<long>(kBytesPerLine) - 1) / static_cast<long>(kBytesPerLine);
}

// The count must be the one the length gives. For 620 bytes at 4 lines per part, part 3 of 3 has
// 10 - 8 = 2 lines, while a count of 4 would give -2 for the last part.
long lines_in_part(long length, uint32_t lines_per_part, int count, int part) {
    const long lpp = lines_per_part;
    if (part < count) return lpp;
    return lines_of_file(length) - (count - 1L) * lpp;
}

bool header_within(const HeaderFields& f, const HeaderBounds& bounds) {
    if ((bounds.needs_name && f.short_name.empty()) || f.short_name.size() > kMaxShortName ||
        !part_in_range(f) || f.lines_per_part < bounds.min_lines_per_part ||
        f.lines_per_part > static_cast<uint32_t>(kMaxLinesPerPart) ||
        f.length < bounds.min_length || f.length > kMaxFileLength) {
        return false;
    }
    if (!bounds.count_follows) return true;
    const long lines = lines_of_file(f.length);
    const long lpp = f.lines_per_part;
    // The count must be the line count divided by lines per part, rounded up. 1000 bytes are 17
    // lines, so one part of 2 lines fails the first test; a count one too high fails the second.
    return lines <= f.count * lpp && lines > (f.count - 1L) * lpp;
}

// The fields are filled before the check digit and bounds are looked at, so f may hold values even
// when the result is false.
bool read_valid_header(std::string_view line, const HeaderBounds& bounds, HeaderFields& f) {
    if (!read_header_fields(line, f)) return false;
    if (f.field10.size() == 5 && !verify_check_digit(line)) return false;
    return header_within(f, bounds);
}

bool header_agrees(const HeaderFields& f, const HeaderReference& ref) {
    return (!ref.part || f.part == *ref.part) && (!ref.count || f.count == *ref.count) &&
           (!ref.short_name || same_ignoring_case(f.short_name, *ref.short_name)) &&
           (!ref.length || f.length == 0 || f.length == *ref.length) &&
           (!ref.lines_per_part || f.lines_per_part == *ref.lines_per_part);
}

HeaderReference reference_of(const HeaderFields& f) {
    return {.count = f.count,
            .short_name = f.short_name,
            .length = f.length,
            .lines_per_part = f.lines_per_part};
}

PartHeader read_part_header(ChannelReader& reader,
                            const std::function<bool(std::string_view)>& fits) {
    PartHeader header;
    header.found = find_header_line(header.line, reader);
    if (!header.found) return header;
    // The repair works on the line in place, so the marks must be read after it. The note is taken
    // last and covers the lines skipped before the header as well.
    header.trusted = repair_header_line(header.line, fits);
    header.lost = lost_marks(header.line);
    header.note = take_channel_note(reader);
    return header;
}

LongName read_long_name(ChannelReader& reader) {
    LongName result;
    std::string line;
    // A file that ends here is treated like a damaged name line: no name, corrupted set, and no
    // kept line because the text is empty.
    if (!read_channel_line(line, kMaxPartLine, reader)) line.clear();
    // The outcome of the rebuild is not used directly; the line is tested again below, and only an
    // intact one gives a name.
    if (!framing_line_intact(line)) rebuild_line(line, LineKind::framing);
    if (framing_line_intact(line)) {
        result.name = read_extended_name(line);
        return result;
    }
    result.corrupted = true;
    if (!line.empty() && !may_be_extended_name_line(line)) result.kept_line = std::move(line);
    return result;
}

PartLines read_part_lines(ChannelReader& reader, std::optional<std::string> first,
                          const LineChoice& choice,
                          const std::function<bool(const ReceivedLine&)>& place) {
    PartLines result;
    std::string line = first.value_or(std::string());
    line.reserve(kMaxPartLine + 1);
    bool pending = first.has_value();
    // One object serves the whole loop. After a rejected line its number and bytes are still those
    // of an earlier line, so place must look at the verdict first.
    ReceivedLine received;
    while (pending || read_channel_line(line, kMaxPartLine, reader)) {
        pending = false;
        if (is_footer_line(line)) {
            if (choice.past_footer) continue;
            result.footer = read_footer(line);
            break;
        }
        // An extended-name line that a damaged header did not announce is no data line.
        if (is_extended_name_line(line)) continue;
        long wanted = -1;
        if (choice.wanted) {
            // A shorter line cannot hold the whole number field, so it is dropped before the
            // number is read.
            if (chars_before_end(line) < kLineChars - 2) continue;
            wanted = read_line_number_field(line).line_number;
            if (!choice.wanted(wanted)) continue;
        }
        // A data CRC that matched by chance is caught by the line CRC and sent to the repair.
        received.verdict = check_data_line(line);
        if (received.verdict != DataVerdict::rejected) {
            // The number is read again because the check may have repaired the line, including its
            // number field.
            received.number = read_line_number_field(line).line_number;
            decode_data_bytes(line, received.bytes.data());
        }
        // With a choice of lines, a line asked for as 3 whose repair turns it into 7 is dropped.
        // Without one, rejected lines are handed on too, so the caller can see them.
        if (choice.wanted &&
            (received.verdict == DataVerdict::rejected || received.number != wanted)) {
            continue;
        }
        if (!place(received)) break;
    }
    result.note = take_channel_note(reader);
    return result;
}

namespace {

// Lines from..to of the part are not there (yet).
void count_missing(PartInHand& part, long from, long to, const MissingCount& missing) {
    // An empty range, with from above to, counts nothing. Callers rely on this when lines arrive
    // without a gap.
    for (long j = from; j <= to; ++j) {
        missing(1);
        part.lost[static_cast<size_t>(j)] = true;
    }
}

void put_line(PartInHand& part, const ReceivedLine& line) {
    uint8_t* at = part.bytes.data() + static_cast<size_t>(line.number) * kBytesPerLine;
    const size_t n = bytes_of_line(part, line.number);
    std::copy_n(line.bytes.data(), n, at);
    // In a last line with 10 bytes of the file, the other 52 are cleared, so padding from the
    // encoded line does not get into the part.
    std::fill(at + n, at + kBytesPerLine, 0);
    part.repaired[static_cast<size_t>(line.number)] = line.verdict == DataVerdict::rebuilt;
}

}  // namespace

// No line is marked lost yet. Lines above placed are undecided until a later line or the part's
// end passes them. last_index must be below kMaxLinesPerPart, the size of the two bit sets.
void start_part(PartInHand& part, long last_index, size_t last_bytes) {
    part.last_index = last_index;
    part.last_bytes = last_bytes;
    part.bytes.assign(static_cast<size_t>(last_index + 1) * kBytesPerLine, 0);
    part.lost.reset();
    part.repaired.reset();
    part.placed = -1;
}

size_t bytes_of_line(const PartInHand& part, long n) {
    return n == part.last_index ? part.last_bytes : kBytesPerLine;
}

// Lines up to placed are either written or marked lost. With last_index 4, the numbers 0, 2, 2, 1,
// 9, 3 give: 1 missing, a repeat ignored, 1 filled, 3 and 4 missing, 3 filled, so one line stays
// missing. The caller must keep rejected lines out.
void place_received_line(PartInHand& part, const ReceivedLine& line, const MissingCount& missing) {
    const long n = line.number;
    if (n <= part.placed) {  // a repeat, or a line that comes late
        if (n <= part.last_index && part.lost[static_cast<size_t>(n)]) {
            put_line(part, line);
            part.lost[static_cast<size_t>(n)] = false;
            missing(-1);
        }
        return;
    }
    if (n > part.last_index) {  // beyond the part: nothing of it is written
        count_missing(part, part.placed + 1, part.last_index, missing);
        // Moving placed to the end turns lines that still come into late ones, and keeps
        // end_received_lines from counting the same gap again.
        part.placed = part.last_index;
        return;
    }
    count_missing(part, part.placed + 1, n - 1, missing);
    put_line(part, line);
    part.placed = n;
}

// Call once for a part, after its last line. placed is not moved here, so a second call would
// count the same lines again.
void end_received_lines(PartInHand& part, const MissingCount& missing) {
    count_missing(part, part.placed + 1, part.last_index, missing);
}

}  // namespace tamix
