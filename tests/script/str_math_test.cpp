// The built-in Str and Math natives, called from compiled scripts that
// include the test copy of the built-in library (tests/data/script/gs.gs).
#include <unistd.h>

#include <bit>
#include <chrono>
#include <climits>
#include <cmath>
#include <filesystem>
#include <fstream>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "runtime_fixture.h"
#include "script/compiler/compile_log.h"
#include "script/compiler/compiler_main.h"
#include "script/runtime/array.h"
#include "script/runtime/include_paths.h"
#include "script/runtime/script_string.h"
#include "script/runtime/str_math_natives.h"

namespace runtime_test {
namespace {

namespace fs = std::filesystem;

// Each function hands its arguments to one native, called on the static
// instance that the test passes in first, and returns what a test needs to
// see: the native's result, or the string it changed in place.
constexpr const char* kScript = R"(include "gs.gs"

class T
{
  string CallTrimLeft(Str o, string s, string set) { o.TrimLeft(s, set); return s; }
  string CallTrimRight(Str o, string s, string set) { o.TrimRight(s, set); return s; }
  string CallToUpper(Str o, string s) { o.ToUpper(s); return s; }
  string CallToLower(Str o, string s) { o.ToLower(s); return s; }
  int CallToInt(Str o, string s) { return o.ToInt(s); }
  float CallToFloat(Str o, string s) { return o.ToFloat(s); }
  string[] CallTokens(Str o, string s, string set) { return o.Tokens(s, set); }
  int CallUnpackInt(Str o, string s) { return o.UnpackInt(s); }
  float CallUnpackFloat(Str o, string s) { return o.UnpackFloat(s); }
  string CallUnpackString(Str o, string s) { return o.UnpackString(s); }
  int CallFind(Str o, string s, string text, int start) { return o.Find(s, text, start); }
  float CallRandFloat(Math o, float min, float max) { return o.Rand(min, max); }
  int CallRandInt(Math o, int min, int max) { return o.Rand(min, max); }
  float CallSqrt(Math o, float value) { return o.Sqrt(value); }
};
)";

// This is the factor the Math natives multiply a raw draw by: a draw d from 0 to 65534 turns into
// d * kScale, as the Rand tests trace. It is built from fixed bits so the expected floats match
// exactly.
const float kScale = std::bit_cast<float>(std::uint32_t{0x37800080});

// Floats are compared by their bits, so results have to match exactly, and sign and NaN
// differences still show.
std::uint32_t Bits(float f) { return std::bit_cast<std::uint32_t>(f); }

class StrMath : public RuntimeTest {
protected:
    void SetUp() override {
        RuntimeTest::SetUp();
        // Unlike the SourceFile fixture there is no counter here: every SetUp in the process
        // removes and recreates the same directory.
        dir_ = fs::temp_directory_path() / ("velmar-str-math-" + std::to_string(::getpid()));
        fs::remove_all(dir_);
        fs::create_directories(dir_);
        // The test copy of the built-in library is compiled first, and its folder is the include
        // path for both compiles, so that include "gs.gs" in t.gs resolves.
        const std::string data = VELMAR_TEST_DATA "/script";
        GSCompiler::IncludePathList includes;
        includes.PushBack(new GSCompiler::IncludePath(data, Nimb::PString(), Nimb::PString()));
        ASSERT_NO_FATAL_FAILURE(Compile((data + "/gs.gs").c_str(), includes));
        std::ofstream(dir_ / "t.gs", std::ios::binary) << kScript;
        // Each compile writes a .gsl into dir_, named after its source, which the AddLibrary calls
        // then load.
        ASSERT_NO_FATAL_FAILURE(Compile((dir_ / "t.gs").c_str(), includes));
        std::uint32_t gsIds[2] = {0, 0};
        std::uint32_t ids[2] = {0, 0};
        // AddLibrary fills in the two id words that GetLibrary uses to find the library again.
        ASSERT_TRUE(GSMachine::Get().AddLibrary(nullptr, dir_.c_str(), "gs.gsl", gsIds));
        ASSERT_TRUE(GSMachine::Get().AddLibrary(nullptr, dir_.c_str(), "t.gsl", ids));
        GSLibrary* library = GSMachine::Get().GetLibrary(ids[0], ids[1]);
        ASSERT_NE(library, nullptr) << testing::PrintToString(Printed());
        cls_ = library->FindClass("T");
        ASSERT_NE(cls_, nullptr);
        context_ = new GSContext;
        object_ = NewObject(cls_, context_);
        GSLibrary* gs = GSMachine::Get().GetLibrary(gsIds[0], gsIds[1]);
        ASSERT_NE(gs, nullptr);
        // The Str and Math static instances are taken with context_ current. Their handles are
        // what Call passes as each function's first argument.
        GSContext::SetCurrent(context_);
        const GSObject* str = GSContext::GetStaticInstance(gs->FindClass("Str"));
        const GSObject* math = GSContext::GetStaticInstance(gs->FindClass("Math"));
        ASSERT_TRUE(str && math);
        str_ = str->GetScriptData();
        math_ = math->GetScriptData();
    }

    void TearDown() override {
        delete object_;
        delete context_;
        GSMachine::Get().Init();  // forgets every library
        // The include paths are cleared as well, so the next test starts without any.
        GSCompiler::GetIncludePaths().DeleteAll();
        std::error_code ignored;
        fs::remove_all(dir_, ignored);
        RuntimeTest::TearDown();
    }

    void Compile(const char* source, const GSCompiler::IncludePathList& includes) {
        GSCompiler::CompileLog log;
        const int errors = CompileScriptFile(source, dir_.c_str(), includes, &log);
        std::string lines;
        // PopLine is called until it returns null, which drains the log into the failure message.
        while (const char* line = log.PopLine())
            lines += std::string(line) + "\n";
        ASSERT_EQ(errors, 0) << source << "\n" << lines;
    }

    // Runs T's function with the Str or Math instance its signature names
    // and the given argument cells; string arguments pass their reference to
    // the call.
    template <typename... Args>
    std::uint32_t Call(const char* signature, Args... args) {
        // Any signature containing "(Math," gets the Math instance, and every other one gets Str.
        const GSHandle library =
            std::string(signature).find("(Math,") != std::string::npos ? math_ : str_;
        // The call takes one reference from each handle argument, so the instance gets one here.
        // Strings made by NewString already carry theirs.
        GSScriptInstance::AddRefHandle(library);
        std::uint32_t result = 0;
        // The return cell goes into result. For a string or array return it is a handle, which the
        // tests release afterwards.
        EXPECT_TRUE(GSClass::CallFunction(cls_, HeaderOf(object_), context_, signature, &result,
                                          library, static_cast<std::uint32_t>(args)...))
            << signature << " " << testing::PrintToString(Printed());
        return result;
    }

    // A new string of the test's context (null for none), with one reference
    // for the call it is passed to.
    GSHandle NewString(std::optional<std::string> text) {
        // An empty optional gives handle 0, the script's null string.
        return text ? (new GSString(context_, text->c_str()))->GetScriptData() : 0;
    }

    // The text of a handle the caller owns, which is released; nullopt for null.
    static std::optional<std::string> TakeText(GSHandle h) {
        // The cast gives null for handle 0 or for a handle that is not a string, and then nullopt
        // is returned. The handle is released in both cases.
        auto* s = dynamic_cast<GSString*>(GSScriptInstance::GetObject(h));
        std::optional<std::string> text;
        if (s)
            text = s->Text().Text();
        GSScriptInstance::ReleaseHandle(h);
        return text;
    }

    fs::path dir_;
    GSClass* cls_ = nullptr;
    GSContext* context_ = nullptr;
    GSObject* object_ = nullptr;
    GSHandle str_ = 0;  // the context's static instances
    GSHandle math_ = 0;
};

using Text = std::optional<std::string>;

// A null or empty set trims the default characters: space, tab, CR, LF and VT, but not form feed.
// Any other set trims any run of its own characters, whatever their order. A null string stays
// null.
TEST_F(StrMath, TrimmingAndCaseChangeTheStringInPlace) {
    const struct {
        const char* function;
        Text text;
        Text set;
        Text expected;
    } rows[] = {
        {"$string@T::CallTrimLeft(Str,string,string)", "  a b ", std::nullopt, "a b "},
        {"$string@T::CallTrimRight(Str,string,string)", "  a b ", std::nullopt, "  a b"},
        {"$string@T::CallTrimLeft(Str,string,string)", "  a b ", "", "a b "},
        {"$string@T::CallTrimLeft(Str,string,string)", " \t\r\n\va", std::nullopt, "a"},
        {"$string@T::CallTrimRight(Str,string,string)", "a\v\n\r\t ", std::nullopt, "a"},
        {"$string@T::CallTrimLeft(Str,string,string)", "\f a", std::nullopt, "\f a"},
        {"$string@T::CallTrimLeft(Str,string,string)", "xyaxby", "yx", "axby"},
        {"$string@T::CallTrimRight(Str,string,string)", "xyaxby", "yx", "xyaxb"},
        {"$string@T::CallTrimLeft(Str,string,string)", " \t ", std::nullopt, ""},
        {"$string@T::CallTrimRight(Str,string,string)", "xx", "x", ""},
        {"$string@T::CallTrimLeft(Str,string,string)", "abc", "xyz", "abc"},
        {"$string@T::CallTrimLeft(Str,string,string)", "", std::nullopt, ""},
        {"$string@T::CallTrimRight(Str,string,string)", std::nullopt, "x", std::nullopt},
        {"$string@T::CallToUpper(Str,string)", "aBc1-z", std::nullopt, "ABC1-Z"},
        {"$string@T::CallToLower(Str,string)", "aBc1-Z", std::nullopt, "abc1-z"},
        {"$string@T::CallToUpper(Str,string)", std::nullopt, std::nullopt, std::nullopt},
    };
    for (const auto& row : rows) {
        // The reference made by NewString goes to the call.
        const GSHandle s = NewString(row.text);
        // The caller keeps the string: the change shows through its handle.
        GSScriptInstance::AddRefHandle(s);
        // Only the Trim functions take a set; the others take just the string.
        const bool oneArgument = std::string(row.function).find("Trim") == std::string::npos;
        const GSHandle returned =
            oneArgument ? Call(row.function, s) : Call(row.function, s, NewString(row.set));
        // Each of these functions returns the same handle it was given. The returned reference is
        // released first, and then the test's own reference.
        EXPECT_EQ(returned, s) << row.function << " " << row.text.value_or("(null)");
        TakeText(returned);
        EXPECT_EQ(TakeText(s), row.expected) << row.function << " " << row.text.value_or("(null)");
    }
}

// ToInt reads leading spaces, a sign and digits, and stops at the first other character, so "1.75"
// gives 1 and "2.5e3" gives 2. Values outside the int range clamp to INT_MAX or INT_MIN. ToFloat
// reads the whole number. Null, empty and non-numeric text all give 0.
TEST_F(StrMath, NumbersParseLikeTheCLibraryAndSaturateAtTheIntRange) {
    const struct {
        Text text;
        std::int32_t i;
        float f;
    } rows[] = {
        {"42", 42, 42.0f},
        {"  -7x", -7, -7.0f},
        {"+12", 12, 12.0f},
        {"1.75", 1, 1.75f},
        {"abc", 0, 0.0f},
        {"", 0, 0.0f},
        {std::nullopt, 0, 0.0f},
        {"2147483647", INT_MAX, 2147483647.0f},
        {"2147483648", INT_MAX, 2147483648.0f},
        {"-2147483649", INT_MIN, -2147483649.0f},
        {"99999999999999999999", INT_MAX, 1e20f},
        {"-99999999999999999999", INT_MIN, -1e20f},
        {"2.5e3", 2, 2500.0f},
    };
    for (const auto& row : rows) {
        const std::string name = row.text.value_or("(null)");
        // The int comes back as a raw cell and is cast to signed before comparing. The float is
        // compared by its bits.
        EXPECT_EQ(
            static_cast<std::int32_t>(Call("$int@T::CallToInt(Str,string)", NewString(row.text))),
            row.i)
            << name;
        EXPECT_EQ(Call("$float@T::CallToFloat(Str,string)", NewString(row.text)), Bits(row.f))
            << name;
    }
}

TEST_F(StrMath, UnpackingTakesTheFirstTokenOffTheString) {
    // Each unpack call takes the leading token off the string in place and returns it converted.
    const GSHandle s = NewString("12 34");
    // The test keeps its own reference, so the string survives every call and its rest can be read
    // afterwards.
    GSScriptInstance::AddRefHandle(s);
    auto text = [&] {
        return std::string(static_cast<GSString*>(GSScriptInstance::GetObject(s))->Text().Text());
    };
    EXPECT_EQ(Call("$int@T::CallUnpackInt(Str,string)", s), 12u);
    EXPECT_EQ(text(), " 34");
    // Each call uses up one reference, so one is added before every call.
    GSScriptInstance::AddRefHandle(s);
    EXPECT_EQ(Call("$int@T::CallUnpackInt(Str,string)", s), 34u);
    EXPECT_EQ(text(), "");
    GSScriptInstance::AddRefHandle(s);
    EXPECT_EQ(Call("$int@T::CallUnpackInt(Str,string)", s), 0u);  // nothing pushed
    EXPECT_EQ(text(), "");
    // This releases the test's last reference to s.
    GSScriptInstance::ReleaseHandle(s);

    const struct {
        const char* function;
        Text text;
        Text result;  // the number's text for the int and float forms
        Text rest;
    } rows[] = {
        {"$float@T::CallUnpackFloat(Str,string)", "\t1.5\nx", "1.5", "\nx"},
        {"$float@T::CallUnpackFloat(Str,string)", "", "0", ""},
        {"$string@T::CallUnpackString(Str,string)", "  ab  cd", "ab", "  cd"},
        {"$string@T::CallUnpackString(Str,string)", "ab", "ab", ""},
        {"$string@T::CallUnpackString(Str,string)", " \t ", "", ""},
        {"$string@T::CallUnpackString(Str,string)", "", std::nullopt, ""},
        {"$string@T::CallUnpackString(Str,string)", std::nullopt, std::nullopt, std::nullopt},
        {"$int@T::CallUnpackInt(Str,string)", std::nullopt, "0", std::nullopt},
        {"$int@T::CallUnpackInt(Str,string)", "99999999999 1", "2147483647", " 1"},
        {"$int@T::CallUnpackInt(Str,string)", "-99999999999", "-2147483648", ""},
    };
    // Leading whitespace goes with the token, and the separator after the token stays in the rest.
    // An empty string gives 0 for the number forms but null for the string form, while whitespace
    // alone gives an empty string. Ints out of range clamp.
    for (const auto& row : rows) {
        const std::string name = std::string(row.function) + " " + row.text.value_or("(null)");
        const GSHandle h = NewString(row.text);
        GSScriptInstance::AddRefHandle(h);
        const std::uint32_t result = Call(row.function, h);
        const std::string function = row.function;
        // A string result is a handle to release. An int result is compared as decimal text, and a
        // float result against the bits of its parsed text.
        if (function.starts_with("$string"))
            EXPECT_EQ(TakeText(result), row.result) << name;
        else if (function.starts_with("$int"))
            EXPECT_EQ(std::to_string(static_cast<std::int32_t>(result)), *row.result) << name;
        else
            EXPECT_EQ(result, Bits(std::stof(*row.result))) << name;
        EXPECT_EQ(TakeText(h), row.rest) << name;
    }
}

TEST_F(StrMath, TokensMakeANewArrayOfNewStrings) {
    struct {
        Text text;
        Text set;
        std::vector<std::string> tokens;
    } rows[] = {
        {std::nullopt, std::nullopt, {}},
        {std::nullopt, ",", {}},
        {"", std::nullopt, {}},
        {"ab cd", std::nullopt, {"ab", "cd"}},
        {" \tab\r\n\vcd  ", "", {"ab", "cd"}},
        {"  a,,b ,", ",", {"  a", "b "}},
        {",,,", ",", {}},
        {"one", ",", {"one"}},
        {"a;b;", ";", {"a", "b"}},
        {"x y\tz", " ", {"x", "y\tz"}},
        {"a-b__c", "_-", {"a", "b", "c"}},
        {std::nullopt, std::nullopt, {}},  // many tokens, below
    };
    // Tokens of every length up to past the string heap's small blocks,
    // enough of them to take several of its blocks.
    auto& many = rows[std::size(rows) - 1];
    // The last row is filled in here with 20000 tokens, their lengths cycling from 1 to 170. Each
    // token is followed by a space, or by " \t " for every third one, and the row uses the default
    // separators.
    many.text = "";
    for (int i = 0; i < 20000; ++i) {
        many.tokens.push_back(
            std::string(static_cast<std::size_t>(1 + i % 170), static_cast<char>('a' + i % 26)));
        *many.text += many.tokens.back() + (i % 3 ? " " : " \t ");
    }
    // With a null or empty set, runs of whitespace separate the tokens. Otherwise only the set's
    // characters do, so "  a" keeps its spaces. Empty tokens between adjacent separators, and at
    // either end, are dropped.
    for (const auto& row : rows) {
        const std::string name = row.text.value_or("(null)");
        const GSHandle s = NewString(row.text);
        GSScriptInstance::AddRefHandle(s);
        const GSHandle h =
            Call("$string[]@T::CallTokens(Str,string,string)", s, NewString(row.set));
        auto* array = dynamic_cast<GSArray*>(GSScriptInstance::GetObject(h));
        ASSERT_NE(array, nullptr) << name;
        // The result is a reference array, owned by the test's context.
        EXPECT_TRUE(array->IsReferenceArray());
        EXPECT_EQ(GSScriptInstance::FromHandle(h)->GetContext(), context_);
        std::vector<std::string> tokens;
        for (int i = 0; i < array->GetCount(); ++i) {
            GSHandle element = 0;
            // Each element comes back with a reference the test owns, which TakeText releases.
            ASSERT_TRUE(array->GetObject(i, &element, true));
            tokens.push_back(TakeText(element).value_or("(null)"));
        }
        EXPECT_EQ(tokens, row.tokens) << name;
        GSScriptInstance::ReleaseHandle(h);
        EXPECT_EQ(TakeText(s), row.text) << name;  // not changed
    }
}

// A start equal to the length searches an empty remainder, so an empty needle is found at 3. A
// start past the end, a negative start or any null argument gives -1.
TEST_F(StrMath, FindSearchesFromTheStartAndRefusesAStartPastTheEnd) {
    const struct {
        Text text;
        Text what;
        std::int32_t start;
        std::int32_t expected;
    } rows[] = {
        {"abcabc", "c", 0, 2},      {"abcabc", "c", 3, 5},
        {"abcabc", "bc", 5, -1},    {"abc", "", 3, 3},   // an empty remainder is still searched
        {"abc", "c", 3, -1},        {"abc", "", 4, -1},  // one past the end: not searched
        {"abc", "a", -1, -1},       {"abc", "a", INT_MIN, -1},
        {std::nullopt, "a", 0, -1}, {"abc", std::nullopt, 0, -1},
        {"", "a", 0, -1},           {"", "", 1, -1},
    };
    for (const auto& row : rows) {
        EXPECT_EQ(
            static_cast<std::int32_t>(Call("$int@T::CallFind(Str,string,string,int)",
                                           NewString(row.text), NewString(row.what), row.start)),
            row.expected)
            << row.text.value_or("(null)") << " " << row.what.value_or("(null)") << " "
            << row.start;
    }
}

TEST_F(StrMath, TheGeneratorSeededOneGivesTheKnownStates) {
    SetRandomState(1);
    // The generator computes state * 31415821 + 1 mod 100000000, the expression traced for INT_MAX
    // below. So state 1 gives 31415822.
    EXPECT_EQ(NextRandom(), 31415822);
    EXPECT_EQ(NextRandom(), 40519863);
    EXPECT_EQ(NextRandom(), 62952524);
    // States above the modulus (a clock seed) and below zero stay in 32 bits.
    SetRandomState(INT_MAX);
    EXPECT_EQ(NextRandom(), static_cast<std::int32_t>((INT_MAX * 31415821LL + 1) % 100000000));
    SetRandomState(-5);
    // The remainder keeps the sign of a negative product: -5 * 31415821 + 1 = -157079104, and that
    // mod 100000000 is -57079104.
    EXPECT_EQ(NextRandom(), -57079104);

    // Through the script: d = 31415822 mod 65535 = 24557 for the first draw.
    SetRandomState(1);
    // RandFloat draws once and returns min + d * kScale * (max - min), where d is the new state
    // mod 65535. The stored state is left on that draw.
    EXPECT_EQ(Call("$float@T::CallRandFloat(Math,float,float)", Bits(0.0f), Bits(1.0f)),
              Bits(24557.0f * kScale));
    EXPECT_EQ(GetRandomState(), 31415822);
    // RandInt truncates the same value toward zero. Here it takes the second draw, 40519863 mod
    // 65535, times 100000.
    EXPECT_EQ(Call("$int@T::CallRandInt(Math,int,int)", 0, 100000),
              static_cast<std::uint32_t>((40519863 % 65535) * kScale * 100000.0f));
    EXPECT_EQ(GetRandomState(), 40519863);
}

TEST_F(RuntimeTest, TheMachineSeedsTheRandomGeneratorFromTheClock) {
    GSMachine::Get().Init();
    const auto now = std::chrono::duration_cast<std::chrono::seconds>(
                         std::chrono::system_clock::now().time_since_epoch())
                         .count();
    // Init seeds the state from the clock in whole seconds. The seed is read after Init, so the
    // difference lies between 0 and the allowed 60 seconds.
    EXPECT_LE(static_cast<std::int32_t>(now) - GetRandomState(), 60);
    EXPECT_GE(static_cast<std::int32_t>(now) - GetRandomState(), 0);
}

TEST_F(StrMath, RandomNumbersStayInTheirRange) {
    // A state whose next draw is the largest one, 65534.
    std::int32_t top = 0;
    // This searches upward from state 0 for the first state whose next draw is the largest one,
    // 65534.
    for (;; ++top) {
        SetRandomState(top);
        if (NextRandom() % 65535 == 65534)
            break;
    }
    SetRandomState(top);
    EXPECT_EQ(Call("$float@T::CallRandFloat(Math,float,float)", Bits(0.0f), Bits(1.0f)),
              Bits(65534.0f * kScale));
    EXPECT_LT(65534.0f * kScale, 1.0f);
    SetRandomState(top);
    // With min 10 and max 0 the range runs downward: 10 - 65534 * kScale * 10 truncates to 1, so
    // the smallest result is 1 and not 0.
    EXPECT_EQ(Call("$int@T::CallRandInt(Math,int,int)", 10, 0), 1u);
    SetRandomState(top);
    EXPECT_EQ(Call("$float@T::CallRandFloat(Math,float,float)", Bits(2.0f), Bits(-2.0f)),
              Bits(65534.0f * kScale * -4.0f + 2.0f));
    // The full int range wraps to a difference of -1, which truncates to 0.
    SetRandomState(top);
    EXPECT_EQ(
        static_cast<std::int32_t>(Call("$int@T::CallRandInt(Math,int,int)", INT_MIN, INT_MAX)),
        INT_MIN);

    SetRandomState(1);
    std::set<std::int32_t> seen;
    for (int i = 0; i < 500; ++i) {
        // Equal bounds give that bound for every draw.
        EXPECT_EQ(Call("$int@T::CallRandInt(Math,int,int)", 5, 5), 5u);
        const auto r = static_cast<std::int32_t>(Call("$int@T::CallRandInt(Math,int,int)", 10, 0));
        EXPECT_TRUE(r >= 1 && r <= 10) << r;
        seen.insert(r);
        const float f = std::bit_cast<float>(
            Call("$float@T::CallRandFloat(Math,float,float)", Bits(0.0f), Bits(1.0f)));
        EXPECT_TRUE(f >= 0.0f && f < 1.0f) << f;
    }
    // 500 draws reach all ten values from 1 to 10.
    EXPECT_EQ(seen.size(), 10u);

    EXPECT_EQ(Call("$float@T::CallSqrt(Math,float)", Bits(16.0f)), Bits(4.0f));
    // Sqrt matches std::sqrt bit for bit, and a negative input gives NaN.
    EXPECT_EQ(Call("$float@T::CallSqrt(Math,float)", Bits(2.0f)), Bits(std::sqrt(2.0f)));
    EXPECT_TRUE(
        std::isnan(std::bit_cast<float>(Call("$float@T::CallSqrt(Math,float)", Bits(-1.0f)))));
}

}  // namespace
}  // namespace runtime_test
