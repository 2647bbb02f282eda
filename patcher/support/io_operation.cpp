// Posted socket operations: states with their checked transitions, buffers and the wait.
#include "patcher/support/io_operation.h"

#include "patcher/support/crash_handler.h"

// The flag is stored as 0 or 1 and read only by Complete, which then deletes the operation itself.
IOOperation::IOOperation(bool deleteWhenComplete)
    : m_deleteWhenComplete(deleteWhenComplete ? 1 : 0) {}

// SetState asserts the operation is COMPLETE or UNUSED, so destroying one that is still posted,
// caught or signalled trips the assertion.
IOOperation::~IOOperation() {
    // The memory is the caller's: it is detached, never freed, here.
    SetState(STATE_DESTROYED);
}

const char* IOOperation::GetKindName(int32_t kind) {
    static const char* const names[] = {
        "IO_TCP_Invalid",         "IO_TCP_StartConnect", "IO_TCP_Connect",
        "IO_TCP_StartAccept",     "IO_TCP_Accept",       "IO_TCP_Read",
        "IO_TCP_Write",           "IO_TCP_StartRead",    "IO_TCP_StartWrite",
        "IO_TCP_StartDisconnect", "IO_TCP_Disconnect",
    };
    // Any kind outside 0 to 10, such as -1 or 11, gets "IO_UNKNOWN"; the table's order must match
    // the Kind enumeration.
    if (kind < 0 || kind > IO_TCP_Disconnect)
        return "IO_UNKNOWN";
    return names[kind];
}

// Allowed moves: UNUSED or CAUGHT to POSTED, POSTED to CAUGHT or FAILEDPOST, either of those to
// SIGNALLED, UNUSED or SIGNALLED to COMPLETE. Any other value asserts before the store.
void IOOperation::SetState(int32_t state) {
    switch (state) {
    case STATE_POSTED:
        AssertCondition(IsInState(STATE_UNUSED) || IsInState(STATE_CAUGHT),
                        "IsInState(STATE_UNUSED) || IsInState(STATE_CAUGHT)");
        break;
    case STATE_FAILEDPOST:
    case STATE_CAUGHT:
        AssertCondition(IsInState(STATE_POSTED), "IsInState(STATE_POSTED)");
        break;
    case STATE_SIGNALLED:
        AssertCondition(IsInState(STATE_CAUGHT) || IsInState(STATE_FAILEDPOST),
                        "IsInState(STATE_CAUGHT) || IsInState(STATE_FAILEDPOST)");
        break;
    case STATE_COMPLETE:
        AssertCondition(IsInState(STATE_UNUSED) || IsInState(STATE_SIGNALLED),
                        "IsInState(STATE_UNUSED) || IsInState(STATE_SIGNALLED)");
        break;
    case STATE_DESTROYED:
        AssertCondition(IsInState(STATE_COMPLETE) || IsInState(STATE_UNUSED),
                        "IsInState(STATE_COMPLETE) || IsInState(STATE_UNUSED)");
        break;
    default:
        AssertCondition(false, "false");
    }
    m_state.store(state);
}

void IOOperation::Complete() {
    // The flag is read first because the members must not be touched after delete.
    const bool deleteIt = m_deleteWhenComplete != 0;
    SetState(STATE_SIGNALLED);
    m_completed = 1;
    if (m_completionRoutine)
        m_completionRoutine(m_systemError, *this);
    // The event is set only after the completion routine has run, so a waiter sees the routine's
    // effects.
    m_event.Set();
    if (deleteIt)
        delete this;
}

void IOOperation::SetBuffer(uint32_t capacity, void* buffer) {
    m_buffer = static_cast<uint8_t*>(buffer);
    m_bufferCapacity = capacity;
    m_bytesToTransfer = 0;
    m_bytesDone = 0;
    m_bytesLastCompletion = 0;
}

void IOOperation::PrepareBuffer(uint32_t cap) {
    // Example: 1000 bytes to transfer, 300 done and cap 512 give a slice of 700 bytes starting at
    // byte 300, cut to 512; cap 0 leaves it uncut.
    m_wsabuf.buf = m_buffer + m_bytesDone;
    m_wsabuf.len = m_bytesToTransfer - m_bytesDone;
    if (cap != 0 && cap < m_wsabuf.len)
        m_wsabuf.len = cap;
}

void IOOperation::Wait() {
    m_event.Wait();
    AssertCondition(IsInState(STATE_UNUSED) || IsInState(STATE_SIGNALLED),
                    "IsInState(STATE_UNUSED) || IsInState(STATE_SIGNALLED)");
    m_state.store(STATE_COMPLETE);
}

// Unlike SetBuffer, m_bytesLastCompletion is left as it is.
void IOOperation::ClearBuffer() {
    m_buffer = nullptr;
    m_bufferCapacity = 0;
    m_bytesToTransfer = 0;
    m_bytesDone = 0;
    m_wsabuf = IOBufferSlice{};
}

// Returns to UNUSED by a direct store, skipping SetState's checks, so an operation in any state
// can be reused.
void IOOperation::Reset() {
    m_event.Reset();
    ClearBuffer();
    m_bytesLastCompletion = 0;
    m_error = 0;
    m_systemError = 0;
    m_operation = IO_TCP_Invalid;
    m_completed = 0;
    m_completionRoutine = nullptr;
    m_handler = nullptr;
    m_state.store(STATE_UNUSED);
}
