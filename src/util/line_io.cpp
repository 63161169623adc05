// Line input/output and the checksum trailer.
#include "util/line_io.hpp"

#include <algorithm>
#include <cassert>
#include <cstdio>
#include <cstring>

#include "code/code_tables.hpp"
#include "util/exit_code.hpp"

namespace tamix {

bool read_text_line(std::string& line, size_t max, Stream& s) {
    if (s.at_end) return false;
    line.clear();
    int c = get_byte(s);
    while (c != kEof) {
        if (c == '\r') {
            const int next = get_byte(s);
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
    reader.pos = reader.end = 0;
    reader.at_end = s.at_end;
}

namespace {

bool refill(LineReader& r) {
    r.pos = 0;
    r.end =
        read_bytes(*r.stream, reinterpret_cast<unsigned char*>(r.buffer.data()), r.buffer.size());
    return r.end > 0;
}

}  // namespace

bool read_buffered_line(std::string& line, size_t max, LineReader& r) {
    assert(r.stream && max > 0);
    if (r.stream->text) return read_text_line(line, max, *r.stream);
    if (r.at_end) return false;
    line.resize(max);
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
        std::memcpy(line.data() + n, in, k);
        n += k;
        r.pos += k;
        if (k == limit) {
            if (n == max) break;
            continue;
        }
        // CR LF, LF and a lone CR all end the line as one "\n".
        ++r.pos;
        if (in[k] == '\r') {
            if (r.pos == r.end && !refill(r)) {
                r.at_end = true;
            } else if (r.buffer[r.pos] == '\n') {
                ++r.pos;
            }
        }
        line[n++] = '\n';
        break;
    }
    line.resize(n);
    return true;
}

int put_output_byte(int value, Stream& s) {
    if (!put_byte(s, value)) {
        std::fputs("\a\nWrite error! Can't continue.\n", stdout);
        throw Exit{kWriteFailed};
    }
    return value & 0xFF;
}

void put_output_text(std::string_view text, Stream& s) {
    if (!put_bytes(s, text)) {
        std::fputs("\a\nWrite error! Can't continue.\n", stdout);
        throw Exit{kWriteFailed};
    }
}

uint32_t parse_hex(std::string_view text) {
    size_t i = 0;
    while (i < text.size() && text[i] == '0') ++i;
    while (i < text.size() && (text[i] == ' ' || (text[i] >= '\t' && text[i] <= '\r'))) ++i;
    uint32_t value = 0;
    for (; i < text.size(); ++i) {
        const char c = text[i];
        uint32_t digit;
        if (c >= '0' && c <= '9') {
            digit = static_cast<uint32_t>(c - '0');
        } else if (c >= 'a' && c <= 'f') {
            digit = static_cast<uint32_t>(c - 'a' + 10);
        } else if (c >= 'A' && c <= 'F') {
            digit = static_cast<uint32_t>(c - 'A' + 10);
        } else {
            break;
        }
        value = value * 16 + digit;
    }
    return value;
}

namespace {

constexpr size_t kPiece = 80;

bool begins_with(std::string_view piece, std::string_view prefix) {
    return piece.substr(0, prefix.size()) == prefix;
}

// One piece's contribution: its characters but the last, then LF.
uint16_t crc_piece(uint16_t crc, std::string_view piece) {
    for (size_t i = 0; i + 1 < piece.size(); ++i) {
        crc = crc_step(crc, static_cast<uint8_t>(piece[i]));
    }
    return crc_step(crc, 0x0A);
}

void print_not_found(std::string_view prefix, const std::string& path) {
    std::printf("\n\aCan't calculate CRC\nString '%.*s' not found in '%s'.\nBreak.\n",
                static_cast<int>(prefix.size()), prefix.data(), path.c_str());
}

}  // namespace

namespace {

// Seals or checks the trailer of file, read in binary mode from its current position;
// shown is the name its messages give.
int crc_trailer_on(Stream& file, const std::string& shown, std::string_view start,
                   std::string_view end, bool verify) {
    std::string piece;
    piece.reserve(kPiece + 1);
    // The prefixes are looked for at the start of lines only: the rest of a line of more than
    // 80 characters (a title with a long name) may begin with "00" and is no end line.
    bool line_start = true;
    bool found = false;
    while (read_text_line(piece, kPiece, file) && !piece.empty()) {
        if (line_start && begins_with(piece, start)) {
            found = true;
            break;
        }
        line_start = piece.back() == '\n';
    }
    if (!found) {
        print_not_found(start, shown);
        return kBadChecksum;
    }
    uint16_t crc = 0;
    for (;;) {
        crc = crc_piece(crc, piece);
        if (line_start && begins_with(piece, end)) break;
        line_start = piece.back() == '\n';
        if (!read_text_line(piece, kPiece, file) || piece.empty()) {
            print_not_found(end, shown);
            return kBadChecksum;
        }
    }
    char trailer[16];
    std::snprintf(trailer, sizeof trailer, "CRC %04X", crc);
    if (!verify) {
        const long pos = tell_stream(file);
        seek_stream(file, pos);
        return put_bytes(file, trailer) ? kSuccess : kWriteFailed;
    }
    const bool got = read_text_line(piece, kPiece, file) && !piece.empty();
    if (!got || !begins_with(piece, "CRC ")) {
        std::printf(
            "\n'%s': no CRC found.\n(File may be corrupted or from version earlier than "
            "TAMIX v1.5)\n",
            shown.c_str());
        return kNoTrailer;
    }
    if (parse_hex(std::string_view(piece).substr(4)) != crc) {
        std::printf("\a\n'%s' is corrupted. Break.\n", shown.c_str());
        return kBadChecksum;
    }
    return kSuccess;
}

}  // namespace

int crc_trailer(const std::string& path, std::string_view start, std::string_view end,
                bool verify) {
    Stream file = open_stream(path, "r+b");
    if (!file) {
        print_cannot_open(path, file);
        return kNotFound;
    }
    const int result = crc_trailer_on(file, path, start, end, verify);
    close_stream(file);
    return result == kWriteFailed ? kSuccess : result;
}

int seal_stream(Stream& s, const std::string& shown, std::string_view start, std::string_view end) {
    if (!s || std::fflush(s.fp) != 0) return kWriteFailed;
    // The trailer is computed over the bytes on disk, line ends and all, as a reader sees them.
    const bool text = s.text;
    s.text = false;
    int result = seek_stream(s, 0) ? crc_trailer_on(s, shown, start, end, false) : kWriteFailed;
    s.text = text;
    if (result == kSuccess && std::fflush(s.fp) != 0) result = kWriteFailed;
    return result;
}

}  // namespace tamix
