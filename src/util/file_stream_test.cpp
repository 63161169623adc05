#include "util/file_stream.hpp"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <string>

#include "util/temp_dir_test.hpp"

namespace tamix {
namespace {

namespace fs = std::filesystem;

class FileStream : public TempDirTest {};

TEST_F(FileStream, ReadingOpensRegularFilesOnlyAndNeverWaits) {
    TAMIX_POSIX_ONLY("FIFOs, devices and symbolic links");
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

}  // namespace
}  // namespace tamix
