// Line input whatever the line end, and output bytes that stop cleanly on failure.
#pragma once

#include <string>
#include <string_view>

#include "util/file_stream.hpp"

namespace tamix {

// Long lines are read in pieces of this many characters where the whole line is gathered.
inline constexpr size_t kLineChunk = 4096;

// Reads one line of at most max characters into line. An LF, and a run of CRs with or
// without an LF after it (CR LF, a lone CR, the CR CR LF of a terminal log), come back as one
// "\n"; so an empty line between two CR-only line ends is not kept. A longer line comes in
// pieces of max characters. Returns false ("none") when the stream's end-of-file indicator was
// already set; line is then untouched. The lines come straight from the stream's buffer.
bool read_text_line(std::string& line, size_t max, Stream& s);

// The lines of a stream, or of a byte source through a stream of its own, for a reader that
// needs to know how far it has come (the channel reader, the mail decoder).
struct LineReader {
    Stream* stream = nullptr;  // the stream read: the one given, or own
    Stream own;                // over a byte source
    long start = 0;            // the stream's position when reading began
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

// Writes the low 8 bits of value. On failure ends the program through exit_write_failed;
// returns the byte otherwise.
int put_output_byte(int value, Stream& s);
// Writes text with put_output_byte's failure handling.
void put_output_text(std::string_view text, Stream& s);

}  // namespace tamix
