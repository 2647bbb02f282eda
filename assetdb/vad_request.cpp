// The send helpers of the request wrappers over the transaction layer.
#include "assetdb/vad_request.h"

#include "assetdb/daemon_link.h"
#include "assetdb/transactions.h"

bool VADRequest(int32_t code, TBuffer& body, TBuffer& reply, ResultsLog* log,
                bool keepLogRegistered, const VADReplyHook& onReply) {
    // VADTransact sends the request from its current position, so rewinding here makes the whole
    // body go even after the caller has written it to its end.
    body.Rewind();
    VADReplyHook rewound;
    if (onReply)
        rewound = [&onReply](TBuffer& r) {
            r.Rewind();
            onReply(r);
        };
    const bool ok = VADTransact(code, body, reply, nullptr, log, keepLogRegistered, rewound);
    // The reply is rewound on failure too, so a caller can read it from the start either way.
    reply.Rewind();
    return ok;
}

bool VADPost(int32_t code, TBuffer& body) {
    body.Rewind();
    return VADSendOneWay(code, body);
}

int32_t VADReadCount(TStream& reply, int64_t recordSize) {
    int32_t n;
    reply.ReadInt32(n, 0);
    if (n <= 0)
        return 0;
    // The product is taken in 64 bits so a large count cannot overflow it; for example, 3 records
    // of 8 bytes need at least 24 bytes left after the count.
    if (static_cast<int64_t>(n) * recordSize > reply.GetSize() - reply.Tell()) {
        reply.SetError(TStream::kErrorShortRead);
        return -1;
    }
    return n;
}
