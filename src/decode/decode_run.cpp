// The decoding run: reads the part files of one encoding, repairs what it can, and writes the
// metafile front to back; it becomes the file, or stays with its index info and a report.
#include "decode/decode_run.hpp"

#include <algorithm>
#include <cstdio>
#include <optional>
#include <utility>
#include <vector>

#include "code/channel_text.hpp"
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
#include "util/input_files.hpp"
#include "util/line_io.hpp"
#include "util/output_file.hpp"
#include "util/overwrite_query.hpp"
#include "util/path_names.hpp"
#include "util/switches.hpp"
#include "util/text.hpp"

namespace tamix {

namespace {

// A step's result: the exit code that ends the run, or nothing when the run goes on.
using Stop = std::optional<int>;
constexpr Stop kGoOn = std::nullopt;

// Sysop mode (-sysop) as the run goes: off; on, before the first part taken has created the
// metafile (any part may be the first, and its header the reference); on, with the metafile
// there (an absent part becomes zeros).
enum class Sysop { off, before_metafile, with_metafile };
// More lines missing than the length over this (620) are more than a tenth of them.
constexpr unsigned long kTenLines = 10 * kBytesPerLine;
constexpr char kZeros[kBytesPerLine] = {};

// The state of one run.
struct Decoder {
    explicit Decoder(IndexInfo& record) : info(record) {}

    IndexInfo& info;
    Sysop sysop = g_sysop ? Sysop::before_metafile : Sysop::off;
    std::string prefix;  // directory of the name given; part files are read from there
    std::string stem;
    std::string named_ext;
    std::string meta_name;
    Stream part;
    InputFiles inputs;  // every part file read: no output of the run goes over one
    OutputFile meta;    // the metafile being built, under a fresh name until it is complete
    int first_part = 1;
    int part_count = 0;
    int ref_count = 0;
    int p = 0;
    std::string part_name;  // without the directory
    std::string output_name;
    long missing = 0;
    bool reported = false;  // the error report of an incomplete run was written
    std::string named;      // the name as given
    long rebuilt = 0;
    long rows_rebuilt = 0;  // lines rebuilt from recovery rows
    int last_index = 0;     // of the part in hand
    size_t last_bytes = kBytesPerLine;
    uint64_t data_size = 0;
    std::string line;                    // the header line of the part in hand
    std::optional<std::string> pending;  // a data line read ahead, still to be placed
    ChannelReader reader;                // of the part file in hand
    PartInHand part_in_hand;
    bool rows_beside = false;  // recovery files of the stem lie beside
    // With them and without -sysop, a part that never arrived is taken as missing whole, for
    // the rows to rebuild, and any part may be the first read.
    bool gaps = false;
    bool any_first = false;          // part 1 is not there: the first header read is the reference
    std::vector<int> absent;         // parts that never arrived
    std::vector<bool> repaired_all;  // line index k was mended by line repair
};

std::string part_name_of(const std::string& stem, int n) {
    return numbered_name(stem, FileKind::part_file, static_cast<unsigned>(n));
}

void status(const Decoder& d, const char* text) {
    show_decode_status(d.part_name, d.p, d.part_count, d.missing, d.rebuilt, text);
}

// Ends the run after an error: no unfinished metafile stays behind.
Stop fail(Decoder& d, int code) {
    close_stream(d.part);
    abandon_output(d.meta);
    return code;
}

// Lines in part p of the encoding (every part but the last is full).
long lines_in_part(const Decoder& d, int p) {
    return tamix::lines_in_part(d.info.file_length, d.info.lines_per_part, d.part_count, p);
}

// The reference header's values (all zero before one has been read); the part is not among
// them.
HeaderReference reference(const Decoder& d) {
    return {.count = d.ref_count,
            .short_name = d.info.short_name,
            .length = static_cast<long>(d.info.file_length),
            .lines_per_part = d.info.lines_per_part};
}

void write_bytes(Decoder& d, const char* bytes, size_t n) {
    put_output_text(std::string_view(bytes, n), d.meta.stream);
    d.data_size += n;
}

uint32_t line_index(const Decoder& d, long j) {
    return static_cast<uint32_t>((d.p - 1L) * d.info.lines_per_part + j);
}

// A line of the part in hand counted missing, or found after all.
void count_missing(Decoder& d, int change) {
    if (change > 0) status(d, "decoding...");
    d.missing += change;
}

// A whole part as missing: the lines before the first part of a sysop run, or an absent one.
void fill_whole_parts(Decoder& d, int first, int past_last) {
    for (int q = first; q < past_last; ++q) {
        const long lines = lines_in_part(d, q);
        const uint32_t start = static_cast<uint32_t>((q - 1L) * d.info.lines_per_part);
        set_missing_run(d.info, start, start + static_cast<uint32_t>(lines));
        for (long j = 0; j < lines; ++j) {
            const bool last = q == d.part_count && j == lines - 1;
            write_bytes(d, kZeros, last ? d.last_bytes : kBytesPerLine);
        }
        d.missing += lines;
    }
}

// With recovery files beside and part 1 missing: the first numbered part file there.
bool first_part_there(Decoder& d, std::string& path) {
    for (int n = 2; n <= kMaxParts; ++n) {
        if (!file_missing(d.prefix + part_name_of(d.stem, n))) {
            path = d.prefix + part_name_of(d.stem, n);
            d.first_part = n;
            return true;
        }
    }
    return false;
}

// The first part file: a named or the first numbered one in sysop mode, else .p01 or .tmx,
// else with recovery files beside the first numbered one.
Stop find_first_part(Decoder& d) {
    std::string path;
    if (d.sysop != Sysop::off) {
        d.part_count = 257;
        const std::string& ext = d.named_ext;
        if (ext.size() > 1 && ext[0] == series_letter(FileKind::part_file) &&
            hex_digit_value(ext[1]) >= 0) {
            path = d.prefix + d.stem + "." + ext;
            if (file_missing(path)) {
                print_cannot_open(path);
                return kNotFound;
            }
            d.first_part = static_cast<int>(parse_hex(ext.substr(1)));
            if (d.first_part == 0) path.clear();
        } else if (ext.empty()) {
            for (int n = 1; n <= kMaxParts && path.empty(); ++n) {
                if (!file_missing(d.prefix + part_name_of(d.stem, n))) {
                    path = d.prefix + part_name_of(d.stem, n);
                    d.first_part = n;
                }
            }
        }
    }
    if (path.empty()) {
        d.first_part = 1;
        const std::string first = part_name_of(d.stem, 1);
        const std::string single = kind_file_name(d.stem, FileKind::part_file);
        if (!file_missing(d.prefix + first)) {
            d.part_count = 2;
            path = d.prefix + first;
        } else if (!file_missing(d.prefix + single)) {
            d.part_count = 1;
            path = d.prefix + single;
        } else if (d.gaps && first_part_there(d, path)) {
            d.any_first = true;
            d.part_count = 257;
        } else if (names_special_file(d.named)) {
            // A directory (or device) was named, not the stem of an encoding.
            print_special_file(d.named);
            return kNotFound;
        } else {
            print_cannot_open(d.prefix + single + " or " + d.prefix + first);
            return kNotFound;
        }
    }
    d.part = open_stream(path, "rb");
    if (!d.part) {
        print_cannot_open(path, d.part);
        return kNotFound;
    }
    note_input(d.inputs, path, "part file");
    return kGoOn;
}

// The long name from the line after a header marked "*". A name is taken only from an intact
// line (after a repair), since a wrong one would name the file wrongly. A damaged name line
// is passed over: as a data line its repair would fit now and then. A line that cannot be one
// is kept for the data lines (the name line was lost on the way).
std::string read_long_name(Decoder& d) {
    LongName read = read_long_name(d.reader);
    if (!read.corrupted) return read.name;
    std::fputs("\nExtended Filename corrupted. Using filename from header.\n", stdout);
    d.pending = std::move(read.kept_line);
    return {};
}

// Takes the reference values of the first header read, and the long name when announced.
void take_reference(Decoder& d, const HeaderFields& f) {
    std::string ext_name;
    if (long_name_follows(f)) ext_name = read_long_name(d);
    // Stored as it would travel again: the error report names it between slashes.
    d.info.long_name = ext_name.empty() ? d.info.short_name : long_name_text(ext_name);
    d.output_name = result_name(d.info, d.stem);
    const size_t rest = d.info.file_length % kBytesPerLine;
    d.last_bytes = rest == 0 ? kBytesPerLine : rest;
    d.part_count = d.ref_count;
}

// Reads the header fields; false when the header is corrupted or differs from the reference.
bool header_accepted(Decoder& d, HeaderFields& f) {
    if (!read_valid_header(d.line, kDecodeBounds, f)) return false;
    const std::string short_name = lower_case(f.short_name);
    if (f.part == 1 || d.sysop == Sysop::before_metafile || (d.any_first && !d.meta)) {
        d.ref_count = f.count;
        d.info.short_name = short_name;
        d.info.file_length = static_cast<uint32_t>(f.length);
        d.info.lines_per_part = f.lines_per_part;
    }
    return header_agrees(f, reference(d));
}

// The first part taken creates the metafile; parts before it become zeros in sysop mode.
Stop start_metafile(Decoder& d) {
    if (d.sysop != Sysop::off) d.sysop = Sysop::with_metafile;
    if (!create_output(d.meta, d.meta_name, false)) {
        print_cannot_open(d.meta_name);
        return fail(d, kNotFound);
    }
    if (!g_plain_output) std::fputs("File         Pt# of# Errors Rebuilt   Status\n", stdout);
    fill_whole_parts(d, 1, d.p);
    show_decode_status(d.part_name, d.p, d.part_count, d.missing, 0, "decoding...");
    return kGoOn;
}

// True when a repaired header names the part of its file and, once a reference header has
// been read, agrees with it.
bool header_fits(const Decoder& d, std::string_view line, int part) {
    HeaderFields f;
    if (!read_header_fields(line, f) || !header_within(f, kDecodeBounds)) return false;
    HeaderReference ref = d.ref_count != 0 ? reference(d) : HeaderReference{};
    if (d.sysop != Sysop::before_metafile) ref.part = part;
    return header_agrees(f, ref);
}

// What an intact header of the part's recovery file says of the encoding, as a header's fields.
bool recovery_reference(const Decoder& d, int part, HeaderFields& ref) {
    RecoveryHeader rec;
    bool found = false;
    for (unsigned file = 1; file <= static_cast<unsigned>(kMaxParts) && !found; ++file) {
        const std::string path = d.prefix + numbered_name(d.stem, FileKind::recovery_file, file);
        found = read_intact_recovery_header(path, rec) && rec.file == file;
    }
    if (!found) return false;
    HeaderFields f;
    f.part = part;
    f.short_name = rec.short_name;
    f.length = rec.length;
    f.lines_per_part = rec.lines_per_part;
    f.count = static_cast<int>((lines_of_file(rec.length) + rec.lines_per_part - 1) /
                               static_cast<long>(rec.lines_per_part));
    if (!header_within(f, kDecodeBounds)) return false;
    ref = f;
    return true;
}

// The header of another part file of the stem that can be trusted: intact, or repaired, and
// naming the part of its own file; else an intact header of the part's recovery file. It stands
// in for a damaged header as the reference.
bool reference_elsewhere(const Decoder& d, const HeaderFields& damaged, HeaderFields& ref) {
    // The recovery header names its file, not the damaged one: what can still be read of the
    // damaged header must agree with it, so that rows of a longer file make no longer file.
    const auto agrees = [&damaged](const HeaderFields& r) {
        return header_agrees(r, reference_of(damaged));
    };
    if (d.part_count == 1) return recovery_reference(d, d.p, ref) && agrees(ref);
    for (int n = 1; n <= kMaxParts; ++n) {
        const std::string path = d.prefix + part_name_of(d.stem, n);
        if (n == d.p || file_missing(path)) continue;
        Stream other = open_stream(path, "rb");
        if (!other) continue;
        auto reader = std::make_unique<ChannelReader>();
        start_channel_reader(*reader, other, path);
        reader->print_notes = false;
        const auto fits = [&](std::string_view candidate) { return header_fits(d, candidate, n); };
        const PartHeader header = read_part_header(*reader, fits);
        HeaderFields f;
        if (header.found && header.trusted && read_header_fields(header.line, f) &&
            header_within(f, kDecodeBounds) && f.part == n && d.p <= f.count) {
            ref = f;
            return true;
        }
    }
    return recovery_reference(d, d.p, ref) && d.p <= ref.count && agrees(ref);
}

Stop corrupted_header(Decoder& d) {
    std::printf("'%s': Header is corrupted. Can't continue.\n", d.part_name.c_str());
    return fail(d, kHeaderCorrupted);
}

// A header that fails its checks and that no repair fits is never the reference, and of its
// fields only the part number is looked at: it must be the part of its file. The reference
// comes from the first header read or, when that is the damaged one, from another part file.
Stop take_damaged_header(Decoder& d) {
    HeaderFields f;
    if (!read_header_fields(d.line, f) || f.part != d.p) return corrupted_header(d);
    if (d.ref_count == 0) {
        HeaderFields ref;
        if (!reference_elsewhere(d, f, ref)) return corrupted_header(d);
        d.ref_count = ref.count;
        d.info.short_name = lower_case(ref.short_name);
        d.info.file_length = static_cast<uint32_t>(ref.length);
        d.info.lines_per_part = ref.lines_per_part;
        take_reference(d, f);
    }
    return kGoOn;
}

// Why the header's marks are missing: a cleared eighth bit, or a character set conversion
// that could not be undone.
void print_lost_marks(const std::string& part_name, LostMarks lost) {
    const char* name = part_name.c_str();
    if (lost == LostMarks::bit8_cleared) {
        std::printf(
            "\a\n'%s':\nBit 8 has been stripped! Can't decode.\nPlease check all "
            "settings of your terminal and tnc regarding 8 bit transfer.\nYou will have "
            "to re-read '%s' from the mailbox\nafter having corrected the settings.\n",
            name, name);
        return;
    }
    const std::string_view what = lost_marks_reason(lost);
    std::printf(
        "\a\n'%s':\nConverted on the way in a way that cannot be undone! Can't decode.\n%.*s\n"
        "You will have to re-read '%s' from the mailbox\nwithout a character set conversion.\n",
        name, static_cast<int>(what.size()), what.data(), name);
}

// A conversion that was undone is said once per part file, on a line of its own.
void print_channel_note(const Decoder& d, const std::string& note) {
    if (note.empty()) return;
    if (!g_plain_output && d.meta) std::fputs("\n", stdout);
    std::fputs(note.c_str(), stdout);
}

// The check digit alone lets one damaged line in 216 through; the line CRC is asked too.
// Where several repairs fit, the one that agrees with what is expected of this header wins.
// Before any reference, an intact header of the part's recovery file tells the repairs apart
// (read only when the header needs a repair, then kept in rec).
bool repair_fits(const Decoder& d, std::string_view candidate,
                 std::optional<HeaderReference>& rec) {
    if (!header_fits(d, candidate, d.p)) return false;
    if (d.ref_count != 0) return true;
    if (!rec) {
        HeaderFields ref;
        rec = recovery_reference(d, d.p, ref)
                  ? HeaderReference{.short_name = ref.short_name,
                                    .length = ref.length,
                                    .lines_per_part = ref.lines_per_part}
                  : HeaderReference{};
    }
    HeaderFields f;
    return read_header_fields(candidate, f) && header_agrees(f, *rec);
}

Stop read_header(Decoder& d) {
    std::optional<HeaderReference> rec;
    PartHeader header = read_part_header(
        d.reader, [&](std::string_view candidate) { return repair_fits(d, candidate, rec); });
    d.line = std::move(header.line);
    if (!header.found) {
        std::printf("\a'%s': TAMIX-startline ", d.part_name.c_str());
        std::fputs("not found. Break.\n", stdout);
        return fail(d, kNoHeader);
    }
    if (header.lost != LostMarks::none) {
        print_lost_marks(d.part_name, header.lost);
        return fail(d, kBitStripped);
    }
    print_channel_note(d, header.note);
    if (!header.trusted) {
        if (const Stop r = take_damaged_header(d)) return r;
    } else {
        HeaderFields f;
        if (!header_accepted(d, f)) return corrupted_header(d);
        if (f.part == 1 || d.sysop == Sysop::before_metafile || (d.any_first && !d.meta)) {
            take_reference(d, f);
        }
        if (d.p != f.part) {
            std::printf("\a'%s': File does not contain part %03d. Break.\n", d.part_name.c_str(),
                        d.p);
            return fail(d, kWrongPart);
        }
    }
    d.last_index = static_cast<int>(lines_in_part(d, d.p)) - 1;
    return d.meta ? kGoOn : start_metafile(d);
}

// The time stamp of the first footer that gives one.
void take_footer(Decoder& d, const PartFooter& footer) {
    if (d.info.time_stamp != 0 || !footer.gives_stamp) return;
    if (footer.damaged) status(d, "### rebuilding a line ###");
    if (footer.damaged) status(d, "decoding...");
    if (footer.stamp) d.info.time_stamp = *footer.stamp;
}

// One data line as it came, placed at its line number.
void take_data_line(Decoder& d, const ReceivedLine& line) {
    if (line.verdict != DataVerdict::intact) {
        status(d, d.rebuilt % 2 == 1 ? "*** rebuilding a line ***" : "### rebuilding a line ###");
        if (line.verdict == DataVerdict::rejected) return;
        ++d.rebuilt;
        status(d, "decoding...");
    }
    place_received_line(d.part_in_hand, line, [&d](int change) { count_missing(d, change); });
}

// Data lines up to the footer or the end of the file, each placed at its line number.
void read_data_lines(Decoder& d) {
    const PartLines read = read_part_lines(d.reader, std::exchange(d.pending, std::nullopt), {},
                                           [&d](const ReceivedLine& line) {
                                               take_data_line(d, line);
                                               return true;
                                           });
    take_footer(d, read.footer);
    print_channel_note(d, read.note);
    end_received_lines(d.part_in_hand, [&d](int change) { count_missing(d, change); });
}

// The parts before the first one found never arrived.
void note_parts_before(Decoder& d) {
    std::vector<int> before;
    for (int q = 1; q < d.first_part; ++q) before.push_back(q);
    d.absent.insert(d.absent.begin(), before.begin(), before.end());
}

void start_part(Decoder& d) {
    start_part(d.part_in_hand, d.last_index, d.p == d.part_count ? d.last_bytes : kBytesPerLine);
}

// The part in hand goes into the metafile, its lost lines as zeros. The lines there are
// written a run at a time: they lie one after the other in the part's bytes.
void end_part(Decoder& d) {
    const PartInHand& part = d.part_in_hand;
    const char* bytes = reinterpret_cast<const char*>(part.bytes.data());
    long run = 0;  // the first line of the run of lines there not yet written
    for (long j = 0; j <= d.last_index; ++j) {
        const bool lost = part.lost[static_cast<size_t>(j)];
        if (part.repaired[static_cast<size_t>(j)] && !lost) {
            if (d.repaired_all.empty()) d.repaired_all.resize(kMaxLineIndex);
            d.repaired_all[line_index(d, j)] = true;
        }
        if (!lost) continue;
        set_line_missing(d.info, line_index(d, j));
        write_bytes(d, bytes + run * kBytesPerLine, static_cast<size_t>(j - run) * kBytesPerLine);
        write_bytes(d, kZeros, bytes_of_line(part, j));
        run = j + 1;
    }
    if (run <= d.last_index) {
        write_bytes(d, bytes + run * kBytesPerLine,
                    static_cast<size_t>(d.last_index - run) * kBytesPerLine +
                        bytes_of_line(part, d.last_index));
    }
}

// The way to decode what is there when parts are missing: sysop mode writes the metafile and
// a report that asks for the missing parts whole.
void print_sysop_hint(const Decoder& d) {
    std::printf(
        "Or decode the parts that are there with 'tamix %s -sysop';\nits error report "
        "then asks for the missing parts.\n",
        (d.prefix + d.stem).c_str());
}

// The stop for a part file that is not there; why, when given, says what else would help.
Stop part_not_found(Decoder& d, const std::string& path, const char* why = nullptr) {
    std::printf(
        "\a\n'%s': Not found. Break.\n\nYou must have all parts to be able to "
        "decode!\n              ===\nGet the missing files and try again.\n",
        path.c_str());
    if (why) std::fputs(why, stdout);
    print_sysop_hint(d);
    return fail(d, kNotFound);
}

Stop read_parts(Decoder& d) {
    for (d.p = d.first_part; d.p <= d.part_count; ++d.p) {
        if (d.p == 256) {
            std::fputs("\a\nMore than 255 parts not allowed. Break.\n", stdout);
            return fail(d, kTooManyParts);
        }
        d.part_name = d.part_count == 1 ? kind_file_name(d.stem, FileKind::part_file)
                                        : part_name_of(d.stem, d.p);
        if (d.p != d.first_part) {
            d.part = open_stream(d.prefix + d.part_name, "rb");
            if (d.part.special) {
                print_special_file(d.prefix + d.part_name);
                return fail(d, kNotFound);
            }
            if (!d.part && (d.sysop == Sysop::with_metafile || d.gaps)) {
                if (d.sysop == Sysop::off) d.absent.push_back(d.p);
                fill_whole_parts(d, d.p, d.p + 1);
                continue;
            }
            if (!d.part) return part_not_found(d, d.prefix + d.part_name);
            note_input(d.inputs, d.prefix + d.part_name, "part file", d.part);
        }
        start_channel_reader(d.reader, d.part, d.part_name);
        d.reader.print_notes = false;
        if (const Stop r = read_header(d)) return r;
        start_part(d);
        read_data_lines(d);
        close_stream(d.part);
        end_part(d);
        status(d, "decoding...");
    }
    d.p = d.part_count;
    if (d.any_first) note_parts_before(d);
    return kGoOn;
}

// The part files are no longer needed: the metafile holds all they gave. It and the report
// stay, whatever names they share with a part file.
void kill_part_files(const Decoder& d) {
    kill_run_files(d.stem, d.prefix,
                   d.part_count == 1 ? kDecodeIncompleteOnePart : kDecodeIncompleteParts,
                   {d.meta_name, kind_file_name(d.stem, FileKind::error_report)});
}

// Every line is in: the metafile, finished and stamped, takes the file's name, or stays as
// a complete metafile when no name can take it.
int finish_complete(Decoder& d) {
    if (!finish_output(d.meta, d.info.time_stamp)) exit_write_failed();
    if (!commit_complete_file(d.meta, d.output_name, d.meta_name, d.info, d.inputs)) {
        return kWriteFailed;
    }
    std::fputs("\n", stdout);
    if (g_kill) {
        // The decoded file may be called like one of the files deleted (data.e01); it stays.
        kill_run_files(d.stem, d.prefix, d.part_count == 1 ? kDecodedOnePart : kDecodedParts,
                       {d.output_name});
    }
    print_rows_rebuilt(d.rows_rebuilt);
    std::printf("\nDecoding successful! '%s', %ld bytes.\n", d.output_name.c_str(),
                static_cast<long>(d.info.file_length));
    return kSuccess;
}

int finish_incomplete(Decoder& d, const DecodeOptions& options) {
    std::fputs("\n", stdout);
    if (!options.correction_waiting || g_plain_output) {
        std::printf("\nDecoding of '%s' not successful.\n", d.output_name.c_str());
        if (g_plain_output) {
            std::printf("\n%ld line%s corrupted, %ld line%s rebuilt.\n", d.missing,
                        d.missing == 1 ? "" : "s", d.rebuilt, d.rebuilt == 1 ? "" : "s");
        }
        print_rows_rebuilt(d.rows_rebuilt);
        if (d.sysop == Sysop::off &&
            d.info.file_length / kTenLines < static_cast<unsigned long>(d.missing)) {
            std::fputs(
                "\nWARNING:\n========\nMore than 10% of all lines are corrupted! Are you "
                "sure, your communications\nprogramm is set correctly to handle TAMIX files "
                "(character conversion ect..)?\nMaybe you didn't get parts of the files "
                "because of link failures?\nOf course, the cause may lie with the "
                "originating source...\n\n",
                stdout);
        }
    }
    if (options.correction_waiting && !g_plain_output) print_rows_rebuilt(d.rows_rebuilt);
    if (d.data_size != d.info.file_length) {
        std::fputs(
            "\nDecoded file has wrong length! Disk full?\nThis error should never have "
            "occured.....I hoped...\n",
            stdout);
        return kWriteFailed;
    }
    if (g_kill) kill_part_files(d);
    if (d.reported && !options.correction_waiting) print_report_next_step(d.stem);
    return kDecodeIncomplete;
}

// Lost lines rebuilt from the rows of the recovery files beside, wherever they were lost; the
// file checked against its check value where rows rebuilt lines or line repair mended some.
void mend_with_rows(Decoder& d) {
    if (!d.rows_beside || d.data_size != d.info.file_length) return;
    if (d.missing == 0 && d.repaired_all.empty()) return;
    if (d.missing > 0) status(d, "+++ rebuilding lines +++");
    if (!flush_stream(d.meta.stream)) exit_write_failed();
    const int fd = d.meta.stream.fd;
    const RecoveryMend mended =
        mend_from_recovery(d.info, d.prefix + d.stem, FileData{fd, [fd] { return fd; }}, &d.inputs,
                           d.repaired_all, g_plain_output);
    d.missing = d.info.missing_count;
    d.rows_rebuilt += mended.rebuilt;
}

// Where recovery lines were there but too few, what would help.
void print_rows_short(const Decoder& d) {
    if (!d.rows_beside) return;
    if (const long short_by = rows_short(d.info); short_by > 0) {
        std::printf(
            "%s%ld recovery line%s too few: more recovery files, or the lines asked "
            "for, would help.\n",
            g_plain_output ? "" : "\n", short_by, short_by == 1 ? "" : "s");
    }
}

// A part that never arrived and that the rows did not rebuild stops the run as without rows,
// with what would help.
Stop absent_not_rebuilt(Decoder& d) {
    for (const int q : d.absent) {
        const uint32_t start = static_cast<uint32_t>((q - 1L) * d.info.lines_per_part);
        bool missing = false;
        for (long j = 0; j < lines_in_part(d, q) && !missing; ++j) {
            missing = line_missing(d.info, start + static_cast<uint32_t>(j));
        }
        if (!missing) continue;
        const std::string name = d.part_count == 1 ? kind_file_name(d.stem, FileKind::part_file)
                                                   : part_name_of(d.stem, q);
        return part_not_found(d, d.prefix + name,
                              "Too few recovery lines to rebuild it: more recovery files or "
                              "the part would help.\n");
    }
    return kGoOn;
}

int finish(Decoder& d, const DecodeOptions& options) {
    d.info.missing_count = static_cast<uint32_t>(d.missing);
    mend_with_rows(d);
    show_decode_status(d.part_name, d.p, d.part_count, d.missing, d.rebuilt, "done...");
    if (const Stop r = absent_not_rebuilt(d)) return *r;
    print_rows_short(d);
    const bool whole = d.data_size == d.info.file_length;
    if (d.missing == 0 && whole) return finish_complete(d);
    int report = kSuccess;
    if (whole) {
        // The metafile appears only with its index info, so every later run can read it.
        write_index_info(d.meta.stream, d.info);
        if (!commit_output(d.meta)) exit_write_failed();
        report = write_error_report(d.info, d.stem, &d.inputs);
        d.reported = !report_missing(report);
    } else {
        // Data of the wrong length can become neither the file nor a metafile.
        abandon_output(d.meta);
    }
    const int result = finish_incomplete(d, options);
    // Exit code 11 says that the report is there to be sent; without it, another code.
    if (result == kDecodeIncomplete && report_missing(report)) {
        return report_not_written(d.meta_name);
    }
    return result;
}

}  // namespace

void show_decode_status(const std::string& part_name, int part, int count, long missing,
                        long rebuilt, const char* text) {
    if (g_plain_output) return;
    std::printf("%-12s %3d %3d %6ld  %6ld   %-30s\r", part_name.c_str(), part, count, missing,
                rebuilt, text);
    std::fflush(stdout);
}

int decode_parts(const std::string& name, const DecodeOptions& options, IndexInfo& info) {
    Decoder d(info);
    d.named = name;
    NameParts parts = split_path(name);
    d.prefix = parts.drive + parts.dir;
    fix_file_name(parts.name, parts.ext);
    d.stem = parts.name;
    d.named_ext = parts.ext;
    d.meta_name = kind_file_name(d.stem, FileKind::metafile);
    if (name_in_use(d.meta_name)) return kMetafileExists;
    reset_index_info(info);
    d.rows_beside = recovery_files_beside(d.prefix + d.stem);
    d.gaps = d.sysop == Sysop::off && d.rows_beside;
    if (const Stop r = find_first_part(d)) return *r;
    std::fputs("\n-----------\nDecoding...\n-----------\n\n", stdout);
    // A write failure or a break ends the run by an exception; the unfinished metafile then
    // goes with d.
    if (const Stop r = read_parts(d)) return *r;
    return finish(d, options);
}

}  // namespace tamix
