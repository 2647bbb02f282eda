// Asset request wrappers against the test peer: each sends the body of the
// request catalogue and reads the reply; the peer checks every body itself.
#include "assetdb/asset_requests.h"

#include "assetdb/asset_filter.h"
#include "assetdb/spec_registry.h"
#include "tests/assetdb/peer_fixture.h"

using namespace wire;
using peer::Frame;

namespace {

// Each test runs against the test peer. The peer records every frame the wrappers send, and it
// logs a body it rejects as an error.
class AssetRequestsTest : public peer::PeerTest {
protected:
    void TearDown() override {
        // The streamed message is only evaluated when the expectation fails, so front() is never
        // called on an empty list.
        EXPECT_TRUE(Errors().empty()) << Errors().front();
        PeerTest::TearDown();
    }
    // The payload of the last frame with this code.
    std::string LastPayload(int32_t code) {
        std::vector<Frame> frames = FramesWithCode(code);
        return frames.empty() ? "<none>" : frames.back().payload;
    }
};

// The encoding matches PutKUID, so the bytes can be compared with what the wrappers send.
Bytes KUIDBytes(const KUID& k) {
    Bytes b;
    PutKUID(b, k.userId, k.contentId, k.version);
    return b;
}

Bytes Concat(std::initializer_list<Bytes> parts) {
    Bytes out;
    for (const Bytes& p : parts)
        out.insert(out.end(), p.begin(), p.end());
    return out;
}

Bytes I32(int32_t v) {
    Bytes b;
    Put32(b, uint32_t(v));
    return b;
}
Bytes I64(int64_t v) {
    Bytes b;
    Put64(b, uint64_t(v));
    return b;
}
Bytes U8(uint8_t v) { return Bytes{v}; }
Bytes Text(const std::string& s) {
    Bytes b;
    PutText(b, s);
    return b;
}

// The expectations below treat kStranger as a KUID the peer will not open or delete, and kGamma as
// an asset it reports as not local.
const KUID kAlpha(100, 1, 0), kBeta(100, 2, 0), kGamma(100, 3, 0), kStranger(9, 9, 0);

TEST_F(AssetRequestsTest, AssetInfoAndItsAccessors) {
    VADAssetInfo info;
    ASSERT_TRUE(VADGetAssetInfo(kBeta, info, -1));
    // Request 21 carries the KUID followed by a 32-bit mask, and a full info query sends -1.
    EXPECT_EQ(LastPayload(21), Hex(Concat({KUIDBytes(kBeta), I32(-1)})));
    EXPECT_STREQ(info.name.Text(), "Beta");
    EXPECT_STREQ(info.era.Text(), "1980s");
    EXPECT_EQ(info.authorId, 523);
    EXPECT_STREQ(info.textC.c_str(), "track");
    EXPECT_STREQ(info.StatusLetters().Text(), "EIADLMF");

    EXPECT_STREQ(VADGetAssetName(kAlpha).Text(), "Alpha");
    // A name-only query narrows the mask to 1, and the era query further down sends 4.
    EXPECT_EQ(LastPayload(21), Hex(Concat({KUIDBytes(kAlpha), I32(1)})));
    EXPECT_STREQ(VADGetAssetRegion(kAlpha).Text(), "Europe");
    EXPECT_STREQ(VADGetAssetKeywords(kAlpha).Text(), "steam");
    EXPECT_STREQ(VADGetAssetEra(kAlpha).Text(), "1950s");
    EXPECT_EQ(LastPayload(21), Hex(Concat({KUIDBytes(kAlpha), I32(4)})));

    // Each case holds a predicate, the mask it should send for kAlpha, and its expected answer for
    // each of the four KUIDs.
    struct Case {
        const char* name;
        bool (*ask)(const KUID&);
        int32_t mask;
        bool alpha, beta, gamma, stranger;
    } cases[] = {
        {"local", VADIsAssetLocal, 0, true, true, false, false},
        {"modified", VADIsAssetLocallyModified, 0, false, true, false, false},
        {"built in", VADIsAssetBuiltIn, 0, false, true, false, false},
        {"faulty", VADIsAssetFaulty, 8, false, true, false, true},
        {"missing", [](const KUID& k) { return VADHasMissingDependencies(k, false); }, 128, false,
         true, false, true},
        {"missing or not local", [](const KUID& k) { return VADHasMissingDependencies(k, true); },
         128, false, true, true, true},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(c.ask(kAlpha), c.alpha) << c.name;
        // The local, modified and built-in questions all send mask 0. The faulty question sends 8
        // and the dependency question sends 128.
        EXPECT_EQ(LastPayload(21), Hex(Concat({KUIDBytes(kAlpha), I32(c.mask)}))) << c.name;
        EXPECT_EQ(c.ask(kBeta), c.beta) << c.name;
        EXPECT_EQ(c.ask(kGamma), c.gamma) << c.name;
        EXPECT_EQ(c.ask(kStranger), c.stranger) << c.name;
    }

    // Without a link the faulty and missing answers are true, the rest false.
    VADCloseDatabase();
    // With no link, the failure-leaning predicates report true and the rest report false, so a
    // caller never takes a broken asset for a sound one.
    EXPECT_TRUE(VADIsAssetFaulty(kAlpha));
    EXPECT_TRUE(VADHasMissingDependencies(kAlpha, false));
    EXPECT_FALSE(VADIsAssetLocal(kAlpha));
    EXPECT_TRUE(VADGetAssetName(kAlpha).IsEmpty());
}

TEST_F(AssetRequestsTest, InfoBatchesHoldAtMost8192KUIDs) {
    std::vector<KUID> kuids;
    for (int32_t i = 0; i < 20000; ++i)
        kuids.push_back(KUID(500, i, 0));
    std::vector<VADAssetInfo> infos;
    // The mask argument 1 is sent as the first field of every batch.
    ASSERT_TRUE(VADGetAssetInfoBatch(kuids, infos, 1));
    std::vector<Frame> frames = FramesWithCode(70);
    ASSERT_EQ(frames.size(), 3u);
    // 8192 + 8192 + 3616 = 20000.
    const int32_t counts[] = {8192, 8192, 3616};
    for (int i = 0; i < 3; ++i) {
        // mask, count, then the first KUID of the batch.
        Bytes head = Concat({I32(1), I32(counts[i]), KUIDBytes(KUID(500, i * 8192, 0))});
        EXPECT_EQ(frames[i].payload.substr(0, head.size() * 2), Hex(head)) << i;
        // Each body is 8 bytes for the mask and count plus 8 bytes per KUID, and the hex doubles
        // that. For the last batch, (8 + 8*3616)*2 = 57872 characters.
        EXPECT_EQ(frames[i].payload.size(), (8 + 8 * size_t(counts[i])) * 2) << i;
    }
    // The replies of all three batches land in one vector, in the same order as the input KUIDs.
    ASSERT_EQ(infos.size(), kuids.size());
    EXPECT_STREQ(infos[0].name.Text(), "asset-0");
    EXPECT_STREQ(infos[8192].name.Text(), "asset-8192");
    EXPECT_STREQ(infos[19999].name.Text(), "asset-19999");
    EXPECT_TRUE(infos[19999].kuid == KUID(500, 19999, 0));

    VADCloseDatabase();
    EXPECT_FALSE(VADGetAssetInfoBatch(kuids, infos, 1));
    // A failed batch leaves infos empty rather than partly filled.
    EXPECT_TRUE(infos.empty());
}

TEST_F(AssetRequestsTest, HandleClosesOnceWhenTheLastCopyGoes) {
    // Open is request 30: the KUID plus one byte, 1 for editing.
    VADAssetAccess handle = VADOpenAsset(kAlpha, true, nullptr);
    ASSERT_TRUE(handle.IsValid());
    EXPECT_EQ(LastPayload(30), Hex(Concat({KUIDBytes(kAlpha), U8(1)})));
    EXPECT_TRUE(handle.OpenedForEdit());
    Nimb::PString database;
    Nimb::FilePath folder;
    ASSERT_TRUE(handle.GetPath(database, folder));
    EXPECT_STREQ(database.c_str(), "editing");
    EXPECT_STREQ(folder.c_str(), "/db/100-1");
    EXPECT_TRUE(FramesWithCode(32).empty());  // the open reply gave the path

    {
        // All three handles share one open. Releasing two of them must not send close request 31,
        // because that close is sent only when the last copy goes.
        VADAssetAccess copy(handle);
        VADAssetAccess other;
        other.Copy(copy);
        handle.Release();
        copy.Release();
        EXPECT_TRUE(FramesWithCode(31).empty());
        EXPECT_TRUE(other.IsValid());
        EXPECT_TRUE(other.GetKUID() == kAlpha);
        bool second = false;
        // Commit is request 34: the handle id and the 32-bit argument. The commit also ends the
        // edit state and sets the out flag true.
        EXPECT_TRUE(VADCommitAsset(other, 7, nullptr, second));
        EXPECT_TRUE(second);
        EXPECT_FALSE(other.OpenedForEdit());
        EXPECT_EQ(LastPayload(34), Hex(Concat({I64(other.HandleId()), I32(7)})));
        // A commit forgets the path, so the next query asks.
        ASSERT_TRUE(other.GetPath(database, folder));
        EXPECT_EQ(LastPayload(32), Hex(I64(other.HandleId())));
        EXPECT_TRUE(VADRevertAsset(other, 3, nullptr));
        // Revert is request 33, with the same layout as commit.
        EXPECT_EQ(LastPayload(33), Hex(Concat({I64(other.HandleId()), I32(3)})));
        EXPECT_TRUE(FramesWithCode(31).empty());
    }
    std::vector<Frame> closes = FramesWithCode(31);
    ASSERT_EQ(closes.size(), 1u);
    // The single close carries the shared handle's id as a 64-bit value.
    EXPECT_EQ(closes[0].payload, Hex(I64(5001)));

    // An asset the daemon cannot open gives an invalid handle; committing it sends nothing.
    VADAssetAccess none = VADOpenAsset(kStranger, false, nullptr);
    EXPECT_FALSE(none.IsValid());
    bool second = true;
    const size_t before = FramesWithCode(34).size();
    // An invalid handle fails locally, so no commit frame is sent and the frame count stays the
    // same.
    EXPECT_FALSE(VADCommitAsset(none, 0, nullptr, second));
    EXPECT_EQ(FramesWithCode(34).size(), before);
    none.Release();
    // Barrier lets the peer catch up on anything sent, so the close count below would notice a
    // stray close.
    Barrier();
    EXPECT_EQ(FramesWithCode(31).size(), 1u);

    // Create is request 35: the KUID, the name text and the 32-bit argument. The peer answers with
    // the same KUID at version 1.
    VADAssetAccess made = VADCreateAsset(KUID(100, 9, 0), Nimb::String("New Thing"), 2);
    ASSERT_TRUE(made.IsValid());
    EXPECT_EQ(LastPayload(35),
              Hex(Concat({KUIDBytes(KUID(100, 9, 0)), Text("New Thing"), I32(2)})));
    EXPECT_TRUE(made.GetKUID() == KUID(100, 9, 1));
    EXPECT_TRUE(made.OpenedForEdit());
}

// A committed or deleted asset is read afresh: its cached spec leaves the
// registry's table; other assets keep theirs.
TEST_F(AssetRequestsTest, CommitAndDeleteDropTheCachedSpec) {
    // Specs are registered for three KUIDs so that the test can watch exactly which ones a commit
    // or delete drops.
    for (const KUID& k : {kAlpha, kBeta, kStranger})
        GZSpecFactory::RegisterSpec(new GizmoraSpec(Nimb::PString(), "/r", "f", Soup(), k));
    VADAssetAccess handle = VADOpenAsset(kAlpha, true, nullptr);
    ASSERT_TRUE(handle.IsValid());
    bool second = false;
    ASSERT_TRUE(VADCommitAsset(handle, 7, nullptr, second));
    EXPECT_FALSE(GZSpecFactory::FindSpec(kAlpha));
    EXPECT_TRUE(GZSpecFactory::FindSpec(kBeta));
    ASSERT_TRUE(VADDeleteAsset(kBeta, false, nullptr));
    EXPECT_FALSE(GZSpecFactory::FindSpec(kBeta));
    // A delete the daemon refuses leaves the spec.
    EXPECT_FALSE(VADDeleteAsset(kStranger, true, nullptr));
    EXPECT_TRUE(GZSpecFactory::FindSpec(kStranger));
}

TEST_F(AssetRequestsTest, CatalogueBodiesAndReplies) {
    Nimb::PString database;
    Nimb::FilePath path;
    // Location is request 23: the KUID plus one byte from the bool argument.
    ASSERT_TRUE(VADGetAssetLocation(kAlpha, true, database, path));
    EXPECT_EQ(LastPayload(23), Hex(Concat({KUIDBytes(kAlpha), U8(1)})));
    EXPECT_STREQ(database.c_str(), "assets");
    EXPECT_STREQ(path.c_str(), "/db/100-1");

    // Resolving the KUID is request 26 and resolving its version is request 27. Both send only the
    // KUID, and each returns the KUID the peer answers.
    EXPECT_TRUE(VADResolveAsset(kAlpha) == KUID(100, 1, 1));
    EXPECT_EQ(LastPayload(26), Hex(KUIDBytes(kAlpha)));
    EXPECT_TRUE(VADResolveAssetVersion(kAlpha) == KUID(100, 1, 5));
    EXPECT_EQ(LastPayload(27), Hex(KUIDBytes(kAlpha)));
    EXPECT_STREQ(VADGetAssetDescription(kBeta).Text(), "Description of 2");
    EXPECT_EQ(LastPayload(28), Hex(KUIDBytes(kBeta)));

    Nimb::String type;
    // Thumbnail is request 29: the KUID and the requested size. The return value is the size the
    // peer reports.
    EXPECT_EQ(VADGetAssetThumbnail(kBeta, 240, database, path, type), 240);
    EXPECT_EQ(LastPayload(29), Hex(Concat({KUIDBytes(kBeta), I32(240)})));
    EXPECT_STREQ(path.c_str(), "/thumbs/2_240.jpg");
    EXPECT_STREQ(type.Text(), "image/jpeg");

    EXPECT_TRUE(VADDeleteAsset(kBeta, false, nullptr));
    // Delete is request 36, and its trailing byte carries the bool argument.
    EXPECT_EQ(LastPayload(36), Hex(Concat({KUIDBytes(kBeta), U8(0)})));
    EXPECT_FALSE(VADDeleteAsset(kStranger, true, nullptr));

    std::vector<KUID> deps = {KUID(1, 1, 1)};
    // Request 42 sends a count followed by that many KUIDs. The single-KUID form uses the same
    // request with a count of 1.
    ASSERT_TRUE(VADGetDependencyLists({kAlpha, kBeta}, deps));
    EXPECT_EQ(LastPayload(42), Hex(Concat({I32(2), KUIDBytes(kAlpha), KUIDBytes(kBeta)})));
    // The wrappers append, so entries already in the output vector stay in front.
    ASSERT_EQ(deps.size(), 3u);  // appended after what was there
    EXPECT_TRUE(deps[1] == KUID(100, 1001, 0));
    EXPECT_TRUE(deps[2] == KUID(100, 1002, 0));
    std::vector<KUID> one;
    ASSERT_TRUE(VADGetDependencyList(kGamma, one));
    EXPECT_EQ(LastPayload(42), Hex(Concat({I32(1), KUIDBytes(kGamma)})));
    std::vector<KUID> obsolete;
    ASSERT_TRUE(VADGetObsoletedAssets(kGamma, obsolete));
    EXPECT_EQ(LastPayload(43), Hex(KUIDBytes(kGamma)));
    EXPECT_EQ(obsolete.size(), 2u);

    EXPECT_TRUE(VADGenerateKUID() == KUID(400, 12345, 0));
    EXPECT_EQ(LastPayload(58), "");
    // Repair is request 3, and kVADRepairExtended is sent as the 32-bit value 150.
    EXPECT_TRUE(VADRepairDatabase(nullptr, kVADRepairExtended));
    EXPECT_EQ(LastPayload(3), Hex(I32(150)));
    float fraction = 0;
    Nimb::String message;
    // Progress returns false once the repair has finished, and it still fills in the fraction and
    // the message.
    EXPECT_FALSE(VADGetRepairProgress(fraction, message));
    EXPECT_FLOAT_EQ(fraction, 1.0f);
    EXPECT_STREQ(message.Text(), "finished");
    EXPECT_EQ(VADQueryNoBuiltins(), 1);
    VADRequestReady();
    EXPECT_EQ(LastPayload(235), "");
    EXPECT_TRUE(VADIsReady());
    EXPECT_STREQ(VADGetInstalledBuildList().c_str(), "3.7 (57898)\n4.0 (60000)");

    VADSetAssetFavorite(kAlpha, true);
    VADSetAssetKeywords(kAlpha, Nimb::String("red;fast"));
    VADReportMissingConfig(kGamma);
    VADNotifyPatcherRepairDone();
    Barrier();
    // These calls send one-way messages, and each must appear exactly once with frame id 0,
    // meaning no reply is awaited.
    struct OneWay {
        int32_t code;
        Bytes body;
    } oneWays[] = {
        {50, Concat({KUIDBytes(kAlpha), U8(1)})},
        {54, Concat({KUIDBytes(kAlpha), Text("red;fast")})},
        {62, KUIDBytes(kGamma)},
        {256, {}},
    };
    for (const OneWay& w : oneWays) {
        std::vector<Frame> frames = FramesWithCode(w.code);
        ASSERT_EQ(frames.size(), 1u) << w.code;
        EXPECT_EQ(frames[0].id, 0) << w.code;
        EXPECT_EQ(frames[0].payload, Hex(w.body)) << w.code;
    }
}

TEST_F(AssetRequestsTest, ConfigurationAndScriptSettings) {
    // Config is request 20, and a KUID the peer cannot answer yields a null soup.
    Soup config = VADGetAssetConfig(kAlpha);
    ASSERT_FALSE(config.IsNull());
    EXPECT_EQ(config.GetNamedText("kind"), "traincar");
    EXPECT_EQ(LastPayload(20), Hex(KUIDBytes(kAlpha)));
    EXPECT_TRUE(VADGetAssetConfig(kStranger).IsNull());

    struct Case {
        KUID kuid;
        bool ok;
        const char* className;
        const char* path;
    } cases[] = {
        {kAlpha, true, "Scripts/Loco", "scripts/loco.gs"},
        {kBeta, true, "MainLib", "lib/main.gs"},
        {kGamma, false, "", ""},
        {kStranger, false, "", ""},
    };
    // When the query fails, both outputs must stay empty, not hold stale text.
    for (const Case& c : cases) {
        Nimb::PString className;
        Nimb::FilePath path;
        EXPECT_EQ(VADGetAssetScriptInfo(c.kuid, className, path), c.ok) << c.kuid.contentId;
        EXPECT_STREQ(className.c_str(), c.className) << c.kuid.contentId;
        EXPECT_STREQ(path.c_str(), c.path) << c.kuid.contentId;
    }
}

TEST_F(AssetRequestsTest, SearchSendsTheFilterAndReadsTheKUIDs) {
    VADFilterElementGroup filter;
    // The filter mixes a negated element, a quoted string, an int range, a timestamp range and an
    // asset-id list, so every element kind crosses the wire.
    filter.AddNegated(std::make_unique<VADFilterElementBool>(VADFilterElementBool::Obsolete));
    filter.Add(std::make_unique<VADFilterElementString>(0, Nimb::PString("\"Blue (tender)\"")));
    filter.Add(
        std::make_unique<VADFilterElementInt>(VADFilterElementInt::Version, 1, 4, true, false));
    filter.Add(std::make_unique<VADFilterElementTimestamp>(1, -5, 1700000000000ll, false, true));
    filter.Add(std::make_unique<VADFilterElementAssetID>(
        0, std::vector<KUID>{kBeta, kAlpha, KUID(-3, 2, 127)}));
    std::vector<KUID> found = {kGamma};
    ASSERT_TRUE(VADFindAssets(&filter, found));

    Buffer written;
    WriteFilterElement(*written, &filter);
    // The search body for request 2 must equal WriteFilterElement's own serialization of the
    // filter.
    EXPECT_EQ(LastPayload(2), Hex(written.Contents()));
    // The peer's own reading of the filter, written back, reads as an equal filter.
    std::string echo = Recorded("filter_echo");
    ASSERT_FALSE(echo.empty());
    Bytes bytes;
    // The recorded echo is hex text, so each pair of characters is turned back into one byte
    // before it is parsed.
    for (size_t i = 0; i + 1 < echo.size(); i += 2)
        bytes.push_back(uint8_t(std::stoi(echo.substr(i, 2), nullptr, 16)));
    Buffer echoed(bytes);
    std::unique_ptr<VADFilterElement> back = ReadFilterElement(*echoed);
    ASSERT_TRUE(back);
    EXPECT_TRUE(FilterElementsEqual(*back, filter));

    // The reply is appended in reply order (set order: user ids unsigned).
    ASSERT_EQ(found.size(), 4u);
    EXPECT_TRUE(found[0] == kGamma);
    EXPECT_TRUE(found[1] == kAlpha);
    EXPECT_TRUE(found[2] == kBeta);
    EXPECT_TRUE(found[3] == KUID(-3, 2, 127));
}

TEST_F(AssetRequestsTest, ListWrappersFailWithoutALink) {
    // Once the link is closed, every wrapper below must fail without a request.
    VADCloseDatabase();
    std::vector<KUID> out = {kAlpha};
    EXPECT_FALSE(VADGetDependencyLists({kBeta}, out));
    EXPECT_FALSE(VADGetDependencyList(kBeta, out));
    EXPECT_FALSE(VADGetObsoletedAssets(kBeta, out));
    EXPECT_FALSE(VADFindAssets(nullptr, out));
    // The failed list calls leave the output untouched, so it keeps its one entry.
    EXPECT_EQ(out.size(), 1u);
    // Without a link, each resolver returns its input KUID unchanged.
    EXPECT_TRUE(VADResolveAsset(kBeta) == kBeta);
    EXPECT_TRUE(VADResolveAssetVersion(kBeta) == kBeta);
    EXPECT_TRUE(VADGenerateKUID() == NULL_KUID);
    EXPECT_TRUE(VADGetInstalledBuildList().IsEmpty());
    EXPECT_FALSE(VADOpenAsset(kAlpha, false, nullptr).IsValid());
}

}  // namespace
