// The session spec cache.
#include "specs/session_spec_cache.h"

#include "assetdb/asset_requests.h"
#include "assetdb/resource_database_registry.h"
#include "engine/kernel/path.h"

namespace {

// The default KUID stands for no asset; as a value in the resolution cache it marks a KUID known
// to yield nothing.
const KUID kNullKUID;

std::string WithSlash(std::string folder) {
    if (!folder.empty() && folder.back() != '/' && folder.back() != '\\')
        folder += '/';
    return folder;
}

}  // namespace

std::uint32_t& SpecCacheTick() {
    static std::uint32_t tick = 0;
    return tick;
}

// Allocated once and never freed, so the map stays usable even from code that runs during static
// destruction.
std::map<KUID, KUID, KUIDLess>& SpecResolutionCache() {
    static auto* cache = new std::map<KUID, KUID, KUIDLess>;
    return *cache;
}

bool LoadAssetConfigFromFolder(const Nimb::PString& database, const std::string& folder,
                               Soup& out) {
    ResourceDatabaseHandle handle;
    handle.Open(database);
    if (!handle.IsOk())
        return false;
    // An empty database name passes a null root to LoadFromFile.
    const char* root = database.IsEmpty() ? nullptr : database.c_str();
    // config.txt is tried only when config.chump does not load.
    bool loaded = out.LoadFromFile(root, WithSlash(folder) + "config.chump") ||
                  out.LoadFromFile(root, WithSlash(folder) + "config.txt");
    handle.Close();
    return loaded;
}

AssetSpecRef VADGetSpecFromFolder(const KUID& kuid, const Nimb::PString& database,
                                  const std::string& folder, SpecFilter filter) {
    Soup config;
    // Anything but a loaded container config is reported as missing and yields no spec.
    if (!LoadAssetConfigFromFolder(database, folder, config) || config.IsNull() ||
        config.Chunk()->GetType() != TagContainer) {
        VADReportMissingConfig(kuid);
        return AssetSpecRef();
    }
    // Splits the folder into its last component and its parent: "db/art/foo/" gives name "foo" and
    // root "db/art"; "foo" gives an empty root, and a folder of separators only gives both empty.
    std::string path = folder;
    size_t end = path.find_last_not_of("/\\");
    path = end == std::string::npos ? std::string() : path.substr(0, end + 1);
    size_t cut = path.find_last_of("/\\");
    std::string name = cut == std::string::npos ? path : path.substr(cut + 1);
    std::string root = cut == std::string::npos ? std::string() : path.substr(0, cut);
    // At most two separators are trimmed from root, so "a//foo" gives root "a".
    for (int i = 0; i < 2 && !root.empty() && (root.back() == '/' || root.back() == '\\'); ++i)
        root.pop_back();

    AssetSpecRef spec =
        GZSpecFactory::CreateSpec(database, root.c_str(), name.c_str(), config, kuid);
    if (!spec)
        return AssetSpecRef();
    // A spec the filter refuses is never activated, though CreateSpec has already registered it.
    if (filter && !filter(spec.Get()))
        return AssetSpecRef();
    GizmoraSpec::Activate(spec.Get());
    if (!(spec->State() & GizmoraSpec::kStateValid) || spec->GetKUID() == kNullKUID)
        return AssetSpecRef();
    return spec;
}

AssetSpecRef VADGetSpecFromAsset(const KUID& kuid, SpecFilter filter, bool flag) {
    if (kuid == kNullKUID)
        return AssetSpecRef();
    auto& cache = SpecResolutionCache();
    KUID resolved;
    auto it = cache.find(kuid);
    // A cached null answer returns at once; a cached KUID skips the daemon resolution.
    if (it != cache.end()) {
        if (it->second == kNullKUID)
            return AssetSpecRef();
        resolved = it->second;
    } else {
        resolved = VADResolveAsset(kuid);
    }

    if (AssetSpecRef spec = GZSpecFactory::FindSpec(resolved)) {
        if (filter && !filter(spec.Get())) {
            // A filter refusal caches the resolution itself, so the next call skips the daemon but
            // runs the filter again.
            cache[kuid] = resolved;
            return AssetSpecRef();
        }
        GizmoraSpec::Activate(spec.Get());
        if ((spec->State() & GizmoraSpec::kStateValid) && !(spec->GetKUID() == kNullKUID))
            return spec;
        // A spec still not valid after activation is cached as null, so this KUID is not looked up
        // again.
        cache[kuid] = kNullKUID;
        return AssetSpecRef();
    }

    Nimb::PString database;
    Nimb::FilePath folder;
    if (!VADGetAssetLocation(resolved, flag, database, folder) || folder.c_str()[0] == 0) {
        cache[kuid] = kNullKUID;
        return AssetSpecRef();
    }
    AssetSpecRef spec = VADGetSpecFromFolder(resolved, database, folder.c_str(), filter);
    // Only a built spec is cached here; when VADGetSpecFromFolder fails, later calls resolve the
    // KUID again.
    if (spec)
        cache[kuid] = resolved;
    return spec;
}

AssetSpecRef VADGetBaseSpecFromAsset(const KUID& kuid, bool flag) {
    return VADGetSpecFromAsset(kuid, &IsVelmarBaseSpec, flag);
}

bool VADRevertAssetByKUID(const KUID& kuid, ResultsLog* log, int32_t mode) {
    if (kuid == kNullKUID)
        return false;
    VADAssetAccess handle = VADOpenAsset(kuid, false, log);
    return VADRevertAsset(handle, mode, log);
}
