// Deleting the files that a finished decode or correction has made obsolete.
#pragma once

#include <initializer_list>
#include <string>
#include <string_view>
#include <vector>

namespace tamix {

// Deletes prefix + stem + "." + ext for three-letter extension stems, else the numbered
// series ext01..extff, ending a series after a run of six misses (misses carry over from
// stem to stem). layout_mode 0: newline before and after, 1: before only, 2: after only.
// The files named in keep (the result of the run, what it still needs) are never deleted,
// under whatever name they are met. Plain output names each file deleted.
void kill_obsolete_files(std::string_view stem, std::string_view prefix,
                         std::initializer_list<std::string_view> ext_stems, int layout_mode,
                         const std::vector<std::string>& keep = {});

// Deletes the one obsolete file path with the same message and the same keep list.
void kill_obsolete_file(const std::string& path, const std::vector<std::string>& keep = {});

}  // namespace tamix
