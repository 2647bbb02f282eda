// Fuzzes the indexed ("im") and progressive ("pm") mesh readers and the steps
// that finish a definition (skeleton, skinning data, extents, texture
// density, bounding box, collision tree): every input loads into a
// definition whose materials create the largest vertex format or, for odd
// sizes, a format with packed skinning data, and what the definition then
// holds must stay within a small multiple of the input's size.
#include <cstdint>
#include <cstdlib>

#include "engine/display.h"
#include "engine/material.h"
#include "engine/resource.h"
#include "fuzz/mesh_fuzz_materials.h"
#include "mesh/indexed_mesh_definition.h"
#include "mesh/progressive_mesh_definition.h"

namespace {

// The bytes of data the definition keeps for its chunks and records.
uint64_t HeldBytes(const Velmar::VelmarIndexedMeshDefinition& d) {
    // The skinned test format keeps 40 bytes a vertex; the largest is 48.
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

// Loads data into definition and checks what it then holds.
void Check(Velmar::VelmarIndexedMeshDefinition& definition, Nimb::Display& display,
           Nimb::MaterialManager& manager, Nimb::Resource* resource, const uint8_t* data,
           size_t size) {
    definition.File().SetData(data, size);
    const int result = definition.Load(&display, &manager, resource, "mesh.im", 0xFFFFFFFF);
    if (result == 0 && definition.GetTotalVertices() > definition.GetChunkCount() * 0x40000u)
        abort();
    // A vertex record is at least 32 bytes in the file and 48 in memory.
    if (HeldBytes(definition) > 2 * uint64_t(size) + 4096)
        abort();
    if (result == 0)
        (void)definition.BuildCollisionTree();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    Nimb::Display display;
    display.SetCapability(Nimb::kCapabilityHardwareSkinning, size % 2 == 1);
    meshfuzz::Manager manager(size % 2 == 1);
    auto* resource = new Nimb::Resource("a/b/mesh.im", nullptr);
    resource->SetOwnerName("X");
    {
        Velmar::VelmarIndexedMeshDefinition im;
        Check(im, display, manager, resource, data, size);
        Velmar::VelmarProgressiveMeshDefinition pm;
        Check(pm, display, manager, resource, data, size);
    }
    resource->Release();
    return 0;
}
