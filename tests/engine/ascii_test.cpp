// ASCII case folding: only A to Z and a to z change; other bytes, the
// letters next to them in the table and bytes above 127 stay as they are.
#include "engine/kernel/ascii.h"

#include <gtest/gtest.h>

namespace {

TEST(Ascii, LoweringAndUpperingTouchOnlyTheLatinLetters) {
    const std::string all = "@AZ[`az{ 09\xc4\xe4\xff";
    EXPECT_EQ(Nimb::AsciiLowered(all), "@az[`az{ 09\xc4\xe4\xff");
    EXPECT_EQ(Nimb::AsciiUppered(all), "@AZ[`AZ{ 09\xc4\xe4\xff");
    EXPECT_EQ(Nimb::AsciiLowered(""), "");
}

TEST(Ascii, CaseBlindComparison) {
    struct Row {
        const char* a;
        const char* b;
        bool equal;
    } rows[] = {
        {"", "", true},          {"Kind", "kIND", true},   {"kind", "kin", false},
        {"kin", "kind", false},  {"@", "`", false},        {"[", "{", false},
        {"\xc4", "\xe4", false}, {"a.CDP", "A.cdp", true},
    };
    for (const Row& row : rows) {
        EXPECT_EQ(Nimb::EqualsIgnoreCaseASCII(row.a, row.b), row.equal) << row.a << " " << row.b;
        EXPECT_EQ(Nimb::EqualsIgnoreCaseASCII(std::string_view(row.a), std::string_view(row.b)),
                  row.equal)
            << row.a << " " << row.b;
    }
    EXPECT_TRUE(Nimb::StartsWithIgnoreCaseASCII("Content-Length: 5", "content-length:"));
    EXPECT_FALSE(Nimb::StartsWithIgnoreCaseASCII("Content", "content-length:"));
}

}  // namespace
