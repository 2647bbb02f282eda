// Fuzzes the text geometry form ("imtxt"): arbitrary text through the
// configuration parser and the definition's geometry-config path with its
// finishing steps (skeleton, skinning data, extents, texture density), then
// the collision tree's build. Materials create the largest vertex format
// or, for odd sizes, a format with packed skinning data on a display that
// skins in hardware.
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "engine/config_parser.h"
#include "engine/display.h"
#include "engine/material.h"
#include "engine/resource.h"
#include "mesh/geometry_chunk_formats.h"
#include "mesh/indexed_mesh_definition.h"
#include "tests/mesh/skin_chunk.h"

namespace {

class FuzzMaterial : public Nimb::Material {
public:
    explicit FuzzMaterial(bool skinned) : Nimb::Material("fuzz"), skinned_(skinned) {}
    using Nimb::Material::CreateGeometryChunk;
    Nimb::GeometryChunk* CreateGeometryChunk(uint32_t vertices, uint32_t faces, uint32_t indices,
                                             uint32_t faceNormals, GeometryType type,
                                             Nimb::GeometryChunkCreateHint* hint) override {
        const uint32_t flags =
            MakeGeometryChunkFlags(type, hint ? *hint : Nimb::GeometryChunkCreateHint{});
        if (skinned_)
            return new meshtest::SkinChunk(0, vertices, faces, indices, faceNormals, flags);
        return new Nimb::ChunkPCNTA(vertices, faces, indices, faceNormals, flags);
    }

private:
    bool skinned_;
};

class FuzzManager : public Nimb::MaterialManager {
public:
    explicit FuzzManager(bool skinned) : skinned_(skinned) {}
    int Lookup(Nimb::Material** out, const char*) override {
        *out = new FuzzMaterial(skinned_);
        return kFound;
    }

private:
    bool skinned_;
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size > (1 << 20))
        return 0;
    Nimb::ConfigParser parser;
    parser.SetMaxEntries(4096);
    if (parser.ParseText(std::string_view(reinterpret_cast<const char*>(data), size)) != 0 ||
        parser.GetRoot() == nullptr)
        return 0;
    Nimb::Display display;
    display.SetCapability(Nimb::kCapabilityHardwareSkinning, size % 2 == 1);
    FuzzManager manager(size % 2 == 1);
    auto* resource = new Nimb::Resource("a/b/mesh.imtxt", nullptr);
    {
        Velmar::VelmarIndexedMeshDefinition definition;
        const int result = definition.LoadFromGeometryConfig(&display, &manager, resource,
                                                             *parser.GetRoot(), "mesh.imtxt", 0);
        // Every vertex and index comes from at least two bytes of text.
        if (result == 0 && definition.GetTotalVertices() > size)
            abort();
        if (result == 0)
            (void)definition.BuildCollisionTree();
    }
    resource->Release();
    return 0;
}
