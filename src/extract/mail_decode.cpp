// Reading mail as the text it carries: header blocks recognised and passed over, multipart
// bodies cut at their boundaries, quoted-printable and base64 bodies decoded.
#include "extract/mail_decode.hpp"

#include <algorithm>
#include <string_view>
#include <utility>

#include "util/text.hpp"

namespace tamix {

namespace {

// A header block longer than this is no mail header; its lines pass as they are.
constexpr size_t kHeldBytes = 65536;
constexpr int kHeldLines = 1000;
constexpr size_t kFieldCap = 4096;
constexpr size_t kNestingCap = 16;  // multiparts inside multiparts

std::string_view trim(std::string_view text) {
    while (!text.empty() && is_blank(text.front())) text.remove_prefix(1);
    while (!text.empty() && (is_blank(text.back()) || text.back() == '\r')) text.remove_suffix(1);
    return text;
}

// The length of the field name of a header line "Name: value", or 0 for no header line.
size_t field_name_length(std::string_view line) {
    size_t n = 0;
    while (n < line.size() && line[n] > ' ' && line[n] < 0x7F && line[n] != ':') ++n;
    return n > 0 && n < line.size() && line[n] == ':' ? n : 0;
}

// Fields that a mail header holds and a terminal log does not begin with.
bool is_mail_field(std::string_view name) {
    static constexpr std::string_view kFields[] = {
        "from",         "to",           "cc",
        "subject",      "date",         "message-id",
        "mime-version", "content-type", "content-transfer-encoding",
        "received",     "return-path",  "delivered-to",
        "reply-to",     "sender",       "x-mailer",
        "user-agent",   "in-reply-to",  "references"};
    const std::string key = lower_case(name);
    return std::find(std::begin(kFields), std::end(kFields), key) != std::end(kFields);
}

void emit(MailDecoder& m, std::string_view bytes) {
    if (bytes.empty()) return;
    m.out.append(bytes);
    m.last_out = bytes.back();
}

void emit_line(MailDecoder& m, std::string_view line, bool ended) {
    emit(m, line);
    if (ended) emit(m, "\n");
}

// One line of a quoted-printable body: "=XX" decoded, a final "=" joins the next line.
void emit_quoted(MailDecoder& m, std::string_view line, bool ended) {
    while (!line.empty() && is_blank(line.back())) line.remove_suffix(1);
    const bool soft = ended && !line.empty() && line.back() == '=';
    if (soft) line.remove_suffix(1);
    std::string bytes;
    bytes.reserve(line.size());
    append_unquoted(bytes, line);
    emit(m, bytes);
    if (ended && !soft) emit(m, "\n");
}

int base64_value(char c) {
    if (c >= 'A' && c <= 'Z') return c - 'A';
    if (c >= 'a' && c <= 'z') return c - 'a' + 26;
    if (c >= '0' && c <= '9') return c - '0' + 52;
    if (c == '+') return 62;
    if (c == '/') return 63;
    return -1;
}

// One line of a base64 body; characters outside the alphabet are passed over, and "=" ends
// the data.
void emit_base64(MailDecoder& m, std::string_view line) {
    std::string bytes;
    for (const char c : line) {
        if (m.padded) break;
        if (c == '=') {
            // What the padding leaves: 2 sextets give 1 byte, 3 give 2.
            if (m.sextets == 2) bytes.push_back(static_cast<char>(m.bits >> 4));
            if (m.sextets == 3) {
                bytes.push_back(static_cast<char>(m.bits >> 10));
                bytes.push_back(static_cast<char>(m.bits >> 2));
            }
            m.padded = true;
            break;
        }
        const int v = base64_value(c);
        if (v < 0) continue;
        m.bits = (m.bits << 6 | static_cast<uint32_t>(v)) & 0xFFFFFF;
        if (++m.sextets == 4) {
            bytes.push_back(static_cast<char>(m.bits >> 16));
            bytes.push_back(static_cast<char>(m.bits >> 8));
            bytes.push_back(static_cast<char>(m.bits));
            m.sextets = 0;
            m.bits = 0;
        }
    }
    emit(m, bytes);
}

void note_encoding(MailDecoder& m) {
    if (m.noted || m.encoding == TransferEncoding::none) return;
    m.noted = true;
    m.note = "'" + m.name + "': read as mail, with the transfer encodings of its parts undone.\n";
}

// The value of a parameter of a Content-Type field, quoted or not.
std::string parameter(std::string_view value, std::string_view wanted) {
    size_t at = value.find(';');
    while (at != std::string_view::npos) {
        std::string_view rest = trim(value.substr(at + 1));
        const size_t equals = rest.find('=');
        const size_t next = rest.find(';');
        if (equals != std::string_view::npos && (next == std::string_view::npos || equals < next)) {
            if (lower_case(trim(rest.substr(0, equals))) == wanted) {
                std::string_view v = trim(rest.substr(equals + 1));
                if (v.starts_with('"')) {
                    v.remove_prefix(1);
                    return std::string(v.substr(0, v.find('"')));
                }
                return std::string(trim(v.substr(0, v.find(';'))));
            }
        }
        const size_t step = value.find(';', at + 1);
        at = step;
    }
    return {};
}

// Takes what the finished header field says about the body.
void take_field(MailDecoder& m) {
    const std::string_view field = m.field;
    const size_t n = field_name_length(field);
    if (n == 0) return;
    const std::string name = lower_case(field.substr(0, n));
    const std::string_view value = trim(field.substr(n + 1));
    if (name == "content-type") {
        m.content_type = lower_case(trim(value.substr(0, value.find(';'))));
        m.boundary = parameter(value, "boundary");
    } else if (name == "content-transfer-encoding") {
        const std::string token = lower_case(trim(value));
        m.header_encoding = token == "quoted-printable" ? TransferEncoding::quoted
                            : token == "base64"         ? TransferEncoding::base64
                                                        : TransferEncoding::none;
    }
    m.field.clear();
}

void start_headers(MailDecoder& m) {
    m.phase = MailPhase::headers;
    m.field.clear();
    m.content_type.clear();
    m.boundary.clear();
    m.header_encoding = TransferEncoding::none;
}

// A header line: a new field, or the continuation of the one before.
void add_header_line(MailDecoder& m, std::string_view line) {
    if (!line.empty() && is_blank(line.front()) && !m.field.empty()) {
        if (m.field.size() < kFieldCap) m.field.append(line.substr(0, kFieldCap));
        return;
    }
    take_field(m);
    m.field.assign(line.substr(0, kFieldCap));
}

// The end of a body: the rest of its base64 is passed over, and what follows starts on a
// line of its own.
void finish_body(MailDecoder& m) {
    m.bits = 0;
    m.sextets = 0;
    m.padded = false;
    m.encoding = TransferEncoding::none;
    if (m.last_out != '\n') emit(m, "\n");
}

// The empty line after a header block: the body begins, as the block says.
void start_body(MailDecoder& m) {
    take_field(m);
    m.phase = MailPhase::body;
    m.encoding = TransferEncoding::none;
    if (m.content_type.starts_with("multipart/") && !m.boundary.empty() &&
        m.boundaries.size() < kNestingCap) {
        m.boundaries.push_back(m.boundary);  // the preamble comes first, as plain text
    } else if (m.content_type == "message/rfc822") {
        start_headers(m);
    } else {
        m.encoding = m.header_encoding;
        note_encoding(m);
    }
}

// A boundary line of an open multipart ends the body in hand; true when the line was one.
bool take_boundary(MailDecoder& m, std::string_view line) {
    if (!line.starts_with("--") || m.boundaries.empty()) return false;
    const std::string_view text = trim(line.substr(2));
    for (size_t i = m.boundaries.size(); i-- > 0;) {
        const std::string& b = m.boundaries[i];
        if (!text.starts_with(b)) continue;
        const std::string_view after = text.substr(b.size());
        if (after.empty()) {
            finish_body(m);
            m.boundaries.resize(i + 1);
            start_headers(m);
            return true;
        }
        if (after == "--") {
            // The epilogue of a multipart is plain text up to its parent's next boundary.
            finish_body(m);
            m.boundaries.resize(i);
            m.phase = MailPhase::body;
            return true;
        }
    }
    return false;
}

void take_body_line(MailDecoder& m, std::string_view line, bool ended) {
    switch (m.encoding) {
        case TransferEncoding::quoted:
            emit_quoted(m, line, ended);
            break;
        case TransferEncoding::base64:
            emit_base64(m, line);
            break;
        default:
            emit_line(m, line, ended);
            break;
    }
}

void take_mail_line(MailDecoder& m, std::string_view line, bool ended) {
    // In a mailbox a "From " line after an empty line begins the next message.
    if (m.mbox && m.blank_before && line.starts_with("From ")) {
        finish_body(m);
        m.boundaries.clear();
        start_headers(m);
        return;
    }
    if (take_boundary(m, line)) return;
    if (m.phase == MailPhase::headers) {
        if (line.empty()) {
            start_body(m);
            return;
        }
        if (field_name_length(line) > 0 || (is_blank(line.front()) && !m.field.empty())) {
            add_header_line(m, line);
            return;
        }
        start_body(m);  // a header block cut short: what follows is its body
    }
    take_body_line(m, line, ended);
}

// Gives the held lines back as they were: the input is no mail.
void pass_held(MailDecoder& m) {
    m.phase = MailPhase::plain;
    emit(m, m.held);
    m.held.clear();
}

// The first lines decide: an optional "From " line, then header lines up to an empty line,
// among them a field that only mail has.
void sniff_line(MailDecoder& m, std::string_view line, bool ended) {
    const bool first = m.held_lines == 0;
    m.held.append(line);
    if (ended) m.held.push_back('\n');
    ++m.held_lines;
    if (first && line.starts_with("From ")) {
        m.mbox = true;
    } else if (line.empty() && !m.field.empty() && m.known_field) {
        m.held.clear();
        start_body(m);
        return;
    } else if (const size_t n = field_name_length(line); n > 0) {
        m.known_field = m.known_field || is_mail_field(line.substr(0, n));
        add_header_line(m, line);
    } else if (line.empty() || !is_blank(line.front()) || m.field.empty()) {
        pass_held(m);
        return;
    } else {
        add_header_line(m, line);
    }
    if (!ended || m.held.size() > kHeldBytes || m.held_lines > kHeldLines) pass_held(m);
}

// Reads and takes one line of the input; false at its end.
bool take_next_line(MailDecoder& m) {
    // The empty piece after a last line end is the end, not an empty line.
    if (!read_buffered_line(m.line, kLineChunk, m.lines) || m.line.empty()) {
        if (m.phase == MailPhase::sniffing) pass_held(m);
        if (m.phase != MailPhase::plain) finish_body(m);
        return false;
    }
    const bool ended = !m.line.empty() && m.line.back() == '\n';
    if (ended) m.line.pop_back();
    const std::string_view line = m.line;
    switch (m.phase) {
        case MailPhase::sniffing:
            sniff_line(m, line, ended);
            break;
        case MailPhase::plain:
            emit_line(m, line, ended);
            break;
        default:
            take_mail_line(m, line, ended);
            break;
    }
    m.blank_before = ended && line.empty();
    return true;
}

size_t read_mail_bytes(void* context, unsigned char* out, size_t count) {
    MailDecoder& m = *static_cast<MailDecoder*>(context);
    while (m.out_pos == m.out.size() && !m.ended) {
        m.out.clear();
        m.out_pos = 0;
        if (!take_next_line(m)) m.ended = true;
    }
    const size_t n = std::min(count, m.out.size() - m.out_pos);
    std::copy_n(m.out.data() + m.out_pos, n, out);
    m.out_pos += n;
    return n;
}

}  // namespace

void start_mail_decoder(MailDecoder& m, Stream& in, std::string name) {
    start_line_reader(m.lines, in);
    m.name = std::move(name);
}

ByteSource mail_byte_source(MailDecoder& m) {
    return {read_mail_bytes, &m};
}

std::string take_mail_note(MailDecoder& m) {
    return std::exchange(m.note, std::string());
}

}  // namespace tamix
