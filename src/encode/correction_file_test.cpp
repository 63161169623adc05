/*
 * Runs create_correction_files on real files in a temporary directory and compares exit codes,
 * printed text and the written series with expected values. A typical test makes a source with
 * make_source, writes and seals an error report with make_report, then calls run(), which leaves
 * the printed text in out_. Expected data lines and the checksum are built by data_line and
 * region_crc, not taken from the output. Paths are relative to the directory that SetUp enters and
 * the switches are globals, so both must be in place before the run they are meant for.
 */
#include "encode/correction_file.hpp"

#include <gtest/gtest.h>
#include <stdlib.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <utility>
#include <vector>

#include "code/checksum_trailer.hpp"
#include "code/code_tables.hpp"
#include "code/encoded_line.hpp"
#include "util/exit_code.hpp"
#include "util/file_stamp.hpp"
#include "util/line_io.hpp"
#include "util/switches.hpp"
#include "util/temp_dir_test.hpp"

namespace tamix {
namespace {

namespace fs = std::filesystem;

// Each test runs in a fresh directory of its own; the source lies in the subdirectory "src".
class CorrectionFile : public TempDirTest {
protected:
    void SetUp() override {
        // Has to come first, because dir_ is used right after it.
        TempDirTest::SetUp();
        // Plain output drops the "Compiling" progress text and prints the closing "Compiled
        // correction file" line that tests compare.
        g_plain_output = true;
        fs::create_directory(dir_ / "src");
        fs::create_directory(dir_ / "work");
        // Working beside src keeps the source out of files(), and a run without a second name
        // finds a source only where a test has put one here.
        fs::current_path(dir_ / "work");
    }

    // A source of n bytes that differ from line to line.
    std::string make_source(const std::string& path, size_t n) {
        std::string data(n, '\0');
        for (size_t i = 0; i < n; ++i) data[i] = static_cast<char>((i * 7 + i / 62) & 0xFF);
        std::ofstream(path, std::ios::binary) << data;
        return data;
    }
    // An error report with the given title rest and list text, sealed unless told not to.
    // With cut, the text ends right after the list.
    void make_report(const std::string& title, const std::string& list, bool seal = true,
                     bool cut = false) {
        // The list brings its own closing stamp token, such as [0], which read_list takes as part
        // number 0. The "00" added here is the end marker that sealing looks for, and the
        // underscores keep the place of the checksum line.
        std::ofstream(report_, std::ios::binary)
            << " go_text. DATA.ERR\r\nTAMIX error report: " << title << "\r\n"
            << list << (cut ? "" : "00\r\n________\r\n stop_text.\r\n");
        // With false as last argument crc_trailer writes the checksum, with true it checks one. A
        // failed ASSERT leaves this helper alone, so the test itself runs on.
        if (seal) {
            ASSERT_EQ(crc_trailer(report_, "TA", "00\n", false), kSuccess);
        }
    }
    // Block value 8556 selects the default budget, and requested part 0 passes the part check just
    // as 1 does. A second name of nullopt makes the run look in the current directory.
    int run(int block_value = 8556, std::optional<std::string> second = "../src/",
            int requested_part = 0) {
        testing::internal::CaptureStdout();
        const int result = create_correction_files(
            report_,
            {.block_value = block_value, .second = second, .requested_part = requested_part});
        out_ = testing::internal::GetCapturedStdout();
        return result;
    }
    static std::vector<std::string> files() {
        std::vector<std::string> names;
        for (const auto& e : fs::directory_iterator("."))
            names.push_back(e.path().filename().string());
        // Directory order is unspecified, so the names are sorted before they are compared with a
        // literal list.
        std::sort(names.begin(), names.end());
        return names;
    }
    static std::string data_line(const std::string& source, size_t index, unsigned line) {
        uint8_t bytes[62] = {};
        for (size_t i = 0; i < 62 && index * 62 + i < source.size(); ++i) {
            bytes[i] = static_cast<uint8_t>(source[index * 62 + i]);
        }
        char out[69];
        encode_data_line(bytes, line, out);
        return std::string(out, 69);
    }
    static std::string series_name(int k) {
        char name[16];
        // Two lower-case hex digits: 10 gives data.c0a, 255 gives data.cff.
        std::snprintf(name, sizeof name, "data.c%02x", k);
        return name;
    }
    static std::string stamp_text(uint32_t stamp) {
        char text[16];
        std::snprintf(text, sizeof text, " [%X]", static_cast<unsigned>(stamp));
        return text;
    }

    // The run reads this path, but the series is named after the report's title, so another path
    // here does not rename the output.
    std::string report_ = "data.err";
    std::string out_;
};

// The checksum of the lines from "TAMIX correction:" through " P00:", each ended by one LF.
uint16_t region_crc(const std::string& file) {
    const size_t start = file.find("TAMIX correction:");
    // Adding 5 stops right after the colon of the end marker. With CRs skipped and that last line
    // end added as a single LF, CR LF text gives the same value as LF text.
    const size_t end = file.find(" P00:\r\n") + 5;
    uint16_t crc = 0;
    for (size_t i = start; i < end; ++i) {
        if (file[i] == '\r') continue;
        crc = crc_step(crc, static_cast<uint8_t>(file[i]));
    }
    return crc_step(crc, 0x0A);
}

TEST_F(CorrectionFile, WorkedReportGivesTheExactFile) {
    const std::string source = make_source("../src/data.bin", 20000);
    // The title line of the series carries the source's own stamp, not the one in the report.
    const uint32_t stamp = get_file_stamp("../src/data.bin");
    make_report("DATA.BIN 08A 20000", "01\r\n002 011 FFF\r\n03\r\n000 FFF\r\n[0]\r\n");
    ASSERT_EQ(run(), kSuccess) << out_;

    std::string expected = " go_text. DATA.COR\r\nTAMIX correction: DATA.BIN 20000 08A" +
                           stamp_text(stamp) + "\r\n P01:\r\n L002:\r\n" +
                           data_line(source, 124 / 62, 2) + "\r\n L011:\r\n" +
                           data_line(source, 1054 / 62, 0x11) + "\r\n P03:\r\n L000:\r\n" +
                           data_line(source, 17112 / 62, 0) + "\r\n P00:\r\n";
    char trailer[16];
    std::snprintf(trailer, sizeof trailer, "CRC %04X", region_crc(expected));
    expected += std::string(trailer) + "\r\n stop_text.\r\n";
    EXPECT_EQ(read("data.cor"), expected);
    EXPECT_EQ(files(), (std::vector<std::string>{"data.cor", "data.err"}));
    // Comparing up to the end of the output also shows that no stamp warning follows, as a report
    // stamp of 0 is not compared. Without "Compiled" in the text substr throws, which fails the
    // test.
    EXPECT_EQ(out_.substr(out_.find("Compiled")), "Compiled correction file 'data.cor'.\n");
    EXPECT_EQ(crc_trailer("data.cor", "TAMIX corr", " P00:\n", true), kSuccess);
}

// 010 is 16 lines per part, so part 0A starts at index 144, well inside the source. write_series
// asks for lower-case digits just for the marker that opens data.cor; a continuation repeats even
// the same part in upper case.
TEST_F(CorrectionFile, PartMarkersAreLowerCaseOnlyAtTheStartOfTheSeries) {
    make_source("../src/data.bin", 20000);
    make_report("DATA.BIN 010 20000", "0A\r\n000 001 FFF\r\n0B\r\n000 FFF\r\n[0]\r\n");
    ASSERT_EQ(run(8556), kSuccess) << out_;
    const std::string one = read("data.cor");
    EXPECT_NE(one.find("\r\n P0a:\r\n L000:\r\n"), std::string::npos);
    EXPECT_NE(one.find("\r\n P0B:\r\n L000:\r\n"), std::string::npos);

    // Block value 0: the first file holds no line, every continuation one.
    ASSERT_EQ(run(0), kSuccess) << out_;
    // The budget is 0 bytes and the header alone counts more, so plan_entry starts a new file
    // before each line. Three lines give three continuations, and data.cor keeps nothing but its
    // opening marker.
    EXPECT_EQ(files(), (std::vector<std::string>{"data.c01", "data.c02", "data.c03", "data.cor",
                                                 "data.err"}));
    EXPECT_NE(read("data.cor").find("\r\n P0a:\r\n P00:\r\n"), std::string::npos);
    EXPECT_NE(read("data.c01").find("\r\n P0A:\r\n L000:\r\n"), std::string::npos);
    EXPECT_NE(read("data.c02").find("\r\n P0A:\r\n L001:\r\n"), std::string::npos);
    EXPECT_NE(read("data.c03").find("\r\n P0B:\r\n L000:\r\n"), std::string::npos);
    EXPECT_EQ(out_.substr(out_.find("Compiled")),
              "Compiled correction file 'data.cor' through 'data.c03'.\n");
}

// The byte count of a finished file as the series counts it: header lines + 1, 7 per part
// marker, 8 per line marker, 71 per data line. Also gives the count before its last line.
struct Count {
    long total = 0;
    long before_last = 0;
    int lines = 0;
};
Count byte_count(const std::string& file) {
    Count c;
    size_t pos = 0;
    for (int row = 0;; ++row) {
        const size_t end = file.find("\r\n", pos);
        const std::string line = file.substr(pos, end - pos);
        pos = end + 2;
        if (line == " P00:") break;
        if (row == 0) {
            // The plan counts one character for each header line end and one more for the header
            // as a whole, added here with the first row. Markers and data lines count CR and LF
            // both: 5 + 2, 6 + 2 and 69 + 2.
            c.total += static_cast<long>(line.size()) + 1 + 1;
        } else if (row == 1) {
            c.total += static_cast<long>(line.size()) + 1;
        } else if (line.starts_with(" P")) {
            c.total += 7;
        } else if (line.starts_with(" L")) {
            // Taken before the line marker is added, to tell whether the file was still within its
            // budget when its last line was placed.
            c.before_last = c.total;
            c.total += 8;
        } else {
            c.total += 71;
            ++c.lines;
        }
    }
    return c;
}

TEST_F(CorrectionFile, SeriesIsCutWhereTheByteCountPassesTheBudget) {
    const size_t size = 20000;  // line indexes 0 to 322 with 138 lines per part
    make_source("../src/data.bin", size);
    std::string list;
    for (int part = 1; part <= 3; ++part) {
        char text[16];
        std::snprintf(text, sizeof text, "%02X\r\n", part);
        list += text;
        for (int line = 0; line < 138 && (part - 1) * 138 + line <= 322; ++line) {
            std::snprintf(text, sizeof text, "%03X ", line);
            list += text;
        }
        list += "FFF\r\n";
    }
    make_report("DATA.BIN 08A 20000", list + "[0]\r\n");
    // A budget is a number of data lines times 71 bytes. The default 8556 stands for 140 lines,
    // 9940 bytes, although 8556 / 62 is 138; 50003 falls back to the same, while 6200 / 62 = 100
    // lines gives 7100.
    const struct {
        int block_value;
        long budget;
    } cases[] = {{8556, 9940}, {50003, 9940}, {6200, 7100}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.block_value);
        for (const auto& name : files()) {
            // Continuations left by the case before would be counted into this series, since the
            // loop below takes numbers for as long as the files exist.
            if (name != report_) fs::remove(name);
        }
        ASSERT_EQ(run(c.block_value), kSuccess) << out_;
        std::vector<std::string> series = {"data.cor"};
        for (int k = 1; fs::exists(series_name(k)); ++k) series.push_back(series_name(k));
        int lines = 0;
        for (size_t i = 0; i < series.size(); ++i) {
            const std::string file = read(series[i]);
            EXPECT_EQ(crc_trailer(series[i], "TAMIX corr", " P00:\n", true), kSuccess);
            const Count count = byte_count(file);
            lines += count.lines;
            if (i + 1 < series.size()) {
                // The budget is checked before a line is placed, so a file is closed only once it
                // is over, and its last line is what took it there. The final file may stay below.
                EXPECT_GT(count.total, c.budget) << series[i];
                if (count.lines > 0) {
                    EXPECT_LE(count.before_last, c.budget) << series[i];
                }
            }
            if (i > 0) {
                // Skips the two header lines. A cut in the middle of a part repeats that part's
                // marker, without which the line numbers that follow would have no part.
                const size_t third = file.find("\r\n", file.find("\r\n") + 2) + 2;
                EXPECT_EQ(file.substr(third, 3), " P0") << "a part marker comes first";
            }
        }
        // 20000 bytes make 323 lines, the last partly filled; a line dropped or doubled at a cut
        // would change this sum.
        EXPECT_EQ(lines, 323);
    }
}

TEST_F(CorrectionFile, MoreThan255ContinuationsAreRefusedBeforeWriting) {
    make_source("../src/data.bin", 20000);
    // 200 is 512 lines per part, so these lists fit into part 1. At block value 0 each line takes
    // a continuation of its own: 256 lines need file number 256, which planning refuses, and 255
    // end at data.cff.
    auto list_of = [](int n) {
        std::string list = "01\r\n";
        for (int line = 0; line < n; ++line) {
            char text[16];
            std::snprintf(text, sizeof text, "%03X ", line);
            list += text;
        }
        return list + "FFF\r\n[0]\r\n";
    };
    make_report("DATA.BIN 200 20000", list_of(256));
    EXPECT_EQ(run(0), kWriteFailed);
    EXPECT_NE(out_.find("more than 255 continuation files"), std::string::npos) << out_;
    EXPECT_EQ(files(), std::vector<std::string>{"data.err"});

    make_report("DATA.BIN 200 20000", list_of(255));
    EXPECT_EQ(run(0), kSuccess) << out_;
    EXPECT_TRUE(fs::exists("data.cff"));
    // data.err, data.cor and 255 continuations.
    EXPECT_EQ(files().size(), 257U);
}

TEST_F(CorrectionFile, BrokenReportsAreRefusedWholeAndNothingIsWritten) {
    make_source("../src/data.bin", 20000);
    // These reports stay unsealed: read_report goes on when there is no trailer, so the title and
    // list checks are what refuses them. A title size of 0 skips the size comparison.
    const struct {
        const char* what;
        std::string title;
        std::string list;
        bool cut = false;
    } cases[] = {
        {"line at the end of the source", "DATA.BIN 08A 20000", "03\r\n02E 02F FFF\r\n[0]\r\n"},
        {"line beyond the source", "DATA.BIN 08A 20000",
         "01\r\n000 FFF\r\n05\r\n000 FFF\r\n[0]\r\n"},
        {"part 0", "DATA.BIN 08A 20000", "00\r\n001 FFF\r\n[0]\r\n"},
        {"part above 255", "DATA.BIN 001 0", "01\r\n000 FFF\r\n100\r\n000 FFF\r\n[0]\r\n"},
        {"line above 511", "DATA.BIN 08A 0", "01\r\n200 FFF\r\n[0]\r\n"},
        {"a part without lines after FFF", "DATA.BIN 08A 0",
         "01\r\n000 FFF\r\n02\r\nFFF\r\n[0]\r\n"},
        // A line "00" inside the list lets the report pass the trailer check as unsealed.
        {"text ends after FFF", "DATA.BIN 08A 0", "01\r\n00\r\n001 FFF\r\n", true},
        {"text ends inside the list", "DATA.BIN 08A 0", "01\r\n00\r\n001", true},
        {"no line at all", "DATA.BIN 08A 0", "01\r\nFFF\r\n[0]\r\n"},
        {"empty list", "DATA.BIN 08A 0", "FFF\r\n[0]\r\n"},
        {"lines per part 0", "DATA.BIN 000 0", "01\r\n000 FFF\r\n[0]\r\n"},
        {"lines per part above 512", "DATA.BIN 201 0", "01\r\n000 FFF\r\n[0]\r\n"},
        {"name longer than 12", "DATA.BIN12345 08A 0", "01\r\n000 FFF\r\n[0]\r\n"},
        {"no name", "", "01\r\n000 FFF\r\n[0]\r\n"},
        {"huge token", "DATA.BIN 08A 0", "01\r\n" + std::string(5000, '1') + " FFF\r\n[0]\r\n"},
    };
    // In the first case 02E is index 322 and starts at byte 19964, inside the source, while 02F
    // would start at 20026. With one line per part, part 100 (256) would start at byte 15810,
    // still inside, so the limit of 255 parts is what refuses it.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        make_report(c.title, c.list, false, c.cut);
        EXPECT_EQ(run(), kBadChecksum);
        EXPECT_NE(out_.find("\a'data.err': invalid error report. Break.\n"), std::string::npos)
            << out_;
        // Valid lines ahead of the bad token are not written either, because the list is read to
        // its end before a file is created.
        EXPECT_EQ(files(), std::vector<std::string>{"data.err"});
    }
}

TEST_F(CorrectionFile, TitleLineIsReadWholeAndTheSizeFoundBehindALongName) {
    make_source("../src/data.bin", 20000);
    // No file has this name, so source_path falls back to the short name and finds data.bin.
    const std::string long_name(300, 'n');
    // A wrong size behind the long name proves that it was read from there.
    make_report("DATA.BIN 08A /" + long_name + "/ 19999", "01\r\n000 FFF\r\n[0]\r\n");
    EXPECT_EQ(run(), kSizeDiffers);
    EXPECT_NE(out_.find("\aFilesize in error report differs from the original file!\nBreak.\n"),
              std::string::npos);
    make_report("DATA.BIN 08A /" + long_name + "/ 20000", "01\r\n000 FFF\r\n[0]\r\n");
    EXPECT_EQ(run(), kSuccess) << out_;
    EXPECT_NE(read("data.cor").find("TAMIX correction: DATA.BIN 20000 08A"), std::string::npos);
    make_report("DATA.BIN 08A 0", "01\r\n000 FFF\r\n[0]\r\n");  // size 0: no comparison
    EXPECT_EQ(run(), kSuccess) << out_;
}

TEST_F(CorrectionFile, SourceNameFromTheReportCannotLeaveTheGivenDirectory) {
    make_source("../src/data.bin", 20000);
    // This file has the size that the reports give, so a run that reached it would succeed instead
    // of returning kNotFound. The name is made plain before it is joined to the directory:
    // /ETC/PASSWD becomes _etc_pas.
    make_source("../secret", 20000);
    const struct {
        const char* name;
        std::optional<std::string> second;
        const char* path;
    } cases[] = {
        {"../SECRET", std::nullopt, "'_._se'"},
        {"../SECRET", "../src/", "'../src/_._se'"},
        {"/ETC/PASSWD", std::nullopt, "'_etc_pas'"},
        {"../DATA.BIN", "../src/", "'../src/___data.bin'"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        make_report(std::string(c.name) + " 08A 20000", "01\r\n000 FFF\r\n[0]\r\n");
        EXPECT_EQ(run(8556, c.second), kNotFound);
        EXPECT_NE(out_.find(std::string("\a") + c.path + " not found. Break.\n"), std::string::npos)
            << out_;
        EXPECT_EQ(files(), std::vector<std::string>{"data.err"});
    }
}

TEST_F(CorrectionFile, SecondNameGivesTheDirectoryOrTheWholeSourcePath) {
    const std::string source = make_source("../src/other.bin", 20000);
    make_report("DATA.BIN 08A 20000", "01\r\n003 FFF\r\n[0]\r\n");
    // src has no data.bin, and other.bin has another short name, so the directory alone finds
    // nothing. A full path is taken whatever its file name, and the series is still called
    // data.cor after the title.
    EXPECT_EQ(run(8556, "../src/"), kNotFound);
    EXPECT_EQ(run(8556, "../src/other.bin"), kSuccess) << out_;
    EXPECT_NE(read("data.cor").find(data_line(source, 3, 3)), std::string::npos);
    fs::copy_file("../src/other.bin", "data.bin");
    // Removed so that the last check proves that the next run wrote it.
    fs::remove("data.cor");
    EXPECT_EQ(run(8556, std::nullopt), kSuccess) << out_;
    EXPECT_TRUE(fs::exists("data.cor"));
}

TEST_F(CorrectionFile, SourceFoundByTheLongNameTheReportCarries) {
    const std::string long_data = make_source("../src/Field Day log 2026.tar.gz", 20000);
    std::string short_data = long_data;
    for (char& c : short_data) c = static_cast<char>(~c);
    std::ofstream("../src/field_da.gz", std::ios::binary) << short_data;
    fs::copy_file("../src/field_da.gz", "field_da.gz");
    fs::create_directory("../src/A directory.gz");
    // Both files hold the long-named data, so taking a member of the stem's own family as the
    // source would show in the encoded line.
    std::ofstream("../src/field_da.cor", std::ios::binary) << long_data;
    std::ofstream("../src/field_da.e01", std::ios::binary) << long_data;
    const struct {
        const char* what;
        std::string long_name;
        std::optional<std::string> second;
        const std::string& expected;
    } cases[] = {
        {"long name in the given directory", "Field Day log 2026.tar.gz", "../src/", long_data},
        {"no such long-named file", "Field Day log 2027.tar.gz", "../src/", short_data},
        {"long name in the current directory", "Field Day log 2026.tar.gz", std::nullopt,
         short_data},
        {"a directory of that name", "A directory.gz", "../src/", short_data},
        {"the series this run writes", "field_da.cor", "../src/", short_data},
        {"a report named after the stem", "field_da.e01", "../src/", short_data},
        {"the parent directory", "..", "../src/", short_data},
        {"the report itself", "data.err", std::nullopt, short_data},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        // Clears the series of the case before in the working directory; the file of that name in
        // ../src stays for the case that lists it.
        fs::remove("field_da.cor");
        // The report is still data.err while its title names FIELD_DA.GZ, so the run writes
        // field_da.cor and takes the lock of that stem too.
        make_report("FIELD_DA.GZ 08A /" + c.long_name + "/ 20000", "01\r\n003 FFF\r\n[0]\r\n");
        EXPECT_EQ(run(8556, c.second), kSuccess) << out_;
        EXPECT_NE(read("field_da.cor").find(data_line(c.expected, 3, 3)), std::string::npos);
    }
    // Once the long-named file is in the current directory it is found there too.
    fs::copy_file("../src/Field Day log 2026.tar.gz", "Field Day log 2026.tar.gz");
    make_report("FIELD_DA.GZ 08A /Field Day log 2026.tar.gz/ 20000", "01\r\n003 FFF\r\n[0]\r\n");
    EXPECT_EQ(run(8556, std::nullopt), kSuccess) << out_;
    EXPECT_NE(read("field_da.cor").find(data_line(long_data, 3, 3)), std::string::npos);
}

TEST_F(CorrectionFile, WithoutLongNameTheOneFileOfThatShortNameIsTheSource) {
    // A receiver that lost the long-name line reports the short name alone.
    const std::string report_title = "FIELD_DA.GZ 08A 20000";
    const struct {
        const char* what;
        std::vector<std::pair<std::string, size_t>> files;
        int result;
        const char* source;
    } cases[] = {
        {"one file of that short name",
         {{"Field Day log 2026.tar.gz", 20000}},
         kSuccess,
         "Field Day log 2026.tar.gz"},
        {"the short name itself first",
         {{"Field Day log 2026.tar.gz", 20000}, {"field_da.gz", 20000}},
         kSuccess,
         "field_da.gz"},
        {"only one of the right size",
         {{"Field Day log 2026.tar.gz", 20000}, {"Field Day log 2025.tar.gz", 19000}},
         kSuccess,
         "Field Day log 2026.tar.gz"},
        {"two that fit: none is guessed",
         {{"Field Day log 2026.tar.gz", 20000}, {"Field Day log 2025.tar.gz", 20000}},
         kNotFound,
         nullptr},
        {"another size", {{"Field Day log 2026.tar.gz", 19999}}, kNotFound, nullptr},
        {"another short name", {{"Field Night 2026.tar.gz", 20000}}, kNotFound, nullptr},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        // Each case starts with an empty source directory, since a leftover with the same short
        // name would change the number of matches.
        fs::remove_all("../src");
        fs::create_directory("../src");
        fs::remove("field_da.cor");
        std::string expected;
        for (const auto& [name, size] : c.files) {
            std::string data = make_source("../src/" + name, size);
            // make_source gives files of one size the same bytes, so the eighth character from the
            // end of the name goes to byte 186: "6" for the 2026 log, "5" for 2025, "l" for
            // field_da.gz.
            data[3 * 62] = name[name.size() - 8];  // line 3 differs from file to file
            std::ofstream("../src/" + name, std::ios::binary) << data;
            if (c.source && name == c.source) expected = data;
        }
        make_report(report_title, "01\r\n003 FFF\r\n[0]\r\n");
        EXPECT_EQ(run(8556, "../src/"), c.result) << out_;
        if (c.result == kSuccess) {
            EXPECT_NE(read("field_da.cor").find(data_line(expected, 3, 3)), std::string::npos);
        } else {
            // With no match or several, source_path returns the path of the short name, and the
            // message names that one.
            EXPECT_NE(out_.find("\a'../src/field_da.gz' not found. Break.\n"), std::string::npos)
                << out_;
        }
    }
}

TEST_F(CorrectionFile, SecondNameWithALongFileNameIsUsedWhole) {
    const std::string source = make_source("../src/Field Day log 2026.tar.gz", 20000);
    make_report("FIELD_DA.GZ 08A 20000", "01\r\n003 FFF\r\n[0]\r\n");
    // source_path returns a path with a file name as given, before it looks at the names in the
    // report.
    EXPECT_EQ(run(8556, "../src/Field Day log 2026.tar.gz"), kSuccess) << out_;
    EXPECT_NE(read("field_da.cor").find(data_line(source, 3, 3)), std::string::npos);
}

TEST_F(CorrectionFile, FailuresOfTheRunAndTheStampWarning) {
    make_source("../src/data.bin", 20000);
    make_report("DATA.BIN 08A 20000", "01\r\n000 FFF\r\n[12345]\r\n");
    // A correction series counts as one part, so 2 is refused before planning, while 1 is accepted
    // below.
    EXPECT_EQ(run(8556, "../src/", 2), kWriteFailed);
    EXPECT_NE(out_.find("\aCan't encode part 2 of 1... You're pulling my leg!\n"),
              std::string::npos);
    EXPECT_EQ(files(), std::vector<std::string>{"data.err"});

    // The differing stamp is reported after the series is written and leaves the exit code at
    // success.
    EXPECT_EQ(run(8556, "../src/", 1), kSuccess);
    EXPECT_NE(out_.find("\aWarning: Timestamp in error report differs from the original file!\n"),
              std::string::npos);

    // A tampered report is refused by its trailer.
    std::string text = read(report_);
    text.replace(text.find("000 FFF"), 3, "001");
    std::ofstream(report_, std::ios::binary) << text;
    EXPECT_EQ(run(), kBadChecksum);
    EXPECT_NE(out_.find("is corrupted"), std::string::npos);

    report_ = "none.err";
    EXPECT_EQ(run(), kNotFound);
}

TEST_F(CorrectionFile, WriteFailureIsReportedAndTheFileRemoved) {
    make_source("../src/data.bin", 20000);
    make_report("DATA.BIN 08A 20000", "01\r\n000 FFF\r\n[0]\r\n");
    TAMIX_POSIX_ONLY("resource limits (RLIMIT_FSIZE)");
    // run() would collect the captured text while the limit still holds, so the function is called
    // directly. 100 bytes cannot hold the series: two header lines, two markers and one data line
    // already come to more than 140.
    testing::internal::CaptureStdout();
    int result = -1;
    {
        // The captured output is read only after the limit is gone.
        const FileSizeLimit full(100);
        result = create_correction_files(report_, {.block_value = 8556, .second = "../src/"});
    }
    out_ = testing::internal::GetCapturedStdout();
    EXPECT_EQ(result, kWriteFailed);
    EXPECT_NE(out_.find("\n\aWrite error. Break.\n"), std::string::npos) << out_;
    // The series is committed only after its files are sealed, so a failed write leaves no partial
    // data.cor.
    EXPECT_EQ(files(), std::vector<std::string>{"data.err"});
}

TEST_F(CorrectionFile, ALinkInTheWayIsReplacedNotWrittenThrough) {
    TAMIX_POSIX_ONLY("symbolic links");
    make_source("../src/data.bin", 20000);
    make_report("DATA.BIN 08A 20000", "01\r\n000 FFF\r\n[0]\r\n");
    // Four known bytes in the link's target: output written through the link would change them.
    write_raw("../outside", "kept");
    fs::create_symlink("../outside", "data.cor");
    EXPECT_EQ(run(), kSuccess) << out_;
    EXPECT_FALSE(fs::is_symlink("data.cor"));
    EXPECT_EQ(crc_trailer("data.cor", "TAMIX corr", " P00:\n", true), kSuccess);
    EXPECT_EQ(read("../outside"), "kept");
}

TEST_F(CorrectionFile, LineSeparatorAndTerminationString) {
    make_source("../src/data.bin", 20000);
    make_report("DATA.BIN 08A 20000", "01\r\n000 FFF\r\n[0]\r\n");
    // Set after make_report, which writes CR LF itself, so that the two switches shape the series
    // and not the report.
    g_line_sep = '\r';
    g_termination = "/ex";
    ASSERT_EQ(run(), kSuccess) << out_;
    const std::string file = read("data.cor");
    EXPECT_EQ(file.find('\n'), std::string::npos);
    // The digits come from the file itself because this check is about the order and ends of the
    // closing lines. crc_trailer then confirms the value, which counts a line end as one LF
    // whatever the separator.
    EXPECT_TRUE(file.ends_with(" P00:\rCRC " + file.substr(file.find("CRC ") + 4, 4) +
                               "\r stop_text.\r/ex\r"));
    EXPECT_EQ(crc_trailer("data.cor", "TAMIX corr", " P00:\n", true), kSuccess);
}

}  // namespace
}  // namespace tamix
