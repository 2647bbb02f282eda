// Content-service query, download choice and install.
#include "assetdb/content_service.h"

#include <cstdio>
#include <memory>

#include "assetdb/archive_requests.h"
#include "assetdb/asset_requests.h"
#include "assetdb/http_request.h"
#include "assetdb/request_codes.h"
#include "assetdb/service_settings.h"
#include "assetdb/transactions.h"
#include "engine/kernel/dynamic_buffer.h"
#include "foundation/data/results_log.h"
#include "foundation/data/tbuffer.h"

namespace {

// More entries than any search returns; a reply claiming more is damaged.
constexpr int32_t kMaxEntries = 100000;

// CrateportSearchURL places the KUID's short string between kSearchPath, which ends in the open
// SearchCriteria= value, and kSearchTail, which adds the remaining query parameters.
const char kSearchPath[] = "/velmar/CRPT_Search_Text.php?Banners=1&SearchCriteria=";
const char kSearchTail[] = "&textsearchID=1&DependencyLevel=5";

// Does nothing without a log. With a KUID, the KUID's tag string goes in a field named ASSETID,
// which the texts refer to as $(assetid). Without one, no field list is passed at all.
void Error(ResultsLog* log, const char* text, const KUID* kuid) {
    if (!log)
        return;
    std::vector<ResultField> fields;
    if (kuid)
        fields.push_back({Nimb::PString("ASSETID"), kuid->GetTagString()});
    log->AddMessage(ResultsLog::kError, VelmarPropertyRef(), Nimb::String(text),
                    kuid ? &fields : nullptr);
}

// Reply entries are named by their decimal index ("0", "1", ...). Sixteen bytes hold any int32
// with its sign and terminator. A name that is absent gives back a soup with no tags.
Soup Entry(const Soup& reply, int32_t index) {
    char name[16];
    std::snprintf(name, sizeof name, "%d", index);
    return reply.GetNamedSoup(TagName(name));
}

// A linear scan by latestVersion. It keeps one download per version across repeated calls on the
// same list and within one reply.
bool Listed(const CrateportSearchList& list, const KUID& kuid) {
    for (auto it = list.Begin(); !it.IsEnd(); it.Next())
        if (it->latestVersion == kuid)
            return true;
    return false;
}

// Releases the request with Release(true) on every path out of a scope, the early returns
// included.
struct TransferDeleter {
    void operator()(VADHttpRequest* r) const {
        if (r)
            r->Release(true);
    }
};
using Transfer = std::unique_ptr<VADHttpRequest, TransferDeleter>;

}  // namespace

std::string CrateportSearchURL(const KUID& kuid) {
    // Built by joining rather than into a fixed buffer: the host is a setting
    // of any length.
    std::string out = "https://";
    out += VADContentServiceHost().c_str();
    out += kSearchPath;
    out += kuid.GetShortString().Text();
    out += kSearchTail;
    return out;
}

// The request is an int32 count followed by, for each entry, its requires KUID, its latest KUID
// and an int32 size. The answer is an int32 count m followed by m int32 indices into the reply's
// entries. Each chosen entry is appended to the list unless its latest version is already there.
void VADSelectCrateportDownloads(const Soup& reply, CrateportSearchList& list) {
    if (reply.IsNull() || reply.HasNamedTag(TagName("none")))
        return;
    TBuffer request(new Nimb::DynamicBuffer(0, 512), true);
    TBuffer answer(new Nimb::DynamicBuffer(0, 512), true);
    // A placeholder count, overwritten at offset 0 once the loop knows how many entries there are.
    request.WriteInt32(0);
    int32_t n = 0;
    // Entries are taken in index order up to the first missing one. With entries "0", "1" and "3",
    // n ends at 2 and entry "3" is never sent.
    for (;; ++n) {
        Soup e = Entry(reply, n);
        if (e.CountTags() == 0)
            break;
        e.GetNamedKUID(TagName("requires"), NULL_KUID).WriteToStream(request);
        e.GetNamedKUID(TagName("latest-version"), NULL_KUID).WriteToStream(request);
        request.WriteInt32(e.GetNamedInt(TagName("latest-version-size"), 0));
    }
    request.WriteUInt32At(0, uint32_t(n));
    request.Seek(0, 0);
    if (!VADTransact(kVADSelectDownloads, request, answer, nullptr, nullptr, false))
        return;
    answer.Seek(0, 0);
    int32_t m = 0;
    answer.ReadInt32(m, 0);
    // A negative or oversized count rejects the whole answer, so nothing is added to the list.
    if (m < 0 || m > kMaxEntries)
        return;
    for (int32_t i = 0; i < m; ++i) {
        int32_t index = 0;
        answer.ReadInt32(index, 0);
        // An index that names no entry yields an empty soup. Its KUIDs then fall back to NULL_KUID
        // and its size to 0.
        Soup e = Entry(reply, index);
        const KUID latest = e.GetNamedKUID(TagName("latest-version"), NULL_KUID);
        if (Listed(list, latest))
            continue;
        CrateportSearchResult r;
        r.requiresKUID = e.GetNamedKUID(TagName("requires"), NULL_KUID);
        r.latestVersion = latest;
        r.downloadURL.Parse(e.GetNamedText(TagName("latest-version-path")).c_str());
        r.size = e.GetNamedInt(TagName("latest-version-size"), 0);
        r.bannerURL.Parse(e.GetNamedText(TagName("banner-uri")).c_str());
        r.assetName = e.GetNamedString(TagName("asset-name"));
        r.result = e.GetNamedString(TagName("result"));
        list.PushBack(r);
    }
}

// Returns false when there is no HTTP service or the resolved version is already local. Otherwise
// it searches, lets the daemon choose downloads, and downloads and installs each one. The result
// is true if any archive install returned nonzero, even if others failed.
bool VADInstallFromCrateport(const KUID& requested, ResultsLog* log) {
    if (!VADHttpServiceExists())
        return false;
    const KUID kuid = VADResolveAssetVersion(requested);
    if (VADIsAssetLocal(kuid))
        return false;

    ParsedURL url;
    url.Parse(CrateportSearchURL(kuid).c_str());
    CrateportSearchList list;
    {
        Transfer search(VADHttpRequest::Start(url, 2, -1));
        if (!search)
            return false;
        // A transfer that never reports done is treated as one without a file.
        search->WaitUntilDone();
        VADHttpRequest::Status status;
        search->GetStatus(status);
        // An empty localPath means the search produced no file to parse.
        if (!search->IsDone() || status.localPath.IsEmpty()) {
            // A version the daemon could not resolve names the one asked for.
            Error(log, "Failed to query CRP for $(assetid)",
                  kuid == NULL_KUID ? &requested : &kuid);
            return false;
        }
        Soup reply;
        reply.LoadFromFile(status.text.IsEmpty() ? nullptr : status.text.c_str(),
                           status.localPath.c_str(), "txt", false);
        // The block's scope releases the search transfer before any download starts.
        VADSelectCrateportDownloads(reply, list);
    }

    bool installed = false;
    for (auto it = list.Begin(); !it.IsEnd(); it.Next()) {
        const CrateportSearchResult& r = *it;
        // Skips results whose download URL has no scheme or no host, and versions that are now
        // local, for example ones an earlier archive in this loop installed.
        if (!r.downloadURL.scheme[0] || !r.downloadURL.host[0] || VADIsAssetLocal(r.latestVersion))
            continue;
        ParsedURL download;
        download.Parse(r.downloadURL.ToString().c_str());
        Transfer transfer(VADHttpRequest::Start(download, 0, -1));
        if (!transfer)
            continue;
        transfer->WaitUntilDone();
        Nimb::FilePath path;
        Nimb::PString text;
        if (!transfer->IsDone() || !transfer->GetResult(path, text)) {
            Error(log, "Failed to resolve download path for $(assetid)", &r.latestVersion);
        } else if (!text.IsEmpty()) {
            Error(log, "Internal error: GetFilePath returned archive", nullptr);
        } else {
            // Gives VADInstallArchive a log of its own when the caller passed none.
            ResultsLog temporary;
            bool ok = false;
            if (VADInstallArchive(Nimb::String(path.c_str()), log ? log : &temporary, 6, ok,
                                  nullptr) != 0)
                installed = true;
        }
    }
    return installed;
}

// The request is the database name followed by the folder. The reply is a single bool. A failed
// transaction returns false, and so does a reply whose bool was false.
bool VADCheckAssetFolder(const Nimb::PString& database, const Nimb::String& folder,
                         ResultsLog* log) {
    TBuffer request(new Nimb::DynamicBuffer(0, 512), true);
    TBuffer reply(new Nimb::DynamicBuffer(0, 512), true);
    request.WritePString(database);
    request.WriteString(folder, true);
    request.Seek(0, 0);
    if (!VADTransact(kVADCheckAssetFolder, request, reply, nullptr, log, false))
        return false;
    reply.Seek(0, 0);
    bool ok = false;
    reply.ReadBool(ok, false);
    return ok;
}
