// Tests of child processes, the command-line splitter and the process list.
#include "platform/process.h"

#include <gtest/gtest.h>

#include <unistd.h>
#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <thread>

#include "tests/patcher/support/peer_process.h"

namespace {

// VELMAR_TEST_BIN_DIR is supplied at build time as the folder that holds the built process_helper.
const std::string kHelper = std::string(VELMAR_TEST_BIN_DIR) + "/process_helper";

std::string ReadAll(platform::Process& p) {
    std::string out;
    char buf[4096];
    long n;
    // ReadOutput gives a positive count per chunk. A zero (end of output) or a negative result
    // stops the loop alike, so a read error just ends the text early.
    while ((n = p.ReadOutput(buf, sizeof buf)) > 0)
        out.append(buf, static_cast<std::size_t>(n));
    return out;
}

// Runs the helper with the given arguments, capturing its output; returns the exit code.
int RunHelper(std::vector<std::string> args, std::string& out,
              platform::ProcessStartOptions options = {}) {
    // The helper's path becomes the first argument. args is taken by value, so the caller's vector
    // is untouched.
    args.insert(args.begin(), kHelper);
    options.captureOutput = true;
    platform::Process p;
    int err = 0;
    if (!platform::StartProcess(args, options, p, &err))
        return -1000 - err;
    // All output is read before Wait, so a child writing more than the pipe holds can drain it and
    // end.
    out = ReadAll(p);
    platform::ProcessStatus st;
    EXPECT_TRUE(p.Wait(-1, &st));
    EXPECT_TRUE(st.exited);
    return st.code;
}

TEST(Process, ArgumentsArriveUnchanged) {
    std::string out;
    // No shell: quotes, blanks, dollars and globs reach the child as they are.
    ASSERT_EQ(RunHelper({"args", "a b", "\"q\"", "$HOME", "*", "", "x;y"}, out), 0);
    EXPECT_EQ(out, "[a b]\n[\"q\"]\n[$HOME]\n[*]\n[]\n[x;y]\n");
}

TEST(Process, ExitCodeOutputAndErrorInterleaved) {
    std::string out;
    EXPECT_EQ(RunHelper({"exit", "3", "x"}, out), 3);
    EXPECT_EQ(out, "x");
    // atoi gives -1, and the parent sees the exit code as 255.
    EXPECT_EQ(RunHelper({"exit", "-1"}, out), 255);  // seen modulo 256
    ASSERT_EQ(RunHelper({"interleave", "6"}, out), 0);
    // Standard error is captured into the same stream as standard output. The lines stay in order
    // because the helper flushes each one.
    EXPECT_EQ(out, "out0\nerr1\nout2\nerr3\nout4\nerr5\n");
}

TEST(Process, LargeOutputIsWhole) {
    std::string out;
    ASSERT_EQ(RunHelper({"big", "200000"}, out), 0);
    ASSERT_EQ(out.size(), 200000u);
    EXPECT_EQ(out.substr(0, 3), "abc");
    // 199999 % 26 is 7, so the last byte is 'h'.
    EXPECT_EQ(out[199999], 'a' + 199999 % 26);
}

TEST(Process, WorkingDirectoryAndRelativeProgram) {
    const std::filesystem::path here = std::filesystem::current_path();
    // The test's own folder changes so that "./process_helper" resolves. It is restored before the
    // ASSERT, which would otherwise return with the folder still changed.
    std::filesystem::current_path(VELMAR_TEST_BIN_DIR);
    std::string out;
    platform::ProcessStartOptions options;
    options.workingDirectory = "/";
    std::vector<std::string> args = {"./process_helper", "cwd"};
    options.captureOutput = true;
    platform::Process p;
    bool started = platform::StartProcess(args, options, p);
    std::filesystem::current_path(here);
    // The relative program is found from the caller's folder, not from the child's working
    // directory "/".
    ASSERT_TRUE(started);  // the relative name still means the caller's folder
    EXPECT_EQ(ReadAll(p), "/");
    EXPECT_TRUE(p.Wait(-1));
}

TEST(Process, MissingProgramAndBadFolderFail) {
    platform::Process p;
    int err = 0;
    EXPECT_FALSE(platform::StartProcess({"/nonexistent/program"}, {}, p, &err));
    EXPECT_EQ(err, ENOENT);
    // A failed start leaves the Process without a child.
    EXPECT_FALSE(p.valid());
    platform::ProcessStartOptions options;
    options.workingDirectory = "/nonexistent/folder";
    EXPECT_FALSE(platform::StartProcess({kHelper, "cwd"}, options, p, &err));
    // An empty argument list is refused as well.
    EXPECT_FALSE(platform::StartProcess({}, {}, p, &err));
}

TEST(Process, SearchPath) {
    platform::Process p;
    platform::ProcessStartOptions options;
    options.searchPath = true;
    // With searchPath, the bare name "true" is looked up on PATH.
    ASSERT_TRUE(platform::StartProcess({"true"}, options, p));
    platform::ProcessStatus st;
    ASSERT_TRUE(p.Wait(-1, &st));
    EXPECT_EQ(st.code, 0);
}

TEST(Process, WaitTimesOutThenKill) {
    platform::Process p;
    ASSERT_TRUE(platform::StartProcess({kHelper, "sleep", "20000"}, {}, p));
    auto t0 = std::chrono::steady_clock::now();
    EXPECT_FALSE(p.Wait(100));
    // 90 ms rather than the full 100 ms leaves 10 ms of slack for clock granularity.
    EXPECT_GE(std::chrono::steady_clock::now() - t0, std::chrono::milliseconds(90));
    EXPECT_FALSE(p.HasEnded());
    EXPECT_TRUE(p.Kill());
    platform::ProcessStatus st;
    ASSERT_TRUE(p.Wait(5000, &st));
    EXPECT_TRUE(st.signalled);
    // Kill ends the child with signal 9 (SIGKILL).
    EXPECT_EQ(st.signal, 9);
    // Waiting on or killing a child that has already ended still succeeds.
    EXPECT_TRUE(p.Wait(0));  // again, after it ended
    EXPECT_TRUE(p.Kill());
}

// The fork-and-exec start keeps what the spawn start does: arguments, output,
// exit codes, the folder, the path search and the errors.
TEST(Process, EndingWithParentStartsLikeAnyChild) {
    platform::ProcessStartOptions options;
    options.endWithParent = true;
    std::string out;
    ASSERT_EQ(RunHelper({"args", "a b", "$HOME"}, out, options), 0);
    EXPECT_EQ(out, "[a b]\n[$HOME]\n");
    ASSERT_EQ(RunHelper({"interleave", "4"}, out, options), 0);
    EXPECT_EQ(out, "out0\nerr1\nout2\nerr3\n");
    EXPECT_EQ(RunHelper({"exit", "-1"}, out, options), 255);
    options.workingDirectory = "/";
    ASSERT_EQ(RunHelper({"cwd"}, out, options), 0);
    EXPECT_EQ(out, "/");

    platform::Process p;
    int err = 0;
    // workingDirectory is still "/" here, so the missing program is reported as ENOENT even with a
    // folder set.
    EXPECT_FALSE(platform::StartProcess({"/nonexistent/program"}, options, p, &err));
    EXPECT_EQ(err, ENOENT);
    EXPECT_FALSE(p.valid());
    options.workingDirectory = "/nonexistent/folder";
    EXPECT_FALSE(platform::StartProcess({kHelper, "cwd"}, options, p, &err));
    // On this start path, a missing working directory is also reported as ENOENT.
    EXPECT_EQ(err, ENOENT);
    options.workingDirectory.clear();
    options.searchPath = true;
    ASSERT_TRUE(platform::StartProcess({"true"}, options, p));
    platform::ProcessStatus st;
    ASSERT_TRUE(p.Wait(-1, &st));
    EXPECT_TRUE(st.exited);
    EXPECT_EQ(st.code, 0);
}

// The child of a thread that ends is killed; a plain child runs on.
TEST(Process, EndingWithParentDiesWithTheStartingThread) {
    testutil::ScopedProcess bound, free;
    // Both children are started from a thread that ends at join. Only the endWithParent child is
    // expected to be killed by its ending.
    std::thread([&] {
        platform::ProcessStartOptions options;
        options.endWithParent = true;
        ASSERT_TRUE(platform::StartProcess({kHelper, "sleep", "60000"}, options, bound));
        ASSERT_TRUE(platform::StartProcess({kHelper, "sleep", "60000"}, {}, free));
    }).join();
    platform::ProcessStatus st;
    // Up to 30 s are allowed for the bound child's kill to arrive.
    ASSERT_TRUE(bound.Wait(30000, &st));
    EXPECT_TRUE(st.signalled);
    EXPECT_EQ(st.signal, 9);
    // The plain child still runs, so the test kills it and reaps it itself.
    EXPECT_FALSE(free.HasEnded());
    EXPECT_TRUE(free.Kill());
    EXPECT_TRUE(free.Wait(-1));
}

TEST(Process, FindsProcessesByName) {
    testutil::ScopedProcess p;
    ASSERT_TRUE(platform::StartProcess({kHelper, "sleep", "20000"}, {}, p));
    std::vector<int> found = platform::FindProcessesByName("process_helper");
    EXPECT_NE(std::find(found.begin(), found.end(), p.pid()), found.end());
    auto all = platform::ListProcesses();
    auto self =
        std::find_if(all.begin(), all.end(), [](const auto& e) { return e.pid == getpid(); });
    ASSERT_NE(self, all.end());
    // The program of the test's own entry is an absolute path.
    EXPECT_EQ(self->program[0], '/');
    EXPECT_TRUE(platform::FindProcessesByName("no-such-program-here").empty());
    p.Kill();
    p.Wait(-1);
}

// The rows follow Windows-style splitting. Blanks and tabs separate arguments outside quotes, and
// quotes group text without being kept. Backslashes count only before a quote: an odd run leaves a
// literal quote, and an even run halves before a closing quote. An unclosed quote runs to the end
// of the text.
TEST(SplitCommandLine, Cases) {
    struct Row {
        const char* text;
        std::vector<std::string> args;
    };
    const Row rows[] = {
        {"", {}},
        {"   \t ", {}},
        {"a b\tc", {"a", "b", "c"}},
        {"  lead  trail  ", {"lead", "trail"}},
        {"\"C:\\Program Files\\x.exe\" -y", {"C:\\Program Files\\x.exe", "-y"}},
        {"a\"b c\"d", {"ab cd"}},
        {"\"\" x", {"", "x"}},
        {"a\\\\b", {"a\\\\b"}},                  // backslashes not before a quote stay
        {"a\\\"b", {"a\"b"}},                    // \" is a literal quote
        {"\"a\\\\\" b", {"a\\", "b"}},           // \\" is one backslash, then the closing quote
        {"a\\\\\\\"b", {"a\\\"b"}},              // \\\" is a backslash and a quote
        {"\"say \"\"hi\"\"\"", {"say \"hi\""}},  // "" inside quotes is a quote
        {"--fail \"it's 'x'\"", {"--fail", "it's 'x'"}},
        {"$HOME *.txt `x`", {"$HOME", "*.txt", "`x`"}},
        {"\"unclosed quote", {"unclosed quote"}},
    };
    // Each row is reported with its text, so a failing case can be told apart.
    for (const Row& r : rows)
        EXPECT_EQ(platform::SplitCommandLine(r.text), r.args) << "text: " << r.text;
}

}  // namespace
