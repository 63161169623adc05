// Line input whatever the line end, and output bytes that stop cleanly on failure.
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

// Prints "Write error! Can't continue." and ends the program with kWriteFailed: a write that
// failed where the run cannot go on.
[[noreturn]] void exit_write_failed();

// Writes the low 8 bits of value. On failure prints "Write error! Can't continue." and
// throws Exit{1}; returns the byte otherwise.
int put_output_byte(int value, Stream& s);
// Writes text with put_output_byte's failure handling.
void put_output_text(std::string_view text, Stream& s);

}  // namespace tamix
