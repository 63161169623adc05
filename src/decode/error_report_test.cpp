/*
 * Drives write_error_report and recreate_error_report through real files in a fresh directory and
 * compares the bytes they leave on disk. make_info builds the record of a 20000-byte file with
 * chosen missing lines, and sealed works out the expected bytes, checksum included, so a change of
 * layout, line ends or covered region shows up as a difference. Two tests also go through the
 * metafile: one stores the index info and expects the recreated report to equal the first, the
 * other feeds in a metafile without it. The rest cover outputs that cannot be created, links and
 * modes at the target, and unsafe short names. Console text is checked where it tells the user
 * what happened.
 */
#include "decode/error_report.hpp"

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "code/checksum_trailer.hpp"
#include "code/code_tables.hpp"
#include "util/line_io.hpp"
#include "util/switches.hpp"
#include "util/temp_dir_test.hpp"

namespace tamix {
namespace {

// Runs each test in a fresh directory of its own, since reports go to the current directory.
class ErrorReport : public TempDirTest {};

// The indices in missing must be distinct: missing_count is taken from the vector's size, while a
// repeated index sets the same bit twice.
std::unique_ptr<IndexInfo> make_info(std::vector<uint32_t> missing, uint32_t lines_per_part) {
    auto info = std::make_unique<IndexInfo>();
    info->short_name = "data.bin";
    info->long_name = "data.bin";
    // 20000 bytes at 62 a line make 323 lines, so with 138 lines per part the file has three parts
    // and the indices used below lie inside it.
    info->file_length = 20000;
    info->time_stamp = 0x2A5B3C4D;
    info->lines_per_part = lines_per_part;
    for (uint32_t k : missing) set_line_missing(*info, k);
    info->missing_count = static_cast<uint32_t>(missing.size());
    return info;
}

// The report as it must stand on disk: `lines` joined by the line separator's bytes, with the
// placeholder sealed by the checksum of the covered region.
// The lines here are all shorter than 80 characters, so each is one piece of the checksum.
std::string sealed(const std::string& lines, const char* line_end) {
    // The covered region runs from the first character of the title line through the newline of
    // the closing "00" line; start line, checksum line and stop line stay outside it.
    const size_t from = lines.find("\nTA") + 1;
    const size_t to = lines.find("\n00\n") + 4;
    uint16_t value = 0;
    // The checksum is taken over '\n' line ends, before they are exchanged below, so the separator
    // on disk does not change its value.
    for (size_t i = from; i < to; ++i) value = crc_step(value, static_cast<uint8_t>(lines[i]));
    char crc[16];
    std::snprintf(crc, sizeof crc, "CRC %04X", value);
    std::string text = lines;
    // "CRC " and four hex digits are exactly the eight characters of the placeholder, so nothing
    // else moves.
    text.replace(text.find("________"), 8, crc);
    std::string disk;
    for (char c : text) {
        if (c == '\n') {
            disk += line_end;
        } else {
            disk += c;
        }
    }
    return disk;
}

// Half-open, as the runs of the record are: range(138, 158) gives the 20 indices 138 to 157.
std::vector<uint32_t> range(uint32_t first, uint32_t past_end) {
    std::vector<uint32_t> v;
    for (uint32_t k = first; k < past_end; ++k) v.push_back(k);
    return v;
}

TEST_F(ErrorReport, Layout) {
    struct Case {
        const char* what;
        std::vector<uint32_t> missing;
        const char* long_name;
        uint32_t stamp;
        const char* body;  // from the title line through the time stamp
    };
    const Case cases[] = {
        {"two parts",
         {5, 6, 276},
         "data.bin",
         0x2A5B3C4D,
         "TAMIX error report: DATA.BIN 08A 20000\n01\n005 006 FFF\n03\n000 FFF\n[2A5B3C4D]\n"},
        {"20 lines of one part", range(138, 158), "data.bin", 0x2A5B3C4D,
         "TAMIX error report: DATA.BIN 08A 20000\n02\n000 001 002 003 004 005 006 007 008 009 "
         "00A 00B 00C 00D 00E 00F 010 011\n012 013 FFF\n[2A5B3C4D]\n"},
        {"exactly 18", range(0, 18), "data.bin", 0x2A5B3C4D,
         "TAMIX error report: DATA.BIN 08A 20000\n01\n000 001 002 003 004 005 006 007 008 009 "
         "00A 00B 00C 00D 00E 00F 010 011\nFFF\n[2A5B3C4D]\n"},
        {"none",
         {},
         "data.bin",
         0x2A5B3C4D,
         "TAMIX error report: DATA.BIN 08A 20000\nFFF\n[2A5B3C4D]\n"},
        {"long name",
         {137},
         "A Longer Name.bin",
         0x2A5B3C4D,
         "TAMIX error report: DATA.BIN 08A /A Longer Name.bin/ 20000\n01\n089 FFF\n[2A5B3C4D]\n"},
        {"case only",
         {137},
         "DATA.BIN",
         0x2A5B3C4D,
         "TAMIX error report: DATA.BIN 08A /DATA.BIN/ 20000\n01\n089 FFF\n[2A5B3C4D]\n"},
        {"no stamp",
         {1},
         "data.bin",
         0,
         "TAMIX error report: DATA.BIN 08A 20000\n01\n001 FFF\n[0]\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        auto info = make_info(c.missing, 138);
        // The names are compared with case, so DATA.BIN counts as different from data.bin and gets
        // its place in the title.
        info->long_name = c.long_name;
        info->time_stamp = c.stamp;
        write_error_report(*info, std::string("data"));
        const std::string lines =
            std::string(" go_text. DATA.ERR\n") + c.body + "00\n________\n stop_text.\n";
        EXPECT_EQ(read("data.err"), sealed(lines, "\r\n"));
        // The program's own checker must accept the report too, not just the sum worked out here.
        EXPECT_EQ(crc_trailer("data.err", "TAMIX error", "00\n", true), 0);
    }
}

// A single carriage return ends each line here, and the termination text follows the stop line,
// outside the checksum.
TEST_F(ErrorReport, LineSeparatorAndTermination) {
    auto info = make_info({5, 6, 276}, 138);
    g_line_sep = '\r';
    g_termination = "/ex";
    write_error_report(*info, std::string("data"));
    const std::string lines =
        " go_text. DATA.ERR\nTAMIX error report: DATA.BIN 08A 20000\n01\n005 006 FFF\n03\n"
        "000 FFF\n[2A5B3C4D]\n00\n________\n stop_text.\n/ex\n";
    EXPECT_EQ(read("data.err"), sealed(lines, "\r"));
    EXPECT_EQ(crc_trailer("data.err", "TAMIX error", "00\n", true), 0);
}

TEST_F(ErrorReport, StoredThenRecreatedGivesTheSameReport) {
    auto info = make_info({5, 6, 276}, 138);
    info->long_name = "Data File.bin";
    g_termination = "/ex";
    {
        // The metafile as a decoding run leaves it: the data, then the index info.
        std::ofstream("parts.tmf", std::ios::binary) << std::string(20000, 'd');
        // The stream lives only in this block, so it is gone before the file is read back below.
        Stream meta = open_stream("parts.tmf", "r+b");
        write_index_info(meta, *info);
    }
    // The report carries the stem given; its start line names the source's stem.
    write_error_report(*info, std::string("parts"));
    const std::string written = read("parts.err");
    EXPECT_EQ(written.substr(0, 20), " go_text. DATA.ERR\r\n");
    // The trailer starts right at the file length, behind the data.
    EXPECT_EQ(read("parts.tmf").substr(20000, 12), "TAMIX-index\n");

    auto back = std::make_unique<IndexInfo>();
    testing::internal::CaptureStdout();
    EXPECT_EQ(recreate_error_report("parts.tmf", *back), 0);
    EXPECT_EQ(testing::internal::GetCapturedStdout(),
              "\n-----------------------\nRecreating error report\n-----------------------\n\n"
              "Error report has been recreated from 'parts.tmf'.\n");
    // Without a stem the report is named after the short name, so it lands in data.err, not
    // parts.err, with the same content.
    EXPECT_EQ(read("data.err"), written);
    // Data, magic line, "data.bin" and "Data File.bin" with their newlines, then stamp, lines per
    // part and count (4 + 2 + 4), two runs of 8 bytes (5 to 7 and 276 to 277), and the end of runs
    // with the file length.
    EXPECT_EQ(read("parts.tmf").size(), 20000 + 12 + 9 + 14 + 10 + 16 + 8U);
}

TEST_F(ErrorReport, RecreatingNeedsIndexInfo) {
    // The last four bytes, read as the trailer's offset, give 0x78787878, far beyond 300 bytes, so
    // the search ends there.
    std::ofstream("plain.tmf", std::ios::binary) << std::string(300, 'x');
    auto info = std::make_unique<IndexInfo>();
    testing::internal::CaptureStdout();
    EXPECT_EQ(recreate_error_report("plain.tmf", *info), 7);
    EXPECT_NE(testing::internal::GetCapturedStdout().find(
                  "\aNo index info found.\n\aInvalid index info.\n"),
              std::string::npos);
    testing::internal::CaptureStdout();
    EXPECT_EQ(recreate_error_report("absent.tmf", *info), 2);
    EXPECT_NE(testing::internal::GetCapturedStdout().find("\a\n'absent.tmf': Can't open. Break.\n"),
              std::string::npos);
    // Both failures return before a report is begun.
    EXPECT_TRUE(std::ifstream("data.err").fail());
}

TEST_F(ErrorReport, UnwritableReportIsNotWritten) {
    auto info = make_info({5}, 138);
    testing::internal::CaptureStdout();
    // The directory does not exist, so creating the output fails and the result is the code for
    // "not found".
    EXPECT_EQ(write_error_report(*info, std::string("nodir/data")), 2);
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "\a\n'nodir/data.err': Can't open. Break.\n");
}

TEST_F(ErrorReport, ReplacesALinkAndKeepsTheModeOfTheReportItReplaces) {
    TAMIX_POSIX_ONLY("symbolic links and mode bits");
    auto info = make_info({5}, 138);
    write_raw("outside.err", "not to be touched");
    std::filesystem::create_symlink("outside.err", "data.err");
    write_error_report(*info, std::string("data"));
    // The link itself is replaced, not followed: its target keeps its text.
    EXPECT_FALSE(std::filesystem::is_symlink("data.err"));
    EXPECT_EQ(read("outside.err"), "not to be touched");
    EXPECT_EQ(crc_trailer("data.err", "TAMIX error", "00\n", true), 0);

    // data.err is a plain file by now, so the mode is set on the report and not on a link's
    // target.
    std::filesystem::permissions(
        "data.err", std::filesystem::perms::owner_read | std::filesystem::perms::owner_write);
    write_error_report(*info, std::string("data"));
    EXPECT_EQ(std::filesystem::status("data.err").permissions(),
              std::filesystem::perms::owner_read | std::filesystem::perms::owner_write);
}

TEST_F(ErrorReport, RecreatedNameStaysInTheDirectory) {
    // A short name out of a foreign trailer names the report only through its safe stem.
    auto info = make_info({5}, 138);
    info->short_name = "../Up*.bin";
    info->long_name = info->short_name;
    write_error_report(*info, std::nullopt);
    // The directory part is dropped and the star becomes an underscore in the file name, while the
    // start line still shows the star.
    EXPECT_EQ(read("up_.err").substr(0, 18), " go_text. UP*.ERR\r");
}

}  // namespace
}  // namespace tamix
