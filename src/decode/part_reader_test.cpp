#include "decode/part_reader.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

namespace tamix {
namespace {

// A part file held in memory, read as a channel reader reads a file.
struct MemoryFile {
    std::string text;
    size_t pos = 0;
};

size_t read_memory(void* context, unsigned char* out, size_t count) {
    auto& file = *static_cast<MemoryFile*>(context);
    const size_t n = std::min(count, file.text.size() - file.pos);
    std::memcpy(out, file.text.data() + file.pos, n);
    file.pos += n;
    return n;
}

std::vector<uint8_t> source_line(uint8_t seed) {
    std::vector<uint8_t> bytes(kBytesPerLine);
    for (size_t i = 0; i < bytes.size(); ++i) bytes[i] = static_cast<uint8_t>(seed * 31 + i * 7);
    return bytes;
}

std::string data_line(uint8_t seed, unsigned number) {
    char out[kLineChars];
    encode_data_line(source_line(seed).data(), number, out);
    return std::string(out, kLineChars);
}

struct Placed {
    long number;
    DataVerdict verdict;
    std::vector<uint8_t> bytes;
};

class PartReader : public ::testing::Test {
protected:
    void open(const std::vector<std::string>& lines) {
        for (const std::string& line : lines) file.text += line + "\r\n";
        reader = std::make_unique<ChannelReader>();
        start_channel_reader(*reader, ByteSource{read_memory, &file}, "data.tmx");
        reader->print_notes = false;
    }

    PartLines lines(std::optional<std::string> first = std::nullopt) {
        return read_part_lines(*reader, std::move(first), choice, [this](const ReceivedLine& line) {
            placed.push_back({line.number, line.verdict,
                              std::vector<uint8_t>(line.bytes.begin(), line.bytes.end())});
            return true;
        });
    }

    MemoryFile file;
    LineChoice choice;
    std::unique_ptr<ChannelReader> reader;
    std::vector<Placed> placed;
};

const auto kAny = [](std::string_view) { return true; };

TEST_F(PartReader, ReadsHeaderLongNameLinesAndFooterFromMemory) {
    const long length = 3 * static_cast<long>(kBytesPerLine);
    std::string damaged = data_line(2, 2);
    damaged[20] = damaged[20] == 'A' ? 'B' : 'A';  // one character changed on the way
    open({"From the mailbox", make_header_line(1, 1, "DATA.BIN", length, 3, 3, true),
          make_extended_name_line("Field Day log.tar.gz"), data_line(0, 0), damaged,
          data_line(1, 1), make_footer_line("DATA", 1, 1, 0x5A5A5A5A), data_line(7, 2)});

    const PartHeader header = read_part_header(*reader, kAny);
    ASSERT_TRUE(header.found);
    EXPECT_TRUE(header.trusted);
    EXPECT_EQ(header.lost, LostMarks::none);
    HeaderFields f;
    ASSERT_TRUE(read_valid_header(header.line, kDecodeBounds, f));
    EXPECT_EQ(f.length, length);
    ASSERT_TRUE(long_name_follows(f));
    const LongName name = read_long_name(*reader);
    EXPECT_FALSE(name.corrupted);
    EXPECT_EQ(name.name, "Field Day log.tar.gz");

    const PartLines read = lines();
    // In the order they came, the damaged one repaired; nothing after the footer.
    ASSERT_EQ(placed.size(), 3u);
    EXPECT_EQ(placed[0].number, 0);
    EXPECT_EQ(placed[0].verdict, DataVerdict::intact);
    EXPECT_EQ(placed[1].number, 2);
    EXPECT_EQ(placed[1].verdict, DataVerdict::rebuilt);
    EXPECT_EQ(placed[1].bytes, source_line(2));
    EXPECT_EQ(placed[2].number, 1);
    EXPECT_EQ(placed[2].bytes, source_line(1));
    EXPECT_TRUE(read.footer.found);
    EXPECT_FALSE(read.footer.damaged);
    EXPECT_EQ(read.footer.stamp, 0x5A5A5A5Au);
}

TEST_F(PartReader, DamagedNameLineGivesNoNameAndKeepsADataLine) {
    open({data_line(0, 0), data_line(1, 1)});
    const LongName name = read_long_name(*reader);
    EXPECT_TRUE(name.corrupted);
    ASSERT_TRUE(name.kept_line.has_value());
    const PartLines read = lines(name.kept_line);
    // Without a footer the empty text at the end comes too, as a line rejected.
    ASSERT_EQ(placed.size(), 3u);
    EXPECT_EQ(placed[0].number, 0);
    EXPECT_EQ(placed[1].number, 1);
    EXPECT_EQ(placed[2].verdict, DataVerdict::rejected);
    EXPECT_FALSE(read.footer.found);
}

// A part applied to a metafile: past the footer, only the lines wanted (a damaged one
// repaired), none too short to hold its number.
TEST_F(PartReader, OnlyTheLinesWantedPastTheFooter) {
    std::string damaged = data_line(3, 3);
    damaged[65] = damaged[65] == 'A' ? 'B' : 'A';  // in its number field
    open({data_line(0, 0), data_line(1, 1).substr(0, 60), make_footer_line("DATA", 1, 1, 7),
          data_line(2, 2), damaged, data_line(4, 4)});
    std::vector<long> asked;
    choice = {.past_footer = true, .wanted = [&](long number) {
                  asked.push_back(number);
                  return number != 4;
              }};
    const PartLines read = lines();
    ASSERT_EQ(placed.size(), 3u);
    EXPECT_EQ(placed[0].number, 0);
    EXPECT_EQ(placed[1].number, 2);
    EXPECT_EQ(placed[2].number, 3);
    EXPECT_EQ(placed[2].verdict, DataVerdict::rebuilt);
    EXPECT_EQ(placed[2].bytes, source_line(3));
    EXPECT_FALSE(read.footer.found);
    EXPECT_EQ(asked.size(), 4u);  // the short line and the footer are not asked about
}

TEST_F(PartReader, NoHeaderLine) {
    open({"no header here", data_line(0, 0)});
    EXPECT_FALSE(read_part_header(*reader, kAny).found);
}

// The decoder's part from lines in memory: lines lost, repeated, late and beyond the part, the
// short last line of the file zero-padded.
TEST_F(PartReader, TheDecoderBuildsAPartFromLinesInMemory) {
    std::vector<std::string> lines = {data_line(0, 0), data_line(2, 2), data_line(2, 2),
                                      data_line(1, 1), data_line(9, 9), data_line(3, 3)};
    open(lines);
    PartInHand part;
    start_part(part, 4, 10);  // five lines, 10 bytes of the last belong to the file
    long missing = 0;
    const MissingCount count = [&missing](int change) { missing += change; };
    read_part_lines(*reader, std::nullopt, {}, [&](const ReceivedLine& line) {
        if (line.verdict != DataVerdict::rejected) place_received_line(part, line, count);
        return true;
    });
    end_received_lines(part, count);
    // Line 1 came late and filled its place; line 9 is beyond the part, so 3 and 4 are
    // missing, and line 3 coming after it is a late line again.
    EXPECT_EQ(missing, 1);
    EXPECT_FALSE(part.lost[0] || part.lost[1] || part.lost[2] || part.lost[3]);
    EXPECT_TRUE(part.lost[4]);
    for (uint8_t n = 0; n < 4; ++n) {
        const std::vector<uint8_t> got(part.bytes.begin() + n * kBytesPerLine,
                                       part.bytes.begin() + (n + 1) * kBytesPerLine);
        EXPECT_EQ(got, source_line(n)) << int(n);
    }
    EXPECT_EQ(bytes_of_line(part, 4), 10u);
}

TEST(HeaderRule, BoundsOfTheDecoderAndOfTheCorrector) {
    struct Case {
        long length;
        uint32_t lines_per_part;
        const char* name;
        bool decode;
        bool apply;
    };
    const Case cases[] = {
        {100, 2, "DATA.BIN", true, true},   {0, 2, "DATA.BIN", false, true},
        {100, 0, "DATA.BIN", false, true},  {100, 2, "", true, false},
        {-1, 2, "DATA.BIN", false, false},  {100, 2, "THIRTEEN.CHAR", false, false},
        {1000, 2, "DATA.BIN", false, true},  // 17 lines: more than one part of 2 lines gives
    };
    for (const Case& c : cases) {
        HeaderFields f{.part = 1,
                       .count = 1,
                       .short_name = c.name,
                       .length = c.length,
                       .lines_per_part = c.lines_per_part,
                       .field10 = ""};
        EXPECT_EQ(header_within(f, kDecodeBounds), c.decode) << c.length << " " << c.name;
        EXPECT_EQ(header_within(f, kApplyBounds), c.apply) << c.length << " " << c.name;
    }
}

TEST(HeaderRule, AHeaderFitsWhatTheReferenceGives) {
    const HeaderFields f{.part = 2,
                         .count = 3,
                         .short_name = "Data.Bin",
                         .length = 500,
                         .lines_per_part = 4,
                         .field10 = ""};
    EXPECT_TRUE(header_agrees(f, {}));
    EXPECT_TRUE(header_agrees(f, reference_of(f)));
    EXPECT_TRUE(header_agrees(f, {.part = 2, .short_name = "data.bin", .length = 500}));
    EXPECT_FALSE(header_agrees(f, {.part = 3}));
    EXPECT_FALSE(header_agrees(f, {.count = 2}));
    EXPECT_FALSE(header_agrees(f, {.short_name = "other.bin"}));
    EXPECT_FALSE(header_agrees(f, {.length = 501}));
    EXPECT_FALSE(header_agrees(f, {.lines_per_part = 5}));
    HeaderFields no_length = f;
    no_length.length = 0;  // a header that gives no length agrees with any
    EXPECT_TRUE(header_agrees(no_length, {.length = 501}));
}

TEST(HeaderRule, LinesOfTheParts) {
    EXPECT_EQ(lines_of_file(0), 0);
    EXPECT_EQ(lines_of_file(62), 1);
    EXPECT_EQ(lines_of_file(63), 2);
    EXPECT_EQ(lines_in_part(10 * 62, 4, 3, 1), 4);
    EXPECT_EQ(lines_in_part(10 * 62, 4, 3, 3), 2);
}

}  // namespace
}  // namespace tamix
