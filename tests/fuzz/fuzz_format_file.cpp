// Fuzz target: a format file read into its head and foot sections, and both sections written
// with their placeholders expanded.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>

#include "encode/format_file.hpp"
#include "fuzz_support.hpp"
#include "util/exit_code.hpp"
#include "util/file_stream.hpp"

namespace {

using namespace tamix;

// Each section holds at most 255 characters and ends in a line end unless it is empty.
bool section_in_shape(const std::string& section) {
    return section.size() <= 255 && (section.empty() || section.back() == '\n');
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    tamix::fuzz::enter_fuzz_dir();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size > fuzz::kMaxInput) return -1;
    fuzz::reset_run_switches();
    fuzz::write_file("format.def", std::string_view(reinterpret_cast<const char*>(data), size));
    try {
        FormatSections sections;
        if (read_format_file("format.def", sections) == 0) {
            if (!section_in_shape(sections.head) || !section_in_shape(sections.foot)) {
                std::fputs("a format section is out of shape\n", stderr);
                std::abort();
            }
            Stream out = open_stream("out.p01", "w");
            write_format_lines(out, sections.head, "SRC.BIN", 1, 3);
            write_format_lines(out, sections.foot, "A_LONGER.TXT", 255, 255);
            close_stream(out);
        }
    } catch (const Exit&) {
    }
    fuzz::clear_fuzz_dir();
    return 0;
}
