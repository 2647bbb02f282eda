// Library objects of a script context against the daemon test peer: one
// object per library asset, the refusal while the list is read, their
// properties through a saved list, the script's GetProperties and the
// unknown native function.
#include <cstring>
#include <filesystem>
#include <string>

#include "context_peer_fixture.h"
#include "script/runtime/script_string.h"

namespace bindings_test {
namespace {

// The class the next library binds ("" for the spec's own, the shipped
// Library) and the KUID a library asks for while the list is read.
std::string& TestClass() {
    // State shared by all tests in the file. LibraryContext::SetUp resets it so that one test's
    // choice of class does not leak into the next.
    static std::string name;
    return name;
}
KUID& RequestWhileMade() {
    // NULL_KUID means CreateLibrary makes no nested request.
    static KUID kuid = NULL_KUID;
    return kuid;
}

// The library class used through the factory. It binds the testlib.gsl class named by TestClass,
// or the base class when the name is empty. If FindClass finds nothing, cls stays nullptr and that
// is what gets returned.
class ClassLibrary : public GSOLibrary {
public:
    using GSOLibrary::GSOLibrary;
    GSRuntime::GSClass* CreateScriptInstance() override {
        if (TestClass().empty())
            return GSOLibrary::CreateScriptInstance();
        GSRuntime::GSClass* cls = nullptr;
        GSMachine::FindClass("testlib.gsl", TestClass().c_str(), &cls);
        return cls;
    }
};

// Spec built by LibraryFactory. When RequestWhileMade is set, CreateLibrary asks the context for
// that library while the library is being made and expects nullptr, which is the refusal checked
// by ARequestWhileTheListIsReadIsRefused.
class TestLibrarySpec : public GSOLibrarySpec {
public:
    using GSOLibrarySpec::GSOLibrarySpec;
    GSOLibrary* CreateLibrary(VelmarScriptContext* context) override {
        if (!(RequestWhileMade() == NULL_KUID)) {
            EXPECT_EQ(context->GetScriptLibrary(RequestWhileMade()), nullptr);
        }
        // AddRef comes before Adopt, so the new library's reference is one added here rather than
        // one taken from the spec's existing owners.
        AddRef();
        return new ClassLibrary(context, AssetSpecRef::Adopt(this));
    }
};

// Registered for the "library" kind, so every CreateSpec in MakeLibraryAsset yields a
// TestLibrarySpec.
class LibraryFactory : public GZSpecFactory {
public:
    LibraryFactory() : GZSpecFactory(Nimb::PString("library")) {}
    GizmoraSpec* Create(const Nimb::PString& database, const char* root, const char* folder,
                        const Soup& config, const KUID& kuid) override {
        return new TestLibrarySpec(database, root, folder, config, kuid);
    }
};

// Counting logs "init" after the inherited Init and "set <a>" on SetProperties, and it returns the
// kept soup from GetProperties. Echo leaves index 1 of its array unset, and Ask calls a native by
// the given name. Holding keeps a KUID, a soup, an asset, another library and itself, and it
// issues a token whose rights repeat "a". Skipping's Init does not call inherited, and that makes
// its Init fail.
constexpr const char* kTestLibrary = R"(
include "Velmar.gs"

class Counting isclass Library {
  public Soup kept;
  public void Init(Asset self) {
    inherited(self);
    VelmarScriptBase.Log("init");
  }
  public void SetProperties(Soup soup) {
    VelmarScriptBase.Log("set " + soup.GetNamedTag("a"));
    kept = soup;
  }
  public Soup GetProperties() { return kept; }
  public bool Check(SecurityToken t, Library issuer, string right) { return Validate(t, issuer, right); }
  public bool CheckKUID(SecurityToken t, KUID issuer, string right) { return Validate(t, issuer, right); }
  public string Echo() {
    string[] texts = new string[0];
    texts[0] = "a";
    texts[2] = "c";
    GSObject[] nothing;
    return LibraryCallNative("Echo", texts, nothing);
  }
  public string Ask(string name) {
    string[] none;
    GSObject[] nothing;
    return LibraryCallNative(name, none, nothing);
  }
};

class Holding isclass Library {
  public KUID kuid;
  public Soup soup;
  public Asset asset;
  public Library library;
  public Holding cycle;
  public void Hold(KUID k, Soup s, Asset a) {
    kuid = k;
    soup = s;
    asset = a;
    soup.SetNamedTag("kuid", k);
    cycle = me;
  }
  public void HoldLibrary(Library l) { library = l; }
  public SecurityToken token;
  public SecurityToken Issue(KUID owner) {
    string[] rights = new string[0];
    rights[0] = "a";
    rights[1] = "b";
    rights[2] = "a";
    token = IssueSecurityToken(owner, rights);
    return token;
  }
};

class Skipping isclass Library {
  public void Init(Asset self) { }
};
)";

// Get always asks for version 0 of (100, content). SameOnlineAccess returns 0 when there is no
// access object, 1 when two requests give the same object and 2 otherwise.
constexpr const char* kUser = R"(
  public Library Get(int content) { return VelmarScriptBase.GetLibrary(GetKUID(100, content, 0)); }
  public int SameOnlineAccess(int content) {
    OnlineAccess first = Get(content).GetOnlineAccess();
    OnlineAccess second = Get(content).GetOnlineAccess();
    if (first == null) return 0;
    if (first == second) return 1;
    return 2;
  }
)";

class LibraryContext : public ContextPeerTest {
protected:
    // The factory must be registered before any spec is made, and the statics are reset before
    // testlib and the probe load. Clearing the output lets every Printed count start from zero.
    void SetUp() override {
        ASSERT_NO_FATAL_FAILURE(ContextPeerTest::SetUp());
        // The registry deletes its factories when the database closes.
        GZSpecFactory::RegisterFactory(new LibraryFactory);
        TestClass() = "Counting";
        RequestWhileMade() = NULL_KUID;
        ASSERT_NE(host_->Load("testlib", kTestLibrary), nullptr) << host_->CompileLog();
        ASSERT_NE(NewProbe(kUser), nullptr);
        host_->ClearOutput();
    }
    void TearDown() override {
        // The second context is destroyed before the base fixture tears down the peer and the
        // host.
        other_.reset();
        ContextPeerTest::TearDown();
    }

    // A library asset: the peer resolves (100, content, 0) to version 1, and
    // a saved list names version 1, which a daemon resolves to itself.
    void MakeLibraryAsset(int content, const char* plugin = nullptr) {
        // The saved list names version 1, and this cache entry makes that resolve to itself.
        SpecResolutionCache()[KUID(100, content, 1)] = KUID(100, content, 1);
        Soup config;
        config.SetNamedText(TagName("kind"), "library");
        if (plugin)
            config.SetNamedText(TagName("vni-library-name"), plugin);
        // CreateSpec goes through the registered LibraryFactory, so the asset exists only for this
        // test.
        AssetSpecRef spec = GZSpecFactory::CreateSpec(Nimb::PString("local"), "/r", "lib", config,
                                                      KUID(100, content, 1));
        ASSERT_TRUE(spec);
    }

    // Returns the library behind the script's Get, or nullptr when the script returned null. The
    // returned handle is released, and the pointer stays usable because the context keeps the
    // library in its list, as GetScriptLibrary returning the same object shows.
    GSOLibrary* Get(int content) {
        script_host::Outcome out = Call("$Library@Probe::Get(int)", {std::uint32_t(content)});
        EXPECT_TRUE(out.ok) << out.result;
        auto* library =
            out.value ? dynamic_cast<GSOLibrary*>(GSRuntime::GSScriptInstance::GetObject(out.value))
                      : nullptr;
        script_host::ScriptHost::Release(out.value);
        return library;
    }

    // Counts exact matches among the host's output lines.
    int Printed(const std::string& line) const {
        int n = 0;
        for (const std::string& l : host_->Lines())
            n += l == line;
        return n;
    }

    // A second context, used to load saved lists or to hold objects whose end is checked.
    std::unique_ptr<VelmarScriptContext> other_;
};

// A second request finds the existing library, and so does a lookup by the version-0 KUID. Init
// therefore runs once, and GetScriptLibrary logs nothing.
TEST_F(LibraryContext, TwoRequestsForOneAssetGiveOneLibraryInitialisedOnce) {
    ASSERT_NO_FATAL_FAILURE(MakeLibraryAsset(3));
    GSOLibrary* first = Get(3);
    ASSERT_NE(first, nullptr) << log_;
    EXPECT_EQ(Get(3), first);
    EXPECT_EQ(velmar_->GetScriptLibrary(KUID(100, 3, 0)), first);
    EXPECT_EQ(Printed("init"), 1);
    EXPECT_FALSE(first->IsFailed());
    EXPECT_EQ(Logged("GetScriptLibrary>"), 0) << log_;
}

// Two GetOnlineAccess calls on one library must return the same object, so the script answers 1.
TEST_F(LibraryContext, TwoOnlineAccessRequestsOnOneLibraryGiveOneObject) {
    ASSERT_NO_FATAL_FAILURE(MakeLibraryAsset(3));
    const script_host::Outcome out = Call("$int@Probe::SameOnlineAccess(int)", {3u});
    ASSERT_TRUE(out.ok) << out.result;
    EXPECT_EQ(out.value, 1u);
}

// An empty class name makes ClassLibrary fall back to GSOLibrary's own CreateScriptInstance.
TEST_F(LibraryContext, TheShippedLibraryClassServesAnAssetWithoutScript) {
    ASSERT_NO_FATAL_FAILURE(MakeLibraryAsset(3));
    TestClass().clear();
    GSOLibrary* library = Get(3);
    ASSERT_NE(library, nullptr) << log_;
    EXPECT_EQ(library->GetInstanceClass(), GSOLibrary::Class());
}

// Content 9 has no asset, which gives one "unable to find" line. The Skipping class then fails its
// Init, which logs both the Init failure and the script failure, and list slot 0 stays empty.
TEST_F(LibraryContext, AMissingLibraryAndAFailingInitAreLoggedAndGiveNull) {
    EXPECT_EQ(Get(9), nullptr);
    EXPECT_EQ(Logged("VelmarScriptContext::GetScriptLibrary> unable to find Library <kuid:100:9>"),
              1)
        << log_;
    ASSERT_NO_FATAL_FAILURE(MakeLibraryAsset(3));
    TestClass() = "Skipping";
    EXPECT_EQ(Get(3), nullptr);
    EXPECT_EQ(Logged("GSOLibrary::CallScriptInit> script Init failed for <kuid2:100:3:1>"), 1)
        << log_;
    EXPECT_EQ(Logged("VelmarScriptContext::GetScriptLibrary> script failure on Library "
                     "<kuid:100:3>"),
              1)
        << log_;
    EXPECT_EQ(velmar_->Libraries().GetItem(0), nullptr);
}

// The saved list is loaded into a fresh context. There the restored library runs Init and then
// SetProperties with the saved soup, each once and in that order. Output was cleared before
// loading, so a single "init" means the load did not also initialise it a second time.
TEST_F(LibraryContext, PropertiesTravelThroughASavedListAndAreAppliedOnceAfterInit) {
    ASSERT_NO_FATAL_FAILURE(MakeLibraryAsset(3));
    GSOLibrary* library = Get(3);
    ASSERT_NE(library, nullptr) << log_;
    Soup properties;
    properties.SetNamedText(TagName("a"), "one");
    library->SetProperties(properties);
    EXPECT_EQ(Printed("set one"), 1);

    Nimb::DynamicBuffer saved;
    velmar_->SaveLibraries(saved);
    // The buffer is copied into a string so that find can search it, embedded zero bytes included.
    const std::string bytes(reinterpret_cast<const char*>(saved.GetData()), saved.GetLength());
    const char record[] = {'b', 'l', 's', 'g'};
    EXPECT_NE(bytes.find(std::string(record, 4)), std::string::npos);
    // The length is given explicitly because the literal begins with NUL bytes that would
    // otherwise end it.
    EXPECT_NE(bytes.find(std::string("\0\0\0\0OCS$", 8)), std::string::npos);

    host_->ClearOutput();
    other_ = std::make_unique<VelmarScriptContext>();
    other_->LoadLibraries(&saved);
    auto* restored = dynamic_cast<GSOLibrary*>(other_->Libraries().GetItem(0));
    ASSERT_NE(restored, nullptr);
    EXPECT_TRUE(restored->IsScriptInitDone());
    EXPECT_EQ(host_->Lines(), (std::vector<std::string>{"init", "set one"}));
    EXPECT_EQ(other_->GetScriptLibrary(KUID(100, 3, 0)), restored);
    EXPECT_EQ(Printed("init"), 1);
}

// Overwriting the first byte of the first "OCS$" spoils one saved state. Loading still yields both
// libraries in slots 0 and 2 and runs both Inits, but "set one" appears once, so the spoiled state
// restores no properties.
TEST_F(LibraryContext, AStateThatDoesNotParseRestoresNothingAndTheListLoadsOn) {
    ASSERT_NO_FATAL_FAILURE(MakeLibraryAsset(3));
    ASSERT_NO_FATAL_FAILURE(MakeLibraryAsset(4));
    GSOLibrary* damaged = Get(3);
    GSOLibrary* intact = Get(4);
    ASSERT_NE(damaged, nullptr);
    ASSERT_NE(intact, nullptr);
    Soup properties;
    properties.SetNamedText(TagName("a"), "one");
    damaged->SetProperties(properties);
    intact->SetProperties(properties);
    Nimb::DynamicBuffer saved;
    velmar_->SaveLibraries(saved);
    std::string bytes(reinterpret_cast<const char*>(saved.GetData()), saved.GetLength());
    const std::size_t first = bytes.find("OCS$");
    ASSERT_NE(first, std::string::npos);
    bytes[first] = 'X';
    // The edited bytes are written into a new buffer, because LoadLibraries reads a DynamicBuffer
    // and not a string.
    Nimb::DynamicBuffer broken(0, static_cast<std::uint32_t>(bytes.size()));
    TBuffer(&broken, false).Write(bytes.data(), bytes.size());

    host_->ClearOutput();
    other_ = std::make_unique<VelmarScriptContext>();
    other_->LoadLibraries(&broken);
    EXPECT_NE(other_->Libraries().GetItem(0), nullptr);
    EXPECT_NE(other_->Libraries().GetItem(2), nullptr);
    EXPECT_EQ(Printed("init"), 2);
    EXPECT_EQ(Printed("set one"), 1);
}

// A state is read back only up to the list's record length, and a longer
// record ends the reading of the list: properties whose binary form would
// pass it are left out, as none are, with one line naming the library and
// the bound, and the list loads on.
TEST_F(LibraryContext, PropertiesPastTheSavedStateBoundAreLeftOutAndTheListLoadsOn) {
    ASSERT_NO_FATAL_FAILURE(MakeLibraryAsset(3));
    ASSERT_NO_FATAL_FAILURE(MakeLibraryAsset(4));
    GSOLibrary* large = Get(3);
    GSOLibrary* small = Get(4);
    ASSERT_NE(large, nullptr);
    ASSERT_NE(small, nullptr);
    // One MiB at 2^20 places: a tebibyte in a few tags.
    Soup shared;
    shared.SetNamedText(TagName("a"), std::string(std::size_t{1} << 20, 'x'));
    // Each pass wraps the previous soup under two tags, so the leaves double on every pass.
    for (int i = 0; i < 20; ++i) {
        Soup up;
        up.SetNamedSoup(TagName("a"), shared);
        up.SetNamedSoup(TagName("b"), shared);
        shared = up;
    }
    // These properties are far past the saved-state bound, while the small library's properties
    // are well under it.
    large->SetProperties(shared);
    Soup properties;
    properties.SetNamedText(TagName("a"), "one");
    small->SetProperties(properties);

    Nimb::DynamicBuffer saved;
    velmar_->SaveLibraries(saved);
    const std::string bytes(reinterpret_cast<const char*>(saved.GetData()), saved.GetLength());
    // A list under 1000 bytes shows that the large properties were not written at all.
    EXPECT_LT(bytes.size(), 1000u);
    EXPECT_EQ(Logged("GSOLibrary::SaveState> properties of <kuid2:100:3:1> hold more than "
                     "16777211 bytes, not saved"),
              1)
        << log_;

    host_->ClearOutput();
    other_ = std::make_unique<VelmarScriptContext>();
    other_->LoadLibraries(&saved);
    EXPECT_NE(other_->Libraries().GetItem(0), nullptr);
    EXPECT_NE(other_->Libraries().GetItem(2), nullptr);
    EXPECT_EQ(Printed("init"), 2);
    EXPECT_EQ(Printed("set one"), 1);
}

// The saved list holds library 3 only. Loading it makes CreateLibrary ask for library 4 while the
// list is being read. Library 4 has an asset, so the nullptr and the log line come from the lock,
// and the lock is released once loading ends.
TEST_F(LibraryContext, ARequestWhileTheListIsReadIsRefused) {
    ASSERT_NO_FATAL_FAILURE(MakeLibraryAsset(3));
    ASSERT_NO_FATAL_FAILURE(MakeLibraryAsset(4));
    ASSERT_NE(Get(3), nullptr);
    Nimb::DynamicBuffer saved;
    velmar_->SaveLibraries(saved);
    RequestWhileMade() = KUID(100, 4, 0);
    other_ = std::make_unique<VelmarScriptContext>();
    other_->LoadLibraries(&saved);
    EXPECT_EQ(Logged("VelmarScriptContext::GetScriptLibrary> attempted while list is locked"), 1)
        << log_;
    EXPECT_FALSE(other_->IsListLocked());
}

// The shipped Library class keeps no properties. Each save therefore writes no "OCS$" state and
// logs the failed retrieval again, so the count equals the number of saves.
TEST_F(LibraryContext, AScriptWithoutPropertiesSavesAnEmptyStateAndLogsOncePerSave) {
    ASSERT_NO_FATAL_FAILURE(MakeLibraryAsset(3));
    TestClass().clear();
    GSOLibrary* library = Get(3);
    ASSERT_NE(library, nullptr);
    const std::string line =
        "GSOLibrary::GetProperties> could not retrieve properties for <kuid2:100:3:1>";
    for (int save = 1; save <= 2; ++save) {
        Nimb::DynamicBuffer saved;
        velmar_->SaveLibraries(saved);
        const std::string bytes(reinterpret_cast<const char*>(saved.GetData()), saved.GetLength());
        EXPECT_EQ(bytes.find("OCS$"), std::string::npos);
        EXPECT_EQ(Logged(line), save) << log_;
    }
}

// Ask passes the name to LibraryCallNative with no plugin loaded. The result is an empty string
// and exactly one output line naming the function and the library.
TEST_F(LibraryContext, ACallOfAnUnknownNativeFunctionIsLoggedAndAnswersEmpty) {
    ASSERT_NO_FATAL_FAILURE(MakeLibraryAsset(3));
    GSOLibrary* library = Get(3);
    ASSERT_NE(library, nullptr);
    host_->ClearOutput();
    std::uint32_t answer = 0;
    ASSERT_TRUE(library->CallScript(
        "$string@Counting::Ask(string)", &answer,
        {ScriptableObject::Handle(script_host::ScriptHost::String(velmar_.get(), "Frobnicate"))}));
    EXPECT_EQ(script_host::ScriptHost::TakeString(answer), "");
    EXPECT_EQ(host_->Lines(),
              (std::vector<std::string>{"Library.LibraryCall> unknown function 'Frobnicate' was "
                                        "called on object '<kuid2:100:3:1>'"}));
}

// The test plugin is copied into the install's bin/plugins and named by vni-library-name. The
// library built in other_ loads it, calls it through Echo and Ask, and holds native handles that
// must all be gone once other_ ends.
TEST_F(LibraryContext, ALibraryCallsItsPluginAndItsHandlesGoWithTheContext) {
    namespace fs = std::filesystem;
    fs::create_directories(dir_ + "/bin/plugins");
    fs::copy_file(fs::path(VELMAR_TEST_PLUGIN_DIR) / "vnitest.so",
                  dir_ + "/bin/plugins/vnitest.so");
    ASSERT_NO_FATAL_FAILURE(MakeLibraryAsset(3, "vnitest"));
    const std::uint32_t before = VNIObjectCount();
    other_ = std::make_unique<VelmarScriptContext>();
    GSOLibrary* library = other_->GetScriptLibrary(KUID(100, 3, 0));
    ASSERT_NE(library, nullptr) << log_;
    VNIHandle plugin = library->GetNativeLibrary();
    EXPECT_NE(plugin, 0u);
    // The handle from GetNativeLibrary is released here, so the final count comparison covers only
    // what the context itself holds.
    VNIRelease(plugin);
    std::uint32_t answer = 0;
    ASSERT_TRUE(library->CallScript("$string@Counting::Echo()", &answer));
    // A null element goes as a string without text.
    EXPECT_EQ(script_host::ScriptHost::TakeString(answer), "a,<null>,c");
    // An answer that is no string gives the script no result.
    ASSERT_TRUE(library->CallScript(
        "$string@Counting::Ask(string)", &answer,
        {ScriptableObject::Handle(script_host::ScriptHost::String(other_.get(), "NotAString"))}));
    EXPECT_EQ(answer, 0u);
    other_.reset();
    EXPECT_EQ(VNIObjectCount(), before);
}

// A library made by the spec and put in the list is not yet bound, so its script data is 0. One
// Update binds it as Counting and runs Init once, and a later lookup returns that same library
// without another Init.
TEST_F(LibraryContext, TheContextsTickInitialisesAQueuedLibrary) {
    ASSERT_NO_FATAL_FAILURE(MakeLibraryAsset(3));
    AssetSpecRef spec = VelmarScriptContext::GetLibrarySpec(KUID(100, 3, 0));
    ASSERT_TRUE(spec);
    GSOLibrary* queued = static_cast<GSOLibrarySpec*>(spec.Get())->CreateLibrary(velmar_.get());
    velmar_->Libraries().AddItem(queued, 0);
    EXPECT_EQ(queued->GetScriptData(), 0u);
    EXPECT_TRUE(velmar_->Update(0.0f));
    EXPECT_FALSE(queued->IsFailed());
    ASSERT_NE(queued->GetInstanceClass(), nullptr);
    EXPECT_EQ(queued->GetInstanceClass()->Name(), "Counting");
    EXPECT_EQ(Printed("init"), 1);
    EXPECT_EQ(velmar_->GetScriptLibrary(KUID(100, 3, 0)), queued);
    EXPECT_EQ(Printed("init"), 1);
}

// Holding issues a token to the owner KUID (100,4,1) with rights a, b, a. Counting then validates
// it against the issuer, given either as the library object or as its KUID. The rights a and b
// pass, while c and the empty right fail.
TEST_F(LibraryContext, ALibraryIssuesATokenThatAnotherValidatesByObjectAndByKUID) {
    ASSERT_NO_FATAL_FAILURE(MakeLibraryAsset(3));
    ASSERT_NO_FATAL_FAILURE(MakeLibraryAsset(4));
    TestClass() = "Holding";
    GSOLibrary* issuer = velmar_->GetScriptLibrary(KUID(100, 3, 0));
    TestClass() = "Counting";
    GSOLibrary* owner = velmar_->GetScriptLibrary(KUID(100, 4, 0));
    ASSERT_NE(issuer, nullptr) << log_;
    ASSERT_NE(owner, nullptr) << log_;
    using Arg = ScriptableObject;
    // Each call of kuid or text makes a fresh argument handle for one CallScript.
    auto kuid = [&](const KUID& k) {
        return Arg::Handle(GSOKUID::GetOrCreate(velmar_.get(), k)->GetScriptData());
    };
    auto text = [&](const char* t) {
        return Arg::Handle(script_host::ScriptHost::String(velmar_.get(), t));
    };
    std::uint32_t token = 0;
    ASSERT_TRUE(
        issuer->CallScript("$SecurityToken@Holding::Issue(KUID)", &token, {kuid(KUID(100, 4, 1))}));
    ASSERT_NE(token, 0u);
    const struct {
        const char* right;
        bool byKUID;
        std::uint32_t expected;
    } kCases[] = {{"a", false, 1}, {"b", false, 1}, {"c", false, 0},
                  {"", false, 0},  {"a", true, 1},  {"c", true, 0}};
    for (const auto& c : kCases) {
        // The call passes the token handle on, so a reference is added before each call and the
        // test keeps its own for the final Release.
        GSRuntime::GSScriptInstance::AddRefHandle(token);
        // The answer starts at 7, so a call that never writes it cannot pass as 0 or 1.
        std::uint32_t answer = 7;
        if (c.byKUID) {
            ASSERT_TRUE(
                owner->CallScript("$bool@Counting::CheckKUID(SecurityToken,KUID,string)", &answer,
                                  {Arg::Handle(token), kuid(KUID(100, 3, 1)), text(c.right)}));
        } else {
            // The issuer's handle is passed on in the same way, so it needs its own added
            // reference.
            GSRuntime::GSScriptInstance::AddRefHandle(issuer->GetScriptData());
            ASSERT_TRUE(owner->CallScript(
                "$bool@Counting::Check(SecurityToken,Library,string)", &answer,
                {Arg::Handle(token), Arg::Handle(issuer->GetScriptData()), text(c.right)}));
        }
        EXPECT_EQ(answer, c.expected) << c.right << c.byKUID;
    }
    script_host::ScriptHost::Release(token);
}

// The test snapshots the live KUID, asset, native-handle and script-host counts. It then fills
// other_ with a Holding library that keeps a KUID, a soup, an asset, another library, itself and a
// token, plus a queued library that never ran. Ending other_ must bring every count back to its
// snapshot.
TEST_F(LibraryContext, AContextEndsWithEverythingItsScriptsHeldAndAClientStillQueued) {
    ASSERT_NO_FATAL_FAILURE(MakeLibraryAsset(3));
    ASSERT_NO_FATAL_FAILURE(MakeLibraryAsset(4));
    const script_host::Counts before = script_host::ScriptHost::Live();
    const std::size_t kuids = GSOKUID::Count();
    const std::size_t assets = GSOAsset::Count();
    const std::uint32_t handles = VNIObjectCount();
    other_ = std::make_unique<VelmarScriptContext>();
    TestClass() = "Holding";
    GSOLibrary* holder = other_->GetScriptLibrary(KUID(100, 3, 0));
    TestClass() = "Counting";
    GSOLibrary* held = other_->GetScriptLibrary(KUID(100, 4, 0));
    ASSERT_NE(holder, nullptr) << log_;
    ASSERT_NE(held, nullptr) << log_;
    using Arg = ScriptableObject;
    const KUID kuid(100, 7, 0);
    ASSERT_TRUE(holder->CallScript(
        "$void@Holding::Hold(KUID,Soup,Asset)", nullptr,
        {Arg::Handle(GSOKUID::GetOrCreate(other_.get(), kuid)->GetScriptData()),
         Arg::Handle(GSBindings::HandOverNewObject(new GSOSoup(other_.get(), Soup(), false))),
         Arg::Handle(GSOAsset::GetHandle(other_.get(), KUID(100, 1, 0)))}));
    GSRuntime::GSScriptInstance::AddRefHandle(held->GetScriptData());
    ASSERT_TRUE(holder->CallScript("$void@Holding::HoldLibrary(Library)", nullptr,
                                   {Arg::Handle(held->GetScriptData())}));
    std::uint32_t token = 0;
    ASSERT_TRUE(holder->CallScript(
        "$SecurityToken@Holding::Issue(KUID)", &token,
        {Arg::Handle(GSOKUID::GetOrCreate(other_.get(), kuid)->GetScriptData())}));
    ASSERT_NE(token, 0u);
    // Only the test's handle is released; the Holding instance still stores the token in its
    // field.
    script_host::ScriptHost::Release(token);
    // A library that joined the list but has not run its stages.
    AssetSpecRef spec = VelmarScriptContext::GetLibrarySpec(KUID(100, 3, 0));
    ASSERT_TRUE(spec);
    GSOLibrary* queued = static_cast<GSOLibrarySpec*>(spec.Get())->CreateLibrary(other_.get());
    // Adding the library to the list marks it kQueued before any binding or Init.
    other_->Libraries().AddItem(queued, 1);
    ASSERT_TRUE(queued->DelayedInitClient::GetFlags() & DelayedInitClient::kQueued);
    EXPECT_GT(GSOKUID::Count(), kuids);
    EXPECT_GT(GSOAsset::Count(), assets);

    other_.reset();
    EXPECT_EQ(GSOKUID::Count(), kuids);
    EXPECT_EQ(GSOAsset::Count(), assets);
    EXPECT_EQ(VNIObjectCount(), handles);
    EXPECT_TRUE(script_host::ScriptHost::Live() == before);
}

}  // namespace
}  // namespace bindings_test
