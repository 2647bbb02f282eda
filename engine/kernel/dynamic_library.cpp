// Shared libraries loaded at run time.
#include "engine/kernel/dynamic_library.h"

#include "platform/dynamic_library.h"

namespace Nimb {
namespace {

// Kept per thread, so a failing Load on one thread cannot replace the message another thread is
// about to read through LastError.
thread_local std::string t_lastError;

}  // namespace

DynamicLibrary* DynamicLibrary::Load(const char* path) {
    if (!path || !*path) {
        t_lastError = "no library path";
        return nullptr;
    }
    std::string error;
    void* handle = platform::dynlib::open(path, &error);
    if (!handle) {
        t_lastError = error;
        return nullptr;
    }
    // Cleared on success, so LastError describes only the latest Load on this thread.
    t_lastError.clear();
    // The new object carries the count of 1 that ReferenceCount starts with; that reference
    // belongs to the caller.
    return new DynamicLibrary(handle, path);
}

const char* DynamicLibrary::LastError() { return t_lastError.c_str(); }

void* DynamicLibrary::GetSymbol(const char* name) const {
    return platform::dynlib::symbol(handle_, name);
}

// Protected, so a library is closed only by the Release that drops its count to 0.
DynamicLibrary::~DynamicLibrary() { platform::dynlib::close(handle_); }

}  // namespace Nimb
