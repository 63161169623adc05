// The help, the manual page's option list and the README's option table against the one
// option table: an option added, dropped or given a value in one place only fails here.
#include <gtest/gtest.h>

#include <fstream>
#include <map>
#include <regex>
#include <sstream>
#include <string>

#include "main/command_line.hpp"
#include "main/help_text.hpp"
#include "util/switches.hpp"

namespace tamix {
namespace {

// Option name -> the value it takes ("" for none).
using Options = std::map<std::string, std::string>;

std::string read_source(const std::string& relative) {
    std::ifstream in(std::string(TAMIX_SOURCE_DIR) + "/" + relative);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

Options table(bool help_only = false) {
    Options options;
    for (const OptionRow& row : option_table()) {
        if (!help_only || row.in_help) options[std::string(row.name)] = std::string(row.value);
    }
    return options;
}

// The entries under .TP in the OPTIONS section: ".BI \-s " lines"", ".B \-#",
// ".BR \-\-help ", " \-h".
Options manual_options() {
    const std::string page = read_source("doc/tamix.1");
    const size_t from = page.find("\n.SH OPTIONS\n");
    const size_t to = page.find("\n.SH ", from + 1);
    std::istringstream section(page.substr(from, to - from));
    Options options;
    std::string line;
    bool item = false;
    while (std::getline(section, line)) {
        if (line.starts_with(".TP")) {
            item = true;
            continue;
        }
        if (!item) continue;
        item = false;
        line = std::regex_replace(line, std::regex(R"(\\-)"), "-");
        const bool italic_value = line.starts_with(".BI ");
        std::smatch quoted;
        std::string value;
        if (std::regex_search(line, quoted, std::regex(R"re("\s*([^"]*)")re"))) {
            value = italic_value ? quoted[1].str() : "";
        }
        const std::string names = std::regex_replace(line, std::regex(R"re("[^"]*")re"), " ");
        std::istringstream words(names.substr(names.find(' ')));
        for (std::string word; words >> word;) options[word] = value;
    }
    return options;
}

// The rows of the README's option table, and the options its command table shows as
// "tamix --help".
Options readme_options() {
    const std::string readme = read_source("README.md");
    std::istringstream text(readme.substr(readme.find("| Option | Value | Effect |")));
    Options options;
    std::string line;
    std::getline(text, line);
    std::getline(text, line);  // |---|
    const std::regex row(R"(^\| `([^`]+)` \| ([^|]*?) *\|)");
    while (std::getline(text, line) && line.starts_with("|")) {
        std::smatch m;
        if (std::regex_search(line, m, row)) options[m[1].str()] = m[2].str();
    }
    const std::regex command(R"(`tamix (--?[a-z]+)`)");
    for (auto it = std::sregex_iterator(readme.begin(), readme.end(), command);
         it != std::sregex_iterator(); ++it) {
        options[(*it)[1].str()] = "";
    }
    return options;
}

// The help names an option at the start of an entry: "-s 30      30 lines/part", "-k    Kill";
// one blank and a word after the name are its value.
Options help_options() {
    Options options;
    const std::regex entry(R"(^ *(-[^ \n]+)( [^ \n]+)?)");
    for (const char* text : help_entries()) {
        std::cmatch m;
        if (std::regex_search(text, m, entry)) options[m[1].str()] = m[2].str();
    }
    return options;
}

std::map<std::string, bool> takes_value(const Options& options) {
    std::map<std::string, bool> result;
    for (const auto& [name, value] : options) result[name] = !value.empty();
    return result;
}

TEST(OptionTable, TheManualPageListsEveryOptionWithItsValue) {
    EXPECT_EQ(manual_options(), table());
}

TEST(OptionTable, TheReadmeListsEveryOptionAndWhetherItTakesAValue) {
    EXPECT_EQ(takes_value(readme_options()), takes_value(table()));
}

TEST(OptionTable, TheHelpListsTheOptionsMarkedForIt) {
    EXPECT_EQ(takes_value(help_options()), takes_value(table(true)));
}

TEST(OptionTable, EveryOptionIsKnownInAnyCase) {
    for (const OptionRow& row : option_table()) {
        reset_switches();
        std::string upper(row.name);
        for (char& c : upper) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
        EXPECT_TRUE(parse_command_line({"file", upper}).unknown.empty()) << row.name;
    }
    reset_switches();
    EXPECT_EQ(parse_command_line({"file", "-nosuch"}).unknown.size(), 1u);
}

}  // namespace
}  // namespace tamix
