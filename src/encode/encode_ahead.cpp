// The helper threads that encode parts ahead of their writing and add them to the rows, a
// few parts at most.
#include "encode/encode_ahead.hpp"

#include <algorithm>
#include <utility>

#include "util/helper_thread.hpp"

namespace tamix {

namespace {

constexpr size_t kHelperStack = 256 * 1024;  // what encode and add_rows need, and room

using Hold = std::unique_lock<std::mutex>;

// The parts up to this one are done with by every stage after the encoder: their slots can
// take new parts.
int slots_free_up_to(const EncodeAhead& ahead) {
    return ahead.add_rows ? std::min(ahead.taken, ahead.rowed) : ahead.taken;
}

// Wakes the encoder when it waits and enough slots are free; called with the lock held.
void wake_encoder(EncodeAhead& ahead) {
    if (ahead.encoder.resume_at != 0 && ahead.encoder.resume_at <= slots_free_up_to(ahead)) {
        ahead.changed.notify_all();
    }
}

extern "C" void* run_encoder_helper(void* argument) {
    EncodeAhead& ahead = *static_cast<EncodeAhead*>(argument);
    Hold hold(ahead.lock);
    for (int part = ahead.encoded + 1; part <= ahead.last && !ahead.stop; ++part) {
        // The slot of the part depth before this one must be free; once it has run that far
        // ahead, the helper waits until half of the slots are, so that the writing thread
        // seldom wakes it. (Woken for every part, the helper ran beside the writing thread on
        // its processor, and creating the files took three times as long.)
        if (part - ahead.depth > slots_free_up_to(ahead)) {
            ahead.encoder.resume_at = part - ahead.depth / 2;
            ahead.changed.wait(hold, [&] {
                return ahead.stop || ahead.encoder.resume_at <= slots_free_up_to(ahead);
            });
            ahead.encoder.resume_at = 0;
            if (ahead.stop) break;
        }
        const size_t slot = static_cast<size_t>(part % ahead.depth);
        std::vector<uint8_t>& bytes = ahead.bytes[ahead.add_rows ? slot : 0];
        hold.unlock();
        ahead.encode(part, bytes, ahead.texts[slot]);
        hold.lock();
        ahead.encoded = part;
        const bool rows_wait = ahead.rows.resume_at != 0 && ahead.rows.resume_at <= part;
        if (ahead.writer_waits || rows_wait) ahead.changed.notify_all();
    }
    return nullptr;
}

extern "C" void* run_rows_helper(void* argument) {
    EncodeAhead& ahead = *static_cast<EncodeAhead*>(argument);
    Hold hold(ahead.lock);
    for (int part = ahead.rowed + 1; part <= ahead.last && !ahead.stop; ++part) {
        if (ahead.encoded < part) {
            // A few parts at once; the encoder never waits for more than it can give.
            ahead.rows.resume_at = std::min(part + ahead.depth / 4, ahead.last);
            ahead.changed.wait(hold,
                               [&] { return ahead.stop || ahead.encoded >= ahead.rows.resume_at; });
            ahead.rows.resume_at = 0;
            if (ahead.stop) break;
        }
        const size_t slot = static_cast<size_t>(part % ahead.depth);
        hold.unlock();
        ahead.add_rows(part, ahead.bytes[slot]);
        hold.lock();
        ahead.rowed = part;
        wake_encoder(ahead);
    }
    return nullptr;
}

}  // namespace

EncodeAhead::~EncodeAhead() {
    stop_encode_ahead(*this);
}

bool start_encode_ahead(EncodeAhead& ahead, int first, int last, PartRoom room, EncodePart encode,
                        AddPartRows add_rows) {
    ahead.encode = std::move(encode);
    ahead.add_rows = std::move(add_rows);
    ahead.last = last;
    // The rows hold much already; their parts take half as much room.
    ahead.depth = ahead.add_rows ? EncodeAhead::kMaxAhead / 2 : EncodeAhead::kMaxAhead;
    for (int slot = 0; slot < ahead.depth; ++slot) {
        ahead.texts[static_cast<size_t>(slot)].reserve(room.text);
        if (slot == 0 || ahead.add_rows) ahead.bytes[static_cast<size_t>(slot)].reserve(room.bytes);
    }
    ahead.encoded = ahead.taken = ahead.rowed = first - 1;
    ahead.stop = false;
    if (ahead.add_rows &&
        !start_helper_thread(ahead.rows.thread, kHelperStack, run_rows_helper, &ahead)) {
        return false;
    }
    if (start_helper_thread(ahead.encoder.thread, kHelperStack, run_encoder_helper, &ahead)) {
        return true;
    }
    // The rows helper alone would wait for ever.
    stop_encode_ahead(ahead);
    return false;
}

const std::string& encoded_part(EncodeAhead& ahead, int part) {
    Hold hold(ahead.lock);
    ahead.taken = part - 1;
    wake_encoder(ahead);
    if (ahead.encoded < part) {
        ahead.writer_waits = true;
        ahead.changed.wait(hold, [&] { return ahead.encoded >= part; });
        ahead.writer_waits = false;
    }
    return ahead.texts[static_cast<size_t>(part % ahead.depth)];
}

void stop_encode_ahead(EncodeAhead& ahead) {
    {
        // Once every part is encoded, the rows are finished rather than stopped.
        const std::lock_guard<std::mutex> hold(ahead.lock);
        if (ahead.encoded < ahead.last) ahead.stop = true;
        ahead.changed.notify_all();
    }
    join_helper_thread(ahead.encoder.thread);
    join_helper_thread(ahead.rows.thread);
}

}  // namespace tamix
