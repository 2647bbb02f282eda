// Fuzzes the text geometry form ("imtxt"): arbitrary text through the
// configuration parser and the definition's geometry-config path with its
// finishing steps (skeleton, skinning data, extents, texture density), then
// the collision tree's build. Materials create the largest vertex format
// or, for odd sizes, a format with packed skinning data on a display that
// skins in hardware.
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "engine/config_parser.h"
#include "engine/display.h"
#include "engine/material.h"
#include "engine/resource.h"
#include "fuzz/mesh_fuzz_materials.h"
#include "mesh/indexed_mesh_definition.h"

namespace {}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size > (1 << 20))
        return 0;
    Nimb::ConfigParser parser;
    parser.SetMaxEntries(4096);
    if (parser.ParseText(std::string_view(reinterpret_cast<const char*>(data), size)) != 0 ||
        parser.GetRoot() == nullptr)
        return 0;
    Nimb::Display display;
    display.SetCapability(Nimb::kCapabilityHardwareSkinning, size % 2 == 1);
    meshfuzz::Manager manager(size % 2 == 1);
    auto* resource = new Nimb::Resource("a/b/mesh.imtxt", nullptr);
    {
        Velmar::VelmarIndexedMeshDefinition definition;
        const int result = definition.LoadFromGeometryConfig(&display, &manager, resource,
                                                             *parser.GetRoot(), "mesh.imtxt", 0);
        // Every vertex and index comes from at least two bytes of text.
        if (result == 0 && definition.GetTotalVertices() > size)
            abort();
        if (result == 0)
            (void)definition.BuildCollisionTree();
    }
    resource->Release();
    return 0;
}
