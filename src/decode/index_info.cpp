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

constexpr std::string_view kMagicLine = "TAMIX-index\n";
constexpr size_t kShortNameField = 12;
constexpr size_t kLongNameField = 256;
// The optional section of kept rows, between the runs and the final length.
constexpr uint32_t kRowsMarker = 0x53574F52;  // "ROWS"
constexpr size_t kRepairedBytes = 512 / 8;

// Little-endian numbers of the trailer; a byte missing at the end counts as 0.
uint32_t get_u32(Stream& s) {
    uint32_t value = 0;
    for (int i = 0; i < 4; ++i) {
        const int c = get_byte(s);
        if (c != kEof) value |= static_cast<uint32_t>(c) << (8 * i);
    }
    return value;
}

uint16_t get_u16(Stream& s) {
    const int low = get_byte(s);
    const int high = get_byte(s);
    return static_cast<uint16_t>((low == kEof ? 0 : low) | (high == kEof ? 0 : high) << 8);
}

// Reads one name line of at most field characters; false when it is longer or cut off.
bool read_name_line(Stream& s, size_t field, std::string& name) {
    if (!read_text_line(name, field + 1, s) || name.empty() || name.back() != '\n') return false;
    name.pop_back();
    return true;
}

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
        if (s.at_end) return false;
        if (start == kEndOfRuns) return true;
        const uint32_t end = get_u32(s);
        if (s.at_end || end < start || end > kMaxLineIndex) return false;
        set_missing_run(info, start, end);
        if (end > highest_end) highest_end = end;
    }
}

int get_u8(Stream& s) {
    const int c = get_byte(s);
    return c == kEof ? 0 : c;
}

// One part's kept rows; false when cut off or out of range.
bool read_kept_part(Stream& s, unsigned previous_part, KeptRows& kept) {
    kept.part = static_cast<unsigned>(get_u8(s));
    kept.check = get_u32(s);
    kept.row_count = get_u16(s);
    const unsigned stored = get_u16(s);
    if (s.at_end || kept.part <= previous_part || kept.row_count < 1 ||
        kept.row_count > kMaxKeptRows || stored > kept.row_count) {
        return false;
    }
    kept.numbers.resize(stored);
    kept.bytes.resize(size_t{stored} * kBytesPerLine);
    for (unsigned i = 0; i < stored; ++i) {
        kept.numbers[i] = get_u16(s);
        if (read_bytes(s, kept.bytes.data() + size_t{i} * kBytesPerLine, kBytesPerLine) !=
                kBytesPerLine ||
            kept.numbers[i] >= kept.row_count ||
            (i > 0 && kept.numbers[i] <= kept.numbers[i - 1])) {
            return false;
        }
    }
    for (size_t i = 0; i < kRepairedBytes; ++i) {
        const int byte = get_u8(s);
        for (int bit = 0; bit < 8; ++bit) kept.repaired[i * 8 + bit] = (byte >> bit & 1) != 0;
    }
    return !s.at_end;
}

// The section of kept rows, when one stands before the final length.
bool read_kept_rows(Stream& s, IndexInfo& info, long file_size) {
    info.kept_rows.clear();
    if (file_size - tell_stream(s) <= 4) return true;
    if (get_u32(s) != kRowsMarker) return false;
    const unsigned count = get_u16(s);
    if (s.at_end || count > static_cast<unsigned>(kMaxParts)) return false;
    unsigned previous = 0;
    for (unsigned n = 0; n < count; ++n) {
        KeptRows kept;
        if (!read_kept_part(s, previous, kept)) return false;
        previous = kept.part;
        info.kept_rows.push_back(std::move(kept));
    }
    return true;
}

// Every kept part and repaired line lies within the file.
bool kept_rows_fit(const IndexInfo& info, uint64_t file_lines) {
    for (const KeptRows& kept : info.kept_rows) {
        const uint64_t first = uint64_t{kept.part - 1} * info.lines_per_part;
        if (first >= file_lines) return false;
        const uint64_t lines = std::min<uint64_t>(info.lines_per_part, file_lines - first);
        for (size_t j = lines; j < kept.repaired.size(); ++j) {
            if (kept.repaired[j]) return false;
        }
    }
    return true;
}

// Everything behind the magic line. The trailer must end exactly at the end of the file and
// describe a file that an encoding can have.
bool read_trailer_body(Stream& s, IndexInfo& info, long trailer_offset, long file_size) {
    if (!read_name_line(s, kShortNameField, info.short_name)) return false;
    if (!read_name_line(s, kLongNameField, info.long_name)) return false;
    info.time_stamp = get_u32(s);
    info.lines_per_part = get_u16(s);
    info.missing_count = get_u32(s);
    if (s.at_end || info.lines_per_part == 0 || info.lines_per_part > kMaxLinesPerPart) {
        return false;
    }
    uint32_t highest_end = 0;
    if (!read_runs(s, info, highest_end) || !read_kept_rows(s, info, file_size)) return false;
    info.file_length = get_u32(s);
    if (s.at_end || tell_stream(s) != file_size) return false;
    const uint64_t file_lines = (uint64_t{info.file_length} + kBytesPerLine - 1) / kBytesPerLine;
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
    info.kept_rows.clear();
}

void set_missing_run(IndexInfo& info, uint32_t start, uint32_t end) {
    if (end > kMaxLineIndex) end = kMaxLineIndex;
    if (start >= end) return;
    uint32_t k = start;
    while (k < end && k % 32 != 0) set_line_missing(info, k++);
    while (end - k >= 32) {
        info.missing_lines[k / 32] = 0xFFFFFFFF;
        k += 32;
    }
    while (k < end) set_line_missing(info, k++);
}

void collect_missing_parts(IndexInfo& info) {
    assert(info.lines_per_part > 0);
    if (info.lines_per_part == 0) return;
    for_each_missing_run(info, [&info](uint32_t start, uint32_t end) {
        const uint32_t last = (end - 1) / info.lines_per_part + 1;
        for (uint32_t part = start / info.lines_per_part + 1; part <= last && part < 256; ++part) {
            info.missing_parts[part / 32] |= 1U << (part % 32);
        }
    });
}

namespace {

void append_u32(std::string& out, uint32_t value) {
    for (int i = 0; i < 4; ++i) out.push_back(static_cast<char>(value >> (8 * i) & 0xFF));
}

void append_u16(std::string& out, unsigned value) {
    out.push_back(static_cast<char>(value & 0xFF));
    out.push_back(static_cast<char>(value >> 8 & 0xFF));
}

void append_kept_part(std::string& out, const KeptRows& kept) {
    out.push_back(static_cast<char>(kept.part & 0xFF));
    append_u32(out, kept.check);
    append_u16(out, kept.row_count);
    append_u16(out, static_cast<unsigned>(kept.numbers.size()));
    for (size_t i = 0; i < kept.numbers.size(); ++i) {
        append_u16(out, kept.numbers[i]);
        out.append(reinterpret_cast<const char*>(kept.bytes.data()) + i * kBytesPerLine,
                   kBytesPerLine);
    }
    for (size_t i = 0; i < kRepairedBytes; ++i) {
        unsigned byte = 0;
        for (unsigned bit = 0; bit < 8; ++bit) byte |= kept.repaired[i * 8 + bit] ? 1U << bit : 0;
        out.push_back(static_cast<char>(byte));
    }
}

// The trailer, byte for byte, handed to sink in pieces: the part up to the runs' end, one
// piece per part of kept rows (so that up to 8 MB of rows are never copied at once), the end.
template <class Sink>
void trailer_pieces(const IndexInfo& info, Sink&& sink) {
    std::string out(kMagicLine);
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
    if (!info.kept_rows.empty()) {
        append_u32(out, kRowsMarker);
        append_u16(out, static_cast<unsigned>(info.kept_rows.size()));
        for (const KeptRows& kept : info.kept_rows) {
            sink(out);
            out.clear();
            append_kept_part(out, kept);
        }
    }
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
    if (!truncate_stream(metafile, static_cast<long>(info.file_length))) exit_write_failed();
    trailer_pieces(info,
                   [&metafile](const std::string& piece) { put_output_text(piece, metafile); });
}

bool write_index_info_at(int fd, const IndexInfo& info) {
    const std::string bytes = index_info_bytes(info);
    const auto at = static_cast<int64_t>(info.file_length);
    return cut_file(fd, at) && write_at(fd, bytes.data(), bytes.size(), at);
}

int read_index_info(Stream& metafile, IndexInfo& info) {
    info.missing_lines.fill(0);
    info.missing_parts.fill(0);
    bool found = false;
    if (seek_stream(metafile, 0, SEEK_END)) {
        const long file_size = tell_stream(metafile);
        if (file_size >= 4 && seek_stream(metafile, file_size - 4)) {
            const uint32_t offset = get_u32(metafile);
            std::string line;
            found = !metafile.at_end && offset <= static_cast<uint64_t>(file_size - 4) &&
                    seek_stream(metafile, static_cast<long>(offset)) &&
                    read_text_line(line, kMagicLine.size(), metafile) && line == kMagicLine &&
                    read_trailer_body(metafile, info, static_cast<long>(offset), file_size);
        }
    }
    if (!found) {
        info.missing_lines.fill(0);
        info.kept_rows.clear();
        info.missing_count = 0;
        std::fputs("\aNo index info found.\n", stdout);
        return 1;
    }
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
