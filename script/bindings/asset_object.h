// GSOAsset: the script face of one asset (script class "Asset" of
// "asset.gsl") inside one script context. Asset objects are interned: a
// context holds at most one per KUID, and a process-wide map per context
// keeps one reference to each object's script instance, so an object lives
// on while no script holds it until PurgeUnused or its context drops it.
// A process-wide substitution map remembers every KUID that the daemon's
// resolve request answered with another one (a NULL answer: no such asset).
#pragma once

#include <cstddef>
#include <cstdint>

#include "assetdb/asset_info.h"
#include "assetdb/spec_registry.h"
#include "foundation/data/kuid.h"
#include "script/runtime/object.h"
#include "tags/soup.h"

class GSMachine;

// Implemented by a script context that decides which assets its scripts may
// see; a context without it admits every asset.
class GSAssetAdmission {
public:
    virtual ~GSAssetAdmission() = default;
    virtual bool AdmitAsset(const KUID& kuid) = 0;
};

class GSOAsset : public GSRuntime::GSObject {
public:
    static constexpr const char* kLibrary = "asset.gsl";
    static constexpr const char* kClassName = "Asset";
    // Ticks of the spec cache clock after which an unreferenced object or an
    // unused configuration may go.
    static constexpr std::uint32_t kIdleTicks = 300;

    GSOAsset(GSRuntime::GSContext* context, const KUID& kuid);
    // Keeps the spec; the KUID is the spec's.
    GSOAsset(GSRuntime::GSContext* context, AssetSpecRef spec);
    ~GSOAsset() override;

    // The object of the KUID in the context, with one reference of its
    // instance for the caller; null for the NULL KUID, an asset the daemon
    // does not resolve or one the context does not admit.
    static GSOAsset* GetOrCreate(GSRuntime::GSContext* context, const KUID& kuid);
    // The same for the spec's KUID without resolving or admission; null for a
    // null spec.
    static GSOAsset* GetOrCreateForSpec(GSRuntime::GSContext* context, AssetSpecRef spec);
    // The instance handles of those objects (carrying the caller's reference),
    // or 0.
    static GSRuntime::GSHandle GetHandle(GSRuntime::GSContext* context, const KUID& kuid);
    // GetOrCreate for info's KUID, then info becomes the object's cached
    // asset information.
    static GSRuntime::GSHandle GetHandleWithInfo(GSRuntime::GSContext* context,
                                                 const VADAssetInfo& info);
    static GSRuntime::GSHandle GetHandleForSpec(GSRuntime::GSContext* context, AssetSpecRef spec);

    // Deletes every object that no script references (with keepRecent, only
    // those idle for more than kIdleTicks) and drops configurations unused
    // for that long.
    static void PurgeUnused(bool keepRecent);
    // Deletes every object of the context and forgets the substitutions (when
    // the context ends); instances that scripts still hold are left unbound.
    static void DropContext(GSRuntime::GSContext* context);
    // At shutdown: drops every context still holding objects (logging that
    // it had to) and forgets the substitutions.
    static void Kill();

    // Objects in every context; KUIDs in the substitution map.
    static std::size_t Count();
    static std::size_t SubstitutionCount();

    static GSRuntime::GSClass* Class() { return class_; }
    static bool FindClass();

    const KUID& GetKUID() const { return kuid_; }
    // The cached asset information, fetched once (full mask) on first use.
    const VADAssetInfo& LoadInfo();
    // The next LoadInfo fetches again.
    void InvalidateInfo() { infoLoaded_ = false; }
    // The cached configuration, fetched when it is null; stamps its use.
    const Soup& LoadConfig();
    // A handle sharing the configuration (LoadConfig first).
    Soup ShareConfig();
    // The spec, looked up on first need; a further counted reference or null.
    AssetSpecRef GetSpec();
    // The string table object kept for the asset: the object takes over one
    // reference of table's instance (released when the object goes).
    GSRuntime::GSObject* GetStringTable() const { return stringTable_; }
    void SetStringTable(GSRuntime::GSObject* table);

private:
    static GSOAsset* Find(GSRuntime::GSContext* context, const KUID& kuid);
    static GSOAsset* Enter(GSOAsset* object);
    // One more reference for a caller, and a fresh last use.
    GSOAsset* Use();

    AssetSpecRef spec_;
    KUID kuid_;
    bool infoLoaded_ = false;
    VADAssetInfo info_;
    std::uint32_t lastUse_;
    Soup config_;
    std::uint32_t configUse_;
    GSRuntime::GSObject* stringTable_ = nullptr;
    // The map key's context: teardown clears the object's own context
    // before it deletes the object.
    GSRuntime::GSContext* const mapContext_;
    static GSRuntime::GSClass* class_;
};
