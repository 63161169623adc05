// Fuzz target: an error report through correction file creation, against the fixed source
// file in the working directory.
#include <cstdint>
#include <optional>
#include <string_view>

#include "encode/correction_file.hpp"
#include "fuzz_support.hpp"
#include "util/exit_code.hpp"

namespace {

// 20 lines of 62 bytes: small correction files, so that a series needs continuations.
constexpr int kBlockValue = 20 * 62;

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    tamix::fuzz::enter_fuzz_dir();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    using namespace tamix;
    if (size > fuzz::kMaxInput) return -1;
    fuzz::reset_run_switches();
    fuzz::write_source_file();
    fuzz::write_file("src.err", std::string_view(reinterpret_cast<const char*>(data), size));
    try {
        create_correction_files("src.err", kBlockValue, std::nullopt, 0);
    } catch (const Exit&) {
    }
    fuzz::clear_fuzz_dir();
    return 0;
}
