// Resource types: the factory registered for one file extension under its own
// identifier and the identifier of its base (the plugin kind of every
// resource type), which creates the resources of its class by name.
#pragma once

#include <cstddef>
#include <new>

#include "engine/plugin.h"
#include "engine/resource.h"
#include "engine/uid.h"

namespace Nimb {

class ResourceTypeBase : public PluginType {
public:
    // Registers the type under the extension (without its dot, compared
    // without regard to case); the registry holds the first reference.
    ResourceTypeBase(const char* extension, const UId& id, const UId& base);

    const UId& GetUId() const { return id_; }
    const UId& GetBaseUId() const { return base_; }
    const std::string& GetExtension() const { return Name(); }

    // A new resource of the type's class with one reference, or null.
    virtual Resource* Create(const PString& name, ResourceDatabase* database) = 0;
    // The size of the type's resource object.
    virtual std::size_t GetObjectSize() const = 0;

    // The resource type for a resource name: the longest registered
    // extension that follows a dot of its file name ("car.lm.txt" takes
    // "lm.txt" before "txt"); one reference for the caller, or null.
    static ResourceTypeBase* FindForName(const char* name);
    // The type registered under that extension, or with that identifier;
    // one reference for the caller, or null.
    static ResourceTypeBase* FindByExtension(const char* extension);
    static ResourceTypeBase* FindById(const UId& id);

protected:
    ~ResourceTypeBase() override = default;

private:
    UId id_;
    UId base_;
};

// The type of resource class R, constructed with (name, database).
template <class R>
class ResourceType final : public ResourceTypeBase {
public:
    using ResourceTypeBase::ResourceTypeBase;

    Resource* Create(const PString& name, ResourceDatabase* database) override {
        return new (std::nothrow) R(name, database);
    }
    std::size_t GetObjectSize() const override { return sizeof(R); }

private:
    ~ResourceType() override = default;
};

}  // namespace Nimb
