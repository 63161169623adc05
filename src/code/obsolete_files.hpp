// The kill switch: deleting the files of a stem that a finished decode or correction has
// made obsolete, as the table of file kinds says.
#pragma once

#include <initializer_list>
#include <string>
#include <string_view>
#include <vector>

#include "code/file_kinds.hpp"

namespace tamix {

// Where a block of deletion lines gets its empty lines: one before it and one after it (when
// anything was tried), only the one before (a block that another call closes), or only the
// one after.
enum class KillLayout { whole_block, opens_block, closes_block };

// Deletes the files of the kinds that the finished run (a KillRun) makes obsolete, in the
// order of the table, prefix + the name after stem; one block of deletion lines. The files
// named in keep (the result of the run, what it still needs) are never deleted, under
// whatever name they are met.
void kill_run_files(std::string_view stem, std::string_view prefix, KillRun run,
                    const std::vector<std::string>& keep);

// Deletes prefix + stem + "." + ext for three-letter extension stems, else (a series letter)
// the numbered series x01..xff, ending a series after a run of six misses (misses carry over from
// stem to stem); at most five stems, an empty one ends the list. keep as above; plain
// output names each file deleted.
void kill_obsolete_files(std::string_view stem, std::string_view prefix,
                         std::initializer_list<std::string_view> ext_stems, KillLayout layout,
                         const std::vector<std::string>& keep = {});

// Deletes the one obsolete file path with the same message and the same keep list.
void kill_obsolete_file(const std::string& path, const std::vector<std::string>& keep = {});

}  // namespace tamix
