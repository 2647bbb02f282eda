// Scratch folders and child commands for the support-layer tests.
#include "test_util.h"

#include "platform/process.h"

#include <random>

namespace testutil {

std::string ScratchDir::mkdtempCopy(std::string pattern) {
    // Names come from a random source; create_directory fails when taken.
    std::random_device rd;
    for (int attempt = 0; attempt < 100; ++attempt) {
        std::string name = pattern.substr(0, pattern.size() - 6);
        static const char kChars[] = "abcdefghijklmnopqrstuvwxyz0123456789";
        for (int i = 0; i < 6; ++i)
            name += kChars[rd() % 36];
        if (std::filesystem::create_directory(name))
            return name;
    }
    throw std::runtime_error("no scratch folder");
}

std::string RunCapture(const std::vector<std::string>& arguments, int* status) {
    platform::ProcessStartOptions options;
    options.captureOutput = true;
    options.searchPath = true;
    platform::Process child;
    std::string text;
    if (platform::StartProcess(arguments, options, child)) {
        char buffer[4096];
        for (long n; (n = child.ReadOutput(buffer, sizeof buffer)) > 0;)
            text.append(buffer, static_cast<std::size_t>(n));
    }
    platform::ProcessStatus ended;
    bool done = child.valid() && child.Wait(-1, &ended);
    if (status)
        *status = done && ended.exited ? ended.code : -1;
    return text;
}

}  // namespace testutil
