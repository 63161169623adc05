// The banner and the paged help text.
#include "main/help_text.hpp"

#include <array>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "util/console.hpp"
#include "util/exit_code.hpp"
#include "util/switches.hpp"

namespace tamix {

namespace {

// The double-line box: its lines, and its corners top left, top right, bottom left, bottom
// right.
struct BoxGlyphs {
    // Strings and not single chars, because each of the UTF-8 box characters takes three bytes.
    const char* horizontal;
    const char* vertical;
    std::array<const char*, 4> corners;
};

constexpr BoxGlyphs kUtf8Box = {"\u2550", "\u2551", {"\u2554", "\u2557", "\u255A", "\u255D"}};
// Outside UTF-8 locales a modern terminal shows code page 437 bytes as garbage; ASCII it shows.
constexpr BoxGlyphs kAsciiBox = {"=", "|", {"+", "+", "+", "+"}};

// The size must match the number of entries: with too few, the array would end in null pointers,
// which show_help would hand to fputs.
constexpr std::array<const char*, 56> kHelpEntries = {
    "\n",
    "Commands (more exact descriptions, see manual): \n",
    "\n",
    "tamix file   <-- 'file' must not carry an extension (.tmx/.p01/.cor etc.)\n",
    "  Automagic mode. TAMIX will look for the right files and try to decode\n",
    "  and correct, if possible. If a non-TAMIX file named 'file' exists, TAMIX\n",
    "  will encode it.\n",
    "\n",
    "tamix file.txt\n",
    "  Encode 'file.txt' (automatically split into 10K chunks).\n",
    "\n",
    "  Valid options for encoding:\n",
    "\n",
    "  -s 30      30 lines/part (max 512 lines/part).\n",
    "  -sp 3      3 parts of roughly equal size (max 255 parts).\n",
    "  -sb 3000   Parts of roughly 3000 bytes (max 36000).\n",
    "  -r 5       When encoding, only create part 5. Be sure to split the same\n",
    "             way as for the first upload!\n",
    "  -t /ex     Append string '/ex' to encoded files (BBS file termination).\n",
    "  -j         Join all parts into a single output file 'file.upl'.\n",
    "  -tb file   Get head and footlines from format file 'file' when encoding.\n",
    "             Produces ready-for-upload files. See manual.\n",
    "\n",
    "tamix file.err c:\\pr\\\n",
    "  Create correction file. Look for original unencoded file in 'c:\\pr\\'.\n",
    "  Omit path of original unencoded file, if it's in the current directory.\n",
    "\n",
    "tamix file.err file2.err -j\n",
    "  Add contents of error report 'file2.err' to error report 'file.err'.\n",
    "  If second filename is omitted, TAMIX will look for 'file.e01', 'file.e02'\n",
    "  etc and add their contents to 'file.err' (automatic multiple join).\n"
    "  Joining of err-files is necessary for producing collective cor-files.\n",
    "\n",
    "tamix file.tmf\n",
    "  Create new error report from metafile, if it's been accidentally erased.\n",
    "\n",
    "tamix logfile -x text\n",
    "  Extract TAMIX files from 'logfile'. Only extract a file, if its name\n",
    "  contains 'text'. Omit 'text' to extract all files in 'logfile'.\n",
    "\n",
    "Other Options (not all options listed):\n",
    "\n",
    "-k    Automatically kill all obsolete files.\n",
    "-p    Use Packet line separator CR for encoded files. Should be used,\n",
    "      when uploading files to the BBS in binary mode! See manual.\n",
    "-y    Assume YES on all queries.\n",
    // Two screen lines, two entries: the pager counts entries.
    "-fec 5  Add 5 recovery lines per 100 data lines of the file, in 'file.r01'\n",
    "      ...: the receiver rebuilds as many lost lines (a lost part too) at once.\n",
    "\n",
    "Names: a file travels under its short name (8.3, lower case) and, if that\n",
    "  differs, with its whole name in part 1: 'Field Day log 2026.tar.gz' becomes\n",
    "  field_da.p01 ... and is decoded as 'Field Day log 2026.tar.gz' again.\n",
    "  Metafile, error report and correction files keep the short name\n",
    "  (field_da.tmf, field_da.err, field_da.cor). Names over 60 chars are cut.\n",
    "\n",
    "And do me a great favor: READ THE MANUAL, PLEASE! 73s.\n",
    "\n",
};

// The text must fill 52 columns, the width that print_box_edge draws, or the right frame is out of
// line. In colour the line ends with a reset followed by bold, so bold stays on for whatever is
// printed next.
void print_box_line(const char* frame, const char* text, bool colour) {
    if (colour) {
        std::printf("\x1B[44;36;1m%s\x1B[44;37;1m%s\x1B[44;36;1m%s\x1B[0;1m\n", frame, text, frame);
    } else {
        std::printf("%s%s%s\n", frame, text, frame);
    }
}

void print_box_edge(const char* left, const char* horizontal, const char* right, bool colour) {
    // The edge is built by counting glyphs, not bytes: 52 of them and two corners make 54 columns
    // in either glyph set.
    std::string edge = left;
    for (int i = 0; i < 52; ++i) edge += horizontal;
    edge += right;
    if (colour) {
        std::printf("\x1B[44;36;1m%s\x1B[0;1m\n", edge.c_str());
    } else {
        std::printf("%s\n", edge.c_str());
    }
}

}  // namespace

// Returns true when colour codes were written. run_program then sends a final reset before it
// ends, since the box leaves bold on.
bool print_banner() {
    // run_program sets this switch when stdout is no terminal, so redirected output gets one short
    // line without escape codes or box characters.
    if (g_plain_output) {
        std::fputs("\n[tm v2.10 (930427)]\n", stdout);
        return false;
    }
    const BoxGlyphs& box = console_is_utf8() ? kUtf8Box : kAsciiBox;
    const char* no_color = std::getenv("NO_COLOR");
    // NO_COLOR turns colour off when it holds some text; set but empty, it counts as not set.
    const bool colour = console_takes_colour() && (no_color == nullptr || *no_color == '\0');
    std::fputs("\n", stdout);
    print_box_edge(box.corners[0], box.horizontal, box.corners[1], colour);
    print_box_line(box.vertical, "     TAMIX - file converter for store & forward     ", colour);
    print_box_line(box.vertical, " version 2.10 (930427)                              ", colour);
    print_box_edge(box.corners[2], box.horizontal, box.corners[3], colour);
    return colour;
}

std::span<const char* const> help_entries() {
    return kHelpEntries;
}

int screen_rows() {
    // Keeps the low byte, so the result is 0 to 255: 300 rows would come out as 44, and 256 as 0.
    return console_rows() & 0xFF;
}

// Prints the entries with a pause before each one that would bring the counter to rows - 1. With
// 25 rows the first entry counts as 5, so 19 entries appear before the first pause and 24 between
// later ones. With five rows or fewer the counter starts at or beyond the limit and the text runs
// through without a pause.
int show_help() {
    const int rows = screen_rows();
    int counter = 4;
    for (const char* entry : kHelpEntries) {
        ++counter;
        // With -y, or when stdout is no terminal, g_assume_yes is set and the help never waits for
        // a key.
        if (counter == rows - 1 && !g_assume_yes) {
            std::fputs("Press RETURN to continue....\r", stdout);
            // The prompt has no newline, so without the flush it could still sit in the buffer
            // while read_key waits.
            std::fflush(stdout);
            read_key();
            counter = 0;
            // The prompt ended in a carriage return, so these blanks overwrite it, and the next
            // entry starts at the left edge again.
            std::fputs("                            \r", stdout);
        }
        std::fputs(entry, stdout);
    }
    // Success also when the help appears because no file name was given.
    return kSuccess;
}

}  // namespace tamix
