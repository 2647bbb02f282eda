// Message targets, safe pointers, message links and the message post task.
#include "foundation/cx/message_target.h"

#include "foundation/cx/cx_thread.h"

namespace {

// The link that the running broadcast visits next; a link closed during
// delivery moves it on so that the walk never touches a dead link.
CXMessageLink* g_broadcastCursor = nullptr;

}  // namespace

CXSafePointer::CXSafePointer(CXSafePointerTarget* target) { Attach(target); }

CXSafePointer::CXSafePointer(const CXSafePointer& other) { Attach(other.Get()); }

CXSafePointer& CXSafePointer::operator=(const CXSafePointer& other) {
    if (this != &other) {
        CXSafePointerTarget* target = other.Get();
        Detach();
        Attach(target);
    }
    return *this;
}

CXSafePointer::~CXSafePointer() { Detach(); }

CXSafePointerTarget* CXSafePointer::Get() const {
    CXSafePointerTarget* target = target_;
    return target;
}

// Pushes this pointer onto the head of the target's doubly linked list. A null target leaves the
// pointer unattached.
void CXSafePointer::Attach(CXSafePointerTarget* target) {
    if (target == nullptr) {
        return;
    }
    CXLockAddress(target);
    target_ = target;
    previous_ = nullptr;
    next_ = target->first_;
    if (next_ != nullptr) {
        next_->previous_ = this;
    }
    target->first_ = this;
    CXUnlockAddress(target);
}

void CXSafePointer::Detach() {
    // target_ is copied first, so the same address is unlocked even if ClearSafePointers nulls
    // target_ meanwhile.
    CXSafePointerTarget* target = target_;
    if (target == nullptr) {
        return;
    }
    CXLockAddress(target);
    // The target may have cleared this pointer while we waited for the lock.
    if (target_ != nullptr) {
        if (previous_ != nullptr) {
            previous_->next_ = next_;
        } else {
            target->first_ = next_;
        }
        if (next_ != nullptr) {
            next_->previous_ = previous_;
        }
        previous_ = next_ = nullptr;
        target_ = nullptr;
    }
    CXUnlockAddress(target);
}

CXSafePointerTarget::~CXSafePointerTarget() { ClearSafePointers(); }

// Unlinks every pointer without calling Detach. Each one gets a null target and no neighbours, so
// a later Detach or destructor on it returns early.
void CXSafePointerTarget::ClearSafePointers() {
    CXLockAddress(this);
    for (CXSafePointer* p = first_; p != nullptr;) {
        CXSafePointer* next = p->next_;
        p->target_ = nullptr;
        p->previous_ = p->next_ = nullptr;
        p = next;
    }
    first_ = nullptr;
    CXUnlockAddress(this);
}

CXMessageTarget::~CXMessageTarget() {
    // Close unlinks the head link each time, so this loop ends. The link objects stay alive with
    // no source, which makes their own destructors do nothing.
    while (firstLink_ != nullptr) {
        firstLink_->Close();
    }
    // Safe pointers are cleared here, before the base destructor runs, so Get on them already
    // reads null while the rest of the object is torn down.
    ClearSafePointers();
}

void CXMessageTarget::ReceiveMessage(int& result, const CXMessage& message) {
    if (CXMessageTarget* forward = GetForwardTarget()) {
        forward->ReceiveMessage(result, message);
        return;
    }
    result = -2;
}

CXString CXMessageTarget::ToString() {
    const CXString name = GetName();
    return CXString::Format("CXMessageTarget{%p='%s'}", static_cast<void*>(this), name.Text());
}

void CXMessageTarget::Broadcast(const CXMessage& message) {
    // The cursor is global, so the cursor of an enclosing broadcast is saved here and restored
    // after this walk.
    CXMessageLink* saved = g_broadcastCursor;
    // Walks from the newest link to the oldest. It always continues at the cursor rather than at
    // link->previous_, because Close may move the cursor past a link removed during delivery.
    for (CXMessageLink* link = lastLink_; link != nullptr; link = g_broadcastCursor) {
        // The cursor is set before delivery, so a listener that closes the next link finds that
        // link in the cursor. Example: with links A, B and C, the cursor is B while C's listener
        // runs; if B closes, the cursor becomes A.
        g_broadcastCursor = link->previous_;
        if (link->listener_ != nullptr) {
            int result = 0;
            link->listener_->ReceiveMessage(result, message);
        }
    }
    g_broadcastCursor = saved;
}

CXMessageLink::CXMessageLink(CXMessageTarget* source, CXMessageTarget* listener)
    : list_(source), listener_(listener), source_(source) {
    // Appends at the tail, which is why Broadcast reaches the newest link first.
    previous_ = source->lastLink_;
    if (previous_ != nullptr) {
        previous_->next_ = this;
    } else {
        source->firstLink_ = this;
    }
    source->lastLink_ = this;
}

CXMessageLink::~CXMessageLink() { Close(); }

void CXMessageLink::Close() {
    // source_ is null after a first Close, so later calls, the destructor's included, return here.
    CXMessageTarget* source = source_;
    if (source == nullptr) {
        return;
    }
    // This keeps a running Broadcast from visiting this link once it is unlinked.
    if (g_broadcastCursor == this) {
        g_broadcastCursor = previous_;
    }
    if (previous_ != nullptr) {
        previous_->next_ = next_;
    } else {
        source->firstLink_ = next_;
    }
    if (next_ != nullptr) {
        next_->previous_ = previous_;
    } else {
        source->lastLink_ = previous_;
    }
    previous_ = next_ = nullptr;
    list_ = nullptr;
    source_ = nullptr;
    // Both notices are sent only after the link is fully unlinked, so handlers see the list
    // without it. The closing notice names the source as its sender.
    if (source->firstLink_ == nullptr) {
        source->OnLastLinkClosed();
    }
    if (listener_ != nullptr) {
        int result = 0;
        listener_->ReceiveMessage(result, CXMessage{CXString("message-pipe-closed"), source});
    }
}

CXMessagePostTask::CXMessagePostTask() : CXTask("CXMessagePostTask") {
    CXTaskHost::Process().AddTask(this);
}

CXMessagePostTask::~CXMessagePostTask() {
    // Records that were never delivered still own a payload reference, which is dropped here.
    std::lock_guard<std::recursive_mutex> guard(queueMutex_);
    for (Record& r : queue_) {
        if (r.payload != nullptr) {
            r.payload->Release();
        }
    }
    queue_.clear();
}

CXMessagePostTask& CXMessagePostTask::Instance() {
    // The task is built on the first call, and its constructor adds it to the process task host.
    static CXMessagePostTask task;
    return task;
}

void CXMessagePostTask::Post(CXMessageTarget* target, const CXMessage& message,
                             CXCountedObject* payload, bool broadcast) {
    std::lock_guard<std::recursive_mutex> guard(queueMutex_);
    // The safe pointer lets the record outlive its target. Run then finds null and only releases
    // the payload.
    queue_.push_back(
        Record{CXSafePointer(target), std::make_unique<CXMessage>(message), payload, broadcast});
}

void CXMessagePostTask::Run() {
    size_t n;
    {
        std::lock_guard<std::recursive_mutex> guard(queueMutex_);
        n = queue_.size();
    }
    // At most the records queued now: a receiver that posts more waits for
    // the next pass.
    for (; n > 0; --n) {
        Record record;
        {
            // The lock is held only to take one record, so receivers run without it and may Post
            // freely.
            std::lock_guard<std::recursive_mutex> guard(queueMutex_);
            if (queue_.empty()) {
                break;
            }
            record = std::move(queue_.front());
            queue_.pop_front();
        }
        // A target that died after the post is skipped. The payload is released either way.
        if (auto* target = static_cast<CXMessageTarget*>(record.target.Get())) {
            if (record.broadcast) {
                target->Broadcast(*record.message);
            } else {
                int result = 0;
                target->ReceiveMessage(result, *record.message);
            }
        }
        record.message.reset();
        if (record.payload != nullptr) {
            record.payload->Release();
        }
    }
}
