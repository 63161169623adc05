// Asking before an existing file is overwritten, with "always" and a new name as answers.
#include "util/overwrite_query.hpp"

#include <algorithm>
#include <cstdio>

#include "util/console.hpp"
#include "util/exit_code.hpp"
#include "util/switches.hpp"
#include "util/system.hpp"
#include "util/text.hpp"

namespace tamix {

namespace {

enum class Answer { kYes, kNewName };

// The answer "always": every later question of the run answers yes.
bool g_answered_always = false;

// Anything of that name but a directory (which no write could replace) is asked about.
bool name_exists(const std::string& name) {
    struct stat st {};
    return lstat(name.c_str(), &st) == 0 && !S_ISDIR(st.st_mode);
}

[[noreturn]] void user_break(Stream* stream) {
    std::fputs("Break.\n", stdout);
    std::fflush(stdout);
    if (stream) close_stream(*stream);
    throw Exit{kUserBreak};
}

// The first word of the line typed, cut to max; empty when only ENTER was pressed.
std::string read_new_name(size_t max) {
    std::string line;
    if (!read_input_line(line)) return {};
    size_t start = 0;
    while (start < line.size() && is_blank(line[start])) ++start;
    size_t end = start;
    while (end < line.size() && !is_blank(line[end])) ++end;
    return line.substr(start, std::min(end - start, max));
}

std::string prompt_new_name(size_t max) {
    std::printf("Enter new name (max %d chars)\n", static_cast<int>(max));
    std::fputs("or simply press ENTER to break : ", stdout);
    std::fflush(stdout);
    return read_new_name(max);
}

// Waits for y, n or a; other keys are ignored. A break does not return.
Answer ask_user(Stream* stream, std::string& name, bool allow_new_name, size_t max) {
    for (;;) {
        const int key = read_key();
        if (key < 0) {
            std::fputs("\n", stdout);
            user_break(stream);
        }
        switch (upper_ascii(static_cast<char>(key))) {
            case 'Y':
                std::printf("%s\n", "yes");
                return Answer::kYes;
            case 'A':
                std::printf("%s\n", "always");
                g_answered_always = true;
                return Answer::kYes;
            case 'N': {
                std::string new_name;
                if (allow_new_name) {
                    std::printf("%s\n", "no");
                    new_name = prompt_new_name(max);
                }
                if (new_name.empty()) {
                    if (!allow_new_name) std::printf("%s\n", "no");
                    user_break(stream);
                }
                name = new_name;
                return Answer::kNewName;
            }
            default:
                break;
        }
    }
}

}  // namespace

bool overwrite_assumed() {
    return g_assume_yes || g_answered_always;
}

void forget_overwrite_answers() {
    g_answered_always = false;
}

bool query_overwrite(Stream* stream, std::string& name, bool allow_new_name, size_t max) {
    bool asked = false;
    if (!name_exists(name)) return asked;
    for (;;) {
        if (overwrite_assumed()) {
            std::printf("\a\nExisting '%s' overwritten with new file.\n", name.c_str());
            return asked;
        }
        asked = true;
        std::printf("\a\nOutputfile '%s' already exists, overwrite? [y/n/a] ", name.c_str());
        std::fflush(stdout);
        const Answer answer = ask_user(stream, name, allow_new_name, max);
        std::fputs("\n", stdout);
        if (answer == Answer::kYes || !name_exists(name)) return asked;
    }
}

void ask_new_name(std::string& name, size_t max) {
    std::string new_name = prompt_new_name(max);
    if (new_name.empty()) user_break(nullptr);
    std::fputs("\n", stdout);
    name = new_name;
}

}  // namespace tamix
