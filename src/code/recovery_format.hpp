// The recovery file of one part: recovery rows that rebuild lost data lines of that part at
// the receiver. It is named stem.r01 ... stem.rff after the part's number, and written as a
// text stream like a part file:
//
//   head lines of the format file (when one is in use)
//   header line  " go_rec. 001 FILE.TXT     0020000 008 003 1A2B3C4D 5D9493C0" padded with
//                blanks to 62, the mark sequence, 0xDB, check digit and line CRC: the part's
//                number, the short name, the source's length, the encoding's lines per part,
//                the number of rows, the part's check value and the packed time stamp
//   row lines    row j encoded exactly as a data line with j in its line number field
//   footer line  " stop_rec. (FILE.R01/03) [5D9493C0]" over the footer's blank template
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

// The percentages of -fec: rows = ceil(lines in part x percent / 100).
inline constexpr unsigned kMaxRecoveryPercent = 100;

// The start of the header line and of the footer line.
inline constexpr std::string_view kRecoveryStart = " go_rec.";
inline constexpr std::string_view kRecoveryStop = " stop_rec.";

// How many rows a part of lines data lines gets at percent.
unsigned recovery_row_count(unsigned lines, unsigned percent);

// The part's check value: CRC-32 (the reflected polynomial 0xEDB88320, initial and final
// value 0xFFFFFFFF, as zlib computes it) over its data lines' bytes, lines x 62, the file's
// short last line zero-padded to 62.
uint32_t part_check_value(const uint8_t* data, size_t size);

// Continues a CRC-32 over more bytes: crc = crc32_update(crc32_update(0, a), b) equals the
// value over a then b; part_check_value(d, n) is crc32_update(0, d, n).
uint32_t crc32_update(uint32_t crc, const uint8_t* data, size_t size);

struct RecoveryHeader {
    unsigned part = 0;            // 1 to 255
    std::string short_name;       // upper case as written: "FILE.TXT", at most 12 characters
    long length = 0;              // the source's length in bytes
    unsigned lines_per_part = 0;  // of the encoding, 1 to 512
    unsigned rows = 0;            // rows in this file, 1 to 512
    uint32_t check = 0;           // part_check_value of the part
    uint32_t stamp = 0;           // the source's packed time stamp; 0 when it has none
};

// The 69-character header line.
std::string make_recovery_header_line(const RecoveryHeader& header);

// The fields of a received header line (its check digit and line CRC are the caller's to
// verify); false when the line does not begin with kRecoveryStart or a field is missing or
// out of range.
bool read_recovery_header(std::string_view line, RecoveryHeader& header);

// The 69-character footer line of the recovery file of part part of count.
std::string make_recovery_footer_line(std::string_view upper_stem, unsigned part, unsigned count,
                                      uint32_t stamp);

}  // namespace tamix
