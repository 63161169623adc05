// Packed local time stamps of files: reading, packing, unpacking and setting them.
#include "util/file_stamp.hpp"

#include <cstdio>

#include "util/system.hpp"

namespace tamix {

namespace {

constexpr const char* kWeekdays[] = {"Sun", "Mon", "Tue", "Wed", "Thu", "Fri", "Sat"};
constexpr const char* kMonths[] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                   "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};

int days_in_month(int month, int year) {
    static constexpr int kDays[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
    const bool leap = (year % 4 == 0 && year % 100 != 0) || year % 400 == 0;
    return month == 1 && leap ? 29 : kDays[month];
}

// The fields of a stamp taken from outside input may name no calendar time at all: a month
// 0 or above 12, a day 0 or beyond its month, an hour above 23, a minute or second above 59.
// mktime would quietly move such a date (30 February to 2 March), so every one is refused.
bool is_valid_time(const std::tm& t) {
    return t.tm_mon >= 0 && t.tm_mon < 12 && t.tm_mday >= 1 &&
           t.tm_mday <= days_in_month(t.tm_mon, t.tm_year + 1900) && t.tm_hour < 24 &&
           t.tm_min < 60 && t.tm_sec < 60;
}

// The runtime's calendar text form; "???" for a weekday or month that does not exist.
void print_set_failure(const std::tm& t, bool weekday_known) {
    const bool month_ok = t.tm_mon >= 0 && t.tm_mon < 12;
    const bool day_ok = weekday_known && t.tm_wday >= 0 && t.tm_wday < 7;
    std::printf("\a\nCan't set file's timestamp to: %s %s %02d %02d:%02d:%02d %4d%s",
                day_ok ? kWeekdays[t.tm_wday] : "???", month_ok ? kMonths[t.tm_mon] : "???",
                t.tm_mday, t.tm_hour, t.tm_min, t.tm_sec, t.tm_year + 1900, "\n");
}

}  // namespace

uint32_t pack_time(const std::tm& local) {
    const auto field = [](int value, unsigned width) {
        return static_cast<uint32_t>(value) & ((1u << width) - 1);
    };
    return field(local.tm_year - 80, 7) << 25 | field(local.tm_mon + 1, 4) << 21 |
           field(local.tm_mday, 5) << 16 | field(local.tm_hour, 5) << 11 |
           field(local.tm_min, 6) << 5 | field(local.tm_sec / 2, 5);
}

std::tm unpack_time(uint32_t stamp) {
    std::tm t{};
    t.tm_sec = static_cast<int>(stamp & 0x1F) * 2;
    t.tm_min = static_cast<int>(stamp >> 5 & 0x3F);
    t.tm_hour = static_cast<int>(stamp >> 11 & 0x1F);
    t.tm_mday = static_cast<int>(stamp >> 16 & 0x1F);
    t.tm_mon = static_cast<int>(stamp >> 21 & 0x0F) - 1;
    t.tm_year = static_cast<int>(stamp >> 25 & 0x7F) + 80;
    t.tm_isdst = -1;
    return t;
}

uint32_t get_file_stamp(const std::string& path) {
    struct stat st {};
    std::tm local{};
    // The packed form holds the years 1980 to 2107; a time outside them would wrap into a
    // wrong date, so it counts as no time stamp.
    if (stat(path.c_str(), &st) != 0 || localtime_r(&st.st_mtime, &local) == nullptr ||
        local.tm_year < 80 || local.tm_year > 80 + 127) {
        std::fputs("\a\nCan't get file's timestamp!\n", stdout);
        return 0;
    }
    return pack_time(local);
}

namespace {

// Sets both times through fd when it is open, else on path; prints why it cannot.
void set_stamp(int fd, const std::string& path, uint32_t stamp) {
    std::tm t = unpack_time(stamp);
    if (!is_valid_time(t)) {
        print_set_failure(t, false);
        return;
    }
    const std::tm fields = t;
    const std::time_t when = std::mktime(&t);
    if (when == static_cast<std::time_t>(-1)) {
        print_set_failure(fields, false);
        return;
    }
    const timespec times[2] = {{when, 0}, {when, 0}};
    const int result = fd >= 0 ? futimens(fd, times) : utimensat(AT_FDCWD, path.c_str(), times, 0);
    if (result != 0) print_set_failure(t, true);
}

}  // namespace

void set_file_stamp(const std::string& path, uint32_t stamp) {
    set_stamp(-1, path, stamp);
}

void set_fd_stamp(int fd, uint32_t stamp) {
    set_stamp(fd, std::string(), stamp);
}

}  // namespace tamix
