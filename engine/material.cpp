// Nimb::Material, Nimb::MaterialManager: the stand-ins the mesh code calls.
#include "engine/material.h"

#include <cstring>

namespace Nimb {

uint32_t Material::MakeGeometryChunkFlags(GeometryType type, const GeometryChunkCreateHint&) {
    return uint32_t(type) & 0xF;
}

GeometryChunk* Material::CreateGeometryChunk(uint32_t, uint32_t, uint32_t, uint32_t, GeometryType,
                                             const GeometryChunkCreateHint&) {
    return nullptr;
}

int Material::SetTexture(int, ResourceDatabase*, const char*, float, const char*) { return 0; }

MaterialManager::~MaterialManager() {
    for (auto& entry : materials_)
        entry.second->Release();
}

int MaterialManager::Lookup(Material** out, const char* decoratedName) {
    const auto it = materials_.find(decoratedName);
    if (it == materials_.end())
        return kUnknown;
    it->second->AddRef();
    *out = it->second;
    return kFound;
}

void MaterialManager::Register(const char* decoratedName, Material* material) {
    material->AddRef();
    auto& slot = materials_[decoratedName];
    if (slot != nullptr)
        slot->Release();
    slot = material;
}

void MaterialManager::SplitDecoratedMaterialName(const char* decorated, std::string& first,
                                                 std::string& second) {
    const char* star = std::strrchr(decorated, '*');
    if (star == nullptr) {
        first = decorated;
        second.clear();
        return;
    }
    first.assign(decorated, star);
    second = star + 1;
}

}  // namespace Nimb
