// Message recipients and the pipes that link listeners to them: a recipient
// keeps a list of pipes and broadcasts each message to every pipe's far end.
#pragma once

#include "engine/kernel/pstring.h"

struct NuMessageData {
    NuMessageData(const Nimb::PString& messageName, void* messagePayload)
        : name(messageName), payload(messagePayload) {}
    virtual ~NuMessageData() = default;

    Nimb::PString name;
    void* payload;
};

// The message names, interned once and compared by identity.
const Nimb::PString& ListUpdatedMessage();    // "list-updated": payload the results log
const Nimb::PString& ListDestroyedMessage();  // "list-destroyed": payload the results log
const Nimb::PString& PipeClosedMessage();     // "pipe-closed": payload the closed pipe's far end

class NuMessagePipe;

class NuMessageRecipient {
public:
    NuMessageRecipient() = default;
    NuMessageRecipient(const NuMessageRecipient&) = delete;
    NuMessageRecipient& operator=(const NuMessageRecipient&) = delete;

    virtual NuMessageRecipient* GetForwardRecipient() { return nullptr; }
    // Passed on to the forward recipient when there is one; else 1.
    virtual int ReceiveMessage(NuMessageData& message);
    // Closes every pipe still linked, head first.
    virtual ~NuMessageRecipient();

    // Calls each linked pipe's far end; the next link is taken before each
    // call, so a listener may close its own pipe.
    void Broadcast(NuMessageData& message);

    NuMessagePipe* FirstPipe() const { return head_; }

protected:
    void CloseAllPipes();

private:
    friend class NuMessagePipe;
    NuMessagePipe* head_ = nullptr;
    NuMessagePipe* tail_ = nullptr;
};

// One link between a recipient and a listener, owned by the listener.
// Opening and closing are not locked: for a results log, hold its lock
// around them, as its broadcasts run under it.
class NuMessagePipe {
public:
    NuMessagePipe() = default;
    NuMessagePipe(const NuMessagePipe&) = delete;
    NuMessagePipe& operator=(const NuMessagePipe&) = delete;
    ~NuMessagePipe() { Unlink(); }

    // Links the pipe at the tail of the recipient's list (after closing any
    // earlier link): the far end receives the recipient's broadcasts, the
    // close-notify target hears "pipe-closed" when the pipe is closed.
    void Open(NuMessageRecipient& recipient, NuMessageRecipient* farEnd,
              NuMessageRecipient* closeNotify);
    // Unlinks the pipe and tells the close-notify target, once.
    void Close();

    bool IsLinked() const { return list_ != nullptr; }
    NuMessageRecipient* FarEnd() const { return farEnd_; }

private:
    friend class NuMessageRecipient;
    void Unlink();

    NuMessagePipe* prev_ = nullptr;
    NuMessagePipe* next_ = nullptr;
    NuMessageRecipient* list_ = nullptr;
    NuMessageRecipient* closeNotify_ = nullptr;
    NuMessageRecipient* farEnd_ = nullptr;
};
