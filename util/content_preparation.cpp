// The crpparse, crpparsefolder and crpdeleteall commands.
#include "util/content_preparation.h"

#include <charconv>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <thread>
#include <vector>

#include "assetdb/archive_requests.h"
#include "assetdb/asset_filter.h"
#include "assetdb/asset_info.h"
#include "assetdb/asset_requests.h"
#include "assetdb/category_codes.h"
#include "assetdb/content_service.h"
#include "assetdb/daemon_link.h"
#include "assetdb/http_request.h"
#include "assetdb/interface_text.h"
#include "engine/image_file.h"
#include "engine/image_writer.h"
#include "engine/kernel/ascii.h"
#include "engine/kernel/file.h"
#include "engine/kernel/file_find.h"
#include "foundation/data/file_utils.h"
#include "foundation/data/kuid_list.h"
#include "foundation/data/property.h"
#include "foundation/data/results_log.h"
#include "foundation/workers/worker_pool.h"
#include "tags/cdp_archive.h"
#include "tags/cdp_export.h"
#include "util/asset_parse_root.h"
#include "util/command_table.h"
#include "util/sql_export.h"
#include "util/status_commands.h"
#include "util/tool_context.h"

namespace {

constexpr int64_t kReadyPollMs = 50;
constexpr int32_t kInstallFlags = 6;
constexpr int32_t kArchiveMode = 3;
constexpr int32_t kThumbnailSize = 240;
// The worker pool's exclusion mask of the main thread.
constexpr uint32_t kMainThreadMask = 16;

// Null means batches go to WriteSQLBatch; SetSQLBatchWriterForTest sets another writer for every
// later WriteBatch call.
SQLBatchWriter gBatchWriter = nullptr;

void WriteBatch(const Soup& batch, uint32_t index) {
    if (gBatchWriter)
        gBatchWriter(batch, index);
    else
        WriteSQLBatch(batch, index);
}

// The new property is handed to the reference through Adopt, which then owns it.
VelmarPropertyRef AssetIDProperty(const KUID& kuid) {
    return VelmarPropertyRef::Adopt(new VelmarPropertyAssetID(Nimb::PString("AssetID"), kuid));
}

void AddText(ResultsLog& log, int32_t severity, const std::string& text,
             const VelmarPropertyRef& property = VelmarPropertyRef()) {
    // The length is passed along with the text, so the message takes exactly the string's bytes.
    log.AddMessage(severity, property, Nimb::String(text.c_str(), text.size()));
}

std::string Text(const Nimb::String& text) { return std::string(text.Text(), text.Length()); }

// The folder part of a path, without its final separator; "." for none.
std::string FolderOf(const std::string& path) {
    const size_t slash = path.find_last_of("/\\");
    if (slash == std::string::npos)
        return ".";
    return slash == 0 ? "/" : path.substr(0, slash);
}

// No separator is doubled: "a/" and "a" both join with "x" to "a/x". An empty folder gives "/x".
std::string JoinPath(const std::string& folder, const std::string& name) {
    if (!folder.empty() && (folder.back() == '/' || folder.back() == '\\'))
        return folder + name;
    return folder + "/" + name;
}

// The extension is the text after the last dot, lowered, and empty when there is no dot or the
// last '/' comes after it: "x/thumb.JPG" gives "jpg" and "a.b/c" gives "". Backslashes are not
// checked.
std::string LowerExtension(const char* path) {
    const char* dot = std::strrchr(path, '.');
    const char* slash = std::strrchr(path, '/');
    if (!dot || (slash && slash > dot))
        return std::string();
    return Nimb::AsciiLowered(dot + 1);
}

// Waits for the daemon's ready answer, keeping the main thread's queue
// running. False when the link ends first: the wait would never end.
bool WaitUntilDaemonReady() {
    // The ready request is sent once, then checked every 50 milliseconds. When the exclusion mask
    // equals the main thread's, the wait also runs queued main-thread work; any other thread just
    // sleeps.
    VADRequestReady();
    while (!VADIsReady()) {
        if (!VADIsConnected())
            return false;
        if (VelmarWorker::ThreadExclusionMask() == kMainThreadMask) {
            VelmarWorker::Instance().WaitForMainThreadWork(kReadyPollMs);
            PumpMainThread();
        } else {
            std::this_thread::sleep_for(std::chrono::milliseconds(kReadyPollMs));
        }
    }
    return true;
}

// The package file of one asset through the daemon's archive entry; the
// write's error text, empty on success.
Nimb::PString SaveAssetPackage(const KUID& kuid, const std::string& path, ResultsLog& log) {
    // A null archive entry is replaced by an initialised one, so a package is still written. The
    // checksums are refreshed before the entry is added, and Write runs only when AddAsset gave no
    // error.
    CDPAsset entry = VADGetAssetArchive(kuid, &log, kArchiveMode);
    if (entry.IsNull())
        entry.Init();
    entry.UpdateFilesChecksum();
    CDPArchive package;
    Nimb::PString error = package.AddAsset(entry);
    if (error.IsEmpty())
        error = package.Write(path);
    return error;
}

// Decodes a bmp or tga thumbnail of the daemon and saves it at target.
bool ConvertThumbnail(const Nimb::PString& database, const Nimb::FilePath& image,
                      const std::string& target) {
    // The whole file must be read at once: its size must be positive and no larger than the image
    // limit, and a short read counts as failure. Any failure, in reading, decoding or saving,
    // gives false.
    Nimb::File file;
    if (file.Open(database.IsEmpty() ? nullptr : database.c_str(), image.c_str(),
                  Nimb::File::kReadPlain, 0) < 0)
        return false;
    const int64_t size = file.Size();
    std::vector<uint8_t> bytes;
    bool ok = size > 0 && uint64_t(size) <= Nimb::kMaxImageFileBytes;
    if (ok) {
        bytes.resize(size_t(size));
        ok = file.Read(bytes.data(), unsigned(size)) == unsigned(size);
    }
    (void)file.Close();  // read only: nothing is lost on a failed close
    if (!ok)
        return false;
    std::unique_ptr<Nimb::Bitmap> bitmap = Nimb::DecodeImage(bytes.data(), bytes.size(), nullptr);
    return bitmap && Nimb::SaveImageFile(*bitmap, target.c_str(), nullptr);
}

// The choice follows the extension of the daemon's thumbnail: jpg and jpeg are copied unchanged,
// bmp and tga are decoded and saved again, and anything else falls back to the package's own
// thumbnail when it has one. Every failure is ignored.
void WriteThumbnail(const KUID& kuid, const OCSRawData& packageThumbnail,
                    const std::string& target) {
    Nimb::PString database;
    Nimb::FilePath image;
    Nimb::String text;
    VADGetAssetThumbnail(kuid, kThumbnailSize, database, image, text);
    const std::string extension = LowerExtension(image.c_str());
    if (extension == "jpg" || extension == "jpeg") {
        (void)CopyFileWithReport(database, image, Nimb::PString(), Nimb::FilePath(target.c_str()),
                                 0, nullptr);
    } else if (extension == "bmp" || extension == "tga") {
        (void)ConvertThumbnail(database, image, target);
    } else if (packageThumbnail.size() > 0) {
        (void)WriteThumbnailData(packageThumbnail, target);
    }
}

// The description lines of one installed asset; the package and thumbnail
// are written between "Obsoletes" and "kind", as the intake expects.
void DescribeAsset(const KUID& kuid, const std::string& outputBase,
                   const OCSRawData& packageThumbnail, ResultsLog& log) {
    VADAssetInfo info;
    VADGetAssetInfo(kuid, info, kVADInfoAll);
    char build[64];
    // The build value is printed with one decimal, so 3.5 gives "3.5".
    std::snprintf(build, sizeof build, "Velmar-build: %.1f", double(info.floatValue));
    std::vector<KUID> dependencies, obsoletes;
    VADGetDependencyList(kuid, dependencies);
    VADGetObsoletedAssets(kuid, obsoletes);

    AddText(log, ResultsLog::kNote, "Name: " + Text(EscapeDescriptionText(info.name.Text())));
    AddText(log, ResultsLog::kNote,
            "Description: " + Text(EscapeDescriptionText(VADGetAssetDescription(kuid).Text())));
    AddText(log, ResultsLog::kNote, build);
    AddText(log, ResultsLog::kNote, "Dependencies: " + Text(JoinKUIDTags(dependencies)));
    AddText(log, ResultsLog::kNote, "Obsoletes: " + Text(JoinKUIDTags(obsoletes)));

    (void)WriteAssetPackage(kuid, outputBase + ".cdp", log);
    WriteThumbnail(kuid, packageThumbnail, outputBase + ".jpg");

    const Soup config = VADGetAssetConfig(kuid);
    Nimb::String categories;
    MergeCategoryCodes(config.GetNamedText(TagName("category-class")).c_str(),
                       config.GetNamedText(TagName("custom-category-list")).c_str(), "#",
                       categories);
    AddText(log, ResultsLog::kNote, "kind: " + config.GetNamedText(TagName("kind")));
    // An asset without an "alias" tag shows the NULL KUID's tag text here.
    AddText(log, ResultsLog::kNote,
            std::string("alias-kuid: ") +
                config.GetNamedKUID(TagName("alias"), NULL_KUID).GetTagString().c_str());
    AddText(log, ResultsLog::kNote,
            "category-region: " + Text(EscapeDescriptionText(info.region.Text())));
    AddText(log, ResultsLog::kNote,
            "category-era: " + Text(EscapeDescriptionText(info.era.Text())));
    AddText(log, ResultsLog::kNote,
            "category-class: " + Text(EscapeDescriptionText(categories.Text())));
}

// "%d_%d_%d.cdp" for a positive user id with a version, else "%d_%d.cdp".
std::string IngestPackageName(const KUID& kuid) {
    char name[64];
    if (kuid.userId > 0 && kuid.version != 0)
        std::snprintf(name, sizeof name, "%d_%d_%d.cdp", kuid.userId, kuid.contentId, kuid.version);
    else
        std::snprintf(name, sizeof name, "%d_%d.cdp", kuid.userId, kuid.contentId);
    return name;
}

// The download-service flag is tested first, so an asset that is both shown that way and faulty
// goes to "CRP".
const char* StatusFolderOf(const VADAssetInfo& info) {
    if (info.flagsA & VADAssetInfo::kShownAsD)
        return "CRP";  // on the download service
    if (info.flagsB & VADAssetInfo::kFaulty)
        return "Faulty";
    return "VELMAR2010-Builtin";
}

// Exists reports an existing file with 0 here, not with true.
bool FileExists(const std::string& path) { return Nimb::File::Exists(path.c_str()) == 0; }

}  // namespace

// CR LF and LF CR each become one "\n" of two characters, while CR CR becomes two; a backslash is
// doubled so that an escape can be told from literal text. A null text gives an empty string.
Nimb::String EscapeDescriptionText(const char* text) {
    std::string out;
    if (!text)
        return Nimb::String();
    for (const char* p = text; *p; ++p) {
        if (*p == '\r' || *p == '\n') {
            // A pair of different line ends is one line end.
            if ((p[1] == '\r' || p[1] == '\n') && p[1] != *p)
                ++p;
            out += "\\n";
        } else if (*p == '\\') {
            out += "\\\\";
        } else {
            out += *p;
        }
    }
    return Nimb::String(out.c_str(), out.size());
}

// The tags are joined with ", " and no separator at either end; an empty list gives an empty
// string.
Nimb::String JoinKUIDTags(const std::vector<KUID>& kuids) {
    std::string out;
    for (const KUID& kuid : kuids) {
        if (!out.empty())
            out += ", ";
        out += kuid.GetTagString().c_str();
    }
    return Nimb::String(out.c_str(), out.size());
}

bool WriteAssetPackage(const KUID& kuid, const std::string& path, ResultsLog& log) {
    const Nimb::PString error = SaveAssetPackage(kuid, path, log);
    if (error.IsEmpty())
        return true;
    AddText(log, ResultsLog::kError, std::string("Unable to write asset to CDP: ") + error.c_str());
    return false;
}

// An empty error from the extraction means success.
bool WriteThumbnailData(const OCSRawData& bytes, const std::string& path) {
    return CDPExtractFile(bytes, Nimb::PString(), path.c_str(), Nimb::PString(""), nullptr)
        .IsEmpty();
}

// Nothing happens without the download service. Each round re-reads the asset's dependency list
// and tries every entry, and the loop ends after the first round in which no install succeeded.
void FetchMissingDependencies(const KUID& kuid) {
    if (!VADHttpServiceExists())
        return;
    for (bool installed = true; installed;) {
        installed = false;
        std::vector<KUID> dependencies;
        VADGetDependencyList(kuid, dependencies);
        for (const KUID& dependency : dependencies)
            if (VADInstallFromCrateport(dependency, nullptr))
                installed = true;
    }
}

bool CommandCrpParse(const std::string& packagePath, int32_t overrideValue, ResultsLog& log) {
    // Only errors added after this count trigger the rollback below, so errors already in the log
    // are not counted.
    const int32_t errors = log.GetErrorCount();
    // A daemon that disconnects before it is ready gives false with no message of its own.
    if (!WaitUntilDaemonReady())
        return false;

    CDPArchive package;
    if (!package.Open(Nimb::PString(), packagePath).IsEmpty()) {
        const std::vector<ResultField> field{
            {Nimb::PString("file_path"), Nimb::PString(packagePath.c_str())}};
        log.AddMessage(ResultsLog::kError, VelmarPropertyRef(),
                       GetInterfaceText(Nimb::PString("$vad_unreadable_cdp")), &field);
        return false;
    }
    const OCSRawData thumbnail = package.GetSoup().GetNamedRawData(TagName("thumbnail"));

    KUIDList installed;
    for (uint32_t i = 0, n = package.CountAssets(); i < n; ++i) {
        CDPAsset entry = package.GetAsset(i);
        bool committed = false;
        const KUID kuid = VADInstallAssetWithPrompts(entry, log, kInstallFlags, committed);
        // A KUID installed more than once is kept only once, and a failed install that yields the
        // NULL KUID is not kept.
        if (kuid != NULL_KUID && installed.Find(kuid).IsEnd())
            installed.PushBack(kuid);
    }

    // Any new error reverts every asset this package installed, not only the one that failed.
    if (log.GetErrorCount() > errors) {
        for (auto it = installed.Begin(); !it.IsEnd(); it.Next()) {
            VADAssetAccess handle = VADOpenAsset(*it, false, nullptr);
            (void)VADRevertAsset(handle, 0, nullptr);
        }
        AddText(log, ResultsLog::kError, "Aborted processing");
        return false;
    }

    for (auto it = installed.Begin(); !it.IsEnd(); it.Next()) {
        const std::string kind = VADGetAssetConfig(*it).GetNamedText(TagName("kind"));
        // Map and profile assets are not given missing dependencies; all other kinds are.
        if (kind != "map" && kind != "profile")
            FetchMissingDependencies(*it);
    }

    const std::string folder = FolderOf(packagePath);
    for (auto it = installed.Begin(); !it.IsEnd(); it.Next()) {
        const KUID kuid = *it;
        // The pushed AssetID is attached to the messages of status, validate and the description,
        // and each push needs its pop before the next asset.
        log.PushContextProperty(AssetIDProperty(kuid));
        (void)CommandStatus(kuid, log);
        (void)CommandValidate(kuid, overrideValue == kBuildCheckOverrideCode, log);
        // The description files go beside the package, named after the KUID's log string, for
        // example folder/<log string>.cdp and .jpg.
        DescribeAsset(kuid, JoinPath(folder, Text(kuid.GetLogString())), thumbnail, log);
        log.PopContextProperty();
    }
    return true;
}

void SetSQLBatchWriterForTest(SQLBatchWriter writer) { gBatchWriter = writer; }

bool IngestAssetFolder(const std::string& configPath, Soup& batch, uint32_t& count,
                       ResultsLog& log) {
    const std::string folder = FolderOf(configPath);
    KUID kuid;
    {
        // The install's messages go to a log that is discarded, so only the failure line below
        // reaches the caller's log.
        ResultsLog dropped;
        bool ok = false;
        kuid =
            VADInstallFromPath(Nimb::String(folder.c_str()), &dropped, kInstallFlags, ok, nullptr);
    }
    if (kuid == NULL_KUID) {
        AddText(log, ResultsLog::kError, "Failed to install asset from: " + folder);
        return false;
    }
    VADAssetInfo info;
    VADGetAssetInfo(kuid, info, kVADInfoName | kVADInfoRegionKeywordsEra | kVADInfoFaulty);
    const int32_t typeId = AssetTypeIdOf(info);
    const char* status = StatusFolderOf(info);
    // Assets placed in the "CRP" folder get no record, but their package is still saved and they
    // are still deleted. Records are stored under their running count, "0", "1" and so on, within
    // the current batch.
    if (std::strcmp(status, "CRP") != 0) {
        Soup record = BuildAssetRecord(kuid, info, typeId);
        batch.SetNamedSoup(TagName(std::to_string(count).c_str()), record);
        ++count;
    }

    const std::string output = AssetParseRoot() + status + "/" + AssetTypeFolderName(typeId) + "/";
    (void)CreateFolder(Nimb::FilePath(output.c_str()), Nimb::PString());
    const std::string packagePath = output + IngestPackageName(kuid);
    Nimb::PString error;
    {
        ResultsLog dropped;
        error = SaveAssetPackage(kuid, packagePath, dropped);
    }
    if (!error.IsEmpty()) {
        AddText(log, ResultsLog::kError, std::string("Failed to save asset cdp : ") + error.c_str(),
                AssetIDProperty(kuid));
        return false;
    }

    Nimb::PString database;
    Nimb::FilePath image;
    Nimb::String text;
    VADGetAssetThumbnail(kuid, kThumbnailSize, database, image, text);
    if (LowerExtension(image.c_str()) == "jpg") {
        // The last three characters of the package name are swapped, so "123_456.cdp" gets
        // "123_456.jpg" beside it; only a jpg thumbnail is copied.
        const std::string target = packagePath.substr(0, packagePath.size() - 3) + "jpg";
        (void)CopyFileWithReport(database, image, Nimb::PString(), Nimb::FilePath(target.c_str()),
                                 0, nullptr);
    }

    // A failed delete is logged but still counts as success, since the package was written.
    if (!VADDeleteAsset(kuid, true, nullptr))
        AddText(log, ResultsLog::kError,
                std::string("Failed to delete asset : ") + kuid.GetTagString().c_str(),
                AssetIDProperty(kuid));
    return true;
}

void WalkIngestFolder(const std::string& folder, Soup& batch, uint32_t& count, uint32_t& batchIndex,
                      ResultsLog& log, int depth) {
    // Folder links can make a tree endless.
    if (depth >= kIngestFolderDepthLimit)
        return;
    Nimb::File::Find find;
    if (!find.Open(JoinPath(folder, "*").c_str()))
        return;
    do {
        // The batch is written out when an entry is reached and the count already exceeds the
        // limit; the keys then restart at 0 under the next batch index.
        if (count > kSQLBatchLimit) {
            WriteBatch(batch, batchIndex);
            ++batchIndex;
            batch.Clear();
            count = 0;
        }
        const char* name = find.Name();
        // Names starting with '.' are skipped, including "." and "..", as are plain files. A
        // folder holding config.chump is ingested through it even when config.txt is also there,
        // and a folder with neither is searched one level deeper.
        if (name[0] == '.' || !find.IsFolder())
            continue;
        const std::string entry = JoinPath(folder, name);
        if (FileExists(JoinPath(entry, "config.chump")))
            (void)IngestAssetFolder(JoinPath(entry, "config.chump"), batch, count, log);
        else if (FileExists(JoinPath(entry, "config.txt")))
            (void)IngestAssetFolder(JoinPath(entry, "config.txt"), batch, count, log);
        else
            WalkIngestFolder(entry, batch, count, batchIndex, log, depth + 1);
    } while (find.Next());
}

void CommandCrpParseFolder(const std::string& folder, ResultsLog& log) {
    Soup batch;
    uint32_t count = 0;
    uint32_t batchIndex = 0;
    // Whatever the walk leaves unwritten is written as a final batch, but only when it holds at
    // least one record.
    WalkIngestFolder(folder, batch, count, batchIndex, log);
    if (count > 0)
        WriteBatch(batch, batchIndex);
}

bool CommandCrpDeleteAll(ResultsLog&) {
    // Every asset the Local condition finds is deleted; failed deletes are ignored and the result
    // is always true.
    const VADFilterElementBool local(VADFilterElementBool::Local);
    std::vector<KUID> found;
    VADFindAssets(&local, found);
    for (const KUID& kuid : found)
        (void)VADDeleteAsset(kuid, true, nullptr);
    return true;
}

int CommandCrpParseArgs(CommandArgs& a) {
    if (a.argc < 3 || !*a.Entry(2))
        return CommandError(a.log, "Missing CDP filepath.");
    const Nimb::File::Path path = ResolveArgumentPath(a.Entry(2));
    // A third word that is no number counts as none.
    int32_t overrideValue = 0;
    // from_chars must take the whole word: "12" gives 12, "-5" gives -5, while "12x" and "+5" give
    // 0. A missing entry is empty and leaves 0.
    const char* word = a.Entry(3);
    const char* end = word + std::strlen(word);
    if (std::from_chars(word, end, overrideValue).ptr != end)
        overrideValue = 0;
    return CommandCrpParse(path.c_str(), overrideValue, a.log) ? 0 : -1;
}

int CommandCrpParseFolderArgs(CommandArgs& a) {
    if (a.argc < 3 || !*a.Entry(2))
        return CommandError(a.log, "No folder path set");
    const Nimb::File::Path folder = ResolveArgumentPath(a.Entry(2));
    // Problems inside the walk only go to the log; the command returns 0 once a folder is given.
    CommandCrpParseFolder(folder.c_str(), a.log);
    return 0;
}

int CommandCrpDeleteAllArgs(CommandArgs& a) { return CommandCrpDeleteAll(a.log) ? 0 : -1; }
