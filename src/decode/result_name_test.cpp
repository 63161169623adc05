/*
 * Runs result_name over pairs of short and long names with a stem, each row giving the name
 * expected. One IndexInfo serves all rows, with both names overwritten before each call.
 */
#include "decode/result_name.hpp"

#include <gtest/gtest.h>

#include <memory>
#include <string>

namespace tamix {
namespace {

TEST(ResultName, LongNameWhereUsableElseShortName) {
    // In the control bytes row, ESC and BEL each become one underscore while the printable [2J
    // stays. A long name of two dots is cleaned to nothing, so x.bin is taken instead.
    const struct {
        const char* what;
        std::string short_name, long_name, stem;
        std::string result;
    } cases[] = {
        {"no long name", "data.bin", "data.bin", "data", "data.bin"},
        {"long name", "field_da.gz", "Field Day log 2026.tar.gz", "field_da",
         "Field Day log 2026.tar.gz"},
        {"letter case only", "data.bin", "DATA.BIN", "data", "DATA.BIN"},
        {"made safe", "profile", ".profile", "profile", "profile"},
        {"nothing left", "x.bin", "..", "x", "x.bin"},
        {"control bytes", "x.bin", "\x1B[2Jx\x07.bin", "x", "_[2Jx_.bin"},
        {"a part file of the run", "field_da.gz", "field_da.p01", "field_da", "field_da.gz"},
        {"the metafile of the run", "field_da.gz", "FIELD_DA.TMF", "field_da", "field_da.gz"},
        {"a report the kill switch deletes", "field_da.gz", "field_da.e01", "field_da",
         "field_da.gz"},
        {"another stem's family is no clash", "field_da.gz", "other.err", "field_da", "other.err"},
        {"short name from outside made safe", "../x.bin", "../x.bin", "x", "___x.bin"},
        {"empty long name", "x.bin", "", "x", "x.bin"},
    };
    auto info = std::make_unique<IndexInfo>();
    for (const auto& c : cases) {
        // Names the row in a failure message, as one EXPECT_EQ serves them all.
        SCOPED_TRACE(c.what);
        info->short_name = c.short_name;
        info->long_name = c.long_name;
        EXPECT_EQ(result_name(*info, c.stem), c.result);
    }
}

}  // namespace
}  // namespace tamix
