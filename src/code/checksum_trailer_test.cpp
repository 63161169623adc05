#include "code/checksum_trailer.hpp"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstdio>
#include <string>
#include <vector>

#include "code/code_tables.hpp"
#include "util/temp_dir_test.hpp"

namespace tamix {
namespace {

// Each test works on one file in a fresh directory of its own.
class ChecksumTrailer : public TempDirTest {
protected:
    void write(const std::string& bytes) { write_raw(path_, bytes); }
    std::string contents() { return read(path_); }

    // Also handed directly to std::remove and chmod, so it has to name the same file for them as
    // for crc_trailer.
    std::string path_ = "report.tmp";
};

// The trailer's checksum computed independently: each piece's text but its last character,
// then LF, from the start line through the end line.
uint16_t expected_crc(const std::vector<std::string>& pieces) {
    uint16_t crc = 0;
    for (const std::string& p : pieces) {
        // The last character is left out whatever it is. For "00\n" that is the line end, but a
        // full piece of 80 without one loses a text character: 79 are counted, then LF. Writing i
        // + 1 < size keeps an empty piece from wrapping around; it adds just the LF.
        for (size_t i = 0; i + 1 < p.size(); ++i) crc = crc_step(crc, static_cast<uint8_t>(p[i]));
        crc = crc_step(crc, 0x0A);
    }
    return crc;
}

// The line of eight underscores is the place of the trailer: "CRC " and four hex digits are eight
// characters too, so sealing overwrites it without moving anything. The go and stop lines lie
// outside the covered region.
std::string report(const std::string& eol, const std::string& list_line = "01 005 FFF") {
    return " go_text. DATA.ERR" + eol + "TAMIX error report: DATA.BIN 08A 20000" + eol + list_line +
           eol + "[2A5B3C4D]" + eol + "00" + eol + "________" + eol + " stop_text." + eol;
}

TEST_F(ChecksumTrailer, CrcTrailerSealsAndSurvivesLineEndConversion) {
    write(report("\r\n"));
    // The end prefix includes LF because pieces arrive with their line end reduced to "\n". It
    // matches "00" alone on its line, whatever line end the file has, and not a line such as "005
    // FFF".
    ASSERT_EQ(crc_trailer(path_, "TA", "00\n", false), 0);
    const std::string sealed = contents();
    char trailer[16];
    std::snprintf(trailer, sizeof trailer, "CRC %04X",
                  expected_crc({"TAMIX error report: DATA.BIN 08A 20000\n", "01 005 FFF\n",
                                "[2A5B3C4D]\n", "00\n"}));
    EXPECT_EQ(sealed.substr(sealed.find("CRC "), 8), trailer);
    EXPECT_EQ(sealed.size(), report("\r\n").size());

    for (const std::string eol : {"\n", "\r", "\r\n"}) {
        SCOPED_TRACE(::testing::PrintToString(eol));
        std::string converted;
        for (size_t i = 0; i < sealed.size(); ++i) {
            if (sealed.compare(i, 2, "\r\n") == 0) {
                converted += eol;
                // Steps over the LF of the pair, which the new line end already replaces.
                ++i;
            } else {
                converted += sealed[i];
            }
        }
        write(converted);
        EXPECT_EQ(crc_trailer(path_, "TAMIX error", "00\n", true), 0);
    }
}

// A sealed correction file that passed a terminal logger, a padding mailbox or a character
// set conversion still verifies; one that merely looks converted verifies as it stands.
TEST_F(ChecksumTrailer, CrcTrailerSurvivesTheChannelsThatAreUndone) {
    // The "=20" is part of the data. It must not be taken for an escaped blank when the file
    // arrives unconverted.
    const std::string data = "\xB0\xE4\x9A\xF6\xFC\xB2=20";
    const std::string cor =
        " go_text. DATA.COR\r\nTAMIX correction: DATA.BIN 20000 08A\r\n P01:"
        "\r\n L005:\r\n" +
        data + "\r\n P00:\r\n________\r\n stop_text.\r\n";
    write(cor);
    ASSERT_EQ(crc_trailer(path_, "TA", " P00:\n", false), 0);
    const std::string sealed = contents();
    char trailer[16];
    std::snprintf(trailer, sizeof trailer, "CRC %04X",
                  expected_crc({"TAMIX correction: DATA.BIN 20000 08A\n", " P01:\n", " L005:\n",
                                data + "\n", " P00:\n"}));
    EXPECT_EQ(sealed.substr(sealed.find("CRC "), 8), trailer);

    auto replaced = [](std::string text, const std::string& from, const std::string& to) {
        // The search goes on behind the inserted text. Replacing "\r\n" by "\r\r\n" would
        // otherwise find the pair again inside its own result and never end.
        for (size_t at = 0; (at = text.find(from, at)) != std::string::npos; at += to.size()) {
            text.replace(at, from.size(), to);
        }
        return text;
    };
    std::string latin1_utf8;
    for (const char c : sealed) {
        const auto b = static_cast<unsigned char>(c);
        // Bytes from 0x80 up give a lead byte 0xC2 or 0xC3 and one continuation byte: 0xFC becomes
        // 0xC3 0xBC. Shifting binds tighter than |, so b >> 6 needs no parentheses.
        latin1_utf8 += b < 0x80 ? std::string(1, c)
                                : std::string{static_cast<char>(0xC0 | b >> 6),
                                              static_cast<char>(0x80 | (b & 0x3F))};
    }
    const struct {
        const char* what;
        std::string bytes;
    } cases[] = {
        {"as sealed", sealed},
        {"CR CR LF of a terminal log", replaced(sealed, "\r\n", "\r\r\n")},
        {"padded", replaced(sealed, "\r\n", " \t \r\n")},
        {"Latin-1 to UTF-8", latin1_utf8},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        write(c.bytes);
        EXPECT_EQ(crc_trailer(path_, "TAMIX corr", " P00:\n", true), 0);
    }

    // A line without 8-bit characters that ends like quoted-printable ("=20") is read as
    // quoted-printable, but the file verifies as it stands.
    write(replaced(cor, data, "!!!!=20"));
    // Sealing counts "!!!!=20" as it stands. The first reading of the check turns "=20" into a
    // blank and trims it, so its checksum misses, and the second reading, with nothing undone,
    // finds the seal right.
    ASSERT_EQ(crc_trailer(path_, "TA", " P00:\n", false), 0);
    EXPECT_EQ(crc_trailer(path_, "TAMIX corr", " P00:\n", true), 0);
}

TEST_F(ChecksumTrailer, SealStreamSealsAsCrcTrailerDoes) {
    for (const std::string eol : {"\n", "\r"}) {
        SCOPED_TRACE(::testing::PrintToString(eol));
        std::string text = report(eol);
        std::string lf;  // the text a text stream turns into what report("\r\n") holds
        for (const char c : text) lf += c == '\r' ? '\n' : c;
        // The reference is sealed by path. For "\n" it holds CR LF, since that is what the text
        // stream below writes for each LF; for "\r" both sides hold the same bytes.
        write(report(eol == "\n" ? "\r\n" : "\r"));
        ASSERT_EQ(crc_trailer(path_, "TA", "00\n", false), 0);
        const std::string expected = contents();
        std::remove(path_.c_str());
        // The "+" is needed: seal_stream reads back what was written before it puts the trailer
        // in.
        Stream s = open_stream(path_, eol == "\n" ? "w+" : "w+b");
        ASSERT_TRUE(put_bytes(s, eol == "\n" ? lf : text));
        EXPECT_EQ(seal_stream(s, path_, "TA", "00\n"), 0);
        ASSERT_TRUE(close_stream(s));
        EXPECT_EQ(contents(), expected);
    }
}

TEST_F(ChecksumTrailer, CrcTrailerDetectsDamageAndMissingParts) {
    write(report("\r\n"));
    ASSERT_EQ(crc_trailer(path_, "TA", "00\n", false), 0);
    const std::string sealed = contents();
    // The capture spans the failing calls below, whose messages are looked up together at the end.
    testing::internal::CaptureStdout();
    EXPECT_EQ(crc_trailer(path_, "TAMIX error", "00\n", true), 0);
    for (size_t pos = sealed.find("TAMIX"); pos < sealed.find("00\r\n"); ++pos) {
        if (sealed[pos] == '\r' || sealed[pos] == '\n') continue;
        std::string damaged = sealed;
        // Always a real change, as a 'Z' becomes 'Y'. Damage within "TAMIX error" hides the start
        // line and damage after it spoils the checksum; both give 7.
        damaged[pos] = damaged[pos] == 'Z' ? 'Y' : 'Z';
        write(damaged);
        const int status = crc_trailer(path_, "TAMIX error", "00\n", true);
        EXPECT_EQ(status, 7) << "changed byte " << pos;
    }
    write(report("\r\n"));
    // The region is complete, but the underscores still stand where "CRC " is expected.
    EXPECT_EQ(crc_trailer(path_, "TAMIX error", "00\n", true), 17);
    write("TAMIX error report: X\n01 FFF\n");
    // The text ends before an end line is found.
    EXPECT_EQ(crc_trailer(path_, "TAMIX error", "00\n", true), 7);
    write("nothing here\n");
    // Sealing stops at the missing start line, before anything is written, so the contents stay
    // the same.
    EXPECT_EQ(crc_trailer(path_, "TA", "00\n", false), 7);
    EXPECT_EQ(contents(), "nothing here\n");
    EXPECT_EQ(crc_trailer("no-such-report.err", "TA", "00\n", true), 2);
    const std::string out = testing::internal::GetCapturedStdout();
    EXPECT_NE(out.find("' is corrupted. Break."), std::string::npos);
    EXPECT_NE(out.find("': no CRC found.\n(File may be corrupted"), std::string::npos);
    EXPECT_NE(out.find("\n\aCan't calculate CRC\nString '00\n' not found in"), std::string::npos);
    EXPECT_NE(out.find("'no-such-report.err': Can't open. Break."), std::string::npos);
}

TEST_F(ChecksumTrailer, CrcTrailerCutsLongLinesIntoPiecesOf80) {
    const std::string eighty(80, 'a'), hundred(100, 'b');
    write("TAMIX " + eighty + "\n" + hundred + "\n00\n");
    ASSERT_EQ(crc_trailer(path_, "TA", "00\n", false), 0);
    // Nothing followed the end line: the trailer is appended without a line end.
    const std::string first = "TAMIX " + eighty.substr(0, 74);
    // The first line has 86 characters and splits into 80 and 6, the second has 100 and splits
    // into 80 and 20. Each piece adds an LF to the sum, so a cut line counts as two.
    const uint16_t crc = expected_crc({first, eighty.substr(74) + "\n", hundred.substr(0, 80),
                                       hundred.substr(80) + "\n", "00\n"});
    char trailer[16];
    std::snprintf(trailer, sizeof trailer, "CRC %04X", crc);
    EXPECT_EQ(contents(), "TAMIX " + eighty + "\n" + hundred + "\n00\n" + trailer);

    // A line of exactly 80 characters fills one piece, and its line end follows as a piece of its
    // own, which adds a second LF.
    write("TA" + eighty.substr(0, 78) + "\n00\n");
    ASSERT_EQ(crc_trailer(path_, "TA", "00\n", false), 0);
    std::snprintf(trailer, sizeof trailer, "CRC %04X",
                  expected_crc({"TA" + eighty.substr(0, 78), "\n", "00\n"}));
    EXPECT_EQ(contents().substr(contents().size() - 8), trailer);
}

TEST_F(ChecksumTrailer, CrcTrailerEndsOnlyAtTheStartOfALine) {
    // A title of 82 characters whose last piece is "00": a long name and a length ending in
    // 00. Taking that piece for the end line would seal the report over its list.
    const std::string title = "TAMIX error report: FIELD_DA.GZ 08A /Field Day log 2026 " +
                              std::string(12, 'x') + ".tar.gz/ 12300";
    // The cut after 80 characters must fall just before the final "00"; a title of another length
    // would no longer test this case.
    ASSERT_EQ(title.size(), 82U);
    const std::string text = " go_text. FIELD_DA.ERR\r\n" + title +
                             "\r\n01\r\n005 FFF\r\n[0]\r\n00\r\n________\r\n stop_text.\r\n";
    write(text);
    ASSERT_EQ(crc_trailer(path_, "TA", "00\n", false), 0);
    char trailer[16];
    std::snprintf(
        trailer, sizeof trailer, "CRC %04X",
        expected_crc({title.substr(0, 80), "00\n", "01\n", "005 FFF\n", "[0]\n", "00\n"}));
    // Comparing the whole file shows that the trailer went into the underscore line behind the
    // real end line and that no other byte changed.
    std::string sealed = text;
    sealed.replace(sealed.find("________"), 8, trailer);
    EXPECT_EQ(contents(), sealed);
    EXPECT_EQ(crc_trailer(path_, "TAMIX error", "00\n", true), 0);
}

// Checking only reads, so a report of mode 444 (a read-only mount, another user's file)
// verifies; sealing writes, and a read-only file refuses it where modes count.
TEST_F(ChecksumTrailer, CheckingNeedsNoWritableFile) {
    write(report("\r\n"));
    ASSERT_EQ(crc_trailer(path_, "TA", "00\n", false), 0);
    chmod(path_.c_str(), 0444);
    EXPECT_EQ(crc_trailer(path_, "TAMIX error", "00\n", true), 0);
    std::FILE* writable = std::fopen(path_.c_str(), "r+b");
    if (writable) std::fclose(writable);
    if (!writable) {
        testing::internal::CaptureStdout();
        EXPECT_EQ(crc_trailer(path_, "TA", "00\n", false), 2);
        testing::internal::GetCapturedStdout();
    }
    // Windows removes no read-only file, and the test's directory goes after it.
    chmod(path_.c_str(), 0644);
    if (writable) GTEST_SKIP() << "running with rights that ignore file modes";
}

}  // namespace
}  // namespace tamix
