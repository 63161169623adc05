// The kinds of file that TAMIX writes and reads, one row each: how a file of the kind is named
// after its stem, how it is framed, which runs delete it with the kill switch, how the
// extractor finds it in a log, and what a run does with one named on the command line. Adding
// a kind is adding a row here, and its reader and writer.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>

namespace tamix {

enum class FileKind : uint8_t {
    part_file,        // the encoded parts: stem.tmx alone, or stem.p01 ... stem.pff
    recovery_file,    // the recovery rows of one part: stem.r01 ... stem.rff (-fec)
    joined_parts,     // every part in one file for upload (-j)
    metafile,         // the decoded bytes so far, with the index info behind them
    error_report,     // the lines still missing, for the sender
    correction_file,  // the lines a report asked for, re-encoded
    info_file,        // text framed for the extractor, with no name form of its own
    log,              // a terminal log or mailbox saved as .x, that the files are cut out of
};

// The runs after which the kill switch deletes files of a kind (bits of FileKindRow::killed_by).
enum KillRun : uint8_t {
    kDecodedOnePart = 1 << 0,           // decoding complete, from a single part (.tmx)
    kDecodedParts = 1 << 1,             // decoding complete, from numbered part files
    kDecodeIncompleteOnePart = 1 << 2,  // decoding incomplete, from a single part
    kDecodeIncompleteParts = 1 << 3,    // decoding incomplete, from numbered part files
    kCorrected = 1 << 4,                // correction complete
    kCorrectionsIncomplete = 1 << 5,    // correction files applied, lines still missing
    kPartsIncomplete = 1 << 6,          // part files applied (-c), lines still missing
};

// How the extractor names a file of the kind that it cuts out of a log.
enum class ExtractedName : uint8_t {
    none,         // never cut out of a log
    from_header,  // the stem of the short name in its header, .tmx for a single part or .pXX
    from_recovery_header,  // the stem of the short name in its header, and .rXX after the
                           // part's number, which the header gives before the name
    by_token,              // the word after the start line's kind, numbered in the kind's series
                           // (.e01 ...) when that name is taken
};

// What a run does with a file of the kind named on the command line (without -x and -c).
enum class NamedRun : uint8_t {
    encode,            // encoded as any other file
    decode,            // its encoding decoded: the one part, or of a series the first only
                       // (later parts are encoded)
    decode_beside,     // its encoding decoded when the encoding lies beside it, else encoded
    apply,             // applied to the metafile, with -sysop too
    make_corrections,  // the correction files it asks for made (by the encoder)
    recreate_report,   // the error report written again from it
    extract,           // the files cut out of it
    join,              // joined with the rest of its series (a kind that joins, with -j)
};

struct FileKindRow {
    FileKind kind;
    std::string_view ext;    // the one file of the kind: stem + "." + ext; empty for a series
    char series;             // a numbered series stem + ".x01" ... ".xff": its letter, else 0
    std::string_view start;  // its start line begins " go_" + start ("tm.", "text.", "info.")
    std::string_view title;  // what its start line holds besides, where start is shared
    uint8_t killed_by;       // KillRun bits
    ExtractedName extracted;
    bool framing_copied;  // the extractor copies the start and stop lines too
    NamedRun named;       // what a run does with a file of the kind named
    bool joins;           // with -j a file of the kind is joined with its series
};

// The rows, in the order in which the kill switch deletes them.
extern const std::span<const FileKindRow> kFileKinds;

// The file that lists an encoding's parts ("3 FILE"), written with -#.
inline constexpr char kFileListName[] = "tamix.fls";

// Numbered series run from 01 to ff.
inline constexpr unsigned kMaxSeriesNumber = 255;

// The one file of kind named after stem (which may begin with a directory): "data.tmx",
// "data.tmf", "data.upl", "data.cor", "data.err".
std::string kind_file_name(std::string_view stem, FileKind kind);

// The extension of that one file, without its point: "tmx", "tmf" ...
std::string_view kind_extension(FileKind kind);

// What the start line of a file of kind holds after its stem: ".ERR", ".COR".
std::string_view kind_title(FileKind kind);

// True when kind has a numbered series; its letter: 'p', 'r', 'c' or 'e'.
bool has_series(FileKind kind);
char series_letter(FileKind kind);

// Number n of the numbered series of kind (or of the series letter), named after stem:
// "data.p01", "data.c0a", "data.eff"; at least two lower-case hexadecimal digits.
std::string numbered_name(std::string_view stem, FileKind kind, unsigned long n);
std::string numbered_name(std::string_view stem, char series, unsigned long n);

// The row of an extension (with its point, as split_path gives it; letter case ignored) and,
// for a numbered series, the number: ".tmx", ".P0a". Nothing for an extension of no kind.
struct NamedKind {
    const FileKindRow* row;
    unsigned number;  // 0 for the one file of a kind
};
std::optional<NamedKind> kind_of_extension(std::string_view ext);

// What a run does with a file named on the command line, by its extension (with its point, as
// split_path gives it; letter case ignored); join: -j was given. An extension of no kind that
// begins with that of a kind that makes corrections does so too (a report saved as
// "qsl.err1"); any other is encoded.
NamedRun named_run(std::string_view ext, bool join);

// True when name is one of the files named after stem that runs read, write or delete with
// the kill switch: stem + the extension of a kind, or of a numbered series. Letter case is
// ignored, as some file systems ignore it.
bool is_family_name(std::string_view name, std::string_view stem);

}  // namespace tamix
