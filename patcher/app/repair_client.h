// The repair client: summarises the install folder, sends the summary to a
// repair server and applies the segments it answers with, on a thread of its
// own. The caller configures it, starts it, polls stage and progress and
// destroys it (which cancels a run that still goes on).
//
// Protocol over TCP (integers little-endian, strings u32 length in UTF-16
// units then UTF-16LE units):
//   client -> server  u32 6
//   server -> client  u32 6
//   client -> server  the summary in its "0stf" form (file_tree_summary.h)
//   server -> client  u32 N, then N records (repair_task.h)
// The client sends nothing more; it closes the connection abortively when it
// is destroyed.
#pragma once

#include <atomic>
#include <cstdint>
#include <set>
#include <string>

#include "patcher/app/file_tree_summary.h"
#include "patcher/support/os_thread.h"
#include "patcher/support/tcp_buffer.h"

class BorinAgentClientTask;

enum RepairStage : int32_t {
    REPAIR_STAGE_CONFIGURED = 0,
    REPAIR_STAGE_STARTED = 1,
    REPAIR_STAGE_SCANNING = 2,
    REPAIR_STAGE_CONNECTING = 3,
    REPAIR_STAGE_SENDING_SUMMARY = 4,
    REPAIR_STAGE_RECEIVING = 5,
    REPAIR_STAGE_DONE = 6,
};

constexpr uint32_t kRepairHandshake = 6;
// The summary cache is also saved after the 33rd, 66th, ... record.
constexpr uint32_t kRecordsPerCacheSave = 33;

class BorinAgentClient {
public:
    BorinAgentClient() = default;
    // Cancels a run that still goes on and waits for its thread.
    ~BorinAgentClient();
    BorinAgentClient(const BorinAgentClient&) = delete;
    BorinAgentClient& operator=(const BorinAgentClient&) = delete;

    // Each answers 7 while running. The path setters answer 5 for a path they
    // refuse and keep the old one.
    int32_t SetInstallPath(const std::u16string& path);
    int32_t SetSummaryCachePath(const std::u16string& path);
    int32_t SetServerAddress(const SocketEndpoint& server);
    // Full paths of files that take no part in the repair; keeps the stage.
    int32_t SetExcludedFiles(const std::set<std::u16string>& files);

    void Start();
    bool IsRunning() const { return running_; }
    bool Succeeded() const { return !running_ && stage_ == REPAIR_STAGE_DONE && error_ == 0; }
    int32_t GetStage() const { return stage_; }
    int32_t GetError() const { return error_; }
    uint32_t GetSegmentsReceived() const { return segmentsReceived_; }
    uint32_t GetSegmentCount() const { return segmentCount_; }
    float GetProgress() const;
    // Saves of the summary cache since construction (a test hook).
    uint32_t GetCacheSaves() const { return cacheSaves_; }

    // What the writer needs of its client; the setters do not change these
    // while a run goes on.
    const std::u16string& GetInstallPath() const { return installPath_; }
    const std::u16string& GetSummaryCachePath() const { return cachePath_; }
    FileTreeSummary& GetSummary() { return summary_; }
    // The cache's and the excluded files' paths relative to the install folder.
    std::set<std::u16string> ExclusionPatterns() const;
    // False for a record name that no record may write: outside the install
    // folder (absolute, a drive, "..", or through a link), the summary cache,
    // an excluded file, or an index beyond the largest segment.
    bool IsWritableSegmentName(const std::u16string& name) const;

private:
    friend class BorinAgentClientTask;
    static uint32_t ThreadEntry(void* client);
    void Run();
    void ScanLocalFiles();
    bool ConnectToServer();
    bool SendSummary();
    void ReceiveSegments();
    void SaveSummaryCache();
    void ResetState();

    std::atomic<int32_t> stage_{REPAIR_STAGE_CONFIGURED};
    OS::Thread* thread_ = nullptr;
    std::atomic<bool> running_{false};
    std::atomic<bool> finished_{false};
    std::atomic<int32_t> error_{0};
    std::atomic<bool> cancel_{false};
    std::u16string installPath_;
    std::u16string cachePath_;
    SocketEndpoint server_;
    std::set<std::u16string> excludedFiles_;
    FileTreeSummary summary_;
    BorinDataBufferTCP connection_;
    std::atomic<uint32_t> segmentCount_{0};
    std::atomic<uint32_t> segmentsReceived_{0};
    std::atomic<uint32_t> cacheSaves_{0};
};
