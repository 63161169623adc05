// Fuzz target: correction files (or part files) applied to a metafile. Every input gets a fresh
// metafile of the fixed source with most lines missing. An input with a part-file header
// before any correction header is taken as part files: one is applied as the named part file,
// more are found through the metafile. Otherwise the pieces are stem.cor, stem.c01, stem.c02.
// No line that was not missing may change, and the metafile must keep its index info.
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>
#include <vector>

#include "correct/apply_corrections.hpp"
#include "decode/index_info.hpp"
#include "fuzz_support.hpp"
#include "util/exit_code.hpp"
#include "util/file_stream.hpp"

namespace {

using namespace tamix;

// The metafile of a decoding of the source that got every seventh line only.
void write_metafile() {
    IndexInfo& info = fuzz::source_index_record();
    const uint32_t lines = (fuzz::kSourceLength + 61) / 62;
    for (uint32_t k = 0; k < lines; ++k) {
        if (k % 7 != 3) set_line_missing(info, k);
    }
    info.missing_count = lines - (lines + 3) / 7;
    fuzz::write_metafile("src.tmf", info);
}

// The lines that were never missing are zeros in the fresh metafile and must stay so.
bool kept_lines_untouched(const std::string& data) {
    for (size_t k = 3; k * 62 < fuzz::kSourceLength; k += 7) {
        for (size_t i = k * 62; i < (k + 1) * 62 && i < fuzz::kSourceLength; ++i) {
            if (i >= data.size() || data[i] != '\0') return false;
        }
    }
    return true;
}

bool holds_part_files(std::string_view input) {
    const size_t part = input.find(" go_tm.");
    return part != std::string_view::npos && part < input.find("TAMIX correction:");
}

// Writes the pieces and returns the name to apply and its source kind.
std::string write_incoming(const std::vector<std::string_view>& pieces, bool part_files) {
    if (part_files) {
        for (size_t i = 0; i < pieces.size(); ++i) {
            fuzz::write_file("src.p0" + std::to_string(i + 1), pieces[i]);
        }
        return pieces.size() == 1 ? "src.p01" : "src.tmf";
    }
    fuzz::write_file("src.cor", pieces[0]);
    for (size_t i = 1; i < pieces.size(); ++i) {
        fuzz::write_file("src.c0" + std::to_string(i), pieces[i]);
    }
    return "src.cor";
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    tamix::fuzz::enter_fuzz_dir();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size > fuzz::kMaxInput) return -1;
    const std::string_view input(reinterpret_cast<const char*>(data), size);
    fuzz::reset_run_switches();
    write_metafile();
    const bool part_files = holds_part_files(input);
    const std::string name = write_incoming(fuzz::split_input(input, 3), part_files);
    int result = kWriteFailed;
    try {
        result = apply_corrections(
            name, {.source = part_files ? SourceKind::part_files : SourceKind::correction_files},
            fuzz::index_record());
    } catch (const Exit&) {
    }
    fuzz::expect(fuzz::metafile_usable("src.tmf"), "a metafile without index info was left");
    const std::string out = fuzz::read_file(result == kSuccess ? fuzz::kSourceName : "src.tmf");
    fuzz::expect(kept_lines_untouched(out), "a line that was not missing was overwritten");
    if (result == kSuccess) {
        fuzz::expect(out.size() == fuzz::kSourceLength, "a completed file has another length");
    }
    fuzz::clear_fuzz_dir();
    return 0;
}
