// The command host's service loop, its request reader and console control.
#include "util/command_host.h"

#include <atomic>
#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include "assetdb/daemon_link.h"
#include "assetdb/notifications.h"
#include "assetdb/request_codes.h"
#include "assetdb/resource_database_registry.h"
#include "assetdb/spec_registry.h"
#include "assetdb/vad_request.h"
#include "foundation/cx/time_date.h"
#include "foundation/data/results_log.h"
#include "foundation/data/tbuffer.h"
#include "foundation/diagnostics/log.h"
#include "foundation/workers/worker_pool.h"
#include "platform/console_window.h"
#include "platform/crash_signals.h"
#include "texture/texture_convert.h"
#include "util/host_archive.h"

namespace {

// With one-second waits and a heartbeat only after more than 5000 ms, beats come about every five
// to six seconds.
constexpr int64_t kMainThreadWaitMs = 1000;
constexpr int kDrainPauseMs = 10;

constexpr int64_t kHeartbeatMs = 5000;
// Set by the signal handler and read by the service loop's condition.
std::atomic<bool> gStopRequested{false};
// Set while the loop runs. A console window's close waits on it; a signal
// needs no such wait.
std::atomic<bool> gHostRunning{false};

// CommandHostCallback indexes this by the request id itself, so the order must match the id values
// from kCmdHostValidate to kCmdHostArchiveInstall.
const char* const kCommandNames[] = {
    "VAD_CMDHOST_VALIDATE",
    "VAD_CMDHOST_TEXTURECONVERT",
    "VAD_CMDHOST_ARCHIVE_SAVETODISK",
    "VAD_CMDHOST_ARCHIVE_INSTALL",
};

// Reads the fields of a request body. Every length and count is checked
// against what the body still holds before anything is allocated; the first
// failure latches and every later read fails too.
class RequestReader {
public:
    explicit RequestReader(TBuffer& in) : in_(in) {}

    // Also checks the buffer's own error, so a short read inside Int makes every later check fail.
    bool ok() const { return ok_ && in_.GetError() == 0; }

    int32_t Int() {
        int32_t value = 0;
        in_.ReadInt32(value, 0);
        return value;
    }

    std::string String() {
        // Taken as unsigned, so a negative length such as -1 becomes 4294967295 and fails the size
        // check.
        uint32_t n = static_cast<uint32_t>(Int());
        if (!ok() || n > Remaining())
            return Fail<std::string>();
        std::string text(n, '\0');
        if (n && in_.ReadBytes(text.data(), n) != n)
            return Fail<std::string>();
        // The text ends at its NUL, as the engine's strings do.
        text.resize(std::char_traits<char>::length(text.c_str()));
        return text;
    }

    std::vector<KUID> KUIDs() {
        const int32_t n = Int();
        // Bounded at 8 bytes per KUID in 64-bit arithmetic, so a huge count cannot overflow the
        // test or trigger a large reserve; 1000 KUIDs need at least 8000 bytes left.
        if (!ok() || n < 0 || static_cast<uint64_t>(n) * 8 > Remaining())
            return Fail<std::vector<KUID>>();
        std::vector<KUID> kuids;
        kuids.reserve(static_cast<size_t>(n));
        for (int32_t i = 0; i < n; ++i)
            kuids.push_back(KUID::ReadFromStream(in_));
        return kuids;
    }

private:
    uint64_t Remaining() {
        const Nimb::DynamicBuffer* buffer = in_.GetDynamicBuffer();
        const int64_t at = in_.Tell();
        // A buffer without a dynamic store, or a position outside it, reports nothing left, so
        // every non-empty string read then fails.
        if (!buffer || at < 0 || at > buffer->GetLength())
            return 0;
        return buffer->GetLength() - static_cast<uint64_t>(at);
    }

    template <class T>
    T Fail() {
        ok_ = false;
        return T();
    }

    TBuffer& in_;
    bool ok_ = true;
};

void WriteKUIDs(TBuffer& out, const std::vector<KUID>& kuids) {
    out.WriteInt32(static_cast<int32_t>(kuids.size()));
    for (const KUID& kuid : kuids)
        kuid.WriteToStream(out);
}

void SendHeartbeat() {
    VADBody body;
    VADBody reply;
    VADRequest(kVADHeartbeat, body, reply);
}

}  // namespace

bool ReadCommandHostRequest(TBuffer& body, CommandHostRequest& out) {
    RequestReader in(body);
    // Reset first so that fields the id does not carry stay at their defaults; an unknown id
    // returns true with only id set.
    out = CommandHostRequest();
    out.id = in.Int();
    switch (out.id) {
    case kCmdHostValidate:
        out.database = in.String();
        out.folder = in.String();
        break;
    case kCmdHostTextureConvert:
        out.database = in.String();
        out.folder = in.String();
        out.targets = in.String();
        break;
    case kCmdHostArchiveSave:
    case kCmdHostArchiveInstall:
        out.stamp = in.Int();
        out.path = in.String();
        out.kuids = in.KUIDs();
        break;
    default:
        return true;
    }
    return in.ok();
}

void CommandHostCallback(TBuffer& request, TBuffer& reply) {
    CommandHostRequest r;
    const bool readable = ReadCommandHostRequest(request, r);
    if (r.id < kCmdHostValidate || r.id > kCmdHostArchiveInstall) {
        VelmarLog("CommandHostCallback> unsupported commandID=%d\n", r.id);
    } else {
        VelmarLog("CommandHostCallback> %s\n", kCommandNames[r.id]);
        // An unreadable body returns with an empty reply and skips the releases at the end.
        if (!readable)
            return;
        ResultsLog log;
        switch (r.id) {
        case kCmdHostValidate: {
            const Nimb::PString name(r.database.c_str());
            ResourceDatabaseHandle handle;
            // The database stays open while validation runs. The reply holds the log, then the
            // verdict.
            handle.Open(name);
            const bool valid = CommandHostValidate(name, r.folder, log);
            handle.Close();
            log.WriteToStream(reply);
            reply.WriteBool(valid);
            break;
        }
        case kCmdHostTextureConvert: {
            const int answer = CompressTexturesInPath(Nimb::PString(r.database.c_str()), r.folder,
                                                      TextureFormatList(r.targets.c_str()), &log);
            log.WriteToStream(reply);
            reply.WriteInt32(answer);
            break;
        }
        case kCmdHostArchiveSave: {
            const bool saved = CommandHostWriteArchive(r.stamp, r.path, r.kuids, log);
            log.WriteToStream(reply);
            reply.WriteInt32(saved ? 1 : 0);
            break;
        }
        // Only ArchiveInstall reaches here, because the range test above and the three cases
        // before it cover every other id.
        default:
            CommandHostInstallArchive(r.stamp, r.kuids, r.path, log);
            log.WriteToStream(reply);
            WriteKUIDs(reply, r.kuids);
            break;
        }
        VelmarLog("CommandHostCallback> complete\n");
    }
    // Runs after every readable request and after every unsupported id.
    GZSpecFactory::ReleaseAll();
    ReleaseCachedResources();
}

int CommandVadCommandHost() {
    // The handler is set before the registration is posted, since requests can arrive once the
    // host is registered.
    VADSetCommandHostHandler(CommandHostCallback);
    VADBody empty;
    VADPost(kVADRegisterCommandHost, empty);
    InstallConsoleCtrlHandler();
    platform::DisableConsoleClose();
    VelmarLog("VADCommandHost\n");
    VelmarWorker& worker = VelmarWorker::Instance();
    int64_t lastHeartbeat = GetTimeMs1970();
    while (VADIsConnected() && !IsConsoleStopRequested()) {
        worker.WaitForMainThreadWork(kMainThreadWaitMs);
        const int64_t now = GetTimeMs1970();
        // A link lost during the wait must not be revived by the heartbeat.
        if (VADIsConnected() && now - lastHeartbeat > kHeartbeatMs) {
            lastHeartbeat = now;
            SendHeartbeat();
        }
        PumpMainThread();
        PumpMessagesHook();
    }
    // Cleared before draining, so no new request is served while queued callbacks finish.
    VADSetCommandHostHandler(nullptr);
    ClearConsoleHostRunning();
    VelmarLog("VADCommandHost shutting down...\n");
    // Keeps running queued callbacks, pausing 10 ms between rounds, until a round runs nothing and
    // no work is pending.
    for (;;) {
        const bool ran = worker.RunNextCallback(0) != 0;
        if (!ran && !worker.HasWork())
            break;
        std::this_thread::sleep_for(std::chrono::milliseconds(kDrainPauseMs));
    }
    return 0;
}

bool ConsoleCtrlHandler(unsigned) {
    // Nothing tears the process down once this returns, so unlike a console
    // window's close there is no need to hold the event until the loop ends.
    gStopRequested = true;
    return true;
}

void InstallConsoleCtrlHandler() {
    // Set before the signals are installed, so a close arriving right away finds the host marked
    // as running.
    gHostRunning = true;
    platform::InstallConsoleSignals(ConsoleCtrlHandler);
}

void ClearConsoleHostRunning() { gHostRunning = false; }
bool IsConsoleStopRequested() { return gStopRequested.load(); }
