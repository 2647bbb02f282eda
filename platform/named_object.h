// Linux names for the system's named kernel objects (shared memory, mutexes):
// "velmar-" followed by the first 32 hex digits of SHA-256 over the UTF-8 name,
// and what an open that failed reports of the object.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace platform {

// The name is a key, not a path: the caller builds it exactly as documented.
std::string MapObjectName(std::string_view name);

// Why a named object could not be opened: a file that the caller may not
// open or that is not a usable object, as opposed to one another process holds.
struct NamedObjectError {
    std::string path;               // the object's file under /dev/shm
    int error = 0;                  // errno of the failed call
    std::optional<unsigned> owner;  // the file's owner; none when it cannot be looked at
    std::string ownerName;          // that user's name; "" when the user database lacks it

    // "root (uid 0)"; "uid 1234" without a name; "an unknown user" without an owner.
    std::string OwnerText() const;
    // The system's text for the error, "Permission denied" for EACCES.
    std::string ErrorText() const;
};

// The error for the object file at path whose open failed with error, its
// owner looked up now (the file itself, not what a link points to).
NamedObjectError DescribeNamedObjectError(std::string path, int error);

}  // namespace platform
