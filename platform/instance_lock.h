// A named lock for telling program instances apart: held shared by every
// instance that allows others, or exclusively by one that allows none.
// It is a flock on the same file as the named mutex of that name.
#pragma once

#include <string_view>

#include "platform/named_object.h"

namespace platform {

class InstanceLock {
public:
    // OpenFailed: the lock file could not be opened (another user's, say), so
    // whether anyone holds the lock is not known; it is not Denied.
    enum class Result { Denied, First, Joined, OpenFailed };

    InstanceLock() = default;
    ~InstanceLock();
    InstanceLock(const InstanceLock&) = delete;
    InstanceLock& operator=(const InstanceLock&) = delete;

    // Exclusive: First when no other process holds it, else Denied.
    // Shared: First when no one held it, Joined when others hold it shared,
    // Denied when one holds it exclusively. OpenFailed sets *error, when
    // given, to why and whose the file is.
    Result Open(std::string_view name, bool exclusive, NamedObjectError* error = nullptr);
    void Close();

private:
    int fd_ = -1;
};

}  // namespace platform
