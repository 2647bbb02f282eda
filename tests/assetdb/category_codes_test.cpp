// Category code lookups, token matching and merging, and display-name
// cleaning; the tables themselves are checked in category_tables_test.cpp.
#include <gtest/gtest.h>

#include <string>

#include "assetdb/category_codes.h"
#include "assetdb/interface_text.h"
#include "tags/text_format.h"
#include "tests/tags/soup_text.h"

namespace {

using souptest::FromText;

// Gives the Nimb::String's text as a std::string, so EXPECT_EQ compares contents with the
// literals.
std::string S(const Nimb::String& s) { return s.Text(); }

}  // namespace

// An empty expected list means no row matched, as for the unknown class "nope" or class AA under
// scenery.
TEST(CategoryCodes, Lookups) {
    struct Case {
        const char* kind;
        const char* cls;
        const char* codes;
    } classes[] = {
        {"traincar", "as", "TR;TV;TDR"},  // first of the two rows, case ignored
        {"", "FT", "FL;SCEN"},
        {"", "AA", "TR;TV;LOC;ELEC"},  // an empty kind matches any row
        {"scenery", "BR", "BD;RRD"},
        {"bridge", "TR", "TK;RLS"},
        {"scenery", "FT", "FL;SCEN"},  // a row without a kind matches any kind
        {"scenery", "AA", ""},
        {"traincar", "nope", ""},
    };
    for (const auto& c : classes)
        EXPECT_EQ(S(LookupCategoryCodes(c.kind, c.cls)), c.codes) << c.kind << " " << c.cls;

    // The second column here is a type list. The kind matches in any letter case, and an empty
    // list still gets the kind's own codes.
    struct KindCase {
        const char* kind;
        const char* types;
        const char* codes;
    } kinds[] = {
        {"bridge", "tunnels;road", "SPLN;TUN"},
        {"bridge", "canal", "SPLN;BRG"},
        {"Traincar", "locomotive", "TR;TV;LOCO"},
        {"traincar", "", "TR;TV"},
        {"library", "achievementvariable", "SLIB"},
        {"controlset", "", "CS"},
        {"unknown", "", ""},
    };
    for (const auto& c : kinds)
        EXPECT_EQ(S(GetKindCategoryCodes(Nimb::PString(c.kind), Nimb::PString(c.types))), c.codes)
            << c.kind;
}

// As the cases show, ";" needs every token, "|" needs either side and "-" needs absence. A null or
// empty pattern matches, and a null list never does. Empty segments are skipped and tokens compare
// whole, so "IN" misses IND.
TEST(CategoryCodes, MatchingAndMerging) {
    struct Case {
        const char* list;
        const char* pattern;
        bool match;
    } cases[] = {
        {"BD;IND;ACTV", "IND;-NACT", true},
        {"BD;IND;ACTV", "SS|TR;TV", false},
        {"BD;IND;ACTV", "", true},
        {"BD;IND;ACTV", nullptr, true},
        {nullptr, "BD", false},
        {"BD;IND", "SS|IND", true},
        {"BD;IND", "BD;;IND", true},
        {"BD;IND", "IN", false},
    };
    for (const auto& c : cases)
        EXPECT_EQ(MatchCategoryTokens(c.list, c.pattern), c.match)
            << (c.list ? c.list : "null") << " / " << (c.pattern ? c.pattern : "null");
    // The list is split on ";" only, so "TV|LOC" stays one token. LOC is therefore not found, and
    // "-LOC" holds.
    EXPECT_FALSE(MatchCategoryToken("TR;TV|LOC", "LOC"));
    EXPECT_TRUE(MatchCategoryToken("TR;TV|LOC", "-LOC"));
    EXPECT_FALSE(MatchCategoryToken("TR", ""));

    EXPECT_EQ(S(FirstCategoryToken("BD;IND")), "BD");
    EXPECT_EQ(S(FirstCategoryToken(nullptr)), "");
    Nimb::String out;
    MergeCategoryCodes("TR", "TV;TR|LOC", "", out);
    EXPECT_EQ(S(out), "TR;TV;LOC");
    // out is replaced, not extended. Empty segments vanish and the third argument goes before each
    // code, while in the call above repeated codes were dropped.
    MergeCategoryCodes("", ";;A;;B", "?", out);
    EXPECT_EQ(S(out), "?A;?B");
    // The leading separator of ";Y" is dropped, and adding "Y;Z" after Y changes nothing, Z
    // included.
    Nimb::String list("X");
    AppendCategoryCode(";Y", list);
    AppendCategoryCode("Y;Z", list);
    EXPECT_EQ(S(list), "X;Y");
}

TEST(CategoryCodes, DisplayNames) {
    const std::string untitled =
        InterfaceTextDB::Instance().GetString(Nimb::PString("$ad_general_untitled"), true).c_str();
    // Whitespace and one pair of surrounding quotes go, including the multi-byte and single-byte
    // quote forms in the cases. Names left empty become the untitled text.
    struct Case {
        const char* in;
        std::string out;
    } cases[] = {
        {"  \"Big Shed\" \t", "Big Shed"},
        {"''twice''", "'twice'"},
        {"\xE2\x80\x9C"
         "Curly\xE2\x80\x9D",
         "Curly"},
        {"\x93"
         "Ansi\x94",
         "Ansi"},
        {"  \r\n", untitled},
        {"\"\"", untitled},
        {"plain", "plain"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(S(CleanDisplayName(c.in)), c.out) << c.in;

    // Underscores in name become spaces under build 2.8 but stay under 2.9. A username wins over
    // name, and when neither is there asset-filename is used with underscores turned to spaces.
    EXPECT_EQ(S(AssetDisplayNameFromConfig(FromText("name \"old_name\"\nvelmar-build 2.8\n"))),
              "old name");
    EXPECT_EQ(S(AssetDisplayNameFromConfig(FromText("name \"new_name\"\nvelmar-build 2.9\n"))),
              "new_name");
    EXPECT_EQ(
        S(AssetDisplayNameFromConfig(FromText("username \"u\"\nname \"n\"\nvelmar-build 3.5\n"))),
        "u");
    EXPECT_EQ(S(AssetDisplayNameFromConfig(FromText("asset-filename \"a_b\"\n"))), "a b");
}
