/*
 * Table-driven tests of two file-name rules: which names belong to a given stem, and what a run
 * does with a file of a given extension.
 */
#include "code/file_kinds.hpp"

#include <gtest/gtest.h>

namespace tamix {
namespace {

// Letter case is ignored, but the stem must match from the first character and the ending must
// match in full: "field_da.p01" belongs, while "xfield_da.err" and "field_da.p012" do not.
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
    for (const auto& c : cases) {
        // Every row shares one expectation, so the trace names the failing row; EXPECT_EQ lets the
        // later rows still run.
        SCOPED_TRACE(c.name);
        EXPECT_EQ(is_family_name(c.name, "field_da"), c.family);
    }
}

// What naming a file does follows its kind's row; -j joins only the reports.
TEST(FileKinds, WhatARunDoesWithAFileNamed) {
    // Near misses matter here: ".P01" decodes but ".p00" and ".p02" are encoded like ordinary
    // files, and ".err1" still makes corrections when join is set, where ".ERR" and ".e01" join.
    const struct {
        const char* ext;
        bool join;
        NamedRun run;
    } cases[] = {
        {".tmx", false, NamedRun::decode},
        {".P01", false, NamedRun::decode},
        {".p02", false, NamedRun::encode},
        {".p00", false, NamedRun::encode},
        {".r03", false, NamedRun::decode_beside},
        {".upl", false, NamedRun::encode},
        {".tmf", true, NamedRun::recreate_report},
        {".cor", true, NamedRun::apply},
        {".c0a", false, NamedRun::apply},
        {".err", false, NamedRun::make_corrections},
        {".ERR", true, NamedRun::join},
        {".e01", false, NamedRun::encode},
        {".e01", true, NamedRun::join},
        {".err1", true, NamedRun::make_corrections},
        {".er", false, NamedRun::encode},
        {".X", false, NamedRun::extract},
        {".zip", true, NamedRun::encode},
        {"", false, NamedRun::encode},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.ext);
        EXPECT_EQ(named_run(c.ext, c.join), c.run);
    }
}

}  // namespace
}  // namespace tamix
