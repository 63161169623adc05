// Taking received lines: the line's own check, with the line CRC as a second opinion.
#include "code/line_accept.hpp"

#include "code/code_tables.hpp"
#include "code/line_check.hpp"

namespace tamix {

bool line_crc_matches(std::string_view line) {
    const size_t chars = !line.empty() && line.back() == '\n' ? line.size() - 1 : line.size();
    if (chars != 69) return false;
    return ((line_check_crcs(line.data()) >> 16) & 0x7FFF) == read_line_crc(line);
}

bool data_line_intact(std::string_view line) {
    const size_t chars = !line.empty() && line.back() == '\n' ? line.size() - 1 : line.size();
    if (chars != 69) return false;
    const uint32_t sums = line_check_crcs(line.data());
    return (sums & 0x3FFF) == read_line_number_field(line).data_crc &&
           ((sums >> 16) & 0x7FFF) == read_line_crc(line);
}

DataVerdict check_data_line(std::string& line) {
    return data_line_intact(line) ? DataVerdict::intact : repair_data_line(line);
}

DataVerdict repair_data_line(std::string& line) {
    return rebuild_line(line, LineKind::data) ? DataVerdict::rebuilt : DataVerdict::rejected;
}

bool framing_line_intact(std::string_view line) {
    return verify_check_digit(line) && line_crc_matches(line);
}

bool is_extended_name_line(std::string_view line) {
    return !line.empty() && line[0] == '/' && framing_line_intact(line);
}

bool may_be_extended_name_line(std::string_view line) {
    return line.starts_with('/') || line.find("\xB0\xB1") != std::string_view::npos;
}

}  // namespace tamix
