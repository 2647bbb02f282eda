// NimbGetPlugins: the program's plugin export. The engine looks it up by name
// in the running program when it loads the module's plugins and calls it
// once; it creates the program's material plugins and the resource types of
// its mesh files and texture descriptions, which the registry then owns.
#include <mutex>
#include <new>

#include "engine/resource_type.h"
#include "material/material_types.h"
#include "mesh/mesh_resource.h"
#include "platform/dynamic_library.h"
#include "texture/compress_ascii_resource.h"

extern "C" PLATFORM_EXPORT void NimbGetPlugins();

namespace {

// The material plugins in the table's registration order, then the resource
// types. An object that cannot be allocated is skipped; the registry keeps
// the first reference of every other one for the process.
void CreatePlugins() {
    (void)Nimb::RegisterMaterialPlugins();
    (void)Velmar::RegisterMeshResourceTypes();
    new (std::nothrow) Nimb::ResourceType<CompressAsciiResource>(
        CompressAsciiResource::kExtension, Nimb::UId(CompressAsciiResource::kTypeId),
        Nimb::UId(Nimb::kResourceTypeKind));
}

}  // namespace

extern "C" void NimbGetPlugins() {
    // A second call would register every resource type twice.
    static std::once_flag once;
    std::call_once(once, CreatePlugins);
}
