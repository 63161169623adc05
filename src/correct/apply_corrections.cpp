// Applying correction files or part files to a metafile: every line still missing that an
// incoming file brings is checked, repaired where it can be, and written at its offset.
#include "correct/apply_corrections.hpp"

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <initializer_list>
#include <optional>
#include <string_view>
#include <utility>
#include <vector>

#include "code/channel_text.hpp"
#include "code/checksum_trailer.hpp"
#include "code/correction_format.hpp"
#include "code/data_line_decode.hpp"
#include "code/encoded_line.hpp"
#include "code/file_kinds.hpp"
#include "code/line_accept.hpp"
#include "code/line_check.hpp"
#include "code/line_repair.hpp"
#include "code/obsolete_files.hpp"
#include "decode/complete_file.hpp"
#include "decode/error_report.hpp"
#include "decode/part_reader.hpp"
#include "decode/recovery_rows.hpp"
#include "decode/result_name.hpp"
#include "util/exit_code.hpp"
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

constexpr size_t kPiece = kMaxPartLine;
constexpr long kFooterReach = 72;  // the footer line must begin within the last 72 bytes
constexpr int kMaxSeriesMisses = 10;

// The names a run derives from the file it was started with.
struct RunNames {
    std::string prefix;  // drive and directory of the named file
    std::string stem;
    std::string ext;  // the named extension, safe and without its dot
    std::string metafile;
};

// The values of one incoming file's header; fresh for every file.
struct IncomingHeader {
    std::string short_name;
    long length = 0;
    uint32_t lines_per_part = 0;
    uint32_t stamp = 0;
    uint32_t part = 0;               // part files only
    bool long_name_follows = false;  // part files only: header mark "*"
};

// What a run keeps across its incoming files.
struct Run {
    Run(const std::string& name, const ApplyOptions& given, IndexInfo& record)
        : named(name), options(given), info(record) {}

    const std::string& named;
    const ApplyOptions options;
    IndexInfo& info;
    RunNames names;
    bool metafile_mode = false;
    bool found = false;                    // metafile mode: a part file has been found
    bool first = true;                     // the named file is still to be taken
    int next_number = 1;                   // correction series: next continuation to try
    int next_part = 1;                     // metafile mode: next part to try
    Stream metafile;                       // read only: the run's lines go into the working copy
    OutputFile copy;                       // the metafile's data, made at the first line written
    InputFiles inputs;                     // every incoming file: no output goes over one
    long last_write = -1;                  // offset of the last line written, -1 for none
    std::vector<std::string> used_parts;   // metafile mode with -k: deleted once committed
    std::vector<std::string> passed_over;  // refused or another file's: -k leaves them
    std::vector<bool> repaired;            // line index k was mended by line repair in this run
    long rows_rebuilt = 0;                 // lines rebuilt from recovery rows
    std::string line;                      // the one line buffer of the run
    ChannelReader in;                      // the incoming file in hand
    std::string note;                      // what the channel did to its lines, not yet said
    SealedReading in_reading = SealedReading::decided;  // of a correction file, by its seal
    ChannelReader tail;  // the end of a part file, for its footer line
};

enum class Header { ok, invalid, corrupted };

// Characters before the line end.
size_t text_length(std::string_view line) {
    return !line.empty() && line.back() == '\n' ? line.size() - 1 : line.size();
}

std::string numbered_file(const RunNames& names, FileKind kind, int number) {
    return numbered_name(names.prefix + names.stem, kind, static_cast<unsigned>(number));
}

// On a terminal each line overwrites the one before; in plain output, where no line may end
// in a carriage return, the closing line of a file stands on a line of its own.
void show_progress(const std::string& name, uint32_t missing) {
    std::printf("Processing '%s'. Missing lines left: %ld%s", name.c_str(),
                static_cast<long>(missing), g_plain_output ? "\n" : "      \r");
    std::fflush(stdout);
}

// "TAMIX correction: NAME LENGTH LINES [STAMP]": name and length must be there.
Header read_correction_header(std::string_view line, IncomingHeader& header) {
    CorrectionTitle title;
    if (!read_correction_title(line, title)) return Header::invalid;
    header.short_name = title.short_name;
    header.length = title.length;
    header.lines_per_part = title.lines_per_part;
    header.stamp = title.stamp;
    return Header::ok;
}

// The header line of a part file; fields beyond what an encoding can hold make it corrupted.
Header part_header_values(std::string_view line, IncomingHeader& header) {
    HeaderFields fields;
    if (!read_valid_header(line, kApplyBounds, fields)) return Header::corrupted;
    header.short_name = fields.short_name;
    header.length = fields.length;
    header.lines_per_part = fields.lines_per_part;
    header.part = static_cast<uint32_t>(fields.part);
    header.long_name_follows = long_name_follows(fields);
    return Header::ok;
}

// The time stamp of a footer line that begins within the last 72 bytes; 0 when there is none.
// The end is read through a stream of its own, so the reading of the lines is not disturbed.
uint32_t footer_stamp(Run& run, const std::string& name) {
    Stream in = open_stream(name, "rb");
    if (!in) return 0;
    seek_stream(in, 0, SEEK_END);
    const long size = tell_stream(in);
    seek_stream(in, size > kFooterReach ? size - kFooterReach : 0);
    start_channel_reader(run.tail, in, name);
    run.tail.print_notes = false;
    std::string& line = run.line;
    uint32_t stamp = 0;
    bool found = false;
    while (read_channel_line(line, kPiece, run.tail) && !line.empty()) {
        // The footer as written: its start, then a dot.
        if (is_footer_line(line) && line.substr(kFooterStart.size()).starts_with('.')) {
            found = true;
            break;
        }
    }
    if (found && line.find('[') != std::string::npos) footer_line_stamp(line, stamp);
    return stamp;
}

// A part-file header is used only when it is intact or a repair fits it; where several fit,
// the one naming this file's part and the metafile's source is taken. A damaged header could
// name another part, and its lines would be written at that part's places.
Header read_part_file_header(Run& run, const std::string& name, IncomingHeader& header,
                             uint32_t file_part) {
    HeaderReference expected{.short_name = run.info.short_name,
                             .length = static_cast<long>(run.info.file_length)};
    if (file_part != 0) expected.part = static_cast<int>(file_part);
    const auto fits = [&](std::string_view candidate) {
        HeaderFields f;
        return read_header_fields(candidate, f) && header_agrees(f, expected);
    };
    PartHeader read = read_part_header(run.in, fits);
    run.note = std::move(read.note);
    if (!read.found) return Header::invalid;
    run.line = std::move(read.line);
    if (!read.trusted) return Header::corrupted;
    const Header verdict = part_header_values(run.line, header);
    if (verdict == Header::ok) header.stamp = footer_stamp(run, name);
    return verdict;
}

// Finds and reads the header of the incoming file; file_part is the part its name gives (0
// when it gives none).
Header read_incoming_header(Run& run, const std::string& name, IncomingHeader& header,
                            uint32_t file_part) {
    if (run.options.source == SourceKind::part_files) {
        return read_part_file_header(run, name, header, file_part);
    }
    bool found = false;
    while (read_channel_line(run.line, kPiece, run.in) && !run.line.empty()) {
        if (run.line.starts_with(kCorrectionTitle)) {
            found = true;
            break;
        }
    }
    if (!found) return Header::invalid;
    return read_correction_header(run.line, header);
}

// The index of the file's last line, or -1 for an empty file.
long last_line_index(const IndexInfo& info) {
    return lines_of_file(info.file_length) - 1;
}

// The working copy of the metafile's data, which the run's lines go into; the metafile
// itself stays as it is until the copy, with its new index info, takes its place.
Stream& working_copy(Run& run) {
    if (!run.copy) {
        if (!create_output(run.copy, run.names.metafile, false) ||
            !copy_into_output(run.copy, run.metafile.fd, run.info.file_length)) {
            exit_write_failed();
        }
    }
    return run.copy.stream;
}

// The index of the line that a part, its lines per part and a line number name, when it lies
// within the file and is still missing.
std::optional<long> missing_index(const Run& run, uint32_t part, uint32_t lines_per_part,
                                  uint32_t number) {
    const IndexInfo& info = run.info;
    if (part < 1 || part > kMaxParts || number >= kMaxLinesPerPart || lines_per_part == 0) {
        return std::nullopt;
    }
    const long index = static_cast<long>((part - 1) * lines_per_part + number);
    if (index >= static_cast<long>(kMaxLineIndex) || index > last_line_index(info)) {
        return std::nullopt;
    }
    if (!line_missing(info, static_cast<uint32_t>(index))) return std::nullopt;
    return index;
}

// Writes the bytes of a line still missing at its offset; mended: line repair made it.
void write_line(Run& run, const std::string& name, long index, const uint8_t* bytes, bool mended) {
    IndexInfo& info = run.info;
    if (mended) {
        run.repaired.resize(kMaxLineIndex);
        run.repaired[static_cast<size_t>(index)] = true;
    }
    const long offset = index * static_cast<long>(kBytesPerLine);
    Stream& copy = working_copy(run);
    if (run.last_write < 0 || offset != run.last_write + static_cast<long>(kBytesPerLine)) {
        if (!seek_stream(copy, offset)) exit_write_failed();
    }
    run.last_write = offset;
    size_t count = kBytesPerLine;
    if (index == last_line_index(info) && info.file_length % kBytesPerLine != 0) {
        count = info.file_length % kBytesPerLine;
    }
    put_output_text({reinterpret_cast<const char*>(bytes), count}, copy);
    clear_line_missing(info, static_cast<uint32_t>(index));
    --info.missing_count;
    if (!g_plain_output) {
        if (info.missing_count % 10 == 0) show_progress(name, info.missing_count);
        std::fflush(stdout);
    }
}

// Writes the line of a correction file at its offset when it is still missing, lies within the
// file, passes its data check (after a repair where needed) and carries the expected number.
void take_line(Run& run, const std::string& name, uint32_t part, uint32_t lines_per_part,
               uint32_t expected) {
    const std::optional<long> index = missing_index(run, part, lines_per_part, expected);
    if (!index) return;
    std::string& line = run.line;
    if (text_length(line) < kLineChars - 2) return;
    const DataVerdict verdict = check_data_line(line);
    if (verdict == DataVerdict::rejected) return;
    if (read_line_number_field(line).line_number != expected) return;
    std::array<uint8_t, kBytesPerLine> bytes;
    decode_data_bytes(line, bytes.data());
    write_line(run, name, *index, bytes.data(), verdict == DataVerdict::rebuilt);
}

// Part markers set the part, each line marker announces the data line after it; lines before
// the first part marker have no part and are passed over. Ends at the end marker " P00:".
void take_correction_lines(Run& run, const std::string& name, uint32_t lines_per_part) {
    uint32_t part = 0;
    bool have_line = read_channel_line(run.line, kPiece, run.in);
    while (have_line && !run.line.empty()) {
        const Marker marker = marker_kind(run.line);
        if (marker == Marker::part) {
            part = marker_number(run.line);
            if (part == 0) return;
        } else if (marker == Marker::line) {
            const uint32_t expected = marker_number(run.line);
            if (!read_channel_line(run.line, kPiece, run.in)) return;
            // A lost data line leaves the next marker here; it is read as a marker again.
            if (marker_kind(run.line) != Marker::none) continue;
            take_line(run, name, part, lines_per_part, expected);
        }
        have_line = read_channel_line(run.line, kPiece, run.in);
    }
}

// Every line after the header is a candidate carrying its own line number, but for the
// framing lines: their line CRC matches, so the 14-bit data CRC alone would let one in 16384
// through as data. The footer is known by its start (no data line begins with a blank), an
// extended-name line by its checks, and the line after a header marked "*" is a damaged one
// when it looks like one.
void take_part_lines(Run& run, const std::string& name, const IncomingHeader& header,
                     uint32_t lines_per_part) {
    const uint32_t part = header.part;
    std::optional<std::string> first;
    if (header.long_name_follows) {
        std::string line;
        if (!read_channel_line(line, kPiece, run.in) || line.empty()) return;
        if (!may_be_extended_name_line(line)) first = std::move(line);
    }
    const LineChoice choice{.past_footer = true, .wanted = [&](long number) {
                                return missing_index(run, part, lines_per_part,
                                                     static_cast<uint32_t>(number))
                                    .has_value();
                            }};
    const PartLines read =
        read_part_lines(run.in, std::move(first), choice, [&](const ReceivedLine& line) {
            const long index =
                *missing_index(run, part, lines_per_part, static_cast<uint32_t>(line.number));
            write_line(run, name, index, line.bytes.data(), line.verdict == DataVerdict::rebuilt);
            return run.info.missing_count != 0;
        });
    run.note += read.note;
}

// The next incoming file: one to read, one passed over, none left, or one that exists but
// cannot be opened (the run stops there).
enum class Choice { file, skip, none, unreadable };

// The next correction file of the run, after its trailer check. A file whose trailer is
// wrong or missing (without -F) is passed over, with its message: the run goes on with the
// next file of the series, and the lines it would have given stay missing.
Choice next_correction_file(Run& run, std::string& name) {
    if (run.first) {
        run.first = false;
        name = run.named;
    } else {
        if (run.names.ext != kind_extension(FileKind::correction_file)) return Choice::none;
        int misses = 0;
        for (;;) {
            if (run.next_number > kMaxParts || misses >= kMaxSeriesMisses) return Choice::none;
            name = numbered_file(run.names, FileKind::correction_file, run.next_number++);
            if (!file_missing(name)) break;
            ++misses;
        }
    }
    note_input(run.inputs, name, "correction file");
    const int sealed =
        crc_trailer(name, kCorrectionTitleWords, kCorrectionEnd, true, &run.in_reading);
    if (sealed == kNotFound) return Choice::unreadable;
    if (sealed == kSuccess || (sealed == kNoTrailer && g_force)) return Choice::file;
    if (sealed == kNoTrailer) {
        std::fputs(
            "\n\aIf you want to use this cor-file anyway, run TAMIX again\nwith the '-F' "
            "option (force usage). Bear in mind, that this can\ncause irreparable damage "
            "to the metafile! Use at own risk.\n",
            stdout);
    }
    run.passed_over.push_back(name);
    return Choice::skip;
}

bool named_recovery_file(const Run& run) {
    const std::optional<NamedKind> named = kind_of_extension("." + run.names.ext);
    return named && named->row->kind == FileKind::recovery_file;
}

Choice next_part_file(Run& run, std::string& name) {
    if (!run.metafile_mode) {
        if (!run.first) return Choice::none;
        run.first = false;
        // A recovery file named is read with the others beside it, after the part files.
        if (named_recovery_file(run)) return Choice::none;
        name = run.named;
        note_input(run.inputs, name, "part file");
        return Choice::file;
    }
    for (; run.next_part <= kMaxParts; ++run.next_part) {
        if (!part_missing(run.info, static_cast<uint32_t>(run.next_part))) continue;
        name = numbered_file(run.names, FileKind::part_file, run.next_part);
        if (file_missing(name)) continue;
        run.found = true;
        ++run.next_part;
        note_input(run.inputs, name, "part file");
        return Choice::file;
    }
    return Choice::none;
}

// What was undone in the incoming file, on lines of their own.
void print_note(Run& run) {
    std::fputs(std::exchange(run.note, {}).c_str(), stdout);
    std::fputs(take_channel_note(run.in).c_str(), stdout);
}

// Whether the lines of an incoming file with this header are taken: passed over (with its
// message) when the header is invalid, damaged or of another file; the run stops
// (kStampsDiffer) at another time stamp without -f.
enum class Verdict { take, pass_over, stop };

Verdict judge_header(const Run& run, const std::string& name, Header verdict,
                     const IncomingHeader& header) {
    if (verdict == Header::invalid) {
        std::printf("\a\n'%s': invalid correction file. Break.\n", name.c_str());
        return Verdict::pass_over;
    }
    // One damaged part file costs only its own lines: the next part file is read all the same.
    if (verdict == Header::corrupted) {
        std::printf("\a\n'%s': Header is corrupted. Break.\n", name.c_str());
        return Verdict::pass_over;
    }
    const IndexInfo& info = run.info;
    if (!same_ignoring_case(header.short_name, info.short_name) ||
        (header.length != 0 && header.length != static_cast<long>(info.file_length))) {
        std::printf(
            "\a\nCorrection file '%s.%s' and metafile '%s' do not refer\nto the same "
            "original file!\n",
            run.names.stem.c_str(), run.names.ext.c_str(), run.names.metafile.c_str());
        return Verdict::pass_over;
    }
    if (header.stamp != 0 && info.time_stamp != 0 && header.stamp != info.time_stamp && !g_force) {
        std::printf(
            "\aWARNING! The timestamps in the metafile and the correction file\n'%s.%s' "
            "differ!\nIf you still want to go ahead with the correction, call TAMIX "
            "again\nwith the addition of the '-f' option (force usage).\nBear in mind, "
            "that this can cause irreparable damage to the metafile!\nUse at own risk.\n",
            run.names.stem.c_str(), run.names.ext.c_str());
        return Verdict::stop;
    }
    return Verdict::take;
}

// Opens one incoming file, checks its header against the index info and takes its lines.
// Returns the exit code when the run stops at this file, nothing when it goes on.
std::optional<int> apply_file(Run& run, const std::string& name) {
    Stream in = open_stream(name, "rb");
    if (!in) {
        print_cannot_open(name, in);
        return kNotFound;
    }
    start_channel_reader(run.in, in, name);
    read_as_sealed(run.in, run.in_reading);
    run.in.print_notes = false;
    IncomingHeader header;
    const uint32_t file_part = run.metafile_mode ? static_cast<uint32_t>(run.next_part - 1) : 0;
    const Header read = read_incoming_header(run, name, header, file_part);
    print_note(run);
    const Verdict verdict = judge_header(run, name, read, header);
    if (verdict == Verdict::stop) return kStampsDiffer;
    if (verdict == Verdict::pass_over) {
        run.passed_over.push_back(name);
        return std::nullopt;
    }
    const IndexInfo& info = run.info;
    if (!g_plain_output) show_progress(name, info.missing_count);
    const uint32_t lines_per_part =
        header.lines_per_part != 0 ? header.lines_per_part : info.lines_per_part;
    if (run.options.source == SourceKind::correction_files) {
        take_correction_lines(run, name, lines_per_part);
    } else {
        take_part_lines(run, name, header, lines_per_part);
    }
    show_progress(name, info.missing_count);
    if (!g_plain_output && (!run.note.empty() || !run.in.note.empty())) std::fputs("\n", stdout);
    print_note(run);
    close_stream(in);
    if (run.metafile_mode && g_kill) run.used_parts.push_back(name);
    return std::nullopt;
}

// The main loop over the incoming files; returns the exit code when the run stops at a file
// (kNotFound: it cannot be opened, kStampsDiffer), nothing when the loop ended.
std::optional<int> apply_incoming_files(Run& run) {
    std::string name;
    while (run.info.missing_count != 0) {
        const Choice choice = run.options.source == SourceKind::correction_files
                                  ? next_correction_file(run, name)
                                  : next_part_file(run, name);
        if (choice == Choice::unreadable) return kNotFound;
        if (choice == Choice::none) break;
        if (choice == Choice::skip) continue;
        if (const std::optional<int> stopped = apply_file(run, name)) return stopped;
    }
    return std::nullopt;
}

// The part files whose lines are now safe in the committed metafile (or the file); what the
// run made or still needs stays.
void delete_used_parts(const Run& run, const std::vector<std::string>& keep) {
    for (const std::string& name : run.used_parts) kill_obsolete_file(name, keep);
}

// The lines taken so far are recorded: without a line taken the metafile stays as it is;
// else the copy takes its place, with the new index info, and a new report asks for what is
// still missing. The files that gave their lines go only after that. False when the report
// could not be written.
bool store_lines_taken(Run& run) {
    if (run.copy) {
        write_index_info(run.copy.stream, run.info);
        // Windows renames nothing over a file that is open.
        close_stream(run.metafile);
        if (!commit_output(run.copy)) exit_write_failed();
    }
    delete_used_parts(run, {run.names.metafile});
    return !report_missing(write_error_report(run.info, run.names.stem, &run.inputs));
}

// What -k leaves: the files named, and every file the run passed over, which still holds
// lines (for a run with -F, or for the file it belongs to).
std::vector<std::string> kill_keeps(const Run& run, std::initializer_list<std::string> named) {
    std::vector<std::string> keep(named);
    keep.insert(keep.end(), run.passed_over.begin(), run.passed_over.end());
    return keep;
}

// Lines still missing: new index info and report, so that the exchange can be repeated.
int finish_incomplete(Run& run) {
    IndexInfo& info = run.info;
    const bool reported = store_lines_taken(run);
    if (g_kill) {
        kill_run_files(run.names.stem, run.names.prefix,
                       run.options.source == SourceKind::correction_files ? kCorrectionsIncomplete
                                                                          : kPartsIncomplete,
                       kill_keeps(run, {run.names.metafile,
                                        kind_file_name(run.names.stem, FileKind::error_report)}));
    }
    if (run.options.mode != CallMode::parts_before_correction) {
        std::printf("\nCorrection of '%s' not successful.\n", info.short_name.c_str());
        if (g_plain_output || (run.metafile_mode && !run.found)) {
            std::printf("\n%ld corrupted line%s left.\n", static_cast<long>(info.missing_count),
                        info.missing_count == 1 ? "" : "s");
        }
        if (reported) print_report_next_step(run.names.stem);
    }
    return reported ? kCorrectIncomplete : report_not_written(run.names.metafile);
}

// Every line is in: the copy, without index info, becomes the file, named by its long name
// where that is usable, and the metafile goes. The name comes from outside, so it is made
// safe; the user may give another one.
int finish_complete(Run& run) {
    const IndexInfo& info = run.info;
    working_copy(run);
    if (!finish_output(run.copy, info.time_stamp)) exit_write_failed();
    // The copy holds it all; Windows renames nothing over a file that is open.
    close_stream(run.metafile);
    std::string name = result_name(info, run.names.stem);
    if (!commit_complete_file(run.copy, name, run.names.metafile, info, run.inputs)) {
        return kWriteFailed;
    }
    // A kill before this leaves both; the next run completes the file from the metafile again.
    if (!same_file(name, run.names.metafile)) remove_file(run.names.metafile);
    delete_used_parts(run, {name});
    // The corrected file may be called like one of the files deleted (data.c05); it stays.
    if (g_kill) {
        kill_run_files(run.names.stem, run.names.prefix, kCorrected, kill_keeps(run, {name}));
    }
    std::printf("\nCorrection successful! '%s', %ld bytes.\n", name.c_str(),
                static_cast<long>(info.file_length));
    return kSuccess;
}

// Lost lines rebuilt from the kept rows and the recovery files beside, in the working copy,
// and the file checked against its check value.
void mend_with_rows(Run& run) {
    IndexInfo& info = run.info;
    if (info.lines_per_part == 0 || info.missing_count == 0 || info.recovery.refused) return;
    const std::string path_stem = run.names.prefix + run.names.stem;
    if (!info.recovery.known && !recovery_files_beside(path_stem)) return;
    // The rows write into the working copy, and read it back to check the file.
    Stream& copy = working_copy(run);
    if (!flush_stream(copy)) exit_write_failed();
    const int fd = copy.fd;
    const uint32_t before = info.missing_count;
    const RecoveryMend mended = mend_from_recovery(
        info, path_stem, FileData{fd, [fd] { return fd; }}, &run.inputs, run.repaired, true);
    run.last_write = -1;
    run.rows_rebuilt += mended.rebuilt;
    if (info.missing_count != before && !g_plain_output) std::fputs("\n", stdout);
    print_rows_rebuilt(mended.rebuilt);
}

RunNames run_names(const std::string& name) {
    const NameParts parts = split_path(name);
    RunNames names{parts.drive + parts.dir, parts.name, parts.ext, ""};
    fix_file_name(names.stem, names.ext);
    names.metafile = kind_file_name(names.stem, FileKind::metafile);
    return names;
}

// The incoming file whose header tells what the metafile was of: the file named, or in
// metafile mode the first part file there is.
std::string first_incoming_file(const Run& run) {
    if (!run.metafile_mode) return run.named;
    const std::string single =
        run.names.prefix + kind_file_name(run.names.stem, FileKind::part_file);
    if (!file_missing(single)) return single;
    for (int n = 1; n <= kMaxParts; ++n) {
        const std::string name = numbered_file(run.names, FileKind::part_file, n);
        if (!file_missing(name)) return name;
    }
    return {};
}

// With no metafile, the file may be complete already: a run that completed it removed the
// metafile, and a kill after that leaves the files it was made from. The header of an
// incoming file names it; nothing when it names no complete file here.
std::optional<int> said_complete(Run& run) {
    if (name_in_use(run.names.metafile)) return std::nullopt;
    const std::string name = first_incoming_file(run);
    if (name.empty() || file_missing(name)) return std::nullopt;
    Stream in = open_stream(name, "rb");
    if (!in) return std::nullopt;
    start_channel_reader(run.in, in, name);
    run.in.print_notes = false;
    IncomingHeader header;
    const bool corrections = run.options.source == SourceKind::correction_files;
    bool found = false;
    while (!found && read_channel_line(run.line, kPiece, run.in) && !run.line.empty()) {
        found = corrections ? run.line.starts_with(kCorrectionTitle) : take_header_start(run.line);
    }
    if (!found ||
        (corrections ? read_correction_header(run.line, header)
                     : part_header_values(run.line, header)) != Header::ok ||
        (!corrections && !header_line_intact(run.line))) {
        return std::nullopt;
    }
    if (!corrections) header.stamp = footer_stamp(run, name);
    const std::string done = completed_file_here(header.short_name, header.length, header.stamp);
    if (done.empty()) return std::nullopt;
    std::printf(
        "'%s' is complete already: the run that completed it removed the metafile '%s'. "
        "Nothing to do.\n",
        done.c_str(), run.names.metafile.c_str());
    return kSuccess;
}

}  // namespace

int apply_corrections(const std::string& name, const ApplyOptions& options, IndexInfo& info) {
    Run run(name, options, info);
    run.names = run_names(name);
    run.line.reserve(kPiece + 1);
    run.metafile_mode = options.source == SourceKind::part_files &&
                        run.names.ext == kind_extension(FileKind::metafile);
    // The file named is the one the user looks for; a missing metafile comes second.
    if (options.mode == CallMode::alone && !run.metafile_mode && file_missing(name)) {
        if (names_special_file(name)) {
            print_special_file(name);
        } else {
            print_cannot_open(name);
        }
        return kNotFound;
    }
    run.metafile = open_stream(run.names.metafile, "rb");
    if (!run.metafile) {
        if (const std::optional<int> done = said_complete(run)) return *done;
        print_cannot_open(run.names.metafile, run.metafile);
        return kNotFound;
    }
    if (read_index_info(run.metafile, info) != 0) {
        std::fputs("\aInvalid index info.\n", stdout);
        print_metafile_way_out(run.names.metafile);
        return kBadChecksum;
    }
    if (run.metafile_mode) collect_missing_parts(info);
    if (options.mode != CallMode::correction_after_parts) {
        std::fputs("\n-------------\nCorrecting...\n-------------\n\n", stdout);
    }

    // An early end (2, 7, 18, a failed write, a break) drops the working copy with run, so
    // the metafile keeps its index info and a later run takes the same lines again.
    const bool complete_already = info.missing_count == 0;
    if (const std::optional<int> stopped = apply_incoming_files(run)) {
        // The run stops at that file; the lines taken before it are kept.
        if (run.copy) store_lines_taken(run);
        return *stopped;
    }

    // The kept rows, and those of recovery files that came since, rebuild what they now can.
    mend_with_rows(run);

    // The driver's pass over the part files says nothing when a correction file comes next.
    const bool says_end = options.mode != CallMode::parts_before_correction;
    if (run.metafile_mode && !run.found && !complete_already && says_end) {
        std::fputs("None of the required files have been found.\n", stdout);
    }
    if (says_end) std::fputs("\n", stdout);
    return info.missing_count != 0 ? finish_incomplete(run) : finish_complete(run);
}

}  // namespace tamix
