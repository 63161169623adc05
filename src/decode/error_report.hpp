// Error reports: writing (with the index info stored) and recreating from a metafile.
#pragma once

#include <optional>
#include <string>

#include "decode/index_info.hpp"
#include "util/exit_code.hpp"
#include "util/input_files.hpp"

namespace tamix {

// Writes stem + ".err" (or the short name's stem + ".err" without a stem), sealed, in
// place of any earlier one. Returns the sealing result; a report that cannot be created
// gives "Can't open. Break." and kNotFound; a failed write throws Exit{kWriteFailed}. A report
// that would be written over one of inputs (files the run reads) is not written: a message
// and kWriteFailed.
int write_error_report(const IndexInfo& info, const std::optional<std::string>& stem,
                       const InputFiles* inputs = nullptr);

// The next step after a run that left lines missing: which report goes back to the sender,
// with its whole path, and what the sender does with it.
void print_report_next_step(const std::string& stem);

// True for a result of write_error_report that means no report was written.
inline bool report_missing(int written) {
    return written == kNotFound || written == kWriteFailed;
}

// Says that the metafile keeps the lines but the report could not be written, and how to
// write it again; returns kReportNotWritten, the exit code for it.
int report_not_written(const std::string& metafile_name);

// The command behind a ".tmf" name: writes the report again from the metafile's index info.
// Returns the exit code.
int recreate_error_report(const std::string& metafile_name, IndexInfo& info);

}  // namespace tamix
