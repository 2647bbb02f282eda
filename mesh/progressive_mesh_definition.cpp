// VelmarProgressiveMeshDefinition: the "pm" load and the "PMIN" reader.
#include "mesh/progressive_mesh_definition.h"

#include <string>
#include <vector>

namespace Velmar {

namespace {

// The part of path after its last "/" or "\".
const char* BareName(const char* path) {
    const char* bare = path;
    for (const char* p = path; *p; ++p)
        if (*p == '/' || *p == '\\')
            bare = p + 1;
    return bare;
}

// Reads count words; false when they are not all there.
bool ReadWords(Nimb::MemoryFile& file, std::vector<uint32_t>& out, uint32_t count) {
    out.resize(count);
    for (uint32_t& w : out)
        if (!file.ReadU32(w))
            return false;
    return true;
}

// Each owner's count (word `field` of its record) claims the next run of the
// level below; false when the runs reach past that level.
bool Link(const std::vector<uint32_t>& owners, uint32_t stride, uint32_t field, uint64_t below) {
    uint64_t next = 0;
    for (std::size_t i = field; i < owners.size(); i += stride) {
        next += owners[i];
        if (next > below)
            return false;
    }
    return true;
}

}  // namespace

int VelmarProgressiveMeshDefinition::Load(Nimb::Display* display, Nimb::MaterialManager* manager,
                                          Nimb::Resource* resource, const char* resourceName,
                                          uint32_t defaultColor) {
    if (manager == nullptr)
        return kMeshMissingArgument;
    const char* name = resourceName ? resourceName : "";
    std::string path = name;
    if (resource != nullptr && resource->GetDatabase() != nullptr)
        path = resource->GetDatabase()->GetFileName(name).Text();
    if (!File().HasData() && File().Open(path.c_str()) != 0)
        return kMeshNoData;

    uint64_t end = 0;
    if (int result = LoadHeaderAndChunks(display, manager, resource, defaultColor, false, 0, end))
        return result;
    // One pass reads a well-formed trailer; a pass that fails or reads
    // nothing ends the loop, and the position check below then fails.
    while (File().Position() < end) {
        const std::size_t before = File().Position();
        if (File().Remaining() > 0)
            (void)ReadInfluences();
        if (File().Remaining() > 0)
            (void)ReadAttachments();
        if (File().Remaining() > 0 && ReadProgressiveInfo() != kMeshOk)
            break;
        if (File().Position() == before)
            break;
    }
    SumTotals();
    if (File().Position() != end || File().Overran())
        return kMeshBadData;
    SetName(BareName(path.c_str()));
    Finish(false);
    File().Close();
    return kMeshOk;
}

int VelmarProgressiveMeshDefinition::ReadProgressiveInfo() {
    Nimb::MemoryFile& file = File();
    const std::size_t start = file.Position();
    uint32_t tag = 0, size = 0, version = 0;
    if (!file.ReadTag(tag) || tag != kTagPMIN) {
        file.Seek(start);
        return kMeshBadData;
    }
    if (!file.ReadU32(size) || !file.ReadU32(version))
        return kMeshBadData;
    if (version != 101)
        return kMeshBadVersion;
    uint32_t a = 0, b = 0, c = 0, d = 0;
    if (!file.ReadU32(a) || !file.ReadU32(b) || !file.ReadU32(c) || !file.ReadU32(d))
        return kMeshBadData;
    // The tables must be there before any of them is allocated.
    const uint64_t bytes = 4 * uint64_t(a) + 16 * uint64_t(b) + 8 * uint64_t(c) + 4 * uint64_t(d);
    if (bytes > file.Remaining()) {
        file.MarkOverrun();
        return kMeshBadData;
    }
    std::vector<uint32_t> values, records, groups, tops;
    if (!ReadWords(file, values, a) || !ReadWords(file, records, 4 * b) ||
        !ReadWords(file, groups, 2 * c) || !ReadWords(file, tops, d))
        return kMeshBadData;
    if (!Link(records, 4, 3, a) || !Link(groups, 2, 1, b) || !Link(tops, 1, 0, c))
        return kMeshBadData;
    return kMeshOk;
}

}  // namespace Velmar
