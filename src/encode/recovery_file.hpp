// The recovery file of one part: its rows, summed while the part's data lines are encoded,
// written after the part like a part file.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string_view>

#include "code/erasure_code.hpp"
#include "encode/format_file.hpp"
#include "util/file_stream.hpp"

namespace tamix {

// One part's rows under way, and the check value of the lines added so far.
struct PartRecovery {
    RecoveryRows rows;
    uint32_t check = 0;
    unsigned part = 0;
};

// Starts the rows of part part of lines data lines at percent (rows 0 onward); false when
// the part gets no rows (percent 0) or the count is out of range.
bool start_part_recovery(PartRecovery& recovery, unsigned part, unsigned lines, unsigned percent);

// Adds count data lines of 62 bytes each (the file's short last line zero-padded), numbered
// first_line onward, to the rows and to the check value; lines come in their order.
void add_part_lines(PartRecovery& recovery, unsigned first_line, const uint8_t* lines,
                    size_t count);

// What the frame of a recovery file names: the source and the encoding.
struct RecoveryFrame {
    std::string_view header_name;  // "FILE.TXT", as in the part's header line
    std::string_view upper_stem;
    long size = 0;
    unsigned lines_per_part = 0;
    unsigned count = 0;  // parts of the encoding
    uint32_t stamp = 0;
    const FormatSections* format = nullptr;  // head and foot lines, or none
};

// Writes the whole recovery file: head lines, header, rows, footer, foot lines, termination
// string. False when a write failed; a failed head or foot line write ends the program.
bool write_recovery_file(Stream& out, const PartRecovery& recovery, const RecoveryFrame& frame);

}  // namespace tamix
