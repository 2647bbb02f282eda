// A test-side writer of "lm" LOD mesh files, written from the file layout and
// independent of the reader and of the definition's own writer: every chunk
// kind with the fields its version carries, sizes filled in when a chunk
// closes. "MATL" and "ATCH" have the layout of the "im" file's.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "tests/mesh/im_writer.h"

namespace meshtest {

// The defaults give a version 201 chunk of 3 vertices, 1 face and 3 indices that the reader
// accepts; the reader tests accept flags 4 and refuse flags 3.
struct LmGeom {
    uint32_t version = 201;
    uint32_t flags = 4;
    uint32_t extraFlags = 0;
    // These set both the counts written in the header and the number of records written after it.
    uint32_t vertices = 3, faces = 1, indices = 3, faceNormals = 0;
    uint32_t declaredVertices = ~0u;  // ~0: the vertex count written is `vertices`
    uint32_t influences = 0;
    uint32_t size = ~0u;  // ~0: the size of what is written
    std::string name;
    std::vector<uint16_t> indexData;  // empty: 0, 1, 2, 0, 1, 2, ...
    bool neighbours = false;
};

struct LmChunk {
    uint32_t index = 0;  // the ignored chunk index field
    uint32_t material = 0;
    LmGeom geom;
};

struct LmLevel {
    float distance = 10;
    uint32_t version = 100;
    uint32_t maxInfluences = 0, maxBones = 0;
    std::vector<uint8_t> lodb;  // an "LODB" chunk, or nothing
    std::vector<LmChunk> chunks;
};

// `level` indexes the spec's levels, counting distance and named ones alike; `animated` is written
// as a single byte.
struct LmNamed {
    int32_t level;
    std::string name;
    uint8_t animated = 0;
};

// Leaves `levels` empty, and the reader refuses a file with no levels, so tests add at least one.
struct LmSpec {
    uint32_t infoVersion = 100;
    float placement[7] = {1, 2, 3, 0, 0, 0, 1};
    uint32_t levelCount = ~0u;  // ~0: the number of levels
    int32_t referencePoint = 0;
    // The three cut-offs are animation, render and attachment, in that order.
    float settings[5] = {0, 1, 0, 0, 0};  // offset, multiplier, three cut-offs
    std::vector<LmNamed> named;
    uint32_t mattVersion = 100;
    std::vector<MatlSpec> materials = {MatlSpec{}};
    // An empty vector appends nothing, so each of these chunks is absent unless a test fills it.
    std::vector<uint8_t> bont, rbot, atch;  // optional chunks, raw
    std::vector<LmLevel> levels;
};

// Fields appear by version: extraFlags from 201, the influence count from 102, the name from 103.
// Then come 20-byte vertex records, 16-bit indices, three floats per vertex, three per face
// normal, and three more per vertex when bit 1 of extraFlags is set.
inline void WriteLmGeom(Bytes& out, const LmGeom& g) {
    const size_t at = out.Open("GEOM");
    out.U32(g.version);
    out.U32(g.flags);
    if (g.version >= 201)
        out.U32(g.extraFlags);
    out.F32(0);
    out.U32(g.declaredVertices == ~0u ? g.vertices : g.declaredVertices);
    out.U32(g.faces);
    out.U32(g.indices);
    out.U32(g.faceNormals);
    if (g.version >= 102)
        out.U32(g.influences);
    if (g.version >= 103)
        out.Str(g.name);
    // Vertex v is written at v, v + 0.5, -v followed by two fixed floats, so tests can find a
    // vertex by its position.
    for (uint32_t v = 0; v < g.vertices; ++v) {
        out.F32(float(v));
        out.F32(float(v) + 0.5f);
        out.F32(-float(v));
        out.F32(0.25f);
        out.F32(0.75f);
    }
    // Entries that indexData lacks cycle through the vertices. With zero vertices they are 0, so
    // the modulo never divides by zero.
    for (uint32_t i = 0; i < g.indices; ++i)
        out.U16(i < g.indexData.size() ? g.indexData[i]
                                       : uint16_t(g.vertices ? i % g.vertices : 0));
    for (uint32_t v = 0; v < g.vertices; ++v) {
        out.F32(0);
        out.F32(1);
        out.F32(0);
    }
    for (uint32_t f = 0; f < g.faceNormals; ++f) {
        out.F32(0);
        out.F32(0);
        out.F32(1);
    }
    if (g.extraFlags & 1)
        for (uint32_t v = 0; v < g.vertices * 3; ++v)
            out.F32(2.0f);
    out.Close(at);
    // Open returns the offset of the size field, so this replaces the size Close wrote with the
    // test's own value.
    if (g.size != ~0u)
        for (int i = 0; i < 4; ++i)
            out.b[at + size_t(i)] = uint8_t(g.size >> (8 * i));
    // The "NINF" follows its "GEOM" directly and holds three 32-bit words per face, numbered from
    // 1 upwards.
    if (g.neighbours) {
        const size_t n = out.Open("NINF");
        out.U32(100);
        for (uint32_t f = 0; f < g.faces * 3; ++f)
            out.U32(f + 1);
        out.Close(n);
    }
}

inline std::vector<uint8_t> WriteLm(const LmSpec& spec) {
    Bytes out;
    // The word after "NIRF" is the body size, a placeholder until it is patched at the end.
    out.Tag("NIRF");
    out.U32(0);
    out.Tag("LODM");
    size_t at = out.Open("INFO");
    out.U32(spec.infoVersion);
    for (float f : spec.placement)
        out.F32(f);
    out.U32(spec.levelCount == ~0u ? uint32_t(spec.levels.size()) : spec.levelCount);
    out.U32(uint32_t(spec.referencePoint));
    for (float f : spec.settings)
        out.F32(f);
    out.U32(uint32_t(spec.named.size()));
    for (const LmNamed& n : spec.named) {
        out.U32(uint32_t(n.level));
        out.Str(n.name);
        out.b.push_back(n.animated);
    }
    out.Close(at);
    at = out.Open("MATT");
    out.U32(spec.mattVersion);
    out.U32(uint32_t(spec.materials.size()));
    for (const MatlSpec& m : spec.materials)
        WriteMatl(out, m);
    out.Close(at);
    // The optional chunks sit between "MATT" and the first "MESH", in this order.
    out.Append(spec.bont);
    out.Append(spec.rbot);
    out.Append(spec.atch);
    for (const LmLevel& level : spec.levels) {
        at = out.Open("MESH");
        out.U32(level.version);
        out.U32(uint32_t(level.chunks.size()));
        out.U32(level.maxInfluences);
        out.U32(level.maxBones);
        out.F32(level.distance);
        // An "LODB" goes after the level's header fields and before its "LCHK" chunks.
        out.Append(level.lodb);
        for (const LmChunk& c : level.chunks) {
            const size_t l = out.Open("LCHK");
            out.U32(100);
            out.U32(c.index);
            out.U32(c.material);
            WriteLmGeom(out, c.geom);
            out.Close(l);
        }
        out.Close(at);
    }
    // The body is everything after the "NIRF" tag and the size field, the 8 bytes the subtraction
    // leaves out.
    const uint32_t body = uint32_t(out.b.size() - 8);
    for (int i = 0; i < 4; ++i)
        out.b[4 + size_t(i)] = uint8_t(body >> (8 * i));
    return out.b;
}

struct LmBone {
    std::string name, parent;
};

// A "BONT" or "RBOT" chunk of bones with identity rotations.
inline std::vector<uint8_t> LmBones(const char* tag, const std::vector<LmBone>& bones) {
    Bytes out;
    const size_t at = out.Open(tag);
    out.U32(100);
    out.U32(uint32_t(bones.size()));
    // An empty parent string marks a bone without a parent.
    for (const LmBone& bone : bones) {
        out.Str(bone.name);
        out.Str(bone.parent);
        for (float f : {1.0f, 2.0f, 3.0f, 1.0f, 0.0f, 0.0f, 0.0f, 1.0f, 0.0f, 0.0f, 0.0f, 1.0f})
            out.F32(f);
    }
    out.Close(at);
    return out.b;
}

// An "LODB" chunk: per bone its groups of {chunk, first vertex, record count}.
struct LmGroup {
    uint32_t chunk, firstVertex, records;
};
// No bone count is written; the tests pair each list of groups with one bone of a "BONT" chunk.
inline std::vector<uint8_t> Lodb(const std::vector<std::vector<LmGroup>>& bones) {
    Bytes out;
    const size_t at = out.Open("LODB");
    out.U32(100);
    for (const auto& groups : bones) {
        out.U32(uint32_t(groups.size()));
        for (const LmGroup& g : groups) {
            out.U32(g.chunk);
            // The record count comes before the records, and firstVertex itself is never written:
            // each record carries its own vertex index firstVertex + r, then four floats.
            out.U32(g.records);
            for (uint32_t r = 0; r < g.records; ++r) {
                out.U32(g.firstVertex + r);
                out.F32(0.5f);
                out.F32(1);
                out.F32(2);
                out.F32(3);
            }
        }
    }
    out.Close(at);
    return out.b;
}

}  // namespace meshtest
