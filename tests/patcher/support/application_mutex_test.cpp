// Tests of the application mutex and of named mutexes across processes.
#include "patcher/support/application_mutex.h"
#include "patcher/support/os_handle.h"
#include "platform/process.h"
#include "tests/patcher/support/peer_process.h"
#include "tests/platform/named_objects.h"

#include <gtest/gtest.h>

#include <unistd.h>
#include <filesystem>
#include <fstream>
#include <string>

namespace {

// Path of the helper program that each test runs as a separate process; its first argument picks
// the mode ("app", "app-twice" or "hold").
const std::string kHelper = std::string(VELMAR_TEST_BIN_DIR) + "/instance_helper";

struct Output {
    std::string text;
    platform::ProcessStatus status;
};

// Puts the helper path in front of args and reads captured output until ReadOutput returns zero or
// less. It then waits with no time limit and returns the text with the exit status. If the process
// does not start, a test failure is recorded and the text stays empty.
Output RunHelper(std::vector<std::string> args, const std::string& cwd = {}) {
    args.insert(args.begin(), kHelper);
    platform::ProcessStartOptions options;
    options.captureOutput = true;
    options.workingDirectory = cwd;
    platform::Process p;
    Output out;
    if (!platform::StartProcess(args, options, p)) {
        ADD_FAILURE() << "instance_helper did not start";
        return out;
    }
    char buf[4096];
    long n;
    while ((n = p.ReadOutput(buf, sizeof buf)) > 0)
        out.text.append(buf, static_cast<std::size_t>(n));
    p.Wait(-1, &out.status);
    return out;
}

// A folder per test run, so parallel runs never share a lock.
std::string UniqueFolder(const char* tag) {
    // The two tests use the tags "a" and "b", so within one run they never touch each other's
    // lock.
    return "/tmp/velmar-app-" + std::to_string(getpid()) + "-" + tag;
}

// The rows expect "BORIN_" plus the lowercased folder with any trailing separator dropped, and
// each character other than a letter, digit, '.', '-' or '_' turned into '_'. For example,
// "C:\Games\Rail" gives "c__games_rail", and each non-ASCII character in "Zugä中" becomes one '_'.
TEST(ApplicationMutex, Names) {
    struct Row {
        std::u16string folder;
        std::string name;
    };
    const Row rows[] = {
        {u"C:\\Games\\Rail", "BORIN_c__games_rail"},
        {u"C:\\Games\\Rail\\", "BORIN_c__games_rail"},
        {u"/home/u/Rail", "BORIN__home_u_rail"},
        {u"/home/u/Rail/", "BORIN__home_u_rail"},
        {u"/opt/My Game-1.2_x", "BORIN__opt_my_game-1.2_x"},
        {u"/opt/Zug\u00e4\u4e2d", "BORIN__opt_zug__"},
    };
    for (const Row& r : rows)
        EXPECT_EQ(BorinUtil::ApplicationMutexName(r.folder), r.name) << r.name;
}

TEST(ApplicationMutex, InstancesAcrossProcesses) {
    const std::string folder = UniqueFolder("a");
    // Each byte is widened into one char16_t; the folder from UniqueFolder is plain ASCII.
    const std::u16string wide(folder.begin(), folder.end());

    ASSERT_TRUE(BorinUtil::OpenApplicationMutex(wide, true));
    EXPECT_TRUE(BorinUtil::IsFirstApplicationInstance());
    EXPECT_TRUE(
        BorinUtil::OpenApplicationMutex(wide, false));  // held exclusively: a shared ask is met
    // While this process holds the mutex exclusively, the helper is denied in both modes. After
    // closing, this process no longer counts as the first instance.
    EXPECT_EQ(RunHelper({"app", folder, "shared"}).text, "denied\n");
    EXPECT_EQ(RunHelper({"app", folder, "exclusive"}).text, "denied\n");
    BorinUtil::CloseApplicationMutex();
    EXPECT_FALSE(BorinUtil::IsFirstApplicationInstance());

    ASSERT_TRUE(BorinUtil::OpenApplicationMutex(wide, false));
    EXPECT_TRUE(BorinUtil::IsFirstApplicationInstance());
    // Held shared here, another shared open joins and an exclusive one is denied. Once it is
    // closed, the helper's shared open finds itself first.
    EXPECT_EQ(RunHelper({"app", folder, "shared"}).text, "joined\n");
    EXPECT_EQ(RunHelper({"app", folder, "exclusive"}).text, "denied\n");
    BorinUtil::CloseApplicationMutex();
    EXPECT_EQ(RunHelper({"app", folder, "shared"}).text, "first\n");
    // Removes the named object left behind, so a later run with the same process id does not find
    // it.
    testutil::RemoveNamedObject(BorinUtil::ApplicationMutexName(wide));
}

TEST(ApplicationMutex, ExclusiveAfterSharedIsAnAssertion) {
    const auto dir =
        std::filesystem::temp_directory_path() / ("velmar-app-twice-" + std::to_string(getpid()));
    std::filesystem::create_directories(dir);
    const std::string folder = UniqueFolder("b");
    // The helper opens shared and then exclusively in one process. The expected assertion text
    // arrives in its output, and the process ends by a signal. dir only serves as its working
    // directory.
    Output out = RunHelper({"app-twice", folder}, dir.string());
    EXPECT_TRUE(out.status.signalled);
    EXPECT_NE(
        out.text.find(
            "Assertion failed: BorinUtil::OpenApplicationMutex> unable to open mutex for exclusive "
            "access; already open for sharing"),
        std::string::npos)
        << out.text;
    std::filesystem::remove_all(dir);
    testutil::RemoveNamedObject(
        BorinUtil::ApplicationMutexName(std::u16string(folder.begin(), folder.end())));
}

TEST(OsNamedMutex, OwnedByAnotherProcess) {
    const std::string name = "velmar-test-named-" + std::to_string(getpid());
    // Created without initial ownership. The helper then takes it, prints "held" and keeps it
    // until the release file appears.
    OS::Handle h = OS::CreateNamedMutex(name.c_str(), false);
    ASSERT_NE(h, nullptr);
    // The other process holds it until this file exists.
    const std::string release = "/tmp/" + name + ".release";
    std::filesystem::remove(release);
    platform::ProcessStartOptions options;
    options.captureOutput = true;
    testutil::ScopedProcess p;
    ASSERT_TRUE(platform::StartProcess({kHelper, "hold", name, release}, options, p));
    char buf[16];
    ASSERT_GT(p.ReadOutput(buf, sizeof buf), 0);  // "held"
    // While the helper holds it, a 30 ms wait times out and a create asking for ownership gives no
    // handle.
    EXPECT_EQ(OS::Wait(h, 30), OS::kWaitTimeout);
    EXPECT_EQ(OS::CreateNamedMutex(name.c_str(), true), nullptr);
    std::ofstream(release).put('\n');
    EXPECT_EQ(OS::Wait(h, 60000), OS::kWaitObject0);  // once the other process lets go
    // After the successful wait this process owns the mutex, so the first release succeeds and a
    // second one, with nothing held, fails.
    EXPECT_TRUE(OS::ReleaseMutex(h));
    EXPECT_FALSE(OS::ReleaseMutex(h));
    p.Wait(-1);
    std::filesystem::remove(release);
    OS::CloseHandle(h);
    EXPECT_EQ(OS::OpenNamedMutex(""), nullptr);
    testutil::RemoveNamedObject(name);
}

}  // namespace
