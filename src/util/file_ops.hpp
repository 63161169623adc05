// Deleting obsolete files, copying and replacing files, deleting an unfinished output.
#pragma once

#include <cstdint>
#include <initializer_list>
#include <string>
#include <string_view>
#include <vector>

#include "util/file_stream.hpp"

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

// Copies source byte for byte into destination and sets its time stamp when stamp is not 0.
// A failed write prints "Fatal error. Can't write" and throws Exit{1}. Returns 0, or 2 when
// the source or the destination cannot be opened (with a message).
int copy_file(const std::string& destination, const std::string& source, uint32_t stamp);

// Makes source become destination: rename, else copy and delete; sets the stamp when not 0.
// The destination is only removed once the source is known to take its place.
void replace_file(const std::string& destination, const std::string& source, uint32_t stamp);

// Closes both streams (when given) and deletes the unfinished output (when named).
void close_and_delete(Stream* input, Stream* output, const std::string& output_name);

}  // namespace tamix
