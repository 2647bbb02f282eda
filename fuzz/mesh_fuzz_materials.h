// The material manager of the mesh fuzz targets: every name resolves to a
// material whose chunks hold the largest vertex format, or packed skinning
// data for a display that skins in hardware.
#pragma once

#include <cstdint>

#include "engine/material.h"
#include "mesh/geometry_chunk_formats.h"
#include "tests/mesh/skin_chunk.h"

namespace meshfuzz {

class Material : public Nimb::Material {
public:
    // With sameForAll every two materials compare equal, so that chunks of
    // different materials can be merged.
    Material(bool skinned, bool sameForAll)
        : Nimb::Material("fuzz"), skinned_(skinned), sameForAll_(sameForAll) {}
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
    bool IsEqual(const Nimb::Material* other) const override {
        return sameForAll_ ? other != nullptr : Nimb::Material::IsEqual(other);
    }

private:
    bool skinned_;
    bool sameForAll_;
};

class Manager : public Nimb::MaterialManager {
public:
    explicit Manager(bool skinned = false, bool sameForAll = false)
        : skinned_(skinned), sameForAll_(sameForAll) {}
    int Lookup(Nimb::Material** out, const char*) override {
        *out = new Material(skinned_, sameForAll_);
        return kFound;
    }

private:
    bool skinned_;
    bool sameForAll_;
};

}  // namespace meshfuzz
