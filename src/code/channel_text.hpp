// Text as it arrives over a channel: the lines of a part file, correction file, report or log
// with the padding after their last character dropped, and quoted-printable, Latin-1 -> UTF-8
// and code page 437 -> UTF-8 conversions undone, as the text's own marks and characters show.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "util/file_stream.hpp"
#include "util/line_io.hpp"

namespace tamix {

// What a channel did to the 8-bit characters, as far as the text shows it: undecided, or the
// conversion of one row of the table of conversions (channel_text.cpp), as_sent the first.
enum class Charset : uint8_t { undecided, as_sent, latin1_utf8, cp437_utf8 };

// One way the 8-bit characters arrive that the reader can read back: how the marks 0xB0 0xB1
// of a header or footer line look then, plain and quoted-printable (cut to what always stands
// before the first soft line break), the byte a converted character stood for (-1 for none;
// recode_bullets: recode's table of code page 437), and what the note calls the conversion.
struct Conversion {
    Charset charset;
    std::string_view marks;
    std::string_view quoted_marks;
    int (*byte_back)(uint32_t cp, bool recode_bullets);  // nullptr: nothing to read back
    std::string_view note;                               // empty: nothing to note
};

// The rows, in the order in which a sealed file's readings are tried.
std::span<const Conversion> conversions();

// Whether the text is quoted-printable, as far as it shows it.
enum class Quoted : uint8_t { undecided, no, yes };

// The table a text was converted from code page 437 with, as far as it shows it: Unicode's
// (and iconv's), or recode's, which differ in the bytes 0xF9 and 0xFA.
enum class Cp437Table : uint8_t { unknown, unicode, recode };

// Lines read through the channel undoing. A start line (" go_" or "go_") decides afresh: its
// marks 0xB0 0xB1 tell how it arrived; one without marks (a report, a correction file) leaves
// it to the characters of the lines after it. A conversion first undone gives a note.
struct ChannelReader {
    LineReader lines;         // the lines as they are in the file
    std::string name;         // named in the notes
    bool trim = true;         // drop trailing blanks and tabs
    bool undo = true;         // undo conversions (else lines as they stand)
    bool print_notes = true;  // notes to standard output, else kept in note
    // How lines that are no framing line are read whatever their characters show: undecided
    // lets them decide; set from the reading under which a file's seal verified.
    Charset assumed = Charset::undecided;
    Quoted quoted = Quoted::undecided;
    Charset charset = Charset::undecided;  // of the lines since the last start line
    Cp437Table cp437_table = Cp437Table::unknown;
    unsigned announced = 0;   // conversions already noted
    std::string note;         // notes not yet taken (print_notes false)
    std::string text;         // the line being handed out, "\n" included
    size_t given = 0;         // characters of text handed out
    bool complete = true;     // text holds its line to the end
    bool owe_empty = false;   // the last piece given filled max without "\n"
    long line_end = 0;        // offset just after the last whole line read
    std::string physical;     // work buffer: the chunk in hand
    bool chunk_held = false;  // physical holds a chunk read ahead
    std::string words;        // the piece that read_channel_word takes words from
    size_t word_pos = 0;
    // Join a line cut at a fixed width (a narrow terminal, fold -w 64) with the line or two
    // after it when the join passes an encoded line's checks; off for sealing, which must
    // see the lines as they stand.
    bool join_cut = true;
    std::vector<std::string> held;  // lines read ahead for a join that did not pass
};

// How a sealed file (a report, a correction file) is read: as the reader decides by itself
// (decided), or under one conversion whatever its characters show (as_sent: as it stands,
// nothing undone), for a UTF-8 conversion that its characters are too few to show. The one
// reading under which the seal verifies is the file's.
struct SealedReading {
    Charset charset = Charset::undecided;
    static const SealedReading decided;
};
inline constexpr SealedReading SealedReading::decided{};

// Makes r read in that way; before the first line is read.
void read_as_sealed(ChannelReader& r, SealedReading reading);

// Starts reading s from its current position, or the bytes of source.
void start_channel_reader(ChannelReader& r, Stream& s, std::string name);
void start_channel_reader(ChannelReader& r, ByteSource source, std::string name);

// read_text_line through the channel: one line in pieces of at most max characters, "\n" at
// its end when it had a line end, the empty text after a last line end; false after that.
// With join_cut a short line that is no intact encoded line comes joined with the next one or
// two when the join is one.
bool read_channel_line(std::string& line, size_t max, ChannelReader& r);

// The next run of characters other than blanks and line ends, at most cap of them (the rest of
// a longer one is passed over); false at the end of the text. Not mixed with read_channel_line.
bool read_channel_word(std::string& word, size_t cap, ChannelReader& r);

// The notes gathered since the last call, and none after it.
std::string take_channel_note(ChannelReader& r);

// How the four marks 0xB0 0xB1 0xB2 0xDB of a header line were lost when a line holds none
// (after any conversion that could be undone).
enum class LostMarks { none, bit8_cleared, replaced, transliterated, dropped, unknown };
LostMarks lost_marks(std::string_view header);

// What a conversion that lost the marks did to the 8-bit characters, for its message: one or
// two sentences, lines cut by "\n" (for the kinds but none and bit8_cleared).
std::string_view lost_marks_reason(LostMarks lost);

// The byte of code page 437 shown by Unicode code point cp, or -1 (U+00B7 gives 0xFA).
int cp437_byte(uint32_t cp);

}  // namespace tamix
