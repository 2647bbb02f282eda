// The program's script context and the natives of VelmarScriptBase that
// need no asset database: clocks, version, logging, the system call's bounds
// on its Soup, and the refusal in a plain context.
#include <cstring>

#include "context_fixture.h"

namespace bindings_test {
namespace {

// Packs the hour, minute and second into the first word at bit offsets 19, 13 and 7, with a zero
// second word; for example, 18:00:00 gives 18 << 19 = 9437184.
TTimeDate At(int hour, int minute, int second) {
    TTimeDate t;
    t.SetWords(static_cast<std::uint32_t>(hour << 19 | minute << 13 | second << 7), 0);
    return t;
}

// Natives hand a float back as a raw 32-bit value, so Bits and Float copy the bytes across with
// memcpy to compare exact bit patterns.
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

// The scale is not a plain fraction of the day: midnight is 0.5, 06:00 is 0.75, noon is 1.0 and
// 18:00 is 0.25, so the value wraps from 1 to 0 just after noon.
TEST(NormalizedSystemTime, RunsFromHalfAtMidnightThroughOneAtNoon) {
    const struct {
        int h, m, s;
        float expected;
    } kCases[] = {{0, 0, 0, 0.5f}, {6, 0, 0, 0.75f}, {12, 0, 0, 1.0f}, {18, 0, 0, 0.25f}};
    for (const auto& c : kCases)
        EXPECT_FLOAT_EQ(VelmarScriptContext::NormalizedTimeOfDay(At(c.h, c.m, c.s)), c.expected)
            << c.h;
    // The last second before midnight lands just below 0.5, and one second after noon lands just
    // above 0, which pins the wrap to noon.
    const float lastSecond = VelmarScriptContext::NormalizedTimeOfDay(At(23, 59, 59));
    EXPECT_LT(lastSecond, 0.5f);
    EXPECT_GT(lastSecond, 0.4999f);
    const float afterNoon = VelmarScriptContext::NormalizedTimeOfDay(At(12, 0, 1));
    EXPECT_GT(afterNoon, 0.0f);
    EXPECT_LT(afterNoon, 0.0001f);
}

// Each base native is wrapped in a public Probe method, so the test can call it by its signature
// and read the answer as a raw value.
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
    // With the clock fixed at 18:00:00, Time must be 0.25 and Hour must be 18.
    VelmarScriptContext::SetLocalClock([] { return At(18, 0, 0); });
    script_host::Outcome time = Call("$float@Probe::Time()");
    ASSERT_TRUE(time.ok) << time.result;
    EXPECT_EQ(Float(time.value), 0.25f);
    EXPECT_EQ(Call("$int@Probe::Hour()").value, 18u);
    // The version comes back as float bits, and the next check ties 0x406CCCCD to 3.7f.
    EXPECT_EQ(Call("$float@Probe::Version()").value, 0x406CCCCDu);
    EXPECT_EQ(Bits(3.7f), 0x406CCCCDu);
    EXPECT_EQ(Call("$int@Probe::Build()").value, 57898u);
    EXPECT_EQ(Call("$bool@Probe::Paused()").value, 0u);
    // Output is cleared here so that only the Log calls below can add lines.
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
    // Clearing first lets the empty Lines() show that the failed lookup printed nothing.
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
    // Same is true because comparing the CloneKUID result with k gives true for the KUID made by
    // GetKUID(1, 2, 3).
    EXPECT_EQ(Call("$bool@Probe::Same()").value, 1u);
    EXPECT_EQ(Call("$bool@Probe::Locked()").value, 1u);
}

// The base logs the Soup as text: a tree whose shared containers expand past
// 2^24 tags, or whose text would pass the 64 MiB of a log line, is refused
// first. Deep in a tree every line is indented past the value column.
TEST_F(ContextTest, SystemCallRefusesATreeThatExpandsPastTheBound) {
    // CallWith builds `chain` single links under "c", then `levels` steps in which "a" and "b"
    // share one child, so the expanded tree doubles in size at each step. Forty steps pass 2^24
    // tags, while three steps stay small.
    ASSERT_NE(NewProbe(kBase + std::string(R"(
  public void CallWith(int chain, int levels) {
    Soup s = NewSoup();
    Soup c = s;
    int i;
    for (i = 0; i < chain; i++) {
      Soup n = NewSoup();
      c.SetNamedTag("c", n);
      c = n;
    }
    for (i = 0; i < levels; i++) {
      Soup n = NewSoup();
      c.SetNamedTag("a", n);
      c.SetNamedTag("b", n);
      c = n;
    }
    c.SetNamedTag("v", 1);
    VelmarScriptBase.VelmarSystemCall("x", s);
  }
)")),
              nullptr);
    // The second case stays under the tag bound but nests deeply, so its indented text passes the
    // byte bound.
    const struct {
        std::uint32_t chain;
        std::uint32_t levels;
        const char* refusal;  // null when the tree goes through
    } cases[] = {
        {0, 40, "16777216 tags"},
        {220, 17, "67108864 bytes"},  // 393,434 tags, 496,775,261 bytes of text
        {0, 3, nullptr},
    };
    for (const auto& c : cases) {
        host_->ClearOutput();
        const script_host::Outcome out =
            Call("$void@Probe::CallWith(int,int)", {c.chain, c.levels});
        if (!c.refusal) {
            EXPECT_TRUE(out.ok) << out.result;
            continue;
        }
        // A refusal surfaces as ER_Exception with exactly one error line that names the bound and
        // the file.
        EXPECT_EQ(out.result, "ER_Exception") << c.levels;
        ASSERT_EQ(host_->Errors().size(), 1u) << c.levels;
        EXPECT_EQ(
            host_->Errors()[0],
            std::string("VelmarScriptBase.VelmarSystemCall> soup parameter holds more than ") +
                c.refusal + " (file probe.gsl)");
    }
}

// context_ is a plain context, and there the native refuses, so the call ends with
// ER_NativeCallError.
TEST_F(ContextTest, ABaseNativeInAPlainContextFailsTheCall) {
    ASSERT_NE(NewProbe(kBase, context_), nullptr);
    EXPECT_EQ(Call("$int@Probe::Build()").result, "ER_NativeCallError");
}

}  // namespace
}  // namespace bindings_test
