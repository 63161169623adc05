/*
 * Runs apply_corrections against real files in a scratch directory and checks the exit code, the
 * printed messages, the bytes on disk and the missing lines still listed. Most tests follow one
 * path: make_metafile writes data.tmf with chosen lines zeroed, a builder writes correction or
 * part files cut from the same source_, apply runs the code, and still_missing reads the trailer
 * back. The metafile has to be made before apply, because both work through the one IndexInfo in
 * info_. Some tests also set global switches such as g_force and g_kill, which change what a run
 * accepts or deletes.
 */
#include "correct/apply_corrections.hpp"

#include <gtest/gtest.h>
#include <stdlib.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "code/checksum_trailer.hpp"
#include "code/code_tables.hpp"
#include "code/encoded_line.hpp"
#include "code/line_accept.hpp"
#include "code/line_check.hpp"
#include "decode/index_info.hpp"
#include "util/exit_code.hpp"
#include "util/file_stamp.hpp"
#include "util/line_io.hpp"
#include "util/switches.hpp"
#include "util/temp_dir_test.hpp"

namespace tamix {
namespace {

namespace fs = std::filesystem;

// Written in hex in the correction headers and expected as [1A9B645C] at the end of a report;
// tests use 7 where a file should carry another stamp.
constexpr uint32_t kStamp = 0x1A9B645C;
constexpr uint32_t kLpp = 10;  // lines per part of the encodings made here

// One line by its place in the encoding: part counts from 1, line from 0 within the part. The
// index in the whole file is (part - 1) * kLpp + line, so {2, 1} is index 11 and {4, 2} is index
// 32, the last line.
struct Listed {
    uint32_t part;
    uint32_t line;
};

// A metafile with some lines missing, and the correction files and part files that fill it.
class ApplyCorrections : public TempDirTest {
protected:
    // Gives each test a fresh index info and the same source data, so tests may resize source_ or
    // overwrite info_ freely.
    void SetUp() override {
        TempDirTest::SetUp();
        g_plain_output = true;
        g_assume_yes = true;
        info_ = std::make_unique<IndexInfo>();
        source_.resize(2000);  // 33 lines, the last of 16 bytes; parts 1 to 4
        for (size_t i = 0; i < source_.size(); ++i) {
            // The i / 62 term moves the pattern on by one more at each line, so line k starts with
            // byte (39 * k + 1) & 0xFF. All 33 lines therefore differ, and a line written to the
            // wrong place shows up in a comparison.
            source_[i] = static_cast<char>((i * 13 + i / 62 + 1) & 0xFF);
        }
    }

    // data.tmf holding the source with the listed line indexes zeroed and missing.
    void make_metafile(const std::vector<uint32_t>& missing, uint32_t stamp = kStamp,
                       const std::string& long_name = "data.bin", uint32_t lines_per_part = kLpp) {
        // Works on a copy, since source_ must stay whole: it is the expected result and the origin
        // of all the data lines.
        std::string data = source_;
        IndexInfo& info = *info_;
        reset_index_info(info);
        // Lower case here, while the headers made below say DATA.BIN; the runs that succeed depend
        // on the two being matched without regard to case.
        info.short_name = "data.bin";
        info.long_name = long_name;
        info.file_length = static_cast<uint32_t>(source_.size());
        info.time_stamp = stamp;
        info.lines_per_part = lines_per_part;
        for (const uint32_t k : missing) {
            // The second bound matters for index 32, whose 62 bytes would run from 1984 to 2045
            // while the data ends at 2000.
            for (size_t i = k * 62; i < k * 62 + 62 && i < data.size(); ++i) data[i] = 0;
            set_line_missing(info, k);
        }
        // Has to equal the number of lines marked above, so the list given must hold no
        // duplicates; still_missing compares the count with the marks.
        info.missing_count = static_cast<uint32_t>(missing.size());
        // The unnamed stream is destroyed at the end of this statement, which flushes and closes
        // the file before it is opened again to take the index info.
        std::ofstream("data.tmf", std::ios::binary) << data;
        Stream meta = open_stream("data.tmf", "r+b");
        write_index_info(meta, info);
        ASSERT_TRUE(close_stream(meta));
    }
    // Encodes the 62 source bytes at index under a separately given line number, because encoded
    // lines are numbered within their part: index 11 carries number 1. The hostile cases also use
    // this to pair an index with a number that does not fit it. Bytes past the end of the source
    // stay zero, so index 40 gives a line of zeros. No line end is included.
    std::string data_line(uint32_t index, uint32_t line_number) const {
        uint8_t bytes[62] = {};
        for (size_t i = 0; i < 62 && index * 62 + i < source_.size(); ++i) {
            bytes[i] = static_cast<uint8_t>(source_[index * 62 + i]);
        }
        char out[69];
        encode_data_line(bytes, line_number, out);
        // The length is given because the encoded characters are not relied on to end in a null.
        return std::string(out, 69);
    }
    // Builds the header that ties a correction file to its source by name, length, lines per part
    // in hex (00A for 10) and stamp.
    std::string correction_header(uint32_t stamp = kStamp, long length = 2000) const {
        char text[80];
        std::snprintf(text, sizeof text, "TAMIX correction: DATA.BIN %ld %03X [%X]", length, kLpp,
                      static_cast<unsigned>(stamp));
        return text;
    }
    // The text of a correction file carrying the listed lines.
    std::string correction_text(const std::vector<Listed>& lines, const std::string& header) const {
        std::string text = " go_text. DATA.COR\r\n" + header + "\r\n";
        // Zero is no valid part, so the first listed line gets a part marker. After that a marker
        // is written only when the part changes: {1, 5}, {2, 1} gives P01, L005, data 5, P02,
        // L001, data 11.
        uint32_t part = 0;
        for (const Listed& l : lines) {
            char marker[16];
            if (l.part != part) {
                std::snprintf(marker, sizeof marker, " P%02X:\r\n", l.part);
                text += marker;
                part = l.part;
            }
            std::snprintf(marker, sizeof marker, " L%03X:\r\n", l.line);
            text += marker + data_line((l.part - 1) * kLpp + l.line, l.line) + "\r\n";
        }
        // The P00 marker closes the list of lines, and it is also the marker text that write_file
        // passes on when it seals the file.
        return text + " P00:\r\n________\r\n stop_text.\r\n";
    }
    // Replaces the whole file. With seal_as it then adds a checksum trailer, so text changed
    // before the call is covered by a matching trailer, while text changed after it no longer
    // fits. The tests use both orders to choose which check fails.
    void write_file(const std::string& name, const std::string& text, bool seal_as = false) {
        std::ofstream(name, std::ios::binary) << text;
        if (seal_as) {
            ASSERT_EQ(crc_trailer(name, "TA", " P00:\n", false), kSuccess);
        }
    }
    void make_correction(const std::string& name, const std::vector<Listed>& lines,
                         uint32_t stamp = kStamp) {
        write_file(name, correction_text(lines, correction_header(stamp)), true);
    }
    // A part file of the encoding with 10 lines per part; trailer lines go after the footer.
    void make_part_file(const std::string& name, int part, uint32_t stamp = kStamp,
                        const std::string& after_footer = "") {
        // The fourth part holds just indexes 30 to 32, the rest of 33 lines after three parts of
        // 10.
        const int lines = part < 4 ? 10 : 3;
        std::string text =
            "head line\r\n" + make_header_line(part, 4, "DATA.BIN", 2000, lines, kLpp) + "\r\n";
        for (int n = 0; n < lines; ++n) {
            text += data_line(static_cast<uint32_t>((part - 1) * 10 + n), n) + "\r\n";
        }
        text += make_footer_line("DATA", part, 4, stamp) + "\r\n" + after_footer;
        write_file(name, text);
    }
    // Runs in CallMode::alone and keeps the output in out_ for has(). Each call replaces the
    // output of the one before, so messages must be checked before the next run.
    int apply(const std::string& name, SourceKind kind) {
        testing::internal::CaptureStdout();
        const int result = apply_corrections(name, {.source = kind}, *info_);
        out_ = testing::internal::GetCapturedStdout();
        return result;
    }
    // The missing line indexes that the metafile's trailer lists now.
    std::vector<uint32_t> still_missing() {
        Stream meta = open_stream("data.tmf", "rb");
        IndexInfo& info = *info_;
        testing::internal::CaptureStdout();
        const int got = read_index_info(meta, info);
        testing::internal::GetCapturedStdout();
        EXPECT_EQ(got, 0);
        std::vector<uint32_t> lines;
        // Goes past the 33 real lines so that a mark wrongly set on indexes 33 to 39 is noticed
        // too.
        for (uint32_t k = 0; k < 40; ++k) {
            if (line_missing(info, k)) lines.push_back(k);
        }
        EXPECT_EQ(info.missing_count, lines.size());
        return lines;
    }
    bool has(const std::string& text) const { return out_.find(text) != std::string::npos; }

    // Shared by make_metafile, apply and still_missing; each of them may change it.
    std::unique_ptr<IndexInfo> info_;
    std::string source_;
    std::string out_;
};

using Lines = std::vector<uint32_t>;

// The three files fill 0, then 5 and 11, then 32. The absent data.c02 must not end the series, and
// data.c04 must stay unread because nothing is missing after data.c03.
TEST_F(ApplyCorrections, SeriesWithAGapIsAppliedWholeAndTheFileCompleted) {
    make_metafile({0, 5, 11, 32});
    make_correction("data.cor", {{1, 0}});
    make_correction("data.c01", {{1, 5}, {2, 1}});
    make_correction("data.c03", {{4, 2}});
    write_file("data.c04", "not opened: the file is complete before it\r\n");
    EXPECT_EQ(apply("data.cor", SourceKind::correction_files), kSuccess) << out_;
    EXPECT_EQ(read("data.bin"), source_);
    EXPECT_FALSE(fs::exists("data.tmf"));
    EXPECT_EQ(get_file_stamp("data.bin"), kStamp);
    EXPECT_TRUE(has("\nCorrection successful! 'data.bin', 2000 bytes.\n")) << out_;
    EXPECT_FALSE(has("data.c04"));
}

TEST_F(ApplyCorrections, CompleteFileTakesItsLongNameWhereUsable) {
    // With this switch on, the correction file is expected to be gone after success, which the
    // directory listing at the end of each case relies on.
    g_kill = true;
    const struct {
        const char* long_name;
        const char* result;
    } cases[] = {
        {"Field Day log 2026.tar.gz", "Field Day log 2026.tar.gz"},
        {"..", "data.bin"},
        {"-rf .bin", "rf .bin"},
        // Names the kill switch deletes or the run reads would lose the result.
        {"data.e01", "data.bin"},
        {"DATA.P02", "data.bin"},
        {"data.tmf", "data.bin"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.long_name);
        // Empties the directory so that a result of the previous case can neither be in the way of
        // the new name nor appear in the final listing.
        for (const auto& entry : fs::directory_iterator(".")) fs::remove(entry.path());
        make_metafile({5}, kStamp, c.long_name);
        make_correction("data.cor", {{1, 5}});
        EXPECT_EQ(apply("data.cor", SourceKind::correction_files), kSuccess) << out_;
        EXPECT_EQ(read(c.result), source_);
        EXPECT_EQ(get_file_stamp(c.result), kStamp);
        EXPECT_TRUE(has(std::string("\nCorrection successful! '") + c.result + "', 2000 bytes.\n"))
            << out_;
        std::vector<std::string> names;
        for (const auto& entry : fs::directory_iterator("."))
            names.push_back(entry.path().filename().string());
        // An exact list: the metafile, the correction file and any report must all be gone, and no
        // second copy may stand under the short name.
        EXPECT_EQ(names, std::vector<std::string>{c.result});
    }
}

// A line that some framing line of a part file happens to be as a data line: both its CRCs
// match (about one framing line in 16384), with a line number below 512.
std::string framing_line_like_data(const std::function<std::string(int)>& make) {
    // Has no upper limit: it ends only when some i gives a match, so make must yield a different
    // line for each i. The limit of 512 keeps the number usable as an index into the single part
    // of 512 lines.
    for (int i = 0;; ++i) {
        const std::string line = make(i);
        if (data_line_intact(line + "\n") && read_line_number_field(line).line_number < 512) {
            return line;
        }
    }
}

TEST_F(ApplyCorrections, FramingLinesOfAPartFileAreNeverTakenAsData) {
    // The added bytes are zero, so lines from index 33 on hold nothing but zeros.
    source_.resize(512 * 62);  // one part of 512 lines
    const std::string name_line = framing_line_like_data(
        [](int i) { return make_extended_name_line("Long name " + std::to_string(i) + ".bin"); });
    const std::string footer =
        framing_line_like_data([](int i) { return make_footer_line("DATA", 1, 1, 0x1000 + i); });
    // The line member is a reference to one of the two strings above, which have to outlive this
    // table.
    const struct {
        const char* what;
        const std::string& line;
        bool long_name;
    } cases[] = {{"extended-name line", name_line, true}, {"footer line", footer, false}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        const uint32_t n = read_line_number_field(c.line).line_number;
        // Only line n is missing, so taking the framing line would complete the file. The
        // metafile's stamp is 0 because the footer that was found carries some stamp from 0x1000
        // up, and the run is still expected to end as incomplete, not with kStampsDiffer.
        make_metafile({n}, 0, "data.bin", 512);
        // The part file lacks data line n: only the framing line could fill it.
        std::string text =
            make_header_line(1, 1, "DATA.BIN", 512 * 62, 512, 512, c.long_name) + "\r\n";
        if (c.long_name) text += c.line + "\r\n";
        for (uint32_t k = 0; k < 512; ++k) {
            if (k != n) text += data_line(k, k) + "\r\n";
        }
        text += (c.long_name ? make_footer_line("DATA", 1, 1, 0) : c.line) + "\r\n";
        write_file("data.tmx", text);
        EXPECT_EQ(apply("data.tmx", SourceKind::part_files), kCorrectIncomplete) << out_;
        EXPECT_EQ(read("data.tmf").substr(n * 62, 62), std::string(62, '\0'));
    }
}

TEST_F(ApplyCorrections, NamedNumberedFileIsAppliedAlone) {
    make_metafile({0, 5});
    make_correction("data.cor", {{1, 0}});
    make_correction("data.c05", {{1, 5}});
    EXPECT_EQ(apply("data.c05", SourceKind::correction_files), kCorrectIncomplete) << out_;
    EXPECT_EQ(still_missing(), Lines{0});
    EXPECT_TRUE(has("\nCorrection of 'data.bin' not successful.\n"));
    EXPECT_TRUE(has("\n1 corrupted line left.\n"));
    EXPECT_TRUE(fs::exists("data.err"));
    const std::string meta = read("data.tmf");
    EXPECT_EQ(meta.substr(5 * 62, 62), source_.substr(5 * 62, 62));
}

TEST_F(ApplyCorrections, TrailerAndTimeStampChecks) {
    const struct {
        const char* what;
        int tamper;  // 0 sealed, 1 one character changed, 2 no trailer, 3 other stamp
        bool force;
        // Force lets a file without a trailer and a file with another stamp through, but not one
        // whose trailer is there and does not match.
        int result;
    } cases[] = {
        // A file that fails its trailer check is passed over: its lines stay missing.
        {"tampered", 1, false, kCorrectIncomplete},
        {"tampered, forced", 1, true, kCorrectIncomplete},
        {"no trailer", 2, false, kCorrectIncomplete},
        {"no trailer, forced", 2, true, kSuccess},
        {"other stamp", 3, false, kStampsDiffer},
        {"other stamp, forced", 3, true, kSuccess},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        make_metafile({3});
        std::string text = correction_text({{1, 3}}, correction_header(c.tamper == 3 ? 7 : kStamp));
        write_file("data.cor", text, c.tamper != 2);
        if (c.tamper == 1) {
            text = read("data.cor");
            // Offset 4 in " L003:" is the last digit, so the marker becomes L004 after sealing and
            // the trailer no longer fits the text.
            text[text.find(" L003:") + 4] = '4';
            write_file("data.cor", text);
        }
        g_force = c.force;
        EXPECT_EQ(apply("data.cor", SourceKind::correction_files), c.result) << out_;
        if (c.result == kSuccess) {
            EXPECT_EQ(read("data.bin"), source_);
            // Removed so that the next case starts without a finished file under the name.
            fs::remove("data.bin");
        } else {
            EXPECT_EQ(still_missing(), Lines{3}) << "index info untouched";
        }
    }
    // The checks below need the refusals and their advice to use '-F', which appear without force.
    g_force = false;
    make_metafile({3});
    write_file("data.cor", correction_text({{1, 3}}, correction_header()));
    EXPECT_EQ(apply("data.cor", SourceKind::correction_files), kCorrectIncomplete);
    EXPECT_TRUE(has("no CRC found"));
    EXPECT_TRUE(has("run TAMIX again\nwith the '-F' option (force usage)."));
    make_correction("data.cor", {{1, 3}}, 7);
    EXPECT_EQ(apply("data.cor", SourceKind::correction_files), kStampsDiffer);
    EXPECT_TRUE(
        has("\aWARNING! The timestamps in the metafile and the correction file\n"
            "'data.cor' differ!\n"));
}

// A damaged file of the series costs only its own lines: the run goes on, the lines taken
// are recorded in the index info, and the report asks only for what is still missing.
TEST_F(ApplyCorrections, DamagedFilesOfTheSeriesArePassedOver) {
    const struct {
        const char* what;
        int damage;  // of data.c02: 1 one character changed, 2 no trailer, 3 no header
    } cases[] = {{"wrong seal", 1}, {"no trailer", 2}, {"no header", 3}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        make_metafile({1, 5, 12, 20, 32});
        make_correction("data.cor", {{1, 1}});
        make_correction("data.c01", {{1, 5}, {2, 2}});
        std::string text = correction_text({{3, 0}}, correction_header());
        // Both strings are 17 characters long, so nothing else moves. The change is made before
        // sealing, so the trailer matches and the header alone is at fault.
        if (c.damage == 3) text.replace(text.find("TAMIX correction:"), 17, "TAMIX corrupted: ");
        write_file("data.c02", text, c.damage != 2);
        if (c.damage == 1) {
            text = read("data.c02");
            text[text.find(" L000:") + 4] = '1';
            write_file("data.c02", text);
        }
        make_correction("data.c03", {{4, 2}});
        EXPECT_EQ(apply("data.cor", SourceKind::correction_files), kCorrectIncomplete) << out_;
        EXPECT_EQ(still_missing(), Lines{20});
        const std::string meta = read("data.tmf");
        EXPECT_EQ(meta.substr(0, 2000).substr(20 * 62, 62), std::string(62, '\0'));
        for (const uint32_t k : {1, 5, 12, 32}) {
            // Index 32 has only 2000 - 1984 = 16 bytes of data; a comparison of 62 would run into
            // the index info behind it.
            const size_t n = std::min<size_t>(62, 2000 - k * 62);
            EXPECT_EQ(meta.substr(k * 62, n), source_.substr(k * 62, n)) << k;
        }
        EXPECT_NE(read("data.err").find("\r\n03\r\n000 FFF\r\n[1A9B645C]"), std::string::npos);
        EXPECT_TRUE(has("'data.c02'")) << out_;
        EXPECT_TRUE(has("\n1 corrupted line left.\n")) << out_;
    }
}

TEST_F(ApplyCorrections, AnotherTimeStampStopsTheRunWithTheLinesTakenRecorded) {
    make_metafile({1, 5, 12});
    make_correction("data.cor", {{1, 1}});
    make_correction("data.c01", {{1, 5}}, 7);
    make_correction("data.c02", {{2, 2}});
    EXPECT_EQ(apply("data.cor", SourceKind::correction_files), kStampsDiffer) << out_;
    EXPECT_EQ(still_missing(), (Lines{5, 12}));
    EXPECT_EQ(read("data.tmf").substr(62, 62), source_.substr(62, 62));
    EXPECT_NE(read("data.err").find("\r\n01\r\n005 FFF\r\n02\r\n002 FFF\r\n"), std::string::npos);
    EXPECT_FALSE(has("data.c02")) << "no file after the one with another stamp";
}

TEST_F(ApplyCorrections, OtherSourceAndUnreadableHeadersArePassedOver) {
    make_metafile({1, 2, 3, 4});
    write_file("data.cor",
               correction_text({{1, 1}}, "TAMIX correction: OTHER.BIN 2000 00A [1A9B645C]"), true);
    write_file("data.c01", correction_text({{1, 2}}, "TAMIX correction: DATA.BIN 1999 00A"), true);
    write_file("data.c02", correction_text({{1, 3}}, "TAMIX correction: DATA.BIN"), true);
    write_file("data.c03", correction_text({{1, 4}}, "TAMIX correction: DATA.BIN 0 00A"), true);
    EXPECT_EQ(apply("data.cor", SourceKind::correction_files), kCorrectIncomplete) << out_;
    EXPECT_EQ(still_missing(), (Lines{1, 2, 3}));
    const std::string other =
        "\a\nCorrection file 'data.cor' and metafile 'data.tmf' do not refer\nto the same "
        "original file!\n";
    const size_t first = out_.find(other);
    ASSERT_NE(first, std::string::npos) << out_;
    EXPECT_NE(out_.find(other, first + 1), std::string::npos) << "name and length both count";
    EXPECT_TRUE(has("\a\n'data.c02': invalid correction file. Break.\n")) << out_;
}

TEST_F(ApplyCorrections, IncompleteRunLeavesSmallerSetAndASecondRunWritesNothing) {
    make_metafile({2, 12, 22});
    make_correction("data.cor", {{2, 2}});
    EXPECT_EQ(apply("data.cor", SourceKind::correction_files), kCorrectIncomplete);
    EXPECT_EQ(still_missing(), (Lines{2, 22}));
    const std::string report = read("data.err");
    EXPECT_NE(report.find("\r\n01\r\n002 FFF\r\n03\r\n002 FFF\r\n[1A9B645C]\r\n"),
              std::string::npos)
        << report;
    const std::string meta = read("data.tmf");
    EXPECT_EQ(apply("data.cor", SourceKind::correction_files), kCorrectIncomplete);
    EXPECT_EQ(read("data.tmf"), meta);
    EXPECT_EQ(read("data.err"), report);
}

// Hostile correction files: whatever they hold, only missing lines inside the data area that
// pass their checks are written, and the trailer stays as it was.
TEST_F(ApplyCorrections, HostileCorrectionLinesAreSkipped) {
    // Index 7 is in part 1, where index and line number agree, so this line is acceptable only
    // below P01 and L007.
    const std::string good = data_line(7, 7);
    const std::string head = " go_text. DATA.COR\r\n" + correction_header() + "\r\n";
    // Each body has one thing wrong, and written lists the indexes that should be filled all the
    // same. Examples: L207 is 519, above 511; P05 L000 is index 40, past the last index 32; PFF
    // L1FF is 254 * 10 + 511 = 3051. The damaged line lacks its character at offset 20 and is
    // still expected to be restored.
    const struct {
        const char* what;
        std::string body;
        Lines written;
    } cases[] = {
        {"data line before the first part marker", " L007:\r\n" + good + "\r\n", {}},
        {"part 0x100", " P100:\r\n L007:\r\n" + good + "\r\n", {}},
        {"line number beyond 511", " P01:\r\n L207:\r\n" + good + "\r\n", {}},
        {"line of another number", " P01:\r\n L006:\r\n" + good + "\r\n", {}},
        {"line beyond the end of the file", " P05:\r\n L000:\r\n" + data_line(40, 0) + "\r\n", {}},
        {"line index beyond every set", " PFF:\r\n L1FF:\r\n" + data_line(0, 0x1FF) + "\r\n", {}},
        {"huge lines around a good one",
         " P01:\r\n" + std::string(5000, 'x') + "\r\n L007:\r\n" + good + "\r\n" +
             std::string(300, ' ') + "P01\r\n",
         {7}},
        {"lost data line: the next marker is kept",
         " P01:\r\n L006:\r\n L007:\r\n" + good + "\r\n",
         {7}},
        {"damaged line is repaired",
         " P01:\r\n L007:\r\n" + good.substr(0, 20) + good.substr(21) + "\r\n",
         {7}},
        {"truncated after a marker", " P01:\r\n L007:", {}},
        {"truncated data line", " P01:\r\n L007:\r\n" + good.substr(0, 40) + "\r\n", {}},
        {"marker with no number then a good line", " P\r\n L007:\r\n" + good + "\r\n", {}},
    };
    // The bodies are not sealed, so without force they would be refused for the lack of a trailer
    // before their lines were looked at.
    g_force = true;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        make_metafile({6, 7, 32});
        const std::string before = read("data.tmf");
        // Without its end marker a file fails the trailer check before any line is read, and
        // is passed over.
        const bool ended = c.body.ends_with("\n");
        write_file("data.cor", head + c.body + (ended ? " P00:\r\n" : ""));
        EXPECT_EQ(apply("data.cor", SourceKind::correction_files), kCorrectIncomplete) << out_;
        std::string expected = before;
        Lines left = {6, 7, 32};
        for (const uint32_t k : c.written) {
            // Works for full lines only: index 32 would replace 62 bytes by 16 and so cut into the
            // index info.
            expected.replace(k * 62, 62, source_.substr(k * 62, 62));
            std::erase(left, k);
        }
        // Only the data area is compared, because the index info behind it changes whenever a line
        // is taken.
        EXPECT_EQ(read("data.tmf").substr(0, 2000), expected.substr(0, 2000));
        EXPECT_EQ(still_missing(), left);
    }
}

// The encoded line carries 62 bytes, 16 of data and 46 zeros; the finished file must end at byte
// 2000 without the zeros.
TEST_F(ApplyCorrections, LastLineWritesOnlyTheFileRest) {
    make_metafile({32});
    make_correction("data.cor", {{4, 2}});
    EXPECT_EQ(apply("data.cor", SourceKind::correction_files), kSuccess) << out_;
    EXPECT_EQ(read("data.bin"), source_);
}

TEST_F(ApplyCorrections, MetafileModeReadsOnlyPartsWithMissingLinesInOrder) {
    // Indexes 3, 25 and 31 belong to parts 1, 3 and 4. The absent part 3 must not stop the run
    // before part 4, which the second run then shows by needing only part 3.
    make_metafile({3, 25, 31});
    make_part_file("data.p01", 1);
    // Part 2 holds no missing line: a broken file there must never be opened.
    write_file("data.p02", " go_tm. broken\r\n");
    make_part_file("data.p04", 4);  // part 3 is absent
    EXPECT_EQ(apply("data.tmf", SourceKind::part_files), kCorrectIncomplete) << out_;
    EXPECT_EQ(still_missing(), Lines{25});
    EXPECT_LT(out_.find("Processing 'data.p01'"), out_.find("Processing 'data.p04'"));
    EXPECT_FALSE(has("data.p02"));

    make_part_file("data.p03", 3);
    g_kill = true;
    EXPECT_EQ(apply("data.tmf", SourceKind::part_files), kSuccess) << out_;
    EXPECT_EQ(read("data.bin"), source_);
    EXPECT_FALSE(fs::exists("data.p03"));
}

TEST_F(ApplyCorrections, OneNamedPartFileAndHeaderChecks) {
    make_metafile({13, 14});
    make_part_file("other.p02", 2);
    EXPECT_EQ(apply("data.p02", SourceKind::part_files),
              kNotFound);  // the named file itself is read
    fs::rename("other.p02", "data.p02");
    std::string text = read("data.p02");
    // The search starts at 20 to skip the line end of "head line", which is at offset 9, and so
    // finds the end of the header line.
    write_file("data.p02", text.substr(0, text.find("\r\n", 20) + 2));  // the header alone
    EXPECT_EQ(apply("data.p02", SourceKind::part_files), kCorrectIncomplete) << out_;
    EXPECT_EQ(still_missing(), (Lines{13, 14}));

    const struct {
        const char* what;
        std::string header;
    } corrupted[] = {
        {"part 0", make_header_line(0, 4, "DATA.BIN", 2000, 10, 10)},
        {"part above the count", make_header_line(5, 4, "DATA.BIN", 2000, 10, 10)},
        {"lines per part above 512", make_header_line(2, 4, "DATA.BIN", 2000, 10, 0x201)},
        {"name of 13", " go_tm. 002 of 004 DATA.BIN12345 0002000 0280 00A (TAMIX v2.1) x"},
        {"fields missing", " go_tm. 002 of 004 DATA.BIN"},
    };
    for (const auto& c : corrupted) {
        SCOPED_TRACE(c.what);
        make_part_file("data.p02", 2);
        text = read("data.p02");
        const size_t start = text.find(" go_tm.");
        // Swaps only the header line; the data lines for 13 and 14 stay good, so the refusal comes
        // from the header.
        text.replace(start, text.find("\r\n", start) - start, c.header);
        write_file("data.p02", text);
        EXPECT_EQ(apply("data.p02", SourceKind::part_files), kCorrectIncomplete);
        EXPECT_TRUE(has("\a\n'data.p02': Header is corrupted. Break.\n")) << out_;
    }
    // With a good header the same metafile is completed, which shows that the refused files did it
    // no harm.
    make_part_file("data.p02", 2);
    EXPECT_EQ(apply("data.p02", SourceKind::part_files), kSuccess) << out_;
    EXPECT_EQ(read("data.bin"), source_);
}

// The footer line and its line end take 71 bytes. One more byte puts its start exactly 72 from the
// end, where the differing stamp 7 still counts; three more put it at 74, where the stamp is no
// longer found and the part is accepted.
TEST_F(ApplyCorrections, FooterStampCountsOnlyWithinTheLast72Bytes) {
    make_metafile({13});
    make_part_file("data.p02", 2, 7);
    EXPECT_EQ(apply("data.p02", SourceKind::part_files), kStampsDiffer) << out_;
    make_part_file("data.p02", 2, 7, "x");  // the footer begins 72 bytes before the end
    EXPECT_EQ(apply("data.p02", SourceKind::part_files), kStampsDiffer) << out_;
    make_part_file("data.p02", 2, 7, "x\r\n");
    EXPECT_EQ(apply("data.p02", SourceKind::part_files), kSuccess) << out_;
    EXPECT_EQ(read("data.bin"), source_);
}

// Adds one file at a time to show the order of the checks: the named file must open, then the
// metafile, and then the metafile must hold index info. The raw source bytes in data.cor are no
// valid correction file, yet the errors expected are about the metafile.
TEST_F(ApplyCorrections, MissingMetafileOrIndexInfo) {
    // The correction file named comes first, the metafile it would go into second.
    EXPECT_EQ(apply("data.cor", SourceKind::correction_files), kNotFound);
    EXPECT_TRUE(has("\a\n'data.cor': Can't open. Break.\n"));
    write_file("data.cor", source_);
    EXPECT_EQ(apply("data.cor", SourceKind::correction_files), kNotFound);
    EXPECT_TRUE(has("\a\n'data.tmf': Can't open. Break.\n"));
    write_file("data.tmf", source_);
    EXPECT_EQ(apply("data.cor", SourceKind::correction_files), kBadChecksum);
    EXPECT_TRUE(has("\aNo index info found.\n\aInvalid index info.\n"));
}

}  // namespace
}  // namespace tamix
