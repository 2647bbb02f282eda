// Transactions: registration, the caller's send / wait / read, the
// listener's wake-up, failure of all pending transactions and questions.
#include "assetdb/transactions.h"

#include <cstring>
#include <map>
#include <memory>
#include <mutex>
#include <vector>

#include "assetdb/daemon_link.h"
#include "assetdb/link_state.h"
#include "assetdb/transaction_log.h"
#include "engine/kernel/thread.h"
#include "foundation/cx/cx_stream_tcp.h"
#include "foundation/data/tbuffer.h"
#include "foundation/diagnostics/log.h"

namespace {

// lock guards every field here, including each pending transaction's questions count. questionDone
// wakes destructors waiting for questions to finish.
struct TransactionMap {
    std::mutex lock;
    std::condition_variable questionDone;
    uint32_t nextId = 1;
    std::map<int32_t, VADClientTransaction*> pending;
};

TransactionMap& Map() {
    static TransactionMap* map = new TransactionMap;  // outlives detached question threads
    return *map;
}

// Payloads are moved in pieces of at most 1 MiB.
constexpr uint32_t kPiece = 1 << 20;

std::atomic<int> gQuestionThreads{0};

struct QuestionRecord {
    KUID asset;
    int32_t id;
    Nimb::String question;
    Nimb::Thread* thread = nullptr;
};

unsigned QuestionThread(void* argument) {
    std::unique_ptr<QuestionRecord> record(static_cast<QuestionRecord*>(argument));
    TransactionMap& map = Map();
    VADClientTransaction* t = nullptr;
    {
        std::lock_guard<std::mutex> hold(map.lock);
        auto it = map.pending.find(record->id);
        if (it != map.pending.end()) {
            t = it->second;
            // Counting the question under the lock makes the transaction's destructor wait until
            // CallHandler has returned.
            ++t->questions;
        }
    }
    // The answer goes out without the map lock: a failed send closes the
    // link, which waits for the listener, which may be waiting for the map.
    int32_t status = kVADStatusUnknownTransaction;
    // An id that is no longer pending gets kVADStatusUnknownTransaction without calling any
    // handler.
    if (t) {
        status = t->CallHandler(record->question, record->asset);
        std::lock_guard<std::mutex> hold(map.lock);
        --t->questions;
        map.questionDone.notify_all();
    }
    // A status is sent for every question, whether or not its transaction was still pending.
    VADSendTransactionStatus(record->id, status);
    delete record->thread;  // a finished thread's object only drops its state
    --gQuestionThreads;
    return 0;
}

}  // namespace

VADClientTransaction::VADClientTransaction(VADPromptHandler* handler, ResultsLog* log, bool keep)
    : promptHandler(handler), keepLogRegistered(keep), resultsLog(log) {}

VADClientTransaction::~VADClientTransaction() {
    TransactionMap& map = Map();
    std::unique_lock<std::mutex> hold(map.lock);
    if (registered) {
        if (resultsLog && !keepLogRegistered)
            VADUnregisterTransactionLog(id);
        map.pending.erase(id);
        registered = false;
    }
    // The lock is released while waiting and retaken on wake-up, so question threads can still
    // decrement questions.
    map.questionDone.wait(hold, [this] { return questions == 0; });
}

void VADClientTransaction::Register() {
    TransactionMap& map = Map();
    std::lock_guard<std::mutex> hold(map.lock);
    id = static_cast<int32_t>(map.nextId);
    // Ids wrap from 0xFFFFFFFF to 1, skipping 0, which Wait treats as never registered. Values
    // above 0x7FFFFFFF become negative as int32, so 0x80000000 gives -2147483648.
    map.nextId = map.nextId == 0xFFFFFFFFu ? 1u : map.nextId + 1;
    map.pending[id] = this;
    registered = true;
    // The log is registered under the new id, so results notes for this transaction reach it.
    if (resultsLog)
        VADRegisterTransactionLog(id, resultsLog);
}

void VADClientTransaction::Unregister() {
    TransactionMap& map = Map();
    std::lock_guard<std::mutex> hold(map.lock);
    if (!registered)
        return;
    if (resultsLog && !keepLogRegistered)
        VADUnregisterTransactionLog(id);
    map.pending.erase(id);
    registered = false;
    failed = false;
}

bool VADClientTransaction::Wait() {
    if (id == 0)
        return false;
    // Blocks until ReceiveReply or VADFailAllTransactions sets the event, then resets it. The
    // result shows whether the wake-up came from a failure.
    replyEvent.Lock();
    replyEvent.Reset();
    return !failed;
}

int32_t VADClientTransaction::CallHandler(const Nimb::String& question, const KUID& asset) {
    if (!promptHandler)
        return kVADStatusNoHandler;
    Nimb::String answer;
    // The answer text is discarded; only the handler's status is returned.
    return promptHandler->Question(question, answer, asset, 0);
}

bool VADClientTransaction::ReceiveReply(int32_t id) {
    TransactionMap& map = Map();
    std::lock_guard<std::mutex> hold(map.lock);
    auto it = map.pending.find(id);
    if (it == map.pending.end()) {
        VelmarLog(
            "VADClientTransaction::ReceiveReply> received reply for unknown "
            "clientTransactionID=%d\n",
            id);
        return false;
    }
    VADClientTransaction* t = it->second;
    if (t->resultsLog && !t->keepLogRegistered)
        VADUnregisterTransactionLog(id);
    map.pending.erase(it);
    t->registered = false;
    t->failed = false;
    // The event is set under the map lock after the entry is erased, so the waiting caller finds
    // its transaction already unregistered.
    t->replyEvent.Set();
    return true;
}

void VADFailAllTransactions() {
    TransactionMap& map = Map();
    std::lock_guard<std::mutex> hold(map.lock);
    // Entries stay in pending; each transaction removes itself when unregistered or destroyed.
    for (auto& [id, t] : map.pending) {
        t->failed = true;
        t->replyEvent.Set();
    }
}

void VADSetNextTransactionIdForTest(int32_t id) {
    std::lock_guard<std::mutex> hold(Map().lock);
    Map().nextId = static_cast<uint32_t>(id);
}

VADPayloadResult VADReadPayload(CXStream& stream, TBuffer& into, uint32_t n) {
    if (n == 0)
        return VADPayloadResult::Ok;
    bool memory = true;
    if (Nimb::DynamicBuffer* buffer = into.GetDynamicBuffer()) {
        const uint64_t end = uint64_t(buffer->GetPosition()) + n;
        // The buffer is grown once up front when the end stays within kMaxCapacity. For example,
        // position 10, capacity 100 and n 200 give end 210 and AddLength(110). If growing fails,
        // the loop copies through piece instead.
        if (end > buffer->GetCapacity() && end <= Nimb::DynamicBuffer::kMaxCapacity)
            memory = buffer->AddLength(static_cast<uint32_t>(end - buffer->GetCapacity()));
    }
    Nimb::DynamicBuffer* buffer = into.GetDynamicBuffer();
    std::unique_ptr<uint8_t[]> piece;
    while (n > 0) {
        const uint32_t want = n < kPiece ? n : kPiece;
        // Received straight into the buffer when it has the room.
        if (uint8_t* at = memory && buffer ? buffer->Extend(want) : nullptr) {
            const size_t got = stream.Read(at, want);
            if (got != want) {
                // After a short read, the unfilled tail of the extended region is zeroed before
                // failing.
                std::memset(at + got, 0, want - got);
                return VADPayloadResult::StreamFailed;
            }
            n -= want;
            continue;
        }
        if (!piece)
            piece.reset(new uint8_t[n < kPiece ? n : kPiece]);
        if (stream.Read(piece.get(), want) != want)
            return VADPayloadResult::StreamFailed;
        // After a failed append the rest is still read, to keep the stream in step.
        if (memory && into.WriteBytes(piece.get(), want) != want)
            memory = false;
        n -= want;
    }
    // NoMemory is returned only after the whole payload has been consumed from the stream.
    return memory ? VADPayloadResult::Ok : VADPayloadResult::NoMemory;
}

bool VADSkipPayload(CXStream& stream, uint32_t n) {
    uint8_t piece[4096];
    while (n > 0) {
        const uint32_t want = n < sizeof piece ? n : static_cast<uint32_t>(sizeof piece);
        if (stream.Read(piece, want) != want)
            return false;
        n -= want;
    }
    return true;
}

namespace {
std::atomic<VADTestResponder> gTestResponder{nullptr};
}  // namespace

void VADSetTestResponder(VADTestResponder responder) { gTestResponder.store(responder); }

bool VADTransact(int32_t code, TBuffer& request, TBuffer& reply, VADPromptHandler* handler,
                 ResultsLog* log, bool keepLogRegistered, const VADReplyHook& onReply) {
    // A test responder answers in place of the daemon, with no registration and no use of the
    // link.
    if (const VADTestResponder responder = gTestResponder.load()) {
        if (!responder(code, request, reply))
            return false;
        if (onReply)
            onReply(reply);
        return true;
    }
    VADClientTransaction t(handler, log, keepLogRegistered);
    // Registration comes before the frame is sent, so a reply that arrives at once finds the
    // transaction pending.
    t.Register();
    Nimb::CriticalSection& linkLock = VADLinkLock();
    linkLock.Lock();
    if (!VADIsOpen()) {
        VADLogLinkError(log, kVADTextNotOpen);
        linkLock.Unlock();
        return false;
    }
    const VADSendResult sent = VADSendFrame(code, t.id, request);
    if (sent != VADSendResult::Sent) {
        // A NoPayload result returns false without logging a link error.
        if (sent != VADSendResult::NoPayload)
            VADLogLinkError(log, kVADTextLost);
        linkLock.Unlock();
        return false;
    }
    // The link lock is dropped during the wait so the listener and other callers can use the link.
    linkLock.Unlock();
    if (!t.Wait()) {
        VADLogLinkError(log, kVADTextLost);
        return false;
    }
    // The listener has stopped reading and waits for the reader event: every
    // path below sets it, or closes the link, which wakes the listener too.
    Nimb::SingleLock hold(&linkLock, true);
    CXStreamTCP* stream = VADLinkStream();
    if (!stream) {
        VADReaderEvent().Set();
        VADLogLinkError(log, kVADTextLost);
        return false;
    }
    int32_t length = 0;
    // A length that is negative or above kVADMaxPayload closes the link, since the stream can't be
    // kept in step after it.
    if (!VADLinkRead(&length, 4) || length < 0 || length > kVADMaxPayload) {
        if (length < 0 || length > kVADMaxPayload)
            VelmarLog("VADTransact> refusing a reply of %d bytes\n", length);
        VADCloseLink(true);
        VADLogLinkError(log, kVADTextLost);
        return false;
    }
    switch (VADReadPayload(*stream, reply, static_cast<uint32_t>(length))) {
    case VADPayloadResult::Ok:
        // The listener still waits for the reader event.
        if (onReply)
            onReply(reply);
        break;
    case VADPayloadResult::StreamFailed:
        VADCloseLink(true);
        VADLogLinkError(log, kVADTextLost);
        return false;
    case VADPayloadResult::NoMemory:
        // The payload was fully read, so the link stays open and the listener is simply released.
        VADReaderEvent().Set();
        return false;
    }
    // The reply is still returned as a success; the lost link is only logged.
    if (!VADIsConnected())
        VADLogLinkError(log, kVADTextLost);
    VADReaderEvent().Set();
    return true;
}

void VADSendTransactionStatus(int32_t id, int32_t status) {
    // A 16-byte start is room for the two int32 values.
    Nimb::DynamicBuffer storage(0, 16);
    TBuffer body(&storage, false);
    body.WriteInt32(id);
    body.WriteInt32(status);
    // Rewound so the send reads the body from its start.
    body.Rewind();
    VADSendOneWay(kVADTransactionStatus, body);
}

void VADStartTransactionCallback(const KUID& asset, int32_t id, const Nimb::String& question) {
    auto* record = new QuestionRecord{asset, id, question};
    // The counter is raised before the thread exists, so VADRunningQuestionThreads counts it from
    // the start.
    ++gQuestionThreads;
    // Never joined: the thread deletes its own object when it ends.
    record->thread = new Nimb::Thread(QuestionThread, record, false);
    // If the thread can't be resumed, QuestionThread never runs, so its cleanup happens here
    // instead.
    if (!record->thread->Resume()) {
        delete record->thread;
        delete record;
        --gQuestionThreads;
    }
}

int VADRunningQuestionThreads() { return gQuestionThreads.load(); }
