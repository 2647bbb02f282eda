// Shared libraries over dlopen.
#include "platform/dynamic_library.h"

#include <dlfcn.h>

namespace platform::dynlib {

void* open(const std::string& path, std::string* error) {
    dlerror();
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

int close(void* library) { return library && dlclose(library) == 0 ? 0 : -1; }

}  // namespace platform::dynlib
