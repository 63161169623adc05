// Format files: head and foot lines with placeholders around every part.
#pragma once

#include <string>
#include <string_view>

#include "code/file_kinds.hpp"
#include "util/file_stream.hpp"

namespace tamix {

struct FormatSections {
    std::string head;  // each at most 255 characters, ending in "\n" unless empty
    std::string foot;
};

// Reads the "@@TOP" and "@@BOTTOM" sections. Returns kSuccess, or kNotFound after its
// message when the file cannot be opened.
int read_format_file(const std::string& name, FormatSections& sections);

// Writes one section with its placeholders expanded and each "\n" as the line separator;
// %N and %n name the file of kind (a part file, or a recovery file) of the part. Returns
// kSuccess; a failed write ends the program through put_output_text.
int write_format_lines(Stream& out, std::string_view section, std::string_view header_name,
                       int part, int count, FileKind kind = FileKind::part_file);

}  // namespace tamix
