// Applies one unpacked patch: patch_apply_helper <install> <patch> [stop]
// With stop = n the process kills itself with SIGKILL at the engine's n-th
// checkpoint. Exits 0 when the patch was committed, 1 when it was not, and
// prints the number of checkpoints it passed.
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "patcher/app/patch_engine.h"
#include "platform/codepage.h"

int main(int argc, char** argv) {
    if (argc < 3)
        return 2;
    long stop = argc > 3 ? std::strtol(argv[3], nullptr, 10) : 0;
    long seen = 0;
    SetPatchCheckpointHook([&] {
        if (++seen == stop)
            std::raise(SIGKILL);
    });
    // Warnings and errors go to standard error, for a failing test to show.
    SetPatcherCallbacks(nullptr, nullptr, [](int32_t level, const std::u16string& text) {
        if (level >= 2)
            std::fprintf(stderr, "%d %s\n", level, platform::Utf16ToUtf8(text).c_str());
    });
    bool extended = false;
    bool ok = ApplyPatchFromFolder(platform::Utf8ToUtf16(argv[1]), platform::Utf8ToUtf16(argv[2]),
                                   extended, std::u16string(kLauncherName));
    std::printf("%ld\n", seen);
    return ok ? 0 : 1;
}
