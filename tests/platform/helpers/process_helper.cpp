// A small child program for the process tests; the first argument picks what it does.
//   args              prints each further argument as [arg] on its own line
//   exit N [text]     prints text (if any) to stdout and exits with N
//   cwd               prints the current folder
//   sleep MS          sleeps, then exits 0
//   big N             prints N bytes of a repeating pattern
//   interleave N      writes N lines alternately to stdout and stderr, each flushed
//   zero              writes "ab\0cd", waits, then writes "ef"
//   runfolder PARENT  makes its run folder in PARENT, prints its path and a
//                     newline, then waits to be killed
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <thread>

#include <unistd.h>

#include "platform/run_folder.h"

int main(int argc, char** argv) {
    if (argc < 2)
        return 100;
    const char* mode = argv[1];
    if (std::strcmp(mode, "args") == 0) {
        for (int i = 2; i < argc; ++i)
            std::printf("[%s]\n", argv[i]);
        return 0;
    }
    if (std::strcmp(mode, "exit") == 0 && argc >= 3) {
        if (argc >= 4)
            std::fputs(argv[3], stdout);
        return std::atoi(argv[2]);
    }
    if (std::strcmp(mode, "cwd") == 0) {
        std::printf("%s", std::filesystem::current_path().c_str());
        return 0;
    }
    if (std::strcmp(mode, "sleep") == 0 && argc >= 3) {
        std::this_thread::sleep_for(std::chrono::milliseconds(std::atoi(argv[2])));
        return 0;
    }
    if (std::strcmp(mode, "big") == 0 && argc >= 3) {
        long n = std::atol(argv[2]);
        for (long i = 0; i < n; ++i)
            std::putchar('a' + static_cast<int>(i % 26));
        return 0;
    }
    if (std::strcmp(mode, "interleave") == 0 && argc >= 3) {
        int n = std::atoi(argv[2]);
        for (int i = 0; i < n; ++i) {
            FILE* f = i % 2 ? stderr : stdout;
            std::fprintf(f, "%s%d\n", i % 2 ? "err" : "out", i);
            std::fflush(f);
        }
        return 0;
    }
    if (std::strcmp(mode, "zero") == 0) {
        std::fwrite("ab\0cd", 1, 5, stdout);
        std::fflush(stdout);
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
        std::fputs("ef", stdout);
        return 0;
    }
    if (std::strcmp(mode, "runfolder") == 0 && argc >= 3) {
        platform::RunFolder folder;
        if (folder.Create(argv[2]) != 0)
            return 1;
        std::printf("%s\n", folder.path().c_str());
        std::fflush(stdout);
        for (;;)  // the test kills it, or it dies with the test
            ::pause();
    }
    return 101;
}
