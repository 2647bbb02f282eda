// Value translators: text forms, list separators, result codes and the
// decimal parsers' limits.
#include "foundation/cx/value_translator.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

namespace {

// The type codes are set once, before the first test of the suite, rather than before every test.
class ValueTranslator : public ::testing::Test {
protected:
    static void SetUpTestSuite() { SetTranslatorTypeCodes(); }
};

// Packs the items' bytes in memory order into a value of the given type. An empty vector gives a
// value with zero length.
template <typename T>
DNValue Binary(const std::vector<T>& items, int32_t type) {
    return DNValue(CXString(reinterpret_cast<const char*>(items.data()),
                            static_cast<int>(items.size() * sizeof(T))),
                   type);
}

// Copies exactly n bytes, so embedded NUL bytes and deliberately wrong sizes reach the translator
// as given.
DNValue Bytes(const char* bytes, int n, int32_t type) { return DNValue(CXString(bytes, n), type); }

// Copies by the held length rather than stopping at a NUL.
std::string Held(const DNValue& v) {
    return std::string(v.bytes.Text(), static_cast<size_t>(v.bytes.Length()));
}

template <typename T>
std::vector<T> Items(const DNValue& v) {
    // Whole items only: any trailing bytes that do not fill a T are dropped, so 6 bytes read as
    // int32_t give a single item.
    std::vector<T> out(static_cast<size_t>(v.bytes.Length()) / sizeof(T));
    std::memcpy(out.data(), v.bytes.Text(), out.size() * sizeof(T));
    return out;
}

// Translates and checks the result; on failure the target keeps a marker.
int32_t Translate(int32_t from, int32_t to, const DNValue& source, DNValue& target) {
    // A missing translator fails the test and returns 1, a code that no row expects, so the row's
    // own check fails too.
    DNTranslator* t = FindTranslator(from, to);
    EXPECT_NE(t, nullptr) << from << " -> " << to;
    if (t == nullptr) {
        return 1;
    }
    // Starts from 1 rather than 0, so a translator that never writes the result cannot pass for a
    // success.
    int32_t result = 1;
    t->Translate(result, source, target);
    return result;
}

}  // namespace

TEST_F(ValueTranslator, TextToNumbers) {
    struct Row {
        const char* text;
        int32_t to;
        int32_t result;
        int64_t value;
    };
    // Result 0 is success and -15 is rejected text. Spaces and tabs around the number are
    // accepted. Both int32 bounds are accepted, and one past either bound is rejected. A leading
    // '+', trailing characters, empty text and a lone '-' are all rejected. The low bound is
    // written as -2147483647 - 1 because the literal 2147483648 does not fit an int.
    const Row rows[] = {
        {" 42 ", kDNTypeInt, 0, 42},
        {"\t-7\t", kDNTypeInt, 0, -7},
        {"2147483647", kDNTypeInt, 0, 2147483647},
        {"-2147483648", kDNTypeInt, 0, -2147483647 - 1},
        {"2147483648", kDNTypeInt, -15, 0},
        {"-2147483649", kDNTypeInt, -15, 0},
        {"42x", kDNTypeInt, -15, 0},
        {"+42", kDNTypeInt, -15, 0},
        {"", kDNTypeInt, -15, 0},
        {"-", kDNTypeInt, -15, 0},
        {"9223372036854775807", kDNTypeInt64, 0, INT64_MAX},
        {"-9223372036854775808", kDNTypeInt64, 0, INT64_MIN},
        {" 12 ", kDNTypeInt64, 0, 12},
        {"9223372036854775808", kDNTypeInt64, -15, 0},
        {"-9223372036854775809", kDNTypeInt64, -15, 0},
        {"99999999999999999999", kDNTypeInt64, -15, 0},
    };
    for (const Row& r : rows) {
        // The marker text and type 99 let a failing row prove that the translator wrote nothing to
        // the target.
        DNValue target(CXString("unchanged"), 99);
        EXPECT_EQ(Translate(kDNTypeString, r.to, DNValue(CXString(r.text)), target), r.result)
            << r.text;
        if (r.result != 0) {
            EXPECT_EQ(Held(target), "unchanged") << r.text;
            EXPECT_EQ(target.type, 99) << r.text;
            continue;
        }
        EXPECT_EQ(target.type, r.to) << r.text;
        if (r.to == kDNTypeInt) {
            // An Int result must be exactly 4 bytes, and an Int64 result exactly 8, before the
            // value is read back.
            ASSERT_EQ(target.bytes.Length(), 4) << r.text;
            EXPECT_EQ(Items<int32_t>(target)[0], r.value) << r.text;
        } else {
            ASSERT_EQ(target.bytes.Length(), 8) << r.text;
            EXPECT_EQ(Items<int64_t>(target)[0], r.value) << r.text;
        }
    }
}

TEST_F(ValueTranslator, TextToFloatAndLists) {
    struct Row {
        const char* text;
        int32_t to;
        int32_t result;
        std::vector<float> values;
    };
    // A float needs digits on only one side of the point, so "5." and ".5" are both accepted. A
    // bare point, a lone sign, a leading '+' and an exponent are rejected. A list item may have
    // spaces and tabs around it. An empty item, a space used in place of a comma, a trailing
    // comma, empty text and an item outside the int32 range each reject the whole list.
    const Row rows[] = {
        {"5.", kDNTypeFloat, 0, {5.0f}},
        {".5", kDNTypeFloat, 0, {0.5f}},
        {"  -0.25", kDNTypeFloat, 0, {-0.25f}},
        {".", kDNTypeFloat, -15, {}},
        {"-", kDNTypeFloat, -15, {}},
        {"+1", kDNTypeFloat, -15, {}},
        {"1e5", kDNTypeFloat, -15, {}},
        {"", kDNTypeFloat, -15, {}},
        {"1, 2,3", kDNTypeIntList, 0, {1, 2, 3}},
        {" 4 ,\t-5 ", kDNTypeIntList, 0, {4, -5}},
        {"1,,2", kDNTypeIntList, -15, {}},
        {"1 2", kDNTypeIntList, -15, {}},
        {"1,", kDNTypeIntList, -15, {}},
        {"", kDNTypeIntList, -15, {}},
        {"2147483648", kDNTypeIntList, -15, {}},
        {"0.5, 2", kDNTypeFloatList, 0, {0.5f, 2.0f}},
        {" -1. , .25 ", kDNTypeFloatList, 0, {-1.0f, 0.25f}},
        {"1e5", kDNTypeFloatList, -15, {}},
        {"", kDNTypeFloatList, -15, {}},
    };
    for (const Row& r : rows) {
        DNValue target(CXString("unchanged"), 99);
        EXPECT_EQ(Translate(kDNTypeString, r.to, DNValue(CXString(r.text)), target), r.result)
            << r.text;
        if (r.result != 0) {
            EXPECT_EQ(Held(target), "unchanged") << r.text;
            continue;
        }
        EXPECT_EQ(target.type, r.to) << r.text;
        if (r.to == kDNTypeIntList) {
            const std::vector<int32_t> ints = Items<int32_t>(target);
            ASSERT_EQ(ints.size(), r.values.size()) << r.text;
            for (size_t i = 0; i < ints.size(); ++i) {
                // The expected values are held as floats, so each int item is compared after
                // conversion. These small values convert exactly.
                EXPECT_EQ(static_cast<float>(ints[i]), r.values[i]) << r.text;
            }
        } else {
            EXPECT_EQ(Items<float>(target), r.values) << r.text;
        }
    }
}

TEST_F(ValueTranslator, ValuesToText) {
    struct Row {
        const char* name;
        DNValue source;
        std::string text;
    };
    const int64_t minusOne = -1;
    // A single float prints as "0.5", but each item of a float list prints with six decimals. List
    // items are joined by ", ". An empty list gives empty text. Any non-zero bool byte, such as 7,
    // prints as "True".
    const Row rows[] = {
        {"int", Binary<int32_t>({-17}, kDNTypeInt), "-17"},
        {"float", Binary<float>({0.5f}, kDNTypeFloat), "0.5"},
        {"int64", Binary<int64_t>({minusOne}, kDNTypeInt64), "-1"},
        {"ints", Binary<int32_t>({1, 2, 3}, kDNTypeIntList), "1, 2, 3"},
        {"one int", Binary<int32_t>({9}, kDNTypeIntList), "9"},
        {"no ints", Binary<int32_t>({}, kDNTypeIntList), ""},
        {"floats", Binary<float>({0.5f, 2.0f}, kDNTypeFloatList), "0.500000, 2.000000"},
        {"no floats", Binary<float>({}, kDNTypeFloatList), ""},
        {"true", Bytes("\x01", 1, kDNTypeBool), "True"},
        {"any non-zero", Bytes("\x07", 1, kDNTypeBool), "True"},
        {"false", Bytes("\0", 1, kDNTypeBool), "False"},
    };
    for (const Row& r : rows) {
        DNValue target;
        EXPECT_EQ(Translate(r.source.type, kDNTypeString, r.source, target), 0) << r.name;
        EXPECT_EQ(target.type, kDNTypeString) << r.name;
        EXPECT_EQ(Held(target), r.text) << r.name;
    }
}

TEST_F(ValueTranslator, NumberConversionsAndBool) {
    DNValue target;
    // The same target is reused for each conversion. The Items check reads back whatever the
    // latest translation wrote.
    ASSERT_EQ(Translate(kDNTypeInt, kDNTypeFloat, Binary<int32_t>({-3}, kDNTypeInt), target), 0);
    EXPECT_EQ(Items<float>(target), std::vector<float>{-3.0f});
    ASSERT_EQ(Translate(kDNTypeIntList, kDNTypeFloatList, Binary<int32_t>({1, -2}, kDNTypeIntList),
                        target),
              0);
    EXPECT_EQ(Items<float>(target), (std::vector<float>{1.0f, -2.0f}));
    ASSERT_EQ(Translate(kDNTypeInt, kDNTypeInt64, Binary<int32_t>({-5}, kDNTypeInt), target), 0);
    EXPECT_EQ(Items<int64_t>(target), std::vector<int64_t>{-5});
    // Narrowing keeps any value that fits in int32, so -1 stays -1.
    ASSERT_EQ(Translate(kDNTypeInt64, kDNTypeInt, Binary<int64_t>({-1}, kDNTypeInt64), target), 0);
    EXPECT_EQ(Items<int32_t>(target), std::vector<int32_t>{-1});

    // 4294967296 is 2^32, one more than the largest uint32 value, and does not fit an int32. The
    // translation returns -15 and leaves the target's marker untouched.
    DNValue kept(CXString("kept"), 99);
    EXPECT_EQ(
        Translate(kDNTypeInt64, kDNTypeInt, Binary<int64_t>({4294967296LL}, kDNTypeInt64), kept),
        -15);
    EXPECT_EQ(Held(kept), "kept");

    struct Row {
        const char* text;
        int32_t result;
        int value;
    };
    // The rows show "true" and "false" accepted in any case, and "1" and "0" accepted as well. A
    // leading space, "yes", empty text and "2" are rejected. A success is a single byte holding 1
    // or 0.
    const Row bools[] = {{"TRUE", 0, 1},  {"true", 0, 1}, {"1", 0, 1},
                         {"False", 0, 0}, {"0", 0, 0},    {" true", -15, 0},
                         {"yes", -15, 0}, {"", -15, 0},   {"2", -15, 0}};
    for (const Row& r : bools) {
        DNValue b(CXString("kept"), 99);
        EXPECT_EQ(Translate(kDNTypeString, kDNTypeBool, DNValue(CXString(r.text)), b), r.result)
            << r.text;
        if (r.result == 0) {
            ASSERT_EQ(b.bytes.Length(), 1) << r.text;
            EXPECT_EQ(b.bytes.Text()[0], r.value) << r.text;
        } else {
            EXPECT_EQ(Held(b), "kept") << r.text;
        }
    }
}

TEST_F(ValueTranslator, WrongSourceSizeGivesMinus12AndKeepsTarget) {
    struct Row {
        int32_t from;
        int32_t to;
        int size;
    };
    // Each size here does not match the source type, and every such row must return -12 before any
    // bytes are read as numbers. Examples are an int of 3 or 5 bytes, an int64 of 4 bytes, and a
    // list of 3 bytes, which is not a whole number of 4-byte items.
    const Row rows[] = {
        {kDNTypeInt, kDNTypeFloat, 3},        {kDNTypeIntList, kDNTypeFloatList, 3},
        {kDNTypeInt, kDNTypeString, 5},       {kDNTypeFloat, kDNTypeString, 8},
        {kDNTypeFloatList, kDNTypeString, 3}, {kDNTypeBool, kDNTypeString, 2},
        {kDNTypeIntList, kDNTypeString, 3},   {kDNTypeInt64, kDNTypeString, 4},
        {kDNTypeInt, kDNTypeInt64, 8},        {kDNTypeInt64, kDNTypeInt, 4},
    };
    // Every row takes only the first size bytes of this buffer.
    const char raw[8] = {1, 2, 3, 4, 5, 6, 7, 8};
    for (const Row& r : rows) {
        DNValue target(CXString("kept"), 99);
        EXPECT_EQ(Translate(r.from, r.to, Bytes(raw, r.size, r.from), target), -12)
            << r.from << " -> " << r.to;
        EXPECT_EQ(Held(target), "kept");
        EXPECT_EQ(target.type, 99);
    }
}

TEST_F(ValueTranslator, EmbeddedNulIsNotTheEndOfTheText) {
    DNValue target(CXString("kept"), 99);
    // The literal is split so that "\0" and "7" are not read together as the escape "\07". With a
    // length of 4 the text is 4, 2, NUL, 7. The parser must reject it rather than stop at the NUL
    // and accept 42.
    EXPECT_EQ(Translate(kDNTypeString, kDNTypeInt,
                        Bytes("42\0"
                              "7",
                              4, kDNTypeString),
                        target),
              -15);
    // The list case does the same with 1,2 NUL ,3. The NUL inside the second item makes the whole
    // list fail.
    EXPECT_EQ(Translate(kDNTypeString, kDNTypeIntList,
                        Bytes("1,2\0"
                              ",3",
                              6, kDNTypeString),
                        target),
              -15);
    EXPECT_EQ(Held(target), "kept");
}

// An Extra whose type fields are set after construction is found by FindTranslator while it lives.
// Once it goes out of scope, the same lookup returns null.
TEST_F(ValueTranslator, RegistryHoldsSixteenAndForgetsTheDead) {
    struct Extra : DNTranslator {
        // Always reports success without touching the target, which is enough for a lookup test.
        void Translate(int32_t& result, const DNValue&, DNValue&) const override { result = 0; }
    };
    {
        Extra extra;
        extra.sourceType = 50;
        extra.targetType = 51;
        EXPECT_EQ(FindTranslator(50, 51), &extra);
    }
    EXPECT_EQ(FindTranslator(50, 51), nullptr);
    // Each of these sixteen source and target pairs must resolve to a registered translator.
    const int32_t pairs[][2] = {{2, 3}, {9, 7}, {2, 4}, {4, 2}, {3, 4},  {4, 3},  {7, 4},  {4, 7},
                                {8, 4}, {4, 8}, {9, 4}, {4, 9}, {10, 4}, {4, 10}, {2, 10}, {10, 2}};
    for (const auto& p : pairs) {
        EXPECT_NE(FindTranslator(p[0], p[1]), nullptr) << p[0] << " -> " << p[1];
    }
}
