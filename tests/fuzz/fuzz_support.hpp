// What every fuzz target shares: its own temporary working directory, quiet output, the
// switches of a run without a terminal, and the input split into files.
#pragma once

#include <cstddef>
#include <cstdint>
#include <initializer_list>
#include <string>
#include <string_view>
#include <vector>

#include "decode/index_info.hpp"

namespace tamix::fuzz {

// Inputs above this size are passed over, so that no single run takes long.
inline constexpr size_t kMaxInput = 65536;

// The line that separates the files of one input ("--8<--" at the start of a line).
inline constexpr std::string_view kSeparator = "--8<--\n";

// Makes a fresh directory under $TMPDIR (or /tmp) the current directory, sends standard output
// to /dev/null, fixes the time zone, builds the code tables and removes the directory at exit.
// Aborts when any of it fails.
void enter_fuzz_dir();

// Removes every entry of the current directory but the kept ones. Aborts when a file appeared
// beside the directory (something was written outside the current directory) or an
// unfinished output was left behind.
void clear_fuzz_dir(std::initializer_list<std::string_view> keep = {});

// The switches as start-up sets them when standard output is no terminal.
void reset_run_switches();

// Writes bytes into name in the current directory; aborts when that fails.
void write_file(const std::string& name, std::string_view bytes);

// The pieces of data between separator lines, at most max_pieces (the last takes the rest).
std::vector<std::string_view> split_input(std::string_view data, size_t max_pieces);

// Aborts with the message when the condition does not hold.
void expect(bool condition, const char* what);

// True when the metafile is absent or holds index info that reads: no run may leave a metafile
// behind that no later run can use.
bool metafile_usable(const std::string& name);

// True when the report or correction file carries a checksum trailer that matches.
bool sealed(const std::string& name, std::string_view start, std::string_view end);

// The one index info record of the process, as start-up allocates it.
IndexInfo& index_record();

// The source file that the correction targets share: its name, length, lines per part and the
// stamp it carries. The seed reports and correction files were made from the same file.
inline constexpr const char* kSourceName = "src.bin";
inline constexpr uint32_t kSourceLength = 5000;
inline constexpr uint32_t kSourceLinesPerPart = 30;
inline constexpr uint32_t kSourceStamp = 0x526428C4;  // 2021-03-04 05:06:08

// The bytes of the source file.
std::string source_bytes();

// Writes the source file into the current directory with its stamp.
void write_source_file();

// The whole content of a file in the current directory; empty when it cannot be read.
std::string read_file(const std::string& name);

// The process's index record, reset and filled with the source's name, length, stamp and lines
// per part; no line is missing yet.
IndexInfo& source_index_record();

// Writes a metafile of the source, all zeros, with the record's index info behind them.
void write_metafile(const std::string& name, const IndexInfo& info);

}  // namespace tamix::fuzz
