// Fuzzes software and matrix skinning with influence data as mesh files may
// bring it: bone names and parents from a small alphabet (cycles, duplicates,
// self-parents), chunk and vertex indices anywhere, any float bits for
// offsets and weights. Nothing may be touched outside the chunks.
//
// Input: a byte of bones, a byte of chunks (vertex counts from the next
// bytes), a hardware flag byte; per bone a name byte, a parent byte, then an
// entry count byte and per entry a chunk i32, an influence count byte and
// per influence a vertex i32, a weight and an offset.
#include <cstdint>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "mesh/geometry_chunk_formats.h"
#include "mesh/influence_mesh.h"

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

std::string Name(uint8_t b) {
    return b % 9 == 0 ? std::string() : std::string(1, char('a' + b % 9));
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    Reader in{data, size};
    uint8_t bones = 0, chunkCount = 0, hardware = 0;
    if (!in.Read(bones) || !in.Read(chunkCount) || !in.Read(hardware))
        return 0;
    chunkCount %= 5;
    std::vector<Nimb::GeometryChunk*> chunks;
    for (int c = 0; c < chunkCount; ++c) {
        uint8_t vertices = 0;
        (void)in.Read(vertices);
        chunks.push_back(c == 2 ? nullptr : new Nimb::ChunkPNT(vertices % 40, 0, 0, 0, 0));
    }
    std::vector<std::string> names(bones), parents(bones);
    std::vector<std::vector<Velmar::ChunkInfluences>> entries(bones);
    std::vector<Velmar::InfluenceBoneSource> sources(bones);
    for (int b = 0; b < bones; ++b) {
        uint8_t name = 0, parent = 0, entryCount = 0;
        (void)in.Read(name);
        (void)in.Read(parent);
        (void)in.Read(entryCount);
        names[size_t(b)] = Name(name);
        parents[size_t(b)] = Name(parent);
        for (int e = 0; e < entryCount % 4; ++e) {
            Velmar::ChunkInfluences entry;
            uint8_t influences = 0;
            if (!in.Read(entry.chunk) || !in.Read(influences))
                break;
            for (int i = 0; i < influences % 16; ++i) {
                Velmar::VertexInfluence v;
                if (!in.Read(v))
                    break;
                entry.influences.push_back(v);
            }
            entries[size_t(b)].push_back(std::move(entry));
        }
        auto& s = sources[size_t(b)];
        s.name = names[size_t(b)].c_str();
        s.parentName = parents[size_t(b)].c_str();
        (void)in.Read(s.translation);
        s.chunkEntryCount = int32_t(entries[size_t(b)].size());
        s.chunkEntries = entries[size_t(b)].data();
    }

    Velmar::VelmarInfluenceMesh mesh;
    mesh.SetupInfluences(bones, sources.data(), hardware & 1, uint32_t(chunks.size()),
                         chunks.data());
    Nimb::Particle model(Nimb::PString("a"), Nimb::Particle::kKindScalable);
    auto child =
        std::make_unique<Nimb::Particle>(Nimb::PString("c"), Nimb::Particle::kKindScalable);
    const float scale[3] = {2, 0.5f, 1};
    child->SetScale(scale);
    model.Add(std::move(child));
    mesh.AttachToParticle(&model);
    for (int32_t frame = 0; frame < 3; ++frame)
        mesh.UpdateInfluences(uint32_t(chunks.size()), chunks.data(), frame, 0);
    Velmar::VelmarInfluenceMesh copy(mesh);
    copy.UpdateInfluences(uint32_t(chunks.size()), chunks.data(), 0, 0);
    for (Nimb::GeometryChunk* c : chunks)
        if (c != nullptr)
            c->Release();
    return 0;
}
