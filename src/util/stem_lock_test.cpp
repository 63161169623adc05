#include "util/stem_lock.hpp"

#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>

#include "util/temp_dir_test.hpp"

namespace tamix {
namespace {

namespace fs = std::filesystem;

using StemLockTest = TempDirTest;

TEST_F(StemLockTest, OneHolderAtATimeAndTheFileGoesWithTheLock) {
    StemLock first;
    ASSERT_EQ(try_lock_file(first, "data.lock.unfinished"), LockTry::taken);
    EXPECT_TRUE(fs::exists("data.lock.unfinished"));
    // flock belongs to the open file: a second opening is a second holder, even here.
    StemLock second;
    EXPECT_EQ(try_lock_file(second, "data.lock.unfinished"), LockTry::busy);
    EXPECT_FALSE(second);
    StemLock other;
    EXPECT_EQ(try_lock_file(other, "other.lock.unfinished"), LockTry::taken);
    release_lock(first);
    EXPECT_FALSE(fs::exists("data.lock.unfinished"));
    EXPECT_EQ(try_lock_file(second, "data.lock.unfinished"), LockTry::taken);
}

TEST_F(StemLockTest, ALockFileLeftBehindIsTakenOver) {
    std::ofstream("data.lock.unfinished") << "";
    {
        StemLock lock;
        EXPECT_EQ(try_lock_file(lock, "data.lock.unfinished"), LockTry::taken);
    }
    EXPECT_FALSE(fs::exists("data.lock.unfinished"));
}

TEST_F(StemLockTest, AFileMadeAgainAfterTheHolderRemovedItIsTheLock) {
    TAMIX_POSIX_ONLY("a file removed while open keeps its name until it is closed");
    // The holder's file is removed and made again by another run: that new file is the lock.
    StemLock first;
    ASSERT_EQ(try_lock_file(first, "data.lock.unfinished"), LockTry::taken);
    unlink("data.lock.unfinished");
    StemLock second;
    EXPECT_EQ(try_lock_file(second, "data.lock.unfinished"), LockTry::taken);
    // The first gives back its lock; the second's file stays until the second gives its back.
    release_lock(first);
    EXPECT_TRUE(fs::exists("data.lock.unfinished"));
    StemLock third;
    EXPECT_EQ(try_lock_file(third, "data.lock.unfinished"), LockTry::busy);
    release_lock(second);
    EXPECT_FALSE(fs::exists("data.lock.unfinished"));
}

TEST_F(StemLockTest, NeverThroughALink) {
    TAMIX_POSIX_ONLY("symbolic links");
    fs::create_symlink("target", "data.lock.unfinished");
    StemLock lock;
    EXPECT_EQ(try_lock_file(lock, "data.lock.unfinished"), LockTry::failed);
    EXPECT_FALSE(fs::exists("target"));
}

TEST_F(StemLockTest, TheSignalCleanupRemovesTheFilesOfHeldLocks) {
    TAMIX_POSIX_ONLY("a file removed while open keeps its name until it is closed");
    StemLock lock;
    ASSERT_EQ(try_lock_file(lock, "data.lock.unfinished"), LockTry::taken);
    remove_held_lock_files();
    EXPECT_FALSE(fs::exists("data.lock.unfinished"));
}

}  // namespace
}  // namespace tamix
