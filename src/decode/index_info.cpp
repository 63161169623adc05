// The index info trailer behind the metafile data: writing, reading back, and the parts
// that hold missing lines.
#include "decode/index_info.hpp"

#include <algorithm>
#include <bit>
#include <cassert>
#include <cerrno>
#include <cstdio>

#include "code/encoded_line.hpp"
#include "util/exit_code.hpp"
#include "util/file_system.hpp"
#include "util/line_io.hpp"

namespace tamix {

namespace {

// The newline belongs to the magic: the reader compares the whole line, and takes its length as
// the limit for reading it.
constexpr std::string_view kMagicLine = "TAMIX-index\n";
// The two name fields are upper limits, not padded widths: a name is stored at its own length and
// ended by a newline.
constexpr size_t kShortNameField = 12;
constexpr size_t kLongNameField = 256;
// The optional section of kept rows, between the runs and the final length.
constexpr uint32_t kRowsMarker = 0x53574F52;  // "ROWS"
// Stands for "no group read yet", so that the first group skips the check for ascending order.
constexpr unsigned kNoGroup = 0xFFFF;

// Little-endian numbers of the trailer; a byte missing at the end counts as 0.
uint32_t get_u32(Stream& s) {
    uint32_t value = 0;
    // Lowest byte first: 20 4E 00 00 gives 0x4E20, 20000. Since a missing byte looks like a zero,
    // callers must test at_end before they trust the value.
    for (int i = 0; i < 4; ++i) {
        const int c = get_byte(s);
        if (c != kEof) value |= static_cast<uint32_t>(c) << (8 * i);
    }
    return value;
}

uint16_t get_u16(Stream& s) {
    // Two statements, because the operands of | may be evaluated in either order and the low byte
    // must be read first.
    const int low = get_byte(s);
    const int high = get_byte(s);
    return static_cast<uint16_t>((low == kEof ? 0 : low) | (high == kEof ? 0 : high) << 8);
}

// Reads one name line of at most field characters; false when it is longer or cut off.
bool read_name_line(Stream& s, size_t field, std::string& name) {
    // One character more than the field leaves room for the newline; a longer name comes back
    // without it and is refused. An empty name is accepted.
    if (!read_text_line(name, field + 1, s) || name.empty() || name.back() != '\n') return false;
    name.pop_back();
    return true;
}

// Counts the bits set, not the lengths of the runs, so a line that two runs cover counts once.
uint32_t count_missing(const IndexInfo& info) {
    uint32_t count = 0;
    for (const uint32_t word : info.missing_lines)
        count += static_cast<uint32_t>(std::popcount(word));
    return count;
}

// The runs up to the terminator; false when one is damaged or the trailer is cut off.
bool read_runs(Stream& s, IndexInfo& info, uint32_t& highest_end) {
    highest_end = 0;
    for (;;) {
        const uint32_t start = get_u32(s);
        // Tested before the terminator, so a cut-off number is never taken for a run's start.
        if (s.at_end) return false;
        if (start == kEndOfRuns) return true;
        const uint32_t end = get_u32(s);
        // The past-end index may equal the set's size, and an empty run passes without setting a
        // bit. Whether the runs fit this file is checked later through highest_end, when the file
        // length is known.
        if (s.at_end || end < start || end > kMaxLineIndex) return false;
        set_missing_run(info, start, end);
        if (end > highest_end) highest_end = end;
    }
}

// One group's kept rows; false when cut off or out of range.
bool read_kept_group(Stream& s, const RecoverySet& set, unsigned previous, KeptRows& kept) {
    // Stored as group number, number of rows, then for each row its number and its 62 bytes.
    kept.group = get_u16(s);
    const unsigned stored = get_u16(s);
    // The row count is checked before the buffers are sized by it; rows_per_group is at most 512,
    // so a group takes no more than 512 x 62 = 31744 bytes.
    if (s.at_end || (previous != kNoGroup && kept.group <= previous) ||
        stored > set.rows_per_group) {
        return false;
    }
    kept.numbers.resize(stored);
    kept.bytes.resize(size_t{stored} * kBytesPerLine);
    for (unsigned i = 0; i < stored; ++i) {
        kept.numbers[i] = get_u16(s);
        // Row numbers must rise strictly, which also rules out duplicates, and stay below the
        // set's rows per group.
        if (read_bytes(s, kept.bytes.data() + size_t{i} * kBytesPerLine, kBytesPerLine) !=
                kBytesPerLine ||
            kept.numbers[i] >= set.rows_per_group ||
            (i > 0 && kept.numbers[i] <= kept.numbers[i - 1])) {
            return false;
        }
    }
    return !s.at_end;
}

// The section of the recovery set and its kept rows, when one stands before the final length.
bool read_kept_rows(Stream& s, IndexInfo& info, long file_size) {
    // Cleared first, so a record used before does not keep the rows of another file.
    info.kept_rows.clear();
    info.recovery = RecoverySet{};
    // With no section only the four bytes of the file length are left here. This is valid, and
    // recovery.known stays false.
    if (file_size - tell_stream(s) <= 4) return true;
    if (get_u32(s) != kRowsMarker) return false;
    const int flags = get_byte(s);  // 1: refused
    // Set before the fields are checked; when a check fails, read_index_info resets the whole
    // recovery set.
    info.recovery.known = true;
    info.recovery.refused = flags == 1;
    info.recovery.check = get_u32(s);
    info.recovery.rows_per_group = get_u16(s);
    const unsigned count = get_u16(s);
    if (s.at_end || flags < 0 || flags > 1 || info.recovery.rows_per_group < 1 ||
        info.recovery.rows_per_group > kMaxKeptRows || count > static_cast<unsigned>(kMaxParts)) {
        return false;
    }
    // Carries the last group number along, so groups must rise strictly and none can appear twice.
    unsigned previous = kNoGroup;
    for (unsigned n = 0; n < count; ++n) {
        KeptRows kept;
        if (!read_kept_group(s, info.recovery, previous, kept)) return false;
        previous = kept.group;
        info.kept_rows.push_back(std::move(kept));
    }
    return true;
}

// Every kept group lies within the file.
bool kept_rows_fit(const IndexInfo& info, uint64_t file_lines) {
    // Rounds up at 512 lines a group: 1000 lines give (1000 + 511) / 512 = 2 groups, so 0 and 1
    // are valid. An empty file has no groups, so a kept group there is refused.
    const uint64_t groups = (file_lines + kMaxKeptRows - 1) / kMaxKeptRows;
    return std::all_of(info.kept_rows.begin(), info.kept_rows.end(),
                       [groups](const KeptRows& kept) { return kept.group < groups; });
}

// Everything behind the magic line. The trailer must end exactly at the end of the file and
// describe a file that an encoding can have.
bool read_trailer_body(Stream& s, IndexInfo& info, long trailer_offset, long file_size) {
    // The order of reading mirrors trailer_pieces; a field changed in one must change in the
    // other.
    if (!read_name_line(s, kShortNameField, info.short_name)) return false;
    if (!read_name_line(s, kLongNameField, info.long_name)) return false;
    info.time_stamp = get_u32(s);
    info.lines_per_part = get_u16(s);
    info.missing_count = get_u32(s);
    // Zero must be refused here, since part numbers are found by dividing by lines_per_part.
    if (s.at_end || info.lines_per_part == 0 || info.lines_per_part > kMaxLinesPerPart) {
        return false;
    }
    uint32_t highest_end = 0;
    // The runs come first: the rows section is recognised by how many bytes remain behind their
    // terminator.
    if (!read_runs(s, info, highest_end) || !read_kept_rows(s, info, file_size)) return false;
    info.file_length = get_u32(s);
    if (s.at_end || tell_stream(s) != file_size) return false;
    // Rounded up to whole lines: 20000 bytes give (20000 + 61) / 62 = 323. In 64 bits the sum
    // cannot wrap for lengths near the 32-bit limit.
    const uint64_t file_lines = (uint64_t{info.file_length} + kBytesPerLine - 1) / kBytesPerLine;
    // The length must equal the offset where the trailer began, because the data ends there.
    // highest_end is a past-end index, so it may equal file_lines.
    return info.file_length == static_cast<uint64_t>(trailer_offset) &&
           info.file_length <= static_cast<uint64_t>(kMaxFileLength) &&
           file_lines <= uint64_t{kMaxParts} * info.lines_per_part && highest_end <= file_lines &&
           info.missing_count == count_missing(info) && kept_rows_fit(info, file_lines);
}

}  // namespace

void reset_index_info(IndexInfo& info) {
    info.short_name.clear();
    info.long_name.clear();
    info.file_length = 0;
    info.time_stamp = 0;
    info.lines_per_part = 0;
    info.missing_lines.fill(0);
    info.missing_count = 0;
    // Goes together with the kept rows, whose numbers only make sense against its rows_per_group.
    info.recovery = RecoverySet{};
    info.kept_rows.clear();
}

void set_missing_run(IndexInfo& info, uint32_t start, uint32_t end) {
    // Clipped before the whole-word loop, which writes to the array without a bounds check of its
    // own.
    if (end > kMaxLineIndex) end = kMaxLineIndex;
    if (start >= end) return;
    // Single bits up to a word boundary, then whole words, then the rest: for 5 to 70 that is bits
    // 5 to 31, word 1, and bits 64 to 69.
    uint32_t k = start;
    while (k < end && k % 32 != 0) set_line_missing(info, k++);
    // k never passes end, so the unsigned difference cannot wrap; if the run ended before a
    // boundary it is 0 and no whole word is written.
    while (end - k >= 32) {
        info.missing_lines[k / 32] = 0xFFFFFFFF;
        k += 32;
    }
    while (k < end) set_line_missing(info, k++);
}

void collect_missing_parts(IndexInfo& info) {
    assert(info.lines_per_part > 0);
    // Keeps the division below from dividing by zero in builds where assert is compiled out.
    if (info.lines_per_part == 0) return;
    for_each_missing_run(info, [&info](uint32_t start, uint32_t end) {
        // end is past the run, so its last line is end - 1. With 138 lines per part, a run from
        // 130 to 277 covers parts 130 / 138 + 1 = 1 to 276 / 138 + 1 = 3.
        const uint32_t last = (end - 1) / info.lines_per_part + 1;
        for (uint32_t part = start / info.lines_per_part + 1; part <= last && part < 256; ++part) {
            // Bits are only added; read_index_info clears the set beforehand.
            info.missing_parts[part / 32] |= 1U << (part % 32);
        }
    });
}

namespace {

void append_u32(std::string& out, uint32_t value) {
    for (int i = 0; i < 4; ++i) out.push_back(static_cast<char>(value >> (8 * i) & 0xFF));
}

// Keeps the low 16 bits only, so values must stay below 65536 to be read back unchanged.
void append_u16(std::string& out, unsigned value) {
    out.push_back(static_cast<char>(value & 0xFF));
    out.push_back(static_cast<char>(value >> 8 & 0xFF));
}

void append_kept_group(std::string& out, const KeptRows& kept) {
    append_u16(out, kept.group);
    append_u16(out, static_cast<unsigned>(kept.numbers.size()));
    for (size_t i = 0; i < kept.numbers.size(); ++i) {
        append_u16(out, kept.numbers[i]);
        // Relies on bytes holding 62 bytes for each entry of numbers; a shorter vector would be
        // read past its end.
        out.append(reinterpret_cast<const char*>(kept.bytes.data()) + i * kBytesPerLine,
                   kBytesPerLine);
    }
}

// The trailer, byte for byte, handed to sink in pieces: the part up to the runs' end, one
// piece per group of kept rows (so that megabytes of rows are never copied at once), the end.
template <class Sink>
void trailer_pieces(const IndexInfo& info, Sink&& sink) {
    std::string out(kMagicLine);
    // Cut to the field's size, since read_name_line refuses a longer line and the whole trailer
    // with it.
    out.append(std::string_view(info.short_name).substr(0, kShortNameField)).push_back('\n');
    out.append(std::string_view(info.long_name).substr(0, kLongNameField)).push_back('\n');
    append_u32(out, info.time_stamp);
    out.push_back(static_cast<char>(info.lines_per_part & 0xFF));
    out.push_back(static_cast<char>(info.lines_per_part >> 8 & 0xFF));
    append_u32(out, info.missing_count);
    for_each_missing_run(info, [&out](uint32_t start, uint32_t end) {
        append_u32(out, start);
        append_u32(out, end);
    });
    append_u32(out, kEndOfRuns);
    // The section is written once a recovery set is known, even with no rows kept, so that a
    // refusal is remembered too.
    if (info.recovery.known) {
        append_u32(out, kRowsMarker);
        out.push_back(info.recovery.refused ? 1 : 0);
        append_u32(out, info.recovery.check);
        append_u16(out, info.recovery.rows_per_group);
        append_u16(out, static_cast<unsigned>(info.kept_rows.size()));
        for (const KeptRows& kept : info.kept_rows) {
            // Hands over what has gathered so far, then reuses the buffer. The sink must use the
            // piece before it returns; the last group goes out together with the file length.
            sink(out);
            out.clear();
            append_kept_group(out, kept);
        }
    }
    // Must stay the last four bytes: the reader starts from the end of the file and takes them as
    // the trailer's offset.
    append_u32(out, info.file_length);
    sink(out);
}

std::string index_info_bytes(const IndexInfo& info) {
    std::string bytes;
    trailer_pieces(info, [&bytes](const std::string& piece) { bytes += piece; });
    return bytes;
}

}  // namespace

void write_index_info(Stream& metafile, const IndexInfo& info) {
    // Cutting first removes an older, longer trailer, whose last bytes would otherwise be read as
    // the offset.
    if (!truncate_stream(metafile, static_cast<long>(info.file_length))) exit_write_failed();
    trailer_pieces(info,
                   [&metafile](const std::string& piece) { put_output_text(piece, metafile); });
}

// Stores the same bytes as write_index_info, joined into one write, but reports failure to the
// caller instead of ending the program. Nothing is written when the cut fails.
bool write_index_info_at(int fd, const IndexInfo& info) {
    const std::string bytes = index_info_bytes(info);
    const auto at = static_cast<int64_t>(info.file_length);
    return cut_file(fd, at) && write_at(fd, bytes.data(), bytes.size(), at);
}

int read_index_info(Stream& metafile, IndexInfo& info) {
    // read_runs only sets bits, so those of an earlier file must go first. The parts' bits are
    // just cleared here; collect_missing_parts fills them.
    info.missing_lines.fill(0);
    info.missing_parts.fill(0);
    bool found = false;
    if (seek_stream(metafile, 0, SEEK_END)) {
        const long file_size = tell_stream(metafile);
        if (file_size >= 4 && seek_stream(metafile, file_size - 4)) {
            const uint32_t offset = get_u32(metafile);
            std::string line;
            // Each step runs only when the one before it held: the offset must leave room for the
            // four bytes it came from, and the magic line must stand there before the body is
            // read.
            found = !metafile.at_end && offset <= static_cast<uint64_t>(file_size - 4) &&
                    seek_stream(metafile, static_cast<long>(offset)) &&
                    read_text_line(line, kMagicLine.size(), metafile) && line == kMagicLine &&
                    read_trailer_body(metafile, info, static_cast<long>(offset), file_size);
        }
    }
    if (!found) {
        // A damaged trailer may have filled these before it was refused. The names, stamp and
        // lines per part can still hold what was read, so the record is not to be used after a
        // result of 1.
        info.missing_lines.fill(0);
        info.recovery = RecoverySet{};
        info.kept_rows.clear();
        info.missing_count = 0;
        std::fputs("\aNo index info found.\n", stdout);
        return 1;
    }
    // Back to the start, so the caller can read the data from its first byte.
    seek_stream(metafile, 0);
    return 0;
}

void print_metafile_way_out(const std::string& metafile_name) {
    std::printf(
        "'%s' does not say which lines are missing, so no run can complete it.\n"
        "Remove it and decode the part files again, or rename it to keep its data as it is.\n",
        metafile_name.c_str());
}

}  // namespace tamix
