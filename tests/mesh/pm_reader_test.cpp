// Progressive ("pm") meshes: an "im" body without the chunk limit or texture
// density, the "PMIN" trailer read and discarded, software skinning always.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "engine/display.h"
#include "engine/resource.h"
#include "mesh/progressive_mesh_definition.h"
#include "tests/mesh/im_writer.h"
#include "tests/mesh/test_materials.h"

namespace {

using meshtest::ChunkSpec;
using meshtest::ImSpec;
using Velmar::VelmarProgressiveMeshDefinition;

// A "PMIN" chunk; tables hold the owners' counts as given.
std::vector<uint8_t> Pmin(uint32_t version, std::vector<uint32_t> values,
                          std::vector<uint32_t> recordCounts, std::vector<uint32_t> groupCounts,
                          std::vector<uint32_t> topCounts, int countDelta = 0) {
    // Open and Close bracket the chunk body, and at is the position that Open returned.
    meshtest::Bytes out;
    const size_t at = out.Open("PMIN");
    out.U32(version);
    // countDelta is added to the values count only, so the header can promise more values than
    // follow; the rows with 1 and 0x3FFFFFFF use this.
    out.U32(uint32_t(values.size()) + uint32_t(countDelta));
    out.U32(uint32_t(recordCounts.size()));
    out.U32(uint32_t(groupCounts.size()));
    out.U32(uint32_t(topCounts.size()));
    for (uint32_t v : values)
        out.U32(v);
    // A record is four words, 7, 8, 9 and then its count. A group is 5 followed by its count, and
    // a top entry is its count alone.
    for (uint32_t n : recordCounts) {
        out.U32(7);
        out.U32(8);
        out.U32(9);
        out.U32(n);
    }
    for (uint32_t n : groupCounts) {
        out.U32(5);
        out.U32(n);
    }
    for (uint32_t n : topCounts)
        out.U32(n);
    out.Close(at);
    return out.b;
}

struct Fixture {
    Fixture() : resource(new Nimb::Resource("a/b/mesh.pm", nullptr)) {
        resource->SetOwnerName("X");
    }
    ~Fixture() { resource->Release(); }
    Fixture(const Fixture&) = delete;
    Fixture& operator=(const Fixture&) = delete;

    int Load(const std::vector<uint8_t>& bytes) {
        // The definition reads from bytes placed in its File, not from disk; ReadsItsOwnFile
        // covers the case where File is empty.
        definition.File().SetData(bytes.data(), bytes.size());
        return definition.Load(&display, &manager, resource, "folder/mesh.pm", 0xFFFFFFFFu);
    }

    Nimb::Display display;
    meshtest::TestMaterialManager manager;
    Nimb::Resource* resource;
    VelmarProgressiveMeshDefinition definition;
};

ImSpec OneChunk() {
    ImSpec spec;
    spec.chunks.push_back(ChunkSpec{});
    return spec;
}

TEST(PmReader, Trailers) {
    const auto infl = meshtest::Infl({{"root", "", {{0, 1}}}});
    const auto atch = meshtest::Atch({"aLamp"});
    auto join = [](std::vector<std::vector<uint8_t>> parts) {
        std::vector<uint8_t> all;
        for (const auto& p : parts)
            all.insert(all.end(), p.begin(), p.end());
        return all;
    };
    struct Row {
        const char* name;
        std::vector<uint8_t> trailer;
        int result;
    } rows[] = {
        {"none", {}, 0},
        {"all counts 0", Pmin(101, {}, {}, {}, {}), 0},
        {"linked tables", Pmin(101, {1, 2, 3}, {2, 1}, {1, 1}, {2}), 0},
        {"influences, attachments and tables", join({infl, atch, Pmin(101, {4}, {1}, {1}, {1})}),
         0},
        {"version 100 stops inside the chunk", Pmin(100, {}, {}, {}, {}), 3},
        {"a count past the data", Pmin(101, {}, {}, {}, {}, 1), 3},
        {"a huge count", Pmin(101, {}, {}, {}, {}, 0x3FFFFFFF), 3},
        {"an unknown trailing chunk", join({atch, {'X', 'Y', 'Z', 'W', 0, 0, 0, 0}}), 3},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        ImSpec spec = OneChunk();
        spec.trailer = row.trailer;
        Fixture f;
        EXPECT_EQ(f.Load(meshtest::WriteIm(spec)), row.result);
    }

    ImSpec spec = OneChunk();
    // With all three trailers present, the influences and attachments are kept, while the PMIN
    // chunk is read and leaves nothing to check.
    spec.trailer = join({infl, atch, Pmin(101, {}, {}, {}, {})});
    Fixture f;
    ASSERT_EQ(f.Load(meshtest::WriteIm(spec)), 0);
    EXPECT_EQ(f.definition.GetInfluences().size(), 1u);
    EXPECT_EQ(f.definition.GetAttachments().size(), 1u);
    ASSERT_NE(f.definition.GetRootBone(), nullptr);
    EXPECT_STREQ(f.definition.GetName().c_str(), "mesh.pm");
    // After a successful load the definition no longer holds the file bytes.
    EXPECT_FALSE(f.definition.File().HasData());
}

TEST(PmReader, NoChunkLimitAndNoTextureDensity) {
    ImSpec spec;
    // 1025 chunks load for "pm"; the same bytes given to VelmarIndexedMeshDefinition below give 3.
    spec.chunks.resize(1025);
    Fixture f;
    ASSERT_EQ(f.Load(meshtest::WriteIm(spec)), 0);
    EXPECT_EQ(f.definition.GetChunkCount(), 1025u);
    // Texture density stays 0 for "pm"; the default chunk gives a max extent of 2 on the first
    // axis.
    EXPECT_EQ(f.definition.GetTextureDensity(), 0.0f);
    EXPECT_EQ(f.definition.GetMaxExtent()[0], 2.0f);

    Velmar::VelmarIndexedMeshDefinition im;
    meshtest::TestMaterialManager manager;
    const auto bytes = meshtest::WriteIm(spec);
    im.File().SetData(bytes.data(), bytes.size());
    EXPECT_EQ(im.Load(nullptr, &manager, nullptr, "mesh.im", 0), 3);
}

TEST(PmReader, ChunkCountPastTheDataIsRefused) {
    ImSpec spec = OneChunk();
    // The declared chunk count is far beyond the bytes present, so the load is refused with 3
    // before any material is created.
    spec.chunkCount = 0x10000000;
    Fixture f;
    EXPECT_EQ(f.Load(meshtest::WriteIm(spec)), 3);
    EXPECT_EQ(f.manager.created.size(), 0u);
}

TEST(PmReader, SkinnedMeshesSkinInSoftware) {
    ImSpec spec = OneChunk();
    spec.infoVersion = 102;
    spec.influencesPerVertex = 2;
    spec.boneCount = 3;
    spec.chunks[0].geom.version = 102;
    spec.chunks[0].geom.blend = 2;
    Fixture f;
    // Even with hardware skinning reported, the "pm" definition turns it off, keeps a palette
    // limit of 25, and marks its chunk hint for blend data and software skinning.
    f.display.SetCapability(Nimb::kCapabilityHardwareSkinning, true);
    ASSERT_EQ(f.Load(meshtest::WriteIm(spec)), 0);
    EXPECT_FALSE(f.definition.GetHardwareSkinning());
    EXPECT_EQ(f.definition.GetBonePaletteLimit(), 25u);
    ASSERT_EQ(f.manager.created.size(), 1u);
    EXPECT_EQ(f.manager.created[0]->lastHint.bits,
              Nimb::GeometryChunkCreateHint::kBlendData |
                  Nimb::GeometryChunkCreateHint::kSoftwareSkinning);
}

TEST(PmReader, ReadsItsOwnFile) {
    VelmarProgressiveMeshDefinition definition;
    meshtest::TestMaterialManager manager;
    // With an empty File the definition reads the path itself: a missing file gives 2, and a null
    // manager gives 5.
    EXPECT_EQ(definition.Load(nullptr, &manager, nullptr, "/nonexistent/mesh.pm", 0), 2);
    EXPECT_EQ(definition.Load(nullptr, nullptr, nullptr, "/nonexistent/mesh.pm", 0), 5);
}

}  // namespace
