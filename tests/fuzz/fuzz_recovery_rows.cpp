// Fuzz target: the recovery reader. The first piece is a recovery file of part 1 of the fixed
// source, behind eight bytes that say which lines of that part were lost and which were
// "mended" (those are damaged before the rebuild, as a wrong repair leaves them); its rows
// rebuild the part, and no line that is neither lost nor still a suspect may then differ from
// the source (a forged check value made to fit forged rows is beyond a mutation's reach). The
// second piece is a section of kept rows, read from a metafile's index info and written again.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <string_view>

#include "code/channel_text.hpp"
#include "code/encoded_line.hpp"
#include "decode/index_info.hpp"
#include "decode/recovery_rows.hpp"
#include "fuzz_support.hpp"
#include "util/exit_code.hpp"
#include "util/file_stream.hpp"

namespace {

using namespace tamix;

struct Memory {
    std::string_view bytes;
    size_t pos = 0;
};

size_t read_memory(void* context, unsigned char* out, size_t count) {
    Memory& m = *static_cast<Memory*>(context);
    const size_t n = std::min(count, m.bytes.size() - m.pos);
    std::memcpy(out, m.bytes.data() + m.pos, n);
    m.pos += n;
    return n;
}

uint32_t u32_at(std::string_view s, size_t at) {
    uint32_t v = 0;
    for (size_t i = 0; i < 4 && at + i < s.size(); ++i) {
        v |= static_cast<uint32_t>(static_cast<uint8_t>(s[at + i])) << (8 * i);
    }
    return v;
}

void check_kept(const KeptRows& kept) {
    fuzz::expect(kept.numbers.size() * kBytesPerLine == kept.bytes.size(), "rows and bytes");
    fuzz::expect(kept.row_count <= kMaxKeptRows, "row count");
    for (size_t i = 0; i < kept.numbers.size(); ++i) {
        fuzz::expect(kept.numbers[i] < kept.row_count, "row beyond the count");
        fuzz::expect(i == 0 || kept.numbers[i] > kept.numbers[i - 1], "rows out of order");
    }
}

// Collects the rows and rebuilds part 1 (30 lines) with them.
void rebuild_part_one(std::string_view piece) {
    const uint32_t lost_mask = u32_at(piece, 0);
    const uint32_t mended_mask = u32_at(piece, 4);
    Memory memory{piece.substr(std::min<size_t>(8, piece.size()))};
    auto reader = std::make_unique<ChannelReader>();
    start_channel_reader(*reader, ByteSource{read_memory, &memory}, "src.r01");
    reader->print_notes = false;
    const RecoveryExpect expect{1, fuzz::kSourceName, fuzz::kSourceLength,
                                fuzz::kSourceLinesPerPart, fuzz::kSourceStamp};
    KeptRows kept;
    if (collect_recovery_rows(*reader, expect, kept) != RecoveryRead::taken) return;
    check_kept(kept);

    const std::string source = fuzz::source_bytes();
    const unsigned lines = fuzz::kSourceLinesPerPart;
    std::string truth = source.substr(0, lines * kBytesPerLine);
    std::string bytes = truth;
    PartLines part{
        std::span(reinterpret_cast<uint8_t*>(bytes.data()), bytes.size()), lines, {}, {}};
    for (unsigned j = 0; j < lines; ++j) {
        part.lost[j] = (lost_mask >> j & 1) != 0;
        part.repaired[j] = (mended_mask >> j & 1) != 0 && !part.lost[j];
        if (part.lost[j]) std::memset(bytes.data() + j * kBytesPerLine, 0, kBytesPerLine);
        if (part.repaired[j]) bytes[j * kBytesPerLine + j % kBytesPerLine] ^= 0x5A;
    }
    const MendResult result = mend_part(part, kept);
    for (unsigned j = 0; j < lines; ++j) {
        const std::string_view line(bytes.data() + j * kBytesPerLine, kBytesPerLine);
        const std::string_view right(truth.data() + j * kBytesPerLine, kBytesPerLine);
        if (part.lost[j]) {
            fuzz::expect(line == std::string(kBytesPerLine, '\0'), "a lost line not zero");
        } else if (!part.repaired[j] || result.verified) {
            // A mended line stays a suspect while the part is incomplete; any other is right.
            fuzz::expect(line == right, "a wrong line taken for right");
        }
    }
    fuzz::expect(!result.verified || part.lost.none(), "verified with lines lost");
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
    for (const KeptRows& kept : info.kept_rows) check_kept(kept);
    {
        Stream out = open_stream("copy.tmf", "w+b");
        fuzz::expect(static_cast<bool>(out), "copy opened");
        write_index_info(out, info);
        fuzz::expect(close_stream(out), "copy written");
    }
    static const std::unique_ptr<IndexInfo> again = std::make_unique<IndexInfo>();
    Stream back = open_stream("copy.tmf", "rb");
    fuzz::expect(back && read_index_info(back, *again) == 0, "copy reads");
    fuzz::expect(again->kept_rows.size() == info.kept_rows.size(), "kept parts changed");
    for (size_t i = 0; i < info.kept_rows.size(); ++i) {
        const KeptRows& a = info.kept_rows[i];
        const KeptRows& b = again->kept_rows[i];
        fuzz::expect(a.part == b.part && a.check == b.check && a.row_count == b.row_count &&
                         a.numbers == b.numbers && a.bytes == b.bytes && a.repaired == b.repaired,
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
        if (!pieces.empty()) rebuild_part_one(pieces[0]);
        if (pieces.size() > 1) read_kept_section(pieces[1]);
    } catch (const Exit&) {
    }
    fuzz::clear_fuzz_dir();
    return 0;
}
