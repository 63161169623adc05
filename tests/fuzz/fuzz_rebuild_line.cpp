// Fuzz target: single-character repair of one received line, checked against the reference
// form; for a data line also the decision to take it, which must leave only intact lines. The first
// byte picks the kind (even: data line, odd: framing line); the rest is the line as line input
// gives it: at most 80 characters, a line end only at the end.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "code/line_accept.hpp"
#include "code/line_check.hpp"
#include "code/line_repair.hpp"
#include "fuzz_support.hpp"
#include "support/reference_repair.hpp"

namespace {

constexpr size_t kMaxLine = 80;

// The bytes as one line of line input: cut at the first line end (CR or LF, given as "\n").
std::string as_line(const uint8_t* data, size_t size) {
    std::string line;
    for (size_t i = 0; i < size && line.size() < kMaxLine; ++i) {
        const char c = static_cast<char>(data[i]);
        if (c == '\r' || c == '\n') {
            line.push_back('\n');
            break;
        }
        line.push_back(c);
    }
    return line;
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    tamix::fuzz::enter_fuzz_dir();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    using namespace tamix;
    if (size < 1 || size > fuzz::kMaxInput) return -1;
    const LineKind kind = data[0] % 2 == 0 ? LineKind::data : LineKind::framing;
    const std::string line = as_line(data + 1, size - 1);
    std::string fast = line;
    std::string reference = line;
    const bool fast_repaired = rebuild_line(fast, kind);
    const bool reference_repaired = rebuild_line_reference(reference, kind);
    if (fast_repaired != reference_repaired || fast != reference) {
        std::fprintf(stderr, "rebuild_line (%d) and the reference (%d) disagree\n", fast_repaired,
                     reference_repaired);
        std::abort();
    }
    if (!fast_repaired && fast != line) {
        std::fputs("rebuild_line changed a line it did not repair\n", stderr);
        std::abort();
    }
    if (fast_repaired && kind == LineKind::data && !data_line_valid(fast)) {
        std::fputs("a repaired data line fails its data check\n", stderr);
        std::abort();
    }
    if (kind == LineKind::data) {
        std::string taken = line;
        const DataVerdict verdict = check_data_line(taken);
        if (verdict == DataVerdict::rejected ? taken != line : !data_line_intact(taken)) {
            std::fputs("check_data_line took a line that is not intact, or changed one\n", stderr);
            std::abort();
        }
    }
    return 0;
}
