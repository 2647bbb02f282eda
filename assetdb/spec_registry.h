// Asset specs and the spec registry: the in-memory description of one asset
// (KUID, content folder, resource database), kept by KUID with reference
// counts in a registry that lives while an asset database is open.
#pragma once

#include <atomic>
#include <cstdint>
#include <string>
#include <vector>

#include "assetdb/resource_database_registry.h"
#include "engine/kernel/pstring.h"
#include "foundation/containers/safe_pointer.h"
#include "foundation/data/kuid.h"
#include "foundation/data/property.h"
#include "tags/soup.h"

class GizmoraSpec : public IdentifiableType, public SafePointerTarget<GizmoraSpec> {
public:
    enum : uint8_t { kStateNullKUID = 1, kStateValid = 2 };

    GizmoraSpec(const Nimb::PString& database, const char* root, const char* folder,
                const Soup& config, const KUID& kuid);
    ~GizmoraSpec() override;

    virtual void SetStateFlag() { stateFlag_ = true; }
    virtual bool IsValid() { return true; }
    virtual void OnValidated() {}

    // The content folder, then (subPath + fileName) lower-cased as one more component.
    std::string GetFilePath(const char* subPath, const char* fileName = "") const;
    Nimb::PString GetKUIDText() const { return kuid_.GetTagString(); }
    Soup LoadConfig() const;
    Nimb::PString GetOwnerKey() const { return ownerKey_; }

    const KUID& GetKUID() const { return kuid_; }
    uint8_t State() const { return state_; }
    bool IsActivated() const { return activated_; }
    const std::string& Root() const { return root_; }
    const std::string& Folder() const { return folder_; }
    // root and folder joined: the asset's content folder.
    std::string ContentFolder() const;
    const ResourceDatabaseHandle& Database() const { return database_; }
    const Nimb::PString& Kind() const { return kind_; }

    int32_t RefCount() const { return refs_.load(); }
    void AddRef() { refs_.fetch_add(1); }
    void Release() { refs_.fetch_sub(1); }

    // On the first call: marks the spec activated, sets its state flag and validates it.
    static void Activate(GizmoraSpec* spec);

protected:
    friend class GZSpecFactory;
    KUID kuid_;
    Nimb::PString ownerKey_;
    uint8_t state_ = 0;
    std::string root_;
    std::string folder_;
    std::string scriptBase_;
    ResourceDatabaseHandle database_;
    Nimb::PString kind_;
    std::atomic<int32_t> refs_{0};
    bool activated_ = false;
    bool stateFlag_ = false;
};

// A counted reference to a spec.
class AssetSpecRef {
public:
    AssetSpecRef() = default;
    // Takes over one reference already counted for the caller.
    static AssetSpecRef Adopt(GizmoraSpec* spec) {
        AssetSpecRef r;
        r.spec_ = spec;
        return r;
    }
    AssetSpecRef(const AssetSpecRef& o) : spec_(o.spec_) {
        if (spec_)
            spec_->AddRef();
    }
    AssetSpecRef(AssetSpecRef&& o) noexcept : spec_(o.spec_) { o.spec_ = nullptr; }
    AssetSpecRef& operator=(AssetSpecRef o) {
        std::swap(spec_, o.spec_);
        return *this;
    }
    ~AssetSpecRef() { Release(); }
    void Release() {
        if (spec_)
            spec_->Release();
        spec_ = nullptr;
    }
    GizmoraSpec* Get() const { return spec_; }
    GizmoraSpec* operator->() const { return spec_; }
    explicit operator bool() const { return spec_ != nullptr; }

private:
    GizmoraSpec* spec_ = nullptr;
};

// A per-kind spec factory; the static part is the registry of the open database.
class GZSpecFactory {
public:
    static constexpr uint32_t kBuckets = 4093;

    explicit GZSpecFactory(const Nimb::PString& kind) : kind_(kind) {}
    virtual ~GZSpecFactory();
    GZSpecFactory(const GZSpecFactory&) = delete;
    GZSpecFactory& operator=(const GZSpecFactory&) = delete;
    const Nimb::PString& KindName() const { return kind_; }
    virtual GizmoraSpec* Create(const Nimb::PString& database, const char* root, const char* folder,
                                const Soup& config, const KUID& kuid) = 0;

    static void Startup();
    static void Shutdown();
    static bool IsStarted();
    static void ReleaseAll();
    // Built with the base spec, which the script side of the specs defines.
    static AssetSpecRef CreateSpec(const Nimb::PString& database, const char* root,
                                   const char* folder, const Soup& config, const KUID& kuid);
    static AssetSpecRef FindSpec(const KUID& kuid);
    static void RegisterSpec(GizmoraSpec* spec);
    static void UnregisterSpec(GizmoraSpec* spec);
    static void RemoveFromTable(const KUID& kuid);
    static void Validate(GizmoraSpec* spec);
    static bool PurgeUnused();
    static void RegisterFactory(GZSpecFactory* factory);
    static uint32_t BucketOf(const KUID& kuid);
    static bool IsRetired(const GizmoraSpec* spec);
    static size_t SpecCount();

protected:
    // The factory for a kind (case ignored), else the default one; under the lock.
    static GZSpecFactory* FactoryFor(const Nimb::PString& kind);

private:
    Nimb::PString kind_;
};

// Registry lock: re-entrant; registry operations call each other under it.
Nimb::CriticalSection& SpecRegistryLock();
