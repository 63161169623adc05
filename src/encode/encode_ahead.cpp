// The helper thread that encodes parts ahead of their writing, a few parts at most.
#include "encode/encode_ahead.hpp"

#include <utility>

#include "util/run_guard.hpp"

namespace tamix {

namespace {

constexpr size_t kHelperStack = 256 * 1024;  // the encoding of a part needs about 70 KB

extern "C" void* run_encode_ahead(void* argument) {
    EncodeAhead& ahead = *static_cast<EncodeAhead*>(argument);
    std::unique_lock<std::mutex> hold(ahead.lock);
    for (int part = ahead.encoded + 1; part <= ahead.last && !ahead.stop; ++part) {
        // The text of the part kAhead before this one must have been written.
        if (part - EncodeAhead::kAhead > ahead.taken) {
            ahead.resume_at = part - EncodeAhead::kAhead / 2;
            ahead.changed.wait(hold, [&] { return ahead.stop || ahead.resume_at <= ahead.taken; });
            ahead.resume_at = 0;
            if (ahead.stop) break;
        }
        std::string& text = ahead.texts[static_cast<size_t>(part % EncodeAhead::kAhead)];
        hold.unlock();
        ahead.encode(part, text);
        hold.lock();
        ahead.encoded = part;
        if (ahead.writer_waits) ahead.changed.notify_all();
    }
    return nullptr;
}

}  // namespace

EncodeAhead::~EncodeAhead() {
    stop_encode_ahead(*this);
}

bool start_encode_ahead(EncodeAhead& ahead, int first, int last, EncodePart encode) {
    ahead.encode = std::move(encode);
    ahead.last = last;
    ahead.encoded = first - 1;
    ahead.taken = first - 1;
    ahead.stop = false;
    pthread_attr_t attr;
    const bool sized = pthread_attr_init(&attr) == 0;
    if (sized) pthread_attr_setstacksize(&attr, kHelperStack);
    ahead.running =
        start_quiet_thread(ahead.thread, sized ? &attr : nullptr, run_encode_ahead, &ahead);
    if (sized) pthread_attr_destroy(&attr);
    return ahead.running;
}

const std::string& encoded_part(EncodeAhead& ahead, int part) {
    std::unique_lock<std::mutex> hold(ahead.lock);
    ahead.taken = part - 1;
    if (ahead.resume_at != 0 && ahead.resume_at <= ahead.taken) ahead.changed.notify_all();
    if (ahead.encoded < part) {
        ahead.writer_waits = true;
        ahead.changed.wait(hold, [&] { return ahead.encoded >= part; });
        ahead.writer_waits = false;
    }
    return ahead.texts[static_cast<size_t>(part % EncodeAhead::kAhead)];
}

void stop_encode_ahead(EncodeAhead& ahead) {
    if (!ahead.running) return;
    {
        const std::lock_guard<std::mutex> hold(ahead.lock);
        ahead.stop = true;
        ahead.changed.notify_all();
    }
    pthread_join(ahead.thread, nullptr);
    ahead.running = false;
}

}  // namespace tamix
