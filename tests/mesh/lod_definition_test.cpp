// LOD mesh definitions: text LOD descriptions over small "im" level meshes in
// a resource folder, the round trip through the "lm" writer and reader,
// completion and the bone table's skeleton.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <string>
#include <vector>

#include "engine/display.h"
#include "engine/kernel/file.h"
#include "engine/nirf.h"
#include "engine/resource.h"
#include "mesh/lod_mesh_definition.h"
#include "platform/file_system.h"
#include "tests/mesh/im_writer.h"
#include "tests/mesh/lm_writer.h"
#include "tests/mesh/test_materials.h"

namespace {

using meshtest::ChunkSpec;
using meshtest::ImSpec;
using Velmar::VelmarIndexedMeshLODDefinition;

// A resource folder "m4lod" with the description and its level meshes in "lod/".
class LodFolder {
public:
    // Makes a temporary folder, maps the name "m4lod" to it and creates the description's resource
    // in a database rooted at "m4lod", so "lod/car.lm.txt" and its level files resolve inside the
    // folder.
    LodFolder() {
        EXPECT_EQ(platform::fs::make_temp_directory("m4-lod-", dir_), 0);
        std::filesystem::create_directories(dir_ + "/lod");
        EXPECT_TRUE(Nimb::File::Subst("m4lod", (dir_ + "/").c_str(), true));
        resource_ = new Nimb::Resource("lod/car.lm.txt", &db_);
        resource_->SetOwnerName("X");
    }
    // Releases the resource before dropping the mapping and deleting the folder, the reverse of
    // construction.
    ~LodFolder() {
        resource_->Release();
        Nimb::File::Subst("m4lod", nullptr, false);
        std::filesystem::remove_all(dir_);
    }
    // Copies are deleted because the destructor releases the resource and removes the folder, and
    // a copy would do both twice.
    LodFolder(const LodFolder&) = delete;
    LodFolder& operator=(const LodFolder&) = delete;

    void Write(const std::string& name, const std::vector<uint8_t>& bytes) const {
        std::ofstream(dir_ + "/lod/" + name, std::ios::binary)
            .write(reinterpret_cast<const char*>(bytes.data()), std::streamsize(bytes.size()));
    }
    // Every call rewrites the same description file, so one folder can serve a whole table of
    // cases.
    void WriteText(const std::string& text) const {
        std::ofstream(dir_ + "/lod/car.lm.txt", std::ios::binary) << text;
    }
    std::vector<uint8_t> Read(const std::string& name) const {
        std::ifstream in(dir_ + "/lod/" + name, std::ios::binary);
        return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
    }
    // Loads the description through the folder's resource, with this folder's display and material
    // manager.
    int LoadText(VelmarIndexedMeshLODDefinition& d) {
        return d.LoadLodText(&display, &manager, resource_, "lod/car.lm.txt", 0xFF00FF00u);
    }
    const std::string& Dir() const { return dir_; }
    Nimb::ResourceDatabase& Database() { return db_; }

    Nimb::Display display;
    meshtest::TestMaterialManager manager;

private:
    std::string dir_;
    Nimb::ResourceDatabase db_{Nimb::PString("m4lod")};
    Nimb::Resource* resource_ = nullptr;
};

// A level mesh: one chunk of `vertices`, attachment points and influences.
std::vector<uint8_t> LevelMesh(uint32_t vertices, const std::vector<std::string>& attachments,
                               bool skinned = false) {
    // Each level mesh has one material with one texture and one property. A skinned mesh adds an
    // influence trailer for the bones "root" and "arm" ahead of the attachments.
    ImSpec spec;
    ChunkSpec chunk;
    chunk.geom.vertices = vertices;
    chunk.matl.textures = {{0, "Bark.texture"}};
    chunk.matl.properties = {{"shine", "yes"}};
    spec.chunks.push_back(chunk);
    if (skinned)
        spec.trailer = meshtest::Infl({{"root", "", {{0, 2}}}, {"arm", "root", {{0, 1}}, 2}});
    const auto atch = meshtest::Atch(attachments);
    spec.trailer.insert(spec.trailer.end(), atch.begin(), atch.end());
    return meshtest::WriteIm(spec);
}

// A folder with level meshes a.im (3 vertices), b.im (4), c.im (5), d.im (6).
void WriteLevels(const LodFolder& f, const std::vector<std::string>& attachments = {"aLamp"},
                 bool skinned = false) {
    // Distinct vertex counts let the tests tell the levels apart by their totals.
    f.Write("a.im", LevelMesh(3, attachments, skinned));
    f.Write("b.im", LevelMesh(4, attachments, skinned));
    f.Write("c.im", LevelMesh(5, attachments, skinned));
    f.Write("d.im", LevelMesh(6, attachments, skinned));
}

TEST(LodText, Cases) {
    // The expected codes: 3 for a malformed description, 4 for an unsupported version, 2 for a
    // file that cannot be found or lies outside the folder.
    struct Row {
        const char* name;
        const char* text;
        int expected;
        uint32_t levels;
    };
    // Unlike the "lm" reader, the text form refuses equal distances and signed or exponent
    // numbers. A named level whose file a distance level already uses points at that level, so the
    // reuse row has 3 levels while a named level with its own file adds one.
    const Row rows[] = {
        {"three distance levels",
         "mesh 10\n{\n name a.im\n}\nmesh 20.5\n{\n name b.im\n}\nmesh 40\n{\n name c.im\n}\n", 0,
         3},
        {"only a collision level", "mesh collision\n{\n name a.im\n}\n", 3, 0},
        {"no mesh entry", "offset 3\n", 3, 0},
        {"equal distances", "mesh 10\n{\n name a.im\n}\nmesh 10\n{\n name b.im\n}\n", 3, 0},
        {"falling distances", "mesh 20\n{\n name a.im\n}\nmesh 10\n{\n name b.im\n}\n", 3, 0},
        {"a signed first value", "mesh -5\n{\n name a.im\n}\n", 3, 0},
        {"an exponent first value", "mesh 1e3\n{\n name a.im\n}\n", 3, 0},
        {"a distance without its name", "mesh 10\n{\n animated true\n}\n", 3, 0},
        {"a name used twice",
         "mesh 10\n{\n name a.im\n}\nmesh Collision\n{\n name b.im\n}\nmesh collision\n{\n name "
         "c.im\n}\n",
         3, 0},
        {"a numeric name after a named level",
         "mesh 10\n{\n name a.im\n}\nmesh x\n{\n name b.im\n}\nmesh 20\n{\n name c.im\n}\n", 3, 0},
        {"version 2", "version 2.00\nmesh 10\n{\n name a.im\n}\n", 4, 0},
        {"a missing level file", "mesh 10\n{\n name none.im\n}\n", 2, 0},
        {"a level outside the folder", "mesh 10\n{\n name ../lod/a.im\n}\n", 2, 0},
        {"an absolute level name", "mesh 10\n{\n name /lod/a.im\n}\n", 2, 0},
        {"the text geometry form", "mesh 10\n{\n name t.imtxt\n}\n", 0, 1},
        {"a missing text geometry file", "mesh 10\n{\n name none.imtxt\n}\n", 2, 0},
        {"the same file twice", "mesh 10\n{\n name a.im\n}\nmesh 20\n{\n name a.im\n}\n", 0, 2},
        {"a named level reusing a file",
         "mesh 10\n{\n name a.im\n}\nmesh 20\n{\n name b.im\n}\nmesh 40\n{\n name c.im\n}\n"
         "mesh collision\n{\n name c.im\n}\n",
         0, 3},
        {"a named level with its own file",
         "mesh 10\n{\n name a.im\n}\nmesh collision\n{\n name d.im\n}\n", 0, 2},
    };
    // The copied t.imtxt lets a level come from the text geometry form.
    LodFolder f;
    WriteLevels(f);
    std::filesystem::copy_file(
        std::string(VELMAR_TEST_DATA) + "/fuzz/fuzz_mesh_imtxt/two_chunks.imtxt",
        f.Dir() + "/lod/t.imtxt");
    for (const Row& row : rows) {
        f.WriteText(row.text);
        VelmarIndexedMeshLODDefinition d;
        EXPECT_EQ(f.LoadText(d), row.expected) << row.name;
        if (row.expected == 0) {
            EXPECT_EQ(d.GetLevelCount(), row.levels) << row.name;
        }
    }
    // With the description itself removed the load returns 2, the same code as a missing level
    // file.
    VelmarIndexedMeshLODDefinition missing;
    std::filesystem::remove(f.Dir() + "/lod/car.lm.txt");
    EXPECT_EQ(f.LoadText(missing), 2);
}

TEST(LodText, NamedLevelsAndSettings) {
    LodFolder f;
    WriteLevels(f);
    // Collision reuses b.im, the file of distance level 1, so it resolves to 1. Shadow has its own
    // d.im and becomes level 3, for 4 levels in all. "NEAR" matches despite its case and gives
    // reference point 1.
    f.WriteText(
        "version 1.00\nmesh 10\n{\n name a.im\n}\nmesh 20.5\n{\n name b.im\n}\nmesh 40\n{\n name "
        "c.im\n}\nmesh Collision\n{\n name b.im\n animated true\n}\nmesh Shadow\n{\n name d.im\n}\n"
        "calcPoint NEAR\nrenderCutOff 5\n");
    VelmarIndexedMeshLODDefinition d;
    ASSERT_EQ(f.LoadText(d), 0);
    EXPECT_EQ(d.GetDistances(), (std::vector<float>{10, 20.5f, 40}));
    EXPECT_EQ(d.GetLevelCount(), 4u);
    EXPECT_EQ(d.FindNamedLevel("collision"), 1);
    EXPECT_TRUE((*d.GetNamedLevels())[0].animated);
    EXPECT_EQ(d.FindNamedLevel("shadow"), 3);
    EXPECT_FALSE((*d.GetNamedLevels())[1].animated);
    EXPECT_EQ(d.GetReferencePoint(), 1);
    // Settings the text leaves out keep their defaults: multiplier 1, offset 0.
    EXPECT_EQ(d.GetMultiplier(), 1.0f);
    EXPECT_EQ(d.GetOffset(), 0.0f);
    EXPECT_EQ(d.GetRenderCutOff(), 5.0f);
    EXPECT_STREQ(d.GetName().c_str(), "lod/car.lm.txt");
    // The last distance level is the definition's own mesh.
    EXPECT_EQ(d.GetChunkCount(), 1u);
    EXPECT_EQ(d.GetTotalVertices(), 5u);
    EXPECT_EQ(d.GetChunks().Get(0), (*d.GetLevels())[2].chunks.Get(0));

    // "top" gives 0, "far" gives 2, and a description without calcPoint gives 0, the same as
    // "top".
    for (const auto& [text, point] :
         {std::pair{"calcPoint top\n", 0}, std::pair{"calcPoint far\n", 2}, std::pair{"", 0}}) {
        f.WriteText(std::string("mesh 10\n{\n name a.im\n}\n") + text);
        VelmarIndexedMeshLODDefinition other;
        ASSERT_EQ(f.LoadText(other), 0) << text;
        EXPECT_EQ(other.GetReferencePoint(), point) << text;
    }
}

TEST(LodText, AttachmentsOfTheLevels) {
    LodFolder f;
    WriteLevels(f, {"lamp:cull", "aDoor"});
    // e.im carries only "lamp:cull", one attachment fewer than a.im, and a level whose attachments
    // differ this way is refused with 3.
    f.Write("e.im", LevelMesh(3, {"lamp:cull"}));
    f.WriteText("mesh 10\n{\n name a.im\n}\nmesh 20\n{\n name e.im\n}\n");
    VelmarIndexedMeshLODDefinition fewer;
    EXPECT_EQ(f.LoadText(fewer), 3);

    f.WriteText("mesh 10\n{\n name a.im\n}\nmesh 20\n{\n name b.im\n}\n");
    VelmarIndexedMeshLODDefinition d;
    ASSERT_EQ(f.LoadText(d), 0);
    // The ":cull" suffix is stripped from the attachment's name and the name goes into the cull
    // list; "aDoor" has no suffix and stays off the list.
    ASSERT_EQ(d.GetCullList().size(), 1u);
    EXPECT_STREQ(d.GetCullList()[0].c_str(), "lamp");
    EXPECT_STREQ(d.GetAttachments()[0].name.c_str(), "lamp");
    EXPECT_STREQ(d.GetAttachments()[1].name.c_str(), "aDoor");
}

TEST(LodText, IsNumericText) {
    // The empty string counts as numeric while a comma or a leading sign does not, which matches
    // the refusal of "mesh -5".
    EXPECT_TRUE(VelmarIndexedMeshLODDefinition::IsNumericText(""));
    EXPECT_TRUE(VelmarIndexedMeshLODDefinition::IsNumericText("12.5"));
    EXPECT_FALSE(VelmarIndexedMeshLODDefinition::IsNumericText("1,5"));
    EXPECT_FALSE(VelmarIndexedMeshLODDefinition::IsNumericText("-5"));
}

bool Contains(const std::vector<uint8_t>& bytes, const std::string& text) {
    return std::search(bytes.begin(), bytes.end(), text.begin(), text.end()) != bytes.end();
}

// Floats are copied in the host's byte order, so the search looks for them exactly as they sit in
// memory.
bool ContainsFloats(const std::vector<uint8_t>& bytes, std::initializer_list<float> floats) {
    std::vector<uint8_t> pattern;
    for (float v : floats) {
        uint8_t b[4];
        std::memcpy(b, &v, 4);
        pattern.insert(pattern.end(), b, b + 4);
    }
    return std::search(bytes.begin(), bytes.end(), pattern.begin(), pattern.end()) != bytes.end();
}

TEST(LodText, RoundTripThroughTheFile) {
    LodFolder f;
    // Skinned levels give the two-bone table checked below, and "aLamp:Cull" shows that the suffix
    // match ignores case.
    WriteLevels(f, {"aLamp:Cull", "aDoor"}, true);
    f.WriteText(
        "mesh 10\n{\n name a.im\n}\nmesh 20.5\n{\n name b.im\n}\nmesh 40\n{\n name c.im\n}\n"
        "mesh collision\n{\n name d.im\n animated yes\n}\n"
        "offset 2\nmultiplier 3\nanimationCutOff 200\nrenderCutOff 5\nattachmentCutOff 100\n"
        "calcPoint far\n");
    VelmarIndexedMeshLODDefinition d;
    ASSERT_EQ(f.LoadText(d), 0);
    ASSERT_EQ(d.GetBoneTable().size(), 2u);
    // A material with a fourth colour and a power the file keeps as they are.
    Nimb::Material* first = (*d.GetLevels())[0].materials.Get(0);
    Nimb::DisplayMaterial dm = first->GetDisplayMaterial();
    // Emissive 0.2, 0.4, 0.6 and power 4 are saved as 0.4, 0.8, 1.2, 4.0, the doubled colour the
    // search below finds, and they read back as set.
    dm.emissive[0] = 0.2f, dm.emissive[1] = 0.4f, dm.emissive[2] = 0.6f, dm.power = 4.0f;
    first->SetDisplayMaterialProperties(dm);

    Nimb::NIRFFile out;
    ASSERT_TRUE(out.Open(nullptr, (f.Dir() + "/lod/car.lm").c_str(), Nimb::NIRFFile::kCreateFlags));
    ASSERT_EQ(d.Save(out), 0);
    ASSERT_TRUE(out.Close());
    const auto bytes = f.Read("car.lm");
    EXPECT_TRUE(Contains(bytes, "aLamp:Cull"));
    EXPECT_TRUE(ContainsFloats(bytes, {0.4f, 0.8f, 1.2f, 4.0f}));
    // Bones with influences are saved as a "BONT" table, not as an "RBOT" hierarchy; the last
    // LodText test shows the other case.
    EXPECT_TRUE(Contains(bytes, "BONT"));
    EXPECT_FALSE(Contains(bytes, "RBOT"));

    auto* resource = new Nimb::Resource("lod/car.lm", &f.Database());
    resource->SetOwnerName("X");
    VelmarIndexedMeshLODDefinition back;
    // Here the file is opened through the resource before Load, whereas the reader tests put bytes
    // into File() directly.
    ASSERT_EQ(back.OpenFile(resource, "lod/car.lm"), 0);
    ASSERT_EQ(back.Load(&f.display, &f.manager, resource, "lod/car.lm", 0), 0);
    resource->Release();

    EXPECT_EQ(back.GetLevelCount(), 4u);
    EXPECT_EQ(back.GetDistances(), d.GetDistances());
    EXPECT_EQ(back.FindNamedLevel("collision"), 3);
    EXPECT_TRUE((*back.GetNamedLevels())[0].animated);
    EXPECT_EQ(back.GetReferencePoint(), 2);
    EXPECT_EQ(back.GetOffset(), 2.0f);
    EXPECT_EQ(back.GetMultiplier(), 3.0f);
    EXPECT_EQ(back.GetAnimationCutOff(), 200.0f);
    EXPECT_EQ(back.GetRenderCutOff(), 5.0f);
    EXPECT_EQ(back.GetAttachmentCutOff(), 100.0f);
    ASSERT_EQ(back.GetCullList().size(), 1u);
    EXPECT_STREQ(back.GetCullList()[0].c_str(), "aLamp");
    EXPECT_STREQ(back.GetAttachments()[0].name.c_str(), "aLamp");
    // The reloaded definition is named after the file alone, without the "lod/" its load was
    // given.
    EXPECT_STREQ(back.GetName().c_str(), "car.lm");

    for (uint32_t l = 0; l < 4; ++l) {
        const auto& was = (*d.GetLevels())[l];
        const auto& now = (*back.GetLevels())[l];
        ASSERT_EQ(now.chunkCount, was.chunkCount) << l;
        EXPECT_EQ(now.vertexTotal, was.vertexTotal) << l;
        EXPECT_EQ(now.faceTotal, was.faceTotal) << l;
        // Every level's chunk had its own material: one table entry each.
        EXPECT_STREQ(now.materials.Get(0)->GetRequestName().c_str(), "X*lod*wood");
    }
    ASSERT_EQ(back.GetBoneTable().size(), 2u);
    // Each bone keeps one entry per level (four here), and its groups and records must match the
    // saved ones in number.
    for (std::size_t b = 0; b < 2; ++b) {
        const auto& was = d.GetBoneTable()[b];
        const auto& now = back.GetBoneTable()[b];
        EXPECT_EQ(now.name, was.name);
        EXPECT_EQ(now.parentName, was.parentName);
        ASSERT_EQ(now.levels.size(), 4u);
        for (uint32_t l = 0; l < 4; ++l) {
            ASSERT_EQ(now.levels[l].groups.size(), was.levels[l].groups.size());
            for (std::size_t g = 0; g < now.levels[l].groups.size(); ++g)
                EXPECT_EQ(now.levels[l].groups[g].records.size(),
                          was.levels[l].groups[g].records.size());
        }
    }
    // The bone with no parent becomes the root of the reloaded skeleton.
    EXPECT_STREQ(back.GetRootBone()->GetName().c_str(), "root");

    const Nimb::Material* read = (*back.GetLevels())[0].materials.Get(0);
    const Nimb::DisplayMaterial& rm = read->GetDisplayMaterial();
    EXPECT_FLOAT_EQ(rm.emissive[0], 0.2f);
    EXPECT_FLOAT_EQ(rm.emissive[1], 0.4f);
    EXPECT_FLOAT_EQ(rm.emissive[2], 0.6f);
    EXPECT_EQ(rm.power, 4.0f);
    EXPECT_EQ(read->GetNumProperties(), 1u);
    const auto* texture = read->GetTextureDefinition(0);
    ASSERT_NE(texture, nullptr);
    // The level meshes' "Bark.texture" comes back under the "lod" folder in lower case.
    EXPECT_STREQ(texture->fileName.c_str(), "lod/bark.texture");
}

// Influences outside their level mesh would be saved into an "lm" file that
// the reader refuses: the description is refused as the reader would.
TEST(LodText, InfluencesOutsideTheirLevelAreRefused) {
    const struct {
        const char* name;
        std::vector<meshtest::InflSpec> bones;
    } rows[] = {
        {"a chunk the level lacks", {{"root", "", {{0, 2}}}, {"arm", "root", {{1, 1}}}}},
        {"a vertex past the chunk", {{"root", "", {{0, 2}}}, {"arm", "root", {{0, 1}}, 7}}},
    };
    // Each row gets its own folder, and bad.im is refused both as the only level and as a second
    // level after a.im.
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        LodFolder f;
        WriteLevels(f, {"aLamp"}, true);
        ImSpec spec;
        ChunkSpec chunk;
        chunk.geom.vertices = 3;
        spec.chunks.push_back(chunk);
        // Row one names chunk 1 of a one-chunk mesh; in row two the 7 puts an influence past the 3
        // vertices the chunk holds.
        spec.trailer = meshtest::Infl(row.bones);
        const auto atch = meshtest::Atch({"aLamp"});
        spec.trailer.insert(spec.trailer.end(), atch.begin(), atch.end());
        f.Write("bad.im", meshtest::WriteIm(spec));
        for (const char* text : {"mesh 10\n{\n name bad.im\n}\n",
                                 "mesh 10\n{\n name a.im\n}\nmesh 20\n{\n name bad.im\n}\n"}) {
            f.WriteText(text);
            VelmarIndexedMeshLODDefinition d;
            EXPECT_EQ(f.LoadText(d), 3) << text;
        }
    }
}

TEST(LodText, SavingWithoutLevelsWritesNothing) {
    LodFolder f;
    VelmarIndexedMeshLODDefinition empty;
    Nimb::NIRFFile out;
    ASSERT_TRUE(out.Open(nullptr, (f.Dir() + "/none.lm").c_str(), Nimb::NIRFFile::kCreateFlags));
    // A definition with no levels returns 1 and leaves the opened file at zero bytes.
    EXPECT_EQ(empty.Save(out), 1);
    ASSERT_TRUE(out.Close());
    EXPECT_EQ(std::filesystem::file_size(f.Dir() + "/none.lm"), 0u);
}

TEST(LodText, RootBoneWithoutInfluencesIsWrittenAsHierarchy) {
    LodFolder f;
    ImSpec spec;
    spec.chunks.push_back(ChunkSpec{});
    // A skeleton trailer without influences: "root" with children "arm" and "leg", three bones in
    // all.
    spec.trailer = meshtest::Skel({"root", {{"arm", {}}, {"leg", {}}}});
    f.Write("a.im", meshtest::WriteIm(spec));
    f.WriteText("mesh 10\n{\n name a.im\n}\n");
    VelmarIndexedMeshLODDefinition d;
    ASSERT_EQ(f.LoadText(d), 0);
    Nimb::NIRFFile out;
    ASSERT_TRUE(out.Open(nullptr, (f.Dir() + "/lod/car.lm").c_str(), Nimb::NIRFFile::kCreateFlags));
    ASSERT_EQ(d.Save(out), 0);
    ASSERT_TRUE(out.Close());
    const auto bytes = f.Read("car.lm");
    EXPECT_TRUE(Contains(bytes, "RBOT"));
    EXPECT_FALSE(Contains(bytes, "BONT"));
    VelmarIndexedMeshLODDefinition back;
    back.File().SetData(bytes.data(), bytes.size());
    // The saved bytes are loaded directly with a null resource, and the reader rebuilds the
    // skeleton from the "RBOT" alone.
    ASSERT_EQ(back.Load(&f.display, &f.manager, nullptr, "car.lm", 0), 0);
    ASSERT_NE(back.GetRootBone(), nullptr);
    EXPECT_EQ(VelmarIndexedMeshLODDefinition::CountBones(back.GetRootBone()), 3u);
    EXPECT_STREQ(back.GetRootBone()->GetChild(1)->GetName().c_str(), "leg");
}

// Materials that report themselves equal to any material of their type.
class EqualMaterial : public meshtest::TestMaterial {
public:
    EqualMaterial() : meshtest::TestMaterial(meshtest::MaterialKind::OneTextureColour) {}
    // Equality depends only on the type name, so any two of these materials compare equal.
    bool IsEqual(const Nimb::Material* other) const override {
        return other != nullptr && other->GetTypeName() == GetTypeName();
    }
};

class EqualManager : public Nimb::MaterialManager {
public:
    // Hands out a new material for every lookup, so each table entry starts as its own object.
    int Lookup(Nimb::Material** out, const char*) override {
        *out = new EqualMaterial;
        return kFound;
    }
};

meshtest::LmSpec TwoLevelsTwoMaterials() {
    meshtest::LmSpec spec;
    spec.materials.push_back(meshtest::MatlSpec{});
    spec.levels.resize(2);
    spec.levels[0].distance = 10;
    spec.levels[1].distance = 20;
    spec.levels[0].chunks.resize(1);
    spec.levels[1].chunks.resize(1);
    // The second level's chunk uses material 1, so the two levels refer to different table
    // entries.
    spec.levels[1].chunks[0].material = 1;
    return spec;
}

TEST(LodDefinition, CompletionSharesEqualMaterialsAndMakesBuffers) {
    const auto bytes = meshtest::WriteLm(TwoLevelsTwoMaterials());
    {
        EqualManager manager;
        VelmarIndexedMeshLODDefinition d;
        d.File().SetData(bytes.data(), bytes.size());
        ASSERT_EQ(d.Load(nullptr, &manager, nullptr, "m.lm", 0), 0);
        const auto& levels = *d.GetLevels();
        EXPECT_NE(levels[1].materials.Get(0), levels[0].materials.Get(0));
        // CompleteLoad without a display shares equal materials across levels but makes no static
        // vertex buffer; a second call with a display makes the buffers.
        EXPECT_EQ(d.CompleteLoad(nullptr), 0);
        EXPECT_EQ(levels[1].materials.Get(0), levels[0].materials.Get(0));
        EXPECT_EQ(levels[0].chunks.Get(0)->GetStaticVertexBuffer(0), nullptr);
        Nimb::Display display;
        EXPECT_EQ(d.CompleteLoad(&display), 0);
        EXPECT_NE(levels[1].chunks.Get(0)->GetStaticVertexBuffer(0), nullptr);
    }
    meshtest::TestMaterialManager identity;
    VelmarIndexedMeshLODDefinition d;
    d.File().SetData(bytes.data(), bytes.size());
    ASSERT_EQ(d.Load(nullptr, &identity, nullptr, "m.lm", 0), 0);
    // With the test manager the two levels keep separate materials after completion.
    EXPECT_EQ(d.CompleteLoad(nullptr), 0);
    EXPECT_NE((*d.GetLevels())[1].materials.Get(0), (*d.GetLevels())[0].materials.Get(0));
}

TEST(LodDefinition, BoneTableWithoutParentsMakesTheFirstBoneTheRoot) {
    meshtest::LmSpec spec;
    spec.levels.resize(1);
    spec.levels[0].chunks.resize(1);
    // Every bone has an empty parent. The first becomes the root and the rest become its children
    // in table order, with their parentName filled in as "hip".
    spec.bont = meshtest::LmBones("BONT", {{"hip", ""}, {"arm", ""}, {"leg", ""}});
    const auto bytes = meshtest::WriteLm(spec);
    meshtest::TestMaterialManager manager;
    VelmarIndexedMeshLODDefinition d;
    d.File().SetData(bytes.data(), bytes.size());
    ASSERT_EQ(d.Load(nullptr, &manager, nullptr, "m.lm", 0), 0);
    const Nimb::ParticleBone* root = d.GetRootBone();
    ASSERT_NE(root, nullptr);
    EXPECT_STREQ(root->GetName().c_str(), "hip");
    ASSERT_EQ(root->GetNumChildren(), 2u);
    EXPECT_STREQ(root->GetChild(0)->GetName().c_str(), "arm");
    EXPECT_STREQ(root->GetChild(1)->GetName().c_str(), "leg");
    EXPECT_EQ(d.GetBoneTable()[1].parentName, "hip");
}

}  // namespace
