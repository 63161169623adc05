// The encoding run: splits a source file into part files (or one joined file) of encoded lines
// framed by head, header, footer and foot lines.
#include "encode/encode_run.hpp"

#include <algorithm>
#include <array>
#include <cstdint>
#include <cstdio>
#include <limits>
#include <optional>
#include <unordered_set>
#include <vector>

#include "code/encoded_line.hpp"
#include "code/file_kinds.hpp"
#include "code/line_accept.hpp"
#include "code/obsolete_files.hpp"
#include "code/recovery_format.hpp"
#include "encode/correction_file.hpp"
#include "encode/encode_ahead.hpp"
#include "encode/format_file.hpp"
#include "encode/recovery_file.hpp"
#include "util/exit_code.hpp"
#include "util/file_stamp.hpp"
#include "util/file_stream.hpp"
#include "util/file_system.hpp"
#include "util/input_files.hpp"
#include "util/line_io.hpp"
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
constexpr const char* kLargestFileText = "8,094,720";
static_assert(kMaxParts * kMaxBlock == 8094720);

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

// Names of outputs that something already goes by.
using NameSet = std::unordered_set<std::string>;

long ceil_div(long a, long b) {
    return (a + b - 1) / b;
}

}  // namespace

// A name whose extension (after its last point) is one of a kind that makes corrections.
bool is_error_report_name(const std::string& name) {
    const size_t dot = name.rfind('.');
    return dot != std::string::npos &&
           named_run(std::string_view(name).substr(dot), false) == NamedRun::make_corrections;
}

namespace {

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
        // Advice to choose another block size only where one can work.
        if (plan.size > kMaxParts * kMaxBlock) {
            std::printf(
                "\aNot more than 255 parts allowed.\nNo block size can work: the largest "
                "file is %s bytes (255 parts of 512 lines). Break.\n",
                kLargestFileText);
        } else {
            std::fputs("\aNot more than 255 parts allowed.\nChoose different blocksize. Break.\n",
                       stdout);
        }
        return kTooManyParts;
    }
    plan.count = static_cast<int>(count);
    return kSuccess;
}

// The short name from -name where given, else the source's own.
void plan_names(const std::string& name, const std::optional<std::string>& chosen, Plan& plan) {
    const std::string short_name = short_name_of(chosen ? *chosen : name);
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

constexpr size_t kBatchLines = 200;  // lines read at a time for the rows alone (-r)

// Reads up to wanted lines into bytes, the short last line and any line past the end
// zero-padded; returns the lines read (a line needs one byte).
size_t read_source_lines(Stream& source, uint8_t* bytes, size_t wanted, bool& source_done) {
    const size_t asked = wanted * kBytesPerLine;
    const size_t got = read_bytes(source, bytes, asked);
    const size_t lines = (got + kBytesPerLine - 1) / kBytesPerLine;
    std::fill(bytes + got, bytes + lines * kBytesPerLine, uint8_t{0});
    if (got < asked) source_done = true;
    return lines;
}

// The line end as the part files' text streams write it: "\n" as CR LF.
std::string written_line_end() {
    return g_line_sep == '\n' ? std::string("\r\n") : std::string(1, g_line_sep);
}

// The source bytes of one part, read in one go; the short last line is zero-padded.
void read_part_bytes(Stream& source, long block, bool& source_done, std::vector<uint8_t>& bytes) {
    bytes.resize(static_cast<size_t>(kMaxLinesPerPart) * kBytesPerLine);
    const size_t wanted = std::min(static_cast<size_t>(ceil_div(block, kLine)),
                                   static_cast<size_t>(kMaxLinesPerPart));
    const size_t lines =
        source_done ? 0 : read_source_lines(source, bytes.data(), wanted, source_done);
    bytes.resize(lines * kBytesPerLine);
}

// The data lines of those bytes in their written form, each with its line end.
void encode_part_text(const std::vector<uint8_t>& bytes, std::string_view line_end,
                      std::string& text) {
    const size_t lines = bytes.size() / kBytesPerLine;
    const size_t stride = kLineChars + line_end.size();
    text.resize(lines * stride);
    for (size_t i = 0; i < lines; ++i) {
        char* line = text.data() + i * stride;
        encode_data_line(bytes.data() + i * kBytesPerLine, static_cast<unsigned>(i), line);
        std::copy(line_end.begin(), line_end.end(), line + kLineChars);
    }
}

void add_part_rows(FileRecovery& recovery, const std::vector<uint8_t>& bytes) {
    add_file_lines(recovery, bytes.data(), bytes.size() / kBytesPerLine);
}

// Source lines that no part of this run holds (-r) still go into the rows: up to block bytes
// of them, or all that is left with block < 0.
void add_unwritten_lines(Stream& source, long block, bool& source_done, FileRecovery& recovery) {
    std::array<uint8_t, kBatchLines * kBytesPerLine> bytes;
    for (long consumed = 0; (block < 0 || consumed < block) && !source_done;) {
        const long left = block < 0 ? static_cast<long>(kBatchLines) * kLine : block - consumed;
        const size_t wanted = std::min(kBatchLines, static_cast<size_t>(ceil_div(left, kLine)));
        const size_t lines = read_source_lines(source, bytes.data(), wanted, source_done);
        add_file_lines(recovery, bytes.data(), lines);
        consumed += static_cast<long>(lines) * kLine;
    }
}

// Where the data lines of the parts come from: encoded ahead on helper threads (and added
// to the rows there) while the parts before them are written, or read and encoded as each
// part is written.
struct PartLines {
    Stream& source;
    const Plan& plan;
    bool& source_done;
    FileRecovery* recovery;
    std::string line_end = written_line_end();
    std::vector<uint8_t> bytes{};
    std::string text{};
    EncodeAhead ahead{};  // stopped before anything else reads the source or the rows
    bool ahead_on = false;
};

// Starts the helpers for parts first..last where the whole source is read in order.
void start_part_lines(PartLines& lines, int first, int last, bool whole_source) {
    if (!whole_source || first >= last) return;
    const auto encode = [&lines](int part, std::vector<uint8_t>& bytes, std::string& text) {
        read_part_bytes(lines.source, part_block(lines.plan, part), lines.source_done, bytes);
        encode_part_text(bytes, lines.line_end, text);
    };
    const auto add_rows = [&lines](int, const std::vector<uint8_t>& bytes) {
        add_part_rows(*lines.recovery, bytes);
    };
    const PartRoom room{
        static_cast<size_t>(kMaxLinesPerPart) * kBytesPerLine,
        static_cast<size_t>(kMaxLinesPerPart) * (kLineChars + lines.line_end.size())};
    lines.ahead_on = start_encode_ahead(lines.ahead, first, last, room, encode,
                                        lines.recovery ? AddPartRows(add_rows) : nullptr);
}

// The data lines of the part, in their written form; after the last part the helpers end.
const std::string& part_lines(PartLines& lines, int part, int last) {
    if (lines.ahead_on) {
        const std::string& text = encoded_part(lines.ahead, part);
        if (part == last) stop_encode_ahead(lines.ahead);
        return text;
    }
    read_part_bytes(lines.source, part_block(lines.plan, part), lines.source_done, lines.bytes);
    if (lines.recovery) add_part_rows(*lines.recovery, lines.bytes);
    encode_part_text(lines.bytes, lines.line_end, lines.text);
    return lines.text;
}

// One whole part: head lines, header, the data lines (in their written form), footer, foot
// lines, termination string. False when a write failed; a failed head or foot line write ends
// the program.
bool write_part(Stream& out, const Plan& plan, const FormatSections& format, int part,
                std::string_view data_lines) {
    const long block = part_block(plan, part);
    write_format_lines(out, format.head, plan.header_name, part, plan.count);
    const bool long_name = part == 1 && !plan.long_name.empty();
    const std::string header =
        make_header_line(part, plan.count, plan.header_name, plan.size,
                         static_cast<int>(ceil_div(block, kLine)), plan.lines_per_part, long_name);
    if (!put_line(out, header)) return false;
    if (long_name && !put_line(out, make_extended_name_line(plan.long_name))) return false;
    if (!put_bytes_as_written(out, data_lines)) return false;
    const std::string footer = make_footer_line(plan.upper_stem, part, plan.count, plan.stamp);
    if (!put_line(out, footer)) return false;
    write_format_lines(out, format.foot, plan.header_name, part, plan.count);
    if (g_termination && !put_line(out, *g_termination)) return false;
    return !out.write_failed;
}

// The file that an existing part file holds a part of, by its header (and long-name line):
// its name and length. Nothing when it holds no intact header.
struct HeldFile {
    std::string name;
    long length = 0;
};
std::optional<HeldFile> held_file(const std::string& path) {
    Stream in = open_stream(path, "rb");
    if (!in) return std::nullopt;
    std::string line;
    // Head lines of a format file come first; a header further down is no part file's.
    for (int n = 0; n < 64 && read_text_line(line, 160, in); ++n) {
        if (!take_header_start(line) || !header_line_intact(line)) continue;
        HeaderFields f;
        if (!read_header_fields(line, f)) return std::nullopt;
        HeldFile held{lower_case(f.short_name), f.length};
        if (long_name_follows(f) && read_text_line(line, 160, in) && framing_line_intact(line) &&
            !read_extended_name(line).empty()) {
            held.name = read_extended_name(line);
        }
        return held;
    }
    return std::nullopt;
}

// An existing part file of another source (another long name or length under the same short
// name) is named before it is overwritten, with the way to keep both.
void warn_other_source(const std::string& path, const Plan& plan) {
    if (file_missing(path)) return;
    const std::optional<HeldFile> held = held_file(path);
    if (!held) return;
    const std::string ours = plan.long_name.empty()
                                 ? lower_case(plan.header_name)
                                 : read_extended_name(make_extended_name_line(plan.long_name));
    if (held->name == ours && held->length == plan.size) return;
    std::printf(
        "'%s' holds a part of another file, '%s' (%ld bytes);\n'-name' gives this "
        "one another short name.\n",
        path.c_str(), held->name.c_str(), held->length);
}

// A stopped run keeps the parts it finished; the one in hand goes with its owner, so that
// nobody sends an unfinished file on.
int write_error(std::vector<OutputFile>& finished) {
    std::fputs("\n\aWrite error. Break.\n", stdout);
    commit_outputs(finished);
    return kWriteFailed;
}

// The characters of the progress line on the screen, blanked before the summary.
int g_progress_chars = 0;

void print_progress(const Plan& plan, const std::string& part_name, int part) {
    if (!g_plain_output) {
        if (plan.count == 1) {
            g_progress_chars = std::printf("'%s': Writing.\r", part_name.c_str()) - 1;
        } else {
            g_progress_chars = std::printf("'%s': Writing part %03d of %03d.\r", part_name.c_str(),
                                           part, plan.count) -
                               1;
        }
    }
    std::fflush(stdout);
}

void print_recovery_progress(const std::string& name, const FileRecovery& recovery, unsigned file) {
    if (!g_plain_output) {
        g_progress_chars = std::printf("'%s': Writing %u recovery lines.\r", name.c_str(),
                                       rows_in_file(recovery.layout, file)) -
                           1;
    }
    std::fflush(stdout);
}

// Blanks the last progress line, so that the line printed over it shows nothing of it.
void clear_progress() {
    if (g_progress_chars > 0) std::printf("%*s\r", g_progress_chars, "");
    g_progress_chars = 0;
}

RecoveryFrame recovery_frame(const Plan& plan, const FormatSections& format) {
    return {plan.header_name, plan.upper_stem,
            plan.size,        static_cast<unsigned>(plan.lines_per_part),
            plan.stamp,       &format};
}

// The recovery files this run writes: all of them, or with -r the one of the part's number
// (none when the encoding has fewer recovery files than that).
void recovery_files_written(const Plan& plan, int requested_part, unsigned& first, unsigned& last) {
    const RecoveryLayout layout =
        recovery_layout(plan.size, static_cast<unsigned>(plan.lines_per_part),
                        recovery_rows_per_group(plan.size, plan.fec_percent));
    first = requested_part == 0 ? 1 : static_cast<unsigned>(requested_part);
    last = requested_part == 0 ? layout.files : std::min(first, layout.files);
    if (plan.fec_percent == 0) last = 0;
}

// Puts a finished file with those waiting for their commit, and commits them all when the
// batch is full (each holds its file open). False when a commit failed.
bool keep_finished(std::vector<OutputFile>& finished, OutputFile& file) {
    finished.push_back(std::move(file));
    return finished.size() < max_batch() || commit_outputs(finished);
}

// A recovery file in a file of its own, asked about and written like a part file.
bool write_recovery_output(Stream& source, const Plan& plan, const FormatSections& format,
                           const FileRecovery& recovery, unsigned file, const NameSet& present,
                           std::vector<OutputFile>& finished) {
    std::string name = recovery_file_name(plan, static_cast<int>(file));
    print_recovery_progress(name, recovery, file);
    const bool absent = !present.contains(name);
    if (!absent) query_overwrite(&source, name, false, kQueryNameMax);
    OutputFile out;
    if (!create_output(out, name, true, absent)) return false;
    if (!write_recovery_file(out.stream, recovery, file, recovery_frame(plan, format))) {
        return false;
    }
    return finish_output(out) && keep_finished(finished, out);
}

// The recovery files after the parts: into the joined file, or each a file of its own that
// waits with the parts for its commit. With -r the lines after the part go into the rows.
bool write_recovery_files(Stream& source, const Plan& plan, const FormatSections& format,
                          FileRecovery& recovery, int requested_part, bool& source_done,
                          const NameSet& present, OutputFile* joined,
                          std::vector<OutputFile>& finished) {
    if (requested_part != 0) add_unwritten_lines(source, -1, source_done, recovery);
    finish_file_recovery(recovery, plan.size);
    unsigned first = 0, last = 0;
    recovery_files_written(plan, requested_part, first, last);
    for (unsigned file = first; file <= last; ++file) {
        if (joined) {
            print_recovery_progress(recovery_file_name(plan, static_cast<int>(file)), recovery,
                                    file);
            if (!write_recovery_file(joined->stream, recovery, file,
                                     recovery_frame(plan, format))) {
                return false;
            }
        } else if (!write_recovery_output(source, plan, format, recovery, file, present,
                                          finished)) {
            return false;
        }
    }
    return true;
}

// Writes parts first..last, then the recovery files when the run makes them; the joined file,
// when asked for, stays open for all of them and holds the recovery files too. Finished files
// wait to be committed together, a batch at a time.
int write_parts(Stream& source, const Plan& plan, const FormatSections& format, int first, int last,
                bool join, int requested_part, const NameSet& present) {
    std::vector<OutputFile> finished;
    finished.reserve(max_batch());
    OutputFile out;
    const std::string joined_name = kind_file_name(plan.stem, FileKind::joined_parts);
    bool source_done = false;
    FileRecovery recovery_store;
    FileRecovery* recovery = nullptr;
    if (plan.fec_percent != 0 &&
        start_file_recovery(recovery_store, plan.size, static_cast<unsigned>(plan.lines_per_part),
                            plan.fec_percent)) {
        recovery = &recovery_store;
    }
    PartLines lines{
        .source = source, .plan = plan, .source_done = source_done, .recovery = recovery};
    // Read in order from the start, the parts are encoded on helper threads.
    start_part_lines(lines, first, last, requested_part == 0);
    try {
        for (int part = first; part <= last; ++part) {
            std::string out_name = part_file_name(plan, part);
            print_progress(plan, out_name, part);
            if (join) out_name = joined_name;
            if (!out) {
                // A new name needs no question; the source is the helper's while it encodes.
                const bool absent = !present.contains(out_name);
                if (!absent) {
                    warn_other_source(out_name, plan);
                    query_overwrite(lines.ahead_on ? nullptr : &source, out_name, false,
                                    kQueryNameMax);
                }
                if (!create_output(out, out_name, true, absent)) return write_error(finished);
            }
            // The rows cover the whole file: with -r the lines before the part are read too.
            const long before = (requested_part - 1L) * plan.block;
            if (requested_part != 0 && recovery) {
                add_unwritten_lines(source, before, source_done, *recovery);
            } else if (requested_part != 0 && !seek_stream(source, before)) {
                return write_error(finished);
            }
            if (!write_part(out.stream, plan, format, part, part_lines(lines, part, last))) {
                return write_error(finished);
            }
            if (join && part != last) continue;
            if (join && recovery &&
                !write_recovery_files(source, plan, format, *recovery, requested_part, source_done,
                                      present, &out, finished)) {
                return write_error(finished);
            }
            if (!finish_output(out) || !keep_finished(finished, out)) return write_error(finished);
        }
        if (!join && recovery &&
            !write_recovery_files(source, plan, format, *recovery, requested_part, source_done,
                                  present, nullptr, finished)) {
            return write_error(finished);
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
void print_recovery_summary(const Plan& plan, int requested_part, bool join) {
    const RecoveryLayout layout =
        recovery_layout(plan.size, static_cast<unsigned>(plan.lines_per_part),
                        recovery_rows_per_group(plan.size, plan.fec_percent));
    unsigned first = 0, last = 0;
    recovery_files_written(plan, requested_part, first, last);
    if (last < first) return;
    unsigned long rows = 0;
    for (unsigned file = first; file <= last; ++file) rows += rows_in_file(layout, file);
    std::printf("Recovery file%s '%s'", first == last ? "" : "s",
                recovery_file_name(plan, static_cast<int>(first)).c_str());
    if (first != last) {
        std::printf(" through '%s'", recovery_file_name(plan, static_cast<int>(last)).c_str());
    }
    if (join) std::printf(" in '%s'", kind_file_name(plan.stem, FileKind::joined_parts).c_str());
    std::printf(": %lu recovery lines.\n", rows);
}

// The files written, by name: the parts first to last, or the one joined file that holds them.
void print_encoded(const Plan& plan, int first, int last, bool join) {
    if (join) {
        const std::string joined = kind_file_name(plan.stem, FileKind::joined_parts);
        if (first != last) {
            std::printf("Encoded parts %d through %d into '%s'.\n", first, last, joined.c_str());
        } else if (plan.count == 1) {
            std::printf("Encoded into '%s'.\n", joined.c_str());
        } else {
            std::printf("Encoded part %d of %d into '%s'.\n", first, plan.count, joined.c_str());
        }
        return;
    }
    std::printf("Encoded '%s'", part_file_name(plan, first).c_str());
    if (first != last) std::printf(" through '%s'", part_file_name(plan, last).c_str());
    std::fputs(".\n", stdout);
}

void print_summary(const Plan& plan, int requested_part, bool join) {
    const int first = requested_part == 0 ? 1 : requested_part;
    const int last = requested_part == 0 ? plan.count : requested_part;
    // On a terminal the line takes the place of the last progress line.
    clear_progress();
    print_encoded(plan, first, last, join);
    if (plan.fec_percent != 0) print_recovery_summary(plan, requested_part, join);
    if (join) {
        std::printf("\n\nCombined output written to '%s'\n",
                    kind_file_name(plan.stem, FileKind::joined_parts).c_str());
    }
}

// The files of an earlier encoding of the stem that this one did not write over: part files
// and recovery files numbered above its parts (the single part file, or the numbered ones),
// and, where such parts were found, the correction files made for that split and the
// recovery files this run did not write. A numbered
// series ends after six numbers missing in a row. Inputs of the run are never among them.
std::vector<std::string> earlier_split_files(const Plan& plan, const InputFiles& inputs) {
    std::vector<std::string> found;
    const auto take = [&](const std::string& name) {
        if (file_missing(name) || input_at(inputs, name)) return false;
        found.push_back(name);
        return true;
    };
    const auto series = [&](FileKind kind, unsigned first) {
        int misses = 0;
        for (unsigned n = first; n <= kMaxSeriesNumber && misses < 6; ++n) {
            misses = take(numbered_name(plan.stem, kind, n)) ? 0 : misses + 1;
        }
    };
    if (plan.count == 1) {
        series(FileKind::part_file, 1);
    } else {
        take(kind_file_name(plan.stem, FileKind::part_file));
        series(FileKind::part_file, static_cast<unsigned>(plan.count) + 1);
    }
    // After another split every recovery file this run did not write is of the earlier one.
    const bool parts_found = !found.empty();
    const bool all_rows_old = parts_found && plan.fec_percent == 0;
    unsigned first_rows = 0;
    unsigned last_rows = 0;
    recovery_files_written(plan, 0, first_rows, last_rows);
    const unsigned after = plan.fec_percent == 0 ? static_cast<unsigned>(plan.count) : last_rows;
    series(FileKind::recovery_file, all_rows_old ? 1 : after + 1);
    if (parts_found) {
        take(kind_file_name(plan.stem, FileKind::correction_file));
        series(FileKind::correction_file, 1);
    }
    return found;
}

// Names them in one line, runs of a series as first through last; -k deletes them.
void handle_earlier_split(const Plan& plan, const InputFiles& inputs,
                          const std::vector<std::string>& keep) {
    const std::vector<std::string> old = earlier_split_files(plan, inputs);
    if (old.empty()) return;
    if (g_kill) {
        std::fputs("\nFiles of an earlier split of the file:\n", stdout);
        for (const std::string& name : old) kill_obsolete_file(name, keep);
        return;
    }
    // A run: numbered files of one series, numbers one after the other.
    const auto follows = [](const std::string& a, const std::string& b) {
        const std::optional<NamedKind> x = kind_of_extension(split_path(a).ext);
        const std::optional<NamedKind> y = kind_of_extension(split_path(b).ext);
        return x && y && x->row == y->row && x->number != 0 && y->number == x->number + 1;
    };
    std::string list;
    for (size_t i = 0; i < old.size();) {
        size_t j = i;
        while (j + 1 < old.size() && follows(old[j], old[j + 1])) ++j;
        if (!list.empty()) list += ", ";
        list += "'" + old[i] + "'";
        if (j > i) list += " through '" + old[j] + "'";
        i = j + 1;
    }
    std::printf(
        "\nFiles of an earlier split of the file lie beside the new ones: %s (-k deletes "
        "them).\n",
        list.c_str());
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
std::vector<std::string> planned_outputs(const Plan& plan, int first, int last, bool join,
                                         int requested_part) {
    std::vector<std::string> outputs;
    if (join) {
        outputs.push_back(kind_file_name(plan.stem, FileKind::joined_parts));
    } else {
        for (int part = first; part <= last; ++part) outputs.push_back(part_file_name(plan, part));
        unsigned first_file = 0, last_file = 0;
        recovery_files_written(plan, requested_part, first_file, last_file);
        for (unsigned file = first_file; file <= last_file && last_file != 0; ++file) {
            outputs.push_back(recovery_file_name(plan, static_cast<int>(file)));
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
    plan_names(name, options.short_name, plan);
    plan.fec_percent = std::min(options.fec_percent, kMaxRecoveryPercent);
    std::fputs("\n-----------\nEncoding...\n-----------\n\n", stdout);
    if (requested_part > plan.count || requested_part < 0) {
        std::printf("\aCan't encode part %d of %d... You're pulling my leg!\n", requested_part,
                    plan.count);
        return kWriteFailed;
    }
    const int first = requested_part == 0 ? 1 : requested_part;
    const int last = requested_part == 0 ? plan.count : requested_part;
    // One look at each name this run writes: most are new, and a new one can be no input and
    // needs no question. Nothing is written when any output would replace the source or the
    // format file.
    std::vector<std::string> taken;
    for (std::string& output : planned_outputs(plan, first, last, join, requested_part)) {
        if (file_info(output, false)) taken.push_back(std::move(output));
    }
    if (!outputs_spare_inputs(inputs, taken)) return kWriteFailed;
    const NameSet present(taken.begin(), taken.end());
    if (const int status =
            write_parts(source, plan, format, first, last, join, requested_part, present);
        status != kSuccess) {
        return status;
    }
    print_summary(plan, requested_part, join);
    if (requested_part == 0 && !join) {
        std::vector<std::string> keep = {name};
        if (format_file) keep.push_back(*format_file);
        handle_earlier_split(plan, inputs, keep);
    }
    std::fputs("\n\nEncoding successful!\n", stdout);
    if (g_file_list) return write_file_list(plan);
    return kSuccess;
}

}  // namespace tamix
