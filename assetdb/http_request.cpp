// HTTP transfers through the daemon: the pending table, status reading and
// the bounded wait.
#include "assetdb/http_request.h"

#include <atomic>
#include <chrono>
#include <map>
#include <mutex>
#include <thread>

#include "assetdb/daemon_link.h"
#include "assetdb/request_codes.h"
#include "assetdb/vad_request.h"
#include "foundation/workers/worker_pool.h"
#include "tags/binary_format.h"

namespace {

// Maps each daemon-assigned transfer id to its request object. The mutex also guards every
// request's id_, status_ and statusReceived_, because the listener thread writes them while
// callers read them.
struct PendingTable {
    std::mutex lock;
    std::map<int64_t, VADHttpRequest*> requests;
};

// Allocated on first use and never deleted, so it stays usable however late a notification, link
// failure or request destructor runs.
PendingTable& Table() {
    static PendingTable* table = new PendingTable;
    return *table;
}

// gServiceExists decides whether notifications and the end of the link touch the table at all;
// gWaitTimeoutMs is the default wait, which the setter keeps at zero or above.
std::atomic<bool> gServiceExists{false};
std::atomic<int64_t> gWaitTimeoutMs{kVADDefaultHttpWaitMs};

// Fields are read in the order of the status layout. The second arguments are the values taken
// when the stream runs short, so a truncated status reads as done.
void ReadStatus(TStream& stream, VADHttpRequest::Status& out) {
    stream.ReadBool(out.done, true);
    stream.ReadInt32(out.valueA, 0);
    stream.ReadInt32(out.state, 0);
    stream.ReadInt32(out.valueB, 0);
    Nimb::String path;
    stream.ReadString(path);
    out.localPath = Nimb::FilePath(path.Text());
    stream.ReadPString(out.text);
}

// The pause between checks in WaitUntilDone.
constexpr int64_t kPollMs = 50;

}  // namespace

// Sends the start request and hands the reply to the enter callback. A request whose callback
// never recorded a status is then ended as failed under the lock, so the caller always receives a
// request that either is pending in the table or is already done.
VADHttpRequest* VADHttpRequest::Start(const ParsedURL& url, int32_t mode, int32_t limit) {
    VADBody body, reply;
    body.WriteBool(false);
    body.WritePString(url.ToString());
    body.WriteInt32(mode);
    body.WriteInt32(limit);
    WriteBinarySoup(Soup(), body);
    // Id -1 until the reply gives a real one; the caller owns the object from here.
    auto* request = new VADHttpRequest(-1, url);
    // Entered while the listener waits: a status note or the end of the link
    // that the daemon sends straight after the reply finds the request in
    // the table instead of being lost.
    const auto enter = [request](TBuffer& answer) {
        // A refused transfer answers -1; returning leaves statusReceived_ false, so Start fails it
        // below.
        int64_t id = -1;
        answer.ReadInt64(id, -1);
        if (id == -1)
            return;
        Status status;
        ReadStatus(answer, status);
        PendingTable& table = Table();
        std::lock_guard<std::mutex> hold(table.lock);
        request->status_ = status;
        request->statusReceived_ = true;
        // Here id_ stays -1 and the request never enters the table, so a later Close posts nothing
        // and GetStatus answers from memory.
        if (gServiceExists && !VADIsConnected()) {
            // The link ended after this reply; its failing of the table is over.
            request->status_.done = true;
            request->status_.state = kStateFailed;
            return;
        }
        request->id_ = id;
        table.requests[id] = request;
    };
    VADRequest(kVADHttpStart, body, reply, nullptr, false, enter);
    // The lock makes the writes done by enter on the listener thread visible to this check.
    std::lock_guard<std::mutex> hold(Table().lock);
    if (!request->statusReceived_) {
        // Nothing will ever report on a refused transfer, so it ends here
        // rather than leaving its callers to wait.
        request->status_.done = true;
        request->status_.state = kStateFailed;
        request->statusReceived_ = true;
    }
    return request;
}

VADHttpRequest::~VADHttpRequest() { Close(true); }

// Locked because VADFailAllHttpRequests may reset id_ to -1 from another thread.
int64_t VADHttpRequest::Id() const {
    std::lock_guard<std::mutex> hold(Table().lock);
    return id_;
}

// Queries only while no status has arrived. After a successful Start, statusReceived_ is already
// true, so later progress comes only from type-4 notifications.
void VADHttpRequest::Refresh() {
    bool received;
    {
        std::lock_guard<std::mutex> hold(Table().lock);
        received = statusReceived_;
    }
    if (!received) {
        Status ignored;
        GetStatus(ignored);
    }
}

bool VADHttpRequest::IsDone() {
    Refresh();
    std::lock_guard<std::mutex> hold(Table().lock);
    return status_.done;
}

// The text is copied even when no file was left; only the path decides the result.
bool VADHttpRequest::GetResult(Nimb::FilePath& path, Nimb::PString& text) {
    Refresh();
    std::lock_guard<std::mutex> hold(Table().lock);
    path = status_.localPath;
    text = status_.text;
    return !path.IsEmpty();
}

// A done status is final and is answered from memory without a request. The lock is not held
// across the round trip, so notifications, which take the same lock, are not held up behind it.
void VADHttpRequest::GetStatus(Status& out) {
    PendingTable& table = Table();
    int64_t id;
    {
        std::lock_guard<std::mutex> hold(table.lock);
        if (statusReceived_ && status_.done) {
            out = status_;
            return;
        }
        id = id_;
    }
    VADBody body, reply;
    body.WriteInt64(id);
    const bool answered = VADRequest(kVADHttpQuery, body, reply);
    // When the request fails, out receives the stored status unchanged.
    Status fresh;
    if (answered)
        ReadStatus(reply, fresh);
    std::lock_guard<std::mutex> hold(table.lock);
    // The link may have ended meanwhile and failed this transfer; that
    // verdict stands.
    if (answered && !(statusReceived_ && status_.done)) {
        status_ = fresh;
        statusReceived_ = true;
    }
    out = status_;
}

// Id -1 means the request was refused, already closed, or failed by the end of the link; nothing
// is sent then. The table entry is erased only while it still points at this object.
void VADHttpRequest::Close(bool flag) {
    int64_t id = Id();
    if (id == -1)
        return;
    VADBody body;
    body.WriteInt64(id);
    body.WriteBool(flag);
    VADPost(kVADHttpClose, body);
    PendingTable& table = Table();
    std::lock_guard<std::mutex> hold(table.lock);
    auto found = table.requests.find(id);
    if (found != table.requests.end() && found->second == this)
        table.requests.erase(found);
    id_ = -1;
}

// The pointer must not be used after this call.
void VADHttpRequest::Release(bool flag) {
    Close(flag);
    delete this;
}

// The configured time-out is never negative, so a call with -1 waits at least one check. With a
// time-out of 0 the deadline is now: a transfer that is not yet done returns false after a single
// check.
bool VADHttpRequest::WaitUntilDone(int64_t timeoutMs) {
    if (timeoutMs < 0)
        timeoutMs = VADHttpWaitTimeoutMs();
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
    Refresh();
    while (!IsDone()) {
        if (std::chrono::steady_clock::now() >= deadline)
            return false;
        if (VelmarWorker::ThreadExclusionMask() == 16) {
            // The main thread keeps its queue running while it waits.
            VelmarWorker::Instance().WaitForMainThreadWork(kPollMs);
            PumpMainThread();
        } else {
            std::this_thread::sleep_for(std::chrono::milliseconds(kPollMs));
        }
    }
    return true;
}

void VADCreateHttpService() { gServiceExists = true; }
void VADDestroyHttpService() { gServiceExists = false; }
bool VADHttpServiceExists() { return gServiceExists; }

// Drops notes while the service is absent, and notes for ids not in the table (refused, closed or
// failed transfers). The status is read straight into the request under the lock.
void VADHttpStatusNotification(int64_t id, TStream& body) {
    if (!gServiceExists)
        return;
    PendingTable& table = Table();
    std::lock_guard<std::mutex> hold(table.lock);
    auto found = table.requests.find(id);
    if (found == table.requests.end())
        return;
    ReadStatus(body, found->second->status_);
    found->second->statusReceived_ = true;
}

// Besides marking each transfer done and failed, setting its id to -1 makes a later Close post
// nothing. It also lets GetStatus answer from memory.
void VADFailAllHttpRequests() {
    if (!gServiceExists)
        return;
    PendingTable& table = Table();
    std::lock_guard<std::mutex> hold(table.lock);
    for (auto& [id, request] : table.requests) {
        request->status_.done = true;
        request->status_.state = VADHttpRequest::kStateFailed;
        request->statusReceived_ = true;
        request->id_ = -1;
    }
    table.requests.clear();
}

// Negative values become 0; for example, -5 stores 0, so default waits then check once and give
// up.
void VADSetHttpWaitTimeoutMs(int64_t timeoutMs) { gWaitTimeoutMs = timeoutMs < 0 ? 0 : timeoutMs; }
int64_t VADHttpWaitTimeoutMs() { return gWaitTimeoutMs; }
