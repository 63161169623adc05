/*
 * Joins small error reports on disk and compares the printed text, the returned code and the bytes
 * left behind. A test writes its input with write_report or write_raw, runs join, then compares
 * the first report with what report() builds from a title and a body; because both come from the
 * same writer and sealer, the checksum never has to be spelled out. Refused or failed joins are
 * checked the other way round: the first report is read beforehand and must be byte for byte the
 * same afterwards. The series tests call join_report_series directly and capture its output
 * themselves. File names are relative to the current directory, apart from the one test that needs
 * a second file system.
 */
#include "join/join_reports.hpp"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

#include "code/checksum_trailer.hpp"
#include "code/code_tables.hpp"
#include "util/exit_code.hpp"
#include "util/line_io.hpp"
#include "util/switches.hpp"
#include "util/temp_dir_test.hpp"

namespace tamix {
namespace {

namespace fs = std::filesystem;

// Runs every test in a fresh directory of its own.
class JoinReports : public TempDirTest {
protected:
    // A report as the report writer makes it (CR LF line ends), sealed unless told not to.
    static void write_report(const std::string& path, const std::string& title,
                             const std::string& body, bool seal = true) {
        // The name in the start line is the title's short name cut at its first dot or blank, so
        // "DATA.BIN 08A 20000" gives "DATA.ERR" and "X 010 9" gives "X.ERR". It does not follow
        // path: the join too builds its start line from the title, so a file called a.err still
        // begins with the title's name.
        const std::string stem = title.substr(0, title.find_first_of(". "));
        // The body stands directly before the closing "00", so it has to be empty or end in a line
        // feed of its own; otherwise its last token would run together with the "00".
        std::string text = " go_text. " + stem + ".ERR\nTAMIX error report: " + title + "\n" +
                           body + "00\n________\n stop_text.\n";
        // The CR is put in by hand before each LF, so the text has CR LF ends whatever g_line_sep
        // holds at the time.
        std::string crlf;
        for (const char c : text) {
            if (c == '\n') crlf += '\r';
            crlf += c;
        }
        write_raw(path, crlf);
        if (seal) {
            // ASSERT_EQ returns from the function it stands in and compiles only where that
            // returns void, which is why write_report hands nothing back. A failure here ends
            // write_report but not the test that called it.
            ASSERT_EQ(crc_trailer(path, "TA", "00\n", false), 0);
        }
    }
    // Gives the complete sealed text that a joined report should have. It goes through a scratch
    // file because the sealer works on files; the file is removed again so that it does not linger
    // among the reports of the test.
    static std::string report(const std::string& title, const std::string& body) {
        write_report("expected.tmp", title, body);
        std::string text = read("expected.tmp");
        std::remove("expected.tmp");
        return text;
    }
    // Runs the join and returns what it printed.
    static std::string join(const std::string& first, const std::string& second, int& result) {
        // The join prints through C stdio, which this capture catches along with anything the
        // functions below it print. The code comes back through result, so that one call yields
        // both.
        testing::internal::CaptureStdout();
        result = join_reports(first, second);
        return testing::internal::GetCapturedStdout();
    }
};

// Each row gives two reports and the title and lists of their union. In "example" part 1 marks 005
// and 010 from the first report and 010 and 011 from the second, which come out once each and in
// ascending order; part 2 is in the second report only and is taken over whole.
TEST_F(JoinReports, MergesTheLineListsOfTwoReports) {
    // Tokens are hexadecimal. Rows of 18 run from 000 to 011, so with exactly 18 lines the FFF
    // moves to a row of its own, and with 20 it follows 013. Token 200 is 512, one beyond the
    // table of kMarks entries, and is dropped, while 1FF is 511, the last entry. The stamps [1F]
    // and [01F] are equal because they are compared as numbers.
    const struct {
        const char* what;
        std::string first_title, first_body, second_title, second_body;
        std::string joined_title, joined_body;
    } cases[] = {
        {"example", "DATA.BIN 08A 20000", "01\n005 010 FFF\n", "DATA.BIN 08A 20000",
         "01\n010 011 FFF\n02\n003 FFF\n", "DATA.BIN 08A 20000",
         "01\n005 010 011 FFF\n02\n003 FFF\n"},
        {"unsorted and repeated", "A.B 010 99", "01\n00A 003 003 001 FFF\n", "A.B 010 99",
         "01\n003 00a FFF\n03\n002 000 FFF\n", "A.B 010 99",
         "01\n001 003 00A FFF\n03\n000 002 FFF\n"},
        {"empty parts are left out", "A.B 010 99", "01\nFFF\n02\n001 FFF\n", "A.B 010 99",
         "01\nFFF\n04\nFFF\n", "A.B 010 99", "02\n001 FFF\n"},
        {"time stamp of the second only", "A.B 010 99", "01\n001 FFF\n", "A.B 010 99",
         "02\n001 FFF\n[2A5B3C4D]\n", "A.B 010 99", "01\n001 FFF\n02\n001 FFF\n[2A5B3C4D]\n"},
        {"equal time stamps", "A.B 010 99", "01\n001 FFF\n[1F]\n", "A.B 010 99", "[01F]\n",
         "A.B 010 99", "01\n001 FFF\n[1F]\n"},
        {"length and long name of the second", "A.B 010", "01\n001 FFF\n",
         "A.B 010 /A long name.b/ 99", "", "A.B 010 /A long name.b/ 99", "01\n001 FFF\n"},
        {"a long name kept whole", "FIELD_DA.GZ 08A /Field Day log 2026.tar.gz/ 20000",
         "01\n001 FFF\n", "FIELD_DA.GZ 08A 20000", "02\n003 FFF\n",
         "FIELD_DA.GZ 08A /Field Day log 2026.tar.gz/ 20000", "01\n001 FFF\n02\n003 FFF\n"},
        {"a long name of 60", "A.B 010", "", "A.B 010 /" + std::string(60, 'n') + "/ 99",
         "01\n001 FFF\n", "A.B 010 /" + std::string(60, 'n') + "/ 99", "01\n001 FFF\n"},
        {"a long name over 60", "A.B 010 /" + std::string(70, 'n') + ".tar.gz/ 99", "01\n001 FFF\n",
         "A.B 010 99", "", "A.B 010 /" + std::string(57, 'n') + ".gz/ 99", "01\n001 FFF\n"},
        {"nothing missing", "A.B 010 99", "FFF\n", "A.B 010 99", "", "A.B 010 99", ""},
        {"rows of 18", "A.B 1FF 99",
         "01\n000 001 002 003 004 005 006 007 008 009 00A 00B 00C 00D 00E 00F 010 011 FFF\n"
         "02\n000 001 002 003 004 005 006 007 008 009 00A 00B 00C 00D 00E 00F 010 011 FFF\n",
         "A.B 1FF 99", "02\n012 013 FFF\n", "A.B 1FF 99",
         "01\n000 001 002 003 004 005 006 007 008 009 00A 00B 00C 00D 00E 00F 010 011\nFFF\n"
         "02\n000 001 002 003 004 005 006 007 008 009 00A 00B 00C 00D 00E 00F 010 011\n"
         "012 013 FFF\n"},
        {"the time stamp behind part 255", "A.B 010 99", "FF\n001 FFF\n[77]\n", "A.B 010 99",
         "01\n002 FFF\n", "A.B 010 99", "01\n002 FFF\nFF\n001 FFF\n[77]\n"},
        {"tokens beyond the table and over-long tokens", "A.B 1FF 99",
         "01\n200 1FF 0000000000000000000000000000000000000000000000000000000000000000000000000000"
         "000000000000000000000000000000000000000000000000000000000000000000000007 FFF\n",
         "A.B 1FF 99",
         "01\nFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFF 12345 FFF\n",
         "A.B 1FF 99", "01\n007 1FF FFF\n"},
    };
    // Both reports are written anew for each row, since a join replaces a.err and the next row
    // would otherwise start from the previous union.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        write_report("a.err", c.first_title, c.first_body);
        write_report("a.e01", c.second_title, c.second_body);
        const std::string second_before = read("a.e01");
        int result = -1;
        const std::string out = join("a.err", "a.e01", result);
        EXPECT_EQ(result, 0);
        EXPECT_EQ(out, "'a.e01' has been joined to 'a.err'.\n");
        // Compares whole files, so the start line, the title with its filled gaps, the row breaks,
        // the stamp and the checksum trailer are all covered.
        EXPECT_EQ(read("a.err"), report(c.joined_title, c.joined_body));
        EXPECT_EQ(read("a.e01"), second_before);
        EXPECT_FALSE(fs::exists("tamix.tmp"));
    }
}

TEST_F(JoinReports, EndsAReportThatStopsInsideAList) {
    write_report("a.err", "A.B 010 99", "01\n001 FFF\n");
    // Unsealed, and its list runs into the end line "00" (read as line 0) and the end.
    write_raw("b.err", "TAMIX error report: A.B 010 99\n02\n003 004\n00\n");
    int result = -1;
    const std::string out = join("a.err", "b.err", result);
    EXPECT_EQ(result, 0);
    EXPECT_NE(out.find("'b.err': no CRC found."), std::string::npos);
    // The tokens after part 2 are 003, 004 and 00, then the input ends. read_line_list marks 3, 4
    // and 0 before it sets the part to kEnded, and merge_lists still writes the marks gathered so
    // far, hence 000 in the result.
    EXPECT_EQ(read("a.err"), report("A.B 010 99", "01\n001 FFF\n02\n000 003 004 FFF\n"));
}

TEST_F(JoinReports, TheRestOfALongTitleLineIsNoToken) {
    // The title line is read whole: its long name and the length behind it are kept, and
    // whatever follows on the line beyond the 80th character is not read as a part list.
    const std::string title = "A.B 010 /" + std::string(60, 'n') + "/ 99 01 005 FFF";
    write_report("a.err", title, "01\n001 FFF\n");
    write_report("b.err", "A.B 010 99", "");
    int result = -1;
    join("a.err", "b.err", result);
    EXPECT_EQ(result, 0);
    // If the tail of the title line were read as tokens, 01 would open part 1 and 005 would turn
    // up in its list. The expected title also ends at the length 99, as the joined title is
    // composed afresh from its fields.
    EXPECT_EQ(read("a.err"), report("A.B 010 /" + std::string(60, 'n') + "/ 99", "01\n001 FFF\n"));
}

TEST_F(JoinReports, WithSeparatorCrEveryLineEndsInCr) {
    // A global that the output side reads; the inputs keep their CR LF text, so this also shows
    // that the line ends of the result do not depend on those of the reports joined.
    g_line_sep = '\r';
    write_report("a.err", "A.B 010 99", "01\n001 FFF\n[5]\n");
    write_report("b.err", "A.B 010 99", "");
    int result = -1;
    join("a.err", "b.err", result);
    EXPECT_EQ(result, 0);
    // The checksum does not depend on the line ends, so the sealed texts differ only there.
    std::string expected = report("A.B 010 99", "01\n001 FFF\n[5]\n");
    // Each round finds a CR LF pair and erases its second character, leaving the CR, until no pair
    // remains.
    for (size_t at; (at = expected.find("\r\n")) != std::string::npos;) expected.erase(at + 1, 1);
    EXPECT_EQ(read("a.err"), expected);
}

// The rows up to the last are refused by same_source before any output is created. Differing
// stamps come to light only after the lists are merged, because a stamp stands behind them; by
// then the new file is written, but it is not yet committed over the first report.
TEST_F(JoinReports, RefusesReportsOfAnotherFile) {
    const std::string different =
        "\aThe two error reports do not refer to the same original file!\nBreak.\n";
    const std::string stamps =
        "\aThe two error reports do not refer to the same original file!\n"
        "The timestamps contained are different!\nBreak.\n";
    // The two rows with a length behind a long name matter because a length of 0 counts as unknown
    // and matches anything: if the parser lost 20001 behind the name, the reports would be joined
    // instead of refused.
    const struct {
        const char* what;
        std::string first_title, first_body, second_title, second_body, message;
    } cases[] = {
        {"short name in another case", "DATA.BIN 08A 99", "", "data.bin 08A 99", "", different},
        {"lines per part", "DATA.BIN 08A 99", "", "DATA.BIN 08B 99", "", different},
        {"file length", "DATA.BIN 08A 99", "", "DATA.BIN 08A 98", "", different},
        {"file length behind long names of 60",
         "FIELD_DA.GZ 08A /" + std::string(60, 'n') + "/ 20000", "",
         "FIELD_DA.GZ 08A /" + std::string(60, 'n') + "/ 20001", "", different},
        {"file length behind a long name over 60", "FIELD_DA.GZ 08A 20000", "",
         "FIELD_DA.GZ 08A /" + std::string(90, 'n') + "/ 20001", "", different},
        {"time stamps", "DATA.BIN 08A 99", "01\n001 FFF\n[1234]\n", "DATA.BIN 08A 99", "[1235]\n",
         stamps},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        write_report("a.err", c.first_title, c.first_body);
        write_report("b.err", c.second_title, c.second_body);
        const std::string before = read("a.err");
        int result = -1;
        EXPECT_EQ(join("a.err", "b.err", result), c.message);
        EXPECT_EQ(result, kDifferentFiles);
        EXPECT_EQ(read("a.err"), before);
        EXPECT_FALSE(fs::exists("tamix.tmp"));
    }
}

TEST_F(JoinReports, RefusesBrokenReports) {
    write_report("good.err", "A.B 010 99", "01\n001 FFF\n");
    write_report("corrupt.err", "A.B 010 99", "01\n001 FFF\n");
    std::string text = read("corrupt.err");
    // The first "001" is the entry in the list of part 1, which becomes "201". That is still a
    // well-formed token, so the checksum is what gives the damage away.
    text[text.find("001")] = '2';
    write_raw("corrupt.err", text);
    write_raw("untitled.err", "just some text\n00\nCRC 0000\n");
    const struct {
        const char* name;
        std::string message;
        int code;
    } cases[] = {
        {"corrupt.err", "\a\n'corrupt.err' is corrupted. Break.\n", kBadChecksum},
        // A report that is not there is a file that cannot be opened.
        {"missing.err", "\a\n'missing.err': Can't open. Break.\n", kNotFound},
        {"untitled.err",
         "\n\aCan't calculate CRC\nString 'TAMIX error report:' not found in 'untitled.err'."
         "\nBreak.\n",
         kBadChecksum},
    };
    const std::string before = read("good.err");
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // The broken report is tried in both positions and must give the same text and code. That
        // works because the sound report is opened without a message, and because join_reports
        // looks for missing files before it opens either one.
        for (const bool second : {false, true}) {
            int result = -1;
            const std::string out =
                second ? join("good.err", c.name, result) : join(c.name, "good.err", result);
            EXPECT_EQ(out, c.message);
            EXPECT_EQ(result, c.code);
            EXPECT_EQ(read("good.err"), before);
            EXPECT_FALSE(fs::exists("tamix.tmp"));
        }
    }
}

TEST_F(JoinReports, ReadsReportsAsText) {
    // Read as text, a report ends at Ctrl-Z: the trailer (read as bytes) is found, the
    // title line is not.
    write_report("good.err", "A.B 010 99", "");
    write_report("cut.err", "A.B 010 99", "");
    write_raw("cut.err", std::string("\x1a").append(read("cut.err")));
    int result = -1;
    EXPECT_EQ(join("good.err", "cut.err", result), "\aInvalid error report: 'cut.err'\n");
    EXPECT_EQ(result, kBadChecksum);
    // A report without a trailer is joined after the notice; LF and CR line ends read alike.
    write_raw("lf.err", "TAMIX error report: A.B 010 99\n01\n003 FFF\n00\n");
    write_raw("cr.err", "TAMIX error report: A.B 010 99\r02\r004 FFF\r00\r");
    EXPECT_EQ(join("good.err", "lf.err", result),
              "\n'lf.err': no CRC found.\n(File may be corrupted or from version earlier than "
              "TAMIX v1.5)\n'lf.err' has been joined to 'good.err'.\n");
    join("good.err", "cr.err", result);
    EXPECT_EQ(result, 0);
    // The joins add up: the refused one left good.err alone, lf.err brought part 1 and cr.err part
    // 2. The result is sealed even though neither of those two had a trailer.
    EXPECT_EQ(read("good.err"), report("A.B 010 99", "01\n003 FFF\n02\n004 FFF\n"));
}

TEST_F(JoinReports, NoFixedTemporaryName) {
    // "tamix.tmp" is a name like any other: a report of that name is joined, and nothing
    // called so is made, followed or removed.
    write_report("a.err", "A.B 010 99", "01\n001 FFF\n");
    write_report("tamix.tmp", "A.B 010 99", "01\n002 FFF\n");
    const std::string before = read("tamix.tmp");
    int result = -1;
    EXPECT_EQ(join("a.err", "tamix.tmp", result), "'tamix.tmp' has been joined to 'a.err'.\n");
    EXPECT_EQ(result, 0);
    EXPECT_EQ(read("a.err"), report("A.B 010 99", "01\n001 002 FFF\n"));
    EXPECT_EQ(read("tamix.tmp"), before);
}

TEST_F(JoinReports, AFailedWriteLeavesTheFirstReport) {
    write_report("a.err", "A.B 010 99", "01\n001 FFF\n");
    write_report("b.err", "A.B 010 99", "01\n002 FFF\n");
    const std::string before = read("a.err");
    TAMIX_POSIX_ONLY("resource limits (RLIMIT_FSIZE)");
    testing::internal::CaptureStdout();
    int code = -1;
    {
        // The start line and the title alone come to more than 40 bytes, so the new report cannot
        // be completed. The braces confine the limit to the join, before the captured output is
        // fetched. The failure has to arrive as a returned code; an exception would skip the
        // assignment and fail the test.
        const FileSizeLimit full(40);
        code = join_reports("a.err", "b.err");
    }
    const std::string out = testing::internal::GetCapturedStdout();
    EXPECT_TRUE(out.ends_with("\aCan't write new error report.\nBreak.\n")) << out;
    EXPECT_EQ(code, kWriteFailed);
    EXPECT_EQ(read("a.err"), before);
    // Just a.err and b.err may remain. Counting the entries finds an abandoned output file under
    // whatever fresh name it was given, which a check for one fixed name would not.
    EXPECT_EQ(std::distance(fs::directory_iterator("."), fs::directory_iterator()), 2);
}

TEST_F(JoinReports, AFirstReportThatIsALinkIsReplacedNotWrittenThrough) {
    TAMIX_POSIX_ONLY("symbolic links");
    fs::create_directory("elsewhere");
    write_report("elsewhere/a.err", "A.B 010 99", "01\n001 FFF\n");
    const std::string outside = read("elsewhere/a.err");
    // The target is relative to the directory of the link, here the current one.
    fs::create_symlink("elsewhere/a.err", "a.err");
    write_report("b.err", "A.B 010 99", "01\n002 FFF\n");
    int result = -1;
    join("a.err", "b.err", result);
    EXPECT_EQ(result, 0);
    EXPECT_FALSE(fs::is_symlink("a.err"));
    EXPECT_EQ(read("a.err"), report("A.B 010 99", "01\n001 002 FFF\n"));
    EXPECT_EQ(read("elsewhere/a.err"), outside);
}

// A rename cannot cross file systems, so this join succeeds only if the new report is created
// beside the first one and not in the current directory.
TEST_F(JoinReports, ReplacesAFirstReportOnAnotherFileSystem) {
    TAMIX_POSIX_ONLY("/dev/shm");
    // mkdtemp writes the chosen name over the X characters, so this must be a writable array and
    // not a pointer to a literal.
    char templ[] = "/dev/shm/tamix-join-XXXXXX";
    if (mkdtemp(templ) == nullptr) GTEST_SKIP() << "no /dev/shm";
    const fs::path other = templ;
    struct stat here {
    }, there{};
    stat(".", &here);
    stat(templ, &there);
    // On a single device a rename from the current directory would work as well and the test would
    // prove nothing. The directory is removed first because GTEST_SKIP returns at once.
    if (here.st_dev == there.st_dev) {
        fs::remove_all(other);
        GTEST_SKIP() << "/dev/shm is on the same file system";
    }
    const std::string first = (other / "a.err").string();
    write_report(first, "A.B 010 99", "01\n001 FFF\n");
    write_report("b.err", "A.B 010 99", "01\n002 FFF\n");
    int result = -1;
    join(first, "b.err", result);
    EXPECT_EQ(result, 0);
    EXPECT_EQ(read(first), report("A.B 010 99", "01\n001 002 FFF\n"));
    EXPECT_FALSE(fs::exists("tamix.tmp"));
    // This directory lies outside the one the test runs in, so it is removed by hand.
    fs::remove_all(other);
}

// In the first row 3 is missing, but joining 4 sets the misses back to 0, and the search ends
// after 5 to 9. In the second row 2 to 6 make five misses, so the loop stops at 7 without looking
// whether that report exists.
TEST_F(JoinReports, SeriesAddsNumberedReportsUntilFiveAreMissing) {
    const struct {
        const char* what;
        std::vector<int> present;
        std::string joined_body;
        std::string out;
    } cases[] = {
        {"gap of one",
         {1, 2, 4},
         "01\n000 001 002 004 FFF\n",
         "'r.e01' has been joined to 'r.err'.\n'r.e02' has been joined to 'r.err'.\n"
         "'r.e04' has been joined to 'r.err'.\n"},
        {"gap of five", {1, 7}, "01\n000 001 FFF\n", "'r.e01' has been joined to 'r.err'.\n"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        // The series takes any r.eNN it finds, so a report left from the row before would be
        // joined too.
        for (const auto& entry : fs::directory_iterator(".")) fs::remove(entry.path());
        write_report("r.err", "R.DAT 010 99", "01\n000 FFF\n");
        for (const int n : c.present) {
            char name[16];
            // The number is two lower-case hexadecimal digits, as the series expects. The same
            // number serves as the listed line in the body, so the joined list tells which reports
            // were taken in.
            std::snprintf(name, sizeof name, "r.e%02x", n);
            char body[32];
            std::snprintf(body, sizeof body, "01\n%03X FFF\n", n);
            write_report(name, "R.DAT 010 99", body);
        }
        testing::internal::CaptureStdout();
        EXPECT_EQ(join_report_series("r.err", std::nullopt), 0);
        EXPECT_EQ(testing::internal::GetCapturedStdout(), c.out);
        EXPECT_EQ(read("r.err"), report("R.DAT 010 99", c.joined_body));
    }
    // Nothing to join is said, and is no success.
    for (const auto& entry : fs::directory_iterator(".")) fs::remove(entry.path());
    write_report("r.err", "R.DAT 010 99", "01\n000 FFF\n");
    testing::internal::CaptureStdout();
    EXPECT_EQ(join_report_series("r.err", std::nullopt), kNotFound);
    EXPECT_EQ(testing::internal::GetCapturedStdout(),
              "\a\nNo 'r.e01' found beside 'r.err': nothing joined. Break.\n");
    EXPECT_EQ(read("r.err"), report("R.DAT 010 99", "01\n000 FFF\n"));
}

TEST_F(JoinReports, SeriesStopsAtAReportOfAnotherFile) {
    write_report("r.err", "R.DAT 010 99", "01\n000 FFF\n");
    write_report("r.e01", "R.DAT 010 99", "01\n001 FFF\n");
    write_report("r.e02", "OTHER.DAT 010 99", "01\n002 FFF\n");
    write_report("r.e03", "R.DAT 010 99", "01\n003 FFF\n");
    testing::internal::CaptureStdout();
    // r.e02 has another short name, so its join fails and ends the loop; r.e03 would match but is
    // never tried. The result is still 0 because r.e01 was found, and its line stays in r.err.
    EXPECT_EQ(join_report_series("r.err", std::nullopt), 0);
    EXPECT_EQ(testing::internal::GetCapturedStdout(),
              "'r.e01' has been joined to 'r.err'.\n"
              "\aThe two error reports do not refer to the same original file!\nBreak.\n");
    EXPECT_EQ(read("r.err"), report("R.DAT 010 99", "01\n000 001 FFF\n"));
}

TEST_F(JoinReports, SeriesWithASecondNameOrNoName) {
    write_report("x.err", "X 010 9", "01\n001 FFF\n");
    write_report("y.err", "X 010 9", "01\n002 FFF\n");
    // One capture spans both calls, so the expected text below is the success message of the first
    // followed directly by the complaint of the second.
    testing::internal::CaptureStdout();
    EXPECT_EQ(join_report_series("x.err", std::string("y.err")), 0);
    // join_report_series returns kNoReportNamed here, so this holds only as long as that code and
    // kNoMemory have the same value.
    EXPECT_EQ(join_report_series(std::nullopt, std::nullopt), kNoMemory);
    EXPECT_EQ(testing::internal::GetCapturedStdout(),
              "'y.err' has been joined to 'x.err'.\n\aNo error report specified.\nBreak.\n");
    EXPECT_EQ(read("x.err"), report("X 010 9", "01\n001 002 FFF\n"));
}

}  // namespace
}  // namespace tamix
