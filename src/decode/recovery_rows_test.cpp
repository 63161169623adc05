#include "decode/recovery_rows.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <random>
#include <string>
#include <vector>

#include "code/data_line_decode.hpp"
#include "code/encoded_line.hpp"
#include "code/recovery_format.hpp"
#include "encode/recovery_file.hpp"
#include "util/file_stream.hpp"
#include "util/temp_dir_test.hpp"

namespace tamix {
namespace {

constexpr long kLength = 1400 * 62 - 20;  // 1400 lines: three groups of 467 or 466
constexpr unsigned kLinesPerPart = 100;   // 14 parts

class MendFromRecovery : public TempDirTest {
protected:
    void SetUp() override {
        TempDirTest::SetUp();
        std::mt19937 rng(5);
        truth_.resize(kLength);
        for (char& c : truth_) c = static_cast<char>(rng());
    }

    // The recovery files of the source at percent, src.r01 ...; change alters each file's
    // text before it is written.
    void write_recovery(unsigned percent, uint32_t check_change = 0) {
        FileRecovery recovery;
        ASSERT_TRUE(start_file_recovery(recovery, kLength, kLinesPerPart, percent));
        std::string padded = truth_;
        padded.resize((padded.size() + 61) / 62 * 62, '\0');
        add_file_lines(recovery, reinterpret_cast<const uint8_t*>(padded.data()),
                       padded.size() / 62);
        finish_file_recovery(recovery, kLength);
        recovery.check ^= check_change;
        rows_ = recovery.layout.rows;
        const RecoveryFrame frame{"SRC.BIN", "SRC", kLength, kLinesPerPart, 0x526428C4, nullptr};
        for (unsigned file = 1; file <= recovery.layout.files; ++file) {
            char name[16];
            std::snprintf(name, sizeof name, "src.r%02x", file);
            Stream out = open_stream(name, "wb");
            ASSERT_TRUE(write_recovery_file(out, recovery, file, frame));
            ASSERT_TRUE(close_stream(out));
        }
    }

    // The received data with the lines lost as zeros, and the record saying so.
    void receive(const std::vector<unsigned>& lost) {
        reset_index_info(info_);
        info_.short_name = "src.bin";
        info_.long_name = "src.bin";
        info_.file_length = kLength;
        info_.lines_per_part = kLinesPerPart;
        info_.time_stamp = 0x526428C4;
        std::string data = truth_;
        for (const unsigned k : lost) {
            if (!line_missing(info_, k)) ++info_.missing_count;
            set_line_missing(info_, k);
            const size_t at = size_t{k} * 62;
            std::fill_n(data.begin() + static_cast<long>(at), std::min<size_t>(62, kLength - at),
                        '\0');
        }
        write_raw("src.tmf", data);
    }

    RecoveryMend mend(const std::vector<bool>& repaired = {}) {
        Stream data = open_stream("src.tmf", "r+b");
        EXPECT_TRUE(static_cast<bool>(data));
        const int fd = data.fd;
        testing::internal::CaptureStdout();
        const RecoveryMend result = mend_from_recovery(
            info_, "src", FileData{fd, [fd] { return fd; }}, nullptr, repaired, true);
        output_ = testing::internal::GetCapturedStdout();
        close_stream(data);
        return result;
    }

    std::string truth_;
    unsigned rows_ = 0;
    IndexInfo info_;
    std::string output_;
};

std::vector<unsigned> run_of(unsigned first, unsigned count) {
    std::vector<unsigned> lines(count);
    for (unsigned i = 0; i < count; ++i) lines[i] = first + i;
    return lines;
}

// Every loss that the rows cover is rebuilt byte for byte, wherever it lies: a whole part
// (first, middle, last), the second half of a part, most of one part, lines spread at random.
TEST_F(MendFromRecovery, RebuildsLossesWhereverTheyLie) {
    std::vector<unsigned> random;
    std::mt19937 rng(11);
    while (random.size() < 120) {
        const unsigned k = rng() % 1400;
        if (std::find(random.begin(), random.end(), k) == random.end()) random.push_back(k);
    }
    struct Case {
        const char* what;
        unsigned percent;
        std::vector<unsigned> lost;
    };
    const Case cases[] = {
        {"first part never arrived", 10, run_of(0, 100)},
        {"a middle part never arrived", 10, run_of(700, 100)},
        {"last part never arrived", 10, run_of(1300, 100)},
        {"a part cut off halfway", 5, run_of(450, 50)},
        {"80 of one part's 100 lines", 10, run_of(210, 80)},
        {"120 lines at random, 141 rows", 10, random},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        write_recovery(c.percent);
        receive(c.lost);
        const RecoveryMend result = mend();
        EXPECT_EQ(result.rebuilt, static_cast<long>(c.lost.size()));
        EXPECT_EQ(info_.missing_count, 0u);
        EXPECT_TRUE(info_.kept_rows.empty());
        EXPECT_EQ(read("src.tmf"), truth_);
        EXPECT_EQ(output_, "");
    }
}

TEST_F(MendFromRecovery, TooFewRowsKeepTheirRowsAndChangeNothing) {
    write_recovery(5);        // 24 rows a group
    receive(run_of(0, 200));  // 67 lines a group
    const std::string before = read("src.tmf");
    EXPECT_EQ(mend().rebuilt, 0);
    EXPECT_EQ(info_.missing_count, 200u);
    EXPECT_EQ(read("src.tmf"), before);
    ASSERT_EQ(info_.kept_rows.size(), 3u);
    for (const KeptRows& kept : info_.kept_rows) EXPECT_EQ(kept.numbers.size(), 24u);
    EXPECT_FALSE(info_.recovery.refused);
}

// A check value that the rebuilt lines do not match: nothing of them is taken, the files are
// named, and the rows are never used again.
TEST_F(MendFromRecovery, ForeignCheckValueIsRefusedForGood) {
    write_recovery(10, 0x00000100);
    receive(run_of(300, 40));
    const std::string before = read("src.tmf");
    EXPECT_EQ(mend().rebuilt, 0);
    EXPECT_EQ(info_.missing_count, 40u);
    EXPECT_EQ(read("src.tmf"), before);
    EXPECT_TRUE(info_.recovery.refused);
    EXPECT_TRUE(info_.kept_rows.empty());
    EXPECT_EQ(output_,
              "'src.r01' through 'src.r0e': recovery lines not used, the lines they rebuild do "
              "not match their check value.\n");
    EXPECT_EQ(mend().rebuilt, 0);
    EXPECT_EQ(output_, "");
}

// One forged row among surplus rows is found by leaving rows out, before anything is asked for.
TEST_F(MendFromRecovery, ForgedRowAmongSurplusRowsIsPassedOver) {
    write_recovery(10);
    receive(run_of(0, 5));
    std::string text = read("src.r01");
    const size_t row = text.find('\n') + 1;  // the first row line, row 0 of group 0
    uint8_t bytes[62];
    decode_data_bytes(text.substr(row, 69), bytes);
    bytes[10] ^= 0x77;
    char line[69];
    encode_data_line(bytes, 0, line);
    text.replace(row, 69, line, 69);
    write_raw("src.r01", text);
    EXPECT_EQ(mend().rebuilt, 5);
    EXPECT_EQ(read("src.tmf"), truth_);
}

// A line that line repair mended wrongly fails the check value; the rows rebuild it and the
// check value then confirms the file. A right repair stays as it came.
TEST_F(MendFromRecovery, WrongRepairRebuiltRightOneKept) {
    write_recovery(10);
    receive({});
    std::string data = truth_;
    data[62 * 77 + 5] ^= 0x01;
    write_raw("src.tmf", data);
    std::vector<bool> repaired(1400);
    repaired[77] = repaired[78] = true;
    EXPECT_EQ(mend(repaired).rebuilt, 1);
    EXPECT_EQ(read("src.tmf"), truth_);
}

}  // namespace
}  // namespace tamix
