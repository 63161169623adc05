// Recovery rows at the receiver: the recovery files' headers and rows read through the channel,
// the lost lines of the file rebuilt from them group by group, and the file checked against
// its check value.
#include "decode/recovery_rows.hpp"

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstdio>
#include <map>
#include <memory>
#include <vector>

#include "code/data_line_decode.hpp"
#include "code/encoded_line.hpp"
#include "code/erasure_code.hpp"
#include "code/file_kinds.hpp"
#include "code/line_accept.hpp"
#include "code/line_check.hpp"
#include "code/line_repair.hpp"
#include "code/recovery_format.hpp"
#include "util/exit_code.hpp"
#include "util/file_stream.hpp"
#include "util/file_system.hpp"
#include "util/path_names.hpp"
#include "util/text.hpp"

namespace tamix {

namespace {

constexpr size_t kMaxLine = 80;
constexpr size_t kMarkPosition = 62;  // where framing lines keep 0xB0 0xB1 0xB2
// Rows kept beyond a group's lost lines: they check a rebuild, and with them a bad row is
// found by leaving one row out at a time.
constexpr unsigned kSurplusRows = 4;
constexpr size_t kBatchBytes = size_t{1} << 20;  // group lines held at once
// Where the kept rows are many (the largest file at -fec 100 with nearly every line lost), a
// quarter of that: more passes over the data, and the run stays under 12 MB.
constexpr size_t kLeanBatchBytes = kBatchBytes / 4;
constexpr size_t kManyKeptRowBytes = size_t{6} << 20;
constexpr size_t kChunkLines = 512;  // lines read at a time

// A line that may be the header with one character changed, lost or added: it begins with
// the start's first letters, or holds the mark pair where a header keeps it.
bool may_be_header(std::string_view line) {
    const std::string_view letters = kRecoveryStart.substr(1, 4);  // "go_r"
    const size_t marks = line.find("\xB0\xB1");
    return line.substr(0, 6).find(letters) != std::string_view::npos ||
           (marks != std::string_view::npos && marks >= kMarkPosition - 1 &&
            marks <= kMarkPosition + 1);
}

bool header_agrees(const RecoveryHeader& h, unsigned file, const RecoveryExpect& e,
                   const RecoverySet& set) {
    return h.file == file && same_ignoring_case(h.short_name, e.short_name) &&
           h.length == e.length && h.lines_per_part == e.lines_per_part &&
           (h.stamp == 0 || e.stamp == 0 || h.stamp == e.stamp) &&
           recovery_layout(h.length, h.lines_per_part, h.rows_per_group).files >= file &&
           (!set.known || (set.check == h.check && set.rows_per_group == h.rows_per_group));
}

// The header line and its fields: intact, or mended by one character, where several repairs
// fit the one that agrees with the decoding; or one whose damage lies in its two line CRC
// characters alone (one changed, lost or added), which no repair of the line mends: its check
// digit holds. Its fields must still agree with the decoding (the caller's to ask), and what
// its rows rebuild must match the check value it gives.
bool take_header(std::string& line, unsigned file, const RecoveryExpect& expect,
                 const RecoverySet& set, RecoveryHeader& header) {
    if (framing_line_intact(line)) return read_recovery_header(line, header);
    const std::vector<std::string> candidates = rebuild_candidates(line, LineKind::framing);
    for (const std::string& candidate : candidates) {
        RecoveryHeader fields;
        if (read_recovery_header(candidate, fields) && header_agrees(fields, file, expect, set)) {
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

// The entry of group in info.kept_rows, made in its place when there is none.
KeptRows& kept_rows_of(IndexInfo& info, unsigned group) {
    auto at = std::lower_bound(info.kept_rows.begin(), info.kept_rows.end(), group,
                               [](const KeptRows& k, unsigned g) { return k.group < g; });
    if (at == info.kept_rows.end() || at->group != group) {
        at = info.kept_rows.insert(at, KeptRows{});
        at->group = group;
    }
    return *at;
}

const KeptRows* find_kept_rows(const IndexInfo& info, unsigned group) {
    const auto at = std::lower_bound(info.kept_rows.begin(), info.kept_rows.end(), group,
                                     [](const KeptRows& k, unsigned g) { return k.group < g; });
    return at != info.kept_rows.end() && at->group == group ? &*at : nullptr;
}

// Adds row number with its bytes in its place, unless a copy of it is there already.
bool keep_row(KeptRows& kept, unsigned number, const uint8_t* bytes) {
    const auto at = std::lower_bound(kept.numbers.begin(), kept.numbers.end(), number);
    if (at != kept.numbers.end() && *at == number) return false;
    const auto index = at - kept.numbers.begin();
    kept.numbers.insert(at, static_cast<uint16_t>(number));
    kept.bytes.insert(kept.bytes.begin() + index * static_cast<long>(kBytesPerLine), bytes,
                      bytes + kBytesPerLine);
    return true;
}

// The row lines up to the footer or the end of the text.
void collect_rows(ChannelReader& reader, unsigned file, IndexInfo& info, RowWants& wants,
                  std::string& line) {
    const RecoveryLayout& layout = wants.layout;
    const unsigned first = first_file_row(layout, file);
    const unsigned rows = first_file_row(layout, file + 1) - first;
    uint8_t bytes[kBytesPerLine];
    while (read_channel_line(line, kMaxLine, reader) && !line.empty()) {
        if (line.starts_with(kRecoveryStop)) break;
        // Framing and format-file lines begin with a blank, a row line never does.
        if (line[0] == ' ' || check_data_line(line) == DataVerdict::rejected) continue;
        const unsigned number = read_line_number_field(line).line_number;
        if (number >= rows) continue;
        const unsigned t = first + number;
        const unsigned group = t % layout.groups;
        if (group >= wants.wanted.size() || wants.wanted[group] == 0) continue;
        decode_data_bytes(line, bytes);
        KeptRows& kept = kept_rows_of(info, group);
        const size_t room = kept.numbers.size() + wants.wanted[group];
        if (kept.numbers.capacity() < room) {
            // As many as are wanted, once: a group's rows never take twice their room.
            kept.numbers.reserve(room);
            kept.bytes.reserve(room * kBytesPerLine);
        }
        if (keep_row(kept, t / layout.groups, bytes)) --wants.wanted[group];
    }
}

std::string recovery_name(const std::string& path_stem, unsigned file) {
    return numbered_name(path_stem, FileKind::recovery_file, file);
}

RecoveryRead read_recovery_file(const std::string& path, unsigned file,
                                const RecoveryExpect& expect, IndexInfo& info, RowWants& wants,
                                const std::function<void(RowWants&)>& prepare, uint32_t* stamp,
                                bool line_start) {
    Stream in = open_stream(path, "rb");
    if (!in) return RecoveryRead::no_header;
    auto reader = std::make_unique<ChannelReader>();
    start_channel_reader(*reader, in, path);
    reader->print_notes = false;
    const RecoveryRead read =
        collect_recovery_rows(*reader, file, expect, info, wants, prepare, stamp);
    const char* why = read == RecoveryRead::corrupted        ? "its header is corrupted"
                      : read == RecoveryRead::other_encoding ? "it belongs to another encoding"
                                                             : nullptr;
    if (why != nullptr) {
        std::printf("%s'%s': recovery lines not used, %s.\n", line_start ? "" : "\n", path.c_str(),
                    why);
    }
    return read;
}

// Before any set is known: the check value and rows per group that most intact headers of
// the files beside carry, so that one foreign file cannot outvote the others by coming first.
void choose_set(const std::vector<unsigned>& files, const std::string& path_stem,
                const RecoveryExpect& expect, RecoverySet& set) {
    std::map<std::pair<uint32_t, unsigned>, unsigned> votes;
    std::pair<uint32_t, unsigned> best{};
    unsigned most = 0;
    for (const unsigned file : files) {
        RecoveryHeader h;
        if (!read_intact_recovery_header(recovery_name(path_stem, file), h) ||
            !header_agrees(h, file, expect, set)) {
            continue;
        }
        const std::pair<uint32_t, unsigned> key{h.check, h.rows_per_group};
        if (++votes[key] > most) {
            most = votes[key];
            best = key;
        }
    }
    if (most == 0) return;
    set.known = true;
    set.check = best.first;
    set.rows_per_group = best.second;
}

// The lines of a batch of groups, gathered from the data in one pass.
struct GroupBatch {
    unsigned first_group = 0;
    unsigned groups = 0;
    unsigned stride = 0;  // lines per group held: the largest group's
    std::vector<uint8_t> bytes;
};

// The bytes at offset of the working file; a file that cannot give them ends the run.
void read_bytes_at(int fd, uint8_t* out, size_t size, long offset) {
    if (!read_at(fd, out, size, offset)) exit_write_failed();
}

void write_bytes_at(int fd, const uint8_t* bytes, size_t size, long offset) {
    if (!write_at(fd, bytes, size, offset)) exit_write_failed();
}

// Calls action(k, bytes62) for every line of the file, in order, the short last line
// zero-padded.
template <class Action>
void for_each_line(int fd, long length, Action&& action) {
    std::vector<uint8_t> chunk(kChunkLines * kBytesPerLine);
    const auto lines = static_cast<unsigned>((length + kBytesPerLine - 1) / kBytesPerLine);
    for (unsigned k = 0; k < lines;) {
        const unsigned n = std::min<unsigned>(kChunkLines, lines - k);
        const long offset = static_cast<long>(k) * static_cast<long>(kBytesPerLine);
        const size_t size = std::min<size_t>(size_t{n} * kBytesPerLine, length - offset);
        std::fill(chunk.begin(), chunk.end(), 0);
        read_bytes_at(fd, chunk.data(), size, offset);
        for (unsigned i = 0; i < n; ++i) action(k + i, chunk.data() + size_t{i} * kBytesPerLine);
        k += n;
    }
}

void gather(GroupBatch& batch, const RecoveryLayout& layout, int fd, long length) {
    batch.bytes.assign(size_t{batch.groups} * batch.stride * kBytesPerLine, 0);
    for_each_line(fd, length, [&](unsigned k, const uint8_t* line) {
        const unsigned g = k % layout.groups;
        if (g < batch.first_group || g >= batch.first_group + batch.groups) return;
        const size_t at =
            (size_t{g - batch.first_group} * batch.stride + k / layout.groups) * kBytesPerLine;
        std::copy_n(line, kBytesPerLine, batch.bytes.begin() + static_cast<long>(at));
    });
}

// Rebuilds the lost lines of one group from its rows; where the rows disagree, each row is
// left out in turn, and a result that the other surplus rows confirm is taken.
bool rebuild_group(std::span<uint8_t> lines, std::span<const bool> lost, const KeptRows& kept) {
    std::vector<ReceivedRow> rows(kept.numbers.size());
    for (size_t i = 0; i < rows.size(); ++i) {
        rows[i] = {kept.numbers[i], kept.bytes.data() + i * kBytesPerLine};
    }
    const RebuildResult all = rebuild_lost_lines(lines, lost, rows);
    if (all.status == RebuildStatus::rebuilt) return true;
    if (all.status != RebuildStatus::inconsistent) return false;
    const auto lost_count = static_cast<size_t>(std::count(lost.begin(), lost.end(), true));
    if (rows.size() < lost_count + 2) return false;
    std::vector<ReceivedRow> others;
    for (size_t skip = 0; skip < rows.size(); ++skip) {
        others.clear();
        for (size_t i = 0; i < rows.size(); ++i) {
            if (i != skip) others.push_back(rows[i]);
        }
        const RebuildResult r = rebuild_lost_lines(lines, lost, others);
        if (r.status == RebuildStatus::rebuilt && r.checked > 0) return true;
    }
    return false;
}

// One line's bytes as the file holds them.
size_t line_size(long length, unsigned k) {
    const long offset = static_cast<long>(k) * static_cast<long>(kBytesPerLine);
    return static_cast<size_t>(std::min<long>(kBytesPerLine, length - offset));
}

// What one mending run knows and has changed.
struct Mend {
    IndexInfo& info;
    FileData data;
    RecoveryLayout layout;
    long length = 0;
    // Lines written from rows, still to be confirmed: a flag per line, not a list, which
    // would take 4 bytes for every line rebuilt (0.5 MB for the largest file).
    unsigned rebuilt = 0;
    std::vector<bool> in_rebuilt;  // line k was written from rows
    // Repaired lines written over with rebuilt bytes: their received bytes, to go back.
    std::vector<std::pair<unsigned, std::array<uint8_t, kBytesPerLine>>> replaced;
};

// Rebuilds the groups of groups_wanted (the lines taken as lost in each: the missing ones, and
// when with_repaired the repaired ones), where their kept rows suffice, and writes the lines.
// False when the rows of a group disagree with each other or with the lines received.
bool rebuild_groups(Mend& m, const std::vector<bool>& repaired, bool with_repaired,
                    const std::vector<bool>& groups_wanted) {
    bool agreed = true;
    const RecoveryLayout& layout = m.layout;
    const auto is_lost = [&](unsigned k) {
        return line_missing(m.info, k) || (with_repaired && k < repaired.size() && repaired[k]);
    };
    GroupBatch batch;
    batch.stride = layout.group_lines;
    size_t kept_bytes = 0;
    for (const KeptRows& kept : m.info.kept_rows) kept_bytes += kept.bytes.size();
    const size_t batch_bytes = kept_bytes > kManyKeptRowBytes ? kLeanBatchBytes : kBatchBytes;
    const auto per_batch = static_cast<unsigned>(
        std::max<size_t>(1, batch_bytes / (size_t{batch.stride} * kBytesPerLine)));
    for (unsigned g0 = 0; g0 < layout.groups; g0 += per_batch) {
        batch.first_group = g0;
        batch.groups = std::min(per_batch, layout.groups - g0);
        bool any = false;
        for (unsigned g = g0; g < g0 + batch.groups; ++g) any = any || groups_wanted[g];
        if (!any) continue;
        gather(batch, layout, m.data.fd, m.length);
        for (unsigned g = g0; g < g0 + batch.groups; ++g) {
            const KeptRows* kept = find_kept_rows(m.info, g);
            if (!groups_wanted[g] || kept == nullptr) continue;
            const unsigned n = (layout.lines - g + layout.groups - 1) / layout.groups;
            std::vector<bool> lost_flags(n);
            std::vector<unsigned> lost_lines;
            for (unsigned c = 0; c < n; ++c) {
                const unsigned k = g + c * layout.groups;
                lost_flags[c] = is_lost(k);
                if (lost_flags[c]) lost_lines.push_back(k);
            }
            if (lost_lines.empty() || kept->numbers.size() < lost_lines.size()) continue;
            std::unique_ptr<bool[]> flags(new bool[n]);
            for (unsigned c = 0; c < n; ++c) flags[c] = lost_flags[c];
            const std::span<uint8_t> lines(
                batch.bytes.data() + size_t{g - g0} * batch.stride * kBytesPerLine,
                size_t{n} * kBytesPerLine);
            if (!rebuild_group(lines, std::span<const bool>(flags.get(), n), *kept)) {
                agreed = false;
                continue;
            }
            const int fd = m.data.writable();
            for (const unsigned k : lost_lines) {
                const uint8_t* bytes = lines.data() + size_t{k / layout.groups} * kBytesPerLine;
                const long offset = static_cast<long>(k) * static_cast<long>(kBytesPerLine);
                if (!line_missing(m.info, k)) {
                    std::array<uint8_t, kBytesPerLine> before{};
                    read_bytes_at(m.data.fd, before.data(), line_size(m.length, k), offset);
                    if (std::equal(before.begin(), before.begin() + line_size(m.length, k),
                                   bytes)) {
                        continue;
                    }
                    m.replaced.emplace_back(k, before);
                } else if (!m.in_rebuilt[k]) {
                    m.in_rebuilt[k] = true;
                    ++m.rebuilt;
                }
                write_bytes_at(fd, bytes, line_size(m.length, k), offset);
            }
        }
    }
    return agreed;
}

// Whether every group that misses lines has at least as many kept rows: only then is the
// file whole after a rebuild, so that its check value can confirm it.
bool rows_suffice(const IndexInfo& info, const RecoveryLayout& layout) {
    std::vector<unsigned> need(layout.groups, 0);
    for_each_missing_run(info, [&](uint32_t start, uint32_t end) {
        for (uint32_t k = start; k < end && k < layout.lines; ++k) ++need[k % layout.groups];
    });
    for (unsigned g = 0; g < layout.groups; ++g) {
        const KeptRows* kept = find_kept_rows(info, g);
        if (need[g] > (kept ? kept->numbers.size() : 0)) return false;
    }
    return true;
}

// Rows that failed are not used again; the files they came from are named.
void refuse_rows(IndexInfo& info, const std::vector<std::string>& taken, const char* why,
                 bool line_start) {
    info.recovery.refused = true;
    info.kept_rows.clear();
    std::string named = "The kept recovery lines";
    if (!taken.empty()) named = "'" + taken.front() + "'";
    if (taken.size() > 1) named += " through '" + taken.back() + "'";
    std::printf("%s%s: recovery lines not used, %s.\n", line_start ? "" : "\n", named.c_str(), why);
}

bool file_matches(const Mend& m) {
    uint32_t crc = 0;
    for_each_line(m.data.fd, m.length,
                  [&crc](unsigned, const uint8_t* line) { crc = crc32_update(crc, line, 62); });
    return file_check_value(crc, m.length) == m.info.recovery.check;
}

// The rebuilt lines go back to zeros and the repaired ones to their received bytes.
void undo(Mend& m) {
    const std::array<uint8_t, kBytesPerLine> zeros{};
    const int fd = m.rebuilt == 0 && m.replaced.empty() ? -1 : m.data.writable();
    for (unsigned k = 0; m.rebuilt != 0 && k < m.in_rebuilt.size(); ++k) {
        if (!m.in_rebuilt[k]) continue;
        write_bytes_at(fd, zeros.data(), line_size(m.length, k),
                       static_cast<long>(k) * static_cast<long>(kBytesPerLine));
    }
    for (const auto& [k, bytes] : m.replaced) {
        write_bytes_at(fd, bytes.data(), line_size(m.length, k),
                       static_cast<long>(k) * static_cast<long>(kBytesPerLine));
    }
    std::fill(m.in_rebuilt.begin(), m.in_rebuilt.end(), false);
    m.rebuilt = 0;
    m.replaced.clear();
}

// The rows each group still wants: its lost (and repaired) lines and the surplus, less those
// kept already.
void prepare_wants(RowWants& wants, const IndexInfo& info, const std::vector<bool>& repaired) {
    const RecoveryLayout& layout = wants.layout;
    wants.wanted.assign(layout.groups, 0);
    std::vector<unsigned> need(layout.groups, 0);
    for_each_missing_run(info, [&](uint32_t start, uint32_t end) {
        for (uint32_t k = start; k < end && k < layout.lines; ++k) ++need[k % layout.groups];
    });
    for (unsigned k = 0; k < repaired.size() && k < layout.lines; ++k) {
        if (repaired[k]) ++need[k % layout.groups];
    }
    for (unsigned g = 0; g < layout.groups; ++g) {
        if (need[g] == 0) continue;
        const KeptRows* kept = find_kept_rows(info, g);
        const unsigned have = kept ? static_cast<unsigned>(kept->numbers.size()) : 0;
        const unsigned want = std::min(need[g] + kSurplusRows, layout.rows_per_group);
        wants.wanted[g] = want > have ? want - have : 0;
    }
}

}  // namespace

RecoveryExpect recovery_expect(const IndexInfo& info) {
    return {info.short_name, static_cast<long>(info.file_length), info.lines_per_part,
            info.time_stamp};
}

RecoveryRead collect_recovery_rows(ChannelReader& reader, unsigned file,
                                   const RecoveryExpect& expect, IndexInfo& info, RowWants& wants,
                                   const std::function<void(RowWants&)>& prepare, uint32_t* stamp) {
    std::string line;
    RecoveryHeader header;
    bool found = false;
    bool refused = false;
    while (!found && read_channel_line(line, kMaxLine, reader) && !line.empty()) {
        if (!may_be_header(line)) continue;
        if (line.starts_with(kRecoveryStart.substr(1, 4))) line.insert(0, 1, ' ');
        found = take_header(line, file, expect, info.recovery, header);
        refused = !found;
    }
    if (!found) return refused ? RecoveryRead::corrupted : RecoveryRead::no_header;
    if (!header_agrees(header, file, expect, info.recovery)) return RecoveryRead::other_encoding;
    if (!info.recovery.known) {
        info.recovery.known = true;
        info.recovery.check = header.check;
        info.recovery.rows_per_group = header.rows_per_group;
    }
    if (wants.layout.groups == 0) {
        wants.layout = recovery_layout(header.length, header.lines_per_part, header.rows_per_group);
        if (prepare) prepare(wants);
    }
    if (stamp != nullptr && header.stamp != 0) *stamp = header.stamp;
    collect_rows(reader, file, info, wants, line);
    return RecoveryRead::taken;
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

bool recovery_files_beside(const std::string& path_stem) {
    for (unsigned file = 1; file <= static_cast<unsigned>(kMaxParts); ++file) {
        if (!file_missing(recovery_name(path_stem, file))) return true;
    }
    return false;
}

RecoveryMend mend_from_recovery(IndexInfo& info, const std::string& path_stem, FileData data,
                                InputFiles* inputs, const std::vector<bool>& repaired,
                                bool line_start) {
    RecoveryMend result;
    std::vector<unsigned> files;
    for (unsigned file = 1; file <= static_cast<unsigned>(kMaxParts); ++file) {
        const std::string path = recovery_name(path_stem, file);
        if (file_missing(path)) continue;
        files.push_back(file);
        if (inputs) note_input(*inputs, path, "recovery file");
    }
    result.files_found = !files.empty();
    const bool any_repaired = std::find(repaired.begin(), repaired.end(), true) != repaired.end();
    if ((files.empty() && !info.recovery.known) || info.recovery.refused ||
        (info.missing_count == 0 && !any_repaired)) {
        return result;
    }
    const RecoveryExpect expect = recovery_expect(info);
    if (!info.recovery.known) choose_set(files, path_stem, expect, info.recovery);
    RowWants wants;
    if (info.recovery.known) {
        wants.layout =
            recovery_layout(expect.length, expect.lines_per_part, info.recovery.rows_per_group);
        prepare_wants(wants, info, repaired);
    }
    const auto prepare = [&](RowWants& w) { prepare_wants(w, info, repaired); };
    std::vector<std::string> taken;
    for (const unsigned file : files) {
        const std::string path = recovery_name(path_stem, file);
        uint32_t stamp = 0;
        if (read_recovery_file(path, file, expect, info, wants, prepare, &stamp, line_start) ==
            RecoveryRead::taken) {
            taken.push_back(path);
            if (info.time_stamp == 0) info.time_stamp = stamp;
        } else {
            line_start = true;
        }
    }
    if (!info.recovery.known || wants.layout.groups == 0) return result;

    Mend m{info, std::move(data), wants.layout, static_cast<long>(info.file_length), {}, {}, {}};
    m.in_rebuilt.resize(m.layout.lines);
    if (!rows_suffice(info, m.layout)) return result;  // kept for the lines still to come
    std::vector<bool> lossy(m.layout.groups, false);
    for_each_missing_run(info, [&](uint32_t start, uint32_t end) {
        for (uint32_t k = start; k < end && k < m.layout.lines; ++k) {
            lossy[k % m.layout.groups] = true;
        }
    });
    if (!rebuild_groups(m, repaired, false, lossy)) {
        undo(m);
        refuse_rows(info, taken, "they disagree with the lines received", line_start);
        return result;
    }
    bool matches = (m.rebuilt == 0 && !any_repaired) || file_matches(m);
    if (!matches && any_repaired) {
        // A line that line repair mended wrongly fails the check as well: rebuilt too, the
        // check value tells.
        std::vector<bool> soft(m.layout.groups, false);
        for (unsigned k = 0; k < repaired.size() && k < m.layout.lines; ++k) {
            if (repaired[k]) soft[k % m.layout.groups] = true;
        }
        rebuild_groups(m, repaired, true, soft);
        matches = file_matches(m);
    }
    if (!matches) {
        const bool rows_failed = m.rebuilt != 0;
        undo(m);
        // Rows that rebuild a wrong file are not used again: the lines are asked for. Where
        // only repaired lines were in doubt the received lines stand, as without rows.
        if (rows_failed) {
            refuse_rows(info, taken, "the lines they rebuild do not match their check value",
                        line_start);
        }
        return result;
    }
    for (unsigned k = 0; k < m.in_rebuilt.size(); ++k) {
        if (!m.in_rebuilt[k]) continue;
        clear_line_missing(info, k);
        --info.missing_count;
    }
    result.rebuilt = static_cast<long>(m.rebuilt + m.replaced.size());
    std::vector<bool> still(m.layout.groups, false);
    for_each_missing_run(info, [&](uint32_t start, uint32_t end) {
        for (uint32_t k = start; k < end && k < m.layout.lines; ++k)
            still[k % m.layout.groups] = true;
    });
    std::erase_if(info.kept_rows, [&](const KeptRows& k) { return !still[k.group]; });
    return result;
}

long rows_short(const IndexInfo& info) {
    if (!info.recovery.known || info.recovery.refused) return 0;
    const RecoveryLayout layout = recovery_layout(
        static_cast<long>(info.file_length), info.lines_per_part, info.recovery.rows_per_group);
    if (layout.groups == 0) return 0;
    std::vector<long> need(layout.groups, 0);
    for_each_missing_run(info, [&](uint32_t start, uint32_t end) {
        for (uint32_t k = start; k < end && k < layout.lines; ++k) ++need[k % layout.groups];
    });
    long short_by = 0;
    for (unsigned g = 0; g < layout.groups; ++g) {
        const KeptRows* kept = find_kept_rows(info, g);
        const long have = kept ? static_cast<long>(kept->numbers.size()) : 0;
        short_by += std::max(0L, need[g] - have);
    }
    return short_by;
}

void print_rows_rebuilt(long count) {
    if (count <= 0) return;
    std::printf("%ld line%s rebuilt from recovery lines.\n", count, count == 1 ? "" : "s");
}

}  // namespace tamix
