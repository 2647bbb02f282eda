// The daemon link: open, connect with handshake, send loop, listener, close
// and shutdown.
#include "assetdb/daemon_link.h"

#include <atomic>
#include <chrono>
#include <cstring>
#include <memory>
#include <thread>

#include "assetdb/http_request.h"
#include "assetdb/install_paths.h"
#include "assetdb/link_state.h"
#include "assetdb/notifications.h"
#include "assetdb/ownership_block.h"
#include "assetdb/spec_registry.h"
#include "assetdb/transaction_log.h"
#include "assetdb/transactions.h"
#include "engine/kernel/thread.h"
#include "foundation/cx/cx_stream_tcp.h"
#include "foundation/data/tbuffer.h"
#include "foundation/diagnostics/log.h"
#include "platform/ascii.h"
#include "platform/process.h"

namespace {

// The single shared link state. Flags and timings are atomics, read without the lock. The stream
// and listener pointers are replaced only while lock is held, by VADConnect and VADCloseLink.
// readerEvent gates the listener: it reads a frame only when the event is set.
struct LinkState {
    VADOpenOptions options;
    std::atomic<bool> open{false};
    std::atomic<bool> connected{false};
    std::atomic<bool> daemonStarted{false};
    std::atomic<bool> shutdownRequested{false};
    CXStreamTCP* stream = nullptr;
    Nimb::Thread* listener = nullptr;
    std::atomic<bool> stopListener{false};
    Nimb::CriticalSection lock;
    Nimb::WEvent readerEvent{true, false};
    bool specsStarted = false;
    // Times in milliseconds; VADSetLinkTimingForTest overrides them.
    std::atomic<int> retryDelayMs{1000};
    std::atomic<int> shutdownTimeoutMs{30000};
    std::atomic<int> connectTimeoutMs{5000};
    // Counts every VADConnect call, including calls that find the link already up.
    std::atomic<int> connectAttempts{0};
};

LinkState& Link() {
    // Never deleted, so no destructor runs at exit while the listener or other threads still touch
    // the state.
    static LinkState* state = new LinkState;  // outlives every thread that uses it
    return *state;
}

void Pause(int ms) { std::this_thread::sleep_for(std::chrono::milliseconds(ms)); }

struct LinkHold {
    LinkHold() { Link().lock.Lock(); }
    ~LinkHold() { Link().lock.Unlock(); }
};

// VADCloseLink uses this to return at once on the listener thread, which would otherwise delete
// its own Thread object.
bool IsListenerThread() {
    Nimb::Thread* t = Link().listener;
    return t && t->Id() == Nimb::Thread::GetCurrentId();
}

// The listener loop waits for readerEvent and reads an 8-byte head. It queues "note" frames as
// notifications and hands "repl" ids to their transactions. A read error, a bad length or an
// unknown tag ends the loop. On exit it fails every HTTP request and transaction.
unsigned ListenerMain(void*) {
    LinkState& link = Link();
    while (!link.stopListener.load()) {
        // Blocks until the event is set. It is left reset while a transaction reads its reply.
        link.readerEvent.Lock();
        CXStreamTCP* stream = link.stream;
        if (!stream || link.stopListener.load())
            break;
        // Every frame has a second word (the note's type, the reply's id):
        // one read takes both.
        int32_t head[2] = {};
        if (stream->Read(head, 8) != 8)
            break;
        const int32_t tag = head[0];
        if (tag == VADTag("note")) {
            const int32_t type = head[1];
            int32_t length = 0;
            if (stream->Read(&length, 4) != 4)
                break;
            // The length is checked before anything is allocated, so a damaged length cannot
            // request a huge buffer.
            if (length < 0 || length > kVADMaxPayload) {
                VelmarLog("VADListener> refusing a notification of %d bytes\n", length);
                break;
            }
            auto note = std::make_unique<VADNotification>(type);
            if (VADReadPayload(*stream, note->body, static_cast<uint32_t>(length)) !=
                VADPayloadResult::Ok)
                break;
            note->body.Rewind();
            if (!VADQueueNotification(note.release()))
                break;
        } else if (tag == VADTag("repl")) {
            const int32_t id = head[1];
            // Reset before the hand-over, so the loop does not read the stream again while the
            // reply's reader owns it. Only the unclaimed path below sets the event again here.
            link.readerEvent.Reset();
            if (!VADClientTransaction::ReceiveReply(id)) {
                // Nobody reads this reply: skip its payload so later frames stay in step.
                int32_t length = 0;
                if (stream->Read(&length, 4) != 4 || length < 0 || length > kVADMaxPayload)
                    break;
                if (!VADSkipPayload(*stream, static_cast<uint32_t>(length)))
                    break;
                link.readerEvent.Set();
            }
        } else {
            // An unknown tag means the stream is out of step, and no later frame boundary can be
            // trusted.
            break;
        }
    }
    // The socket is shut down here but closed by whoever deletes the stream
    // under the link lock, so that no writer ever sees its descriptor reused.
    if (CXStreamTCP* stream = link.stream)
        stream->Interrupt();
    // Cleared first: a transfer that enters the pending table after the
    // failing below sees the link gone and fails itself.
    link.connected = false;
    // HTTP requests fail before transactions, with the event set in between, so a transaction
    // blocked on readerEvent wakes and sees the link gone.
    VADFailAllHttpRequests();
    link.readerEvent.Set();
    VADFailAllTransactions();
    return 0;
}

// Frames whose payload is at most this size go out in one write together with their 12-byte head.
constexpr uint32_t kSmallFrame = 4096;

}  // namespace

Nimb::CriticalSection& VADLinkLock() { return Link().lock; }
Nimb::WEvent& VADReaderEvent() { return Link().readerEvent; }
CXStreamTCP* VADLinkStream() { return Link().stream; }
bool VADIsOpen() { return Link().open.load(); }
VADValueCallback VADOpenCallback() { return Link().options.callback; }
bool VADIsConnected() { return Link().connected.load(); }
bool VADShutdownRequested() { return Link().shutdownRequested.load(); }
void PumpMessagesHook() {}

void VADSetLinkTimingForTest(int retryDelayMs, int shutdownTimeoutMs, int connectTimeoutMs) {
    Link().retryDelayMs = retryDelayMs;
    Link().shutdownTimeoutMs = shutdownTimeoutMs;
    Link().connectTimeoutMs = connectTimeoutMs;
}

int VADConnectAttemptsForTest() { return Link().connectAttempts.load(); }

// On failure the destination is zero-filled, so a caller never reads stale bytes. A missing stream
// counts as failure.
bool VADLinkRead(void* destination, uint32_t n) {
    CXStreamTCP* stream = Link().stream;
    if (stream && stream->Read(destination, n) == n)
        return true;
    std::memset(destination, 0, n);
    return false;
}

bool VADLinkWrite(const void* source, uint32_t n) {
    CXStreamTCP* stream = Link().stream;
    return stream && stream->Write(source, n) == n;
}

// Closes abruptly, sending no goodbye, because the stream is already broken.
bool VADLinkWriteOrClose(const void* source, uint32_t n) {
    if (VADLinkWrite(source, n))
        return true;
    VADCloseLink(true);
    return false;
}

bool VADLinkReadOrClose(void* destination, uint32_t n, bool closeOnFailure) {
    if (VADLinkRead(destination, n))
        return true;
    if (closeOnFailure)
        VADCloseLink(true);
    return false;
}

// daemonStarted is set even when the start fails, so VADOpenDatabase does not try again. The
// working directory is the executable's folder, or "." when the path has no slash. Returns the
// process id, or 0 on failure.
uint32_t VADStartDaemon() {
    LinkState& link = Link();
    link.daemonStarted = true;
    const std::string program = GetDaemonExePath().c_str();
    if (program.empty())
        return 0;
    std::string folder = program;
    const size_t slash = folder.find_last_of('/');
    folder = slash == std::string::npos ? std::string(".") : folder.substr(0, slash);
    platform::ProcessStartOptions options;
    options.workingDirectory = folder;
    platform::Process process;
    if (!platform::StartProcess({program}, options, process))
        return 0;
    const int pid = process.pid();
    process.Release();
    return static_cast<uint32_t>(pid);
}

// Runs under the link lock and returns true at once if a stream exists. The daemon's port comes
// from the ownership block, which is detached again straight after.
bool VADConnect() {
    LinkHold hold;
    LinkState& link = Link();
    ++link.connectAttempts;
    if (link.stream)
        return true;
    const std::string path = GetAssetDatabaseFilePath().c_str();
    // The block's key is the lower-cased path, as the daemon and the patch
    // installer form it; the handshake carries the path itself.
    const std::string key = platform::AsciiLowered(path);
    if (!VADAttachOwnershipBlock(key.c_str()))
        return false;
    const int32_t port = VADOwnershipDaemonPort();
    VADDetachOwnershipBlock();
    // Only ports 1 to 65535 are usable. Anything else means no daemon is listening, so one may be
    // started for a later attempt.
    if (port <= 0 || port > 65535) {
        if (link.options.flags[kVADOpenStartDaemon])
            VADStartDaemon();
        return false;
    }
    link.stream = new CXStreamTCP;
    link.stream->SetConnectTimeoutForTest(link.connectTimeoutMs.load());
    link.stream->Connect(MakeLoopbackAddress(static_cast<uint16_t>(port)));
    // The handshake is the tag, protocol version, build number, mode and path length, then the
    // path bytes without a terminator. Only a "VADD" word in reply accepts the link.
    const int32_t head[5] = {VADTag("VADC"), kVADProtocolVersion, kVADBuildNumber,
                             link.options.mode, static_cast<int32_t>(path.size())};
    int32_t answer = 0;
    if (!VADLinkWrite(head, sizeof head) ||
        !VADLinkWrite(path.data(), static_cast<uint32_t>(path.size())) ||
        !VADLinkRead(&answer, 4) || answer != VADTag("VADD")) {
        VADCloseLink(true);
        return false;
    }
    // connected is set and the event raised before the listener starts, so its first wait passes
    // straight to reading a frame.
    link.connected = true;
    link.stopListener = false;
    link.readerEvent.Set();
    link.listener = new Nimb::Thread(ListenerMain, nullptr, true);
    return true;
}

// Makes up to 11 connection attempts. Attempt 0 is immediate. Attempt 1 reports the expected wait
// once, starts the daemon if asked, and pauses. With retryDelayMs at 1000, waiting receives 10000,
// which covers the 10 pauses.
bool VADOpenDatabase(const VADOpenOptions& options) {
    LinkState& link = Link();
    if (link.open)
        return true;
    link.options = options;
    link.daemonStarted = false;
    link.shutdownRequested = false;
    link.connectAttempts = 0;
    for (int attempt = 0; attempt <= 10; ++attempt) {
        if (attempt == 1 && link.options.waiting)
            link.options.waiting(10 * link.retryDelayMs.load());
        // VADConnect may already have started the daemon on attempt 0, after finding no valid
        // port.
        if (attempt == 1 && !link.daemonStarted && link.options.flags[kVADOpenStartDaemon])
            VADStartDaemon();
        if (attempt >= 1)
            Pause(link.retryDelayMs.load());
        if (VADConnect()) {
            link.open = true;
            GZSpecFactory::Startup();
            link.specsStarted = true;
            return true;
        }
    }
    VelmarLog("VADOpenDatabase> unable to connect to VADDaemon\n");
    // On failure the options are reset to defaults, leaving no callback or flags behind.
    link.options = VADOpenOptions();
    return false;
}

// A graceful close writes a goodbye word first. The order is: interrupt the socket, stop and wake
// the listener, remove the listener thread, then close and delete the stream. All of it happens
// under the link lock.
void VADCloseLink(bool abrupt) {
    if (IsListenerThread())
        return;
    LinkHold hold;
    LinkState& link = Link();
    if (link.stream) {
        if (!abrupt) {
            const int32_t goodbye = kVADGoodbye;
            link.stream->Write(&goodbye, 4);
        }
        // Shut down first: a listener blocked in a read returns at once.
        link.stream->Interrupt();
    }
    link.stopListener = true;
    link.readerEvent.Set();
    if (link.listener) {
        link.listener->Lock();
        delete link.listener;
        link.listener = nullptr;
    }
    if (link.stream) {
        link.stream->Close();
        delete link.stream;
        link.stream = nullptr;
    }
    link.connected = false;
}

// open is cleared and the link closed under the lock. Clearing notifications and shutting down the
// spec factory happen after the lock is released. Does nothing if the database is not open.
void VADCloseDatabase() {
    LinkState& link = Link();
    {
        LinkHold hold;
        if (!link.open)
            return;
        link.open = false;
        VADCloseLink(false);
        link.options = VADOpenOptions();
    }
    VADClearNotifications();
    if (link.specsStarted)
        GZSpecFactory::Shutdown();
    link.specsStarted = false;
}

// The payload runs from the body's current position to the end of its dynamic buffer; Tell 20 on a
// 100-byte buffer sends 80 bytes. Attempt 0 uses the existing link. Later attempts restart the
// daemon once, and only if kVADOpenRestartOnRequest is set.
VADSendResult VADSendFrame(int32_t code, int32_t id, TBuffer& body) {
    LinkState& link = Link();
    if (!link.open)
        return VADSendResult::NotOpen;
    Nimb::DynamicBuffer* buffer = body.GetDynamicBuffer();
    const int64_t from = body.Tell();
    if (!buffer || from < 0 || from > buffer->GetLength())
        return VADSendResult::NoPayload;
    const uint32_t length = buffer->GetLength() - static_cast<uint32_t>(from);
    for (int attempt = 0; attempt <= 10; ++attempt) {
        if (attempt == 1) {
            if (!link.options.flags[kVADOpenRestartOnRequest])
                return VADSendResult::Lost;
            VADStartDaemon();
        }
        if (attempt >= 1)
            Pause(link.retryDelayMs.load());
        // Returns true without reconnecting when a stream already exists.
        if (!VADConnect())
            continue;
        // One write carries the whole frame when it is small. Bytes of the
        // code or id that did not go out allow another attempt; a frame cut
        // after them cannot be repaired.
        const int32_t head[3] = {code, id, static_cast<int32_t>(length)};
        CXStreamTCP* stream = link.stream;
        uint64_t sent;
        if (length <= kSmallFrame) {
            uint8_t frame[sizeof head + kSmallFrame];
            std::memcpy(frame, head, sizeof head);
            if (length)
                std::memcpy(frame + sizeof head, buffer->GetData() + from, length);
            sent = stream->Write(frame, sizeof head + length);
            if (sent == sizeof head + length)
                return VADSendResult::Sent;
        } else {
            sent = stream->Write(head, sizeof head);
            if (sent == sizeof head && stream->Write(buffer->GetData() + from, length) == length)
                return VADSendResult::Sent;
        }
        VADCloseLink(true);
        // sent holds the count from the last write attempted. If a large frame's head went out
        // whole but its body did not, sent is 12 and the frame is reported Lost.
        if (sent < 8)
            continue;
        return VADSendResult::Lost;
    }
    return VADSendResult::Lost;
}

// Sends with id 0 while holding the link lock for the whole send. NotOpen and Lost are logged;
// NoPayload is not.
bool VADSendOneWay(int32_t code, TBuffer& body) {
    LinkHold hold;
    const VADSendResult sent = VADSendFrame(code, 0, body);
    if (sent == VADSendResult::NotOpen || sent == VADSendResult::Lost)
        VADLogLinkError(nullptr, sent == VADSendResult::NotOpen ? kVADTextNotOpen : kVADTextLost);
    return sent == VADSendResult::Sent;
}

bool VADShutdownDaemon(bool forUninstall) {
    LinkState& link = Link();
    link.shutdownRequested = true;
    // Clearing this flag keeps VADSendFrame from restarting the daemon that is being shut down.
    link.options.flags[kVADOpenRestartOnRequest] = 0;
    {
        Nimb::DynamicBuffer request(0, 16), reply(0, 16);
        TBuffer body(&request, false), answer(&reply, false);
        body.WriteBool(forUninstall);
        body.Rewind();
        // The result is ignored: success is judged by the listener dropping connected.
        VADTransact(kVADShutdownDaemon, body, answer, nullptr, nullptr, false);
    }
    // The daemon answers and then drops the link; one that never does must
    // not hang the caller.
    const auto deadline =
        std::chrono::steady_clock::now() + std::chrono::milliseconds(link.shutdownTimeoutMs.load());
    // Polls every 100 ms. If the link was never connected, the loop is skipped and the call
    // returns true.
    while (link.connected) {
        if (std::chrono::steady_clock::now() >= deadline) {
            VelmarLog("VADShutdownDaemon> the daemon did not close the link\n");
            VADCloseLink(true);
            return false;
        }
        Pause(100);
    }
    return true;
}
