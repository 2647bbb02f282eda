// OS::Mutex over a mutex handle of the OS layer.
#include "patcher/support/os_mutex.h"

#include "patcher/support/os_exception.h"

namespace OS {

Mutex::Mutex() : handle_(CreateMutex()) {
    if (!handle_)
        throw OSException("Failed to create the mutex");
}

Mutex::~Mutex() { CloseHandle(handle_); }

std::uint32_t Mutex::Lock() { return Wait(handle_, kInfinite); }

bool Mutex::Unlock() {
    if (!ReleaseMutex(handle_))
        throw OSException("Failed to release the mutex");
    return true;
}

}  // namespace OS
