// Buffered file streams in text and binary mode.
#include "util/file_stream.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <utility>

#include "util/run_guard.hpp"

namespace tamix {

Stream::Stream(Stream&& other) noexcept
    : fp(std::exchange(other.fp, nullptr)),
      text(other.text),
      at_end(other.at_end),
      write_failed(other.write_failed),
      special(other.special),
      pushed(other.pushed),
      buffer(std::move(other.buffer)) {}

Stream& Stream::operator=(Stream&& other) noexcept {
    if (this != &other) {
        close_stream(*this);
        fp = std::exchange(other.fp, nullptr);
        text = other.text;
        at_end = other.at_end;
        write_failed = other.write_failed;
        special = other.special;
        pushed = other.pushed;
        buffer = std::move(other.buffer);
    }
    return *this;
}

Stream::~Stream() {
    close_stream(*this);
}

namespace {

// Gives the stream its buffer; a stream whose buffer cannot be had is out of memory.
void give_buffer(Stream& s) {
    s.buffer = std::make_unique<char[]>(kStreamBufferSize);
    // Without a buffer of its own, setvbuf keeps the library's size (the file system's block).
    std::setvbuf(s.fp, s.buffer.get(), _IOFBF, kStreamBufferSize);
}

// Opens a file to read (and with "+" to update) without waiting in open(): O_NONBLOCK
// lets a FIFO or a device open at once, and only a regular file is kept.
int open_regular(const std::string& path, bool update, bool& special) {
    const int flags = (update ? O_RDWR : O_RDONLY) | O_NOCTTY | O_CLOEXEC;
    const int fd = open(path.c_str(), flags | O_NONBLOCK);
    if (fd < 0) {
        if (errno == ENOMEM) out_of_memory();
        special = errno == EISDIR || errno == ENXIO;  // a directory, a socket
        return -1;
    }
    struct stat st {};
    if (fstat(fd, &st) != 0 || !S_ISREG(st.st_mode) || fcntl(fd, F_SETFL, 0) != 0) {
        special = true;
        close(fd);
        return -1;
    }
    return fd;
}

}  // namespace

Stream open_stream(const std::string& path, const char* how) {
    Stream s;
    std::string mode = how;
    s.text = mode.find('b') == std::string::npos;
    if (s.text) mode += 'b';
    if (mode[0] == 'r') {
        const int fd = open_regular(path, mode.find('+') != std::string::npos, s.special);
        if (fd < 0) return s;
        s.fp = fdopen(fd, mode.c_str());
        if (!s.fp) {
            close(fd);
            out_of_memory();
        }
    } else {
        s.fp = std::fopen(path.c_str(), mode.c_str());
        if (!s.fp) return s;
    }
    give_buffer(s);
    return s;
}

Stream stream_over_fd(int fd, bool text) {
    Stream s;
    s.text = text;
    s.fp = fdopen(fd, "w+b");
    if (!s.fp) {
        close(fd);
        out_of_memory();
    }
    give_buffer(s);
    return s;
}

void print_special_file(const std::string& path) {
    std::printf("\a\n'%s': Can't open, not a regular file. Break.\n", path.c_str());
}

void print_cannot_open(const std::string& name) {
    std::printf("\a\n'%s': Can't open. Break.\n", name.c_str());
}

void print_cannot_open(const std::string& path, const Stream& s) {
    if (s.special) {
        print_special_file(path);
    } else {
        print_cannot_open(path);
    }
}

int get_byte(Stream& s) {
    if (s.pushed != kEof) return std::exchange(s.pushed, kEof);
    if (!s.fp || s.at_end) {
        s.at_end = true;
        return kEof;
    }
    int c = getc_unlocked(s.fp);
    if (c == EOF) {
        s.at_end = true;
        return kEof;
    }
    if (!s.text) return c;
    if (c == 0x1A) {
        s.at_end = true;
        return kEof;
    }
    if (c == '\r') {
        // A run of CRs, with the LF after it when there is one, is one line end.
        int next = getc_unlocked(s.fp);
        while (next == '\r') next = getc_unlocked(s.fp);
        if (next != '\n' && next != EOF) ungetc(next, s.fp);
        return '\n';
    }
    return c;
}

void unget_byte(Stream& s, int c) {
    if (c == kEof) return;
    s.pushed = c & 0xFF;
    s.at_end = false;
}

size_t read_bytes(Stream& s, unsigned char* out, size_t count) {
    size_t n = 0;
    if (count > 0 && s.pushed != kEof) {
        out[n++] = static_cast<unsigned char>(std::exchange(s.pushed, kEof));
    }
    if (!s.fp) return n;
    if (s.text) {
        while (n < count) {
            const int c = get_byte(s);
            if (c == kEof) break;
            out[n++] = static_cast<unsigned char>(c);
        }
        return n;
    }
    if (s.at_end) return n;
    n += std::fread(out + n, 1, count - n, s.fp);
    if (n < count) s.at_end = true;
    return n;
}

bool put_byte(Stream& s, int c) {
    if (!s.fp) return false;
    if (s.text && c == '\n' && putc_unlocked('\r', s.fp) == EOF) s.write_failed = true;
    if (putc_unlocked(c & 0xFF, s.fp) == EOF) s.write_failed = true;
    return !s.write_failed;
}

bool put_bytes(Stream& s, std::string_view text) {
    if (!s.fp) return false;
    if (!s.text) {
        if (std::fwrite(text.data(), 1, text.size(), s.fp) != text.size()) s.write_failed = true;
        return !s.write_failed;
    }
    // Text mode: the bytes go out through a chunk in which each "\n" has become CR LF, so a
    // block of lines costs a write per chunk, not two per line.
    char chunk[4096];
    size_t used = 0;
    const auto flush = [&] {
        if (used > 0 && std::fwrite(chunk, 1, used, s.fp) != used) s.write_failed = true;
        used = 0;
    };
    while (!text.empty()) {
        const size_t lf = text.find('\n');
        size_t run = lf == std::string_view::npos ? text.size() : lf;
        while (run > 0) {
            const size_t n = std::min(run, sizeof chunk - used);
            std::memcpy(chunk + used, text.data(), n);
            used += n;
            text.remove_prefix(n);
            run -= n;
            if (used == sizeof chunk) flush();
        }
        if (lf == std::string_view::npos) break;
        if (used + 2 > sizeof chunk) flush();
        chunk[used++] = '\r';
        chunk[used++] = '\n';
        text.remove_prefix(1);
    }
    flush();
    return !s.write_failed;
}

bool seek_stream(Stream& s, long offset, int whence) {
    if (!s.fp) return false;
    s.pushed = kEof;
    s.at_end = false;
    return std::fseek(s.fp, offset, whence) == 0;
}

long tell_stream(Stream& s) {
    if (!s.fp) return -1;
    const long pos = std::ftell(s.fp);
    return s.pushed != kEof && pos > 0 ? pos - 1 : pos;
}

bool truncate_stream(Stream& s, long length) {
    if (!s.fp) return false;
    if (std::fflush(s.fp) != 0 || std::ferror(s.fp)) {
        s.write_failed = true;
        return false;
    }
    const bool ok = ftruncate(fileno(s.fp), length) == 0;
    return seek_stream(s, length) && ok;
}

bool close_stream(Stream& s) {
    if (!s.fp) return !s.write_failed;
    if (std::ferror(s.fp)) s.write_failed = true;
    if (std::fclose(s.fp) != 0) s.write_failed = true;
    s.fp = nullptr;
    s.buffer.reset();
    s.pushed = kEof;
    return !s.write_failed;
}

}  // namespace tamix
