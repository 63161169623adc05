// The encoding run: splits a source file into part files (or one joined file) of encoded lines
// framed by head, header, footer and foot lines.
#include "encode/encode_run.hpp"

#include <algorithm>
#include <array>
#include <cstdint>
#include <cstdio>
#include <limits>
#include <optional>
#include <vector>

#include "code/encoded_line.hpp"
#include "code/file_kinds.hpp"
#include "code/recovery_format.hpp"
#include "encode/correction_file.hpp"
#include "encode/format_file.hpp"
#include "encode/recovery_file.hpp"
#include "util/exit_code.hpp"
#include "util/file_stamp.hpp"
#include "util/file_stream.hpp"
#include "util/file_system.hpp"
#include "util/input_files.hpp"
#include "util/output_file.hpp"
#include "util/overwrite_query.hpp"
#include "util/path_names.hpp"
#include "util/switches.hpp"
#include "util/text.hpp"

namespace tamix {

namespace {

constexpr long kLine = static_cast<long>(kBytesPerLine);
constexpr long kMaxBlock = kMaxLinesPerPart * kLine;  // 31744
constexpr size_t kQueryNameMax = 12;

// What one run writes: sizes, the split and the names.
struct Plan {
    long size = 0;
    uint32_t stamp = 0;
    long block = 0;  // source bytes per part
    int lines_per_part = 0;
    int count = 0;  // parts
    std::string stem;
    std::string upper_stem;
    std::string header_name;
    std::string long_name;     // the source's name without its directory, when not its short name
    unsigned fec_percent = 0;  // recovery rows per 100 data lines of a part; 0: no recovery files
};

long ceil_div(long a, long b) {
    return (a + b - 1) / b;
}

// A name whose extension begins with that of an error report (in any case) names one.
bool is_error_report_name(const std::string& name) {
    const size_t dot = name.rfind('.');
    if (dot == std::string::npos || name.size() - dot < 4) return false;
    return same_ignoring_case(std::string_view(name).substr(dot + 1, 3),
                              kind_extension(FileKind::error_report));
}

// The source bytes per part and the part count from the block value; 0 or an exit code.
int plan_blocks(int block_value, Plan& plan) {
    long v = block_value;
    if (v < 0) {
        std::fputs("\aPart size too small. Break.\n", stdout);
        return kWriteFailed;
    }
    if (v > kPartsRequest) {
        const long wanted_parts = v - kPartsRequest;
        v = ceil_div(ceil_div(plan.size, kLine), wanted_parts) * kLine;
    }
    long c = plan.size;
    // A block value from anywhere but the options may be no multiple of 62; rounding it up
    // keeps every part starting on a line, also for a single requested part.
    if (v != 0 && plan.size >= v) c = ceil_div(v, kLine) * kLine;
    if (c > kMaxBlock) {
        std::fputs("Blocksize limited to 512 lines per file.\n", stdout);
        c = kMaxBlock;
    }
    plan.block = c;
    plan.lines_per_part = static_cast<int>(ceil_div(c, kLine));
    const long count = ceil_div(plan.size, c);
    if (count > kMaxParts) {
        std::fputs("\aNot more than 255 parts allowed.\nChoose different blocksize. Break.\n",
                   stdout);
        return kTooManyParts;
    }
    plan.count = static_cast<int>(count);
    return kSuccess;
}

void plan_names(const std::string& name, Plan& plan) {
    const std::string short_name = short_name_of(name);
    plan.stem = short_name.substr(0, short_name.find('.'));
    plan.upper_stem = upper_case(plan.stem);
    plan.header_name = upper_case(short_name);
    // Part 1 carries the whole name unless the short name already is the name.
    if (base_name(name) != short_name) plan.long_name = base_name(name);
}

std::string part_file_name(const Plan& plan, int part) {
    if (plan.count == 1) return kind_file_name(plan.stem, FileKind::part_file);
    return numbered_name(plan.stem, FileKind::part_file, static_cast<unsigned>(part));
}

// A recovery file is named after its part's number, also for a single part.
std::string recovery_file_name(const Plan& plan, int part) {
    return numbered_name(plan.stem, FileKind::recovery_file, static_cast<unsigned>(part));
}

// Source bytes of one part: the block, or what is left for the last of several, in lines.
long part_block(const Plan& plan, int part) {
    if (plan.count == 1) return ceil_div(plan.size, kLine) * kLine;
    if (part < plan.count) return plan.block;
    const long rest = plan.size % plan.block;
    return ceil_div(rest == 0 ? plan.block : rest, kLine) * kLine;
}

bool put_line(Stream& out, std::string_view line) {
    return put_bytes(out, line) && put_byte(out, g_line_sep);
}

constexpr size_t kBatchLines = 200;  // lines read, encoded and written at a time

// The data lines of one part, read, encoded and written a batch of lines at a time; each
// batch is added to the part's recovery rows, when it has some, as it goes by.
bool write_data_lines(Stream& source, Stream& out, long block, bool& source_done,
                      PartRecovery* recovery) {
    std::array<uint8_t, kBatchLines * kBytesPerLine> bytes;
    std::array<char, kBatchLines*(kLineChars + 1)> text;
    long consumed = 0;
    unsigned number = 0;
    while (consumed < block) {
        const size_t wanted =
            std::min(kBatchLines, static_cast<size_t>(ceil_div(block - consumed, kLine)));
        const size_t asked = wanted * kBytesPerLine;
        const size_t got = read_bytes(source, bytes.data(), asked);
        // Bytes missing at the end of the source are taken as 0; a line needs one byte.
        const size_t lines = (got + kBytesPerLine - 1) / kBytesPerLine;
        std::fill(bytes.begin() + static_cast<long>(got),
                  bytes.begin() + static_cast<long>(lines * kBytesPerLine), uint8_t{0});
        if (recovery) add_part_lines(*recovery, number, bytes.data(), lines);
        for (size_t i = 0; i < lines; ++i) {
            char* line = text.data() + i * (kLineChars + 1);
            encode_data_line(bytes.data() + i * kBytesPerLine, number++, line);
            line[kLineChars] = g_line_sep;
        }
        if (!put_bytes(out, std::string_view(text.data(), lines * (kLineChars + 1)))) return false;
        consumed += static_cast<long>(lines) * kLine;
        if (got < asked) {
            source_done = true;
            break;
        }
    }
    return true;
}

// One whole part: head lines, header, data lines, footer, foot lines, termination string.
// False when a write failed; a failed head or foot line write ends the program.
bool write_part(Stream& source, Stream& out, const Plan& plan, const FormatSections& format,
                int part, bool& source_done, PartRecovery* recovery) {
    const long block = part_block(plan, part);
    write_format_lines(out, format.head, plan.header_name, part, plan.count);
    const bool long_name = part == 1 && !plan.long_name.empty();
    const std::string header =
        make_header_line(part, plan.count, plan.header_name, plan.size,
                         static_cast<int>(ceil_div(block, kLine)), plan.lines_per_part, long_name);
    if (!put_line(out, header)) return false;
    if (long_name && !put_line(out, make_extended_name_line(plan.long_name))) return false;
    if (!source_done && !write_data_lines(source, out, block, source_done, recovery)) {
        return false;
    }
    const std::string footer = make_footer_line(plan.upper_stem, part, plan.count, plan.stamp);
    if (!put_line(out, footer)) return false;
    write_format_lines(out, format.foot, plan.header_name, part, plan.count);
    if (g_termination && !put_line(out, *g_termination)) return false;
    return !out.write_failed;
}

// A stopped run keeps the parts it finished; the one in hand goes with its owner, so that
// nobody sends an unfinished file on.
int write_error(std::vector<OutputFile>& finished) {
    std::fputs("\n\aWrite error. Break.\n", stdout);
    commit_outputs(finished);
    return kWriteFailed;
}

void print_progress(const Plan& plan, const std::string& part_name, int part) {
    if (!g_plain_output) {
        if (plan.count == 1) {
            std::printf("'%s': Writing.\r", part_name.c_str());
        } else {
            std::printf("'%s': Writing part %03d of %03d.\r", part_name.c_str(), part, plan.count);
        }
    }
    std::fflush(stdout);
}

void print_recovery_progress(const std::string& name, const PartRecovery& recovery) {
    if (!g_plain_output) {
        std::printf("'%s': Writing %zu recovery lines.\r", name.c_str(),
                    recovery.rows.numbers.size());
    }
    std::fflush(stdout);
}

RecoveryFrame recovery_frame(const Plan& plan, const FormatSections& format) {
    return {plan.header_name,
            plan.upper_stem,
            plan.size,
            static_cast<unsigned>(plan.lines_per_part),
            static_cast<unsigned>(plan.count),
            plan.stamp,
            &format};
}

// Starts the recovery rows of part, when the run makes them; nullptr when it makes none.
PartRecovery* start_recovery(const Plan& plan, int part, PartRecovery& recovery) {
    if (plan.fec_percent == 0) return nullptr;
    const auto lines = static_cast<unsigned>(ceil_div(part_block(plan, part), kLine));
    if (!start_part_recovery(recovery, static_cast<unsigned>(part), lines, plan.fec_percent)) {
        return nullptr;
    }
    return &recovery;
}

// Puts a finished file with those waiting for their commit, and commits them all when the
// batch is full (each holds its file open). False when a commit failed.
bool keep_finished(std::vector<OutputFile>& finished, OutputFile& file) {
    finished.push_back(std::move(file));
    return finished.size() < max_batch() || commit_outputs(finished);
}

// The recovery file of a part in a file of its own, asked about and written like a part file.
bool write_recovery_output(Stream& source, const Plan& plan, const FormatSections& format,
                           const PartRecovery& recovery, std::vector<OutputFile>& finished) {
    std::string name = recovery_file_name(plan, static_cast<int>(recovery.part));
    print_recovery_progress(name, recovery);
    query_overwrite(&source, name, false, kQueryNameMax);
    OutputFile out;
    if (!create_output(out, name, true)) return false;
    if (!write_recovery_file(out.stream, recovery, recovery_frame(plan, format))) return false;
    return finish_output(out) && keep_finished(finished, out);
}

// Writes parts first..last, each followed by its recovery file when the run makes them; the
// joined file, when asked for, stays open for all of them and holds the recovery files too.
// Finished files wait to be committed together, a batch at a time.
int write_parts(Stream& source, const Plan& plan, const FormatSections& format, int first, int last,
                bool join, int requested_part) {
    std::vector<OutputFile> finished;
    finished.reserve(max_batch());
    OutputFile out;
    const std::string joined_name = kind_file_name(plan.stem, FileKind::joined_parts);
    bool source_done = false;
    PartRecovery recovery_store;
    try {
        for (int part = first; part <= last; ++part) {
            std::string out_name = part_file_name(plan, part);
            print_progress(plan, out_name, part);
            if (join) out_name = joined_name;
            if (!out) {
                query_overwrite(&source, out_name, false, kQueryNameMax);
                if (!create_output(out, out_name, true)) return write_error(finished);
            }
            if (requested_part != 0 && !seek_stream(source, (requested_part - 1) * plan.block)) {
                return write_error(finished);
            }
            PartRecovery* recovery = start_recovery(plan, part, recovery_store);
            if (!write_part(source, out.stream, plan, format, part, source_done, recovery)) {
                return write_error(finished);
            }
            if (join && recovery) {
                print_recovery_progress(recovery_file_name(plan, part), *recovery);
                if (!write_recovery_file(out.stream, *recovery, recovery_frame(plan, format))) {
                    return write_error(finished);
                }
            }
            if (join && part != last) continue;
            if (!finish_output(out) || !keep_finished(finished, out)) return write_error(finished);
            if (recovery && !join &&
                !write_recovery_output(source, plan, format, *recovery, finished)) {
                return write_error(finished);
            }
        }
    } catch (const Exit&) {
        // A break at the overwrite query or a failed write: the files finished so far stay.
        commit_outputs(finished);
        throw;
    }
    if (!commit_outputs(finished)) return write_error(finished);
    return kSuccess;
}

// The recovery files written, with their rows in all: "Recovery files 'data.r01' through
// 'data.r03': 78 recovery lines."
void print_recovery_summary(const Plan& plan, int first, int last, bool join) {
    unsigned long rows = 0;
    for (int part = first; part <= last; ++part) {
        const auto lines = static_cast<unsigned>(ceil_div(part_block(plan, part), kLine));
        rows += recovery_row_count(lines, plan.fec_percent);
    }
    std::printf("Recovery file%s '%s'", first == last ? "" : "s",
                recovery_file_name(plan, first).c_str());
    if (first != last) std::printf(" through '%s'", recovery_file_name(plan, last).c_str());
    if (join) std::printf(" in '%s'", kind_file_name(plan.stem, FileKind::joined_parts).c_str());
    std::printf(": %lu recovery lines.\n", rows);
}

void print_summary(const Plan& plan, int first, int last, bool join) {
    if (g_plain_output) {
        std::printf("Encoded '%s'", part_file_name(plan, 1).c_str());
        if (plan.count > 1) std::printf(" through '%s'", part_file_name(plan, plan.count).c_str());
        std::fputs(".\n", stdout);
    }
    if (plan.fec_percent != 0) {
        if (!g_plain_output) std::fputs("\n", stdout);
        print_recovery_summary(plan, first, last, join);
    }
    if (join) {
        std::printf("\n\nCombined output written to '%s'\n",
                    kind_file_name(plan.stem, FileKind::joined_parts).c_str());
    }
    std::fputs("\n\nEncoding successful!\n", stdout);
}

int write_file_list(const Plan& plan) {
    OutputFile list;
    if (!create_output(list, kFileListName, true)) return kFileListFailed;
    char text[32];
    std::snprintf(text, sizeof text, "%d ", plan.count);
    const bool ok = put_bytes(list.stream, text) && put_bytes(list.stream, plan.upper_stem) &&
                    put_byte(list.stream, '\n');
    if (!ok || !commit_output(list)) return kFileListFailed;
    return kSuccess;
}

// Opens the source and learns its size; only a regular file is taken.
bool open_source(const std::string& name, Stream& source, long& size) {
    source = open_stream(name, "rb");
    const std::optional<FileInfo> info = source ? fd_info(source.fd) : std::nullopt;
    if (!info) return false;
    // Where long has 32 bits, a larger file still counts as too large.
    size = static_cast<long>(std::min<int64_t>(info->size, std::numeric_limits<long>::max()));
    return true;
}

// Every name this run is about to write.
std::vector<std::string> planned_outputs(const Plan& plan, int first, int last, bool join) {
    std::vector<std::string> outputs;
    if (join) {
        outputs.push_back(kind_file_name(plan.stem, FileKind::joined_parts));
    } else {
        for (int part = first; part <= last; ++part) {
            outputs.push_back(part_file_name(plan, part));
            if (plan.fec_percent != 0) outputs.push_back(recovery_file_name(plan, part));
        }
    }
    if (g_file_list) outputs.push_back(kFileListName);
    return outputs;
}

}  // namespace

int run_encoder(const std::string& name, const EncodeOptions& options) {
    if (is_error_report_name(name)) {
        // A correction file goes out once, for lines already asked for: it gets no rows.
        if (options.fec_percent != 0) {
            std::fputs("Correction files carry no recovery lines: -fec is ignored.\n", stdout);
        }
        return create_correction_files(name, options);
    }
    const std::optional<std::string>& format_file = options.format_file;
    const int requested_part = options.requested_part;
    const bool join = options.join;
    InputFiles inputs;
    note_input(inputs, name, "source file");
    if (format_file) note_input(inputs, *format_file, "format file");
    // An old file list goes at once, so that a failed run leaves none; never one it reads.
    if (g_file_list && !input_at(inputs, kFileListName)) remove_file(kFileListName);
    Plan plan;
    Stream source;
    if (!open_source(name, source, plan.size)) {
        print_source_missing(name, source);
        return kNotFound;
    }
    FormatSections format;
    if (format_file && read_format_file(*format_file, format) != kSuccess) return kNotFound;
    plan.stamp = get_file_stamp(name);
    if (plan.size == 0) {
        std::printf("\a'%s' is empty. Nothing to encode. Break.\n", name.c_str());
        return kNotFound;
    }
    if (const int status = plan_blocks(options.block_value, plan); status != kSuccess) {
        return status;
    }
    plan_names(name, plan);
    plan.fec_percent = std::min(options.fec_percent, kMaxRecoveryPercent);
    std::fputs("\n-----------\nEncoding...\n-----------\n\n", stdout);
    if (requested_part > plan.count || requested_part < 0) {
        std::printf("\aCan't encode part %d of %d... You're pulling my leg!\n", requested_part,
                    plan.count);
        return kWriteFailed;
    }
    const int first = requested_part == 0 ? 1 : requested_part;
    const int last = requested_part == 0 ? plan.count : requested_part;
    // Nothing is written when any output would replace the source or the format file.
    if (!outputs_spare_inputs(inputs, planned_outputs(plan, first, last, join))) {
        return kWriteFailed;
    }
    if (const int status = write_parts(source, plan, format, first, last, join, requested_part);
        status != kSuccess) {
        return status;
    }
    print_summary(plan, first, last, join);
    if (g_file_list) return write_file_list(plan);
    return kSuccess;
}

}  // namespace tamix
