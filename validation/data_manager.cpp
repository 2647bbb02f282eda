// The checker's data manager: definitions, lists, personal details, the
// asset under validation and the checks' registries.
#include "validation/data_manager.h"

#include <algorithm>
#include <cctype>
#include <optional>

#include "assetdb/install_paths.h"
#include "engine/kernel/ascii.h"
#include "engine/kernel/file.h"
#include "engine/material.h"
#include "engine/os.h"
#include "engine/particle.h"
#include "engine/rendering_cache.h"
#include "engine/resource.h"
#include "engine/resource_type.h"
#include "foundation/data/file_utils.h"
#include "foundation/diagnostics/fatal_error.h"
#include "foundation/diagnostics/log.h"
#include "material/alpha_blend_cache.h"
#include "material/engine_materials.h"
#include "mesh/mesh_resource.h"
#include "platform/file_system.h"
#include "tags/tag_tree.h"
#include "validation/container.h"
#include "validation/mesh_data.h"

namespace VETLib {

namespace {

// The one process-wide manager. CreateInstance and Create make it, DestroyInstance deletes it,
// Current may return it as null, and Instance stops fatally when it is null.
DataManager* gManager = nullptr;

// Kept in dataFolder_. LoadData reads it, and WritePersonalDetails rewrites it when the manager
// detaches from the engine.
const char kPersonalDetailsFile[] = "personalDetails.txt";

// Adds a '/' only when the folder is non-empty and does not already end in a separator. For
// example, "data" and "data/" both join with "kind.txt" to give "data/kind.txt", and an empty
// folder gives just "kind.txt".
std::string Join(const std::string& folder, const std::string& name) {
    if (folder.empty() || folder.back() == '/' || folder.back() == '\\')
        return folder + name;
    return folder + "/" + name;
}

// Removes every occurrence, not only the first. RegisterUniqueTag and RegisterChildContainer
// append without checking, so the same pointer can sit in a list more than once.
template <typename T>
void EraseAll(std::vector<T>& list, const T& value) {
    list.erase(std::remove(list.begin(), list.end(), value), list.end());
}

bool IsLineEnd(char c) { return c == '\r' || c == '\n'; }

// Strips any run of trailing CR and LF, so "Red\r\n" becomes "Red". Spaces and other whitespace
// are kept.
std::string_view TrimLineEnds(std::string_view text) {
    while (!text.empty() && IsLineEnd(text.back()))
        text.remove_suffix(1);
    return text;
}

// Reads a whole regular file of at most `cap` bytes; false when it cannot.
bool ReadSmallFile(const std::string& path, uint64_t cap, std::string& out) {
    const int fd = platform::fs::open(path, platform::fs::kRead);
    if (fd < 0)
        return false;
    const int64_t size = platform::fs::size(fd);
    // A negative size means the size query failed. A file larger than cap is refused before the
    // buffer is resized, so an oversized file never gets an allocation.
    bool ok = size >= 0 && uint64_t(size) <= cap;
    if (ok) {
        out.resize(size_t(size));
        // A short read counts as failure, just like an error.
        ok = platform::fs::read(fd, out.data(), out.size()) == size;
    }
    (void)platform::fs::close(fd);  // read only: nothing is lost on a failed close
    return ok;
}

// Returned by reference when a registry key is missing, so callers always get a valid empty list
// that lives as long as the program.
const std::vector<Container*> kNoContainers;
const std::vector<void*> kNoObjects;

}  // namespace

// Splits at the first blank only when that blank is not the last byte. The value loses its line
// ends but the key keeps everything before the blank. For example, "12 Red\r\n" gives key "12" and
// value "Red", and "abc \n" gives key "abc" with an empty value. A line with no blank, or only a
// trailing one, becomes a trimmed key with no value.
ListEntry ParseListLine(std::string_view line) {
    const size_t blank = line.find(' ');
    if (blank != std::string_view::npos && line.size() >= 2 && blank < line.size() - 1) {
        std::string_view key = line.substr(0, blank);
        std::string_view value = TrimLineEnds(line.substr(blank + 1));
        return {Nimb::PString(key.data(), key.size()), Nimb::PString(value.data(), value.size())};
    }
    std::string_view key = TrimLineEnds(line);
    return {Nimb::PString(key.data(), key.size()), Nimb::PString()};
}

// Every chunk becomes an entry, so a blank line gives an entry with an empty key. A line longer
// than kListLineLimit is cut, and its remainder is parsed as further entries.
std::vector<ListEntry> ParseListFile(std::string_view bytes) {
    std::vector<ListEntry> entries;
    while (!bytes.empty()) {
        // A line ends after its line feed or after the limit, whichever comes first.
        size_t length = std::min(bytes.size(), kListLineLimit);
        // Only the first length bytes are searched, so a line feed past the limit never lengthens
        // the current line.
        const size_t feed = bytes.substr(0, length).find('\n');
        if (feed != std::string_view::npos)
            length = feed + 1;
        entries.push_back(ParseListLine(bytes.substr(0, length)));
        bytes.remove_prefix(length);
    }
    return entries;
}

// ---- instance

bool DataManager::CreateInstance(const std::string& dataFolder) {
    // Any previous manager is destroyed first, which writes its personal details and releases its
    // definitions. The fresh manager has not loaded its data yet; the first Instance call does
    // that.
    DestroyInstance();
    gManager = new DataManager;
    gManager->dataFolder_ = dataFolder;
    return true;
}

// Keeps an existing manager. A manager made here has an empty dataFolder_, so its LoadData returns
// false and nothing is read.
DataManager& DataManager::Create() {
    if (!gManager)
        gManager = new DataManager;
    return *gManager;
}

// Detaching before deleting writes the personal details and takes the scene root out of the kernel
// while the engine pointers are still set. Does nothing when no manager exists.
void DataManager::DestroyInstance() {
    if (!gManager)
        return;
    gManager->DetachFromEngine();
    delete gManager;
    gManager = nullptr;
}

DataManager& DataManager::Instance() {
    if (!gManager)
        VelmarFatalError("DataManager::Instance> datamanger not initialised");
    // Loading happens lazily on the first Instance call, not in CreateInstance or Create.
    if (!gManager->dataLoaded_) {
        // Set first: a failed load is not retried.
        gManager->dataLoaded_ = true;
        gManager->LoadData();
    }
    return *gManager;
}

// Unlike Instance, this never stops on null and never triggers loading.
DataManager* DataManager::Current() { return gManager; }

// Every attached mesh is added under this particle, which owns it until DeleteMesh detaches it.
DataManager::DataManager()
    : sceneRoot_(std::make_unique<Nimb::Particle>(Nimb::PString("VETLib"))) {}

DataManager::~DataManager() {
    assetDatabase_.Close();
    ReleaseCaches();
    // After DetachFromEngine, renderKernel_ is null and this removal is skipped.
    if (renderKernel_)
        (void)renderKernel_->GetSceneGraph()->RemoveScene(sceneRoot_.get());
    sceneRoot_.reset();
    // After the meshes: their resources belong to this database.
    meshDatabase_.reset();
}

// A shared handler, when one exists, takes precedence over the manager's own errors_.
ErrorHandler& DataManager::Errors() {
    ErrorHandler* shared = ErrorHandler::Instance();
    return shared ? *shared : errors_;
}

// Works without a manager. Returns null only when there is neither a shared handler nor a manager.
ErrorHandler* CurrentErrorHandler() {
    if (ErrorHandler* shared = ErrorHandler::Instance())
        return shared;
    return gManager ? &gManager->Errors() : nullptr;
}

// ---- engine

bool DataManager::AttachToEngine(Nimb::ResourceSystem* resources, Nimb::RenderKernel* kernel,
                                 Nimb::OS* os, void* view) {
    // Only a program with a window passes a view (and gets a light); this
    // one has none.
    (void)view;
    // DetachFromEngine only clears these pointers. Until then, ReleaseCaches and the destructor
    // reach the engine through them.
    resourceSystem_ = resources;
    renderKernel_ = kernel;
    os_ = os;
    if (kernel)
        kernel->GetSceneGraph()->AddScene(sceneRoot_.get());
    // The checker loads meshes by resource type; the types stay registered
    // for the process (unless a plugin export registered them already).
    if (Nimb::ResourceTypeBase* known = Nimb::ResourceTypeBase::FindByExtension("im"))
        known->ReleaseReference();
    else
        (void)Velmar::RegisterMeshResourceTypes();
    return true;
}

// The order matters. ReleaseDefinitions calls ReleaseCaches, which dumps resources and purges the
// scene graph through resourceSystem_ and renderKernel_, so these pointers are cleared only
// afterwards. A failed write is logged but does not stop the detach.
void DataManager::DetachFromEngine() {
    if (!WritePersonalDetails())
        VelmarLogError("DataManager::DetachFromEngine> cannot write %s in %s", kPersonalDetailsFile,
                       dataFolder_.c_str());
    ReleaseDefinitions();
    if (renderKernel_)
        (void)renderKernel_->GetSceneGraph()->RemoveScene(sceneRoot_.get());
    resourceSystem_ = nullptr;
    renderKernel_ = nullptr;
    os_ = nullptr;
}

// ---- registries

void DataManager::OnContainerUpdated(Container*) {}
// Empty hooks. The Register methods, AttachMesh and ReleaseContainerMesh call them; the Unregister
// and Clear methods do not.
void DataManager::OnRegistryChanged() {}
void DataManager::OnTagListChanged() {}
void DataManager::OnUniqueTagListChanged() {}

// Appends without a duplicate check.
void DataManager::RegisterInSecondRegistry(const Nimb::PString& name, void* object) {
    secondRegistry_[name].push_back(object);
    OnRegistryChanged();
}

void DataManager::RegisterChildContainer(const Nimb::PString& name, Container* container) {
    childContainers_[name].push_back(container);
    OnRegistryChanged();
}

// Ignores a tag that is already listed, but notifies either way.
void DataManager::RegisterTag(Tag* tag) {
    if (std::find(tags_.begin(), tags_.end(), tag) == tags_.end())
        tags_.push_back(tag);
    OnTagListChanged();
}

// Appends even when the tag is already listed, which is why UnregisterTag erases every copy.
void DataManager::RegisterUniqueTag(Tag* tag) {
    uniqueTags_.push_back(tag);
    OnUniqueTagListChanged();
}

// Removes the tag from every second-registry list (compared as void*), from tags_ and from
// uniqueTags_. Keys whose lists become empty stay in the map.
void DataManager::UnregisterTag(Tag* tag) {
    for (auto& [name, list] : secondRegistry_)
        EraseAll(list, static_cast<void*>(tag));
    EraseAll(tags_, tag);
    EraseAll(uniqueTags_, tag);
}

// Keys whose lists become empty stay in the map, so ChildContainers returns an empty list for
// them.
void DataManager::UnregisterChildContainer(Container* container) {
    for (auto& [key, list] : childContainers_)
        EraseAll(list, container);
}

void DataManager::ClearSecondRegistry(const Nimb::PString& name) { secondRegistry_.erase(name); }

// True when a container registered under registryKey has the name, or when any attached mesh finds
// it. The mesh search ignores registryKey and covers the meshes of all containers.
bool DataManager::IsKnownName(const Nimb::PString& name, const Nimb::PString& registryKey) {
    for (const Container* container : ChildContainers(registryKey))
        if (container && container->name == name)
            return true;
    for (const auto& [owner, mesh] : meshes_)
        if (mesh && mesh->FindByName(name.c_str()))
            return true;
    return false;
}

// Drops only the registry entries under the key; the containers are not deleted.
void DataManager::ClearAttachedTrackContainers() {
    childContainers_.erase(Nimb::PString("attached-track"));
}
void DataManager::ClearQueueContainers() { childContainers_.erase(Nimb::PString("queues")); }
void DataManager::ClearMeshTableContainers() {
    childContainers_.erase(Nimb::PString("mesh-table"));
}

// The reference stays valid until childContainers_ changes.
const std::vector<Container*>& DataManager::ChildContainers(const Nimb::PString& name) const {
    auto it = childContainers_.find(name);
    return it == childContainers_.end() ? kNoContainers : it->second;
}

const std::vector<void*>& DataManager::SecondRegistry(const Nimb::PString& name) const {
    auto it = secondRegistry_.find(name);
    return it == secondRegistry_.end() ? kNoObjects : it->second;
}

// ---- meshes and caches

namespace {

// Kinds whose LOD meshes are not checked for performance: they are drawn
// near the camera, where their lowest level rarely shows.
const char* const kNoLODPerformanceKinds[] = {"traincar", "bogey", "interior", "pantograph",
                                              "drivercharacter"};
// Builds (x 100) from which a progressive mesh is an error.
constexpr int32_t kProgressiveErrorBuild = 290;
// A lowest level with fewer primitives than this is reported.
constexpr uint32_t kLowPolyPrimitives = 300;
// The name of the database the checker's meshes load from.
const char kMeshDatabaseName[] = "vetmeshes";

// Takes the last '.', '/' or '\\', so a dot inside a folder name is not taken as an extension. For
// example, "Body.LM" gives "lm", while "a.b/mesh" and "mesh." both give an empty string.
std::string LowerExtension(const std::string& name) {
    const size_t dot = name.find_last_of("./\\");
    if (dot == std::string::npos || name[dot] != '.')
        return std::string();
    return Nimb::AsciiLowered(name.substr(dot + 1));
}

// A leading slash or backslash, or any character followed by ':' as in "C:", counts as absolute.
bool IsAbsolute(const std::string& path) {
    return !path.empty() &&
           (path[0] == '/' || path[0] == '\\' || (path.size() > 1 && path[1] == ':'));
}

// Always keeps at least one character, so "/" stays "/" while "assets//" becomes "assets".
std::string TrimSlashes(std::string path) {
    while (path.size() > 1 && (path.back() == '/' || path.back() == '\\'))
        path.pop_back();
    return path;
}

}  // namespace

// Splits the asset path into its parent folder (root, which keeps its trailing separator) and the
// folder's own name (leaf). The database opens at root, so mesh names become "leaf/relative". For
// example, "C:/work/myasset/" gives root "C:/work/" and leaf "myasset".
void DataManager::OpenMeshDatabase() {
    const std::string folder = TrimSlashes(assetPath_);
    const size_t slash = folder.find_last_of("/\\");
    std::string root;
    std::string leaf = folder;
    if (slash != std::string::npos) {
        root = folder.substr(0, slash + 1);
        leaf = folder.substr(slash + 1);
    }
    // An empty path, a path without a separator, or a bare "/" (which leaves leaf empty) clears
    // the database and every mesh.
    if (folder.empty() || leaf.empty() || root.empty()) {
        ReleaseCaches();
        meshDatabase_.reset();
        meshDatabaseRoot_.clear();
        assetFolderLeaf_.clear();
        return;
    }
    assetFolderLeaf_ = leaf;
    // For another folder under the same parent, the database and loaded meshes are kept and only
    // the leaf changes.
    if (meshDatabase_ && root == meshDatabaseRoot_)
        return;
    // The meshes of the previous folder hold resources of its database.
    ReleaseCaches();
    meshDatabase_.reset();
    meshDatabaseRoot_ = root;
    meshDatabase_ = std::make_unique<VelmarResourceDatabase>(Nimb::PString(kMeshDatabaseName),
                                                             Nimb::File::Path(root.c_str()));
}

Nimb::ResourceDatabase* DataManager::GetMeshDatabase() const { return meshDatabase_.get(); }

// For example, leaf "myasset" and "mesh\\body.im" give "myasset/mesh/body.im". Without a leaf,
// relative is returned unchanged, backslashes included.
std::string DataManager::MeshResourceName(const std::string& relative) const {
    if (assetFolderLeaf_.empty())
        return relative;
    std::string name = assetFolderLeaf_ + "/" + relative;
    for (char& c : name)
        if (c == '\\')
            c = '/';
    return name;
}

MeshData* DataManager::GetContainerMesh(Container* container) const {
    auto it = meshes_.find(container);
    return it == meshes_.end() ? nullptr : it->second;
}

// Does not remove the mesh from meshes_; callers erase the entry themselves. The mesh is freed
// either through the unique_ptr returned by Detach or directly.
void DataManager::DeleteMesh(MeshData* mesh) {
    if (mesh == nullptr)
        return;
    if (currentMesh_ == mesh)
        currentMesh_ = nullptr;
    // A mesh is owned by the scene root once attached, else by nobody yet.
    std::unique_ptr<Nimb::Particle> owned = sceneRoot_->Detach(mesh);
    if (!owned)
        delete mesh;
}

// Hides the previous current mesh and deletes any earlier mesh of the same container. It then
// hands ownership to the scene root and makes this mesh the visible current one, which is what a
// later "kin" animation applies to.
void DataManager::AttachMesh(MeshData* mesh, Container* container) {
    if (currentMesh_)
        currentMesh_->SetFlags(currentMesh_->GetFlags() & ~Nimb::Particle::kFlagVisible);
    auto it = meshes_.find(container);
    if (it != meshes_.end()) {
        DeleteMesh(it->second);
        meshes_.erase(it);
    }
    sceneRoot_->Add(std::unique_ptr<Nimb::Particle>(mesh));
    currentMesh_ = mesh;
    mesh->SetFlags(mesh->GetFlags() | Nimb::Particle::kFlagVisible);
    meshes_[container] = mesh;
    OnTagListChanged();
    OnUniqueTagListChanged();
    OnContainerUpdated(container);
}

template <class Mesh>
MeshData* DataManager::LoadAndAttach(const std::string& name, Container* container) {
    auto mesh = std::make_unique<Mesh>();
    // On a failed load the unique_ptr frees the mesh and meshFailure is set. Ownership is released
    // only after a successful load.
    if (!mesh->Load(name, container)) {
        meshFailure = true;
        return nullptr;
    }
    MeshData* loaded = mesh.release();
    AttachMesh(loaded, container);
    return loaded;
}

void DataManager::CheckLODPerformance(MeshData& mesh, Container* container,
                                      const std::string& shown) {
    if (!container || !container->parent)
        return;
    // The kind comes from the parent's tag data, meaning the config that holds the mesh entry.
    // Missing data gives an empty kind, which is never skipped.
    const std::string kind = container->parent->GetTagContainer().IsNull()
                                 ? std::string()
                                 : container->parent->GetTagContainer().GetNamedText("kind");
    for (const char* skipped : kNoLODPerformanceKinds)
        if (Nimb::EqualsIgnoreCaseASCII(kind.c_str(), skipped))
            return;
    // Only the "lm" branch calls this, with a mesh created as LODMeshData, so the static_cast is
    // exact.
    auto& lod = static_cast<LODMeshData&>(mesh);
    auto warn = [&](const char* key) {
        Errors().AddWarning(FillInterfaceText(key, {{"FILE", shown}}), container);
    };
    if (lod.GetAttachmentPointCount() == 0 && lod.GetAnimationCount() == 0)
        warn("$vet_lm_performance_no_attachments");
    const uint32_t levels = lod.GetLevelCount();
    // For example, with 3 levels, level 2 is selected; if it has 250 primitives, which is below
    // 300, the low-poly warning is added.
    if (levels == 1)
        warn("$vet_lm_performance_single_lod");
    if (levels > 0) {
        // The lowest-detail level stays selected.
        lod.SetLODLevel(levels - 1);
        if (lod.GetPrimitiveCount() < kLowPolyPrimitives)
            warn("$vet_lm_performance_low_poly");
    }
}

// Turns the file into a forward-slash path relative to the asset folder, takes its on-disk
// spelling, then dispatches on the extension. Only "im", "lm" and ".lm.txt" return an attached
// mesh; everything else returns null.
MeshData* DataManager::LoadMeshForContainer(const std::string& file, Container* container) {
    const std::string ext = LowerExtension(file);
    if (file.empty() || ext.empty())
        return nullptr;
    std::string relative = file;
    if (IsAbsolute(file)) {
        // Only a path inside the asset folder is taken, as its part inside it.
        const std::string folder = TrimSlashes(assetPath_);
        // The prefix compare is case-sensitive. For example, with folder "C:/work/myasset", the
        // file "C:/work/myasset/body.lm" gives "body.lm", "C:/work/myasset2/x.lm" fails the
        // separator test, and "C:/work/myasset/" is too short.
        if (folder.empty() || file.size() <= folder.size() + 1 ||
            file.compare(0, folder.size(), folder) != 0 ||
            (file[folder.size()] != '/' && file[folder.size()] != '\\'))
            return nullptr;
        relative = file.substr(folder.size() + 1);
    }
    for (char& c : relative)
        if (c == '\\')
            c = '/';
    if (!IsContentRelativePath(relative))
        return nullptr;
    // The on-disk spelling is used only when the resolved path lies under the folder; otherwise
    // the given spelling stays.
    if (std::optional<std::string> found =
            platform::fs::resolve_case_insensitive(TrimSlashes(assetPath_), relative)) {
        // The name as it is on disk, inside the asset folder.
        const std::string folder = TrimSlashes(assetPath_);
        if (found->size() > folder.size() + 1 && found->compare(0, folder.size(), folder) == 0)
            relative = found->substr(folder.size() + 1);
    }
    const std::string name = MeshResourceName(relative);
    // Shown in the performance warnings: the path from the asset folder's separator on.
    const std::string shown = "/" + relative;

    if (ext == "im")
        return LoadAndAttach<MeshData>(name, container);
    if (ext == "lm") {
        MeshData* mesh = LoadAndAttach<LODMeshData>(name, container);
        if (mesh)
            CheckLODPerformance(*mesh, container, shown);
        return mesh;
    }
    // An extension of "txt" means relative ends in ".txt", so cutting 4 bytes cannot underflow.
    // For example, "body.lm.txt" leaves "body.lm", which is accepted, while the resource name
    // keeps ".txt".
    if (ext == "txt") {
        // The text form of a LOD mesh loads as one, without the performance checks.
        if (LowerExtension(relative.substr(0, relative.size() - 4)) != "lm")
            return nullptr;
        return LoadAndAttach<LODMeshData>(name, container);
    }
    // A "pm" mesh always fails and is never attached. For example, build 2.8 gives 280, below 290,
    // so a warning; build 3.0 gives 300, so an error. The temporary mesh is loaded only so its own
    // findings are reported, and is destroyed at scope end.
    if (ext == "pm") {
        meshFailure = true;
        const Nimb::PString text = FillInterfaceText("$vet_dm_unsupportedformat", {});
        if (BuildHundredths(assetBuild_) < kProgressiveErrorBuild)
            Errors().AddWarning(text, container);
        else
            Errors().AddError(text, container);
        // Its own findings still count.
        MeshData mesh;
        (void)mesh.Load(name, container);
        return nullptr;
    }
    // Applies to currentMesh_, the mesh attached most recently, so an animation must come after
    // its mesh. The error is skipped after an earlier mesh failure or when aliasFlag is set, and
    // it sets meshFailure so that it is reported once.
    if (ext == "kin") {
        if (currentMesh_ && currentMesh_->HasAnimationSupport()) {
            (void)currentMesh_->LoadAnimation(name);  // it reports its own outcome
        } else if (!meshFailure && !aliasFlag) {
            meshFailure = true;
            Errors().AddError(FillInterfaceText("$vet_dm_animationfailed", {{"ANIM_NAME", file}}),
                              container);
        }
    }
    return nullptr;
}

void DataManager::ReleaseContainerMesh(Container* container) {
    auto it = meshes_.find(container);
    if (it == meshes_.end())
        return;
    DeleteMesh(it->second);
    meshes_.erase(it);
    OnTagListChanged();
    OnUniqueTagListChanged();
}

// Meshes are deleted first, so the resources they held are unused when the cache is dumped.
// Strings are then collected and the scene graph's death row purged.
void DataManager::ReleaseCaches() {
    for (auto& [container, mesh] : meshes_)
        DeleteMesh(mesh);
    meshes_.clear();
    currentMesh_ = nullptr;
    if (resourceSystem_)
        resourceSystem_->DumpUnusedResourcesFromCache();
    else if (Nimb::ResourceSystem* system = Nimb::ResourceSystem::Get())
        system->DumpUnusedResourcesFromCache();
    Nimb::PString::CollectGarbage();
    if (renderKernel_)
        renderKernel_->GetSceneGraph()->PurgeDeathRow();
}

// ---- the asset

void DataManager::OpenAssetFolder(const Nimb::PString& database, const std::string& folder) {
    // Closes the previous asset database, then reopens or keeps the mesh database for the folder's
    // parent. The asset database opens under the name as adjusted by SplitResourcePath, or under
    // the given name when that call fails.
    assetDatabase_.Close();
    assetFolderName_ = database;
    assetPath_ = folder;
    OpenMeshDatabase();
    Nimb::PString name = database;
    Nimb::File::Path inside(folder.c_str());
    if (!SplitResourcePath(name, inside))
        name = database;
    assetDatabase_.Open(name);
}

// ---- data folder

bool DataManager::LoadData() {
    // Exists returns 0 for an existing path. With no folder, or a missing one, the result is
    // false. A missing or unreadable details file leaves the defaults but still gives true.
    // Definitions are loaded separately, by LoadDefinitions.
    if (dataFolder_.empty() || Nimb::File::Exists(dataFolder_.c_str()) != 0)
        return false;
    const std::string path = Join(dataFolder_, kPersonalDetailsFile);
    Soup soup;
    if (Nimb::File::Exists(path.c_str()) == 0 && soup.LoadFromFile(nullptr, path, "txt")) {
        details_.author = soup.GetNamedText("author");
        details_.organisation = soup.GetNamedText("organisation");
        details_.email = soup.GetNamedText("email");
        details_.website = soup.GetNamedText("website");
        details_.license = soup.GetNamedText("license");
        details_.isInputBoxOn = soup.GetNamedInt("isinputboxon", 0) != 0;
    }
    return true;
}

// Reports success without writing anything when there is no folder to keep the file in. Otherwise
// all six fields replace the file.
bool DataManager::WritePersonalDetails() const {
    if (dataFolder_.empty() || Nimb::File::Exists(dataFolder_.c_str()) != 0)
        return true;  // nowhere to keep them
    Soup soup;
    soup.EnsureContainer();
    soup.SetNamedText("author", details_.author);
    soup.SetNamedText("organisation", details_.organisation);
    soup.SetNamedText("email", details_.email);
    soup.SetNamedText("website", details_.website);
    soup.SetNamedText("license", details_.license);
    soup.SetNamedInt("isinputboxon", details_.isInputBoxOn ? 1 : 0);
    return soup.SaveToFileReplacing(Join(dataFolder_, kPersonalDetailsFile));
}

// Each top-level entry of the file replaces any entry of the same name already merged, and a
// non-container entry is merged as an empty container. False when the file is missing, unreadable
// or null, or contributes no entries.
bool DataManager::MergeDefinitionFile(const char* name, Soup& merged) {
    Soup part;
    const std::string path = Join(dataFolder_, name);
    if (Nimb::File::Exists(path.c_str()) != 0 || !part.LoadFromFile(nullptr, path, "txt") ||
        part.IsNull())
        return false;
    bool contributed = false;
    merged.EnsureContainer();
    OCSChunk* target = merged.Chunk().get();
    for (uint32_t i = 0, n = part.CountTags(); i < n; ++i) {
        TagName childName;
        Ref<OCSChunk> child;
        if (!part.Chunk()->GetTagAt(i, childName, child))
            continue;
        if (!child || child->GetType() != TagContainer) {
            Soup empty;
            empty.EnsureContainer();
            child = empty.Chunk();
        }
        // Removing first puts a redefined name at the end, in file order.
        target->RemoveTag(target->GetTagByName(childName));
        target->AddTag(childName, child);
        contributed = true;
    }
    return contributed;
}

// Files are read in name order and keyed by file name, extension included. A missing folder means
// there are no lists. A file over kMaxListFileBytes, or one that cannot be read, stops with false,
// leaving the lists read before it loaded.
bool DataManager::LoadLists() {
    const std::string folder = Join(dataFolder_, "lists");
    std::vector<platform::fs::DirEntry> entries;
    if (platform::fs::list_directory(folder, entries) != 0)
        return true;  // no lists
    std::sort(entries.begin(), entries.end(),
              [](const auto& a, const auto& b) { return a.name < b.name; });
    for (const auto& entry : entries) {
        if (entry.is_directory)
            continue;
        std::string bytes;
        if (!ReadSmallFile(Join(folder, entry.name.c_str()), kMaxListFileBytes, bytes))
            return false;
        lists_[entry.name] = ParseListFile(bytes);
    }
    return true;
}

bool DataManager::LoadDefinitions() {
    if (definitionsLoaded_)
        return true;
    // Set before loading, so a failed load is not retried until ReleaseDefinitions clears it.
    definitionsLoaded_ = true;
    definitions_.Clear();
    Soup merged;
    bool any = false;
    // Merged in this order, so a name defined again in a later file overrides the earlier one. For
    // example, an entry in container.txt replaces the same name from kind.txt.
    for (const char* name : {"inheritance.txt", "kind.txt", "container.txt"})
        if (!dataFolder_.empty() && MergeDefinitionFile(name, merged))
            any = true;
    if (!any)
        return false;
    definitions_ = merged;
    return LoadLists();
}

// Does nothing unless definitions are loaded. childContainers_ and secondRegistry_ are left as
// they are.
void DataManager::ReleaseDefinitions() {
    if (!definitionsLoaded_)
        return;
    definitionsLoaded_ = false;
    ReleaseCaches();
    assetDatabase_.Close();
    tags_.clear();
    uniqueTags_.clear();
    lists_.clear();
    definitions_.Clear();
}

// The pointer stays valid until lists_ changes. The name is a file name from the lists folder.
const std::vector<ListEntry>* DataManager::GetList(const std::string& name) const {
    auto it = lists_.find(name);
    return it == lists_.end() ? nullptr : &it->second;
}

}  // namespace VETLib

namespace {

// The materials the checker keeps resident, in the order they are loaded.
const char* const kCheckerMaterialNames[] = {
    "VelmarDummyLoad.m.tbumptex",       "VelmarDummyLoad.m.tbumpcoltex",
    "VelmarDummyLoad.m.tbumpglosscol",  "VelmarDummyLoad.m.tbumpenv",
    "VelmarDummyLoad.m.tgroundonetex",  "VelmarDummyLoad.m.tgroundonetexvs",
    "VelmarDummyLoad.m.tonetexnoalpha", "VelmarDummyLoad.m.tbumpgloss",
    "VelmarDummyLoad.m.tglossrust",     "VelmarDummyLoad.m.notex",
    "VelmarDummyLoad.m.onetex",         "VelmarDummyLoad.m.nofogtex",
    "VelmarDummyLoad.m.gloss",          "VelmarDummyLoad.m.reflect",
};
// Indices into kCheckerMaterialNames; for example, kNoTex is 9, "VelmarDummyLoad.m.notex".
// Reordering that table means updating these.
enum : size_t { kNoTex = 9, kOneTex = 10, kGloss = 12, kReflect = 13 };
// The materials that get a geometry chunk, and those that get the shared texture.
constexpr size_t kChunkMaterials[] = {kNoTex, kOneTex, kGloss, kReflect};
constexpr size_t kEnvironmentMaterials[] = {kGloss, kReflect};
constexpr int kSharedTexture = 0;
constexpr float kEnvironmentValue = 1.0f;

// One process-wide state. Its preloaded flag lets preloading run once until
// ReleaseCheckerMaterials resets it.
CheckerMaterialState gCheckerMaterials;
// Keeps the kernel the caches were added to, so they are removed from that same kernel even after
// the manager has detached.
Nimb::RenderKernel* gPreloadKernel = nullptr;

}  // namespace

void PreloadCheckerMaterials() {
    CheckerMaterialState& state = gCheckerMaterials;
    if (state.preloaded)
        return;
    // Set before the kernel check, so a call without a kernel still counts as preloaded until a
    // release.
    state.preloaded = true;
    VETLib::DataManager* manager = VETLib::DataManager::Current();
    Nimb::RenderKernel* kernel = manager && manager->GetRenderKernel() ? manager->GetRenderKernel()
                                                                       : Nimb::ToolRenderKernel();
    gPreloadKernel = kernel;
    if (kernel == nullptr)
        return;
    Nimb::RenderingCacheManager* caches = kernel->GetRenderingCacheManager();
    // Each cache is added to the kernel and kept in state so that it can be removed and released
    // later.
    for (Nimb::RenderingCache* cache :
         {static_cast<Nimb::RenderingCache*>(new Nimb::VelmarAlphaBlendCache),
          static_cast<Nimb::RenderingCache*>(new Nimb::AlphaBlendCacheUnsorted),
          static_cast<Nimb::RenderingCache*>(new Nimb::UnsortedAlphaBlendCache(1))}) {
        caches->AddCache(cache);
        state.caches.push_back(cache);  // the reference it was made with
    }

    // The engine's own types must exist before their materials are asked for.
    (void)Nimb::RegisterEngineMaterialTypes();
    Nimb::MaterialManager* materials = kernel->GetMaterialManager();
    // Every name gets a slot, with null when the lookup fails or there is no material manager.
    // This keeps the kEnvironmentMaterials and kChunkMaterials indices aligned.
    for (const char* name : kCheckerMaterialNames) {
        Nimb::Material* material = nullptr;
        if (materials == nullptr ||
            materials->Lookup(&material, name) != Nimb::MaterialManager::kFound)
            material = nullptr;
        state.materialNames.push_back(name);
        state.materials.push_back(material);
    }
    // The gloss and reflect materials, where present, get the shared texture, and the reference
    // obtained here is then released.
    if (Nimb::Texture* shared =
            Nimb::SharedTextureCollection::GetTexture(materials, kSharedTexture)) {
        for (size_t i : kEnvironmentMaterials)
            if (state.materials[i])
                (void)state.materials[i]->SetTexture(Nimb::EnvironmentMaterial::kEnvironmentSlot,
                                                     shared, kEnvironmentValue);
        shared->Release();
    }
    Nimb::StandardChunkHint hint(2, 2);
    hint.bits = Nimb::GeometryChunkCreateHint::kBlendData;
    hint.weightsPerVertex = 4;
    hint.paletteLimit = 24;
    // One chunk entry per kChunkMaterials entry, null where the material is missing, so the
    // release loop skips it.
    for (size_t i : kChunkMaterials) {
        Nimb::GeometryChunk* chunk = nullptr;
        if (state.materials[i])
            chunk = state.materials[i]->CreateGeometryChunk(
                3, 1, 3, 0, Nimb::Material::kIndexedTriangleList, hint);
        state.chunks.push_back(chunk);
    }
}

// Releases chunks before their materials, then removes each cache from the preload kernel and
// releases it. Resetting the state lets a later preload run again.
void ReleaseCheckerMaterials() {
    CheckerMaterialState& state = gCheckerMaterials;
    if (!state.preloaded)
        return;
    for (Nimb::GeometryChunk* chunk : state.chunks)
        if (chunk)
            chunk->Release();
    for (Nimb::Material* material : state.materials)
        if (material)
            material->Release();
    for (Nimb::RenderingCache* cache : state.caches) {
        if (gPreloadKernel)
            (void)gPreloadKernel->GetRenderingCacheManager()->RemoveCache(cache);
        cache->Release();
    }
    gPreloadKernel = nullptr;
    state = CheckerMaterialState();
}

// Empty before preloading and after a release.
const CheckerMaterialState& CheckerMaterials() { return gCheckerMaterials; }
