// The session spec lookup against the daemon test peer: one resolution per
// KUID per run, negative answers remembered, filters and the class lookup.
#include <string>

#include "engine/kernel/log.h"
#include "specs/session_spec_cache.h"
#include "tests/assetdb/peer_fixture.h"
#include "tests/engine/capture_log.h"

namespace {

using test_log::CaptureLog;

bool RejectAll(GizmoraSpec*) { return false; }

class SessionSpecCache : public peer::PeerTest {
protected:
    void TearDown() override {
        EXPECT_TRUE(Errors().empty()) << Errors().front();
        SpecResolutionCache().clear();
        PeerTest::TearDown();
    }
    size_t Count(int32_t code) { return FramesWithCode(code).size(); }
};

// The peer resolves a KUID to the next version; (100, 1, 1) has no content folder.
TEST_F(SessionSpecCache, NoContentFolderIsRememberedAfterOneResolution) {
    const KUID alpha(100, 1, 0);
    EXPECT_FALSE(VADGetSpecFromAsset(alpha, nullptr, false));
    EXPECT_FALSE(VADGetSpecFromAsset(alpha, nullptr, false));
    EXPECT_FALSE(VADGetBaseSpecFromAsset(alpha, true));
    Barrier();
    EXPECT_EQ(Count(26), 1u);
    EXPECT_EQ(Count(23), 1u);
    EXPECT_EQ(SpecResolutionCache().at(alpha), KUID());
    EXPECT_FALSE(VADGetSpecFromAsset(KUID(), nullptr, false));
    Barrier();
    EXPECT_EQ(Count(26), 1u);
}

TEST_F(SessionSpecCache, FilterRejectionKeepsTheResolution) {
    const KUID beta(100, 2, 0), resolved(100, 2, 1);
    AssetSpecRef made =
        GZSpecFactory::CreateSpec(Nimb::PString("local"), "/r", "beta", Soup(), resolved);
    ASSERT_TRUE(made);
    EXPECT_FALSE(VADGetSpecFromAsset(beta, &RejectAll, false));
    EXPECT_EQ(SpecResolutionCache().at(beta), resolved);
    AssetSpecRef found = VADGetBaseSpecFromAsset(beta, false);
    EXPECT_EQ(found.Get(), made.Get());
    Barrier();
    EXPECT_EQ(Count(26), 1u);
    EXPECT_EQ(Count(23), 0u);
    EXPECT_EQ(made->RefCount(), 2);
}

// Without a verified script cache the spec has no library, and says so once.
TEST_F(SessionSpecCache, ClassLookupWithoutLibraryLogsOnce) {
    VelmarBaseSpec spec(Nimb::PString("local"), "/r", "alpha", Soup(), KUID(100, 1, 0));
    std::string out;
    Nimb::Log::SetFile(new CaptureLog(out));
    EXPECT_EQ(spec.GetGSClass(), nullptr);
    EXPECT_EQ(spec.GetGSClass(), nullptr);
    Nimb::Log::SetFile(nullptr);
    EXPECT_EQ(spec.LibraryName(), "scripts/loco.gsl");
    const std::string line =
        "VelmarBaseSpec::GetGSClass> Could not load Velmar library scripts/loco.gsl for "
        "'<kuid:100:1>'";
    size_t at = out.find(line);
    EXPECT_NE(at, std::string::npos) << out;
    EXPECT_EQ(out.find(line, at + 1), std::string::npos) << out;
}

}  // namespace
