// Parts encoded ahead: a helper thread reads and encodes the data lines of the next parts
// while the thread that owns the outputs creates and writes the files of the parts before
// them, so that the processor and the file system work at the same time.
#pragma once

#include <array>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <string>

#include "util/system.hpp"

namespace tamix {

// Encodes the text of one part, given its number, into the string (which it may reuse).
using EncodePart = std::function<void(int part, std::string& text)>;

struct EncodeAhead {
    // Parts encoded and not yet written, at most. A helper that has run that far ahead waits
    // until half of them are written, so that the two threads seldom wake each other.
    static constexpr int kAhead = 16;

    EncodePart encode;
    int last = 0;
    std::array<std::string, kAhead> texts;  // part p in texts[p % kAhead]
    std::mutex lock;
    std::condition_variable changed;
    int encoded = 0;            // the parts up to this one are encoded
    int taken = 0;              // the parts up to this one are written: their texts can be reused
    int resume_at = 0;          // the helper waits until this part is written; 0: it does not wait
    bool writer_waits = false;  // the thread that writes waits for a part
    bool stop = false;
    bool running = false;
    pthread_t thread{};

    EncodeAhead() = default;
    EncodeAhead(const EncodeAhead&) = delete;
    EncodeAhead& operator=(const EncodeAhead&) = delete;
    ~EncodeAhead();  // stops the helper
};

// Starts encoding parts first..last, in order, on a helper thread; false when no thread can
// start (the caller then encodes each part itself). encode must not touch what the calling
// thread uses until stop_encode_ahead.
bool start_encode_ahead(EncodeAhead& ahead, int first, int last, EncodePart encode);

// The text of part (each part once, in order), waited for; it stays valid until the next call.
const std::string& encoded_part(EncodeAhead& ahead, int part);

// Stops the helper, once it has finished the part in hand, and waits for it.
void stop_encode_ahead(EncodeAhead& ahead);

}  // namespace tamix
