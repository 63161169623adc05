// Parts encoded ahead: a helper thread reads and encodes the data lines of the next parts
// while the thread that owns the outputs creates and writes the files of the parts before
// them, so that the processor and the file system work at the same time. Where the file gets
// recovery rows, a second helper adds each part's source bytes to them.
#pragma once

#include <array>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <mutex>
#include <string>
#include <vector>

#include "util/helper_thread.hpp"

namespace tamix {

// Reads the source bytes of one part, given its number, into bytes and encodes them into
// text (both may be reused).
using EncodePart = std::function<void(int part, std::vector<uint8_t>& bytes, std::string& text)>;
// Adds the source bytes of one part to the rows.
using AddPartRows = std::function<void(int part, const std::vector<uint8_t>& bytes)>;

struct AheadHelper {
    HelperThread thread;
    int resume_at = 0;  // it waits until this part is done with; 0: it does not wait
};

struct EncodeAhead {
    // Parts encoded and not yet written, at most: depth, 16 or with rows 8.
    static constexpr int kMaxAhead = 16;

    EncodePart encode;
    AddPartRows add_rows;  // empty: no rows
    int last = 0;
    int depth = kMaxAhead;
    // Part p in bytes[p % depth] where it goes into the rows too, else in bytes[0].
    std::array<std::vector<uint8_t>, kMaxAhead> bytes;
    std::array<std::string, kMaxAhead> texts;  // and in texts[p % depth]
    std::mutex lock;
    std::condition_variable changed;
    int encoded = 0;  // the parts up to this one are encoded
    int taken = 0;    // the parts up to this one are written: their texts can be reused
    int rowed = 0;    // the parts up to this one are in the rows: their bytes can be reused
    AheadHelper encoder;
    AheadHelper rows;
    bool writer_waits = false;  // the thread that writes waits for a part
    bool stop = false;

    EncodeAhead() = default;
    EncodeAhead(const EncodeAhead&) = delete;
    EncodeAhead& operator=(const EncodeAhead&) = delete;
    ~EncodeAhead();  // stops the helpers
};

// The most bytes and text one part needs: the room every slot gets before the helpers start,
// on the calling thread. The helpers then need no memory of their own, which matters: a
// memory shortage on a helper could not end the run as cleanly as on the thread that owns the
// outputs.
struct PartRoom {
    size_t bytes = 0;
    size_t text = 0;
};

// Starts encoding parts first..last, in order, on a helper thread, and adding them to the
// rows on another one when add_rows is given; false when they cannot start (the caller then
// does the work itself). Neither may touch what the calling thread uses until
// stop_encode_ahead, nor need more room than given.
bool start_encode_ahead(EncodeAhead& ahead, int first, int last, PartRoom room, EncodePart encode,
                        AddPartRows add_rows = {});

// The text of part (each part once, in order), waited for; it stays valid until the next call.
const std::string& encoded_part(EncodeAhead& ahead, int part);

// Stops the helpers, once they have finished the part in hand, and waits for them; after the
// last part, once every part is in the rows.
void stop_encode_ahead(EncodeAhead& ahead);

}  // namespace tamix
