// The bytes a data line carries: its 64 data characters read back as 62 bytes.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string_view>

#include "util/file_stream.hpp"

namespace tamix {

// The 62 bytes carried by the first 64 characters of a data line; missing characters of a
// shorter line count as the digit 0.
void decode_data_bytes(std::string_view line, uint8_t* out62);

// Writes the first n (0..62) bytes of the line's data to the stream; a failed write ends
// the program through put_output_text.
void decode_data_line(Stream& out, std::string_view line, size_t n);

}  // namespace tamix
