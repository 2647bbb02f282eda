// Starting programs with an argument vector (never through a shell) and
// ending processes of one program file, found through the process list.
#include "util/process_utils.h"

#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include "foundation/data/file_utils.h"
#include "foundation/diagnostics/log.h"
#include "platform/process.h"
#include "platform/process_control.h"
#include "platform/process_info.h"

namespace {

// Both the wanted path and each listed program go through this same normalisation, so two
// spellings of one file give one key.
std::string ComparisonKey(const char* path) {
    Nimb::File::Path key(path);
    NormaliseFolderPath(key);
    return key.c_str();
}

}  // namespace

uint32_t LaunchProcess(const char* program, const char* arguments, const char* folder,
                       uint32_t flags) {
    if (!program || !*program)
        return 0;
    std::string path(program);
    // Backslashes become slashes so find_last_of('/') splits either separator: "tools\bin\conv"
    // gives the name "conv".
    for (char& c : path)
        if (c == '\\')
            c = '/';
    const size_t slash = path.find_last_of('/');
    const std::string name = slash == std::string::npos ? path : path.substr(slash + 1);
    // The command line starts with the bare name, so the log shows "conv -x" rather than the full
    // path.
    const std::string commandLine = name + " " + (arguments ? arguments : "");
    VelmarLog("%s", commandLine.c_str());

    std::vector<std::string> argv = platform::SplitCommandLine(commandLine);
    // If splitting yields nothing, the name is added so that argv[0] exists before the next line
    // overwrites it.
    if (argv.empty())
        argv.push_back(name);
    // The first argument becomes the full path given, which is what StartProcess runs; the other
    // arguments come from the split text.
    argv[0] = path;
    platform::ProcessStartOptions options;
    if (folder)
        options.workingDirectory = folder;
    platform::Process process;
    if (!platform::StartProcess(argv, options, process))
        return 0;
    const auto pid = static_cast<uint32_t>(process.pid());
    // With kLaunchWait the call blocks until the process ends; otherwise the handle is released.
    // Either way the id read before is returned.
    if (flags & kLaunchWait)
        process.Wait(-1);
    else
        process.Release();
    return pid;
}

int TerminateProcessesByPath(const char* program, int timeoutMs) {
    const std::string wanted = ComparisonKey(program ? program : "");
    const int self = static_cast<int>(platform::CurrentProcessId());
    int count = 0;
    for (const platform::ProcessEntry& entry : platform::ListProcesses()) {
        // Skips the caller itself, entries without a program, and entries whose program is not an
        // absolute path.
        if (entry.pid == self || entry.program.empty() || entry.program[0] != '/')
            continue;
        if (ComparisonKey(entry.program.c_str()) != wanted)
            continue;
        if (timeoutMs == 0)
            continue;
        bool running = platform::IsProcessRunning(entry.pid);
        // Polls every 200 ms. With timeoutMs 500: after 200 ms 300 are left and it checks, after
        // 400 ms 100 are left and it checks, after 600 ms left is -100 and it stops without
        // checking, so a process seen running at 400 ms is ended.
        for (int left = timeoutMs; running;) {
            std::this_thread::sleep_for(std::chrono::milliseconds(200));
            left -= 200;
            if (left <= 0)
                break;
            running = platform::IsProcessRunning(entry.pid);
        }
        if (!running)
            continue;
        VelmarLog("Terminating process with ID %d", entry.pid);
        // Only successful terminations are counted.
        if (platform::TerminateProcessById(entry.pid))
            ++count;
    }
    return count;
}
