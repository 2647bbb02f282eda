// Instance locks over flock, never waiting.
#include "platform/instance_lock.h"

#include "platform/named_object.h"

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <cerrno>
#include <string>
#include <utility>

namespace platform {

namespace {

bool TryLock(int fd, int mode) {
    int r;
    do {
        r = flock(fd, mode | LOCK_NB);
    } while (r != 0 && errno == EINTR);
    return r == 0;
}

}  // namespace

InstanceLock::~InstanceLock() { Close(); }

InstanceLock::Result InstanceLock::Open(std::string_view name, bool exclusive,
                                        NamedObjectError* error) {
    Close();
    std::string path = "/dev/shm/" + MapObjectName(name) + ".lock";
    do {
        fd_ = open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600);
    } while (fd_ < 0 && errno == EINTR);
    if (fd_ < 0) {
        if (error)
            *error = DescribeNamedObjectError(std::move(path), errno);
        return Result::OpenFailed;
    }
    Result result = Result::Denied;
    if (TryLock(fd_, LOCK_EX)) {
        // Nobody held it. Turning the lock shared is not atomic; a process
        // that takes it exclusively in between makes this one fail.
        result = exclusive || TryLock(fd_, LOCK_SH) ? Result::First : Result::Denied;
    } else if (!exclusive && TryLock(fd_, LOCK_SH)) {
        result = Result::Joined;
    }
    if (result == Result::Denied)
        Close();
    return result;
}

void InstanceLock::Close() {
    if (fd_ >= 0)
        close(fd_);
    fd_ = -1;
}

}  // namespace platform
