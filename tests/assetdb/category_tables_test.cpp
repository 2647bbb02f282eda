// The category tables with their lookups, and the reference tables of countries
// and category names, against tests/data/assetdb/category_tables.txt: a copy
// of the tables typed in from the rules rather than taken from the code.
#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <cstdint>
#include <cstring>
#include <fstream>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "assetdb/category_codes.h"
#include "assetdb/reference_tables.h"

namespace {

// One cls=codes entry of a "class" line. The file writes "-" for the empty kind.
struct ClassRow {
    std::string kind;  // empty: any kind
    std::string cls;
    std::string codes;
};

// One "kind" line. The file writes "*" for the empty pattern.
struct KindRow {
    std::string kind;
    std::string pattern;  // empty: any type
    std::string codes;
};

struct Country {
    std::string letters;
    std::string name;
};

// One "display" or "kindname" line: codes, an integer flag and the rest of the line as the name.
struct NameRow {
    std::string codes;
    int32_t flag;
    std::string name;
};

// Rows keep file order, which the tests compare index by index with the compiled tables.
struct Tables {
    std::vector<ClassRow> classes;
    std::vector<KindRow> kinds;
    std::vector<Country> countries;
    std::vector<NameRow> displayNames;
    std::vector<NameRow> kindNames;
};

// The name is read with getline after skipping blanks, so it may contain spaces. "-" stands for
// empty codes, since >> cannot read an empty word.
NameRow ReadNameRow(std::istringstream& words) {
    NameRow row;
    words >> row.codes >> row.flag;
    std::getline(words >> std::ws, row.name);
    if (row.codes == "-")
        row.codes.clear();
    return row;
}

// The first word picks the table, and a line starting with any other word, or a blank line, is
// skipped. A file that cannot be opened yields empty tables.
Tables ReadTables() {
    Tables tables;
    std::ifstream in(std::string(VELMAR_TEST_DATA) + "/assetdb/category_tables.txt");
    for (std::string line; std::getline(in, line);) {
        std::istringstream words(line);
        std::string what;
        words >> what;
        if (what == "class") {
            std::string kind;
            // A class line reads "class <kind>: <cls>=<codes>, ..."; the kind runs up to the colon
            // and the entries are split at commas.
            std::getline(words >> std::ws, kind, ':');
            if (kind == "-")
                kind.clear();
            for (std::string entry; std::getline(words >> std::ws, entry, ',');) {
                // For "TR=TK;RLS" the class is TR and the codes are TK;RLS. With no '=', find
                // gives npos, npos + 1 wraps to 0, and the whole entry becomes both class and
                // codes.
                const size_t equals = entry.find('=');
                tables.classes.push_back({kind, entry.substr(0, equals), entry.substr(equals + 1)});
            }
        } else if (what == "kind") {
            KindRow row;
            words >> row.kind >> row.pattern >> row.codes;
            if (row.pattern == "*")
                row.pattern.clear();
            tables.kinds.push_back(row);
        } else if (what == "country") {
            Country country;
            words >> country.letters;
            std::getline(words >> std::ws, country.name);
            tables.countries.push_back(country);
        } else if (what == "display") {
            tables.displayNames.push_back(ReadNameRow(words));
        } else if (what == "kindname") {
            tables.kindNames.push_back(ReadNameRow(words));
        }
    }
    return tables;
}

// The cast to unsigned char keeps bytes above 127 from reaching tolower as negative values, which
// it does not accept.
std::string Lower(std::string text) {
    for (char& c : text)
        c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return text;
}

// Splits a semicolon list and drops empty pieces, so "a;;b" gives a and b.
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
        // An empty kind on either side counts as a match, and both kind and class compare without
        // regard to case.
        const bool kindMatches = row.kind.empty() || kind.empty() || Lower(row.kind) == Lower(kind);
        if (kindMatches && Lower(row.cls) == Lower(cls))
            return row.codes;
    }
    return "";
}

// The typed kind table's patterns are plain code lists: a type list matches
// when it holds every code of the pattern.
std::string FirstKindRow(const Tables& tables, const std::string& kind, const std::string& types) {
    // Only the asked kind and types are lowered, so the file's kinds and patterns match only when
    // written in lower case.
    const std::vector<std::string> held = Codes(Lower(types));
    for (const KindRow& row : tables.kinds) {
        if (row.kind != Lower(kind))
            continue;
        const std::vector<std::string> wanted = Codes(row.pattern);
        // An empty pattern gives no wanted codes, so all_of is true and the row takes any type
        // list. Row order therefore decides, and the first match wins.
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
    // Asserting the count first keeps the loop from indexing past either table.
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
    // Like the class table, the kind table has one more row, with an empty kind.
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
        // The class asked in lower case must give the same first row.
        EXPECT_EQ(LookupCategoryCodes(row.kind.c_str(), Lower(row.cls).c_str()).Text(),
                  FirstClassRow(tables, row.kind, row.cls))
            << name;
        // With no kind every row of the class matches, so the expected codes can come from an
        // earlier row of another kind.
        EXPECT_EQ(LookupCategoryCodes("", row.cls.c_str()).Text(),
                  FirstClassRow(tables, "", row.cls))
            << name;
    }
    for (const KindRow& row : tables.kinds) {
        const std::string name = row.kind + "/" + row.pattern;
        std::string upper = row.kind;
        for (char& c : upper)
            c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
        // The row's pattern is passed as the type list. FirstKindRow then finds the first row it
        // satisfies, which may be an earlier one.
        const std::string expected = FirstKindRow(tables, row.kind, row.pattern);
        EXPECT_EQ(GetKindCategoryCodes(Nimb::PString(row.kind.c_str()),
                                       Nimb::PString(row.pattern.c_str()))
                      .Text(),
                  expected)
            << name;
        // The upper-cased kind must give the same answer.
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

TEST(ReferenceTables, CountriesAreTheTypedTable) {
    const Tables tables = ReadTables();
    ASSERT_EQ(tables.countries.size(), kCountryCount);
    for (size_t i = 0; i < kCountryCount; ++i) {
        const Country& country = tables.countries[i];
        ASSERT_EQ(country.letters.size(), 2u) << i;
        // Two 0x20 bytes fill the top half, the first letter takes bits 8 to 15 and the second
        // takes bits 0 to 7. Since << binds tighter than |, no parentheses are needed.
        const uint32_t code = 0x20200000u | static_cast<uint8_t>(country.letters[0]) << 8 |
                              static_cast<uint8_t>(country.letters[1]);
        EXPECT_EQ(CountryTable[i].code, code) << i << " " << country.name;
        EXPECT_STREQ(CountryTable[i].name, country.name.c_str()) << i;
    }
    // The letters lie in memory in reading order after the two blanks' bytes.
    const uint8_t ae[4] = {0x45, 0x41, 0x20, 0x20};
    // With the code stored little-endian, the second letter's byte comes first in memory, then the
    // first letter's, then the two 0x20 bytes.
    EXPECT_EQ(std::memcmp(&CountryTable[1].code, ae, 4), 0);
    // Up to "Generic" every code is new; the further names repeat one of them.
    std::set<uint32_t> codes;
    for (size_t i = 0; i < 245; ++i)
        codes.insert(CountryTable[i].code);
    // 245 distinct values in the first 245 rows show that none of them repeats.
    EXPECT_EQ(codes.size(), 245u);
    // Each later code must already be in the set, so every later name shares its code with an
    // earlier row.
    for (size_t i = 245; i < kCountryCount; ++i)
        EXPECT_EQ(codes.count(CountryTable[i].code), 1u) << CountryTable[i].name;
}

TEST(ReferenceTables, CategoryNamesAreTheTypedTables) {
    const Tables tables = ReadTables();
    const struct {
        const char* name;
        const CategoryNameRow* table;
        // typed refers to the vectors in tables, which outlive sets.
        const std::vector<NameRow>& typed;
    } sets[] = {{"display names", CategoryNameTable, tables.displayNames},
                {"kind names", CategoryKindTable, tables.kindNames}};
    for (const auto& set : sets) {
        size_t rows = 0;
        // Rows are counted up to the first row whose codes and name are both empty, so a row with
        // only one of them empty still counts.
        while (*set.table[rows].codes || *set.table[rows].name)
            ++rows;
        ASSERT_EQ(rows, set.typed.size()) << set.name;
        for (size_t i = 0; i < rows; ++i) {
            EXPECT_STREQ(set.table[i].codes, set.typed[i].codes.c_str()) << set.name << " " << i;
            EXPECT_STREQ(set.table[i].name, set.typed[i].name.c_str()) << set.name << " " << i;
            EXPECT_EQ(set.table[i].flag, set.typed[i].flag) << set.name << " " << i;
        }
    }
}
