// Nimb::SharedMemory over the platform's named shared memory.
#include "engine/kernel/shared_memory.h"

#include "platform/shared_memory.h"

namespace Nimb {

SharedMemory::~SharedMemory() {
    // If unmapping fails, the destructor returns without closing the handle. The handle is closed
    // only once no view remains.
    if (view_) {
        if (!platform::UnmapSharedMemory(view_, size_))
            return;
        view_ = nullptr;
    }
    if (handle_ >= 0)
        platform::CloseSharedMemory(handle_);
}

bool SharedMemory::ProcessAttach(platform::NamedObjectError* error) {
    if (view_)
        return true;
    if (!name_ || size_ == 0)
        return false;
    // A handle kept from an earlier attach whose mapping failed is reused here rather than opened
    // again.
    if (handle_ < 0)
        handle_ = platform::OpenSharedMemory(name_, size_, error);
    if (handle_ < 0)
        return false;
    view_ = platform::MapSharedMemory(handle_, size_);
    return view_ != nullptr;
}

bool SharedMemory::ProcessDetach() {
    // The steps run in order. If close fails, view_ is already null but handle_ keeps its value,
    // so the destructor will try to close it again.
    if (!platform::UnmapSharedMemory(view_, size_))
        return false;
    view_ = nullptr;
    if (!platform::CloseSharedMemory(handle_))
        return false;
    handle_ = -1;
    return true;
}

}  // namespace Nimb
