// VETLib::DataManager: the asset checker's process-wide state: the definition
// folder and the definitions merged from it, the list files, the author's
// personal details, the asset under validation and the registries the checks
// fill while they walk it.
//
// The definition folder ("VETData/" beside the program) holds:
//   inheritance.txt, kind.txt, container.txt  text tag files whose top-level
//       children are definition containers, merged in that order: a name
//       defined again replaces the earlier child and moves to the end;
//   lists/<name>  plain text, one entry a line (see ParseListLine);
//   personalDetails.txt  text tag file: author, organisation, email, website,
//       license, isinputboxon; read on first use, written at shut-down.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "assetdb/resource_database_registry.h"
#include "engine/kernel/pstring.h"
#include "foundation/data/kuid.h"
#include "tags/soup.h"
#include "validation/error_handler.h"

class MeshData;
class VelmarResourceDatabase;

namespace Nimb {
class GeometryChunk;
class Material;
class OS;
class Particle;
class RenderingCache;
class RenderKernel;
class ResourceDatabase;
class ResourceSystem;
}  // namespace Nimb

namespace VETLib {

class Container;
class Tag;

// One line of a list file.
struct ListEntry {
    Nimb::PString key;
    Nimb::PString value;
};

// Lines longer than this are cut; the rest of such a line starts the next entry.
constexpr size_t kListLineLimit = 255;
// A list file is read up to this many bytes; more is refused as not a list.
constexpr uint64_t kMaxListFileBytes = uint64_t(16) << 20;

// One list line (without its line end): with a blank before the last
// character the key is the text before the first blank and the value the
// rest; otherwise the whole line is the key. Trailing CR and LF go.
ListEntry ParseListLine(std::string_view line);
// Splits a list file's bytes into lines of at most kListLineLimit characters.
std::vector<ListEntry> ParseListFile(std::string_view bytes);

struct PersonalDetails {
    std::string author;
    std::string organisation;
    std::string email;
    std::string website;
    std::string license;
    bool isInputBoxOn = true;  // true until a file says otherwise
};

class DataManager {
public:
    virtual ~DataManager();
    DataManager(const DataManager&) = delete;
    DataManager& operator=(const DataManager&) = delete;

    // The tool's start-up and shut-down. CreateInstance keeps the data
    // folder; DestroyInstance detaches from the engine and deletes.
    static bool CreateInstance(const std::string& dataFolder);
    static void DestroyInstance();
    // The data manager, reading the personal details on the first call;
    // without one the process ends through the fatal-error path.
    static DataManager& Instance();
    // The data manager or null, with no side effects.
    static DataManager* Current();
    // Makes one with no data folder when there is none (tests, fuzz targets).
    static DataManager& Create();
    static void Destroy() { DestroyInstance(); }

    // Keeps the engine objects the checker works with; no view (and so no
    // light) in a program without a window. True.
    virtual bool AttachToEngine(Nimb::ResourceSystem* resources, Nimb::RenderKernel* kernel,
                                Nimb::OS* os, void* view);
    void DetachFromEngine();
    Nimb::ResourceSystem* GetResourceSystem() const { return resourceSystem_; }
    Nimb::RenderKernel* GetRenderKernel() const { return renderKernel_; }
    Nimb::OS* GetOS() const { return os_; }

    // Registries the checks fill; the On... hooks are for observers and do nothing here.
    virtual void OnContainerUpdated(Container* container);
    virtual void RegisterInSecondRegistry(const Nimb::PString& name, void* object);
    virtual void RegisterChildContainer(const Nimb::PString& name, Container* container);
    virtual void OnRegistryChanged();
    virtual void OnTagListChanged();
    virtual void OnUniqueTagListChanged();
    virtual void RegisterTag(Tag* tag);
    virtual void RegisterUniqueTag(Tag* tag);
    // A container registered under the key has that name, or a loaded mesh has
    // an attachment point of that name.
    virtual bool IsKnownName(const Nimb::PString& name, const Nimb::PString& registryKey);
    void UnregisterTag(Tag* tag);
    // Removes the container from every child-container list.
    void UnregisterChildContainer(Container* container);
    // Empties the second-registry list of that name.
    void ClearSecondRegistry(const Nimb::PString& name);
    // Empties the child-container lists of those three keys.
    void ClearAttachedTrackContainers();
    void ClearQueueContainers();
    void ClearMeshTableContainers();
    const std::vector<Container*>& ChildContainers(const Nimb::PString& name) const;
    const std::vector<void*>& SecondRegistry(const Nimb::PString& name) const;
    const std::vector<Tag*>& Tags() const { return tags_; }
    const std::vector<Tag*>& UniqueTags() const { return uniqueTags_; }

    // The data folder; LoadData reads the personal details when it exists.
    void SetDataFolder(std::string folder) { dataFolder_ = std::move(folder); }
    const std::string& GetDataFolder() const { return dataFolder_; }
    bool LoadData();
    bool IsLoaded() const { return dataLoaded_; }
    void SetLoaded(bool loaded) { dataLoaded_ = loaded; }
    const PersonalDetails& GetPersonalDetails() const { return details_; }
    PersonalDetails& GetPersonalDetails() { return details_; }
    // Writes the personal details when the data folder exists.
    [[nodiscard]] bool WritePersonalDetails() const;

    // Once per run: merges the three definition files and reads the lists.
    // False when no file gave a definition or a list file cannot be read
    // (the lists read before it stay).
    bool LoadDefinitions();
    void ReleaseDefinitions();
    bool DefinitionsLoaded() const { return definitionsLoaded_; }
    // The merged definitions (null when none are loaded).
    Soup GetDefinitions() const { return definitions_; }
    // The entries of a list file by its name, or null.
    const std::vector<ListEntry>* GetList(const std::string& name) const;
    size_t ListCount() const { return lists_.size(); }

    // The asset under validation.
    void OpenAssetFolder(const Nimb::PString& database, const std::string& folder);
    Nimb::PString GetAssetFolderName() const { return assetFolderName_; }
    const std::string& GetAssetPath() const { return assetPath_; }
    void SetAssetPath(const std::string& configFileName) { configFile_ = configFileName; }
    const std::string& GetConfigFileName() const { return configFile_; }
    float GetAssetBuild() const { return assetBuild_; }
    void SetAssetBuild(float build) { assetBuild_ = build; }
    const KUID& GetAssetKUID() const { return assetKUID_; }
    void SetAssetKUID(const KUID& kuid) { assetKUID_ = kuid; }
    bool meshFailure = false;
    bool aliasFlag = false;

    // The texture checks' two options, set by the validation entry's caller
    // before each asset: whether a description's compiled texture must exist,
    // and whether a compiled texture without description goes unreported.
    bool checkCompiledTextures = false;
    bool skipDuplicateTextureCheck = false;
    // The names the validation entry sets them by.
    bool& strictRun = checkCompiledTextures;
    bool& runActive = skipDuplicateTextureCheck;

    // Loads the file that a config names (relative to the asset folder, or
    // an absolute path inside it; found without regard to case when the
    // exact name is absent) for the container, by its extension: an "im",
    // "lm" or "lm.txt" mesh is kept for the container and becomes the
    // current mesh data, which is returned ("lm" meshes of most kinds also
    // get three performance checks); "pm" is reported as unsupported; "kin"
    // animates the current mesh. Null when nothing was attached. A name that
    // could leave the asset folder is never opened.
    MeshData* LoadMeshForContainer(const std::string& file, Container* container);
    // The mesh data loaded for checked containers (owned here).
    MeshData* GetContainerMesh(Container* container) const;
    MeshData* GetCurrentMesh() const { return currentMesh_; }
    std::size_t MeshCount() const { return meshes_.size(); }
    void ReleaseContainerMesh(Container* container);
    // The database the checker's meshes load from: the asset folder's parent
    // folder, so that a mesh's resource name is the asset folder's name and
    // the file's path inside it. Null while no asset folder is open.
    Nimb::ResourceDatabase* GetMeshDatabase() const;
    // The resource name of a file inside the asset folder.
    std::string MeshResourceName(const std::string& relative) const;
    // The root of the checker's scene, under which loaded meshes live.
    Nimb::Particle* GetSceneRoot() const { return sceneRoot_.get(); }
    // Drops the per-asset mesh data and lets the engine's caches shrink.
    void ReleaseCaches();

    // The collector findings go to: the process-wide one while it exists,
    // else this data manager's own.
    ErrorHandler& Errors();

private:
    DataManager();
    // Merges one definition file; true when it gave at least one child.
    bool MergeDefinitionFile(const char* name, Soup& merged);
    bool LoadLists();

    std::string dataFolder_;
    bool dataLoaded_ = false;
    bool definitionsLoaded_ = false;
    Soup definitions_;
    std::map<std::string, std::vector<ListEntry>> lists_;
    PersonalDetails details_;

    KUID assetKUID_;
    std::string assetPath_;
    Nimb::PString assetFolderName_;
    ResourceDatabaseHandle assetDatabase_;
    std::string configFile_;
    float assetBuild_ = 3.7f;

    // Loading a mesh for a container; attaches it when it loaded.
    template <class Mesh>
    MeshData* LoadAndAttach(const std::string& name, Container* container);
    void AttachMesh(MeshData* mesh, Container* container);
    void DeleteMesh(MeshData* mesh);
    // Roots the mesh database at the asset folder's parent folder.
    void OpenMeshDatabase();
    // Reports the performance warnings of a LOD mesh.
    void CheckLODPerformance(MeshData& mesh, Container* container, const std::string& shown);

    // Meshes are children of the scene root, which owns them.
    std::unique_ptr<Nimb::Particle> sceneRoot_;
    std::map<Container*, MeshData*> meshes_;
    MeshData* currentMesh_ = nullptr;
    std::unique_ptr<VelmarResourceDatabase> meshDatabase_;
    std::string meshDatabaseRoot_;
    std::string assetFolderLeaf_;
    std::map<Nimb::PString, std::vector<Container*>> childContainers_;
    std::map<Nimb::PString, std::vector<void*>> secondRegistry_;
    std::vector<Tag*> tags_;
    std::vector<Tag*> uniqueTags_;

    Nimb::ResourceSystem* resourceSystem_ = nullptr;
    Nimb::RenderKernel* renderKernel_ = nullptr;
    Nimb::OS* os_ = nullptr;
    ErrorHandler errors_;
};

// The collector a finding goes to outside any data-manager call (destructors
// at shut-down): the process-wide one, else the data manager's, else null.
ErrorHandler* CurrentErrorHandler();

}  // namespace VETLib

// Once at start-up / at shut-down, with the render kernel the data manager
// is attached to (else the tool's): the checker's three alpha-blend caches,
// added to the kernel's cache manager, and the fourteen material instances
// (with four geometry chunks) that the meshes the checker loads rely on.
void PreloadCheckerMaterials();
void ReleaseCheckerMaterials();

// What the preload holds (for tests): whether it ran, and its materials and
// caches in the order they were made (a material that did not load is null).
struct CheckerMaterialState {
    bool preloaded = false;
    std::vector<const char*> materialNames;
    std::vector<Nimb::Material*> materials;
    std::vector<Nimb::RenderingCache*> caches;
    std::vector<Nimb::GeometryChunk*> chunks;
};
const CheckerMaterialState& CheckerMaterials();
