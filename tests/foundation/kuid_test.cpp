// Tests of KUID: parsing in both modes, text forms, packing, the stream
// record and ordering.
#include "foundation/data/kuid.h"

#include <gtest/gtest.h>

#include <map>
#include <vector>

#include "foundation/data/tbuffer.h"

static std::ostream& operator<<(std::ostream& os, const KUID& k) {
    return os << "(" << k.userId << ", " << k.contentId << ", " << k.version << ")";
}

namespace {

KUID Parsed(const char* text, bool strict) {
    KUID k(1, 2, 3);
    k.Parse(text, strict);
    return k;
}

std::vector<uint8_t> Record(const KUID& k) {
    Nimb::DynamicBuffer db(0, 512);
    TBuffer buf(&db, false);
    k.WriteToStream(buf);
    return std::vector<uint8_t>(db.GetData(), db.GetData() + db.GetLength());
}

TEST(KUIDTest, ParsesInBothModes) {
    struct Case {
        const char* text;
        KUID strict;
        KUID lenient;
    };
    const Case cases[] = {
        {"<kuid:1234:5678>", {1234, 5678, 0}, {1234, 5678, 0}},
        {"<KUID:1234:5678>", {1234, 5678, 0}, {1234, 5678, 0}},
        {"<kuid:-3:100>", {-3, 100, 127}, {-3, 100, 127}},
        {"<KUID2:1234:5678:2>", {1234, 5678, 2}, {1234, 5678, 2}},
        {"<kuid2:5:100:127>", {5, 100, 127}, {5, 100, 127}},
        {"<kuid2:1:2:128>", NULL_KUID, NULL_KUID},
        {"<kuid2:33554432:1:1>", NULL_KUID, NULL_KUID},
        {"<kuid2:33554431:1:1>", {33554431, 1, 1}, {33554431, 1, 1}},
        {"<kuid2:-3:100:127>", NULL_KUID, NULL_KUID},
        {"<kuid:-33554433:1>", NULL_KUID, NULL_KUID},
        {"<kuid:1:2>abc", {1, 2, 0}, {1, 2, 0}},
        {"<kuid:1:2", NULL_KUID, {1, 2, 0}},
        {"<kuid:5:>", {5, -1, 0}, {5, -1, 0}},
        {"<kuid: 5:6>", NULL_KUID, {5, 6, 0}},
        {"<kuid:1:-5>", NULL_KUID, {1, -5, 0}},
        {"<kuid2:1:2>", NULL_KUID, {1, 2, 127}},
        {"kuid:12:34", {12, 34, 0}, {12, 34, 0}},
        {"Kuid2:12:34:5", {12, 34, 5}, {12, 34, 5}},
        {"kuid:x:34", NULL_KUID, NULL_KUID},
        {"kuid2:-1:2:127", NULL_KUID, NULL_KUID},
        {"1234:5678", NULL_KUID, {1234, 5678, 0}},
        {"-7:5", NULL_KUID, {-7, 5, 127}},
        {"<1234:5678>", NULL_KUID, {1234, 5678, 0}},
        {"<1234:5678", NULL_KUID, {1234, 5678, 0}},
        {"<1234:5678>x", NULL_KUID, NULL_KUID},
        {"5678", NULL_KUID, {-1, 5678, 127}},
        {"1:2:3", NULL_KUID, NULL_KUID},
        {"abc", NULL_KUID, NULL_KUID},
        {"", NULL_KUID, NULL_KUID},
        {"<NULL>", NULL_KUID, NULL_KUID},
        {"<null>", NULL_KUID, NULL_KUID},
        // Out-of-range numbers behave as the C library's %d: clamped, then cut.
        {"<kuid:1:99999999999999999999>", {1, -1, 0}, {1, -1, 0}},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(Parsed(c.text, true), c.strict) << "strict '" << c.text << "'";
        EXPECT_EQ(Parsed(c.text, false), c.lenient) << "lenient '" << c.text << "'";
    }
    EXPECT_EQ(Parsed(nullptr, true), NULL_KUID);
    EXPECT_EQ(Parsed(nullptr, false), NULL_KUID);
}

TEST(KUIDTest, NullTagFormIsOneSharedString) {
    EXPECT_EQ(NULL_KUID.GetTagString(), Nimb::PString("<NULL>"));
    EXPECT_EQ(NULL_KUID.GetTagString().Node(), NULL_KUID.GetUnversionedTagString().Node());
}

TEST(KUIDTest, TextForms) {
    struct Case {
        KUID kuid;
        const char* tag;
        const char* unversioned;
        const char* shortForm;
        const char* log;
    };
    const Case cases[] = {
        {{1234, 5678, 0}, "<kuid:1234:5678>", "<kuid:1234:5678>", "1234:5678", "kuid 1234 5678"},
        {{-3, 100, 127}, "<kuid:-3:100>", "<kuid:-3:100>", "-3:100", "kuid -3 100"},
        {{1234, 5678, 2},
         "<kuid2:1234:5678:2>",
         "<kuid:1234:5678>",
         "1234:5678:2",
         "kuid2 1234 5678 2"},
        {{5, 100, 127}, "<kuid2:5:100:127>", "<kuid:5:100>", "5:100:127", "kuid2 5 100 127"},
        {{-1, 5678, 127}, "<kuid:-1:5678>", "<kuid:-1:5678>", "-1:5678", "kuid -1 5678"},
        {{-33554432, -2147483647 - 1, 127},
         "<kuid:-33554432:-2147483648>",
         "<kuid:-33554432:-2147483648>",
         "-33554432:-2147483648",
         "kuid -33554432 -2147483648"},
        {NULL_KUID, "<NULL>", "<NULL>", "NULLKUID", "NULLKUID"},
    };
    for (const Case& c : cases) {
        EXPECT_STREQ(c.kuid.GetTagString().c_str(), c.tag) << c.kuid;
        EXPECT_STREQ(c.kuid.GetUnversionedTagString().c_str(), c.unversioned) << c.kuid;
        EXPECT_STREQ(c.kuid.GetShortString().Text(), c.shortForm) << c.kuid;
        EXPECT_STREQ(c.kuid.GetLogString().Text(), c.log) << c.kuid;
        // Every tag form reads back as the same KUID.
        EXPECT_EQ(Parsed(c.kuid.GetTagString().c_str(), false), c.kuid) << c.kuid;
    }
}

TEST(KUIDTest, PacksAndWritesRecord) {
    struct Case {
        KUID kuid;
        uint32_t word0, word1;
        std::vector<uint8_t> record;
    };
    const Case cases[] = {
        {{1234, 5678, 2}, 0x040004D2, 5678, {0x2E, 0x16, 0, 0, 0xD2, 0x04, 0x00, 0x04}},
        {{-3, 100, 127}, 0xFFFFFFFD, 100, {0x64, 0, 0, 0, 0xFD, 0xFF, 0xFF, 0xFF}},
        {NULL_KUID, 0xFFFFFFFF, 0xFFFFFFFF, std::vector<uint8_t>(8, 0xFF)},
        {{0xFFFFFF, 0, 0}, 0x00FFFFFF, 0, {0, 0, 0, 0, 0xFF, 0xFF, 0xFF, 0x00}},
        {{-33554432 / 2, 9, 127}, 0xFF000000, 9, {9, 0, 0, 0, 0, 0, 0, 0xFF}},
    };
    for (const Case& c : cases) {
        uint32_t w0 = 0, w1 = 0;
        c.kuid.Pack(w0, w1);
        EXPECT_EQ(w0, c.word0) << c.kuid;
        EXPECT_EQ(w1, c.word1) << c.kuid;
        KUID back(0, 0, 0);
        uint32_t words[2] = {w0, w1};
        back.Unpack(words);
        EXPECT_EQ(back, c.kuid) << c.kuid;
        EXPECT_EQ(Record(c.kuid), c.record) << c.kuid;

        Nimb::DynamicBuffer db(0, 512);
        TBuffer buf(&db, false);
        buf.WriteBytes(c.record.data(), c.record.size());
        buf.Rewind();
        EXPECT_EQ(KUID::ReadFromStream(buf), c.kuid) << c.kuid;
        EXPECT_EQ(buf.GetError(), 0);
    }
}

TEST(KUIDTest, ShortRecordGivesNullWordsAndLatchesError) {
    struct Case {
        std::vector<uint8_t> bytes;
        KUID expected;
    };
    const Case cases[] = {
        {{}, NULL_KUID},
        {{0x64, 0, 0}, NULL_KUID},
        // Cut after the content id: user -1, that content id, version 127.
        {{0x64, 0, 0, 0}, {-1, 100, 127}},
        {{0x64, 0, 0, 0, 0xD2, 0x04}, {-1, 100, 127}},
    };
    for (const Case& c : cases) {
        Nimb::DynamicBuffer db(0, 512);
        TBuffer buf(&db, false);
        buf.WriteBytes(c.bytes.data(), c.bytes.size());
        buf.Rewind();
        KUID k(1, 1, 1);
        buf.ReadKUID(k);
        EXPECT_EQ(k, c.expected) << c.bytes.size() << " bytes";
        EXPECT_EQ(buf.GetError(), TStream::kErrorShortRead);
    }
}

TEST(KUIDTest, OrdersUnsignedFieldByField) {
    std::map<KUID, int> m;
    m[KUID(-1, 5, 127)] = 1;
    m[KUID(33554431, 5, 0)] = 2;
    m[KUID(7, -1, 0)] = 3;
    m[KUID(7, 3, 1)] = 4;
    m[KUID(7, 3, 0)] = 5;
    std::vector<int> order;
    for (const auto& [k, v] : m)
        order.push_back(v);
    EXPECT_EQ(order, (std::vector<int>{5, 4, 3, 2, 1}));
    EXPECT_NE(KUID(1, 2, 3), KUID(1, 2, 4));
}

}  // namespace
