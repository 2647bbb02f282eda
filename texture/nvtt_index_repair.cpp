// Repair of the colour index NVIDIA Texture Tools 2.0.8 leaves unset: our
// definitions of two of the library's functions, which its own calls reach.
#include "texture/nvtt_index_repair.h"

#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "platform/dynamic_library.h"

// The library's classes, declared only as far as the replaced members.
namespace squish {
class ColourSet {
public:
    void RemapIndices(const unsigned char* source, unsigned char* target) const;
};
class ColourFit {
public:
    void Compress(void* block);
};
}  // namespace squish

namespace {

constexpr const char* kLibrary = "libnvtt.so.2";
constexpr const char* kCompressName = "_ZN6squish9ColourFit8CompressEPv";
constexpr const char* kRemapName = "_ZNK6squish9ColourSet12RemapIndicesEPKhPh";
constexpr const char* kClusterFitVtableName = "_ZTVN6squish18WeightedClusterFitE";

// The checked build: size and FNV-1a hash of the code of the two fit
// functions that scatter only 15 indices (both use the layout below).
const struct {
    const char* name;
    size_t size;
    uint64_t hash;
} kCheckedCode[] = {
    {"_ZN6squish18WeightedClusterFit9Compress3EPv", 1420, 0x18fd45cc7f8a6970ull},
    {"_ZN6squish18WeightedClusterFit9Compress4EPv", 1675, 0x586743434997e50aull},
};

// In that build: a colour set starts with its count of distinct colours; a
// cluster fit holds its order (16 ints, colour numbers by position along
// the axis) at this offset.
constexpr size_t kFitOrderOffset = 0x170;
constexpr int kBlockColours = 16;
// A virtual table's address points past the offset-to-top and type slots.
constexpr size_t kVtableFirstSlot = 2 * sizeof(void*);

using CompressCall = void (*)(squish::ColourFit*, void*);
using RemapCall = void (*)(const squish::ColourSet*, const unsigned char*, unsigned char*);

struct Library {
    CompressCall compress = nullptr;
    RemapCall remap = nullptr;
    const void* clusterFitVtable = nullptr;
    bool checked = false;
};

uint64_t Fnv1a(const unsigned char* bytes, size_t size) {
    uint64_t h = 0xcbf29ce484222325ull;
    for (size_t i = 0; i < size; ++i)
        h = (h ^ bytes[i]) * 0x100000001b3ull;
    return h;
}

Library Load() {
    Library lib;
    // The library is already loaded (the program links it); this only finds
    // it, and its own definitions come before ours in a lookup through it.
    void* handle = platform::dynlib::open(kLibrary);
    if (!handle)
        return lib;
    lib.compress = reinterpret_cast<CompressCall>(platform::dynlib::symbol(handle, kCompressName));
    lib.remap = reinterpret_cast<RemapCall>(platform::dynlib::symbol(handle, kRemapName));
    const auto* vtable =
        static_cast<const char*>(platform::dynlib::symbol(handle, kClusterFitVtableName));
    lib.clusterFitVtable = vtable ? vtable + kVtableFirstSlot : nullptr;
    lib.checked = lib.clusterFitVtable != nullptr;
    for (const auto& code : kCheckedCode) {
        const auto* start =
            static_cast<const unsigned char*>(platform::dynlib::symbol(handle, code.name));
        lib.checked = lib.checked && start && platform::dynlib::symbol_size(start) == code.size &&
                      Fnv1a(start, code.size) == code.hash;
    }
    // The handle stays open: the library must outlive every call through it.
    return lib;
}

const Library& GetLibrary() {
    static const Library lib = Load();
    if (!lib.compress || !lib.remap)
        std::abort();  // the program is linked with the library; it cannot be missing
    return lib;
}

// The fit running on this thread, while one runs.
thread_local const void* t_fit = nullptr;

}  // namespace

namespace nvtt_index_repair {

bool Active() { return GetLibrary().checked; }

}  // namespace nvtt_index_repair

void squish::ColourFit::Compress(void* block) {
    const Library& lib = GetLibrary();
    const void* outer = t_fit;
    t_fit = this;
    lib.compress(this, block);
    t_fit = outer;
}

void squish::ColourSet::RemapIndices(const unsigned char* source, unsigned char* target) const {
    const Library& lib = GetLibrary();
    // Called from a cluster fit, `target` still holds the indices in the
    // fit's order; `source` should hold them in colour order.
    const void* fit = t_fit;
    int count = 0;
    if (lib.checked && fit)
        std::memcpy(&count, this, sizeof count);
    if (count != kBlockColours || *static_cast<const void* const*>(fit) != lib.clusterFitVtable) {
        lib.remap(this, source, target);
        return;
    }
    int order[kBlockColours];
    std::memcpy(order, static_cast<const char*>(fit) + kFitOrderOffset, sizeof order);
    unsigned char scattered[kBlockColours] = {};
    for (int i = 0; i < kBlockColours; ++i) {
        if (order[i] < 0 || order[i] >= kBlockColours) {
            lib.remap(this, source, target);
            return;
        }
        scattered[order[i]] = target[i];
    }
    lib.remap(this, scattered, target);
}
