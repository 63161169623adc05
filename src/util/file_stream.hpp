// Buffered file streams in text and binary mode, with one byte of push-back.
//
// Binary mode passes bytes unchanged. Text mode writes "\n" as CR LF; on reading it turns
// a run of CRs with or without an LF after it into one "\n" and ends the input at the first
// Ctrl-Z byte (0x1A).
#pragma once

#include <cstdio>
#include <memory>
#include <string>
#include <string_view>

namespace tamix {

inline constexpr int kStreamBufferSize = 16384;
inline constexpr int kEof = -1;

struct Stream {
    std::FILE* fp = nullptr;
    bool text = false;
    bool at_end = false;  // a read ran into the end (cleared by push-back and seeking)
    bool write_failed = false;
    bool special = false;            // not opened: the path names no regular file
    int pushed = kEof;               // the pushed-back byte, or kEof
    std::unique_ptr<char[]> buffer;  // the stream buffer; outlives fp

    Stream() = default;
    Stream(const Stream&) = delete;
    Stream& operator=(const Stream&) = delete;
    Stream(Stream&& other) noexcept;
    Stream& operator=(Stream&& other) noexcept;
    ~Stream();

    explicit operator bool() const { return fp != nullptr; }
};

// Opens path with an fopen mode: "r", "w", "a" are text mode, anything with "b" binary.
// Every stream gets a fully buffered 16384-byte buffer. Returns a closed stream on failure.
// The reading modes ("r", "rb", "r+b") open regular files only, without ever waiting in
// open(): anything else (FIFO, device, socket, directory) is refused with special set.
Stream open_stream(const std::string& path, const char* how);

// A stream for reading and writing over fd, which it takes over; a closed stream (and fd
// closed) when that fails.
Stream stream_over_fd(int fd, bool text);

// Prints that path was not opened because it is no regular file.
void print_special_file(const std::string& path);
// Prints "'name': Can't open. Break."
void print_cannot_open(const std::string& name);
// Prints why s, opened from path, is not open: "Can't open. Break.", or that it is no
// regular file.
void print_cannot_open(const std::string& path, const Stream& s);

// Returns the next byte 0..255, or kEof at the end (and sets at_end).
int get_byte(Stream& s);
// Pushes one byte back so that the next get_byte returns it; clears at_end.
void unget_byte(Stream& s, int c);
// Reads up to out.size() bytes in binary mode; returns the count read.
size_t read_bytes(Stream& s, unsigned char* out, size_t count);

// Writes one byte (text mode: "\n" as CR LF). Returns false when the write failed.
bool put_byte(Stream& s, int c);
// Writes all bytes of text with the same translation. Returns false when a write failed.
bool put_bytes(Stream& s, std::string_view text);

// Repositions to offset from the start (whence SEEK_SET) or the end (SEEK_END).
bool seek_stream(Stream& s, long offset, int whence = SEEK_SET);
long tell_stream(Stream& s);
// Flushes and cuts the file to length; the position is left at length. Nothing is cut when
// the data written before could not be stored.
bool truncate_stream(Stream& s, long length);
// Flushes and closes; false when anything written could not be stored. Safe on a closed stream.
bool close_stream(Stream& s);

}  // namespace tamix
