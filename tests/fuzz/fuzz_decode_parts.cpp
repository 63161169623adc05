// Fuzz target: received part files through the decoding run (headers, data lines, repair,
// metafile, error report, recovery files). One input holds up to three part files between
// separator lines, each maybe followed by its recovery file; a first line "SYSOP" runs the
// decoder in sysop mode. A successful run must give a file of the
// announced length; any other leaves no metafile that lacks its index info.
#include <algorithm>
#include <cstdint>
#include <string>
#include <string_view>

#include "code/recovery_format.hpp"
#include "decode/decode_run.hpp"
#include "decode/result_name.hpp"
#include "fuzz_support.hpp"
#include "util/exit_code.hpp"
#include "util/path_names.hpp"
#include "util/switches.hpp"

namespace {

constexpr std::string_view kSysopLine = "SYSOP\n";

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    tamix::fuzz::enter_fuzz_dir();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    using namespace tamix;
    if (size > fuzz::kMaxInput) return -1;
    std::string_view input(reinterpret_cast<const char*>(data), size);
    fuzz::reset_run_switches();
    if (input.starts_with(kSysopLine)) {
        g_sysop = 1;
        input.remove_prefix(kSysopLine.size());
    }
    // A piece that begins as a recovery file does is the recovery file of the part before it.
    const auto pieces = fuzz::split_input(input, 6);
    size_t parts = 0;
    for (const std::string_view piece : pieces) parts += piece.starts_with(kRecoveryStart) ? 0 : 1;
    size_t part = 0;
    for (const std::string_view piece : pieces) {
        if (piece.starts_with(kRecoveryStart)) {
            fuzz::write_file("src.r0" + std::to_string(std::max<size_t>(part, 1)), piece);
        } else if (++part <= 3) {
            fuzz::write_file(parts == 1 ? "src.tmx" : "src.p0" + std::to_string(part), piece);
        }
    }
    IndexInfo& info = fuzz::index_record();
    int result = kWriteFailed;
    try {
        result = decode_parts("src", {}, info);
    } catch (const Exit&) {
    }
    if (result == kSuccess) {
        fuzz::expect(fuzz::read_file(result_name(info, "src")).size() == info.file_length,
                     "a successful decoding gave a file of another length");
    } else {
        // The metafile became the file on success; otherwise it must serve the next run.
        fuzz::expect(fuzz::metafile_usable("src.tmf"), "a metafile without index info was left");
    }
    if (result == kDecodeIncomplete) {
        fuzz::expect(!file_missing("src.tmf") && fuzz::sealed("src.err", "TAMIX error", "00\n"),
                     "an incomplete decoding left no metafile or no sealed report");
    }
    fuzz::clear_fuzz_dir();
    return 0;
}
