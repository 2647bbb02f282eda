// The plugin registry, the engine's own bitmap resource type and
// PluginTypeRef.
#include "engine/plugin.h"

#include <algorithm>
#include <cctype>
#include <vector>

#include "engine/kernel/ascii.h"
#include "platform/dynamic_library.h"

namespace Nimb {

// The kind under which resource types register; it is compared without regard to case, like every
// registry key.
const char* const kResourceTypeKind = "4C414E80-BBDA-11d4-9AD7-0001025364B8";
const char* const kModulePluginExport = "NimbGetPlugins";

namespace {

// Every live PluginType in registration order; the one mutex also guards each type's refs_, which
// is why the reference methods lock the registry.
struct Registry {
    std::mutex lock;
    std::vector<PluginType*> types;
};

Registry& TheRegistry() {
    // Never destroyed: plugin types may be released by static destructors.
    static Registry* registry = new Registry;
    return *registry;
}

bool SameText(const std::string& a, const char* b) { return EqualsIgnoreCaseASCII(a, b); }

// The engine's bitmap type, registered before any program code runs; the
// registry keeps it for the life of the process.
struct BuiltInTypes {
    BuiltInTypes() {
        // The pointer is not kept: the type is reachable only through the registry, and its
        // starting reference of 1 is not given back here.
        new PluginType(kResourceTypeKind, "bmp", "B3B5E7C0-1E4C-4A53-9E0C-42495446494C");
    }
};
const BuiltInTypes gBuiltInTypes;

}  // namespace

// Null arguments become empty strings. Registration happens in this base constructor, so a derived
// type is already listed before its own constructor body runs.
PluginType::PluginType(const char* kind, const char* name, const char* typeId)
    : kind_(kind ? kind : ""), name_(name ? name : ""), typeId_(typeId ? typeId : "") {
    Registry& r = TheRegistry();
    std::lock_guard<std::mutex> hold(r.lock);
    r.types.push_back(this);
}

PluginType::~PluginType() {
    Registry& r = TheRegistry();
    std::lock_guard<std::mutex> hold(r.lock);
    // The erase-remove drops every entry equal to this. The destructor is protected, so it is
    // normally reached through the delete in ReleaseReference.
    r.types.erase(std::remove(r.types.begin(), r.types.end(), this), r.types.end());
}

void PluginType::AddReference() {
    std::lock_guard<std::mutex> hold(TheRegistry().lock);
    ++refs_;
}

// The delete runs after the lock scope closes because the destructor takes the same non-recursive
// mutex. For example, the registry's 1 plus one lookup gives 2; the caller's release leaves 1, and
// a further release reaches 0 and deletes.
void PluginType::ReleaseReference() {
    bool last;
    {
        std::lock_guard<std::mutex> hold(TheRegistry().lock);
        last = --refs_ == 0;
    }
    if (last)
        delete this;
}

int32_t PluginType::ReferenceCount() const {
    std::lock_guard<std::mutex> hold(TheRegistry().lock);
    return refs_;
}

// The scan goes in registration order, so of two types with equal kind and name the earlier one is
// returned.
PluginType* PluginBase::LookupPluginType(const char* kind, const char* name) {
    if (!kind || !name)
        return nullptr;
    Registry& r = TheRegistry();
    std::lock_guard<std::mutex> hold(r.lock);
    for (PluginType* type : r.types) {
        if (SameText(type->Kind(), kind) && SameText(type->Name(), name)) {
            // refs_ is raised directly because AddReference would lock the mutex already held
            // here.
            ++type->refs_;
            return type;
        }
    }
    return nullptr;
}

PluginType* PluginBase::LookupPluginTypeById(const char* kind, const char* typeId) {
    if (!kind || !typeId)
        return nullptr;
    Registry& r = TheRegistry();
    std::lock_guard<std::mutex> hold(r.lock);
    for (PluginType* type : r.types) {
        if (SameText(type->Kind(), kind) && SameText(type->TypeId(), typeId)) {
            ++type->refs_;
            return type;
        }
    }
    return nullptr;
}

// Names are copied out, so the list stays valid after its types are deleted; it is empty for a
// null kind.
std::vector<std::string> PluginBase::ListPluginTypes(const char* kind) {
    std::vector<std::string> names;
    if (!kind)
        return names;
    Registry& r = TheRegistry();
    std::lock_guard<std::mutex> hold(r.lock);
    for (const PluginType* type : r.types)
        if (SameText(type->Kind(), kind))
            names.push_back(type->Name());
    return names;
}

bool PluginBase::LoadModulePlugins() {
    using Entry = void (*)();
    // The symbol is looked up once per process; when it is missing, every call returns false.
    static const auto entry =
        reinterpret_cast<Entry>(platform::dynlib::program_symbol(kModulePluginExport));
    if (entry == nullptr)
        return false;
    // The plugins register themselves with this registry while they are
    // built, so the entry runs outside its lock.
    static std::once_flag once;
    // Concurrent callers block until the entry returns. Per std::call_once, an entry that throws
    // leaves the flag unset, so the next call runs it again.
    std::call_once(once, entry);
    return true;
}

}  // namespace Nimb

PluginTypeRef::PluginTypeRef(const char* kind, const char* name)
    : type_(Nimb::PluginBase::LookupPluginType(kind, name)) {}

PluginTypeRef::~PluginTypeRef() {
    if (type_)
        type_->ReleaseReference();
}
