// Named cross-process mutex over flock.
#include "platform/named_mutex.h"

#include "platform/named_object.h"

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <thread>
#include <utility>

namespace platform {

NamedMutex::~NamedMutex() { Close(); }

bool NamedMutex::Open(std::string_view name, NamedObjectError* error) {
    // Closing first drops any earlier descriptor, and with it any lock held through it.
    Close();
    std::string path = "/dev/shm/" + MapObjectName(name) + ".lock";
    int fd;
    // A signal that interrupts open makes it retry. O_NOFOLLOW refuses a symbolic link placed at
    // the path.
    do {
        fd = open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600);
    } while (fd < 0 && errno == EINTR);
    if (fd < 0) {
        if (error)
            *error = DescribeNamedObjectError(std::move(path), errno);
        return false;
    }
    fd_ = fd;
    return true;
}

bool NamedMutex::Lock(int timeoutMs) {
    if (fd_ < 0)
        return false;
    if (timeoutMs < 0) {
        int r;
        do {
            r = flock(fd_, LOCK_EX);
        } while (r != 0 && errno == EINTR);
        return r == 0;
    }
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
    for (;;) {
        // flock has no timeout of its own, so LOCK_NB is polled instead, and EINTR counts as one
        // more try. A timeout of 0 tries exactly once, because the deadline has already passed
        // after the first failure.
        if (flock(fd_, LOCK_EX | LOCK_NB) == 0)
            return true;
        if (errno != EWOULDBLOCK && errno != EINTR)
            return false;
        if (std::chrono::steady_clock::now() >= deadline)
            return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
}

// flock locks belong to the open file description, so this releases the lock taken through fd_. It
// returns false when nothing is open.
bool NamedMutex::Unlock() { return fd_ >= 0 && flock(fd_, LOCK_UN) == 0; }

void NamedMutex::Close() {
    if (fd_ >= 0)
        close(fd_);
    fd_ = -1;
}

}  // namespace platform
