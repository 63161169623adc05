#include "encode/encode_ahead.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <string>

namespace tamix {
namespace {

// Every part comes once, in order, its text whole while the next ones are encoded; more
// parts than the helper may hold ahead, so that it waits for the writer and the writer for it.
TEST(EncodeAhead, GivesEveryPartInOrderWhileTheNextAreEncoded) {
    constexpr int kLast = 5 * EncodeAhead::kAhead + 3;
    std::atomic<int> calls = 0;
    EncodeAhead ahead;
    ASSERT_TRUE(start_encode_ahead(ahead, 2, kLast, [&](int part, std::string& text) {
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

// A writer that stops early (a write error, a break) stops the helper, which then encodes no
// more than it holds ahead; the destructor alone does it too.
TEST(EncodeAhead, StopsEarlyWithoutEncodingEverything) {
    std::atomic<int> calls = 0;
    {
        EncodeAhead ahead;
        ASSERT_TRUE(start_encode_ahead(ahead, 1, 1000, [&](int, std::string& text) {
            ++calls;
            text = "x";
        }));
        EXPECT_EQ(encoded_part(ahead, 1), "x");
        EXPECT_EQ(encoded_part(ahead, 2), "x");
    }
    EXPECT_LE(calls, 2 + EncodeAhead::kAhead);
}

}  // namespace
}  // namespace tamix
