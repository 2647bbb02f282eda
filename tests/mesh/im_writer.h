// A test-side writer of "im" mesh files, written from the file layout and
// independent of the reader: every chunk kind with the fields its version
// carries, sizes filled in when a chunk closes.
#pragma once

#include <cstdint>
#include <cstring>
#include <string>
#include <utility>
#include <vector>

namespace meshtest {

// Collects bytes in b in little-endian order, each value low byte first, so U32(48) appends 48, 0,
// 0, 0.
class Bytes {
public:
    void U32(uint32_t v) {
        for (int i = 0; i < 4; ++i)
            b.push_back(uint8_t(v >> (8 * i)));
    }
    // The float's bits go into the word unchanged, so the reader sees the exact value.
    void F32(float f) {
        uint32_t v;
        std::memcpy(&v, &f, 4);
        U32(v);
    }
    void U16(uint16_t v) {
        b.push_back(uint8_t(v));
        b.push_back(uint8_t(v >> 8));
    }
    void Tag(const char* t) { b.insert(b.end(), t, t + 4); }
    // Length word, bytes, zeros to a multiple of 4.
    void Str(const std::string& s) {
        U32(uint32_t(s.size()));
        b.insert(b.end(), s.begin(), s.end());
        // A name of length 1 such as "n" gets 3 zeros, and "wood" of length 4 gets none; the outer
        // % 4 keeps whole multiples from getting a fourth zero.
        b.resize(b.size() + (4 - s.size() % 4) % 4, 0);
    }
    void Append(const std::vector<uint8_t>& more) { b.insert(b.end(), more.begin(), more.end()); }
    // Writes tag and a size placeholder; returns where the size goes.
    size_t Open(const char* tag) {
        Tag(tag);
        U32(0);
        return b.size() - 4;
    }
    // The size counts the bytes after the size field, plus delta.
    void Close(size_t at, int delta = 0) {
        // In a chunkless file, INFO holds a version, seven floats and a count, so its size is 4 +
        // 28 + 4 = 36.
        const uint32_t size = uint32_t(b.size() - (at + 4) + delta);
        for (int i = 0; i < 4; ++i)
            b[at + i] = uint8_t(size >> (8 * i));
    }

    std::vector<uint8_t> b;
};

struct MatlSpec {
    uint32_t version = 103;
    std::string name = "wood";
    std::vector<std::pair<std::string, std::string>> properties;
    // ~0 cannot be written as an explicit count, since it always stands for the real number of
    // properties.
    uint32_t propertyCount = ~0u;  // ~0: the number of properties
    uint32_t flag = 0;
    float value = 1.0f;
    // Four colour triples, then the power of 20 at index 12.
    float colors[13] = {1, 1, 1, 0.5f, 0.5f, 0.5f, 0.2f, 0.3f, 0.4f, 0.8f, 0.6f, 0.4f, 20.0f};
    std::vector<std::pair<uint32_t, std::string>> textures;
    uint32_t textureCount = ~0u;
};

struct GeomSpec {
    uint32_t version = 101;
    // 4 is the flag the reader tests map to material type 0.
    uint32_t flags = 4;
    uint32_t extraFlags = 0;
    uint32_t vertices = 3, faces = 1, indices = 3, faceNormals = 0;
    uint32_t sets = 1;
    uint32_t blend = 0;
    std::string name;
    std::vector<uint16_t> indexData;  // empty: 0, 1, 2, 0, 1, 2, ...
    bool neighbours = false;          // a "NINF" chunk after the "GEOM"
};

struct ChunkSpec {
    MatlSpec matl;
    GeomSpec geom;
};

struct ImSpec {
    // The two leading tags, which the reader tests swap for wrong ones.
    const char* first = "NIRF";
    const char* type = "IDXM";
    uint32_t infoVersion = 100;
    // The position (1, 2, 3), then the orientation quaternion (0, 0, 0, 1).
    float placement[7] = {1, 2, 3, 0, 0, 0, 1};
    uint32_t influencesPerVertex = 0, boneCount = 0;
    std::vector<ChunkSpec> chunks;
    uint32_t chunkCount = ~0u;     // ~0: the number of chunks
    std::vector<uint8_t> trailer;  // chunks after the last "CHNK"
    // Added to the header's body size after the body has been measured.
    int bodySizeDelta = 0;
};

inline void WriteMatl(Bytes& out, const MatlSpec& m) {
    const size_t at = out.Open("MATL");
    out.U32(m.version);
    out.Str(m.name);
    out.U32(m.propertyCount == ~0u ? uint32_t(m.properties.size()) : m.propertyCount);
    for (const auto& [k, v] : m.properties) {
        out.Str(k);
        out.Str(v);
    }
    out.U32(m.flag);
    out.F32(m.value);
    for (float c : m.colors)
        out.F32(c);
    out.U32(m.textureCount == ~0u ? uint32_t(m.textures.size()) : m.textureCount);
    for (const auto& [slot, file] : m.textures) {
        out.U32(slot);
        out.Str(file);
        // Every texture is followed by the same 0.5.
        out.F32(0.5f);
    }
    out.Close(at);
}

inline void WriteGeom(Bytes& out, const GeomSpec& g) {
    const size_t at = out.Open("GEOM");
    out.U32(g.version);
    out.U32(g.flags);
    if (g.version >= 201)
        out.U32(g.extraFlags);
    out.F32(0);
    out.U32(g.vertices);
    out.U32(g.faces);
    out.U32(g.indices);
    out.U32(g.faceNormals);
    // Texture sets are a field only for versions 103 to 199; every other version writes exactly
    // one set.
    const bool hasSets = g.version >= 103 && g.version <= 199;
    if (hasSets)
        out.U32(g.sets);
    if (g.version >= 102)
        out.U32(g.blend);
    if (g.version >= 200)
        out.Str(g.name);
    const uint32_t sets = hasSets ? g.sets : 1;
    for (uint32_t v = 0; v < g.vertices; ++v) {
        // Vertex v is written at (v, v + 0.5, -v), then one (0.25 * s, 0.75) pair per set.
        out.F32(float(v));
        out.F32(float(v) + 0.5f);
        out.F32(-float(v));
        for (uint32_t s = 0; s < sets; ++s) {
            out.F32(0.25f * float(s));
            out.F32(0.75f);
        }
    }
    // Indices are 16-bit with no padding after them. Unset ones cycle through 0 to vertices - 1,
    // and are 0 when there are no vertices.
    for (uint32_t i = 0; i < g.indices; ++i)
        out.U16(i < g.indexData.size() ? g.indexData[i]
                                       : uint16_t(g.vertices ? i % g.vertices : 0));
    // Every normal is (0, 1, 0).
    for (uint32_t v = 0; v < g.vertices; ++v) {
        out.F32(0);
        out.F32(1);
        out.F32(0);
    }
    // Colours appear only for versions 104 to 199, as 0xFF102030 + v.
    if (g.version >= 104 && g.version <= 199)
        for (uint32_t v = 0; v < g.vertices; ++v)
            out.U32(0xFF102030u + v);
    for (uint32_t f = 0; f < g.faceNormals; ++f) {
        out.F32(0);
        out.F32(0);
        out.F32(1);
    }
    // Bit 0 of extraFlags adds three floats of 2.0 per vertex.
    if (g.extraFlags & 1)
        for (uint32_t v = 0; v < g.vertices * 3; ++v)
            out.F32(2.0f);
    out.Close(at);
    // NINF is a sibling after GEOM inside the same CHNK, with three words per face counting up
    // from 1.
    if (g.neighbours) {
        const size_t n = out.Open("NINF");
        out.U32(100);
        for (uint32_t f = 0; f < g.faces * 3; ++f)
            out.U32(f + 1);
        out.Close(n);
    }
}

inline std::vector<uint8_t> WriteIm(const ImSpec& spec) {
    Bytes out;
    out.Tag(spec.first);
    // A placeholder for the body size, filled in once everything is written.
    out.U32(0);
    out.Tag(spec.type);
    const size_t info = out.Open("INFO");
    out.U32(spec.infoVersion);
    for (float f : spec.placement)
        out.F32(f);
    out.U32(spec.chunkCount == ~0u ? uint32_t(spec.chunks.size()) : spec.chunkCount);
    if (spec.infoVersion >= 102) {
        out.U32(spec.influencesPerVertex);
        out.U32(spec.boneCount);
    }
    // Only INFO 104 appends six floats of 9.
    if (spec.infoVersion == 104)
        for (int i = 0; i < 6; ++i)
            out.F32(9.0f);
    out.Close(info);
    for (const ChunkSpec& c : spec.chunks) {
        const size_t at = out.Open("CHNK");
        // Two words, 100 and 0, open each CHNK before its MATL and GEOM.
        out.U32(100);
        out.U32(0);
        WriteMatl(out, c.matl);
        WriteGeom(out, c.geom);
        out.Close(at);
    }
    // The trailer sits after the last CHNK, outside any chunk, but is counted in the body size.
    out.Append(spec.trailer);
    // The body excludes the first tag and the size word itself, so a chunkless file of 56 bytes
    // has a body of 48.
    const uint32_t body = uint32_t(out.b.size() - 8 + spec.bodySizeDelta);
    for (int i = 0; i < 4; ++i)
        out.b[4 + i] = uint8_t(body >> (8 * i));
    return out.b;
}

// One bone and its children, for "SKEL".
struct BoneSpec {
    std::string name;
    std::vector<BoneSpec> children;
    uint32_t version = 100;
};

// Children are written before Close, so each BONE's size covers its whole subtree.
inline void WriteBone(Bytes& out, const BoneSpec& bone) {
    const size_t at = out.Open("BONE");
    out.U32(bone.version);
    out.Str(bone.name);
    // Every bone gets the position (0, 1, 2) and the quaternion (0, 0, 0, 1).
    for (int i = 0; i < 3; ++i)
        out.F32(float(i));
    for (float q : {0.0f, 0.0f, 0.0f, 1.0f})
        out.F32(q);
    out.U32(uint32_t(bone.children.size()));
    for (const BoneSpec& child : bone.children)
        WriteBone(out, child);
    out.Close(at);
}

inline std::vector<uint8_t> Skel(const BoneSpec& root, uint32_t version = 100) {
    Bytes out;
    const size_t at = out.Open("SKEL");
    out.U32(version);
    WriteBone(out, root);
    out.Close(at);
    return out.b;
}

// An influence: name, parent, groups of {chunk, records}.
struct InflSpec {
    std::string name, parent;
    std::vector<std::pair<uint32_t, uint32_t>> groups;  // {chunk index, record count}
    uint32_t firstVertex = 0;                           // records name firstVertex + r
    float weight = 0.5f;
};

// extraBytes: zeros inside the chunk after the influences.
inline std::vector<uint8_t> Infl(const std::vector<InflSpec>& influences, uint32_t version = 100,
                                 uint32_t extraBytes = 0, uint32_t count = ~0u) {
    Bytes out;
    const size_t at = out.Open("INFL");
    out.U32(version);
    out.U32(count == ~0u ? uint32_t(influences.size()) : count);
    for (const InflSpec& inf : influences) {
        out.Str(inf.name);
        out.Str(inf.parent);
        // Twelve floats, 0 to 11, per influence.
        for (int i = 0; i < 12; ++i)
            out.F32(float(i));
        out.U32(uint32_t(inf.groups.size()));
        for (const auto& [chunk, records] : inf.groups) {
            out.U32(chunk);
            out.U32(records);
            // Each record holds a vertex index and the weight, then 1, 2, 3.
            for (uint32_t r = 0; r < records; ++r) {
                out.U32(inf.firstVertex + r);
                out.F32(inf.weight);
                out.F32(1);
                out.F32(2);
                out.F32(3);
            }
        }
    }
    // The padding lands before Close, so the chunk size counts it and the reader meets leftover
    // bytes inside INFL.
    out.b.resize(out.b.size() + extraBytes, 0);
    out.Close(at);
    return out.b;
}

inline std::vector<uint8_t> Atch(const std::vector<std::string>& names) {
    Bytes out;
    const size_t at = out.Open("ATCH");
    out.U32(100);
    out.U32(uint32_t(names.size()));
    for (const std::string& name : names) {
        out.Str(name);
        // Twelve floats per attachment, holding the same values 0 to 11 as an influence.
        for (int i = 0; i < 12; ++i)
            out.F32(float(i));
    }
    out.Close(at);
    return out.b;
}

}  // namespace meshtest
