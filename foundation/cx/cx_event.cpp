// CX events and the process-wide event mutex that guards every waiter list.
#include "foundation/cx/cx_event.h"

#include <mutex>

namespace {

// Built on first use. It is recursive, so a thread that already holds it can lock it again.
std::recursive_mutex& EventMutex() {
    static std::recursive_mutex mutex;
    return mutex;
}

}  // namespace

void CancelWait(CXWaiterLink* link) {
    // A null or inactive link returns without taking the mutex.
    if (!link || !link->active)
        return;
    std::lock_guard<std::recursive_mutex> hold(EventMutex());
    link->active = false;
    IntrusiveListUnlink(&link->node);
}

void LinkWaiter(CXGenericEvent* event, CXWaiterLink* link, void* waiter) {
    std::lock_guard<std::recursive_mutex> hold(EventMutex());
    link->waiter = waiter;
    link->active = true;
    event->Waiters().PushBack(&link->node);
}

CXGenericEvent::~CXGenericEvent() {
    std::lock_guard<std::recursive_mutex> hold(EventMutex());
    // The reinterpret_cast relies on node being the first member of CXWaiterLink. Each link is
    // marked inactive so that a later CancelWait on it does nothing.
    while (IntrusiveListNode* first = waiters_.first) {
        auto* link = reinterpret_cast<CXWaiterLink*>(first);
        link->active = false;
        IntrusiveListUnlink(first);
    }
}

CXGenericEventSource::~CXGenericEventSource() {
    // Always removes the first event; Remove shifts the rest down, so events are deleted first to
    // last.
    while (events_.Count() > 0) {
        auto* event = static_cast<CXGenericEvent*>(events_[0]);
        events_.Remove(event);
        delete event;
    }
}

CXGenericEvent* CXGenericEventSource::CreateEvent(int /*condition*/) { return new CXGenericEvent; }
