// Fuzz target: error reports through joining. Two reports between separator lines are joined
// singly; one report is joined with itself; three or four become a report and its numbered
// reports for the automatic multiple join. The first report is never left changed but unsealed.
#include <cstdint>
#include <cstdio>
#include <optional>
#include <string>
#include <string_view>

#include "fuzz_support.hpp"
#include "join/join_reports.hpp"
#include "util/exit_code.hpp"

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    tamix::fuzz::enter_fuzz_dir();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    using namespace tamix;
    if (size > fuzz::kMaxInput) return -1;
    fuzz::reset_run_switches();
    const auto pieces =
        fuzz::split_input(std::string_view(reinterpret_cast<const char*>(data), size), 4);
    fuzz::write_file("a.err", pieces[0]);
    try {
        if (pieces.size() == 1) {
            join_reports("a.err", "a.err");
        } else if (pieces.size() == 2) {
            fuzz::write_file("b.err", pieces[1]);
            join_reports("a.err", "b.err");
        } else {
            for (size_t i = 1; i < pieces.size(); ++i) {
                char name[16];
                std::snprintf(name, sizeof name, "a.e%02zx", i);
                fuzz::write_file(name, pieces[i]);
            }
            join_report_series(std::string("a.err"), std::nullopt);
        }
    } catch (const Exit&) {
    }
    // The first report is either left as it was or replaced by a sealed joined report.
    fuzz::expect(
        fuzz::read_file("a.err") == pieces[0] || fuzz::sealed("a.err", "TAMIX error", "00\n"),
        "the first report was changed but is not sealed");
    fuzz::clear_fuzz_dir();
    return 0;
}
