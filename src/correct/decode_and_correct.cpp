// The driver behind a bare name, ".tmx" and ".p01": decodes the part files, or completes an
// existing metafile from them, then applies a waiting correction file.
#include "correct/decode_and_correct.hpp"

#include "code/file_kinds.hpp"
#include "correct/apply_corrections.hpp"
#include "decode/decode_run.hpp"
#include "util/exit_code.hpp"
#include "util/path_names.hpp"

namespace tamix {

int decode_and_correct(const std::string& name, IndexInfo& info) {
    NameParts parts = split_path(name);
    const std::string base = parts.drive + parts.dir + parts.name;
    // The correction file is found as the decoder finds the part files: by the safe,
    // lower-case stem, in the directory of the name given.
    fix_file_name(parts.name, parts.ext);
    const std::string correction_name =
        kind_file_name(parts.drive + parts.dir + parts.name, FileKind::correction_file);
    const bool waiting = !file_missing(correction_name);

    int result = decode_parts(name, {.correction_waiting = waiting}, info);
    bool part_pass_ran = false;
    if (result == kMetafileExists) {
        // With a metafile in place the part files come first; the correction file only
        // when lines are still missing afterwards.
        const int pass = apply_corrections(
            kind_file_name(base, FileKind::metafile),
            {.source = SourceKind::part_files,
             .mode = waiting ? CallMode::parts_before_correction : CallMode::alone},
            info);
        // Lines still missing, with or without a report: the correction file comes next.
        if (pass != kCorrectIncomplete && pass != kReportNotWritten) return pass;
        result = kDecodeIncomplete;
        part_pass_ran = true;
    }
    // The metafile is there even when its report could not be written; the correction file
    // brings a new one.
    if ((result == kDecodeIncomplete || result == kReportNotWritten) && waiting) {
        return apply_corrections(
            correction_name,
            {.source = SourceKind::correction_files,
             .mode = part_pass_ran ? CallMode::correction_after_parts : CallMode::alone},
            info);
    }
    return result;
}

}  // namespace tamix
