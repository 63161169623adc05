// The table of file kinds and the names it gives.
#include "code/file_kinds.hpp"

#include <cassert>
#include <cstdio>

#include "util/text.hpp"

namespace tamix {

namespace {

// Keeps one table of file kinds and answers from it both ways: from a kind to a file name, and
// from an extension back to its kind and number. find_row serves the first direction, under
// kind_file_name and numbered_name; kind_of_extension serves the second, under named_run and
// is_family_name. A kind with both a single file and a series has two rows, so lookups must say
// which form they want. Row order matters, because searches take the first match and the kill
// switch deletes in that order.
constexpr uint8_t kDecoded = kDecodedOnePart | kDecodedParts;

}  // namespace

// kind, extension, series, start, title, killed by, extracted, framing copied, named, joins
constexpr FileKindRow kRows[] = {
    {FileKind::part_file, "tmx", 0, "tm.", "",
     kDecodedOnePart | kDecodeIncompleteOnePart | kCorrected | kPartsIncomplete,
     ExtractedName::from_header, true, NamedRun::decode, false},
    {FileKind::part_file, "", 'p', "tm.", "",
     kDecodedParts | kDecodeIncompleteParts | kCorrected | kPartsIncomplete,
     ExtractedName::from_header, true, NamedRun::decode, false},
    {FileKind::joined_parts, "upl", 0, "", "", 0, ExtractedName::none, true, NamedRun::encode,
     false},
    {FileKind::metafile, "tmf", 0, "", "", 0, ExtractedName::none, true, NamedRun::recreate_report,
     false},
    {FileKind::correction_file, "cor", 0, "text.", ".COR",
     kDecoded | kCorrected | kCorrectionsIncomplete, ExtractedName::by_token, true, NamedRun::apply,
     false},
    {FileKind::correction_file, "", 'c', "text.", ".COR",
     kDecoded | kCorrected | kCorrectionsIncomplete, ExtractedName::by_token, true, NamedRun::apply,
     false},
    {FileKind::error_report, "err", 0, "text.", ".ERR", kDecoded | kCorrected,
     ExtractedName::by_token, true, NamedRun::make_corrections, true},
    // A numbered report is one received to join; named alone it is encoded as a file.
    {FileKind::error_report, "", 'e', "text.", ".ERR", kDecoded | kCorrected,
     ExtractedName::by_token, true, NamedRun::encode, true},
    {FileKind::info_file, "", 0, "info.", "", 0, ExtractedName::by_token, false, NamedRun::encode,
     false},
    // After the other kinds, so that the kill switch's scan of them (misses carried from one to
    // the next) stops where it did before recovery files were made.
    {FileKind::recovery_file, "", 'r', "rec.", "",
     kDecodedOnePart | kDecodedParts | kDecodeIncompleteOnePart | kDecodeIncompleteParts |
         kCorrected | kPartsIncomplete,
     ExtractedName::from_recovery_header, true, NamedRun::decode_beside, false},
    {FileKind::log, "x", 0, "", "", 0, ExtractedName::none, false, NamedRun::extract, false},
};

// A view of kRows fixed at compile time, so initialisers of static objects in other source files
// can already read it.
constinit const std::span<const FileKindRow> kFileKinds{kRows};

namespace {

const FileKindRow* find_row(FileKind kind, bool numbered) {
    for (const FileKindRow& row : kFileKinds) {
        // The two forms are told apart by which field is filled: for part_file, numbered picks the
        // row with 'p', otherwise the one with "tmx". info_file has neither, so both lookups give
        // null.
        if (row.kind == kind && (numbered ? row.series != 0 : !row.ext.empty())) return &row;
    }
    return nullptr;
}

}  // namespace

std::string_view kind_extension(FileKind kind) {
    const FileKindRow* row = find_row(kind, false);
    // Asking for a kind without a single-file row, such as recovery_file, stops a debug build;
    // with NDEBUG the result is an empty view.
    assert(row);
    return row ? row->ext : std::string_view();
}

std::string_view kind_title(FileKind kind) {
    const FileKindRow* row = find_row(kind, false);
    // Only correction_file and error_report have a title, so other kinds must not be passed here.
    assert(row && !row->title.empty());
    return row ? row->title : std::string_view();
}

bool has_series(FileKind kind) {
    return find_row(kind, true) != nullptr;
}

char series_letter(FileKind kind) {
    const FileKindRow* row = find_row(kind, true);
    assert(row);
    return row ? row->series : '\0';
}

std::string kind_file_name(std::string_view stem, FileKind kind) {
    return std::string(stem).append(".").append(kind_extension(kind));
}

std::string numbered_name(std::string_view stem, FileKind kind, unsigned long n) {
    return numbered_name(stem, series_letter(kind), n);
}

std::string numbered_name(std::string_view stem, char series, unsigned long n) {
    char ext[32];
    // The width is a minimum: 10 gives ".p0a" and 255 gives ".pff", but 256 gives ".p100", which
    // kind_of_extension does not read as a series. Keep n within kMaxSeriesNumber.
    std::snprintf(ext, sizeof ext, ".%c%02lx", series, n);
    return std::string(stem).append(ext);
}

std::optional<NamedKind> kind_of_extension(std::string_view ext) {
    if (!ext.starts_with('.')) return std::nullopt;
    ext.remove_prefix(1);
    for (const FileKindRow& row : kFileKinds) {
        if (!row.ext.empty() && same_ignoring_case(ext, row.ext)) return NamedKind{&row, 0};
        // Exactly a letter and two hex digits: "P0a" matches 'p' and gives 10. "err" cannot pass
        // as a number of series 'e', since 'r' is no hex digit.
        if (row.series != 0 && ext.size() == 3 && lower_ascii(ext[0]) == row.series &&
            hex_digit_value(ext[1]) >= 0 && hex_digit_value(ext[2]) >= 0) {
            return NamedKind{&row, parse_hex(ext.substr(1))};
        }
    }
    return std::nullopt;
}

NamedRun named_run(std::string_view ext, bool join) {
    if (const std::optional<NamedKind> named = kind_of_extension(ext)) {
        const FileKindRow& row = *named->row;
        // Tested before the row's own action, so with -j both "data.err" and "data.e02" are
        // joined; without it the first makes corrections and the second is encoded.
        if (join && row.joins) return NamedRun::join;
        // Only number 1 starts decoding a series: ".p01" decodes, while ".p02" and ".p00" are
        // encoded. ".tmx" has no series letter and passes.
        if (row.named == NamedRun::decode && row.series != 0 && named->number != 1) {
            return NamedRun::encode;
        }
        return row.named;
    }
    if (ext.starts_with('.')) ext.remove_prefix(1);
    for (const FileKindRow& row : kFileKinds) {
        // Reached only when no kind matched exactly. Comparing just the leading characters lets
        // "err1" count as "err"; a shorter "er" fails the comparison.
        if (row.named == NamedRun::make_corrections && !row.ext.empty() &&
            same_ignoring_case(ext.substr(0, row.ext.size()), row.ext)) {
            return NamedRun::make_corrections;
        }
    }
    return NamedRun::encode;
}

bool is_family_name(std::string_view name, std::string_view stem) {
    // The size test comes first so that the index stays inside name. The 4 is a point and three
    // characters, as in "data.p01" for "data"; the log's ".x" is shorter, so a log is never of the
    // family.
    if (name.size() != stem.size() + 4 || name[stem.size()] != '.') return false;
    return same_ignoring_case(name.substr(0, stem.size()), stem) &&
           kind_of_extension(name.substr(stem.size())).has_value();
}

}  // namespace tamix
