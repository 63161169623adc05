#include "util/file_stamp.hpp"

#include <gtest/gtest.h>
#include <stdlib.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <optional>
#include <string>

namespace tamix {
namespace {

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
    std::optional<std::string> saved_tz_;
    std::string dir_;
    std::string path_;
};

TEST(FileStamp, PacksAndUnpacksTheFields) {
    const uint32_t stamp = pack_time(local_time(1993, 4, 27, 12, 34, 56));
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
    EXPECT_EQ(pack_time(local_time(2107, 12, 31, 23, 59, 58)), 0xFF9FBF7Du);
}

TEST_F(StampFiles, SummerAndWinterStampsRoundTrip) {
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

TEST_F(StampFiles, TimesThePackedFormCannotHoldCountAsNone) {
    struct timespec times[2] = {{315'532'800 - 86'400 * 400, 0}, {315'532'800 - 86'400 * 400, 0}};
    ASSERT_EQ(utimensat(AT_FDCWD, path_.c_str(), times, 0), 0);  // early in 1979
    testing::internal::CaptureStdout();
    EXPECT_EQ(get_file_stamp(path_), 0u);
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "\a\nCan't get file's timestamp!\n");
}

}  // namespace
}  // namespace tamix
