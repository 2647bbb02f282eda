// Shared libraries loaded at run time.
#pragma once

#include <string>

namespace platform::dynlib {

// Loads a library; null on failure, with the loader's message in *error.
void* open(const std::string& path, std::string* error = nullptr);
// The address of a symbol, or null.
void* symbol(void* library, const char* name);
int close(void* library);

}  // namespace platform::dynlib
