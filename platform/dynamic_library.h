// Shared libraries loaded at run time.
#pragma once

#include <cstddef>
#include <string>

// Marks a function that the program exports by name to whoever loads it.
#define PLATFORM_EXPORT __attribute__((visibility("default")))

namespace platform::dynlib {

// Loads a library; null on failure, with the loader's message in *error.
void* open(const std::string& path, std::string* error = nullptr);
// The address of a symbol, or null.
void* symbol(void* library, const char* name);
// The address of a symbol that the running program exports (its dynamic
// symbol table, then the libraries it was started with), or null.
void* program_symbol(const char* name);
int close(void* library);
// The size in bytes of the symbol that starts at `address` in a loaded
// library (a function's code, an object's bytes); 0 when unknown.
size_t symbol_size(const void* address);

}  // namespace platform::dynlib
