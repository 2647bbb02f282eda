// Test helper: tries one delete inside a sandbox that it makes its root, so
// that a delete the guard fails to refuse cannot reach the real file system.
//   delete_guard_helper <sandbox> <restricted|unrestricted|prune> <path> [folder]
// The install is "/a/Game" inside the sandbox (UserData below it). Exit: 0
// deleted, 1 refused, 2 the sandbox could not be entered (nothing tried),
// 77 this machine allows no sandbox.
#include <sched.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <string>

#include "engine/kernel/file.h"
#include "engine/kernel/kernel.h"
#include "foundation/data/file_utils.h"
#include "foundation/data/user_data_paths.h"
#include "platform/file_system.h"

// The leak check reads /proc, which the sandbox lacks.
extern "C" int __lsan_is_turned_off() { return 1; }

int main(int argc, char** argv) {
    if (argc < 4)
        return 2;
    const std::string sandbox = argv[1], mode = argv[2], path = argv[3];
    const Nimb::PString folder(argc > 4 ? argv[4] : "");

    Nimb::Kernel::EnsureStarted();
    if (::chroot(sandbox.c_str()) != 0) {
        if (errno != EPERM || ::unshare(CLONE_NEWUSER) != 0 || ::chroot(sandbox.c_str()) != 0)
            return 77;
    }
    // Nothing is deleted unless the root is now the sandbox.
    if (::chdir("/") != 0 || !platform::fs::exists("/sandbox-marker"))
        return 2;

    StoreInstallPath(Nimb::File::Path("/a/Game"));
    bool deleted = false;
    if (mode == "prune") {
        deleted = Nimb::File::Prune(path.c_str()) == Nimb::File::kOk;
    } else if (mode == "unrestricted") {
        UnrestrictedDeleteScope scope;
        deleted = DeletePath(Nimb::File::Path(path.c_str()), folder);
    } else {
        deleted = DeletePath(Nimb::File::Path(path.c_str()), folder);
    }
    std::fprintf(stderr, "%s %s [%s]: %s\n", mode.c_str(), path.c_str(), folder.c_str(),
                 deleted ? "deleted" : "refused");
    return deleted ? 0 : 1;
}
