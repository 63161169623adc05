// Fuzz target: a terminal log through the extractor, which cuts the framed files out of it
// under names taken from the log.
#include <cstdint>
#include <optional>
#include <string_view>

#include "extract/extract_log.hpp"
#include "fuzz_support.hpp"
#include "util/exit_code.hpp"

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    tamix::fuzz::enter_fuzz_dir();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    using namespace tamix;
    if (size > fuzz::kMaxInput) return -1;
    fuzz::reset_run_switches();
    fuzz::write_file("capture.log", std::string_view(reinterpret_cast<const char*>(data), size));
    try {
        extract_from_log("capture.log", std::nullopt);
    } catch (const Exit&) {
    }
    fuzz::clear_fuzz_dir();
    return 0;
}
