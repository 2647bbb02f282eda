// The results-log side of the link and the bounds check on the daemon's
// results notes.
#include "assetdb/transaction_log.h"

#include <atomic>

#include "assetdb/link_state.h"
#include "assetdb/transactions.h"
#include "foundation/data/results_log.h"
#include "foundation/data/tbuffer.h"
#include "foundation/diagnostics/log.h"

namespace {

// The smallest message of the stream form: severity, an empty string
// record and an empty property record.
constexpr int64_t kSmallestMessage = 12;

std::atomic<uint32_t> gLinkFailures{0};
// One of the two static link texts, never freed.
std::atomic<const char*> gLastLinkFailure{kVADTextLost};

}  // namespace

void VADLogLinkError(ResultsLog* log, const char* text) {
    // A link that goes down because the daemon was asked to shut down is
    // not a failure of the caller's request.
    if (!VADShutdownRequested()) {
        gLastLinkFailure = text;
        ++gLinkFailures;
    }
    if (log)
        log->AddMessage(ResultsLog::kError, VelmarPropertyRef(), Nimb::String(text));
}

void VADRegisterTransactionLog(int32_t id, ResultsLog* log) {
    RegisterResultsLog(static_cast<uint32_t>(id), log);
}

void VADUnregisterTransactionLog(int32_t id) { UnregisterResultsLog(static_cast<uint32_t>(id)); }

void VADReadResultsNotification(TBuffer& body) {
    int32_t id = 0, format = 1, count = 0;
    body.ReadInt32(id, 0);
    const int64_t start = body.Tell();
    body.ReadInt32(format, 1);
    body.ReadInt32(count, 0);
    const int64_t left = body.GetSize() - body.Tell();
    if (format == 0 && (count < 0 || count > left / kSmallestMessage)) {
        VelmarLog("VADClientHandleNotification> ignoring results with %d messages in %lld bytes\n",
                  count, static_cast<long long>(left));
        return;
    }
    body.Seek(start, TStream::kFromStart);
    if (ResultsLog* log = FindResultsLog(static_cast<uint32_t>(id))) {
        log->ReadFromStream(body);
        return;
    }
    VelmarLog("VADClientHandleNotification> ignoring results on unknown ResultsLog\n");
    ResultsLog discarded;
    discarded.ReadFromStream(body);
}

uint32_t VADLinkFailureCount() { return gLinkFailures.load(); }

const char* VADLastLinkFailureText() { return gLastLinkFailure.load(); }
