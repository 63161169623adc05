// The lock of a stem's file family, and the cleanup of what killed runs left of it.
#include "code/family_lock.hpp"

#include <algorithm>
#include <cstdio>

#include "code/file_kinds.hpp"
#include "util/exit_code.hpp"

namespace tamix {

namespace {

// Lets one run at a time work on a stem's files and clears what a killed run left.
// hold_file_family tries the lock, polls while it is busy, and calls remove_leftovers only once
// the lock is taken. That picks names by is_family_name or the extra list and passes each to
// remove_leftover, which prints nothing if the deletion fails. Callers with many stems share one
// KnownLeftovers, which shrinks as stems are handled.
void remove_leftover(const UnfinishedOutput& left) {
    if (std::remove(left.name.c_str()) != 0) return;
    std::printf("Removed '%s', left unfinished by a run that did not end.\n", left.name.c_str());
}

// Only this stem's names: a run on another stem may be writing its own outputs right now.
void remove_leftovers(const std::string& stem, const std::vector<std::string>& extra,
                      KnownLeftovers* known) {
    const auto of_family = [&](std::string_view final_name) {
        return is_family_name(final_name, stem) ||
               std::any_of(extra.begin(), extra.end(),
                           [&](const std::string& name) { return name == final_name; });
    };
    if (!known) {
        for (const UnfinishedOutput& left : unfinished_outputs(of_family)) remove_leftover(left);
        return;
    }
    if (!known->read) {
        // The filter accepts every name, since later calls for other stems search this same list
        // and do not read the directory again.
        known->found = unfinished_outputs([](std::string_view) { return true; });
        known->read = true;
    }
    std::erase_if(known->found, [&](const UnfinishedOutput& left) {
        // Entries of other stems stay in the list for their own call.
        if (!of_family(left.final_name)) return false;
        remove_leftover(left);
        return true;
    });
}

}  // namespace

std::string family_lock_name(const std::string& stem) {
    return stem + ".lock.unfinished";
}

int hold_file_family(StemLock& lock, const std::string& stem, const std::vector<std::string>& extra,
                     KnownLeftovers* known) {
    const std::string path = family_lock_name(stem);
    LockTry tried = try_lock_file(lock, path);
    if (tried == LockTry::busy) {
        std::printf("'%s': another TAMIX run is working on these files. Waiting...\n",
                    stem.c_str());
        std::fflush(stdout);
        // Any result but busy ends the wait early, so at most 100 further tries are made.
        for (int tenths = 0; tenths < kFamilyWaitTenths && tried == LockTry::busy; ++tenths) {
            pause_between_tries();
            tried = try_lock_file(lock, path);
        }
    }
    if (tried == LockTry::busy) {
        std::printf(
            "\a'%s': still in use by another TAMIX run. Its files are left as they are; try "
            "again when it has ended. Break.\n",
            stem.c_str());
        return kStemBusy;
    }
    // Without the lock another run could still be writing these outputs, so nothing is deleted
    // then, though the result is still kSuccess.
    if (tried == LockTry::taken) remove_leftovers(stem, extra, known);
    return kSuccess;
}

}  // namespace tamix
