// The compiler's include search locations.
#include "script/runtime/include_paths.h"

#include <new>

namespace GSCompiler {

// Catching bad_alloc turns a failed node allocation into false; the list then holds nothing new,
// so path stays the caller's.
bool IncludePathList::PushFront(IncludePath* path) {
    try {
        paths_.emplace_front(path);
    } catch (const std::bad_alloc&) {
        return false;
    }
    return true;
}

bool IncludePathList::PushBack(IncludePath* path) {
    try {
        paths_.emplace_back(path);
    } catch (const std::bad_alloc&) {
        return false;
    }
    return true;
}

// splice relinks the nodes without allocating, appending them after out's own records.
void IncludePathList::MoveTo(IncludePathList& out) { out.paths_.splice(out.paths_.end(), paths_); }

IncludePathList& GetIncludePaths() {
    static IncludePathList list;
    return list;
}

}  // namespace GSCompiler
