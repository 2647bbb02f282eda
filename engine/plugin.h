// The engine's plugin registry: plugin types register themselves when they
// are constructed and are looked up by their kind identifier and name.
#pragma once

#include <cstdint>
#include <mutex>
#include <string>
#include <vector>

namespace Nimb {

// A registered plugin type. The registry holds one reference; a lookup hands
// out another, which the caller gives back with ReleaseReference.
class PluginType {
public:
    // kind: the identifier of the plugin kind (the same for every resource
    // type); name: the type's name, compared without regard to case.
    PluginType(const char* kind, const char* name, const char* typeId);
    PluginType(const PluginType&) = delete;
    PluginType& operator=(const PluginType&) = delete;

    void AddReference();
    // The last release unregisters and deletes the type.
    void ReleaseReference();
    int32_t ReferenceCount() const;

    const std::string& Kind() const { return kind_; }
    const std::string& Name() const { return name_; }
    const std::string& TypeId() const { return typeId_; }

protected:
    virtual ~PluginType();

private:
    friend class PluginBase;
    std::string kind_;
    std::string name_;
    std::string typeId_;
    int32_t refs_ = 1;
};

class PluginBase {
public:
    // The type of that kind and name with one more reference, or null.
    static PluginType* LookupPluginType(const char* kind, const char* name);
    // The same by the type's identifier (compared without regard to case).
    static PluginType* LookupPluginTypeById(const char* kind, const char* typeId);
    // The names of the registered types of a kind, in registration order.
    static std::vector<std::string> ListPluginTypes(const char* kind);
    // Loads the running program's plugins: calls its export
    // kModulePluginExport, which creates them, once per process. False when
    // the program exports none.
    static bool LoadModulePlugins();
};

// The name under which a module exports its plugin entry, a C function
// without arguments or result.
extern const char* const kModulePluginExport;

// The kind identifier of resource-type plugins.
extern const char* const kResourceTypeKind;

}  // namespace Nimb

// Holds one reference to a plugin type from construction to destruction;
// holds nothing when the lookup fails.
class PluginTypeRef {
public:
    PluginTypeRef(const char* kind, const char* name);
    PluginTypeRef(const PluginTypeRef&) = delete;
    PluginTypeRef& operator=(const PluginTypeRef&) = delete;
    ~PluginTypeRef();

    Nimb::PluginType* Get() const { return type_; }

private:
    Nimb::PluginType* type_ = nullptr;
};
