// Line input whatever the line end, and output bytes that end the run when they fail.
#include "util/line_io.hpp"

#include <algorithm>
#include <cassert>
#include <cstdio>
#include <cstring>
#include <memory>

#include "util/exit_code.hpp"
#include "util/text.hpp"

namespace tamix {

namespace {

constexpr unsigned char kCtrlZ = 0x1A;

// The length of the run of bytes at in that holds no line end (nor, in text mode, Ctrl-Z),
// at most limit.
size_t plain_run(const unsigned char* in, size_t limit, bool text) {
    // The first LF, then the first CR before it: a line end is either.
    const void* lf = std::memchr(in, '\n', limit);
    size_t k = lf ? static_cast<size_t>(static_cast<const unsigned char*>(lf) - in) : limit;
    if (const void* cr = std::memchr(in, '\r', k)) {
        k = static_cast<size_t>(static_cast<const unsigned char*>(cr) - in);
    }
    if (text) {
        if (const void* z = std::memchr(in, kCtrlZ, k)) {
            k = static_cast<size_t>(static_cast<const unsigned char*>(z) - in);
        }
    }
    return k;
}

// Steps over the rest of a line end whose first CR has been taken: more CRs, then one LF.
// Reaching the end here ends a binary stream's input; a text stream notes it with the next
// read, as its byte reading does.
void skip_line_end(Stream& s) {
    for (;;) {
        if (s.pos == s.end && !refill_stream(s)) {
            if (!s.text) s.at_end = true;
            return;
        }
        const unsigned char c = s.buffer[s.pos];
        if (c != '\r') {
            if (c == '\n') ++s.pos;
            return;
        }
        ++s.pos;
    }
}

}  // namespace

bool read_text_line(std::string& line, size_t max, Stream& s) {
    assert(max > 0);
    if (s.at_end) return false;
    // Appended to, not sized to max first: a large max would cost a fill of max bytes.
    line.clear();
    size_t n = 0;
    for (;;) {
        if (s.pos >= s.end && !refill_stream(s)) {
            s.at_end = true;
            break;
        }
        // The characters up to a line end, the end of the buffer or the piece's length.
        const unsigned char* in = s.buffer.get() + s.pos;
        const size_t limit = std::min(max - n, s.end - s.pos);
        const size_t k = plain_run(in, limit, s.text);
        line.append(reinterpret_cast<const char*>(in), k);
        n += k;
        s.pos += k;
        if (k == limit) {
            if (n == max) break;
            continue;
        }
        ++s.pos;
        if (in[k] == kCtrlZ) {
            s.at_end = true;
            break;
        }
        // LF, and a run of CRs with or without an LF after it, end the line as one "\n".
        if (in[k] == '\r') skip_line_end(s);
        line.push_back('\n');
        break;
    }
    return true;
}

void start_line_reader(LineReader& reader, Stream& s) {
    reader.stream = &s;
    reader.start = tell_stream(s);
}

void start_line_reader(LineReader& reader, ByteSource source) {
    reader.own = stream_over_source(source);
    reader.stream = &reader.own;
    reader.start = 0;
}

bool read_buffered_line(std::string& line, size_t max, LineReader& reader) {
    assert(reader.stream);
    return read_text_line(line, max, *reader.stream);
}

long line_reader_offset(const LineReader& reader) {
    const long at = tell_stream(*reader.stream);
    return reader.stream->text ? at : at - reader.start;
}

void exit_write_failed() {
    std::fputs("\a\nWrite error! Can't continue.\n", stdout);
    throw Exit{kWriteFailed};
}

int put_output_byte(int value, Stream& s) {
    if (!put_byte(s, value)) exit_write_failed();
    return value & 0xFF;
}

void put_output_text(std::string_view text, Stream& s) {
    if (!put_bytes(s, text)) exit_write_failed();
}

}  // namespace tamix
