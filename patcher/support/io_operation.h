// One posted socket operation: what to transfer, where it stands, and the
// event its user thread waits on while the completion-port worker carries it out.
#pragma once

#include "patcher/support/data_buffer.h"
#include "patcher/support/os_event.h"

#include <atomic>
#include <cstdint>

class CPHandler;
class IOOperation;

using IOCompletionRoutine = void (*)(uint32_t systemError, IOOperation& operation);

// The part still to transfer.
struct IOBufferSlice {
    uint32_t len = 0;
    uint8_t* buf = nullptr;
};

class IOOperation {
public:
    enum Kind : int32_t {
        IO_TCP_Invalid = 0,
        IO_TCP_StartConnect = 1,
        IO_TCP_Connect = 2,
        IO_TCP_StartAccept = 3,
        IO_TCP_Accept = 4,
        IO_TCP_Read = 5,
        IO_TCP_Write = 6,
        IO_TCP_StartRead = 7,
        IO_TCP_StartWrite = 8,
        IO_TCP_StartDisconnect = 9,
        IO_TCP_Disconnect = 10,
    };
    enum State : int32_t {
        STATE_UNUSED = 0,
        STATE_POSTED = 1,
        STATE_FAILEDPOST = 2,
        STATE_CAUGHT = 3,
        STATE_SIGNALLED = 4,
        STATE_COMPLETE = 5,
        STATE_DESTROYED = 6,
    };

    explicit IOOperation(bool deleteWhenComplete = false);
    virtual ~IOOperation();
    IOOperation(const IOOperation&) = delete;
    IOOperation& operator=(const IOOperation&) = delete;

    // Signals the waiter; nothing of the operation is touched afterwards
    // unless it deletes itself.
    virtual void Complete();

    static const char* GetKindName(int32_t kind);
    void SetState(int32_t state);
    bool IsInState(int32_t state) const { return m_state.load() == state; }

    void SetBuffer(uint32_t capacity, void* buffer);
    void SetBytesToTransfer(uint32_t count) { m_bytesToTransfer = count; }
    void PrepareBuffer(uint32_t cap);
    void AddBytesDone(uint32_t count) { m_bytesDone += count; }
    // Waits without limit for the worker to finish the operation.
    void Wait();
    [[nodiscard]] BorinResult GetError() const { return static_cast<BorinResult>(m_error); }
    void ClearBuffer();
    void Reset();

    uint32_t m_bytesLastCompletion = 0;
    int32_t m_error = 0;
    uint32_t m_systemError = 0;
    int32_t m_operation = IO_TCP_Invalid;
    uint8_t m_deleteWhenComplete;
    uint8_t m_completed = 0;
    OS::Event m_event{true};
    IOCompletionRoutine m_completionRoutine = nullptr;
    IOBufferSlice m_wsabuf;
    CPHandler* m_handler = nullptr;
    uint32_t m_bufferCapacity = 0;
    uint32_t m_bytesToTransfer = 0;
    uint32_t m_bytesDone = 0;
    uint8_t* m_buffer = nullptr;
    std::atomic<int32_t> m_state{STATE_UNUSED};
};
