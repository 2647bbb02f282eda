// Tag tree: containers, data tags, the empty chunk and deep copy.
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "tags/tag_tree.h"

namespace {

TagName N(const char* s) { return TagName::Intern(s); }

Ref<OCSChunk> IntTag(int32_t v) { return TDBDataTag::Create(TagInt, OCSRawData::MakeCopy(4, &v)); }

std::string Names(const OCSChunk& c) {
    std::string s;
    TagEntryList all;
    c.GetAllTags(all);
    for (auto& [name, tag] : all)
        s += std::string(name.View()) + " ";
    return s;
}

// The bytes of the names and values below tag, as a writer meets them; a
// container's own bytes are not counted.
uint64_t TagTreeBytes(const OCSChunk& tag, uint64_t cap) {
    return TagTreeWeight(tag, cap, [](const TagEntry& entry) -> uint64_t {
        const Ref<OCSChunk>& child = entry.second;
        return entry.first.size() +
               (child && child->GetType() != TagContainer ? child->GetDataSize() : 0);
    });
}

}  // namespace

TEST(TagTree, EmptyChunkAnswersEveryLookup) {
    auto root = TDBContainerTag::Create();
    Ref<OCSChunk> missing = root->GetTag(N("absent"));
    EXPECT_TRUE(IsEmptyChunk(missing.get()));
    EXPECT_EQ(missing->GetType(), TagNull);
    EXPECT_EQ(missing->GetTagCount(), 0u);
    EXPECT_TRUE(IsEmptyChunk(missing->GetTag(N("x")).get()));
    TagName name = N("set");
    Ref<OCSChunk> tag;
    EXPECT_FALSE(missing->GetTagAt(0, name, tag));
    EXPECT_TRUE(name.empty());
    EXPECT_TRUE(IsEmptyChunk(tag.get()));
    EXPECT_FALSE(root->GetTagAt(0, name, tag));
}

TEST(TagTree, DuplicateNamesRemoveAndSwap) {
    auto c = TDBContainerTag::Create();
    Ref<OCSChunk> a = IntTag(1), b = IntTag(2), stranger = IntTag(3);
    c->AddTag(N("x"), a);
    c->AddTag(N("x"), b);
    c->AddTag(N("z"), Ref<OCSChunk>());  // ignored
    EXPECT_EQ(c->GetTagCount(), 2u);
    EXPECT_EQ(c->GetTag(N("x")).get(), a.get());

    c->RemoveTag(stranger);
    c->RemoveTag(GetEmptyChunk());
    EXPECT_EQ(c->GetTagCount(), 2u);

    c->SwapTags(a, a);
    c->SwapTags(a, stranger);
    EXPECT_EQ(c->GetTag(N("x")).get(), a.get());

    auto d = TDBContainerTag::Create();
    d->AddTag(N("x"), a);
    d->AddTag(N("y"), b);
    d->SwapTags(a, b);
    EXPECT_EQ(d->GetTag(N("x")).get(), b.get());
    EXPECT_EQ(d->GetTag(N("y")).get(), a.get());

    c->RemoveTag(a);
    EXPECT_EQ(c->GetTag(N("x")).get(), b.get());
}

TEST(TagTree, SortIsByteOrder) {
    auto c = TDBContainerTag::Create();
    for (const char* n : {"b", "B", "a", "A"})
        c->AddTag(N(n), IntTag(0));
    c->SortTags();
    EXPECT_EQ(Names(*c), "A B a b ");
}

TEST(TagTree, CreateTagAndNullData) {
    auto c = TDBContainerTag::Create();
    Ref<OCSChunk> sub = c->CreateTag(TagContainer, OCSRawData::MakeCopy(3, "abc"));
    EXPECT_EQ(sub->GetType(), TagContainer);
    EXPECT_EQ(sub->GetDataSize(), 0u);
    Ref<OCSChunk> null = c->CreateTag(TagNull, OCSRawData());
    EXPECT_EQ(null->GetType(), TagNull);
    EXPECT_EQ(null->GetData(), nullptr);
    EXPECT_EQ(null->GetDataSize(), 0u);
    EXPECT_EQ(c->GetTagCount(), 0u);  // not attached
    EXPECT_TRUE(OCSRawData::MakeCopy(0, "x").IsNull());
    EXPECT_TRUE(OCSRawData::MakeView(4, nullptr, nullptr).IsNull());
}

TEST(TagTree, DeepCopySharesBytesButNotChanges) {
    auto src = TDBContainerTag::Create();
    auto inner = TDBContainerTag::Create();
    inner->AddTag(N("v"), IntTag(7));
    src->AddTag(N("a"), IntTag(1));
    src->AddTag(N("inner"), inner);
    auto copy = TDBContainerTag::Create();
    copy->AddTag(N("old"), IntTag(9));
    copy->CopyFrom(src);
    EXPECT_EQ(Names(*copy), "a inner ");
    Ref<OCSChunk> ca = copy->GetTag(N("a"));
    EXPECT_NE(ca.get(), src->GetTag(N("a")).get());
    EXPECT_EQ(ca->GetData(), src->GetTag(N("a"))->GetData());  // bytes shared
    EXPECT_NE(copy->GetTag(N("inner")).get(), inner.get());

    copy->Replace(N("a"), IntTag(5));
    int32_t v;
    std::memcpy(&v, src->GetTag(N("a"))->GetData(), 4);
    EXPECT_EQ(v, 1);
}

TEST(TagTree, LargeContainerLookupsKeepFirstOfName) {
    auto c = TDBContainerTag::Create();
    const int n = 10000;
    std::vector<TagName> names;
    for (int i = 0; i < n; ++i)
        names.push_back(N(("k" + std::to_string(i)).c_str()));
    for (int i = 0; i < n; ++i)
        c->Replace(names[i], IntTag(i));  // indexed: no quadratic scan
    c->AddTag(names[5], IntTag(-5));      // a second "k5"
    for (int i = 0; i < n; i += 997)
        EXPECT_EQ(c->FindFirst(names[i]), i);
    c->Replace(names[5], IntTag(55));  // removes the first "k5" only, appends
    int32_t v;
    std::memcpy(&v, c->GetTag(names[5])->GetData(), 4);
    EXPECT_EQ(v, -5);
    EXPECT_EQ(c->FindFirst(names[6]), 5);
    EXPECT_EQ(c->GetTagCount(), static_cast<uint32_t>(n + 1));
}

TEST(TagTree, InlineValueTakesNewData) {
    Ref<TDBDataTag> t = TDBDataTag::CreateInline(TagText, "abc", 3, true);
    ASSERT_EQ(t->GetDataSize(), 4u);
    OCSRawData view = OCSRawData::MakeView(Ref<OCSChunk>(t));
    t->SetData(TagInt, OCSRawData::MakeCopy(4, "\7\0\0\0"));
    EXPECT_EQ(t->GetType(), TagInt);
    EXPECT_EQ(t->GetDataSize(), 4u);
    EXPECT_EQ(t->GetData()[0], 7);
    EXPECT_STREQ(reinterpret_cast<const char*>(view.data()),
                 "abc");  // the old bytes live on for the view
}

// A container shared at two places counts, and is recorded, at its deepest;
// a tree that holds itself or passes the cap gives cap + 1.
TEST(TagTree, LevelsOfSharedContainersAreTheirDeepest) {
    auto root = TDBContainerTag::Create();
    auto mid = TDBContainerTag::Create();
    auto shared = TDBContainerTag::Create();
    shared->AddTag(N("v"), IntTag(1));
    root->AddTag(N("a"), shared);  // level 1 here
    root->AddTag(N("b"), mid);
    mid->AddTag(N("b"), shared);  // level 2 here
    EXPECT_EQ(TagTreeLevels(*root, 10), 3);
    EXPECT_EQ(TagTreeLevels(*root, 2), 3);  // past the cap
    EXPECT_EQ(TagTreeLevels(*IntTag(1), 10), 0);

    RaiseTagLevels(*root, 0);
    EXPECT_EQ(mid->Level(), 1);
    EXPECT_EQ(shared->Level(), 2);
    // Grafted deeper: the levels below rise with it, and never fall.
    RaiseTagLevels(*mid, 7);
    EXPECT_EQ(shared->Level(), 8);
    RaiseTagLevels(*root, 0);
    EXPECT_EQ(shared->Level(), 8);

    auto loop = TDBContainerTag::Create();
    mid->AddTag(N("c"), loop);
    loop->AddTag(N("c"), root);
    EXPECT_EQ(TagTreeLevels(*root, 10), 11);
    loop->RemoveTag(root);  // the cycle would keep the tree alive
}

// Tags count at every place they appear, as a copy makes them, though each
// container is walked once: a chain of containers each held twice by the
// one above stands for 2^(n+1) - 2 tags. A weight of each entry, its name
// and value bytes here, counts the same way, as a writer meets them.
TEST(TagTree, SizeAndBytesCountSharedContainersAtEachPlace) {
    auto root = TDBContainerTag::Create();
    auto mid = TDBContainerTag::Create();
    auto shared = TDBContainerTag::Create();
    shared->AddTag(N("v"), IntTag(1));
    root->AddTag(N("a"), shared);
    root->AddTag(N("b"), mid);
    mid->AddTag(N("b"), shared);
    mid->AddTag(N("e"), TDBContainerTag::Create());
    const Ref<OCSChunk> value = IntTag(1);
    const auto empty = TDBContainerTag::Create();
    const struct {
        const OCSChunk* tag;
        uint64_t cap;
        uint64_t size;
        uint64_t bytes;
    } cases[] = {
        {root.get(), 100, 6, 14},  // a, v, b, b, v, e: one byte of name each, 4 of value per v
        {root.get(), 14, 6, 14},  {root.get(), 13, 6, 14}, {root.get(), 6, 6, 7},
        {root.get(), 5, 6, 6},    {mid.get(), 100, 3, 7},  {shared.get(), 0, 1, 1},
        {value.get(), 0, 0, 0},   {empty.get(), 0, 0, 0},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(TagTreeSize(*c.tag, c.cap), c.size) << c.cap << " " << c.size;
        EXPECT_EQ(TagTreeBytes(*c.tag, c.cap), c.bytes) << c.cap << " " << c.bytes;
    }

    auto top = TDBContainerTag::Create();
    Ref<TDBContainerTag> at = top;
    for (int i = 0; i < 60; ++i) {
        auto next = TDBContainerTag::Create();
        at->AddTag(N("x"), next);
        at->AddTag(N("y"), next);
        at = next;
    }
    EXPECT_EQ(TagTreeSize(*top, uint64_t{1} << 62), (uint64_t{1} << 61) - 2);
    EXPECT_EQ(TagTreeSize(*top, 1000), 1001u);

    // One MiB of value at 2^20 places: few tags, a tebibyte written.
    auto chain = TDBContainerTag::Create();
    at = chain;
    for (int i = 0; i < 20; ++i) {
        auto next = TDBContainerTag::Create();
        at->AddTag(N("x"), next);
        at->AddTag(N("y"), next);
        at = next;
    }
    const std::string mib(std::size_t{1} << 20, 'm');
    at->AddTag(N("v"), TDBDataTag::Create(TagRaw, OCSRawData::MakeCopy(1u << 20, mib.data())));
    EXPECT_EQ(TagTreeSize(*chain, uint64_t{1} << 62), (uint64_t{3} << 20) - 2);
    EXPECT_EQ(TagTreeBytes(*chain, uint64_t{1} << 62),
              (uint64_t{1} << 40) + (uint64_t{3} << 20) - 2);
    EXPECT_EQ(TagTreeBytes(*chain, uint64_t{1} << 31), (uint64_t{1} << 31) + 1);

    auto loop = TDBContainerTag::Create();
    mid->AddTag(N("c"), loop);
    loop->AddTag(N("c"), root);
    EXPECT_EQ(TagTreeSize(*root, 1000), 1001u);
    EXPECT_EQ(TagTreeBytes(*root, 1000), 1001u);
    loop->RemoveTag(root);  // the cycle would keep the tree alive
}
