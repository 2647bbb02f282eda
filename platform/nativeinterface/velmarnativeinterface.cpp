// velmarnativeinterface: the handle table and the counted objects behind it.
//
// Every block the interface hands out or keeps for an object starts with a
// 16-byte header holding the free callback it was allocated with, so a block
// goes back to its own allocator even after the host installed another one.
#include "platform/nativeinterface/velmarnativeinterface.h"

#include <cstdlib>
#include <cstring>
#include <mutex>
#include <new>
#include <unordered_map>
#include <vector>

// Hosts share this layout: version and self take 4 bytes each, the callback 8, the two handles 4
// each, and reserved 16. That makes 40 on a 64-bit target, so changing any field breaks existing
// hosts.
static_assert(sizeof(VNIContext) == 40, "hosts allocate 40 bytes for a context");

namespace {

// Only a function pointer is stored, but 16 bytes keep the payload as aligned as the block itself,
// up to 16.
constexpr std::size_t kBlockHeader = 16;

// One record serves every class. Only the fields of its cls are read, and refs starts at 1 for the
// reference the creating call hands out.
struct Object {
    int32_t cls = VNIClassNone;
    uint32_t refs = 1;
    // String.
    char* text = nullptr;
    // Array.
    VNIHandle* elements = nullptr;
    uint32_t count = 0;
    // Library.
    VNILibraryFunction function = nullptr;
    void* data = nullptr;
    VNILibraryFree release = nullptr;
    // Context.
    VNIContext* context = nullptr;
};

void* DefaultAlloc(std::size_t bytes) { return std::malloc(bytes); }
void DefaultFree(void* block) { std::free(block); }

// Guards everything below.
std::mutex g_lock;
VNIAllocFunction g_alloc = DefaultAlloc;
VNIFreeFunction g_free = DefaultFree;
// It is allocated and never deleted, so calls made during static destruction at exit still find
// the table.
std::unordered_map<VNIHandle, Object*>* g_objects = new std::unordered_map<VNIHandle, Object*>;
// Handles count up from 1.
VNIHandle g_next = 1;

void* AllocBlock(std::size_t bytes) {
    VNIAllocFunction alloc;
    VNIFreeFunction release;
    {
        std::lock_guard<std::mutex> guard(g_lock);
        alloc = g_alloc;
        release = g_free;
    }
    // This stops bytes + kBlockHeader from wrapping round to a tiny request.
    if (bytes > SIZE_MAX - kBlockHeader)
        return nullptr;
    // Both callbacks were read together under the lock, so the saved free function always matches
    // the allocator that made the block, even while VNISetAllocator runs on another thread.
    auto* block = static_cast<unsigned char*>(alloc(bytes + kBlockHeader));
    if (!block)
        return nullptr;
    std::memcpy(block, &release, sizeof release);
    return block + kBlockHeader;
}

void FreeBlock(void* p) {
    if (!p)
        return;
    // Steps back over the header to the address the allocator returned, then frees it with the
    // function saved there rather than the current g_free.
    unsigned char* block = static_cast<unsigned char*>(p) - kBlockHeader;
    VNIFreeFunction release;
    std::memcpy(&release, block, sizeof release);
    release(block);
}

// Enters a new object in the table; 0 (and the object freed) when there is
// no memory.
VNIHandle Enter(Object* object) {
    std::lock_guard<std::mutex> guard(g_lock);
    // Skips 0 and any handle still live, which matters only once g_next has wrapped past
    // UINT32_MAX.
    while (g_next == 0 || g_objects->count(g_next))
        ++g_next;
    const VNIHandle h = g_next++;
    g_objects->emplace(h, object);
    return h;
}

Object* NewObject(int32_t cls) {
    void* memory = AllocBlock(sizeof(Object));
    if (!memory)
        return nullptr;
    // The record is built in place. Destroy undoes this with an explicit destructor call before
    // FreeBlock.
    auto* object = new (memory) Object;
    object->cls = cls;
    return object;
}

// Frees an object whose last reference went, and the elements it held.
// Arrays of arrays are taken apart with a work list, not by recursion.
void Destroy(Object* first) {
    // Each element's reference is dropped under the lock. An element that reaches zero is unlinked
    // there and queued, so it is destroyed exactly once, and nested arrays grow this list rather
    // than the call stack.
    std::vector<Object*> pending{first};
    while (!pending.empty()) {
        Object* object = pending.back();
        pending.pop_back();
        switch (object->cls) {
        case VNIClassArray:
            for (uint32_t i = 0; i < object->count; ++i) {
                const VNIHandle h = object->elements[i];
                if (!h)
                    continue;
                // The lock covers one element at a time and is released before anything is freed,
                // so free callbacks run without it.
                std::lock_guard<std::mutex> guard(g_lock);
                auto it = g_objects->find(h);
                if (it != g_objects->end() && --it->second->refs == 0) {
                    pending.push_back(it->second);
                    g_objects->erase(it);
                }
            }
            FreeBlock(object->elements);
            break;
        case VNIClassString:
            FreeBlock(object->text);
            break;
        case VNIClassLibrary:
            // The plugin's release runs outside the lock, so it may call back into the interface.
            if (object->release)
                object->release(object->data);
            break;
        case VNIClassContext:
            // The context's memory is the VNIAllocMem block the host passed in, so FreeBlock finds
            // its header.
            FreeBlock(object->context);
            break;
        default:
            break;
        }
        object->~Object();
        FreeBlock(object);
    }
}

// Runs f on the live object of h under the lock; false when there is none.
template <typename F>
bool WithObject(VNIHandle h, F f) {
    std::lock_guard<std::mutex> guard(g_lock);
    auto it = g_objects->find(h);
    if (it == g_objects->end())
        return false;
    // f runs with the lock held, so it must not call anything that takes the lock.
    f(*it->second);
    return true;
}

}  // namespace

extern "C" {

void VNISetAllocator(VNIAllocFunction allocate, VNIFreeFunction release) {
    std::lock_guard<std::mutex> guard(g_lock);
    // Both callbacks or neither: with only one given, malloc and free are used for both.
    g_alloc = allocate && release ? allocate : DefaultAlloc;
    g_free = allocate && release ? release : DefaultFree;
}

void* VNIAllocMem(size_t bytes, uint32_t) { return AllocBlock(bytes); }

void VNIFreeMem(void* block) { FreeBlock(block); }

// Two blocks are involved: the record from AllocBlock and the host's context memory, which the
// record takes over. The context's last VNIRelease frees both.
VNIContext* VNIConstructContext(void* memory) {
    if (!memory)
        return nullptr;
    Object* object = NewObject(VNIClassContext);
    if (!object)
        return nullptr;
    // Value-initialised, so every field is zero until self is set below.
    auto* context = new (memory) VNIContext{};
    object->context = context;
    context->self = Enter(object);
    return context;
}

VNIHandle VNIReference(VNIHandle object) {
    // The argument is returned whether or not it names a live object; a stale handle gains no
    // reference.
    WithObject(object, [](Object& o) { ++o.refs; });
    return object;
}

void VNIRelease(VNIHandle object) {
    Object* dead = nullptr;
    {
        std::lock_guard<std::mutex> guard(g_lock);
        // The decrement and the unlink happen under one lock, so two racing releases cannot both
        // destroy the object. Destroy then runs unlocked, because it takes the lock itself and
        // calls plugin code.
        auto it = g_objects->find(object);
        if (it == g_objects->end() || --it->second->refs > 0)
            return;
        dead = it->second;
        g_objects->erase(it);
    }
    Destroy(dead);
}

// The flags are not read, and a graphics object carries no data of its own.
VNIHandle VNIAllocGraphics(uint32_t) {
    Object* object = NewObject(VNIClassGraphics);
    return object ? Enter(object) : 0;
}

VNIHandle VNIAllocString(const char* text) {
    Object* object = NewObject(VNIClassString);
    if (!object)
        return 0;
    if (text) {
        // The +1 copies the terminating zero, so "abc" takes a 4-byte block.
        const std::size_t n = std::strlen(text) + 1;
        object->text = static_cast<char*>(AllocBlock(n));
        if (!object->text) {
            // text is still null here, so Destroy frees only the record.
            Destroy(object);
            return 0;
        }
        std::memcpy(object->text, text, n);
    }
    return Enter(object);
}

VNIHandle VNIAllocArray(uint32_t count) {
    Object* object = NewObject(VNIClassArray);
    if (!object)
        return 0;
    if (count) {
        // std::size_t{count} widens the value before multiplying, so a 64-bit size cannot wrap. A
        // count of 1000 asks for 4000 bytes.
        object->elements =
            static_cast<VNIHandle*>(AllocBlock(std::size_t{count} * sizeof(VNIHandle)));
        if (!object->elements) {
            Destroy(object);
            return 0;
        }
        // Every slot starts as 0, the empty element that Destroy and VNIRelease skip.
        std::memset(object->elements, 0, count * sizeof(VNIHandle));
        object->count = count;
    }
    return Enter(object);
}

int VNISetArrayElement(VNIHandle array, uint32_t index, VNIHandle object) {
    VNIHandle old = 0;
    bool stored = false;
    {
        std::lock_guard<std::mutex> guard(g_lock);
        auto it = g_objects->find(array);
        if (it == g_objects->end() || it->second->cls != VNIClassArray ||
            index >= it->second->count)
            return 0;
        auto element = g_objects->find(object);
        // A nonzero object must be live; 0 clears the slot. The new element's count rises before
        // the old one is released, so storing the handle already in the slot keeps it alive.
        if (object && element == g_objects->end())
            return 0;
        if (object)
            ++element->second->refs;
        old = it->second->elements[index];
        it->second->elements[index] = object;
        stored = true;
    }
    // The old element is released after the lock is dropped, because VNIRelease takes the lock
    // again and may destroy a whole tree. VNIRelease(0) does nothing.
    VNIRelease(old);
    return stored ? 1 : 0;
}

uint32_t VNIGetArrayCount(VNIHandle array) {
    uint32_t count = 0;
    WithObject(array, [&](Object& o) { count = o.cls == VNIClassArray ? o.count : 0; });
    return count;
}

// No reference is added, so the handle stays valid only while the array holds it.
VNIHandle VNIGetArrayElement(VNIHandle array, uint32_t index) {
    VNIHandle element = 0;
    WithObject(array, [&](Object& o) {
        if (o.cls == VNIClassArray && index < o.count)
            element = o.elements[index];
    });
    return element;
}

VNIHandle VNIAllocLibrary(VNILibraryFunction function, void* data, VNILibraryFree release) {
    // A library without a function is refused; data and release may be null.
    if (!function)
        return 0;
    Object* object = NewObject(VNIClassLibrary);
    if (!object)
        return 0;
    object->function = function;
    object->data = data;
    object->release = release;
    return Enter(object);
}

VNIHandle VNICallLibraryFunction(VNIHandle library, VNIHandle name, VNIHandle args) {
    VNILibraryFunction function = nullptr;
    void* data = nullptr;
    {
        std::lock_guard<std::mutex> guard(g_lock);
        auto lib = g_objects->find(library);
        auto text = g_objects->find(name);
        if (lib == g_objects->end() || lib->second->cls != VNIClassLibrary ||
            text == g_objects->end() || text->second->cls != VNIClassString || !text->second->text)
            return 0;
        function = lib->second->function;
        data = lib->second->data;
        // Both stay alive through the call, which runs without the lock.
        ++lib->second->refs;
        ++text->second->refs;
    }
    // The text pointer stays valid through the call because the extra reference keeps the string
    // alive until the release below.
    const VNIHandle result = function(data, VNIGetStringText(name), args);
    // If the caller dropped its own references during the call, these releases destroy the
    // objects.
    VNIRelease(name);
    VNIRelease(library);
    return result;
}

int32_t VNIGetObjectClass(VNIHandle object) {
    int32_t cls = VNIClassNone;
    // Gives VNIClassNone for 0 and for any handle missing from the table.
    WithObject(object, [&](Object& o) { cls = o.cls; });
    return cls;
}

const char* VNIGetStringText(VNIHandle string) {
    const char* text = nullptr;
    WithObject(string, [&](Object& o) { text = o.cls == VNIClassString ? o.text : nullptr; });
    return text;
}

uint32_t VNIObjectCount(void) {
    std::lock_guard<std::mutex> guard(g_lock);
    // Counts table entries, so each context, string, array, graphics and library object counts
    // once.
    return static_cast<uint32_t>(g_objects->size());
}

}  // extern "C"
