// Tests of the debug allocator's leak report, through a helper program that links it.
#include "platform/process.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <regex>
#include <string>

namespace {

// Runs alloc_helper with the mode and an optional argument, reads its output until the pipe ends,
// then waits. The check requires exit code 0 to match expectClean, so a run expected to fault must
// not end cleanly. On a failed start it returns an empty string.
std::string RunAllocHelper(const char* mode, const char* arg = nullptr, bool expectClean = true) {
    platform::ProcessStartOptions options;
    options.captureOutput = true;
    platform::Process p;
    std::vector<std::string> args = {std::string(VELMAR_TEST_BIN_DIR) + "/alloc_helper", mode};
    if (arg)
        args.push_back(arg);
    if (!platform::StartProcess(args, options, p)) {
        ADD_FAILURE() << "alloc_helper did not start";
        return {};
    }
    std::string out;
    char buf[4096];
    long n;
    while ((n = p.ReadOutput(buf, sizeof buf)) > 0)
        out.append(buf, static_cast<std::size_t>(n));
    platform::ProcessStatus status;
    p.Wait(-1, &status);
    EXPECT_EQ(status.exited && status.code == 0, expectClean) << out;
    return out;
}

// These banners frame the whole report; the exact-equality checks mean a clean run prints nothing
// else.
const std::string kOpen = "\n\n>>>>>>>>>> DEBUG ALLOCATION >>>>>>>>>>\n\n";
const std::string kClose = "\n\n<<<<<<<<<< DEBUG ALLOCATION <<<<<<<<<<\n\n";

TEST(DebugAllocator, CleanProgramReportsNoLeaks) {
    // Includes four threads allocating and freeing at once.
    const std::string out = RunAllocHelper("clean");
    EXPECT_EQ(out, kOpen + "\n\nA total of 0 leaks at 0 locations.\n" + kClose);
}

TEST(DebugAllocator, ReportAlsoReachesDebugOutputWhenAsked) {
    // The debugger output is standard error, here joined with the callback's standard output.
    setenv("VELMAR_DEBUG_OUTPUT", "1", 1);
    const std::string out = RunAllocHelper("clean");
    unsetenv("VELMAR_DEBUG_OUTPUT");
    const std::string total = "A total of 0 leaks at 0 locations.";
    const std::size_t first = out.find(total);
    ASSERT_NE(first, std::string::npos) << out;
    EXPECT_NE(out.find(total, first + 1), std::string::npos) << out;
}

TEST(DebugAllocator, LeaksGroupedBySite) {
    const std::string out = RunAllocHelper("leak");
    std::smatch m;
    // The helper prints its thread id, and each leak line must name that same id.
    ASSERT_TRUE(std::regex_search(out, m, std::regex("thread (\\d+)\n"))) << out;
    const std::string tid = m[1];
    // Two 16-byte blocks from one site: one plural line, then where it was called from.
    EXPECT_TRUE(std::regex_search(
        out, std::regex("alloc_helper\\.cpp\\(\\d+\\): 2 memory blocks of size 16 were never "
                        "freed \\(thread id " +
                        tid +
                        "\\)\\.\n[^\n]*alloc_helper\\.cpp\\(\\d+\\): "
                        "Called from\\.\n")))
        << out;
    EXPECT_TRUE(std::regex_search(out, std::regex("alloc_helper\\.cpp\\(\\d+\\): 1 memory block of "
                                                  "size 32 was never freed \\(thread id " +
                                                  tid + "\\)")))
        << out;
    // Worked count: two 16-byte blocks plus one 32-byte block make 3 leaks at 2 sites.
    EXPECT_NE(out.find("\n\nA total of 3 leaks at 2 locations.\n"), std::string::npos) << out;
    // Sites come in order of size.
    EXPECT_LT(out.find("size 16"), out.find("size 32"));
}

TEST(DebugAllocator, ReleaseOfUnrecordedBlockIsReported) {
    // The block was made by a static built before the allocator.
    const std::string out = RunAllocHelper("unknown");
    EXPECT_TRUE(std::regex_search(
        out, std::regex("^[^\n]*alloc_helper\\.cpp\\(\\d+\\): unknown memory block starting at "
                        "0x[0-9a-f]+ freed\\.\n")))
        << out;
    EXPECT_NE(out.find("A total of 0 leaks at 0 locations."), std::string::npos);
}

TEST(DebugAllocator, RunTimeAllocationsWhenTracked) {
    const std::string out = RunAllocHelper("runtime");
    // Run-time allocations are listed in their own section after the leak total.
    EXPECT_NE(out.find("A total of 0 leaks at 0 locations.\n\n\n----------- RUN-TIME ALLOCATIONS "
                       "------------\n\n"),
              std::string::npos)
        << out;
    // Two loop turns from one line: two sites (a and b), two blocks each.
    EXPECT_TRUE(std::regex_search(
        out, std::regex("alloc_helper\\.cpp\\(\\d+\\): 2 memory blocks of size 24 were "
                        "allocated at run-time\\.\n")))
        << out;
    EXPECT_NE(out.find("\n\nA total of 4 run-time allocation at 2 locations.\n"), std::string::npos)
        << out;
    // forget mode prints exactly the clean report, with no run-time section.
    EXPECT_EQ(RunAllocHelper("forget"),
              kOpen + "\n\nA total of 0 leaks at 0 locations.\n" + kClose);
}

TEST(DebugAllocator, GuardPagesFaultOnOverrun) {
    struct Row {
        const char* mode;
        const char* index;
        bool faults;
    };
    // In guard-behind, index 12 can be written and 13 faults. In guard-front, 0 and 13 can be
    // written and -1 faults.
    const Row rows[] = {
        {"guard-behind", "12", false}, {"guard-behind", "13", true}, {"guard-front", "0", false},
        {"guard-front", "-1", true},   {"guard-front", "13", false},
    };
    for (const Row& r : rows) {
        const std::string out = RunAllocHelper(r.mode, r.index, !r.faults);
        EXPECT_NE(out.find("filled\n"), std::string::npos)
            << r.mode << " " << r.index << ": " << out;
        // "stored" is printed only when the write went through. A faulting row must lack it and
        // must show the overwrite message with a call stack naming main in alloc_helper.cpp.
        EXPECT_EQ(out.find("stored\n") == std::string::npos, r.faults)
            << r.mode << " " << r.index << ": " << out;
        EXPECT_EQ(out.find("Memory bound was overwritten\n\nCall stack:\n") != std::string::npos,
                  r.faults)
            << out;
        if (r.faults) {
            EXPECT_TRUE(std::regex_search(out, std::regex("alloc_helper\\.cpp\\(\\d+\\), main\n")))
                << out;
        }
        if (!r.faults) {
            EXPECT_NE(out.find("A total of 0 leaks at 0 locations."), std::string::npos) << out;
        }
    }
}

}  // namespace
