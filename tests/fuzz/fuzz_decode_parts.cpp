// Fuzz target: received part files through the decoding run (headers, data lines, repair,
// metafile, error report). One input holds up to three part files between separator lines;
// a first line "SYSOP" runs the decoder in sysop mode. A successful run must give a file of the
// announced length; any other leaves no metafile that lacks its index info.
#include <cstdint>
#include <string>
#include <string_view>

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
    const auto pieces = fuzz::split_input(input, 3);
    if (pieces.size() == 1) {
        fuzz::write_file("src.tmx", pieces[0]);
    } else {
        for (size_t i = 0; i < pieces.size(); ++i) {
            fuzz::write_file("src.p0" + std::to_string(i + 1), pieces[i]);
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
