// Write-lease probe.
#include "platform/file_hold.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

namespace platform {

FileHold ProbeFileHold(const std::string& path) {
    // With O_NONBLOCK, an open that conflicts with another process's lease fails at once instead
    // of waiting. That failure, like any other, reports kUnusable.
    int fd = ::open(path.c_str(), O_WRONLY | O_NOFOLLOW | O_CLOEXEC | O_NONBLOCK);
    if (fd < 0)
        return FileHold::kUnusable;
    FileHold hold = FileHold::kFree;
    struct stat st;
    if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
        hold = FileHold::kUnusable;
    } else if (::fcntl(fd, F_SETLEASE, F_WRLCK) == 0) {
        ::fcntl(fd, F_SETLEASE, F_UNLCK);
    } else if (errno == EAGAIN || errno == EBUSY) {
        hold = FileHold::kHeld;
    }
    ::close(fd);
    return hold;
}

}  // namespace platform
