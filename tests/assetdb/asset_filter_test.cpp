// Asset filter expressions: wire bodies of every element, text forms,
// exact-name quoting, equality, reading back and the nesting limit.
#include "assetdb/asset_filter.h"

#include <gtest/gtest.h>

#include "tests/assetdb/wire_bytes.h"

using namespace wire;

namespace {

// Writes one element into a fresh Buffer and returns its bytes; the write's result goes to ok when
// ok is given.
Bytes Written(const VADFilterElement* element, bool* ok = nullptr) {
    Buffer buf;
    bool result = WriteFilterElement(*buf, element);
    if (ok)
        *ok = result;
    return buf.Contents();
}

// Reads one element from the bytes; a null result means they were refused.
std::unique_ptr<VADFilterElement> ReadBack(const Bytes& bytes) {
    Buffer buf(bytes);
    return ReadFilterElement(*buf);
}

// Each case pairs an element with its exact bytes. The loop writes it, reads the bytes back,
// compares the two and writes the copy again, so both directions have to agree.
TEST(AssetFilterTest, WireBodiesOfEveryElement) {
    // Holds a duplicate; the asset-id element below is expected to write only two KUIDs.
    std::vector<KUID> kuids = {KUID(7, 1, 0), KUID(3, 9, 2), KUID(7, 1, 0)};
    struct Case {
        const char* name;
        std::unique_ptr<VADFilterElement> element;
        Bytes expected;
    };
    std::vector<Case> cases;

    // A string element: the type code, selector 3, the text and a flag byte of 0, since it is not
    // an exact name.
    Bytes s;
    Put32(s, 0x7374726E);
    Put32(s, 3);
    PutText(s, "blue");
    Put8(s, 0);
    cases.push_back(
        {"string", std::make_unique<VADFilterElementString>(3, Nimb::PString("blue")), s});

    // A bool element is its type code followed only by the index.
    Bytes b;
    Put32(b, 0x626F6F6C);
    Put32(b, 6);
    cases.push_back(
        {"bool", std::make_unique<VADFilterElementBool>(VADFilterElementBool::Obsolete), b});

    // An int element: selector, low and high as 32-bit values, then two flag bytes in the order
    // the constructor takes them.
    Bytes i;
    Put32(i, 0x696E7465);
    Put32(i, 2);
    Put32(i, uint32_t(-5));
    Put32(i, 9);
    Put8(i, 1);
    Put8(i, 0);
    cases.push_back({"int", std::make_unique<VADFilterElementInt>(2, -5, 9, true, false), i});

    // A timestamp element has 64-bit bounds, with -1 written as all ones.
    Bytes t;
    Put32(t, 0x74696D65);
    Put32(t, 1);
    Put64(t, 0x100000000ull);
    Put64(t, uint64_t(-1));
    Put8(t, 0);
    Put8(t, 1);
    cases.push_back({"timestamp",
                     std::make_unique<VADFilterElementTimestamp>(1, 0x100000000ll, -1, false, true),
                     t});

    // The KUIDs are written as a count and then in sorted order, so (3,9,2) comes before (7,1,0)
    // and the duplicate is dropped.
    Bytes a;
    Put32(a, 0x61737374);
    Put32(a, 1);
    Put32(a, 2);
    PutKUID(a, 3, 9, 2);  // set order: user id first
    PutKUID(a, 7, 1, 0);
    cases.push_back({"asset id", std::make_unique<VADFilterElementAssetID>(1, kuids), a});

    // A group is its type code, two flag bytes, a count and its children. AddNegated wraps the
    // child in its own group whose second flag byte is 1, the byte that ReadingRefusesBadInput
    // reads as Negate.
    Bytes g;
    Put32(g, 0x67727570);
    Put8(g, 1);
    Put8(g, 0);
    Put32(g, 2);
    g.insert(g.end(), b.begin(), b.end());
    Put32(g, 0x67727570);  // the negated wrapper
    Put8(g, 1);
    Put8(g, 1);
    Put32(g, 1);
    g.insert(g.end(), s.begin(), s.end());
    auto group = std::make_unique<VADFilterElementGroup>(
        std::make_unique<VADFilterElementBool>(VADFilterElementBool::Obsolete));
    group->AddNegated(std::make_unique<VADFilterElementString>(3, Nimb::PString("blue")));
    cases.push_back({"group", std::move(group), g});

    for (const Case& c : cases) {
        bool ok = false;
        EXPECT_EQ(Hex(Written(c.element.get(), &ok)), Hex(c.expected)) << c.name;
        EXPECT_TRUE(ok) << c.name;
        std::unique_ptr<VADFilterElement> back = ReadBack(c.expected);
        ASSERT_TRUE(back) << c.name;
        EXPECT_TRUE(FilterElementsEqual(*back, *c.element)) << c.name;
        EXPECT_EQ(Hex(Written(back.get())), Hex(c.expected)) << c.name;
    }
}

// A null element writes a 32-bit zero and reports false; a group with one child writes and reports
// true.
TEST(AssetFilterTest, NullElementWritesZero) {
    bool ok = true;
    EXPECT_EQ(Hex(Written(nullptr, &ok)), "00000000");
    EXPECT_FALSE(ok);

    VADFilterElementGroup group;
    group.Add(std::make_unique<VADFilterElementBool>(0));
    EXPECT_TRUE(WriteFilterElement(*Buffer(), &group));
}

// Text forms escape '(', ')' and '\' with a backslash and write a tab as "\I". Bounds print in [ ]
// when inclusive and ( ) when not, and KUIDs print sorted, a version of 0 in the short kuid form.
// Both an empty string element and an empty group print "".
TEST(AssetFilterTest, TextForms) {
    std::vector<KUID> kuids = {KUID(12, 34, 2), KUID(12, 34, 0)};
    VADFilterElementGroup group(
        std::make_unique<VADFilterElementString>(1, Nimb::PString("a(b)\\c")));
    group.Add(std::make_unique<VADFilterElementBool>(VADFilterElementBool::Faulty));
    group.Add(std::make_unique<VADFilterElementInt>(VADFilterElementInt::Author, 1, 5, true, true));
    group.Add(
        std::make_unique<VADFilterElementTimestamp>(0, -9000000000ll, 9000000000ll, false, false));
    group.Add(std::make_unique<VADFilterElementAssetID>(0, kuids));
    group.Add(std::make_unique<VADFilterElementString>(0, Nimb::PString("tab\there")));
    EXPECT_STREQ(group.GetText().c_str(),
                 "category-list:(a\\(b\\)\\\\c), faulty:(true), author:([1,5]), "
                 "installation-timestamp:((-9000000000,9000000000)), "
                 "asset-id:(<kuid:12:34>, <kuid2:12:34:2>), asset-name:(tab\\Ihere)");
    EXPECT_STREQ(group.GetKeyword().c_str(), "group");
    EXPECT_STREQ(VADFilterElementString(2, Nimb::PString()).GetText().c_str(), "");
    EXPECT_STREQ(VADFilterElementGroup().GetText().c_str(), "");
}

// Each selector or index maps to a keyword and any out of range prints "unknown"; a default-built
// int element reads as "author".
TEST(AssetFilterTest, KeywordsAndUnknownSelectors) {
    struct Case {
        std::unique_ptr<VADFilterElement> element;
        const char* keyword;
    };
    Case cases[] = {
        {std::make_unique<VADFilterElementString>(4, Nimb::PString("x")), "region-list"},
        {std::make_unique<VADFilterElementString>(5, Nimb::PString("x")), "unknown"},
        {std::make_unique<VADFilterElementBool>(0), "local"},
        {std::make_unique<VADFilterElementBool>(22), "in-base-content-set"},
        {std::make_unique<VADFilterElementBool>(23), "unknown"},
        {std::make_unique<VADFilterElementBool>(-1), "unknown"},
        {std::make_unique<VADFilterElementInt>(0, 0, 0, false, false), "local-rating"},
        {std::make_unique<VADFilterElementInt>(), "author"},
        {std::make_unique<VADFilterElementInt>(3, 0, 0, false, false), "unknown"},
        {std::make_unique<VADFilterElementTimestamp>(1, 0, 0, false, false),
         "modification-timestamp"},
        {std::make_unique<VADFilterElementAssetID>(1), "profile-map"},
        {std::make_unique<VADFilterElementAssetID>(2), "unknown"},
    };
    for (const Case& c : cases)
        EXPECT_STREQ(c.element->GetKeyword().c_str(), c.keyword) << c.keyword;

    // An index the client does not know survives a read and a write.
    Bytes b;
    Put32(b, 0x626F6F6C);
    Put32(b, 30);
    auto back = ReadBack(b);
    ASSERT_TRUE(back);
    EXPECT_STREQ(back->GetKeyword().c_str(), "unknown");
    EXPECT_EQ(Hex(Written(back.get())), Hex(b));
}

// Only an asset name (selector 0) wrapped in double quotes is exact, with the quotes removed from
// its value. A category keeps its quotes, a lone quote is not exact, and "\"\"" is exact and
// empty. An exact name writes 1 as its flag byte.
TEST(AssetFilterTest, QuotedAssetNameIsExact) {
    VADFilterElementString exact(0, Nimb::PString("\"Blue Loco\""));
    EXPECT_TRUE(exact.Exact());
    EXPECT_STREQ(exact.Value().c_str(), "Blue Loco");

    VADFilterElementString category(1, Nimb::PString("\"Blue Loco\""));
    EXPECT_FALSE(category.Exact());
    EXPECT_STREQ(category.Value().c_str(), "\"Blue Loco\"");

    VADFilterElementString lone(0, Nimb::PString("\""));
    EXPECT_FALSE(lone.Exact());
    VADFilterElementString empty(0, Nimb::PString("\"\""));
    EXPECT_TRUE(empty.Exact());
    EXPECT_TRUE(empty.Value().IsEmpty());

    Bytes s;
    Put32(s, 0x7374726E);
    Put32(s, 0);
    PutText(s, "Blue Loco");
    Put8(s, 1);
    EXPECT_EQ(Hex(Written(&exact)), Hex(s));
}

TEST(AssetFilterTest, Equality) {
    // Two int elements that differ only in whether the low bound is inclusive.
    auto make_int = [](bool lowInclusive) {
        return VADFilterElementInt(VADFilterElementInt::Version, 1, 5, lowInclusive, true);
    };
    EXPECT_FALSE(FilterElementsEqual(make_int(true), make_int(false)));
    EXPECT_TRUE(FilterElementsEqual(make_int(true), make_int(true)));

    // Asset-id elements compare as sets, so order and duplicates do not count; the selector and
    // the members do.
    std::vector<KUID> forward = {KUID(1, 2, 0), KUID(5, 6, 7)};
    std::vector<KUID> backward = {KUID(5, 6, 7), KUID(1, 2, 0), KUID(1, 2, 0)};
    EXPECT_TRUE(FilterElementsEqual(VADFilterElementAssetID(0, forward),
                                    VADFilterElementAssetID(0, backward)));
    EXPECT_FALSE(FilterElementsEqual(VADFilterElementAssetID(0, forward),
                                     VADFilterElementAssetID(1, forward)));
    EXPECT_FALSE(FilterElementsEqual(VADFilterElementAssetID(0, forward),
                                     VADFilterElementAssetID(0, {KUID(1, 2, 0)})));

    // Groups compare their negate flag, their match-all flag and their children; each difference
    // is set and then undone in turn.
    VADFilterElementGroup a(std::make_unique<VADFilterElementBool>(6));
    VADFilterElementGroup b(std::make_unique<VADFilterElementBool>(6));
    EXPECT_TRUE(FilterElementsEqual(a, b));
    b.SetNegate(true);
    EXPECT_FALSE(FilterElementsEqual(a, b));
    b.SetNegate(false);
    b.SetMatchAll(false);
    EXPECT_FALSE(FilterElementsEqual(a, b));
    b.SetMatchAll(true);
    b.Add(std::make_unique<VADFilterElementBool>(7));
    EXPECT_FALSE(FilterElementsEqual(a, b));
    // A group and a leaf never match, whichever side asks.
    EXPECT_FALSE(FilterElementsEqual(a, VADFilterElementBool(6)));
    EXPECT_FALSE(FilterElementsEqual(VADFilterElementBool(6), a));
    // Kinds that both print "unknown" and the same text stay apart.
    EXPECT_FALSE(FilterElementsEqual(VADFilterElementBool(40),
                                     VADFilterElementString(9, Nimb::PString("true"))));
}

TEST(AssetFilterTest, ReadingRefusesBadInput) {
    // Unknown type code.
    Bytes unknown;
    Put32(unknown, 0x12345678);
    EXPECT_FALSE(ReadBack(unknown));

    // A group holding an unknown element fails as a whole.
    Bytes bad_child;
    Put32(bad_child, 0x67727570);
    Put8(bad_child, 1);
    Put8(bad_child, 0);
    Put32(bad_child, 1);
    Put32(bad_child, 0x12345678);
    EXPECT_FALSE(ReadBack(bad_child));

    // A group count beyond the data fails at the first missing child.
    Bytes long_count;
    Put32(long_count, 0x67727570);
    Put8(long_count, 1);
    Put8(long_count, 0);
    Put32(long_count, 0x7FFFFFFF);
    EXPECT_FALSE(ReadBack(long_count));

    // A group whose count is missing reads as an empty group.
    Bytes no_count;
    Put32(no_count, 0x67727570);
    Put8(no_count, 0);
    Put8(no_count, 1);
    auto empty = ReadBack(no_count);
    ASSERT_TRUE(empty);
    auto* group = dynamic_cast<VADFilterElementGroup*>(empty.get());
    ASSERT_TRUE(group);
    EXPECT_TRUE(group->Children().empty());
    EXPECT_TRUE(group->Negate());

    // A KUID count larger than the bytes that follow is refused before the loop.
    Bytes ids;
    Put32(ids, 0x61737374);
    Put32(ids, 0);
    Put32(ids, 0x7FFFFFFF);
    PutKUID(ids, 1, 2, 0);
    EXPECT_FALSE(ReadBack(ids));

    // A truncated leaf keeps zeros for what is missing and latches the error.
    Bytes short_int;
    Put32(short_int, 0x696E7465);
    Put32(short_int, 2);
    Buffer buf(short_int);
    auto leaf = ReadFilterElement(*buf);
    ASSERT_TRUE(leaf);
    EXPECT_STREQ(leaf->GetText().c_str(), "(0,0)");
    EXPECT_EQ(buf->GetError(), TStream::kErrorShortRead);
}

TEST(AssetFilterTest, NestingDeeperThanTheLimitIsRefused) {
    // Builds a chain of the given number of groups, each holding one child, that ends in a bool
    // leaf. kMaxFilterDepth groups read and write back unchanged, while one more, or 100000, is
    // refused.
    auto nested = [](int groups) {
        Bytes b;
        for (int i = 0; i < groups; ++i) {
            Put32(b, 0x67727570);
            Put8(b, 1);
            Put8(b, 0);
            Put32(b, 1);
        }
        Put32(b, 0x626F6F6C);
        Put32(b, 0);
        return b;
    };
    auto deepest = ReadBack(nested(kMaxFilterDepth));
    ASSERT_TRUE(deepest);
    EXPECT_EQ(Hex(Written(deepest.get())), Hex(nested(kMaxFilterDepth)));
    EXPECT_FALSE(ReadBack(nested(kMaxFilterDepth + 1)));
    EXPECT_FALSE(ReadBack(nested(100000)));
}

}  // namespace
