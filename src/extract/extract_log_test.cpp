/*
 * Builds small terminal logs in memory, runs extract_from_log on them and compares both the
 * printed table and the files left on disk. The builder functions make single lines, lines() joins
 * them with a chosen line end, and the fixture's extract() writes the result to "log", runs the
 * extractor and hands back its output. Built framing and data lines have 69 characters and are
 * written with CR LF, so the expected sizes are multiples of 71. The fixture tests share the
 * process's current directory, the captured standard output and g_assume_yes. A last test needs no
 * files and checks holds_received_mark alone.
 */
#include "extract/extract_log.hpp"

#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "code/encoded_line.hpp"
#include "util/exit_code.hpp"
#include "util/switches.hpp"
#include "util/temp_dir_test.hpp"

namespace tamix {
namespace {

namespace fs = std::filesystem;

// The text names the log 'log', the name extract() uses, so a test that reads another log must
// spell its banner out.
const std::string kBanner =
    "\n--------------------\nTAMIX file extractor\n--------------------\n"
    "\nScanning 'log' for TAMIX-files.\n\n"
    "File         Length Lines\n------------ ------ -----\n";

// A header line of 69 characters as the encoder frames a part, with its check digit and
// line CRC: a header that fails them starts no file.
std::string header(int part, int count, const std::string& name) {
    // The formatted text is 62 characters plus the closing zero, as long as each field keeps its
    // width; cutting the name to 12 characters is part of that.
    char text[80];
    std::snprintf(text, sizeof text, " go_tm. %03d of %03d %-12s %07ld %04X %03X (TAMIX v2.1) ",
                  part, count, name.substr(0, 12).c_str(), 1000L, 16 * 64, 16);
    // 62 characters of text and 4 block bytes make 66; the three check characters complete the 69.
    return finish_framing_line(std::string(text) + "\xB0\xB1\xB2\xDB");
}

// A framing line of any text of at most 62 characters, with its checks.
std::string framed(std::string text) {
    // Pads a short text with blanks and cuts a long one, so that the block bytes stand at the same
    // column as in header().
    text.resize(62, ' ');
    return finish_framing_line(text + "\xB0\xB1\xB2\xDB");
}

// The last three characters are fixed and not worked out from the text, unlike those of header()
// and framed(). The tests still expect a part closed by such a line to count as complete, without
// the "-" of a cut-off file.
std::string footer(const std::string& text) {
    std::string line = text;
    line.resize(62, ' ');
    return line + "\xB0\xB1\xB2\xDB" + "m#Q";
}

// 64 equal characters and a fixed tail of 5 give the 69 characters of a framing line, so each line
// of a part adds 71 bytes to the expected length.
std::string data_line(char c) {
    return std::string(64, c) + "5%x!s";
}

// Joins lines with the given line end after each.
std::string lines(const std::vector<std::string>& list, const std::string& end) {
    std::string text;
    for (const std::string& line : list) text += line + end;
    return text;
}

class ExtractLog : public TempDirTest {
protected:
    void SetUp() override {
        TempDirTest::SetUp();
        // The run happens one level down, so that a file written beside it would show.
        fs::create_directory(dir_ / "run");
        // The extractor is given relative names, so the directory of the process decides where its
        // files land. Tests look at dir_ itself to see whether anything was written one level up.
        fs::current_path(dir_ / "run");
    }

    // Extracts from the log "log" and returns what was printed.
    static std::string extract(const std::string& log,
                               const std::optional<std::string>& filter = std::nullopt) {
        // Replaces the log of an earlier call but leaves extracted files in place, so a test that
        // calls this repeatedly must clear the directory itself if it needs a fresh one.
        write_raw("log", log);
        testing::internal::CaptureStdout();
        const int result = extract_from_log("log", filter);
        std::string out = testing::internal::GetCapturedStdout();
        // EXPECT and not ASSERT, because ASSERT returns without a value and cannot stand in a
        // function that returns a string. A run meant to fail is called directly by its test
        // instead.
        EXPECT_EQ(result, 0);
        return out;
    }
    // The files of the run directory but the log.
    static std::vector<std::string> files() {
        std::vector<std::string> names;
        for (const auto& entry : fs::directory_iterator(".")) {
            if (entry.path().filename() != "log") names.push_back(entry.path().filename().string());
        }
        // A directory iterator gives its entries in no fixed order; sorting lets tests compare
        // with a plain list in byte order, where "." comes before "_" and letters.
        std::sort(names.begin(), names.end());
        return names;
    }
};

TEST_F(ExtractLog, PartFilesWithAnyLineEnds) {
    const std::string p1 = lines({header(1, 3, "FOO.TXT"), data_line('A'), data_line('B'),
                                  footer(" stop_tm. (FOO.P01/03) [1A2B]")},
                                 "\r\n");
    const std::string p2 = lines(
        {header(2, 3, "FOO.TXT"), data_line('C'), footer(" stop_tm. (FOO.P02/03) [1A2B]")}, "\n");
    // Part 3 lost the blank in front of its header line and came with lone CRs.
    const std::string p3 = lines({header(3, 3, "FOO.TXT").substr(1), data_line('D'),
                                  footer(" stop_tm. (FOO.P03/03) [1A2B]")},
                                 "\r");
    // The three line ends share one log, with noise around the parts. The stop line between parts
    // 2 and 3 belongs to no open file and must neither produce a file nor disturb the next one.
    const std::string out = extract("*** connected\r\nnoise\r\n" + p1 + "bbs> list\n" + p2 +
                                    " stop_tm. outside\n" + p3 + "bye\n");
    // Part 1 has 4 lines of 71 bytes, which is 284; parts 2 and 3 have 3 lines each, which is 213.
    // The lengths are those of the files written, not of the log, where the line ends of parts 2
    // and 3 are shorter.
    EXPECT_EQ(out, kBanner +
                       "foo.p01         284     4\n"
                       "foo.p02         213     3\n"
                       "foo.p03         213     3\n"
                       "------------ ====== -----\n      Total:    710\n\nAll done!\n");
    EXPECT_EQ(read("foo.p01"), p1);
    auto crlf = [](std::vector<std::string> list) { return lines(list, "\r\n"); };
    EXPECT_EQ(read("foo.p02"), crlf({header(2, 3, "FOO.TXT"), data_line('C'),
                                     footer(" stop_tm. (FOO.P02/03) [1A2B]")}));
    // The blank missing from the header in the log is back in the file, which is why its length
    // equals that of part 2.
    EXPECT_EQ(read("foo.p03"), crlf({header(3, 3, "FOO.TXT"), data_line('D'),
                                     footer(" stop_tm. (FOO.P03/03) [1A2B]")}));
}

TEST_F(ExtractLog, NamesOfPartFiles) {
    // The part number becomes two lower-case hex digits after "p": 10 gives p0a and 255 gives pff.
    // A single part, 1 of 1, gets "tmx" instead. Only 12 characters of the long name reach the
    // header, and its stem comes out as the 8 characters "archive_".
    const struct {
        std::string start;
        const char* name;
    } cases[] = {
        {header(1, 1, "FOO.TXT"), "foo.tmx"},
        {header(10, 12, "FOO.TXT"), "foo.p0a"},
        {header(255, 255, "ARCHIVE.TAR.GZ"), "archive_.pff"},
        {header(2, 3, "NOEXT"), "noext.p02"},
        {framed(" go_tm. 001 of 002 SHORT").substr(1), "short.p01"},  // lost its blank
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Clears the log and the file of the case before, so that files() shows the one name this
        // case made; extract() writes the log anew.
        for (const auto& entry : fs::directory_iterator(".")) fs::remove(entry.path());
        const std::string out = extract(c.start + "\r\n");
        // The name column is 12 wide and a blank follows, so name and padding make 13 characters.
        // This keeps "foo.tmx" from matching as part of a longer name.
        EXPECT_NE(out.find(std::string(c.name) + std::string(13 - std::strlen(c.name), ' ')),
                  std::string::npos)
            << out;
        EXPECT_EQ(files(), std::vector<std::string>{c.name});
    }
}

TEST_F(ExtractLog, CutOffAndOpenFilesAreMarked) {
    const std::string p1 = lines({header(1, 2, "FOO.TXT"), data_line('A')}, "\r\n");
    const std::string p2 = lines({header(2, 2, "FOO.TXT"), data_line('B'), data_line('C')}, "\r\n");
    // Part 1 is ended by the header of part 2, and part 2 by the end of the log. Both are kept and
    // marked with "-" after the line count.
    EXPECT_EQ(extract(p1 + p2),
              kBanner +
                  "foo.p01         142     2 -\n"
                  "foo.p02         213     3 -\n"
                  "------------ ====== -----\n      Total:    355\n\nAll done!\n");
    EXPECT_EQ(read("foo.p01"), p1);
    EXPECT_EQ(read("foo.p02"), p2);
}

TEST_F(ExtractLog, ALineBeginningWithGoEndsTheFile) {
    // The word after "go_" is no known kind and has no blank before it, yet it closes the part.
    // The data line and the footer after it are dropped, leaving 2 lines of 71 bytes.
    const std::string log = lines({header(1, 2, "FOO.TXT"), data_line('A'), "go_somewhere",
                                   data_line('B'), footer(" stop_tm. (FOO.P01/02) [0]")},
                                  "\n");
    EXPECT_EQ(extract(log), kBanner +
                                "foo.p01         142     2 -\n"
                                "------------ ====== -----\n      Total:    142\n\nAll done!\n");
}

TEST_F(ExtractLog, ReportsCorrectionsAndInfoFiles) {
    const std::string report = lines({" go_text. FOO.ERR", "TAMIX error report: FOO.TXT 010 1000",
                                      "01", "005 FFF", "[0]", "00", "CRC 1234", " stop_text."},
                                     "\n");
    const std::string correction =
        lines({" go_text. FOO.COR", "TAMIX correction: FOO.TXT", " stop_text."}, "\n");
    const std::string long_line(100, 'x');
    const std::string info =
        lines({" go_info. README.TXT", "hello", long_line, " stop_info."}, "\r\n");
    // Takes the first name a report would get, so the two reports must move on to foo.e01 and
    // foo.e02. The corrections meet the same rule within the run: the first one gets foo.cor, the
    // second foo.c01.
    write_raw("foo.err", "already here");
    // The NOTES.TXT block opens with go_text but ends in neither .ERR nor .COR; it gets no file
    // and no row in the table.
    const std::string out = extract(report + correction + info + " go_text. NOTES.TXT\nnot kept\n" +
                                    report + correction);
    // The line of 100 characters comes in two pieces and counts as one line.
    EXPECT_EQ(out, kBanner +
                       "foo.e01         102     8\n"
                       "foo.cor          59     3\n"
                       "readme.txt      109     2\n"
                       "foo.e02         102     8\n"
                       "foo.c01          59     3\n"
                       "------------ ====== -----\n      Total:    431\n\nAll done!\n");
    auto crlf = [](const std::string& text) {
        std::string with_cr;
        for (const char c : text) with_cr += c == '\n' ? std::string("\r\n") : std::string(1, c);
        return with_cr;
    };
    EXPECT_EQ(read("foo.err"), "already here");
    EXPECT_EQ(read("foo.e01"), crlf(report));
    EXPECT_EQ(read("foo.e02"), crlf(report));
    EXPECT_EQ(read("foo.c01"), crlf(correction));
    // An info file loses its go and stop lines, while reports and corrections keep theirs. That
    // leaves 7 bytes for "hello" and 102 for the long line, 109 in all.
    EXPECT_EQ(read("readme.txt"), "hello\r\n" + long_line + "\r\n");
    EXPECT_EQ(files(), (std::vector<std::string>{"foo.c01", "foo.cor", "foo.e01", "foo.e02",
                                                 "foo.err", "readme.txt"}));
}

TEST_F(ExtractLog, TheRestOfALongLineNeitherStartsNorStops) {
    // A report whose title, carrying a long name, runs past 80 characters; a log that cut
    // its line there would show its rest as " stop_..." or " go_..." at the start of a piece.
    const struct {
        const char* what;
        std::string rest;
    } cases[] = {{"stop", " stop_watch results.txt/ 9000"}, {"go", " go_kart.txt/ 9000"}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        for (const auto& entry : fs::directory_iterator(".")) fs::remove(entry.path());
        std::string title = "TAMIX error report: RESULTS.TXT 08A /Race day";
        // The title has 45 characters so far, so 35 dots bring it to 80 and the tempting text
        // begins exactly where the second piece of the line does.
        title += std::string(80 - title.size(), '.') + c.rest;
        const std::string report = lines({" go_text. RESULTS.ERR", title, "01", "005 FFF", "[0]",
                                          "00", "CRC 1234", " stop_text."},
                                         "\r\n");
        extract(report);
        EXPECT_EQ(files(), std::vector<std::string>{"results.err"});
        EXPECT_EQ(read("results.err"), report);
    }
}

TEST_F(ExtractLog, NameFilter) {
    const std::string log = lines(
        {" go_text. BAR.ERR", "x", " stop_text.", " go_text. FOO.ERR", "y", " stop_text."}, "\n");
    // The filter ignores letter case. A file that does not match is still listed, with dashes for
    // its length, but is not written and adds nothing to the total.
    EXPECT_EQ(extract(log, "FoO"),
              kBanner +
                  "bar.err      ------ -----\n"
                  "foo.err          35     3\n"
                  "------------ ====== -----\n      Total:     35\n\nAll done!\n");
    EXPECT_EQ(files(), std::vector<std::string>{"foo.err"});
    // Files seen but all filtered out give another closing message than a log without any file,
    // and neither prints a total.
    EXPECT_EQ(extract(log, "baz"), kBanner +
                                       "bar.err      ------ -----\n"
                                       "foo.err      ------ -----\n"
                                       "No matching files found....\n");
    EXPECT_EQ(extract("nothing here\n"), kBanner + "No files found....\n");
}

TEST_F(ExtractLog, NamesFromTheLogStayInTheDirectory) {
    const std::vector<std::string> starts = {
        " go_text. ../../x.ERR",
        " go_text. /etc/x.ERR",
        " go_info. ../../../../../tmp/pwned",
        " go_info. .hidden",
        std::string(" go_info. a\x01\x1b\xff.b\x07"),
        " go_info. " + std::string(300, 'n'),
        // Headers that pass their checks start files; their names are still made safe.
        framed(" go_tm. 001 of 002 ../../../etc/pass.wd 0001000"),
        framed(" go_tm. 001 of 002 /x 0001000"),
        " go_tm. 001 of 002 ../../unchecked 0001000",
        " go_tm. 000 of 002 ZERO.TXT",
        " go_tm. 999 of 002 BIG.TXT",
        " go_tm. abc of 002 WORD.TXT",
        " go_tm. 001 of",
        " go_tm.",
        " go_info.",
        " go_text.",
    };
    std::string log;
    for (const std::string& start : starts) log += start + "\nline\n";
    const std::string out = extract(log);
    // Half of the 16 starts give a file. Slashes, leading dots, control bytes and the byte 0xFF
    // each turn into "_", and names are cut to 12 characters first: "../../../etc" splits at its
    // last dot into a stem of 7 characters, hence "_______.p01". The part headers without valid
    // checks and the starts without a name give nothing.
    EXPECT_EQ(files(),
              (std::vector<std::string>{"_.hidden", "_______.p01", "__________._", "______x.err",
                                        "_etc_x.err", "_x.p01", "a___.b_", "nnnnnnnnnnnn"}));
    // Nothing was written beside the run directory.
    std::vector<std::string> top;
    for (const auto& entry : fs::directory_iterator(dir_))
        top.push_back(entry.path().filename().string());
    EXPECT_EQ(top, std::vector<std::string>{"run"});
    EXPECT_NE(out.find("All done!"), std::string::npos);
}

TEST_F(ExtractLog, RandomBytes) {
    // The fixed seed makes a failure repeatable. About a quarter of the picks are pieces of real
    // marks, since plain random bytes would hardly ever form a start line.
    std::mt19937 gen(7);
    for (int round = 0; round < 20; ++round) {
        std::string log;
        const char* words[] = {" go_", "go_",    "tm. ", "text. ", "info. ", " stop_", ".ERR",
                               ".COR", "of 001", "\r",   "\n",     "/",      ".."};
        for (int i = 0; i < 2000; ++i) {
            if (gen() % 4 == 0) {
                log += words[gen() % std::size(words)];
            } else {
                log += static_cast<char>(gen() % 256);
            }
        }
        extract(log);
    }
    std::vector<std::string> top;
    for (const auto& entry : fs::directory_iterator(dir_))
        top.push_back(entry.path().filename().string());
    EXPECT_EQ(top, std::vector<std::string>{"run"});
}

TEST_F(ExtractLog, AFileThatCannotBeCreatedIsSkipped) {
    // A directory of the same name makes creating the file fail on any platform and for any user,
    // which file permissions would not. The next part must still come out, and the total counts it
    // alone.
    fs::create_directory("foo.p01");
    const std::string log =
        lines({header(1, 2, "FOO.TXT"), data_line('A'), footer(" stop_tm. (FOO.P01/02) [0]"),
               header(2, 2, "FOO.TXT"), footer(" stop_tm. (FOO.P02/02) [0]")},
              "\n");
    EXPECT_EQ(extract(log), kBanner +
                                "foo.p01      \aCan't create this file. Not extracted.\n"
                                "foo.p02         142     2\n"
                                "------------ ====== -----\n      Total:    142\n\nAll done!\n");
}

TEST_F(ExtractLog, TheLogItselfIsNeverWritten) {
    const std::string log = lines({header(1, 2, "FOO.TXT"), data_line('A')}, "\r\n");
    // The log holds a part whose output name is the log's own name. Writing it would destroy the
    // input while it is being read, so the log must be unchanged afterwards.
    write_raw("foo.p01", log);
    testing::internal::CaptureStdout();
    EXPECT_EQ(extract_from_log("foo.p01", std::nullopt), 0);
    EXPECT_EQ(testing::internal::GetCapturedStdout(),
              "\n--------------------\nTAMIX file extractor\n--------------------\n"
              "\nScanning 'foo.p01' for TAMIX-files.\n\n"
              "File         Length Lines\n------------ ------ -----\n"
              "foo.p01      \aThis is the log itself. Not extracted.\n"
              "------------ ====== -----\n      Total:      0\n\nAll done!\n");
    EXPECT_EQ(read("foo.p01"), log);
}

TEST_F(ExtractLog, ExistingFilesAreOverwrittenWithAssumeYes) {
    g_assume_yes = true;
    write_raw("foo.tmx", "old");
    const std::string log =
        lines({header(1, 1, "FOO.TXT"), footer(" stop_tm. (FOO.TMX) [0]")}, "\r\n");
    // Part files keep their fixed name and replace an existing file, unlike reports, which move on
    // to a numbered name.
    EXPECT_EQ(extract(log), kBanner +
                                "\a\nExisting 'foo.tmx' overwritten with new file.\n"
                                "foo.tmx         142     2\n"
                                "------------ ====== -----\n      Total:    142\n\nAll done!\n");
    EXPECT_EQ(read("foo.tmx"), log);
}

TEST_F(ExtractLog, FailuresEndTheRun) {
    testing::internal::CaptureStdout();
    EXPECT_EQ(extract_from_log("no-such-log", std::nullopt), kNotFound);
    EXPECT_EQ(testing::internal::GetCapturedStdout(),
              "\n--------------------\nTAMIX file extractor\n--------------------\n"
              "\a\n'no-such-log': Can't open. Break.\n");
    // A full disk: no file of the log is left behind, whole or unfinished.
    g_assume_yes = true;
    // Written before the limit is set, because the log itself takes 140 bytes and would not fit in
    // 100.
    write_raw("log", lines({header(1, 1, "FOO.TXT"), footer(" stop_tm. (FOO.TMX) [0]")}, "\n"));
    const std::string log = read("log");
    TAMIX_POSIX_ONLY("resource limits (RLIMIT_FSIZE)");
    testing::internal::CaptureStdout();
    // No exit code of the run, so the check below also fails when nothing is thrown.
    int code = -1;
    try {
        // The part needs 142 bytes, so the limit of 100 is met while it is being written. The
        // inner block bounds the life of the limit to the run.
        const FileSizeLimit full(100);
        extract_from_log("log", std::nullopt);
    } catch (const Exit& e) {
        code = e.code;
    }
    const std::string out = testing::internal::GetCapturedStdout();
    EXPECT_EQ(code, kWriteFailed);
    EXPECT_TRUE(out.ends_with("\a\nWrite error. Can't continue. Break.\n")) << out;
    EXPECT_EQ(read("log"), log);
    // The one entry left is the log; a partly written foo.tmx would make it two.
    EXPECT_EQ(std::distance(fs::directory_iterator("."), fs::directory_iterator()), 1);
}

}  // namespace
}  // namespace tamix

namespace tamix {
namespace {

// The marks found wherever they stand (each offset within a block of 16 and across one), in
// any letter case where the mark allows it; near misses and lone halves of a pair are not.
TEST(ReceivedMark, FoundAtEveryOffsetAndOnlyWhole) {
    std::mt19937 rng(7);
    std::string noise(80, ' ');
    // Digits only, so the noise can neither complete a mark nor hold one by chance.
    for (char& c : noise) c = static_cast<char>('0' + rng() % 10);
    for (const std::string mark : {"go_tm.", "Content-", "CONTENT-", "content-"}) {
        // Covers the first and the last place that fits. At offset 12, for example, "go_tm." fills
        // 12 to 17 and so crosses the block border at 16.
        for (size_t at = 0; at + mark.size() <= noise.size(); ++at) {
            std::string text = noise;
            text.replace(at, mark.size(), mark);
            EXPECT_TRUE(holds_received_mark(text)) << mark << " at " << at;
        }
    }
    for (const std::string miss : {"go_tn.", "go-tm.", "o_tm.", "Content", "ontent_", "_t", "t-"}) {
        for (size_t at = 0; at + miss.size() <= noise.size(); ++at) {
            std::string text = noise;
            text.replace(at, miss.size(), miss);
            EXPECT_FALSE(holds_received_mark(text)) << miss << " at " << at;
        }
    }
    EXPECT_FALSE(holds_received_mark(""));
    // The mark is the whole text, shorter than one block of 16, so it must be found without any
    // bytes around it.
    EXPECT_TRUE(holds_received_mark("go_tm."));
}

}  // namespace
}  // namespace tamix
