/*
 * Checks reading lines with read_text_line and through a LineReader, and the translation of
 * written text, by passing byte strings through a real file. The helpers lines and buffered_lines
 * write the bytes, open the file in the given mode and collect pieces until the reader gives none.
 * Short inputs are compared with written-out lists, large and random ones by setting the two ways
 * of reading against each other.
 */
#include "util/line_io.hpp"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstdio>
#include <fstream>
#include <optional>
#include <random>
#include <sstream>
#include <string>
#include <vector>

namespace tamix {
namespace {

class LineIo : public ::testing::Test {
protected:
    void TearDown() override { std::remove(path_.c_str()); }

    // One file per test, so that tests run side by side do not share it.
    static std::string unique_path() {
        const auto* info = ::testing::UnitTest::GetInstance()->current_test_info();
        return std::string("line_io_test_") + info->name() + ".tmp";
    }

    // The temporary stream is closed at the end of the statement, so the bytes are in the file
    // before it is opened for reading.
    void write(const std::string& bytes) { std::ofstream(path_, std::ios::binary) << bytes; }
    std::string contents() {
        std::ifstream in(path_, std::ios::binary);
        std::stringstream ss;
        ss << in.rdbuf();
        return ss.str();
    }
    // Every call of read_text_line until it gives none; "<none>" is never part of a line.
    std::vector<std::string> lines(const std::string& bytes, size_t max, const char* how) {
        write(bytes);
        Stream s = open_stream(path_, how);
        std::vector<std::string> got;
        std::string line = "<untouched>";
        while (read_text_line(line, max, s)) got.push_back(line);
        // The call that gave none must leave line alone: it still holds the last piece, or the
        // start value if no call succeeded.
        EXPECT_EQ(line, got.empty() ? "<untouched>" : got.back());
        return got;
    }

    // The same through a LineReader.
    std::vector<std::string> buffered_lines(const std::string& bytes, size_t max, const char* how) {
        write(bytes);
        Stream s = open_stream(path_, how);
        LineReader reader;
        start_line_reader(reader, s);
        std::vector<std::string> got;
        std::string line = "<untouched>";
        while (read_buffered_line(line, max, reader)) got.push_back(line);
        EXPECT_EQ(line, got.empty() ? "<untouched>" : got.back());
        return got;
    }

    // The fixture is built anew for each test, when current_test_info already names that test.
    std::string path_ = unique_path();
};

using Lines = std::vector<std::string>;

TEST_F(LineIo, ReadTextLineEndsAndEndOfFile) {
    // A final "" follows an LF at the end, because the end is only met by the next call. A final
    // CR looks ahead for more of the line end and meets it at once, so "abc\r" gives no "".
    const struct {
        std::string bytes;
        Lines binary;
    } cases[] = {
        {"abc\r\n", {"abc\n", ""}},
        {"abc\n", {"abc\n", ""}},
        {"abc\r", {"abc\n"}},
        {"abc\rdef", {"abc\n", "def"}},
        {"abc", {"abc"}},
        {"", {""}},
        {"\n\n", {"\n", "\n", ""}},
        // A run of CRs is one line end, with or without an LF after it.
        {"a\r\r\nb", {"a\n", "b"}},
        {"a\r\r\r\nb\r\r\n", {"a\n", "b\n", ""}},
        {"a\r\rb\r\r", {"a\n", "b\n"}},
        {"a\n\r\nb", {"a\n", "\n", "b"}},
        {"a\r\n\r\nb", {"a\n", "\n", "b"}},
        {std::string("a\0b\xff\n", 5), {std::string("a\0b\xff\n", 5), ""}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(::testing::PrintToString(c.bytes));
        EXPECT_EQ(lines(c.bytes, 80, "rb"), c.binary);
        EXPECT_EQ(buffered_lines(c.bytes, 80, "rb"), c.binary);
    }
}

// Line ends, long lines and the end of input at every place relative to the reader's buffer.
TEST_F(LineIo, BufferedLinesEqualReadTextLine) {
    std::vector<std::string> inputs;
    // A line end just before, across and just after the end of the first buffer.
    for (size_t before = kStreamBufferSize - 3; before <= kStreamBufferSize + 1; ++before) {
        // With before at 16383 and "\r\n", the CR is byte 16384 and the LF the one after it. The q
        // after a lone CR must survive as the start of the next line.
        for (const char* end : {"\r\n", "\r", "\n", "\rq", "\r\r\n"}) {
            inputs.push_back(std::string(before, 'x') + end + "z\r\n");
            inputs.push_back(std::string(before, 'x') + end);
        }
    }
    static const char* const kPieces[] = {
        "\r\n", "\n",   "\r",   "\r\r",
        "x",    "\x1A", "\xFF", "0123456789012345678901234567890123456789"};
    // A fixed seed gives the same inputs on every run, so a failing input number can be
    // reproduced.
    std::mt19937 rng(3);
    for (int run = 0; run < 8; ++run) {
        std::string bytes;
        const size_t size = rng() % (3 * kStreamBufferSize);
        while (bytes.size() < size) bytes += kPieces[rng() % std::size(kPieces)];
        inputs.push_back(bytes);
    }
    for (size_t i = 0; i < inputs.size(); ++i) {
        // A max of 1 puts a piece boundary after every character, next to each line end too.
        for (const size_t max : {size_t{80}, size_t{7}, size_t{1}}) {
            SCOPED_TRACE(::testing::Message() << "input " << i << ", max " << max);
            ASSERT_EQ(buffered_lines(inputs[i], max, "rb"), lines(inputs[i], max, "rb"));
            ASSERT_EQ(buffered_lines(inputs[i], max, "r"), lines(inputs[i], max, "r"));
        }
    }
}

TEST_F(LineIo, ReadTextLineCutsLongLinesIntoPieces) {
    const std::string hundred(100, 'x');
    // 100 characters come as 80 without a "\n", then the other 20 with it.
    EXPECT_EQ(lines(hundred + "\r\n", 80, "rb"),
              (Lines{std::string(80, 'x'), std::string(20, 'x') + "\n", ""}));
    // At exactly 80 characters the piece is full before the LF is looked at, so the LF comes alone
    // as the next piece.
    EXPECT_EQ(lines(std::string(80, 'y') + "\n", 80, "rb"),
              (Lines{std::string(80, 'y'), "\n", ""}));
}

TEST_F(LineIo, TextModeStreamTranslatesAndStopsAtCtrlZ) {
    // Ctrl-Z ends "d" without a "\n" and sets at_end, so neither the rest nor a final "" follows.
    EXPECT_EQ(lines("a\r\nb\rc\nd\x1Anot read\n", 80, "r"), (Lines{"a\n", "b\n", "c\n", "d"}));
    write("");
    {
        Stream out = open_stream(path_, "w");
        ASSERT_TRUE(put_bytes(out, "one\ntwo\n"));
        ASSERT_TRUE(put_byte(out, '\n'));
        ASSERT_TRUE(close_stream(out));
    }
    EXPECT_EQ(contents(), "one\r\ntwo\r\n\r\n");
}

}  // namespace
}  // namespace tamix
