// The script side of asset specs and the spec creation of the registry.
#include "specs/velmar_base_spec.h"

#include <cstdio>
#include <memory>
#include <vector>

#include "assetdb/asset_requests.h"
#include "assetdb/install_paths.h"
#include "engine/kernel/file.h"
#include "engine/kernel/file_find.h"
#include "engine/kernel/path.h"
#include "foundation/checksums/crc32.h"
#include "foundation/data/results_log.h"
#include "foundation/diagnostics/log.h"
#include "platform/ascii.h"
#include "script/runtime/include_paths.h"
#include "script/runtime/source_file.h"
#include "specs/session_spec_cache.h"
#include "tags/tag_names.h"
#include "validation/legacy_mesh_conversion.h"

namespace {

// Only the tail of text is lowered, so tail must be given in lower case: "MAIN.GS" ends with
// ".gs", but no text can end with ".GS".
bool EndsWithNoCase(const std::string& text, const char* tail) {
    std::string t = tail;
    return text.size() >= t.size() &&
           platform::AsciiLowered(text.substr(text.size() - t.size())) == t;
}

// A ".gse" name counts as its ".gs" twin.
std::string PlainSourceName(const std::string& name) {
    // Drops the last character: "Main.GSE" becomes "Main.GS".
    return EndsWithNoCase(name, ".gse") ? name.substr(0, name.size() - 1) : name;
}

std::string WithSlash(std::string folder) {
    if (!folder.empty() && folder.back() != '/' && folder.back() != '\\')
        folder += '/';
    return folder;
}

std::string ReplaceExtension(const std::string& path, const char* ext) {
    size_t slash = path.find_last_of("/\\");
    // A dot counts only after the last separator: "a/b.gsl" gives "a/b.gs", while "v.1/lib" gives
    // "v.1/lib.gs".
    size_t dot = path.find_last_of('.');
    std::string base = (dot != std::string::npos && (slash == std::string::npos || dot > slash))
                           ? path.substr(0, dot)
                           : path;
    return base + "." + ext;
}

}  // namespace

float ReadBuildVersion(const Soup& config) {
    float x = config.GetNamedFloat(AssetTags::VelmarBuild, 0.0f);
    // The 0.005 keeps a value from truncating below its gate: 2.1f times 100 is just under 210 and
    // would give 209, while 2.105 gives 210. A missing tag reads as 0 and, like values of 100 or
    // more, falls through to the tag checks.
    if (x >= 1.0f && x < 100.0f)
        return x + 0.005f;
    if (config.HasNamedTag(AssetTags::MeshTable) || config.HasNamedTag(AssetTags::Class) ||
        config.HasNamedTag(TagName("scriptclass")))
        return 2.0f;
    return 1.3f;
}

// Multiplied in double, so a "velmar-build" of 3.5, stored as 3.505, gives 350.
int BuildGate(float build) { return static_cast<int>(static_cast<double>(build) * 100.0); }

std::recursive_mutex& ScriptCacheLock() {
    static std::recursive_mutex lock;
    return lock;
}

// The leading '/' is stripped before the folder check, so "/common/lib.gsl" is tested as
// "common/lib.gsl" with byName set.
std::string ScriptLibraryName(std::string path, bool& byName) {
    byName = !path.empty() && path[0] == '/';
    if (byName)
        path.erase(0, 1);
    // The name comes from the asset's config: it may not leave the asset's folder.
    if (!IsContentRelativePath(path))
        return std::string();
    return path;
}

bool IsVelmarBaseSpec(GizmoraSpec* spec) { return dynamic_cast<VelmarBaseSpec*>(spec) != nullptr; }

AssetSpecRef GZSpecFactory::CreateSpec(const Nimb::PString& database, const char* root,
                                       const char* folder, const Soup& config, const KUID& kuid) {
    // The registry lock covers both the factory's creation and the registration.
    Nimb::SingleLock hold(&SpecRegistryLock(), true);
    Nimb::PString kind = config.GetNamedString(AssetTags::Kind);
    // No spec is made without a database, whatever the kind.
    if (database.IsEmpty())
        return AssetSpecRef();
    GZSpecFactory* factory = FactoryFor(kind);
    // A kind with no registered factory falls back to a plain VelmarBaseSpec.
    GizmoraSpec* spec = factory ? factory->Create(database, root, folder, config, kuid)
                                : new VelmarBaseSpec(database, root, folder, config, kuid);
    if (!spec)
        return AssetSpecRef();
    // The spec is registered and given a reference before the returned AssetSpecRef adopts it.
    RegisterSpec(spec);
    spec->AddRef();
    return AssetSpecRef::Adopt(spec);
}

VelmarBaseSpec::VelmarBaseSpec(const Nimb::PString& database, const char* root, const char* folder,
                               const Soup& config, const KUID& kuid)
    : GizmoraSpec(database, root, folder, config, kuid) {
    // A null config leaves kind_ empty and build_ at its default of 1.3.
    if (!config.IsNull()) {
        kind_ = config.GetNamedString(AssetTags::Kind);
        build_ = ReadBuildVersion(config);
    }
    // Builds below 2.5 take the script base from the asset filename tag, else from the folder,
    // lower-cased; from 2.5 on it is "default".
    if (BuildGate(build_) < 250) {
        std::string base = config.GetNamedText(AssetTags::AssetFilename);
        scriptBase_ = platform::AsciiLowered(base.empty() ? folder_ : base);
    } else {
        scriptBase_ = "default";
    }
}

bool VelmarBaseSpec::IsLocallyModified() {
    // Bit 1 records that the daemon was asked and bit 2 holds its answer, so the question is asked
    // at most once per spec.
    if (!(modified_ & 1)) {
        modified_ = static_cast<uint8_t>(1 | (VADIsAssetLocallyModified(kuid_) ? 2 : 0));
    }
    return (modified_ & 2) != 0;
}

void VelmarBaseSpec::LocateScript() {
    // The located flag is cleared first, so any return before the end leaves it clear.
    scriptFlags_ &= static_cast<uint8_t>(~kScriptLocated);
    Nimb::PString cls;
    Nimb::FilePath file;
    if (!VADGetAssetScriptInfo(kuid_, cls, file)) {
        // With no script info from the daemon only the ApplyDefaults hook runs; library_ and
        // className_ keep what they held.
        ApplyDefaults();
        return;
    }
    file.SetExt("gsl");
    bool byName = false;
    std::string name = ScriptLibraryName(file.c_str(), byName);
    if (name.empty()) {
        // An empty path is silent; only a path that ScriptLibraryName refuses is logged.
        if (file.c_str()[0])
            VelmarLog("VelmarBaseSpec::LocateScript> Script path '%s' refused for %s", file.c_str(),
                      GetKUIDText().c_str());
        return;
    }
    if (byName)
        scriptFlags_ |= kByName;
    library_ = name;
    className_ = cls.c_str();
    scriptFlags_ |= kScriptLocated;
}

GSRuntime::GSClass* VelmarBaseSpec::GetGSClass() {
    // kClassResolved is set even when loading fails, so a failure is not retried and class_ stays
    // null.
    if (scriptFlags_ & kClassResolved)
        return class_;
    LocateScript();
    if (!library_.empty()) {
        if (GSRuntime::GSLibrary* library = GetScriptLibrary()) {
            class_ = library->FindClass(className_.c_str());
            if (!class_)
                VelmarLog(
                    "VelmarBaseSpec::GetGSClass> Could not load Velmar class %s from library %s "
                    "for %s",
                    className_.c_str(), library_.c_str(), GetKUIDText().c_str());
        } else {
            VelmarLog("VelmarBaseSpec::GetGSClass> Could not load Velmar library %s for '%s'",
                      library_.c_str(), GetKUIDText().c_str());
        }
    }
    scriptFlags_ |= kClassResolved;
    return class_;
}

GSRuntime::GSLibrary* VelmarBaseSpec::GetScriptLibrary() {
    // A library asked for by name skips the cache check and is looked up with its name
    // lower-cased.
    if (scriptFlags_ & kByName)
        return library_.empty()
                   ? nullptr
                   : GSMachine::Get().GetLibraryByName(platform::AsciiLowered(library_).c_str());
    // Zero ids mean the cache has not been verified; the primary source is the library's file path
    // with the extension "gs", and the check's messages are thrown away.
    if (libraryId_[0] == 0 && libraryId_[1] == 0) {
        std::string primary = library_.empty()
                                  ? std::string()
                                  : ReplaceExtension(GetFilePath(library_.c_str()), "gs");
        ResultsLog discarded;
        VerifyScriptCache(database_.GetName(), ContentFolder(), primary, discarded);
        // VerifyScriptCache does its work once per spec, so ids still zero here stay zero and
        // every later call returns null.
        if (libraryId_[0] == 0 && libraryId_[1] == 0)
            return nullptr;
    }
    return GSMachine::Get().GetLibrary(libraryId_[0], libraryId_[1]);
}

namespace {

// What the cache holds for one script source of the asset's folder.
enum class CachedSource {
    kUnreadable,  // the source cannot be read or decoded: go on with the next
    kMissing,     // no library under its ids, or one built from other text: stop
    kNotAdded,    // the machine refused the library: go on with the next
    kAdded,
};

// A source's library is "<source CRC><name CRC>.gsl" in the cache folder, a
// ".gse" named as its ".gs" twin; ids gets the two CRCs.
CachedSource AddCachedLibrary(const char* root, const std::string& dir, const std::string& entry,
                              const Nimb::PString& ownerKey, const std::string& cache,
                              uint32_t ids[2]) {
    GSSourceFile source;
    if (!source.Load(root, dir + entry, ownerKey))
        return CachedSource::kUnreadable;
    if (source.IsEncoded() && !source.Decode())
        return CachedSource::kUnreadable;
    ids[0] = Crc32(source.Data(), source.Length());
    ids[1] = Crc32LowerCase(PlainSourceName(entry).c_str());
    char name[32];
    // Sixteen hex digits and ".gsl" make 20 characters, well within the 32-byte buffer.
    std::snprintf(name, sizeof name, "%08x%08x.gsl", ids[0], ids[1]);
    if (Nimb::File::Exists((cache + name).c_str()) != 0)
        return CachedSource::kMissing;
    uint32_t stored[2] = {0, 0};
    bool added = GSMachine::Get().AddLibrary(nullptr, cache.c_str(), name, stored);
    // Ids that differ from the computed ones count as missing, whether or not AddLibrary
    // succeeded.
    if (stored[0] != ids[0] || stored[1] != ids[1])
        return CachedSource::kMissing;
    return added ? CachedSource::kAdded : CachedSource::kNotAdded;
}

}  // namespace

bool VelmarBaseSpec::VerifyScriptCache(const Nimb::PString& database, const std::string& folder,
                                       const std::string& primary, ResultsLog& log) {
    if (scriptFlags_ & kCacheVerified)
        return true;
    // The flag is set before any work, so a failed check is not repeated and a re-entry during the
    // dependency walk returns true at once.
    scriptFlags_ |= kCacheVerified;
    std::lock_guard<std::recursive_mutex> hold(ScriptCacheLock());

    std::string cache = GetAssetLibraryCachePath(kuid_).c_str();
    // A KUID with no library cache path, or whose cache folder is absent, fails.
    if (cache.empty() || Nimb::File::Exists(cache.c_str()) != 0)
        return false;
    cache = WithSlash(cache);

    // The asset's own folder first, the scripts database last.
    GSCompiler::ScopedIncludePaths paths;
    // Dependency folders go in front first; the asset's own folder is then pushed ahead of them,
    // and the scripts database goes last.
    AddIncludePaths();
    GSCompiler::GetIncludePaths().PushFront(
        new GSCompiler::IncludePath(folder, database, ownerKey_));
    GSCompiler::GetIncludePaths().PushBack(
        new GSCompiler::IncludePath("", Nimb::PString("scripts"), Nimb::PString()));

    bool result = true;
    // An empty primary counts as already found, so no primary error can follow.
    bool primaryFound = primary.empty();
    const std::string dir = WithSlash(folder);
    const char* root = database.IsEmpty() ? nullptr : database.c_str();
    Nimb::File::Find find;
    bool more = find.Open(root, (dir + "*.*").c_str());
    for (; more; more = find.Next()) {
        if (find.IsFolder())
            continue;
        std::string entry = find.Name();
        if (!EndsWithNoCase(entry, ".gs") && !EndsWithNoCase(entry, ".gse"))
            continue;
        uint32_t ids[2] = {0, 0};
        CachedSource cached = AddCachedLibrary(root, dir, entry, ownerKey_, cache, ids);
        if (cached == CachedSource::kUnreadable) {
            log.AddMessage(
                ResultsLog::kError, VelmarPropertyRef(),
                Nimb::String(("Unable to read script source file '" + entry + "'").c_str()));
            result = false;
            // An unreadable source makes the result false, but the scan goes on.
            continue;
        }
        if (cached == CachedSource::kMissing) {
            result = false;
            // A missing library ends the scan: later sources are not added, and the primary error
            // below is skipped.
            break;
        }
        // A refused library still fails the result, yet its ids may still become the primary's.
        if (cached == CachedSource::kNotAdded)
            result = false;
        // Both sides are lowered and ".gse" counts as ".gs": "dir/Main.GSE" matches a primary of
        // "dir/main.gs".
        if (!primaryFound && platform::AsciiLowered(PlainSourceName(dir + entry)) ==
                                 platform::AsciiLowered(primary)) {
            primaryFound = true;
            libraryId_[0] = ids[0];
            libraryId_[1] = ids[1];
        }
    }
    // The primary is reported missing only when nothing else failed.
    if (result && !primaryFound) {
        std::vector<ResultField> fields = {
            {Nimb::PString("FILENAME"), Nimb::PString(primary.c_str())}};
        log.AddMessage(ResultsLog::kError, VelmarPropertyRef(),
                       Nimb::String("Unable to locate primary script source file '$(FILENAME)'"),
                       &fields);
        result = false;
    }
    return result;
}

void VelmarBaseSpec::GetIncludeTable(KUIDSet& out) {
    // Builds below 2.9 have no include table.
    if (BuildGate(build_) < 290)
        return;
    Soup config = LoadConfig();
    Soup table = config.GetNamedSoup(SpecTags::ScriptIncludeTable);
    for (uint32_t i = 0, n = table.CountTags(); i < n; ++i)
        out.insert(table.GetNamedKUID(table.GetIndexedTagName(i), KUID()));
}

bool VelmarBaseSpec::AddIncludePaths() {
    if (BuildGate(build_) < 290)
        return true;
    bool result = true;
    KUIDSet toVisit;
    KUIDSet visited;
    GetIncludeTable(toVisit);
    // The set is drained in KUID order, visited stops cycles, and each dependency's include table
    // feeds the same set.
    while (!toVisit.empty()) {
        KUID k = *toVisit.begin();
        toVisit.erase(toVisit.begin());
        if (!visited.insert(k).second)
            continue;
        AssetSpecRef ref = VADGetBaseSpecFromAsset(k, false);
        // The base-spec filter makes every spec returned here a VelmarBaseSpec.
        auto* spec = static_cast<VelmarBaseSpec*>(ref.Get());
        if (!spec) {
            // A dependency that does not resolve makes the result false without stopping the walk.
            result = false;
            continue;
        }
        spec->LocateScript();
        // Called for its side effect: it verifies the dependency's script cache, re-entering
        // ScriptCacheLock on this thread.
        spec->GetScriptLibrary();
        // A dependency found by name adds no folder; each other one is pushed in front, so later
        // ones are searched before earlier ones.
        if (!(spec->scriptFlags_ & kByName))
            GSCompiler::GetIncludePaths().PushFront(new GSCompiler::IncludePath(
                spec->ContentFolder(), spec->database_.GetName(), spec->ownerKey_));
        spec->GetIncludeTable(toVisit);
    }
    return result;
}
