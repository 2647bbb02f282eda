// Tests of the debug allocator's leak report, through a helper program that links it.
#include "platform/process.h"

#include <gtest/gtest.h>

#include <regex>
#include <string>

namespace {

std::string RunAllocHelper(const char* mode) {
    platform::ProcessStartOptions options;
    options.captureOutput = true;
    platform::Process p;
    if (!platform::StartProcess({std::string(VELMAR_TEST_BIN_DIR) + "/alloc_helper", mode}, options, p)) {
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
    EXPECT_TRUE(status.exited && status.code == 0) << out;
    return out;
}

const std::string kOpen = "\n\n>>>>>>>>>> DEBUG ALLOCATION >>>>>>>>>>\n\n";
const std::string kClose = "\n\n<<<<<<<<<< DEBUG ALLOCATION <<<<<<<<<<\n\n";

TEST(DebugAllocator, CleanProgramReportsNoLeaks) {
    // Includes four threads allocating and freeing at once.
    const std::string out = RunAllocHelper("clean");
    EXPECT_EQ(out, kOpen + "\n\nA total of 0 leaks at 0 locations.\n" + kClose);
}

TEST(DebugAllocator, LeaksGroupedBySite) {
    const std::string out = RunAllocHelper("leak");
    std::smatch m;
    ASSERT_TRUE(std::regex_search(out, m, std::regex("thread (\\d+)\n"))) << out;
    const std::string tid = m[1];
    // Two 16-byte blocks from one site: one plural line, then where it was called from.
    EXPECT_TRUE(std::regex_search(out, std::regex("alloc_helper\\.cpp\\(\\d+\\): 2 memory blocks of size 16 were never "
                                                  "freed \\(thread id " + tid + "\\)\\.\n[^\n]*alloc_helper\\.cpp\\(\\d+\\): "
                                                  "Called from\\.\n")))
        << out;
    EXPECT_TRUE(std::regex_search(
        out, std::regex("alloc_helper\\.cpp\\(\\d+\\): 1 memory block of size 32 was never freed \\(thread id " + tid + "\\)")))
        << out;
    EXPECT_NE(out.find("\n\nA total of 3 leaks at 2 locations.\n"), std::string::npos) << out;
    // Sites come in order of size.
    EXPECT_LT(out.find("size 16"), out.find("size 32"));
}

TEST(DebugAllocator, ReleaseOfUnrecordedBlockIsReported) {
    // The block was made by a static built before the allocator.
    const std::string out = RunAllocHelper("unknown");
    EXPECT_TRUE(std::regex_search(out, std::regex("^[^\n]*alloc_helper\\.cpp\\(\\d+\\): unknown memory block starting at "
                                                  "0x[0-9a-f]+ freed\\.\n")))
        << out;
    EXPECT_NE(out.find("A total of 0 leaks at 0 locations."), std::string::npos);
}

} // namespace
