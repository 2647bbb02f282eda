// The README's worked example of a standalone patch, as a newcomer meets it:
// its shell block runs word for word from a folder laid out like the
// repository after a release build, and this test is the user at the window,
// pressing "Apply Update" once the patched Mendwell has opened.
#include <signal.h>
#include <unistd.h>
#include <wx/uiaction.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "gui_test.h"
#include "platform/process.h"
#include "tests/patcher/app/patch_fixture.h"

namespace fs = std::filesystem;

namespace {

std::string ReadAll(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

// The first fenced shell block after the heading.
std::string ShellBlockAfter(const std::string& text, const std::string& heading) {
    const size_t section = text.find("\n" + heading + "\n");
    const size_t start = text.find("\n```sh\n", section == std::string::npos ? 0 : section);
    const size_t end = text.find("\n```\n", start + 1);
    if (section == std::string::npos || start == std::string::npos || end == std::string::npos)
        return "";
    return text.substr(start + 7, end - start - 6);
}

// The process whose program file is the path, 0 when none runs.
pid_t ProcessOf(const fs::path& program) {
    std::error_code ec;
    for (const auto& entry : fs::directory_iterator("/proc", ec)) {
        const std::string name = entry.path().filename().string();
        if (name.find_first_not_of("0123456789") != std::string::npos)
            continue;
        if (fs::read_symlink(entry.path() / "exe", ec) == program)
            return static_cast<pid_t>(std::stol(name));
    }
    return 0;
}

class ReadmeExampleTest : public ::testing::Test {
protected:
    void SetUp() override {
        char pattern[] = "/tmp/velmar-readme-XXXXXX";
        ASSERT_NE(mkdtemp(pattern), nullptr);
        dir_ = pattern;
        // The repository as the example sees it: the release build's place
        // holds this build, beside the repository's tests.
        const fs::path build = fs::path(VELMAR_BIN_DIR).parent_path();
        fs::create_directories(dir_ / "repo" / "build");
        fs::create_directory_symlink(build, dir_ / "repo" / "build" / "release");
        fs::create_directory_symlink(fs::path(VELMAR_PEERS).parent_path(), dir_ / "repo" / "tests");
        fs::create_directories(dir_ / "tmp");
    }
    void TearDown() override {
        if (shell_.valid()) {
            // Mendwell and the other programs of the example go with the shell.
            shell_.KillGroup();
            shell_.Kill();
            shell_.Wait(10000);
        }
        std::error_code ec;
        for (const auto& entry : fs::directory_iterator(dir_ / "tmp", ec))
            fixture::RemoveInstallObjects((entry.path() / "install").string());
        fs::remove_all(dir_, ec);
    }

    fs::path dir_;
    platform::Process shell_;
};

}  // namespace

TEST_F(ReadmeExampleTest, AStandalonePatchFromTwoBuildsPatchesTheInstall) {
    const std::string readme = ReadAll(fs::path(VELMAR_PEERS) / ".." / ".." / "README.md");
    const std::string block = ShellBlockAfter(readme, "## Making a standalone patch");
    ASSERT_NE(block.find("Mendwell"), std::string::npos) << "no example in the README";
    std::ofstream(dir_ / "example.sh") << block;

    platform::ProcessStartOptions options;
    options.captureOutput = true;
    options.workingDirectory = (dir_ / "repo").string();
    options.ownProcessGroup = true;
    ASSERT_TRUE(platform::StartProcess(
        {"/usr/bin/env", "TMPDIR=" + (dir_ / "tmp").string(), "NO_AT_BRIDGE=1",
         "VELMAR_TEST_MESSAGE_BOXES=" + (dir_ / "boxes").string(),
         "LSAN_OPTIONS=fast_unwind_on_malloc=0:suppressions=" VELMAR_LSAN_SUPPRESSIONS, "bash",
         "-e", "-x", (dir_ / "example.sh").string()},
        options, shell_));
    std::string output;
    std::thread reader([&] {
        char buffer[4096];
        for (long n; (n = shell_.ReadOutput(buffer, sizeof buffer)) > 0;)
            output.append(buffer, static_cast<size_t>(n));
    });

    // The example's work folder is the one mktemp made; Mendwell's own
    // temporary folders lie beside it.
    fs::path work;
    pid_t mendwell = 0;
    const bool started = guitest::PumpUntil(
        [&] {
            std::error_code ec;
            for (const auto& entry : fs::directory_iterator(dir_ / "tmp", ec))
                if (fs::exists(entry.path() / "Mendwell-101"))
                    work = entry.path();
            mendwell = work.empty() ? 0 : ProcessOf(work / "Mendwell-101");
            return mendwell != 0;
        },
        180000, 20);
    guitest::ScreenBox window;
    const bool shown =
        started &&
        guitest::PumpUntil([&] { return guitest::WindowOfProcess(mendwell, window); }, 120000, 20);

    // The user presses "Apply Update" (left of the centre of the button row
    // at the window's foot) until the run has patched and repairs the
    // database; before the query has ended the button does not answer.
    const fs::path tools = work / "install" / "tool_args.log";
    wxUIActionSimulator user;
    auto repairing = [&] { return ReadAll(tools).find("repairdatabase") != std::string::npos; };
    auto press = [&] {
        user.MouseMove(window.x + window.width / 2 - 65, window.y + window.height - 24);
        user.MouseClick();
        return guitest::PumpUntil(repairing, 500, 20);
    };
    bool patched = false;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::minutes(3);
    while (shown && !patched && std::chrono::steady_clock::now() < deadline)
        patched = press();
    EXPECT_FALSE(guitest::Screenshot("readme-example-patched").empty());
    if (mendwell)
        ::kill(mendwell, SIGTERM);  // the user's "Exit"
    platform::ProcessStatus status;
    const bool ended = shell_.Wait(60000, &status);
    // Whatever of the example still runs holds the output open: it goes
    // first, so that the reader sees the end.
    if (!ended)
        shell_.KillGroup();
    EXPECT_TRUE(ended);
    reader.join();
    ASSERT_TRUE(started) << output;
    ASSERT_TRUE(shown) << output;
    ASSERT_TRUE(patched) << output << ReadAll(tools);
    // Every command before Mendwell succeeded; Mendwell itself was ended.
    EXPECT_TRUE(status.exited && status.code == 128 + SIGTERM) << output;

    const fs::path install = work / "install";
    EXPECT_EQ(ReadAll(install / "game.dat"), "engine of build 101\n");
    EXPECT_EQ(ReadAll(install / "maps" / "coast.map"), "coast\n");
    EXPECT_EQ(ReadAll(install / "maps" / "alpine.map"), "alpine\n");
    EXPECT_FALSE(fs::exists(install / "notes.txt"));
    std::vector<std::string> files;
    for (const auto& entry : fs::recursive_directory_iterator(install))
        if (entry.is_regular_file())
            files.push_back(fs::relative(entry.path(), install).string());
    std::sort(files.begin(), files.end());
    EXPECT_EQ(files,
              (std::vector<std::string>{"bin/NAConverter.exe", "bin/VelmarUtil.exe",
                                        "bin/jpatchl-w32.exe", "builds.txt", "game.dat",
                                        "maps/alpine.map", "maps/coast.map", "tool_args.log"}));
    // The build list is written into the run's own folder under TMPDIR.
    const std::string runs = (dir_ / "tmp" / ("mendwell-" + std::to_string(geteuid()))).string();
    EXPECT_THAT(
        ReadAll(tools),
        testing::MatchesRegex("\\[\"listbuilds\", \"" + runs +
                              "/run-[0-9]+/buildList\\.txt\", \"norender\"\\]\n"
                              "\\[\"closevaddaemon\", \"-nostartvaddaemon\", \"norender\"\\]\n"
                              "\\[\"repairdatabase\", \"patcher\"\\]\n"));
    EXPECT_FALSE(fs::exists(dir_ / "boxes")) << ReadAll(dir_ / "boxes");
}
