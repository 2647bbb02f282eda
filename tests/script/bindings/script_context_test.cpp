// The program's script context and the natives of VelmarScriptBase that
// need no asset database: clocks, version, logging, the system call's bound
// on its Soup, and the refusal in a plain context.
#include <cstring>

#include "context_fixture.h"

namespace bindings_test {
namespace {

TTimeDate At(int hour, int minute, int second) {
    TTimeDate t;
    t.SetWords(static_cast<std::uint32_t>(hour << 19 | minute << 13 | second << 7), 0);
    return t;
}

std::uint32_t Bits(float f) {
    std::uint32_t bits = 0;
    std::memcpy(&bits, &f, sizeof bits);
    return bits;
}

float Float(std::uint32_t bits) {
    float f = 0;
    std::memcpy(&f, &bits, sizeof f);
    return f;
}

TEST(NormalizedSystemTime, RunsFromHalfAtMidnightThroughOneAtNoon) {
    const struct {
        int h, m, s;
        float expected;
    } kCases[] = {{0, 0, 0, 0.5f}, {6, 0, 0, 0.75f}, {12, 0, 0, 1.0f}, {18, 0, 0, 0.25f}};
    for (const auto& c : kCases)
        EXPECT_FLOAT_EQ(VelmarScriptContext::NormalizedTimeOfDay(At(c.h, c.m, c.s)), c.expected)
            << c.h;
    const float lastSecond = VelmarScriptContext::NormalizedTimeOfDay(At(23, 59, 59));
    EXPECT_LT(lastSecond, 0.5f);
    EXPECT_GT(lastSecond, 0.4999f);
    const float afterNoon = VelmarScriptContext::NormalizedTimeOfDay(At(12, 0, 1));
    EXPECT_GT(afterNoon, 0.0f);
    EXPECT_LT(afterNoon, 0.0001f);
}

constexpr const char* kBase = R"(
  public float Time() { return VelmarScriptBase.GetNormalizedSystemTime(); }
  public int Hour() { return VelmarScriptBase.GetSystemHour(); }
  public float Version() { return VelmarScriptBase.GetVelmarVersion(); }
  public int Build() { return VelmarScriptBase.GetVelmarBuild(); }
  public void Log(string s) { VelmarScriptBase.Log(s); }
  public bool Paused() { return VelmarScriptBase.IsGamePaused(); }
  public Library NoLibrary() { return VelmarScriptBase.GetLibrary(GetKUID(-1, -1, 127)); }
  public KUID Clone() { return VelmarScriptBase.CloneKUID(GetKUID(1, 2, 3)); }
  public Soup Call() { return VelmarScriptBase.VelmarSystemCall("x", NewSoup()); }
)";

TEST_F(ContextTest, BaseNativesAnswerWithTheInjectedClockAndTheProgramsVersion) {
    ASSERT_NE(NewProbe(kBase), nullptr);
    VelmarScriptContext::SetLocalClock([] { return At(18, 0, 0); });
    script_host::Outcome time = Call("$float@Probe::Time()");
    ASSERT_TRUE(time.ok) << time.result;
    EXPECT_EQ(Float(time.value), 0.25f);
    EXPECT_EQ(Call("$int@Probe::Hour()").value, 18u);
    EXPECT_EQ(Call("$float@Probe::Version()").value, 0x406CCCCDu);
    EXPECT_EQ(Bits(3.7f), 0x406CCCCDu);
    EXPECT_EQ(Call("$int@Probe::Build()").value, 57898u);
    EXPECT_EQ(Call("$bool@Probe::Paused()").value, 0u);
    host_->ClearOutput();
    // The text is no format; a null text logs an empty line.
    ASSERT_TRUE(Call("$void@Probe::Log(string)", {0}).ok);
    ASSERT_TRUE(
        Call("$void@Probe::Log(string)", {script_host::ScriptHost::String(velmar_.get(), "a %d")})
            .ok);
    EXPECT_EQ(host_->Lines(), std::vector<std::string>{"a %d"});
}

TEST_F(ContextTest, TheNullKUIDGivesNoLibraryAndNoLine) {
    ASSERT_NE(NewProbe(kBase), nullptr);
    host_->ClearOutput();
    script_host::Outcome out = Call("$Library@Probe::NoLibrary()");
    ASSERT_TRUE(out.ok) << out.result;
    EXPECT_EQ(out.value, 0u);
    EXPECT_TRUE(host_->Lines().empty());
}

TEST_F(ContextTest, CloneKUIDGivesTheInternedObjectAndSystemCallAnswersALockedSoup) {
    ASSERT_NE(NewProbe(kBase + std::string(R"(
  public bool Same() { KUID k = GetKUID(1, 2, 3); return VelmarScriptBase.CloneKUID(k) == k; }
  public bool Locked() { Soup s = Call(); return s.IsLocked(); }
)")),
              nullptr);
    EXPECT_EQ(Call("$bool@Probe::Same()").value, 1u);
    EXPECT_EQ(Call("$bool@Probe::Locked()").value, 1u);
}

// The program may write the Soup out (the base logs it as text): a tree
// whose shared containers expand past the bound is refused first.
TEST_F(ContextTest, SystemCallRefusesATreeThatExpandsPastTheBound) {
    ASSERT_NE(NewProbe(kBase + std::string(R"(
  public void CallWith(int levels) {
    Soup s = NewSoup();
    Soup c = s;
    int i;
    for (i = 0; i < levels; i++) {
      Soup n = NewSoup();
      c.SetNamedTag("a", n);
      c.SetNamedTag("b", n);
      c = n;
    }
    VelmarScriptBase.VelmarSystemCall("x", s);
  }
)")),
              nullptr);
    host_->ClearOutput();
    EXPECT_EQ(Call("$void@Probe::CallWith(int)", {40}).result, "ER_Exception");
    ASSERT_EQ(host_->Errors().size(), 1u);
    EXPECT_EQ(host_->Errors()[0],
              "VelmarScriptBase.VelmarSystemCall> soup parameter holds more "
              "than 16777216 tags (file probe.gsl)");
    EXPECT_TRUE(Call("$void@Probe::CallWith(int)", {3}).ok);
}

TEST_F(ContextTest, ABaseNativeInAPlainContextFailsTheCall) {
    ASSERT_NE(NewProbe(kBase, context_), nullptr);
    EXPECT_EQ(Call("$int@Probe::Build()").result, "ER_NativeCallError");
}

}  // namespace
}  // namespace bindings_test
