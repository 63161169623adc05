// The recovery files of an encoding: rows over the whole file, summed while the data lines are
// encoded, written after the parts like part files.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string_view>
#include <vector>

#include "code/erasure_code.hpp"
#include "code/recovery_format.hpp"
#include "encode/format_file.hpp"
#include "util/file_stream.hpp"

namespace tamix {

// The rows of every group under way, and the check value of the lines added so far. Lines
// wait in a window of some lines per group, so that each group takes them a batch at a time.
struct FileRecovery {
    RecoveryLayout layout;
    std::vector<RecoveryRows> groups;
    std::vector<uint8_t> window;  // lines window_first onward, 62 bytes each
    unsigned window_first = 0;
    unsigned window_lines = 0;
    uint32_t lines_crc = 0;
    uint32_t check = 0;  // file_check_value, once finished
};

// Starts the rows of a file of size bytes in parts of lines_per_part lines at percent; false
// when the file gets no rows (percent 0) or a value is out of range.
bool start_file_recovery(FileRecovery& recovery, long size, unsigned lines_per_part,
                         unsigned percent);

// Adds count data lines of 62 bytes each (the file's short last line zero-padded), the next
// ones of the file in its order, to the rows and to the check value.
void add_file_lines(FileRecovery& recovery, const uint8_t* lines, size_t count);

// Adds the lines still waiting and makes the check value; after the file's last line.
void finish_file_recovery(FileRecovery& recovery, long size);

// What the frame of a recovery file names: the source and the encoding.
struct RecoveryFrame {
    std::string_view header_name;  // "FILE.TXT", as in the part's header line
    std::string_view upper_stem;
    long size = 0;
    unsigned lines_per_part = 0;
    uint32_t stamp = 0;
    const FormatSections* format = nullptr;  // head and foot lines, or none
};

// Rows in recovery file file (1 to layout.files).
unsigned rows_in_file(const RecoveryLayout& layout, unsigned file);

// Writes the whole recovery file number file: head lines, header, rows, footer, foot lines,
// termination string. False when a write failed; a failed head or foot line write ends the
// program.
bool write_recovery_file(Stream& out, const FileRecovery& recovery, unsigned file,
                         const RecoveryFrame& frame);

}  // namespace tamix
