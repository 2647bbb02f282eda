// Shared state of the daemon link and the transaction layer (not for callers).
#pragma once

#include <atomic>
#include <cstdint>

#include "engine/kernel/event.h"
#include "engine/kernel/sync.h"

class CXStreamTCP;
class TBuffer;

// Guards every send, connect and close; re-entrant on one thread.
Nimb::CriticalSection& VADLinkLock();
// The listener reads from the stream only while this event is set.
Nimb::WEvent& VADReaderEvent();
// The stream or null; read under the link lock.
CXStreamTCP* VADLinkStream();

enum class VADSendResult { Sent, NotOpen, Lost, NoPayload };
// The send loop: under the link lock, with its connection attempts.
VADSendResult VADSendFrame(int32_t code, int32_t id, TBuffer& body);

// The open options' type-0 callback, or null.
using VADValueCallback = void (*)(int32_t);
VADValueCallback VADOpenCallback();

// Set from the daemon shutdown request until the database is opened again.
bool VADShutdownRequested();
