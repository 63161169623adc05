// Error reports: the list of missing lines that goes back to the sender, sealed by the
// checksum trailer, and its recreation from a metafile's index info.
#include "decode/error_report.hpp"

#include "code/recovery_format.hpp"

#include <algorithm>
#include <cassert>
#include <cstdio>
#include <vector>

#include "code/checksum_trailer.hpp"
#include "code/encoded_line.hpp"
#include "code/file_kinds.hpp"
#include "code/report_format.hpp"
#include "code/text_framing.hpp"
#include "util/exit_code.hpp"
#include "util/input_files.hpp"
#include "util/line_io.hpp"
#include "util/output_file.hpp"
#include "util/path_names.hpp"
#include "util/switches.hpp"
#include "util/text.hpp"

namespace tamix {

namespace {

// The title line names the long name only when it differs from the short name, in the form
// an extended-name line gives it, which no report reader can take for the end of the line or
// of the name.
ReportTitle report_title(const IndexInfo& info) {
    ReportTitle title{
        upper_case(info.short_name), info.lines_per_part, {}, static_cast<long>(info.file_length)};
    const std::string long_name = long_name_text(info.long_name);
    if (info.long_name != info.short_name && !long_name.empty()) title.long_name = long_name;
    return title;
}

// The missing lines that a group's kept rows will rebuild once the others have come: of a
// group with e lines missing and r rows, the last r (all of them when r >= e: the rows wait for
// the other groups, since only the whole file can be checked).
std::vector<bool> lines_left_to_rows(const IndexInfo& info) {
    std::vector<bool> left;
    if (info.kept_rows.empty() || info.recovery.refused) return left;
    const RecoveryLayout layout = recovery_layout(
        static_cast<long>(info.file_length), info.lines_per_part, info.recovery.rows_per_group);
    if (layout.groups == 0) return left;
    left.resize(kMaxLineIndex);
    for (const KeptRows& kept : info.kept_rows) {
        if (kept.group >= layout.groups) continue;
        size_t rows = kept.numbers.size();
        const uint32_t groups = layout.groups;
        const uint32_t last = kept.group + (layout.lines - 1 - kept.group) / groups * groups;
        for (uint32_t k = last + groups; k > kept.group && rows > 0; k -= groups) {
            if (line_missing(info, k - groups)) {
                left[k - groups] = true;
                --rows;
            }
        }
    }
    return left;
}

// One block per part that holds missing lines, ascending.
void append_missing_list(std::string& out, const IndexInfo& info) {
    const uint32_t lines_per_part = info.lines_per_part;
    assert(lines_per_part > 0 || info.missing_count == 0);
    const std::vector<bool> left = lines_left_to_rows(info);
    ReportListWriter list{&out};
    if (lines_per_part > 0) {
        for_each_missing_run(info, [&](uint32_t start, uint32_t end) {
            for (uint32_t k = start; k < end; ++k) {
                if (!left.empty() && left[k]) continue;
                add_listed_line(list, k / lines_per_part + 1, k % lines_per_part);
            }
        });
    }
    end_report_list(list);
}

std::string report_text(const IndexInfo& info, const std::string& base) {
    std::string out = text_start_line(base, FileKind::error_report);
    append_report_title(out, report_title(info));
    append_missing_list(out, info);
    append_report_close(out, info.time_stamp);
    out += text_end_lines(g_termination);
    return out;
}

}  // namespace

int write_error_report(const IndexInfo& info, const std::optional<std::string>& stem,
                       const InputFiles* inputs) {
    const std::string base = split_path(info.short_name).name;
    // A report named after the record alone (recreation) must still be a plain local file.
    std::string file_base = base;
    fix_name_part(file_base);
    if (file_base.empty()) file_base.push_back('_');
    const std::string report_name =
        kind_file_name(stem ? *stem : file_base, FileKind::error_report);
    if (const InputFile* input = inputs ? input_at(*inputs, report_name) : nullptr) {
        print_input_clash(report_name, *input, "\nThe error report is not written.\n");
        return kWriteFailed;
    }
    OutputFile report;
    if (!create_output(report, report_name, true)) {
        print_cannot_open(report_name);
        return kNotFound;
    }
    put_output_text(report_text(info, base), report.stream);
    // Sealed before it takes its name: no report ever stands there without its trailer.
    const int sealed = seal_stream(report.stream, report_name, kSealStart, kReportEnd);
    if (sealed == kWriteFailed || !commit_output(report)) exit_write_failed();
    return sealed;
}

void print_report_next_step(const std::string& stem) {
    const std::string report = kind_file_name(stem, FileKind::error_report);
    std::printf(
        "\nNext: send the error report '%s' back to the sender;\n'tamix %s' there makes "
        "the correction file.\n",
        absolute_path(report).c_str(), report.c_str());
}

int report_not_written(const std::string& metafile_name) {
    std::printf(
        "\a\nNo error report was written; the metafile '%s' keeps every line.\n"
        "'tamix %s' writes the report again.\n",
        metafile_name.c_str(), metafile_name.c_str());
    return kReportNotWritten;
}

int recreate_error_report(const std::string& metafile_name, IndexInfo& info) {
    std::fputs("\n-----------------------\nRecreating error report\n-----------------------\n\n",
               stdout);
    Stream metafile = open_stream(metafile_name, "rb");
    if (!metafile) {
        print_cannot_open(metafile_name, metafile);
        return kNotFound;
    }
    if (read_index_info(metafile, info) != 0) {
        std::fputs("\aInvalid index info.\n", stdout);
        print_metafile_way_out(metafile_name);
        return kBadChecksum;
    }
    close_stream(metafile);
    InputFiles inputs;
    note_input(inputs, metafile_name, "metafile");
    if (const int written = write_error_report(info, std::nullopt, &inputs);
        report_missing(written)) {
        return written;
    }
    std::printf("Error report has been recreated from '%s'.\n", metafile_name.c_str());
    return kSuccess;
}

}  // namespace tamix
