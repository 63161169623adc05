// Taking and giving back the slots of names a signal handler may read.
#include "util/name_slots.hpp"

#include <atomic>
#include <cstring>

namespace tamix {

// Claims the first slot whose used flag is clear and fills it before setting that flag; release
// only clears the flag, so the old fd and name stay until a later claim overwrites them.
int take_name_slot(std::span<NameSlot> slots, int fd, std::string_view name) {
    if (name.size() > NAME_MAX) return -1;
    for (size_t i = 0; i < slots.size(); ++i) {
        NameSlot& slot = slots[i];
        if (slot.used) continue;
        slot.fd = fd;
        std::memcpy(slot.name, name.data(), name.size());
        slot.name[name.size()] = '\0';
        // Volatile does not order the plain stores to fd and name; without this fence the compiler
        // could move them past the flag.
        std::atomic_signal_fence(std::memory_order_seq_cst);
        slot.used = 1;
        return static_cast<int>(i);
    }
    return -1;
}

void release_name_slot(std::span<NameSlot> slots, int& slot) {
    if (slot < 0) return;
    slots[static_cast<size_t>(slot)].used = 0;
    // Keeps a later claim's writes from moving ahead of the cleared flag.
    std::atomic_signal_fence(std::memory_order_seq_cst);
    slot = -1;
}

}  // namespace tamix
