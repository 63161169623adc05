// Line input whatever the line end, output bytes that stop cleanly on failure, hex numbers,
// and the checksum trailer that seals error reports and correction files.
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <string_view>

#include "util/file_stream.hpp"

namespace tamix {

// Reads one line of at most max characters into line. An LF, and a run of CRs with or
// without an LF after it (CR LF, a lone CR, the CR CR LF of a terminal log), come back as one
// "\n"; so an empty line between two CR-only line ends is not kept. A longer line comes in
// pieces of max characters. Returns false ("none") when the stream's end-of-file indicator was
// already set; line is then untouched.
bool read_text_line(std::string& line, size_t max, Stream& s);

// Bytes from somewhere other than a file: read fills out with up to count bytes and returns
// how many, 0 at the end.
struct ByteSource {
    size_t (*read)(void* context, unsigned char* out, size_t count) = nullptr;
    void* context = nullptr;
};

// Lines of one stream or byte source read a buffer at a time, for a caller that reads the
// stream through nothing else while the reader is in use: the lines, line ends and end of
// input are those read_text_line gives. A text stream is read through read_text_line itself.
struct LineReader {
    Stream* stream = nullptr;
    ByteSource source;      // used when there is no stream
    size_t pos = 0;         // next byte of buffer
    size_t end = 0;         // bytes held
    uint64_t consumed = 0;  // bytes read into the buffer so far
    bool at_end = false;
    std::array<char, kStreamBufferSize> buffer;
};

// Starts reading s from its current position, or the bytes of source.
void start_line_reader(LineReader& reader, Stream& s);
void start_line_reader(LineReader& reader, ByteSource source);
// read_text_line through the reader.
bool read_buffered_line(std::string& line, size_t max, LineReader& reader);
// The offset of the next byte the reader gives, counted from where it started (for a text
// stream: the stream's position).
long line_reader_offset(const LineReader& reader);

// Writes the low 8 bits of value. On failure prints "Write error! Can't continue." and
// throws Exit{1}; returns the byte otherwise.
int put_output_byte(int value, Stream& s);
// Writes text with put_output_byte's failure handling.
void put_output_text(std::string_view text, Stream& s);

// Seals (verify false) or checks (verify true) the "CRC %04X" trailer after the region from
// the first line beginning with start to the first line beginning with end. Returns 0, 2 (can't
// open), 7 (region missing or checksum wrong) or 17 (verifying: no trailer), with messages.
int crc_trailer(const std::string& path, std::string_view start, std::string_view end, bool verify);

// Seals the text written so far to s (open for reading and writing) with its trailer, the
// way crc_trailer seals a file; shown is the name messages give. Returns 0, 7 (region
// missing) or 1 (a write failed).
int seal_stream(Stream& s, const std::string& shown, std::string_view start, std::string_view end);

}  // namespace tamix
