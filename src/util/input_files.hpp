// The files a run reads, known by device and inode, so that no output of the run is written
// over one of them, whatever names the two go by.
#pragma once

#include <string>
#include <vector>

#include "util/file_stream.hpp"
#include "util/file_system.hpp"
#include "util/system.hpp"

namespace tamix {

struct InputFile {
    std::string name;  // as the run names it
    const char* role;  // what it is to the run: "source file", "format file" ...
    dev_t dev = 0;
    ino_t ino = 0;
};

struct InputFiles {
    std::vector<InputFile> files;
};

// Notes path as a file this run reads; nothing when it cannot be found.
void note_input(InputFiles& inputs, const std::string& path, const char* role);

// note_input for the file open in s under path: the file read, whatever path names by now.
void note_input(InputFiles& inputs, const std::string& path, const char* role, const Stream& s);

// Notes path as a file that the whole run reads, beside those its operation notes (the
// received file whose TAMIX files the run cut out and now decodes).
void note_run_input(const std::string& path, const char* role);

// The input that writing output would replace (output names one of them or a file of the
// whole run, through a link or a second name too), or nullptr. An output that does not exist
// yet replaces nothing.
const InputFile* input_at(const InputFiles& inputs, const std::string& output);

// "'output' would be written over the <role> '<name>' that this run reads.", then end.
void print_input_clash(const std::string& output, const InputFile& input,
                       const char* end = " Break.\n");

// True when name names the file open in s.
bool same_file(const std::string& name, const Stream& s);

// input_at for every output, with the message for the first that clashes. True when none.
bool outputs_spare_inputs(const InputFiles& inputs, const std::vector<std::string>& outputs);

}  // namespace tamix
