// Fuzz target: the index info trailer of a metafile. A trailer that reads must survive being
// written and read again unchanged, and the error report is recreated from it.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string_view>

#include "decode/error_report.hpp"
#include "decode/index_info.hpp"
#include "fuzz_support.hpp"
#include "util/exit_code.hpp"
#include "util/file_stream.hpp"

namespace {

using namespace tamix;

// Rows compare by position, so the same groups in another order count as different. The recovery
// settings are compared here as well, since they are part of what the trailer has to carry.
bool same_kept_rows(const IndexInfo& a, const IndexInfo& b) {
    if (a.kept_rows.size() != b.kept_rows.size()) return false;
    for (size_t i = 0; i < a.kept_rows.size(); ++i) {
        const KeptRows& x = a.kept_rows[i];
        const KeptRows& y = b.kept_rows[i];
        if (x.group != y.group || x.numbers != y.numbers || x.bytes != y.bytes) return false;
    }
    return a.recovery.known == b.recovery.known && a.recovery.refused == b.recovery.refused &&
           a.recovery.check == b.recovery.check &&
           a.recovery.rows_per_group == b.recovery.rows_per_group;
}

// The count is compared as well as the missing lines themselves, so a trailer that keeps the lines
// but alters the total still fails.
bool same_record(const IndexInfo& a, const IndexInfo& b) {
    return a.short_name == b.short_name && a.long_name == b.long_name &&
           a.file_length == b.file_length && a.time_stamp == b.time_stamp &&
           a.lines_per_part == b.lines_per_part && a.missing_lines == b.missing_lines &&
           a.missing_count == b.missing_count && same_kept_rows(a, b);
}

// Writes the record behind zeros into a new metafile and reads it back.
void check_round_trip(const IndexInfo& info) {
    {
        Stream out = open_stream("copy.tmf", "wb");
        if (!out) std::abort();
        write_index_info(out, info);
        // The copy must be closed before it is opened again below, or bytes still buffered could
        // be absent from what is read back.
        if (!close_stream(out)) std::abort();
    }
    // Allocated once and reused for later inputs. It has to be a different record from the
    // caller's, because reading into that one would overwrite the values to compare with.
    static const std::unique_ptr<IndexInfo> again = std::make_unique<IndexInfo>();
    Stream in = open_stream("copy.tmf", "rb");
    if (!in || read_index_info(in, *again) != 0 || !same_record(info, *again)) {
        std::fputs("index info changed on its way through the metafile\n", stderr);
        std::abort();
    }
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    tamix::fuzz::enter_fuzz_dir();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    // Returning -1 tells libFuzzer to keep the input out of its corpus.
    if (size > fuzz::kMaxInput) return -1;
    fuzz::reset_run_switches();
    fuzz::write_file("in.tmf", std::string_view(reinterpret_cast<const char*>(data), size));
    IndexInfo& info = fuzz::index_record();
    try {
        Stream in = open_stream("in.tmf", "rb");
        if (in && read_index_info(in, info) == 0) {
            close_stream(in);
            collect_missing_parts(info);
            // This runs after collect_missing_parts, so the record is compared as that call leaves
            // it.
            check_round_trip(info);
            recreate_error_report("in.tmf", info);
        }
    } catch (const Exit&) {
    }
    // Reached after an Exit too, because the handler above swallows it; the next input then starts
    // without this one's files.
    fuzz::clear_fuzz_dir();
    return 0;
}
