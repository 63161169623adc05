// The checksum trailer "CRC %04X" that seals error reports and correction files. It covers
// the lines from the first one beginning with a start prefix to the first one beginning with
// an end prefix, each counted with one LF as its line end, so it survives any change of line
// ends; it stands in the line after the region.
#pragma once

#include <string>
#include <string_view>

#include "code/channel_text.hpp"
#include "util/file_stream.hpp"

namespace tamix {

// Seals (verify false) or checks (verify true) the "CRC %04X" trailer after the region from
// the first line beginning with start to the first line beginning with end. Returns kSuccess,
// kNotFound (can't open), kBadChecksum (region missing or checksum wrong) or kNoTrailer
// (verifying: no trailer), with their messages. A verified file's reading goes to reading:
// the reader of its contents reads it so (read_as_sealed), as the seal says it arrived.
int crc_trailer(const std::string& path, std::string_view start, std::string_view end, bool verify,
                SealedReading* reading = nullptr);

// Seals the text written so far to s (open for reading and writing) with its trailer, the
// way crc_trailer seals a file; shown is the name messages give. Returns kSuccess,
// kBadChecksum (region missing) or kWriteFailed.
int seal_stream(Stream& s, const std::string& shown, std::string_view start, std::string_view end);

}  // namespace tamix
