// The install write-access check and the private temporary folders.
#include "patcher/app/write_access.h"

#include <mutex>

#include "patcher/support/paths.h"
#include "platform/access_check.h"
#include "platform/codepage.h"
#include "platform/file_system.h"
#include "platform/registry.h"
#include "platform/run_folder.h"

namespace {

// The user's folder and this run's folder in it, made together on first use
// (which removes what ended runs left); this run's folder goes at exit.
struct TempFolders {
    std::string user;
    platform::RunFolder run;
};

TempFolders& Folders() {
    static TempFolders folders;
    static std::mutex lock;
    std::lock_guard<std::mutex> guard(lock);
    if (folders.user.empty() || !platform::fs::is_directory(folders.user) ||
        !platform::fs::is_directory(folders.run.path())) {
        std::string user;
        if (platform::MakeUserTempFolder("mendwell", user) != 0 || folders.run.Create(user) != 0)
            folders.user.clear();
        else
            folders.user = user;
    }
    return folders;
}

}  // namespace

std::u16string PatcherTempFolder() { return platform::Utf8ToUtf16(Folders().user); }

std::u16string PatcherRunFolder() {
    TempFolders& folders = Folders();
    return folders.user.empty() ? std::u16string() : platform::Utf8ToUtf16(folders.run.path());
}

bool CheckInstallWriteAccess(const std::u16string& installPath) {
    if (!platform::registry::CanWriteRegistry())
        return false;
    std::u16string temp = PatcherTempFolder();
    if (temp.empty() || !platform::CanWrite(platform::Utf16ToUtf8(temp)))
        return false;
    std::u16string program = BorinUtil::JoinPath(installPath, u"bin/Velmar.exe");
    std::string programPath = platform::Utf16ToUtf8(program);
    if (!platform::fs::is_file(programPath))
        return true;
    // A file without write permission is read-only even to a user who could
    // open it anyway (root), as a read-only attribute is on Windows.
    platform::fs::Stat info;
    if (platform::fs::stat(programPath, info) != 0 || (info.mode & 0222) == 0)
        return false;
    int fd = platform::fs::open(programPath, platform::fs::kRead | platform::fs::kWrite);
    if (fd < 0)
        return false;
    return platform::fs::close(fd) == 0;
}
