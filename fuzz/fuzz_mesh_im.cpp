// Fuzzes the indexed mesh ("im") readers: every input loads into a definition
// whose materials create the largest vertex format, and what the definition
// then holds must stay within a small multiple of the input's size.
#include <cstdint>
#include <cstdlib>

#include "engine/display.h"
#include "engine/material.h"
#include "engine/resource.h"
#include "mesh/geometry_chunk_formats.h"
#include "mesh/indexed_mesh_definition.h"

namespace {

class FuzzMaterial : public Nimb::Material {
public:
    FuzzMaterial() : Nimb::Material("fuzz") {}
    using Nimb::Material::CreateGeometryChunk;
    Nimb::GeometryChunk* CreateGeometryChunk(uint32_t vertices, uint32_t faces, uint32_t indices,
                                             uint32_t faceNormals, GeometryType type,
                                             Nimb::GeometryChunkCreateHint* hint) override {
        return new Nimb::ChunkPCNTA(
            vertices, faces, indices, faceNormals,
            MakeGeometryChunkFlags(type, hint ? *hint : Nimb::GeometryChunkCreateHint{}));
    }
};

class FuzzManager : public Nimb::MaterialManager {
public:
    int Lookup(Nimb::Material** out, const char*) override {
        *out = new FuzzMaterial;
        return kFound;
    }
};

// The bytes of data the definition keeps for its chunks and records.
uint64_t HeldBytes(const Velmar::VelmarIndexedMeshDefinition& d) {
    uint64_t held = 0;
    const auto& chunks = d.GetChunks();
    for (uint32_t i = 0; i < chunks.Count(); ++i) {
        const Nimb::GeometryChunk* c = chunks.Get(i);
        if (c == nullptr)
            continue;
        held += uint64_t(c->GetMaxVertices()) * c->GetVertexSize() +
                uint64_t(c->GetMaxIndices()) * 2 + uint64_t(c->GetNumFaceNormals()) * 12;
        if (const auto* n = c->GetFaceNeighborArray())
            held += n->size() * 12;
    }
    for (const auto& inf : d.GetInfluences())
        for (const auto& g : inf.groups)
            held += g.records.size() * 20;
    return held;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    Nimb::Display display;
    display.SetCapability(Nimb::kCapabilityHardwareSkinning, size % 2 == 1);
    FuzzManager manager;
    auto* resource = new Nimb::Resource("a/b/mesh.im", nullptr);
    resource->SetOwnerName("X");
    {
        Velmar::VelmarIndexedMeshDefinition definition;
        definition.File().SetData(data, size);
        const int result = definition.Load(&display, &manager, resource, "mesh.im", 0xFFFFFFFF);
        if (result == 0 && definition.GetTotalVertices() > definition.GetChunkCount() * 0x40000u)
            abort();
        // A vertex record is at least 32 bytes in the file and 48 in memory.
        if (HeldBytes(definition) > 2 * uint64_t(size) + 4096)
            abort();
    }
    resource->Release();
    return 0;
}
