// Fuzzes the "lm" LOD mesh reader and what runs on a loaded definition: its
// completion, a static and a skinned LOD instance (levels, culling at a few
// LOD values, drawing, copies, the skin update). What the definition holds
// must stay within a small multiple of the input's size.
#include <cstdint>
#include <cstdlib>

#include "engine/display.h"
#include "engine/material.h"
#include "engine/os.h"
#include "engine/resource.h"
#include "fuzz/mesh_fuzz_materials.h"
#include "mesh/lod_mesh_definition.h"
#include "mesh/lod_mesh_instance.h"

namespace {

uint64_t HeldBytes(const Velmar::VelmarIndexedMeshLODDefinition& d) {
    uint64_t held = 0;
    for (const Velmar::LodLevel& level : *d.GetLevels())
        for (uint32_t i = 0; i < level.chunks.Count(); ++i)
            if (const Nimb::GeometryChunk* c = level.chunks.Get(i))
                held += uint64_t(c->GetMaxVertices()) * c->GetVertexSize() +
                        uint64_t(c->GetMaxIndices()) * 2 + uint64_t(c->GetNumFaceNormals()) * 12;
    for (const Velmar::LodBone& bone : d.GetBoneTable())
        for (const auto& entry : bone.levels)
            for (const auto& g : entry.groups)
                held += g.records.size() * 20;
    return held;
}

void Exercise(Velmar::VelmarIndexedMeshLODInstance& instance, Nimb::Display& display) {
    const Nimb::Matrix4 matrix;
    for (float v : {-1.0f, 0.0f, 15.0f, 1e6f}) {
        (void)instance.CullAtLODValue(v, matrix);
        instance.Render(&display, nullptr, matrix);
    }
    instance.SetLODLevel(instance.GetLevelCount() - 1);
    auto copy = instance.CreateInstance();
    copy->Render(&display, nullptr, matrix);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const bool skinned = size % 2 == 1;
    Nimb::Display display;
    display.SetCapability(Nimb::kCapabilityHardwareSkinning, skinned);
    meshfuzz::Manager manager(skinned, true);
    Nimb::RenderKernel kernel(nullptr, 0);
    kernel.SetDisplay(&display);
    auto* resource = new Nimb::Resource("a/b/mesh.lm", nullptr);
    {
        Velmar::VelmarIndexedMeshLODDefinition lm;
        lm.File().SetData(data, size);
        const int result = lm.Load(&display, &manager, resource, "mesh.lm", 0xFFFFFFFF);
        // A vertex record is at least 32 bytes in the file and 48 in memory.
        if (HeldBytes(lm) > 2 * uint64_t(size) + 4096)
            abort();
        if (result == 0) {
            // The skinned test chunk keeps records the display's vertex
            // types do not describe: it gets no buffers.
            (void)lm.CompleteLoad(skinned ? nullptr : &display);
            Velmar::VelmarIndexedMeshLODInstance still(&kernel);
            still.InitFromResource(resource, &lm);
            Exercise(still, display);
            Velmar::VelmarDynamicIndexedMeshLODInstance moving(&kernel);
            moving.InitFromResource(resource, &lm);
            moving.UpdateSkin(1);
            Exercise(moving, display);
        }
    }
    resource->Release();
    return 0;
}
