/*
 * Runs the buffered streams on real files and compares bytes, positions and messages with what is
 * expected. Two tests look at opening: which paths are refused, and how the refusal flag changes
 * the text printed. The other two move data, one writing and reading back through a descriptor it
 * keeps, one mixing read sizes, push-back and a seek over a file longer than the buffer.
 */
#include "util/file_stream.hpp"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <string>

#include "util/temp_dir_test.hpp"

namespace tamix {
namespace {

namespace fs = std::filesystem;

class FileStream : public TempDirTest {};

TEST_F(FileStream, ReadingOpensRegularFilesOnlyAndNeverWaits) {
    TAMIX_POSIX_ONLY("FIFOs, devices and symbolic links");
    // A plain blocking open of a FIFO for reading waits for a writer, and there is none here, so
    // such an open would hang the test.
    ASSERT_EQ(mkfifo("fifo", 0600), 0);
    fs::create_directory("dir");
    fs::create_symlink("/dev/zero", "zero");
    for (const char* name : {"fifo", "dir", "zero", "/dev/null"}) {
        for (const char* how : {"r", "rb", "r+b"}) {
            SCOPED_TRACE(std::string(name) + " " + how);
            const Stream s = open_stream(name, how);
            EXPECT_FALSE(s);
            EXPECT_TRUE(s.special);
        }
    }
    // A missing path also gives a closed stream, but special stays false; the message printed
    // depends on that difference.
    const Stream missing = open_stream("none", "rb");
    EXPECT_FALSE(missing);
    EXPECT_FALSE(missing.special);

    write_raw("file", "abc");
    fs::create_symlink("file", "link");
    Stream s = open_stream("link", "rb");
    ASSERT_TRUE(s);
    EXPECT_EQ(get_byte(s), 'a');
}

TEST_F(FileStream, TheRefusalNamesTheFile) {
    fs::create_directory("dir");
    const Stream s = open_stream("dir", "rb");
    testing::internal::CaptureStdout();
    print_cannot_open("dir", s);
    print_cannot_open("none", open_stream("none", "rb"));
    EXPECT_EQ(testing::internal::GetCapturedStdout(),
              "\a\n'dir': Can't open, not a regular file. Break.\n"
              "\a\n'none': Can't open. Break.\n");
}

TEST_F(FileStream, AStreamOnADescriptorLeavesItOpenAndReadsWhatItWrote) {
    const int fd = open("out", O_RDWR | O_CREAT | O_EXCL, 0600);
    ASSERT_GE(fd, 0);
    const std::string text(100'000, 'x');  // more than one buffer of 65536 and one step of 4096
    {
        Stream s = stream_on_fd(fd, true, 65536);
        s.write_behind = 4096;
        ASSERT_TRUE(put_bytes(s, text + "\n"));
        // The seek has to store the buffered bytes first. The file then holds 100,000 x, CR and
        // LF, so 99,998 leaves four bytes, which text mode gives as the three characters "xx\n".
        ASSERT_TRUE(seek_stream(s, 99'998));
        unsigned char tail[4] = {};
        EXPECT_EQ(read_bytes(s, tail, sizeof tail), 3U);
        EXPECT_EQ(std::string(reinterpret_cast<char*>(tail), 3), "xx\n");
        EXPECT_TRUE(close_stream(s));
    }
    // Closed and destroyed, the stream has left the descriptor to its owner.
    struct stat st {};
    EXPECT_EQ(fstat(fd, &st), 0);
    EXPECT_EQ(st.st_size, 100'002);
    EXPECT_EQ(close(fd), 0);
    EXPECT_EQ(read("out"), text + "\r\n");
}

// Reads of a buffer or more go straight to the caller; mixed with small reads, a byte pushed
// back and seeks, every byte still comes once, in order, at the position told.
TEST_F(FileStream, LargeAndSmallReadsGiveEveryByteInOrder) {
    std::string text(3 * kStreamBufferSize + 123, '\0');
    // The pattern repeats every 251 bytes, which does not divide the buffer size, so a buffer
    // given twice or skipped shows up as a mismatch.
    for (size_t i = 0; i < text.size(); ++i) text[i] = static_cast<char>(i * 7 % 251);
    write_raw("data", text);
    Stream s = open_stream("data", "rb");
    ASSERT_TRUE(s);
    std::string got;
    // The first four sizes add up to 49,161 of the 49,275 bytes; the last read asks for 16,384,
    // gets 114 and so sets at_end.
    for (const size_t size : {size_t{5}, size_t{kStreamBufferSize} + 3, size_t{1},
                              2 * size_t{kStreamBufferSize}, size_t{kStreamBufferSize}}) {
        std::string chunk(size, '\0');
        const size_t n = read_bytes(s, reinterpret_cast<unsigned char*>(chunk.data()), size);
        got += chunk.substr(0, n);
        EXPECT_EQ(tell_stream(s), static_cast<int64_t>(got.size()));
        if (got.size() == 5) {
            unget_byte(s, get_byte(s));
            EXPECT_EQ(tell_stream(s), 5);
        }
    }
    EXPECT_EQ(got, text);
    EXPECT_TRUE(s.at_end);
    ASSERT_TRUE(seek_stream(s, kStreamBufferSize + 1));
    // The byte here is 239, negative where char is signed, while get_byte gives 0..255; hence the
    // cast.
    EXPECT_EQ(get_byte(s), static_cast<unsigned char>(text[kStreamBufferSize + 1]));
}

}  // namespace
}  // namespace tamix
