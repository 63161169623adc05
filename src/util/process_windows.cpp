// A Windows process: binary standard streams (the runtime's text mode would write every LF as
// CR LF, and CR LF as CR CR LF), UTF-8 arguments, and a TZ the runtime understands or none.
#include "util/process.hpp"

#include <fcntl.h>
#include <io.h>

#define WIN32_LEAN_AND_MEAN
#include <windows.h>
//
#include <shellapi.h>

#include <cctype>
#include <cstdlib>
#include <ctime>
#include <string>
#include <vector>

#include "util/system.hpp"

namespace tamix {

namespace {

// The runtime reads TZ only as "EST5EDT": three letters, an optional offset of hours, an
// optional daylight name. Anything else ("Europe/Berlin") it would read as some offset of
// its own; without TZ it takes the zone of the system, which is the better guess.
void keep_readable_time_zone() {
    const char* tz = std::getenv("TZ");
    if (tz == nullptr) return;
    const std::string zone = tz;
    bool readable = zone.size() >= 3;
    for (size_t i = 0; readable && i < 3; ++i) {
        readable = std::isalpha(static_cast<unsigned char>(zone[i])) != 0;
    }
    if (readable && zone.size() > 3) {
        const char next = zone[3];
        readable = next == '+' || next == '-' || std::isdigit(static_cast<unsigned char>(next));
    }
    if (!readable) _putenv("TZ=");
    _tzset();
}

}  // namespace

char** start_process(int argc, char** argv) {
    _setmode(_fileno(stdin), _O_BINARY);
    _setmode(_fileno(stdout), _O_BINARY);
    _setmode(_fileno(stderr), _O_BINARY);
    keep_readable_time_zone();
    int count = 0;
    wchar_t** wide = CommandLineToArgvW(GetCommandLineW(), &count);
    if (wide == nullptr || count != argc) return argv;
    static std::vector<std::string> arguments;
    static std::vector<char*> pointers;
    for (int i = 0; i < count; ++i) arguments.push_back(narrow(wide[i]));
    LocalFree(wide);
    for (std::string& argument : arguments) pointers.push_back(argument.data());
    pointers.push_back(nullptr);
    return pointers.data();
}

}  // namespace tamix
