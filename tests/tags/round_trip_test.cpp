// Round trips over random trees: text -> tree -> binary -> tree -> text gives
// the same text, and binary -> tree -> binary the same bytes.
#include <gtest/gtest.h>

#include <random>
#include <string>

#include "tags/binary_format.h"
#include "tags/text_format.h"

namespace {

// Builds random trees from a seeded mt19937, so each seed always rebuilds the same tree and a
// failure can be replayed from the seed printed with it.
class TreeMaker {
public:
    explicit TreeMaker(uint32_t seed) : rng_(seed) {}

    Soup Make(int depth) {
        Soup s;
        s.EnsureContainer();
        // The root holds up to 40 tags and nested containers up to 12 each.
        int n = Pick(0, depth == 0 ? 40 : 12);
        for (int i = 0; i < n; ++i) {
            TagName name = TagName::Intern(Name(i));
            // From depth 5 the range stops at 7, so the default branch that makes a child
            // container can no longer be picked, and nesting stops there.
            switch (Pick(0, depth >= 5 ? 7 : 9)) {
            case 0:
                s.SetNamedInt(name, Pick(-100000, 100000));
                break;
            case 1:
                // Raw generator output reaches the whole int32 range, including its extremes,
                // which Pick(-100000, 100000) never does.
                s.SetNamedInt(name, static_cast<int32_t>(rng_()));
                break;
            case 2:
                // An integer of at most 50000 divided by 64 is exact in binary floating point.
                s.SetNamedFloat(name, static_cast<float>(Pick(-50000, 50000)) / 64.0f);
                break;
            case 3:
                s.SetNamedFloatArray(name, {0.5f, static_cast<float>(Pick(-9, 9)), 1e6f});
                break;
            case 4:
                s.SetNamedText(name, Text());
                break;
            case 5:
                // The last field is non-zero one time in four (Pick(0,3) == 0), and is then 1 to
                // 127; the middle field may be negative.
                s.SetNamedKUID(name, KUID(Pick(0, 0x1FFFFFF), Pick(-5, 1 << 30),
                                          Pick(0, 3) == 0 ? Pick(1, 127) : 0));
                break;
            case 6:
                s.SetNamedNull(name);
                break;
            case 7:
                s.SetNamedKUID(name, NULL_KUID);
                break;
            default: {
                Soup child = Make(depth + 1);
                s.SetNamedSoup(name, child);
            }
            }
        }
        return s;
    }

private:
    int Pick(int lo, int hi) { return std::uniform_int_distribution<int>(lo, hi)(rng_); }

    std::string Name(int i) {
        static const char* kWords[] = {"kuid",        "mesh",       "kind",         "name",
                                       "auto-create", "attachment", "effects",      "mesh-table",
                                       "light",       "a",          "velmar-build", "texture_0"};
        // The index suffix keeps names distinct within a container, so a setter never replaces an
        // earlier tag and every generated tag survives.
        return std::string(kWords[Pick(0, 11)]) + "-" +
               std::to_string(i);  // unique in its container
    }

    std::string Text() {
        // Includes quotes, backslash, braces, brackets, angle brackets and tab, to test quoting in
        // tag text.
        static const std::string kChars = "abcXYZ 019 .,;:!?'<>{}()[]/\\-=+\"\t";
        std::string t;
        int n = Pick(0, 30);
        for (int i = 0; i < n; ++i)
            t += kChars[Pick(0, static_cast<int>(kChars.size()) - 1)];
        // One text in six also gets a CRLF line break and a two-byte UTF-8 character.
        if (Pick(0, 5) == 0)
            t += "\r\nsecond line \xC3\xA9";
        return t;
    }

    std::mt19937 rng_;
};

std::string TextOf(const Soup& s) {
    std::string out;
    WriteTextSoup(s, out);
    return out;
}

std::string BinaryOf(const Soup& s) {
    std::string out;
    // The EXPECT also reports a failed write, with the test going on to check what it can.
    EXPECT_TRUE(WriteBinarySoup(s, out));
    return out;
}

Soup FromText(const std::string& t) {
    Soup s;
    ReadTextSoup(s, t.data(), t.size(), false);
    return s;
}

Soup FromBinary(const std::string& b) {
    Soup s;
    EXPECT_TRUE(ReadBinarySoup(s, reinterpret_cast<const uint8_t*>(b.data()), b.size()));
    return s;
}

}  // namespace

// The text check starts from t1, the text written after one parse, and requires that later reads
// and writes reproduce it exactly. The binary checks require the bytes to be stable through load
// and save.
TEST(RoundTrip, RandomTreesThroughBothFormats) {
    for (uint32_t seed = 1; seed <= 100; ++seed) {
        Soup tree = TreeMaker(seed).Make(0);
        std::string t1 = TextOf(FromText(TextOf(tree)));
        Soup parsed = FromText(t1);
        EXPECT_EQ(TextOf(parsed), t1) << "seed " << seed;

        std::string b1 = BinaryOf(parsed);
        Soup loaded = FromBinary(b1);
        EXPECT_EQ(TextOf(loaded), t1) << "seed " << seed;
        EXPECT_EQ(BinaryOf(loaded), b1) << "seed " << seed;

        // The generated tree itself survives the binary form exactly.
        std::string b0 = BinaryOf(tree);
        EXPECT_EQ(BinaryOf(FromBinary(b0)), b0) << "seed " << seed;
        if (tree.CountTags() > 0) {  // an empty body loads as no tree
            EXPECT_EQ(TextOf(FromBinary(b0)), TextOf(tree)) << "seed " << seed;
        }
    }
}
