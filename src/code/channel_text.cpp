// Reading text with what a channel did to it undone: padding, quoted-printable, and 8-bit
// characters converted to UTF-8 from Latin-1 or from code page 437.
#include "code/channel_text.hpp"

#include <algorithm>
#include <array>
#include <cassert>
#include <cstdio>
#include <iterator>
#include <utility>

#include "code/code_tables.hpp"
#include "code/encoded_line.hpp"
#include "code/line_accept.hpp"
#include "code/line_check.hpp"
#include "util/text.hpp"

namespace tamix {

namespace {

// Lines are read from the file in chunks of kLineChunk; a line is gathered whole up to
// kLineCap characters before it is handed out, so that its padding can be dropped.
constexpr size_t kLineCap = 16384;
// Characters of a line that must be converted before the line alone decides a conversion: a
// data line holds dozens, text that merely passes by rarely holds so many that all fit.
constexpr int kEvidence = 4;
// Quoted-printable lines are at most 76 characters long; one cut by a soft line break ("="
// at its end) is rarely shorter than 71. A data line (69 characters) ending in "=" is not.
constexpr size_t kQuotedWidth = 76;
constexpr size_t kSoftBreakMin = 71;
// A header or footer line whose marks were damaged on the way still holds three of them.
constexpr int kFramingEvidence = 2;

// Bits of ChannelReader::announced: quoted-printable, replacement characters, and one a row
// of the conversions (conversion_note_bit).
constexpr unsigned kQuotedNote = 1;
constexpr unsigned kReplacedNote = 2;

// Unicode code points of the bytes 0x80 to 0xFF of code page 437.
constexpr std::array<uint16_t, 128> kCp437High = {
    0x00C7, 0x00FC, 0x00E9, 0x00E2, 0x00E4, 0x00E0, 0x00E5, 0x00E7, 0x00EA, 0x00EB, 0x00E8, 0x00EF,
    0x00EE, 0x00EC, 0x00C4, 0x00C5, 0x00C9, 0x00E6, 0x00C6, 0x00F4, 0x00F6, 0x00F2, 0x00FB, 0x00F9,
    0x00FF, 0x00D6, 0x00DC, 0x00A2, 0x00A3, 0x00A5, 0x20A7, 0x0192, 0x00E1, 0x00ED, 0x00F3, 0x00FA,
    0x00F1, 0x00D1, 0x00AA, 0x00BA, 0x00BF, 0x2310, 0x00AC, 0x00BD, 0x00BC, 0x00A1, 0x00AB, 0x00BB,
    0x2591, 0x2592, 0x2593, 0x2502, 0x2524, 0x2561, 0x2562, 0x2556, 0x2555, 0x2563, 0x2551, 0x2557,
    0x255D, 0x255C, 0x255B, 0x2510, 0x2514, 0x2534, 0x252C, 0x251C, 0x2500, 0x253C, 0x255E, 0x255F,
    0x255A, 0x2554, 0x2569, 0x2566, 0x2560, 0x2550, 0x256C, 0x2567, 0x2568, 0x2564, 0x2565, 0x2559,
    0x2558, 0x2552, 0x2553, 0x256B, 0x256A, 0x2518, 0x250C, 0x2588, 0x2584, 0x258C, 0x2590, 0x2580,
    0x03B1, 0x00DF, 0x0393, 0x03C0, 0x03A3, 0x03C3, 0x00B5, 0x03C4, 0x03A6, 0x0398, 0x03A9, 0x03B4,
    0x221E, 0x03C6, 0x03B5, 0x2229, 0x2261, 0x00B1, 0x2265, 0x2264, 0x2320, 0x2321, 0x00F7, 0x2248,
    0x00B0, 0x2219, 0x00B7, 0x221A, 0x207F, 0x00B2, 0x25A0, 0x00A0};

// The same pairs sorted by code point, for the way back.
struct Cp437Entry {
    uint16_t cp;
    uint8_t byte;
};

std::array<Cp437Entry, 128> sorted_cp437() {
    std::array<Cp437Entry, 128> table;
    for (size_t i = 0; i < table.size(); ++i) {
        table[i] = {kCp437High[i], static_cast<uint8_t>(0x80 + i)};
    }
    std::sort(table.begin(), table.end(),
              [](const Cp437Entry& a, const Cp437Entry& b) { return a.cp < b.cp; });
    return table;
}

uint8_t byte_at(std::string_view text, size_t i) {
    return static_cast<uint8_t>(text[i]);
}

// The code point of the UTF-8 sequence at i and its length; length 0 for no valid sequence.
struct Utf8Char {
    uint32_t cp = 0;
    size_t length = 0;
};

Utf8Char utf8_at(std::string_view text, size_t i) {
    const uint8_t lead = byte_at(text, i);
    size_t length = 0;
    uint32_t cp = 0;
    uint32_t least = 0;
    if (lead >= 0xC2 && lead <= 0xDF) {
        length = 2, cp = lead & 0x1F, least = 0x80;
    } else if (lead >= 0xE0 && lead <= 0xEF) {
        length = 3, cp = lead & 0x0F, least = 0x800;
    } else if (lead >= 0xF0 && lead <= 0xF4) {
        length = 4, cp = lead & 0x07, least = 0x10000;
    } else {
        return {};
    }
    if (i + length > text.size()) return {};
    for (size_t k = 1; k < length; ++k) {
        const uint8_t next = byte_at(text, i + k);
        if ((next & 0xC0) != 0x80) return {};
        cp = cp << 6 | (next & 0x3F);
    }
    if (cp < least || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) return {};
    return {cp, length};
}

bool is_start_line(std::string_view line) {
    return line.starts_with(" go_") || line.starts_with("go_");
}

bool is_framing_line(std::string_view line) {
    return is_start_line(line) || line.starts_with(" stop_");
}

bool contains(std::string_view text, std::string_view what) {
    return text.find(what) != std::string_view::npos;
}

// Case-insensitive for the hexadecimal digits of quoted-printable.
bool contains_quoted(std::string_view text, std::string_view upper) {
    return contains(text, upper) || contains(text, lower_case(upper));
}

int latin1_byte_back(uint32_t cp, bool) {
    return cp <= 0xFF ? static_cast<int>(cp) : -1;
}

int cp437_byte_back(uint32_t cp, bool recode_bullets) {
    if (cp == 0x00B7) return recode_bullets ? 0xF9 : 0xFA;
    return cp437_byte(cp);
}

// The conversions a channel does that the reader reads back, one row each; adding one is
// adding a row here and its Charset.
constexpr Conversion kConversions[] = {
    {Charset::as_sent, "\xB0\xB1", "=B0=B1", nullptr, ""},
    {Charset::latin1_utf8, "\xC2\xB0\xC2\xB1", "=C2=B0=C2=B1", latin1_byte_back,
     "from Latin-1 to UTF-8"},
    {Charset::cp437_utf8, "\xE2\x96\x91\xE2\x96\x92", "=E2=96=91", cp437_byte_back,
     "from code page 437 to UTF-8"},
};
static_assert(std::size(kConversions) <= 30, "a note bit and a ConversionSet bit each");

const Conversion* find_conversion(Charset charset) {
    for (const Conversion& c : kConversions) {
        if (c.charset == charset) return &c;
    }
    return nullptr;
}

unsigned conversion_note_bit(const Conversion& conversion) {
    return 4u << (&conversion - kConversions);
}

// The conversions that lose the marks for good, as their message tells them; the last row
// is for what cannot be told apart.
struct LostMarksRow {
    LostMarks lost;
    std::string_view reason;
};
constexpr LostMarksRow kLostMarks[] = {
    {LostMarks::replaced,
     "Its 8-bit characters were replaced by U+FFFD (the file was read as UTF-8\n"
     "and written again)."},
    {LostMarks::transliterated,
     "Its 8-bit characters were replaced by look-alikes or '?' (a character set\n"
     "conversion with //TRANSLIT or a substitute character)."},
    {LostMarks::dropped,
     "Its 8-bit characters were dropped (a character set conversion that skips\n"
     "what it cannot convert, such as iconv -c)."},
    {LostMarks::unknown, "Its 8-bit characters were changed by a character set conversion."},
};

// Quoted-printable as a framing line's marks tell it; undecided without marks.
Quoted quoted_by_marks(std::string_view line) {
    for (const Conversion& c : kConversions) {
        if (contains_quoted(line, c.quoted_marks)) return Quoted::yes;
    }
    for (const Conversion& c : kConversions) {
        if (contains(line, c.marks)) return Quoted::no;
    }
    return Quoted::undecided;
}

Charset charset_by_marks(std::string_view line) {
    for (const Conversion& c : kConversions) {
        if (contains(line, c.marks)) return c.charset;
    }
    return Charset::undecided;
}

// Quoted-printable as a line's characters tell it: 8-bit bytes say no; several escapes of
// 8-bit bytes, an escaped blank or CR at the end or a soft line break at the end of a long
// line, and no "=" that is no escape or soft line break, say yes.
Quoted quoted_by_characters(std::string_view line, int evidence = kEvidence) {
    int high = 0;
    int escapes = 0;
    bool only_escapes = true;
    for (size_t i = 0; i < line.size(); ++i) {
        if (byte_at(line, i) >= 0x80) {
            ++high;
        } else if (line[i] == '=' && i + 1 < line.size()) {
            const int a = i + 2 < line.size() ? hex_digit_value(line[i + 1]) : -1;
            const int b = a >= 0 ? hex_digit_value(line[i + 2]) : -1;
            if (b < 0) {
                only_escapes = false;
            } else if (a >= 8) {
                ++escapes;
            }
        }
    }
    if (high >= evidence) return Quoted::no;
    // Text without 8-bit characters shows it by the blank, tab or CR (of a CR LF line end) it
    // ended in, which quoted-printable writes as "=20", "=09" or "=0D", or by a long line cut.
    const bool quoted_end =
        line.ends_with("=20") || line.ends_with("=09") || line.ends_with("=0D") ||
        (line.size() >= kSoftBreakMin && line.size() <= kQuotedWidth && line.ends_with('='));
    return high == 0 && only_escapes && (escapes >= evidence || quoted_end) ? Quoted::yes
                                                                            : Quoted::undecided;
}

// Rows of kConversions as bits: bit k for row k.
using ConversionSet = unsigned;

// The rows that read the code point back to a byte.
ConversionSet readers_of(uint32_t cp) {
    ConversionSet set = 0;
    for (size_t k = 0; k < std::size(kConversions); ++k) {
        const Conversion& c = kConversions[k];
        if (c.byte_back && c.byte_back(cp, false) >= 0) set |= 1u << k;
    }
    return set;
}

// The conversion of set that decides: on a framing line the first in table order, elsewhere
// the only one; undecided when there is none.
Charset deciding_conversion(ConversionSet set, bool framing) {
    for (size_t k = 0; k < std::size(kConversions); ++k) {
        if ((set >> k & 1) == 0) continue;
        return framing || (set >> k) == 1 ? kConversions[k].charset : Charset::undecided;
    }
    return Charset::undecided;
}

// The charset as a line's characters tell it: the one conversion that reads every converted
// character back; replaced is set when it holds U+FFFD. A framing line holds few 8-bit
// characters, but a code page 437 one always some that Latin-1 lacks: there the first
// conversion in table order that reads them all back wins.
Charset charset_by_characters(std::string_view line, bool& replaced, bool framing = false) {
    int high = 0;
    int converted = 0;
    ConversionSet readers = ~ConversionSet{0};
    bool valid = true;
    for (size_t i = 0; i < line.size();) {
        if (byte_at(line, i) < 0x80) {
            ++i;
            continue;
        }
        ++high;
        const Utf8Char u = valid ? utf8_at(line, i) : Utf8Char{};
        if (u.length == 0) {
            valid = false;
            ++i;
            continue;
        }
        ++converted;
        readers &= readers_of(u.cp);
        if (u.cp == 0xFFFD) replaced = true;
        i += u.length;
    }
    const int evidence = framing ? kFramingEvidence : kEvidence;
    if (!valid) return high >= evidence ? Charset::as_sent : Charset::undecided;
    if (converted < evidence) return Charset::undecided;
    return deciding_conversion(readers, framing);
}

// Code page 437 has two tables for its bytes 0xF9 and 0xFA: U+2219 and U+00B7 (Unicode's, and
// iconv's), or U+00B7 and U+2022 (recode's). Which one a text was converted with shows where it
// holds U+2219 or U+2022; until then a line with U+00B7 takes the reading that gives it its
// data CRC, and 0xFA when neither or both do.
constexpr std::string_view kBulletOperator = "\xE2\x88\x99";  // U+2219
constexpr std::string_view kBullet = "\xE2\x80\xA2";          // U+2022
constexpr std::string_view kMiddleDot = "\xC2\xB7";           // U+00B7

// The UTF-8 conversion undone in text[from, to) where it can be; every byte that is no
// converted character stays as it is, so a character damaged on the way stays one damaged
// character. Returns the new end.
size_t undo_utf8_range(std::string& text, size_t from, size_t to, const Conversion& conversion,
                       bool recode_bullets) {
    size_t out = from;
    for (size_t i = from; i < to;) {
        if (byte_at(text, i) >= 0x80) {
            const Utf8Char u = utf8_at(std::string_view(text).substr(0, to), i);
            const int back = u.length == 0 ? -1 : conversion.byte_back(u.cp, recode_bullets);
            if (back >= 0) {
                text[out++] = static_cast<char>(back);
                i += u.length;
                continue;
            }
        }
        text[out++] = text[i++];
    }
    text.erase(out, to - out);
    return out;
}

// True when the line's first 67 characters carry the data CRC of a data line.
bool carries_data_crc(std::string_view line) {
    if (line.size() < kCheckedChars) return false;
    return ((line_check_crcs(line.data()) ^ stored_number_field(line)) & 0x3FFF) == 0;
}

void undo_utf8(ChannelReader& r, const Conversion& conversion, size_t from, size_t to) {
    std::string& text = r.text;
    if (r.charset == Charset::cp437_utf8) {
        const std::string_view line = std::string_view(text).substr(from, to - from);
        if (contains(line, kBullet)) r.cp437_table = Cp437Table::recode;
        if (contains(line, kBulletOperator)) r.cp437_table = Cp437Table::unicode;
        if (r.cp437_table == Cp437Table::unknown && contains(line, kMiddleDot)) {
            std::string recode = text.substr(from, to - from);
            undo_utf8_range(recode, 0, recode.size(), conversion, true);
            undo_utf8_range(text, from, to, conversion, false);
            const std::string_view unicode = std::string_view(text).substr(from);
            if (carries_data_crc(recode) && !carries_data_crc(unicode)) {
                text.replace(from, std::string::npos, recode);
                r.cp437_table = Cp437Table::recode;
            } else if (carries_data_crc(unicode) && !carries_data_crc(recode)) {
                r.cp437_table = Cp437Table::unicode;
            }
            return;
        }
    }
    undo_utf8_range(text, from, to, conversion, r.cp437_table == Cp437Table::recode);
}

std::string describe(std::string_view charset_note, bool quoted) {
    std::string what(charset_note);
    if (quoted) what += what.empty() ? "to quoted-printable" : " and to quoted-printable";
    return what;
}

void add_note(ChannelReader& r, const std::string& text) {
    if (r.print_notes) {
        std::fputs(text.c_str(), stdout);
    } else {
        r.note += text;
    }
}

// Notes a conversion the first time it is undone, and replacement characters once.
void note_conversions(ChannelReader& r, const Conversion* conversion, bool replaced) {
    const std::string_view charset_note = conversion ? conversion->note : std::string_view();
    unsigned now = r.quoted == Quoted::yes ? kQuotedNote : 0;
    if (!charset_note.empty()) now |= conversion_note_bit(*conversion);
    if ((now & ~r.announced) != 0) {
        r.announced |= now;
        add_note(r, "'" + r.name + "': converted " +
                        describe(charset_note, (now & kQuotedNote) != 0) +
                        " on the way; read with the conversion undone.\n");
    }
    if (replaced && (r.announced & kReplacedNote) == 0) {
        r.announced |= kReplacedNote;
        add_note(r, "'" + r.name +
                        "': holds replacement characters (U+FFFD): a character set conversion "
                        "on the way lost characters that cannot be restored.\n");
    }
}

// One chunk of the file: false at its end. ended tells whether a line end closed it.
bool read_chunk(ChannelReader& r, bool& ended) {
    if (!std::exchange(r.chunk_held, false) &&
        !read_buffered_line(r.physical, kLineChunk, r.lines)) {
        return false;
    }
    ended = !r.physical.empty() && r.physical.back() == '\n';
    if (ended) r.physical.pop_back();
    return true;
}

// Step 1: whether the chunk read is quoted-printable. A framing line's marks decide; a start
// line without them leaves it open again; other lines decide while it is open.
void decide_quoted(ChannelReader& r, bool line_start) {
    if (line_start && is_framing_line(r.physical)) {
        Quoted marks = r.undo ? quoted_by_marks(r.physical) : Quoted::no;
        if (marks == Quoted::undecided) {
            marks = quoted_by_characters(r.physical, kFramingEvidence);
        }
        if (marks != Quoted::undecided) {
            r.quoted = marks;
        } else if (is_start_line(r.physical)) {
            r.quoted = Quoted::undecided;
        }
    } else if (r.quoted == Quoted::undecided) {
        r.quoted = r.undo ? quoted_by_characters(r.physical) : Quoted::no;
    }
}

// Step 2: the chunks of one line appended to r.text from start on, quoted-printable undone
// where it was decided (soft line breaks joining chunks). ended: a line end closed the line.
void join_chunks(ChannelReader& r, size_t start, bool& ended) {
    for (;;) {
        if (r.quoted == Quoted::yes) {
            // Quoted-printable lines carry no padding of their own: "=20" stands for a blank.
            while (!r.physical.empty() && is_blank(r.physical.back())) r.physical.pop_back();
            const bool soft = ended && !r.physical.empty() && r.physical.back() == '=';
            if (soft) r.physical.pop_back();
            append_unquoted(r.text, r.physical);
            if (soft && r.text.size() - start < kLineCap && read_chunk(r, ended)) continue;
            if (soft) ended = false;
            // An encoded CR before a line end ("=0D") belongs to the line end.
            while (ended && r.text.size() > start && r.text.back() == '\r') r.text.pop_back();
            return;
        }
        // Most lines need no copy: the chunk becomes the text.
        const bool full = r.physical.size() == kLineChunk;
        if (start == 0 && r.text.empty()) {
            r.text.swap(r.physical);
        } else {
            r.text += r.physical;
        }
        if (!ended && full && r.text.size() - start < kLineCap && read_chunk(r, ended)) continue;
        return;
    }
}

// Step 3: the charset of the line, decided as the quoted-printable was; replaced is set when
// the line shows replacement characters.
void decide_charset(ChannelReader& r, std::string_view line, bool line_start, bool& replaced) {
    if (line_start && is_framing_line(line)) {
        Charset marks = r.undo ? charset_by_marks(line) : Charset::as_sent;
        if (marks == Charset::undecided) marks = charset_by_characters(line, replaced, true);
        if (marks != Charset::undecided) {
            r.charset = marks;
        } else if (is_start_line(line)) {
            r.charset = Charset::undecided;
        }
    } else if (r.assumed != Charset::undecided) {
        r.charset = r.assumed;
    } else if (r.charset == Charset::undecided) {
        r.charset = r.undo ? charset_by_characters(line, replaced) : Charset::as_sent;
    }
}

// Reads the next line into r.text (from r.text's end on): quoted-printable undone where it
// was decided, the UTF-8 conversion undone, padding dropped. False at the end of the file.
bool gather_line(ChannelReader& r) {
    const size_t start = r.text.size();
    bool ended = false;
    if (!read_chunk(r, ended)) return false;
    const bool line_start = r.complete;
    decide_quoted(r, line_start);
    join_chunks(r, start, ended);
    bool replaced = false;
    decide_charset(r, std::string_view(r.text).substr(start), line_start, replaced);
    const Conversion* conversion = find_conversion(r.charset);
    note_conversions(r, conversion, replaced);
    if (conversion && conversion->byte_back) undo_utf8(r, *conversion, start, r.text.size());
    // A line cut at kLineCap goes on in the next chunk; only a whole line loses its padding.
    r.complete = ended || r.lines.stream->at_end;
    if (r.complete && r.trim) {
        while (r.text.size() > start && is_blank(r.text.back())) r.text.pop_back();
    }
    if (ended) {
        r.text.push_back('\n');
        r.line_end = line_reader_offset(r.lines);
    }
    return true;
}

void reset(ChannelReader& r, std::string name) {
    r.name = std::move(name);
    r.quoted = Quoted::undecided;
    r.charset = Charset::undecided;
    r.cp437_table = Cp437Table::unknown;
    r.announced = 0;
    r.note.clear();
    r.text.clear();
    r.given = 0;
    r.complete = true;
    r.owe_empty = false;
    r.chunk_held = false;
    r.line_end = 0;
    r.words.clear();
    r.word_pos = 0;
    r.held.clear();
}

}  // namespace

int cp437_byte(uint32_t cp) {
    static const std::array<Cp437Entry, 128> table = sorted_cp437();
    if (cp < 0x80) return static_cast<int>(cp);
    if (cp == 0x2022) return 0xFA;  // recode's table
    const auto it = std::lower_bound(table.begin(), table.end(), cp,
                                     [](const Cp437Entry& e, uint32_t v) { return e.cp < v; });
    return it != table.end() && it->cp == cp ? it->byte : -1;
}

std::span<const Conversion> conversions() {
    return kConversions;
}

void read_as_sealed(ChannelReader& r, SealedReading reading) {
    r.undo = reading.charset != Charset::as_sent;
    r.join_cut = reading.charset != Charset::as_sent;
    r.assumed = reading.charset;
}

void start_channel_reader(ChannelReader& r, Stream& s, std::string name) {
    start_line_reader(r.lines, s);
    reset(r, std::move(name));
}

void start_channel_reader(ChannelReader& r, ByteSource source, std::string name) {
    start_line_reader(r.lines, source);
    reset(r, std::move(name));
}

// The common line of a file whose conversions are settled as none: a whole line that fits
// the piece, no framing line, nothing to drop. True when it is in line; false with the chunk
// held for the full reading (or at the end of the file).
bool read_plain_line(std::string& line, size_t max, ChannelReader& r) {
    if (!read_buffered_line(line, kLineChunk, r.lines)) return false;
    const size_t n = line.size();
    if (n >= 2 && n <= max && line[n - 1] == '\n' && !is_blank(line[n - 2]) && line[0] != ' ' &&
        line[0] != 'g') {
        r.line_end = line_reader_offset(r.lines);
        r.owe_empty = false;
        return true;
    }
    r.physical.swap(line);
    r.chunk_held = true;
    return false;
}

namespace {

bool read_channel_piece(std::string& line, size_t max, ChannelReader& r);

// A whole encoded line as it was sent: a data line (also one without line CRC) or a
// recovery line, or a framing line.
bool encoded_line_intact(std::string_view line) {
    return data_line_intact(line) || framing_line_intact(line) || header_line_intact(line);
}

// True for a line that may be the first piece of an encoded line cut at a fixed width: whole
// (with its line end), shorter than an encoded line, and no encoded line by itself.
bool may_be_cut(std::string_view line) {
    return line.size() > 1 && line.back() == '\n' && line.size() - 1 < kLineChars &&
           !encoded_line_intact(line);
}

// The next piece: one held from an earlier look ahead, else one read.
bool next_piece(std::string& line, size_t max, ChannelReader& r) {
    if (r.held.empty()) return read_channel_piece(line, max, r);
    line.swap(r.held.back());
    r.held.pop_back();
    return true;
}

// The pieces one after the other with a line end, and blanks before piece cut (none for 0).
std::string joined_pieces(const std::vector<std::string>& pieces, size_t cut, size_t blanks) {
    std::string joined;
    for (size_t i = 0; i < pieces.size(); ++i) {
        if (i == cut && cut != 0) joined.append(blanks, ' ');
        joined += pieces[i];
    }
    return joined + '\n';
}

// Joins line with the next one or two lines where the join is an intact encoded line;
// what was read ahead and not joined is held for the next reads.
void join_cut_line(std::string& line, size_t max, ChannelReader& r) {
    // The pieces without their line ends; a cut after a blank lost it with the padding.
    std::vector<std::string> pieces = {line.substr(0, line.size() - 1)};
    std::vector<std::string> ahead;
    size_t chars = pieces[0].size();
    while (pieces.size() < 3 && chars < kLineChars) {
        std::string next;
        if (!next_piece(next, max, r)) break;
        const bool whole = next.size() > 1 && next.back() == '\n';
        ahead.push_back(next);
        if (!whole) break;
        pieces.push_back(next.substr(0, next.size() - 1));
        chars += pieces.back().size();
        // As they stand, or with the blanks missing to a whole line at one of the cuts.
        const size_t missing = chars < kLineChars ? kLineChars - chars : 0;
        for (size_t cut = 0; cut < pieces.size() && (cut == 0 || missing != 0); ++cut) {
            std::string joined = joined_pieces(pieces, cut, missing);
            if (encoded_line_intact(joined)) {
                line.swap(joined);
                return;
            }
        }
    }
    // The held lines are taken from the back: the first read ahead goes last.
    r.held.insert(r.held.end(), ahead.rbegin(), ahead.rend());
}

}  // namespace

bool read_channel_line(std::string& line, size_t max, ChannelReader& r) {
    if (!next_piece(line, max, r)) return false;
    // A joined line must fit a piece: an encoded line and its line end.
    if (r.join_cut && max > kLineChars && may_be_cut(line)) join_cut_line(line, max, r);
    return true;
}

namespace {

bool read_channel_piece(std::string& line, size_t max, ChannelReader& r) {
    assert(max > 0);
    const bool settled = r.quoted == Quoted::no && r.charset == Charset::as_sent;
    if (settled && r.given == r.text.size() && r.complete && !r.owe_empty && !r.chunk_held &&
        read_plain_line(line, max, r)) {
        return true;
    }
    for (;;) {
        const size_t left = r.text.size() - r.given;
        if (left >= max || (left > 0 && r.complete)) break;
        // The rest of a line cut at kLineCap is joined to what follows it.
        if (left > 0) {
            r.text.erase(0, r.given);
        } else {
            r.text.clear();
        }
        r.given = 0;
        if (!gather_line(r)) {
            // After a piece of exactly max characters at the end, as read_text_line does.
            if (r.text.empty() && std::exchange(r.owe_empty, false)) {
                line.clear();
                return true;
            }
            if (r.text.empty()) return false;
            r.complete = true;
            break;
        }
        // The empty text after a last line end.
        if (r.text.empty()) {
            line.clear();
            return true;
        }
    }
    const size_t n = std::min(max, r.text.size() - r.given);
    if (r.given == 0 && n == r.text.size()) {
        line.swap(r.text);
        r.text.clear();
    } else {
        line.assign(r.text, r.given, n);
        r.given += n;
    }
    r.owe_empty = n == max && line.back() != '\n';
    return true;
}

}  // namespace

bool read_channel_word(std::string& word, size_t cap, ChannelReader& r) {
    word.clear();
    bool in_word = false;
    for (;;) {
        if (r.word_pos >= r.words.size()) {
            if (!read_channel_line(r.words, kLineChunk, r) || r.words.empty()) {
                r.words.clear();
                r.word_pos = 0;
                return in_word;
            }
            r.word_pos = 0;
        }
        const char c = r.words[r.word_pos++];
        if (is_space(c)) {
            if (in_word) return true;
            continue;
        }
        in_word = true;
        if (word.size() < cap) word.push_back(c);
    }
}

std::string take_channel_note(ChannelReader& r) {
    return std::exchange(r.note, std::string());
}

LostMarks lost_marks(std::string_view header) {
    if (contains(header, find_conversion(Charset::as_sent)->marks)) return LostMarks::none;
    if (header.ends_with('\n')) header.remove_suffix(1);
    // The marks follow the version text: " (TAMIX v2.1) " in every header line.
    const size_t version = header.find("(TAMIX v");
    const size_t close = version == std::string_view::npos ? version : header.find(") ", version);
    if (close == std::string_view::npos) return LostMarks::unknown;
    const std::string_view tail = header.substr(close + 2);
    if (tail.starts_with("012")) return LostMarks::bit8_cleared;
    if (contains(tail, "\xEF\xBF\xBD")) return LostMarks::replaced;
    const bool ascii = std::none_of(tail.begin(), tail.end(),
                                    [](char c) { return static_cast<uint8_t>(c) >= 0x80; });
    if (!ascii) return LostMarks::unknown;
    // Marks, header mark, check digit and line CRC take 7 characters; without the four marks
    // (and any other 8-bit character) no more than 3 are left.
    return tail.size() <= 3 ? LostMarks::dropped : LostMarks::transliterated;
}

std::string_view lost_marks_reason(LostMarks lost) {
    for (const LostMarksRow& row : kLostMarks) {
        if (row.lost == lost) return row.reason;
    }
    return kLostMarks[std::size(kLostMarks) - 1].reason;
}

}  // namespace tamix
