// One record of a repair server's answer: received from the connection,
// expanded on a thread of its own when compressed, then written into the
// install folder on a writer thread, which also updates the client's
// file-tree summary.
//
// Record: u8 compressed, u32 name length n, n UTF-16LE units of
// "<relative path>#<index>", u32 checksum, u32 payload size, payload (raw,
// or a chunked compressed stream). Checksum 0: the file ends before this
// segment (segment 0: the file is removed); compressed and size are then 0.
#pragma once

#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <string>

#include "patcher/support/data_buffer.h"

class BorinAgentClient;

// A raw payload is one segment at most; a compressed one may carry the
// chunked stream's headers and zlib's overhead on top, within this bound.
constexpr uint32_t kMaxCompressedPayload = 0x800000;

class BorinAgentClientTask {
public:
    BorinAgentClientTask() = default;
    // Waits for a thread of the task that still runs.
    ~BorinAgentClientTask();
    BorinAgentClientTask(const BorinAgentClientTask&) = delete;
    BorinAgentClientTask& operator=(const BorinAgentClientTask&) = delete;

    // Reads one record from the client's connection into this free task.
    [[nodiscard]] bool ReceiveFile(BorinAgentClient& client);
    // The same from another source of records (a fake connection).
    [[nodiscard]] bool ReceiveFile(BorinAgentClient& client, BorinDataBuffer& source);
    // Starts the writer thread of the record held; success on a free task.
    [[nodiscard]] bool WriteFileBegin();
    // Waits for the writer, frees the task and returns the record's success.
    [[nodiscard]] bool WriteFileEnd();

    bool IsFree() const { return owner_ == nullptr; }

    // Thread bodies.
    bool ThreadedDecompress();
    bool ThreadedWrite();

private:
    // The write of the record held: the file, then the summary.
    bool Apply();
    // A record that cannot be written: the task keeps its owner until it is ended.
    bool Refuse();
    bool Fail(BorinResult result);  // logs the result first
    void Release();
    // Sets a busy flag to false and wakes its waiters; the thread's last act.
    void Finish(bool& busy, bool result);
    void WaitWhile(const bool& busy);

    BorinAgentClient* owner_ = nullptr;
    std::u16string name_;
    uint32_t checksum_ = 0;
    uint8_t compressed_ = 0;
    bool writeStarted_ = false;

    // The busy flags and ok are shared with the task's threads; guarded by lock_.
    std::mutex lock_;
    std::condition_variable changed_;
    bool decompressing_ = false;
    bool writing_ = false;
    bool ok_ = true;

    // Handed to the task's thread while it runs, back when it ends.
    BorinDataBufferMemoryDynamic raw_;
    BorinDataBufferMemoryDynamic packed_;
};
