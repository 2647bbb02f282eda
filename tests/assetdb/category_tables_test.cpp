// The category tables and their lookups against tests/data/assetdb/category_tables.txt,
// a copy of the tables typed in from the rules rather than taken from the code.
#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "assetdb/category_codes.h"

namespace {

struct ClassRow {
    std::string kind;  // empty: any kind
    std::string cls;
    std::string codes;
};

struct KindRow {
    std::string kind;
    std::string pattern;  // empty: any type
    std::string codes;
};

struct Tables {
    std::vector<ClassRow> classes;
    std::vector<KindRow> kinds;
};

Tables ReadTables() {
    Tables tables;
    std::ifstream in(std::string(VELMAR_TEST_DATA) + "/assetdb/category_tables.txt");
    for (std::string line; std::getline(in, line);) {
        std::istringstream words(line);
        std::string what;
        words >> what;
        if (what == "class") {
            std::string kind;
            std::getline(words >> std::ws, kind, ':');
            if (kind == "-")
                kind.clear();
            for (std::string entry; std::getline(words >> std::ws, entry, ',');) {
                const size_t equals = entry.find('=');
                tables.classes.push_back({kind, entry.substr(0, equals), entry.substr(equals + 1)});
            }
        } else if (what == "kind") {
            KindRow row;
            words >> row.kind >> row.pattern >> row.codes;
            if (row.pattern == "*")
                row.pattern.clear();
            tables.kinds.push_back(row);
        }
    }
    return tables;
}

std::string Lower(std::string text) {
    for (char& c : text)
        c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return text;
}

std::vector<std::string> Codes(const std::string& list) {
    std::vector<std::string> codes;
    std::istringstream in(list);
    for (std::string code; std::getline(in, code, ';');)
        if (!code.empty())
            codes.push_back(code);
    return codes;
}

// The first typed class row for the pair, as a reader of the table finds it.
std::string FirstClassRow(const Tables& tables, const std::string& kind, const std::string& cls) {
    for (const ClassRow& row : tables.classes) {
        const bool kindMatches = row.kind.empty() || kind.empty() || Lower(row.kind) == Lower(kind);
        if (kindMatches && Lower(row.cls) == Lower(cls))
            return row.codes;
    }
    return "";
}

// The typed kind table's patterns are plain code lists: a type list matches
// when it holds every code of the pattern.
std::string FirstKindRow(const Tables& tables, const std::string& kind, const std::string& types) {
    const std::vector<std::string> held = Codes(Lower(types));
    for (const KindRow& row : tables.kinds) {
        if (row.kind != Lower(kind))
            continue;
        const std::vector<std::string> wanted = Codes(row.pattern);
        const bool all = std::all_of(wanted.begin(), wanted.end(), [&](const std::string& code) {
            return std::find(held.begin(), held.end(), code) != held.end();
        });
        if (all)
            return row.codes;
    }
    return "";
}

}  // namespace

TEST(CategoryTables, ClassTableIsTheTypedTable) {
    const Tables tables = ReadTables();
    ASSERT_EQ(tables.classes.size(), kCategoryClassRows);
    for (size_t i = 0; i < kCategoryClassRows; ++i) {
        const ClassRow& row = tables.classes[i];
        EXPECT_EQ(CategoryClassTable[i].kind, row.kind) << "row " << i;
        EXPECT_EQ(CategoryClassTable[i].categoryClass, row.cls) << "row " << i;
        EXPECT_EQ(CategoryClassTable[i].codes, row.codes) << "row " << i;
    }
    // The row after the last ends every lookup.
    EXPECT_STREQ(CategoryClassTable[kCategoryClassRows].codes, "");
}

TEST(CategoryTables, KindTableIsTheTypedTable) {
    const Tables tables = ReadTables();
    ASSERT_EQ(tables.kinds.size(), kKindCategoryRows);
    for (size_t i = 0; i < kKindCategoryRows; ++i) {
        const KindRow& row = tables.kinds[i];
        EXPECT_STREQ(KindCategoryTable()[i].kind.c_str(), row.kind.c_str()) << "row " << i;
        EXPECT_STREQ(KindCategoryTable()[i].typePattern.c_str(), row.pattern.c_str())
            << "row " << i;
        EXPECT_EQ(KindCategoryTable()[i].codes, row.codes) << "row " << i;
    }
    EXPECT_TRUE(KindCategoryTable()[kKindCategoryRows].kind.IsEmpty());
}

// Every row is asked for by its own key, also in other letter cases and (for
// classes) with no kind; a repeated key finds its first row.
TEST(CategoryTables, LookupsFindTheFirstMatchingRow) {
    const Tables tables = ReadTables();
    for (const ClassRow& row : tables.classes) {
        const std::string name = row.kind + "/" + row.cls;
        EXPECT_EQ(LookupCategoryCodes(row.kind.c_str(), row.cls.c_str()).Text(),
                  FirstClassRow(tables, row.kind, row.cls))
            << name;
        EXPECT_EQ(LookupCategoryCodes(row.kind.c_str(), Lower(row.cls).c_str()).Text(),
                  FirstClassRow(tables, row.kind, row.cls))
            << name;
        EXPECT_EQ(LookupCategoryCodes("", row.cls.c_str()).Text(),
                  FirstClassRow(tables, "", row.cls))
            << name;
    }
    for (const KindRow& row : tables.kinds) {
        const std::string name = row.kind + "/" + row.pattern;
        std::string upper = row.kind;
        for (char& c : upper)
            c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
        const std::string expected = FirstKindRow(tables, row.kind, row.pattern);
        EXPECT_EQ(GetKindCategoryCodes(Nimb::PString(row.kind.c_str()),
                                       Nimb::PString(row.pattern.c_str()))
                      .Text(),
                  expected)
            << name;
        EXPECT_EQ(
            GetKindCategoryCodes(Nimb::PString(upper.c_str()), Nimb::PString(row.pattern.c_str()))
                .Text(),
            expected)
            << name;
    }
    EXPECT_EQ(LookupCategoryCodes("scenery", "AA").Text(), std::string());
    EXPECT_EQ(GetKindCategoryCodes(Nimb::PString("unknown"), Nimb::PString("")).Text(),
              std::string());
}
