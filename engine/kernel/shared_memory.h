// Nimb::SharedMemory: a named block of memory shared between processes.
// The name is not copied; it must live until ProcessAttach.
#pragma once

#include <cstdint>

#include "platform/named_object.h"

namespace Nimb {

class SharedMemory {
public:
    SharedMemory(const char* name, std::uint32_t size) noexcept : name_(name), size_(size) {}
    ~SharedMemory();
    SharedMemory(const SharedMemory&) = delete;
    SharedMemory& operator=(const SharedMemory&) = delete;

    // Creates or opens the named block and maps all of it writable. When the
    // block cannot be opened, *error, when given, says why and whose it is.
    bool ProcessAttach(platform::NamedObjectError* error = nullptr);
    // Null before a successful attach.
    void* Data() const noexcept { return view_; }
    // Unmaps and closes; false as soon as either step fails.
    bool ProcessDetach();

private:
    void* view_ = nullptr;
    const char* name_;
    std::uint32_t size_;
    int handle_ = -1;
};

}  // namespace Nimb
