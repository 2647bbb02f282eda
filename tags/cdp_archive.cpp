// Content packages: checksums, the package tree and its tables, and the
// checks made when a package is opened.
#include "tags/cdp_archive.h"

#include <cstdio>
#include <cstring>

#include "foundation/data/tbuffer.h"
#include "platform/byte_order.h"
#include "tags/binary_format.h"
#include "tags/kuid_collect.h"

namespace CDPTags {
// These tag names are written into and compared against package files here and in the export and
// stream code, so changing a spelling changes which files are read and what is written.
const Nimb::PString Assets("assets");
const Nimb::PString Archive("archive");
const Nimb::PString PackageVersion("package-version");
const Nimb::PString ContentsTable("contents-table");
const Nimb::PString KuidTable("kuid-table");
const Nimb::PString ObsoleteTable("obsolete-table");
const Nimb::PString OptionalKuidTable("optional-kuid-table");
const Nimb::PString Kind("kind");
const Nimb::PString Kuid("kuid");
const Nimb::PString Files("files");
const Nimb::PString Compression("compression");
const Nimb::PString LZSS("LZSS");
const Nimb::PString Dsid("dsid");
const Nimb::PString FolderIcon("folder-icon");
const Nimb::PString FilePath("filepath");
}  // namespace CDPTags

namespace {

// Named KUID fields that count as dependencies, in the order they are read.
const char* const kDependencyFields[] = {
    "alias",   "bridgetrack", "bogey",    "preview-mesh-kuid", "map-kuid",    "product-category",
    "bogey-1", "bogey-1-r",   "interior", "enginespec",        "enginesound",
};

// The interior every engine traincar without its own needs.
constexpr KUID kDefaultInterior{-10, 172, 127};

// Wraps Setf so that a formatted message can be returned in one expression; format is given one
// string argument, as its %s callers use it.
Nimb::PString FormatPString(const char* format, const char* arg) {
    Nimb::PString out;
    out.Setf(format, arg);
    return out;
}

// Lengths and sums add with unsigned wrap-around, and a total of 0 becomes 1. For example, a
// running sum of 0xFFFFFFFF plus 1 wraps to 0 and is stored as 1.
void Combine(ContentChecksum& acc, const ContentChecksum& part) {
    acc.length += part.length;
    acc.checksum += part.checksum;
    if (acc.checksum == 0)
        acc.checksum = 1;
}

// Walks the tree in tag order: containers recurse one level deeper and raw tags add their block
// checksum. Any other tag type contributes nothing.
ContentChecksum TreeChecksum(const OCSChunk& tree, int depth) {
    ContentChecksum acc;
    // Nested deeper than the formats allow: not a package's files tree.
    if (depth > kMaxTagDepth)
        return acc;
    TagName name;
    Ref<OCSChunk> tag;
    for (uint32_t i = 0, n = tree.GetTagCount(); i < n; ++i) {
        if (!tree.GetTagAt(i, name, tag))
            continue;
        Ref<OCSChunk> child = tree.GetTagByName(name);
        switch (child->GetType()) {
        case TagContainer:
            Combine(acc, TreeChecksum(*child, depth + 1));
            break;
        case TagRaw:
            Combine(acc, ComputeBlockChecksum(child->GetData(), child->GetDataSize()));
            break;
        default:
            break;
        }
    }
    return acc;
}

// True when the KUID occurs at least once in the list.
bool Contains(const KUIDList& list, const KUID& kuid) { return !list.Find(kuid).IsEnd(); }

// Find restarts from the beginning after each erase, so every copy is removed and no iterator is
// reused after an erase.
void RemoveAll(KUIDList& list, const KUID& kuid) {
    for (auto it = list.Find(kuid); !it.IsEnd(); it = list.Find(kuid))
        list.EraseAt(it);
}

// The new table is built first; then any tag of that name is removed and the table is appended, so
// it ends up last among root's tags. EnsureContainer gives a null root a container to hold it.
void ReplaceTable(Soup& root, const Nimb::PString& name, const KUIDList& list) {
    Soup table;
    KUIDListToSoup(list, table);
    root.EnsureContainer();
    root.RemoveNamedTag(name);
    root.Chunk()->AddTag(name, table.Chunk());
}

}  // namespace

// Both values are cast to int32_t, so length 8 with checksum 0xFFFFFFFE prints "8:-2". This text
// is what "dsid" holds and is compared against.
Nimb::PString ContentChecksum::ToString() const {
    Nimb::PString out;
    out.Setf("%d:%d", static_cast<int32_t>(length), static_cast<int32_t>(checksum));
    return out;
}

// Reads the bytes as little-endian 32-bit words and adds each to x before folding x. For 01 00 00
// 00 05 00 00 00 (count 8), x becomes 1, then folds to 2; adding 5 gives 7, which folds to 14. The
// result is checksum 14, length 8, text "8:14". A null pointer or a count of 4 or less gives
// {0,0}.
ContentChecksum ComputeBlockChecksum(const uint8_t* bytes, uint32_t count) {
    ContentChecksum out;
    if (count <= 4 || !bytes)
        return out;
    // Rounds down to whole words: a count of 10 gives 8, and the last two bytes are not counted.
    const uint32_t length = count & ~3u;
    uint32_t x = 0;
    for (uint32_t at = 0; at < length; at += 4) {
        const uint32_t w = platform::LoadLE32(bytes + at);
        x += w;
        // A shift by 30, not a rotation: stored checksums depend on it.
        x = (x << 1) | (x >> 30);
    }
    // A computed zero is stored as 1, leaving 0 only for the empty result.
    out.checksum = x == 0 ? 1 : x;
    out.length = length;
    return out;
}

// A null tree gives {0,0}, which prints as "0:0".
ContentChecksum ComputeSoupChecksum(const Soup& tree) {
    if (!tree.Chunk())
        return {};
    return TreeChecksum(*tree.Chunk(), 0);
}

// ---- asset entries

void CDPAsset::Init() {
    // Replaces any earlier tree with a fresh container, so everything set before is dropped.
    soup_ = Soup();
    soup_.EnsureContainer();
    soup_.SetNamedString(CDPTags::Compression, CDPTags::LZSS);
}

Soup CDPAsset::GetFiles() const { return soup_.GetNamedSoup(CDPTags::Files); }

Nimb::PString CDPAsset::GetCompression() const {
    return soup_.GetNamedString(CDPTags::Compression);
}

// An entry without "files" yields {0,0}, so the "dsid" it gets from UpdateFilesChecksum is "0:0".
ContentChecksum CDPAsset::ComputeFilesChecksum() const {
    Soup files = GetFiles();
    if (files.IsNull())
        return {};
    return ComputeSoupChecksum(files);
}

// True only when the stored "dsid" text equals the text computed now. UpdateFilesChecksum must
// therefore run after the files change.
bool CDPAsset::VerifyFilesChecksum() const {
    return soup_.GetNamedText(CDPTags::Dsid) == ComputeFilesChecksum().ToString().c_str();
}

void CDPAsset::UpdateFilesChecksum() {
    soup_.SetNamedString(CDPTags::Dsid, ComputeFilesChecksum().ToString());
}

// ---- dependency and obsolete lists

void CollectAssetDependencies(const KUID& own, const Soup& config, KUIDList& list) {
    // Candidates are every KUID found deep in the configuration plus those of its "kuid-table".
    KUIDList candidates;
    CollectKUIDsDeep(config, candidates);
    CollectKUIDs(config.GetNamedSoup(CDPTags::KuidTable), candidates);

    // Obsolete and optional KUIDs and the entry's own KUID are removed at the end, even when a
    // named field below also yields them.
    KUIDList excluded;
    CollectKUIDs(config.GetNamedSoup(CDPTags::ObsoleteTable), excluded);
    CollectKUIDs(config.GetNamedSoup(CDPTags::OptionalKuidTable), excluded);
    excluded.PushBack(own);

    // A field that is absent, or that reads as NULL_KUID, adds nothing.
    auto addField = [&](const char* field) {
        KUID k = config.GetNamedKUID(TagName(field), NULL_KUID);
        if (k != NULL_KUID)
            candidates.PushBack(k);
    };
    for (const char* field : kDependencyFields)
        addField(field);

    // "kind" is compared ignoring case. Only a traincar with engine = 1 and no "interior" gets the
    // default interior, and "pantograph" counts only for traincars.
    if (config.GetNamedString(CDPTags::Kind).PString().EqualsIgnoreCase("traincar")) {
        if (config.GetNamedInt(TagName("engine"), -1) == 1 &&
            config.GetNamedKUID(TagName("interior"), NULL_KUID) == NULL_KUID)
            candidates.PushBack(kDefaultInterior);
        addField("pantograph");
    }

    // The exclusions run after all additions, so they win over every source.
    for (auto it = excluded.Begin(); !it.IsEnd(); it.Next())
        RemoveAll(candidates, *it);
    // Only KUIDs not already present are appended, so one list can gather several entries'
    // dependencies without duplicates, in first-seen order.
    for (auto it = candidates.Begin(); !it.IsEnd(); it.Next())
        if (!Contains(list, *it))
            list.PushBack(*it);
}

// Combines "obsolete-table" with the single "obsoletes-kuid" field, then drops the entry's own
// KUID.
void CollectAssetObsoletes(const KUID& own, const Soup& config, KUIDList& list) {
    CollectKUIDs(config.GetNamedSoup(CDPTags::ObsoleteTable), list);
    KUID k = config.GetNamedKUID(TagName("obsoletes-kuid"), NULL_KUID);
    if (k != NULL_KUID && !Contains(list, k))
        list.PushBack(k);
    auto it = list.Find(own);
    if (!it.IsEnd())
        list.Erase(it);
}

// ---- the package

uint32_t CDPArchive::CountAssets() const { return soup_.GetNamedSoup(CDPTags::Assets).CountTags(); }

CDPAsset CDPArchive::GetAsset(uint32_t index) const {
    return CDPAsset(soup_.GetNamedSoup(CDPTags::Assets).GetIndexedSoup(index));
}

// Linear scan in "assets" order that returns the first match's index, or -1 when there is none.
int32_t CDPArchive::FindAsset(const KUID& kuid) const {
    Soup assets = soup_.GetNamedSoup(CDPTags::Assets);
    for (uint32_t i = 0, n = assets.CountTags(); i < n; ++i)
        if (assets.GetIndexedSoup(i).GetNamedKUID(CDPTags::Kuid, NULL_KUID) == kuid)
            return static_cast<int32_t>(i);
    return -1;
}

// Recomputes all three tables from scratch. Dependencies on KUIDs that the package itself contains
// are stripped, so assets depending on each other inside one package are not listed. The tables
// are re-appended in the order contents, kuid and obsolete, then "kind" and "package-version" are
// set. Open compares the size of "contents-table" with "assets", so this must run after every
// change to "assets".
void CDPArchive::RebuildTables() {
    KUIDList contents, dependencies, obsoletes;
    for (uint32_t i = 0, n = CountAssets(); i < n; ++i) {
        Soup entry = GetAsset(i).GetSoup();
        KUID kuid = entry.GetNamedKUID(CDPTags::Kuid, NULL_KUID);
        contents.PushBack(kuid);
        CollectAssetDependencies(kuid, entry, dependencies);
        CollectAssetObsoletes(kuid, entry, obsoletes);
    }
    for (auto it = contents.Begin(); !it.IsEnd(); it.Next())
        RemoveAll(dependencies, *it);
    ReplaceTable(soup_, CDPTags::ContentsTable, contents);
    ReplaceTable(soup_, CDPTags::KuidTable, dependencies);
    ReplaceTable(soup_, CDPTags::ObsoleteTable, obsoletes);
    soup_.SetNamedString(CDPTags::Kind, CDPTags::Archive);
    soup_.SetNamedInt(CDPTags::PackageVersion, 1);
}

// NULL_KUID and duplicate KUIDs are refused before anything changes. The entry is stored under its
// KUID's tag string, and the tables are rebuilt so that Open's count check holds.
Nimb::PString CDPArchive::AddAsset(CDPAsset& entry) {
    KUID kuid = entry.GetSoup().GetNamedKUID(CDPTags::Kuid, NULL_KUID);
    if (kuid == NULL_KUID)
        return Nimb::PString("Unable to add content as it doesnt not contain a valid KUID");
    if (FindAsset(kuid) != -1)
        return FormatPString("Unable to add content as an item with KUID %s is already present",
                             kuid.GetTagString().c_str());
    Soup assets = soup_.GetNamedSoup(CDPTags::Assets);
    assets.SetNamedSoup(TagName(kuid.GetTagString()), entry.GetSoup());
    soup_.SetNamedSoup(CDPTags::Assets, assets);
    RebuildTables();
    return Nimb::PString();
}

// Checks run in this order: kind, table count, version, then file references. Each refusal clears
// the loaded tree before returning its text. An empty database name is passed as a null pointer.
Nimb::PString CDPArchive::Open(const Nimb::PString& database, const std::string& path) {
    soup_.LoadFromFile(database.IsEmpty() ? nullptr : database.c_str(), path);
    if (!soup_.GetNamedString(CDPTags::Kind).PString().EqualsIgnoreCase(CDPTags::Archive)) {
        soup_.Clear();
        return Nimb::PString("Content could not be read, as the file is not a valid CDP");
    }
    const Nimb::PString damaged("Content could not be read, as the CDP file is damaged");
    Soup assets = soup_.GetNamedSoup(CDPTags::Assets);
    // If "assets" and "contents-table" disagree in size, the tables were not rebuilt after the
    // last change, and the package is treated as damaged.
    if (soup_.GetNamedSoup(CDPTags::ContentsTable).CountTags() != assets.CountTags()) {
        soup_.Clear();
        return damaged;
    }
    // A missing "package-version" reads as 0 and gets the "newer version" refusal.
    if (soup_.GetNamedInt(CDPTags::PackageVersion, 0) != 1) {
        soup_.Clear();
        return Nimb::PString("This content requires a newer Velmar version");
    }
    // A file reference would copy any local file of the user's into the
    // installed content; only entries made in this process may carry one.
    for (uint32_t i = 0, n = assets.CountTags(); i < n; ++i) {
        if (assets.GetIndexedSoup(i).GetNamedString(CDPTags::Compression) ==
            TagName(CDPTags::FilePath)) {
            soup_.Clear();
            return damaged;
        }
    }
    return Nimb::PString();
}

// Any path whose format SoupFormatOf recognises passes. The save's own reason is appended to a
// write failure.
Nimb::PString CDPArchive::Write(const std::string& path) const {
    const Nimb::PString badExtension(
        "Unable to write archive file. Needs to be .cdp file extension");
    if (SoupFormatOf(path, "") == SoupFormat::Unknown)
        return badExtension;
    std::string why;
    if (!soup_.SaveToFileReplacing(path, &why)) {
        Nimb::PString out("Unable to write archive file. ");
        out.Add("%s", why.c_str());
        return out;
    }
    return Nimb::PString();
}

void ContainerTag::SetChunk(const Soup& container, const TagName& name, OCSRawData& holder) {
    holder = container.GetNamedRawData(name);
}

// The load result is not inspected; callers look at target instead.
bool LoadSoupFromBinaryBuffer(Soup& target, TBuffer& buffer) {
    Ref<TDBBinaryFile> file = TDBBinaryFile::Create();
    file->Load(buffer);
    target = Soup::FromChunk(file->GetRootSoup());
    return true;
}
