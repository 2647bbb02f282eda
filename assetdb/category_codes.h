// Category code lists ("BD;IND;ACTV"): the tables that derive them from an
// asset's kind and legacy class or type list, the token rules that match and
// merge them, and the clean display name of an asset's configuration.
#pragma once

#include <cstddef>

#include "engine/kernel/ansi_string.h"
#include "engine/kernel/pstring.h"
#include "tags/soup.h"

struct CategoryClassRow {
    const char* kind;  // empty: any kind
    const char* categoryClass;
    const char* codes;
};
// 165 rows, then the row with an empty code list that ends every lookup.
extern const CategoryClassRow CategoryClassTable[];
constexpr std::size_t kCategoryClassRows = 165;

struct KindCategoryRow {
    Nimb::PString kind;
    Nimb::PString typePattern;  // empty: any type
    const char* codes;
};
// 65 rows, then the row with an empty kind that ends every lookup.
const KindCategoryRow* KindCategoryTable();
constexpr std::size_t kKindCategoryRows = 65;

Nimb::String LookupCategoryCodes(const char* kind, const char* categoryClass);
Nimb::String GetKindCategoryCodes(Nimb::PString kind, Nimb::PString typeList);

bool MatchCategoryToken(const char* list, const char* token);
bool MatchCategoryTokens(const char* list, const char* pattern);
Nimb::String FirstCategoryToken(const char* text);
void AppendCategoryCode(const char* code, Nimb::String& list);
void MergeCategoryCodes(const char* base, const char* added, const char* prefix, Nimb::String& out);

Nimb::String DisplayNameFromFileName(const char* text);
// Bytes of one quotation mark at p: n counts the bytes available forwards
// (n > 0) or backwards (n < 0, p at the last byte). 0, 1 or 3.
int QuoteLengthAt(const unsigned char* p, long n);
Nimb::String CleanDisplayName(const char* text);
Nimb::String AssetDisplayNameFromConfig(const Soup& config);
