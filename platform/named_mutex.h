// Named cross-process mutex: flock on /dev/shm/<mapped name>.lock (mode 0600).
// A holder that dies releases the lock with its descriptor.
#pragma once

#include <string_view>

#include "platform/named_object.h"

namespace platform {

class NamedMutex {
public:
    NamedMutex() = default;
    ~NamedMutex();
    NamedMutex(const NamedMutex&) = delete;
    NamedMutex& operator=(const NamedMutex&) = delete;

    // Creates or opens the lock file of the named object; on failure *error,
    // when given, says why and whose the file is.
    bool Open(std::string_view name, NamedObjectError* error = nullptr);
    bool IsOpen() const { return fd_ >= 0; }
    // timeoutMs < 0 waits without limit; otherwise polls every millisecond.
    bool Lock(int timeoutMs);
    bool Unlock();
    void Close();

private:
    int fd_ = -1;
};

}  // namespace platform
