// Recovery rows at the receiver: collected from a part's recovery file, kept with the part,
// and used to rebuild its lost lines, which the part's check value must then confirm.
#pragma once

#include <bitset>
#include <cstdint>
#include <span>
#include <string>

#include "code/channel_text.hpp"
#include "code/recovery_format.hpp"
#include "decode/index_info.hpp"

namespace tamix {

// What the recovery file of a part must agree with: the decoding's values. A stamp of 0 is
// not known and agrees with any.
struct RecoveryExpect {
    unsigned part = 0;
    std::string short_name;  // letter case ignored
    long length = 0;
    unsigned lines_per_part = 0;
    uint32_t stamp = 0;
};

// What the recovery file of part must agree with, from the decoding's index info.
RecoveryExpect recovery_expect(const IndexInfo& info, unsigned part);

enum class RecoveryRead {
    taken,           // header accepted; its rows added to kept
    no_header,       // no recovery header line in the text
    corrupted,       // a header that fails its checks and that no repair mends
    other_encoding,  // an intact header of another part, file or encoding
};

// Reads a recovery file's text: its header line (mended by one character where needed) must
// agree with expect and, when kept already holds rows, with its check value. Then every row
// line that passes the data line checks (after a repair where needed) with a number below the
// header's row count is added to kept, the first copy of a row winning. Sets kept.part, check
// and row_count (the largest seen) on acceptance; stamp, when given, takes the header's.
RecoveryRead collect_recovery_rows(ChannelReader& reader, const RecoveryExpect& expect,
                                   KeptRows& kept, uint32_t* stamp = nullptr);

// Opens path and collects its rows as collect_recovery_rows does; no_header when it cannot be
// opened. Prints a line for a file refused (corrupted or of another encoding), after a line end
// when line_start is false.
RecoveryRead read_recovery_file(const std::string& path, const RecoveryExpect& expect,
                                KeptRows& kept, uint32_t* stamp, bool line_start);

// The header of the recovery file at path when it is intact (no mended line is trusted this
// far): for the decoder to check a damaged part header against. False when there is none.
bool read_intact_recovery_header(const std::string& path, RecoveryHeader& header);

// One part in hand: its lines, 62 bytes each (the file's short last line zero-padded), the
// lines missing, and the lines line repair mended, which the check value has to confirm.
struct PartLines {
    std::span<uint8_t> bytes;  // lines x 62
    unsigned lines = 0;        // 1 to 512
    std::bitset<512> lost;
    std::bitset<512> repaired;
};

struct MendResult {
    std::bitset<512> rebuilt;  // lines written from rows, now in bytes
    unsigned count = 0;        // of them
    bool verified = false;     // the part is complete and matches its check value
    bool mismatch = false;     // complete, with no suspect line, yet not matching: all lost
};

// Rebuilds the part's lost lines from kept's rows when the rows confirm each other or the check
// value confirms the part; verifies a complete part, and on a mismatch takes its repaired and
// rebuilt lines for lost and rebuilds them in turn, or leaves them lost (zeros in bytes).
// With a mismatch and no suspect the whole part is lost. part.lost tells what stays missing.
MendResult mend_part(PartLines& part, const KeptRows& kept);

// The entry of part in info.kept_rows; nullptr when there is none.
const KeptRows* find_kept_rows(const IndexInfo& info, unsigned part);

// The entry of part in info.kept_rows, made in its place when there is none.
KeptRows& kept_rows_of(IndexInfo& info, unsigned part);

// Drops the entry of part, when there is one.
void drop_kept_rows(IndexInfo& info, unsigned part);

// The message after the statistics: "N lines rebuilt from recovery lines.", nothing for 0.
void print_rows_rebuilt(long count);

}  // namespace tamix
