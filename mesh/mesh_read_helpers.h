// Small readers shared by the mesh file formats ("im", "pm", "lm"): count
// checks against the bytes that remain, float and strided-array reads, the
// "GEOM" primitive layouts.
#pragma once

#include <cstdint>

#include "engine/geometry_chunk.h"
#include "engine/material.h"
#include "engine/memory_file.h"

namespace Velmar::meshread {

// "GEOM" primitive layouts (flags & 0x1F) and the geometry types they map to.
struct LayoutEntry {
    uint32_t layout;
    Nimb::Material::GeometryType type;
};
extern const LayoutEntry kLayouts[6];

// Whether count records of recordSize bytes can still be there; when not,
// the file is marked as overrun, so that a reader whose result is not looked
// at still fails the load.
bool FitsIn(Nimb::MemoryFile& file, uint64_t count, uint64_t recordSize);
// Reads a "NINF" body (after its header) into the chunk, three neighbours per
// face: 0, or kMeshBadData when the file is too short for them.
int ReadFaceNeighbourRecords(Nimb::MemoryFile& file, Nimb::GeometryChunk* chunk);
// Reads n floats; false on a short read.
bool ReadFloats(Nimb::MemoryFile& file, float* out, int n);
// Copies count records of size bytes from the file into a strided item
// array (or skips them when the array is absent). The caller has checked that
// the bytes are there.
void ReadStrided(Nimb::MemoryFile& file, Nimb::VertexItemPtr to, uint32_t count, uint32_t size);
// The part of path after its last "/" or "\".
const char* BareName(const char* path);

}  // namespace Velmar::meshread
