// Asset specs and the spec registry.
#include "assetdb/spec_registry.h"

#include <algorithm>
#include <memory>

#include "assetdb/asset_requests.h"
#include "foundation/diagnostics/log.h"
#include "platform/ascii.h"
#include "tags/tag_names.h"

namespace {

// FindSpec returns an empty reference for this KUID, as it does for the null KUID, without
// searching.
const KUID kReservedKUID(-1, -2, 127);

// specs holds every registered spec and table holds the same specs in kBuckets buckets chosen by
// BucketOf. retired holds specs that failed validation, taken out of both. The factories are
// deleted by ReleaseAll.
struct Registry {
    std::vector<GizmoraSpec*> specs;
    std::vector<GizmoraSpec*> retired;
    std::vector<GZSpecFactory*> factories;
    std::vector<std::vector<GizmoraSpec*>> table =
        std::vector<std::vector<GizmoraSpec*>>(GZSpecFactory::kBuckets);
    GZSpecFactory* defaultFactory = nullptr;
};

// Null before Startup and after Shutdown; every static operation checks it and then does nothing
// or returns an empty result.
std::unique_ptr<Registry> current;

// Only the first match is removed; a pointer that is absent leaves the list unchanged.
void Erase(std::vector<GizmoraSpec*>& list, const GizmoraSpec* spec) {
    auto it = std::find(list.begin(), list.end(), spec);
    if (it != list.end())
        list.erase(it);
}

}  // namespace

Nimb::CriticalSection& SpecRegistryLock() {
    static Nimb::CriticalSection lock;
    return lock;
}

// ---- GizmoraSpec

GizmoraSpec::GizmoraSpec(const Nimb::PString& database, const char* root, const char* folder,
                         const Soup& config, const KUID& kuid)
    : kuid_(kuid), root_(root ? root : ""), folder_(folder ? folder : "") {
    // A null KUID is flagged at construction, and Validate later treats such a spec as invalid
    // without calling IsValid.
    if (kuid_ == KUID())
        state_ |= kStateNullKUID;
    database_.Open(database);
    Soup privileges = config.GetNamedSoup(SpecTags::Privileges);
    // The owner key is set only for payware content, to the KUID's log string; otherwise it stays
    // empty.
    if (!privileges.IsNull() && privileges.GetNamedInt(SpecTags::IsPaywareContent, 0) != 0)
        ownerKey_ = Nimb::PString(kuid_.GetLogString().Text());
}

GizmoraSpec::~GizmoraSpec() {
    DetachAll();
    // UnregisterSpec removes the spec from retired, specs and its bucket, which is how the
    // deleting loops in PurgeUnused and ReleaseAll see their lists shrink.
    GZSpecFactory::UnregisterSpec(this);
}

std::string GizmoraSpec::ContentFolder() const {
    std::string path = root_;
    // A separator is added only when both parts are non-empty and root doesn't already end in a
    // slash. Root "C:/x" with folder "a" gives "C:/x/a"; an empty root gives just "a".
    if (!path.empty() && !folder_.empty() && path.back() != '/' && path.back() != '\\')
        path += '/';
    return path + folder_;
}

std::string GizmoraSpec::GetFilePath(const char* subPath, const char* fileName) const {
    std::string path = ContentFolder();
    if (subPath && *subPath) {
        if (!path.empty() && path.back() != '/' && path.back() != '\\')
            path += '/';
        // Only subPath plus fileName is lower-cased and root and folder keep their case. For
        // example, "Tex/" with "A.PNG" adds "tex/a.png". With an empty subPath the fileName is
        // ignored.
        path += platform::AsciiLowered(std::string(subPath) + (fileName ? fileName : ""));
    }
    return path;
}

Soup GizmoraSpec::LoadConfig() const { return VADGetAssetConfig(kuid_); }

void GizmoraSpec::Activate(GizmoraSpec* spec) {
    // A second call returns here, so SetStateFlag and Validate run at most once per spec.
    if (!spec || spec->activated_)
        return;
    spec->activated_ = true;
    spec->SetStateFlag();
    GZSpecFactory::Validate(spec);
}

// ---- registry

GZSpecFactory::~GZSpecFactory() {
    Nimb::SingleLock hold(&SpecRegistryLock(), true);
    if (!current)
        return;
    auto& f = current->factories;
    // The factory removes itself from the list and clears the default slot, so no later lookup
    // returns a destroyed factory.
    f.erase(std::remove(f.begin(), f.end(), this), f.end());
    if (current->defaultFactory == this)
        current->defaultFactory = nullptr;
}

uint32_t GZSpecFactory::BucketOf(const KUID& kuid) {
    // contentId shifted left 5, XORed with version and userId, modulo 4093. For example, contentId
    // 1, version 0, userId 2 gives 32 ^ 0 ^ 2 = 34, so the spec goes in bucket 34.
    uint32_t h = (static_cast<uint32_t>(kuid.contentId) << 5) ^
                 static_cast<uint32_t>(kuid.version) ^ static_cast<uint32_t>(kuid.userId);
    return h % kBuckets;
}

void GZSpecFactory::Startup() {
    Nimb::SingleLock hold(&SpecRegistryLock(), true);
    current = std::make_unique<Registry>();
}

void GZSpecFactory::Shutdown() {
    Nimb::SingleLock hold(&SpecRegistryLock(), true);
    if (!current)
        return;
    // Specs and factories are released while the registry still exists, because their destructors
    // reach back into it.
    ReleaseAll();
    current.reset();
}

bool GZSpecFactory::IsStarted() {
    Nimb::SingleLock hold(&SpecRegistryLock(), true);
    return current != nullptr;
}

void GZSpecFactory::RegisterFactory(GZSpecFactory* factory) {
    Nimb::SingleLock hold(&SpecRegistryLock(), true);
    if (current)
        current->factories.push_back(factory);
}

GZSpecFactory* GZSpecFactory::FactoryFor(const Nimb::PString& kind) {
    // No lock is taken here; the caller must already hold SpecRegistryLock.
    if (!current)
        return nullptr;
    for (GZSpecFactory* f : current->factories)
        if (f->kind_.EqualsIgnoreCase(kind))
            return f;
    return current->defaultFactory;
}

void GZSpecFactory::RegisterSpec(GizmoraSpec* spec) {
    Nimb::SingleLock hold(&SpecRegistryLock(), true);
    if (!current)
        return;
    current->specs.push_back(spec);
    // The spec goes into both the list and its bucket; FindSpec searches only the bucket.
    current->table[BucketOf(spec->kuid_)].push_back(spec);
}

void GZSpecFactory::UnregisterSpec(GizmoraSpec* spec) {
    Nimb::SingleLock hold(&SpecRegistryLock(), true);
    if (!current)
        return;
    // Each erase leaves a list unchanged when the spec isn't in it, so this works whether the spec
    // is registered, retired or already out of the table.
    Erase(current->retired, spec);
    Erase(current->specs, spec);
    Erase(current->table[BucketOf(spec->kuid_)], spec);
}

AssetSpecRef GZSpecFactory::FindSpec(const KUID& kuid) {
    // These two KUIDs are refused before the lock is taken.
    if (kuid == KUID() || kuid == kReservedKUID)
        return AssetSpecRef();
    Nimb::SingleLock hold(&SpecRegistryLock(), true);
    if (!current)
        return AssetSpecRef();
    for (GizmoraSpec* spec : current->table[BucketOf(kuid)])
        if (spec->kuid_ == kuid) {
            // The count is raised here and adopted by the returned reference, which drops it when
            // destroyed.
            spec->AddRef();
            return AssetSpecRef::Adopt(spec);
        }
    return AssetSpecRef();
}

// The spec stays in specs, so SpecCount and PurgeUnused still see it, but FindSpec no longer finds
// it.
void GZSpecFactory::RemoveFromTable(const KUID& kuid) {
    Nimb::SingleLock hold(&SpecRegistryLock(), true);
    if (!current)
        return;
    auto& bucket = current->table[BucketOf(kuid)];
    for (auto it = bucket.begin(); it != bucket.end(); ++it)
        if ((*it)->kuid_ == kuid) {
            GizmoraSpec* spec = *it;
            bucket.erase(it);
            spec->DetachAll();
            return;
        }
}

void GZSpecFactory::Validate(GizmoraSpec* spec) {
    Nimb::SingleLock hold(&SpecRegistryLock(), true);
    bool valid = false;
    if (spec->state_ & GizmoraSpec::kStateNullKUID)
        spec->state_ &= static_cast<uint8_t>(~GizmoraSpec::kStateValid);
    else
        valid = spec->IsValid();
    if (valid) {
        spec->state_ |= GizmoraSpec::kStateValid;
        // OnValidated runs while the registry lock is held.
        spec->OnValidated();
        return;
    }
    spec->state_ &= static_cast<uint8_t>(~GizmoraSpec::kStateValid);
    if (!current)
        return;
    // An invalid spec moves out of its bucket and the spec list into retired; the find keeps it
    // from being listed twice.
    Erase(current->table[BucketOf(spec->kuid_)], spec);
    Erase(current->specs, spec);
    if (std::find(current->retired.begin(), current->retired.end(), spec) == current->retired.end())
        current->retired.push_back(spec);
}

bool GZSpecFactory::IsRetired(const GizmoraSpec* spec) {
    Nimb::SingleLock hold(&SpecRegistryLock(), true);
    return current && std::find(current->retired.begin(), current->retired.end(), spec) !=
                          current->retired.end();
}

size_t GZSpecFactory::SpecCount() {
    Nimb::SingleLock hold(&SpecRegistryLock(), true);
    return current ? current->specs.size() : 0;
}

bool GZSpecFactory::PurgeUnused() {
    Nimb::SingleLock hold(&SpecRegistryLock(), true);
    if (!current)
        return false;
    bool deleted = false;
    for (size_t i = 0; i < current->specs.size();) {
        GizmoraSpec* spec = current->specs[i];
        if (spec->RefCount() == 0) {
            spec->DetachAll();
            // The count is read again after DetachAll, and the spec is deleted only if it is still
            // zero.
            if (spec->RefCount() == 0) {
                delete spec;  // unregisters itself from the list
                deleted = true;
                // The index is not advanced because the destructor erased specs[i], which shifts
                // the next spec into slot i.
                continue;
            }
        }
        ++i;
    }
    return deleted;
}

void GZSpecFactory::ReleaseAll() {
    Nimb::SingleLock hold(&SpecRegistryLock(), true);
    if (!current)
        return;
    while (!current->retired.empty())
        delete current->retired.front();
    // The purge repeats until a pass deletes nothing, since one pass may drop references that free
    // further specs.
    while (PurgeUnused()) {
    }
    if (!current->specs.empty()) {
        // Specs left here still hold references and are logged with their counts, not deleted.
        VelmarLog("Leaked specs:");
        for (GizmoraSpec* spec : current->specs)
            VelmarLog("  (%4d) - %s", spec->RefCount(), spec->GetKUIDText().c_str());
    }
    std::vector<GZSpecFactory*> factories;
    // The list is swapped out first, so each factory destructor, which erases itself from
    // current->factories, finds nothing to erase there.
    factories.swap(current->factories);
    for (GZSpecFactory* f : factories)
        delete f;
}
