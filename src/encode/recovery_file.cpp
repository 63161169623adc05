// The recovery file of one part: rows summed from the part's data lines, framed and encoded
// like the part file itself.
#include "encode/recovery_file.hpp"

#include <array>
#include <cassert>

#include "code/encoded_line.hpp"
#include "code/file_kinds.hpp"
#include "code/recovery_format.hpp"
#include "util/switches.hpp"

namespace tamix {

namespace {

// Stops at the first failed write, so the separator is not tried after a line that could not be
// written.
bool put_line(Stream& out, std::string_view line) {
    return put_bytes(out, line) && put_byte(out, g_line_sep);
}

}  // namespace

// Comes before any add_part_lines for the part, as it restarts the checksum and sets up the rows.
// Returns false when no rows result or when there are more than a part may have lines, since rows
// are later encoded with their numbers in the place of line numbers.
bool start_part_recovery(PartRecovery& recovery, unsigned part, unsigned lines, unsigned percent) {
    recovery.check = 0;
    recovery.part = part;
    const unsigned count = recovery_row_count(lines, percent);
    if (count == 0 || count > static_cast<unsigned>(kMaxLinesPerPart)) return false;
    return start_recovery_rows(recovery.rows, 0, count);
}

// Takes whole lines: count 3 reads 186 bytes. The checksum runs on from call to call and depends
// on byte order, so the lines of a part must be added in sequence.
void add_part_lines(PartRecovery& recovery, unsigned first_line, const uint8_t* lines,
                    size_t count) {
    recovery.check = crc32_update(recovery.check, lines, count * kBytesPerLine);
    // The call stands outside the assert, so the lines are still added in builds that drop
    // asserts.
    const bool added = add_data_lines(recovery.rows, first_line, lines, count);
    assert(added);
    (void)added;
}

// Needs all data lines of the part added first, because the header already carries the final
// checksum. The results of write_format_lines can be ignored, as a failed write there ends the
// program.
bool write_recovery_file(Stream& out, const PartRecovery& recovery, const RecoveryFrame& frame) {
    const int part = static_cast<int>(recovery.part);
    const int count = static_cast<int>(frame.count);
    if (frame.format) {
        write_format_lines(out, frame.format->head, frame.header_name, part, count,
                           FileKind::recovery_file);
    }
    const unsigned rows = static_cast<unsigned>(recovery.rows.numbers.size());
    const RecoveryHeader header{recovery.part, std::string(frame.header_name),
                                frame.size,    frame.lines_per_part,
                                rows,          recovery.check,
                                frame.stamp};
    if (!put_line(out, make_recovery_header_line(header))) return false;
    std::array<uint8_t, kBytesPerLine> bytes;
    std::array<char, kLineChars + 1> line;
    // Set once for all rows: encoding fills the characters before it, and each row then goes out
    // with its separator in one write.
    line[kLineChars] = g_line_sep;
    for (size_t i = 0; i < rows; ++i) {
        recovery_row_bytes(recovery.rows, i, bytes.data());
        encode_data_line(bytes.data(), recovery.rows.numbers[i], line.data());
        if (!put_bytes(out, std::string_view(line.data(), line.size()))) return false;
    }
    const std::string footer =
        make_recovery_footer_line(frame.upper_stem, recovery.part, frame.count, frame.stamp);
    if (!put_line(out, footer)) return false;
    if (frame.format) {
        write_format_lines(out, frame.format->foot, frame.header_name, part, count,
                           FileKind::recovery_file);
    }
    if (g_termination && !put_line(out, *g_termination)) return false;
    // The stream's own failure mark decides last; out stays open for the caller to close.
    return !out.write_failed;
}

}  // namespace tamix
