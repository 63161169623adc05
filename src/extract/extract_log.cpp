// Cutting the files that are framed by start and stop lines out of a terminal log, each
// into a file of its own in the current directory, with a table of what was written.
#include "extract/extract_log.hpp"

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string_view>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "code/channel_text.hpp"
#include "code/family_lock.hpp"
#include "code/file_kinds.hpp"
#include "code/line_accept.hpp"
#include "code/line_repair.hpp"
#include "extract/mail_decode.hpp"
#include "util/exit_code.hpp"
#include "util/file_stream.hpp"
#include "util/file_system.hpp"
#include "util/input_files.hpp"
#include "util/line_io.hpp"
#include "util/output_file.hpp"
#include "util/overwrite_query.hpp"
#include "util/path_names.hpp"
#include "util/stem_lock.hpp"
#include "util/switches.hpp"
#include "util/text.hpp"

namespace tamix {

namespace {

constexpr size_t kPiece = 80;
constexpr size_t kNameField = 12;
constexpr size_t kStemMax = 8;
constexpr const char* kTableHead = "File         Length Lines\n------------ ------ -----\n";

enum class CopyMode { kSkip, kCopy, kCopyAndClose };

// The run: the file being copied with its counts, the files finished and waiting to be
// committed together, and the totals. Every output name written remembers the name in the
// log it holds, and every name in the log that got a numbered stem that stem, so that two
// different names never land in one file and the parts of one file keep one stem. Names are
// kept as their hash values, so each file costs some tens of bytes, not its names.
using NameKey = size_t;

NameKey key_of(std::string_view name) {
    return std::hash<std::string_view>{}(name);
}

struct Extraction {
    OutputFile out;
    std::vector<OutputFile> finished;
    unsigned long bytes = 0;
    long lines = 0;
    unsigned long total = 0;
    int files = 0;
    CopyMode mode = CopyMode::kCopy;
    std::unordered_map<NameKey, NameKey> holds;   // output name -> name in the log
    std::unordered_set<NameKey> sources;          // every name in the log a file was cut for
    std::map<std::string, std::string> numbered;  // name in the log -> numbered stem given
    std::string notes;  // what was undone, printed between the rows of the table
    std::vector<std::string>* written = nullptr;  // the names of the files extracted
    // The locks of the stems written since the last commit; when there are as many as may be,
    // a new stem commits what is finished and gives them back first.
    std::map<std::string, StemLock> locks;
    KnownLeftovers leftovers;
};

constexpr size_t kMaxLocks = 64;

// What a start line names: the output name, and the name in the log it comes from.
struct Framed {
    std::string name;
    std::string source;   // kind and name as the start line gives them
    size_t stem_max = 0;  // part files: the stem the decoder finds them by (0: no limit)
    const FileKindRow* row = nullptr;  // the kind it is
};

// The log as the extractor reads it: mail decoded, then a channel's conversions undone.
struct LogInput {
    MailDecoder mail;
    ChannelReader text;
};

void print_notes(Extraction& run) {
    std::fputs(run.notes.c_str(), stdout);
    run.notes.clear();
}

// A part number of 1 to 255 in decimal, or 0 when the word is none.
int part_number(std::string_view word) {
    if (word.empty() || word.size() > 3) return 0;
    int value = 0;
    for (const char c : word) {
        if (c < '0' || c > '9') return 0;
        value = value * 10 + (c - '0');
    }
    return value <= 255 ? value : 0;
}

// A name from the log made safe by the character rules alone: split at its last ".", each
// side lower case with unsafe characters replaced, nothing cut; never empty, never a leading
// dot, always a plain file in the current directory.
std::string token_file_name(std::string_view token) {
    std::string stem(token);
    std::string ext;
    if (const size_t dot = stem.rfind('.'); dot != std::string::npos) {
        ext = stem.substr(dot + 1);
        stem.resize(dot);
    }
    fix_name_part(stem);
    fix_name_part(ext);
    if (stem.empty()) stem.push_back('_');
    return ext.empty() ? stem : stem.append(".").append(ext);
}

// What the start lines of part files hold after "go_" ("tm."): every file of a part is
// known by it and the short name.
std::string_view part_file_start() {
    for (const FileKindRow& row : kFileKinds) {
        if (row.kind == FileKind::part_file) return row.start;
    }
    return {};
}

// The output name of a part's file of row's kind: the stem of the short name, at most 8
// characters as the decoder finds it, with the extension the row gives. Its source is the
// part files' for every kind, so that a recovery file follows the stem its parts were given.
Framed header_file_name(std::string_view short_name, int part, bool single,
                        const FileKindRow& row) {
    std::string_view stem = short_name;
    if (part == 0 || stem.empty()) return {};
    if (const size_t dot = stem.rfind('.'); dot != std::string_view::npos)
        stem = stem.substr(0, dot);
    const std::string_view cut = stem.substr(0, kStemMax);
    const std::string name = single ? kind_file_name(cut, row.kind)
                                    : numbered_name(cut, row.kind, static_cast<unsigned>(part));
    // Short names that differ in letter case only name one file for the decoder too.
    return {safe_file_name(name),
            lower_case(std::string(part_file_start()) + " ")
                .append(lower_case(std::string(short_name))),
            kStemMax, &row};
}

// The name of a part file from its header line: the fourth field is the short name, and
// .tmx for a single part or .pnn. Empty when the fields cannot be read.
Framed part_file_name(std::string_view fields, std::string_view line, const FileKindRow& row) {
    const int part = part_number(next_word(fields));
    next_word(fields);
    next_word(fields);
    const std::string_view short_name = next_word(fields).substr(0, kNameField);
    return header_file_name(short_name, part, line.find("of 001") != std::string_view::npos, row);
}

// The name of a recovery file from its header line: the part's number, then the short name;
// always .rnn. Empty when the fields cannot be read.
Framed recovery_file_name(std::string_view fields, const FileKindRow& row) {
    const int part = part_number(next_word(fields));
    const std::string_view short_name = next_word(fields).substr(0, kNameField);
    return header_file_name(short_name, part, false, row);
}

// The row of the kind that a start line starts, whose text after "go_" is kind: the first
// row whose start it has and whose title (where the row has one) the line holds. nullptr for
// a line that starts nothing that is extracted.
const FileKindRow* started_kind(std::string_view kind, std::string_view line) {
    for (const FileKindRow& row : kFileKinds) {
        if (row.extracted == ExtractedName::none || !kind.starts_with(row.start)) continue;
        if (row.title.empty() || line.find(row.title) != std::string_view::npos) return &row;
    }
    return nullptr;
}

// The output name given by a start line whose text after "go_" is kind; empty when the
// line starts nothing that is extracted. The copy mode is set to skip the start line of a
// kind whose framing is not copied (an info file). Reports, correction files and info files
// are named by their token of at most 12 characters, in lower case.
Framed output_name(std::string_view kind, std::string_view line, CopyMode& mode) {
    const FileKindRow* row = started_kind(kind, line);
    if (!row) return {};
    if (row->extracted == ExtractedName::from_header) {
        return part_file_name(kind.substr(row->start.size()), line, *row);
    }
    if (row->extracted == ExtractedName::from_recovery_header) {
        return recovery_file_name(kind.substr(row->start.size()), *row);
    }
    if (!row->framing_copied) mode = CopyMode::kSkip;
    const std::string_view text = kind.substr(0, row->start.size());
    kind.remove_prefix(row->start.size());
    const std::string_view token = next_word(kind).substr(0, kNameField);
    if (token.empty()) return {};
    return {token_file_name(token), std::string(text).append(" ").append(token), 0, row};
}

// The stem of name with "_" and a number, cut so that it stays within max characters.
std::string numbered_stem(std::string_view stem, int number, size_t max) {
    std::string suffix(1, '_');
    suffix += std::to_string(number);
    if (max != 0 && stem.size() + suffix.size() > max) {
        stem = stem.substr(0, max > suffix.size() ? max - suffix.size() : 0);
    }
    return std::string(stem) + suffix;
}

// Gives the file the stem of its name in the log, or, when its output name already holds
// another name of this log, the first stem with a number that holds none: the parts of two
// different files never land in one file, and later parts follow the stem their first got.
void keep_names_apart(Extraction& run, Framed& framed) {
    const size_t dot = framed.name.rfind('.');
    const std::string ext = dot == std::string::npos ? "" : framed.name.substr(dot);
    const std::string natural = framed.name.substr(0, dot);
    const NameKey source = key_of(framed.source);
    const auto taken = [&](const std::string& name) {
        const auto held = run.holds.find(key_of(name));
        return held != run.holds.end() && held->second != source;
    };
    const auto given = run.numbered.find(framed.source);
    std::string stem = given != run.numbered.end() ? given->second : natural;
    for (int number = 2; taken(stem + ext); ++number) {
        stem = numbered_stem(natural, number, framed.stem_max);
    }
    // A stem is never given back once numbered, so the natural one needs no entry.
    if (stem != natural) run.numbered[framed.source] = stem;
    run.sources.insert(source);
    framed.name = stem + ext;
}

bool waiting(const Extraction& run, const std::string& name) {
    for (const OutputFile& file : run.finished) {
        if (file.final_name == name) return true;
    }
    return false;
}

// When name is taken (on disk, or by a file of this run still waiting for its commit),
// replaces its extension by the first free number of the kind's series (.e01 ...).
void number_name(std::string& name, FileKind kind, const Extraction& run) {
    const auto taken = [&run](const std::string& n) { return !file_missing(n) || waiting(run, n); };
    if (!taken(name)) return;
    const size_t dot = name.rfind('.');
    const std::string base = dot == std::string::npos ? name : name.substr(0, dot);
    for (unsigned long n = 1;; ++n) {
        name = numbered_name(base, kind, n);
        if (!taken(name)) return;
    }
}

// "go_tm." around its "_t" at at, or "ontent-" of Content-Transfer-Encoding (any letter case)
// around its "t-" at at.
bool mark_at(std::string_view text, size_t at) {
    if (text[at] == '_') return at >= 2 && text.substr(at - 2).starts_with("go_tm.");
    return at >= 5 && same_ignoring_case(text.substr(at - 5, 6), "ontent");
}

}  // namespace

// The two-byte pairs at the heart of the marks ("_t", and "t-" in either case) are looked for
// 16 positions at a time; in most files they are rare, so the pass goes at nearly the speed of
// reading.
bool holds_received_mark(std::string_view text) {
    using Bytes = unsigned char __attribute__((vector_size(16)));
    const auto pair_at = [&text](size_t at) {
        const unsigned char c = static_cast<unsigned char>(text[at]);
        const unsigned char next = static_cast<unsigned char>(text[at + 1]);
        return (c == '_' && next == 't') || ((c | 0x20) == 't' && next == '-');
    };
    size_t at = 0;
    for (; at + sizeof(Bytes) + 1 <= text.size(); at += sizeof(Bytes)) {
        Bytes here;
        Bytes next;
        std::memcpy(&here, text.data() + at, sizeof here);
        std::memcpy(&next, text.data() + at + 1, sizeof next);
        const auto hits =
            ((here == '_') & (next == 't')) | (((here | 0x20) == 't') & (next == '-'));
        uint64_t words[2];
        std::memcpy(words, &hits, sizeof words);
        if ((words[0] | words[1]) == 0) continue;
        for (size_t k = 0; k < sizeof(Bytes); ++k) {
            if (hits[k] != 0 && mark_at(text, at + k)) return true;
        }
    }
    for (; at + 1 < text.size(); ++at) {
        if (pair_at(at) && mark_at(text, at)) return true;
    }
    return false;
}

namespace {

// True when the raw bytes may hold a part file: its start as it stands (also under
// quoted-printable), or a mail transfer encoding that may hide one (base64). One pass at the
// speed of reading, so that a plain source costs its encoding next to nothing.
bool may_hold_part_files(const std::string& name) {
    Stream in = open_stream(name, "rb");
    if (!in) return false;
    constexpr size_t kKeep = 8;  // a mark cut by the end of a chunk is found in the next
    std::vector<unsigned char> chunk(kKeep + 65536);
    size_t kept = 0;
    for (;;) {
        const size_t got = read_bytes(in, chunk.data() + kept, chunk.size() - kept);
        if (got == 0) break;
        const std::string_view text(reinterpret_cast<const char*>(chunk.data()), kept + got);
        if (holds_received_mark(text)) return true;
        kept = std::min(kKeep, text.size());
        const auto tail = chunk.begin() + static_cast<long>(text.size() - kept);
        std::copy(tail, tail + static_cast<long>(kept), chunk.begin());
    }
    return false;
}

[[noreturn]] void write_error() {
    std::fputs("\a\nWrite error. Can't continue. Break.\n", stdout);
    throw Exit{kWriteFailed};
}

void commit_finished(Extraction& run) {
    if (!commit_outputs(run.finished)) write_error();
}

// Ends the row of the file being copied; an unterminated file is marked with " -".
void close_output(Extraction& run, bool terminated) {
    std::printf("%6lu %5ld%s\n", run.bytes, run.lines, terminated ? "" : " -");
    run.total += run.bytes;
    if (!finish_output(run.out)) write_error();
    run.finished.push_back(std::move(run.out));
    if (run.finished.size() >= max_batch()) commit_finished(run);
    print_notes(run);
}

// Holds the lock of the stem of name while its file is written and waits for its commit, as
// every run that writes a stem's files does; the first holder removes the stem's leftovers.
void hold_stem_of(Extraction& run, const std::string& name) {
    const std::string stem = name.substr(0, name.find('.'));
    if (run.locks.contains(stem)) return;
    // Each lock keeps a file open, as each output waiting for its commit does.
    if (run.locks.size() >= std::min(kMaxLocks, max_batch())) {
        commit_finished(run);
        run.locks.clear();
    }
    StemLock lock;
    // An info file's name is no family name of its stem; its leftovers go too.
    if (const int held = hold_file_family(lock, stem, {name}, &run.leftovers); held != kSuccess) {
        throw Exit{held};
    }
    run.locks.emplace(stem, std::move(lock));
}

// Starts the file that a start line names: numbering, the overwrite query, its table row.
void start_output(Extraction& run, Framed framed, Stream& log) {
    // A report or correction file whose name is taken gets the next number of its series.
    const FileKindRow& row = *framed.row;
    if (row.extracted == ExtractedName::by_token && has_series(row.kind)) {
        number_name(framed.name, row.kind, run);
    }
    keep_names_apart(run, framed);
    if (row.extracted == ExtractedName::by_token && !has_series(row.kind)) {
        // A kind with no series of its own: a second file of one name in this log gets a
        // numbered stem (readme_2), as a report would get its number, instead of the first's
        // place.
        const std::string natural = framed.name;
        for (int number = 2; run.holds.count(key_of(framed.name)) != 0; ++number) {
            const size_t dot = natural.rfind('.');
            const std::string ext = dot == std::string::npos ? "" : natural.substr(dot);
            framed.name = numbered_stem(natural.substr(0, dot), number, 0) + ext;
        }
    }
    std::string name = framed.name;
    ++run.files;
    hold_stem_of(run, name);
    // The query sees the files of this run as they would be on disk by now: before a user
    // may be asked (and may type any name), or when a name comes again.
    if (!overwrite_assumed() || waiting(run, name)) commit_finished(run);
    // The log is never asked about nor written; a new name typed at the query may name it too.
    bool log_itself = same_file(name, log);
    if (!log_itself) {
        if (query_overwrite(&log, name, true, kNameField)) std::fputs(kTableHead, stdout);
        log_itself = same_file(name, log);
    }
    std::printf("%-12s ", name.c_str());
    if (log_itself) {
        std::fputs("\aThis is the log itself. Not extracted.\n", stdout);
        return;
    }
    if (!create_output(run.out, name, true)) {
        std::fputs("\aCan't create this file. Not extracted.\n", stdout);
        return;
    }
    run.holds[key_of(name)] = key_of(framed.source);
    if (run.written) run.written->push_back(name);
    run.bytes = 0;
    run.lines = 0;
}

// A header line of a part or recovery file starts one only when it passes its checks or a
// single repair fits it: a line that only looks like one (noise, a scrambled capture) opens
// no file, however many of them a log holds. line is the whole line, offset where "go_" ends.
bool start_line_checks(const Framed& framed, std::string_view line, size_t offset) {
    const ExtractedName named = framed.row->extracted;
    if (named != ExtractedName::from_header && named != ExtractedName::from_recovery_header) {
        return true;
    }
    std::string checked = offset == 3 ? " " : "";
    checked.append(line);
    if (named == ExtractedName::from_header) {
        return repair_header_line(checked, [](std::string_view) { return true; });
    }
    return framing_line_intact(checked) || rebuild_line(checked, LineKind::framing);
}

void handle_start_line(Extraction& run, std::string_view line, size_t offset, Stream& log,
                       const std::string& filter) {
    if (run.out) close_output(run, false);
    const Framed framed = output_name(line.substr(offset), line, run.mode);
    if (framed.name.empty()) return;
    // A damaged header of a file whose other parts came intact is kept: the decoder can use it.
    if (!start_line_checks(framed, line, offset) && !run.sources.contains(key_of(framed.source)))
        return;
    if (!filter.empty() && framed.name.find(filter) == std::string::npos) {
        std::printf("%-12s ------ -----\n", framed.name.c_str());
        return;
    }
    start_output(run, framed, log);
}

// Copies one piece of a line into the file being copied; a stop line closes the file after
// it. A line that comes in several pieces (a report's title with a long name) counts once.
void copy_line(Extraction& run, std::string_view line, size_t offset, bool line_start) {
    bool copy = run.mode != CopyMode::kSkip;
    if (line_start && line.starts_with(" stop_")) {
        run.mode = CopyMode::kCopyAndClose;
        const FileKindRow* row = started_kind(line.substr(6), line);
        if (row && !row->framing_copied) copy = false;
    }
    if (copy) {
        // A start line that lost its leading blank gets it back.
        if (offset == 3) {
            if (!put_byte(run.out.stream, ' ')) write_error();
            ++run.bytes;
        }
        if (!put_bytes(run.out.stream, line)) write_error();
        if (line_start) ++run.lines;
        run.bytes += line.size() + (line.ends_with('\n') ? 1 : 0);
    }
    if (run.mode == CopyMode::kCopyAndClose) close_output(run, true);
}

void print_end(const Extraction& run, bool filtered) {
    if (run.files > 0) {
        std::printf("------------ ====== -----\n      Total: %6lu\n", run.total);
        std::fputs("\nAll done!\n", stdout);
    } else {
        std::printf("No %sfiles found....\n", filtered ? "matching " : "");
    }
}

}  // namespace

bool holds_part_files(const std::string& name) {
    if (!may_hold_part_files(name)) return false;
    Stream in = open_stream(name, "rb");
    if (!in) return false;
    auto input = std::make_unique<LogInput>();
    start_mail_decoder(input->mail, in, name);
    start_channel_reader(input->text, mail_byte_source(input->mail), name);
    input->text.print_notes = false;
    std::string line;
    line.reserve(kPiece + 1);
    bool line_start = true;
    while (read_channel_line(line, kPiece, input->text) && !line.empty()) {
        take_mail_note(input->mail);
        take_channel_note(input->text);
        const bool starts = line_start;
        line_start = line.ends_with('\n');
        if (starts && line_start && take_header_start(line) && header_line_intact(line)) {
            return true;
        }
    }
    return false;
}

int extract_from_log(const std::string& log_name, const std::optional<std::string>& filter,
                     std::vector<std::string>* written) {
    const std::string match = lower_case(filter.value_or(""));
    std::fputs("\n--------------------\nTAMIX file extractor\n--------------------\n", stdout);
    // "-" is standard input (a mail piped on, "cat inbox | tamix - -x").
    const bool piped = log_name == "-";
    Stream log = piped ? standard_input_stream() : open_stream(log_name, "rb");
    if (!log) {
        print_cannot_open(log_name, log);
        return kNotFound;
    }
    // The log takes standard input, so no question can be answered there: as with output
    // that is no terminal, existing files are replaced, each with its notice.
    if (piped) g_assume_yes = true;
    if (piped) {
        std::printf("\nScanning standard input for TAMIX-files.\n\n%s", kTableHead);
    } else {
        std::printf("\nScanning '%s' for TAMIX-files.\n\n%s", log_name.c_str(), kTableHead);
    }
    // Mail is read as the text it carries, and the files in it as they were sent; each file
    // cut out gets one clean line end per line.
    auto input = std::make_unique<LogInput>();
    start_mail_decoder(input->mail, log, log_name);
    start_channel_reader(input->text, mail_byte_source(input->mail), log_name);
    input->text.print_notes = false;
    Extraction run;
    run.written = written;
    run.finished.reserve(max_batch());
    std::string line;
    line.reserve(kPiece + 1);
    // The rest of a line of more than 80 characters (a report's title with a long name) is
    // copied as it is: only the start of a line can start or stop a file.
    bool line_start = true;
    try {
        // The empty piece at the very end of the log is no line.
        while (read_channel_line(line, kPiece, input->text) && !line.empty()) {
            run.notes += take_mail_note(input->mail);
            run.notes += take_channel_note(input->text);
            if (!run.out) print_notes(run);
            const std::string_view text = line;
            size_t offset = 0;
            if (line_start) offset = text.starts_with(" go_") ? 4 : text.starts_with("go_") ? 3 : 0;
            if (offset != 0) handle_start_line(run, text, offset, log, match);
            if (run.out) copy_line(run, text, offset, line_start);
            run.mode = CopyMode::kCopy;
            line_start = text.ends_with('\n');
        }
        if (run.out) close_output(run, false);
    } catch (const Exit&) {
        // A break at the overwrite query or a failed write: the files extracted so far stay.
        commit_outputs(run.finished);
        throw;
    }
    commit_finished(run);
    print_notes(run);
    print_end(run, filter.has_value());
    return kSuccess;
}

}  // namespace tamix
