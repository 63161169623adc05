// The correction file: within the text framing, the title line "TAMIX correction: SHORT.NAM
// 20000 08A [5D9493C0]", then part markers " P01:", each line marker " L005:" followed by its
// data line, and the end marker " P00:" that closes the region the checksum trailer covers.
// Written by correction file creation; read by applying corrections.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace tamix {

inline constexpr std::string_view kCorrectionTitle = "TAMIX correction:";
// The first words of the title, which the check of applying corrections looks for.
inline constexpr std::string_view kCorrectionTitleWords = "TAMIX corr";
// The end marker, the line that closes the checked region.
inline constexpr std::string_view kCorrectionEnd = " P00:\n";

// The fields of a title line.
struct CorrectionTitle {
    std::string short_name;  // upper case from the writer
    long length = 0;         // the source's length
    uint32_t lines_per_part = 0;
    uint32_t stamp = 0;  // the source's packed time stamp; 0 when it has none
};

// The title line with the line separator; the stamp only when it is not 0.
std::string correction_title_line(const CorrectionTitle& title);

// Reads a title line; false when it names no short name of at most 12 characters, no length
// or more than 512 lines per part.
bool read_correction_title(std::string_view line, CorrectionTitle& title);

// A part marker " P0A:", or " P0a:" with lower-case digits (the first of a series); a line
// marker " L005:". Without the line separator.
std::string part_marker(uint32_t part, bool lower_digits);
std::string line_marker(uint32_t line);

enum class Marker { none, part, line };

// What kind of marker the line is, by its first two characters; and its number.
Marker marker_kind(std::string_view line);
uint32_t marker_number(std::string_view line);

}  // namespace tamix
