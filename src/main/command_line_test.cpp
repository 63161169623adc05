/*
 * Checks how the arguments turn into a CommandLine and the global switches, and which Operation
 * these then lead to. Tables pair argument lists with the expected result; each list goes through
 * parse, and the operation cases pass its result on to choose_operation. That choice also depends
 * on which files exist, so the last test creates empty files in the current directory and removes
 * them again.
 */
#include "main/command_line.hpp"

#include <gtest/gtest.h>

#include <cstdio>
#include <optional>
#include <string>
#include <vector>

#include "util/switches.hpp"

namespace tamix {
namespace {

CommandLine parse(std::vector<std::string> args) {
    // parse_command_line sets the switches but never clears them, so without this a -K from one
    // case would still hold in the next.
    reset_switches();
    return parse_command_line(args);
}

// With -S the value is lines times 62 bytes, so 30 gives 1860; "010" is octal 8 and gives 496. A
// missing, unreadable or '-' value gives the maximum, but " -999..." starts with a space, passes
// that test and ends at the lowest int. -SP adds 50000 to the part count. -SB takes two lines off:
// 100 bytes hold one line, and 1 - 2 lines is -62.
TEST(CommandLine, BlockValue) {
    const struct {
        std::vector<std::string> args;
        int block_value;
    } cases[] = {
        {{"f"}, 8556},
        {{"f", "-S", "30"}, 1860},
        {{"f", "-S"}, 31744},
        {{"f", "-S", "-5"}, 31744},
        {{"f", "-S", "abc"}, 31744},
        {{"f", "-S", "0x10"}, 992},
        {{"f", "-S", "010"}, 496},
        {{"f", "-s", "30x"}, 1860},
        {{"f", "-SP", "3"}, 50003},
        {{"f", "-SP"}, 0},
        {{"f", "-SP", "x"}, 8556},
        {{"f", "-SB", "3000"}, 2480},
        {{"f", "-SB", "100"}, -62},
        {{"f", "-SB"}, 8556},
        {{"f", "-SP", "3", "-S", "30"}, 1860},
        {{"f", "-S", "99999999999"}, 2147483647},
        {{"f", "-S", "99999999999999999999"}, 2147483647},
        {{"f", "-S", " -99999999999999999999"}, -2147483647 - 1},
        {{"f", "-SP", "9223372036854775807"}, 2147483647},
        {{"f", "-SP", "-9223372036854775807"}, -2147483647 - 1},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(::testing::PrintToString(c.args));
        EXPECT_EQ(parse(c.args).block_value, c.block_value);
    }
}

TEST(CommandLine, ConsumedValuesAreTestedAgainstLaterOptions) {
    // Once -T has taken "-K", that is the current argument, and the -K test further down the same
    // pass matches it too.
    CommandLine cmd = parse({"f", "-T", "-K"});
    EXPECT_EQ(g_termination, "-K");
    EXPECT_TRUE(g_kill);

    cmd = parse({"f", "-TB", "-K"});
    EXPECT_EQ(cmd.format_file, "format.def");
    EXPECT_TRUE(g_kill);

    // The -S test comes before -TB in the pass, so the "-S" that -TB takes is not seen as an
    // option, and "30" is left to become the first name.
    cmd = parse({"-TB", "-S", "30"});
    EXPECT_EQ(cmd.format_file, "format.def");
    EXPECT_EQ(cmd.block_value, 8556);
    EXPECT_EQ(cmd.first, "30");

    cmd = parse({"f", "-TB", "my.fmt", "-T"});
    EXPECT_EQ(cmd.format_file, "my.fmt");
    EXPECT_FALSE(g_termination.has_value());
}

TEST(CommandLine, FlagsNamesAndIgnoredArguments) {
    CommandLine cmd = parse({"a", "-R"});
    EXPECT_EQ(cmd.requested_part, 0);
    // "c" is a third name: both name slots are full and it does not start with '-', so it is
    // dropped without being listed as unknown. "-ky" must not count as -k, since options match as
    // whole words.
    cmd = parse({"a", "-r", "5", "b", "c", "-ky", "-unknown", "-Sysop", "-#", "-c", "-f", "-j",
                 "-p", "-x", "-y"});
    EXPECT_EQ(cmd.requested_part, 5);
    EXPECT_EQ(cmd.first, "a");
    EXPECT_EQ(cmd.second, "b");
    EXPECT_EQ(g_sysop, 1);
    EXPECT_TRUE(g_file_list && g_force && g_assume_yes);
    EXPECT_FALSE(g_kill);
    EXPECT_TRUE(cmd.parts_as_corrections && cmd.join && cmd.extract);
    EXPECT_EQ(g_line_sep, '\r');
    // Each argument in '-' that no test knows is kept to be named; "-" is a file name.
    EXPECT_EQ(cmd.unknown, (std::vector<std::string>{"-ky", "-unknown"}));
    cmd = parse({"-", "-x", "-t", "-zz", "-fec10", "--Version"});
    EXPECT_EQ(cmd.first, "-");
    EXPECT_EQ(cmd.unknown, std::vector<std::string>{"-fec10"});
    EXPECT_TRUE(cmd.version);
}

// Parsing keeps numbers outside 0 to 100, such as -200, because dispatch checks the range later.
// Text without a number gives -1, and a huge number is held at 2^40. Each -fec starts afresh, so
// the last one wins.
TEST(CommandLine, RecoveryPercent) {
    const struct {
        std::vector<std::string> args;
        std::optional<std::string> value;
        long long percent;
    } cases[] = {
        {{"f"}, std::nullopt, -1},
        {{"f", "-fec", "5"}, "5", 5},
        {{"f", "-FEC", "0x0A"}, "0x0A", 10},
        {{"f", "-fec", "010"}, "010", 8},
        {{"f", "-fec", "7x"}, "7x", 7},
        {{"f", "-fec", "abc"}, "abc", -1},
        {{"f", "-fec"}, "", -1},
        {{"f", "-fec", "-200"}, "-200", -200},
        {{"f", "-fec", "99999999999999999999"}, "99999999999999999999", 1LL << 40},
        {{"f", "-fec", "5", "-fec", "0"}, "0", 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(::testing::PrintToString(c.args));
        const CommandLine cmd = parse(c.args);
        EXPECT_EQ(cmd.fec_value, c.value);
        if (c.value) {
            EXPECT_EQ(cmd.fec_percent, c.percent);
        }
    }
    // Last in the table, it takes an option as its value, which no later test sees.
    EXPECT_EQ(parse({"f", "-fec", "-y"}).fec_value, "-y");
    // The -Y test has already run when -FEC takes its value, so "-y" is stored as text and sets no
    // switch.
    EXPECT_FALSE(g_assume_yes);
}

TEST(CommandLine, ChoosesTheOperation) {
    const char* existing = "command_line_test_existing";
    std::FILE* f = std::fopen(existing, "wb");
    ASSERT_NE(f, nullptr);
    std::fclose(f);
    using Op = Operation;
    // The order of the tests in choose_operation shows here: -c is looked at before the kind of
    // the extension, a .cor file is applied even with -sysop, and a name without extension is
    // settled before -sysop counts. The names other than existing must not be present in the
    // current directory; a file.p01 there would turn file.r01 into a decode.
    const struct {
        std::vector<std::string> args;
        Op op;
    } cases[] = {
        {{"FILE.ERR", "-J"}, Op::join},
        {{"file.e0a", "-j"}, Op::join},
        {{"file.e0g", "-j"}, Op::encode},
        {{"file.err"}, Op::encode},
        {{"file.e01"}, Op::encode},
        {{"file.COR"}, Op::apply_correction_files},
        {{"file.c01"}, Op::apply_correction_files},
        {{"file.C1F"}, Op::apply_correction_files},
        {{"file.p02"}, Op::encode},
        {{"file.P01"}, Op::decode_and_correct},
        {{"file.TMX"}, Op::decode_and_correct},
        {{"file.r01"}, Op::encode},
        {{"file.tmx", "-c"}, Op::apply_part_files},
        {{"file.tmf"}, Op::recreate_report},
        {{"file.abc", "-sysop"}, Op::decode_and_correct},
        {{"file.cor", "-sysop"}, Op::apply_correction_files},
        {{existing, "-sysop"}, Op::encode},
        {{"file.x"}, Op::extract},
        {{"file.X"}, Op::extract},
        {{"file.xy"}, Op::encode},
        {{"log.txt", "-x", "foo"}, Op::extract},
        {{"no_such_file_here"}, Op::decode_and_correct},
        {{existing}, Op::encode},
        {{"file."}, Op::encode},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(::testing::PrintToString(c.args));
        // The parse must come right before the choice, which reads g_sysop as well as the
        // CommandLine.
        EXPECT_EQ(choose_operation(parse(c.args)), c.op);
    }
    std::remove(existing);

    // A recovery file decodes its encoding when the part files or the metafile are there.
    for (const char* beside : {"cltest.p01", "cltest.tmx", "cltest.tmf"}) {
        SCOPED_TRACE(beside);
        std::FILE* part = std::fopen(beside, "wb");
        ASSERT_NE(part, nullptr);
        std::fclose(part);
        EXPECT_EQ(choose_operation(parse({"cltest.r01"})), Op::decode_and_correct);
        // The stem is put into lower case before the search, so CLTEST finds the cltest files.
        EXPECT_EQ(choose_operation(parse({"CLTEST.R0a"})), Op::decode_and_correct);
        EXPECT_EQ(choose_operation(parse({"other.r01"})), Op::encode);
        std::remove(beside);
    }
}

}  // namespace
}  // namespace tamix
