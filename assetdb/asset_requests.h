// Wrappers of the daemon's asset requests: asset records and their single
// fields, configurations, locations, asset handles, dependencies, searches,
// KUID generation, repair, readiness and the build list. Each returns its
// stated default when the transaction fails.
#pragma once

#include <atomic>
#include <cstdint>
#include <vector>

#include "assetdb/asset_info.h"
#include "engine/kernel/ansi_string.h"
#include "engine/kernel/path.h"
#include "engine/kernel/pstring.h"
#include "foundation/data/kuid.h"
#include "tags/soup.h"

class ResultsLog;
class VADFilterElement;

// Parts of the asset-info record the daemon fills.
enum VADAssetInfoMask : int32_t {
    kVADInfoFlags = 0,
    kVADInfoName = 1,
    kVADInfoRegionKeywordsEra = 4,
    kVADInfoFaulty = 8,
    kVADInfoMissingDependencies = 128,
    kVADInfoAll = -1,
};

// The most KUIDs one asset-info batch request carries.
constexpr size_t kVADAssetInfoBatchSize = 8192;

// The record's valid field; the record is reset to its defaults first.
bool VADGetAssetInfo(const KUID& kuid, VADAssetInfo& out, int32_t mask);
// One record per KUID, in order; false (and an empty vector) when any batch
// fails or its reply is short.
bool VADGetAssetInfoBatch(const std::vector<KUID>& kuids, std::vector<VADAssetInfo>& out,
                          int32_t mask);

Nimb::String VADGetAssetName(const KUID& kuid);
Nimb::String VADGetAssetRegion(const KUID& kuid);
Nimb::String VADGetAssetKeywords(const KUID& kuid);
Nimb::String VADGetAssetEra(const KUID& kuid);
bool VADIsAssetLocallyModified(const KUID& kuid);
bool VADIsAssetLocal(const KUID& kuid);
bool VADIsAssetBuiltIn(const KUID& kuid);
// True also when the daemon cannot be asked or does not know the asset.
bool VADIsAssetFaulty(const KUID& kuid);
bool VADHasMissingDependencies(const KUID& kuid, bool treatNotLocalAsMissing);

// The configuration container, or a null soup.
Soup VADGetAssetConfig(const KUID& kuid);
// The script class and the lower-cased script path ("gs" extension) from the
// configuration; true when both are known.
bool VADGetAssetScriptInfo(const KUID& kuid, Nimb::PString& className, Nimb::FilePath& scriptPath);
// Clears both outputs first; true when the daemon answered.
bool VADGetAssetLocation(const KUID& kuid, bool flag, Nimb::PString& database,
                         Nimb::FilePath& folder);
// The input KUID when the request fails.
KUID VADResolveAsset(const KUID& kuid);
KUID VADResolveAssetVersion(const KUID& kuid);
Nimb::String VADGetAssetDescription(const KUID& kuid);
// The reply's int32 (0 when the request fails).
int32_t VADGetAssetThumbnail(const KUID& kuid, int32_t size, Nimb::PString& database,
                             Nimb::FilePath& imagePath, Nimb::String& text);

// A counted handle on an asset opened or created through the daemon. Copies
// share one record; the last one released closes the daemon's handle.
class VADAssetAccess {
public:
    VADAssetAccess() = default;
    VADAssetAccess(const VADAssetAccess& other) { Copy(other); }
    VADAssetAccess& operator=(const VADAssetAccess& other);
    VADAssetAccess(VADAssetAccess&& other) noexcept
        : record_(other.record_), openedForEdit_(other.openedForEdit_) {
        other.record_ = nullptr;
    }
    ~VADAssetAccess() { Release(); }

    bool IsValid() const { return record_ != nullptr; }
    // Shares the other handle's record (releasing this one's first).
    void Copy(const VADAssetAccess& other);
    // Drops this handle's reference; the last one sends the close request.
    void Release();
    // The database name and folder, asked once and then kept; true when a
    // folder is known, else both outputs are emptied.
    bool GetPath(Nimb::PString& database, Nimb::FilePath& folder);

    bool OpenedForEdit() const { return openedForEdit_; }
    KUID GetKUID() const { return record_ ? record_->kuid : NULL_KUID; }
    int64_t HandleId() const { return record_ ? record_->id : -1; }

private:
    friend VADAssetAccess VADOpenAsset(const KUID&, bool, ResultsLog*);
    friend VADAssetAccess VADCreateAsset(const KUID&, const Nimb::String&, int32_t);
    friend bool VADCommitAsset(VADAssetAccess&, int32_t, ResultsLog*, bool&);
    friend bool VADRevertAsset(VADAssetAccess, int32_t, ResultsLog*);

    struct Record {
        std::atomic<int32_t> refs{1};
        int64_t id = -1;
        KUID kuid = NULL_KUID;
        Nimb::PString database;
        Nimb::FilePath folder;
        bool pathKnown = false;
    };
    // A handle on a new record, or an invalid one for the id -1.
    static VADAssetAccess Make(int64_t id, const KUID& kuid, const Nimb::PString& database,
                               const char* folder, bool forEdit);

    Record* record_ = nullptr;
    bool openedForEdit_ = false;
};

VADAssetAccess VADOpenAsset(const KUID& kuid, bool forEdit, ResultsLog* log);
VADAssetAccess VADCreateAsset(const KUID& kuid, const Nimb::String& name, int32_t argument);
// False at once for an invalid handle; `second` receives the reply's second bool.
bool VADCommitAsset(VADAssetAccess& handle, int32_t argument, ResultsLog* log, bool& second);
bool VADRevertAsset(VADAssetAccess handle, int32_t argument, ResultsLog* log);
bool VADDeleteAsset(const KUID& kuid, bool flag, ResultsLog* log);

// Append the daemon's answer to `out`; false when it could not be asked.
bool VADGetDependencyLists(const std::vector<KUID>& kuids, std::vector<KUID>& out);
bool VADGetDependencyList(const KUID& kuid, std::vector<KUID>& out);
bool VADGetObsoletedAssets(const KUID& kuid, std::vector<KUID>& out);
// Appends the matching KUIDs; `out` is unchanged when the search fails.
bool VADFindAssets(const VADFilterElement* filter, std::vector<KUID>& out);

void VADSetAssetFavorite(const KUID& kuid, bool favourite);
void VADSetAssetKeywords(const KUID& kuid, const Nimb::String& keywords);
void VADReportMissingConfig(const KUID& kuid);
void VADNotifyPatcherRepairDone();

// The NULL KUID when the request fails.
KUID VADGenerateKUID();

// Repair modes.
enum VADRepairMode : int32_t {
    kVADRepairBase = 20,
    kVADRepairPatcher = 50,
    kVADRepairDefault = 100,
    kVADRepairExtended = 150
};
// The log stays registered for the repair's messages.
bool VADRepairDatabase(ResultsLog* log, int32_t mode);
// True while the repair runs.
bool VADGetRepairProgress(float& fraction, Nimb::String& message);
int32_t VADQueryNoBuiltins();
void VADRequestReady();
bool VADIsReady();
// The daemon's text unchanged; empty when the request fails.
Nimb::PString VADGetInstalledBuildList();
