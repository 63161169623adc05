// For unit tests: each test runs in a fresh temporary directory of its own, with the switches
// at their defaults; the directory is removed afterwards.
#pragma once

#include <gtest/gtest.h>

#include <csignal>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <random>
#include <string>

#include "util/system.hpp"

#include "util/overwrite_query.hpp"
#include "util/switches.hpp"

namespace tamix {

class TempDirTest : public ::testing::Test {
protected:
    void SetUp() override {
        reset_switches();
        forget_overwrite_answers();
        dir_ = make_temp_dir();
        ASSERT_FALSE(dir_.empty());
        old_dir_ = std::filesystem::current_path();
        std::filesystem::current_path(dir_);
    }
    void TearDown() override {
        std::filesystem::current_path(old_dir_);
        std::filesystem::remove_all(dir_);
        reset_switches();
        forget_overwrite_answers();
    }

    // A fresh directory "tamix-test-<random>" in the temporary directory; empty on failure.
    static std::filesystem::path make_temp_dir() {
        std::random_device seed;
        std::mt19937_64 random(seed());
        for (int tries = 0; tries < 100; ++tries) {
            const std::filesystem::path dir =
                std::filesystem::temp_directory_path() /
                ("tamix-test-" + std::to_string(random() % 1000000000));
            std::error_code error;
            if (std::filesystem::create_directory(dir, error)) return dir;
        }
        return {};
    }

    static std::string read(const std::string& path) {
        std::ifstream in(path, std::ios::binary);
        return {std::istreambuf_iterator<char>(in), {}};
    }
    static void write_raw(const std::string& path, const std::string& bytes) {
        std::ofstream(path, std::ios::binary) << bytes;
    }

    std::filesystem::path dir_;
    std::filesystem::path old_dir_;
};

// A test that cannot mean anything on Windows is skipped there, with the reason.
#define TAMIX_POSIX_ONLY(reason)                                      \
    do {                                                              \
        if (kOnWindows) GTEST_SKIP() << "not on Windows: " << reason; \
    } while (false)

#if defined(_WIN32)
// Windows limits no file's size: the tests of a full disk are skipped there
// (TAMIX_POSIX_ONLY before the limit).
class FileSizeLimit {
public:
    explicit FileSizeLimit(uint64_t) {}
};
// Nor has it FIFOs or mkdtemp: the tests that make them are skipped there first.
inline int mkfifo(const char*, int) {
    return -1;
}
inline char* mkdtemp(char*) {
    return nullptr;
}
#else
// While it lives, a write that would make a file longer than limit bytes fails (a full
// disk, for the failure paths of the writers); SIGXFSZ is ignored meanwhile.
class FileSizeLimit {
public:
    explicit FileSizeLimit(rlim_t limit) {
        getrlimit(RLIMIT_FSIZE, &old_);
        old_handler_ = std::signal(SIGXFSZ, SIG_IGN);
        rlimit now = old_;
        now.rlim_cur = limit;
        setrlimit(RLIMIT_FSIZE, &now);
    }
    ~FileSizeLimit() {
        setrlimit(RLIMIT_FSIZE, &old_);
        std::signal(SIGXFSZ, old_handler_);
    }
    FileSizeLimit(const FileSizeLimit&) = delete;
    FileSizeLimit& operator=(const FileSizeLimit&) = delete;

private:
    rlimit old_{};
    void (*old_handler_)(int) = SIG_DFL;
};
#endif

}  // namespace tamix
