// The Asset object: one object per KUID and context, KUIDs the daemon
// resolves to others, admission, the purge of unreferenced objects, cached
// information, and objects that outlive their context in scripts or go with
// it.
#include "script/bindings/asset_object.h"
#include "asset_classes.h"
#include "bindings_fixture.h"
#include "specs/session_spec_cache.h"
#include "specs/velmar_base_spec.h"
#include "tests/assetdb/peer_fixture.h"

namespace bindings_test {
namespace {

using GSRuntime::GSScriptInstance;

// Reads the reference count of the script instance behind the asset's handle, so a test can check
// how many holders an object has.
std::int32_t Refs(const GSOAsset* asset) {
    return GSScriptInstance::FromHandle(asset->GetScriptData())->count;
}

// Probe body for the script tests, where FindAsset is the native that StartAssets registers. Keep
// stores the object for 100:content:0 in held, and Same compares a fresh lookup with it by
// identity. So Same(4) after Keep(4) gives 1 only if both lookups return the one object for that
// KUID and context.
constexpr const char* kHolder = R"(
  public native Asset FindAsset(int user, int content, int version);
  public Asset held;
  public void Keep(int content) { held = FindAsset(100, content, 0); }
  public int Same(int content) {
    if (FindAsset(100, content, 0) == held) return 1;
    return 0;
  }
  public void Drop() { held = null; }
)";

// The binding host with "asset.gsl" loaded and the Asset probe native.
class AssetHost : public BindingHost {
protected:
    // Start must come first so host_ exists. The tick is set to 1000 to give the idle timing of
    // purges a known base.
    void StartAssets() {
        Start();
        SpecCacheTick() = 1000;
        // Registered before LoadHolder compiles the Probe class that declares FindAsset.
        host_->Machine().AddNativeFunction(new GSRuntime::GSCNativeFunction(
            "Probe", "$Asset@Probe::FindAsset(int,int,int)", probe::GetAsset));
        ASSERT_NO_FATAL_FAILURE(LoadAssetClasses(*host_));
        ASSERT_TRUE(GSOAsset::FindClass());
    }

    // Kill runs while the host still exists, so no asset object is left for the count check that
    // follows. The tick goes back to 0 afterwards.
    void StopAssets() {
        GSOAsset::Kill();
        Stop();
        EXPECT_EQ(GSOAsset::Count(), 0u);
        SpecCacheTick() = 0;
    }

    // asset.gs is included so the Probe body can name the Asset type.
    void LoadHolder() { LoadProbe(kHolder, "include \"asset.gs\"\n"); }
};

// Without a daemon the resolve request fails and every KUID answers for itself.
class AssetTest : public testing::Test, public AssetHost {
protected:
    void SetUp() override { StartAssets(); }
    void TearDown() override { StopAssets(); }
};

class AssetPeerTest : public peer::PeerTest, public AssetHost {
protected:
    // The peer is set up before the assets, and torn down after them.
    void SetUp() override {
        PeerTest::SetUp();
        StartAssets();
    }
    void TearDown() override {
        StopAssets();
        PeerTest::TearDown();
    }
};

// The test peer answers a resolve request for u:c:v with u:c:v+1.
TEST_F(AssetPeerTest, OneObjectPerKUIDAndContextAndResolvedKUIDsAskOnce) {
    GSContext* other = host_->NewContext();
    const KUID asked(100, 1, 0), answer(100, 1, 1);
    // The peer answers the resolve request, so the object carries the answered KUID 100:1:1 rather
    // than the one asked for.
    GSOAsset* a = GSOAsset::GetOrCreate(context_, asked);
    ASSERT_NE(a, nullptr);
    EXPECT_TRUE(a->GetKUID() == answer);
    // Frames with code 26 are the resolve requests the peer received.
    EXPECT_EQ(FramesWithCode(26).size(), 1u);
    // Asking again for 100:1:0 uses the remembered substitution without a new request. Asking for
    // 100:1:1 directly finds the same object.
    GSOAsset* again = GSOAsset::GetOrCreate(context_, asked);
    GSOAsset* direct = GSOAsset::GetOrCreate(context_, answer);
    EXPECT_EQ(again, a);
    EXPECT_EQ(direct, a);
    EXPECT_EQ(FramesWithCode(26).size(), 1u);
    EXPECT_EQ(GSOAsset::SubstitutionCount(), 1u);
    EXPECT_EQ(Refs(a), 4);  // the map's and three callers'

    // The same KUID in another context gives a separate object.
    GSOAsset* elsewhere = GSOAsset::GetOrCreate(other, asked);
    ASSERT_NE(elsewhere, nullptr);
    EXPECT_NE(elsewhere, a);
    EXPECT_EQ(GSOAsset::Count(), 2u);

    EXPECT_EQ(GSOAsset::GetOrCreate(context_, NULL_KUID), nullptr);
    EXPECT_EQ(FramesWithCode(26).size(), 2u);
    // Each GetOrCreate hands the caller a reference of its own. Releasing the three on a leaves
    // only the map's reference.
    for (GSOAsset* x : {a, again, direct, elsewhere})
        GSScriptInstance::ReleaseHandle(x->GetScriptData());
    EXPECT_EQ(Refs(a), 1);
    // Dropping the other context removes its object and leaves no remembered substitution, while
    // the object of context_ stays.
    GSOAsset::DropContext(other);
    EXPECT_EQ(GSOAsset::Count(), 1u);
    EXPECT_EQ(GSOAsset::SubstitutionCount(), 0u);
}

TEST_F(AssetPeerTest, ASpecGivesItsObjectWithoutResolvingAndTheConfigStaysUntilIdle) {
    // The AddRef is the reference that Adopt takes over. The RefCount check at the end shows the
    // object gave it back.
    VelmarBaseSpec spec(Nimb::PString("local"), "/r", "alpha", Soup(), KUID(100, 1, 0));
    spec.AddRef();
    const GSRuntime::GSHandle h = GSOAsset::GetHandleForSpec(context_, AssetSpecRef::Adopt(&spec));
    ASSERT_NE(h, 0u);
    auto* asset = dynamic_cast<GSOAsset*>(GSScriptInstance::GetObject(h));
    ASSERT_NE(asset, nullptr);
    EXPECT_TRUE(asset->GetKUID() == KUID(100, 1, 0));
    EXPECT_EQ(asset->GetSpec().Get(), &spec);
    // With a spec the KUID stays 100:1:0 and no resolve request is sent, although the peer would
    // answer 100:1:1.
    EXPECT_TRUE(FramesWithCode(26).empty());

    EXPECT_STREQ(asset->LoadConfig().GetNamedString(TagName::Intern("kind")).c_str(), "traincar");
    // The config was loaded at tick 1000 and is read again at 1300. The purge at 1601 comes 301
    // ticks after that last use and drops it, so ShareConfig fetches it again, which makes a
    // second frame of code 20.
    SpecCacheTick() = 1300;
    GSOAsset::PurgeUnused(true);
    EXPECT_EQ(asset->ShareConfig().CountTags(), 2u);
    EXPECT_EQ(FramesWithCode(20).size(), 1u);
    SpecCacheTick() = 1601;
    GSOAsset::PurgeUnused(true);
    EXPECT_EQ(asset->ShareConfig().CountTags(), 2u);
    EXPECT_EQ(FramesWithCode(20).size(), 2u);
    GSScriptInstance::ReleaseHandle(h);
    GSOAsset::DropContext(context_);
    EXPECT_EQ(spec.RefCount(), 0);
}

TEST_F(AssetTest, PurgeRemovesUnreferencedObjectsAtOnceOrOnceIdle) {
    GSOAsset* held = GSOAsset::GetOrCreate(context_, KUID(100, 1, 0));
    GSOAsset* loose = GSOAsset::GetOrCreate(context_, KUID(100, 2, 0));
    ASSERT_TRUE(held && loose);
    // Releasing leaves loose with only the map's reference, so PurgeUnused(false) removes it at
    // once. held keeps its caller's reference and stays.
    GSScriptInstance::ReleaseHandle(loose->GetScriptData());
    GSOAsset::PurgeUnused(false);
    EXPECT_EQ(GSOAsset::Count(), 1u);
    // This lookup adds a reference, which is released on the next line; the one from the first
    // lookup is released after the tick-2000 purge.
    EXPECT_EQ(GSOAsset::GetOrCreate(context_, KUID(100, 1, 0)), held);
    GSScriptInstance::ReleaseHandle(held->GetScriptData());

    // Held at tick 2000, so idle from there.
    SpecCacheTick() = 2000;
    GSOAsset::PurgeUnused(true);
    GSScriptInstance::ReleaseHandle(held->GetScriptData());
    const struct {
        std::uint32_t tick;
        std::size_t left;
    } steps[] = {{2100, 1}, {2300, 1}, {2301, 0}};
    for (const auto& s : steps) {
        SpecCacheTick() = s.tick;
        GSOAsset::PurgeUnused(true);
        EXPECT_EQ(GSOAsset::Count(), s.left) << s.tick;
    }
}

TEST_F(AssetTest, InformationGivenWithTheHandleIsKept) {
    VADAssetInfo info;
    info.kuid = KUID(100, 7, 0);
    info.name = "Seven";
    info.valid = true;
    // The handle carries a reference of its own, released at the end of the test.
    const GSRuntime::GSHandle h = GSOAsset::GetHandleWithInfo(context_, info);
    ASSERT_NE(h, 0u);
    auto* asset = dynamic_cast<GSOAsset*>(GSScriptInstance::GetObject(h));
    ASSERT_NE(asset, nullptr);
    EXPECT_STREQ(asset->LoadInfo().name.Text(), "Seven");
    // A fetch that fails keeps what the object had.
    asset->InvalidateInfo();
    EXPECT_STREQ(asset->LoadInfo().name.Text(), "Seven");
    EXPECT_TRUE(asset->LoadInfo().valid);
    GSScriptInstance::ReleaseHandle(h);
}

// A context that also implements admission and refuses every KUID with content id 13. GetOrCreate
// then returns null.
struct RefusingContext : GSRuntime::GSContext, GSAssetAdmission {
    bool AdmitAsset(const KUID& kuid) override { return kuid.contentId != 13; }
};

TEST_F(AssetTest, AContextMayRefuseAnAsset) {
    auto context = std::make_unique<RefusingContext>();
    EXPECT_EQ(GSOAsset::GetOrCreate(context.get(), KUID(100, 13, 0)), nullptr);
    GSOAsset* admitted = GSOAsset::GetOrCreate(context.get(), KUID(100, 14, 0));
    ASSERT_NE(admitted, nullptr);
    GSScriptInstance::ReleaseHandle(admitted->GetScriptData());
    // DropContext runs while the context still exists, before the unique_ptr frees it at the end
    // of the scope.
    GSOAsset::DropContext(context.get());
}

TEST_F(AssetTest, ScriptsGetTheInternedObjectAndKeepItUnboundAfterItsContextIsDropped) {
    ASSERT_NO_FATAL_FAILURE(LoadHolder());
    const script_host::Counts start = script_host::ScriptHost::Live();
    ASSERT_TRUE(Call("$void@Probe::Keep(int)", {4}).ok);
    EXPECT_EQ(Call("$int@Probe::Same(int)", {4}).value, 1u);
    // Same(5) creates the object for 100:5:0, which holds only the map's reference after the call.
    // That makes two objects, and the purge removes just that one.
    EXPECT_EQ(Call("$int@Probe::Same(int)", {5}).value, 0u);
    EXPECT_EQ(GSOAsset::Count(), 2u);
    GSOAsset::PurgeUnused(false);
    EXPECT_EQ(GSOAsset::Count(), 1u);
    // The dropped context takes its object out of the count, but the script's held field still
    // refers to it. Drop releases that reference, and Live matching start shows nothing was
    // leaked.
    GSOAsset::DropContext(context_);
    EXPECT_EQ(GSOAsset::Count(), 0u);
    ASSERT_TRUE(Call("$void@Probe::Drop()").ok);
    EXPECT_TRUE(script_host::ScriptHost::Live() == start);
}

TEST_F(AssetTest, AnEndingContextTakesItsObjectsAlongAndKillDropsTheRest) {
    ASSERT_NO_FATAL_FAILURE(LoadHolder());
    const script_host::Counts start = script_host::ScriptHost::Live();
    GSContext* other = host_->NewContext();
    GSRuntime::GSObject* probe = host_->NewObject(library_, "Probe", other);
    ASSERT_NE(probe, nullptr);
    ASSERT_TRUE(host_->Call(probe, "$void@Probe::Keep(int)", {4}).ok);
    ASSERT_TRUE(host_->Call(probe, "$int@Probe::Same(int)", {5}).ok);
    EXPECT_EQ(GSOAsset::Count(), 2u);
    // Destroying the context takes both of its asset objects and the probe along.
    host_->DestroyContext(other);
    EXPECT_EQ(GSOAsset::Count(), 0u);
    EXPECT_TRUE(script_host::ScriptHost::Live() == start);

    // Releasing the handle leaves the object with only the map's reference. Kill then has exactly
    // one object to drop.
    GSScriptInstance::ReleaseHandle(GSOAsset::GetHandle(context_, KUID(100, 9, 0)));
    EXPECT_EQ(GSOAsset::Count(), 1u);
    std::string log;
    Nimb::Log::SetFile(new CaptureLog(log));
    GSOAsset::Kill();
    GSOAsset::Kill();
    Nimb::Log::SetFile(nullptr);
    EXPECT_EQ(GSOAsset::Count(), 0u);
    const std::string line = "GSOAsset::Kill> GSOAssets are allocated at shutdown";
    EXPECT_NE(log.find(line), std::string::npos) << log;
    // The first and last match being at the same place means the warning appears once, so the
    // second Kill found nothing to report.
    EXPECT_EQ(log.find(line), log.rfind(line)) << log;
}

}  // namespace
}  // namespace bindings_test
