// The patch catalogue of download mode and the patch download. Each patch
// server offers "patches.txt" (Windows-1252; lines end at CR, LF, CR LF or
// LF CR): records of consecutive non-empty lines separated by empty ones,
// each line "key: value" (key trimmed of blanks and lower-cased, value
// trimmed and stripped of one pair of double quotes; the later of a repeated
// key wins). A record is valid with non-empty "source-version",
// "target-version", "patch-exe-url" and "patch-data-url" and no line without
// ':'. A data URL beginning with "ftp://", "http://" or "https://" (any case)
// is absolute; any other is joined to the server address with "/".
#pragma once

#include <atomic>
#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include "patcher/support/internet_transfer.h"
#include "patcher/support/os_mutex.h"

class BorinDataBuffer;

struct CatalogueRecord {
    std::string targetBuild;
    std::u16string programUrl;
    std::u16string dataUrl;
};

enum DownloadState : int32_t {
    DOWNLOAD_STATE_NONE = 0,
    DOWNLOAD_STATE_RUNNING = 1,
    DOWNLOAD_STATE_COMPLETE = 2,
    DOWNLOAD_STATE_IDLE = 3,  // no download running (set by the patch thread)
};

struct DownloadSnapshot {
    uint64_t bytesDone = 0;
    uint64_t bytesTotal = 0;
    uint32_t percent = 0;
};

// The download and catalogue state of one patch run.
class OstikPatchTask {
public:
    OstikPatchTask() = default;
    virtual ~OstikPatchTask() = default;
    OstikPatchTask(const OstikPatchTask&) = delete;
    OstikPatchTask& operator=(const OstikPatchTask&) = delete;

    // The message slots; the base bodies do nothing. The narrow text is
    // Windows-1252.
    virtual void ReportMessage(int32_t level, const std::string& text);
    virtual void ReportMessage(int32_t level, const std::u16string& text);

    // Tries the servers in order; true with the first catalogue that holds a
    // valid record (its server is kept, empty after a failure).
    bool LoadPatchCatalogue(const std::vector<std::u16string>& servers);
    // Parses one catalogue text from the buffer's position; true when a
    // record was valid. Records go into the catalogue (a later one for the
    // same source build replaces the earlier).
    bool ParseCatalogue(BorinDataBuffer& text, const std::u16string& server);
    const CatalogueRecord* FindCatalogueRecord(const std::string& sourceBuild) const;
    const std::map<std::string, CatalogueRecord>& Catalogue() const { return catalogue_; }
    const std::u16string& CatalogueServer() const { return catalogueServer_; }

    // bytes done := 0; bytes total := the remote size, 0 when unknown (false).
    bool QueryPatchSize(const std::u16string& url);
    // Fetches url into the file at destination (resuming behind what is
    // there where the transfer can); false with a message on failure.
    bool DownloadPatch(const std::u16string& url, const std::u16string& destination,
                       DownloadURLCallback& callback);

    uint32_t GetPercent();
    DownloadSnapshot GetSnapshot();

    void SetDownloadState(int32_t state) { state_ = state; }
    int32_t GetDownloadState() const { return state_; }
    uint64_t BytesTotal() const { return bytesTotal_; }

private:
    bool ParseRecord(BorinDataBuffer& record, const std::u16string& server);

    OS::Mutex mutex_;
    BorinDataBuffer* destination_ = nullptr;  // guarded by mutex_; set while a download runs
    uint64_t bytesDone_ = 0;                  // refreshed from destination_ under mutex_
    // Written by the patch thread, read by progress readers without the lock.
    std::atomic<int32_t> state_{DOWNLOAD_STATE_NONE};
    std::atomic<uint64_t> bytesTotal_{0};
    uint32_t percent_ = 0;
    std::u16string catalogueServer_;
    std::map<std::string, CatalogueRecord> catalogue_;
};

// Text helpers of the catalogue reader (in place).
void TrimSpaces(std::string& text);
void ToLowerInPlace(std::string& text);
void StripQuotes(std::string& text);
