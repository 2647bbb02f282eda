// Tests of the named cross-process mutex.
#include "platform/named_mutex.h"

#include <gtest/gtest.h>

#include <unistd.h>

#include <sys/stat.h>
#include <chrono>
#include <cstdio>
#include <string>

#include "platform/named_object.h"

TEST(NamedMutex, ExcludesOtherHoldersAndTimesOut) {
    const std::string name = "named-mutex-test-" + std::to_string(getpid());
    platform::NamedMutex a, b;
    ASSERT_TRUE(a.Open(name));
    ASSERT_TRUE(b.Open(name));
    // The lock file sits in /dev/shm under the mapped name plus ".lock", the same path the test
    // helpers form, and must be readable and writable by its owner only.
    const std::string file = "/dev/shm/" + platform::MapObjectName(name) + ".lock";
    struct stat st {};
    ASSERT_EQ(stat(file.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u);

    EXPECT_TRUE(a.Lock(-1));
    // While a holds the lock, a zero timeout fails at once. A 30 ms timeout must wait at least
    // that long before failing, and well under 5 s.
    EXPECT_FALSE(b.Lock(0));
    const auto t0 = std::chrono::steady_clock::now();
    EXPECT_FALSE(b.Lock(30));
    const auto waited = std::chrono::steady_clock::now() - t0;
    EXPECT_GE(waited, std::chrono::milliseconds(30));
    EXPECT_LT(waited, std::chrono::seconds(5));

    // Closing the holder releases the lock, as a holder's death does.
    a.Close();
    EXPECT_TRUE(b.Lock(5000));
    EXPECT_TRUE(b.Unlock());
    // The lock is free again after b's Unlock, so this fails only because a was closed.
    EXPECT_FALSE(a.Lock(0));
    // The lock file outlives both mutexes, so the test removes it itself.
    std::remove(file.c_str());
}
