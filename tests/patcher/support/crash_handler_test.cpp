// Tests of the crash reports, AssertCondition and call-stack printing, run in a helper program.
#include "patcher/support/crash_handler.h"
#include "platform/process.h"

#include <gtest/gtest.h>

#include <csignal>
#include <filesystem>
#include <fstream>
#include <regex>
#include <sstream>
#include <string>

namespace fs = std::filesystem;

namespace {

// Everything one helper run leaves behind: its output as read from the pipe, and how it ended. If
// the helper fails to start, Start returns this with empty output and the status untouched.
struct HelperRun {
    std::string output;
    platform::ProcessStatus status;
};

// Each test gets its own temp folder, named from gtest's random seed and the current test's name.
// The helper runs with that folder as its working directory, so reports written under relative
// names land there, and Read and DumpCount look only there.
class CrashHandler : public ::testing::Test {
protected:
    void SetUp() override {
        dir_ =
            fs::temp_directory_path() /
            ("velmar-crash-" + std::to_string(::testing::UnitTest::GetInstance()->random_seed()) +
             "-" + ::testing::UnitTest::GetInstance()->current_test_info()->name());
        // Clearing the folder before creating it means a folder left over with the same seed and
        // test name starts empty. Otherwise an old report would push a new one to the _2 name and
        // throw DumpCount off.
        fs::remove_all(dir_);
        fs::create_directories(dir_);
    }
    void TearDown() override { fs::remove_all(dir_); }

    // Runs crash_helper in the given mode and reads its output until ReadOutput returns 0 or less.
    // Only then does it wait for the exit, so a helper that writes more than the pipe holds is not
    // left blocked while the test waits on it.
    HelperRun Start(const char* mode) {
        platform::ProcessStartOptions options;
        options.captureOutput = true;
        options.workingDirectory = dir_.string();
        platform::Process p;
        HelperRun run;
        // A failed start marks the test failed but lets it go on; the empty run makes later checks
        // fail instead of crash.
        if (!platform::StartProcess({std::string(VELMAR_TEST_BIN_DIR) + "/crash_helper", mode},
                                    options, p)) {
            ADD_FAILURE() << "crash_helper did not start";
            return run;
        }
        char buf[4096];
        long n;
        while ((n = p.ReadOutput(buf, sizeof buf)) > 0)
            run.output.append(buf, static_cast<std::size_t>(n));
        // A timeout of -1 waits with no limit; the exit code or signal is written into run.status.
        p.Wait(-1, &run.status);
        return run;
    }

    // Returns the whole file under dir_ as text. For a missing file the stream opens nothing and
    // the result is an empty string, so the find checks that follow fail.
    std::string Read(const char* name) {
        std::ifstream in(dir_ / name);
        std::stringstream s;
        s << in.rdbuf();
        return s.str();
    }

    // Counts .dmp entries directly in dir_ without descending, so reports under logs/ are not
    // counted. The bool comparison adds 1 or 0 per entry.
    int DumpCount() {
        int n = 0;
        for (const auto& e : fs::directory_iterator(dir_))
            n += e.path().extension() == ".dmp";
        return n;
    }

    fs::path dir_;
};

// Two faulting runs share one folder: the first report takes the plain name, and the second gets
// the _2 suffix instead of overwriting, leaving exactly two.
TEST_F(CrashHandler, FaultWritesNumberedReports) {
    HelperRun first = Start("fault");
    EXPECT_TRUE(first.status.signalled);
    EXPECT_EQ(first.status.signal, 11);
    ASSERT_TRUE(fs::exists(dir_ / "Velmar-57898.dmp"));
    const std::string report = Read("Velmar-57898.dmp");
    EXPECT_NE(report.find("signal: 11 SIGSEGV"), std::string::npos) << report;
    // The trailing newline makes this an exact match, so an address such as 0x100 would not pass.
    EXPECT_NE(report.find("address: 0x10\n"), std::string::npos);
    EXPECT_NE(report.find("crash_helper.cpp:"), std::string::npos)
        << "no source line for the faulting frame";
    EXPECT_NE(report.find("memory map:"), std::string::npos);

    Start("fault");
    EXPECT_TRUE(fs::exists(dir_ / "Velmar-57898_2.dmp"));
    EXPECT_EQ(DumpCount(), 2);
}

// The faulting instruction is looked up where it is, not one byte back as
// a return address is: there, a fault at a function's first instruction
// would be named after whatever precedes the function.
TEST_F(CrashHandler, FaultAtAFunctionsFirstInstructionIsNamedAfterIt) {
    // The helper exits with code 77 when it cannot produce this fault; the test is then skipped,
    // not failed.
    HelperRun run = Start("fault-at-entry");
    if (run.status.exited && run.status.code == 77)
        GTEST_SKIP() << "no such fault on this processor";
    EXPECT_TRUE(run.status.signalled);
    EXPECT_EQ(run.status.signal, 11);
    const std::string report = Read("Velmar-57898.dmp");
    // Frame lines are indented two spaces and numbered, and #0 is the first one.
    const std::size_t top = report.find("\n  #0 ");
    ASSERT_NE(top, std::string::npos) << report;
    // Only the #0 line is taken, up to its newline, so a function name that appears only in a
    // deeper frame does not count. With no newline after it, find gives npos and substr keeps the
    // rest of the report.
    const std::string line = report.substr(top + 1, report.find('\n', top + 1) - top - 1);
    EXPECT_NE(line.find("FaultAtEntry"), std::string::npos) << line;
    EXPECT_NE(line.find("crash_helper.cpp:"), std::string::npos) << line;
}

// Both helper threads fault, but only one report may appear, with the 0x20 address and a complete
// memory map.
TEST_F(CrashHandler, FaultsOnTwoThreadsGiveOneWholeReport) {
    HelperRun run = Start("two-faults");
    EXPECT_TRUE(run.status.signalled);
    EXPECT_EQ(DumpCount(), 1);
    const std::string report = Read("Velmar-57898.dmp");
    EXPECT_NE(report.find("address: 0x20\n"), std::string::npos) << report;
    // The map is the last part: a report cut short by the second fault would miss its end.
    EXPECT_NE(report.find("[stack]"), std::string::npos);
}

// A failed assertion prints the condition and a "callstack: " line, ends in signal 6, and leaves
// exactly one report.
TEST_F(CrashHandler, AssertionLogsStackWritesOneReportAndAborts) {
    HelperRun run = Start("assert");
    EXPECT_TRUE(run.status.signalled);
    EXPECT_EQ(run.status.signal, 6);
    EXPECT_NE(run.output.find("Assertion failed: x > 0\n"), std::string::npos) << run.output;
    const std::size_t stack = run.output.find("callstack: ");
    ASSERT_NE(stack, std::string::npos) << run.output;
    // Searching from the callstack marker ties the source location to the printed stack, not to
    // earlier text.
    EXPECT_NE(run.output.find("crash_helper.cpp:", stack), std::string::npos) << run.output;
    EXPECT_EQ(DumpCount(), 1);  // the abort that follows writes no second report
}

// The "callstack: " line is bounded to its prefix plus 510 plus 20 characters, yet must exceed
// 400. So it holds frames close to its limit rather than stopping early, while the helper still
// exits with code 0.
TEST_F(CrashHandler, DeepStackLineHoldsWhatFits) {
    HelperRun run = Start("deep");
    EXPECT_TRUE(run.status.exited);
    EXPECT_EQ(run.status.code, 0);
    const std::size_t start = run.output.find("callstack: ");
    ASSERT_NE(start, std::string::npos);
    const std::string line = run.output.substr(start, run.output.find('\n', start) - start);
    EXPECT_LE(line.size(), std::string("callstack: ").size() + 510 + 20);
    EXPECT_GT(line.size(), 400u);
    // Each "\n  " after the marker starts one indented frame line below the callstack line; there
    // must be exactly 64.
    std::size_t frames = 0;
    for (std::size_t p = run.output.find("\n  ", start); p != std::string::npos;
         p = run.output.find("\n  ", p + 1))
        ++frames;
    EXPECT_EQ(frames, 64u);  // one resolved line per captured frame
    // Printing a stack without a crash writes no report.
    EXPECT_EQ(DumpCount(), 0);
}

// Exiting before exit is allowed leaves a report whose text includes "none (requested)". A later
// clean run adds none, so the count stays at one.
TEST_F(CrashHandler, ExitBeforeAllowedLeavesAReport) {
    HelperRun run = Start("exit");
    EXPECT_TRUE(run.status.exited);
    EXPECT_EQ(DumpCount(), 1);
    EXPECT_NE(Read("Velmar-57898.dmp").find("none (requested)"), std::string::npos);
    Start("clean");
    EXPECT_EQ(DumpCount(), 1);
}

// Every entry in dir_ must match the prefix followed by a dotted date and time stamp. Exactly one
// such file must exist.
TEST_F(CrashHandler, NamedReportWrittenOnce) {
    Start("named");
    int named = 0;
    for (const auto& e : fs::directory_iterator(dir_)) {
        const std::string name = e.path().filename().string();
        EXPECT_TRUE(std::regex_match(
            name,
            std::regex("patcher-v35673-\\d{4}\\.\\d{2}\\.\\d{2}-\\d{2}\\.\\d{2}\\.\\d{2}\\.dmp")))
            << name;
        ++named;
    }
    EXPECT_EQ(named, 1);
}

// The signal and the CtrlType number are paired in each row as the helper reports them; survives
// says whether the helper must outlive the event.
TEST_F(CrashHandler, ConsoleEvents) {
    struct Row {
        const char* mode;
        int signal;
        const char* line;
        bool survives;
    };
    // Exit not allowed: a close is noted and waited out; allowed: the event ends the process.
    const Row rows[] = {
        {"console", SIGTERM, "CtrlType=6", true},
        {"console", SIGHUP, "CtrlType=2", true},
        {"console-allowed", SIGINT, "CtrlType=0", false},
    };
    for (const Row& r : rows) {
        platform::ProcessStartOptions options;
        options.captureOutput = true;
        options.workingDirectory = dir_.string();
        platform::Process p;
        ASSERT_TRUE(platform::StartProcess(
            {std::string(VELMAR_TEST_BIN_DIR) + "/crash_helper", r.mode}, options, p));
        std::string out;
        char buf[256];
        long n;
        // Reading stops once "ready\n" has arrived or the pipe ends, and only then is the signal
        // sent.
        while (out.find("ready\n") == std::string::npos && (n = p.ReadOutput(buf, sizeof buf)) > 0)
            out.append(buf, static_cast<std::size_t>(n));
        p.Signal(r.signal);
        // Reads what the helper prints after the signal until its output ends.
        while ((n = p.ReadOutput(buf, sizeof buf)) > 0)
            out.append(buf, static_cast<std::size_t>(n));
        platform::ProcessStatus status;
        // A bounded wait turns a helper that never ends into a failure instead of a hung test.
        ASSERT_TRUE(p.Wait(10000, &status));
        EXPECT_NE(out.find(std::string("Console Window event handler called for ") + r.line),
                  std::string::npos)
            << r.mode << ": " << out;
        // Surviving rows need exit code 0 and the "close requested" note. Others must end by the
        // very signal that was sent.
        if (r.survives) {
            EXPECT_TRUE(status.exited && status.code == 0) << r.mode;
            EXPECT_NE(out.find("close requested"), std::string::npos);
        } else {
            EXPECT_TRUE(status.signalled && status.signal == r.signal) << r.mode;
        }
    }
    // No console event, whether survived or not, leaves a report.
    EXPECT_EQ(DumpCount(), 0);
}

// In logged mode, reports go under logs/ and each run writes its own analysis log. The second
// run's report and log take the _2 suffix, and nothing is written at the top level.
TEST_F(CrashHandler, ReportsGoToTheLogFolderAndTheAnalysisLog) {
    Start("logged");
    HelperRun second = Start("logged");
    EXPECT_TRUE(second.status.signalled);
    EXPECT_EQ(DumpCount(), 0);  // nothing in the current folder
    for (const char* name : {"logs/Velmar-57898.dmp", "logs/Velmar-57898_2.dmp"}) {
        const std::string report = Read(name);
        EXPECT_NE(report.find("signal: 11 SIGSEGV"), std::string::npos) << name << ": " << report;
        EXPECT_NE(report.find("crash_helper.cpp:"), std::string::npos) << name;
        EXPECT_NE(report.find("[stack]"), std::string::npos) << name;
    }
    // Each run has its analysis log, which names that run's report.
    const struct {
        const char* log;
        const char* line;
    } rows[] = {{"logs/analysis.txt", "CreateMiniDump: logs/Velmar-57898.dmp\r\ncallstack: "},
                {"logs/analysis_2.txt", "CreateMiniDump: logs/Velmar-57898_2.dmp\r\ncallstack: "}};
    for (const auto& row : rows) {
        const std::string log = Read(row.log);
        EXPECT_NE(log.find(row.line), std::string::npos) << row.log << ": " << log;
        EXPECT_NE(log.find("crash_helper.cpp:"), std::string::npos) << row.log;
    }
}

TEST_F(CrashHandler, FaultWhileAnotherThreadHoldsTheAllocatorsLock) {
    platform::ProcessStartOptions options;
    options.captureOutput = true;
    options.workingDirectory = dir_.string();
    platform::Process p;
    ASSERT_TRUE(platform::StartProcess(
        {std::string(VELMAR_TEST_BIN_DIR) + "/crash_helper", "heap-locked"}, options, p));
    std::string out;
    char buf[256];
    long n;
    // Reading stops at "faulting\n", so the wait below starts once the helper has reached its
    // fault.
    while (out.find("faulting\n") == std::string::npos && (n = p.ReadOutput(buf, sizeof buf)) > 0)
        out.append(buf, static_cast<std::size_t>(n));
    platform::ProcessStatus status;
    // A report that waits for the heap would hang here until the handler's
    // 20-second alarm ends it.
    const bool ended = p.Wait(19000, &status);
    // On timeout the helper is killed and reaped before the test fails.
    if (!ended) {
        p.Kill();
        p.Wait(-1);
    }
    // Exit code 77 is taken as the helper's sign that this check cannot run; it is only looked at
    // when the process actually ended.
    if (ended && status.exited && status.code == 77)
        GTEST_SKIP() << "allocations cannot be watched in this build";
    ASSERT_TRUE(ended) << "the fault handler hung: " << out;
    EXPECT_TRUE(status.signalled && status.signal == SIGSEGV) << out;
    const std::string report = Read("logs/Velmar-57898.dmp");
    EXPECT_NE(report.find("[stack]"), std::string::npos);
    // The names are looked up without the heap too (a lookup that waited
    // for it would be given up, leaving the frames unnamed).
    EXPECT_NE(report.find("crash_helper.cpp:"), std::string::npos) << report;
    EXPECT_NE(Read("logs/analysis.txt").find("CreateMiniDump: logs/Velmar-57898.dmp"),
              std::string::npos);
}

// Runs in the test process itself: with exit allowed, each of the five type values tried is
// declined, and no close request is recorded.
TEST(CrashHooks, ConsoleHandlerWithExitAllowedDeclines) {
    AllowProcessExit();
    for (std::uint32_t type : {0u, 1u, 2u, 5u, 6u})
        EXPECT_FALSE(ConsoleControlHandler(type)) << type;
    EXPECT_FALSE(IsConsoleCloseRequested());
}

}  // namespace
