// Validation on the main thread and the archive file of the command host.
#include "util/host_archive.h"

#include <algorithm>
#include <cstring>

#include "assetdb/archive_requests.h"
#include "assetdb/interface_text.h"
#include "engine/kernel/thread.h"
#include "foundation/data/results_log.h"
#include "foundation/data/tfile.h"
#include "foundation/workers/cx_callback.h"
#include "foundation/workers/worker_pool.h"
#include "specs/asset_validation.h"
#include "tags/binary_format.h"
#include "tags/cdp_archive.h"

namespace {

// Main thread only, synchronous.
constexpr uint32_t kValidateCallFlags = 7;
constexpr unsigned kFileWrite = 0x101;
constexpr unsigned kFileRead = 0x20;
constexpr size_t kCopyStep = 1 << 16;

struct ValidateAssetTask {
    const Nimb::PString* database = nullptr;
    const std::string* folder = nullptr;
    ResultsLog* log = nullptr;
    bool result = false;
    uint32_t callingThread = 0;

    void Execute(void*) { result = ValidateAssetConfigAtPath(*log, *folder); }

    bool Run() {
        TCXCallback callback(
            TCXCallbackCPPVoidPtr<ValidateAssetTask>::Create(this, &ValidateAssetTask::Execute));
        VelmarWorker::Instance().Call(nullptr, callback, kValidateCallFlags);
        return result;
    }
};

int32_t FloatBits(float value) {
    int32_t bits;
    std::memcpy(&bits, &value, sizeof bits);
    return bits;
}

void AddText(ResultsLog& log, const char* key, const std::vector<ResultField>* fields = nullptr) {
    log.AddMessage(ResultsLog::kError, VelmarPropertyRef(), GetInterfaceText(Nimb::PString(key)),
                   fields);
}

void RemoveAll(std::vector<KUID>& kuids, const KUID& kuid) {
    kuids.erase(std::remove(kuids.begin(), kuids.end(), kuid), kuids.end());
}

}  // namespace

KUID InstallArchiveEntryThroughDaemon(CDPAsset& entry, ResultsLog& log, int32_t mode) {
    bool committed = false;
    return VADInstallAssetWithPrompts(entry, log, mode, committed);
}

bool CommandHostValidate(const Nimb::PString& database, const std::string& folder,
                         ResultsLog& log) {
    ValidateAssetTask task;
    task.database = &database;
    task.folder = &folder;
    task.log = &log;
    task.callingThread = Nimb::Thread::GetCurrentId();
    return task.Run();
}

bool CommandHostSaveArchive(const std::vector<KUID>& kuids, TStream& out, ResultsLog& log) {
    bool allSaved = true;
    for (const KUID& kuid : kuids) {
        CDPAsset entry = VADGetAssetArchive(kuid, &log, 0);
        if (entry.GetSoup().GetNamedKUID(CDPTags::Kuid, NULL_KUID) == NULL_KUID) {
            allSaved = false;
            continue;
        }
        kuid.WriteToStream(out);
        const int64_t endField = out.BeginSizedBlock();
        if (!WriteBinarySoup(entry.GetSoup(), out))
            allSaved = false;
        out.WriteUInt32At(endField, static_cast<uint32_t>(out.Tell()));
    }
    NULL_KUID.WriteToStream(out);
    return allSaved;
}

bool CommandHostWriteArchive(int32_t stamp, const std::string& path, const std::vector<KUID>& kuids,
                             ResultsLog& log) {
    TFile file(nullptr, path.c_str(), kFileWrite);
    file.WriteInt32(kArchiveMagic);
    file.WriteInt32(kArchiveFormat);
    file.WriteInt32(FloatBits(kArchiveProtocolVersion));
    const int64_t lengthField = file.BeginSizedBlock();
    file.WriteInt32(stamp);
    bool ok = CommandHostSaveArchive(kuids, file, log);
    file.WriteUInt32At(lengthField, static_cast<uint32_t>(file.Tell()));
    // A file that did not reach the disk in full holds no asset the daemon
    // may count on.
    ok = ok && file.IsOpen() && file.GetError() == 0;
    file.Close();
    return ok;
}

namespace {

// Checks the archive's header against the file's size and the expected
// stamp; false, with the message, when the archive cannot be installed.
bool ReadArchiveHeader(TFile& file, int64_t size, int32_t stamp, ResultsLog& log,
                       bool& sameProtocol) {
    int32_t magic = 0;
    int32_t format = -1;
    file.ReadInt32(magic, 0);
    file.ReadInt32(format, -1);
    if (format != 0 && format != 1) {
        const std::vector<ResultField> fields{
            {Nimb::PString("VERSION"), Nimb::PString(std::to_string(format).c_str())}};
        AddText(log, "$vad_archive_version", &fields);
        return false;
    }
    if (format == 1) {
        float version = 0.0f;
        file.ReadFloat(version, 0.0f);
        // The protocol matches when the version times 100 (plus 0.1) cuts to
        // the tool's protocol version; compared as a range, since the file's
        // float may be anything.
        const double scaled = version * 100.0 + 0.1;
        sameProtocol = scaled >= kVADProtocolVersion && scaled < kVADProtocolVersion + 1;
    }
    int32_t length = 0;
    int32_t fileStamp = 0;
    file.ReadInt32(length, 0);
    file.ReadInt32(fileStamp, 0);
    if (magic != kArchiveMagic || static_cast<uint32_t>(length) != static_cast<uint64_t>(size) ||
        fileStamp != stamp) {
        AddText(log, "$vad_archive_unreadable");
        return false;
    }
    return true;
}

// Reads one entry's end offset and its body (kept only when wanted); false
// when the offset or the body does not fit the file.
bool ReadEntryBody(TFile& file, int64_t size, bool wanted, std::string& body) {
    int32_t end = 0;
    file.ReadInt32(end, 0);
    const int64_t start = file.Tell();
    // Every entry must move the reader forward and stay inside the file;
    // an end offset that points back would loop for ever.
    // (A short read of the end offset gives 0, which fails here too.)
    if (static_cast<uint32_t>(end) < static_cast<uint64_t>(start) ||
        static_cast<uint32_t>(end) > static_cast<uint64_t>(size))
        return false;
    size_t left = static_cast<uint32_t>(end) - static_cast<size_t>(start);
    body.clear();
    while (left > 0) {
        const size_t step = std::min(left, kCopyStep);
        const size_t at = body.size();
        body.resize(at + step);
        if (file.ReadBytes(body.data() + at, step) != step)
            break;
        left -= step;
        if (!wanted)
            body.clear();
    }
    return left == 0;
}

}  // namespace

bool CommandHostInstallArchive(int32_t stamp, std::vector<KUID>& kuids, const std::string& path,
                               ResultsLog& log, ArchiveEntryInstaller install) {
    TFile file(nullptr, path.c_str(), kFileRead);
    int64_t size = 0;
    if (file.IsOpen()) {
        file.Seek(0, TStream::kFromEnd);
        size = file.Tell();
        file.Seek(0, TStream::kFromStart);
    }
    bool sameProtocol = false;
    if (!ReadArchiveHeader(file, size, stamp, log, sameProtocol)) {
        file.Close();
        return false;
    }
    const int32_t mode = sameProtocol ? kArchiveInstallMatched : kArchiveInstallOther;
    std::string body;
    for (;;) {
        const KUID kuid = KUID::ReadFromStream(file);
        if (kuid == NULL_KUID)
            break;
        const bool wanted = std::find(kuids.begin(), kuids.end(), kuid) != kuids.end();
        if (!ReadEntryBody(file, size, wanted, body)) {
            AddText(log, "$vad_archive_unreadable");
            file.Close();
            return false;
        }
        if (!wanted)
            continue;
        Soup tree;
        ReadBinarySoup(tree, reinterpret_cast<const uint8_t*>(body.data()), body.size());
        CDPAsset entry(tree);
        if (tree.IsNull() || tree.GetNamedKUID(CDPTags::Kuid, NULL_KUID) != kuid)
            continue;
        if (install(entry, log, mode) != NULL_KUID)
            RemoveAll(kuids, kuid);
    }
    file.Close();
    return true;
}
