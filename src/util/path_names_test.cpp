#include "util/path_names.hpp"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <string>

#include "util/temp_dir_test.hpp"

namespace tamix {
namespace {

struct SplitCase {
    const char* path;
    const char* dir;
    const char* name;
    const char* ext;
    const char* fixed_name;
    const char* fixed_ext;
};

TEST(PathNames, SplitAndFix) {
    const SplitCase cases[] = {
        {"/dir/sub/FILE.TXT", "/dir/sub/", "FILE", ".TXT", "file", "txt"},
        {"file", "", "file", "", "file", ""},
        {"/FILE.TXT", "/", "FILE", ".TXT", "file", "txt"},
        {"pr/", "pr/", "", "", "", ""},
        {"archive.tar.gz", "", "archive.", ".gz", "archive_", "gz"},
        {"file.", "", "file", ".", "file", ""},
        {".profile", "", "", ".pro", "", "pro"},
        {"verylongname.text", "", "verylong", ".tex", "verylong", "tex"},
        {"dir.d/file", "dir.d/", "file", "", "file", ""},
        {"a\\b\\c.txt", "", "a\\b\\c", ".txt", "a_b_c", "txt"},
        {"My File+1.A&B", "", "My File+", ".A&B", "my_file_", "a_b"},
        {"caf\xC3\xA9.txt", "", "caf\xC3\xA9", ".txt", "caf__", "txt"},
        {"../up.txt", "../", "up", ".txt", "up", "txt"},
    };
    for (const SplitCase& c : cases) {
        SCOPED_TRACE(c.path);
        NameParts parts = split_path(c.path);
        EXPECT_EQ(parts.drive, "");
        EXPECT_EQ(parts.dir, c.dir);
        EXPECT_EQ(parts.name, c.name);
        EXPECT_EQ(parts.ext, c.ext);
        fix_file_name(parts.name, parts.ext);
        EXPECT_EQ(parts.name, c.fixed_name);
        EXPECT_EQ(parts.ext, c.fixed_ext);
    }
}

TEST(PathNames, LongDirectoriesAreKeptWhole) {
    std::string dir;
    for (int i = 0; i < 40; ++i) dir += "a-rather-long-directory-name/";
    const NameParts parts = split_path(dir + "some_long_file_name.extension");
    EXPECT_EQ(parts.dir, dir);
    EXPECT_EQ(parts.name, "some_lon");
    EXPECT_EQ(parts.ext, ".ext");
}

TEST(PathNames, SafeFileNameNeverLeavesTheDirectory) {
    EXPECT_EQ(safe_file_name("data.bin"), "data.bin");
    EXPECT_EQ(safe_file_name("DATA"), "data");
    EXPECT_EQ(safe_file_name("../secret"), "_._se");
    EXPECT_EQ(safe_file_name("/etc/passwd"), "_etc_pas");
    EXPECT_EQ(safe_file_name(".hidden"), "_.hid");
    EXPECT_EQ(safe_file_name(std::string("a\x01\x1b.b\n")), "a__.b_");
}

TEST(PathNames, FileMissing) {
    EXPECT_TRUE(file_missing("no-such-file-here.xyz"));
    EXPECT_TRUE(file_missing("/"));
    EXPECT_FALSE(file_missing("/proc/self/status"));
    // A device counts as present (its opener refuses it) and is never opened here.
    EXPECT_FALSE(file_missing("/dev/zero"));
}

class PathNamesOnDisk : public TempDirTest {};

TEST_F(PathNamesOnDisk, FifosDoNotBlockAndLinksCountAsTheirTargets) {
    ASSERT_EQ(mkfifo("fifo", 0600), 0);
    EXPECT_FALSE(file_missing("fifo"));  // no writer: an open() would wait for ever
    EXPECT_TRUE(name_in_use("fifo"));
    EXPECT_TRUE(names_special_file("fifo"));
    std::filesystem::create_directory("dir");
    EXPECT_TRUE(name_in_use("dir"));
    EXPECT_TRUE(names_special_file("dir"));
    write_raw("file", "x");
    EXPECT_FALSE(names_special_file("file"));
    std::filesystem::create_symlink("none", "dangling");
    EXPECT_TRUE(file_missing("dangling"));
    EXPECT_FALSE(name_in_use("dangling"));
    EXPECT_FALSE(names_special_file("dangling"));
    EXPECT_FALSE(name_in_use("nothing"));
}

}  // namespace
}  // namespace tamix
