// The daemon's results notes: a log id and a results log's stream form, read
// into a registered log or a throw-away one.
#include <cstddef>
#include <cstdint>

#include "assetdb/transaction_log.h"
#include "foundation/data/results_log.h"
#include "foundation/data/tbuffer.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static ResultsLog* log = [] {
        auto* l = new ResultsLog;
        RegisterResultsLog(1, l);
        return l;
    }();
    Nimb::DynamicBuffer storage(0, 512);
    TBuffer body(&storage, false);
    body.WriteBytes(data, size);
    body.Rewind();
    VADReadResultsNotification(body);
    if (log->GetMessageCount() > 100000) {
        ResultsLog empty;  // keeps the registered log small across runs
        log->Assign(empty);
    }
    return 0;
}
