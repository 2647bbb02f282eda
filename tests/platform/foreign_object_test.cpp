// Named objects that this user cannot open, as those another user made
// (mode 0600): each open says so with the object's file and its owner, and
// the instance lock tells such a file from a lock that another process holds.
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "platform/instance_lock.h"
#include "platform/named_mutex.h"
#include "platform/named_object.h"
#include "platform/shared_memory.h"
#include "tests/platform/named_objects.h"

namespace {

using Result = platform::InstanceLock::Result;

std::string Name(const char* what) {
    return std::string("foreign-object-test-") + what + "-" + std::to_string(getpid());
}

const char* ResultName(Result result) {
    switch (result) {
    case Result::Denied:
        return "Denied";
    case Result::First:
        return "First";
    case Result::Joined:
        return "Joined";
    case Result::OpenFailed:
        return "OpenFailed";
    }
    return "?";
}

// Removes the test's objects however it ends.
struct Removal {
    std::vector<std::string> names;
    ~Removal() {
        for (const std::string& name : names)
            testutil::RemoveNamedObject(name);
    }
};

std::string Described(const platform::NamedObjectError& error) {
    return error.path + " | " + error.ErrorText() + " | " + error.OwnerText();
}

}  // namespace

TEST(ForeignObject, EachOpenNamesTheFileAndItsOwner) {
    const std::string lockName = Name("lock");
    const std::string mutexName = Name("mutex");
    const std::string memoryName = Name("memory");
    const Removal removal{{lockName, mutexName, memoryName}};
    {
        // The objects as a run of this user leaves them.
        platform::InstanceLock lock;
        ASSERT_EQ(lock.Open(lockName, true), Result::First);
        platform::NamedMutex mutex;
        ASSERT_TRUE(mutex.Open(mutexName));
        const int memory = platform::OpenSharedMemory(memoryName, 36);
        ASSERT_GE(memory, 0);
        ASSERT_TRUE(platform::CloseSharedMemory(memory));
    }
    const struct {
        const char* name;
        std::string file;
        std::function<std::string(platform::NamedObjectError&)> open;
    } rows[] = {
        {"instance lock", testutil::LockFile(lockName),
         [&](platform::NamedObjectError& error) -> std::string {
             platform::InstanceLock lock;
             const Result result = lock.Open(lockName, true, &error);
             return result == Result::OpenFailed ? Described(error) : ResultName(result);
         }},
        {"named mutex", testutil::LockFile(mutexName),
         [&](platform::NamedObjectError& error) {
             platform::NamedMutex mutex;
             return mutex.Open(mutexName, &error) ? "opened" : Described(error);
         }},
        {"shared memory", testutil::MemoryFile(memoryName),
         [&](platform::NamedObjectError& error) {
             const int memory = platform::OpenSharedMemory(memoryName, 36, &error);
             return memory >= 0 && platform::CloseSharedMemory(memory) ? "opened"
                                                                       : Described(error);
         }},
    };
    for (const auto& row : rows) {
        ASSERT_TRUE(testutil::MakeForeign(row.file)) << row.name;
        const std::string seen = testutil::InChild(true, [&] {
            platform::NamedObjectError error;
            return row.open(error);
        });
        EXPECT_EQ(seen, row.file + " | Permission denied | " + testutil::TestUserText())
            << row.name;
    }
}

// Another process of this user holding the lock is Denied, never OpenFailed;
// once it lets go, the lock is First again.
TEST(ForeignObject, AHeldLockIsDenied) {
    const std::string name = Name("held");
    const Removal removal{{name}};
    platform::InstanceLock held;
    ASSERT_EQ(held.Open(name, true), Result::First);
    const auto open = [&] {
        platform::InstanceLock lock;
        return std::string(ResultName(lock.Open(name, true)));
    };
    EXPECT_EQ(testutil::InChild(false, open), "Denied");
    held.Close();
    EXPECT_EQ(testutil::InChild(false, open), "First");
}
