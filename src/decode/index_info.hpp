// The index info: the record of the file in hand, and its trailer behind the metafile data.
#pragma once

#include <array>
#include <bitset>
#include <cstdint>
#include <string>
#include <vector>

#include "util/file_stream.hpp"

namespace tamix {

inline constexpr uint32_t kMaxLineIndex = 130560;  // 255 parts x 512 lines
inline constexpr uint32_t kEndOfRuns = 0xFFFFFFFF;

// The recovery rows kept for a group of lines that still misses some (see recovery_format.hpp).
struct KeptRows {
    unsigned group = 0;             // below the layout's groups
    std::vector<uint16_t> numbers;  // rows of the group received, ascending
    std::vector<uint8_t> bytes;     // their 62 bytes each, in the same order
};

// What the recovery files of the file say, once one of them was taken.
struct RecoverySet {
    bool known = false;
    bool refused = false;  // its rows or its check value failed: never used again
    uint32_t check = 0;    // file_check_value of the file
    unsigned rows_per_group = 0;
};

inline constexpr unsigned kMaxKeptRows = 512;  // rows per group, and lines per group

struct IndexInfo {
    std::string short_name;  // lower case, at most 12 characters
    std::string long_name;   // at most 256 characters; the short name when there is none
    uint32_t file_length = 0;
    uint32_t time_stamp = 0;
    uint32_t lines_per_part = 0;
    std::array<uint32_t, kMaxLineIndex / 32> missing_lines{};  // bit k: line index k missing
    std::array<uint32_t, 8> missing_parts{};                   // bit p: part p holds one
    uint32_t missing_count = 0;
    RecoverySet recovery;
    std::vector<KeptRows> kept_rows;  // ascending by group, at most one entry a group
};

// Short and long name empty; length, stamp and lines per part 0; missing-line set and kept
// rows empty.
void reset_index_info(IndexInfo& info);

inline bool line_missing(const IndexInfo& info, uint32_t k) {
    return k < kMaxLineIndex && (info.missing_lines[k / 32] >> (k % 32) & 1U) != 0;
}
inline void set_line_missing(IndexInfo& info, uint32_t k) {
    if (k < kMaxLineIndex) info.missing_lines[k / 32] |= 1U << (k % 32);
}
inline void clear_line_missing(IndexInfo& info, uint32_t k) {
    if (k < kMaxLineIndex) info.missing_lines[k / 32] &= ~(1U << (k % 32));
}
inline bool part_missing(const IndexInfo& info, uint32_t p) {
    return p < 256 && (info.missing_parts[p / 32] >> (p % 32) & 1U) != 0;
}

// Sets the bits first..past_end - 1, whole words at once; nothing at or beyond the set's end.
void set_missing_run(IndexInfo& info, uint32_t first, uint32_t past_end);

// Calls action(first, past_end) for every run of the missing-line set, ascending.
template <class Action>
void for_each_missing_run(const IndexInfo& info, Action&& action) {
    uint32_t k = 0;
    for (;;) {
        while (k < kMaxLineIndex) {
            if (k % 32 == 0 && info.missing_lines[k / 32] == 0) {
                k += 32;
            } else if (line_missing(info, k)) {
                break;
            } else {
                ++k;
            }
        }
        if (k >= kMaxLineIndex) return;
        const uint32_t start = k;
        while (k < kMaxLineIndex) {
            if (k % 32 == 0 && info.missing_lines[k / 32] == 0xFFFFFFFF) {
                k += 32;
            } else if (!line_missing(info, k)) {
                break;
            } else {
                ++k;
            }
        }
        action(start, k);
    }
}

// Sets the missing-part bit of every part that holds a missing line (lines per part > 0).
void collect_missing_parts(IndexInfo& info);

// Replaces the trailer behind the record's file length: cuts the file there and writes the
// new one. The stream must be open for writing, not in append mode; the metafile itself is
// only ever written this way as a working copy that is renamed into place afterwards.
// A failed write ends the program through exit_write_failed.
void write_index_info(Stream& metafile, const IndexInfo& info);

// write_index_info on a file open as fd, past any stream: cuts it to the record's file length
// and writes the trailer there. False when it cannot be stored.
bool write_index_info_at(int fd, const IndexInfo& info);

// Fills info from the metafile's trailer and leaves the stream at offset 0. Returns 0, or 1
// after "No index info found." when there is no trailer or it is damaged (a run out of order
// or beyond the file, names longer than their fields, a cut-off trailer, lines per part 0 or
// above 512, a missing count that differs from the lines in the runs, or a section of kept
// rows that is cut off or holds a group or row beyond the file's).
int read_index_info(Stream& metafile, IndexInfo& info);

// After "Invalid index info.": what the user can do with a metafile that no run can use.
void print_metafile_way_out(const std::string& metafile_name);

}  // namespace tamix
