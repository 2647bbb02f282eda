// Fuzzes every mesh reader through its resource type and the world-list
// loader with the same bytes:
//   - the whole input as "m.im", "m.pm" and "m.lm", each locked (loaded and
//     completed) and, when it loads, given an instance that is drawn;
//   - the input split at each "\n#file\n" line into a text LOD description
//     "car.lm.txt" and its level files "a.im", "b.im", "c.imtxt", "d.pm";
//   - the input as a world-list stream read by LoadItems and ReadFromStream
//     (with factories for the type codes "test" and "base", the second making
//     an item that no list can hold), saved and loaded again.
// What a definition holds and how many id slots a list has must stay within
// bounds set by the input's size.
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <string_view>
#include <vector>

#include "engine/display.h"
#include "engine/kernel/file.h"
#include "engine/material.h"
#include "engine/os.h"
#include "engine/resource.h"
#include "foundation/data/tbuffer.h"
#include "fuzz/mesh_fuzz_materials.h"
#include "mesh/mesh_resource.h"
#include "mesh/world_list.h"
#include "platform/file_system.h"

namespace {

constexpr uint32_t kTestType = 0x74657374;  // "test"
constexpr uint32_t kBaseType = 0x62617365;  // "base"

class FuzzItem : public Velmar::WorldListItem {
public:
    uint32_t GetTypeCode() const override { return kTestType; }
    uint32_t GetFlags() const override { return 0x25; }
    void LoadState(TStream& s) override { s.ReadString(text); }
    void SaveState(TStream& s) override { s.WriteString(text); }
    void ReadSecondaryState(TStream& s) override { s.ReadString(text); }
    void WriteSecondaryState(TStream& s) override { s.WriteString(text); }
    void ReadFromStream(TStream& s) override { s.ReadString(text); }
    void WriteToStream(TStream& s) override { s.WriteString(text); }
    std::string text;
};

class ItemFactory : public Velmar::WorldItemFactory {
public:
    ItemFactory() : WorldItemFactory(kTestType) {}
    Velmar::WorldBaseItem* Create(void*, TStream& stream) override {
        auto* item = new FuzzItem;
        item->LoadState(stream);
        return item;
    }
};

class BaseFactory : public Velmar::WorldItemFactory {
public:
    BaseFactory() : WorldItemFactory(kBaseType) {}
    Velmar::WorldBaseItem* Create(void*, TStream&) override { return new Velmar::WorldBaseItem; }
};

std::string folder;

void RemoveFolder() { std::filesystem::remove_all(folder); }

bool Prepare() {
    if (platform::fs::make_temp_directory("fuzz-mesh-readers-", folder) != 0)
        return false;
    std::atexit(RemoveFolder);
    // Held for the life of the process.
    (void)Velmar::RegisterMeshResourceTypes();
    new ItemFactory;
    new BaseFactory;
    return Nimb::File::Subst("fuzzmesh", (folder + "/").c_str(), true);
}

void WriteFile(const char* name, std::string_view bytes) {
    std::ofstream(folder + "/" + name, std::ios::binary | std::ios::trunc)
        .write(bytes.data(), std::streamsize(bytes.size()));
}

uint64_t ChunkBytes(const Velmar::ChunkArrayRef& chunks) {
    uint64_t held = 0;
    for (uint32_t i = 0; i < chunks.Count(); ++i)
        if (const Nimb::GeometryChunk* c = chunks.Get(i))
            held += uint64_t(c->GetMaxVertices()) * c->GetVertexSize() +
                    uint64_t(c->GetMaxIndices()) * 2 + uint64_t(c->GetNumFaceNormals()) * 12;
    return held;
}

// The bytes of chunk data a loaded resource holds.
uint64_t HeldBytes(Velmar::VelmarGeometryBaseResource& r) {
    if (auto* lod = dynamic_cast<Velmar::VelmarIndexedMeshLODResource*>(&r)) {
        uint64_t held = 0;
        if (lod->GetLODDefinition() != nullptr)
            for (const Velmar::LodLevel& level : *lod->GetLODDefinition()->GetLevels())
                held += ChunkBytes(level.chunks);
        return held;
    }
    return r.GetDefinition() ? ChunkBytes(r.GetDefinition()->GetChunks()) : 0;
}

// Locks the named resource and uses what it loaded; limit bounds its data.
void LoadResource(Nimb::ResourceDatabase& db, Nimb::RenderKernel& kernel, const char* name,
                  uint64_t limit) {
    Nimb::Resource* resource = db.GetOrCreate(Nimb::PString(name));
    auto* mesh = dynamic_cast<Velmar::VelmarGeometryBaseResource*>(resource);
    if (mesh == nullptr)
        abort();
    mesh->SetRenderKernel(&kernel);
    if (mesh->Lock() == 0) {
        if (HeldBytes(*mesh) > limit)
            abort();
        (void)mesh->IsAllLoaded();
        (void)mesh->LoadAll();
        (void)mesh->CalculateDataSize();
        if (auto instance = mesh->CreateMeshInstance()) {
            instance->Render(kernel.GetDisplay(), nullptr, Nimb::Matrix4());
            auto copy = instance->CreateInstance();
            copy->Render(kernel.GetDisplay(), nullptr, Nimb::Matrix4());
        }
        mesh->Unlock();
    }
    resource->Release();
}

void LoadWorldList(const uint8_t* data, size_t size) {
    TBuffer in(new Nimb::DynamicBuffer, true);
    in.WriteBytes(data, size);
    int owner = 0;
    Velmar::WorldList list(&owner, 3, 4);
    in.Rewind();
    list.LoadItems(in, true, 0x4);
    // Every id came from the input: a slot needs at least one record word.
    if (list.GetCount() > Velmar::WorldList::kMaxStreamId + 1)
        abort();
    in.Rewind();
    list.ReadFromStream(in);

    TBuffer out(new Nimb::DynamicBuffer, true);
    list.SaveItems(out, 0x4, 0x4);
    list.WriteToStream(out);
    out.Rewind();
    Velmar::WorldList back(&owner, 0, 4);
    back.LoadItems(out, true, 0x4);
    back.ReadFromStream(out);
    for (int32_t id = 0; id < list.GetCount(); ++id)
        if ((list.GetItem(id) == nullptr) != (back.GetItem(id) == nullptr))
            abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static const bool ready = Prepare();
    if (!ready)
        abort();
    const std::string_view bytes(reinterpret_cast<const char*>(data), size);

    Nimb::Display display;
    meshfuzz::Manager manager;
    Nimb::RenderKernel kernel(nullptr, 0);
    kernel.SetDisplay(&display);
    kernel.SetMaterialManager(&manager);
    Nimb::ResourceDatabase db(Nimb::PString("fuzzmesh"));
    // A vertex record is at least 32 bytes in a file and 48 in memory.
    const uint64_t limit = 2 * uint64_t(size) + 4096;

    WriteFile("m.im", bytes);
    WriteFile("m.pm", bytes);
    WriteFile("m.lm", bytes);
    for (const char* name : {"m.im", "m.pm", "m.lm"})
        LoadResource(db, kernel, name, limit);

    // The description and its level files.
    const char* names[] = {"car.lm.txt", "a.im", "b.im", "c.imtxt", "d.pm"};
    constexpr std::string_view kSeparator = "\n#file\n";
    std::string_view rest = bytes;
    for (const char* name : names) {
        const size_t cut = rest.find(kSeparator);
        WriteFile(name, rest.substr(0, cut));
        rest = cut == std::string_view::npos ? std::string_view()
                                             : rest.substr(cut + kSeparator.size());
    }
    LoadResource(db, kernel, "car.lm.txt", limit);

    LoadWorldList(data, size);
    return 0;
}
