// A context whose scripts hold Asset, KUID, Soup and token objects ends with
// every object and arena cell given back: through its pool alone, and with
// the interned objects dropped first, as the program's script context does.
#include <memory>

#include "asset_classes.h"
#include "bindings_fixture.h"
#include "script/bindings/asset_object.h"
#include "script/bindings/security_token.h"

namespace bindings_test {
namespace {

// Token issuer whose asset KUID is fixed at (100, 1, 0) and whose token context is whatever
// NewToken last stored.
struct Issuer : GSOTokenIssuer {
    KUID GetAssetKUID() override { return KUID(100, 1, 0); }
    GSContext* GetTokenContext() override { return context; }
    GSContext* context = nullptr;
};

// A function-local static, so every token made by NewToken points at one issuer that outlives each
// context the test creates and destroys.
Issuer& TheIssuer() {
    static Issuer issuer;
    return issuer;
}

// Stores the calling context in the issuer before building the token, so the token and its issuer
// name the same context; the new object is pushed as a SecurityToken.
std::int32_t NewToken(GSContext* context, GSStack* stack) {
    TheIssuer().context = context;
    GSBindings::PushNewObject(stack, new GSOSecurityToken(context, &TheIssuer(), KUID(), nullptr),
                              GSOSecurityToken::Class());
    return 0;
}

// Reads the script's int argument from frame variable 1 and returns the asset handle for KUID(100,
// content, 0); KeepAll passes 1 and 2, giving two distinct assets.
std::int32_t FindAsset(GSContext* context, GSStack* stack) {
    const auto content = static_cast<std::int32_t>(stack->CurrentFrame().Variable(1));
    stack->PushHandleAs(GSOAsset::GetHandle(context, KUID(100, content, 0)), GSOAsset::Class());
    return 0;
}

// Gives the holder a reference to itself, a KUID reachable both from a member and from a soup tag,
// and one token held twice (member and array element 0).
constexpr const char* kHolder = R"(
  public native SecurityToken NewToken();
  public native Asset FindAsset(int content);
  public Holder holder;
  public void KeepAll() {
    holder = new Holder();
    holder.self = holder;
    holder.asset = FindAsset(1);
    holder.other = FindAsset(2);
    holder.kuid = GetKUID(1, 2, 3);
    holder.soup = NewSoup();
    holder.soup.SetNamedTag("kuid", holder.kuid);
    holder.locked = Locked(holder.soup);
    holder.token = NewToken();
    holder.tokens = new SecurityToken[2];
    holder.tokens[0] = holder.token;
    holder.tokens[1] = NewToken();
  }
)";

constexpr const char* kClasses = R"(include "asset.gs"
include "SecurityToken.gs"
class Holder {
  public Holder self;
  public Asset asset;
  public Asset other;
  public KUID kuid;
  public Soup soup;
  public Soup locked;
  public SecurityToken token;
  public SecurityToken[] tokens;
};
)";

class TeardownTest : public BindingTest {
protected:
    // Natives are registered and SecurityToken is loaded before the probe, because kClasses
    // includes SecurityToken.gs and kHolder declares natives returning those classes.
    void SetUp() override {
        BindingTest::SetUp();
        auto& machine = host_->Machine();
        GSOSecurityToken::RegisterNatives(machine);
        machine.AddNativeFunction(new GSRuntime::GSCNativeFunction(
            "Probe", "$SecurityToken@Probe::NewToken()", NewToken));
        machine.AddNativeFunction(
            new GSRuntime::GSCNativeFunction("Probe", "$Asset@Probe::FindAsset(int)", FindAsset));
        ASSERT_NO_FATAL_FAILURE(LoadAssetClasses(*host_));
        host_->CopyShippedSource("SecurityToken.gs");
        ASSERT_NE(host_->Load("SecurityToken"), nullptr) << host_->CompileLog();
        ASSERT_TRUE(GSOSecurityToken::FindClass());
        ASSERT_NO_FATAL_FAILURE(LoadProbe(kHolder, kClasses));
    }
};

TEST_F(TeardownTest, AContextHoldingEveryKindOfBindingObjectEndsWithCountersBack) {
    // Runs twice on one host: first the context is destroyed alone, then the interned Asset and
    // KUID objects are dropped before it is destroyed.
    for (bool dropFirst : {false, true}) {
        // Taken fresh on each pass, so anything left over from the first pass shows up as a
        // mismatch on the second.
        const script_host::Counts start = script_host::ScriptHost::Live();
        GSContext* other = host_->NewContext();
        GSRuntime::GSObject* probe = host_->NewObject(library_, "Probe", other);
        ASSERT_NE(probe, nullptr);
        ASSERT_TRUE(host_->Call(probe, "$void@Probe::KeepAll()").ok);
        // Two assets from FindAsset(1) and FindAsset(2), and one KUID from GetKUID(1, 2, 3).
        EXPECT_EQ(GSOAsset::Count(), 2u);
        EXPECT_EQ(GSOKUID::Count(), 1u);
        if (dropFirst) {
            GSOAsset::DropContext(other);
            GSOKUID::DropContext(other);
        }
        host_->DestroyContext(other);
        EXPECT_EQ(GSOAsset::Count(), 0u) << dropFirst;
        EXPECT_EQ(GSOKUID::Count(), 0u) << dropFirst;
        EXPECT_TRUE(script_host::ScriptHost::Live() == start) << dropFirst;
        EXPECT_TRUE(host_->Errors().empty());
    }
}

}  // namespace
}  // namespace bindings_test
