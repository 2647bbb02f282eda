// The engine's "notex", "gloss" and "reflect" material types.
#include "material/engine_materials.h"

namespace Nimb {

namespace {

// A one-texture plugin for the "notex" type; unlike the other two, each material it makes also
// gets the alpha-mask cache and the plugin's base stage handle.
class NoTextureMaterialPlugin : public OneTextureMaterialPlugin {
public:
    NoTextureMaterialPlugin()
        : OneTextureMaterialPlugin(PString("notex"), "5B6E2C1A-7D43-4F0E-9A21-C3E8D0F4B617") {}
    Material* CreateMaterial(MaterialManager* manager, RenderKernel* kernel) override {
        // This runs on every creation, before the caches are read and handed to the new material.
        CreatePluginResources(kernel);
        auto* material = new OneTextureMaterial(GetTypeName(), manager, GetChunkCache(),
                                                GetAlphaMaskCache(), GetAlphaBlendCache());
        material->SetStageHandle(GetBaseStageHandle());
        material->Assign(this);
        return material;
    }
};

// Serves both "gloss" and "reflect", which differ only in the name and id given to the
// constructor.
class EnvironmentMaterialPlugin : public OneTextureMaterialPlugin {
public:
    EnvironmentMaterialPlugin(const char* name, const char* id)
        : OneTextureMaterialPlugin(PString(name), id) {}
    Material* CreateMaterial(MaterialManager* manager, RenderKernel* kernel) override {
        CreatePluginResources(kernel);
        auto* material =
            new EnvironmentMaterial(GetTypeName(), manager, GetChunkCache(), GetAlphaBlendCache());
        material->Assign(this);
        return material;
    }
};

// The lookup hands back a reference, which is released at once because only whether the type
// exists matters here.
bool IsRegistered(const char* name) {
    PluginType* found = PluginBase::LookupPluginType(kMaterialTypeKind, name);
    if (found == nullptr)
        return false;
    found->ReleaseReference();
    return true;
}

}  // namespace

// Each plugin is made with new and not stored here; the plugin system owns it. On a second call
// all three names are found and 0 is returned.
int RegisterEngineMaterialTypes() {
    int added = 0;
    if (!IsRegistered("notex")) {
        new NoTextureMaterialPlugin;
        ++added;
    }
    if (!IsRegistered("gloss")) {
        new EnvironmentMaterialPlugin("gloss", "8E1D4A70-2B9C-4C55-A3F6-71D20B9E4C38");
        ++added;
    }
    if (!IsRegistered("reflect")) {
        new EnvironmentMaterialPlugin("reflect", "C47A93B2-5E0D-4B81-96AF-0D3B6E82F195");
        ++added;
    }
    return added;
}

}  // namespace Nimb
