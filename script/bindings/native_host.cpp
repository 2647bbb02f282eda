// The host side of the native interface: allocator, native contexts, the
// shared graphics object and the plugin loader.
#include "script/bindings/native_host.h"

#include <new>
#include <optional>

#include "assetdb/install_paths.h"
#include "engine/kernel/alloc.h"
#include "engine/kernel/dynamic_library.h"
#include "engine/kernel/sync.h"
#include "foundation/diagnostics/log.h"
#include "platform/file_system.h"

namespace {

constexpr std::size_t kContextBytes = 40;
constexpr std::uint32_t kAllocTag = 0x3F3F3F3F;
constexpr std::size_t kMaxPluginName = 64;

// Serialises plugin loading (entry point and "Init" included) and the
// contexts' shared object handles.
Nimb::CriticalSection& NativeInterfaceLock() {
    static auto* lock = new Nimb::CriticalSection;
    return *lock;
}

// The plugins loaded so far: they stay loaded, since their library objects
// run their code until the last reference goes.
std::vector<Nimb::DynamicLibrary*>& LoadedPlugins() {
    static auto* plugins = new std::vector<Nimb::DynamicLibrary*>;
    return *plugins;
}

void DoNothing() {}

// A name from asset content as a log line may show it: at most a plain
// name's length, control characters as '?', so that it stays one line.
std::string Shown(const char* name) {
    std::string shown(name ? name : "");
    if (shown.size() > kMaxPluginName)
        shown.resize(kMaxPluginName);
    for (char& c : shown)
        if (static_cast<unsigned char>(c) < 0x20 || c == 0x7F)
            c = '?';
    return shown;
}

// The real file of the plugin, or nothing when it is missing or cannot be
// read; refused (with a log line) when it lies outside the plugin folder.
std::optional<std::string> PluginFile(const char* name) {
    const std::string folder = GetPluginFolderPath().c_str();
    if (folder.empty())
        return std::nullopt;
    const std::string path = folder + "/" + name + ".so";
    const std::optional<std::string> file = platform::fs::canonical(path);
    const std::optional<std::string> root = platform::fs::canonical(folder);
    if (!file || !root || !platform::fs::is_file(*file))
        return std::nullopt;
    if (!platform::fs::is_inside(*root, *file)) {
        VelmarLog("LoadNativeLibrary> plugin '%s' lies outside the plugin folder", name);
        return std::nullopt;
    }
    const int fd = platform::fs::open(*file, platform::fs::kRead);
    if (fd < 0)
        return std::nullopt;
    (void)platform::fs::close(fd);
    return file;
}

}  // namespace

void* NativeInterfaceAlloc(std::size_t bytes) {
    try {
        return Nimb::Alloc::New(bytes);
    } catch (const std::bad_alloc&) {
        return nullptr;
    }
}

void NativeInterfaceFree(void* block) { Nimb::Alloc::Delete(block); }

VNIContext* InitNativeContext(void* memory) {
    VNIContext* context = VNIConstructContext(memory);
    if (!context)
        return nullptr;
    context->version = VNI_VERSION;
    context->hostCallback = DoNothing;
    context->graphics = 0;
    context->second = 0;
    return context;
}

VNIContext* NewNativeContext() {
    VNISetAllocator(NativeInterfaceAlloc, NativeInterfaceFree);
    void* memory = VNIAllocMem(kContextBytes, kAllocTag);
    if (!memory)
        return nullptr;
    VNIContext* context = InitNativeContext(memory);
    if (!context)
        VNIFreeMem(memory);
    return context;
}

void DeleteNativeContext(VNIContext* context) {
    if (!context)
        return;
    ReleaseNativeContextObjects(context);
    VNIRelease(context->self);
}

VNIHandle NativeGraphics(VNIContext* context) {
    Nimb::SingleLock lock(&NativeInterfaceLock(), true);
    if (!context->graphics)
        context->graphics = VNIAllocGraphics(0);
    return VNIReference(context->graphics);
}

void ReleaseNativeContextObjects(VNIContext* context) {
    Nimb::SingleLock lock(&NativeInterfaceLock(), true);
    VNIRelease(context->second);
    VNIRelease(context->graphics);
    context->second = 0;
    context->graphics = 0;
}

bool IsPlainPluginName(std::string_view name) {
    if (name.empty() || name.size() > kMaxPluginName)
        return false;
    for (char c : name) {
        const bool plain = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') ||
                           (c >= '0' && c <= '9') || c == '-' || c == '_';
        if (!plain)
            return false;
    }
    return true;
}

VNIHandle LoadNativeLibrary(VNIContext* context, const char* name) {
    Nimb::SingleLock lock(&NativeInterfaceLock(), true);
    if (!name || !IsPlainPluginName(name)) {
        VelmarLog("LoadNativeLibrary> refused plugin name '%s'", Shown(name).c_str());
        return 0;
    }
    const std::optional<std::string> file = PluginFile(name);
    if (!file)
        return 0;
    Nimb::DynamicLibrary* library = Nimb::DynamicLibrary::Load(file->c_str());
    if (!library)
        return 0;
    auto entry = reinterpret_cast<VNIEntryPointFunction>(library->GetSymbol("VNIEntryPoint"));
    const VNIHandle object = entry ? entry(context) : 0;
    if (!object) {
        library->Release();
        return 0;
    }
    LoadedPlugins().push_back(library);
    const VNIHandle init = VNIAllocString("Init");
    VNIRelease(VNICallLibraryFunction(object, init, 0));
    VNIRelease(init);
    return object;
}

bool CallNativeStringFunction(VNIHandle library, const char* name,
                              const std::vector<const char*>& args, std::string* out) {
    const VNIHandle array = VNIAllocArray(static_cast<std::uint32_t>(args.size()));
    for (std::size_t i = 0; i < args.size(); ++i) {
        const VNIHandle text = VNIAllocString(args[i]);
        (void)VNISetArrayElement(array, static_cast<std::uint32_t>(i), text);
        VNIRelease(text);
    }
    const VNIHandle function = VNIAllocString(name);
    const VNIHandle result = VNICallLibraryFunction(library, function, array);
    VNIRelease(function);
    VNIRelease(array);
    const bool isString = result && VNIGetObjectClass(result) == VNIClassString;
    if (isString) {
        const char* text = VNIGetStringText(result);
        *out = text ? text : "";
    }
    VNIRelease(result);
    return isString;
}
