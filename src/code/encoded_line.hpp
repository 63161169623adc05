// The 69-character encoded line: data lines, header, extended-name and footer lines.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace tamix {

inline constexpr size_t kLineChars = 69;                    // positions 0..68
inline constexpr size_t kLineBytesOnDisk = kLineChars + 2;  // with a CR LF line end
inline constexpr size_t kBytesPerLine = 62;                 // source bytes carried by one data line
inline constexpr int kMaxLinesPerPart = 512;
inline constexpr int kMaxParts = 255;
inline constexpr long kMaxFileLength = 8094720;  // 255 parts x 512 lines x 62 bytes
// Each half of a data line carries a group of 31 bytes as eight words of 31 bits, each word
// four digits, least significant first.
inline constexpr uint32_t kWordMask = 0x7FFFFFFF;

// Encodes 62 source bytes at line_number (taken mod 512) into the 69 characters at out.
void encode_data_line(const uint8_t* source62, unsigned line_number, char* out69);

// Writes the check digit after the first 0xB0 0xB1 pair (at m + 4) and returns its value;
// a line without the pair is left unchanged and 0 is returned.
int set_check_digit(std::string& line);

// Writes the line CRC into positions 67 and 68 and ends the line there (size 69).
// The line must hold at least 67 characters.
void set_line_crc(std::string& line);

// A framing line from its 66-character text: the check digit, then the line CRC.
std::string finish_framing_line(std::string text);

// The header line (66-character text, check digit, line CRC) of part `part` of `count`.
// Its header mark is "*" when an extended-name line follows it, else 0xDB.
std::string make_header_line(int part, int count, std::string_view header_name, long size,
                             int lines_in_part, int lines_per_part, bool long_name_follows = false);

// The text a long name travels as, between the slashes of an extended-name line or a report:
// bytes below 0x20, 0x7F and "/" as "_", and the 0xB0 of each 0xB0 0xB1 pair as "_" (the
// check digit goes after the first such pair); at most 60 bytes, keeping the last extension.
std::string long_name_text(std::string_view name);

// The extended-name line carrying long_name_text(long_name) between slashes.
std::string make_extended_name_line(std::string_view long_name);

// The long name between the first two slashes of an extended-name line, at most 60
// characters; empty for a line that holds none.
std::string read_extended_name(std::string_view line);

// The footer line: " stop_tm. (STEM.PXX/YY) [stamp]", or "(STEM.TMX)" when count is 1.
std::string make_footer_line(std::string_view upper_stem, int part, int count, uint32_t stamp);

// The time stamp of a received footer line (" stop_tm. NAME [stamp]"); false when it gives
// none.
bool read_footer_stamp(std::string_view line, uint32_t& stamp);

// The fields of a received header line, read from its 9th character as
// "%d %s %d %s %ld %s %s %s %s %s". Returns false when fewer than ten fields are read.
struct HeaderFields {
    int part = 0;
    int count = 0;
    std::string short_name;  // field 4 as received (case kept)
    long length = 0;
    uint32_t lines_per_part = 0;  // field 7 through parse_hex
    std::string field10;          // the mark sequence and what follows it
};
bool read_header_fields(std::string_view line, HeaderFields& fields);

// True when a header carries the mark "*": the extended-name line follows it.
inline bool long_name_follows(const HeaderFields& f) {
    return f.field10.size() > 3 && f.field10[3] == '*';
}

// How every footer line begins (no data line begins with a blank).
inline constexpr std::string_view kFooterStart = " stop_tm";

inline bool is_footer_line(std::string_view line) {
    return line.starts_with(kFooterStart);
}

// True when a header's part and part count can be an encoding's: 1 <= part <= count <= 255.
inline bool part_in_range(const HeaderFields& f) {
    return f.count >= 1 && f.count <= kMaxParts && f.part >= 1 && f.part <= f.count;
}

}  // namespace tamix
