// Indexed mesh ("im") loading from memory: a 200,000-vertex file of 64 chunks
// parsed into a definition, against a plain memcpy of the same bytes in the
// same run. Bytes per second count the file's bytes.
#include <benchmark/benchmark.h>

#include <cstring>
#include <vector>

#include "engine/display.h"
#include "engine/material.h"
#include "engine/resource.h"
#include "mesh/geometry_chunk_formats.h"
#include "mesh/indexed_mesh_definition.h"
#include "tests/mesh/im_writer.h"

namespace {

constexpr uint32_t kChunks = 64;
// Dividing 200,000 by 64 gives 3,125 vertices per chunk, so the chunks add up to exactly
// kVertices.
constexpr uint32_t kVertices = 200000;

class BenchMaterial : public Nimb::Material {
public:
    BenchMaterial() : Nimb::Material("bench") {}
    using Nimb::Material::CreateGeometryChunk;
    Nimb::GeometryChunk* CreateGeometryChunk(uint32_t vertices, uint32_t faces, uint32_t indices,
                                             uint32_t faceNormals, GeometryType type,
                                             Nimb::GeometryChunkCreateHint* hint) override {
        // Every chunk the loader asks for is a ChunkPCNTA. A null hint is replaced with a
        // default-constructed one.
        return new Nimb::ChunkPCNTA(
            vertices, faces, indices, faceNormals,
            MakeGeometryChunkFlags(type, hint ? *hint : Nimb::GeometryChunkCreateHint{}));
    }
};

class BenchManager : public Nimb::MaterialManager {
public:
    // Every lookup, whatever the name, allocates a new BenchMaterial and reports it as found.
    int Lookup(Nimb::Material** out, const char*) override {
        *out = new BenchMaterial;
        return kFound;
    }
};

const std::vector<uint8_t>& File() {
    // As a function-local static, the file is built once on the first call. Both benchmarks
    // therefore see the same bytes, and building them is not timed.
    static const std::vector<uint8_t> bytes = [] {
        meshtest::ImSpec spec;
        spec.chunks.resize(kChunks);
        for (auto& c : spec.chunks) {
            c.geom.version = 104;
            c.geom.vertices = kVertices / kChunks;
            // Each chunk has three indices and one face per vertex: 9,375 indices and 3,125 faces.
            c.geom.indices = c.geom.vertices * 3;
            c.geom.faces = c.geom.vertices;
        }
        return meshtest::WriteIm(spec);
    }();
    return bytes;
}

void BM_LoadIm(benchmark::State& state) {
    const auto& bytes = File();
    Nimb::Display display;
    BenchManager manager;
    // One resource serves every iteration and is released after the loop.
    auto* resource = new Nimb::Resource("a/b/mesh.im", nullptr);
    for (auto _ : state) {
        // A fresh definition each iteration means every load starts empty.
        Velmar::VelmarIndexedMeshDefinition definition;
        definition.File().SetData(bytes.data(), bytes.size());
        // Any nonzero result from Load counts as a failure and ends the benchmark with an error.
        if (definition.Load(&display, &manager, resource, "mesh.im", 0xFFFFFFFF) != 0)
            state.SkipWithError("load failed");
        benchmark::DoNotOptimize(definition.GetTotalVertices());
    }
    resource->Release();
    state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(bytes.size()));
}
BENCHMARK(BM_LoadIm)->Unit(benchmark::kMillisecond);

void BM_MemcpyIm(benchmark::State& state) {
    const auto& bytes = File();
    std::vector<uint8_t> to(bytes.size());
    for (auto _ : state) {
        std::memcpy(to.data(), bytes.data(), bytes.size());
        benchmark::ClobberMemory();
    }
    state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(bytes.size()));
}
BENCHMARK(BM_MemcpyIm)->Unit(benchmark::kMillisecond);

}  // namespace
