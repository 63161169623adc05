// Names that a signal handler may read at any moment, in fixed storage: a slot's used flag is
// set only once its name is complete, and cleared before the name may change.
#pragma once

#include <csignal>
#include <span>
#include <string_view>

#include "util/system.hpp"

namespace tamix {

struct NameSlot {
    volatile sig_atomic_t used;
    int fd;                   // what the name goes with: its directory, or the file itself
    char name[NAME_MAX + 1];  // a name within one directory
};

// The first free slot of slots takes fd and name; its index, or -1 when none is free or the
// name is longer than a file name may be.
int take_name_slot(std::span<NameSlot> slots, int fd, std::string_view name);

// Frees the slot and sets it to -1; nothing for -1.
void release_name_slot(std::span<NameSlot> slots, int& slot);

}  // namespace tamix
