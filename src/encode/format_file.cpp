// Format files: reading the head and foot sections, and writing them with placeholders.
#include "encode/format_file.hpp"

#include <cstdio>

#include "code/file_kinds.hpp"
#include "util/exit_code.hpp"
#include "util/line_io.hpp"
#include "util/switches.hpp"
#include "util/text.hpp"

namespace tamix {

namespace {

constexpr size_t kKeyLineMax = 80;
constexpr size_t kSectionStore = 256;  // a section that fills this is cut
constexpr size_t kSectionCut = 254;

bool is_key_line(std::string_view line, std::string_view key) {
    return line.size() == key.size() + 1 && line.back() == '\n' &&
           same_ignoring_case(line.substr(0, key.size()), key);
}

// Reads one section up to a "@" that begins a line (left in the stream) or the end of the
// file, cut to 254 characters and a line end. Returns true when the end of the file came.
bool read_section(Stream& in, std::string& section) {
    section.clear();
    bool cut = false;
    bool line_start = true;
    int c;
    while ((c = get_byte(in)) != kEof) {
        if (c == '@' && line_start) {
            unget_byte(in, c);
            break;
        }
        line_start = c == '\n';
        if (section.size() < kSectionStore) {
            section.push_back(static_cast<char>(c));
        } else {
            cut = true;
        }
        if (section.size() == kSectionStore) cut = true;
    }
    const bool at_end = c == kEof;
    if (cut) {
        section.resize(kSectionCut);
        section.push_back('\n');
    } else if (at_end && !section.empty()) {
        section.back() = '\n';
    }
    return at_end;
}

// The placeholders of head and foot lines: a name (the header name "FILE.TXT", or the name of
// the part file), as it is or in lower case, or a number (the part or the count) in a form.
// "%N" gives FILE.P02, "%n" file.p02, "%O" FILE.TXT, "%P" 02, "%q" 3 ...
enum class PlaceholderText { none, name, lower_name, part_name, lower_part_name };
enum class PlaceholderNumber { none, part, count };
enum class NumberForm { hex, decimal };  // hexadecimal of two digits at least

struct Placeholder {
    char selector;
    PlaceholderText text;
    PlaceholderNumber number;
    NumberForm form;
};

constexpr Placeholder kPlaceholders[] = {
    {'N', PlaceholderText::part_name, PlaceholderNumber::none, NumberForm::hex},
    {'n', PlaceholderText::lower_part_name, PlaceholderNumber::none, NumberForm::hex},
    {'O', PlaceholderText::name, PlaceholderNumber::none, NumberForm::hex},
    {'o', PlaceholderText::lower_name, PlaceholderNumber::none, NumberForm::hex},
    {'P', PlaceholderText::none, PlaceholderNumber::part, NumberForm::hex},
    {'Q', PlaceholderText::none, PlaceholderNumber::count, NumberForm::hex},
    {'p', PlaceholderText::none, PlaceholderNumber::part, NumberForm::decimal},
    {'q', PlaceholderText::none, PlaceholderNumber::count, NumberForm::decimal},
};

void append_number(std::string& out, int value, NumberForm form) {
    char number[32];
    if (form == NumberForm::hex) {
        std::snprintf(number, sizeof number, "%02X", value);
    } else {
        std::snprintf(number, sizeof number, "%d", value);
    }
    out.append(number);
}

// The text of a placeholder: the header name, or the name of the part's file of kind after its
// stem (the extension in upper case with the name), as it is or in lower case.
std::string placeholder_text(PlaceholderText text, std::string_view name, int part, FileKind kind) {
    const std::string_view stem = name.substr(0, name.find('.'));
    const std::string part_ext = numbered_name("", kind, static_cast<unsigned>(part));
    switch (text) {
        case PlaceholderText::name:
            return std::string(name);
        case PlaceholderText::lower_name:
            return lower_case(name);
        case PlaceholderText::part_name:
            return std::string(stem).append(upper_case(part_ext));
        case PlaceholderText::lower_part_name:
            return lower_case(stem).append(part_ext);
        case PlaceholderText::none:
            break;
    }
    return {};
}

// The section text of one placeholder character ("%%" gives "%"); false for an unknown one.
bool expand_placeholder(char selector, std::string_view header_name, int part, int count,
                        FileKind kind, std::string& out) {
    if (selector == '%') {
        out.push_back('%');
        return true;
    }
    for (const Placeholder& p : kPlaceholders) {
        if (p.selector != selector) continue;
        out.append(placeholder_text(p.text, header_name, part, kind));
        if (p.number != PlaceholderNumber::none) {
            append_number(out, p.number == PlaceholderNumber::part ? part : count, p.form);
        }
        return true;
    }
    return false;
}

}  // namespace

int read_format_file(const std::string& name, FormatSections& sections) {
    sections.head.clear();
    sections.foot.clear();
    Stream in = open_stream(name, "r");
    if (!in) {
        print_cannot_open(name, in);
        return kNotFound;
    }
    std::string line;
    line.reserve(kKeyLineMax + 1);
    std::string* section = &sections.head;
    std::string_view key = "@@TOP";
    for (;;) {
        bool at_end = true;
        if (read_text_line(line, kKeyLineMax, in) && is_key_line(line, key)) {
            at_end = read_section(in, *section);
        } else {
            section->clear();
            at_end = section == &sections.foot || in.at_end;
        }
        if (section == &sections.foot && at_end) break;
        if (section == &sections.head) {
            section = &sections.foot;
            key = "@@BOTTOM";
            if (at_end) break;
        }
    }
    close_stream(in);
    return kSuccess;
}

int write_format_lines(Stream& out, std::string_view section, std::string_view header_name,
                       int part, int count, FileKind kind) {
    std::string text;
    text.reserve(section.size() * 2);
    for (size_t i = 0; i < section.size(); ++i) {
        const char c = section[i];
        if (c == '%' && i + 1 < section.size() && section[i + 1] != '\n') {
            const char selector = section[++i];
            if (!expand_placeholder(selector, header_name, part, count, kind, text)) {
                text.push_back('%');
                text.push_back(selector);
            }
        } else {
            text.push_back(c == '\n' ? g_line_sep : c);
        }
    }
    put_output_text(text, out);
    return kSuccess;
}

}  // namespace tamix
