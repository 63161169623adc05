// The recovery files of an encoding: recovery rows over the whole file that rebuild lost data
// lines at the receiver, wherever they were lost. The file's lines fall into groups of at most
// 512, line k into group k mod groups, so that a run of lost lines (a lost or cut-off part)
// falls evenly into every group; each group has the same number of rows, made by the erasure
// code with the line's place in its group (k / groups) as its column. Row t of the encoding is
// row t / groups of group t mod groups; the rows go into the recovery files stem.r01 ... in
// order, as evenly as they divide, so that a lost recovery file costs every group alike.
// Each file is written as a text stream like a part file:
//
//   head lines of the format file (when one is in use)
//   header line  " go_rec. 001 FILE.TXT     0020000 008 003 1A2B3C4D 5D9493C0" padded with
//                blanks to 62, the mark sequence, 0xDB, check digit and line CRC: the file's
//                number, the short name, the source's length, the encoding's lines per part,
//                the rows per group, the file's check value and the packed time stamp
//   row lines    the file's i-th row encoded exactly as a data line with i in its line
//                number field
//   footer line  " stop_rec. (FILE.R01/03) [5D9493C0]" (file 1 of 3) over the footer's blank
//                template
//   foot lines, termination string
//
// The rows travel in files of their own, so that part files stay as they were: a reader that
// knows nothing of rows never meets one (a row inside a part file would be taken for a line of
// the next part by the part-file pass of the corrector).
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace tamix {

// The percentages of -fec: rows per group = ceil(lines in the largest group x percent / 100).
inline constexpr unsigned kMaxRecoveryPercent = 100;
inline constexpr unsigned kMaxGroupLines = 512;

// The start of the header line and of the footer line.
inline constexpr std::string_view kRecoveryStart = " go_rec.";
inline constexpr std::string_view kRecoveryStop = " stop_rec.";

// Where the rows of an encoding lie, from the source's length, the lines per part and the
// rows per group (all as in the recovery header).
struct RecoveryLayout {
    unsigned lines = 0;           // data lines of the file
    unsigned groups = 0;          // ceil(lines / 512)
    unsigned group_lines = 0;     // lines of the largest group, ceil(lines / groups)
    unsigned rows_per_group = 0;  // 1 to 512
    unsigned rows = 0;            // groups x rows_per_group
    unsigned files = 0;           // one per part, at most one per row
};

// The layout; groups 0 when a value is out of range (no file of the layout can exist).
RecoveryLayout recovery_layout(long length, unsigned lines_per_part, unsigned rows_per_group);

// The rows per group of a file of length bytes at percent (1 to 100).
unsigned recovery_rows_per_group(long length, unsigned percent);

// The first row of recovery file number file (1 to files; files + 1 gives the end).
unsigned first_file_row(const RecoveryLayout& layout, unsigned file);

// The check value of a file: CRC-32 (the reflected polynomial 0xEDB88320, initial and final
// value 0xFFFFFFFF, as zlib computes it) over its data lines' bytes, lines x 62, the short last
// line zero-padded to 62, then the length as four bytes, least significant first. lines_crc is
// crc32_update(0, ...) over the lines.
uint32_t file_check_value(uint32_t lines_crc, long length);

// Continues a CRC-32 over more bytes: crc = crc32_update(crc32_update(0, a), b) equals the
// value over a then b.
uint32_t crc32_update(uint32_t crc, const uint8_t* data, size_t size);

struct RecoveryHeader {
    unsigned file = 0;            // the recovery file's number, 1 to 255
    std::string short_name;       // upper case as written: "FILE.TXT", at most 12 characters
    long length = 0;              // the source's length in bytes
    unsigned lines_per_part = 0;  // of the encoding, 1 to 512
    unsigned rows_per_group = 0;  // 1 to 512
    uint32_t check = 0;           // file_check_value of the file
    uint32_t stamp = 0;           // the source's packed time stamp; 0 when it has none
};

// The 69-character header line.
std::string make_recovery_header_line(const RecoveryHeader& header);

// The fields of a received header line (its check digit and line CRC are the caller's to
// verify); false when the line does not begin with kRecoveryStart or a field is missing or
// out of range.
bool read_recovery_header(std::string_view line, RecoveryHeader& header);

// The 69-character footer line of recovery file file of count.
std::string make_recovery_footer_line(std::string_view upper_stem, unsigned file, unsigned count,
                                      uint32_t stamp);

}  // namespace tamix
