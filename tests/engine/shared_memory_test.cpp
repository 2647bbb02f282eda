// Tests of Nimb::SharedMemory, within one process and between two.
#include "engine/kernel/shared_memory.h"
#include "platform/shared_memory.h"

#include <gtest/gtest.h>

#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstring>
#include <string>

extern char** environ;

namespace {

std::string UniqueName(const char* what)
{
    return std::string("kernel-test-") + what + "-" + std::to_string(getpid());
}

// Named blocks outlive their last user on Linux; tests remove theirs.
struct Remover {
    explicit Remover(std::string n) : name(std::move(n)) {}
    ~Remover() { platform::RemoveSharedMemory(name); }
    std::string name;
};

// Runs a program with an argument vector (no shell); the exit code or -1.
int RunChild(const std::string& program, const std::string& a, const std::string& b)
{
    std::string p = program;
    char* argv[] = {p.data(), const_cast<char*>(a.c_str()), const_cast<char*>(b.c_str()), nullptr};
    pid_t pid;
    if (posix_spawn(&pid, p.c_str(), nullptr, nullptr, argv, environ) != 0)
        return -1;
    int status = 0;
    if (waitpid(pid, &status, 0) != pid || !WIFEXITED(status))
        return -1;
    return WEXITSTATUS(status);
}

} // namespace

TEST(SharedMemory, TwoAttachmentsSeeTheSameBytes)
{
    const std::string name = UniqueName("same");
    Remover remover(name);
    Nimb::SharedMemory a(name.c_str(), 36), b(name.c_str(), 36);
    EXPECT_EQ(a.Data(), nullptr);
    ASSERT_TRUE(a.ProcessAttach());
    ASSERT_TRUE(b.ProcessAttach());
    EXPECT_NE(a.Data(), b.Data());
    std::memcpy(a.Data(), "ownership", 10);
    EXPECT_STREQ(static_cast<char*>(b.Data()), "ownership");
    EXPECT_TRUE(a.ProcessDetach());
    EXPECT_EQ(a.Data(), nullptr);
    EXPECT_FALSE(a.ProcessDetach());
    // b's view outlives a's.
    EXPECT_STREQ(static_cast<char*>(b.Data()), "ownership");
}

TEST(SharedMemory, BadArgumentsFailToAttach)
{
    Nimb::SharedMemory none(nullptr, 36);
    EXPECT_FALSE(none.ProcessAttach());
    Nimb::SharedMemory empty(UniqueName("zero").c_str(), 0);
    EXPECT_FALSE(empty.ProcessAttach());
    EXPECT_EQ(empty.Data(), nullptr);
}

TEST(SharedMemory, SeenByAChildProcess)
{
    const std::string name = UniqueName("child");
    Remover remover(name);
    Nimb::SharedMemory shm(name.c_str(), 64);
    ASSERT_TRUE(shm.ProcessAttach());
    auto* bytes = static_cast<char*>(shm.Data());
    std::strcpy(bytes, "parent");
    EXPECT_EQ(RunChild(VELMAR_TEST_BIN_DIR "/shared_memory_peer", name, "64"), 0);
    EXPECT_STREQ(bytes + 16, "child");
}
