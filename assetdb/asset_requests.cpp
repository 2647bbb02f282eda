// Asset request wrappers: bodies, replies and the counted asset handle.
#include "assetdb/asset_requests.h"

#include <algorithm>
#include <string>

#include "assetdb/asset_filter.h"
#include "assetdb/request_codes.h"
#include "assetdb/spec_registry.h"
#include "assetdb/vad_request.h"
#include "tags/binary_format.h"

namespace {

constexpr int64_t kKUIDRecordSize = 8;

// Asks for one asset-info record with a fresh record as the default.
VADAssetInfo InfoOf(const KUID& kuid, int32_t mask) {
    // The return value is ignored because a failed or short request leaves the record at its
    // defaults, so callers see valid as false and empty texts.
    VADAssetInfo info;
    VADGetAssetInfo(kuid, info, mask);
    return info;
}

// Reads "int32 n, n KUIDs" and appends them; false when the reply is short.
bool AppendKUIDs(TStream& reply, std::vector<KUID>& out) {
    // Appends without clearing out, so callers can collect several answers in one vector. The
    // count is read first, and a negative count means the reply is short, so nothing is appended.
    const int32_t n = VADReadCount(reply, kKUIDRecordSize);
    if (n < 0)
        return false;
    out.reserve(out.size() + static_cast<size_t>(n));
    for (int32_t i = 0; i < n; ++i)
        out.push_back(KUID::ReadFromStream(reply));
    return true;
}

// The reply carries the folder as plain text, which is turned into a path here; the thumbnail's
// image path is read the same way.
void ReadFolder(TStream& reply, Nimb::FilePath& folder) {
    Nimb::String text;
    reply.ReadString(text);
    folder = Nimb::FilePath(text.Text());
}

// Sends a request whose body is one KUID; false when no reply came.
bool AskAboutKUID(int32_t code, const KUID& kuid, VADBody& reply) {
    // Shared by the requests whose whole body is one KUID; the caller parses the reply body.
    VADBody body;
    kuid.WriteToStream(body);
    return VADRequest(code, body, reply);
}

}  // namespace

// Asset records.

bool VADGetAssetInfo(const KUID& kuid, VADAssetInfo& out, int32_t mask) {
    // Resetting first means a failed or short request returns false with default fields, not
    // values left from an earlier use of out. ReadFromBuffer's result is ignored because the valid
    // field carries the answer.
    out = VADAssetInfo();
    VADBody body, reply;
    kuid.WriteToStream(body);
    body.WriteInt32(mask);
    if (VADRequest(kVADGetAssetInfo, body, reply))
        out.ReadFromBuffer(reply);
    return out.valid;
}

bool VADGetAssetInfoBatch(const std::vector<KUID>& kuids, std::vector<VADAssetInfo>& out,
                          int32_t mask) {
    // Pre-sizing with default records keeps out[i] aligned with kuids[i] while each batch fills
    // its slice in place.
    out.assign(kuids.size(), VADAssetInfo());
    // Example: 20000 KUIDs go out as three requests of 8192, 8192 and 3616.
    for (size_t first = 0; first < kuids.size(); first += kVADAssetInfoBatchSize) {
        const size_t count = std::min(kVADAssetInfoBatchSize, kuids.size() - first);
        VADBody body, reply;
        // The batch body is mask, count, then the KUIDs, unlike the single request, which writes
        // the KUID before the mask.
        body.WriteInt32(mask);
        body.WriteInt32(static_cast<int32_t>(count));
        for (size_t i = 0; i < count; ++i)
            kuids[first + i].WriteToStream(body);
        bool ok = VADRequest(kVADGetAssetInfoBatch, body, reply);
        for (size_t i = 0; ok && i < count; ++i)
            out[first + i].ReadFromBuffer(reply);
        // The stream error is checked after all count records are read, so a reply that runs short
        // anywhere fails the whole call. It also discards the records of batches that already
        // succeeded.
        if (!ok || reply.GetError() != 0) {
            out.clear();
            return false;
        }
    }
    return true;
}

// Each field getter makes one full request, so reading region, keywords and era one by one costs
// three requests even though they share a mask.
Nimb::String VADGetAssetName(const KUID& kuid) { return InfoOf(kuid, kVADInfoName).name; }
Nimb::String VADGetAssetRegion(const KUID& kuid) {
    return InfoOf(kuid, kVADInfoRegionKeywordsEra).region;
}
Nimb::String VADGetAssetKeywords(const KUID& kuid) {
    return InfoOf(kuid, kVADInfoRegionKeywordsEra).keywords;
}
Nimb::String VADGetAssetEra(const KUID& kuid) {
    return InfoOf(kuid, kVADInfoRegionKeywordsEra).era;
}

// The flag accessors read the record only when the daemon knew the asset.
bool VADIsAssetLocallyModified(const KUID& kuid) {
    // An unknown asset or a failed request gives false here, since valid stays false.
    VADAssetInfo info = InfoOf(kuid, kVADInfoFlags);
    return info.valid && (info.flagsA & VADAssetInfo::kLocallyModified);
}

bool VADIsAssetLocal(const KUID& kuid) {
    VADAssetInfo info = InfoOf(kuid, kVADInfoFlags);
    return info.valid && (info.flagsA & VADAssetInfo::kLocal);
}

bool VADIsAssetBuiltIn(const KUID& kuid) {
    VADAssetInfo info = InfoOf(kuid, kVADInfoFlags);
    return info.valid && (info.flagsA & VADAssetInfo::kBuiltIn);
}

bool VADIsAssetFaulty(const KUID& kuid) {
    VADAssetInfo info = InfoOf(kuid, kVADInfoFaulty);
    // Unlike the three checks above, a missing or unknown record counts as faulty.
    return !info.valid || (info.flagsB & VADAssetInfo::kFaulty);
}

bool VADHasMissingDependencies(const KUID& kuid, bool treatNotLocalAsMissing) {
    // A missing record gives true. With treatNotLocalAsMissing set, an asset whose local flag is
    // clear also gives true, before the missing-dependencies flag is looked at.
    VADAssetInfo info = InfoOf(kuid, kVADInfoMissingDependencies);
    if (!info.valid)
        return true;
    if (treatNotLocalAsMissing && !(info.flagsA & VADAssetInfo::kLocal))
        return true;
    return (info.flagsB & VADAssetInfo::kMissingDependencies) != 0;
}

// Configurations and locations.

Soup VADGetAssetConfig(const KUID& kuid) {
    // Without a reply the soup is returned as it was default-constructed.
    VADBody reply;
    Soup soup;
    if (AskAboutKUID(kVADGetAssetConfig, kuid, reply))
        ReadBinarySoup(soup, reply);
    return soup;
}

bool VADGetAssetScriptInfo(const KUID& kuid, Nimb::PString& className, Nimb::FilePath& scriptPath) {
    // Both outputs are cleared first, so every false return leaves them empty.
    className = Nimb::PString();
    scriptPath = Nimb::FilePath();
    Soup config = VADGetAssetConfig(kuid);
    if (config.IsNull() || config.CountTags() == 0)
        return false;
    // "script" takes precedence over "scriptlibrary", and further down "class" over "scriptclass".
    std::string path = config.GetNamedText("script");
    if (path.empty())
        path = config.GetNamedText("scriptlibrary");
    if (!path.empty()) {
        scriptPath = Nimb::FilePath(path.c_str());
        // Any extension from the configuration is replaced, so "lib/Tool.txt" becomes
        // "lib/Tool.gs".
        scriptPath.SetExt("gs");
    }
    std::string name = config.GetNamedText("class");
    if (name.empty())
        name = config.GetNamedText("scriptclass");
    // With neither class tag set, the class name falls back to the script path with its extension
    // cleared.
    if (name.empty() && !scriptPath.IsEmpty()) {
        Nimb::FilePath bare = scriptPath;
        bare.SetExt("");
        name = bare.c_str();
    }
    className = Nimb::PString(name.c_str(), name.size());
    // Lower-casing runs after the class name was taken from the path, so the class keeps its case
    // while the path does not.
    scriptPath.ToLower();
    return !scriptPath.IsEmpty() && !className.IsEmpty();
}

bool VADGetAssetLocation(const KUID& kuid, bool flag, Nimb::PString& database,
                         Nimb::FilePath& folder) {
    // True means only that the daemon answered, even when it sent empty texts.
    database = Nimb::PString();
    folder = Nimb::FilePath();
    VADBody body, reply;
    kuid.WriteToStream(body);
    body.WriteBool(flag);
    if (!VADRequest(kVADGetAssetLocation, body, reply))
        return false;
    reply.ReadPString(database);
    ReadFolder(reply, folder);
    return true;
}

KUID VADResolveAsset(const KUID& kuid) {
    VADBody reply;
    // A failed request hands back the input KUID unchanged; the version resolver below does the
    // same.
    return AskAboutKUID(kVADResolveAsset, kuid, reply) ? KUID::ReadFromStream(reply) : kuid;
}

KUID VADResolveAssetVersion(const KUID& kuid) {
    VADBody reply;
    return AskAboutKUID(kVADResolveAssetVersion, kuid, reply) ? KUID::ReadFromStream(reply) : kuid;
}

Nimb::String VADGetAssetDescription(const KUID& kuid) {
    VADBody reply;
    Nimb::String text;
    if (AskAboutKUID(kVADGetAssetDescription, kuid, reply))
        reply.ReadString(text);
    return text;
}

int32_t VADGetAssetThumbnail(const KUID& kuid, int32_t size, Nimb::PString& database,
                             Nimb::FilePath& imagePath, Nimb::String& text) {
    VADBody body, reply;
    kuid.WriteToStream(body);
    body.WriteInt32(size);
    // The outputs stay as the caller passed them when the request fails.
    if (!VADRequest(kVADGetAssetThumbnail, body, reply))
        return 0;
    // Reply order is database, image path, text, then the returned int32, which is 0 if the reply
    // stops short.
    reply.ReadPString(database);
    ReadFolder(reply, imagePath);
    reply.ReadString(text);
    int32_t result;
    reply.ReadInt32(result, 0);
    return result;
}

// Asset handles.

VADAssetAccess& VADAssetAccess::operator=(const VADAssetAccess& other) {
    // Self-assignment leaves the handle as it is.
    if (this != &other)
        Copy(other);
    return *this;
}

void VADAssetAccess::Copy(const VADAssetAccess& other) {
    Record* shared = other.record_;
    // The count is raised before Release, so when both handles share one record, releasing this
    // side cannot drop the count to zero and delete the record about to be kept. The copy
    // constructor also lands here, with record_ null, so Release does nothing.
    if (shared)
        shared->refs.fetch_add(1);
    Release();
    record_ = shared;
    openedForEdit_ = other.openedForEdit_;
}

void VADAssetAccess::Release() {
    // record_ is cleared first, so the handle is invalid whatever follows. fetch_sub returns the
    // count before the decrement, so only the holder that saw 1 closes. Three copies step the
    // count 3, 2, 1, 0, and only the third release sends the close request.
    Record* record = record_;
    record_ = nullptr;
    if (!record || record->refs.fetch_sub(1) != 1)
        return;
    VADBody body, reply;
    body.WriteInt64(record->id);
    // The close request's result is not checked; the record is deleted either way.
    VADRequest(kVADCloseAssetHandle, body, reply);
    delete record;
}

bool VADAssetAccess::GetPath(Nimb::PString& database, Nimb::FilePath& folder) {
    // A failed request leaves pathKnown false, so the next call asks again; once one succeeds, the
    // kept answer is reused.
    if (record_ && !record_->pathKnown) {
        VADBody body, reply;
        body.WriteInt64(record_->id);
        if (VADRequest(kVADGetAssetHandlePath, body, reply)) {
            reply.ReadPString(record_->database);
            ReadFolder(reply, record_->folder);
            record_->pathKnown = true;
        }
    }
    // An empty folder counts as unknown even when the daemon answered.
    if (!record_ || record_->folder.IsEmpty()) {
        database = Nimb::PString();
        folder = Nimb::FilePath();
        return false;
    }
    database = record_->database;
    folder = record_->folder;
    return true;
}

VADAssetAccess VADAssetAccess::Make(int64_t id, const KUID& kuid, const Nimb::PString& database,
                                    const char* folder, bool forEdit) {
    VADAssetAccess handle;
    // Open and create replies default the id to -1 when they stop short, so such replies yield an
    // invalid handle.
    if (id == -1)
        return handle;
    handle.record_ = new Record;
    handle.record_->id = id;
    handle.record_->kuid = kuid;
    handle.record_->database = database;
    handle.record_->folder = Nimb::FilePath(folder);
    // The path from the open or create reply counts as known, so GetPath asks the daemon only
    // after a commit or revert clears pathKnown.
    handle.record_->pathKnown = true;
    handle.openedForEdit_ = forEdit;
    return handle;
}

VADAssetAccess VADOpenAsset(const KUID& kuid, bool forEdit, ResultsLog* log) {
    VADBody body, reply;
    kuid.WriteToStream(body);
    body.WriteBool(forEdit);
    if (!VADRequest(kVADOpenAsset, body, reply, log))
        return VADAssetAccess();
    int64_t id;
    // Reply order is handle id, database name, folder.
    reply.ReadInt64(id, -1);
    Nimb::PString database;
    Nimb::String folder;
    reply.ReadPString(database);
    reply.ReadString(folder);
    return VADAssetAccess::Make(id, kuid, database, folder.Text(), forEdit);
}

VADAssetAccess VADCreateAsset(const KUID& kuid, const Nimb::String& name, int32_t argument) {
    VADBody body, reply;
    kuid.WriteToStream(body);
    body.WriteString(name);
    body.WriteInt32(argument);
    if (!VADRequest(kVADCreateAsset, body, reply))
        return VADAssetAccess();
    int64_t id;
    reply.ReadInt64(id, -1);
    // The handle carries the KUID from the reply, not the one requested, and is always marked as
    // opened for edit.
    KUID made = KUID::ReadFromStream(reply);
    Nimb::PString database;
    Nimb::String folder;
    reply.ReadPString(database);
    reply.ReadString(folder);
    return VADAssetAccess::Make(id, made, database, folder.Text(), true);
}

bool VADCommitAsset(VADAssetAccess& handle, int32_t argument, ResultsLog* log, bool& second) {
    if (!handle.IsValid())
        return false;
    VADBody body, reply;
    body.WriteInt64(handle.record_->id);
    body.WriteInt32(argument);
    const bool sent = VADRequest(kVADCommitAsset, body, reply, log);
    // The kept path is dropped even when the request could not be sent, so the next GetPath asks
    // again.
    handle.record_->pathKnown = false;
    if (!sent)
        return false;
    bool ok;
    reply.ReadBool(ok, false);
    // second is written only when a reply came; otherwise it keeps the caller's value.
    reply.ReadBool(second, false);
    if (ok) {
        handle.openedForEdit_ = false;
        // The committed asset is read afresh the next time a spec is asked for.
        GZSpecFactory::RemoveFromTable(handle.GetKUID());
    }
    return ok;
}

// The handle is taken by value, but the copy shares the caller's record. So the pathKnown reset
// reaches the caller, while the caller's openedForEdit_ is not touched. An invalid handle sends
// the id -1.
bool VADRevertAsset(VADAssetAccess handle, int32_t argument, ResultsLog* log) {
    VADBody body, reply;
    body.WriteInt64(handle.HandleId());
    body.WriteInt32(argument);
    const bool sent = VADRequest(kVADRevertAsset, body, reply, log);
    if (handle.record_)
        handle.record_->pathKnown = false;
    bool ok = false;
    if (sent)
        reply.ReadBool(ok, false);
    return ok;
}

bool VADDeleteAsset(const KUID& kuid, bool flag, ResultsLog* log) {
    VADBody body, reply;
    kuid.WriteToStream(body);
    body.WriteBool(flag);
    if (!VADRequest(kVADDeleteAsset, body, reply, log))
        return false;
    bool ok;
    reply.ReadBool(ok, false);
    // As after a commit, the asset's spec is removed from the factory table.
    if (ok)
        GZSpecFactory::RemoveFromTable(kuid);
    return ok;
}

// Lists.

bool VADGetDependencyLists(const std::vector<KUID>& kuids, std::vector<KUID>& out) {
    VADBody body, reply;
    // Body is the KUID count followed by the KUIDs; the answer for all of them comes back as one
    // list.
    body.WriteInt32(static_cast<int32_t>(kuids.size()));
    for (const KUID& kuid : kuids)
        kuid.WriteToStream(body);
    // AppendKUIDs runs only after the request succeeded, so out is untouched when the daemon
    // cannot be asked.
    return VADRequest(kVADGetDependencyLists, body, reply) && AppendKUIDs(reply, out);
}

bool VADGetDependencyList(const KUID& kuid, std::vector<KUID>& out) {
    return VADGetDependencyLists(std::vector<KUID>{kuid}, out);
}

bool VADGetObsoletedAssets(const KUID& kuid, std::vector<KUID>& out) {
    VADBody reply;
    return AskAboutKUID(kVADGetObsoletedAssets, kuid, reply) && AppendKUIDs(reply, out);
}

bool VADFindAssets(const VADFilterElement* filter, std::vector<KUID>& out) {
    VADBody body, reply;
    // The serialized filter tree is the whole body.
    WriteFilterElement(body, filter);
    return VADRequest(kVADFindAssets, body, reply) && AppendKUIDs(reply, out);
}

// One-way notices.

void VADSetAssetFavorite(const KUID& kuid, bool favourite) {
    VADBody body;
    kuid.WriteToStream(body);
    body.WriteBool(favourite);
    // VADPost carries no reply, so callers get no result for this or the other notices.
    VADPost(kVADSetAssetFavorite, body);
}

void VADSetAssetKeywords(const KUID& kuid, const Nimb::String& keywords) {
    VADBody body;
    kuid.WriteToStream(body);
    body.WriteString(keywords);
    VADPost(kVADSetAssetKeywords, body);
}

void VADReportMissingConfig(const KUID& kuid) {
    VADBody body;
    kuid.WriteToStream(body);
    VADPost(kVADReportMissingConfig, body);
}

void VADNotifyPatcherRepairDone() {
    VADBody body;
    VADPost(kVADNotifyPatcherRepairDone, body);
}

// Database-wide requests.

KUID VADGenerateKUID() {
    VADBody body, reply;
    // Empty body; NULL_KUID when the request fails.
    return VADRequest(kVADGenerateKUID, body, reply) ? KUID::ReadFromStream(reply) : NULL_KUID;
}

bool VADRepairDatabase(ResultsLog* log, int32_t mode) {
    VADBody body, reply;
    body.WriteInt32(mode);
    return VADRequest(kVADRepairDatabase, body, reply, log, true);
}

bool VADGetRepairProgress(float& fraction, Nimb::String& message) {
    VADBody body, reply;
    if (!VADRequest(kVADGetRepairProgress, body, reply))
        return false;
    // Reply order is running flag, fraction, message; fraction and message keep the caller's
    // values when no reply came.
    bool running;
    reply.ReadBool(running, false);
    reply.ReadFloat(fraction, 0.0f);
    reply.ReadString(message);
    return running;
}

int32_t VADQueryNoBuiltins() {
    VADBody body, reply;
    int32_t value = 0;
    // 0 when the request fails or the reply lacks the value.
    if (VADRequest(kVADQueryNoBuiltins, body, reply, nullptr, true))
        reply.ReadInt32(value, 0);
    return value;
}

void VADRequestReady() {
    VADBody body, reply;
    // The reply is not read and a failure is not reported.
    VADRequest(kVADRequestReady, body, reply);
}

bool VADIsReady() {
    VADBody body, reply;
    bool ready = false;
    // false when the daemon cannot be asked or the reply is short.
    if (VADRequest(kVADIsReady, body, reply))
        reply.ReadBool(ready, false);
    return ready;
}

Nimb::PString VADGetInstalledBuildList() {
    VADBody body, reply;
    Nimb::PString text;
    if (VADRequest(kVADGetInstalledBuildList, body, reply))
        reply.ReadPString(text);
    return text;
}
