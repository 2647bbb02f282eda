// The notification queue and the dispatch of each notification type.
#include "assetdb/notifications.h"

#include <deque>
#include <mutex>

#include "assetdb/daemon_link.h"
#include "assetdb/http_request.h"
#include "assetdb/link_state.h"
#include "assetdb/transaction_log.h"
#include "assetdb/transactions.h"
#include "engine/kernel/pstring.h"
#include "foundation/data/kuid.h"
#include "foundation/workers/worker_pool.h"

namespace {

// Notifications wait here for the main thread. The deque owns each pointer from the push in
// VADQueueNotification until VADNotificationTask pops it or VADClearNotifications deletes it, and
// every access holds the mutex.
struct NotificationQueue {
    std::mutex lock;
    std::deque<VADNotification*> queue;
};

NotificationQueue& Queue() {
    // Allocated once and never deleted, so the queue and its mutex stay usable through static
    // destruction.
    static NotificationQueue* queue = new NotificationQueue;
    return *queue;
}

// Atomic because VADSetCommandHostHandler may store while the main thread loads in case 1; null
// means type-1 requests are dropped unanswered.
std::atomic<VADCommandHostHandler> gCommandHost{nullptr};

// A question names its transaction and asset; the thread that answers it is
// started here on the listener, so that a transaction waiting on the main
// thread still gets its question answered.
bool StartQuestion(TBuffer& body) {
    int32_t id = 0;
    body.ReadInt32(id, 0);
    Nimb::String question;
    body.ReadString(question);
    KUID asset;
    body.ReadKUID(asset);
    // The three reads run in payload order and any of them can set the buffer's error; a false
    // return reaches VADQueueNotification's caller, which drops the link.
    if (body.GetError() != 0)
        return false;
    VADStartTransactionCallback(asset, id, question);
    return true;
}

}  // namespace

void VADSetCommandHostHandler(VADCommandHostHandler handler) { gCommandHost = handler; }

bool VADQueueNotification(VADNotification* note) {
    // Owned from the start, so types 2 to 4 are deleted when handled here; only the queued path
    // releases ownership.
    std::unique_ptr<VADNotification> owned(note);
    switch (note->type) {
    case 2:
        return StartQuestion(note->body);
    case 3:
        VADReadResultsNotification(note->body);
        return true;
    // The int64 request id comes first, defaulting to -1, and the rest of the body holds the
    // status fields.
    case 4: {
        int64_t id = -1;
        note->body.ReadInt64(id, -1);
        VADHttpStatusNotification(id, note->body);
        return true;
    }
    default:
        break;
    }
    {
        std::lock_guard<std::mutex> hold(Queue().lock);
        Queue().queue.push_back(owned.release());
    }
    // One asynchronous main-thread call per queued notification, and each call handles one, so
    // calls and notifications stay paired.
    VelmarWorker::Instance().Call(nullptr, MakeIntCallback(VADNotificationTask),
                                  kCallAsync | kCallMainOnly);
    return true;
}

int VADNotificationTask(int) {
    VADNotification* note;
    {
        std::lock_guard<std::mutex> hold(Queue().lock);
        // Empty when VADClearNotifications ran before this call; 0 reports that nothing was
        // handled.
        if (Queue().queue.empty())
            return 0;
        note = Queue().queue.front();
        Queue().queue.pop_front();
    }
    std::unique_ptr<VADNotification> owned(note);
    VADClientHandleNotification(note->type, note->body);
    return 1;
}

void VADClientHandleNotification(int32_t type, TBuffer& body) {
    switch (type) {
    case 0: {
        int32_t value = 0;
        body.ReadInt32(value, 0);
        if (void (*callback)(int32_t) = VADOpenCallback())
            callback(value);
        break;
    }
    case 1: {
        VADCommandHostHandler handler = gCommandHost.load();
        if (!handler)
            break;
        // The answer is built in a local buffer.
        Nimb::DynamicBuffer storage(0, 512);
        TBuffer answer(&storage, false);
        handler(body, answer);
        // The send reads the answer from its start, not from where the handler stopped writing.
        answer.Rewind();
        VADSendOneWay(kVADCommandHostAnswer, answer);
        break;
    }
    // VADQueueNotification handles types 2 and 3 itself, so they reach this switch only through
    // direct calls; here a malformed question is ignored.
    case 2:
        StartQuestion(body);
        break;
    case 3:
        VADReadResultsNotification(body);
        break;
    default:
        break;
    }
}

void VADClearNotifications() {
    // Calls already scheduled for the deleted notifications then find the queue empty and return
    // 0.
    std::lock_guard<std::mutex> hold(Queue().lock);
    for (VADNotification* note : Queue().queue)
        delete note;
    Queue().queue.clear();
}
