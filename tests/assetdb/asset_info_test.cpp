// VADAssetInfo: decoding field by field, defaults for a short reply, and the
// status letters.
#include "assetdb/asset_info.h"

#include <gtest/gtest.h>

#include "tests/assetdb/wire_bytes.h"

using namespace wire;

namespace {

// Each entry becomes one whole byte on the wire, not one packed bit. The decoder packs them with
// the first entry as bit 0. For example, {0,0,1,1,0,0,0,1} sets bits 2, 3 and 7, giving 4+8+128 =
// 0x8C.
void PutBits(Bytes& out, const std::vector<int>& bits) {
    for (int b : bits)
        Put8(out, uint8_t(b));
}

// The writes follow the exact order in which ReadFromBuffer reads the fields. Moving or dropping
// one write shifts every later field and breaks the later expectations.
TEST(AssetInfoTest, DecodesEveryField) {
    Bytes b;
    PutKUID(b, 523, 77, 3);
    PutText(b, "Blue Loco");
    PutText(b, "Europe");
    PutText(b, "steam;blue");
    PutBits(b, {0, 0, 1, 1, 0, 0, 0, 1});  // A = 0x8C
    // 1+4+16 = 21 = 0x15. The next line gives 2+16 = 18 = 0x12, and D below gives 1+4 = 5.
    PutBits(b, {1, 0, 1, 0, 1, 0, 0, 0});  // B = 0x15
    PutBits(b, {0, 1, 0, 0, 1});           // C = 0x12
    // -7 goes out as its two's complement 32-bit pattern, and authorId must read it back as
    // signed.
    Put32(b, uint32_t(-7));
    PutText(b, "text-a");
    PutText(b, "1950s");
    Put32(b, 42);
    PutText(b, "text-b");
    PutText(b, "text-c");
    PutBits(b, {1, 0, 1});  // D = 5
    Put8(b, 9);
    // 0x3FC00000 is the IEEE 754 single-precision pattern for 1.5.
    Put32(b, 0x3FC00000);  // 1.5f
    Put64(b, 0x1122334455667788ull);
    // All ones except the low bit, so valueB must decode as the signed value -2.
    Put64(b, uint64_t(-2));
    Put64(b, 3);
    PutKUID(b, -3, 4, 127);
    Put8(b, 1);

    Buffer buf(b);
    VADAssetInfo info;
    ASSERT_TRUE(info.ReadFromBuffer(*buf));
    EXPECT_EQ(buf->GetError(), 0);
    EXPECT_TRUE(info.kuid == KUID(523, 77, 3));
    EXPECT_STREQ(info.name.Text(), "Blue Loco");
    EXPECT_STREQ(info.region.Text(), "Europe");
    EXPECT_STREQ(info.keywords.Text(), "steam;blue");
    EXPECT_EQ(info.flagsA, 0x8C);
    EXPECT_EQ(info.flagsB, 0x15);
    EXPECT_EQ(info.flagsC, 0x12);
    EXPECT_EQ(info.authorId, -7);
    EXPECT_STREQ(info.textA.c_str(), "text-a");
    EXPECT_STREQ(info.era.Text(), "1950s");
    EXPECT_EQ(info.integerB, 42);
    EXPECT_STREQ(info.textB.c_str(), "text-b");
    EXPECT_STREQ(info.textC.c_str(), "text-c");
    EXPECT_EQ(info.flagsD, 5);
    EXPECT_EQ(info.smallInteger, 9);
    EXPECT_FLOAT_EQ(info.floatValue, 1.5f);
    EXPECT_EQ(info.valueA, 0x1122334455667788ll);
    EXPECT_EQ(info.valueB, -2);
    EXPECT_EQ(info.valueC, 3);
    EXPECT_TRUE(info.secondKUID == KUID(-3, 4, 127));
    EXPECT_TRUE(info.valid);
}

// The stream ends after the three texts, so the read stops with a short-read error. Fields read
// before that point hold their decoded values. Every later field keeps its constructor default:
// flagsA 1, integerB -1, smallInteger 255, NULL_KUID, and valid false.
TEST(AssetInfoTest, ShortReplyKeepsTheDefaults) {
    Bytes b;
    PutKUID(b, 1, 2, 0);
    PutText(b, "n");
    PutText(b, "r");
    PutText(b, "k");
    Buffer buf(b);
    VADAssetInfo info;
    info.ReadFromBuffer(*buf);
    EXPECT_EQ(buf->GetError(), TStream::kErrorShortRead);
    EXPECT_STREQ(info.name.Text(), "n");
    EXPECT_STREQ(info.keywords.Text(), "k");
    EXPECT_EQ(info.flagsA, 1);
    EXPECT_EQ(info.flagsB, 0);
    EXPECT_EQ(info.integerB, -1);
    EXPECT_EQ(info.smallInteger, 255);
    EXPECT_TRUE(info.textA.IsEmpty());
    EXPECT_TRUE(info.secondKUID == NULL_KUID);
    EXPECT_FALSE(info.valid);

    // The local and locally-modified bits alone give flag byte A = 12.
    Bytes a;
    PutKUID(a, 1, 2, 0);
    PutText(a, "");
    PutText(a, "");
    PutText(a, "");
    // 4+8 = 12. The stream then ends, so only flagsA is checked.
    PutBits(a, {0, 0, 1, 1, 0, 0, 0, 0});
    Buffer abuf(a);
    VADAssetInfo local;
    local.ReadFromBuffer(*abuf);
    EXPECT_EQ(local.flagsA, 12);
}

// Each of the seven letters tracks one flag bit of flagsA or flagsB. A letter is upper case when
// its bit is set and lower case when it is clear. With both bytes at 0xFF, every letter is upper
// case.
TEST(AssetInfoTest, StatusLettersAreUpperCaseWhenSet) {
    struct Case {
        uint8_t a, b;
        const char* letters;
    } cases[] = {
        {0x00, 0x00, "eiadlmf"},
        {VADAssetInfo::kLocal, VADAssetInfo::kShownAsE, "EIadlmf"},
        {VADAssetInfo::kShownAsD | VADAssetInfo::kLocallyModified, VADAssetInfo::kShownAsA,
         "eiADLmf"},
        {VADAssetInfo::kBuiltIn, VADAssetInfo::kMissingDependencies | VADAssetInfo::kFaulty,
         "eiadlMF"},
        {0xFF, 0xFF, "EIADLMF"},
    };
    for (const Case& c : cases) {
        VADAssetInfo info;
        info.flagsA = c.a;
        info.flagsB = c.b;
        // Both bytes are streamed as ints so that a failing case names its inputs rather than
        // printing raw characters.
        EXPECT_STREQ(info.StatusLetters().Text(), c.letters) << int(c.a) << "/" << int(c.b);
    }
}

}  // namespace
