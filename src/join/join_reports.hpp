// Joining error reports of one source file, singly or as a numbered series.
#pragma once

#include <optional>
#include <string>

namespace tamix {

// Joins second into first (first is replaced by the union). Returns kSuccess, kWriteFailed,
// kBadChecksum (a report is damaged or invalid) or kDifferentFiles, after its message.
int join_reports(const std::string& first, const std::string& second);

// The command: with a second name a single join, without one the automatic multiple join
// over first's .e01 ... .eff (which returns kSuccess). No first name: kNoMemory, as the
// exit codes have it.
int join_report_series(const std::optional<std::string>& first,
                       const std::optional<std::string>& second);

}  // namespace tamix
