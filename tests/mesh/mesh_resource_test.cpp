// Mesh resource types: registration by extension and identifier, loading
// through Lock, the instance each kind of mesh gets, the progressive mesh's
// index option, the size answers and the material readiness walk.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "engine/display.h"
#include "engine/kernel/file.h"
#include "engine/os.h"
#include "engine/resource.h"
#include "engine/resource_type.h"
#include "engine/texture.h"
#include "mesh/mesh_resource.h"
#include "platform/file_system.h"
#include "tests/mesh/im_writer.h"
#include "tests/mesh/lm_writer.h"
#include "tests/mesh/test_materials.h"

namespace {

using meshtest::ChunkSpec;
using meshtest::ImSpec;
using Velmar::VelmarGeometryBaseResource;

// A resource folder "m5res" with the mesh types registered.
class MeshResources : public ::testing::Test {
protected:
    // Registration runs once for the whole suite, and each test's lookups by extension or
    // identifier find these types. Every returned type holds a reference that TearDownTestSuite
    // gives back.
    static void SetUpTestSuite() { types_ = Velmar::RegisterMeshResourceTypes(); }
    static void TearDownTestSuite() {
        // Each registered type is released once here. Clearing the static vector afterwards means
        // a second teardown of the suite finds nothing left to release.
        for (Nimb::ResourceTypeBase* type : types_)
            type->ReleaseReference();
        types_.clear();
    }

    // Each test gets a fresh temporary folder mapped to the name "m5res", which is the root db_
    // was built with, so resource names resolve to the files that Write puts there.
    void SetUp() override {
        // make_temp_directory reports success as 0 and fills dir_ with the new path; a failure
        // stops the test before anything is mapped.
        ASSERT_EQ(platform::fs::make_temp_directory("m5-res-", dir_), 0);
        ASSERT_TRUE(Nimb::File::Subst("m5res", (dir_ + "/").c_str(), true));
        // The fixture kernel gets both a display and the test material manager.
        // LodFormsNeedTheKernelsMaterialManager shows that loading fails when the manager is
        // missing.
        kernel_.SetDisplay(&display_);
        kernel_.SetMaterialManager(&manager_);
    }
    void TearDown() override {
        // The resources collected by Get are released before the mapping is removed and the folder
        // is deleted.
        for (Nimb::Resource* r : resources_)
            r->Release();
        Nimb::File::Subst("m5res", nullptr, false);
        std::filesystem::remove_all(dir_);
    }

    // Writes raw bytes under the test folder. The temporary stream is flushed and closed at the
    // end of the statement, so the file is complete before any later lookup reads it.
    void Write(const std::string& name, const std::vector<uint8_t>& bytes) const {
        std::ofstream(dir_ + "/" + name, std::ios::binary)
            .write(reinterpret_cast<const char*>(bytes.data()), std::streamsize(bytes.size()));
    }
    // The resource the database creates for name, released by TearDown.
    VelmarGeometryBaseResource* Get(const char* name, bool withKernel = true) {
        // GetOrCreate returns null for a name with no file behind it; FailedLoadsLeaveNoDefinition
        // checks this with "absent.im".
        Nimb::Resource* r = db_.GetOrCreate(Nimb::PString(name));
        if (r == nullptr)
            return nullptr;
        // Every non-null resource is recorded, even one that later fails the cast, so TearDown
        // releases it.
        resources_.push_back(r);
        // The cast yields null for a resource of any other class; callers treat that as a failure
        // through ASSERT_NE.
        auto* mesh = dynamic_cast<VelmarGeometryBaseResource*>(r);
        // Passing withKernel as false leaves the resource without a kernel.
        // WithoutKernelNothingLoads and the LOD test use this so that the first Lock fails.
        if (mesh != nullptr && withKernel)
            mesh->SetRenderKernel(&kernel_);
        return mesh;
    }

    static std::vector<Nimb::ResourceTypeBase*> types_;
    std::string dir_;
    // This member is built before SetUp adds the "m5res" mapping, so the mapping is only in place
    // by the time Get asks the database for a resource.
    Nimb::ResourceDatabase db_{Nimb::PString("m5res")};
    Nimb::Display display_;
    // The kernel is constructed with null and zero; SetUp supplies its display and material
    // manager.
    Nimb::RenderKernel kernel_{nullptr, 0};
    // The manager's created list records each material made during a load, together with the last
    // create hint, which ProgressiveMeshIndexOption reads.
    meshtest::TestMaterialManager manager_;
    std::vector<Nimb::Resource*> resources_;
};

std::vector<Nimb::ResourceTypeBase*> MeshResources::types_;

// An "im" spec with one default chunk, used in these tests as the plain, loadable body.
ImSpec OneChunk() {
    ImSpec spec;
    spec.chunks.push_back(ChunkSpec{});
    return spec;
}

// A skinned mesh: two bones over the three vertices of its chunk.
ImSpec Skinned(std::vector<meshtest::InflSpec> bones, uint32_t infoVersion = 102) {
    // The skinned spec sets info version, influences per vertex, bone count and the chunk's
    // geometry version and blend together; the version 101 case in EachKindGetsItsInstance changes
    // only the info version.
    ImSpec spec = OneChunk();
    spec.infoVersion = infoVersion;
    spec.influencesPerVertex = 2;
    // The bone count follows the list, so the two-bone calls below produce a count of 2.
    spec.boneCount = uint32_t(bones.size());
    spec.chunks[0].geom.version = 102;
    spec.chunks[0].geom.blend = 4;
    // The bones are taken by value, so setting each one's group to {0, 3} leaves the caller's list
    // unchanged.
    for (auto& bone : bones)
        bone.groups = {{0, 3}};
    // The influence table is written as the trailer that follows the chunks.
    spec.trailer = meshtest::Infl(bones);
    return spec;
}

// An "lm" file with one level holding one default chunk. The LOD tests expect exactly one level
// back from it.
std::vector<uint8_t> OneLevelLm() {
    meshtest::LmSpec spec;
    meshtest::LmLevel level;
    level.chunks.push_back(meshtest::LmChunk{});
    spec.levels.push_back(level);
    return meshtest::WriteLm(spec);
}

TEST_F(MeshResources, TypesRegisterByExtensionAndIdentifier) {
    const struct {
        const char* extension;
        const char* id;
    } rows[] = {
        {"im", Velmar::kIndexedMeshResourceUId},
        {"pm", Velmar::kProgressiveMeshResourceUId},
        {"lm.txt", Velmar::kLODMeshResourceUId},
        {"lm", Velmar::kLODMeshResourceUId},
    };
    // Each extension maps to its own type identifier, and all of them share the mesh base
    // identifier; "lm.txt" and "lm" share the LOD identifier.
    for (const auto& row : rows) {
        SCOPED_TRACE(row.extension);
        Nimb::ResourceTypeBase* type = Nimb::ResourceTypeBase::FindByExtension(row.extension);
        ASSERT_NE(type, nullptr);
        EXPECT_EQ(type->GetUId(), Nimb::UId(row.id));
        EXPECT_EQ(type->GetBaseUId(), Nimb::UId(Velmar::kMeshResourceBaseUId));
        // FindByExtension hands back a referenced type, which is released straight away.
        type->ReleaseReference();
    }
    // The identifier finds the first type registered with it.
    Nimb::ResourceTypeBase* lod = Nimb::ResourceTypeBase::FindById(Nimb::UId(rows[2].id));
    ASSERT_NE(lod, nullptr);
    EXPECT_EQ(lod->GetExtension(), "lm.txt");
    lod->ReleaseReference();
    // ListPluginTypes is asked for the names under the mesh base identifier; only "im" is checked
    // among them.
    const std::vector<std::string> names =
        Nimb::PluginBase::ListPluginTypes(Velmar::kMeshResourceBaseUId);
    EXPECT_NE(std::find(names.begin(), names.end(), "im"), names.end());

    // Names pick the longest extension; a name without a type gets none.
    const struct {
        const char* name;
        const char* extension;
    } names2[] = {
        {"a.b/car.lm.txt", "lm.txt"}, {"Car.LM", "lm"},  {"x/y.im", "im"}, {"rock.PM", "pm"},
        {"a.im/b", nullptr},          {"noext", nullptr}};
    for (const auto& row : names2) {
        SCOPED_TRACE(row.name);
        Nimb::ResourceTypeBase* type = Nimb::ResourceTypeBase::FindForName(row.name);
        if (row.extension == nullptr) {
            EXPECT_EQ(type, nullptr);
            continue;
        }
        ASSERT_NE(type, nullptr);
        EXPECT_EQ(type->GetExtension(), row.extension);
        type->ReleaseReference();
    }
}

// GetObjectSize gives each class's own sizeof. CalculateSize agrees with it for "im" and "pm", but
// the LOD class answers with sizeof(Nimb::Resource).
TEST_F(MeshResources, SizesAreTheClassesOwn) {
    Nimb::ResourceTypeBase* im = Nimb::ResourceTypeBase::FindByExtension("im");
    Nimb::ResourceTypeBase* pm = Nimb::ResourceTypeBase::FindByExtension("pm");
    Nimb::ResourceTypeBase* lm = Nimb::ResourceTypeBase::FindByExtension("lm");
    ASSERT_TRUE(im && pm && lm);
    EXPECT_EQ(im->GetObjectSize(), sizeof(Velmar::VelmarIndexedMeshResource));
    EXPECT_EQ(pm->GetObjectSize(), sizeof(Velmar::VelmarProgressiveMeshResource));
    EXPECT_EQ(lm->GetObjectSize(), sizeof(Velmar::VelmarIndexedMeshLODResource));
    // Create is called on the type directly, bypassing the database, so no file has to exist.
    // These resources are not in resources_ and are released in the loop below.
    Nimb::Resource* a = im->Create(Nimb::PString("a.im"), &db_);
    Nimb::Resource* b = pm->Create(Nimb::PString("b.pm"), &db_);
    Nimb::Resource* c = lm->Create(Nimb::PString("c.lm"), &db_);
    EXPECT_EQ(a->CalculateSize(), sizeof(Velmar::VelmarIndexedMeshResource));
    EXPECT_EQ(b->CalculateSize(), sizeof(Velmar::VelmarProgressiveMeshResource));
    // The LOD resource keeps the engine's answer.
    EXPECT_EQ(c->CalculateSize(), sizeof(Nimb::Resource));
    for (Nimb::Resource* r : {a, b, c}) {
        auto* mesh = dynamic_cast<VelmarGeometryBaseResource*>(r);
        ASSERT_NE(mesh, nullptr);
        // A new resource has nothing set.
        EXPECT_EQ(mesh->GetRenderKernel(), nullptr);
        EXPECT_FALSE(mesh->Options().dynamicIndex.set);
        EXPECT_FALSE(mesh->GetAllowSubstitutes());
        EXPECT_EQ(mesh->GetDefinition(), nullptr);
        // CalculateDataSize is 0 before any load; after a successful Lock, EachKindGetsItsInstance
        // expects it to be above 0.
        EXPECT_EQ(mesh->CalculateDataSize(), 0u);
        r->Release();
    }
    // These types came from FindByExtension above, and each holds a reference to give back.
    for (Nimb::ResourceTypeBase* t : {im, pm, lm})
        t->ReleaseReference();
}

TEST_F(MeshResources, WithoutKernelNothingLoads) {
    Write("rock.im", meshtest::WriteIm(OneChunk()));
    VelmarGeometryBaseResource* r = Get("rock.im", false);
    ASSERT_NE(r, nullptr);
    // Without a kernel, Lock returns 1, and the failed load shows as kLoadFailed rather than as
    // still loading.
    EXPECT_EQ(r->Lock(), 1);
    EXPECT_FALSE(r->IsLoaded());
    EXPECT_EQ(r->IsAllLoaded(), Nimb::Resource::kLoadFailed);
    EXPECT_EQ(r->CreateMeshInstance(), nullptr);
    // Given a kernel, the next lock loads it.
    r->SetRenderKernel(&kernel_);
    // The same resource object retries on the next Lock once it has a kernel; 0 means the load
    // succeeded.
    EXPECT_EQ(r->Lock(), 0);
    EXPECT_NE(r->CreateMeshInstance(), nullptr);
    r->Unlock();
}

TEST_F(MeshResources, EachKindGetsItsInstance) {
    Write("rock.im", meshtest::WriteIm(OneChunk()));
    Write("rock.pm", meshtest::WriteIm(OneChunk()));
    // arm.im and arm.pm carry identical skinned bodies, so only the extension decides which
    // instance each one gets.
    Write("arm.im", meshtest::WriteIm(Skinned({{"root", "", {}}, {"arm", "root", {}}})));
    Write("arm.pm", meshtest::WriteIm(Skinned({{"root", "", {}}, {"arm", "root", {}}})));
    // Version 101 carries no bone count: influences alone do not skin.
    Write("old.im", meshtest::WriteIm(Skinned({{"root", "", {}}, {"arm", "root", {}}}, 101)));
    // Every influence names a parent: no root, no instance.
    Write("loop.im", meshtest::WriteIm(Skinned({{"a", "b", {}}, {"b", "a", {}}})));
    Write("car.lm", OneLevelLm());
    // near.im is the single level that car.lm.txt names.
    Write("near.im", meshtest::WriteIm(OneChunk()));
    Write("car.lm.txt", {});
    // This stream opens in text mode and truncates, so it replaces the empty file written just
    // above with the level text.
    std::ofstream(dir_ + "/car.lm.txt") << "mesh 10\n{\n name near.im\n}\n";
    Write("bone.im", meshtest::WriteIm(Skinned({{"root", "", {}}, {"arm", "root", {}}})));
    // man.lm.txt names a skinned mesh, and its row expects id 22, where car.lm.txt, whose level is
    // plain, expects 21.
    std::ofstream(dir_ + "/man.lm.txt") << "mesh 10\n{\n name bone.im\n}\n";

    const struct {
        const char* name;
        int id;  // 0: no instance
    } rows[] = {
        {"rock.im", 17},    {"arm.im", 18},     {"rock.pm", 19}, {"arm.pm", 20}, {"car.lm", 21},
        {"car.lm.txt", 21}, {"man.lm.txt", 22}, {"old.im", 17},  {"loop.im", 0},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        VelmarGeometryBaseResource* r = Get(row.name);
        ASSERT_NE(r, nullptr);
        ASSERT_EQ(r->Lock(), 0);
        EXPECT_TRUE(r->IsLoaded());
        EXPECT_EQ(r->IsAllLoaded(), Nimb::Resource::kAllLoaded);
        EXPECT_TRUE(r->LoadAll());
        EXPECT_GT(r->CalculateDataSize(), 0u);
        auto instance = r->CreateMeshInstance();
        // A missing instance counts as 0, which is the id expected in loop.im's row.
        EXPECT_EQ(instance ? instance->GetID() : 0, row.id);
        if (std::string(row.name) == "loop.im") {
            // loop.im still loads and is fully loaded; only the root bone is missing, and that
            // alone leaves it without an instance.
            EXPECT_EQ(r->GetDefinition()->GetRootBone(), nullptr);
        }
        r->Unlock();
    }
    // Both LOD forms make one resource class.
    EXPECT_EQ(typeid(*Get("car.lm")), typeid(*Get("car.lm.txt")));
    EXPECT_EQ(typeid(*Get("car.lm")), typeid(Velmar::VelmarIndexedMeshLODResource));
}

// The LOD forms load through the resource-side entry points, which need the
// kernel's material manager.
TEST_F(MeshResources, LodFormsNeedTheKernelsMaterialManager) {
    Write("car.lm", OneLevelLm());
    Write("near.im", meshtest::WriteIm(OneChunk()));
    std::ofstream(dir_ + "/car.lm.txt") << "mesh 10\n{\n name near.im\n}\n";
    // bare has a display but no material manager.
    Nimb::RenderKernel bare{nullptr, 0};
    bare.SetDisplay(&display_);
    for (const char* name : {"car.lm", "car.lm.txt"}) {
        SCOPED_TRACE(name);
        VelmarGeometryBaseResource* r = Get(name, false);
        ASSERT_NE(r, nullptr);
        r->SetRenderKernel(&bare);
        // With the bare kernel, Lock fails with 1 and no definition is kept.
        EXPECT_EQ(r->Lock(), 1);
        EXPECT_EQ(r->GetDefinition(), nullptr);
        EXPECT_EQ(r->CreateMeshInstance(), nullptr);
        // The same resource loads once the kernel has one.
        r->SetRenderKernel(&kernel_);
        ASSERT_EQ(r->Lock(), 0);
        EXPECT_NE(r->GetDefinition(), nullptr);
        r->Unlock();
    }

    // The entry points themselves: 5 without a manager, else the load's
    // result, with the display's default colour on the vertices.
    Nimb::Resource* text = Get("car.lm.txt", false);
    Nimb::Resource* file = Get("car.lm", false);
    // Each call below gets its own definition, so every load starts from an empty one.
    Velmar::VelmarIndexedMeshLODDefinition a, b, c;
    EXPECT_EQ(Velmar::LoadFromResourceText(&bare, a, text, "car.lm.txt"),
              Velmar::kMeshMissingArgument);
    EXPECT_EQ(Velmar::LoadFromResourceFile(&bare, b, file, "car.lm"), Velmar::kMeshMissingArgument);
    // A null kernel is refused with the same code as a kernel that has no manager.
    EXPECT_EQ(Velmar::LoadFromResourceFile(nullptr, b, file, "car.lm"),
              Velmar::kMeshMissingArgument);
    // The refused call leaves a with no levels.
    EXPECT_EQ(a.GetLevelCount(), 0u);
    EXPECT_EQ(Velmar::LoadFromResourceFile(&kernel_, b, file, "car.lm"), Velmar::kMeshOk);
    EXPECT_EQ(b.GetLevelCount(), 1u);
    // The default colour is set before the text load only, so just c's vertices are checked for
    // it.
    display_.SetDefaultColor(0xFF102030u);
    EXPECT_EQ(Velmar::LoadFromResourceText(&kernel_, c, text, "car.lm.txt"), Velmar::kMeshOk);
    ASSERT_EQ(c.GetLevelCount(), 1u);
    Nimb::VertexItemPtr colors =
        (*c.GetLevels())[0].chunks.Get(0)->GetUDwordArray(Nimb::kItemColor);
    // The check is skipped when the chunk has no colour array.
    if (colors.pointer != nullptr) {
        EXPECT_EQ(*static_cast<const uint32_t*>(colors.pointer), 0xFF102030u);
    }
    Velmar::VelmarIndexedMeshLODDefinition missing;
    // The name argument decides which file is read: "none.lm" was never written, so the load gives
    // kMeshNoData even though file is a valid resource.
    EXPECT_EQ(Velmar::LoadFromResourceFile(&kernel_, missing, file, "none.lm"),
              Velmar::kMeshNoData);
}

TEST_F(MeshResources, ProgressiveMeshIndexOption) {
    Write("rock.pm", meshtest::WriteIm(OneChunk()));
    Write("set.pm", meshtest::WriteIm(OneChunk()));
    VelmarGeometryBaseResource* plain = Get("rock.pm");
    VelmarGeometryBaseResource* set = Get("set.pm");
    // The value 2 goes with set true; plain keeps the option unset.
    set->Options().dynamicIndex = {2, true};
    ASSERT_EQ(plain->Lock(), 0);
    ASSERT_EQ(set->Lock(), 0);
    // The option value becomes the chunk hint's index usage (1: dynamic).
    EXPECT_EQ(manager_.created.at(0)->lastHint.indexUsage, 1);
    EXPECT_EQ(manager_.created.at(1)->lastHint.indexUsage, 2);
    // The requester's options stay as they were.
    EXPECT_FALSE(plain->Options().dynamicIndex.set);
    plain->Unlock();
    set->Unlock();
}

TEST_F(MeshResources, FailedLoadsLeaveNoDefinition) {
    std::vector<uint8_t> cut = meshtest::WriteIm(OneChunk());
    // Halving the bytes cuts the "im" body in the middle.
    cut.resize(cut.size() / 2);
    Write("cut.im", cut);
    Write("cut.lm", {'N', 'I', 'R', 'F'});
    // The level names a file that is never written.
    std::ofstream(dir_ + "/gone.lm.txt") << "mesh 10\n{\n name missing.im\n}\n";
    for (const char* name : {"cut.im", "cut.lm", "gone.lm.txt"}) {
        SCOPED_TRACE(name);
        VelmarGeometryBaseResource* r = Get(name);
        ASSERT_NE(r, nullptr);
        // Each of the three forms fails Lock with 1 and keeps no definition.
        EXPECT_EQ(r->Lock(), 1);
        EXPECT_EQ(r->GetDefinition(), nullptr);
        EXPECT_EQ(r->CreateMeshInstance(), nullptr);
    }
    // A file that is not there gets no resource.
    EXPECT_EQ(db_.GetOrCreate(Nimb::PString("absent.im")), nullptr);
}

TEST_F(MeshResources, MaterialReadiness) {
    // The test material reports itself loaded; one that reports 4 with a
    // texture that is still loading, then failed.
    class Waiting : public meshtest::TestMaterial {
    public:
        // texture_ is already built from its default member initialiser when the body runs;
        // setting loaded to false makes it report itself as not loaded.
        Waiting() : TestMaterial(meshtest::MaterialKind::OneTextureColour) {
            SetTextureDefinition(0, Nimb::PString("a.texture"), 0);
            texture_->loaded = false;
        }
        ~Waiting() override { texture_->Release(); }
        // Readiness follows the texture: 0 once it is loaded, kResultNotLoaded until then.
        int IsLoaded() const override { return texture_->IsLoaded() ? 0 : kResultNotLoaded; }
        Nimb::Texture* GetTexture(int slot) const override {
            return slot == 0 ? texture_ : nullptr;
        }
        Nimb::Texture* texture_ = new Nimb::Texture("a.texture", nullptr);
    };
    class Manager : public Nimb::MaterialManager {
    public:
        // Every lookup makes a new Waiting, so rock and bad each get their own material, and last
        // points at the newest one.
        int Lookup(Nimb::Material** out, const char*) override {
            last = new Waiting;
            *out = last;
            return kFound;
        }
        Waiting* last = nullptr;
    } manager;
    // kernel_ belongs to this test only, so swapping the manager does not affect other tests.
    kernel_.SetMaterialManager(&manager);
    Write("rock.im", meshtest::WriteIm(OneChunk()));
    Write("bad.im", meshtest::WriteIm(OneChunk()));
    VelmarGeometryBaseResource* rock = Get("rock.im");
    ASSERT_EQ(rock->Lock(), 0);
    // Lock succeeds while the material still waits on its texture, and the readiness walk reports
    // kStillLoading.
    EXPECT_EQ(rock->IsAllLoaded(), Nimb::Resource::kStillLoading);
    // LoadAll returns true, and afterwards the same walk reports kAllLoaded.
    EXPECT_TRUE(rock->LoadAll());
    EXPECT_EQ(rock->IsAllLoaded(), Nimb::Resource::kAllLoaded);

    VelmarGeometryBaseResource* bad = Get("bad.im");
    ASSERT_EQ(bad->Lock(), 0);
    // bad was locked last, so last is its material; marking its texture failed turns the walk to
    // kLoadFailed and makes LoadAll return false.
    manager.last->texture_->failed = true;
    EXPECT_EQ(bad->IsAllLoaded(), Nimb::Resource::kLoadFailed);
    EXPECT_FALSE(bad->LoadAll());
    rock->Unlock();
    bad->Unlock();
}

}  // namespace
