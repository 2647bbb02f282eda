// Fuzzes the sorted alpha-blend cache's per-primitive sort with chunks as
// mesh files may bring them: any chunk kind, a stated face count that need
// not match the indices, indices past the vertices, any float bits in the
// positions and the matrix. Every emitted index must come from the chunk's
// indices and nothing may be read outside them.
//
// Input: a kind byte, a vertex-count byte, a face-count u16, a depth float,
// three translation floats, then vertex positions (three floats each) and
// the rest as 16-bit indices.
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <set>
#include <vector>

#include "engine/display.h"
#include "engine/material.h"
#include "material/alpha_blend_cache.h"
#include "mesh/geometry_chunk_formats.h"

namespace {

struct Reader {
    const uint8_t* data;
    size_t size;
    template <class T>
    bool Read(T& out) {
        if (size < sizeof(T))
            return false;
        std::memcpy(&out, data, sizeof(T));
        data += sizeof(T);
        size -= sizeof(T);
        return true;
    }
};

class CheckingMaterial : public Nimb::Material {
public:
    CheckingMaterial() : Material("fuzz") {}
    void RenderPrimitives(Nimb::Display*, Nimb::ViewPort*, Nimb::GeometryChunk*,
                          const Nimb::LightList*, const Nimb::Matrix4*, unsigned indexCount,
                          const uint16_t* indices, unsigned primitiveCount, int,
                          int) const override {
        if (indexCount > 0 && indices == nullptr)
            std::abort();
        for (unsigned i = 0; i < indexCount; ++i)
            if (allowed->count(indices[i]) == 0)
                std::abort();
        if (primitiveCount > indexCount)
            std::abort();
    }
    const std::set<uint16_t>* allowed = nullptr;
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    Reader in{data, size};
    uint8_t kind = 0, vertices = 0;
    uint16_t faces = 0;
    float depth = 0;
    float t[3] = {};
    if (!in.Read(kind) || !in.Read(vertices) || !in.Read(faces) || !in.Read(depth) ||
        !in.Read(t[0]) || !in.Read(t[1]) || !in.Read(t[2]))
        return 0;
    std::vector<float> positions;
    for (int i = 0; i < vertices * 3; ++i) {
        float p = 0;
        if (!in.Read(p))
            break;
        positions.push_back(p);
    }
    std::vector<uint16_t> indices;
    uint16_t index = 0;
    while (indices.size() < 4096 && in.Read(index))
        indices.push_back(index);

    auto* chunk = new Nimb::ChunkPNT(vertices, faces, uint32_t(indices.size()), 0, kind & 0x1F);
    auto* records = static_cast<Nimb::PackedVertexPNT*>(chunk->GetVertexArray());
    for (size_t i = 0; records != nullptr && i + 2 < positions.size(); i += 3)
        std::memcpy(records[i / 3].position, &positions[i], 3 * sizeof(float));
    if (!indices.empty())
        std::memcpy(chunk->GetIndexArray(), indices.data(), indices.size() * 2);
    const std::set<uint16_t> allowed(indices.begin(), indices.end());

    Nimb::Display display;
    display.recording = false;
    CheckingMaterial material;
    material.allowed = &allowed;
    Nimb::Matrix4 m;
    m[12] = t[0];
    m[13] = t[1];
    m[14] = t[2];
    auto* cache = new Nimb::VelmarAlphaBlendCache;
    cache->AddToBucket(&material, chunk, nullptr, &m, depth);
    cache->Add(&display, nullptr, &material, chunk, nullptr, &m);
    cache->RenderAll(&display, nullptr);
    cache->Release();
    chunk->Release();
    return 0;
}
