// GSOAsset: the interned Asset objects, the KUID substitutions and the
// cached asset information and configuration.
#include "script/bindings/asset_object.h"

#include <map>
#include <utility>
#include <vector>

#include "assetdb/asset_requests.h"
#include "foundation/diagnostics/log.h"
#include "script/runtime/context.h"
#include "script/runtime/machine.h"
#include "specs/session_spec_cache.h"

// Stays null until FindClass succeeds; both constructors pass it to SetScriptClass.
GSRuntime::GSClass* GSOAsset::class_ = nullptr;

namespace {

using AssetMap = std::map<KUID, GSOAsset*, KUIDLess>;

// Script thread only. Each map holds one reference to its objects' instances.
std::map<GSRuntime::GSContext*, AssetMap>& Contexts() {
    // Allocated once and never freed, so the map stays usable however late a destructor or Kill
    // reaches it.
    static auto* contexts = new std::map<GSRuntime::GSContext*, AssetMap>;
    return *contexts;
}

// Maps a KUID to the KUID the daemon resolved it to, or to NULL_KUID when the daemon found no such
// asset.
std::map<KUID, KUID, KUIDLess>& Substitutions() {
    static auto* substitutions = new std::map<KUID, KUID, KUIDLess>;
    return *substitutions;
}

std::int32_t InstanceCount(const GSRuntime::GSObject* object) {
    GSRuntime::GSScriptInstance* header =
        GSRuntime::GSScriptInstance::FromHandle(object->GetScriptData());
    // An object without a script instance counts 0 and so can be purged.
    return header ? header->count : 0;
}

// Whether more than kIdleTicks went by since `since` (wrap-safe).
bool IdleSince(std::uint32_t since) { return SpecCacheTick() - since > GSOAsset::kIdleTicks; }

}  // namespace

GSOAsset::GSOAsset(GSRuntime::GSContext* context, const KUID& kuid)
    : kuid_(kuid), lastUse_(SpecCacheTick()), configUse_(SpecCacheTick()), mapContext_(context) {
    SetScriptClass(class_, context);
}

GSOAsset::GSOAsset(GSRuntime::GSContext* context, AssetSpecRef spec)
    : spec_(std::move(spec)),
      kuid_(spec_ ? spec_->GetKUID() : NULL_KUID),
      lastUse_(SpecCacheTick()),
      configUse_(SpecCacheTick()),
      mapContext_(context) {
    SetScriptClass(class_, context);
}

GSOAsset::~GSOAsset() {
    auto& contexts = Contexts();
    auto map = contexts.find(mapContext_);
    if (map != contexts.end()) {
        auto it = map->second.find(kuid_);
        // The entry is erased only if it still points to this object, so another object entered
        // later under the same KUID keeps its place.
        if (it != map->second.end() && it->second == this)
            map->second.erase(it);
        if (map->second.empty())
            contexts.erase(map);
    }
    // A context's teardown detaches the object first and frees the string
    // table's instance itself, in an order of its own.
    if (stringTable_ && GetContext())
        GSRuntime::GSScriptInstance::ReleaseHandle(stringTable_->GetScriptData());
}

GSOAsset* GSOAsset::Find(GSRuntime::GSContext* context, const KUID& kuid) {
    auto& contexts = Contexts();
    auto map = contexts.find(context);
    if (map == contexts.end())
        return nullptr;
    auto it = map->second.find(kuid);
    // Looks up the exact KUID only; substitution and resolving happen in GetOrCreate.
    return it == map->second.end() ? nullptr : it->second;
}

GSOAsset* GSOAsset::Enter(GSOAsset* object) {
    // Overwrites any entry under the same KUID; Use then adds the caller's reference and stamps
    // the use.
    Contexts()[object->mapContext_][object->kuid_] = object;
    return object->Use();
}

GSOAsset* GSOAsset::Use() {
    GSRuntime::GSScriptInstance::AddRefHandle(GetScriptData());
    lastUse_ = SpecCacheTick();
    return this;
}

GSOAsset* GSOAsset::GetOrCreate(GSRuntime::GSContext* context, const KUID& asked) {
    if (asked == NULL_KUID)
        return nullptr;
    KUID kuid = asked;
    auto& substitutions = Substitutions();
    // A substitution is followed one step, not chained. If A was recorded as B, later calls look
    // for B, and B's object is found without asking the daemon.
    if (auto it = substitutions.find(kuid); it != substitutions.end()) {
        if (it->second == NULL_KUID)
            return nullptr;
        kuid = it->second;
    }
    if (GSOAsset* found = Find(context, kuid))
        return found->Use();
    const KUID answer = VADResolveAsset(kuid);
    // When B's object has been purged, B is resolved again, and any further answer is recorded
    // under B.
    if (!(answer == kuid)) {
        substitutions[kuid] = answer;
        if (answer == NULL_KUID)
            return nullptr;
        kuid = answer;
        if (GSOAsset* found = Find(context, kuid))
            return found->Use();
    }
    // Admission is asked only when a new object is about to be made; an object already in the map
    // is returned without asking again.
    if (auto* admission = dynamic_cast<GSAssetAdmission*>(context))
        if (!admission->AdmitAsset(kuid))
            return nullptr;
    return Enter(new GSOAsset(context, kuid));
}

GSOAsset* GSOAsset::GetOrCreateForSpec(GSRuntime::GSContext* context, AssetSpecRef spec) {
    if (!spec)
        return nullptr;
    if (GSOAsset* found = Find(context, spec->GetKUID()))
        return found->Use();
    return Enter(new GSOAsset(context, std::move(spec)));
}

GSRuntime::GSHandle GSOAsset::GetHandle(GSRuntime::GSContext* context, const KUID& kuid) {
    GSOAsset* object = GetOrCreate(context, kuid);
    return object ? object->GetScriptData() : 0;
}

GSRuntime::GSHandle GSOAsset::GetHandleWithInfo(GSRuntime::GSContext* context,
                                                const VADAssetInfo& info) {
    GSOAsset* object = GetOrCreate(context, info.kuid);
    if (!object)
        return 0;
    // The record replaces any cached information, even on an object that already existed.
    object->info_ = info;
    object->infoLoaded_ = true;
    return object->GetScriptData();
}

GSRuntime::GSHandle GSOAsset::GetHandleForSpec(GSRuntime::GSContext* context, AssetSpecRef spec) {
    GSOAsset* object = GetOrCreateForSpec(context, std::move(spec));
    return object ? object->GetScriptData() : 0;
}

void GSOAsset::PurgeUnused(bool keepRecent) {
    std::vector<GSOAsset*> dead;
    auto& contexts = Contexts();
    for (auto map = contexts.begin(); map != contexts.end();) {
        for (auto it = map->second.begin(); it != map->second.end();) {
            GSOAsset* object = it->second;
            // More than one instance reference means a script still holds the object beyond the
            // map's own, so its idle time restarts when scripts let go.
            if (InstanceCount(object) > 1) {
                object->lastUse_ = SpecCacheTick();
            } else if (!keepRecent || IdleSince(object->lastUse_)) {
                // Deletion waits until both loops are done, because the destructor edits the same
                // maps being iterated here.
                dead.push_back(object);
                it = map->second.erase(it);
                continue;
            }
            // Kept objects lose a configuration unused for more than kIdleTicks; LoadConfig
            // fetches it again on the next use.
            if (IdleSince(object->configUse_))
                object->config_.Clear();
            ++it;
        }
        map = map->second.empty() ? contexts.erase(map) : std::next(map);
    }
    for (GSOAsset* object : dead)
        delete object;
}

void GSOAsset::DropContext(GSRuntime::GSContext* context) {
    auto& contexts = Contexts();
    if (auto map = contexts.find(context); map != contexts.end()) {
        // The context's map is moved out and erased before deleting, so each destructor finds no
        // entry to edit.
        AssetMap objects = std::move(map->second);
        contexts.erase(map);
        for (auto& entry : objects)
            delete entry.second;
    }
    // The substitution map is shared by every context and is emptied whichever context ends.
    Substitutions().clear();
}

void GSOAsset::Kill() {
    auto& contexts = Contexts();
    if (!contexts.empty())
        VelmarLog("GSOAsset::Kill> GSOAssets are allocated at shutdown");
    // Each DropContext erases its own context, so the loop runs until no contexts remain.
    while (!contexts.empty())
        DropContext(contexts.begin()->first);
    Substitutions().clear();
}

std::size_t GSOAsset::Count() {
    std::size_t n = 0;
    for (const auto& map : Contexts())
        n += map.second.size();
    return n;
}

std::size_t GSOAsset::SubstitutionCount() { return Substitutions().size(); }

bool GSOAsset::FindClass() { return GSMachine::FindClass(kLibrary, kClassName, &class_); }

const VADAssetInfo& GSOAsset::LoadInfo() {
    if (!infoLoaded_) {
        // A failed request leaves what the object had.
        VADAssetInfo fetched;
        if (VADGetAssetInfo(kuid_, fetched, kVADInfoAll))
            info_ = fetched;
        // Marked loaded even after a failed request, so the daemon is not asked again until
        // InvalidateInfo. info_ then keeps its earlier or default contents.
        infoLoaded_ = true;
    }
    return info_;
}

const Soup& GSOAsset::LoadConfig() {
    if (config_.IsNull())
        config_ = VADGetAssetConfig(kuid_);
    // The use is stamped on every call, cached or fetched, which keeps PurgeUnused from dropping a
    // configuration in use.
    configUse_ = SpecCacheTick();
    return config_;
}

Soup GSOAsset::ShareConfig() { return LoadConfig(); }

AssetSpecRef GSOAsset::GetSpec() {
    if (!spec_)
        spec_ = VADGetBaseSpecFromAsset(kuid_, false);
    return spec_;
}

void GSOAsset::SetStringTable(GSRuntime::GSObject* table) {
    if (stringTable_ && GetContext())
        GSRuntime::GSScriptInstance::ReleaseHandle(stringTable_->GetScriptData());
    stringTable_ = table;
}
