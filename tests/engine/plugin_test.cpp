// The plugin registry: lookup by kind and name, references, and the holder
// that start-up keeps for the bitmap type.
#include <gtest/gtest.h>

#include "engine/plugin.h"

TEST(PluginRegistry, LookupAndReferences) {
    // The engine's own bitmap type; names and kinds match in any case.
    Nimb::PluginType* bmp =
        Nimb::PluginBase::LookupPluginType("4c414e80-bbda-11d4-9ad7-0001025364b8", "BMP");
    ASSERT_NE(bmp, nullptr);
    EXPECT_EQ(bmp->Name(), "bmp");
    const int32_t held = bmp->ReferenceCount();
    {
        PluginTypeRef ref(Nimb::kResourceTypeKind, "bmp");
        EXPECT_EQ(ref.Get(), bmp);
        EXPECT_EQ(bmp->ReferenceCount(), held + 1);
    }
    EXPECT_EQ(bmp->ReferenceCount(), held);
    bmp->ReleaseReference();

    EXPECT_EQ(Nimb::PluginBase::LookupPluginType(Nimb::kResourceTypeKind, "nosuchtype"), nullptr);
    EXPECT_EQ(Nimb::PluginBase::LookupPluginType("other-kind", "bmp"), nullptr);
    PluginTypeRef none(Nimb::kResourceTypeKind, "nosuchtype");
    EXPECT_EQ(none.Get(), nullptr);

    // A type is registered by its construction and leaves with its last
    // reference.
    auto* mine =
        new Nimb::PluginType(Nimb::kResourceTypeKind, "im", "B9E68EA1-56A3-4a6d-9D5D-C5C020F944E6");
    Nimb::PluginType* found = Nimb::PluginBase::LookupPluginType(Nimb::kResourceTypeKind, "im");
    EXPECT_EQ(found, mine);
    found->ReleaseReference();
    mine->ReleaseReference();
    EXPECT_EQ(Nimb::PluginBase::LookupPluginType(Nimb::kResourceTypeKind, "im"), nullptr);
}
