// The results-log operations of the link and the bounds check on the
// daemon's results notes.
#include "assetdb/transaction_log.h"

#include <mutex>

#include "foundation/log.h"
#include "foundation/tbuffer.h"

namespace {

void NoError(ResultsLog*, const char*) {}
void NoRegister(int32_t, ResultsLog*) {}
void NoUnregister(int32_t) {}
ResultsLog* NoFind(int32_t) { return nullptr; }
void NoRead(ResultsLog*, TBuffer&) {}

VADResultsLogOps gOps{NoError, NoRegister, NoUnregister, NoFind, NoRead};
std::mutex gOpsLock;

VADResultsLogOps Ops()
{
    std::lock_guard<std::mutex> hold(gOpsLock);
    return gOps;
}

// The smallest message of the stream form: severity, an empty string
// record and an empty property record.
constexpr int64_t kSmallestMessage = 12;

}  // namespace

void VADSetResultsLogOps(const VADResultsLogOps& ops)
{
    std::lock_guard<std::mutex> hold(gOpsLock);
    gOps = ops;
}

void VADLogLinkError(ResultsLog* log, const char* text)
{
    if (log)
        Ops().addError(log, text);
}

void VADRegisterTransactionLog(int32_t id, ResultsLog* log)
{
    Ops().registerLog(id, log);
}

void VADUnregisterTransactionLog(int32_t id)
{
    Ops().unregisterLog(id);
}

void VADReadResultsNotification(TBuffer& body)
{
    int32_t id = 0, format = 1, count = 0;
    body.ReadInt32(id, 0);
    const int64_t start = body.Tell();
    body.ReadInt32(format, 1);
    body.ReadInt32(count, 0);
    const int64_t left = body.GetSize() - body.Tell();
    if (format == 0 && (count < 0 || count > left / kSmallestMessage)) {
        VelmarLog("VADClientHandleNotification> ignoring results with %d messages in %lld bytes\n", count,
                  static_cast<long long>(left));
        return;
    }
    body.Seek(start, TStream::kFromStart);
    const VADResultsLogOps ops = Ops();
    ResultsLog* log = ops.findLog(id);
    if (!log)
        VelmarLog("VADClientHandleNotification> ignoring results on unknown ResultsLog\n");
    ops.readInto(log, body);
}
