// HTTP transfers that the daemon performs for the client, followed by
// request id: start, status by notification or query, close, and a bounded
// wait for the end of a transfer.
//
// Requests: 230 start {false, URL text, int32 mode, int32 limit, empty soup}
// -> int64 id (-1 refused), status; 231 close {int64 id, bool} one-way;
// 232 query {int64 id} -> status. A status is {bool done (missing: true),
// int32 valueA, int32 state, int32 valueB, string local path, string text}.
#pragma once

#include <cstdint>

#include "engine/kernel/path.h"
#include "engine/kernel/pstring.h"
#include "foundation/cx/parsed_url.h"

class TStream;

class VADHttpRequest {
public:
    // The state the client gives a transfer that can no longer end well.
    static constexpr int32_t kStateFailed = 6;

    struct Status {
        bool done = false;
        int32_t state = 0;
        int32_t valueA = 0;
        int32_t valueB = 0;
        Nimb::FilePath localPath;
        Nimb::PString text;
    };

    // A new request owned by the caller. One the daemon refuses (or that
    // cannot be sent) has id -1 and is done and failed at once.
    static VADHttpRequest* Start(const ParsedURL& url, int32_t mode, int32_t limit);

    ~VADHttpRequest();
    VADHttpRequest(const VADHttpRequest&) = delete;
    VADHttpRequest& operator=(const VADHttpRequest&) = delete;

    // Asks the daemon for a status while none has arrived.
    void Refresh();
    bool IsDone();
    // True when the transfer left a local file.
    bool GetResult(Nimb::FilePath& path, Nimb::PString& text);
    void GetStatus(Status& out);
    // Ends the daemon's side and leaves the pending table; the id becomes -1.
    void Close(bool flag);
    // Close, then delete this request.
    void Release(bool flag);
    // Polls every 50 ms (running the main thread's queue on the main thread)
    // until the transfer is done or `timeoutMs` has passed (-1: the
    // configured time-out). False on time-out.
    bool WaitUntilDone(int64_t timeoutMs = -1);

    int64_t Id() const;
    const ParsedURL& URL() const { return url_; }

private:
    friend void VADHttpStatusNotification(int64_t id, TStream& body);
    friend void VADFailAllHttpRequests();
    VADHttpRequest(int64_t id, const ParsedURL& url) : id_(id), url_(url) {}

    int64_t id_;
    bool statusReceived_ = false;
    Status status_;
    ParsedURL url_;
};

// The process-wide HTTP service object: while it does not exist, status
// notifications are dropped and the end of the link leaves transfers alone.
void VADCreateHttpService();
void VADDestroyHttpService();
bool VADHttpServiceExists();

// The type-4 notification: the status for the transfer with that id.
void VADHttpStatusNotification(int64_t id, TStream& body);
// The link has ended: every pending transfer is done with state 6.
void VADFailAllHttpRequests();

// How long WaitUntilDone waits by default (60 s).
constexpr int64_t kVADDefaultHttpWaitMs = 60000;
void VADSetHttpWaitTimeoutMs(int64_t timeoutMs);
int64_t VADHttpWaitTimeoutMs();
