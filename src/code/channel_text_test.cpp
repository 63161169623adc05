#include "code/channel_text.hpp"

#include <gtest/gtest.h>

#include <cstdio>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "support/line_samples.hpp"
#include "util/temp_dir_test.hpp"

namespace tamix {
namespace {

using Lines = std::vector<std::string>;

// A header line as it arrives: the fixed text, the four marks in the form given, and three
// characters standing for the check digit and the line CRC.
std::string header(const std::string& marks) {
    // No line end is added: the caller appends CR LF, LF or a quoted-printable soft break, or
    // passes the bare line to lost_marks.
    return " go_tm. 001 of 003 QSL.BIN      0020000 1B00 06C (TAMIX v2.1) " + marks + "z!p";
}

const std::string kMarks = "\xB0\xB1\xB2\xDB";
// A data line's worth of 8-bit digits, and the same in UTF-8 from Latin-1 and code page 437.
const std::string kHigh = "\xE4\x9A\xF6\xB0\xC3\xFC\x80\xB2\xF9\xFA";
// Two bytes for each character: 0xE4 becomes 0xC0 | 0xE4 >> 6 = 0xC3 and 0x80 | (0xE4 & 0x3F) =
// 0xA4. A prefix of even length therefore holds whole characters, which EachStartLineDecidesAfresh
// relies on when it takes four bytes.
const std::string kHighLatin1 =
    "\xC3\xA4\xC2\x9A\xC3\xB6\xC2\xB0\xC3\x83\xC3\xBC\xC2\x80\xC2\xB2\xC3\xB9\xC3\xBA";
// The last two characters are U+2219 and U+00B7, which stand for 0xF9 and 0xFA in Unicode's table;
// in recode's table U+00B7 would be 0xF9.
const std::string kHighCp437 =
    "\xCE\xA3\xC3\x9C\xC3\xB7\xE2\x96\x91\xE2\x94\x9C\xE2\x81\xBF\xC3\x87\xE2\x96\x93"
    "\xE2\x88\x99\xC2\xB7";

class ChannelText : public TempDirTest {
protected:
    // Every piece read_channel_line gives until it gives none, and the notes.
    Lines pieces(const std::string& bytes, size_t max = 80, bool trim = true,
                 std::string* notes = nullptr) {
        write_raw("in", bytes);
        Stream s = open_stream("in", "rb");
        auto r = std::make_unique<ChannelReader>();
        // The options are set after the reader is started and before its first line is read, the
        // order read_sealed_region keeps too.
        start_channel_reader(*r, s, "in");
        r->trim = trim;
        r->print_notes = false;
        Lines got;
        std::string line;
        while (read_channel_line(line, max, *r)) got.push_back(line);
        // Taken only when the text has ended, so a note raised by any line is included.
        if (notes) *notes = take_channel_note(*r);
        return got;
    }
    Lines text_lines(const std::string& bytes, size_t max) {
        write_raw("in", bytes);
        Stream s = open_stream("in", "rb");
        Lines got;
        std::string line;
        while (read_text_line(line, max, s)) got.push_back(line);
        return got;
    }
};

// Text that no channel converted comes in the pieces read_text_line gives, lines far longer
// than what the reader gathers whole included.
TEST_F(ChannelText, PiecesOfUnconvertedTextAreThoseOfReadTextLine) {
    // No part holds a blank, a tab, "=" or an 8-bit character, so there is nothing to trim or
    // undo. That is why the results with and without trimming are both held against the same
    // read_text_line output.
    static const char* const kParts[] = {
        "\r\n", "\n", "\r", "\r\r\n", "x", "0123456789012345678901234567890123456789"};
    // A fixed seed gives the same inputs on every run, so a failing input number can be
    // reproduced.
    std::mt19937 rng(7);
    std::vector<std::string> inputs = {"", "a", "\n", std::string(40000, 'y') + "\nz",
                                       std::string(16384, 'q') + "\r\n" + std::string(81, 'w')};
    for (int run = 0; run < 6; ++run) {
        std::string bytes;
        // A lower bound: the last part added may carry the text up to 39 bytes past it.
        const size_t size = rng() % 50000;
        while (bytes.size() < size) bytes += kParts[rng() % std::size(kParts)];
        inputs.push_back(bytes);
    }
    for (size_t i = 0; i < inputs.size(); ++i) {
        // With 80, the 81 characters 'w' split into 80 and 1; 7 cuts nearly everything, and 4096
        // leaves lines of moderate length whole.
        for (const size_t max : {size_t{80}, size_t{7}, size_t{4096}}) {
            SCOPED_TRACE(::testing::Message() << "input " << i << ", max " << max);
            ASSERT_EQ(pieces(inputs[i], max, false), text_lines(inputs[i], max));
            ASSERT_EQ(pieces(inputs[i], max, true), text_lines(inputs[i], max));
        }
    }
}

TEST_F(ChannelText, PaddingAfterTheLastCharacterIsDropped) {
    // Blanks and tabs inside a line stay, as in "a b\t c", and a line of nothing but padding still
    // gives its "\n". CR CR LF counts as one line end, so it adds no empty line.
    const struct {
        std::string bytes;
        Lines lines;
    } cases[] = {
        {"abc  \r\n", {"abc\n", ""}},
        {"abc\t \t\r\r\ndef \n", {"abc\n", "def\n", ""}},
        {"a b\t c   ", {"a b\t c"}},
        {"   \r\nx", {"\n", "x"}},
        // Padding past the piece size still goes: the line is one piece of 69 and its end.
        {std::string(69, 'd') + std::string(40, ' ') + "\r\n", {std::string(69, 'd') + "\n", ""}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(::testing::PrintToString(c.bytes));
        EXPECT_EQ(pieces(c.bytes), c.lines);
    }
}

TEST_F(ChannelText, ConversionsAreUndoneAndNoted) {
    const std::string undone = "on the way; read with the conversion undone.\n";
    // Quoted-printable is decoded before padding is dropped: "x=3D=20" becomes "x= " and then
    // "x=". A soft break joins lines, so the "=E4=9A" after the header ends up behind its "z!p",
    // and a break between the marks leaves them whole.
    const struct {
        const char* what;
        std::string bytes;
        Lines lines;
        std::string note;
    } cases[] = {
        {"as sent",
         header(kMarks) + "\r\n" + kHigh + "\r\n",
         {header(kMarks) + "\n", kHigh + "\n", ""},
         ""},
        {"Latin-1 to UTF-8, by the marks",
         header("\xC2\xB0\xC2\xB1\xC2\xB2\xC3\x9B") + "\r\n" + kHighLatin1 + "\r\n",
         {header(kMarks) + "\n", kHigh + "\n", ""},
         "'in': converted from Latin-1 to UTF-8 " + undone},
        {"code page 437 to UTF-8, by the marks",
         header("\xE2\x96\x91\xE2\x96\x92\xE2\x96\x93\xE2\x96\x88") + "\n" + kHighCp437 + "\n",
         {header(kMarks) + "\n", kHigh + "\n", ""},
         "'in': converted from code page 437 to UTF-8 " + undone},
        {"Latin-1 to UTF-8, by the characters (a correction file)",
         " go_text. QSL.COR\n L001:\n" + kHighLatin1 + "\n",
         {" go_text. QSL.COR\n", " L001:\n", kHigh + "\n", ""},
         "'in': converted from Latin-1 to UTF-8 " + undone},
        {"quoted-printable with a soft line break",
         header("=B0=B1=B2=DB") + "=\r\n=E4=9A\r\nx=3D=20\r\n",
         {header(kMarks) + "\xE4\x9A\n", "x=\n", ""},
         "'in': converted to quoted-printable " + undone},
        {"quoted-printable of UTF-8",
         header("=C2=B0=C2=B1=\n=C2=B2=C3=9B") + "\n",
         {header(kMarks) + "\n", ""},
         "'in': converted from Latin-1 to UTF-8 and to quoted-printable " + undone},
        {"quoted-printable text shows itself by its escaped line ends",
         "TAMIX error report: QSL.BIN 06C 16000=0D\n00  =20\n",
         {"TAMIX error report: QSL.BIN 06C 16000\n", "00\n", ""},
         "'in': converted to quoted-printable " + undone},
        {"quoted-printable text shows itself by a long line it cut",
         "TAMIX error report: FIELD_RE.DAT 014 /Field report 33 (QRP, portable).dat/ =\n35568\n",
         // 80 characters: a piece of 80, then the line end.
         {"TAMIX error report: FIELD_RE.DAT 014 /Field report 33 (QRP, portable).dat/ 35568", "\n",
          ""},
         "'in': converted to quoted-printable " + undone},
        {"a damaged mark still shows the conversion",
         header("\xC2\xB0!\xC2\xB2\xC3\x9B") + "\n",
         {header("\xB0!\xB2\xDB") + "\n", ""},
         "'in': converted from Latin-1 to UTF-8 " + undone},
        {"replacement characters are named",
         " go_text. QSL.COR\n\xEF\xBF\xBD\xEF\xBF\xBD!\xEF\xBF\xBD\xEF\xBF\xBD\n",
         {" go_text. QSL.COR\n", "\xEF\xBF\xBD\xEF\xBF\xBD!\xEF\xBF\xBD\xEF\xBF\xBD\n", ""},
         "'in': holds replacement characters (U+FFFD): a character set conversion on the way "
         "lost characters that cannot be restored.\n"},
        {"too few converted characters decide nothing",
         " go_text. X\n\xC3\xA4\xC3\xB6\n",
         {" go_text. X\n", "\xC3\xA4\xC3\xB6\n", ""},
         ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        std::string notes;
        EXPECT_EQ(pieces(c.bytes, 80, true, &notes), c.lines);
        EXPECT_EQ(notes, c.note);
    }
}

// Each start line decides afresh: a converted part file, then text and a raw correction file
// in the same log.
TEST_F(ChannelText, EachStartLineDecidesAfresh) {
    // The marks of the first header settle Latin-1 for what follows, even past the stop line, so
    // the four accented letters there are undone. The next start line has no marks and drops that
    // decision: its line opens with two valid UTF-8 pairs, but raw bytes follow them, so all of it
    // stays as it is.
    const std::string log = header("\xC2\xB0\xC2\xB1\xC2\xB2\xC3\x9B") + "\n" + kHighLatin1 +
                            "\n stop_tm.\n\xC3\xA4\xC3\xB6\xC3\xBC\xC3\x9F text\n" +
                            " go_text. QSL.COR\n" + kHighLatin1.substr(0, 4) + kHigh + "\n";
    EXPECT_EQ(pieces(log),
              (Lines{header(kMarks) + "\n", kHigh + "\n", " stop_tm.\n", "\xE4\xF6\xFC\xDF text\n",
                     " go_text. QSL.COR\n", kHighLatin1.substr(0, 4) + kHigh + "\n", ""}));
}

// recode's table of code page 437 gives 0xF9 and 0xFA as U+00B7 and U+2022, Unicode's as
// U+2219 and U+00B7; the data CRC of the line decides a U+00B7 before either shows.
TEST_F(ChannelText, CodePage437InBothTables) {
    const std::string marks = header("\xE2\x96\x91\xE2\x96\x92\xE2\x96\x93\xE2\x96\x88") + "\n";
    // U+2022 shows recode's table: the U+00B7 beside it becomes 0xF9, and so does the one alone on
    // the next line, which shows no table by itself.
    EXPECT_EQ(pieces(marks + "\xE2\x80\xA2\xC2\xB7\n\xC2\xB7\n"),
              (Lines{header(kMarks) + "\n", "\xFA\xF9\n", "\xF9\n", ""}));
    // U+2219 shows Unicode's table, and the same lone U+00B7 now becomes 0xFA.
    EXPECT_EQ(pieces(marks + "\xE2\x88\x99\xC2\xB7\n\xC2\xB7\n"),
              (Lines{header(kMarks) + "\n", "\xF9\xFA\n", "\xFA\n", ""}));
}

TEST_F(ChannelText, WordsRunAcrossPiecesAndLines) {
    // The long word has 5001 characters. With a cap of 8 its first eight are given and the rest,
    // the final "8" included, is passed over, so the next word is "FFF" and not a remainder. The
    // last word ends with the text, without a line end.
    write_raw("in", "  01\r\n" + std::string(5000, '7') + "8 FFF\t[1A]  \r\r\n00");
    Stream s = open_stream("in", "rb");
    auto r = std::make_unique<ChannelReader>();
    start_channel_reader(*r, s, "in");
    Lines words;
    std::string word;
    while (read_channel_word(word, 8, *r)) words.push_back(word);
    EXPECT_EQ(words, (Lines{"01", "77777777", "FFF", "[1A]", "00"}));
}

TEST_F(ChannelText, HowLostMarksWereLost) {
    // Clearing bit 8 turns 0xB0 0xB1 0xB2 0xDB into 0x30 0x31 0x32 0x5B, which is "012[".
    // Transliteration may change the number of characters, here five for four marks. A header that
    // stops before the place of the marks gives no evidence, hence unknown.
    const struct {
        std::string line;
        LostMarks lost;
    } cases[] = {
        {header(kMarks), LostMarks::none},
        {header("012[") + "\n", LostMarks::bit8_cleared},
        {header("\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD"), LostMarks::replaced},
        {header("?+-2U"), LostMarks::transliterated},
        {" go_tm. 001 of 003 QSL.BIN      0020000 1B00 06C (TAMIX v2.1) z!", LostMarks::dropped},
        {header("\xE2\x88\x9E\xC2\xB1\xE2\x89\xA5\xC3\x9B"), LostMarks::unknown},
        {" go_tm. 001 of 003", LostMarks::unknown},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(::testing::PrintToString(c.line));
        EXPECT_EQ(lost_marks(c.line), c.lost);
    }
}

// Every row of the conversions reads its own marks back to 0xB0 0xB1, and its quoted form
// begins the quoted-printable of those marks: a row added wrongly is caught here.
TEST_F(ChannelText, EveryConversionReadsItsMarksBack) {
    ASSERT_FALSE(conversions().empty());
    EXPECT_EQ(conversions().front().charset, Charset::as_sent);
    for (const Conversion& c : conversions()) {
        SCOPED_TRACE(::testing::PrintToString(c.note));
        std::string back;
        std::string quoted;
        for (size_t i = 0; i < c.marks.size();) {
            const auto lead = static_cast<uint8_t>(c.marks[i]);
            const size_t length = !c.byte_back ? 1 : lead >= 0xE0 ? 3 : 2;
            uint32_t cp = length == 1 ? lead : lead & (length == 3 ? 0x0F : 0x1F);
            for (size_t k = 1; k < length; ++k) cp = cp << 6 | (c.marks[i + k] & 0x3F);
            back.push_back(static_cast<char>(c.byte_back ? c.byte_back(cp, false) : lead));
            for (size_t k = 0; k < length; ++k) {
                char hex[4];
                std::snprintf(hex, sizeof hex, "=%02X", static_cast<uint8_t>(c.marks[i + k]));
                quoted += hex;
            }
            i += length;
        }
        EXPECT_EQ(back, "\xB0\xB1");
        EXPECT_TRUE(quoted.starts_with(c.quoted_marks)) << quoted;
        EXPECT_FALSE(c.quoted_marks.empty());
        EXPECT_EQ(c.note.empty(), c.byte_back == nullptr);
    }
}

// Code page 437 against the table of its standard: every byte there and back.
TEST_F(ChannelText, CodePage437Bytes) {
    EXPECT_EQ(cp437_byte(0x2591), 0xB0);
    EXPECT_EQ(cp437_byte(0x2588), 0xDB);
    EXPECT_EQ(cp437_byte(0x00C7), 0x80);
    // The result is an int, so 0xFF here is 255 and stays distinct from the -1 for a character
    // without a byte.
    EXPECT_EQ(cp437_byte(0x00A0), 0xFF);
    EXPECT_EQ(cp437_byte(0x0041), 0x41);
    // The euro sign has no place in code page 437.
    EXPECT_EQ(cp437_byte(0x20AC), -1);
}

// A line cut at a fixed width comes joined when the join is an encoded line, also with a
// blank lost at the cut and in three pieces; other short lines stay as they are.
TEST_F(ChannelText, LinesCutAtAFixedWidthAreJoined) {
    std::mt19937 rng(64);
    const std::string line = data_line(random_block(rng), 5);
    const std::string body = line.substr(0, kLineChars);
    // A framing line holds blanks; fold may cut it after one, which the padding rule drops.
    const std::string framing = make_footer_line("QSL", 1, 2, 0x5D9493C0) + "\n";
    const std::string framing_body = framing.substr(0, kLineChars);
    const size_t blank_at = framing_body.find(' ', 20);
    ASSERT_NE(blank_at, std::string::npos);
    const struct {
        const char* what;
        std::string bytes;
        Lines expected;
    } cases[] = {
        {"fold -w 64", body.substr(0, 64) + "\n" + body.substr(64) + "\n/EX\n", {line, "/EX\n"}},
        {"40 columns, CR LF", body.substr(0, 40) + "\r\n" + body.substr(40) + "\r\n", {line}},
        {"three pieces",
         body.substr(0, 30) + "\n" + body.substr(30, 30) + "\n" + body.substr(60) + "\n",
         {line}},
        {"a blank lost at the cut",
         framing_body.substr(0, blank_at + 1) + "\n" + framing_body.substr(blank_at + 1) + "\n",
         {framing}},
        {"a piece lost",
         body.substr(0, 64) + "\nshort text\n" + line,
         {body.substr(0, 64) + "\n", "short text\n", line}},
        {"no join fits", "/EX\nnot a line\n", {"/EX\n", "not a line\n"}},
        {"a whole line stays whole", line + line, {line, line}},
        {"at the end", body.substr(0, 64) + "\n", {body.substr(0, 64) + "\n", ""}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        Lines expected = c.expected;
        if (expected.back() != "") expected.push_back("");
        EXPECT_EQ(pieces(c.bytes), expected);
    }
}

}  // namespace
}  // namespace tamix
