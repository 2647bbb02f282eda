// Named cross-process mutex: flock on /dev/shm/<mapped name>.lock (mode 0600).
// A holder that dies releases the lock with its descriptor.
#pragma once

#include <string_view>

namespace platform {

class NamedMutex {
public:
    NamedMutex() = default;
    ~NamedMutex();
    NamedMutex(const NamedMutex&) = delete;
    NamedMutex& operator=(const NamedMutex&) = delete;

    // Creates or opens the lock file of the named object.
    bool Open(std::string_view name);
    bool IsOpen() const { return fd_ >= 0; }
    // timeoutMs < 0 waits without limit; otherwise polls every millisecond.
    bool Lock(int timeoutMs);
    bool Unlock();
    void Close();

private:
    int fd_ = -1;
};

}  // namespace platform
