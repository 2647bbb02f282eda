// Tests of the string pool and Nimb::PString.
#include "engine/kernel/pstring.h"

#include <gtest/gtest.h>

#include <cstring>
#include <map>
#include <set>
#include <string>
#include <thread>
#include <vector>

using Nimb::PString;
using Nimb::PStringCache;
using Nimb::PStringNode;

TEST(PStringCache, EqualTextsShareOneNodeAndCountBackToZero) {
    const char* text = "pool-count-test-unique";
    PStringNode* a = PStringCache::Create(text, std::strlen(text));
    PStringNode* b = PStringCache::Create(text, std::strlen(text));
    ASSERT_NE(a, nullptr);
    EXPECT_EQ(a, b);
    // Equal texts intern to one node whose count tracks every Create.
    EXPECT_EQ(a->refs, 2);
    // Counted after creation so the re-creation below can be shown to reuse the node rather than
    // add one.
    const auto nodes = PStringCache::GetStats().nodes;
    PStringCache::Destroy(a);
    PStringCache::Destroy(b);
    // Reading refs after the last Destroy works because a node with zero references stays in the
    // pool until garbage collection.
    EXPECT_EQ(a->refs, 0);
    // The node stays in its bucket and is found again.
    PStringNode* c = PStringCache::Create(text, std::strlen(text));
    EXPECT_EQ(c, a);
    EXPECT_EQ(c->refs, 1);
    EXPECT_EQ(PStringCache::GetStats().nodes, nodes);
    // The node found again is the front of its bucket.
    EXPECT_EQ(PStringCache::BucketFront(PStringCache::BucketOf(text, std::strlen(text))), c);
    PStringCache::Destroy(c);
}

TEST(PStringCache, BatchedReferencesCountAsSingleOnes) {
    const char* text = "pool-batch-test-unique";
    PStringNode* node = PStringCache::Create(text, std::strlen(text));
    ASSERT_NE(node, nullptr);
    const auto before = PStringCache::GetStats();
    // Five references in one call: refs goes from 1 to 6 and the pool's reference total rises by
    // five.
    PStringCache::AddRefs(node, 5);
    EXPECT_EQ(node->refs, 6);
    EXPECT_EQ(PStringCache::GetStats().references, before.references + 5);
    {
        // Adopting spends one of them; the copy's end gives it back.
        PString adopted = PString::Adopt(node);
        EXPECT_STREQ(adopted.c_str(), text);
    }
    // Adopt took over one reference without adding, and the end of adopted gave it back: 6 - 1 =
    // 5.
    EXPECT_EQ(node->refs, 5);
    PStringCache::DestroyRefs(node, 5);
    EXPECT_EQ(node->refs, 0);
    const auto after = PStringCache::GetStats();
    // The net change is the node's original reference, and the node no longer counts as live
    // although it stays stored.
    EXPECT_EQ(after.references, before.references - 1);
    EXPECT_EQ(after.liveNodes, before.liveNodes - 1);
    // Never below zero, and harmless on null.
    PStringCache::DestroyRefs(node, 3);
    EXPECT_EQ(node->refs, 0);
    PStringCache::AddRefs(nullptr, 2);
    PStringCache::DestroyRefs(nullptr, 2);

    // Detached strings dropped together count as single drops.
    PString a("pool-batch-a"), b("pool-batch-b"), c = a;
    const auto held = PStringCache::GetStats();
    PStringNode* nodes[] = {a.Detach(), nullptr, b.Detach(), c.Detach()};
    // Detach hands over the reference and leaves the string empty.
    EXPECT_TRUE(a.IsEmpty());
    // Null entries are skipped; three references drop and both nodes reach zero.
    PStringCache::DestroyEach(nodes, 4);
    EXPECT_EQ(nodes[0]->refs, 0);
    EXPECT_EQ(nodes[2]->refs, 0);
    EXPECT_EQ(PStringCache::GetStats().references, held.references - 3);
    EXPECT_EQ(PStringCache::GetStats().liveNodes, held.liveNodes - 2);
}

TEST(PStringCache, HashCoversTheWholeText) {
    // Only the given length is read, so "abc" hashed over two characters equals "ab".
    EXPECT_EQ(PStringCache::Hash("ab", 2), PStringCache::Hash("abc", 2));
    EXPECT_NE(PStringCache::Hash("a", 1), PStringCache::Hash("b", 1));
    // Texts that differ only before a long common ending (as the checker's
    // findings of one key do) spread over the buckets instead of sharing one.
    const std::string tail = " is not defined for this kind of asset.";
    std::set<unsigned> buckets;
    for (int i = 0; i < 2000; ++i) {
        const std::string text = "The tag t" + std::to_string(i) + tail;
        buckets.insert(PStringCache::BucketOf(text.data(), text.size()));
    }
    // 2000 texts with a 39-character common tail must reach over 800 distinct buckets.
    EXPECT_GT(buckets.size(), 800u);
    const std::string x = "first-prefix-" + tail, y = "another-" + tail;
    PString px(x.c_str()), py(y.c_str()), again(x.c_str());
    // Equality compares nodes: texts with the same tail get different nodes, the same text gets
    // the same one.
    EXPECT_NE(px, py);
    EXPECT_EQ(px, again);
    EXPECT_STREQ(px.c_str(), x.c_str());
    EXPECT_STREQ(py.c_str(), y.c_str());
}

TEST(PStringCache, NodeLayoutAndGarbageCollection) {
    // Header of 40 bytes, then the text and its terminator.
    EXPECT_EQ(PStringCache::NodeBytes(0), 48u);
    EXPECT_EQ(PStringCache::NodeBytes(7), 64u);
    for (std::size_t n = 0; n < 300; ++n)
        EXPECT_GE(PStringCache::NodeBytes(n), sizeof(PStringNode) + n + 1) << n;

    const std::string text =
        "garbage-collected-" + std::to_string(reinterpret_cast<std::uintptr_t>(&text));
    const PStringNode* node;
    {
        PString s(text.c_str());
        node = s.Node();
        // capacity is what NodeBytes leaves after the header: room for the text, terminator and
        // any rounding.
        EXPECT_EQ(node->capacity, PStringCache::NodeBytes(text.size()) - sizeof(PStringNode));
        // Collecting while s still holds its reference must keep the node, so interning the same
        // text returns it.
        PStringCache::CollectGarbage();
        EXPECT_EQ(PString(text.c_str()).Node(), node) << "a referenced node survives";
    }
    const auto before = PStringCache::GetStats();
    // With s gone the node has no references, so collection frees at least one node and the node
    // total falls; interning afterwards must still give the right text.
    EXPECT_GE(PStringCache::CollectGarbage(), 1u);
    EXPECT_LT(PStringCache::GetStats().nodes, before.nodes);
    PString again(text.c_str());
    EXPECT_STREQ(again.c_str(), text.c_str());
}

TEST(PString, EmptyHasNoNodeAndEqualityIsIdentity) {
    // Empty text and null both make a string with no node, and c_str then gives "".
    PString empty, fromEmpty(""), fromNull(nullptr);
    EXPECT_EQ(empty.Node(), nullptr);
    EXPECT_EQ(fromEmpty.Node(), nullptr);
    EXPECT_EQ(fromNull, empty);
    EXPECT_STREQ(empty.c_str(), "");

    PString a("Kind"), b(std::string("Kind").c_str()), c("kind");
    // b is built from a temporary buffer yet interns the same node as the literal; equality
    // compares nodes, so it is case-sensitive.
    EXPECT_EQ(a, b);
    EXPECT_EQ(a.Node(), b.Node());
    EXPECT_NE(a, c);
    EXPECT_TRUE(a.EqualsIgnoreCase(c));
    EXPECT_TRUE(a.EqualsIgnoreCase("KIND"));
    EXPECT_FALSE(a.EqualsIgnoreCase("kin"));
    // Only the first three characters are interned.
    EXPECT_EQ(PString("abcdef", 3), PString("abc"));
}

TEST(PString, EditsGiveOtherInternedStrings) {
    PString s("Tag-Name");
    PString copy = s;
    // ToLower rebinds s to another interned node; copy keeps the old one.
    s.ToLower();
    EXPECT_EQ(s, PString("tag-name"));
    EXPECT_EQ(copy, PString("Tag-Name"));
    s.ToUpper();
    EXPECT_STREQ(s.c_str(), "TAG-NAME");
    // The static forms return a new string and leave copy unchanged.
    EXPECT_EQ(PStringCache::ToLower(copy), PString("tag-name"));
    EXPECT_EQ(PStringCache::ToUpper(copy), PString("TAG-NAME"));

    s.Ins("x", 3);
    EXPECT_STREQ(s.c_str(), "TAGx-NAME");
    // Deleting two characters from index 3 removes "x-".
    s.Del(3, 2);
    EXPECT_STREQ(s.c_str(), "TAGNAME");
    EXPECT_EQ(s.Find("NAME"), 3);
    // Find is case-sensitive and gives -1 when the text is absent, also for "" in an empty string.
    EXPECT_EQ(s.Find("name"), -1);
    EXPECT_EQ(PString().Find(""), -1);
    // A count past the end is clamped, so the whole text goes.
    s.Del(0, 100);
    EXPECT_TRUE(s.IsEmpty());

    PString f;
    f.Setf("<kuid:%d:%d>", 1, 2);
    EXPECT_EQ(f, PString("<kuid:1:2>"));
    EXPECT_EQ(f.Addf("%s", "!"), 1);
    EXPECT_EQ(f.Add("%d", 7), 1);
    EXPECT_STREQ(f.c_str(), "<kuid:1:2>!7");
    // Formatting to an empty result leaves the string empty.
    f.Setf("%s", "");
    EXPECT_TRUE(f.IsEmpty());
}

TEST(PString, OrdersByText) {
    std::map<PString, int> m;
    // Keys must come out in text order, the empty string first.
    for (const char* t : {"zeta", "alpha", "mid", ""})
        m[PString(t)] = 1;
    std::string order;
    for (const auto& [k, v] : m)
        order += std::string(k.c_str()) + ",";
    EXPECT_EQ(order, ",alpha,mid,zeta,");
}

TEST(PString, ThreadsInterningTheSameTextsAgree) {
    std::vector<std::thread> threads;
    std::vector<const PStringNode*> seen(8);
    for (int t = 0; t < 8; ++t) {
        // Each thread writes only its own slot of seen, and the slots are read after every join.
        threads.emplace_back([t, &seen] {
            for (int i = 0; i < 2000; ++i) {
                PString s;
                s.Setf("thread-shared-%d", i % 50);
                PString copy = s;
                // 1999 % 50 = 49, so s holds "thread-shared-49" while its node is looked up,
                // keeping that node referenced.
                if (i == 1999)
                    seen[t] = PString("thread-shared-49").Node();
            }
        });
    }
    for (auto& th : threads)
        th.join();
    // Every thread must have seen the same node for that text.
    for (int t = 1; t < 8; ++t)
        EXPECT_EQ(seen[t], seen[0]);
}
