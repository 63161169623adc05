/*
 * Checks that index info written as a trailer behind the data comes back from disk unchanged, and
 * that a damaged trailer is refused as a whole. The tests fill an IndexInfo in memory, write it to
 * a file, compare the raw bytes with a trailer put together by hand, and read the file into a
 * fresh object. Missing lines are kept as a bit set but stored as half-open runs, and
 * missing_count is a separate value that each test must set to match them before writing. The last
 * four bytes of a file repeat the data length, which is also the offset where the trailer begins.
 * The damage tests change one stored item at a time and expect a result of 1 and a fixed message
 * on stdout.
 */
#include "decode/index_info.hpp"

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

namespace tamix {
namespace {

// The directory is made once per process, on the first call, and shared by the tests. mkdtemp
// replaces the X characters inside the buffer it is given, hence the writable local string.
std::string temp_path(const char* name) {
    static const std::string dir = [] {
        std::string pattern = testing::TempDir() + "index-info-XXXXXX";
        return std::string(mkdtemp(pattern.data())) + "/";
    }();
    return dir + name;
}

std::string read_file(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream out;
    out << in.rdbuf();
    return out.str();
}

void write_file(const std::string& path, const std::string& bytes) {
    std::ofstream(path, std::ios::binary | std::ios::trunc) << bytes;
}

// Low byte first, whatever the byte order of the host: 12462 is 0x30AE and gives AE 30 00 00. The
// expected trailers therefore pin the file format and not the memory layout of the machine.
std::string u32(uint32_t v) {
    std::string s;
    for (int i = 0; i < 4; ++i) s += static_cast<char>(v >> (8 * i) & 0xFF);
    return s;
}

std::string u16(uint16_t v) {
    return {static_cast<char>(v & 0xFF), static_cast<char>(v >> 8)};
}

// Leaves missing_count and both sets as IndexInfo makes them. A test that marks lines must set the
// count itself, since marking a line does not change it.
std::unique_ptr<IndexInfo> make_info(uint32_t length, uint32_t lines_per_part) {
    auto info = std::make_unique<IndexInfo>();
    info->short_name = "data.bin";
    info->long_name = "data.bin";
    info->file_length = length;
    info->time_stamp = 0x2A5B3C4D;
    info->lines_per_part = lines_per_part;
    return info;
}

// Writes the trailer behind `length` zero bytes and returns the file's bytes.
std::string write_trailer(const std::string& path, const IndexInfo& info) {
    {
        // The mode empties the file, so the zero bytes in front of the trailer can come only from
        // write_index_info.
        Stream s = open_stream(path, "w+b");
        EXPECT_TRUE(s);
        write_index_info(s, info);
        // The stream must be closed before the file is read through a second handle, or buffered
        // bytes could be absent from the result.
        EXPECT_TRUE(close_stream(s));
    }
    return read_file(path);
}

int read_back(const std::string& path, IndexInfo& info) {
    Stream s = open_stream(path, "rb");
    EXPECT_TRUE(s);
    const int result = read_index_info(s, info);
    // After a successful read the stream stands at the start of the data again, so a caller can go
    // on reading from the first line. Nothing is asked about the position after a refusal.
    if (result == 0) {
        EXPECT_EQ(tell_stream(s), 0);
    }
    return result;
}

std::vector<std::pair<uint32_t, uint32_t>> runs_of(const IndexInfo& info) {
    std::vector<std::pair<uint32_t, uint32_t>> runs;
    for_each_missing_run(info, [&runs](uint32_t a, uint32_t b) { runs.emplace_back(a, b); });
    return runs;
}

TEST(IndexInfo, TrailerBytesAndReadBack) {
    const std::string path = temp_path("bytes.tmf");
    auto info = make_info(12462, 10);
    for (uint32_t k : {3U, 4U, 5U, 200U}) set_line_missing(*info, k);
    info->missing_count = 4;
    const std::string bytes = write_trailer(path, *info);

    const std::string trailer = std::string("TAMIX-index\ndata.bin\ndata.bin\n") + u32(0x2A5B3C4D) +
                                u16(10) + u32(4) + u32(3) + u32(6) + u32(200) + u32(201) +
                                u32(0xFFFFFFFF) + u32(12462);
    // In order: marker with its newline, two names with theirs, then 10 bytes for time stamp (4),
    // lines per part (2) and missing count (4), two runs of 8, and 8 for terminator and length.
    // That makes 64.
    EXPECT_EQ(trailer.size(), 12 + 9 + 9 + 10 + 2 * 8 + 8U);
    ASSERT_EQ(bytes.size(), 12462 + trailer.size());
    EXPECT_EQ(bytes.substr(0, 12462), std::string(12462, '\0'));
    EXPECT_EQ(bytes.substr(12462), trailer);

    auto back = std::make_unique<IndexInfo>();
    back->missing_parts[0] = 0xFF;  // the reader clears the derived set
    ASSERT_EQ(read_back(path, *back), 0);
    EXPECT_EQ(back->short_name, "data.bin");
    EXPECT_EQ(back->long_name, "data.bin");
    EXPECT_EQ(back->time_stamp, 0x2A5B3C4DU);
    EXPECT_EQ(back->lines_per_part, 10U);
    EXPECT_EQ(back->missing_count, 4U);
    EXPECT_EQ(back->file_length, 12462U);
    EXPECT_EQ(back->missing_lines, info->missing_lines);
    EXPECT_EQ(back->missing_parts[0], 0U);
}

TEST(IndexInfo, RunsSurviveTheTrailer) {
    struct Case {
        uint32_t start, end, lines_per_part;
    };
    // The set is held in words of 32 bits. 30 to 70 starts and ends inside words, 64 to 192 fills
    // whole words, 130000 to 130560 ends at 255 parts of 512 lines, and 0 to 1 is a single line.
    const Case cases[] = {{30, 70, 512}, {64, 192, 512}, {130000, 130560, 512}, {0, 1, 1}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.start);
        const std::string path = temp_path("runs.tmf");
        auto info = make_info(kMaxLineIndex * 62, c.lines_per_part);
        // With one line per part, 255 parts hold only 255 lines, so the file has to be this short
        // for the part count to stay in range.
        if (c.lines_per_part == 1) info->file_length = 62 * 255;
        set_missing_run(*info, c.start, c.end);
        info->missing_count = c.end - c.start;
        // Steps by 1 from a multiple of 7 and by 6 otherwise, visiting 0, 1, 7, 8, 14, 15 and so
        // on. That samples the whole set without asking about each line.
        for (uint32_t k = 0; k < kMaxLineIndex; k += 1 + (k % 7 == 0 ? 0 : 5)) {
            ASSERT_EQ(line_missing(*info, k), k >= c.start && k < c.end) << k;
        }
        ASSERT_EQ(runs_of(*info), (std::vector<std::pair<uint32_t, uint32_t>>{{c.start, c.end}}));
        const std::string bytes = write_trailer(path, *info);
        // The last 16 bytes are the single run (8), the terminator (4) and the length (4).
        EXPECT_EQ(bytes.substr(bytes.size() - 16, 8), u32(c.start) + u32(c.end));
        auto back = std::make_unique<IndexInfo>();
        ASSERT_EQ(read_back(path, *back), 0);
        EXPECT_EQ(back->missing_lines, info->missing_lines);
    }
    auto info = make_info(0, 1);
    set_missing_run(*info, 64, 192);
    EXPECT_EQ(info->missing_lines[2], 0xFFFFFFFFU);
    EXPECT_EQ(info->missing_lines[5], 0xFFFFFFFFU);
    EXPECT_EQ(info->missing_lines[6], 0U);
}

TEST(IndexInfo, WritingTwiceLeavesOneTrailer) {
    const std::string path = temp_path("twice.tmf");
    auto info = make_info(1000, 10);
    set_missing_run(*info, 2, 9);
    info->missing_count = 7;
    write_trailer(path, *info);
    info->missing_lines.fill(0);
    info->missing_count = 0;
    // This mode keeps the old contents. The first trailer held one run and is 8 bytes longer than
    // the second, so the size check below fails if the rest of the old one is left at the end.
    Stream s = open_stream(path, "r+b");
    write_index_info(s, *info);
    close_stream(s);
    const std::string bytes = read_file(path);
    // No runs: the terminator follows the missing count at once.
    const std::string trailer = std::string("TAMIX-index\ndata.bin\ndata.bin\n") + u32(0x2A5B3C4D) +
                                u16(10) + u32(0) + u32(0xFFFFFFFF) + u32(1000);
    EXPECT_EQ(bytes.size(), 1000 + trailer.size());
    EXPECT_EQ(bytes.substr(1000), trailer);
}

// A trailer assembled from its items, so that single items can be damaged.
struct Trailer {
    std::string short_name = "data.bin";
    std::string long_name = "Data File.bin";
    uint32_t lines_per_part = 10;
    uint32_t missing_count = 5;
    std::vector<std::pair<uint32_t, uint32_t>> runs = {{3, 6}, {14, 16}};
    bool terminated = true;
    uint32_t length = 1240;

    // The length is used twice, as the number of data bytes and as the closing word, so the
    // trailer is found even when another item is wrong. The defaults are consistent: 1240 bytes
    // are 20 lines, and the runs hold 3 + 2 = 5 missing lines.
    std::string bytes() const {
        std::string t = "TAMIX-index\n" + short_name + "\n" + long_name + "\n" + u32(7) +
                        u16(static_cast<uint16_t>(lines_per_part)) + u32(missing_count);
        for (const auto& [a, b] : runs) t += u32(a) + u32(b);
        if (terminated) t += u32(0xFFFFFFFF);
        return std::string(length, 'x') + t + u32(length);
    }
};

TEST(IndexInfo, DamagedTrailersAreRejected) {
    struct Case {
        const char* what;
        Trailer trailer;
    };
    std::vector<Case> cases;
    auto add = [&cases](const char* what, auto change) {
        Trailer t;
        change(t);
        cases.push_back({what, t});
    };
    // With a count of 0, a reader that took 6 to 3 for an empty run would find the sum right. The
    // order of the two ends has to be checked by itself.
    add("end below start", [](Trailer& t) {
        t.runs = {{6, 3}};
        t.missing_count = 0;
    });
    add("end beyond the set", [](Trailer& t) {
        t.runs = {{130550, 130600}};
        t.missing_count = 50;
        t.length = 8094720;
    });
    add("start beyond the set", [](Trailer& t) { t.runs = {{200000, 200001}}; });
    // The file has 20 lines, numbered 0 to 19, and the second run reaches 22. The count of 6
    // agrees with the runs, so it gives no reason to refuse.
    add("run beyond the file", [](Trailer& t) {
        t.runs = {{3, 6}, {19, 22}};
        t.missing_count = 6;
    });
    // Without the terminator the closing length word stands where the next run would start, and
    // the file ends before that run is complete.
    add("no terminator", [](Trailer& t) { t.terminated = false; });
    add("lines per part 0", [](Trailer& t) { t.lines_per_part = 0; });
    add("lines per part 513", [](Trailer& t) { t.lines_per_part = 513; });
    add("short name too long", [](Trailer& t) { t.short_name = "abcdefghi.jkl"; });
    add("long name too long", [](Trailer& t) { t.long_name = std::string(257, 'n'); });
    add("count above the runs", [](Trailer& t) { t.missing_count = 6; });
    // A count of 0 beside stored runs is a contradiction too, and is not taken to mean that the
    // count is unknown.
    add("count below the runs", [](Trailer& t) { t.missing_count = 0; });
    add("overlapping runs", [](Trailer& t) {
        t.runs = {{3, 6}, {4, 6}};
        t.missing_count = 5;
    });
    // 256 lines at one line per part need 256 parts, one more than allowed.
    add("more parts than 255", [](Trailer& t) {
        t.lines_per_part = 1;
        t.length = 62 * 256;
    });

    const std::string path = temp_path("damaged.tmf");
    {
        // The unchanged trailer must be accepted first. Otherwise the refusals below could come
        // from a mistake in the helper and would prove nothing.
        Trailer good;
        write_file(path, good.bytes());
        auto info = std::make_unique<IndexInfo>();
        ASSERT_EQ(read_back(path, *info), 0);
        EXPECT_EQ(info->long_name, "Data File.bin");
        EXPECT_EQ(info->missing_count, 5U);
    }
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        write_file(path, c.trailer.bytes());
        auto info = std::make_unique<IndexInfo>();
        testing::internal::CaptureStdout();
        EXPECT_EQ(read_back(path, *info), 1);
        EXPECT_EQ(testing::internal::GetCapturedStdout(), "\aNo index info found.\n");
        // A refused read must leave no runs behind, even where the first run was valid and the
        // damage came later.
        EXPECT_EQ(runs_of(*info).size(), 0U);
    }

    // Empty; too short for a length word; a length word of x characters far beyond the file; a
    // length of 50 that leads to data instead of the marker; and a good trailer moved one byte
    // from the end, so the last four bytes no longer give its length.
    const std::string other_files[] = {"", "abc", std::string(1240, 'x'),
                                       std::string(100, 'x') + u32(50), Trailer().bytes() + "z"};
    for (const std::string& bytes : other_files) {
        SCOPED_TRACE(bytes.size());
        write_file(path, bytes);
        auto info = std::make_unique<IndexInfo>();
        testing::internal::CaptureStdout();
        EXPECT_EQ(read_back(path, *info), 1);
        EXPECT_EQ(testing::internal::GetCapturedStdout(), "\aNo index info found.\n");
    }
}

// The recovery set and the rows of two groups, written and read back; every damage to the
// section refuses the whole index info, as a damaged run does.
TEST(IndexInfo, KeptRowsSurviveAndDamageIsRefused) {
    const std::string path = temp_path("rows.tmf");
    auto info = make_info(80000, 100);  // 1291 lines: three groups of 431 or 430
    set_missing_run(*info, 105, 110);
    set_line_missing(*info, 1290);
    info->missing_count = 6;
    info->recovery = {true, false, 0xDEADBEEF, 10};
    KeptRows one;
    one.group = 1;
    one.numbers = {0, 3, 9};
    for (int i = 0; i < 3 * 62; ++i) one.bytes.push_back(static_cast<uint8_t>(i * 7));
    // A group without stored rows is still written, as an entry of 4 bytes, and must come back
    // with its number and empty lists.
    KeptRows two;
    two.group = 2;
    info->kept_rows = {one, two};
    const std::string bytes = write_trailer(path, *info);

    auto back = std::make_unique<IndexInfo>();
    ASSERT_EQ(read_back(path, *back), 0);
    EXPECT_TRUE(back->recovery.known);
    EXPECT_FALSE(back->recovery.refused);
    EXPECT_EQ(back->recovery.check, 0xDEADBEEFu);
    EXPECT_EQ(back->recovery.rows_per_group, 10u);
    ASSERT_EQ(back->kept_rows.size(), 2U);
    for (size_t i = 0; i < 2; ++i) {
        const KeptRows& a = info->kept_rows[i];
        const KeptRows& b = back->kept_rows[i];
        EXPECT_EQ(b.group, a.group);
        EXPECT_EQ(b.numbers, a.numbers);
        EXPECT_EQ(b.bytes, a.bytes);
    }
    EXPECT_EQ(back->missing_lines, info->missing_lines);

    // Offsets into the section: marker at the runs' end, flags, check, rows per group, count,
    // then group 1's entry.
    const size_t section = bytes.size() - 4 - (4 + 1 + 4 + 2 + 2 + (2 + 2 + 3 * 64) + (2 + 2));
    // The fixed head takes 4 + 1 + 4 + 2 + 2 = 13 bytes. An entry is group number (2), stored
    // count (2) and 64 bytes for each row: its number (2) and its 62 bytes.
    const size_t entry = section + 13;
    struct Case {
        const char* what;
        size_t at;
        std::string put;
    };
    // Each patch has the size of the field it replaces, so no later offset moves. The values sit
    // just past a limit: groups run from 0 to 2 and 3 is put in, rows from 0 to 9 and 10 is put
    // in. The two order cases put in a number equal to its neighbour, so repeats are refused as
    // well.
    const Case cases[] = {
        {"another marker", section, "RAWS"},
        {"flags beyond refused", section + 4, std::string(1, '\2')},
        {"no rows per group", section + 9, u16(0)},
        {"more rows per group than 512", section + 9, u16(513)},
        {"more groups than written", section + 11, u16(3)},
        {"a group beyond the file's", entry + 3 * 64 + 4, u16(3)},
        {"groups out of order", entry, u16(2)},
        {"more stored than rows per group", entry + 2, u16(11)},
        {"a row number beyond the count", entry + 4 + 2 * 64, u16(10)},
        {"row numbers out of order", entry + 4 + 64, u16(0)},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        std::string damaged = bytes;
        damaged.replace(c.at, c.put.size(), c.put);
        write_file(path, damaged);
        testing::internal::CaptureStdout();
        // The same object held a good result before, so a refusal must also clear the rows and
        // recovery values of an earlier read.
        EXPECT_EQ(read_back(path, *back), 1);
        EXPECT_EQ(testing::internal::GetCapturedStdout(), "\aNo index info found.\n");
        EXPECT_TRUE(back->kept_rows.empty());
        EXPECT_FALSE(back->recovery.known);
    }
    // Cut anywhere inside the section, with the final length put back after the cut.
    for (size_t cut = section + 1; cut < bytes.size() - 4; cut += 37) {
        SCOPED_TRACE(cut);
        write_file(path, bytes.substr(0, cut) + u32(80000));
        testing::internal::CaptureStdout();
        EXPECT_EQ(read_back(path, *back), 1);
        testing::internal::GetCapturedStdout();
    }
}

TEST(IndexInfo, MissingPartsFollowTheLines) {
    auto info = make_info(10000, 10);
    set_line_missing(*info, 9);
    set_line_missing(*info, 10);
    set_line_missing(*info, 75);
    info->missing_parts[0] = 1U << 20;  // kept: only the reader clears the set
    collect_missing_parts(*info);
    for (uint32_t p = 0; p < 256; ++p) {
        EXPECT_EQ(part_missing(*info, p), p == 1 || p == 2 || p == 8 || p == 20) << p;
    }
    info->lines_per_part = 1;
    set_line_missing(*info, 5000);  // part 5001 lies beyond the set and is left out
    collect_missing_parts(*info);
    EXPECT_TRUE(part_missing(*info, 76));
    // Neither marking lines nor collecting parts touches the count.
    EXPECT_EQ(info->missing_count, 0U);
}

}  // namespace
}  // namespace tamix
