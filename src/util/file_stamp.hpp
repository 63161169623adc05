// Packed (FAT layout) local time stamps, and reading and setting them on files.
#pragma once

#include <cstdint>
#include <ctime>
#include <string>

namespace tamix {

// Packs local calendar time: seconds / 2, minutes, hours, day, month, year - 1980.
uint32_t pack_time(const std::tm& local);
// Unpacks into calendar fields with tm_isdst = -1 (the system decides daylight saving).
std::tm unpack_time(uint32_t stamp);

// The packed modification time of path; 0 with "Can't get file's timestamp!" on failure.
uint32_t get_file_stamp(const std::string& path);

// Sets access and modification time of path; prints "Can't set file's timestamp to: ..."
// on failure and goes on.
void set_file_stamp(const std::string& path, uint32_t stamp);
// The same for the open file fd (an output before it is renamed into place).
void set_fd_stamp(int fd, uint32_t stamp);

}  // namespace tamix
