// Repair client: configuration, the thread body (scan, connect and
// handshake, send the summary, receive and write records through a ring of
// four tasks), progress and cancellation.
#include "patcher/app/repair_client.h"

#include <exception>

#include "patcher/app/repair_task.h"
#include "patcher/support/file_buffer.h"
#include "patcher/support/log.h"
#include "patcher/support/os_exception.h"
#include "patcher/support/paths.h"
#include "platform/file_system.h"

namespace {

constexpr uint32_t kRingSlots = 4;

// Longer than four characters, and neither end a quote or beyond ASCII.
bool IsPlainPath(const std::u16string& path) {
    auto plain = [](char16_t c) { return c != u'"' && c <= 0x7F; };
    return path.size() > 4 && plain(path.front()) && plain(path.back());
}

// The file-system form of a wide path; empty when it has none.
std::string DiskPath(std::u16string_view path) {
    std::string out;
    return BorinUtil::ToFileSystemPath(path, out) ? out : std::string();
}

}  // namespace

BorinAgentClient::~BorinAgentClient() {
    if (thread_) {
        cancel_ = true;
        // Ends a blocked transfer at once; the loop then sees cancel.
        connection_.Disconnect(true);
        thread_->Join();
        delete thread_;
    }
}

void BorinAgentClient::ResetState() {
    stage_ = REPAIR_STAGE_CONFIGURED;
    finished_ = false;
    error_ = 0;
}

int32_t BorinAgentClient::SetInstallPath(const std::u16string& path) {
    if (running_)
        return BORINRESULT_NOT_OPEN;
    if (!IsPlainPath(path))
        return BORINRESULT_BAD_ADDRESS;
    installPath_ = path;
    ResetState();
    return 0;
}

int32_t BorinAgentClient::SetSummaryCachePath(const std::u16string& path) {
    if (running_)
        return BORINRESULT_NOT_OPEN;
    if (path.empty())
        return BORINRESULT_BAD_ADDRESS;
    cachePath_ = path;
    ResetState();
    return 0;
}

int32_t BorinAgentClient::SetServerAddress(const SocketEndpoint& server) {
    if (running_)
        return BORINRESULT_NOT_OPEN;
    server_ = server;
    ResetState();
    return 0;
}

int32_t BorinAgentClient::SetExcludedFiles(const std::set<std::u16string>& files) {
    if (running_)
        return BORINRESULT_NOT_OPEN;
    excludedFiles_ = files;
    return 0;
}

void BorinAgentClient::Start() {
    if (running_)
        return;
    stage_ = REPAIR_STAGE_STARTED;
    running_ = true;
    finished_ = false;
    error_ = 0;
    cancel_ = false;
    if (!thread_)
        thread_ = new OS::Thread();
    else
        thread_->Join();  // the last run has cleared running; let its thread end
    try {
        thread_->Start(ThreadEntry, this);
    } catch (const OSException&) {
        error_ = BORINRESULT_FAILED;
        running_ = false;
    }
}

uint32_t BorinAgentClient::ThreadEntry(void* argument) {
    auto* client = static_cast<BorinAgentClient*>(argument);
    try {
        client->Run();
    } catch (const std::exception& e) {
        LogPrintf("BorinAgentClient::Run> %s", e.what());
        client->error_ = BORINRESULT_FAILED;
    }
    client->running_ = false;
    return 0;
}

float BorinAgentClient::GetProgress() const {
    const int32_t stage = stage_;
    if (stage == REPAIR_STAGE_DONE)
        return 1.0f;
    if (stage < REPAIR_STAGE_RECEIVING)
        return 0.0f;
    const uint32_t count = segmentCount_;
    const uint32_t received = segmentsReceived_;
    if (count == 0 || received == 0)
        return 0.0f;
    if (received >= count)
        return 1.0f;
    return static_cast<float>(received) / static_cast<float>(count);
}

std::set<std::u16string> BorinAgentClient::ExclusionPatterns() const {
    std::set<std::u16string> patterns;
    auto add = [&](const std::u16string& file) {
        std::u16string relative = BorinUtil::MakeRelativePath(file, installPath_);
        if (!relative.empty())
            patterns.insert(std::move(relative));
    };
    add(cachePath_);
    for (const auto& file : excludedFiles_)
        add(file);
    return patterns;
}

bool BorinAgentClient::IsWritableSegmentName(const std::u16string& name) const {
    const int32_t index = SegmentIndex(name);
    if (index < 0 || index > kMaxSegmentIndex)
        return false;
    std::u16string relative = SegmentFilePath(name);
    if (relative.empty() || BorinUtil::IsPathSeparator(relative.front()) ||
        (relative.size() > 1 && relative[1] == u':'))
        return false;
    size_t start = 0;
    for (size_t i = 0; i <= relative.size(); ++i) {
        if (i == relative.size() || BorinUtil::IsPathSeparator(relative[i])) {
            if (relative.compare(start, i - start, u"..") == 0)
                return false;
            start = i + 1;
        }
    }
    std::u16string key = name;
    BorinUtil::NormalizePathSeparators(key, u'\\');
    if (IsExcludedPath(key, ExclusionPatterns()))
        return false;
    // The same checks on the disk: no link may lead the file out of the
    // install folder, and no other spelling may reach a protected file.
    const std::string root = DiskPath(installPath_);
    const std::string target = DiskPath(BorinUtil::JoinPath(installPath_, relative));
    if (root.empty() || target.empty() || !platform::fs::is_inside(root, target))
        return false;
    const auto resolved = platform::fs::weakly_canonical(target);
    if (!resolved || resolved == platform::fs::weakly_canonical(root))
        return false;
    auto same = [&](const std::u16string& file) {
        const std::string disk = DiskPath(file);
        return !disk.empty() && platform::fs::weakly_canonical(disk) == resolved;
    };
    if (same(cachePath_))
        return false;
    for (const auto& file : excludedFiles_)
        if (same(file))
            return false;
    return true;
}

void BorinAgentClient::Run() {
    if (installPath_.empty() || cachePath_.empty()) {
        error_ = BORINRESULT_BAD_ADDRESS;
        return;
    }
    stage_ = REPAIR_STAGE_SCANNING;
    ScanLocalFiles();
    stage_ = REPAIR_STAGE_CONNECTING;
    if (!ConnectToServer())
        return;
    stage_ = REPAIR_STAGE_SENDING_SUMMARY;
    if (!SendSummary())
        return;
    stage_ = REPAIR_STAGE_RECEIVING;
    ReceiveSegments();
}

void BorinAgentClient::ScanLocalFiles() {
    {
        // A missing, short or foreign cache only leaves less to reuse.
        BorinDataBufferFile cache(cachePath_, BorinDataBufferFile::AccessRead);
        if (cache.IsOpen())
            (void)summary_.Read(cache);
    }
    (void)summary_.Scan(installPath_, ExclusionPatterns());
    SaveSummaryCache();
}

bool BorinAgentClient::ConnectToServer() {
    if (BorinResult r = connection_.Connect(server_)) {
        error_ = static_cast<int32_t>(r);
        return false;
    }
    // Both results are left to the answer: a failed exchange leaves no 6.
    (void)BorinUtil::WriteU32(connection_, kRepairHandshake);
    uint32_t answer = 0xFFFFFFFF;
    (void)BorinUtil::ReadU32(connection_, answer);
    if (answer != kRepairHandshake) {
        error_ = BORINRESULT_BAD_DATA;
        return false;
    }
    return true;
}

bool BorinAgentClient::SendSummary() {
    (void)summary_.Write(connection_);
    segmentCount_ = 0;
    segmentsReceived_ = 0;
    uint32_t count = 0;
    // Without a count nothing is known of the server's answer: that is a
    // failed repair, not a tree that needs nothing.
    if (BorinResult r = BorinUtil::ReadU32(connection_, count)) {
        LogPrintf("BorinAgentClient::SendSummary> no record count, error %d", static_cast<int>(r));
        error_ = BORINRESULT_NETWORK_ERROR;
        return false;
    }
    segmentCount_ = count;
    return true;
}

void BorinAgentClient::ReceiveSegments() {
    BorinAgentClientTask tasks[kRingSlots];
    uint32_t slot = 0;
    uint32_t sinceSave = 0;
    bool failed = false;
    // A record is received into a free slot, its writer starts two records
    // later and is awaited three records later, before the slot is reused.
    while (connection_.IsConnected()) {
        if (segmentsReceived_ >= segmentCount_ || cancel_)
            break;
        if (!tasks[slot].ReceiveFile(*this))
            break;
        if (sinceSave == kRecordsPerCacheSave - 1) {
            SaveSummaryCache();
            sinceSave = 0;
        } else {
            ++sinceSave;
        }
        if (!tasks[(slot + 1) % kRingSlots].WriteFileEnd()) {
            failed = true;
            break;
        }
        if (!tasks[(slot + 2) % kRingSlots].WriteFileBegin()) {
            failed = true;
            break;
        }
        slot = (slot + 1) % kRingSlots;
    }
    // The last records are written here; a failure among them fails the run
    // as one inside the loop does.
    for (auto& task : tasks)
        if (!task.WriteFileEnd())
            failed = true;
    SaveSummaryCache();
    if (failed || segmentsReceived_ < segmentCount_) {
        error_ = BORINRESULT_NETWORK_ERROR;
        return;
    }
    error_ = 0;
    stage_ = REPAIR_STAGE_DONE;
    finished_ = true;
}

void BorinAgentClient::SaveSummaryCache() {
    ++cacheSaves_;
    BorinDataBufferFile cache(cachePath_, BorinDataBufferFile::AccessCreate);
    // A cache that cannot be written only costs the next run a full scan.
    if (cache.IsOpen())
        (void)summary_.Write(cache);
}
