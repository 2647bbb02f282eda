// Applies one unpacked patch: patch_apply_helper <install> <patch> [stop [marked]]
// With stop = n the process kills itself with SIGKILL at the engine's n-th
// checkpoint (0: never). With "marked" the patch goes through Mendwell's own
// call, which keeps the patch-in-progress marker in the registry around it.
// Exits 0 when the patch was committed, 1 when it was not, and prints the
// number of checkpoints it passed.
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "patcher/app/patch_engine.h"
#include "patcher/app/patch_run_support.h"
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
    bool ok = false;
    if (argc > 4 && std::string(argv[4]) == "marked") {
        GetPatcherSettings()->installPath = platform::Utf8ToUtf16(argv[1]);
        PatchRunState state;
        ok = ApplyUnpackedPatch(state, platform::Utf8ToUtf16(argv[2]));
    } else {
        bool extended = false;
        ok = ApplyPatchFromFolder(platform::Utf8ToUtf16(argv[1]), platform::Utf8ToUtf16(argv[2]),
                                  extended, std::u16string(kLauncherName));
    }
    std::printf("%ld\n", seen);
    return ok ? 0 : 1;
}
