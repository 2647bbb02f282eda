// Test materials that create the four geometry-chunk formats as the material
// plugins do, and a material manager that answers every name with a material
// of one chosen kind and remembers the names it was asked for.
#pragma once

#include <string>
#include <vector>

#include "engine/material.h"
#include "mesh/geometry_chunk_formats.h"
#include "tests/mesh/skin_chunk.h"

namespace meshtest {

enum class MaterialKind {
    OneTextureColour,    // PCNTA
    BumpColour,          // PCNTA
    VertexShaderColour,  // PCNTA
    MultiTexture,        // PCT with normals
    OpaqueOneTexture,    // PCT with normals when the hint asks for lighting, else PNT
    Skinned,             // SkinChunk with the manager's weight layout
    None,                // creates no chunk
};

class TestMaterial : public Nimb::Material {
public:
    explicit TestMaterial(MaterialKind kind, int weights = 0)
        : Nimb::Material("test"), kind_(kind), weights_(weights) {}

    using Nimb::Material::CreateGeometryChunk;
    Nimb::GeometryChunk* CreateGeometryChunk(uint32_t vertices, uint32_t faces, uint32_t indices,
                                             uint32_t faceNormals, GeometryType type,
                                             Nimb::GeometryChunkCreateHint* given) override {
        const Nimb::GeometryChunkCreateHint none;
        const Nimb::GeometryChunkCreateHint& hint = given ? *given : none;
        lastType = type;
        lastHint = hint;
        const uint32_t flags = MakeGeometryChunkFlags(type, hint);
        switch (kind_) {
        case MaterialKind::OneTextureColour:
        case MaterialKind::BumpColour:
        case MaterialKind::VertexShaderColour:
            return new Nimb::ChunkPCNTA(vertices, faces, indices, faceNormals, flags);
        case MaterialKind::MultiTexture:
            return new Nimb::ChunkPCTNormals(vertices, faces, indices, faceNormals, flags);
        case MaterialKind::OpaqueOneTexture:
            if (hint.bits & Nimb::GeometryChunkCreateHint::kSoftwareLighting)
                return new Nimb::ChunkPCTNormals(vertices, faces, indices, faceNormals, flags);
            return new Nimb::ChunkPNT(vertices, faces, indices, faceNormals, flags);
        case MaterialKind::Skinned:
            return new SkinChunk(weights_, vertices, faces, indices, faceNormals, flags);
        case MaterialKind::None:
            return nullptr;
        }
        return nullptr;
    }

    int SetTexture(int slot, Nimb::ResourceDatabase*, const char* fileName, float,
                   const char*) override {
        textures.push_back(std::to_string(slot) + ":" + fileName);
        return textureResult;
    }
    using Nimb::Material::SetTexture;

    void CacheChunk(Nimb::Display*, Nimb::ViewPort*, Nimb::GeometryChunk* chunk,
                    const Nimb::LightList*, const Nimb::Matrix4* matrix) const override {
        cached.push_back(chunk);
        if (matrix != nullptr)
            cachedMatrix = *matrix;
    }

    GeometryType lastType = kType5;
    int textureResult = 0;
    std::vector<std::string> textures;
    mutable std::vector<const Nimb::GeometryChunk*> cached;
    mutable Nimb::Matrix4 cachedMatrix;
    Nimb::GeometryChunkCreateHint lastHint;

private:
    MaterialKind kind_;
    int weights_;
};

class TestMaterialManager : public Nimb::MaterialManager {
public:
    explicit TestMaterialManager(MaterialKind kind = MaterialKind::OneTextureColour)
        : kind_(kind) {}

    int Lookup(Nimb::Material** out, const char* decoratedName) override {
        asked.push_back(decoratedName);
        if (answer != kFound)
            return answer;
        auto* material = new TestMaterial(kind_, weights);
        created.push_back(material);
        *out = material;
        return kFound;
    }

    int answer = kFound;
    int weights = 0;  // for Skinned: 0 packed, 1 to 4 floats
    std::vector<std::string> asked;
    std::vector<TestMaterial*> created;  // not owned: the definition holds them

private:
    MaterialKind kind_;
};

}  // namespace meshtest
