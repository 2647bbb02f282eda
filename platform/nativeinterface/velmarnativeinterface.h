// velmarnativeinterface: the C interface through which a script host and its
// plugin libraries hand each other objects. Every object (context, string,
// array, graphics object, plugin library object) is named by a 32-bit handle
// (0: none) and counted: whoever receives a handle from a call holds one
// reference and gives it back with VNIRelease.
//
// A plugin is a shared library exporting
//     VNIHandle VNIEntryPoint(VNIContext* context);
// which answers the handle of its library object (VNIAllocLibrary), or 0 to
// refuse. The host then calls the library's "Init" function; scripts call
// the others by name through VNICallLibraryFunction. All functions are safe
// to call from any thread; a plugin's own functions run without the
// interface's lock held, so they may call back into the interface.
#pragma once

#include <stddef.h>
#include <stdint.h>

#if defined(__cplusplus)
extern "C" {
#endif

#define VNI_API __attribute__((visibility("default")))

typedef uint32_t VNIHandle;

// The interface version a host writes into its context.
#define VNI_VERSION 370

// Class codes of VNIGetObjectClass.
enum {
    VNIClassNone = 0,  // 0, or a handle that names no live object
    VNIClassContext = 1,
    VNIClassString = 2,
    VNIClassArray = 3,
    VNIClassGraphics = 4,
    VNIClassLibrary = 5,
};

typedef void* (*VNIAllocFunction)(size_t bytes);
typedef void (*VNIFreeFunction)(void* block);
typedef void (*VNIHostCallback)(void);

// One per script context, in memory from VNIAllocMem. The host fills the
// fields after VNIConstructContext; the context is itself a counted object
// (handle `self`) whose last release frees the memory.
typedef struct VNIContext {
    int32_t version;
    VNIHandle self;
    VNIHostCallback hostCallback;
    VNIHandle graphics;  // the shared graphics object, 0 until first asked for
    VNIHandle second;    // a second shared object, 0 when none
    void* reserved[2];
} VNIContext;

// A plugin's library function: the function's name and the argument object
// (0 when none, borrowed); answers an object the caller then owns, or 0.
typedef VNIHandle (*VNILibraryFunction)(void* data, const char* name, VNIHandle args);
// Called with the library's data when its last reference goes.
typedef void (*VNILibraryFree)(void* data);

typedef VNIHandle (*VNIEntryPointFunction)(VNIContext* context);

// Every block and object made afterwards comes from these (a null allocate
// callback restores malloc and free). Objects remember the free callback they
// were made with.
VNI_API void VNISetAllocator(VNIAllocFunction allocate, VNIFreeFunction release);
// A block of `bytes` bytes, or null. The tag is kept for diagnostics.
VNI_API void* VNIAllocMem(size_t bytes, uint32_t tag);
VNI_API void VNIFreeMem(void* block);

// Builds a context in memory from VNIAllocMem (at least sizeof(VNIContext)
// bytes) with one reference, its fields zeroed but `self`.
VNI_API VNIContext* VNIConstructContext(void* memory);

VNI_API VNIHandle VNIReference(VNIHandle object);
// 0 and stale handles are accepted and do nothing.
VNI_API void VNIRelease(VNIHandle object);

VNI_API VNIHandle VNIAllocGraphics(uint32_t flags);
// A copy of text; a null text makes a string whose text is null.
VNI_API VNIHandle VNIAllocString(const char* text);
// count empty elements.
VNI_API VNIHandle VNIAllocArray(uint32_t count);
// Stores object (the array takes its own reference) and releases what the
// element held; 0 clears it. False for a bad array or index.
VNI_API int VNISetArrayElement(VNIHandle array, uint32_t index, VNIHandle object);
// The element count; 0 for anything but an array.
VNI_API uint32_t VNIGetArrayCount(VNIHandle array);
// The element (borrowed: no reference added), 0 when empty or out of range.
VNI_API VNIHandle VNIGetArrayElement(VNIHandle array, uint32_t index);
// A plugin's library object over its function and data.
VNI_API VNIHandle VNIAllocLibrary(VNILibraryFunction function, void* data, VNILibraryFree release);
// Calls the function named by the string object `name` (borrowed) with the
// argument object (borrowed, 0 allowed); the result is the caller's. 0 for
// a bad library or name.
VNI_API VNIHandle VNICallLibraryFunction(VNIHandle library, VNIHandle name, VNIHandle args);

VNI_API int32_t VNIGetObjectClass(VNIHandle object);
// The string's text, valid while the object lives; null for a string made
// from a null text and for anything but a string.
VNI_API const char* VNIGetStringText(VNIHandle string);

// Objects alive now (leak checks).
VNI_API uint32_t VNIObjectCount(void);

#if defined(__cplusplus)
}
#endif
