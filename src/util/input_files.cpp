// The files a run reads, compared with its outputs by device and inode.
#include "util/input_files.hpp"

#include <cstdio>
#include <optional>

#include "util/system.hpp"

namespace tamix {

// The identity is taken now, so a later rename does not matter. Only the pointer role is stored,
// so its text must outlive the list.
void note_input(InputFiles& inputs, const std::string& path, const char* role) {
    struct stat st {};
    if (stat(path.c_str(), &st) != 0) return;
    inputs.files.push_back({path, role, st.st_dev, st.st_ino});
}

// A closed stream has fd -1, for which fd_info gives nothing, and no entry is added.
void note_input(InputFiles& inputs, const std::string& path, const char* role, const Stream& s) {
    const std::optional<FileInfo> info = fd_info(s.fd);
    if (!info) return;
    inputs.files.push_back(
        {path, role, static_cast<dev_t>(info->id.dev), static_cast<ino_t>(info->id.ino)});
}

namespace {

// Shared by the whole process: note_run_input adds to it, and input_at searches it whichever list
// it is given.
InputFiles g_run_inputs;

}  // namespace

void note_run_input(const std::string& path, const char* role) {
    note_input(g_run_inputs, path, role);
}

// The result points into one of the vectors, so noting another input in that list may leave it
// dangling.
const InputFile* input_at(const InputFiles& inputs, const std::string& output) {
    struct stat st {};
    if (stat(output.c_str(), &st) != 0) return nullptr;
    // The caller's list comes first, so its name and role are the ones reported for a file in
    // both.
    for (const InputFiles* list : {&inputs, static_cast<const InputFiles*>(&g_run_inputs)}) {
        for (const InputFile& input : list->files) {
            if (input.dev == st.st_dev && input.ino == st.st_ino) return &input;
        }
    }
    return nullptr;
}

void print_input_clash(const std::string& output, const InputFile& input, const char* end) {
    std::printf("\a'%s' would be written over the %s '%s' that this run reads.%s", output.c_str(),
                input.role, input.name.c_str(), end);
}

bool same_file(const std::string& name, const Stream& s) {
    const std::optional<FileInfo> x = file_info(name);
    const std::optional<FileInfo> y = x ? fd_info(s.fd) : std::nullopt;
    return x && y && x->id == y->id;
}

// Has to run before the outputs are opened for writing, as that truncates them. Stops at the first
// clash, so one message at most is printed.
bool outputs_spare_inputs(const InputFiles& inputs, const std::vector<std::string>& outputs) {
    for (const std::string& output : outputs) {
        if (const InputFile* input = input_at(inputs, output)) {
            print_input_clash(output, *input);
            return false;
        }
    }
    return true;
}

}  // namespace tamix
