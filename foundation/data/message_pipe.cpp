// Message recipients, broadcasts and pipe closing.
#include "foundation/data/message_pipe.h"

const Nimb::PString& ListUpdatedMessage() {
    // Built on first call, so every caller gets the same object and names can be compared by
    // identity.
    static const Nimb::PString name("list-updated");
    return name;
}

const Nimb::PString& ListDestroyedMessage() {
    static const Nimb::PString name("list-destroyed");
    return name;
}

const Nimb::PString& PipeClosedMessage() {
    static const Nimb::PString name("pipe-closed");
    return name;
}

int NuMessageRecipient::ReceiveMessage(NuMessageData& message) {
    // Forwarding repeats down the chain until a recipient with no forward recipient returns 1.
    if (NuMessageRecipient* forward = GetForwardRecipient())
        return forward->ReceiveMessage(message);
    return 1;
}

NuMessageRecipient::~NuMessageRecipient() { CloseAllPipes(); }

void NuMessageRecipient::CloseAllPipes() {
    // Close unlinks the head pipe, which moves head_ to the next one, so the loop ends once the
    // list is empty.
    while (head_)
        head_->Close();
}

void NuMessageRecipient::Broadcast(NuMessageData& message) {
    for (NuMessagePipe* pipe = head_; pipe;) {
        NuMessagePipe* next = pipe->next_;
        // A pipe opened with a null far end stays linked but receives nothing.
        if (pipe->farEnd_)
            pipe->farEnd_->ReceiveMessage(message);
        pipe = next;
    }
}

void NuMessagePipe::Open(NuMessageRecipient& recipient, NuMessageRecipient* farEnd,
                         NuMessageRecipient* closeNotify) {
    // Unlink, not Close, so reopening drops any earlier link without sending pipe-closed to its
    // close-notify target.
    Unlink();
    farEnd_ = farEnd;
    closeNotify_ = closeNotify;
    list_ = &recipient;
    // Appends at the tail: prev is the old tail, and on an empty list this pipe becomes the head
    // too.
    prev_ = recipient.tail_;
    next_ = nullptr;
    if (recipient.tail_)
        recipient.tail_->next_ = this;
    else
        recipient.head_ = this;
    recipient.tail_ = this;
}

void NuMessagePipe::Unlink() {
    if (!list_)
        return;
    if (prev_)
        prev_->next_ = next_;
    else
        list_->head_ = next_;
    if (next_)
        next_->prev_ = prev_;
    else
        list_->tail_ = prev_;
    prev_ = next_ = nullptr;
    list_ = nullptr;
}

void NuMessagePipe::Close() {
    Unlink();
    NuMessageRecipient* target = closeNotify_;
    // Cleared before the message is sent, so a second Close, even one made from the target's
    // handler, sends nothing.
    closeNotify_ = nullptr;
    if (target) {
        // The far end is kept after closing, so the message can name the listener the pipe served.
        NuMessageData closed(PipeClosedMessage(), farEnd_);
        target->ReceiveMessage(closed);
    }
}
