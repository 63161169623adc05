// One run at a time on the files of one stem: the run holds the lock of the stem's file
// family in the current directory, and removes what a killed run left unfinished there.
#pragma once

#include <string>
#include <vector>

#include "util/output_file.hpp"
#include "util/stem_lock.hpp"

namespace tamix {

// How long a run waits for another one on the same stem before it stops.
inline constexpr int kFamilyWaitTenths = 100;

// The lock file of stem's family: "<stem>.lock.unfinished".
std::string family_lock_name(const std::string& stem);

// What a run that locks many stems (the extractor) knows of the unfinished outputs of the
// current directory: read once, at its first lock, and not once per stem.
struct KnownLeftovers {
    std::vector<UnfinishedOutput> found;
    bool read = false;
};

// Takes the lock of stem's family (stem as the files are named: safe, lower case), waiting a
// while with a message when another run holds it; then removes the unfinished outputs of the
// family's names (and of extra names) with a line for each, from known where it is given.
// Returns kSuccess, or kStemBusy with a message when the other run does not end in time.
// Where no lock file can be made (a directory that cannot be written) the run goes on
// without one.
int hold_file_family(StemLock& lock, const std::string& stem,
                     const std::vector<std::string>& extra = {}, KnownLeftovers* known = nullptr);

}  // namespace tamix
