// A program on the debug allocator, for the leak-report tests; the report
// reaches standard output through the output callback.
//   clean     allocates and frees, on this thread and four others
//   leak      leaks two 16-byte blocks from one site and one 32-byte block
//   unknown   frees a block made before the allocator existed
//   runtime   tracks run-time allocations: two 24-byte blocks from one site, freed
//   forget    the same, with released blocks forgotten
//   guard-behind N / guard-front N   guarded 13-byte block: writes byte N (13 or -1 fault)
#include "patcher/support/debug_alloc.h"
#include "patcher/support/text_encoding.h"
#include "platform/process_info.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <thread>
#include <vector>

extern "C" const char* __asan_default_options() { return "detect_leaks=0"; }

namespace {

// Built before the allocator (which is built at priority 110).
struct Early {
    int* block;
    Early() : block(new int(5)) {}
};
__attribute__((init_priority(101))) Early g_early;

void Forward(const std::u16string& text) { std::fputs(ToCp1252(text).c_str(), stdout); }

__attribute__((noinline)) void* Leak16() { return new char[16]; }
__attribute__((noinline)) void* Leak32() { return new char[32]; }
// Two sites with two blocks each, all live at once so that no address repeats.
__attribute__((noinline)) void TwoFreed() {
    char* blocks[4];
    for (int i = 0; i < 2; ++i) {
        blocks[2 * i] = new char[24];
        blocks[2 * i + 1] = new char[24];
    }
    for (char* b : blocks)
        delete[] b;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc < 2)
        return 100;
    ProcessDebugAllocator()->SetOutputCallback(Forward);
    const char* mode = argv[1];
    if (std::strcmp(mode, "clean") == 0) {
        std::vector<std::string> texts;
        for (int i = 0; i < 100; ++i)
            texts.push_back(std::string(static_cast<std::size_t>(i) + 20, 'x'));
        std::vector<std::thread> threads;
        for (int t = 0; t < 4; ++t)
            threads.emplace_back([] {
                for (int i = 0; i < 1000; ++i)
                    std::make_unique<int[]>(static_cast<std::size_t>(i % 7 + 1));
            });
        for (auto& t : threads)
            t.join();
    } else if (std::strcmp(mode, "leak") == 0) {
        std::printf("thread %u\n", platform::CurrentThreadId());
        for (int i = 0; i < 2; ++i)
            Leak16();
        Leak32();
    } else if (std::strcmp(mode, "runtime") == 0 || std::strcmp(mode, "forget") == 0) {
        ProcessDebugAllocator()->SetRunTimeTracking(true, std::strcmp(mode, "forget") == 0);
        TwoFreed();
    } else if ((std::strcmp(mode, "guard-behind") == 0 || std::strcmp(mode, "guard-front") == 0) &&
               argc >= 3) {
        ProcessDebugAllocator()->SetGuardPages(true, std::strcmp(mode, "guard-front") == 0);
        char* block = new char[13];
        std::memset(block, 1, 13);
        std::puts("filled");
        std::fflush(stdout);
        block[std::atoi(argv[2])] = 2;
        std::puts("stored");
        delete[] block;
        ProcessDebugAllocator()->SetGuardPages(false, false);
    } else if (std::strcmp(mode, "unknown") == 0) {
        delete g_early.block;
        g_early.block = nullptr;
    }
    std::fflush(stdout);
    return 0;
}
