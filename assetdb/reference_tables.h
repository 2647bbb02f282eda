// Reference tables: countries by two-letter code (with the further names
// some codes go by) and the display and kind names of category code lists.
#pragma once

#include <cstddef>
#include <cstdint>

struct CountryEntry {
    // Two letters as a four-character constant led by two blanks: "AE" is
    // 0x20204145, stored as the bytes 45 41 20 20.
    uint32_t code;
    const char* name;
};
constexpr std::size_t kCountryCount = 264;
extern const CountryEntry CountryTable[kCountryCount];

struct CategoryNameRow {
    const char* codes;
    const char* name;
    int32_t flag;
};
// Each ends in a row whose code list and name are empty.
extern const CategoryNameRow CategoryNameTable[];
extern const CategoryNameRow CategoryKindTable[];
