// Texture format lists: parsing into lower-case names, the text form, lookups
// and growth.
#include <gtest/gtest.h>

#include <string>

#include "texture/texture_format_list.h"

// Items are lower-cased, "s3tc" becomes "dxtc" and "etc" becomes "etc1", but "s3tcx" is left
// unchanged. The text form joins the items with "; ". A null input behaves like an empty one.
TEST(TextureFormatList, ParseAndText) {
    struct Case {
        const char* in;
        const char* text;
        uint32_t count;
    } cases[] = {
        {"Velmar;DXTC", "velmar; dxtc", 2},
        {"S3TC;etc", "dxtc; etc1", 2},
        {"a;  ;b", "a", 1},       // a blank item ends the list
        {" dxtc ", "dxtc", 1},    // spaces go
        {"\tdxtc", "\tdxtc", 1},  // a tab stays part of the name
        {"dxtc;", "dxtc", 1},
        {";dxtc", "", 0},
        {"", "", 0},
        {nullptr, "", 0},
        {"etc1;ETC;s3tcx", "etc1; etc1; s3tcx", 3},
    };
    for (const auto& c : cases) {
        // Labels each failure with its input, or with "null".
        const char* name = c.in ? c.in : "null";
        TextureFormatList list(c.in);
        EXPECT_STREQ(list.ToString().Text(), c.text) << name;
        EXPECT_EQ(list.Count(), c.count) << name;
    }
}

TEST(TextureFormatList, ContainsLowerCasesTheAskedName) {
    // Contains lower-cases its argument before comparing, so "DXTC" matches the stored "dxtc". An
    // empty name never matches.
    TextureFormatList list("dxtc;Velmar");
    EXPECT_TRUE(list.Contains("DXTC"));
    EXPECT_TRUE(list.Contains("velmar"));
    EXPECT_FALSE(list.Contains("etc1"));
    EXPECT_FALSE(list.Contains(""));
    TextureFormatList tab("\tdxtc");
    // The tab kept by the parser makes the stored name differ from "dxtc".
    EXPECT_FALSE(tab.Contains("dxtc"));
}

TEST(TextureFormatList, GrowsInStepsOf128AndCopies) {
    std::string text;
    TextureFormatList list;
    // An empty list has reserved nothing yet.
    EXPECT_EQ(list.Capacity(), 0u);
    for (int i = 0; i < 200; ++i) {
        if (i)
            text += ";";
        text += "n" + std::to_string(i);
        // At i == 127 the text holds 128 names, n0 to n127, which fill exactly one step of
        // capacity.
        if (i == 127) {
            list.Parse(text.c_str());
            EXPECT_EQ(list.Capacity(), 128u);
        }
    }
    list.Parse(text.c_str());
    EXPECT_EQ(list.Count(), 200u);
    // 200 names round up to the next multiple of 128, which is 256.
    EXPECT_EQ(list.Capacity(), 256u);
    EXPECT_TRUE(list.Contains("N199"));

    TextureFormatList copy("a");
    // Assign replaces the earlier contents, so "a" is no longer found.
    copy.Assign(list);
    EXPECT_EQ(copy.Count(), 200u);
    EXPECT_STREQ(copy[0].c_str(), "n0");
    EXPECT_STREQ(copy[199].c_str(), "n199");
    EXPECT_FALSE(copy.Contains("a"));
}
