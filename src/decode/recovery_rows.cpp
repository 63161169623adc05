// Recovery rows at the receiver: the recovery file's header and rows read through the channel,
// the lost lines of a part rebuilt from them, and the part checked against its check value.
#include "decode/recovery_rows.hpp"

#include <algorithm>
#include <array>
#include <cstdio>
#include <memory>
#include <vector>

#include "code/data_line_decode.hpp"
#include "code/encoded_line.hpp"
#include "code/erasure_code.hpp"
#include "code/line_accept.hpp"
#include "code/line_check.hpp"
#include "code/line_repair.hpp"
#include "code/recovery_format.hpp"
#include "util/file_stream.hpp"
#include "util/path_names.hpp"
#include "util/text.hpp"

namespace tamix {

namespace {

constexpr size_t kMaxLine = 80;
constexpr size_t kMarkPosition = 62;  // where framing lines keep 0xB0 0xB1 0xB2

// A line that may be the header with one character changed, lost or added: it begins with
// the start's first letters, or holds the mark pair where a header keeps it.
bool may_be_header(std::string_view line) {
    const std::string_view letters = kRecoveryStart.substr(1, 4);  // "go_r"
    const size_t marks = line.find("\xB0\xB1");
    return line.substr(0, 6).find(letters) != std::string_view::npos ||
           (marks != std::string_view::npos && marks >= kMarkPosition - 1 &&
            marks <= kMarkPosition + 1);
}

bool header_agrees(const RecoveryHeader& h, const RecoveryExpect& e, const KeptRows& kept) {
    return h.part == e.part && same_ignoring_case(h.short_name, e.short_name) &&
           h.length == e.length && h.lines_per_part == e.lines_per_part &&
           (h.stamp == 0 || e.stamp == 0 || h.stamp == e.stamp) &&
           (kept.row_count == 0 || kept.check == h.check);
}

// The header line and its fields: intact, or mended by one character, where several repairs
// fit the one that agrees with the decoding; or one whose damage lies in its two line CRC
// characters alone (one changed, lost or added), which no repair of the line mends: its check
// digit holds. Its fields must still agree with the decoding (the caller's to ask), and what
// its rows rebuild must match the check value it gives.
bool take_header(std::string& line, const RecoveryExpect& expect, const KeptRows& kept,
                 RecoveryHeader& header) {
    if (framing_line_intact(line)) return read_recovery_header(line, header);
    const std::vector<std::string> candidates = rebuild_candidates(line, LineKind::framing);
    for (const std::string& candidate : candidates) {
        RecoveryHeader fields;
        if (read_recovery_header(candidate, fields) && header_agrees(fields, expect, kept)) {
            line = candidate;
            header = std::move(fields);
            return true;
        }
    }
    if (!candidates.empty()) {
        line = candidates.front();
        return read_recovery_header(line, header);
    }
    const size_t chars = chars_before_end(line);
    return chars >= kLineChars - 2 && chars <= kLineChars + 1 && verify_check_digit(line) &&
           read_recovery_header(line, header);
}

// Adds row number with its bytes in its place, unless a copy of it is there already.
void keep_row(KeptRows& kept, unsigned number, const uint8_t* bytes) {
    const auto at = std::lower_bound(kept.numbers.begin(), kept.numbers.end(), number);
    if (at != kept.numbers.end() && *at == number) return;
    const auto index = at - kept.numbers.begin();
    kept.numbers.insert(at, static_cast<uint16_t>(number));
    kept.bytes.insert(kept.bytes.begin() + index * static_cast<long>(kBytesPerLine), bytes,
                      bytes + kBytesPerLine);
}

// The row lines up to the footer or the end of the text.
void collect_rows(ChannelReader& reader, unsigned rows, KeptRows& kept, std::string& line) {
    uint8_t bytes[kBytesPerLine];
    while (read_channel_line(line, kMaxLine, reader) && !line.empty()) {
        if (line.starts_with(kRecoveryStop)) break;
        // Framing and format-file lines begin with a blank, a row line never does.
        if (line[0] == ' ' || check_data_line(line) == DataVerdict::rejected) continue;
        const unsigned number = read_line_number_field(line).line_number;
        if (number >= rows) continue;
        decode_data_bytes(line, bytes);
        keep_row(kept, number, bytes);
    }
}

uint32_t check_of(const PartLines& part) {
    return part_check_value(part.bytes.data(), size_t{part.lines} * kBytesPerLine);
}

void clear_lines(PartLines& part, const std::bitset<512>& set) {
    for (unsigned j = 0; j < part.lines; ++j) {
        if (set[j]) std::fill_n(part.bytes.begin() + j * kBytesPerLine, kBytesPerLine, 0);
    }
}

// Rebuilds the lines of set from the rows, trusted only when the part then matches its check
// value; otherwise they are left as zeros.
bool rebuild_set(PartLines& part, const std::bitset<512>& set, const KeptRows& kept,
                 MendResult& result) {
    clear_lines(part, set);
    if (set.none() || set.count() > kept.numbers.size()) return false;
    std::array<bool, 512> lost{};
    for (unsigned j = 0; j < part.lines; ++j) lost[j] = set[j];
    std::vector<ReceivedRow> rows(kept.numbers.size());
    for (size_t i = 0; i < rows.size(); ++i) {
        rows[i] = {kept.numbers[i], kept.bytes.data() + i * kBytesPerLine};
    }
    const RebuildResult r =
        rebuild_lost_lines(part.bytes.first(size_t{part.lines} * kBytesPerLine),
                           std::span<const bool>(lost.data(), part.lines), rows);
    if (r.status != RebuildStatus::rebuilt || check_of(part) != kept.check) {
        clear_lines(part, set);
        return false;
    }
    result.rebuilt |= set;
    part.lost &= ~set;
    part.repaired &= ~set;
    return true;
}

}  // namespace

RecoveryRead collect_recovery_rows(ChannelReader& reader, const RecoveryExpect& expect,
                                   KeptRows& kept, uint32_t* stamp) {
    std::string line;
    RecoveryHeader header;
    bool found = false;
    bool refused = false;
    while (!found && read_channel_line(line, kMaxLine, reader) && !line.empty()) {
        if (!may_be_header(line)) continue;
        if (line.starts_with(kRecoveryStart.substr(1, 4))) line.insert(0, 1, ' ');
        found = take_header(line, expect, kept, header);
        refused = !found;
    }
    if (!found) return refused ? RecoveryRead::corrupted : RecoveryRead::no_header;
    if (!header_agrees(header, expect, kept)) return RecoveryRead::other_encoding;
    kept.part = header.part;
    kept.check = header.check;
    kept.row_count = std::max(kept.row_count, header.rows);
    if (stamp != nullptr && header.stamp != 0) *stamp = header.stamp;
    collect_rows(reader, header.rows, kept, line);
    return RecoveryRead::taken;
}

RecoveryRead read_recovery_file(const std::string& path, const RecoveryExpect& expect,
                                KeptRows& kept, uint32_t* stamp, bool line_start) {
    Stream in = open_stream(path, "rb");
    if (!in) return RecoveryRead::no_header;
    auto reader = std::make_unique<ChannelReader>();
    start_channel_reader(*reader, in, path);
    reader->print_notes = false;
    const RecoveryRead read = collect_recovery_rows(*reader, expect, kept, stamp);
    const char* why = read == RecoveryRead::corrupted        ? "its header is corrupted"
                      : read == RecoveryRead::other_encoding ? "it belongs to another encoding"
                                                             : nullptr;
    if (why != nullptr) {
        std::printf("%s'%s': recovery lines not used, %s.\n", line_start ? "" : "\n", path.c_str(),
                    why);
    }
    return read;
}

bool read_intact_recovery_header(const std::string& path, RecoveryHeader& header) {
    if (file_missing(path)) return false;
    Stream in = open_stream(path, "rb");
    if (!in) return false;
    auto reader = std::make_unique<ChannelReader>();
    start_channel_reader(*reader, in, path);
    reader->print_notes = false;
    std::string line;
    while (read_channel_line(line, kMaxLine, *reader) && !line.empty()) {
        if (line.starts_with(kRecoveryStart)) {
            return framing_line_intact(line) && read_recovery_header(line, header);
        }
    }
    return false;
}

MendResult mend_part(PartLines& part, const KeptRows& kept) {
    MendResult result;
    part.lines = std::min(part.lines, 512u);
    // A rebuild is taken only after the check value has confirmed the part.
    bool matches = false;
    if (part.lost.any()) {
        matches =
            rebuild_set(part, part.lost, kept, result) ||
            // Rows that disagree with the lines received may disagree with a line that
            // repair mended wrongly: rebuilt with those as lost too, the check value tells.
            (part.repaired.any() && rebuild_set(part, part.lost | part.repaired, kept, result));
        if (!matches) {
            clear_lines(part, part.lost);
            result.count = static_cast<unsigned>(result.rebuilt.count());
            return result;
        }
    }
    if (matches || check_of(part) == kept.check) {
        result.verified = true;
    } else {
        const std::bitset<512> suspects = part.repaired | result.rebuilt;
        if (suspects.none()) {
            result.mismatch = true;
            for (unsigned j = 0; j < part.lines; ++j) part.lost[j] = true;
            clear_lines(part, part.lost);
        } else if (!rebuild_set(part, suspects, kept, result)) {
            part.lost |= suspects;
            part.repaired &= ~suspects;
            result.rebuilt &= ~suspects;
        } else {
            result.verified = true;
        }
    }
    result.count = static_cast<unsigned>(result.rebuilt.count());
    return result;
}

RecoveryExpect recovery_expect(const IndexInfo& info, unsigned part) {
    return {part, info.short_name, static_cast<long>(info.file_length), info.lines_per_part,
            info.time_stamp};
}

const KeptRows* find_kept_rows(const IndexInfo& info, unsigned part) {
    const auto at = std::lower_bound(info.kept_rows.begin(), info.kept_rows.end(), part,
                                     [](const KeptRows& k, unsigned p) { return k.part < p; });
    return at != info.kept_rows.end() && at->part == part ? &*at : nullptr;
}

KeptRows& kept_rows_of(IndexInfo& info, unsigned part) {
    auto at = std::lower_bound(info.kept_rows.begin(), info.kept_rows.end(), part,
                               [](const KeptRows& k, unsigned p) { return k.part < p; });
    if (at == info.kept_rows.end() || at->part != part) {
        at = info.kept_rows.insert(at, KeptRows{});
        at->part = part;
    }
    return *at;
}

void drop_kept_rows(IndexInfo& info, unsigned part) {
    std::erase_if(info.kept_rows, [part](const KeptRows& k) { return k.part == part; });
}

void print_rows_rebuilt(long count) {
    if (count <= 0) return;
    std::printf("%ld line%s rebuilt from recovery lines.\n", count, count == 1 ? "" : "s");
}

}  // namespace tamix
