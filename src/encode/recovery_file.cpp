// The recovery files of an encoding: rows summed from all data lines, group by group, framed
// and encoded like part files.
#include "encode/recovery_file.hpp"

#include <algorithm>
#include <array>
#include <cassert>

#include "code/encoded_line.hpp"
#include "code/file_kinds.hpp"
#include "util/switches.hpp"

namespace tamix {

namespace {

constexpr unsigned kWindowRounds = 16;  // lines per group a batch, as the kernels take them

bool put_line(Stream& out, std::string_view line) {
    return put_bytes(out, line) && put_byte(out, g_line_sep);
}

// Each group takes its lines of the window: every groups-th line, from its own on.
void add_window(FileRecovery& recovery) {
    // A window holds a whole number of rounds except the last one, so window_first is a multiple
    // of groups here. Window line g thus belongs to group g, and one column number fits the first
    // line of every group.
    const unsigned groups = recovery.layout.groups;
    const unsigned column = recovery.window_first / groups;
    // The second bound skips groups that a short last window does not reach, and keeps
    // window_lines - g from wrapping below zero.
    for (unsigned g = 0; g < groups && g < recovery.window_lines; ++g) {
        const size_t count = (recovery.window_lines - g + groups - 1) / groups;
        const bool added =
            add_data_lines(recovery.groups[g], column, recovery.window.data() + g * kBytesPerLine,
                           count, size_t{groups} * kBytesPerLine);
        assert(added);
        (void)added;
    }
    recovery.window_first += recovery.window_lines;
    recovery.window_lines = 0;
}

}  // namespace

bool start_file_recovery(FileRecovery& recovery, long size, unsigned lines_per_part,
                         unsigned percent) {
    recovery = FileRecovery{};
    if (percent == 0) return false;
    recovery.layout = recovery_layout(size, lines_per_part, recovery_rows_per_group(size, percent));
    if (recovery.layout.groups == 0) return false;
    recovery.groups.resize(recovery.layout.groups);
    for (RecoveryRows& rows : recovery.groups) {
        if (!start_recovery_rows(rows, 0, recovery.layout.rows_per_group)) return false;
    }
    // The size must stay a multiple of groups, as add_window derives its column from that. With 3
    // groups it is 48 lines, 2976 bytes.
    recovery.window.resize(size_t{kWindowRounds} * recovery.layout.groups * kBytesPerLine);
    return true;
}

// Needs a start_file_recovery that returned true, since the window has its capacity from there.
// Calls may bring any number of lines: with room for 48 and 40 waiting, 20 more are split into 8
// that complete the window and 12 that wait in the emptied one.
void add_file_lines(FileRecovery& recovery, const uint8_t* lines, size_t count) {
    recovery.lines_crc = crc32_update(recovery.lines_crc, lines, count * kBytesPerLine);
    const size_t capacity = recovery.window.size() / kBytesPerLine;
    while (count > 0) {
        const size_t n = std::min(count, capacity - recovery.window_lines);
        std::copy_n(lines, n * kBytesPerLine,
                    recovery.window.begin() + recovery.window_lines * kBytesPerLine);
        recovery.window_lines += static_cast<unsigned>(n);
        lines += n * kBytesPerLine;
        count -= n;
        if (recovery.window_lines == capacity) add_window(recovery);
    }
}

void finish_file_recovery(FileRecovery& recovery, long size) {
    // This batch may end in the middle of a round, so no lines can be added after it.
    if (recovery.window_lines > 0) add_window(recovery);
    // The size goes in beside the CRC, which covers the padded last line and so cannot tell
    // padding from real zero bytes.
    recovery.check = file_check_value(recovery.lines_crc, size);
}

unsigned rows_in_file(const RecoveryLayout& layout, unsigned file) {
    // For the last file this asks for the first row of file files + 1, which marks the end of all
    // rows.
    return first_file_row(layout, file + 1) - first_file_row(layout, file);
}

bool write_recovery_file(Stream& out, const FileRecovery& recovery, unsigned file,
                         const RecoveryFrame& frame) {
    const RecoveryLayout& layout = recovery.layout;
    const int number = static_cast<int>(file);
    const int count = static_cast<int>(layout.files);
    if (frame.format) {
        write_format_lines(out, frame.format->head, frame.header_name, number, count,
                           FileKind::recovery_file);
    }
    const RecoveryHeader header{file,
                                std::string(frame.header_name),
                                frame.size,
                                frame.lines_per_part,
                                layout.rows_per_group,
                                recovery.check,
                                frame.stamp};
    if (!put_line(out, make_recovery_header_line(header))) return false;
    std::array<uint8_t, kBytesPerLine> bytes;
    std::array<char, kLineChars + 1> line;
    // Set once for all rows, behind the characters that each encoding replaces.
    line[kLineChars] = g_line_sep;
    const unsigned first = first_file_row(layout, file);
    const unsigned past = first_file_row(layout, file + 1);
    for (unsigned t = first; t < past; ++t) {
        // Rows are dealt to the groups in turn, so a lost file costs them about equally. With 3
        // groups, t = 7 is row 2 of group 1.
        recovery_row_bytes(recovery.groups[t % layout.groups], t / layout.groups, bytes.data());
        // Line numbers restart at 0 in each file, while t runs on through all files.
        encode_data_line(bytes.data(), t - first, line.data());
        if (!put_bytes(out, std::string_view(line.data(), line.size()))) return false;
    }
    const std::string footer =
        make_recovery_footer_line(frame.upper_stem, file, layout.files, frame.stamp);
    if (!put_line(out, footer)) return false;
    if (frame.format) {
        write_format_lines(out, frame.format->foot, frame.header_name, number, count,
                           FileKind::recovery_file);
    }
    if (g_termination && !put_line(out, *g_termination)) return false;
    return !out.write_failed;
}

}  // namespace tamix
