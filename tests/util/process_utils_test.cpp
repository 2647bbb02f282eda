// Starting programs and ending the processes of one program file.
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <thread>

#include "platform/file_system.h"
#include "platform/process.h"
#include "platform/process_control.h"
#include "platform/process_info.h"
#include "tests/patcher/support/peer_process.h"
#include "util/process_utils.h"

namespace {

class Folder {
public:
    Folder() {
        path = "/tmp/velmar-procs-" + std::to_string(platform::CurrentProcessId());
        (void)platform::fs::remove_tree(path);  // scratch clean-up
        EXPECT_EQ(platform::fs::make_directory(path + "/bin", true), 0);
        // A stand-in daemon: any long-running program under the daemon's name.
        std::filesystem::copy_file("/bin/sleep", path + "/bin/VADDaemon.exe");
    }
    ~Folder() { (void)platform::fs::remove_tree(path); }  // scratch clean-up
    std::string path;
};

bool EndsWithin(int pid, int ms) {
    for (int i = 0; i < ms / 10; ++i) {
        if (!platform::IsProcessRunning(pid))
            return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return false;
}

}  // namespace

TEST(ProcessUtils, TerminateByPathWaitsThenEndsMatchingProcesses) {
    Folder folder;
    const std::string program = folder.path + "/bin/VADDaemon.exe";
    testutil::ScopedProcess lasting;
    ASSERT_TRUE(platform::StartProcess({program, "30"}, {}, lasting));
    platform::Process brief;
    ASSERT_TRUE(platform::StartProcess({program, "0.1"}, {}, brief));

    // A time-out of 0 leaves them alone.
    EXPECT_EQ(TerminateProcessesByPath(program.c_str(), 0), 0);
    EXPECT_TRUE(platform::IsProcessRunning(lasting.pid()));

    // Another letter case and back slashes still name the same file; the
    // brief one ends by itself while waited for and is not counted.
    std::string typed = program;
    for (char& c : typed)
        c = c == '/' ? '\\' : static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    typed[0] = '/';
    // The wait leaves room for a loaded machine to start and end the brief one.
    const auto start = std::chrono::steady_clock::now();
    EXPECT_EQ(TerminateProcessesByPath(typed.c_str(), 3000), 1);
    EXPECT_GE(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(3000));
    EXPECT_TRUE(EndsWithin(lasting.pid(), 30000));
    platform::ProcessStatus status;
    ASSERT_TRUE(brief.Wait(2000, &status));
    EXPECT_TRUE(status.exited);
    ASSERT_TRUE(lasting.Wait(2000, &status));
    EXPECT_TRUE(status.signalled);
}

TEST(ProcessUtils, LaunchSplitsTheArgumentTextAndWaitsWhenAsked) {
    Folder folder;
    const std::string marker = folder.path + "/made it";
    const uint32_t pid =
        LaunchProcess("/usr/bin/touch", ("\"" + marker + "\"").c_str(), folder.path.c_str(),
                      kLaunchHidden | kLaunchMinimised | kLaunchWait);
    EXPECT_NE(pid, 0u);
    EXPECT_TRUE(std::filesystem::exists(marker));
    EXPECT_EQ(LaunchProcess("", "", nullptr, 0), 0u);
    EXPECT_EQ(LaunchProcess((folder.path + "/missing").c_str(), "", nullptr, kLaunchWait), 0u);
}
