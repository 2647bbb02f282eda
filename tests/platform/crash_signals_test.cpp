// Symbol lookup for crash reports: frames resolved in a child process, and
// fault signals installed without reading any symbol table.
#include "platform/crash_signals.h"

#include <gtest/gtest.h>

#include <unistd.h>

#include <cstdint>
#include <cstdlib>
#include <fstream>
#include <string>

namespace {

struct Seen {
    int calls = 0;
    bool named = false;  // function or file given
    std::string function;
    std::string file;
    int line = -1;
};

void Record(void* context, const char* function, const char* file, int line) {
    auto* seen = static_cast<Seen*>(context);
    ++seen->calls;
    seen->named = function || file;
    seen->function = function ? function : "";
    seen->file = file ? file : "";
    seen->line = line;
}

Seen Describe(std::uint64_t address) {
    Seen seen;
    platform::crash::DescribeFrame(address, Record, &seen);
    return seen;
}

__attribute__((noinline)) std::uint64_t ReturnAddress() {
    return reinterpret_cast<std::uint64_t>(__builtin_return_address(0));
}

__attribute__((noinline)) std::uint64_t AddressInAnotherFunction() {
    const std::uint64_t address = ReturnAddress();
    asm volatile("" ::: "memory");  // keeps the call from becoming a jump
    return address;
}

// Mappings of the program's own file: the loaded segments, and any view
// the symbol reader maps of its debug sections.
int ProgramFileMappings() {
    char exe[4096];
    const ssize_t n = readlink("/proc/self/exe", exe, sizeof exe - 1);
    if (n <= 0)
        return -1;
    exe[n] = '\0';
    const std::string suffix = std::string(" ") + exe;
    std::ifstream maps("/proc/self/maps");
    int count = 0;
    for (std::string line; std::getline(maps, line);)
        count += line.size() >= suffix.size() &&
                 line.compare(line.size() - suffix.size(), suffix.size(), suffix) == 0;
    return count;
}

}  // namespace

TEST(CrashSymbols, FramesResolvedInAChildNameTheirFunctionAndLine) {
    const std::uint64_t here = ReturnAddress();
    int local = 0;
    const std::uint64_t noCode = reinterpret_cast<std::uint64_t>(&local) + 1;
    const std::uint64_t stack[] = {here, 0, noCode, here};
    platform::crash::ResolveFrames(stack, 4);

    const Seen found = Describe(here);
    EXPECT_EQ(found.calls, 1);
    EXPECT_NE(found.function.find("FramesResolvedInAChild"), std::string::npos) << found.function;
    EXPECT_NE(found.file.find("crash_signals_test.cpp"), std::string::npos) << found.file;
    EXPECT_GT(found.line, 0);

    // An address never resolved before is looked up alone.
    const Seen alone = Describe(AddressInAnotherFunction());
    EXPECT_NE(alone.function.find("AddressInAnotherFunction"), std::string::npos) << alone.function;

    // No address, or one in no code: one call, without texts.
    for (const std::uint64_t address : {std::uint64_t{0}, noCode}) {
        const Seen none = Describe(address);
        EXPECT_EQ(none.calls, 1) << address;
        EXPECT_FALSE(none.named) << address << ": " << none.function << " " << none.file;
        EXPECT_EQ(none.line, 0) << address;
    }
}

TEST(CrashSymbols, InstallingTheFaultHandlerReadsNoSymbolTable) {
    // A fresh process: no earlier test of this program has read the tables.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_EXIT(
        {
            const int before = ProgramFileMappings();
            platform::InstallCrashSignals([](const platform::CrashContext&) {});
            const int after = ProgramFileMappings();
            std::_Exit(before > 0 && after == before ? 0 : 1);
        },
        testing::ExitedWithCode(0), "");
}
