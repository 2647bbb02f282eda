// OS::Event over an event handle of the OS layer.
#include "patcher/support/os_event.h"

#include "patcher/support/os_exception.h"

namespace OS {

// The event has no name and starts unsignalled. Any OSException from the handle layer is replaced
// by one carrying this text.
Event::Event(bool manualReset) {
    try {
        handle_ = CreateEvent(manualReset, false, nullptr);
    } catch (const OSException&) {
        throw OSException("Failed to create the event");
    }
}

Event::~Event() {
    SetEvent(handle_);
    CloseEvent(handle_);
}

void Event::Set() {
    try {
        SetEvent(handle_);
    } catch (const OSException&) {
        throw OSException("Failed to set the event");
    }
}

void Event::Reset() {
    try {
        ResetEvent(handle_);
    } catch (const OSException&) {
        throw OSException("Failed to reset the event");
    }
}

// Waits without a time limit. An event is never abandoned, so this returns 0 once the event is
// signalled.
std::uint32_t Event::Wait() { return OS::Wait(handle_, kInfinite); }

}  // namespace OS
