/*
 * Checks the overwrite question from the keys typed to the text printed, the result and the name
 * left behind. Each test loads the input with type and then calls ask, in that order, because the
 * keys must be waiting before the question reads them. The assume-yes switch and the answer
 * "always" are global state, so the fixture resets both around each test.
 */
#include "util/overwrite_query.hpp"

#include <gtest/gtest.h>
#include <stdlib.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <string>

#include "util/exit_code.hpp"
#include "util/switches.hpp"

namespace tamix {
namespace {

namespace fs = std::filesystem;

// Feeds typed input through a pipe on standard input and captures what is printed.
class OverwriteQuery : public ::testing::Test {
protected:
    void SetUp() override {
        reset_switches();
        forget_overwrite_answers();
        char pattern[] = "/tmp/tamix-query-XXXXXX";
        ASSERT_NE(mkdtemp(pattern), nullptr);
        // mkdtemp has filled in the pattern in place; the slash lets file names simply be
        // appended.
        dir_ = std::string(pattern) + "/";
        // Kept so that TearDown can undo the redirections made by type.
        saved_stdin_ = dup(STDIN_FILENO);
    }
    void TearDown() override {
        dup2(saved_stdin_, STDIN_FILENO);
        close(saved_stdin_);
        fs::remove_all(dir_);
        reset_switches();
        forget_overwrite_answers();
    }
    // Closing the write end makes reading past the last key an end of input instead of a wait. A
    // further call replaces the pipe, and keys unread in the old one go with it.
    void type(const std::string& keys) {
        int fds[2];
        ASSERT_EQ(pipe(fds), 0);
        ASSERT_EQ(write(fds[1], keys.data(), keys.size()), static_cast<ssize_t>(keys.size()));
        close(fds[1]);
        dup2(fds[0], STDIN_FILENO);
        close(fds[0]);
    }
    // The temporary stream is closed at the end of its statement, so the contents are written
    // before the path is returned.
    std::string make(const std::string& name) {
        std::ofstream(dir_ + name) << "old";
        return dir_ + name;
    }
    std::string question(const std::string& path) {
        return "\a\nOutputfile '" + path + "' already exists, overwrite? [y/n/a] ";
    }
    // Runs the query; returns its result, or the exit code thrown as 100 + code.
    int ask(std::string& name, bool allow_new_name, std::string& output, Stream* stream = nullptr) {
        testing::internal::CaptureStdout();
        int result;
        try {
            // The limit of 12 shows up in the expected prompt and in the cut name of NewNames.
            result = query_overwrite(stream, name, allow_new_name, 12);
        } catch (const Exit& e) {
            result = 100 + e.code;
        }
        output = testing::internal::GetCapturedStdout();
        return result;
    }
    std::string dir_;
    int saved_stdin_ = -1;
};

TEST_F(OverwriteQuery, NothingIsAskedForANewFileOrWithAssumeYes) {
    std::string name = dir_ + "new.tmx";
    std::string output;
    // Should a question appear by mistake, this key would answer it and the result would be 1, not
    // 0.
    type("y");
    EXPECT_EQ(ask(name, true, output), 0);
    EXPECT_EQ(output, "");

    name = make("old.tmx");
    g_assume_yes = true;
    EXPECT_EQ(ask(name, false, output), 0);
    EXPECT_EQ(output, "\a\nExisting '" + name + "' overwritten with new file.\n");
}

// One round of typing: result is coded as in ask, and assume_yes_after is what overwrite_assumed
// must return afterwards.
struct AnswerCase {
    const char* keys;
    int result;
    const char* answer;  // what follows the question
    bool assume_yes_after;
};

TEST_F(OverwriteQuery, AnswersInEitherCase) {
    // Keys other than y, n and a are skipped, so "xN" acts as "n", while "zz" runs into the end of
    // input and breaks without a "no". The literal with the escape character is split because the
    // hex escape would otherwise swallow the 7.
    const AnswerCase cases[] = {
        {"y", 1, "yes\n\n", false},
        {"Y", 1, "yes\n\n", false},
        {"a", 1, "always\n\n", true},
        {"A", 1, "always\n\n", true},
        {"q\x1b"
         "7 y",
         1, "yes\n\n", false},
        {"n", 110, "no\nBreak.\n", false},
        {"xN", 110, "no\nBreak.\n", false},
        {"", 110, "\nBreak.\n", false},
        {"zz", 110, "\nBreak.\n", false},
    };
    const std::string path = make("file.p01");
    for (const AnswerCase& c : cases) {
        SCOPED_TRACE(c.keys);
        // After the "a" case the next question would answer itself and return 0.
        forget_overwrite_answers();
        std::string name = path;
        std::string output;
        type(c.keys);
        EXPECT_EQ(ask(name, false, output), c.result);
        EXPECT_EQ(output, question(path) + c.answer);
        EXPECT_EQ(overwrite_assumed(), c.assume_yes_after);
        EXPECT_EQ(name, path);
    }
}

TEST_F(OverwriteQuery, ABreakClosesTheCallersStreamAndKeepsTheFile) {
    const std::string path = make("file.tmx");
    Stream log = open_stream(path, "rb");
    std::string name = path;
    std::string output;
    type("n");
    EXPECT_EQ(ask(name, false, output, &log), 110);
    // The stream converts to false once the break has closed it.
    EXPECT_FALSE(log);
    std::ifstream in(path);
    std::string contents;
    in >> contents;
    EXPECT_EQ(contents, "old");
}

TEST_F(OverwriteQuery, NewNames) {
    const std::string prompt =
        "no\nEnter new name (max 12 chars)\nor simply press ENTER to break : ";
    const std::string path = make("file.txt");
    std::string output;

    std::string name = path;
    // The n is taken as a key; the rest of the line loses its leading blanks and ends at the next
    // one, leaving other.txt.
    type("n  other.txt  rest of line\nleft over");
    EXPECT_EQ(ask(name, true, output), 1);
    EXPECT_EQ(name, "other.txt");
    EXPECT_EQ(output, question(path) + prompt + "\n");

    name = path;
    // After the n come 26 letters, of which the first 12 are kept.
    type("nabcdefghijklmnopqrstuvwxyz\n");
    EXPECT_EQ(ask(name, true, output), 1);
    EXPECT_EQ(name, "abcdefghijkl");

    // An empty line, blanks alone and the end of input all count as no name, and the old name must
    // stay.
    for (const char* empty : {"n\n", "n   \n", "n"}) {
        SCOPED_TRACE(empty);
        name = path;
        type(empty);
        EXPECT_EQ(ask(name, true, output), 110);
        EXPECT_EQ(output, question(path) + prompt + "Break.\n");
        EXPECT_EQ(name, path);
    }

    // A new name that exists too is asked about again.
    make("second.txt");
    // A new name is cut to 12 characters, too short for the full path, so second.txt is found only
    // from inside the directory.
    const fs::path saved_cwd = fs::current_path();
    fs::current_path(dir_);
    name = "file.txt";
    type("nsecond.txt\ny");
    EXPECT_EQ(ask(name, true, output), 1);
    EXPECT_EQ(name, "second.txt");
    EXPECT_EQ(output, question("file.txt") + prompt + "\n" + question("second.txt") + "yes\n\n");
    // Done before TearDown deletes that directory.
    fs::current_path(saved_cwd);
}

}  // namespace
}  // namespace tamix
