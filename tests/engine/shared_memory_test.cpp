// Tests of Nimb::SharedMemory, within one process and between two.
#include "engine/kernel/shared_memory.h"
#include "platform/shared_memory.h"
#include "tests/engine/child_process.h"

#include <gtest/gtest.h>

#include <unistd.h>

#include <cstring>
#include <string>

namespace {

// The process id keeps names apart between test processes running at the same time, giving names
// such as "kernel-test-same-" followed by the pid.
std::string UniqueName(const char* what) {
    return std::string("kernel-test-") + what + "-" + std::to_string(getpid());
}

// Named blocks outlive their last user on Linux; tests remove theirs.
struct Remover {
    explicit Remover(std::string n) : name(std::move(n)) {}
    // The block is removed by name when the scope ends, even after a failed ASSERT returns early.
    ~Remover() { platform::RemoveSharedMemory(name); }
    std::string name;
};

}  // namespace

TEST(SharedMemory, TwoAttachmentsSeeTheSameBytes) {
    const std::string name = UniqueName("same");
    Remover remover(name);
    // Data stays null until ProcessAttach. Two objects with the same name attach to one block but
    // at different addresses.
    Nimb::SharedMemory a(name.c_str(), 36), b(name.c_str(), 36);
    EXPECT_EQ(a.Data(), nullptr);
    ASSERT_TRUE(a.ProcessAttach());
    ASSERT_TRUE(b.ProcessAttach());
    EXPECT_NE(a.Data(), b.Data());
    // Ten bytes copies the nine letters plus the terminator, so b can read the text as a C string.
    std::memcpy(a.Data(), "ownership", 10);
    EXPECT_STREQ(static_cast<char*>(b.Data()), "ownership");
    EXPECT_TRUE(a.ProcessDetach());
    EXPECT_EQ(a.Data(), nullptr);
    // Detaching twice fails, because a's view is already gone.
    EXPECT_FALSE(a.ProcessDetach());
    // b's view outlives a's.
    EXPECT_STREQ(static_cast<char*>(b.Data()), "ownership");
}

TEST(SharedMemory, BadArgumentsFailToAttach) {
    Nimb::SharedMemory none(nullptr, 36);
    EXPECT_FALSE(none.ProcessAttach());
    Nimb::SharedMemory empty(UniqueName("zero").c_str(), 0);
    EXPECT_FALSE(empty.ProcessAttach());
    EXPECT_EQ(empty.Data(), nullptr);
}

TEST(SharedMemory, SeenByAChildProcess) {
    const std::string name = UniqueName("child");
    Remover remover(name);
    Nimb::SharedMemory shm(name.c_str(), 64);
    ASSERT_TRUE(shm.ProcessAttach());
    auto* bytes = static_cast<char*>(shm.Data());
    std::strcpy(bytes, "parent");
    // The peer gets the block's name and size. After it exits with 0, byte 16 onward must hold
    // "child", clear of the parent's "parent" at the start.
    EXPECT_EQ(test::RunChild(VELMAR_TEST_BIN_DIR "/shared_memory_peer", {name, "64"}), 0);
    EXPECT_STREQ(bytes + 16, "child");
}
