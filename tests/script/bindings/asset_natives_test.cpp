// The Asset natives against the daemon test peer's scripted records: every
// native's answer, the requests each one sends, favourites, the local user,
// the string table kept by its asset, and images of the asset's folder.
#include <filesystem>

#include "asset_classes.h"
#include "assetdb/asset_requests.h"
#include "assetdb/request_codes.h"
#include "data_classes_fixture.h"
#include "foundation/cx/time_date.h"
#include "script/bindings/asset_natives.h"
#include "script/bindings/asset_object.h"
#include "script/bindings/string_table.h"
#include "specs/session_spec_cache.h"
#include "tests/assetdb/vad_peer_fixture.h"

namespace bindings_test {
namespace {

// These are the first and third entries of 300:1's "times" array, and GetDateInstalled's expected
// texts are built from them through DateOf.
constexpr std::int64_t kInstalled = 1700000000;
constexpr std::int64_t kThirdTime = 1600000000;

// Asset 300:1 has every flag, 300:2 is its parent and has none.
constexpr const char* kRecords = R"("records": {
  "300:1:0": {"name": "Loco", "region": "Europe", "creator": "Carol", "era": "1960s",
              "category": "LOC;DIES", "a": [2, 3, 7], "b": [2, 4], "c": [4], "rating": 5,
              "build": 3.5, "times": [1700000000, 0, 1600000000], "parent": [300, 2, 0],
              "config": [["kuid-table", 0, [["engine", 13, [300, 3, 0]]]],
                         ["optional-kuid-table", 0, [["tender", 13, [300, 4, 0]]]],
                         ["info-url", 3, "http://example.org/loco"],
                         ["string-table", 0, [["hello", 3, "Hi $0"]]],
                         ["rule-data", 0, [["speed", 0, [["max", 3, "80"]]], ["flag", 3, "x"]]]]},
  "300:2:0": {"name": "Parent", "build": 3.49, "times": [5, 0, 1600000000]},
  "300:3:0": {"name": "Engine"},
  "300:4:0": {"name": "Tender"},
  "-2:5:127": {"name": "Mine"},
  "500:7:0": {"name": "Pictures", "a": [3]}
})";

// Each extra member starts with a comma, so Script(R"(, "local_user_id": 300)") gives {"records":
// {...}, "local_user_id": 300}.
std::string Script(const std::string& more) { return "{" + std::string(kRecords) + more + "}"; }

// A is bound to probe::GetAsset in StartWith. N prints "null" for a null asset. Rule gives the
// lock state and the "max" tag. Favourite returns the flag before and after setting it. Tables
// checks that both calls give the same table and that SetParam(0, "there") turns "Hi $0" into "Hi
// there".
constexpr const char* kAssetScript = R"(
  public native Asset A(int user, int content, int version);
  public string B(bool b) { if (b) return "true"; return "false"; }
  public string N(Asset a) { if (a) return a.GetKUID().GetTagString(); return "null"; }
  public string Key(int user, int content, int version, string name) {
    return A(user, content, version).LookupKUIDTable(name).GetTagString();
  }
  public string Rule(int content, string name) {
    Soup s = A(300, content, 0).GetSessionRuleData(name);
    if (!s) return "null";
    return B(s.IsLocked()) + " " + s.GetNamedTag("max");
  }
  public string Favourite(int content, bool set) {
    Asset a = A(300, content, 0);
    string before = B(a.GetIsFavorite());
    a.SetIsFavorite(set);
    return before + " " + B(a.GetIsFavorite());
  }
  public bool Local(int user, int content, int version) {
    return A(user, content, version).IsCreatedByLocalUser();
  }
  public StringTable Table() { return A(300, 1, 0).GetStringTable(); }
  public string Tables() {
    Asset a = A(300, 1, 0);
    StringTable t = a.GetStringTable();
    if (t != a.GetStringTable()) return "two";
    t.SetParam(0, "there");
    return t.GetString("hello");
  }
  public Image Picture(string name) { return A(500, 7, 0).LoadImage(name); }
)";

class AssetNativesTest : public testing::Test, public DataClassHost {
protected:
    // The peer with the records and more, the data classes, the Asset and
    // StringTable classes and class T with kAssetScript and rows.
    void StartWith(const std::string& more, const std::string& rows = "") {
        // The peer must exist before OpenPeerLink, and the data classes start only after the link
        // is open.
        peer_ = std::make_unique<VADPeer>(Script(more));
        ASSERT_NO_FATAL_FAILURE(OpenPeerLink(*peer_));
        ASSERT_NO_FATAL_FAILURE(StartDataClasses());
        GSMachine& machine = host_->Machine();
        // The natives are registered before the StringTable and asset sources are loaded.
        GSAssetNatives::RegisterNatives(machine);
        GSOStringTable::RegisterNatives(machine);
        // T::A is bound to probe::GetAsset, so kAssetScript's native declaration has a body to
        // call.
        machine.AddNativeFunction(
            new GSRuntime::GSCNativeFunction("T", "$Asset@T::A(int,int,int)", probe::GetAsset));
        for (const char* name : {"StringTable", "asset"}) {
            host_->CopyShippedSource(std::string(name) + ".gs");
            ASSERT_NE(host_->Load(name), nullptr) << host_->CompileLog();
        }
        // Both classes must be found after loading, or the Asset and StringTable objects the
        // natives return could not be given their script class.
        ASSERT_TRUE(GSOAsset::FindClass());
        ASSERT_TRUE(GSOStringTable::FindClass());
        // The include line comes before kAssetScript and the test's rows, so class T can use
        // Asset.
        ASSERT_NO_FATAL_FAILURE(LoadT(kAssetScript + rows, "include \"asset.gs\"\n"));
    }
    // When host_ is set, every asset is killed before the host stops. Count() then checks that no
    // Asset object outlived the test. The database is closed and the spec cache cleared so the
    // next test starts empty, and the peer goes last.
    void TearDown() override {
        if (host_) {
            GSOAsset::Kill();
            Stop();
        }
        EXPECT_EQ(GSOAsset::Count(), 0u);
        VADCloseDatabase();
        SpecResolutionCache().clear();
        peer_.reset();
    }

    // Requests of that code so far; a transaction first, so that one-way
    // requests sent before it are recorded.
    int Requests(int code) {
        (void)VADIsReady();
        int n = 0;
        // Every recorded frame counts once when its code matches.
        for (const RecordedFrame& frame : peer_->Frames())
            n += frame.code == code;
        return n;
    }
    // The file suffix is cut from the last report, so "null string at parameter 1 (file
    // probe.gsl)" becomes "null string at parameter 1". If there is no suffix, find gives npos and
    // substr keeps the whole text.
    std::string LastError() const {
        if (host_->Errors().empty())
            return "";
        const std::string& e = host_->Errors().back();
        return e.substr(0, e.find(" (file "));
    }
    // Turns text into a script string in context_ and returns its handle, ready to pass as a call
    // argument.
    std::uint32_t Str(const char* text) { return host_->String(context_, text); }

    std::unique_ptr<VADPeer> peer_;
};

// Formats seconds the way GetDateInstalled's text is expected to look.
std::string DateOf(std::int64_t seconds) {
    TTimeDate date;
    date.SetFromTime64(seconds);
    return date.Format();
}

// Each row becomes a function Fi(int c) that is called with content 1 (Loco) and content 2
// (Parent). ER_Exception in a column means that call failed.
TEST_F(AssetNativesTest, EveryNativeAnswersFromTheRecords) {
    const struct {
        const char* expression;  // of Asset a
        std::string loco;        // for 300:1
        std::string parent;      // for 300:2
    } rows[] = {
        {"a.GetKUID().GetTagString()", "<kuid:300:1>", "<kuid:300:2>"},
        {"a.GetLocalisedName()", "Loco", "Parent"},
        {"a.GetLocalisedDescription()", "Description of 1", "Description of 2"},
        {"a.GetCreatorName()", "Carol", ""},
        {"B(a.IsCreatedByLocalUser())", "true", "true"},
        {"a.LookupKUIDTable(\"Engine\").GetTagString()", "<kuid:300:3>", "ER_Exception"},
        {"N(a.FindAsset(\"TENDER\"))", "<kuid:300:4>", "ER_Exception"},
        {"B(a.GetStringTable() == null)", "true", "true"},  // no spec
        {"B(a.GetConfigSoup().IsLocked()) + a.GetConfigSoup().GetNamedTag(\"info-url\")",
         "truehttp://example.org/loco", "true"},
        {"a.GetDependencyList().GetIndexedKUID(0).GetTagString() + "
         "B(a.GetDependencyList().IsLocked())",
         "<kuid:300:1001>true", "<kuid:300:1002>true"},
        {"B(a.SupportsVelmarBuildVersion(3.5))", "true", "false"},
        {"B(a.LoadImage(\"any.png\") == null)", "true", "true"},  // no folder
        {"B(a.IsLocallyModified())", "true", "false"},
        {"a.GetInfoURL()", "http://example.org/loco", ""},
        {"B(a.GetIsFavorite())", "true", "false"},  // rating 5; 255
        {"N(a.GetParent())", "<kuid:300:2>", "null"},
        {"a.GetCategoryEra()", "1960s", ""},
        {"a.GetCategoryRegion()", "Europe", ""},
        {"a.GetCategoryClass()", "LOC;DIES", ""},
        // Local: the first time; not local: the third, unless it is 0.
        {"a.GetDateInstalled()", DateOf(kInstalled), DateOf(kThirdTime)},
        {"B(a.GetIsFaulty())", "true", "false"},
        {"B(a.GetIsMissingDependencies())", "true", "false"},
        {"B(a.GetHasIncompletePrerequisites())", "false", "false"},
        {"B(a.GetSessionRuleData(\"none\") == null)", "true", "true"},
        {"B(a.IsLocal())", "true", "false"},
        {"B(a.IsBuiltIn())", "false", "false"},
        {"B(a.IsPayware())", "true", "false"},
        {"B(a.IsOnTheCrateport())", "true", "false"},
    };
    // For i = 0 the loop generates "public string F0(int c) { Asset a = A(300, c, 0); return
    // a.GetKUID().GetTagString(); }".
    std::string functions;
    for (size_t i = 0; i < std::size(rows); ++i)
        functions += "  public string F" + std::to_string(i) +
                     "(int c) { Asset a = A(300, c, 0); " + "return " + rows[i].expression +
                     "; }\n";
    // With local user 300, both 300:1 and 300:2 count as created by the local user.
    ASSERT_NO_FATAL_FAILURE(StartWith(R"(, "local_user_id": 300)", functions));
    for (size_t i = 0; i < std::size(rows); ++i) {
        const std::string signature = "$string@T::F" + std::to_string(i) + "(int)";
        EXPECT_EQ(CallText(signature, {1}), rows[i].loco) << rows[i].expression;
        EXPECT_EQ(CallText(signature, {2}), rows[i].parent) << rows[i].expression;
    }
    // The last report the loop leaves names 'tender' in lower case, though the rows ask with
    // "TENDER".
    EXPECT_EQ(LastError(), "Asset.LookupKUIDTable> unable to find 'tender' in kuid-table\n");
    // An asset whose information request fails supports no build.
    ASSERT_EQ(std::string(rows[10].expression), "B(a.SupportsVelmarBuildVersion(3.5))");
    // Content 9 has no record, so its information request fails and both F10 and F14 answer false.
    EXPECT_EQ(CallText("$string@T::F10(int)", {9}), "false");
    EXPECT_EQ(CallText("$string@T::F14(int)", {9}), "false");  // GetIsFavorite
    // "SPEED" finds the "speed" rule, which comes back locked with max 80.
    EXPECT_EQ(CallText("$string@T::Rule(int,string)", {1, Str("SPEED")}), "true 80");
    // Output is cleared so that the check after the next two calls covers only them. The missing
    // rule name and asset 300:2, which has no rule data, both give null without a report.
    host_->ClearOutput();
    EXPECT_EQ(CallText("$string@T::Rule(int,string)", {1, Str("none")}), "null");
    EXPECT_EQ(CallText("$string@T::Rule(int,string)", {2, Str("speed")}), "null");
    EXPECT_TRUE(host_->Errors().empty());
    // The lower-case name returns 300:4, which the records hold only in the optional-kuid-table.
    EXPECT_EQ(CallText("$string@T::Key(int,int,int,string)", {300, 1, 0, Str("tender")}),
              "<kuid:300:4>");
}

// Cached calls ten natives that send at most one info request and one config request per asset.
// Asking calls four natives that send requests on every call.
TEST_F(AssetNativesTest, OnlyFourNativesAskOnEveryCall) {
    const std::string rows = R"(
  public void Cached() {
    Asset a = A(300, 1, 0);
    a.GetLocalisedName(); a.GetCreatorName(); a.GetIsFaulty(); a.IsPayware();
    a.GetCategoryEra(); a.GetDateInstalled(); a.SupportsVelmarBuildVersion(1.0);
    a.GetInfoURL(); a.LookupKUIDTable("engine"); a.GetSessionRuleData("speed");
  }
  public void Asking() {
    Asset a = A(300, 1, 0);
    a.GetLocalisedDescription(); a.IsLocallyModified(); a.IsLocal(); a.IsBuiltIn();
  }
)";
    ASSERT_NO_FATAL_FAILURE(StartWith("", rows));
    ASSERT_TRUE(Call("$void@T::Cached()").ok);
    const int info = Requests(kVADGetAssetInfo);
    const int config = Requests(kVADGetAssetConfig);
    EXPECT_EQ(info, 1);
    EXPECT_EQ(config, 1);
    // A second Cached call on a fresh A(300, 1, 0) sends nothing new.
    ASSERT_TRUE(Call("$void@T::Cached()").ok);
    EXPECT_EQ(Requests(kVADGetAssetInfo), info);
    EXPECT_EQ(Requests(kVADGetAssetConfig), config);
    // Each Asking round adds one description request and three info requests, so round 2 expects
    // info + 6.
    for (int round = 1; round <= 2; ++round) {
        ASSERT_TRUE(Call("$void@T::Asking()").ok);
        EXPECT_EQ(Requests(kVADGetAssetDescription), round);
        EXPECT_EQ(Requests(kVADGetAssetInfo), info + 3 * round);  // the three flag requests
    }
}

TEST_F(AssetNativesTest, SetIsFavoriteMakesTheNextReadAskAgain) {
    ASSERT_NO_FATAL_FAILURE(StartWith(""));
    // The arguments are content 2 with set true. The peer's record for 300:2 still reads as not
    // favourite after the set.
    EXPECT_EQ(CallText("$string@T::Favourite(int,bool)", {2, 1}), "false false");
    EXPECT_EQ(Requests(kVADSetAssetFavorite), 1);
    std::vector<int> order;
    for (const RecordedFrame& frame : peer_->Frames())
        if (frame.code == kVADGetAssetInfo || frame.code == kVADSetAssetFavorite)
            order.push_back(frame.code);
    // The set sits between two info requests, so the read after SetIsFavorite asked the peer again
    // rather than reusing the first answer.
    EXPECT_EQ(order, (std::vector<int>{kVADGetAssetInfo, kVADSetAssetFavorite, kVADGetAssetInfo}));
}

TEST_F(AssetNativesTest, LocalUserIsMinusTwoOrTheAccountsId) {
    ASSERT_NO_FATAL_FAILURE(StartWith(R"(, "local_user_id": 300)"));
    const std::string local = "$bool@T::Local(int,int,int)";
    EXPECT_EQ(Call(local, {300, 1, 0}).value, 1u);
    // uint32_t(-2) passes user -2 through the unsigned argument list.
    EXPECT_EQ(Call(local, {uint32_t(-2), 5, 127}).value, 1u);
    EXPECT_EQ(Call(local, {500, 7, 0}).value, 0u);
}

TEST_F(AssetNativesTest, AFailedLocalUserRequestLeavesOnlyMinusTwo) {
    // The peer is scripted to give an empty reply to that request.
    ASSERT_NO_FATAL_FAILURE(StartWith(R"(, "requests": {"243": [{"reply": ""}]})"));
    const std::string local = "$bool@T::Local(int,int,int)";
    EXPECT_EQ(Call(local, {300, 1, 0}).value, 0u);
    EXPECT_EQ(Call(local, {uint32_t(-2), 5, 127}).value, 1u);
    // Only one local user request is sent, because asset -2:5:127 is answered without it.
    EXPECT_EQ(Requests(kVADGetLocalUserId), 1);  // -2 needs no answer
}

TEST_F(AssetNativesTest, TheStringTableIsMadeOnceAndLivesWithItsAsset) {
    ASSERT_NO_FATAL_FAILURE(StartWith(""));
    // A spec for 300:1 must exist here; without one, GetStringTable gives null, as the table in
    // the first test shows.
    AssetSpecRef spec =
        GZSpecFactory::CreateSpec(Nimb::PString("local"), "/r", "loco", Soup(), KUID(300, 1, 0));
    ASSERT_TRUE(spec);
    EXPECT_EQ(CallText("$string@T::Tables()"), "Hi there");
    // The script's references are gone; the asset keeps the table.
    GSOStringTable* table = Native<GSOStringTable>(Call("$StringTable@T::Table()"));
    ASSERT_NE(table, nullptr);
    // A count of 1 means that, after the call, only the asset still holds the table.
    EXPECT_EQ(GSRuntime::GSScriptInstance::FromHandle(table->GetScriptData())->count, 1);
    // A second call returns the same native table rather than making a new one.
    EXPECT_EQ(Native<GSOStringTable>(Call("$StringTable@T::Table()")), table);
    // The assets are killed while the spec is still held, and only then is the spec released.
    GSOAsset::Kill();
    spec.Release();
}

TEST_F(AssetNativesTest, ImagesComeFromTheAssetsFolderOnly) {
    namespace fs = std::filesystem;
    // The process id keeps concurrent runs apart. Folder 500-7 belongs to asset 500:7, and its
    // sibling 500-8 is the target that the escaping names below point at.
    const std::string root =
        fs::temp_directory_path() / ("velmar-asset-images-" + std::to_string(::getpid()));
    fs::create_directories(root + "/500-7/Pics");
    fs::create_directories(root + "/500-8");
    fs::copy_file(std::string(VELMAR_TEST_DATA) + "/validation/textures/nocompiled/lone.png",
                  root + "/500-7/Pics/Logo.png", fs::copy_options::overwrite_existing);
    fs::copy_file(root + "/500-7/Pics/Logo.png", root + "/500-8/x.png",
                  fs::copy_options::overwrite_existing);
    // asset_root tells the peer where the asset folders live.
    ASSERT_NO_FATAL_FAILURE(StartWith(R"(, "asset_root": ")" + root + "\""));

    // Names are not case sensitive, the file keeps its case on disk.
    for (const char* name : {"pics/logo.png", "PICS/Logo.PNG"}) {
        const script_host::Outcome out = Call("$Image@T::Picture(string)", {Str(name)});
        ASSERT_TRUE(out.ok) << name;
        auto* loaded = dynamic_cast<GSOImage*>(GSRuntime::GSScriptInstance::GetObject(out.value));
        ASSERT_NE(loaded, nullptr) << name;
        ASSERT_NE(loaded->Picture(), nullptr);
        EXPECT_EQ(loaded->Picture()->Width(), 16u);
        EXPECT_EQ(loaded->Picture()->Height(), 16u);
        // The image handle returned by the call is released before the next name is tried.
        script_host::ScriptHost::Release(out.value);
    }
    // A missing file gives a null image, not a failed call.
    EXPECT_EQ(Call("$Image@T::Picture(string)", {Str("pics/none.png")}).value, 0u);
    const int opened = Requests(kVADOpenAsset);
    // Each asset opened to load an image was closed again, so the two counts match.
    EXPECT_EQ(Requests(kVADCloseAssetHandle), opened);

    // Names that could leave the folder are refused before the asset opens.
    for (const char* name : {"../500-8/x.png", "pics/../../500-8/x.png", "..\\500-8\\x.png",
                             "/etc/passwd", "\\etc\\passwd", "c:/x.png"}) {
        // Each refused name still runs without error and returns a null image.
        const script_host::Outcome refused = Call("$Image@T::Picture(string)", {Str(name)});
        EXPECT_TRUE(refused.ok) << name;
        EXPECT_EQ(refused.value, 0u) << name;
    }
    // No open request was added, so the refusals happened before the asset was opened.
    EXPECT_EQ(Requests(kVADOpenAsset), opened);
    fs::remove_all(root);
}

}  // namespace
}  // namespace bindings_test
