// Small mesh files that claim 2^31 records of one kind: every reader refuses
// them with result 3 before it allocates anything for the records, except
// the influence count, which the format reads as none from 1024 up.
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "engine/display.h"
#include "engine/resource.h"
#include "mesh/lod_mesh_definition.h"
#include "mesh/progressive_mesh_definition.h"
#include "tests/mesh/im_writer.h"
#include "tests/mesh/test_materials.h"

namespace {

using meshtest::Bytes;

constexpr uint32_t kHuge = 1u << 31;

// A file of at least 100 bytes: the start, zeros, every open chunk closed at
// the end and the container's body size set, so only the count is wrong.
std::vector<uint8_t> Finish(Bytes out, const std::vector<size_t>& open) {
    if (out.b.size() < 100)
        out.b.resize(100, 0);
    for (size_t at : open)
        out.Close(at);
    const uint32_t body = uint32_t(out.b.size() - 8);
    for (int i = 0; i < 4; ++i)
        out.b[4 + i] = uint8_t(body >> (8 * i));
    return out.b;
}

Bytes Container(const char* type) {
    Bytes out;
    out.Tag("NIRF");
    out.U32(0);
    out.Tag(type);
    return out;
}

// An "im" start: "INFO" with the chunk count, then the chunks given.
Bytes ImStart(uint32_t chunks) {
    Bytes out = Container("IDXM");
    const size_t info = out.Open("INFO");
    out.U32(100);
    for (float f : {0.0f, 0.0f, 0.0f, 0.0f, 0.0f, 0.0f, 1.0f})
        out.F32(f);
    out.U32(chunks);
    out.Close(info);
    return out;
}

// A one-chunk "im" file followed by a chunk that opens with the count.
std::vector<uint8_t> ImTrailer(const char* tag) {
    meshtest::ImSpec spec;
    spec.chunks.push_back(meshtest::ChunkSpec{});
    Bytes out;
    out.b = meshtest::WriteIm(spec);
    const size_t at = out.Open(tag);
    out.U32(100);
    out.U32(kHuge);
    return Finish(out, {at});
}

std::vector<uint8_t> ImChunkCount() { return Finish(ImStart(kHuge), {}); }

std::vector<uint8_t> ImMaterial(bool textures) {
    Bytes out = ImStart(1);
    const size_t chunk = out.Open("CHNK");
    out.U32(100);
    out.U32(0);
    const size_t matl = out.Open("MATL");
    out.U32(103);
    out.Str("wood");
    if (!textures) {
        out.U32(kHuge);
        return Finish(out, {matl, chunk});
    }
    out.U32(0);
    out.U32(0);
    out.F32(1);
    for (int i = 0; i < 13; ++i)
        out.F32(1);
    out.U32(kHuge);
    return Finish(out, {matl, chunk});
}

// "GEOM" counts: which of vertices, faces, indices and face normals is huge.
std::vector<uint8_t> ImGeometry(int which) {
    Bytes out = ImStart(1);
    const size_t chunk = out.Open("CHNK");
    out.U32(100);
    out.U32(0);
    meshtest::WriteMatl(out, meshtest::MatlSpec{});
    const size_t geom = out.Open("GEOM");
    out.U32(101);
    out.U32(4);
    out.F32(0);
    for (int i = 0; i < 4; ++i)
        out.U32(i == which ? kHuge : 3);
    return Finish(out, {geom, chunk});
}

std::vector<uint8_t> PmTables(int which) {
    meshtest::ImSpec spec;
    spec.chunks.push_back(meshtest::ChunkSpec{});
    Bytes out;
    out.b = meshtest::WriteIm(spec);
    const size_t at = out.Open("PMIN");
    out.U32(101);
    for (int i = 0; i < 4; ++i)
        out.U32(i == which ? kHuge : 0);
    return Finish(out, {at});
}

// An "lm" start: "INFO" with the level and named-level counts.
std::vector<uint8_t> LmInfo(uint32_t levels, uint32_t named, uint32_t materials) {
    Bytes out = Container("LODM");
    const size_t info = out.Open("INFO");
    out.U32(100);
    for (float f : {0.0f, 0.0f, 0.0f, 0.0f, 0.0f, 0.0f, 1.0f})
        out.F32(f);
    out.U32(levels);
    out.U32(0);
    for (float f : {0.0f, 1.0f, 0.0f, 0.0f, 0.0f})
        out.F32(f);
    out.U32(named);
    if (named != 0)
        return Finish(out, {info});
    out.Close(info);
    const size_t matt = out.Open("MATT");
    out.U32(100);
    out.U32(materials);
    return Finish(out, {matt});
}

class Reader {
public:
    Reader() : resource_(new Nimb::Resource("a/mesh.im", nullptr)) {}
    ~Reader() { resource_->Release(); }
    Reader(const Reader&) = delete;
    Reader& operator=(const Reader&) = delete;

    int Read(Velmar::VelmarIndexedMeshDefinition& d, const std::vector<uint8_t>& bytes) {
        d.File().SetData(bytes.data(), bytes.size());
        return d.Load(&display_, &manager_, resource_, "mesh.im", 0xFFFFFFFF);
    }

private:
    Nimb::Display display_;
    meshtest::TestMaterialManager manager_;
    Nimb::Resource* resource_;
};

TEST(HugeCounts, AreRefusedAtOnce) {
    enum Kind { kIm, kPm, kLm };
    const struct {
        const char* name;
        Kind kind;
        std::vector<uint8_t> bytes;
        int expected = Velmar::kMeshBadData;
    } rows[] = {
        {"im chunks", kIm, ImChunkCount()},
        {"im material properties", kIm, ImMaterial(false)},
        {"im material textures", kIm, ImMaterial(true)},
        {"im vertices", kIm, ImGeometry(0)},
        {"im faces", kIm, ImGeometry(1)},
        {"im indices", kIm, ImGeometry(2)},
        {"im face normals", kIm, ImGeometry(3)},
        {"im influences", kIm, ImTrailer("INFL"), Velmar::kMeshOk},
        {"im attachments", kIm, ImTrailer("ATCH")},
        {"pm chunks", kPm, ImChunkCount()},
        {"pm values", kPm, PmTables(0)},
        {"pm records", kPm, PmTables(1)},
        {"pm groups", kPm, PmTables(2)},
        {"pm top groups", kPm, PmTables(3)},
        {"lm levels", kLm, LmInfo(kHuge, 0, 1)},
        {"lm named levels", kLm, LmInfo(1, kHuge, 1)},
        {"lm materials", kLm, LmInfo(1, 0, kHuge)},
    };
    Reader reader;
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        EXPECT_GE(row.bytes.size(), 100u);
        std::unique_ptr<Velmar::VelmarIndexedMeshDefinition> d;
        switch (row.kind) {
        case kIm:
            d = std::make_unique<Velmar::VelmarIndexedMeshDefinition>();
            break;
        case kPm:
            d = std::make_unique<Velmar::VelmarProgressiveMeshDefinition>();
            break;
        case kLm:
            d = std::make_unique<Velmar::VelmarIndexedMeshLODDefinition>();
            break;
        }
        EXPECT_EQ(reader.Read(*d, row.bytes), row.expected);
        // Nothing was made for the claimed records.
        EXPECT_LE(d->GetTotalVertices(), 3u);
        EXPECT_EQ(d->GetInfluences().size(), 0u);
        EXPECT_LE(d->GetAttachments().size(), 1u);
    }
}

}  // namespace
