// Recovery rows at the receiver: collected from the recovery files beside the file, kept with
// it while it is incomplete, and used to rebuild its lost lines wherever they were lost, which
// the file's check value must then confirm.
#pragma once

#include <cstdint>
#include <functional>
#include <span>
#include <string>
#include <vector>

#include "code/channel_text.hpp"
#include "code/recovery_format.hpp"
#include "decode/index_info.hpp"
#include "util/input_files.hpp"

namespace tamix {

// What a recovery file must agree with: the decoding's values. A stamp of 0 is not known and
// agrees with any.
struct RecoveryExpect {
    std::string short_name;  // letter case ignored
    long length = 0;
    unsigned lines_per_part = 0;
    uint32_t stamp = 0;
};

RecoveryExpect recovery_expect(const IndexInfo& info);

enum class RecoveryRead {
    taken,           // header accepted; the rows wanted added to the kept ones
    no_header,       // no recovery header line in the text
    corrupted,       // a header that fails its checks and that no repair mends
    other_encoding,  // an intact header of another file number, file or encoding
};

// The rows a run still wants, group by group: as many as the group misses lines, and a few
// more to check them with.
struct RowWants {
    RecoveryLayout layout;
    std::vector<unsigned> wanted;  // per group
};

// Reads the text of recovery file number file: its header line (mended by one character where
// needed) must agree with expect and with info.recovery when that is known (else it becomes
// known from the header). Then every row line that passes the data line checks (after a
// repair where needed) and that wants asks for is added to info.kept_rows, the first copy of
// a row winning. stamp, when given, takes the header's.
RecoveryRead collect_recovery_rows(ChannelReader& reader, unsigned file,
                                   const RecoveryExpect& expect, IndexInfo& info, RowWants& wants,
                                   const std::function<void(RowWants&)>& prepare,
                                   uint32_t* stamp = nullptr);

// The header of the recovery file at path when it is intact (no mended line is trusted this
// far): for the decoder to check a damaged part header against. False when there is none.
bool read_intact_recovery_header(const std::string& path, RecoveryHeader& header);

// The data of the file being mended, behind a descriptor read with pread: the metafile or its
// working copy. writable gives the descriptor to write rebuilt lines to (the same file's,
// made writable at the first call); every line at its offset.
struct FileData {
    int fd = -1;
    std::function<int()> writable;
};

struct RecoveryMend {
    long rebuilt = 0;          // lines rebuilt and confirmed by the check value
    bool files_found = false;  // a recovery file of the stem lies beside
};

// Reads the recovery files path_stem.r01 ... that lie beside (noted in inputs), rebuilds the
// missing lines of info where the rows can, checks the file against its check value, and
// updates the missing-line set, the count and the kept rows. repaired (empty, or one flag per
// line) names lines that line repair mended: should the file not match, they are rebuilt too
// and checked again. Rows or a check value that fail are refused for good (info.recovery) and
// the files named; received lines are never changed but for a repaired line the check value
// confirms. line_start: the cursor stands at the start of a line.
RecoveryMend mend_from_recovery(IndexInfo& info, const std::string& path_stem, FileData data,
                                InputFiles* inputs, const std::vector<bool>& repaired,
                                bool line_start);

// How many more rows the kept ones need to rebuild every missing line (what the report asks
// for); 0 when no recovery set is known or it was refused.
long rows_short(const IndexInfo& info);

// Whether a recovery file of the stem lies beside.
bool recovery_files_beside(const std::string& path_stem);

// The message after the statistics: "N lines rebuilt from recovery lines.", nothing for 0.
void print_rows_rebuilt(long count);

}  // namespace tamix
