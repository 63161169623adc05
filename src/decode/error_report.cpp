// Error reports: the list of missing lines that goes back to the sender, sealed by the
// checksum trailer, and its recreation from a metafile's index info.
#include "decode/error_report.hpp"

#include <algorithm>
#include <cassert>
#include <cstdarg>
#include <cstdio>

#include "code/checksum_trailer.hpp"
#include "code/encoded_line.hpp"
#include "code/file_kinds.hpp"
#include "util/exit_code.hpp"
#include "util/input_files.hpp"
#include "util/line_io.hpp"
#include "util/output_file.hpp"
#include "util/path_names.hpp"
#include "util/switches.hpp"
#include "util/text.hpp"

namespace tamix {

namespace {

constexpr int kNumbersPerRow = 18;

__attribute__((format(printf, 2, 3))) void append_format(std::string& out, const char* format,
                                                         ...) {
    char buf[32];
    va_list args;
    va_start(args, format);
    const int n = std::vsnprintf(buf, sizeof buf, format, args);
    va_end(args);
    if (n > 0) out.append(buf, std::min(static_cast<size_t>(n), sizeof buf - 1));
}

// The title line: short name, lines per part, the long name when it differs, file length.
void append_title(std::string& out, const IndexInfo& info, char sep) {
    out += "TAMIX error report: ";
    out += upper_case(info.short_name);
    append_format(out, " %03X", static_cast<unsigned>(info.lines_per_part));
    // The long name travels in the form an extended-name line gives it, which no report
    // reader can take for the end of the line or of the name.
    const std::string long_name = long_name_text(info.long_name);
    if (info.long_name != info.short_name && !long_name.empty()) out += " /" + long_name + "/";
    append_format(out, " %lu", static_cast<unsigned long>(info.file_length));
    out += sep;
}

// One block per part: the part number, its line numbers 18 a row, then "FFF".
void append_missing_list(std::string& out, const IndexInfo& info, char sep) {
    const uint32_t lines_per_part = info.lines_per_part;
    assert(lines_per_part > 0 || info.missing_count == 0);
    if (lines_per_part == 0) {
        out += "FFF";
        out += sep;
        return;
    }
    uint32_t part = 0;  // none open yet
    int in_part = 0;
    for_each_missing_run(info, [&](uint32_t start, uint32_t end) {
        for (uint32_t k = start; k < end; ++k) {
            if (k / lines_per_part + 1 != part) {
                if (part != 0) out += "FFF" + std::string(1, sep);
                part = k / lines_per_part + 1;
                in_part = 0;
                append_format(out, "%02X", static_cast<unsigned>(part));
                out += sep;
            }
            append_format(out, "%03X", static_cast<unsigned>(k % lines_per_part));
            out += ++in_part % kNumbersPerRow == 0 ? sep : ' ';
        }
    });
    out += "FFF";
    out += sep;
}

std::string report_text(const IndexInfo& info, const std::string& base) {
    const char sep = g_line_sep;
    std::string out = " go_text. " + upper_case(base) + ".ERR" + sep;
    append_title(out, info, sep);
    append_missing_list(out, info, sep);
    append_format(out, "[%lX]", static_cast<unsigned long>(info.time_stamp));
    for (const char* line : {"", "00", "________", " stop_text."}) {
        out += line;
        out += sep;
    }
    if (g_termination) out += *g_termination + sep;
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
        std::printf("\a\n'%s': Can't open. Break.\n", report_name.c_str());
        return kNotFound;
    }
    put_output_text(report_text(info, base), report.stream);
    // Sealed before it takes its name: no report ever stands there without its trailer.
    const int sealed = seal_stream(report.stream, report_name, "TA", "00\n");
    if (sealed == kWriteFailed || !commit_output(report)) {
        std::fputs("\a\nWrite error! Can't continue.\n", stdout);
        throw Exit{kWriteFailed};
    }
    return sealed;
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
        written == kNotFound || written == kWriteFailed) {
        return written;
    }
    std::printf("Error report has been recreated from '%s'.\n", metafile_name.c_str());
    return kSuccess;
}

}  // namespace tamix
