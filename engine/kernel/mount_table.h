// The kernel's mount table: data-folder names ("name:" path prefixes), each
// with an ordered list of archives that may hold files, under one lock that
// comes before the string pool's.
#pragma once

#include <cstdint>

namespace Nimb {

class MountArchive {
public:
    virtual ~MountArchive() = default;
    // Whether the archive holds the path (relative to the mount).
    virtual bool Holds(const char* path) const = 0;
    bool active = true;
};

class MountTable {
public:
    // Appends an archive (the table takes ownership) to the named mount,
    // making the mount when it is new. False when the table is gone.
    static bool Add(const char* name, MountArchive* archive);
    // Removes the named mount and deletes its archives.
    static bool Remove(const char* name);
    static bool IsMounted(const char* name);

    // Kernel start-up and teardown.
    static void Startup();
    static void DeleteLock();
    static void Clear();
};

// Kernel file results of the existence test.
constexpr int FileResultOk = 0;
constexpr int FileResultNotFound = 2;

// 0 when the file or folder exists, 2 when not. A "name:" prefix that is not
// a drive letter's is looked up in the mount table first.
int FileExists(const char* path);

}  // namespace Nimb
