// The user's private temporary folder and the per-run folders in it.
#include "platform/run_folder.h"

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

#include "platform/file_system.h"
#include "platform/process.h"

namespace fs = std::filesystem;

namespace {

class RunFolderTest : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_EQ(platform::fs::make_temp_directory("velmar-run-folder-", root_), 0);
        const char* old = std::getenv("TMPDIR");
        if (old)
            oldTmp_ = old;
        hadTmp_ = old != nullptr;
        setenv("TMPDIR", root_.c_str(), 1);
    }
    void TearDown() override {
        if (hadTmp_)
            setenv("TMPDIR", oldTmp_.c_str(), 1);
        else
            unsetenv("TMPDIR");
        std::error_code ec;
        fs::remove_all(root_, ec);
    }
    std::string Mine() const { return root_ + "/tool-" + std::to_string(geteuid()); }

    std::string root_, oldTmp_;
    bool hadTmp_ = false;
};

// A run of the helper that holds its run folder in parent until killed.
std::string StartRun(const std::string& parent, platform::Process& process) {
    platform::ProcessStartOptions options;
    options.captureOutput = true;
    options.endWithParent = true;
    if (!platform::StartProcess(
            {std::string(VELMAR_TEST_BIN_DIR) + "/process_helper", "runfolder", parent}, options,
            process))
        return {};
    std::string line;
    char c;
    while (process.ReadOutput(&c, 1) == 1 && c != '\n')
        line += c;
    return line;
}

}  // namespace

TEST_F(RunFolderTest, UserFolderIsPrivateAndOwn) {
    std::string out;
    ASSERT_EQ(platform::MakeUserTempFolder("tool", out), 0);
    EXPECT_EQ(out, Mine());
    EXPECT_EQ(fs::status(out).permissions() & fs::perms::all, fs::perms::owner_all);
    // Used again, its mode narrowed back.
    fs::permissions(out, fs::perms(0755));
    ASSERT_EQ(platform::MakeUserTempFolder("tool", out), 0);
    EXPECT_EQ(fs::status(out).permissions() & fs::perms::all, fs::perms::owner_all);

    // Refused: a link to a folder of ours, a file, another user's folder.
    fs::remove(out);
    fs::create_directory(root_ + "/elsewhere");
    fs::create_directory_symlink(root_ + "/elsewhere", Mine());
    EXPECT_EQ(platform::MakeUserTempFolder("tool", out), ENOTDIR);
    fs::remove(Mine());
    std::ofstream(Mine()) << "x";
    EXPECT_EQ(platform::MakeUserTempFolder("tool", out), ENOTDIR);
    fs::remove(Mine());
    fs::create_directory(Mine());
    // Only root can give a folder away; others cannot be handed one either.
    if (::chown(Mine().c_str(), geteuid() + 1, static_cast<gid_t>(-1)) == 0) {
        EXPECT_EQ(platform::MakeUserTempFolder("tool", out), EPERM);
    }
    EXPECT_EQ(platform::MakeUserTempFolder("a/b", out), EINVAL);
}

TEST_F(RunFolderTest, EndedRunsAreRemovedLiveOnesKept) {
    const std::string parent = root_ + "/user";
    fs::create_directory(parent);
    platform::Process live, killed;
    const std::string liveFolder = StartRun(parent, live);
    const std::string killedFolder = StartRun(parent, killed);
    ASSERT_TRUE(fs::is_directory(liveFolder));
    ASSERT_TRUE(fs::is_directory(killedFolder));
    std::ofstream(killedFolder + "/archive.bin") << "unpacked";
    ASSERT_TRUE(killed.Kill());
    ASSERT_TRUE(killed.Wait(-1));
    // Left by a run that was killed while removing its own: a folder alone.
    fs::create_directories(parent + "/run-999999999/deep");
    // Not ours to touch.
    fs::create_directory(parent + "/run-abc");
    std::ofstream(parent + "/100_to_101.zip") << "archive";

    {
        platform::RunFolder mine;
        ASSERT_EQ(mine.Create(parent), 0);
        EXPECT_EQ(mine.path(), parent + "/run-" + std::to_string(getpid()));
        EXPECT_TRUE(fs::is_directory(mine.path()));
        EXPECT_FALSE(fs::exists(killedFolder));
        EXPECT_FALSE(fs::exists(killedFolder + ".lock"));
        EXPECT_FALSE(fs::exists(parent + "/run-999999999"));
        EXPECT_TRUE(fs::is_directory(liveFolder));
        EXPECT_TRUE(fs::exists(liveFolder + ".lock"));
        EXPECT_TRUE(fs::is_directory(parent + "/run-abc"));
        EXPECT_TRUE(fs::exists(parent + "/100_to_101.zip"));
        std::ofstream(mine.path() + "/file") << "x";
    }
    // Its own folder goes with the object.
    EXPECT_FALSE(fs::exists(parent + "/run-" + std::to_string(getpid())));
    EXPECT_FALSE(fs::exists(parent + "/run-" + std::to_string(getpid()) + ".lock"));
    EXPECT_TRUE(live.Kill());
    EXPECT_TRUE(live.Wait(-1));
}
