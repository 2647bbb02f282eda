// Program log lines on standard output and the fatal-error path, run in child processes.
#include "foundation/diagnostics/log.h"
#include "platform/process.h"

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <regex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

namespace fs = std::filesystem;

namespace {

const std::string kBin = VELMAR_TEST_BIN_DIR;

struct ChildRun {
    int code = -1;
    std::string output;  // standard output and error together
};

ChildRun RunProgram(const std::vector<std::string>& args) {
    ChildRun run;
    platform::ProcessStartOptions options;
    options.captureOutput = true;
    platform::Process p;
    if (!platform::StartProcess(args, options, p))
        return run;
    char buf[4096];
    for (long n; (n = p.ReadOutput(buf, sizeof buf)) > 0;)
        run.output.append(buf, static_cast<size_t>(n));
    platform::ProcessStatus status;
    if (p.Wait(10000, &status) && status.exited)
        run.code = status.code;
    return run;
}

std::vector<std::string> Lines(const std::string& text) {
    std::vector<std::string> lines;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);) {
        if (!line.empty() && line.back() == '\r')
            line.pop_back();
        lines.push_back(line);
    }
    return lines;
}

std::string ReadFile(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

// A fresh install folder with the program as bin/VelmarUtil.exe.
struct Install {
    fs::path root;
    explicit Install(const char* name) {
        root = fs::temp_directory_path() /
               (std::string("velmar-") + name + "-" +
                std::to_string(::testing::UnitTest::GetInstance()->random_seed()) + "-" +
                std::to_string(std::chrono::steady_clock::now().time_since_epoch().count()));
        fs::create_directories(root / "bin");
        fs::copy_file(kBin + "/fatal_helper", root / "bin/VelmarUtil.exe");
    }
    ~Install() {
        std::error_code ec;
        fs::remove_all(root, ec);
    }
};

const char kText[] = "Main> cannot open \"a b.txt\" for \"reading\"";

}  // namespace

TEST(ProgramLog, StandardOutputOnlyWithNimblog) {
    fs::path out = fs::temp_directory_path() /
                   ("velmar-log-" +
                    std::to_string(std::chrono::steady_clock::now().time_since_epoch().count()));
    struct Case {
        bool nimblog;
        std::vector<std::string> lines;
    } cases[] = {
        {true, {"Alpha::Run> first 1", "Beta::Check> second 'x'"}},
        {false, {}},
    };
    for (const auto& c : cases) {
        std::vector<std::string> args = {kBin + "/log_helper", out.string()};
        if (c.nimblog)
            args.push_back("-nimblog");
        ChildRun run = RunProgram(args);
        EXPECT_EQ(run.code, 0);
        std::vector<std::string> lines = Lines(ReadFile(out));
        ASSERT_EQ(lines.size(), c.lines.size()) << ReadFile(out);
        for (size_t i = 0; i < lines.size(); ++i) {
            // The engine may stamp the line; the text ends it, prefix first.
            const std::string& want = c.lines[i];
            EXPECT_GE(lines[i].size(), want.size());
            EXPECT_EQ(lines[i].substr(lines[i].size() - std::min(lines[i].size(), want.size())),
                      want);
            EXPECT_TRUE(std::regex_match(
                lines[i], std::regex("^(. +-?[0-9]+:[0-9.]+ : )?[A-Za-z]+::[A-Za-z]+> .*")))
                << lines[i];
        }
    }
    fs::remove(out);
}

TEST(FatalError, StartsTheLauncherWithSeparateArguments) {
    Install install("fatal");
    fs::copy_file(kBin + "/launcher_recorder", install.root / "bin/Launcher.exe");
    ChildRun run = RunProgram({(install.root / "bin/VelmarUtil.exe").string(), "-nimblog"});
    EXPECT_EQ(run.code, 1);
    // The log line went out before the launcher started.
    EXPECT_NE(run.output.find(kText), std::string::npos) << run.output;

    fs::path record = install.root / "launcher-args.txt";
    // The launcher runs on after the program ended: wait for its whole record.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    while (Lines(ReadFile(record)).size() < 4 && std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    ASSERT_TRUE(fs::exists(record));
    std::vector<std::string> lines = Lines(ReadFile(record));
    ASSERT_EQ(lines.size(), 4u) << ReadFile(record);
    EXPECT_EQ(lines[0], "2");
    EXPECT_EQ(lines[1], "--fail");
    EXPECT_EQ(lines[2], "Main> cannot open 'a b.txt' for 'reading'");
    EXPECT_EQ(fs::path(lines[3]), fs::canonical(install.root));  // the install folder
}

TEST(FatalError, WithoutLauncherTheTextGoesToStandardError) {
    Install install("nolauncher");
    ChildRun run = RunProgram({(install.root / "bin/VelmarUtil.exe").string()});
    EXPECT_EQ(run.code, 1);
    std::vector<std::string> lines = Lines(run.output);
    ASSERT_FALSE(lines.empty());
    EXPECT_EQ(lines.back(), kText);  // double quotes unchanged
    EXPECT_FALSE(fs::exists(install.root / "launcher-args.txt"));
}

TEST(MainThread, OnlyTheRecordedThreadIsMain) {
    bool other = true;
    std::thread([&] { other = IsMainThread(); }).join();
    EXPECT_FALSE(other);  // before and after recording: the stored id is never another thread's
    std::uint32_t id = RecordMainThread();
    EXPECT_NE(id, 0u);
    EXPECT_TRUE(IsMainThread());
    std::thread([&] { other = IsMainThread(); }).join();
    EXPECT_FALSE(other);
}
