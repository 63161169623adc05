// Buffered file streams in text and binary mode, read and written through one buffer.
#include "util/file_stream.hpp"

#include <algorithm>
#include <cassert>
#include <cerrno>
#include <cstring>
#include <utility>

#include "util/run_guard.hpp"
#include "util/system.hpp"

namespace tamix {

namespace {

constexpr size_t kPushBack = Stream::kPushBack;
constexpr unsigned char kCtrlZ = 0x1A;

size_t buffer_end(const Stream& s) {
    return kPushBack + s.capacity;
}

void give_buffer(Stream& s) {
    s.buffer = std::make_unique_for_overwrite<unsigned char[]>(buffer_end(s));
    s.pos = s.end = kPushBack;
    s.origin = 0;
    s.writing = false;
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

// The file offset that fd stands at while the stream reads: just after the bytes held.
int64_t fd_offset(const Stream& s) {
    return s.origin + static_cast<int64_t>(s.end) - static_cast<int64_t>(kPushBack);
}

// Makes a stream that wrote ready to read, its bytes stored first.
bool start_reading(Stream& s) {
    if (!s.writing) return true;
    const bool stored = flush_stream(s);
    s.writing = false;
    return stored;
}

// Makes a stream that read ready to write where the next byte would have been read; the
// bytes read ahead are left to the file.
bool start_writing(Stream& s) {
    if (s.writing) return true;
    if (s.fd < 0) return false;
    const int64_t at = tell_stream(s);
    if (at != fd_offset(s) && lseek(s.fd, at, SEEK_SET) < 0) return false;
    s.origin = at;
    s.pos = s.end = kPushBack;
    s.writing = true;
    return true;
}

// Room for one more byte to write; false when storing the bytes held failed. The buffer is
// always written full, so that the writes stay at offsets of whole buffers.
bool make_room(Stream& s) {
    return s.pos < buffer_end(s) || flush_stream(s);
}

// One byte into the buffer, which has room for it.
void put_raw(Stream& s, unsigned char c) {
    s.buffer[s.pos++] = c;
}

// A stream that takes bytes written; false, with write_failed set, when it cannot.
bool ready_to_write(Stream& s) {
    if (s && (s.writing || start_writing(s))) return true;
    s.write_failed = true;
    return false;
}

}  // namespace

Stream::Stream(Stream&& other) noexcept
    : fd(std::exchange(other.fd, -1)),
      source(std::exchange(other.source, ByteSource{})),
      text(other.text),
      at_end(other.at_end),
      write_failed(other.write_failed),
      special(other.special),
      writing(other.writing),
      borrowed(other.borrowed),
      buffer(std::move(other.buffer)),
      capacity(other.capacity),
      write_behind(other.write_behind),
      step_stored(std::exchange(other.step_stored, StepHook{})),
      pos(other.pos),
      end(other.end),
      origin(other.origin) {}

Stream& Stream::operator=(Stream&& other) noexcept {
    if (this != &other) {
        close_stream(*this);
        fd = std::exchange(other.fd, -1);
        source = std::exchange(other.source, ByteSource{});
        text = other.text;
        at_end = other.at_end;
        write_failed = other.write_failed;
        special = other.special;
        writing = other.writing;
        borrowed = other.borrowed;
        buffer = std::move(other.buffer);
        capacity = other.capacity;
        write_behind = other.write_behind;
        step_stored = std::exchange(other.step_stored, StepHook{});
        pos = other.pos;
        end = other.end;
        origin = other.origin;
    }
    return *this;
}

Stream::~Stream() {
    close_stream(*this);
}

Stream open_stream(const std::string& path, const char* how) {
    Stream s;
    const std::string_view mode = how;
    s.text = mode.find('b') == std::string_view::npos;
    const bool update = mode.find('+') != std::string_view::npos;
    if (mode[0] == 'r') {
        s.fd = open_regular(path, update, s.special);
    } else {
        assert(mode[0] == 'w');
        const int flags = (update ? O_RDWR : O_WRONLY) | O_CREAT | O_TRUNC | O_CLOEXEC;
        s.fd = open(path.c_str(), flags, 0666);
        if (s.fd < 0 && errno == ENOMEM) out_of_memory();
    }
    if (s.fd >= 0) give_buffer(s);
    return s;
}

Stream stream_over_fd(int fd, bool text) {
    Stream s;
    s.text = text;
    s.fd = fd;
    give_buffer(s);
    return s;
}

Stream standard_input_stream() {
    const int fd = fcntl(STDIN_FILENO, F_DUPFD_CLOEXEC, 0);
    if (fd < 0) return Stream{};
    return stream_over_fd(fd, false);
}

Stream stream_on_fd(int fd, bool text, size_t capacity) {
    Stream s;
    s.text = text;
    s.fd = fd;
    s.borrowed = true;
    s.capacity = capacity;
    give_buffer(s);
    return s;
}

Stream stream_over_source(ByteSource source) {
    assert(source.read);
    Stream s;
    s.source = source;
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

void print_source_missing(const std::string& path, const Stream& s) {
    if (s.special) {
        print_special_file(path);
    } else {
        std::printf("\a'%s' not found. Break.\n", path.c_str());
    }
}

bool refill_stream(Stream& s) {
    assert(s.pos >= s.end || s.writing);
    if (!s || !start_reading(s)) return false;
    s.origin = fd_offset(s);
    s.pos = s.end = kPushBack;
    unsigned char* out = s.buffer.get() + kPushBack;
    ssize_t got = 0;
    if (s.source.read) {
        got = static_cast<ssize_t>(s.source.read(s.source.context, out, s.capacity));
    } else {
        do got = read(s.fd, out, s.capacity);
        while (got < 0 && errno == EINTR);
    }
    if (got <= 0) return false;
    s.end = kPushBack + static_cast<size_t>(got);
    return true;
}

int get_byte_slow(Stream& s) {
    if (!s || s.at_end || !start_reading(s) || (s.pos == s.end && !refill_stream(s))) {
        s.at_end = true;
        return kEof;
    }
    const int c = s.buffer[s.pos++];
    if (!s.text) return c;
    if (c == kCtrlZ) {
        s.at_end = true;
        return kEof;
    }
    if (c == '\r') {
        // A run of CRs, with the LF after it when there is one, is one line end. The end of
        // the input is found here, but noted by the next read.
        while (s.pos < s.end || refill_stream(s)) {
            const unsigned char next = s.buffer[s.pos];
            if (next != '\r') {
                if (next == '\n') ++s.pos;
                break;
            }
            ++s.pos;
        }
        return '\n';
    }
    return c;
}

void unget_byte(Stream& s, int c) {
    if (c == kEof) return;
    assert(s.pos > 0 && !s.writing);
    if (s.pos == 0 || s.writing) return;
    s.buffer[--s.pos] = static_cast<unsigned char>(c);
    s.at_end = false;
}

size_t read_bytes(Stream& s, unsigned char* out, size_t count) {
    size_t n = 0;
    if (s.text) {
        while (n < count) {
            const int c = get_byte(s);
            if (c == kEof) break;
            out[n++] = static_cast<unsigned char>(c);
        }
        return n;
    }
    if (!s || !start_reading(s)) return 0;
    while (n < count) {
        // What fills a whole buffer or more goes straight from the file to out.
        if (s.pos == s.end && !s.at_end && count - n >= s.capacity && !s.source.read) {
            s.origin = fd_offset(s);
            s.pos = s.end = kPushBack;
            ssize_t got = 0;
            do got = read(s.fd, out + n, count - n);
            while (got < 0 && errno == EINTR);
            if (got <= 0) {
                s.at_end = true;
                break;
            }
            s.origin += got;
            n += static_cast<size_t>(got);
            continue;
        }
        if (s.pos == s.end && (s.at_end || !refill_stream(s))) {
            s.at_end = true;
            break;
        }
        const size_t take = std::min(count - n, s.end - s.pos);
        std::memcpy(out + n, s.buffer.get() + s.pos, take);
        s.pos += take;
        n += take;
    }
    return n;
}

bool put_byte(Stream& s, int c) {
    if (!ready_to_write(s)) return false;
    if (s.text && c == '\n') {
        if (!make_room(s)) return false;
        put_raw(s, '\r');
    }
    if (!make_room(s)) return false;
    put_raw(s, static_cast<unsigned char>(c & 0xFF));
    return !s.write_failed;
}

bool put_bytes(Stream& s, std::string_view text) {
    if (!ready_to_write(s)) return false;
    while (!text.empty()) {
        if (!make_room(s)) return false;
        size_t run = std::min(text.size(), buffer_end(s) - s.pos);
        // Text mode: the bytes up to an LF as they are, the LF as CR LF.
        const void* lf = s.text ? std::memchr(text.data(), '\n', run) : nullptr;
        if (lf) run = static_cast<size_t>(static_cast<const char*>(lf) - text.data());
        std::memcpy(s.buffer.get() + s.pos, text.data(), run);
        s.pos += run;
        text.remove_prefix(run);
        if (!lf) continue;
        if (!make_room(s)) return false;
        put_raw(s, '\r');
        if (!make_room(s)) return false;
        put_raw(s, '\n');
        text.remove_prefix(1);
    }
    return !s.write_failed;
}

bool put_bytes_as_written(Stream& s, std::string_view bytes) {
    if (!ready_to_write(s)) return false;
    while (!bytes.empty()) {
        if (!make_room(s)) return false;
        const size_t run = std::min(bytes.size(), buffer_end(s) - s.pos);
        std::memcpy(s.buffer.get() + s.pos, bytes.data(), run);
        s.pos += run;
        bytes.remove_prefix(run);
    }
    return !s.write_failed;
}

bool flush_stream(Stream& s) {
    if (!s.writing) return true;
    const unsigned char* data = s.buffer.get() + kPushBack;
    const size_t size = s.pos - kPushBack;
    size_t done = 0;
    while (done < size) {
        const ssize_t n = write(s.fd, data + done, size - done);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) break;
        done += static_cast<size_t>(n);
    }
    s.origin += static_cast<int64_t>(done);
    // The whole steps stored by this write go out at once; the sync at the end waits less.
    if (s.write_behind > 0 &&
        s.origin / s.write_behind > (s.origin - static_cast<int64_t>(done)) / s.write_behind) {
        const int64_t from =
            (s.origin - static_cast<int64_t>(done)) / s.write_behind * s.write_behind;
        const int64_t steps_end = s.origin / s.write_behind * s.write_behind;
        if (!s.step_stored.call || !s.step_stored.call(s.step_stored.context, steps_end)) {
            sync_file_range(s.fd, from, steps_end - from, SYNC_FILE_RANGE_WRITE);
        }
    }
    s.pos = kPushBack;
    if (done < size) {
        s.write_failed = true;
        return false;
    }
    return true;
}

bool seek_stream(Stream& s, int64_t offset, int whence) {
    s.at_end = false;
    if (s.fd < 0) return false;
    const bool stored = flush_stream(s);
    const off_t at = lseek(s.fd, offset, whence);
    s.writing = false;
    s.pos = s.end = kPushBack;
    if (at >= 0) s.origin = at;
    return stored && at >= 0;
}

int64_t tell_stream(const Stream& s) {
    if (!s) return -1;
    return s.origin + static_cast<int64_t>(s.pos) - static_cast<int64_t>(kPushBack);
}

bool truncate_stream(Stream& s, int64_t length) {
    if (s.fd < 0) return false;
    if (!flush_stream(s) || s.write_failed) {
        s.write_failed = true;
        return false;
    }
    const bool ok = ftruncate(s.fd, length) == 0;
    return seek_stream(s, length) && ok;
}

bool close_stream(Stream& s) {
    if (!s) return !s.write_failed;
    flush_stream(s);
    if (s.fd >= 0 && !s.borrowed && close(s.fd) != 0) s.write_failed = true;
    s.fd = -1;
    s.borrowed = false;
    s.source = {};
    s.buffer.reset();
    s.writing = false;
    s.pos = s.end = kPushBack;
    return !s.write_failed;
}

}  // namespace tamix
