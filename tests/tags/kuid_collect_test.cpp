// KUIDs collected from tag trees and KUID tables built from lists.
#include <gtest/gtest.h>

#include <vector>

#include "tags/kuid_collect.h"

namespace {

// Copies the list in iteration order, so tests can compare both contents and order with a single
// vector comparison.
std::vector<KUID> Items(const KUIDList& list) {
    std::vector<KUID> out;
    for (auto it = list.Begin(); !it.IsEnd(); it.Next())
        out.push_back(*it);
    return out;
}

}  // namespace

// The null KUID in the middle is skipped and uses no index: the table keys are "0" and "1", not
// "0" and "2". An empty list still gives a non-null container that holds no tags.
TEST(KUIDCollectTest, TablesSkipNullWithoutUsingANumber) {
    KUIDList list;
    list.PushBack(KUID(1, 2, 0));
    list.PushBack(NULL_KUID);
    list.PushBack(KUID(3, 4, 5));
    Soup table;
    KUIDListToSoup(list, table);
    ASSERT_EQ(table.CountTags(), 2u);
    EXPECT_EQ(table.GetNamedKUID(TagName::Intern("0"), NULL_KUID), KUID(1, 2, 0));
    EXPECT_EQ(table.GetNamedKUID(TagName::Intern("1"), NULL_KUID), KUID(3, 4, 5));

    KUIDList back;
    CollectKUIDs(table, back);
    // The second collect into the same list adds nothing, so each KUID appears once however many
    // times it is met.
    CollectKUIDs(table, back);
    EXPECT_EQ(Items(back), (std::vector<KUID>{KUID(1, 2, 0), KUID(3, 4, 5)}));

    KUIDList none;
    Soup empty;
    KUIDListToSoup(none, empty);
    EXPECT_FALSE(empty.IsNull());
    EXPECT_EQ(empty.CountTags(), 0u);
}

// Covers KUID tags and texts written in the strict kuid form, at any depth. "kuid 1 2" does not
// count, the int tag is ignored, and the repeated KUID(10,20,0) in the inner soup is listed once,
// at its first place.
TEST(KUIDCollectTest, DeepWalkFindsKUIDTagsAndStrictTexts) {
    Soup config, meshes, inner;
    config.EnsureContainer();
    meshes.EnsureContainer();
    inner.EnsureContainer();
    config.SetNamedKUID(TagName::Intern("kuid"), KUID(10, 20, 0));
    config.SetNamedText(TagName::Intern("kind"), "traincar");
    config.SetNamedText(TagName::Intern("loose"), "kuid 1 2");  // not a strict form
    inner.SetNamedText(TagName::Intern("texture"), "<kuid2:30:40:1>");
    inner.SetNamedKUID(TagName::Intern("again"), KUID(10, 20, 0));
    meshes.SetNamedSoup(TagName::Intern("default"), inner);
    config.SetNamedSoup(TagName::Intern("mesh-table"), meshes);
    config.SetNamedInt(TagName::Intern("number"), 7);

    KUIDList list;
    CollectKUIDsDeep(config, list);
    EXPECT_EQ(Items(list), (std::vector<KUID>{KUID(10, 20, 0), KUID(30, 40, 1)}));
}
