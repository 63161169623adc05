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

bool read_text_line(std::string& line, size_t max, Stream& s) {
    if (s.at_end) return false;
    line.clear();
    int c = get_byte(s);
    while (c != kEof) {
        if (c == '\r') {
            // A run of CRs, with the LF after it when there is one, is one line end: a
            // terminal logger writes CR CR LF for the CR LF it was sent.
            int next = get_byte(s);
            while (next == '\r') next = get_byte(s);
            if (next != '\n' && next != kEof) unget_byte(s, next);
            c = '\n';
        }
        line.push_back(static_cast<char>(c));
        if (line.size() >= max || c == '\n') break;
        c = get_byte(s);
    }
    return true;
}

void start_line_reader(LineReader& reader, Stream& s) {
    reader.stream = &s;
    reader.source = {};
    reader.pos = reader.end = 0;
    reader.consumed = 0;
    reader.at_end = s.at_end;
}

void start_line_reader(LineReader& reader, ByteSource source) {
    assert(source.read);
    reader.stream = nullptr;
    reader.source = source;
    reader.pos = reader.end = 0;
    reader.consumed = 0;
    reader.at_end = false;
}

long line_reader_offset(const LineReader& reader) {
    if (reader.stream && reader.stream->text) return tell_stream(*reader.stream);
    return static_cast<long>(reader.consumed - (reader.end - reader.pos));
}

namespace {

bool refill(LineReader& r) {
    unsigned char* out = reinterpret_cast<unsigned char*>(r.buffer.data());
    r.pos = 0;
    r.end = r.source.read ? r.source.read(r.source.context, out, r.buffer.size())
                          : read_bytes(*r.stream, out, r.buffer.size());
    r.consumed += r.end;
    return r.end > 0;
}

// Steps over the rest of a line end whose first CR has been taken: more CRs, then one LF.
void skip_line_end(LineReader& r) {
    for (;;) {
        if (r.pos == r.end && !refill(r)) {
            r.at_end = true;
            return;
        }
        const char c = r.buffer[r.pos];
        if (c != '\r') {
            if (c == '\n') ++r.pos;
            return;
        }
        ++r.pos;
    }
}

}  // namespace

bool read_buffered_line(std::string& line, size_t max, LineReader& r) {
    assert((r.stream || r.source.read) && max > 0);
    if (r.stream && r.stream->text) return read_text_line(line, max, *r.stream);
    if (r.at_end) return false;
    // Appended to, not sized to max first: a large max would cost a fill of max bytes.
    line.clear();
    size_t n = 0;
    for (;;) {
        if (r.pos == r.end && !refill(r)) {
            r.at_end = true;
            break;
        }
        // The characters up to a line end, the end of the buffer or the piece's length.
        const char* in = r.buffer.data() + r.pos;
        const size_t limit = std::min(max - n, r.end - r.pos);
        // The first LF, then the first CR before it: a line end is either.
        const void* lf = std::memchr(in, '\n', limit);
        size_t k = lf ? static_cast<size_t>(static_cast<const char*>(lf) - in) : limit;
        if (const void* cr = std::memchr(in, '\r', k)) {
            k = static_cast<size_t>(static_cast<const char*>(cr) - in);
        }
        line.append(in, k);
        n += k;
        r.pos += k;
        if (k == limit) {
            if (n == max) break;
            continue;
        }
        // LF, and a run of CRs with or without an LF after it, end the line as one "\n".
        ++r.pos;
        if (in[k] == '\r') skip_line_end(r);
        line.push_back('\n');
        break;
    }
    return true;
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
