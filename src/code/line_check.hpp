// The reading side of encoded lines: checks, single-character repair and decoding.
//
// A line is the text read_text_line gives: at most 80 characters, ending in "\n" when a
// line end was read. An intact encoded line is 69 characters plus "\n".
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "util/file_stream.hpp"

namespace tamix {

enum class LineKind { data, framing };

struct LineNumberField {
    unsigned line_number = 0;  // v >> 14 (0..615)
    unsigned data_crc = 0;     // v & 0x3FFF
};

// True when the computed data CRC over positions 0..63 equals the stored one.
// A line with fewer than 67 characters before its line end is never valid.
bool data_line_valid(std::string_view line);

// The line number field of positions 64..66. The line must hold at least 67 characters.
LineNumberField read_line_number_field(std::string_view line);

// The stored line CRC of positions 67 and 68. The line must hold at least 69 characters.
unsigned read_line_crc(std::string_view line);

// True when the line holds 0xB0 0xB1 and the check digit after it matches.
bool verify_check_digit(std::string_view line);

// Repairs one lost (length 69), changed (70) or added (71) character; lengths count the
// "\n" (a line without one is judged as if it had it, and so is the repaired line). True
// when repaired (line then holds the repaired line); false leaves line unchanged. Solves
// for the one free byte through the line CRC instead of trying every candidate, with the
// same result as rebuild_line_reference; flushes standard output once.
bool rebuild_line(std::string& line, LineKind kind);

// rebuild_line for a data line, where the damage may also lie in the two line CRC characters
// (one changed, lost or added): the first 67 characters are then trusted when they carry
// their data CRC, and the line CRC is computed. True, with line repaired, only when exactly
// one distinct line fits. sums, when given, are line_check_crcs of the line.
bool rebuild_data_line(std::string& line, const uint32_t* sums = nullptr);

// Every distinct line that a single-character repair of line could give, in trial order;
// for a caller that can tell the right one by its contents (a header against the first).
std::vector<std::string> rebuild_candidates(std::string_view line, LineKind kind);

// The straightforward trial-by-trial form of rebuild_line, kept as the reference that any
// faster form must equal. Flushes standard output once per position tried.
bool rebuild_line_reference(std::string& line, LineKind kind);

// The 62 bytes carried by the first 64 characters of a data line.
void decode_data_bytes(std::string_view line, uint8_t* out62);

// Writes the first n (0..62) bytes of the line's data to the stream with put_output_byte.
void decode_data_line(Stream& out, std::string_view line, size_t n);

}  // namespace tamix
