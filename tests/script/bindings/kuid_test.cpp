// The KUID script class: interned objects per context, the KUID natives,
// the localised name from the asset-database daemon, and contexts dropped
// while scripts hold KUID objects.
#include "bindings_fixture.h"
#include "tests/assetdb/peer_fixture.h"

namespace bindings_test {
namespace {

using GSRuntime::GSScriptInstance;

// GetOrCreate interns KUID objects per context. Two calls with the same KUID and context return
// one object. The same KUID in another context, or the same user and content at another version,
// gives a distinct object. So a, b, c and d make three live objects, and the shared one carries
// one reference for each call that returned it.
TEST_F(BindingTest, OneKUIDObjectPerKUIDAndContext) {
    const KUID kuid(100, 5, 2);
    GSContext* other = host_->NewContext();
    GSOKUID* a = GSOKUID::GetOrCreate(context_, kuid);
    GSOKUID* b = GSOKUID::GetOrCreate(context_, kuid);
    GSOKUID* c = GSOKUID::GetOrCreate(other, kuid);
    GSOKUID* d = GSOKUID::GetOrCreate(context_, KUID(100, 5, 3));
    EXPECT_EQ(a, b);
    EXPECT_NE(a, c);
    EXPECT_NE(a, d);
    EXPECT_EQ(GSOKUID::Count(), 3u);
    // The instance count of 2 shows that each GetOrCreate call on an existing object adds a
    // reference rather than handing back a borrowed one.
    EXPECT_EQ(GSScriptInstance::FromHandle(a->GetScriptData())->count, 2);
    // Four releases match the four GetOrCreate calls, releasing the shared object twice. Once
    // every reference is gone, Count falls back to zero.
    for (GSOKUID* k : {a, b, c, d})
        GSScriptInstance::ReleaseHandle(k->GetScriptData());
    EXPECT_EQ(GSOKUID::Count(), 0u);
}

// Every method takes a user, content and version and builds the KUID in script. Keep stores a KUID
// in a field so that it outlives the call, Held reads it back and Drop clears it.
constexpr const char* kKUIDs = R"(
  public KUID held;
  public string Texts(int user, int content, int version) {
    KUID k = GetKUID(user, content, version);
    return k.GetTagString() + " " + k.GetUnversionedTagString() + " " + k.AsString();
  }
  public string Base(int user, int content, int version) {
    return GetKUID(user, content, version).GetBaseKUID().GetTagString();
  }
  public string SameBase() {
    KUID k = GetKUID(7, 8, 0);
    if (k.GetBaseKUID() == k) return "same";
    return "another";
  }
  public string Name(int user, int content, int version) {
    return "[" + GetKUID(user, content, version).GetLocalisedName() + "]";
  }
  public void Keep() { held = GetKUID(1, 2, 3); }
  public string Held() { return held.GetTagString(); }
  public void Drop() { held = null; }
)";

// Table test of the KUID text natives. A versioned KUID prints as kuid2 and its unversioned or
// base form as kuid. A -1:-1 KUID prints as <NULL> in all three forms. The Base cases probe the
// user range at both ends: 33554431 and -33554432 keep a base KUID, while one past either end
// gives <NULL>.
TEST_F(BindingTest, KUIDTextsAndBaseKUIDs) {
    ASSERT_NO_FATAL_FAILURE(LoadProbe(kKUIDs));
    // Each case names a Probe method taking (int,int,int) and gives the exact text it must return.
    const struct {
        const char* signature;
        std::int32_t user, content, version;
        const char* expected;
    } cases[] = {
        {"Texts", 100, 5, 3, "<kuid2:100:5:3> <kuid:100:5> <kuid2:100:5:3>"},
        {"Texts", -1, -1, 127, "<NULL> <NULL> <NULL>"},
        {"Base", 100, 5, 3, "<kuid:100:5>"},
        {"Base", -3, 5, 127, "<kuid:-3:5>"},
        {"Base", 33554432, 5, 0, "<NULL>"},
        {"Base", 33554431, 5, 4, "<kuid:33554431:5>"},
        {"Base", -33554432, 5, 127, "<kuid:-33554432:5>"},
        {"Base", -33554433, 5, 127, "<NULL>"},
    };
    // For example, "Base" builds "$string@Probe::Base(int,int,int)". The arguments go as uint32
    // bit patterns, so -3 reaches the script as the int -3.
    for (const auto& c : cases) {
        const std::string signature =
            std::string("$string@Probe::") + c.signature + "(int,int,int)";
        EXPECT_EQ(CallText(signature, {static_cast<std::uint32_t>(c.user),
                                       static_cast<std::uint32_t>(c.content),
                                       static_cast<std::uint32_t>(c.version)}),
                  c.expected)
            << c.signature << " " << c.user << ":" << c.content << ":" << c.version;
    }
    // The base of a version-0 KUID compares equal to the KUID itself in script.
    EXPECT_EQ(CallText("$string@Probe::SameBase()"), "same");
    // None of the calls above, including the <NULL> cases, may record a script error.
    EXPECT_TRUE(host_->Errors().empty());
}

// DropContext removes every KUID object of the context from the live count, even though the script
// field still refers to one. A later native call on that object then fails as ER_NativeCallError.
TEST_F(BindingTest, DroppingAContextWhileAScriptHoldsAKUIDLeavesItUnbound) {
    ASSERT_NO_FATAL_FAILURE(LoadProbe(kKUIDs));
    ASSERT_TRUE(Call("$void@Probe::Keep()").ok);
    EXPECT_EQ(CallText("$string@Probe::Held()"), "<kuid2:1:2:3>");
    GSOKUID::DropContext(context_);
    EXPECT_EQ(GSOKUID::Count(), 0u);
    EXPECT_EQ(CallText("$string@Probe::Held()"), "ER_NativeCallError");
    // Clearing the field that still holds the unbound object must succeed.
    ASSERT_TRUE(Call("$void@Probe::Drop()").ok);
}

// Fixture that joins the asset-database peer with the script host. The peer is set up before Start
// and torn down after Stop, so the host never runs without it.
class KUIDNameTest : public peer::PeerTest, public BindingHost {
protected:
    void SetUp() override {
        PeerTest::SetUp();
        Start();
    }
    void TearDown() override {
        Stop();
        PeerTest::TearDown();
    }
};

// The peer names (100,1,0) "Alpha". Once the database is closed, the same call returns an empty
// name instead of raising a script error.
TEST_F(KUIDNameTest, LocalisedNameComesFromTheDaemonAndIsEmptyWhenItFails) {
    ASSERT_NO_FATAL_FAILURE(LoadProbe(kKUIDs));
    const char* const signature = "$string@Probe::Name(int,int,int)";
    EXPECT_EQ(CallText(signature, {100, 1, 0}), "[Alpha]");
    // Closing the database makes the daemon lookup behind GetLocalisedName fail.
    VADCloseDatabase();
    EXPECT_EQ(CallText(signature, {100, 1, 0}), "[]");
    EXPECT_TRUE(host_->Errors().empty());
}

}  // namespace
}  // namespace bindings_test
