// Fuzz target: the recovery reader. The first piece is recovery file 1 of the fixed source,
// behind eight bytes that say which of the source's first 32 lines were lost and which were
// "mended" (those are damaged before the rebuild, as a wrong repair leaves them); its rows
// rebuild the file, and no line that is neither lost nor a suspect may then differ from the
// source, a suspect being either as received or right (a forged check value made to fit forged
// rows is beyond a mutation's reach). The second piece is a section of kept rows, read from a
// metafile's index info and written again.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "code/encoded_line.hpp"
#include "decode/index_info.hpp"
#include "decode/recovery_rows.hpp"
#include "fuzz_support.hpp"
#include "util/exit_code.hpp"
#include "util/file_stream.hpp"

namespace {

using namespace tamix;

uint32_t u32_at(std::string_view s, size_t at) {
    uint32_t v = 0;
    for (size_t i = 0; i < 4 && at + i < s.size(); ++i) {
        v |= static_cast<uint32_t>(static_cast<uint8_t>(s[at + i])) << (8 * i);
    }
    return v;
}

void check_kept(const IndexInfo& info) {
    for (size_t g = 0; g < info.kept_rows.size(); ++g) {
        const KeptRows& kept = info.kept_rows[g];
        fuzz::expect(kept.numbers.size() * kBytesPerLine == kept.bytes.size(), "rows and bytes");
        fuzz::expect(g == 0 || kept.group > info.kept_rows[g - 1].group, "groups out of order");
        for (size_t i = 0; i < kept.numbers.size(); ++i) {
            fuzz::expect(kept.numbers[i] < info.recovery.rows_per_group, "row beyond the count");
            fuzz::expect(i == 0 || kept.numbers[i] > kept.numbers[i - 1], "rows out of order");
        }
    }
}

// Collects the rows of the recovery file beside a metafile of the source and rebuilds with
// them.
void rebuild_lines(std::string_view piece) {
    const uint32_t lost_mask = u32_at(piece, 0);
    const uint32_t mended_mask = u32_at(piece, 4);
    fuzz::write_file("src.r01", std::string(piece.substr(std::min<size_t>(8, piece.size()))));
    const std::string truth = fuzz::source_bytes();
    std::string bytes = truth;
    IndexInfo& info = fuzz::index_record();
    reset_index_info(info);
    info.short_name = fuzz::kSourceName;
    info.long_name = fuzz::kSourceName;
    info.file_length = static_cast<uint32_t>(fuzz::kSourceLength);
    info.lines_per_part = fuzz::kSourceLinesPerPart;
    info.time_stamp = fuzz::kSourceStamp;
    const unsigned lines = std::min<unsigned>(32, (info.file_length + 61) / 62);
    std::vector<bool> repaired(lines);
    for (unsigned k = 0; k < lines; ++k) {
        const size_t at = size_t{k} * kBytesPerLine;
        const size_t size = std::min<size_t>(kBytesPerLine, bytes.size() - at);
        if ((lost_mask >> k & 1) != 0) {
            set_line_missing(info, k);
            ++info.missing_count;
            std::memset(bytes.data() + at, 0, size);
        } else if ((mended_mask >> k & 1) != 0) {
            repaired[k] = true;
            bytes[at + k % size] ^= 0x5A;
        }
    }
    const std::string received = bytes;
    fuzz::write_file("data.bin", bytes);
    Stream data = open_stream("data.bin", "r+b");
    fuzz::expect(static_cast<bool>(data), "data opened");
    const int fd = data.fd;
    mend_from_recovery(info, "src", FileData{fd, [fd] { return fd; }}, nullptr, repaired, true);
    check_kept(info);
    close_stream(data);
    bytes = fuzz::read_file("data.bin");
    fuzz::expect(bytes.size() == truth.size(), "data length changed");
    for (size_t at = 0; at < truth.size(); at += kBytesPerLine) {
        const auto k = static_cast<uint32_t>(at / kBytesPerLine);
        const size_t size = std::min<size_t>(kBytesPerLine, truth.size() - at);
        const std::string_view line(bytes.data() + at, size);
        const std::string_view right(truth.data() + at, size);
        if (line_missing(info, k)) {
            fuzz::expect(line == std::string(size, '\0'), "a lost line not zero");
        } else if (k < lines && repaired[k]) {
            fuzz::expect(line == right || line == std::string_view(received.data() + at, size),
                         "a suspect line changed to something wrong");
        } else {
            fuzz::expect(line == right, "a wrong line taken for right");
        }
    }
}

// A metafile of the source whose trailer carries the section; read, written and read again.
void read_kept_section(std::string_view section) {
    std::string meta(fuzz::kSourceLength, '\0');
    meta += "TAMIX-index\nsrc.bin\nsrc.bin\n";
    const auto put32 = [&meta](uint32_t v) {
        for (int i = 0; i < 4; ++i) meta.push_back(static_cast<char>(v >> (8 * i) & 0xFF));
    };
    put32(fuzz::kSourceStamp);
    meta.push_back(static_cast<char>(fuzz::kSourceLinesPerPart));
    meta.push_back('\0');
    put32(0);
    put32(kEndOfRuns);
    meta += "ROWS";
    meta += section;
    put32(fuzz::kSourceLength);
    fuzz::write_file("in.tmf", meta);
    IndexInfo& info = fuzz::index_record();
    Stream in = open_stream("in.tmf", "rb");
    if (!in || read_index_info(in, info) != 0) return;
    close_stream(in);
    check_kept(info);
    {
        Stream out = open_stream("copy.tmf", "w+b");
        fuzz::expect(static_cast<bool>(out), "copy opened");
        write_index_info(out, info);
        fuzz::expect(close_stream(out), "copy written");
    }
    static const std::unique_ptr<IndexInfo> again = std::make_unique<IndexInfo>();
    Stream back = open_stream("copy.tmf", "rb");
    fuzz::expect(back && read_index_info(back, *again) == 0, "copy reads");
    fuzz::expect(again->kept_rows.size() == info.kept_rows.size(), "kept groups changed");
    fuzz::expect(again->recovery.check == info.recovery.check &&
                     again->recovery.refused == info.recovery.refused &&
                     again->recovery.rows_per_group == info.recovery.rows_per_group,
                 "recovery set changed on its way through the metafile");
    for (size_t i = 0; i < info.kept_rows.size(); ++i) {
        const KeptRows& a = info.kept_rows[i];
        const KeptRows& b = again->kept_rows[i];
        fuzz::expect(a.group == b.group && a.numbers == b.numbers && a.bytes == b.bytes,
                     "kept rows changed on their way through the metafile");
    }
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    tamix::fuzz::enter_fuzz_dir();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size > fuzz::kMaxInput) return -1;
    fuzz::reset_run_switches();
    const std::vector<std::string_view> pieces =
        fuzz::split_input(std::string_view(reinterpret_cast<const char*>(data), size), 2);
    try {
        if (!pieces.empty()) rebuild_lines(pieces[0]);
        if (pieces.size() > 1) read_kept_section(pieces[1]);
    } catch (const Exit&) {
    }
    fuzz::clear_fuzz_dir();
    return 0;
}
