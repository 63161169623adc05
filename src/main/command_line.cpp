// Start-up, the command line, and the choice of the one operation of the run.
#include "main/command_line.hpp"

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <iterator>
#include <memory>
#include <new>
#include <string_view>

#include "code/encoded_line.hpp"
#include "code/family_lock.hpp"
#include "code/file_kinds.hpp"
#include "code/recovery_format.hpp"
#include "correct/apply_corrections.hpp"
#include "correct/decode_and_correct.hpp"
#include "decode/error_report.hpp"
#include "decode/index_info.hpp"
#include "encode/encode_run.hpp"
#include "extract/extract_log.hpp"
#include "join/join_reports.hpp"
#include "main/help_text.hpp"
#include "util/console.hpp"
#include "util/exit_code.hpp"
#include "util/input_files.hpp"
#include "util/path_names.hpp"
#include "util/run_guard.hpp"
#include "util/stem_lock.hpp"
#include "util/switches.hpp"
#include "util/text.hpp"

namespace tamix {

namespace {

constexpr int kLineBytes = static_cast<int>(kBytesPerLine);
constexpr int kMaxBlockValue = kMaxLinesPerPart * kLineBytes;  // 31744
// The memory that start-up makes sure of before it takes anything else.
constexpr size_t kStartupReserve = 50000;

// A signed number with automatic base (0x hex, leading 0 octal); false when none starts text.
bool read_number(const std::string& text, long long& value) {
    const char* begin = text.c_str();
    char* end = nullptr;
    errno = 0;
    value = std::strtoll(begin, &end, 0);
    return end != begin;
}

// A number held far outside the int range, so that the block value arithmetic on it cannot
// overflow; the result is clamped to int afterwards.
long long bounded(long long v) {
    return std::clamp(v, -(1LL << 40), 1LL << 40);
}

int clamp_int(long long v) {
    if (v > INT_MAX) return INT_MAX;
    if (v < INT_MIN) return INT_MIN;
    return static_cast<int>(v);
}

struct ArgCursor {
    const std::vector<std::string>& args;
    size_t index;
    std::string current;

    // Makes the next argument the current one; false when there is none.
    bool consume() {
        if (index + 1 >= args.size()) return false;
        current = args[++index];
        return true;
    }
};

// Every option the tests below know, so that an argument that matches none can be named. The
// help, the manual page and the README are checked against it by a test.
constexpr OptionRow kOptions[] = {
    {.name = "-s", .value = "lines", .in_help = true},
    {.name = "-sp", .value = "parts", .in_help = true},
    {.name = "-sb", .value = "bytes", .in_help = true},
    {.name = "-r", .value = "part", .in_help = true},
    {.name = "-tb", .value = "format-file", .in_help = true},
    {.name = "-t", .value = "text", .in_help = true},
    {.name = "-#", .value = "", .in_help = false},
    {.name = "-c", .value = "", .in_help = false},
    {.name = "-k", .value = "", .in_help = true},
    {.name = "-f", .value = "", .in_help = false},
    {.name = "-j", .value = "", .in_help = true},
    {.name = "-p", .value = "", .in_help = true},
    {.name = "-sysop", .value = "", .in_help = false},
    {.name = "-x", .value = "", .in_help = false},
    {.name = "-y", .value = "", .in_help = true},
    {.name = "-fec", .value = "percent", .in_help = true},
    {.name = "-encode", .value = "", .in_help = false},
    {.name = "-name", .value = "short-name", .in_help = false},
    {.name = "--help", .value = "", .in_help = false},
    {.name = "-h", .value = "", .in_help = false},
    {.name = "--version", .value = "", .in_help = false},
};

bool is_option_name(std::string_view arg) {
    // A lone "-" is a file name (standard input), and so no unknown option.
    return arg == "-" ||
           std::any_of(std::begin(kOptions), std::end(kOptions),
                       [arg](const OptionRow& row) { return same_ignoring_case(arg, row.name); });
}

// The option tests, in table order, against the current argument.
void run_option_tests(ArgCursor& cur, CommandLine& cmd) {
    long long n = 0;
    if (same_ignoring_case(cur.current, "-S")) {
        if (!cur.consume() || !read_number(cur.current, n) || cur.current[0] == '-') {
            cmd.block_value = kMaxBlockValue;
        } else {
            cmd.block_value = clamp_int(bounded(n) * kLineBytes);
        }
    }
    if (same_ignoring_case(cur.current, "-SP")) {
        if (!cur.consume()) {
            cmd.block_value = 0;
        } else if (read_number(cur.current, n)) {
            cmd.block_value = clamp_int(bounded(n) + kPartsRequest);
        }
    }
    if (same_ignoring_case(cur.current, "-SB")) {
        if (cur.consume() && read_number(cur.current, n)) {
            // The lines that many bytes hold on disk, less the header and footer lines.
            cmd.block_value = clamp_int(
                (n / static_cast<long long>(kLineBytesOnDisk)) * kLineBytes - 2 * kLineBytes);
        }
    }
    if (same_ignoring_case(cur.current, "-R")) {
        if (cur.consume() && read_number(cur.current, n)) cmd.requested_part = clamp_int(n);
    }
    if (same_ignoring_case(cur.current, "-TB")) {
        if (!cur.consume() || cur.current[0] == '-') {
            cmd.format_file = "format.def";
        } else {
            cmd.format_file = cur.current;
        }
    }
    if (same_ignoring_case(cur.current, "-T")) {
        if (cur.consume()) g_termination = cur.current;
    }
    if (same_ignoring_case(cur.current, "-#")) g_file_list = true;
    if (same_ignoring_case(cur.current, "-C")) cmd.parts_as_corrections = true;
    if (same_ignoring_case(cur.current, "-K")) g_kill = true;
    if (same_ignoring_case(cur.current, "-F")) g_force = true;
    if (same_ignoring_case(cur.current, "-J")) cmd.join = true;
    if (same_ignoring_case(cur.current, "-P")) g_line_sep = '\r';
    if (same_ignoring_case(cur.current, "-SYSOP")) g_sysop = true;
    if (same_ignoring_case(cur.current, "-X")) cmd.extract = true;
    if (same_ignoring_case(cur.current, "-Y")) g_assume_yes = true;
    if (same_ignoring_case(cur.current, "-FEC")) {
        cmd.fec_value = "";
        cmd.fec_percent = -1;
        if (cur.consume()) {
            cmd.fec_value = cur.current;
            if (read_number(cur.current, n)) cmd.fec_percent = bounded(n);
        }
    }
    if (same_ignoring_case(cur.current, "-ENCODE")) cmd.force_encode = true;
    if (same_ignoring_case(cur.current, "-NAME")) {
        cmd.short_name = "";
        if (cur.consume()) cmd.short_name = cur.current;
    }
    if (same_ignoring_case(cur.current, "--HELP") || same_ignoring_case(cur.current, "-H")) {
        cmd.help = true;
    }
    if (same_ignoring_case(cur.current, "--VERSION")) cmd.version = true;
}

// The percentage of -fec, checked before any operation starts: 0 (none) to 100.
bool fec_percent_valid(const CommandLine& cmd) {
    if (!cmd.fec_value) return true;
    if (cmd.fec_percent >= 0 && cmd.fec_percent <= static_cast<long long>(kMaxRecoveryPercent)) {
        return true;
    }
    std::printf("\a-fec '%s': give the recovery lines per 100 data lines, 0 to %u. Break.\n",
                cmd.fec_value->c_str(), kMaxRecoveryPercent);
    return false;
}

// The stem whose files the run reads and writes, as the operations name them: the safe,
// lower-case name part of the first name.
std::string family_stem(const std::string& name) {
    NameParts parts = split_path(name);
    fix_file_name(parts.name, parts.ext);
    if (parts.name.empty()) parts.name.push_back('_');
    return parts.name;
}

// Every operation but the extractor (which locks each stem it writes) works on the files of
// one stem and holds its lock; the encoder's file list belongs to the family of its own stem.
// The encoder writes under the short name of -name where one is given.
int hold_families(Operation operation, const CommandLine& cmd, StemLock& lock,
                  StemLock& list_lock) {
    if (operation == Operation::extract) return kSuccess;
    const bool renamed = operation == Operation::encode && cmd.short_name;
    const std::string stem = family_stem(renamed ? *cmd.short_name : *cmd.first);
    const std::string list_stem = family_stem(kFileListName);
    const bool list = operation == Operation::encode && g_file_list;
    const std::vector<std::string> extra = list && stem == list_stem
                                               ? std::vector<std::string>{kFileListName}
                                               : std::vector<std::string>{};
    if (const int held = hold_file_family(lock, stem, extra); held != kSuccess) return held;
    if (list && stem != list_stem) return hold_file_family(list_lock, list_stem, {kFileListName});
    return kSuccess;
}

// The stems of the part files among names (and of name itself, when it names one, since the
// extractor never writes the file it reads), each once, in order.
std::vector<std::string> part_file_stems(const std::string& name,
                                         const std::vector<std::string>& names) {
    std::vector<std::string> stems;
    std::vector<std::string> all = names;
    all.push_back(name);
    for (const std::string& n : all) {
        const NameParts parts = split_path(n);
        const std::optional<NamedKind> named = kind_of_extension(parts.ext);
        if (!named || named->row->kind != FileKind::part_file) continue;
        std::string stem = parts.name;
        std::string ext = parts.ext;
        fix_file_name(stem, ext);
        stem.insert(0, parts.drive + parts.dir);
        if (std::find(stems.begin(), stems.end(), stem) == stems.end()) stems.push_back(stem);
    }
    return stems;
}

// A received file given as a source (a joined upload, a saved message): its TAMIX files are
// cut out and decoded, as -x and decoding would, instead of being encoded over the parts.
int decode_received(const std::string& name, IndexInfo& info) {
    std::printf(
        "'%s' holds TAMIX files: they are cut out and decoded (-encode encodes the file "
        "itself).\n",
        name.c_str());
    std::vector<std::string> written;
    if (const int status = extract_from_log(name, std::nullopt, &written); status != kSuccess) {
        return status;
    }
    // What the run cut out is decoded beside it; the received file itself is never replaced.
    note_run_input(name, "received file");
    int result = kSuccess;
    for (const std::string& stem : part_file_stems(name, written)) {
        StemLock lock;
        int status = hold_file_family(lock, family_stem(stem), {});
        if (status == kSuccess) status = decode_and_correct(stem, info);
        if (result == kSuccess) result = status;
    }
    return result;
}

// The short name of -name must leave a name to travel under.
bool short_name_valid(const CommandLine& cmd) {
    if (!cmd.short_name || !cmd.short_name->empty()) return true;
    std::fputs("\a-name: give the short name the file travels under (8.3). Break.\n", stdout);
    return false;
}

int dispatch(const CommandLine& cmd, IndexInfo& info) {
    const std::string& first = *cmd.first;
    if (!fec_percent_valid(cmd) || !short_name_valid(cmd)) return kBadValue;
    const Operation operation = choose_operation(cmd);
    // Standard input is a log; nothing else is read from it.
    if (first == "-" && operation != Operation::extract) {
        std::fputs("\a\n'-' (standard input) is read by -x only: 'tamix - -x'. Break.\n", stdout);
        return kNotFound;
    }
    // The extractor and each decoding that follows take the locks of the stems they write.
    if (operation == Operation::encode && !cmd.force_encode && !is_error_report_name(first) &&
        holds_part_files(first)) {
        return decode_received(first, info);
    }
    StemLock lock;
    StemLock list_lock;
    if (const int held = hold_families(operation, cmd, lock, list_lock); held != kSuccess) {
        return held;
    }
    switch (operation) {
        case Operation::extract:
            return extract_from_log(first, cmd.second);
        case Operation::decode_and_correct:
            return decode_and_correct(first, info);
        case Operation::apply_part_files:
            return apply_corrections(first, {.source = SourceKind::part_files}, info);
        case Operation::apply_correction_files:
            return apply_corrections(first, {.source = SourceKind::correction_files}, info);
        case Operation::join:
            return join_report_series(cmd.first, cmd.second);
        case Operation::recreate_report:
            return recreate_error_report(first, info);
        case Operation::encode:
            break;
    }
    const unsigned fec = cmd.fec_value ? static_cast<unsigned>(cmd.fec_percent) : 0;
    return run_encoder(first, {.block_value = cmd.block_value,
                               .second = cmd.second,
                               .requested_part = cmd.requested_part,
                               .join = cmd.join,
                               .format_file = cmd.format_file,
                               .fec_percent = fec,
                               .short_name = cmd.short_name});
}

// The start-up steps after the arguments, then the one operation.
int start_operation(const CommandLine& cmd) {
    // A failed allocation ends the run here as anywhere: out_of_memory, exit code 12.
    auto probe = std::make_unique<char[]>(kStartupReserve);
    probe.reset();
    const auto info = std::make_unique<IndexInfo>();
    return dispatch(cmd, *info);
}

// True when the part files of name's stem lie beside it (.p01 or .tmx), or its metafile in
// the current directory, found as the decoder finds them.
bool encoding_beside(const std::string& name) {
    NameParts parts = split_path(name);
    fix_file_name(parts.name, parts.ext);
    const std::string base = parts.drive + parts.dir + parts.name;
    // Any part file: the recovery files rebuild parts that never arrived, part 1 too.
    for (unsigned n = 1; n <= static_cast<unsigned>(kMaxParts); ++n) {
        if (!file_missing(numbered_name(base, FileKind::part_file, n))) return true;
    }
    return !file_missing(kind_file_name(base, FileKind::part_file)) ||
           !file_missing(kind_file_name(parts.name, FileKind::metafile));
}

}  // namespace

std::span<const OptionRow> option_table() {
    return kOptions;
}

Operation choose_operation(const CommandLine& cmd) {
    const std::string& first = *cmd.first;
    if (cmd.extract) return Operation::extract;
    const std::string ext = split_path(first).ext;
    if (ext.empty()) return file_missing(first) ? Operation::decode_and_correct : Operation::encode;
    if (cmd.parts_as_corrections) return Operation::apply_part_files;
    // The row of the kind that the extension names says; -sysop decodes any other file.
    const NamedRun run = named_run(ext, cmd.join);
    if (run == NamedRun::join) return Operation::join;
    if (run == NamedRun::apply) return Operation::apply_correction_files;
    if (g_sysop) return Operation::decode_and_correct;
    switch (run) {
        case NamedRun::decode:
            return Operation::decode_and_correct;
        case NamedRun::decode_beside:
            return encoding_beside(first) ? Operation::decode_and_correct : Operation::encode;
        case NamedRun::recreate_report:
            return Operation::recreate_report;
        case NamedRun::extract:
            return Operation::extract;
        case NamedRun::make_corrections:  // the encoder makes a report's correction files
        case NamedRun::encode:
        case NamedRun::apply:
        case NamedRun::join:
            break;
    }
    return Operation::encode;
}

CommandLine parse_command_line(const std::vector<std::string>& args) {
    CommandLine cmd;
    for (size_t i = 0; i < args.size(); ++i) {
        const std::string& arg = args[i];
        // A lone "-" names standard input, where an operation reads it (-x).
        if (arg.empty() || arg[0] != '-' || arg == "-") {
            if (!cmd.first) {
                cmd.first = arg;
                continue;
            }
            if (!cmd.second) {
                cmd.second = arg;
                continue;
            }
        }
        if (arg[0] == '-' && !is_option_name(arg)) cmd.unknown.push_back(arg);
        ArgCursor cur{args, i, arg};
        run_option_tests(cur, cmd);
        i = cur.index;
    }
    return cmd;
}

int run_program(int argc, char** argv) {
    install_run_guards();
    reset_switches();
    if (!stdout_is_terminal()) {
        g_assume_yes = true;
        g_plain_output = true;
    }
    bool reset_attributes = false;
    int code = kSuccess;
    try {
        const CommandLine cmd = parse_command_line(std::vector<std::string>(argv + 1, argv + argc));
        if (cmd.version) {
            std::fputs("tamix version 2.10 (930427)\n", stdout);
            std::fflush(stdout);
            return kSuccess;
        }
        reset_attributes = print_banner();
        set_attributes_changed(reset_attributes);
        // What was mistyped is named, so that nobody finds out days later what was left out.
        for (const std::string& arg : cmd.unknown) {
            std::printf("'%s': no such option, ignored.\n", arg.c_str());
        }
        code = cmd.first && !cmd.help ? start_operation(cmd) : show_help();
    } catch (const Exit& e) {
        code = e.code;
    } catch (const std::bad_alloc&) {
        out_of_memory();
    }
    // The box leaves bold text on; switch it off so the user's shell is not left in bold.
    if (reset_attributes) std::fputs("\x1B[0m", stdout);
    std::fflush(stdout);
    return code;
}

}  // namespace tamix
