/*
 * Checks how paths are split and how names from outside are turned into names fit for the current
 * directory, in a short 8.3 form and a long one. Most tests are tables of input and expected text
 * and touch no disk; where Windows has other rules, kOnWindows picks the expectation. The last
 * tests ask about real files, and those that create some use a fixture with a directory of its
 * own.
 */
#include "util/path_names.hpp"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <string>

#include "util/temp_dir_test.hpp"

namespace tamix {
namespace {

// One path with the results of two stages: dir, name and ext as split_path gives them, then the
// last two after fix_file_name has worked on that name and extension.
struct SplitCase {
    const char* path;
    const char* dir;
    const char* name;
    const char* ext;
    const char* fixed_name;
    const char* fixed_ext;
};

// The extension is taken off at the last point before the name is cut. "archive.tar.gz" leaves
// "archive.tar", cut to the 8 characters "archive.", whose point then becomes "_". Unsafe bytes
// are replaced one by one, so the two-byte character in the "caf" case gives two "_".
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
        // "\\" separates on Windows only.
        {"a\\b\\c.txt", kOnWindows ? "a\\b\\" : "", kOnWindows ? "c" : "a\\b\\c", ".txt",
         kOnWindows ? "c" : "a_b_c", "txt"},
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
        // Changes both parts in place, so the split results have to be checked before this call.
        fix_file_name(parts.name, parts.ext);
        EXPECT_EQ(parts.name, c.fixed_name);
        EXPECT_EQ(parts.ext, c.fixed_ext);
    }
}

TEST(PathNames, LongDirectoriesAreKeptWhole) {
    std::string dir;
    // 40 times 29 characters make a directory of 1160. It need not exist, as split_path looks only
    // at the text.
    for (int i = 0; i < 40; ++i) dir += "a-rather-long-directory-name/";
    const NameParts parts = split_path(dir + "some_long_file_name.extension");
    EXPECT_EQ(parts.dir, dir);
    EXPECT_EQ(parts.name, "some_lon");
    EXPECT_EQ(parts.ext, ".ext");
}

TEST(PathNames, SafeFileNameNeverLeavesTheDirectory) {
    EXPECT_EQ(safe_file_name("data.bin"), "data.bin");
    EXPECT_EQ(safe_file_name("DATA"), "data");
    // The last point is the second one, so the stem is "." and the extension "./secret". They
    // become "_" and, without its point and cut to three, "_se".
    EXPECT_EQ(safe_file_name("../secret"), "_._se");
    EXPECT_EQ(safe_file_name("/etc/passwd"), "_etc_pas");
    // The stem before the point is empty and gets "_", so the result is not a hidden file.
    EXPECT_EQ(safe_file_name(".hidden"), "_.hid");
    EXPECT_EQ(safe_file_name(std::string("a\x01\x1b.b\n")), "a__.b_");
}

// Unlike split_path, base_name cuts nothing, and a path that ends in a separator gives an empty
// name.
TEST(PathNames, BaseNameIsTheWholeNameAfterTheLastSlash) {
    EXPECT_EQ(base_name("Field Day log 2026.tar.gz"), "Field Day log 2026.tar.gz");
    EXPECT_EQ(base_name("../in/Field Day log 2026.tar.gz"), "Field Day log 2026.tar.gz");
    EXPECT_EQ(base_name("/abs/dir/"), "");
    EXPECT_EQ(base_name("a\\b"), kOnWindows ? "b" : "a\\b");
}

TEST(PathNames, NamesWindowsCannotGiveAFileAreMadeSafeThere) {
    // On POSIX each is a plain name; on Windows ":" would name an alternate data stream, a
    // device name the device, and trailing dots and blanks would be dropped.
    const struct {
        const char* name;
        const char* windows;
    } cases[] = {
        {"a:b.txt", "a_b.txt"},
        {"CON", "_CON"},
        {"nul.txt", "_nul.txt"},
        {"Com1 .log", "_Com1 .log"},
        {"lpt9", "_lpt9"},
        {"console", "console"},
        {"report. . .", "report"},
        {"x<y>|z?*\"", "x_y__z___"},
        {"x.", "x"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(safe_long_name(c.name), kOnWindows ? c.windows : c.name);
    }
    EXPECT_EQ(safe_file_name("con.txt"), kOnWindows ? "_con.txt" : "con.txt");
    // fix_name_part does not count "|" as unsafe, so it stays on POSIX; the change on Windows
    // comes from fit_file_name.
    EXPECT_EQ(safe_file_name("a|b"), kOnWindows ? "a_b" : "a|b");
    // The drive letter ends up in dir, not in the drive field, even without a separator after it.
    EXPECT_EQ(split_path("C:qsl.zip").dir, kOnWindows ? "C:" : "");
    EXPECT_EQ(split_path("C:\\data\\qsl.zip").dir, kOnWindows ? "C:\\data\\" : "");
}

TEST(PathNames, CutLongNameKeepsTheLastExtension) {
    const std::string n70(70, 'n');
    // The extension is kept only if it is shorter than max and does not start the name. With 70
    // "n" and ".tar.gz", ".gz" takes 3 of the 60 bytes and 57 "n" fill the rest, so ".tar" is
    // lost. In the UTF-8 cases ".txt" leaves 56 bytes; a character that starts at byte 55 would be
    // split there, so the cut moves back to 55.
    const struct {
        const char* what;
        std::string name;
        size_t max;
        std::string cut;
    } cases[] = {
        {"short enough", "Field Day log 2026.tar.gz", 60, "Field Day log 2026.tar.gz"},
        {"exactly the limit", std::string(60, 'n'), 60, std::string(60, 'n')},
        {"last extension kept", n70 + ".tar.gz", 60, std::string(57, 'n') + ".gz"},
        {"no extension", n70, 60, std::string(60, 'n')},
        {"dot first: no extension", std::string(".").append(n70), 60,
         std::string(".").append(59, 'n')},
        {"extension as long as the limit", std::string("a.").append(n70), 60,
         std::string("a.").append(58, 'n')},
        // A UTF-8 character at the cut is dropped whole: "\xC3\xA9" is one character.
        {"two-byte character at the cut", std::string(55, 'n') + "\xC3\xA9\xC3\xA9.txt", 60,
         std::string(55, 'n') + ".txt"},
        {"three-byte character at the cut", std::string(55, 'n') + "\xE2\x82\xAC!!!!!.txt", 60,
         std::string(55, 'n') + ".txt"},
        {"character ends at the cut", std::string(54, 'n') + "\xC3\xA9xx.txt", 60,
         std::string(54, 'n') + "\xC3\xA9.txt"},
        {"no UTF-8: cut at the limit", std::string(55, 'n') + "\xA9\xA9\xA9\xA9\xA9\xA9.txt", 60,
         std::string(55, 'n') + "\xA9.txt"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(cut_long_name(c.name, c.max), c.cut);
        // The limit counts bytes, not characters, and dropping a split character may only make the
        // name shorter.
        EXPECT_LE(cut_long_name(c.name, c.max).size(), c.max);
    }
}

TEST(PathNames, SafeLongNameIsAPlainNameInTheCurrentDirectory) {
    // Leading points, blanks and "-" are dropped in any mix, so " . -rf" gives "rf" and "---"
    // nothing. This comes before the cut: three blanks, 60 "n" and ".bin" become 56 "n" and
    // ".bin". A C1 control is two bytes but gives one "_", while "\xC2\xA0" and a lone "\xC2" at
    // the end stay. Some literals are split in two because a hex escape would swallow a following
    // "2" or "e".
    const struct {
        std::string name;
        std::string safe;
    } cases[] = {
        {"Field Day log 2026.tar.gz", "Field Day log 2026.tar.gz"},
        {"Rapport (final), v2; 100% & more!.pdf", "Rapport (final), v2; 100% & more!.pdf"},
        {"Gr\xC3\xB6\xC3\x9F"
         "e.txt",
         "Gr\xC3\xB6\xC3\x9F"
         "e.txt"},
        {"back\\slash", kOnWindows ? "back_slash" : "back\\slash"},
        {"..", ""},
        {".", ""},
        {".profile", "profile"},
        {" . -rf", "rf"},
        {"---", ""},
        {"etc/passwd", "etc_passwd"},
        {"a\x01\x1b[2Jb\x7f.txt", "a__[2Jb_.txt"},
        {std::string("\x1b[31mred"), "_[31mred"},
        {"a\xC2\x9B"
         "2Jb\xC2\x80\xC2\xA0\xC2",
         "a_2Jb_\xC2\xA0\xC2"},
        {std::string(61, 'n'), std::string(60, 'n')},
        {"   " + std::string(60, 'n') + ".bin", std::string(56, 'n') + ".bin"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(safe_long_name(c.name), c.safe);
    }
}

TEST(PathNames, FileMissing) {
    EXPECT_TRUE(file_missing("no-such-file-here.xyz"));
    // The root directory exists, but a directory cannot be read as a file and so counts as
    // missing.
    EXPECT_TRUE(file_missing("/"));
    EXPECT_FALSE(file_missing("/proc/self/status"));
    // A device counts as present (its opener refuses it) and is never opened here.
    EXPECT_FALSE(file_missing("/dev/zero"));
}

// GoogleTest wants one fixture class for a whole suite, so the tests that create files need a
// suite name apart from the plain PathNames ones.
class PathNamesOnDisk : public TempDirTest {};

TEST_F(PathNamesOnDisk, FifosDoNotBlockAndLinksCountAsTheirTargets) {
    TAMIX_POSIX_ONLY("FIFOs and symbolic links");
    ASSERT_EQ(mkfifo("fifo", 0600), 0);
    EXPECT_FALSE(file_missing("fifo"));  // no writer: an open() would wait for ever
    EXPECT_TRUE(name_in_use("fifo"));
    EXPECT_TRUE(names_special_file("fifo"));
    std::filesystem::create_directory("dir");
    EXPECT_TRUE(name_in_use("dir"));
    // A directory counts as special here although file_missing would call it missing; the two
    // functions are not opposites.
    EXPECT_TRUE(names_special_file("dir"));
    write_raw("file", "x");
    EXPECT_FALSE(names_special_file("file"));
    // The target does not exist. stat follows the link and fails, so the checks below must answer
    // as they would for a name that is not there.
    std::filesystem::create_symlink("none", "dangling");
    EXPECT_TRUE(file_missing("dangling"));
    EXPECT_FALSE(name_in_use("dangling"));
    EXPECT_FALSE(names_special_file("dangling"));
    EXPECT_FALSE(name_in_use("nothing"));
}

}  // namespace
}  // namespace tamix
