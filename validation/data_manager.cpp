// The checker's data manager: definitions, lists, personal details, the
// asset under validation and the checks' registries.
#include "validation/data_manager.h"

#include <algorithm>
#include <cctype>
#include <optional>

#include "assetdb/install_paths.h"
#include "engine/kernel/file.h"
#include "engine/resource.h"
#include "foundation/data/file_utils.h"
#include "foundation/diagnostics/fatal_error.h"
#include "foundation/diagnostics/log.h"
#include "platform/file_system.h"
#include "tags/tag_tree.h"
#include "validation/container.h"
#include "validation/mesh_data.h"

namespace VETLib {

namespace {

DataManager* gManager = nullptr;
bool gMaterialsPreloaded = false;

const char kPersonalDetailsFile[] = "personalDetails.txt";

std::string Join(const std::string& folder, const std::string& name) {
    if (folder.empty() || folder.back() == '/' || folder.back() == '\\')
        return folder + name;
    return folder + "/" + name;
}

template <typename T>
void EraseAll(std::vector<T>& list, const T& value) {
    list.erase(std::remove(list.begin(), list.end(), value), list.end());
}

bool IsLineEnd(char c) { return c == '\r' || c == '\n'; }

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
    bool ok = size >= 0 && uint64_t(size) <= cap;
    if (ok) {
        out.resize(size_t(size));
        ok = platform::fs::read(fd, out.data(), out.size()) == size;
    }
    (void)platform::fs::close(fd);  // read only: nothing is lost on a failed close
    return ok;
}

const std::vector<Container*> kNoContainers;
const std::vector<void*> kNoObjects;

}  // namespace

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

std::vector<ListEntry> ParseListFile(std::string_view bytes) {
    std::vector<ListEntry> entries;
    while (!bytes.empty()) {
        // A line ends after its line feed or after the limit, whichever comes first.
        size_t length = std::min(bytes.size(), kListLineLimit);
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
    DestroyInstance();
    gManager = new DataManager;
    gManager->dataFolder_ = dataFolder;
    return true;
}

DataManager& DataManager::Create() {
    if (!gManager)
        gManager = new DataManager;
    return *gManager;
}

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
    if (!gManager->dataLoaded_) {
        // Set first: a failed load is not retried.
        gManager->dataLoaded_ = true;
        gManager->LoadData();
    }
    return *gManager;
}

DataManager* DataManager::Current() { return gManager; }

DataManager::~DataManager() {
    assetDatabase_.Close();
    ReleaseCaches();
}

ErrorHandler& DataManager::Errors() {
    ErrorHandler* shared = ErrorHandler::Instance();
    return shared ? *shared : errors_;
}

ErrorHandler* CurrentErrorHandler() {
    if (ErrorHandler* shared = ErrorHandler::Instance())
        return shared;
    return gManager ? &gManager->Errors() : nullptr;
}

// ---- engine

bool DataManager::AttachToEngine(Nimb::ResourceSystem* resources, Nimb::RenderKernel* kernel,
                                 Nimb::OS* os, void* view) {
    // The engine stand-in has no scene graph to hang a scene root or, with a
    // view, a light in; the tool passes no view anyway.
    (void)view;
    resourceSystem_ = resources;
    renderKernel_ = kernel;
    os_ = os;
    return true;
}

void DataManager::DetachFromEngine() {
    if (!WritePersonalDetails())
        VelmarLogError("DataManager::DetachFromEngine> cannot write %s in %s", kPersonalDetailsFile,
                       dataFolder_.c_str());
    ReleaseDefinitions();
    resourceSystem_ = nullptr;
    renderKernel_ = nullptr;
    os_ = nullptr;
}

// ---- registries

void DataManager::OnContainerUpdated(Container*) {}
void DataManager::OnRegistryChanged() {}
void DataManager::OnTagListChanged() {}
void DataManager::OnUniqueTagListChanged() {}

void DataManager::RegisterInSecondRegistry(const Nimb::PString& name, void* object) {
    secondRegistry_[name].push_back(object);
    OnRegistryChanged();
}

void DataManager::RegisterChildContainer(const Nimb::PString& name, Container* container) {
    childContainers_[name].push_back(container);
    OnRegistryChanged();
}

void DataManager::RegisterTag(Tag* tag) {
    if (std::find(tags_.begin(), tags_.end(), tag) == tags_.end())
        tags_.push_back(tag);
    OnTagListChanged();
}

void DataManager::RegisterUniqueTag(Tag* tag) {
    uniqueTags_.push_back(tag);
    OnUniqueTagListChanged();
}

void DataManager::UnregisterTag(Tag* tag) {
    for (auto& [name, list] : secondRegistry_)
        EraseAll(list, static_cast<void*>(tag));
    EraseAll(tags_, tag);
    EraseAll(uniqueTags_, tag);
}

void DataManager::UnregisterChildContainer(Container* container) {
    for (auto& [key, list] : childContainers_)
        EraseAll(list, container);
}

void DataManager::ClearSecondRegistry(const Nimb::PString& name) { secondRegistry_.erase(name); }

bool DataManager::IsKnownName(const Nimb::PString& name, const Nimb::PString& registryKey) {
    for (const Container* container : ChildContainers(registryKey))
        if (container && container->name == name)
            return true;
    for (const auto& [owner, mesh] : meshes_)
        if (mesh && mesh->FindByName(name.c_str()))
            return true;
    return false;
}

void DataManager::ClearAttachedTrackContainers() {
    childContainers_.erase(Nimb::PString("attached-track"));
}
void DataManager::ClearQueueContainers() { childContainers_.erase(Nimb::PString("queues")); }
void DataManager::ClearMeshTableContainers() {
    childContainers_.erase(Nimb::PString("mesh-table"));
}

const std::vector<Container*>& DataManager::ChildContainers(const Nimb::PString& name) const {
    auto it = childContainers_.find(name);
    return it == childContainers_.end() ? kNoContainers : it->second;
}

const std::vector<void*>& DataManager::SecondRegistry(const Nimb::PString& name) const {
    auto it = secondRegistry_.find(name);
    return it == secondRegistry_.end() ? kNoObjects : it->second;
}

// ---- meshes and caches

void DataManager::SetContainerMesh(Container* container, std::unique_ptr<MeshData> mesh) {
    currentMesh_ = mesh.get();
    meshes_[container] = std::move(mesh);
    OnContainerUpdated(container);
    OnTagListChanged();
    OnUniqueTagListChanged();
}

MeshData* DataManager::GetContainerMesh(Container* container) const {
    auto it = meshes_.find(container);
    return it == meshes_.end() ? nullptr : it->second.get();
}

MeshData* DataManager::LoadMeshForContainer(const std::string& relative, Container* container) {
    const size_t dot = relative.find_last_of("./\\");
    if (relative.empty() || dot == std::string::npos || relative[dot] != '.' ||
        !IsContentRelativePath(relative))
        return nullptr;
    std::string ext = relative.substr(dot + 1);
    for (char& c : ext)
        c = char(std::tolower(static_cast<unsigned char>(c)));
    std::string path = Join(assetPath_, relative);
    if (std::optional<std::string> found =
            platform::fs::resolve_case_insensitive(assetPath_, relative))
        path = *found;
    if (ext == "im" || ext == "lm") {
        auto mesh = std::make_unique<MeshData>();
        if (!mesh->LoadMesh(path)) {
            meshFailure = true;
            return nullptr;
        }
        SetContainerMesh(container, std::move(mesh));
        return currentMesh_;
    }
    if (ext == "kin") {
        if (currentMesh_ && currentMesh_->IsLoaded()) {
            (void)currentMesh_->Load(path);  // the animation reports its own outcome
        } else if (!meshFailure && !aliasFlag) {
            meshFailure = true;
            Errors().AddError(FillInterfaceText("$vet_dm_animationfailed", {{"ANIM_NAME", path}}),
                              container);
        }
    }
    return nullptr;
}

void DataManager::ReleaseContainerMesh(Container* container) {
    auto it = meshes_.find(container);
    if (it == meshes_.end())
        return;
    if (currentMesh_ == it->second.get())
        currentMesh_ = nullptr;
    meshes_.erase(it);
    OnTagListChanged();
    OnUniqueTagListChanged();
}

void DataManager::ReleaseCaches() {
    meshes_.clear();
    currentMesh_ = nullptr;
    if (resourceSystem_)
        resourceSystem_->DumpUnusedResourcesFromCache();
    else if (Nimb::ResourceSystem* system = Nimb::ResourceSystem::Get())
        system->DumpUnusedResourcesFromCache();
    Nimb::PString::CollectGarbage();
}

// ---- the asset

void DataManager::OpenAssetFolder(const Nimb::PString& database, const std::string& folder) {
    assetDatabase_.Close();
    assetFolderName_ = database;
    assetPath_ = folder;
    Nimb::PString name = database;
    Nimb::File::Path inside(folder.c_str());
    if (!SplitResourcePath(name, inside))
        name = database;
    assetDatabase_.Open(name);
}

// ---- data folder

bool DataManager::LoadData() {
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
    definitionsLoaded_ = true;
    definitions_.Clear();
    Soup merged;
    bool any = false;
    for (const char* name : {"inheritance.txt", "kind.txt", "container.txt"})
        if (!dataFolder_.empty() && MergeDefinitionFile(name, merged))
            any = true;
    if (!any)
        return false;
    definitions_ = merged;
    return LoadLists();
}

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

const std::vector<ListEntry>* DataManager::GetList(const std::string& name) const {
    auto it = lists_.find(name);
    return it == lists_.end() ? nullptr : &it->second;
}

}  // namespace VETLib

void PreloadCheckerMaterials() { VETLib::gMaterialsPreloaded = true; }

void ReleaseCheckerMaterials() { VETLib::gMaterialsPreloaded = false; }
