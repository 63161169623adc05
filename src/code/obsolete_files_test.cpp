/*
 * Runs the deletion of obsolete files on real files in a temporary directory and checks what is
 * left on disk and, in some tests, the exact text on standard output. The fixture holds the
 * directory as a prefix; a test creates files under it, calls kill_obsolete_files with the stem
 * "f" and looks for survivors. Tests that compare messages set the global g_plain_output before
 * the call, since it selects the wording. Standard output is captured around the calls even where
 * the text is thrown away.
 */
#include "code/obsolete_files.hpp"
#include "util/temp_dir_test.hpp"

#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "util/exit_code.hpp"
#include "util/file_stamp.hpp"
#include "util/switches.hpp"

namespace tamix {
namespace {

namespace fs = std::filesystem;

class FileOps : public TempDirTest {
protected:
    // The base runs first, because prefix_ is taken from dir_ after it.
    void SetUp() override {
        TempDirTest::SetUp();
        prefix_ = dir_.string() + "/";
    }
    // The stream is a temporary that closes at the end of its statement, so the data is written
    // out before the path is returned. An existing file is overwritten.
    std::string make(const std::string& name, const std::string& data = "x") {
        std::ofstream(prefix_ + name, std::ios::binary) << data;
        return prefix_ + name;
    }
    // Follows symbolic links, so a link whose target is gone counts as absent.
    bool exists(const std::string& name) { return fs::exists(prefix_ + name); }
    std::string prefix_;  // the test's directory, with its "/"
};

// One run of the table: the files of present that are not in kept must be gone afterwards.
struct KillCase {
    const char* what;
    std::vector<const char*> present;
    std::array<std::string_view, 5> ext_stems;  // the list ends at the first empty one
    std::vector<std::string_view> kept;         // of present, the files that must survive
};

TEST_F(FileOps, KillObsoleteFilesStopsAfterSixMisses) {
    // In the first case 01 to 03 go, 04 to 09 are the six misses, and 0a is never tried. In the
    // fourth the missing f.tmx is miss one and p01 to p05 are the other five, so p06 stays.
    const KillCase cases[] = {
        {"series ends at the sixth miss", {"f.p01", "f.p02", "f.p03", "f.p0a"}, {"p"}, {"f.p0a"}},
        {"a gap is passed", {"f.p01", "f.p03", "f.p07"}, {"p"}, {}},
        {"five misses at the start", {"f.p06"}, {"p"}, {}},
        {"misses carry over from the stem before", {"f.p06"}, {"tmx", "p"}, {"f.p06"}},
        {"single files and series",
         {"f.tmx", "f.p01", "f.err", "f.e01", "f.cor"},
         {"tmx", "p", "err", "e", "cor"},
         {}},
        {"other stems untouched", {"f.p01", "g.p01", "f.tmf"}, {"p", "tmx"}, {"g.p01", "f.tmf"}},
        {"an empty extension stem ends the list", {"f.p01", "f.err"}, {"p", "", "err"}, {"f.err"}},
    };
    g_plain_output = true;
    for (const KillCase& c : cases) {
        SCOPED_TRACE(c.what);
        for (const char* name : c.present) make(name);
        const auto& e = c.ext_stems;
        testing::internal::CaptureStdout();
        // An initializer_list cannot be made from an array, so the five entries are passed singly;
        // those a case leaves out are empty and end the list.
        kill_obsolete_files("f", prefix_, {e[0], e[1], e[2], e[3], e[4]}, KillLayout::whole_block);
        testing::internal::GetCapturedStdout();
        for (const char* name : c.present) {
            // The entries of kept are string views, so this compares the text and not the
            // pointers.
            const bool kept = std::find(c.kept.begin(), c.kept.end(), name) != c.kept.end();
            EXPECT_EQ(exists(name), kept) << name;
        }
        // Survivors such as f.p0a would be met by the next case's series, so each case starts in
        // an empty directory.
        fs::remove_all(prefix_);
        fs::create_directory(prefix_);
    }
}

TEST_F(FileOps, KillObsoleteFilesMessagesAndLayout) {
    make("f.p01");
    make("f.p03");
    g_plain_output = true;
    // Each file deleted is named as deleted, with its directory; a file not there is not.
    testing::internal::CaptureStdout();
    kill_obsolete_files("f", prefix_, {"tmx", "p"}, KillLayout::whole_block);
    EXPECT_EQ(testing::internal::GetCapturedStdout(),
              "\nDeleted: '" + prefix_ + "f.p01'\nDeleted: '" + prefix_ + "f.p03'\n\n");

    // Modes 1 and 2 make one block; without an attempt no closing newline.
    make("f.cor");
    testing::internal::CaptureStdout();
    kill_obsolete_files("f", prefix_, {"err"}, KillLayout::opens_block);
    // There is no f.err, so the call before deletes nothing; the two calls together still give one
    // empty line before and one after.
    kill_obsolete_files("f", prefix_, {"cor"}, KillLayout::closes_block);
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "\nDeleted: '" + prefix_ + "f.cor'\n\n");

    // Selects the other wording, "Deleting:" without quotes. The files are made anew because the
    // first call deleted f.p01.
    g_plain_output = false;
    make("f.p01");
    make("f.p02");
    testing::internal::CaptureStdout();
    kill_obsolete_files("f", prefix_, {"p"}, KillLayout::whole_block);
    // On a terminal too each file deleted keeps a line of its own.
    EXPECT_EQ(testing::internal::GetCapturedStdout(),
              "\nDeleting: " + prefix_ + "f.p01\nDeleting: " + prefix_ + "f.p02\n\n");
}

TEST_F(FileOps, KillObsoleteFilesKeepsWhatItIsToldToKeep) {
    for (const char* name : {"f.p01", "f.p02", "f.e01", "f.err", "other.bin"}) make(name);
    // A hard link makes f.p04 a second name of other.bin, which a comparison of path strings alone
    // would not recognise.
    ASSERT_EQ(link((prefix_ + "other.bin").c_str(), (prefix_ + "f.p04").c_str()), 0);
    // The target is relative to the link's own directory, so f.p05 leads to the kept f.p02.
    ASSERT_EQ(symlink("f.p02", (prefix_ + "f.p05").c_str()), 0);
    g_plain_output = true;
    testing::internal::CaptureStdout();
    // Kept by name, by a second name (f.p04), and a link to a kept file goes (f.p05).
    kill_obsolete_files("f", prefix_, {"p", "err", "e"}, KillLayout::whole_block,
                        {prefix_ + "f.p02", prefix_ + "f.e01", prefix_ + "other.bin"});
    // The order follows the extension stems: the p series, then err, then e, whose only file is
    // kept.
    EXPECT_EQ(testing::internal::GetCapturedStdout(),
              "\nDeleted: '" + prefix_ + "f.p01'\nDeleted: '" + prefix_ + "f.p05'\nDeleted: '" +
                  prefix_ + "f.err'\n\n");
    for (const char* name : {"f.p02", "f.p04", "f.e01", "other.bin"}) EXPECT_TRUE(exists(name));
    // Asks about the link itself instead of following it to f.p02, which is still there.
    EXPECT_FALSE(fs::is_symlink(prefix_ + "f.p05"));
}

TEST_F(FileOps, KillObsoleteFilesLeavesDirectories) {
    // A directory whose name fits the series must survive, although the series starts at exactly
    // this name.
    fs::create_directory(prefix_ + "f.p01");
    testing::internal::CaptureStdout();
    kill_obsolete_files("f", prefix_, {"p"}, KillLayout::whole_block);
    testing::internal::GetCapturedStdout();
    EXPECT_TRUE(fs::is_directory(prefix_ + "f.p01"));
}

}  // namespace
}  // namespace tamix
