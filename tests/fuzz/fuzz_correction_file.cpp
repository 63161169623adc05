// Fuzz target: an error report through correction file creation, against the fixed source
// file in the working directory. Every file of a series made must be sealed, and applied to a
// metafile that misses every line it must bring exactly the source's bytes.
#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <optional>
#include <string>
#include <string_view>

#include "correct/apply_corrections.hpp"
#include "encode/correction_file.hpp"
#include "fuzz_support.hpp"
#include "util/exit_code.hpp"
#include "util/path_names.hpp"

namespace {

using namespace tamix;

// 20 lines of 62 bytes: small correction files, so that a series needs continuations.
constexpr int kBlockValue = 20 * 62;

std::string series_name(int n) {
    char name[16];
    std::snprintf(name, sizeof name, n == 0 ? "src.cor" : "src.c%02x", n);
    return name;
}

void check_series_sealed() {
    fuzz::expect(!file_missing("src.cor"), "a successful run wrote no correction file");
    for (int n = 0; n < 256 && !file_missing(series_name(n)); ++n) {
        fuzz::expect(fuzz::sealed(series_name(n), "TAMIX corr", " P00:\n"),
                     "a correction file is not sealed");
    }
}

// Applies the series to a metafile that misses every line; each line it brings must hold the
// source's bytes.
void check_series_applies() {
    IndexInfo& info = fuzz::source_index_record();
    const uint32_t lines = (fuzz::kSourceLength + 61) / 62;
    set_missing_run(info, 0, lines);
    info.missing_count = lines;
    fuzz::write_metafile("src.tmf", info);
    int result = kWriteFailed;
    try {
        result = apply_corrections("src.cor", {.source = SourceKind::correction_files}, info);
    } catch (const Exit&) {
    }
    const std::string source = fuzz::source_bytes();
    const std::string data = fuzz::read_file(result == kSuccess ? fuzz::kSourceName : "src.tmf");
    for (uint32_t k = 0; k < lines; ++k) {
        if (line_missing(info, k)) continue;
        const size_t at = size_t{k} * 62;
        const size_t n = std::min<size_t>(62, source.size() - at);  // the last line is shorter
        fuzz::expect(data.compare(at, n, source, at, n) == 0,
                     "a correction line does not bring the source's bytes");
    }
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    tamix::fuzz::enter_fuzz_dir();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size > fuzz::kMaxInput) return -1;
    fuzz::reset_run_switches();
    fuzz::write_source_file();
    fuzz::write_file("src.err", std::string_view(reinterpret_cast<const char*>(data), size));
    int result = kWriteFailed;
    try {
        result = create_correction_files("src.err", {.block_value = kBlockValue});
    } catch (const Exit&) {
    }
    if (result == kSuccess) {
        check_series_sealed();
        check_series_applies();
    }
    fuzz::clear_fuzz_dir();
    return 0;
}
