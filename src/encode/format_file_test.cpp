/*
 * Checks both halves of format file handling: splitting a file into head and foot, and writing a
 * section with its placeholders expanded. Each table case goes through a real file in the test's
 * directory, because line ends are translated by the streams and not by the section code alone.
 * Further tests cover a file that is missing and a device that refuses writes.
 */
#include "encode/format_file.hpp"

#include <gtest/gtest.h>
#include <stdlib.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>

#include "util/exit_code.hpp"
#include "util/switches.hpp"
#include "util/temp_dir_test.hpp"

namespace tamix {
namespace {

namespace fs = std::filesystem;

class FormatFile : public TempDirTest {
protected:
    void SetUp() override {
        TempDirTest::SetUp();
        prefix_ = dir_.string() + "/";
    }
    FormatSections read_sections(const std::string& contents) {
        // The temporary stream closes at the end of this statement, so the contents are on disk
        // before they are read back.
        std::ofstream(prefix_ + "format.def", std::ios::binary) << contents;
        FormatSections sections;
        EXPECT_EQ(read_format_file(prefix_ + "format.def", sections), 0);
        return sections;
    }
    // The bytes write_format_lines puts into a text stream.
    std::string written(std::string_view section, std::string_view header_name, int part,
                        int count) {
        Stream out = open_stream(prefix_ + "out", "w");
        EXPECT_EQ(write_format_lines(out, section, header_name, part, count), 0);
        // Closing comes before the file is read again, so that no bytes are still held in the
        // stream.
        close_stream(out);
        std::ifstream in(prefix_ + "out", std::ios::binary);
        return {std::istreambuf_iterator<char>(in), {}};
    }
    std::string prefix_;  // the test's directory, with its "/"
};

struct SectionCase {
    const char* what;
    std::string contents;
    std::string head;
    std::string foot;
};

TEST_F(FormatFile, ReadsTheSections) {
    const std::string long_line(300, 'x');
    // Each key gets one line to match: in "neither key", "Subject" uses up the turn of @@TOP and
    // "more" that of @@BOTTOM, so the real @@BOTTOM is never reached. A section stops at an "@"
    // that begins a line; after a foot, that line must be @@BOTTOM again, which refills the foot,
    // or the foot is emptied. At the end of the file the last character is overwritten by the line
    // end, so "/EX" becomes "/E\n". A section of 254 characters and a line end fits; one more
    // fills the store of 256 and is cut.
    const SectionCase cases[] = {
        {"the usual file", "@@TOP\r\nSubject %o part %p of %q\r\n@@BOTTOM\r\n/EX\r\n",
         "Subject %o part %p of %q\n", "/EX\n"},
        {"keys in any case, LF line ends", "@@top\nhead\n@@Bottom\nfoot\n", "head\n", "foot\n"},
        {"no line end at the end", "@@TOP\nhead\n@@BOTTOM\n/EX", "head\n", "/E\n"},
        {"empty head", "@@TOP\n@@BOTTOM\nfoot\n", "", "foot\n"},
        {"no @@BOTTOM", "@@TOP\nhead one\nhead two\n", "head one\nhead two\n", ""},
        {"neither key", "Subject\nmore\n@@BOTTOM\nfoot\n", "", ""},
        {"no @@TOP, second line @@BOTTOM", "junk\n@@BOTTOM\nfoot\n", "", "foot\n"},
        {"key with trailing text", "@@TOP \nhead\n@@BOTTOM\nfoot\n", "", ""},
        {"a later @@BOTTOM starts the foot anew", "@@TOP\nh\n@@BOTTOM\nf1\n@@BOTTOM\nf2\n", "h\n",
         "f2\n"},
        {"another @ line empties the foot", "@@TOP\nh\n@@BOTTOM\nf1\n@note\nf2\n", "h\n", ""},
        {"an @ inside a line is text", "@@TOP\nmail@host\n@@BOTTOM\n", "mail@host\n", ""},
        {"Ctrl-Z ends the file", "@@TOP\nh\n@@BOTTOM\nfoot\n\x1Ajunk\n", "h\n", "foot\n"},
        {"overlong head", "@@TOP\n" + long_line + "\n@@BOTTOM\nfoot\n",
         std::string(254, 'x') + "\n", "foot\n"},
        {"255 characters are kept", "@@TOP\n" + std::string(254, 'y') + "\n@@BOTTOM\n",
         std::string(254, 'y') + "\n", ""},
        {"256 characters are cut", "@@TOP\n" + std::string(255, 'y') + "\n@@BOTTOM\nf\n",
         std::string(254, 'y') + "\n", "f\n"},
        {"overlong foot", "@@TOP\n@@BOTTOM\n" + long_line + "\n", "", std::string(254, 'x') + "\n"},
        {"empty file", "", "", ""},
    };
    for (const SectionCase& c : cases) {
        SCOPED_TRACE(c.what);
        const FormatSections sections = read_sections(c.contents);
        EXPECT_EQ(sections.head, c.head);
        EXPECT_EQ(sections.foot, c.foot);
    }
}

TEST_F(FormatFile, AMissingFileIsRefused) {
    FormatSections sections;
    testing::internal::CaptureStdout();
    EXPECT_EQ(read_format_file(prefix_ + "missing.def", sections), kNotFound);
    EXPECT_EQ(testing::internal::GetCapturedStdout(),
              "\a\n'" + prefix_ + "missing.def': Can't open. Break.\n");
}

struct PlaceholderCase {
    const char* section;
    const char* header_name;
    int part;
    int count;
    const char* bytes;
};

TEST_F(FormatFile, WritesPlaceholdersAndLineEnds) {
    // Capital P and Q give hexadecimal of two digits, small ones decimal: part 10 is "0a" within
    // %n but "10" for %p. A name without a dot, such as README, is its own stem. An unknown
    // selector is kept with its "%", and a "%" right before the line end stays text, so the line
    // end is still converted.
    const PlaceholderCase cases[] = {
        {"Subject %o part %p of %q\n", "FILE.TXT", 2, 3, "Subject file.txt part 2 of 3\r\n"},
        {"%N %O %P %Q\n", "FILE.TXT", 1, 3, "FILE.P01 FILE.TXT 01 03\r\n"},
        {"%n %o %p %q\n", "FILE.TXT", 10, 12, "file.p0a file.txt 10 12\r\n"},
        {"%N %n %O %o\n", "README", 1, 1, "README.P01 readme.p01 README readme\r\n"},
        {"%p%q\n", "FILE.TXT", 1, 3, "13\r\n"},
        {"%Z and 100%%\n", "FILE.TXT", 1, 3, "%Z and 100%\r\n"},
        {"50%\n", "FILE.TXT", 1, 3, "50%\r\n"},
        {"%P/%Q\n", "F", 255, 255, "FF/FF\r\n"},
        {"two\nlines\n", "F", 1, 1, "two\r\nlines\r\n"},
        {"", "F", 1, 1, ""},
    };
    for (const PlaceholderCase& c : cases) {
        SCOPED_TRACE(c.section);
        EXPECT_EQ(written(c.section, c.header_name, c.part, c.count), c.bytes);
    }
    // Now each "\n" of the section goes out as a bare "\r", with no "\n" left for the text stream
    // to turn into "\r\n" as in the cases above.
    g_line_sep = '\r';
    EXPECT_EQ(written("Subject %n\n/EX\n", "FILE.TXT", 2, 3), "Subject file.p02\r/EX\r");
}

TEST_F(FormatFile, AFailedWriteEndsTheProgram) {
    // On Linux this device opens normally but fails writes as if the disk were full, so the error
    // arises in writing and not in opening.
    Stream full = open_stream("/dev/full", "w");
    ASSERT_TRUE(full);
    const std::string section = std::string(20000, 'x') + "\n";
    testing::internal::CaptureStdout();
    // The program's end arrives here as a thrown Exit, which lets the test check its code; a
    // normal return counts as a failure.
    try {
        write_format_lines(full, section, "F", 1, 1);
        ADD_FAILURE() << "no exit";
    } catch (const Exit& e) {
        EXPECT_EQ(e.code, kWriteFailed);
    }
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "\a\nWrite error! Can't continue.\n");
}

}  // namespace
}  // namespace tamix
