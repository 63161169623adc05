/*
 * Exercises outputs that are written under a temporary name and then renamed to their final one.
 * The usual path is create_output, writing to the stream, finish_output where a stamp is wanted or
 * a batch is built, then a commit; an output that never gets that far has to vanish. The fixture
 * adds helpers for writing, for permission bits and for listing a directory, and that listing is
 * the main proof that no temporary file stays behind. Paths are relative, so the tests depend on
 * the current directory being their own.
 */
#include "util/output_file.hpp"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "util/file_stamp.hpp"
#include "util/temp_dir_test.hpp"

namespace tamix {
namespace {

namespace fs = std::filesystem;

class OutputFileTest : public TempDirTest {
protected:
    static std::vector<std::string> names(const std::string& dir = ".") {
        std::vector<std::string> found;
        for (const auto& e : fs::directory_iterator(dir))
            found.push_back(e.path().filename().string());
        // A directory is listed in no fixed order; sorting lets the result be compared with a
        // literal list.
        std::sort(found.begin(), found.end());
        return found;
    }
    // Leaves out open and uncommitted, so the caller decides its fate. The ASSERT macros need a
    // void function and end only this helper on failure, not the test that called it.
    static void write_output(OutputFile& out, const std::string& name, std::string_view text,
                             bool as_text = false) {
        ASSERT_TRUE(create_output(out, name, as_text));
        ASSERT_TRUE(put_bytes(out.stream, text));
    }
    static unsigned mode_of(const std::string& path) {
        struct stat st {};
        // st starts zeroed, so a path that stat cannot find gives mode 0, which no test here
        // expects.
        stat(path.c_str(), &st);
        return st.st_mode & 0777;
    }
};

TEST_F(OutputFileTest, WrittenUnderAFreshNameAndRenamedIntoPlace) {
    fs::create_directory("dir");
    OutputFile out;
    write_output(out, "dir/data.p01", "line\n", true);
    // The fresh name says what it is and is no name of TAMIX's own file kinds.
    EXPECT_TRUE(out.temp_name.starts_with("dir/data.p01.")) << out.temp_name;
    EXPECT_TRUE(out.temp_name.ends_with(".unfinished")) << out.temp_name;
    // Six characters make the name fresh and ".unfinished" is 11 long: 13 + 6 + 11 = 30 here.
    EXPECT_EQ(out.temp_name.size(), std::string("dir/data.p01.").size() + 6 + 11);
    EXPECT_FALSE(fs::exists("dir/data.p01"));
    ASSERT_TRUE(commit_output(out));
    // Written as text, so the "\n" passed in arrives as "\r\n".
    EXPECT_EQ(read("dir/data.p01"), "line\r\n");
    EXPECT_EQ(names("dir"), std::vector<std::string>{"data.p01"});
}

TEST_F(OutputFileTest, AnOutputNeverCommittedLeavesNothing) {
    write_raw("data.err", "old report");
    {
        // The inner block matters: its end destroys the output without a commit, which must remove
        // the temporary file. The second output below goes the other way, through abandon_output.
        OutputFile dropped;
        write_output(dropped, "data.err", "half a report");
    }
    OutputFile abandoned;
    write_output(abandoned, "data.err", "another half");
    abandon_output(abandoned);
    EXPECT_EQ(names(), std::vector<std::string>{"data.err"});
    EXPECT_EQ(read("data.err"), "old report");
}

TEST_F(OutputFileTest, TheSignalCleanupRemovesEveryUnfinishedOutput) {
    TAMIX_POSIX_ONLY("wine removes a file that is still open only when it is closed");
    OutputFile first;
    OutputFile second;
    write_output(first, "a.p01", "a");
    // Same final name as the first while that one is still open, so the two must not share a
    // temporary file.
    write_output(second, "a.p01", "b");
    EXPECT_NE(first.temp_name, second.temp_name);
    OutputFile done;
    write_output(done, "kept.txt", "whole");
    ASSERT_TRUE(commit_output(done));
    // Takes both open outputs but not kept.txt: its commit has already renamed it, so it no longer
    // counts as unfinished.
    remove_unfinished_outputs();
    EXPECT_EQ(names(), std::vector<std::string>{"kept.txt"});
}

TEST_F(OutputFileTest, LinksAreReplacedNeverWrittenThrough) {
    TAMIX_POSIX_ONLY("symbolic links");
    fs::create_directory("outside");
    fs::create_directory("outside/dir");
    write_raw("outside/file", "outside");
    // One link to a file, one dangling and one to a directory. Commit has to replace the link
    // itself in all three cases.
    const char* targets[] = {"outside/file", "outside/none", "outside/dir"};
    for (const char* target : targets) {
        SCOPED_TRACE(target);
        // Clears the regular file the previous round left, since create_symlink fails on an
        // existing name. In the first round there is nothing to remove, which is no error.
        fs::remove("out.txt");
        fs::create_symlink(target, "out.txt");
        OutputFile out;
        write_output(out, "out.txt", "new");
        ASSERT_TRUE(commit_output(out));
        EXPECT_FALSE(fs::is_symlink("out.txt"));
        EXPECT_EQ(read("out.txt"), "new");
    }
    EXPECT_EQ(read("outside/file"), "outside");
    // No "none" in the list: the dangling link was not followed to create its target.
    EXPECT_EQ(names("outside"), (std::vector<std::string>{"dir", "file"}));
    EXPECT_TRUE(fs::is_empty("outside/dir"));
}

TEST_F(OutputFileTest, ADirectoryInTheWayIsRefusedBeforeAnythingIsWritten) {
    fs::create_directory("data.bin");
    OutputFile out;
    // Cleared first so that the EISDIR below can only come from this call.
    errno = 0;
    EXPECT_FALSE(create_output(out, "data.bin", false));
    EXPECT_EQ(errno, EISDIR);
    EXPECT_FALSE(create_output(out, "no/such/dir/data.bin", false));
    EXPECT_FALSE(create_output(out, "dir/", false));
    // The refused calls must not leave a temporary file either, so the directory in the way stays
    // alone.
    EXPECT_EQ(names(), std::vector<std::string>{"data.bin"});
}

TEST_F(OutputFileTest, PermissionBitsOfTheFileReplacedOrTheUmask) {
    TAMIX_POSIX_ONLY("mode bits");
    // With this mask a new file gets 0666 without 027, which is 0640.
    const mode_t old_mask = umask(027);
    OutputFile fresh;
    write_output(fresh, "new.txt", "x");
    ASSERT_TRUE(commit_output(fresh));
    EXPECT_EQ(mode_of("new.txt"), 0640U);
    write_raw("private.txt", "old");
    fs::permissions("private.txt", fs::perms::owner_read | fs::perms::owner_write);
    OutputFile replacing;
    write_output(replacing, "private.txt", "new");
    ASSERT_TRUE(commit_output(replacing));
    // Still 0600, the mode of the file replaced; taking the umask instead would give 0640 and open
    // a private file to its group.
    EXPECT_EQ(mode_of("private.txt"), 0600U);
    // The mask belongs to the whole process, so it is put back for the tests that run after this
    // one.
    umask(old_mask);
}

TEST_F(OutputFileTest, TheTimeStampIsSetBeforeTheFileTakesItsName) {
    OutputFile out;
    write_output(out, "data.bin", "decoded");
    // The stamp goes on while the file still has its temporary name; the rename carries it along,
    // so the final name never shows a file with a wrong time.
    ASSERT_TRUE(finish_output(out, 0x1A9B645C));
    ASSERT_TRUE(commit_output(out));
    EXPECT_EQ(get_file_stamp("data.bin"), 0x1A9B645Cu);
}

TEST_F(OutputFileTest, ABatchCommitsWhatItCan) {
    std::vector<OutputFile> batch;
    for (const char* name : {"f.p01", "f.p02", "f.p03"}) {
        OutputFile out;
        write_output(out, name, name);
        ASSERT_TRUE(finish_output(out));
        // The moved-from out is destroyed at the end of each round and must not take the temporary
        // file with it, as the batch now owns that.
        batch.push_back(std::move(out));
    }
    // A directory that appears in the way of one of them after it was created.
    fs::create_directory("f.p02");
    testing::internal::CaptureStdout();
    // One failure makes the result false but does not stop the loop: f.p03 comes after the bad
    // name and is still committed.
    EXPECT_FALSE(commit_outputs(batch));
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "\a\n'f.p02': Is a directory.\n");
    EXPECT_TRUE(batch.empty());
    EXPECT_EQ(read("f.p01"), "f.p01");
    EXPECT_EQ(read("f.p03"), "f.p03");
    // f.p02 is the directory here; the output that could not take the name has been removed along
    // with its temporary file.
    EXPECT_EQ(names(), (std::vector<std::string>{"f.p01", "f.p02", "f.p03"}));
}

TEST_F(OutputFileTest, CommittedUnderAnotherNameHereOrElsewhere) {
    fs::create_directory("elsewhere");
    std::string data;
    // 13 is odd, so the pattern runs through all 256 byte values, line ends and zero bytes
    // included. A text conversion or a short copy would show.
    for (int i = 0; i < 100000; ++i) data.push_back(static_cast<char>(i * 13 % 256));
    for (const char* name : {"data.bin", "elsewhere/data.bin"}) {
        SCOPED_TRACE(name);
        OutputFile out;
        write_output(out, "data.tmf", data);
        ASSERT_TRUE(finish_output(out, 0x1A9B645C));
        // The output was created for data.tmf but takes another name, first in the same directory,
        // then in a different one. Content and stamp must survive both.
        ASSERT_TRUE(commit_output_as(out, name));
        EXPECT_EQ(read(name), data);
        EXPECT_EQ(get_file_stamp(name), 0x1A9B645Cu);
    }
    EXPECT_EQ(names(), (std::vector<std::string>{"data.bin", "elsewhere"}));
    EXPECT_EQ(names("elsewhere"), std::vector<std::string>{"data.bin"});
}

TEST_F(OutputFileTest, ANameThatCannotTakeItKeepsTheOutput) {
    fs::create_directory("sub");
    const std::string data(50000, 'd');
    OutputFile out;
    write_output(out, "data.tmf", data);
    ASSERT_TRUE(finish_output(out, 0x1A9B645C));
    testing::internal::CaptureStdout();
    // Three refusals in a row: an existing directory, a missing parent and a name ending in a
    // separator. None of them may use up the output, which the commit further down still needs.
    EXPECT_FALSE(commit_output_as(out, "sub"));
    EXPECT_FALSE(commit_output_as(out, "nodir/data.bin"));
    EXPECT_FALSE(commit_output_as(out, "sub/"));
    EXPECT_EQ(testing::internal::GetCapturedStdout(),
              "\a\n'sub': Is a directory.\n\a\n'nodir/data.bin': No such file or directory.\n"
              "\a\n'sub/': Is a directory.\n");
    // A refused name is not remembered; the output still belongs to the name it was created for.
    EXPECT_EQ(out.final_name, "data.tmf");
    EXPECT_TRUE(fs::is_empty("sub"));
    ASSERT_TRUE(commit_output_as(out, "data.bin"));
    EXPECT_EQ(read("data.bin"), data);
    EXPECT_EQ(get_file_stamp("data.bin"), 0x1A9B645Cu);
    EXPECT_EQ(names(), (std::vector<std::string>{"data.bin", "sub"}));
}

TEST_F(OutputFileTest, CopyIntoOutputTakesTheFirstBytes) {
    // The file holds 70007 bytes: the part to copy and a 7-byte trailer that must stay out.
    std::string data(70000, 'm');
    data += "trailer";
    write_raw("data.tmf", data);
    Stream in = open_stream("data.tmf", "rb");
    OutputFile out;
    // Same name as the file being read. That works because the output goes to its temporary file
    // and the old content stays readable until the commit.
    ASSERT_TRUE(create_output(out, "data.tmf", false));
    ASSERT_TRUE(copy_into_output(out, in.fd, 70000));
    EXPECT_FALSE(copy_into_output(out, in.fd, 80000));  // more than there is
    close_stream(in);  // as a run closes the metafile: Windows renames nothing over it open
    ASSERT_TRUE(commit_output(out));
    // Compares only the first 70000 bytes, as the failed second copy may have added some after
    // them.
    EXPECT_EQ(read("data.tmf").substr(0, 70000), data.substr(0, 70000));
}

TEST_F(OutputFileTest, ALongNameStillGetsAFreshNameOfItsOwn) {
    // 250 + 1 + 6 + 11 = 268 bytes would pass the usual limit of 255 for one name, so the stem has
    // to be shortened in the temporary name while the final name stays whole.
    const std::string name(250, 'n');
    OutputFile out;
    write_output(out, name, "x");
    EXPECT_LE(out.temp_name.size(), 255U);
    EXPECT_TRUE(out.temp_name.ends_with(".unfinished"));
    ASSERT_TRUE(commit_output(out));
    EXPECT_EQ(read(name), "x");
}

TEST(UnfinishedName, OnlyTheExactFormGivesAFinalName) {
    // The form is a non-empty name, a point, exactly six letters or digits and ".unfinished". The
    // refused cases each break one part: five or seven characters, "_" among them, no point, no
    // name, a suffix cut short, and a lock file whose middle part has only four.
    const struct {
        const char* name;
        const char* final_name;  // nullptr: not of the form
    } cases[] = {
        {"data.tmf.Xy3kQ9.unfinished", "data.tmf"},
        {"x.000000.unfinished", "x"},
        {"data.tmf.Xy3kQ.unfinished", nullptr},
        {"data.tmf.Xy3kQ99.unfinished", nullptr},
        {"data.tmf.Xy_kQ9.unfinished", nullptr},
        {"data.tmfXXy3kQ9.unfinished", nullptr},
        {".Xy3kQ9.unfinished", nullptr},
        {"data.tmf.Xy3kQ9.unfinishe", nullptr},
        {"data.lock.unfinished", nullptr},
    };
    for (const auto& c : cases) {
        const std::optional<std::string> got = unfinished_final_name(c.name);
        EXPECT_EQ(got.has_value(), c.final_name != nullptr) << c.name;
        // The check above does not end the test, so got is read only when both sides hold a name.
        if (got && c.final_name) {
            EXPECT_EQ(*got, c.final_name) << c.name;
        }
    }
}

TEST_F(OutputFileTest, UnfinishedOutputsLeaveOutThisRunsOwn) {
    OutputFile mine;
    write_output(mine, "data.tmf", "x");
    // The unnamed stream closes at the end of the statement, leaving a file such as an earlier run
    // could have left.
    std::ofstream("data.err.AAAAAA.unfinished") << "left";
    // The filter accepts any name, so it is unfinished_outputs itself that leaves out the output
    // still open here.
    const auto found = unfinished_outputs([](std::string_view) { return true; });
    ASSERT_EQ(found.size(), 1u);
    EXPECT_EQ(found[0].name, "data.err.AAAAAA.unfinished");
    EXPECT_EQ(found[0].final_name, "data.err");
}

}  // namespace
}  // namespace tamix
