/*
 * Checks that calendar times survive packing into 32 bits, and that stamps set on a real file read
 * back unchanged or are refused. The bit layout is tested on its own; the other tests share a
 * scratch file and a fixed time zone, because stamps are converted through local time.
 * set_file_stamp returns nothing, so its captured output and the file's times serve as evidence.
 */
#include "util/file_stamp.hpp"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <optional>
#include <string>

namespace tamix {
namespace {

// Takes the numbers as written in a date and shifts them to tm's base: years from 1900, months
// from 0. The -1 leaves daylight saving to mktime.
std::tm local_time(int year, int month, int day, int hour, int minute, int second) {
    std::tm t{};
    t.tm_year = year - 1900;
    t.tm_mon = month - 1;
    t.tm_mday = day;
    t.tm_hour = hour;
    t.tm_min = minute;
    t.tm_sec = second;
    t.tm_isdst = -1;
    return t;
}

// Runs the test body in a time zone with daylight saving and restores the old one.
class StampFiles : public ::testing::Test {
protected:
    void SetUp() override {
        // Copied before setenv, which may invalidate the pointer getenv returned.
        if (const char* tz = std::getenv("TZ")) saved_tz_ = tz;
        setenv("TZ", "Europe/Berlin", 1);
        tzset();
        char pattern[] = "/tmp/tamix-stamp-XXXXXX";
        ASSERT_NE(mkdtemp(pattern), nullptr);
        dir_ = pattern;
        path_ = dir_ + "/file.txt";
        std::FILE* f = std::fopen(path_.c_str(), "wb");
        ASSERT_NE(f, nullptr);
        std::fputs("data", f);
        std::fclose(f);
    }
    void TearDown() override {
        unlink(path_.c_str());
        rmdir(dir_.c_str());
        if (saved_tz_) {
            setenv("TZ", saved_tz_->c_str(), 1);
        } else {
            unsetenv("TZ");
        }
        tzset();
    }
    // Holds no value when TZ was unset, which differs from TZ set to an empty string.
    std::optional<std::string> saved_tz_;
    std::string dir_;
    std::string path_;
};

TEST(FileStamp, PacksAndUnpacksTheFields) {
    const uint32_t stamp = pack_time(local_time(1993, 4, 27, 12, 34, 56));
    // 1993 is stored as 13: 13 << 25, 4 << 21, 27 << 16, 12 << 11, 34 << 5 and 56 / 2 = 28 add up
    // to this value.
    EXPECT_EQ(stamp, 0x1A9B645Cu);
    const std::tm back = unpack_time(stamp);
    EXPECT_EQ(back.tm_year, 93);
    EXPECT_EQ(back.tm_mon, 3);
    EXPECT_EQ(back.tm_mday, 27);
    EXPECT_EQ(back.tm_hour, 12);
    EXPECT_EQ(back.tm_min, 34);
    EXPECT_EQ(back.tm_sec, 56);
    EXPECT_EQ(back.tm_isdst, -1);
    // Seconds are kept in steps of two.
    EXPECT_EQ(unpack_time(pack_time(local_time(1993, 4, 27, 12, 34, 57))).tm_sec, 56);
    // The latest time that fits: year 127 fills its seven bits and sets the top bit of the stamp.
    EXPECT_EQ(pack_time(local_time(2107, 12, 31, 23, 59, 58)), 0xFF9FBF7Du);
}

TEST_F(StampFiles, SummerAndWinterStampsRoundTrip) {
    // Seconds are even, as an odd one would come back one lower; July and April fall in summer
    // time, January does not.
    for (const std::tm& when :
         {local_time(2021, 7, 15, 14, 30, 20), local_time(2021, 1, 5, 3, 4, 6),
          local_time(1993, 4, 27, 12, 34, 56)}) {
        const uint32_t stamp = pack_time(when);
        set_file_stamp(path_, stamp);
        EXPECT_EQ(get_file_stamp(path_), stamp);
        struct stat st {};
        ASSERT_EQ(stat(path_.c_str(), &st), 0);
        std::tm expected = when;
        EXPECT_EQ(st.st_mtime, std::mktime(&expected));
        EXPECT_EQ(st.st_atime, st.st_mtime);
    }
}

TEST_F(StampFiles, FailuresAreReportedAndTheRunGoesOn) {
    const std::string missing = dir_ + "/missing";
    testing::internal::CaptureStdout();
    EXPECT_EQ(get_file_stamp(missing), 0u);
    set_file_stamp(missing, 0x1A9B645C);
    set_file_stamp(path_, 0x1A1B645C);  // month 0
    EXPECT_EQ(testing::internal::GetCapturedStdout(),
              "\a\nCan't get file's timestamp!\n"
              "\a\nCan't set file's timestamp to: Tue Apr 27 12:34:56 1993\n"
              "\a\nCan't set file's timestamp to: ??? ??? 27 12:34:56 1993\n");
}

// A stamp from its raw fields, with values the packed form can hold but no calendar has.
uint32_t raw_stamp(unsigned year, unsigned month, unsigned day, unsigned hour, unsigned minute,
                   unsigned second) {
    // No field is masked, so each must fit its width: a month of 16 would spill into the year.
    // Seconds 60 and 62 become 30 and 31, which five bits still hold.
    return (year - 1980) << 25 | month << 21 | day << 16 | hour << 11 | minute << 5 | second / 2;
}

TEST_F(StampFiles, ImpossibleDatesAreRefusedAlikeAndLeaveTheFileAlone) {
    struct Case {
        uint32_t stamp;
        const char* shown;  // empty: the date exists and is set
    };
    // Hours, minutes and seconds are tried just past the calendar and at the highest value their
    // bits hold, such as hours 24 and 31. The year 2100 has no leap day, but 2000 has, being
    // divisible by 400.
    const Case cases[] = {
        {raw_stamp(1993, 0, 27, 12, 34, 56), "??? ??? 27 12:34:56 1993"},
        {raw_stamp(1993, 13, 1, 12, 0, 0), "??? ??? 01 12:00:00 1993"},
        {raw_stamp(1993, 15, 31, 0, 0, 0), "??? ??? 31 00:00:00 1993"},
        {raw_stamp(1993, 2, 30, 12, 0, 0), "??? Feb 30 12:00:00 1993"},
        {raw_stamp(1993, 2, 29, 12, 0, 0), "??? Feb 29 12:00:00 1993"},
        {raw_stamp(2100, 2, 29, 12, 0, 0), "??? Feb 29 12:00:00 2100"},
        {raw_stamp(1993, 4, 31, 12, 0, 0), "??? Apr 31 12:00:00 1993"},
        {raw_stamp(1993, 4, 0, 12, 0, 0), "??? Apr 00 12:00:00 1993"},
        {raw_stamp(1993, 4, 27, 24, 0, 0), "??? Apr 27 24:00:00 1993"},
        {raw_stamp(1993, 4, 27, 31, 0, 0), "??? Apr 27 31:00:00 1993"},
        {raw_stamp(1993, 4, 27, 12, 60, 0), "??? Apr 27 12:60:00 1993"},
        {raw_stamp(1993, 4, 27, 12, 63, 0), "??? Apr 27 12:63:00 1993"},
        {raw_stamp(1993, 4, 27, 12, 0, 60), "??? Apr 27 12:00:60 1993"},
        {raw_stamp(1993, 4, 27, 12, 0, 62), "??? Apr 27 12:00:62 1993"},
        {raw_stamp(1996, 2, 29, 12, 0, 0), ""},
        {raw_stamp(2000, 2, 29, 12, 0, 0), ""},
        {raw_stamp(1993, 12, 31, 23, 59, 58), ""},
    };
    for (const Case& c : cases) {
        // Puts the file back before each case to a time that no case sets, so finding it unchanged
        // proves the refusal.
        struct timespec times[2] = {{1'000'000'000, 0}, {1'000'000'000, 0}};
        ASSERT_EQ(utimensat(AT_FDCWD, path_.c_str(), times, 0), 0);
        testing::internal::CaptureStdout();
        set_file_stamp(path_, c.stamp);
        const std::string out = testing::internal::GetCapturedStdout();
        struct stat st {};
        ASSERT_EQ(stat(path_.c_str(), &st), 0);
        if (*c.shown == '\0') {
            EXPECT_EQ(out, "") << std::hex << c.stamp;
            EXPECT_EQ(get_file_stamp(path_), c.stamp);
        } else {
            EXPECT_EQ(out, std::string("\a\nCan't set file's timestamp to: ") + c.shown + "\n");
            EXPECT_EQ(st.st_mtime, 1'000'000'000) << c.shown;
        }
    }
}

TEST_F(StampFiles, TimesThePackedFormCannotHoldCountAsNone) {
    struct timespec times[2] = {{315'532'800 - 86'400 * 400, 0}, {315'532'800 - 86'400 * 400, 0}};
    ASSERT_EQ(utimensat(AT_FDCWD, path_.c_str(), times, 0), 0);  // early in 1979
    testing::internal::CaptureStdout();
    // Packing would wrap a year before 1980 in its seven bits, 1979 turning into 2107, so 0 is
    // returned instead.
    EXPECT_EQ(get_file_stamp(path_), 0u);
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "\a\nCan't get file's timestamp!\n");
}

}  // namespace
}  // namespace tamix
