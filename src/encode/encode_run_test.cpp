/*
 * Runs the encoder on a fixed source of 1000 bytes and checks the files it leaves and the text it
 * prints. Two tests take the parts of a first run as reference, run again with other options and
 * compare bytes, so no encoded text has to be spelled out here. Each call of encode replaces
 * output_ with what that run printed.
 */
#include "encode/encode_run.hpp"

#include <gtest/gtest.h>
#include <stdlib.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>

#include "code/code_tables.hpp"
#include "util/exit_code.hpp"
#include "util/switches.hpp"
#include "util/temp_dir_test.hpp"

namespace tamix {
namespace {

namespace fs = std::filesystem;

// Runs the encoder inside a fresh directory, with plain output as when piped.
class EncodeRun : public TempDirTest {
protected:
    void SetUp() override {
        TempDirTest::SetUp();
        g_plain_output = true;
        g_assume_yes = true;
        std::string data;
        // The values repeat only after 251 bytes, so the parts compared below hold different data
        // and a mix-up of parts would show.
        for (int i = 0; i < 1000; ++i) data.push_back(static_cast<char>(i * 31 % 251));
        write_raw("src.bin", data);
    }
    int encode(int block_value, int requested_part = 0, bool join = false,
               const std::string& name = "src.bin") {
        testing::internal::CaptureStdout();
        const int code = run_encoder(
            name, {.block_value = block_value, .requested_part = requested_part, .join = join});
        output_ = testing::internal::GetCapturedStdout();
        return code;
    }
    std::string output_;
};

TEST_F(EncodeRun, ABlockValueBetweenLinesIsRoundedUpToWholeLines) {
    ASSERT_EQ(encode(124), kSuccess);
    const std::string whole[] = {read("src.p01"), read("src.p05"), read("src.p09")};
    for (const char* name : {"src.p01", "src.p05", "src.p09"}) fs::remove(name);
    ASSERT_EQ(encode(100), kSuccess);
    EXPECT_FALSE(fs::exists("src.p0a"));
    EXPECT_EQ(read("src.p01"), whole[0]);
    EXPECT_EQ(read("src.p05"), whole[1]);
    EXPECT_EQ(read("src.p09"), whole[2]);

    // The same rounding has to place a part encoded alone: part 5 starts at byte 496, not 400.
    fs::remove("src.p05");
    ASSERT_EQ(encode(100, 5), kSuccess);
    EXPECT_EQ(read("src.p05"), whole[1]);
}

TEST_F(EncodeRun, ARequestedPartJoinedHoldsThatPartAlone) {
    ASSERT_EQ(encode(310), kSuccess);
    const std::string third = read("src.p03");
    ASSERT_EQ(encode(310, 3, true), kSuccess);
    EXPECT_EQ(read("src.upl"), third);
    EXPECT_NE(output_.find("Combined output written to 'src.upl'"), std::string::npos);
}

TEST_F(EncodeRun, ADirectoryIsNoSource) {
    fs::create_directory("folder.d");
    EXPECT_EQ(encode(8556, 0, false, "folder.d"), kNotFound);
    EXPECT_EQ(output_, "\a\n'folder.d': Can't open, not a regular file. Break.\n");
}

}  // namespace
}  // namespace tamix
