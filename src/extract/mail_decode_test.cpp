/*
 * Checks the mail decoder from end to end: a message is written to a file in a temporary
 * directory, pulled back out through the byte source and compared with the text expected. One
 * group of cases must come out decoded, another unchanged but for its line ends, and the last test
 * looks at the note. Each run has a decoder of its own, so no state carries over between inputs.
 */
#include "extract/mail_decode.hpp"

#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "util/temp_dir_test.hpp"

namespace tamix {
namespace {

class MailDecode : public TempDirTest {
protected:
    // Everything the decoder gives for the input, and its note.
    std::string decoded(const std::string& input, std::string* note = nullptr) {
        write_raw("mail", input);
        Stream s = open_stream("mail", "rb");
        // The byte source holds a bare pointer to the decoder, so the decoder has to live until
        // the last read.
        auto m = std::make_unique<MailDecoder>();
        start_mail_decoder(*m, s, "mail");
        const ByteSource source = mail_byte_source(*m);
        std::string out;
        unsigned char buffer[7];  // small, so that the bytes come in many calls
        for (size_t n; (n = source.read(source.context, buffer, sizeof buffer)) > 0;) {
            out.append(reinterpret_cast<char*>(buffer), n);
        }
        // Taken after the loop, since the note is set when an encoded body begins, which happens
        // while the bytes are read.
        if (note) *note = take_mail_note(*m);
        return out;
    }
};

// The header block is left open: a case adds further fields, or the empty line that ends it.
const std::string kHead = "From: dl1abc@example.org\nTo: dl0tmx@example.org\nSubject: qsl\n";

// In the base64 case "Lg==" gives the sextets 11 and 32, gathered as 736, and 736 >> 4 is 46, the
// full stop. The line end after it is not in the data: finish_body adds it, as the last byte given
// was no line end.
TEST_F(MailDecode, BodiesWithTheirTransferEncodingsUndone) {
    const struct {
        const char* what;
        std::string mail;
        std::string text;
    } cases[] = {
        {"8-bit body", kHead + "\nline one\n\xB0\xB1\xB2\n", "line one\n\xB0\xB1\xB2\n"},
        {"quoted-printable, soft line breaks and trailing blanks",
         kHead + "Content-Transfer-Encoding: Quoted-Printable\n\n=B0=b1ab=\r\ncd=3D  \r\nend=\n",
         "\xB0\xB1"
         "abcd=\nend\n"},
        {"base64 in lines of any length",
         kHead + "Content-Transfer-Encoding: base64\n\nsLGy2w0K\nIGdvX3Rt\nLg==\n",
         "\xB0\xB1\xB2\xDB\r\n go_tm.\n"},
        {"a folded Content-Type with a quoted boundary",
         kHead + "MIME-Version: 1.0\nContent-Type: multipart/mixed;\n boundary=\"=_b 1\"\n\n"
                 "preamble\n--=_b 1\nContent-Type: text/plain\n\nfirst\n--=_b 1\n"
                 "Content-Type: application/octet-stream\nContent-Transfer-Encoding: base64\n\n"
                 "c2Vjb25k\n--=_b 1--\nepilogue\n",
         "preamble\nfirst\nsecond\nepilogue\n"},
        {"a multipart inside a multipart, and a message inside that",
         kHead + "Content-Type: multipart/mixed; boundary=outer\n\n--outer\n"
                 "Content-Type: multipart/alternative; boundary=inner\n\n--inner\n\na\n"
                 "--inner--\n--outer\nContent-Type: message/rfc822\n\nFrom: x@y\n"
                 "Content-Transfer-Encoding: quoted-printable\n\nb=3Dc\n--outer--\n",
         "a\nb=c\n"},
        {"a mailbox of two messages",
         "From dl1abc Mon Jan  1 00:00:00 2024\n" + kHead +
             "Content-Transfer-Encoding: base64\n\nb25l\n\nFrom dl1abc Tue Jan  2 00:00:00 "
             "2024\n" +
             kHead + "\ntwo\n>From the start\n",
         "one\ntwo\n>From the start\n"},
        {"CR LF line ends", "Subject: x\r\nDate: today\r\n\r\nbody\r\n", "body\n"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(decoded(c.mail), c.text);
    }
}

TEST_F(MailDecode, WhatIsNoMailPassesAsItIs) {
    const struct {
        const char* what;
        std::string input;
    } cases[] = {
        {"a terminal log", "*** Connected to DB0ABC\r\nDL1ABC de DB0ABC>\r\n go_tm. 001\r\n"},
        {"header lines without a mail field", "Station: DL1ABC\nQTH: JO62\n\nbody\n"},
        {"header lines without an empty line after them", "From: a@b\nTo: c@d\n go_tm. x\n"},
        {"an mbox line followed by no header", "From somebody\nhello\n"},
        {"nothing", ""},
        {"no line end at the end", "From: a"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        std::string note;
        // The line reader hands on CR LF as LF alone, so input that passes as it is still loses
        // these CRs.
        std::string expected = c.input;
        for (size_t at; (at = expected.find("\r\n")) != std::string::npos;) {
            expected.erase(at, 1);
        }
        EXPECT_EQ(decoded(c.input, &note), expected);
        EXPECT_EQ(note, "");
    }
}

TEST_F(MailDecode, AnEncodedBodyIsNotedOnce) {
    std::string note;
    decoded(kHead + "Content-Transfer-Encoding: base64\n\nb25l\n", &note);
    EXPECT_EQ(note, "'mail': read as mail, with the transfer encodings of its parts undone.\n");
    // This input is read as mail too, but a body without a transfer encoding leaves the note
    // empty.
    decoded(kHead + "\nplain\n", &note);
    EXPECT_EQ(note, "");
}

}  // namespace
}  // namespace tamix
