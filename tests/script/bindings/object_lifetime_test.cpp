// Lifetimes of native objects handed to scripts: freed at the script's last
// release, left unbound when native code deletes them first, and freed with
// the context that holds them.
#include "bindings_fixture.h"

namespace bindings_test {
namespace {

// Probe members hold Soups; KeepAll also builds a child Soup, a KUID and a Loop that refers to
// itself, so ending the context must free a cycle.
constexpr const char* kHolder = R"(
  public Soup held;
  public Soup again;
  public void Keep() { held = NewSoup(); }
  public void KeepTwice() { held = NewSoup(); again = held; }
  public void Drop() { held = null; again = null; }
  public int Count() { return held.CountTags(); }
  public void KeepAll() {
    held = NewSoup();
    held.SetNamedTag("kuid", GetKUID(1, 2, 3));
    Soup child = held.GetNamedSoupAdd("child");
    child.SetNamedTag("self", 1);
    again = held.GetNamedSoup("child");
    Loop loop = new Loop();
    loop.next = loop;
    loop.kuid = held.GetNamedTagAsKUID("kuid");
    loop.soup = Locked(held);
  }
)";

constexpr const char* kLoop = R"(
class Loop {
  public Loop next;
  public KUID kuid;
  public Soup soup;
};
)";

TEST_F(BindingTest, ANewObjectPushedToAScriptGoesWithItsLastRelease) {
    ASSERT_NO_FATAL_FAILURE(LoadProbe(kHolder, kLoop));
    const script_host::Counts start = script_host::ScriptHost::Live();
    ASSERT_TRUE(Call("$void@Probe::Keep()").ok);
    // Keep leaves a native object in Made(), which the next test deletes directly.
    ASSERT_NE(Made(), nullptr);
    EXPECT_FALSE(script_host::ScriptHost::Live() == start);
    ASSERT_TRUE(Call("$void@Probe::Drop()").ok);
    EXPECT_TRUE(script_host::ScriptHost::Live() == start);
}

TEST_F(BindingTest, AnObjectDeletedWhileScriptsHoldItLeavesAnUnboundInstance) {
    ASSERT_NO_FATAL_FAILURE(LoadProbe(kHolder, kLoop));
    const script_host::Counts start = script_host::ScriptHost::Live();
    // The member holds the only reference, the creation reference; then two.
    for (const char* keep : {"$void@Probe::Keep()", "$void@Probe::KeepTwice()"}) {
        ASSERT_TRUE(Call(keep).ok) << keep;
        ASSERT_NE(Made(), nullptr);
        // Native code deletes the object while the script member still refers to it; Made() is
        // cleared so it is not deleted again.
        delete Made();
        Made() = nullptr;
        // A call on the unbound instance fails with ER_NativeCallError.
        EXPECT_EQ(Call("$int@Probe::Count()").result, "ER_NativeCallError") << keep;
        ASSERT_TRUE(Call("$void@Probe::Drop()").ok) << keep;
        // After Drop the counts return to start, whether one member or two held the unbound
        // instance.
        EXPECT_TRUE(script_host::ScriptHost::Live() == start) << keep;
    }
}

TEST_F(BindingTest, AContextEndingWhileMembersHoldSoupsAndKUIDsFreesThemAll) {
    ASSERT_NO_FATAL_FAILURE(LoadProbe(kHolder, kLoop));
    const script_host::Counts start = script_host::ScriptHost::Live();
    GSContext* other = host_->NewContext();
    GSRuntime::GSObject* probe = host_->NewObject(library_, "Probe", other);
    ASSERT_NE(probe, nullptr);
    ASSERT_TRUE(host_->Call(probe, "$void@Probe::KeepAll()").ok);
    // The KUID reached through the soup and the Loop counts as one live object.
    EXPECT_EQ(GSOKUID::Count(), 1u);
    // The Loop still refers to itself here, yet the context's end frees it along with the Soups
    // and the KUID.
    host_->DestroyContext(other);
    EXPECT_EQ(GSOKUID::Count(), 0u);
    EXPECT_TRUE(script_host::ScriptHost::Live() == start);
}

}  // namespace
}  // namespace bindings_test
