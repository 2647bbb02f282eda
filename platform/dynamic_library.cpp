// Shared libraries over dlopen.
#include "platform/dynamic_library.h"

#include <dlfcn.h>
#include <link.h>

namespace platform::dynlib {

void* open(const std::string& path, std::string* error) {
    // Clears any earlier message, so the dlerror read after a failed dlopen belongs to this call.
    dlerror();
    // RTLD_NOW binds every symbol at load, so a missing one fails here rather than at its first
    // call; RTLD_LOCAL keeps the library's symbols out of lookups for libraries loaded later.
    void* h = dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (!h && error) {
        const char* e = dlerror();
        *error = e ? e : "unknown loader failure";
    }
    return h;
}

void* symbol(void* library, const char* name) {
    if (!library || !name)
        return nullptr;
    return dlsym(library, name);
}

void* program_symbol(const char* name) {
    if (!name)
        return nullptr;
    // The program's own handle stays valid for the life of the process.
    static void* const program = dlopen(nullptr, RTLD_NOW);
    return program ? dlsym(program, name) : nullptr;
}

int close(void* library) { return library && dlclose(library) == 0 ? 0 : -1; }

size_t symbol_size(const void* address) {
    Dl_info info;
    void* entry = nullptr;
    // A size is returned only when address is the exact start of a symbol; an address inside a
    // function, or one with no symbol entry, gives 0.
    if (!address || !dladdr1(address, &info, &entry, RTLD_DL_SYMENT) || !entry ||
        info.dli_saddr != address)
        return 0;
    return size_t(static_cast<const ElfW(Sym)*>(entry)->st_size);
}

}  // namespace platform::dynlib
