// The checker's mesh loaders: MeshData ("im", "pm") and LODMeshData ("lm",
// "lm.txt"), their records and the material, texture and animation checks.
#include "validation/mesh_data.h"

#include <algorithm>
#include <cstring>
#include <utility>

#include "engine/kernel/ascii.h"
#include "engine/os.h"
#include "engine/resource.h"
#include "engine/texture.h"
#include "foundation/workers/cx_callback.h"
#include "foundation/workers/worker_pool.h"
#include "mesh/lod_mesh_instance.h"
#include "mesh/mesh_resource.h"
#include "platform/file_system.h"
#include "validation/container.h"
#include "validation/data_manager.h"

namespace {

using Fields = std::vector<std::pair<std::string, std::string>>;

// Builds from this on (x 100) must put large track meshes in a LOD tree.
constexpr int32_t kTrackLODBuild = 290;
// Texture description lines are read up to this length.
constexpr size_t kDescriptionLineLimit = 512;
// The skeleton modifier's blend factor and the engine's animation mode.
constexpr float kSkeletonFactor = 0.5f;
constexpr int kAnimationMode = 5;

// The path without its first n elements.
std::string DropElements(const std::string& path, int n) {
    // Each pass moves past the next '/' or '\\', so "asset/meshes/car.im" with n = 1 gives
    // "meshes/car.im". When there are fewer separators than n, the result is empty rather than a
    // partial path.
    size_t at = 0;
    for (int i = 0; i < n; ++i) {
        const size_t slash = path.find_first_of("/\\", at);
        if (slash == std::string::npos)
            return std::string();
        at = slash + 1;
    }
    return path.substr(at);
}

// Everything after the last '/'.
std::string WithoutFolders(const char* name) {
    // Only '/' counts as a folder separator here, unlike DropElements, so "mats/body.m" gives
    // "body.m". A name with no slash is returned whole.
    const char* slash = std::strrchr(name, '/');
    return slash ? std::string(slash + 1) : std::string(name);
}

bool HasExtension(const std::string& path, const char* ext) {
    // The dot must lie in the last path element: "a.b/c" has a dot with a slash after it, so it
    // has no extension. The extension is given without its dot and compared ignoring ASCII case,
    // so "MESH.IM" matches "im".
    const size_t dot = path.find_last_of('.');
    if (dot == std::string::npos || path.find_first_of("/\\", dot) != std::string::npos)
        return false;
    return Nimb::EqualsIgnoreCaseASCII(path.c_str() + dot + 1, ext);
}

// Whether the tree (a "mesh" with "high-detail" and "low-detail" sub-trees)
// names the mesh; an empty or missing tree holds nothing.
bool TreeHoldsMesh(const Soup& tree, const std::string& name, int depth) {
    // The depth limit of 64 bounds the recursion on deeply nested soups. Both sub-trees are
    // searched, high detail first, and the first match ends the search.
    if (tree.IsNull() || depth > 64)
        return false;
    if (tree.HasNamedTag("mesh") && tree.GetNamedText("mesh") == name)
        return true;
    return TreeHoldsMesh(tree.GetNamedSoup("high-detail"), name, depth + 1) ||
           TreeHoldsMesh(tree.GetNamedSoup("low-detail"), name, depth + 1);
}

// Reads a texture description up to its first "Primary=" line and gives the
// rest of that line (line end cut, lower case); false when there is none.
bool ReadPrimaryImage(const std::string& file, std::string& image) {
    // A file that cannot be opened reads as having no Primary line.
    const int fd = platform::fs::open(file, platform::fs::kRead);
    if (fd < 0)
        return false;
    const int64_t size = platform::fs::size(fd);
    std::string bytes;
    // Files of unknown size or over 1 << 20 bytes are not read, and a short read also fails, so a
    // partial buffer is never scanned.
    bool ok = size >= 0 && uint64_t(size) <= (uint64_t(1) << 20);
    if (ok) {
        bytes.resize(size_t(size));
        ok = platform::fs::read(fd, bytes.data(), bytes.size()) == size;
    }
    (void)platform::fs::close(fd);  // read only: nothing is lost on a failed close
    if (!ok)
        return false;
    size_t at = 0;
    while (at < bytes.size()) {
        // A last line without a newline is still taken whole.
        size_t end = bytes.find('\n', at);
        if (end == std::string::npos)
            end = bytes.size();
        // Lines longer than kDescriptionLineLimit are cut to 512 characters before the test, so a
        // Primary value running past that point comes back shortened.
        std::string line = bytes.substr(at, std::min(end - at, kDescriptionLineLimit));
        at = end + 1;
        // The key test is case-sensitive and anchored at the line start, so "primary=" and "
        // Primary=" are skipped.
        if (line.compare(0, 8, "Primary=") != 0)
            continue;
        image = line.substr(8);
        // A trailing '\r' is stripped so CRLF files give the same name as LF files; e.g.
        // "Primary=Body.TGA\r" yields "body.tga".
        while (!image.empty() && (image.back() == '\r' || image.back() == '\n'))
            image.pop_back();
        image = Nimb::AsciiLowered(image);
        return true;
    }
    return false;
}

}  // namespace

// ---- MeshData

MeshData::MeshData() : Nimb::Particle(Nimb::PString("MeshData")) {}

MeshData::~MeshData() {
    // The animator works on the modifier, which works on this node's children.
    animator_.reset();
    // The modifier is released after the animator, which was built holding a pointer to it.
    modifier_.reset();
    // Children are detached from the last index down, so each pass shrinks the count by one
    // without shifting the remaining indices; the instance added by AttachInstance is among them.
    while (GetNumChildren() > 0)
        (void)Detach(GetChildParticle(GetNumChildren() - 1));
}

// Wraps the member function in a callback and has the worker pool run it on the main thread. The
// returned bool is the one the task writes through its void* argument. If the callback cannot be
// created, nothing runs and the result is false.
template <class T>
bool MeshData::RunOnMainThread(T* self, void (T::*task)(void*)) {
    TCXCallbackCPPVoidPtr<T>* made = TCXCallbackCPPVoidPtr<T>::Create(self, task);
    if (made == nullptr)
        return false;
    bool result = false;
    const TCXCallback callback(made);
    if (!VelmarWorker::HasMainThread()) {
        // Nothing would ever pump a main-thread queue: this thread is the only one.
        (void)callback.Invoke(&result);
        return result;
    }
    (void)VelmarWorker::Instance().Call(&result, callback, kCallMainOnly);
    return result;
}

// The owner and path are stored first because LoadTask reads them from the object, not from
// arguments; a later Load replaces both.
bool MeshData::Load(const std::string& meshPath, VETLib::Container* owner) {
    owner_ = owner;
    meshPath_ = meshPath;
    return RunOnMainThread<MeshData>(this, &MeshData::LoadTask);
}

// AnimationTask reads the path from animationPath_, so it must be set before the task is queued.
bool MeshData::LoadAnimation(const std::string& animationPath) {
    animationPath_ = animationPath;
    return RunOnMainThread<MeshData>(this, &MeshData::AnimationTask);
}

// Copies each name out as a std::string in the order FillRecordsAndCheckMaterials stored them; the
// result is empty until a mesh has loaded.
std::vector<std::string> MeshData::AttachmentPoints() const {
    std::vector<std::string> names;
    names.reserve(attachments_.size());
    for (const AttachmentRecord& point : attachments_)
        names.emplace_back(point.name.c_str());
    return names;
}

// Exact, case-sensitive comparison against every record; false when no mesh has loaded.
bool MeshData::FindByName(const std::string& name) const {
    return std::any_of(attachments_.begin(), attachments_.end(),
                       [&](const AttachmentRecord& point) { return name == point.name.c_str(); });
}

// Without an owner the message is dropped entirely, unlike Report, which falls back to an unowned
// entry.
void MeshData::OwnerError(const char* key, const std::string& file) const {
    if (owner_ != nullptr)
        VETLib::DataManager::Instance().Errors().AddError(
            VETLib::FillInterfaceText(key, {{"FILE", file}}), owner_);
}

// Fills the text's placeholders from fields, then files it as an error or a warning, attached to
// the owner when there is one.
void MeshData::Report(bool error, const char* key, const Fields& fields) const {
    VETLib::ErrorHandler& errors = VETLib::DataManager::Instance().Errors();
    const Nimb::PString text = VETLib::FillInterfaceText(key, fields);
    if (owner_ != nullptr)
        (void)(error ? errors.AddError(text, owner_) : errors.AddWarning(text, owner_));
    else
        (void)(error ? errors.AddError(text) : errors.AddWarning(text));
}

// Progress lines are logged only for an owned mesh, and the key takes no fields.
void MeshData::ProgressNote(const char* key) const {
    if (owner_ != nullptr)
        VETLib::DataManager::Instance().Errors().LogProgress(
            VETLib::FillInterfaceText(key, {}).c_str(), nullptr);
}

// Asks the resource's database for the disk file behind the resource name; when either is missing,
// path_ keeps its old value.
void MeshData::NoteDiskPath(Nimb::Resource* resource) {
    if (resource == nullptr || resource->GetDatabase() == nullptr)
        return;
    path_ = resource->GetDatabase()->GetFileName(resource->GetName().c_str()).Text();
}

// Ownership of the instance passes to this node through Add, while instance_ keeps a raw pointer
// to it. The skeleton modifier is built on this node with factor 0.5, and the animator over it,
// with a null display when there is no render kernel. loaded_ is set last, so IsLoaded reports
// only a completed attach.
void MeshData::AttachInstance(std::unique_ptr<Velmar::VelmarIndexedMeshInstance> instance,
                              Velmar::VelmarIndexedMeshDefinition* definition) {
    VETLib::DataManager& manager = VETLib::DataManager::Instance();
    definition_ = definition;
    instance_ = instance.get();
    Add(std::move(instance));
    modifier_ = std::make_unique<Nimb::SkeletonModifier>(this, kSkeletonFactor);
    Nimb::RenderKernel* kernel = manager.GetRenderKernel();
    animator_ = std::make_unique<Nimb::Animator>(kernel ? kernel->GetDisplay() : nullptr,
                                                 manager.GetMeshDatabase(), modifier_.get());
    loaded_ = true;
}

// Writes false first, so every early return reports failure. The steps run in order: resource
// lookup, type check, kernel and lock, instance and definition, the optional track LOD check, then
// attaching and filling the records. Each failing step releases what it has taken so far.
void MeshData::LoadTask(void* result) {
    bool& ok = *static_cast<bool*>(result);
    ok = false;
    VETLib::DataManager& manager = VETLib::DataManager::Instance();
    // Messages show the path without its first element, e.g. "myasset/body.im" as "body.im".
    const std::string messagePath = DropElements(meshPath_, 1);
    Nimb::ResourceDatabase* database = manager.GetMeshDatabase();
    Nimb::Resource* resource =
        database ? database->GetOrCreate(Nimb::PString(meshPath_.c_str())) : nullptr;
    auto* mesh = dynamic_cast<Velmar::VelmarGeometryBaseResource*>(resource);
    if (dynamic_cast<Velmar::VelmarProgressiveMeshResource*>(resource) != nullptr) {
        // Progressive meshes are accepted as they are: nothing is checked.
        NoteDiskPath(resource);
        resource->Release();
        ok = true;
        return;
    }
    // A resource of another type is always reported. A missing one is reported only for an owned
    // mesh, and not while the data manager's aliasFlag is set.
    if (mesh == nullptr) {
        if (resource != nullptr) {
            VETLib::DataManager::Instance().Errors().AddError(
                VETLib::FillInterfaceText("$vet_mesh_load_mesh", {{"FILE", messagePath}}), owner_);
            resource->Release();
        } else if (owner_ != nullptr && !manager.aliasFlag) {
            OwnerError("$vet_mesh_load_mesh", messagePath);
        }
        return;
    }
    NoteDiskPath(resource);
    Nimb::RenderKernel* kernel = manager.GetRenderKernel();
    mesh->SetRenderKernel(kernel);
    // The kernel is set before Lock. With no kernel, or when Lock returns non-zero, the mesh
    // cannot be initialised and the reference from GetOrCreate is released.
    if (kernel == nullptr || mesh->Lock() != 0) {
        OwnerError("$vet_mesh_initialise_mesh", messagePath);
        mesh->Release();
        return;
    }
    std::unique_ptr<Velmar::VelmarIndexedMeshInstance> instance = mesh->CreateMeshInstance();
    Velmar::VelmarIndexedMeshDefinition* definition = mesh->GetDefinition();
    // Lock succeeded on this path, so it is undone before the release.
    if (instance == nullptr || definition == nullptr) {
        OwnerError("$vet_mesh_initialise_mesh", messagePath);
        mesh->Unlock();
        mesh->Release();
        return;
    }
    // Applies only to owned "im" meshes of assets whose build, in hundredths, is at least 290, and
    // whose instance reports a large chunk.
    if (owner_ != nullptr && VETLib::BuildHundredths(manager.GetAssetBuild()) >= kTrackLODBuild &&
        HasExtension(meshPath_, "im") &&
        Velmar::VelmarIndexedMeshInstance::HasLargeChunk(instance.get())) {
        // Only track assets are checked: the config's "kind" must equal "track", ignoring case.
        const Soup& config = owner_->Root()->GetTagContainer();
        if (!config.IsNull() &&
            Nimb::EqualsIgnoreCaseASCII(config.GetNamedText("kind").c_str(), "track")) {
            const std::string name = owner_->name.c_str();
            bool found = false;
            // The mesh counts as placed when the owner's name appears in the LOD tree of any of
            // the three parts. Otherwise only a warning is given and loading goes on.
            for (const char* tree : {"track", "endcap-prev", "endcap-next"}) {
                const Soup part = config.GetNamedSoup(tree);
                if (!part.IsNull() && TreeHoldsMesh(part.GetNamedSoup("track-lod-tree"), name, 0)) {
                    found = true;
                    break;
                }
            }
            if (!found)
                Report(false, "$vet_mesh_should_have_lod", {{"FILE", messagePath}});
        }
    }
    AttachInstance(std::move(instance), definition);
    mesh->Unlock();
    mesh->Release();  // the instance holds the resource from here on
    ProgressNote("$vet_mesh_successfulmesh");
    // Record filling and the texture checks come after success is otherwise settled; their
    // problems are reported but do not change ok.
    FillRecordsAndCheckMaterials();
    ok = true;
}

// Rebuilds materials_ and attachments_ from definition_, which AttachInstance must already have
// set. Texture problems are reported, never returned.
void MeshData::FillRecordsAndCheckMaterials() {
    const Velmar::MaterialArrayRef& materials = definition_->GetMaterials();
    materials_.clear();
    for (uint32_t i = 0; i < materials.Count(); ++i) {
        Nimb::Material* material = materials.Get(i);
        if (material == nullptr)
            continue;
        // The request name is preferred and an empty one falls back to the type name. Folders are
        // then cut, so "mats/chrome" becomes "chrome".
        const char* name = material->GetRequestName().IsEmpty()
                               ? material->GetTypeName().c_str()
                               : material->GetRequestName().c_str();
        materials_.push_back({material, Nimb::PString(WithoutFolders(name).c_str())});
    }

    const std::string assetPath = DropElements(meshPath_, 1);
    // Textures the definition already failed to find are reported with their file path minus its
    // first element.
    for (const auto& failed : definition_->GetMissingTextures())
        Report(true, "$vet_mesh_failedmaterial",
               {{"MATERIAL", failed.material.c_str()},
                {"TEXTURE", DropElements(failed.file.c_str(), 1)},
                {"FILE", assetPath}});

    // Every non-empty texture file of every material is checked, so a texture shared by several
    // materials is checked once per use.
    for (uint32_t i = 0; i < materials.Count(); ++i)
        if (const Nimb::Material* material = materials.Get(i))
            for (const auto& [slot, def] : material->GetTextureDefinitions())
                if (!def.fileName.IsEmpty())
                    CheckTexture(def.fileName);

    // Clearing first keeps a repeated fill from appending duplicates; the first three position
    // values of each point are copied.
    attachments_.clear();
    for (const Velmar::MeshAttachment& point : definition_->GetAttachments()) {
        AttachmentRecord record;
        record.name = point.name;
        std::copy(point.position, point.position + 3, record.position);
        attachments_.push_back(record);
    }
}

// Makes two checks that share one message: a description's "Primary=" image must exist beside the
// description, and the texture must load through the render kernel's material manager. IMG holds
// the image name or the texture name accordingly.
void MeshData::CheckTexture(const Nimb::PString& texture) {
    VETLib::DataManager& manager = VETLib::DataManager::Instance();
    Nimb::ResourceDatabase* database = manager.GetMeshDatabase();
    std::string name = texture.c_str();
    // TXTR and MESH drop their first two path elements, so "asset/tex/a.texture" shows as
    // "a.texture".
    const Fields shown = {{"TXTR", DropElements(name, 2)}, {"MESH", DropElements(meshPath_, 2)}};
    auto missing = [&](const std::string& image) {
        Fields fields = {{"IMG", image}};
        fields.insert(fields.end(), shown.begin(), shown.end());
        Report(true, "$vet_mesh_load_texture", fields);
    };
    // A ".texture" name is read through its description, so "a.texture" becomes "a.texture.txt"
    // both for the lookup here and for the load below.
    const bool description = HasExtension(name, "txt") || HasExtension(name, "texture");
    if (HasExtension(name, "texture"))
        name += ".txt";
    if (description && database != nullptr && database->Exists(name.c_str())) {
        std::string image;
        const std::string file = database->GetFileName(name.c_str()).Text();
        if (ReadPrimaryImage(file, image)) {
            const size_t slash = name.find_last_of("/\\");
            // The image is looked up in the description's own folder: "asset/tex/a.texture.txt"
            // naming "body.tga" is checked as "asset/tex/body.tga".
            const std::string folder = slash == std::string::npos ? "" : name.substr(0, slash + 1);
            if (!database->Exists((folder + image).c_str()))
                missing(image);
        }
    }
    Nimb::RenderKernel* kernel = manager.GetRenderKernel();
    Nimb::MaterialManager* textures = kernel ? kernel->GetMaterialManager() : nullptr;
    Nimb::Texture* loaded =
        textures ? textures->LoadTexture(database, Nimb::PString(name.c_str()), nullptr) : nullptr;
    // Without a material manager the texture counts as missing. HasFailed is consulted only when a
    // kernel exists, and any loaded texture is released either way.
    if (loaded == nullptr || (kernel != nullptr && loaded->HasFailed()))
        missing(name);
    if (loaded != nullptr)
        loaded->Release();
}

// Needs the animator made by AttachInstance, so it fails with an error when no mesh has loaded.
// The path is lower-cased before AddAnimation. Three known answers map to their own messages, and
// any other answer counts as success.
void MeshData::AnimationTask(void* result) {
    bool& ok = *static_cast<bool*>(result);
    ok = false;
    if (animator_ == nullptr) {
        Report(true, "$vet_mesh_animationfailedmesh", {{"FILE", animationPath_}});
        return;
    }
    const Nimb::PString name(Nimb::AsciiLowered(animationPath_).c_str());
    static constexpr struct {
        int answer;
        const char* key;
    } kFailures[] = {
        {Nimb::Animator::kNoSkeleton, "$vet_mesh_animationfailedskeleton"},
        {Nimb::Animator::kNoResource, "$vet_mesh_animationfailedres"},
        {Nimb::Animator::kNoObserver, "$vet_mesh_animationfailedobserver"},
    };
    const int answer = animator_->AddAnimation(name);
    for (const auto& failure : kFailures)
        if (answer == failure.answer) {
            Report(true, failure.key, {{"FILE", name.c_str()}});
            return;
        }
    std::unique_ptr<Nimb::AnimationModifier> animation = Nimb::AnimationModifier::CreateInstance(
        VETLib::DataManager::Instance().GetMeshDatabase(), name, kAnimationMode);
    // A record is added even when the animation modifier could not be created; its value is 0
    // then.
    animations_.push_back({name, animation ? animation->GetValue() : 0});
    ProgressNote("$vet_mesh_successfulanimation");
    ok = true;
}

// ---- LODMeshData

LODMeshData::LODMeshData() = default;

// Only the raw LOD pointers are cleared; the instance is a child node, and the base destructor
// detaches it.
LODMeshData::~LODMeshData() {
    lodInstance_ = nullptr;
    lodDefinition_ = nullptr;
}

bool LODMeshData::Load(const std::string& meshPath, VETLib::Container* owner) {
    owner_ = owner;
    meshPath_ = meshPath;
    return RunOnMainThread<LODMeshData>(this, &LODMeshData::LoadTask);
}

// Zero when no LOD mesh has loaded.
uint32_t LODMeshData::GetLevelCount() const {
    return lodInstance_ ? lodInstance_->GetLevelCount() : 0;
}

void LODMeshData::SetLODLevel(uint32_t level) {
    if (lodInstance_ != nullptr)
        lodInstance_->SetLODLevel(level);
}

// Sums the faces of every non-null chunk of the instance; null chunks are skipped, and the sum is
// zero with no instance.
uint32_t LODMeshData::GetPrimitiveCount() const {
    if (lodInstance_ == nullptr)
        return 0;
    uint32_t total = 0;
    const Velmar::ChunkArrayRef& chunks = lodInstance_->GetChunks();
    for (uint32_t i = 0; i < lodInstance_->GetChunkCount(); ++i)
        if (const Nimb::GeometryChunk* chunk = chunks.Get(i))
            total += chunk->GetNumFaces();
    return total;
}

// Follows MeshData::LoadTask, but with a lower-cased resource name, locking through the resource
// itself and requiring both a LOD instance and a LOD resource with a LOD definition. There is no
// progressive-mesh shortcut and no track LOD check.
void LODMeshData::LoadTask(void* result) {
    bool& ok = *static_cast<bool*>(result);
    ok = false;
    VETLib::DataManager& manager = VETLib::DataManager::Instance();
    const std::string messagePath = DropElements(meshPath_, 1);
    Nimb::ResourceDatabase* database = manager.GetMeshDatabase();
    const std::string name = Nimb::AsciiLowered(meshPath_);
    Nimb::Resource* resource =
        database ? database->GetOrCreate(Nimb::PString(name.c_str())) : nullptr;
    // A missing resource is reported unless aliasFlag is set, and OwnerError drops it when there
    // is no owner.
    if (resource == nullptr) {
        if (!manager.aliasFlag)
            OwnerError("$vet_mesh_load_mesh", messagePath);
        return;
    }
    NoteDiskPath(resource);
    Nimb::RenderKernel* kernel = manager.GetRenderKernel();
    auto* mesh = dynamic_cast<Velmar::VelmarGeometryBaseResource*>(resource);
    // The kernel is set only on a geometry resource; any other resource gets no instance below, so
    // the load fails.
    if (mesh != nullptr)
        mesh->SetRenderKernel(kernel);
    if (resource->Lock() != 0) {
        OwnerError("$vet_mesh_initialise_mesh", messagePath);
        resource->Release();
        return;
    }
    std::unique_ptr<Velmar::VelmarIndexedMeshInstance> instance =
        mesh ? mesh->CreateMeshInstance() : nullptr;
    auto* lod = dynamic_cast<Velmar::VelmarIndexedMeshLODInstance*>(instance.get());
    auto* definition = dynamic_cast<Velmar::VelmarIndexedMeshLODResource*>(resource);
    if (lod == nullptr || definition == nullptr || definition->GetLODDefinition() == nullptr) {
        OwnerError("$vet_mesh_initialise_mesh", messagePath);
        resource->Unlock();
        resource->Release();
        return;
    }
    // The LOD pointers are kept before AttachInstance, so the base records are filled from the LOD
    // definition.
    lodInstance_ = lod;
    lodDefinition_ = definition->GetLODDefinition();
    AttachInstance(std::move(instance), lodDefinition_);
    resource->Unlock();
    resource->Release();
    ProgressNote("$vet_mesh_successfulmesh");
    FillRecordsAndCheckMaterials();
    ok = true;
}
