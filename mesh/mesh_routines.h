// Small routines the mesh definitions and instances share: a chunk's
// primitive layout and the corners of one of its faces.
//
// The engine chunk keeps its geometry type in its low flag bits; the layouts
// named here are the file's: 4 triangle list, 8 strip, 16 fan, 0 none.
#pragma once

#include <cstdint>

#include "engine/geometry_chunk.h"

namespace Velmar {

constexpr uint32_t kLayoutTriangleList = 4;
constexpr uint32_t kLayoutStrip = 8;
constexpr uint32_t kLayoutFan = 16;

// The chunk's primitive layout, or 0 for one without triangles.
uint32_t ChunkLayout(const Nimb::GeometryChunk& chunk);

// The index positions of face f's three corners by the chunk's layout (a
// strip swaps the last two for odd faces); false for a layout without
// triangles or a face whose corners lie past the chunk's index count.
bool GetTriangleCorners(const Nimb::GeometryChunk& chunk, uint32_t face, uint32_t at[3]);

// The positions of face f's corners; false as above, or when an index names
// no vertex of the chunk.
bool GetTrianglePositions(Nimb::GeometryChunk& chunk, uint32_t face, float corners[3][3]);

// The position of vertex v (v below the vertex count); false without one.
bool GetVertexPosition(const Nimb::GeometryChunk& chunk, uint32_t v, float out[3]);

}  // namespace Velmar
