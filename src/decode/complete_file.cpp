// The complete data of a decode or a correction under the file's name, or kept as a metafile
// that a later run completes.
#include "decode/complete_file.hpp"

#include <cstdio>
#include <optional>

#include "util/exit_code.hpp"
#include "util/file_stamp.hpp"
#include "util/file_system.hpp"
#include "util/overwrite_query.hpp"
#include "util/path_names.hpp"
#include "util/switches.hpp"
#include "util/text.hpp"

namespace tamix {

namespace {

constexpr size_t kNameMax = 12;

// The data stays whole as the metafile, with index info that lists no missing line, so that
// `tamix stem.tmf -c` writes the file once a name can take it. False when even that fails.
bool keep_as_metafile(OutputFile& out, const std::string& meta_name, const IndexInfo& info) {
    if (!write_index_info_at(out.fd, info) || !commit_output_as(out, meta_name)) {
        std::fputs("\a\nWrite error! The complete file could not be kept either.\n", stdout);
        return false;
    }
    std::printf(
        "\nThe file is complete; its data is kept whole in the metafile '%s'.\n"
        "'tamix %s -c' writes it once its name can be written.\n",
        meta_name.c_str(), meta_name.c_str());
    return true;
}

// Asks for another name where a user can answer; false where nobody can.
bool another_name(std::string& name) {
    if (overwrite_assumed()) return false;
    ask_new_name(name, kNameMax);
    return true;
}

bool commit_or_ask(OutputFile& out, std::string& name, const InputFiles& inputs) {
    bool asked = false;
    for (;;) {
        if (const InputFile* input = input_at(inputs, name)) {
            print_input_clash(name, *input, "\n");
            if (!another_name(name)) return false;
            asked = false;
            continue;
        }
        // A new name typed at the question is checked against the inputs before it is used.
        if (!asked) {
            const std::string before = name;
            query_overwrite(nullptr, name, true, kNameMax);
            asked = true;
            if (name != before) continue;
        }
        if (commit_output_as(out, name)) return true;
        if (!another_name(name)) return false;
        asked = false;
    }
}

}  // namespace

bool commit_complete_file(OutputFile& out, std::string& name, const std::string& meta_name,
                          const IndexInfo& info, const InputFiles& inputs) {
    try {
        if (commit_or_ask(out, name, inputs)) return true;
    } catch (const Exit& e) {
        if (e.code == kUserBreak) keep_as_metafile(out, meta_name, info);
        throw;
    }
    keep_as_metafile(out, meta_name, info);
    return false;
}

namespace {

bool completed_as(const std::string& name, long length, uint32_t stamp) {
    const std::optional<FileInfo> info = file_info(name);
    return info && info->type == FileType::regular && info->size == length &&
           (stamp == 0 || get_file_stamp(name) == stamp);
}

}  // namespace

std::string completed_file_here(std::string_view short_name, long length, uint32_t stamp) {
    const std::string wanted = lower_case(std::string(short_name));
    const std::string plain = safe_file_name(wanted);
    if (completed_as(plain, length, stamp)) return plain;
    for (const std::string& name : directory_names("")) {
        if (short_name_of(name) == wanted && completed_as(name, length, stamp)) return name;
    }
    return {};
}

}  // namespace tamix
