// The checker's mesh loading: LoadMeshForContainer by extension, the LOD
// performance warnings, replacing a container's mesh, animations, progressive
// meshes, resources that fail, the track LOD-tree rule, material records and
// checks, and the preload of the checker's materials and caches. Meshes are
// written by the test-side mesh writers into a private asset folder.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "engine/kernel/file.h"
#include "engine/rendering_cache.h"
#include "foundation/workers/worker_pool.h"
#include "material/alpha_blend_cache.h"
#include "material/engine_materials.h"
#include "mesh/lod_mesh_instance.h"
#include "tags/text_format.h"
#include "tests/mesh/test_materials.h"
#include "tests/validation/checker_engine.h"
#include "tests/validation/checker_test_support.h"
#include "validation/container.h"
#include "validation/data_manager.h"
#include "validation/mesh_data.h"

namespace {

using checker_test::WriteBytes;

// Every key the mesh checks use, with the fields its text shows.
const struct {
    // The text key as the interface text database looks it up.
    const char* key;
    // Field names separated by single spaces, each written into the text as "|NAME=$(NAME)".
    const char* fields;
} kTexts[] = {
    {"$vet_lm_performance_no_attachments", "FILE"},
    {"$vet_lm_performance_single_lod", "FILE"},
    {"$vet_lm_performance_low_poly", "FILE"},
    {"$vet_dm_animationfailed", "ANIM_NAME"},
    {"$vet_dm_unsupportedformat", ""},
    {"$vet_mesh_load_mesh", "FILE"},
    {"$vet_mesh_initialise_mesh", "FILE"},
    {"$vet_mesh_should_have_lod", "FILE"},
    {"$vet_mesh_failedmaterial", "MATERIAL TEXTURE FILE"},
    {"$vet_mesh_load_texture", "IMG TXTR MESH"},
    {"$vet_mesh_animationfailedmesh", "FILE"},
    {"$vet_mesh_animationfailedskeleton", "FILE"},
    {"$vet_mesh_animationfailedres", "FILE"},
    {"$vet_mesh_animationfailedobserver", "FILE"},
};

// An "lm" mesh: one chunk per level with that many triangles, the last
// level first in the list being the most detailed.
std::vector<uint8_t> LodMesh(const std::vector<uint32_t>& levelFaces,
                             const std::vector<std::string>& points = {}) {
    // Each entry of levelFaces becomes one level holding a single chunk with that many faces and
    // three indices per face. Every chunk uses the material "wood.m.onetex".
    meshtest::LmSpec spec;
    spec.materials[0].name = "wood.m.onetex";
    // Level distances start at 10 and step by 50: {800, 120} gives 800 faces at 10 and 120 faces
    // at 60.
    float distance = 10;
    for (uint32_t faces : levelFaces) {
        meshtest::LmLevel level;
        level.distance = distance;
        distance += 50;
        meshtest::LmChunk chunk;
        chunk.geom.faces = faces;
        chunk.geom.indices = faces * 3;
        level.chunks.push_back(chunk);
        spec.levels.push_back(level);
    }
    // The attachment block is written only when points are given, so an empty list yields a mesh
    // with no attachment points.
    if (!points.empty())
        spec.atch = meshtest::Atch(points);
    return meshtest::WriteLm(spec);
}

// Each test gets its own text folder, asset folder, engine and data manager. root_ carries the
// kind tags, and mesh_ is the container meshes are loaded for. mesh_ points at root_ through
// parent but is not one of root_'s children.
class MeshChecks : public ::testing::Test {
protected:
    void SetUp() override {
        std::ofstream out(texts_.path() + "/InterfaceText.txt");
        for (const auto& entry : kTexts) {
            out << entry.key << " \"" << entry.key;
            std::string fields = entry.fields;
            // Splits the field list at single spaces. For "TAG_NAME CONT_NAME", the first pass
            // takes "TAG_NAME" (end 8), the next starts at 9 and reaches the end, and at then
            // passes the size and the loop stops. An empty list writes only the key.
            for (size_t at = 0; at < fields.size();) {
                size_t end = fields.find(' ', at);
                if (end == std::string::npos)
                    end = fields.size();
                const std::string field = fields.substr(at, end - at);
                out << "|" << field << "=$(" << field << ")";
                at = end + 1;
            }
            out << "\"\n";
        }
        // Closed explicitly, because out lives to the end of SetUp, and the file must be complete
        // before the substitution and invalidation below.
        out.close();
        Nimb::File::Subst("data", (texts_.path() + "/").c_str(), true);
        InterfaceTextDB::SetLanguage(nullptr);
        InterfaceTextDB::Invalidate();

        asset_ = assets_.path() + "/asset";
        std::filesystem::create_directories(asset_);
        VETLib::DataManager& manager = VETLib::DataManager::Create();
        engine_.Attach(manager);
        manager.OpenAssetFolder(Nimb::PString(), asset_);
        // Every test starts at build 3.5 with kind "scenery"; rows that need another build or kind
        // set it themselves.
        manager.SetAssetBuild(3.5f);
        SetKind("scenery");
        mesh_.name = "default";
        mesh_.parent = &root_;
    }
    void TearDown() override {
        // The containers are unhooked from each other before the data manager is destroyed.
        // Undoing the "data" substitution and invalidating again keeps these texts from reaching
        // later tests.
        root_.children.clear();
        mesh_.parent = nullptr;
        VETLib::DataManager::Destroy();
        Nimb::File::Subst("data", nullptr, false);
        InterfaceTextDB::Invalidate();
    }

    VETLib::DataManager& Manager() { return VETLib::DataManager::Instance(); }
    // Parses a config of the kind line plus rest into root_'s tags. For example, SetKind("track",
    // tree) gives root_ both the kind and the endcap-next block.
    void SetKind(const char* kind, const std::string& rest = "") {
        const std::string text = std::string("kind \"") + kind + "\"\n" + rest;
        Soup config;
        ReadTextSoup(config, text.c_str(), text.size(), true);
        root_.SetTagContainer(config);
    }
    void Write(const std::string& relative, const std::vector<uint8_t>& bytes) {
        WriteBytes(asset_ + "/" + relative, bytes);
    }
    // The findings so far, as "E text" / "W text", then cleared.
    std::vector<std::string> Findings() {
        // Any severity that is neither error nor warning is prefixed "M ". Clearing afterwards
        // means each call returns only what happened since the previous one.
        std::vector<std::string> out;
        for (const auto& record : Manager().Errors().GetRecords()) {
            const char* severity = record->severity == VETLib::kSeverityError     ? "E "
                                   : record->severity == VETLib::kSeverityWarning ? "W "
                                                                                  : "M ";
            out.push_back(severity + std::string(record->text.c_str()));
        }
        Manager().Errors().Clear();
        return out;
    }
    static std::string Join(const std::vector<std::string>& lines) {
        std::string all;
        for (const std::string& line : lines)
            all += line + "\n";
        return all;
    }

    checker_test::TempFolder texts_;
    checker_test::TempFolder assets_;
    checker_test::CheckerEngine engine_;
    std::string asset_;
    VETLib::Container root_;
    VETLib::Container mesh_;
};

// These are the expected finding strings: a severity letter, then the key, then its FILE field,
// which shows the mesh path with a leading slash.
const char kNoAttachments[] = "W $vet_lm_performance_no_attachments|FILE=/meshes/body.lm";
const char kSingleLod[] = "W $vet_lm_performance_single_lod|FILE=/meshes/body.lm";
const char kLowPoly[] = "W $vet_lm_performance_low_poly|FILE=/meshes/body.lm";

TEST_F(MeshChecks, LODPerformanceWarnings) {
    const struct {
        const char* name;
        const char* kind;
        std::vector<uint32_t> levels;
        std::vector<std::string> points;
        const char* file;
        std::vector<std::string> expected;
    } rows[] = {
        {"scenery, one level of 120",
         "scenery",
         {120},
         {},
         "meshes/body.lm",
         {kNoAttachments, kSingleLod, kLowPoly}},
        {"traincar, one level of 120", "traincar", {120}, {}, "meshes/body.lm", {}},
        {"bogey", "bogey", {120}, {}, "meshes/body.lm", {}},
        {"two levels, lowest 400, a point",
         "scenery",
         {800, 400},
         {"a.light0"},
         "meshes/body.lm",
         {}},
        {"two levels, lowest 120, a point",
         "scenery",
         {800, 120},
         {"a.light0"},
         "meshes/body.lm",
         {kLowPoly}},
        {"one level of 400, no point",
         "scenery",
         {400},
         {},
         "meshes/body.lm",
         {kNoAttachments, kSingleLod}},
        // The name is found without regard to case and shown as it is on disk.
        {"other case",
         "scenery",
         {120},
         {"a.x"},
         "Meshes/Body.LM",
         {"W $vet_lm_performance_single_lod|FILE=/Meshes/Body.LM",
          "W $vet_lm_performance_low_poly|FILE=/Meshes/Body.LM"}},
    };
    // Caches are released and both spellings of the mesh folder are removed each row, so an
    // earlier row's mesh, under either case, cannot be found again.
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        Manager().ReleaseCaches();  // as after each asset: the resources go too
        std::filesystem::remove_all(asset_ + "/meshes");
        std::filesystem::remove_all(asset_ + "/Meshes");
        Write(row.file, LodMesh(row.levels, row.points));
        SetKind(row.kind);
        // The request always names "meshes/body.lm", so the "other case" row, written as
        // "Meshes/Body.LM", exercises case-insensitive lookup.
        MeshData* mesh = Manager().LoadMeshForContainer("meshes/body.lm", &mesh_);
        ASSERT_NE(mesh, nullptr) << Join(Findings());
        auto* lod = dynamic_cast<LODMeshData*>(mesh);
        ASSERT_NE(lod, nullptr);
        EXPECT_EQ(lod->GetLevelCount(), row.levels.size());
        EXPECT_EQ(Findings(), row.expected);
        // A checked mesh is left at its lowest level.
        if (std::string(row.kind) == "scenery") {
            // The lowest level is the last index: two levels leave the instance at level 1. This
            // is asserted only for scenery rows.
            EXPECT_EQ(lod->GetLODInstance()->GetCurrentLevel(), row.levels.size() - 1);
        }
    }
}

TEST_F(MeshChecks, TextLODDescriptionIsNotCheckedForPerformance) {
    Write("meshes/near.im", checker_test::ImWithPoints({}));
    std::ofstream(asset_ + "/meshes/body.lm.txt") << "mesh 10\n{\n name near.im\n}\n";
    MeshData* mesh = Manager().LoadMeshForContainer("meshes/body.lm.txt", &mesh_);
    ASSERT_NE(mesh, nullptr) << Join(Findings());
    EXPECT_NE(dynamic_cast<LODMeshData*>(mesh), nullptr);
    EXPECT_EQ(Findings(), std::vector<std::string>());
    // A ".txt" that is not a LOD description is nothing.
    std::ofstream(asset_ + "/meshes/notes.txt") << "x\n";
    // A failed load returns null, and the check on the next line shows it leaves the container's
    // earlier mesh in place.
    EXPECT_EQ(Manager().LoadMeshForContainer("meshes/notes.txt", &mesh_), nullptr);
    EXPECT_EQ(Manager().GetContainerMesh(&mesh_), mesh);
}

TEST_F(MeshChecks, SecondMeshReplacesTheFirst) {
    Write("a.im", checker_test::ImWithPoints({"a.one"}));
    Write("b.im", checker_test::ImWithPoints({"a.two"}));
    VETLib::Container other;
    other.parent = &root_;
    Write("c.im", checker_test::ImWithPoints({}));
    // other loads its mesh first, so when mesh_ loads, other's mesh is the one that is no longer
    // current and loses its visible flag.
    MeshData* third = Manager().LoadMeshForContainer("c.im", &other);
    MeshData* first = Manager().LoadMeshForContainer("a.im", &mesh_);
    ASSERT_NE(first, nullptr);
    ASSERT_NE(third, nullptr);
    EXPECT_EQ(third->GetFlags() & Nimb::Particle::kFlagVisible, 0u);
    MeshData* second = Manager().LoadMeshForContainer("b.im", &mesh_);
    ASSERT_NE(second, nullptr);
    EXPECT_EQ(Manager().GetContainerMesh(&mesh_), second);
    EXPECT_EQ(Manager().GetCurrentMesh(), second);
    // Two meshes are registered, other's and mesh_'s second: the second load replaced mesh_'s
    // first rather than adding to it.
    EXPECT_EQ(Manager().MeshCount(), 2u);
    EXPECT_NE(second->GetFlags() & Nimb::Particle::kFlagVisible, 0u);
    // The scene holds the two meshes that are registered, and only the current one is shown.
    Nimb::Particle* scene = Manager().GetSceneRoot();
    ASSERT_EQ(scene->GetNumChildren(), 2u);
    size_t visible = 0;
    for (size_t i = 0; i < scene->GetNumChildren(); ++i)
        if (scene->GetChildParticle(i)->GetFlags() & Nimb::Particle::kFlagVisible)
            ++visible;
    EXPECT_EQ(visible, 1u);
    // Attachment names come only from meshes that are still registered: the replaced first mesh's
    // point is gone, and the second's is known.
    EXPECT_TRUE(Manager().IsKnownName(Nimb::PString("a.two"), Nimb::PString("attachment")));
    EXPECT_FALSE(Manager().IsKnownName(Nimb::PString("a.one"), Nimb::PString("attachment")));
    // A container that goes away takes its mesh with it.
    Manager().ReleaseContainerMesh(&other);
    // Releasing other's mesh takes its particle out of the scene, leaving only mesh_'s.
    EXPECT_EQ(scene->GetNumChildren(), 1u);
    EXPECT_TRUE(Findings().empty());
}

TEST_F(MeshChecks, Animations) {
    Write("body.im", checker_test::ImWithPoints({"a.x"}));
    std::ofstream(asset_ + "/walk.kin") << "key frames";
    // This is the finding expected when an animation is asked for before any mesh is loaded.
    const char kFailed[] = "E $vet_dm_animationfailed|ANIM_NAME=walk.kin";
    const struct {
        const char* name;
        bool alias;
        bool meshFirst;
        const char* animation;
        std::vector<std::string> first;   // findings of the first request
        std::vector<std::string> second;  // and of a second one
        size_t records;                   // animations recorded on the mesh
    } rows[] = {
        {"before any mesh", false, false, "walk.kin", {kFailed}, {}, 0},
        {"before any mesh, alias", true, false, "walk.kin", {}, {}, 0},
        {"after the mesh", false, true, "walk.kin", {}, {}, 2},
        {"missing file after the mesh",
         false,
         true,
         "Gone.kin",
         {"E $vet_mesh_animationfailedres|FILE=asset/gone.kin"},
         {"E $vet_mesh_animationfailedres|FILE=asset/gone.kin"},
         0},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        Manager().ReleaseCaches();
        // The failure flag and the alias flag are reset for each row, so one row's state never
        // carries into the next.
        Manager().meshFailure = false;
        Manager().aliasFlag = row.alias;
        MeshData* mesh =
            row.meshFirst ? Manager().LoadMeshForContainer("body.im", &mesh_) : nullptr;
        // An animation request never returns a mesh. Without a mesh it is reported once and the
        // repeat is silent; with the alias flag set it is not reported at all. After a mesh is
        // loaded, each of the two requests is recorded, giving 2 records. A missing file is
        // reported on both requests, with its name lower-cased and prefixed "asset/".
        EXPECT_EQ(Manager().LoadMeshForContainer(row.animation, &mesh_), nullptr);
        EXPECT_EQ(Findings(), row.first);
        EXPECT_EQ(Manager().LoadMeshForContainer(row.animation, &mesh_), nullptr);
        EXPECT_EQ(Findings(), row.second);
        if (mesh) {
            EXPECT_EQ(mesh->GetAnimationCount(), row.records);
        }
    }
    // The mesh's own check of an animation asked for before its load.
    MeshData unloaded;
    // A MeshData that was never loaded refuses the animation and reports it under its own key.
    EXPECT_FALSE(unloaded.LoadAnimation("asset/walk.kin"));
    EXPECT_EQ(Findings(),
              std::vector<std::string>{"E $vet_mesh_animationfailedmesh|FILE=asset/walk.kin"});
}

TEST_F(MeshChecks, ProgressiveMeshes) {
    std::ofstream(asset_ + "/old.pm") << "any bytes: a progressive mesh is not read";
    const struct {
        float build;
        const char* expected;
    } rows[] = {
        {2.9f, "E $vet_dm_unsupportedformat"},
        {3.5f, "E $vet_dm_unsupportedformat"},
        {2.89f, "W $vet_dm_unsupportedformat"},
        {2.5f, "W $vet_dm_unsupportedformat"},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.build);
        Manager().meshFailure = false;
        Manager().SetAssetBuild(row.build);
        EXPECT_EQ(Manager().LoadMeshForContainer("old.pm", &mesh_), nullptr);
        EXPECT_TRUE(Manager().meshFailure);
        EXPECT_EQ(Findings(), std::vector<std::string>{row.expected});
        // A refused progressive mesh is never registered.
        EXPECT_EQ(Manager().MeshCount(), 0u);
    }
    // The mesh check itself accepts it with no message and no records.
    MeshData mesh;
    // Loaded directly, the mesh check accepts the file and records no materials or points.
    EXPECT_TRUE(mesh.Load("asset/old.pm", &mesh_));
    EXPECT_EQ(mesh.GetMaterialCount() + mesh.GetAttachmentPointCount(), 0u);
    EXPECT_TRUE(Findings().empty());
}

TEST_F(MeshChecks, ResourcesThatFail) {
    // These bytes are not a complete mesh, so the load fails at locking rather than at finding the
    // file.
    Write("meshes/bad.im", {'N', 'I', 'R', 'F', 0, 0, 0, 0, 'I', 'D', 'X', 'M'});
    Write("meshes/bad.lm", {'j', 'u', 'n', 'k'});
    const struct {
        const char* name;
        bool lod;
        const char* path;
        bool owner;
        bool alias;
        std::vector<std::string> expected;
    } rows[] = {
        {"fails to lock",
         false,
         "asset/meshes/bad.im",
         true,
         false,
         {"E $vet_mesh_initialise_mesh|FILE=meshes/bad.im"}},
        {"fails to lock, no owner", false, "asset/meshes/bad.im", false, false, {}},
        {"LOD fails to lock",
         true,
         "asset/meshes/bad.lm",
         true,
         false,
         {"E $vet_mesh_initialise_mesh|FILE=meshes/bad.lm"}},
        {"missing",
         false,
         "asset/meshes/gone.im",
         true,
         false,
         {"E $vet_mesh_load_mesh|FILE=meshes/gone.im"}},
        {"missing, no owner", false, "asset/meshes/gone.im", false, false, {}},
        {"missing, silenced", false, "asset/meshes/gone.im", true, true, {}},
        {"LOD missing",
         true,
         "asset/meshes/gone.lm",
         true,
         false,
         {"E $vet_mesh_load_mesh|FILE=meshes/gone.lm"}},
        {"LOD missing, silenced", true, "asset/meshes/gone.lm", true, true, {}},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        Manager().aliasFlag = row.alias;
        std::unique_ptr<MeshData> mesh;
        if (row.lod)
            mesh = std::make_unique<LODMeshData>();
        else
            mesh = std::make_unique<MeshData>();
        // Without an owner container no finding is made, and with the alias flag set a missing
        // file is silent. In both paths FILE drops the "asset/" prefix.
        EXPECT_FALSE(mesh->Load(row.path, row.owner ? &mesh_ : nullptr));
        EXPECT_FALSE(mesh->IsLoaded());
        EXPECT_EQ(Findings(), row.expected);
    }
    // Through the data manager a failure sets the mesh-failure flag and keeps nothing.
    Manager().aliasFlag = false;
    EXPECT_EQ(Manager().LoadMeshForContainer("meshes/bad.im", &mesh_), nullptr);
    EXPECT_TRUE(Manager().meshFailure);
    EXPECT_EQ(Manager().MeshCount(), 0u);
    // Names that could leave the asset folder are never opened.
    for (const char* name : {"../asset/meshes/bad.im", "/etc/x.im", "a/../../b.im"})
        EXPECT_EQ(Manager().LoadMeshForContainer(name, &mesh_), nullptr) << name;
}

TEST_F(MeshChecks, TrackMeshesOfNewerBuildsBelongInALODTree) {
    // "track-high" is named only inside endcap-next's track-lod-tree, so an owner of that name
    // counts as part of a LOD tree.
    const std::string tree =
        "endcap-next\n{\n  track-lod-tree\n  {\n    mesh \"far\"\n"
        "    high-detail\n    {\n      mesh \"mid\"\n    }\n"
        "    low-detail\n    {\n      mesh \"track-high\"\n    }\n  }\n}\n";
    const struct {
        const char* name;
        const char* kind;
        float build;
        uint32_t indices;
        const char* owner;
        bool warned;
    } rows[] = {
        {"3.5, named in endcap-next", "track", 3.5f, 4000, "track-high", false},
        {"3.5, named in no tree", "track", 3.5f, 4000, "other", true},
        {"2.9, named in no tree", "track", 2.9f, 4000, "other", true},
        {"2.8 is not tested", "track", 2.8f, 4000, "other", false},
        {"no large chunk", "track", 3.5f, 3000, "other", false},
        {"not a track", "scenery", 3.5f, 4000, "other", false},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        Manager().ReleaseCaches();
        // The warning depends on the chunk size: 4000 indices warns and 3000 does not. It also
        // needs kind "track" and a build of 2.9 or later, and the owner's name must be absent from
        // the tree.
        Write("meshes/t.im", checker_test::ImWithPoints({}, row.indices));
        SetKind(row.kind, tree);
        Manager().SetAssetBuild(row.build);
        // The owner container's name is what the tree is searched for.
        mesh_.name = row.owner;
        ASSERT_NE(Manager().LoadMeshForContainer("meshes/t.im", &mesh_), nullptr)
            << Join(Findings());
        const std::vector<std::string> warned = {"W $vet_mesh_should_have_lod|FILE=meshes/t.im"};
        EXPECT_EQ(Findings(), row.warned ? warned : std::vector<std::string>());
    }
}

TEST_F(MeshChecks, MaterialRecordsAndTextureChecks) {
    // Every name is a material here, so the record keeps the name as the mesh gives it.
    meshtest::TestMaterialManager answers;
    // This material manager accepts every name, so the record shows what the mesh named: "a/b/c"
    // is stored as "c", its last segment.
    answers.SetRenderKernel(&engine_.kernel);
    engine_.kernel.SetMaterialManager(&answers);
    meshtest::ImSpec spec;
    meshtest::ChunkSpec chunk;
    chunk.matl.name = "a/b/c";
    spec.chunks.push_back(chunk);
    Write("m.im", meshtest::WriteIm(spec));
    MeshData* mesh = Manager().LoadMeshForContainer("m.im", &mesh_);
    ASSERT_NE(mesh, nullptr) << Join(Findings());
    ASSERT_EQ(mesh->GetMaterialCount(), 1u);
    EXPECT_STREQ(mesh->GetMaterials()[0].name.c_str(), "c");
    // The program's materials are restored, the cache and the findings from this first part are
    // dropped, and the second part starts clean.
    engine_.kernel.SetMaterialManager(&engine_.materials);
    Manager().ReleaseCaches();
    Findings();

    // With the program's materials: a texture that is not there fails its
    // material, and a description's primary image must exist.
    std::filesystem::create_directories(asset_ + "/meshes");
    // The description uses a CRLF line ending, and its primary image Sign.BMP is never written;
    // wall.tga does exist, so its material gives no finding.
    std::ofstream(asset_ + "/meshes/sign.texture.txt") << "Primary=Sign.BMP\r\nAlpha=x\n";
    std::ofstream(asset_ + "/meshes/wall.tga") << "image";
    meshtest::ImSpec textured;
    for (const char* file : {"gone.tga", "wall.tga", "sign.texture"}) {
        meshtest::ChunkSpec c;
        c.matl.name = std::string("m") + file + ".m.onetex";
        c.matl.textures = {{0, file}};
        textured.chunks.push_back(c);
    }
    Write("meshes/t.im", meshtest::WriteIm(textured));
    mesh = Manager().LoadMeshForContainer("meshes/t.im", &mesh_);
    ASSERT_NE(mesh, nullptr) << Join(Findings());
    const std::vector<std::string> findings = Findings();
    // Both failed-material findings come before both texture findings, and wall.tga appears in
    // neither. The image name from the description is reported lower-cased as "sign.bmp".
    const std::vector<std::string> expected = {
        "E $vet_mesh_failedmaterial|MATERIAL=*asset/meshes*mgone.tga.m.onetex|"
        "TEXTURE=meshes/gone.tga|FILE=meshes/t.im",
        "E $vet_mesh_failedmaterial|MATERIAL=*asset/meshes*msign.texture.m.onetex|"
        "TEXTURE=meshes/sign.texture|FILE=meshes/t.im",
        "E $vet_mesh_load_texture|IMG=asset/meshes/gone.tga|TXTR=gone.tga|MESH=t.im",
        // The description exists (so the texture loads) but its image does not.
        "E $vet_mesh_load_texture|IMG=sign.bmp|TXTR=sign.texture|MESH=t.im",
    };
    EXPECT_EQ(findings, expected) << Join(findings);
}

// A validation on another thread (the command host's) has its mesh loaded
// on the main thread, which it waits for.
TEST_F(MeshChecks, ALoadFromAnotherThreadRunsOnTheMainThread) {
    Write("body.im", checker_test::ImWithPoints({"a.x"}));
    std::atomic<bool> done{false};
    MeshData* loaded = nullptr;
    // The load runs on another thread, while the loop below pumps main-thread work until that
    // thread says it is done.
    std::thread caller([&] {
        loaded = Manager().LoadMeshForContainer("body.im", &mesh_);
        done = true;
    });
    // The 60-second deadline makes a load that never completes fail the asserts rather than hang
    // the test.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    // The main thread's pump, as the tool's loop runs it.
    while (!done && std::chrono::steady_clock::now() < deadline) {
        // The loop waits briefly for queued work, clears the signal and runs one queued callback,
        // the same order the tool's loop uses.
        VelmarWorker::Instance().WaitForMainThreadWork(10);
        VelmarWorker::Instance().ResetMainThreadWork();
        (void)VelmarWorker::Instance().RunNextCallback(0);
    }
    caller.join();
    ASSERT_TRUE(done);
    ASSERT_NE(loaded, nullptr);
    EXPECT_TRUE(loaded->FindByName("a.x"));
    EXPECT_TRUE(Findings().empty());
}

TEST_F(MeshChecks, PreloadKeepsTheCheckerMaterialsAndCaches) {
    Nimb::RenderingCacheManager* caches = engine_.kernel.GetRenderingCacheManager();
    const size_t before = caches->CacheCount();
    PreloadCheckerMaterials();
    const CheckerMaterialState& state = CheckerMaterials();
    ASSERT_TRUE(state.preloaded);
    // There are fourteen names. Their positions matter: indices 9 to 13 keep their own type names,
    // and 12 and 13 are the environment materials.
    const char* const names[] = {"tbumptex",      "tbumpcoltex",     "tbumpglosscol",  "tbumpenv",
                                 "tgroundonetex", "tgroundonetexvs", "tonetexnoalpha", "tbumpgloss",
                                 "tglossrust",    "notex",           "onetex",         "nofogtex",
                                 "gloss",         "reflect"};
    ASSERT_EQ(state.materials.size(), std::size(names));
    for (size_t i = 0; i < std::size(names); ++i) {
        SCOPED_TRACE(names[i]);
        EXPECT_EQ(std::string(state.materialNames[i]),
                  std::string("VelmarDummyLoad.m.") + names[i]);
        ASSERT_NE(state.materials[i], nullptr);
        // The null display draws none of the bump and vertex-program types,
        // whose plugins fall back to simpler ones; the engine's own stay.
        if (i >= 9) {
            EXPECT_STREQ(state.materials[i]->GetTypeName().c_str(), names[i]);
        }
    }
    // The environment materials hold the shared texture 0 as their texture 9.
    for (size_t i : {12u, 13u}) {
        auto* environment = dynamic_cast<Nimb::EnvironmentMaterial*>(state.materials[i]);
        ASSERT_NE(environment, nullptr) << names[i];
        ASSERT_NE(environment->GetReflectionTexture(), nullptr) << names[i];
        EXPECT_EQ(environment->GetReflectionTexture()->GetName(), "$shared0");
        EXPECT_FLOAT_EQ(environment->GetGlossAmount(), 1.0f);
    }
    // The preload keeps four chunks and three caches of the three named types, in that order.
    EXPECT_EQ(state.chunks.size(), 4u);
    ASSERT_EQ(state.caches.size(), 3u);
    EXPECT_NE(dynamic_cast<Nimb::VelmarAlphaBlendCache*>(state.caches[0]), nullptr);
    EXPECT_NE(dynamic_cast<Nimb::AlphaBlendCacheUnsorted*>(state.caches[1]), nullptr);
    EXPECT_NE(dynamic_cast<Nimb::UnsortedAlphaBlendCache*>(state.caches[2]), nullptr);
    // The materials' plugins add caches of their own besides the three.
    const size_t after = caches->CacheCount();
    // At least three caches are added, since material plugins may add more besides the three
    // listed.
    EXPECT_GE(after, before + 3);

    // Once only.
    PreloadCheckerMaterials();
    // A second preload adds no caches, so the preload happens only once.
    EXPECT_EQ(caches->CacheCount(), after);

    // The release gives back every reference it took; the manager keeps its own.
    Nimb::Material* kept = state.materials[0];
    // The reference count is taken before the release, so the check can show exactly one reference
    // is given back per material.
    const int32_t held = kept->GetRefCount();
    ReleaseCheckerMaterials();
    EXPECT_FALSE(CheckerMaterials().preloaded);
    EXPECT_TRUE(CheckerMaterials().materials.empty());
    EXPECT_EQ(kept->GetRefCount(), held - 1);
    // Only the three caches the preload took are removed; caches added by plugins remain.
    EXPECT_EQ(caches->CacheCount(), after - 3);
    ReleaseCheckerMaterials();  // nothing more to release
}

}  // namespace
