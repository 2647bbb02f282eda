// Nimb::Material, Nimb::MaterialPlugin and Nimb::MaterialManager of the
// engine stand-in.
#include "engine/material.h"

#include <cstring>
#include <iterator>
#include <string>

#include "engine/os.h"
#include "engine/resource.h"
#include "engine/texture.h"

namespace Nimb {

const char* const kMaterialTypeKind = "0C1A8E40-6F2B-4D7C-9A51-3E8B7D20F1C6";

namespace {

// Bounds the walk through fallback types, which plugins name freely.
constexpr int kMaxFallbacks = 4;

}  // namespace

// A null name counts as empty. A name with no "m." anywhere gets the token and the plain type
// appended, so "Wall" becomes "Wallm.onetex". The texture count and definitions play no part in
// the result.
std::string Material::VerifyDecoratedName(const char* name, size_t, const TextureDef*) {
    std::string decorated = name ? name : "";
    if (decorated.find(kDecoratedTypeToken) == std::string::npos)
        decorated = decorated + kDecoratedTypeToken + kPlainTypeName;
    return decorated;
}

uint32_t Material::MakeGeometryChunkFlags(GeometryType type, const GeometryChunkCreateHint&) {
    // The chunk kind in the flag word's low bits, the code mesh files use:
    // the alpha-blend cache reads it to split a chunk into primitives.
    static constexpr uint32_t kKinds[] = {kChunkTriangles, kChunkTriangleStrip, kChunkTriangleFan,
                                          kChunkLines,     kChunkLineStrip,     kChunkPoints};
    // Each of the six enum values 0 to 5 picks the kind at the same position. Any other value
    // falls back to triangles, so a bad type still gives a valid flag word.
    const auto index = std::size_t(type);
    return index < std::size(kKinds) ? kKinds[index] : kChunkTriangles;
}

// This drops the one plugin reference that Assign took.
Material::~Material() {
    if (plugin_ != nullptr)
        plugin_->ReleaseReference();
}

// Every argument is ignored and the call returns kResultOk.
int Material::SetTexture(int, ResourceDatabase*, const char*, float, const char*) { return 0; }

// A null manager gives null, not a NullMaterial.
Material* Material::CreateInstance(const PString& typeName, MaterialManager* manager) {
    return manager != nullptr ? manager->CreateInstance(typeName) : nullptr;
}

// The type name, manager, plugin link and alpha hint are not copied, so the target keeps its own.
void Material::InitInstance(const Material& from) {
    displayMaterial_ = from.displayMaterial_;
    properties_ = from.properties_;
    textureDefs_ = from.textureDefs_;
    requestName_ = from.requestName_;
    creationType_ = from.creationType_;
    value_ = from.value_;
    priority_ = from.priority_;
    opacity_ = from.opacity_;
    blendSource_ = from.blendSource_;
    blendDestination_ = from.blendDestination_;
    flags_ = from.flags_;
    flagBit_ = from.flagBit_;
}

bool Material::MaterialEquals(const Material& other) const {
    // Each colour is compared as 16 raw bytes, so 0.0 and -0.0 differ while identical NaN bit
    // patterns match. Power is compared with ==.
    auto same = [](const float a[4], const float b[4]) { return std::memcmp(a, b, 16) == 0; };
    const DisplayMaterial &a = displayMaterial_, &b = other.displayMaterial_;
    return same(a.diffuse, b.diffuse) && same(a.ambient, b.ambient) &&
           same(a.specular, b.specular) && same(a.emissive, b.emissive) && a.power == b.power &&
           opacity_ == other.opacity_ && blendSource_ == other.blendSource_ &&
           blendDestination_ == other.blendDestination_ && flags_ == other.flags_;
}

void Material::SetLightingState(Display* display, const Matrix4*, GeometryChunk*,
                                VertexProgram* program, const LightList* lights, const Matrix4*,
                                float opacity, int) const {
    // Only the light count is passed on; the transforms and the chunk are ignored. Without a
    // display the call does nothing.
    if (display != nullptr)
        display->SetLighting(program, lights ? lights->Count() : 0, opacity, GetAmbientColor(),
                             GetSpecularColor());
}

void Material::SetTextureDefinition(int index, const PString& name, float value) {
    // Setting an index again overwrites its entry, and the entry's slot is always the index
    // itself.
    textureDefs_[index] = TextureDef{index, name, value};
}

const Material::TextureDef* Material::GetTextureDefinition(int index) const {
    const auto it = textureDefs_.find(index);
    return it == textureDefs_.end() ? nullptr : &it->second;
}

void Material::Assign(MaterialPlugin* plugin) {
    // The new reference is taken before the old one is dropped, so assigning the plugin already
    // held cannot release its last reference.
    if (plugin != nullptr)
        plugin->AddReference();
    if (plugin_ != nullptr)
        plugin_->ReleaseReference();
    plugin_ = plugin;
}

MaterialPlugin::MaterialPlugin(const PString& typeName, const char* id)
    : PluginType(kMaterialTypeKind, typeName.c_str(), id), typeName_(typeName) {}

MaterialManager::~MaterialManager() {
    // Each entry holds one reference, taken by Register or AddTexture, and one is released here.
    for (auto& entry : materials_)
        entry.second->Release();
    for (auto& entry : textures_)
        entry.second->Release();
}

int MaterialManager::Lookup(Material** out, const char* decoratedName) {
    const auto it = materials_.find(decoratedName);
    if (it != materials_.end()) {
        // A hit gives the caller its own reference, and the stored one stays with the manager.
        it->second->AddRef();
        *out = it->second;
        return kFound;
    }
    const std::string type = DecoratedTypeName(decoratedName);
    // A name without the type token, or with nothing after the last token, is unknown and nothing
    // is registered.
    if (type.empty())
        return kUnknown;
    bool known = false;
    Material* material = Create(type, known);
    if (!known)
        return kUnknown;
    if (material == nullptr)
        material = new NullMaterial(type.c_str(), this);
    // Register adds the manager's reference, and the reference the material was made with goes to
    // the caller.
    Register(decoratedName, material);
    *out = material;
    return kFound;
}

void MaterialManager::Register(const char* decoratedName, Material* material) {
    // The reference is taken before the old entry is released, so registering the same material
    // again keeps it alive. A different material replaces the old one.
    material->AddRef();
    auto& slot = materials_[decoratedName];
    if (slot != nullptr)
        slot->Release();
    slot = material;
}

void MaterialManager::SplitDecoratedMaterialName(const char* decorated, std::string& first,
                                                 std::string& second) {
    // The split is at the last star: "a*b*c" gives "a*b" and "c". With no star, the whole name
    // goes into first and second is empty.
    const char* star = std::strrchr(decorated, '*');
    if (star == nullptr) {
        first = decorated;
        second.clear();
        return;
    }
    first.assign(decorated, star);
    second = star + 1;
}

std::string MaterialManager::DecoratedTypeName(const char* decorated) {
    const std::string name = decorated ? decorated : "";
    // The split is at the last token: "Wallm.onetex" yields "onetex".
    const std::size_t at = name.rfind(Material::kDecoratedTypeToken);
    if (at == std::string::npos)
        return {};
    return name.substr(at + std::strlen(Material::kDecoratedTypeToken));
}

Material* MaterialManager::CreateInstance(const PString& typeName) {
    bool known = false;
    return Create(typeName.c_str(), known);
}

Material* MaterialManager::Create(const std::string& typeName, bool& known) {
    std::string type = typeName;
    known = false;
    // At most kMaxFallbacks + 1 = 5 lookups are made, which stops a chain like A to B to A.
    for (int step = 0; step <= kMaxFallbacks; ++step) {
        PluginType* found = PluginBase::LookupPluginType(kMaterialTypeKind, type.c_str());
        auto* plugin = dynamic_cast<MaterialPlugin*>(found);
        // Something registered under the kind that is not a MaterialPlugin ends the walk. known
        // keeps the value earlier steps gave it, so a fallback to an unknown type still counts as
        // known.
        if (plugin == nullptr) {
            if (found != nullptr)
                found->ReleaseReference();
            return nullptr;
        }
        known = true;
        PString fallback;
        if (plugin->IsSupported(GetDisplay(), fallback)) {
            Material* material = plugin->CreateMaterial(this, kernel_);
            plugin->ReleaseReference();
            return material;
        }
        plugin->ReleaseReference();
        // An empty fallback, or one naming the same type, would loop, so the walk stops.
        if (fallback.IsEmpty() || type == fallback.c_str())
            return nullptr;
        type = fallback.c_str();
    }
    return nullptr;
}

Display* MaterialManager::GetDisplay() const {
    return kernel_ != nullptr ? kernel_->GetDisplay() : nullptr;
}

Texture* MaterialManager::LoadTexture(ResourceDatabase* database, const PString& name,
                                      const char*) {
    // A hit adds a reference for the caller.
    const auto it = textures_.find(name.c_str());
    if (it != textures_.end()) {
        it->second->AddRef();
        return it->second;
    }
    if (database == nullptr || name.IsEmpty() || !database->Exists(name.c_str()))
        return nullptr;
    // A texture found in the database is not stored in textures_, so each such load makes a new
    // texture, owned by the caller. The third argument is ignored.
    return new Texture(name.c_str(), GetDisplay());
}

void MaterialManager::AddTexture(Texture* texture) {
    // The texture is keyed by its own name. Taking the reference first keeps a re-added texture
    // alive when the old slot is released.
    texture->AddRef();
    auto& slot = textures_[texture->GetName()];
    if (slot != nullptr)
        slot->Release();
    slot = texture;
}

Texture* SharedTextureCollection::GetTexture(MaterialManager* textures, int index) {
    if (textures == nullptr)
        return nullptr;
    // For example, index 3 becomes "$shared3".
    const PString name(("$shared" + std::to_string(index)).c_str());
    // With no database, only textures already added through AddTexture are found.
    if (Texture* found = textures->LoadTexture(nullptr, name, nullptr))
        return found;
    auto* made = new Texture(name.c_str(), textures->GetDisplay());
    // AddTexture takes the manager's own reference.
    textures->AddTexture(made);
    return made;  // the reference it was made with goes to the caller
}

}  // namespace Nimb
