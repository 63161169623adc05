// Mail saved whole (an mbox mailbox, a Maildir file, one message) read as the text it carries:
// the bodies of its MIME parts with their transfer encodings (quoted-printable, base64)
// undone, as one stream of bytes. Input that does not begin like a mail passes unchanged.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "util/file_stream.hpp"
#include "util/line_io.hpp"

namespace tamix {

enum class MailPhase : uint8_t { sniffing, plain, headers, body };
enum class TransferEncoding : uint8_t { none, quoted, base64 };

// The state of one pass over the input; no more than one line of it and the header lines of
// one block are held at a time.
struct MailDecoder {
    LineReader lines;  // the input as it is
    std::string name;  // named in the note
    std::string line;  // the line in hand
    std::string out;   // decoded bytes not yet given
    size_t out_pos = 0;
    MailPhase phase = MailPhase::sniffing;
    bool mbox = false;         // the input began with a "From " line
    bool blank_before = true;  // the line before the one in hand was empty
    bool ended = false;        // the input is used up
    // While sniffing: the lines held back, in case the input is no mail after all.
    std::string held;
    int held_lines = 0;
    bool known_field = false;
    // The header block being read: the field being unfolded and what the block says.
    std::string field;
    std::string content_type;
    std::string boundary;
    TransferEncoding header_encoding = TransferEncoding::none;
    // The body being read and the multiparts it lies in, outermost first.
    TransferEncoding encoding = TransferEncoding::none;
    std::vector<std::string> boundaries;
    uint32_t bits = 0;  // base64: sextets gathered
    int sextets = 0;
    bool padded = false;
    char last_out = '\n';
    bool noted = false;
    std::string note;  // a note not yet taken
};

// Starts reading the mail, or whatever else the stream holds, from its current position.
void start_mail_decoder(MailDecoder& m, Stream& in, std::string name);

// The decoded bytes, for a LineReader.
ByteSource mail_byte_source(MailDecoder& m);

// The note, once, that the input was read as mail with transfer encodings undone.
std::string take_mail_note(MailDecoder& m);

}  // namespace tamix
