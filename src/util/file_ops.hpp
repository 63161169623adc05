// Deleting the files that a finished decode or correction has made obsolete.
#pragma once

#include <initializer_list>
#include <string_view>

namespace tamix {

// Deletes prefix + stem + "." + ext for three-letter extension stems, else the numbered
// series ext01..extff, ending a series after a run of six misses (misses carry over from
// stem to stem). layout_mode 0: newline before and after, 1: before only, 2: after only.
void kill_obsolete_files(std::string_view stem, std::string_view prefix,
                         std::initializer_list<std::string_view> ext_stems, int layout_mode);

}  // namespace tamix
