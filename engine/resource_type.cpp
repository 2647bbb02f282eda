// The resource-type registry on top of the plugin registry.
#include "engine/resource_type.h"

#include <cstring>

namespace Nimb {

namespace {

// A resource type of the plugin found, or null (giving the reference back
// when the plugin is of another class).
ResourceTypeBase* AsResourceType(PluginType* plugin) {
    if (plugin == nullptr)
        return nullptr;
    if (auto* type = dynamic_cast<ResourceTypeBase*>(plugin))
        return type;
    plugin->ReleaseReference();
    return nullptr;
}

}  // namespace

ResourceTypeBase::ResourceTypeBase(const char* extension, const UId& id, const UId& base)
    : PluginType(base.Text().c_str(), extension, id.Text().c_str()), id_(id), base_(base) {}

ResourceTypeBase* ResourceTypeBase::FindByExtension(const char* extension) {
    return AsResourceType(PluginBase::LookupPluginType(kResourceTypeKind, extension));
}

ResourceTypeBase* ResourceTypeBase::FindById(const UId& id) {
    if (!id.IsValid())
        return nullptr;
    return AsResourceType(PluginBase::LookupPluginTypeById(kResourceTypeKind, id.Text().c_str()));
}

ResourceTypeBase* ResourceTypeBase::FindForName(const char* name) {
    if (name == nullptr)
        return nullptr;
    const char* file = name;
    for (const char* p = name; *p; ++p)
        if (*p == '/' || *p == '\\')
            file = p + 1;
    // The first dot leaves the longest extension.
    for (const char* dot = std::strchr(file, '.'); dot; dot = std::strchr(dot + 1, '.'))
        if (ResourceTypeBase* type = FindByExtension(dot + 1))
            return type;
    return nullptr;
}

}  // namespace Nimb
