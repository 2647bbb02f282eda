// OS::Event: an unnamed event, manual or automatic reset, initially not signalled.
#pragma once

#include "patcher/support/os_handle.h"

#include <cstdint>

namespace OS {

class Event {
public:
    explicit Event(bool manualReset);
    // Signals the event, waking any waiter, then closes it.
    ~Event();
    Event(const Event&) = delete;
    Event& operator=(const Event&) = delete;

    void Set();
    void Reset();
    std::uint32_t Wait();
    Handle GetHandle() const { return handle_; }

private:
    Handle handle_;
};

}  // namespace OS
