// Resource types: registration by extension and identifier, lookups by name
// (the longest extension), and plugins of the same kind that are no resource
// types.
#include <gtest/gtest.h>

#include "engine/resource_type.h"

namespace {

class Thing : public Nimb::Resource {
public:
    using Nimb::Resource::Resource;
    uint64_t extra = 0;
};

}  // namespace

TEST(ResourceTypes, RegisterFindAndCreate) {
    const Nimb::UId base(Nimb::kResourceTypeKind);
    const Nimb::UId id("11111111-2222-3333-4444-555555555555");
    auto* txt = new Nimb::ResourceType<Nimb::Resource>(
        "txt", Nimb::UId("11111111-2222-3333-4444-000000000000"), base);
    auto* thing = new Nimb::ResourceType<Thing>("thing.txt", id, base);

    struct Row {
        const char* name;
        Nimb::ResourceTypeBase* type;
    } rows[] = {{"a/b.thing.txt", thing}, {"dir.thing.txt/b.txt", txt}, {"B.THING.TXT", thing},
                {"x.other", nullptr},     {"a.bmp", nullptr},           {"thing", nullptr}};
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        Nimb::ResourceTypeBase* found = Nimb::ResourceTypeBase::FindForName(row.name);
        EXPECT_EQ(found, row.type);
        if (found)
            found->ReleaseReference();
    }
    // The engine's bitmap plugin shares the kind but makes no resources; the
    // lookup gives its reference back.
    Nimb::PluginType* bmp = Nimb::PluginBase::LookupPluginType(Nimb::kResourceTypeKind, "bmp");
    ASSERT_NE(bmp, nullptr);
    const int32_t held = bmp->ReferenceCount();
    EXPECT_EQ(Nimb::ResourceTypeBase::FindByExtension("bmp"), nullptr);
    EXPECT_EQ(bmp->ReferenceCount(), held);
    bmp->ReleaseReference();

    Nimb::ResourceTypeBase* byId = Nimb::ResourceTypeBase::FindById(id);
    EXPECT_EQ(byId, thing);
    byId->ReleaseReference();
    EXPECT_EQ(thing->GetObjectSize(), sizeof(Thing));
    Nimb::Resource* made = thing->Create(Nimb::PString("a.thing.txt"), nullptr);
    ASSERT_NE(dynamic_cast<Thing*>(made), nullptr);
    EXPECT_EQ(made->GetName(), Nimb::PString("a.thing.txt"));
    made->Release();

    thing->ReleaseReference();
    txt->ReleaseReference();
    EXPECT_EQ(Nimb::ResourceTypeBase::FindForName("a.thing.txt"), nullptr);
}
