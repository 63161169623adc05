// Builds the code tables once for the whole unit test binary, before the first test.
#include <gtest/gtest.h>

#include "code/code_tables.hpp"

namespace {

class CodeTables : public ::testing::Environment {
public:
    void SetUp() override {
        tamix::build_crc_table();
        tamix::build_decode_table();
        tamix::build_code_table();
    }
};

::testing::Environment* const kCodeTables = ::testing::AddGlobalTestEnvironment(new CodeTables);

}  // namespace
