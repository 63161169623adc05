// Files written whole or not at all. An output is written under a fresh name of its own
// beside its final name, created exclusively and never through a link, then synced and
// renamed over the final name. One that is never committed is removed, by its owner or by
// a signal handler; the fresh names are kept in fixed storage for that.
#pragma once

#include <cstddef>

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "util/file_stream.hpp"
#include "util/sync_behind.hpp"
#include "util/system.hpp"

namespace tamix {

// One output on its way to its final name. The stream is open from create_output until
// finish_output; the file itself stays open until it is committed or abandoned.
struct OutputFile {
    std::string final_name;  // the name it gets; may be changed within the same directory
    std::string temp_name;   // the fresh name it is written under, beside the final name
    Stream stream;
    int fd = -1;
    int dir_fd = -1;      // its directory: AT_FDCWD, or a descriptor of its own
    int slot = -1;        // its entry among the unfinished outputs
    mode_t replaced = 0;  // the mode of the regular file its final name held at its creation
    bool finished = false;
    int sync_error = 0;  // errno of a failed sync: its data is not trusted to a later one
    std::unique_ptr<SyncBehind> sync_behind;  // syncs a large output while it is written

    OutputFile() = default;
    OutputFile(const OutputFile&) = delete;
    OutputFile& operator=(const OutputFile&) = delete;
    OutputFile(OutputFile&& other) noexcept;
    OutputFile& operator=(OutputFile&& other) noexcept;
    ~OutputFile();  // removes an output that was not committed

    explicit operator bool() const { return fd >= 0; }
};

// How many finished outputs may wait for one commit_outputs: 510 (every part file of an
// encoding and its recovery file), or fewer when the limit of open files is low, since each keeps
// its file open.
size_t max_batch();

// Creates "<final name>.<6 random characters>.unfinished" beside final_name, for writing
// (and reading back) in text or binary mode. False, with errno set, when it cannot be
// created or final_name is a directory; nothing is left behind then. final_absent: the caller
// has just seen that nothing goes by final_name, so it is not looked at again.
bool create_output(OutputFile& out, const std::string& final_name, bool text,
                   bool final_absent = false);

// Closes the stream, gives the file its time stamp (when not 0) and starts writing it to
// disk. False when anything written could not be stored.
bool finish_output(OutputFile& out, uint32_t stamp = 0);

// Finishes the output when needed, syncs it, gives it the permission bits of the regular
// file it replaces (a new one has 0666 less the umask), renames it over its final name
// (a link there is replaced, never followed) and syncs the directory. On failure prints
// what failed, removes the output and returns false.
bool commit_output(OutputFile& out);

// commit_output under another final name. In the same directory the output is renamed
// there; in another one it is copied into a fresh file of that directory first, times and
// all. When final_name cannot take it (a directory, a missing directory, a refused rename)
// it prints what failed and returns false, and out stays as it was, to be committed under
// another name or abandoned.
bool commit_output_as(OutputFile& out, const std::string& final_name);

// commit_output for many outputs at once: the syncs of all files together (from a few threads
// where they can start, so that the device flushes once for many of them), then the renames,
// then one sync per directory. No file takes its name before every sync has returned. Empties
// the list; false when any of them failed (the rest are committed).
bool commit_outputs(std::vector<OutputFile>& outputs);

// Writes the first length bytes of the file from_fd at the start of out, past its stream
// (which must hold nothing unwritten). False when they cannot all be read or written.
bool copy_into_output(OutputFile& out, int from_fd, off_t length);

// Removes an output that is not to be committed; nothing for one committed or closed.
void abandon_output(OutputFile& out);

// An output left unfinished in the current directory by a run that did not end (killed
// outright): its name, of exactly the form create_output gives, and the final name it was
// meant for.
struct UnfinishedOutput {
    std::string name;
    std::string final_name;
};

// The final name of name when name has exactly the form "<final>.<6 letters or
// digits>.unfinished"; nothing otherwise.
std::optional<std::string> unfinished_final_name(std::string_view name);

// The unfinished outputs in the current directory whose final name wanted accepts; the
// outputs of this run are never among them.
std::vector<UnfinishedOutput> unfinished_outputs(
    const std::function<bool(std::string_view)>& wanted);

// Removes every output not yet committed. Async-signal-safe: for the signal handlers and
// the memory-shortage end.
void remove_unfinished_outputs();

}  // namespace tamix
