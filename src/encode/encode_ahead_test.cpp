#include "encode/encode_ahead.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <string>
#include <vector>

namespace tamix {
namespace {

// Every part comes once, in order, its text whole while the next ones are encoded; more
// parts than the helper may hold ahead, so that it waits for the writer and the writer for it.
TEST(EncodeAhead, GivesEveryPartInOrderWhileTheNextAreEncoded) {
    constexpr int kLast = 5 * EncodeAhead::kMaxAhead + 3;
    std::atomic<int> calls = 0;
    EncodeAhead ahead;
    ASSERT_TRUE(start_encode_ahead(
        ahead, 2, kLast, {0, 2000}, [&](int part, std::vector<uint8_t>&, std::string& text) {
            ++calls;
            text.assign(static_cast<size_t>(1000 + part), static_cast<char>('A' + part % 26));
        }));
    for (int part = 2; part <= kLast; ++part) {
        const std::string& text = encoded_part(ahead, part);
        ASSERT_EQ(text, std::string(static_cast<size_t>(1000 + part),
                                    static_cast<char>('A' + part % 26)));
    }
    stop_encode_ahead(ahead);
    EXPECT_EQ(calls, kLast - 1);
}

// With rows, every part's bytes reach them once, in order, whole, before its slot is reused;
// stopped after the last part, the helpers finish the rows first.
TEST(EncodeAhead, AddsEveryPartToTheRowsInOrder) {
    constexpr int kLast = 7 * EncodeAhead::kMaxAhead + 5;
    std::vector<int> rowed;
    bool whole = true;
    EncodeAhead ahead;
    ASSERT_TRUE(start_encode_ahead(
        ahead, 1, kLast, {},
        [](int part, std::vector<uint8_t>& bytes, std::string& text) {
            bytes.assign(static_cast<size_t>(100 + part), static_cast<uint8_t>(part));
            text = std::to_string(part);
        },
        [&](int part, const std::vector<uint8_t>& bytes) {
            rowed.push_back(part);
            whole = whole && bytes == std::vector<uint8_t>(static_cast<size_t>(100 + part),
                                                           static_cast<uint8_t>(part));
        }));
    for (int part = 1; part <= kLast; ++part)
        ASSERT_EQ(encoded_part(ahead, part), std::to_string(part));
    stop_encode_ahead(ahead);
    ASSERT_EQ(rowed.size(), static_cast<size_t>(kLast));
    for (int part = 1; part <= kLast; ++part) EXPECT_EQ(rowed[static_cast<size_t>(part - 1)], part);
    EXPECT_TRUE(whole);
}

// A writer that stops early (a write error, a break) stops the helper, which then encodes no
// more than it holds ahead; the destructor alone does it too.
TEST(EncodeAhead, StopsEarlyWithoutEncodingEverything) {
    std::atomic<int> calls = 0;
    {
        EncodeAhead ahead;
        ASSERT_TRUE(start_encode_ahead(ahead, 1, 1000, {},
                                       [&](int, std::vector<uint8_t>&, std::string& text) {
                                           ++calls;
                                           text.assign(1, 'x');
                                       }));
        EXPECT_EQ(encoded_part(ahead, 1), "x");
        EXPECT_EQ(encoded_part(ahead, 2), "x");
    }
    EXPECT_LE(calls, 2 + EncodeAhead::kMaxAhead);
}

}  // namespace
}  // namespace tamix
