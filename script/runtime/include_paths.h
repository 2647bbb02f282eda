// The compiler's include search locations: one ordered, process-wide list
// that the source reader searches from first to last.
#pragma once

#include <list>
#include <memory>
#include <string>

#include "engine/kernel/pstring.h"

namespace GSCompiler {

struct IncludePath {
    // An empty database name means the file system.
    IncludePath(std::string folderName, const Nimb::PString& databaseName,
                const Nimb::PString& owner)
        : folder(std::move(folderName)), database(databaseName), ownerKey(owner) {}
    std::string folder;
    Nimb::PString database;
    Nimb::PString ownerKey;
};

class IncludePathList {
public:
    // The list owns the records it holds; false when out of memory.
    bool PushFront(IncludePath* path);
    bool PushBack(IncludePath* path);
    void DeleteAll() { paths_.clear(); }
    // Hands every record to out, in order, leaving this list empty.
    void MoveTo(IncludePathList& out);
    size_t Count() const { return paths_.size(); }
    const std::list<std::unique_ptr<IncludePath>>& Paths() const { return paths_; }

private:
    std::list<std::unique_ptr<IncludePath>> paths_;
};

// The compiler's one global list.
IncludePathList& GetIncludePaths();

// Sets the global list aside for one compile: it starts empty, and whatever
// the compile put in is deleted and the caller's list is back in place when
// the scope ends.
class ScopedIncludePaths {
public:
    ScopedIncludePaths() { GetIncludePaths().MoveTo(saved_); }
    ~ScopedIncludePaths() {
        GetIncludePaths().DeleteAll();
        saved_.MoveTo(GetIncludePaths());
    }
    ScopedIncludePaths(const ScopedIncludePaths&) = delete;
    ScopedIncludePaths& operator=(const ScopedIncludePaths&) = delete;

    // The caller's list while it is set aside.
    const IncludePathList& Saved() const { return saved_; }

private:
    IncludePathList saved_;
};

}  // namespace GSCompiler
