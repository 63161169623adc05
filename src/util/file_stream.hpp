// Buffered file streams in text and binary mode: one buffer per stream over a file
// descriptor (or over a source of bytes), with one byte of push-back.
//
// Binary mode passes bytes unchanged. Text mode writes "\n" as CR LF; on reading it turns
// a run of CRs with or without an LF after it into one "\n" and ends the input at the first
// Ctrl-Z byte (0x1A).
#pragma once

#include <cstdint>
#include <cstdio>
#include <memory>
#include <string>
#include <string_view>

namespace tamix {

inline constexpr int kStreamBufferSize = 16384;
inline constexpr int kEof = -1;

// Bytes from somewhere other than a file: read fills out with up to count bytes and returns
// how many, 0 at the end.
struct ByteSource {
    size_t (*read)(void* context, unsigned char* out, size_t count) = nullptr;
    void* context = nullptr;
};

// Called with the bytes a file holds once a write has stored one or more whole write-behind
// steps; true when it puts them on disk itself, so the stream need not start their writing.
struct StepHook {
    bool (*call)(void* context, int64_t stored) = nullptr;
    void* context = nullptr;
};

// The buffer holds, past the room kept free for a push-back, either bytes read (pos .. end
// still to be given) or bytes written and not yet stored (kPushBack .. pos). origin is the
// offset of the byte at kPushBack: in the file, or counted from the start of a byte source.
struct Stream {
    // One byte is pushed back at most; the room is what keeps the data as aligned as the
    // allocator aligns the buffer, which the kernel copies faster.
    static constexpr size_t kPushBack = 16;

    int fd = -1;
    ByteSource source;  // read instead of fd when set
    bool text = false;
    bool at_end = false;  // a read ran into the end (cleared by push-back and seeking)
    bool write_failed = false;
    bool special = false;   // not opened: the path names no regular file
    bool writing = false;   // the buffer holds bytes written
    bool borrowed = false;  // fd stays open when the stream is closed: it is the caller's
    std::unique_ptr<unsigned char[]> buffer;
    size_t capacity = kStreamBufferSize;  // bytes the buffer holds past the push-back room
    int64_t write_behind = 0;  // when set, the kernel starts writing each such step once stored
    StepHook step_stored;      // told, after those steps, how many bytes the file holds
    size_t pos = kPushBack;
    size_t end = kPushBack;
    int64_t origin = 0;  // 64 bits wide where long is not (Windows)

    Stream() = default;
    Stream(const Stream&) = delete;
    Stream& operator=(const Stream&) = delete;
    Stream(Stream&& other) noexcept;
    Stream& operator=(Stream&& other) noexcept;
    ~Stream();

    explicit operator bool() const { return fd >= 0 || source.read != nullptr; }
};

// Opens path with an fopen mode: "r", "w", "w+" are text mode, anything with "b" binary; "+"
// reads and writes. Returns a closed stream on failure. The reading modes ("r", "rb", "r+b")
// open regular files only, without ever waiting in open(): anything else (FIFO, device,
// socket, directory) is refused with special set. The writing modes create or truncate.
Stream open_stream(const std::string& path, const char* how);

// A stream for reading and writing over fd, which it takes over.
Stream stream_over_fd(int fd, bool text);

// A binary stream that reads standard input (a copy of its descriptor, closed with it).
Stream standard_input_stream();

// A stream for reading and writing over fd with a buffer of capacity bytes; fd stays the
// caller's (closing the stream leaves it open).
Stream stream_on_fd(int fd, bool text, size_t capacity);

// A binary stream that reads the bytes of source (no seeking, no writing).
Stream stream_over_source(ByteSource source);

// Prints that path was not opened because it is no regular file.
void print_special_file(const std::string& path);
// Prints "'name': Can't open. Break."
void print_cannot_open(const std::string& name);
// Prints why s, opened from path, is not open: "Can't open. Break.", or that it is no
// regular file.
void print_cannot_open(const std::string& path, const Stream& s);
// The same for a source file: "'path' not found. Break.", or that it is no regular file.
void print_source_missing(const std::string& path, const Stream& s);

// get_byte when the buffer holds no byte that can be given as it is: refills it, translates
// line ends and Ctrl-Z in text mode, notes the end.
int get_byte_slow(Stream& s);

// Returns the next byte 0..255, or kEof at the end (and sets at_end).
inline int get_byte(Stream& s) {
    if (s.pos < s.end && !s.text) return s.buffer[s.pos++];
    return get_byte_slow(s);
}

// Pushes one byte back so that the next get_byte returns it; clears at_end. One byte, right
// after a byte was read.
void unget_byte(Stream& s, int c);

// Reads up to count bytes into out (text mode translating as get_byte does); returns the
// count read, less than count only at the end.
size_t read_bytes(Stream& s, unsigned char* out, size_t count);

// Refills the buffer of a stream read from; false, with at_end set, at the end. The bytes not
// yet given stay; for the line reader.
bool refill_stream(Stream& s);

// Writes one byte (text mode: "\n" as CR LF). Returns false when the write failed.
bool put_byte(Stream& s, int c);
// Writes all bytes of text with the same translation. Returns false when a write failed.
bool put_bytes(Stream& s, std::string_view text);

// Writes bytes as they are, also in text mode: for bytes already in their written form (line
// ends as CR LF). Returns false when a write failed.
bool put_bytes_as_written(Stream& s, std::string_view bytes);

// Stores the bytes written so far; false when they could not all be stored.
bool flush_stream(Stream& s);

// Repositions to offset from the start (whence SEEK_SET) or the end (SEEK_END); false when
// the bytes written before could not be stored or the position cannot be reached.
bool seek_stream(Stream& s, int64_t offset, int whence = SEEK_SET);
// The position of the next byte read or written; -1 for a closed stream.
int64_t tell_stream(const Stream& s);
// Flushes and cuts the file to length; the position is left at length. Nothing is cut when
// the data written before could not be stored.
bool truncate_stream(Stream& s, int64_t length);
// Flushes and closes; false when anything written could not be stored. Safe on a closed stream.
bool close_stream(Stream& s);

}  // namespace tamix
