// Message targets: objects that receive CX messages and clear every safe
// pointer to them when they die; message links (listeners registered on a
// target) and the task that posts messages for later delivery.
#pragma once

#include <deque>
#include <memory>
#include <mutex>

#include "foundation/cx/cx_core.h"
#include "foundation/cx/cx_string.h"
#include "foundation/cx/cx_task.h"

class CXMessageTarget;
class CXMessageLink;

struct CXMessage {
    CXString name;
    CXMessageTarget* sender = nullptr;
};

// Owner of the list of safe pointers to an object.
class CXSafePointerTarget;

// A pointer that becomes null when its target dies. Linking and unlinking
// happen under the CX spin lock of the target's address.
class CXSafePointer {
public:
    CXSafePointer() = default;
    explicit CXSafePointer(CXSafePointerTarget* target);
    CXSafePointer(const CXSafePointer& other);
    CXSafePointer& operator=(const CXSafePointer& other);
    ~CXSafePointer();

    // The target, or null once it has died. A caller that dereferences it
    // keeps the target alive by other means while it does.
    CXSafePointerTarget* Get() const;

private:
    friend class CXSafePointerTarget;
    void Attach(CXSafePointerTarget* target);
    void Detach();

    CXSafePointer* previous_ = nullptr;
    CXSafePointer* next_ = nullptr;
    CXSafePointerTarget* target_ = nullptr;
};

class CXSafePointerTarget {
public:
    CXSafePointerTarget() = default;
    CXSafePointerTarget(const CXSafePointerTarget&) = delete;
    CXSafePointerTarget& operator=(const CXSafePointerTarget&) = delete;
    virtual ~CXSafePointerTarget();

protected:
    void ClearSafePointers();

private:
    friend class CXSafePointer;
    CXSafePointer* first_ = nullptr;
};

class CXMessageTarget : public CXSafePointerTarget {
public:
    CXMessageTarget() = default;
    // Closes every link registered on it (each listener hears
    // "message-pipe-closed"), then clears the safe pointers to it.
    ~CXMessageTarget() override;

    virtual CXMessageTarget* GetForwardTarget() { return nullptr; }
    virtual CXString GetName() { return CXString(); }
    // The forward target's answer, or -2 without one.
    virtual void ReceiveMessage(int& result, const CXMessage& message);
    virtual CXString ToString();
    virtual void Unused() {}
    // Called when the last link registered on it has been closed.
    virtual void OnLastLinkClosed() {}

    // Delivers the message to the listener of every link registered on it,
    // newest link first; a link closed during delivery is skipped.
    void Broadcast(const CXMessage& message);

private:
    friend class CXMessageLink;
    CXMessageLink* firstLink_ = nullptr;
    CXMessageLink* lastLink_ = nullptr;
};

// One registration of a listener on a source target; closed by its
// destructor or by the source's death.
class CXMessageLink {
public:
    CXMessageLink(CXMessageTarget* source, CXMessageTarget* listener);
    CXMessageLink(const CXMessageLink&) = delete;
    CXMessageLink& operator=(const CXMessageLink&) = delete;
    ~CXMessageLink();

    void Close();
    CXMessageTarget* Source() const { return source_; }
    CXMessageTarget* Listener() const { return listener_; }

private:
    friend class CXMessageTarget;
    CXMessageLink* previous_ = nullptr;
    CXMessageLink* next_ = nullptr;
    CXMessageTarget* list_ = nullptr;
    CXMessageTarget* listener_;
    CXMessageTarget* source_;
};

// Queues messages for targets and delivers them from its pass, which the
// process-wide task host runs on the main thread.
class CXMessagePostTask : public CXTask {
public:
    CXMessagePostTask();
    ~CXMessagePostTask() override;

    static CXMessagePostTask& Instance();

    // Takes over the caller's reference on the payload (may be null).
    void Post(CXMessageTarget* target, const CXMessage& message, CXCountedObject* payload,
              bool broadcast = true);
    void Run() override;

private:
    struct Record {
        CXSafePointer target;
        std::unique_ptr<CXMessage> message;
        CXCountedObject* payload;
        bool broadcast;
    };

    std::deque<Record> queue_;
    std::recursive_mutex queueMutex_;
};
