// What every request wrapper shares: a body buffer, the transaction and
// one-way sends with a rewound reply, and bounds for counts read from a reply.
#pragma once

#include <cstdint>

#include "assetdb/transactions.h"
#include "engine/kernel/dynamic_buffer.h"
#include "foundation/data/tbuffer.h"

class ResultsLog;

// A request or reply body over its own 512-byte dynamic buffer.
class VADBody : public TBuffer {
public:
    VADBody() : TBuffer(new Nimb::DynamicBuffer(0, 512), true) {}
};

// Sends the whole body as a transaction and rewinds the reply for reading.
// False when no reply was obtained; the reply is then empty. onReply gets
// the rewound reply before the listener reads on (see VADReplyHook).
bool VADRequest(int32_t code, TBuffer& body, TBuffer& reply, ResultsLog* log = nullptr,
                bool keepLogRegistered = false, const VADReplyHook& onReply = {});
// Sends the whole body one-way.
bool VADPost(int32_t code, TBuffer& body);

// Reads a count of records of `recordSize` bytes each and checks that the
// reply still holds them all; a count that does not fit latches the
// stream's short-read error and gives -1. A negative count gives 0.
int32_t VADReadCount(TStream& reply, int64_t recordSize);
