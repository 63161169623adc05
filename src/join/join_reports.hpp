// Joining error reports of one source file, singly or as a numbered series.
#pragma once

#include <optional>
#include <string>

namespace tamix {

// Joins second into first (first is replaced by the union). Returns 0, 1, 7 or 13.
int join_reports(const std::string& first, const std::string& second);

// The command: with a second name a single join, without one the automatic multiple join
// over first's .e01 ... .eff (which returns 0). No first name: 12.
int join_report_series(const std::optional<std::string>& first,
                       const std::optional<std::string>& second);

}  // namespace tamix
