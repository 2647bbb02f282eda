// The host side of the native interface: the allocator the interface draws
// on, one native context per script context with its shared graphics object,
// and the loading of plugin libraries by name from the install's
// "bin/plugins" folder ("<name>.so", entered through "VNIEntryPoint", then
// initialised by its "Init" function). A loaded plugin stays loaded for the
// rest of the process.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

#include "platform/nativeinterface/velmarnativeinterface.h"

// The allocation callbacks given to VNISetAllocator (engine allocator);
// NativeInterfaceAlloc answers null when there is no memory.
void* NativeInterfaceAlloc(std::size_t bytes);
void NativeInterfaceFree(void* block);

// Builds a context in memory (from VNIAllocMem) and sets its host fields.
VNIContext* InitNativeContext(void* memory);
// The script context's part: installs the allocator, allocates the context
// and builds it; null when there is no memory.
VNIContext* NewNativeContext();
// Releases the context's shared objects, then its own reference. Null is
// accepted.
void DeleteNativeContext(VNIContext* context);

// The context's graphics object (made on first request), with one reference
// for the caller.
VNIHandle NativeGraphics(VNIContext* context);
// Releases the context's shared objects and clears them.
void ReleaseNativeContextObjects(VNIContext* context);

// A name that may name a plugin: 1 to 64 letters, digits, '-' and '_'.
bool IsPlainPluginName(std::string_view name);
// Loads the plugin `name` for the context and calls its "Init"; the handle
// of its library object (one reference for the caller), or 0. A file that is
// missing, unreadable, does not load, lacks the entry point or whose entry
// point refuses gives 0 silently; a name that is not plain, or a file whose
// real location is not inside the plugin folder, gives 0 and one log line.
VNIHandle LoadNativeLibrary(VNIContext* context, const char* name);

// Calls the function `name` of a plugin library object with an array of
// strings (a null entry makes a string without text). True, with the text
// in *out ("" for a string without text), when the answer is a string;
// false for no answer or one of another class.
bool CallNativeStringFunction(VNIHandle library, const char* name,
                              const std::vector<const char*>& args, std::string* out);
