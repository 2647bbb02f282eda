// The material types of the program's plugins: every type's name, decorated
// suffix and plugin identifier, built before the entry point runs, and the
// order in which the plugin export registers the plugins.
#pragma once

#include <cstddef>

#include "engine/kernel/pstring.h"
#include "engine/uid.h"

namespace Nimb {

// Indexes into MaterialTypes(), in table order.
enum MaterialTypeIndex : int {
    kTypeColorOneTexture,
    kTypeOneTexNoAlpha,
    kTypeGlossRust,
    kTypeMultiPFX,
    kTypeGroundBase,
    kTypeNoFog,
    kTypeBumpEnv,
    kTypeBump,
    kTypeBumpGloss,
    kTypeColorOneTextureVS,
    kTypeBumpColor,
    kTypeBumpGlossCol,
    kMaterialTypeCount,
};

struct MaterialType {
    PString typeName;
    PString decoratedSuffix;  // "m." and the type name
    UId id;
};

// The twelve types, indexed by MaterialTypeIndex.
const MaterialType* MaterialTypes();
inline const MaterialType& GetMaterialType(MaterialTypeIndex index) {
    return MaterialTypes()[index];
}

// "RustAge": the chunk property and material property that carries a
// chunk's rust age.
const PString& RustAgeName();

// The eleven types that have a plugin, in the order the export registers them.
constexpr std::size_t kPluginCount = 11;
extern const MaterialTypeIndex kPluginRegistrationOrder[kPluginCount];

// Constructs one plugin of each type whose plugin is built here, in
// registration order; the plugin system owns them from then on. Registers
// the engine's plain one-texture type first. A plugin that cannot be
// allocated is skipped. Does nothing the second time. Returns how many
// material plugins it registered.
std::size_t RegisterMaterialPlugins();

}  // namespace Nimb
