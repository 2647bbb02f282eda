// Archive, install and export requests, and the client-side install of one
// package entry.
#include "assetdb/archive_requests.h"

#include "assetdb/asset_info.h"
#include "assetdb/asset_requests.h"
#include "assetdb/category_codes.h"
#include "assetdb/interface_text.h"
#include "assetdb/request_codes.h"
#include "assetdb/transactions.h"
#include "engine/kernel/dynamic_buffer.h"
#include "foundation/data/file_utils.h"
#include "foundation/data/results_log.h"
#include "foundation/data/tbuffer.h"
#include "tags/cdp_export.h"

namespace {

struct Body {
    TBuffer request{new Nimb::DynamicBuffer(0, 512), true};
    TBuffer reply{new Nimb::DynamicBuffer(0, 512), true};

    // Rewinds the request before sending so the whole written body goes out, and rewinds the reply
    // after success so callers read it from the start; false when the transaction fails, with the
    // reply left unread.
    bool Send(int32_t code, VADPromptHandler* handler, ResultsLog* log) {
        request.Seek(0, 0);
        if (!VADTransact(code, request, reply, handler, log, false))
            return false;
        reply.Seek(0, 0);
        return true;
    }
};

// Adds one message under an interface-text key, with the KUID in tag form as ASSET_KUID and, when
// given, the reason as REASON_TEXT; the message is tied to the asset through an asset-id property.
void Report(ResultsLog& log, int32_t severity, const char* key, const KUID& kuid,
            const char* reason = nullptr) {
    std::vector<ResultField> fields{{Nimb::PString("ASSET_KUID"), kuid.GetTagString()}};
    if (reason)
        fields.push_back({Nimb::PString("REASON_TEXT"), Nimb::PString(reason)});
    VelmarPropertyRef property =
        VelmarPropertyRef::Adopt(new VelmarPropertyAssetID(Nimb::PString(), kuid));
    log.AddMessage(severity, property, GetInterfaceText(Nimb::PString(key)), &fields);
}

}  // namespace

KUID VADInstallFromPath(const Nimb::String& folder, ResultsLog* log, int32_t flags, bool& ok,
                        VADPromptHandler* handler) {
    KUID result = NULL_KUID;
    Body b;
    b.request.WriteString(folder, true);
    b.request.WriteInt32(flags);
    // Tells the daemon whether this side has a prompt handler to answer its questions.
    b.request.WriteBool(handler != nullptr);
    // With no reply, result stays NULL_KUID and ok is left as the caller passed it.
    if (b.Send(kVADInstallFromPath, handler, log)) {
        b.reply.ReadKUID(result);
        b.reply.ReadBool(ok, false);
    }
    return result;
}

int32_t VADInstallArchive(const Nimb::String& path, ResultsLog* log, int32_t flags, bool& ok,
                          VADPromptHandler* handler) {
    // ok is cleared first so a failed send reports false; a short reply also leaves it false,
    // since false is the read default.
    ok = false;
    Body b;
    b.request.WriteString(path, true);
    b.request.WriteInt32(flags);
    b.request.WriteBool(handler != nullptr);
    if (!b.Send(kVADInstallArchive, handler, log))
        return 0;
    int32_t count = 0;
    b.reply.ReadInt32(count, 0);
    b.reply.ReadBool(ok, false);
    return count;
}

CDPAsset VADGetAssetArchive(const KUID& kuid, ResultsLog* log, int32_t mode) {
    CDPAsset entry;
    entry.Init();
    Body b;
    kuid.WriteToStream(b.request);
    b.request.WriteInt32(mode);
    // With no reply the entry is only what Init made; otherwise it is rebuilt from the tag tree in
    // the reply, with local files allowed.
    if (b.Send(kVADGetAssetArchive, nullptr, log)) {
        Soup tree;
        LoadSoupFromBinaryBuffer(tree, b.reply);
        entry = CDPAsset(tree);
        entry.AllowLocalFiles(true);
    }
    return entry;
}

bool VADExportPackage(const Nimb::String& textureFormats, const Nimb::String& packagePath,
                      const std::vector<Nimb::PString>& dependencyPackages, const KUIDList& kuids,
                      ResultsLog* log) {
    Body b;
    b.request.WriteString(textureFormats, true);
    b.request.WriteString(packagePath, true);
    // Each list goes out as an int32 count and then its items: dependency package names first,
    // then KUIDs.
    b.request.WriteInt32(static_cast<int32_t>(dependencyPackages.size()));
    for (const auto& name : dependencyPackages)
        b.request.WriteString(name.c_str(), true);
    b.request.WriteInt32(kuids.Count());
    for (auto it = kuids.Begin(); !it.IsEnd(); it.Next())
        it->WriteToStream(b.request);
    if (!b.Send(kVADExportPackage, nullptr, log))
        return false;
    bool ok = false;
    b.reply.ReadBool(ok, false);
    return ok;
}

KUID VADInstallAssetWithPrompts(CDPAsset& entry, ResultsLog& log, int32_t flags, bool& committed) {
    Soup files = entry.GetFiles();
    // The caller's checksum bit is discarded; it is set again only when the entry's files pass
    // verification.
    flags &= ~kVADInstallChecksumOk;
    if (entry.VerifyFilesChecksum())
        flags |= kVADInstallChecksumOk;
    const KUID kuid = entry.GetSoup().GetNamedKUID(CDPTags::Kuid, NULL_KUID);

    VADAssetInfo info;
    VADGetAssetInfo(kuid, info, -1);
    const bool exists = info.valid;
    // A local asset loses the commit flag, so it is written with config.txt and left uncommitted.
    const bool local = exists && (info.flagsA & VADAssetInfo::kLocal);
    Soup config = entry.MakeInstallConfig();
    const Nimb::String name = AssetDisplayNameFromConfig(config);
    if (local)
        flags &= ~kVADInstallCommit;

    // An existing asset is opened for edit; a new one is created under the display name taken from
    // the install config.
    VADAssetAccess handle =
        exists ? VADOpenAsset(kuid, true, nullptr) : VADCreateAsset(kuid, name, 0);
    if (!handle.IsValid()) {
        Report(log, 3, "$vad_write_error", kuid);
        return NULL_KUID;
    }
    Nimb::PString database;
    Nimb::FilePath folder;
    if (!handle.GetPath(database, folder) || folder.IsEmpty()) {
        Report(log, 3, "$vad_write_error", kuid);
        return NULL_KUID;
    }
    // A local asset's folder is deleted and recreated, so no old files remain beside the new ones.
    if (local) {
        if (!DeletePath(folder, database)) {
            Report(log, 3, "$vad_overwrite_error", kuid);
            return NULL_KUID;
        }
        CreateFolder(folder, database);
    }
    Nimb::PString error = ExportFileTree(files, database, folder.c_str(), entry.GetCompression(),
                                         &log, entry.LocalFilesAllowed());
    if (error.IsEmpty()) {
        Nimb::FilePath target(folder);
        target.AddPath((flags & kVADInstallCommit) ? "config.chump" : "config.txt");
        // An asset without its configuration is not installed: report it as a
        // failed install instead of committing a broken asset.
        std::string why;
        if (!config.SaveToFile(database.IsEmpty() ? nullptr : database.c_str(), target.c_str(), "",
                               &why))
            error = Nimb::PString("Unable to write content files to disk");
    }
    // A failed file export or config write reverts the handle and ends with NULL_KUID.
    if (!error.IsEmpty()) {
        Report(log, 3, "$vad_failed_install", kuid, error.c_str());
        VADRevertAsset(handle, 1, nullptr);
        return NULL_KUID;
    }
    if (flags & kVADInstallCommit) {
        // Mode is 6 when checksums passed plus 8 for kVADInstallCommitFlag8: both give 14, neither
        // gives 0.
        const int32_t mode =
            ((flags & kVADInstallChecksumOk) ? 6 : 0) + ((flags & kVADInstallCommitFlag8) ? 8 : 0);
        // A failed commit returns NULL_KUID with no log entry from here; committed holds whatever
        // the commit reported.
        if (!VADCommitAsset(handle, mode, &log, committed))
            return NULL_KUID;
    }
    handle.Release();
    // Only a successful install marks the asset a favorite and logs $vad_installed at severity 4.
    VADSetAssetFavorite(kuid, true);
    Report(log, 4, "$vad_installed", kuid);
    return kuid;
}
