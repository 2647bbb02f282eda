// VelmarProgressiveMeshDefinition: a progressive mesh ("pm" file), read as an
// indexed mesh with one more optional trailing chunk, "PMIN", whose
// refinement tables are read, checked and discarded: the mesh is drawn at its
// full stored detail.
//
//   "PMIN"  tag, u32 size, u32 version 101, u32 counts A, B, C, D, then
//           A u32 values; B records of 4 u32 (the fourth: how many values
//           belong to it); C records of 2 u32 (the second: how many B records
//           belong to it); D u32 (how many C records each top group owns).
//
// Unlike "im" there is no 1024-chunk limit, no texture density, and the
// display is not asked about hardware skinning, so a skinned progressive mesh
// always skins in software.
#pragma once

#include "mesh/indexed_mesh_definition.h"

namespace Velmar {

constexpr uint32_t kTagPMIN = Nimb::MakeTag('P', 'M', 'I', 'N');

class VelmarProgressiveMeshDefinition : public VelmarIndexedMeshDefinition {
public:
    using VelmarIndexedMeshDefinition::VelmarIndexedMeshDefinition;

    // Reads the file itself unless data was set beforehand.
    [[nodiscard]] int Load(Nimb::Display* display, Nimb::MaterialManager* manager,
                           Nimb::Resource* resource, const char* resourceName,
                           uint32_t defaultColor) override;
    [[nodiscard]] virtual int ReadProgressiveInfo();
};

}  // namespace Velmar
