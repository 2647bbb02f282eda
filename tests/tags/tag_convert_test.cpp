// Tag-value converters: the number test, conversions between types and float trimming.
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "tags/tag_convert.h"

namespace {

OCSRawData Text(const std::string& s) { return OCSRawData::MakeText(s); }
// Wraps a copy of the values' bytes in host byte order; the size is count times sizeof(T).
template <class T>
OCSRawData Values(std::initializer_list<T> v) {
    return OCSRawData::MakeCopy(static_cast<uint32_t>(v.size() * sizeof(T)), std::data(v));
}
std::string AsText(const OCSRawData& r) {
    if (!r)
        return "<none>";
    return std::string(reinterpret_cast<const char*>(r.data()), r.size() - 1);
}

}  // namespace

// The test is strict: no leading space or plus sign, trailing blanks allowed, and an exponent only
// as lowercase e with an explicit sign and digits. "-" alone fails, while "- " passes.
TEST(TagConvert, NumberTest) {
    struct Case {
        const char* text;
        bool number;
    } cases[] = {
        {"12", true},     {"-3.5", true},   {".5", true},   {"5.", true},     {"1.5e+3", true},
        {"7  \t", true},  {"", false},      {"-", false},   {" 7", false},    {"+7", false},
        {"1e5", false},   {"1.5E3", false}, {"1,2", false}, {"12abc", false}, {"1.2.3", false},
        {"1.5e3", false}, {"1.5e+", false}, {"- ", true},
    };
    for (auto& c : cases)
        EXPECT_EQ(IsNumberText(c.text), c.number) << '"' << c.text << '"';
}

// Each result is converted back to text for comparison. A text that fails the number test gives
// neither an int nor a float.
TEST(TagConvert, TextToNumbers) {
    struct Case {
        const char* text;
        const char* asInt;    // "" for no result
        const char* asFloat;  // "" for no result
    } cases[] = {
        {"1.9", "1", "1.9"},
        {"1e5", "", ""},
        {"1.5e+3", "1", "1500"},
        {" 7", "", ""},
        {"7  ", "7", "7"},
        {"-12", "-12", "-12"},
        {"99999999999", "2147483647", "99999997952"},
        {"1.5e+99", "1", "inf"},
    };
    for (auto& c : cases) {
        OCSRawData i, f;
        OCSConvert(TagText, Text(c.text), TagInt, i);
        OCSConvert(TagText, Text(c.text), TagFloat, f);
        std::string gotI, gotF;
        if (i)
            OCSConvert(TagInt, i, TagText, i), gotI = AsText(i);
        if (f)
            OCSConvert(TagFloat, f, TagText, f), gotF = AsText(f);
        EXPECT_EQ(gotI, c.asInt) << c.text;
        EXPECT_EQ(gotF, c.asFloat) << c.text;
    }
}

// Single values convert between int and float, but arrays of two or more do not. Text that is not
// a KUID gives the null KUID, printed "<NULL>", rather than no result. Raw, container and null
// sources give nothing.
TEST(TagConvert, TypePairs) {
    struct Case {
        const char* name;
        int32_t from;
        OCSRawData source;
        int32_t to;
        const char* text;  // the result as text, "<none>" for no result
    } cases[] = {
        {"ints to text", TagInt, Values<int32_t>({1, -2}), TagText, "1,-2"},
        {"int array has no float", TagInt, Values<int32_t>({1, 2}), TagFloat, "<none>"},
        {"int to float", TagInt, Values<int32_t>({5}), TagFloat, "5"},
        {"floats to text", TagFloat, Values<float>({1.5f, 2.0f, 0.25f}), TagText, "1.5,2,0.25"},
        {"float array has no int", TagFloat, Values<float>({1.5f, 2.0f}), TagInt, "<none>"},
        {"float to int", TagFloat, Values<float>({2.5f}), TagInt, "2"},
        {"short float", TagFloat, OCSRawData::MakeCopy(3, "abc"), TagText, "<none>"},
        {"no ints", TagInt, OCSRawData(), TagText, "<none>"},
        {"text not kuid", TagText, Text("hello"), TagKUID, "<NULL>"},
        {"no bytes kuid", TagText, OCSRawData(), TagKUID, "<NULL>"},
        {"kuid", TagText, Text("<kuid2:12:34:5>"), TagKUID, "<kuid2:12:34:5>"},
        {"bad kuid size", TagKUID, Values<int32_t>({1}), TagText, "<none>"},
        {"raw", TagRaw, Text("12"), TagInt, "<none>"},
        {"container", TagContainer, Text("12"), TagText, "<none>"},
        {"null", TagNull, Text("12"), TagText, "<none>"},
        {"int to kuid", TagInt, Values<int32_t>({77}), TagKUID, "<kuid:-1:77>"},
    };
    for (auto& c : cases) {
        OCSRawData out;
        OCSConvert(c.from, c.source, c.to, out);
        // Non-text results are turned into text, so every case is compared in one form.
        if (out && c.to != TagText)
            OCSConvert(c.to, out, TagText, out);
        EXPECT_EQ(AsText(out), c.text) << c.name;
    }
}

TEST(TagConvert, SameTypeSharesBytes) {
    OCSRawData src = Values<int32_t>({3});
    OCSRawData out;
    OCSConvert(TagInt, src, TagInt, out);
    // Converting to the same type shares the source's byte storage instead of copying it.
    EXPECT_EQ(out.core(), src.core());
}

// Trailing zeros and a bare decimal point are trimmed, the sign of -0 is kept, 1e-7 rounds to "0",
// and 1e30 is written out in full as the float's exact integer value.
TEST(TagConvert, FloatTrimming) {
    struct Case {
        float value;
        const char* text;
    } cases[] = {{1.5f, "1.5"},       {2.0f, "2"},
                 {0.0001f, "0.0001"}, {-0.0f, "-0"},
                 {100.0f, "100"},     {1e-7f, "0"},
                 {-2.25f, "-2.25"},   {1e30f, "1000000015047466219876688855040"}};
    for (auto& c : cases) {
        std::string s;
        AppendFloatText(s, c.value);
        EXPECT_EQ(s, c.text);
    }
}
