// Cutting part files, error reports, correction files and info files out of a terminal log.
#pragma once

#include <optional>
#include <string>

namespace tamix {

// Extracts every framed file of the log whose output name contains filter. Returns kSuccess
// (also when nothing is found), or kNotFound when the log cannot be opened.
int extract_from_log(const std::string& log, const std::optional<std::string>& filter);

}  // namespace tamix
