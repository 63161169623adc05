/*
 * Runs a table of file names through is_family_name for the stem field_da and compares each answer
 * with the expected one, accepted endings beside near misses.
 */
#include "code/file_kinds.hpp"

#include <gtest/gtest.h>

namespace tamix {
namespace {

TEST(FileKinds, FamilyNamesOfAStem) {
    const struct {
        const char* name;
        bool family;
    } cases[] = {
        {"field_da.tmx", true},          {"field_da.tmf", true},  {"field_da.upl", true},
        {"field_da.cor", true},          {"field_da.err", true},  {"field_da.p01", true},
        {"field_da.c0a", true},          {"field_da.eff", true},  {"FIELD_DA.P01", true},
        {"Field_Da.Err", true},          {"field_da.p0g", false}, {"field_da.gz", false},
        {"field_da.x01", false},         {"field_da.r0b", true},  {"field_da", false},
        {"field_da.p012", false},        {"field_db.err", false}, {"xfield_da.err", false},
        {"Field Day log.tar.gz", false},
    };
    // Upper-case and mixed-case names must match the lower-case stem, while a longer ending such
    // as p012 or an extra leading letter must not.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(is_family_name(c.name, "field_da"), c.family);
    }
}

}  // namespace
}  // namespace tamix
