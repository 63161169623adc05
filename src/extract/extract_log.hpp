// Cutting part files, error reports, correction files and info files out of a terminal log.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace tamix {

// Extracts every framed file of the log whose output name contains filter. Returns kSuccess
// (also when nothing is found), or kNotFound when the log cannot be opened. The names of the
// files written are added to written, when given.
int extract_from_log(const std::string& log, const std::optional<std::string>& filter,
                     std::vector<std::string>* written = nullptr);

// True when text holds a mark of a part file's start ("go_tm.") or of a mail transfer encoding
// that may hide one ("Content-" in any letter case): the quick first look at a source.
bool holds_received_mark(std::string_view text);

// True when the file holds a TAMIX part file: a header line at the start of a line that passes
// its checks, read as the extractor reads a log (mail decoded, conversions undone). False
// also when the file cannot be read.
bool holds_part_files(const std::string& name);

}  // namespace tamix
