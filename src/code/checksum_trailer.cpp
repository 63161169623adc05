// The checksum trailer "CRC %04X" that seals error reports and correction files: sealing a
// file as written, and checking one as it arrived over a channel.
#include "code/checksum_trailer.hpp"

#include <cstdio>
#include <memory>

#include "code/channel_text.hpp"
#include "code/code_tables.hpp"
#include "util/exit_code.hpp"
#include "util/text.hpp"

namespace tamix {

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

// The covered region of one reading of a sealed file: its checksum, where the trailer goes
// (counted from where the reading began), and the piece after it.
struct SealedRegion {
    int status = kSuccess;     // kBadChecksum when a prefix is missing
    std::string_view missing;  // that prefix
    uint16_t crc = 0;
    long trailer_at = 0;
    bool trailer_read = false;
    std::string trailer;  // the piece after the end line
};

SealedRegion prefix_missing(std::string_view prefix) {
    SealedRegion region;
    region.status = kBadChecksum;
    region.missing = prefix;
    return region;
}

// Reads the file in binary mode from its current position, in the given reading (as it stands:
// only its line ends and padding dealt with).
SealedRegion read_sealed_region(Stream& file, const std::string& shown, std::string_view start,
                                std::string_view end, SealedReading reading) {
    SealedRegion region;
    auto reader = std::make_unique<ChannelReader>();
    start_channel_reader(*reader, file, shown);
    reader->print_notes = false;
    read_as_sealed(*reader, reading);
    std::string piece;
    piece.reserve(kPiece + 1);
    // The prefixes are looked for at the start of lines only: the rest of a line of more than
    // 80 characters (a title with a long name) may begin with "00" and is no end line.
    bool line_start = true;
    bool found = false;
    while (read_channel_line(piece, kPiece, *reader) && !piece.empty()) {
        if (line_start && begins_with(piece, start)) {
            found = true;
            break;
        }
        line_start = piece.back() == '\n';
    }
    if (!found) return prefix_missing(start);
    for (;;) {
        region.crc = crc_piece(region.crc, piece);
        if (line_start && begins_with(piece, end)) break;
        line_start = piece.back() == '\n';
        if (!read_channel_line(piece, kPiece, *reader) || piece.empty()) {
            return prefix_missing(end);
        }
    }
    region.trailer_at = reader->line_end;
    region.trailer_read =
        read_channel_line(region.trailer, kPiece, *reader) && !region.trailer.empty();
    return region;
}

bool trailer_matches(const SealedRegion& region) {
    return region.trailer_read && begins_with(region.trailer, "CRC ") &&
           parse_hex(std::string_view(region.trailer).substr(4)) == region.crc;
}

// Seals or checks the trailer of file, read in binary mode from its current position;
// shown is the name its messages give. Sealing reads the file as it was just written.
// Checking reads it as any report or correction file is, with a channel's conversions
// undone as its characters show them; when that reading misses the seal, the file is read
// once more as it stands, and then with each UTF-8 conversion undone (a long name of one or
// two accented letters is too few to show one). reading tells the reading that verified.
int crc_trailer_on(Stream& file, const std::string& shown, std::string_view start,
                   std::string_view end, bool verify, SealedReading& reading) {
    const long origin = tell_stream(file);
    reading = verify ? SealedReading::decided : SealedReading{Charset::as_sent};
    SealedRegion region = read_sealed_region(file, shown, start, end, reading);
    if (region.status != kSuccess) {
        print_not_found(region.missing, shown);
        return region.status;
    }
    if (!verify) {
        char trailer[16];
        std::snprintf(trailer, sizeof trailer, "CRC %04X", region.crc);
        seek_stream(file, origin + region.trailer_at);
        return put_bytes(file, trailer) ? kSuccess : kWriteFailed;
    }
    if (region.trailer_read && begins_with(region.trailer, "CRC ") && !trailer_matches(region)) {
        for (const Conversion& conversion : conversions()) {
            const SealedReading other{conversion.charset};
            if (!seek_stream(file, origin)) break;
            SealedRegion again = read_sealed_region(file, shown, start, end, other);
            if (again.status == kSuccess && trailer_matches(again)) {
                region = std::move(again);
                reading = other;
                break;
            }
        }
    }
    if (!region.trailer_read || !begins_with(region.trailer, "CRC ")) {
        std::printf(
            "\n'%s': no CRC found.\n(File may be corrupted or from version earlier than "
            "TAMIX v1.5)\n",
            shown.c_str());
        return kNoTrailer;
    }
    if (!trailer_matches(region)) {
        std::printf("\a\n'%s' is corrupted. Break.\n", shown.c_str());
        return kBadChecksum;
    }
    return kSuccess;
}

}  // namespace

int crc_trailer(const std::string& path, std::string_view start, std::string_view end, bool verify,
                SealedReading* reading) {
    // Checking only reads: a report or correction file of mode 444 (a read-only mount, another
    // user's directory) is checked as well as any.
    Stream file = open_stream(path, verify ? "rb" : "r+b");
    if (!file) {
        print_cannot_open(path, file);
        return kNotFound;
    }
    SealedReading verified = SealedReading::decided;
    const int result = crc_trailer_on(file, path, start, end, verify, verified);
    if (reading) *reading = result == kSuccess ? verified : SealedReading::decided;
    close_stream(file);
    return result == kWriteFailed ? kSuccess : result;
}

int seal_stream(Stream& s, const std::string& shown, std::string_view start, std::string_view end) {
    if (!s || !flush_stream(s)) return kWriteFailed;
    // The trailer is computed over the bytes on disk, line ends and all, as a reader sees them.
    const bool text = s.text;
    s.text = false;
    SealedReading reading{Charset::as_sent};
    int result =
        seek_stream(s, 0) ? crc_trailer_on(s, shown, start, end, false, reading) : kWriteFailed;
    s.text = text;
    if (result == kSuccess && !flush_stream(s)) result = kWriteFailed;
    return result;
}

}  // namespace tamix
