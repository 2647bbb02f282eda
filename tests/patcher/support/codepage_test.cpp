// Windows-1252, UTF-8 and UTF-16 conversions of the platform layer.
#include <gtest/gtest.h>

#include "platform/codepage.h"

namespace {

// Each row is checked in all six directions, so it must round-trip every way. The row with a zero
// inside shows that lengths come from the string size, not a terminator.
TEST(Codepage, Cp1252BothWays) {
    struct Case {
        const char* name;
        std::string cp1252;
        std::u16string utf16;
        std::string utf8;
    } cases[] = {
        {"ascii", "abc\t\r\n", u"abc\t\r\n", "abc\t\r\n"},
        {"euro and quotes", "\x80\x93x\x94", u"\u20AC\u201Cx\u201D",
         "\xE2\x82\xAC\xE2\x80\x9Cx\xE2\x80\x9D"},
        {"latin-1", "caf\xE9 \xFF", u"caf\u00E9 \u00FF", "caf\xC3\xA9 \xC3\xBF"},
        // The five undefined bytes keep their values as code points.
        {"undefined bytes", "\x81\x8D\x8F\x90\x9D", u"\u0081\u008D\u008F\u0090\u009D",
         "\xC2\x81\xC2\x8D\xC2\x8F\xC2\x90\xC2\x9D"},
        {"zero inside", std::string("a\0b", 3), std::u16string(u"a\0b", 3), std::string("a\0b", 3)},
        {"empty", "", u"", ""},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(platform::Cp1252ToUtf16(c.cp1252), c.utf16) << c.name;
        EXPECT_EQ(platform::Cp1252ToUtf8(c.cp1252), c.utf8) << c.name;
        EXPECT_EQ(platform::Utf16ToCp1252(c.utf16), c.cp1252) << c.name;
        EXPECT_EQ(platform::Utf8ToCp1252(c.utf8), c.cp1252) << c.name;
        EXPECT_EQ(platform::Utf8ToUtf16(c.utf8), c.utf16) << c.name;
        EXPECT_EQ(platform::Utf16ToUtf8(c.utf16), c.utf8) << c.name;
    }
}

TEST(Codepage, Unmappable) {
    // An unmappable character becomes '?' by default, or the given second argument. A surrogate
    // pair counts as one code point and gives one replacement.
    EXPECT_EQ(platform::Utf16ToCp1252(u"a\u0416b"), "a?b");
    EXPECT_EQ(platform::Utf16ToCp1252(u"\U0001F600!", '_'),
              "_!");                                     // one replacement per code point
    // A malformed UTF-8 byte and a lone surrogate each become one replacement.
    EXPECT_EQ(platform::Utf8ToCp1252("x\xFFy"), "x?y");  // malformed UTF-8
    EXPECT_EQ(platform::Utf16ToCp1252(std::u16string(1, char16_t(0xD800)) + u"z"),
              "?z");  // lone surrogate
    // A lone surrogate converted to UTF-8 becomes U+FFFD, whose encoding is EF BF BD.
    EXPECT_EQ(platform::Utf16ToUtf8(std::u16string(1, char16_t(0xDC00))), "\xEF\xBF\xBD");
    std::string big(100000, 'q');
    // Each of 100000 ASCII bytes gives exactly one UTF-16 unit.
    EXPECT_EQ(platform::Cp1252ToUtf16(big).size(), big.size());
}

}  // namespace
