/*
 * Checks that files are recognised by identity and not by spelling. Each test creates small files,
 * some with hard links and symbolic links to them, notes inputs or opens a stream, and then asks
 * whether another name leads to the same file. Names that lead nowhere are included, since they
 * must neither be noted nor clash.
 */
#include "util/input_files.hpp"

#include <gtest/gtest.h>
#include <unistd.h>

#include <string>

#include "util/temp_dir_test.hpp"

namespace tamix {
namespace {

class InputFilesTest : public TempDirTest {};

TEST_F(InputFilesTest, AnOutputClashesWhenItIsAReadFileUnderAnyName) {
    write_raw("source.bin", "source");
    write_raw("format.def", "format");
    write_raw("other.bin", "other");
    // A hard link shares the inode, so second.name matches directly; link.name matches because
    // stat follows it to source.bin.
    ASSERT_EQ(link("source.bin", "second.name"), 0);
    ASSERT_EQ(symlink("source.bin", "link.name"), 0);
    ASSERT_EQ(symlink("missing.bin", "dangling.name"), 0);
    InputFiles inputs;
    note_input(inputs, "source.bin", "source file");
    note_input(inputs, "format.def", "format file");
    note_input(inputs, "missing.bin", "source file");  // nothing to note
    ASSERT_EQ(inputs.files.size(), 2U);

    struct Case {
        const char* output;
        const char* input;  // nullptr: no clash
    };
    // Covers both reasons for no clash: other.bin exists but was not noted, while missing.bin and
    // dangling.name fail in stat and so replace nothing.
    const Case cases[] = {
        {"source.bin", "source.bin"}, {"./source.bin", "source.bin"}, {"second.name", "source.bin"},
        {"link.name", "source.bin"},  {"format.def", "format.def"},   {"other.bin", nullptr},
        {"missing.bin", nullptr},     {"dangling.name", nullptr},
    };
    for (const Case& c : cases) {
        const InputFile* input = input_at(inputs, c.output);
        if (c.input == nullptr) {
            EXPECT_EQ(input, nullptr) << c.output;
        } else {
            ASSERT_NE(input, nullptr) << c.output;
            // The name reported is the one the input was noted under, not the output's own.
            EXPECT_EQ(input->name, c.input) << c.output;
        }
    }
}

TEST_F(InputFilesTest, TheFirstClashIsNamed) {
    write_raw("data.p02", "source");
    InputFiles inputs;
    note_input(inputs, "data.p02", "source file");
    testing::internal::CaptureStdout();
    EXPECT_TRUE(outputs_spare_inputs(inputs, {"data.p01", "data.p03"}));
    // data.p01 does not exist and passes, then data.p02 stops the loop; the captured text
    // therefore holds a single message, and none from the call before.
    EXPECT_FALSE(outputs_spare_inputs(inputs, {"data.p01", "data.p02", "data.p03"}));
    EXPECT_EQ(testing::internal::GetCapturedStdout(),
              "\a'data.p02' would be written over the source file 'data.p02' that this run "
              "reads. Break.\n");
}

TEST_F(InputFilesTest, SameFileUnderAnyNameAndOpen) {
    write_raw("a.bin", "a");
    write_raw("b.bin", "b");
    ASSERT_EQ(link("a.bin", "a.second"), 0);
    ASSERT_EQ(symlink("a.bin", "a.link"), 0);
    EXPECT_TRUE(same_file("a.bin", "./a.bin"));
    EXPECT_TRUE(same_file("a.second", "a.link"));
    EXPECT_FALSE(same_file("a.bin", "b.bin"));
    // Equal spelling is not enough: a file that does not exist is not the same as itself.
    EXPECT_FALSE(same_file("missing", "missing"));
    Stream s = open_stream("a.bin", "rb");
    ASSERT_TRUE(s);
    // Here one identity comes from the path, through the link, and the other from the open
    // descriptor.
    EXPECT_TRUE(same_file("a.link", s));
    EXPECT_FALSE(same_file("b.bin", s));
    EXPECT_FALSE(same_file("missing", s));
    close_stream(s);
}

}  // namespace
}  // namespace tamix
