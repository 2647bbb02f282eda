// CX events: conditions that waiters link to, the predicate event and the
// event source that owns the events it lists.
#pragma once

#include "foundation/containers/intrusive_list.h"
#include "foundation/cx/cx_array.h"

class CXNonCopyable {
public:
    CXNonCopyable() = default;
    CXNonCopyable(const CXNonCopyable&) = delete;
    CXNonCopyable& operator=(const CXNonCopyable&) = delete;
};

class CXGenericEvent;

// One waiter's link to one event. A link in an event's list is always active.
struct CXWaiterLink {
    IntrusiveListNode node;  // previous, next and the event's list
    void* waiter = nullptr;
    bool active = false;
};

// Unlinks an active link under the process-wide event mutex.
void CancelWait(CXWaiterLink* link);
// Links a waiter to an event under the process-wide event mutex.
void LinkWaiter(CXGenericEvent* event, CXWaiterLink* link, void* waiter);

class CXGenericEvent : public CXNonCopyable {
public:
    CXGenericEvent() = default;
    // Unlinks every waiter still linked.
    virtual ~CXGenericEvent();
    virtual bool Test() { return true; }
    virtual bool IsSignalled(int /*ignored*/) { return Test(); }

    IntrusiveList& Waiters() { return waiters_; }

private:
    IntrusiveList waiters_;
};

class CXGenericEventPredicate : public CXGenericEvent {
public:
    using Function = bool (*)(void* context);
    CXGenericEventPredicate(Function function, void* context)
        : function_(function), context_(context) {}
    bool Test() override { return function_(context_); }

private:
    Function function_;
    void* context_;
};

class CXGenericEventSource : public CXNonCopyable {
public:
    CXGenericEventSource() : events_(128) {}
    // Deletes the events it owns, first to last.
    virtual ~CXGenericEventSource();
    // A new plain event owned by the caller, whatever the condition.
    virtual CXGenericEvent* CreateEvent(int condition);

protected:
    CXArray events_;
};
