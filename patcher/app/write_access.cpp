// The install write-access check and the private temporary folder.
#include "patcher/app/write_access.h"

#include <mutex>

#include "patcher/support/paths.h"
#include "platform/access_check.h"
#include "platform/codepage.h"
#include "platform/file_system.h"
#include "platform/registry.h"

namespace {

// Removes the folder at exit; a folder that still holds files stays for
// whoever owns them.
struct TempFolder {
    std::string path;
    ~TempFolder() {
        if (!path.empty())
            (void)platform::fs::remove_directory(path);  // fails when not empty, by design
    }
};

}  // namespace

std::u16string PatcherTempFolder() {
    static TempFolder folder;
    static std::mutex lock;
    std::lock_guard<std::mutex> guard(lock);
    if (folder.path.empty() || !platform::fs::is_directory(folder.path)) {
        std::string made;
        if (platform::fs::make_temp_directory("mendwell-", made) != 0)
            return {};
        folder.path = made;
    }
    return platform::Utf8ToUtf16(folder.path);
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
