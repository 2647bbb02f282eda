// Library objects without an asset database: their messages, and the
// LinkedList helpers registered with them.
#include <filesystem>

#include "context_fixture.h"
#include "foundation/data/user_data_paths.h"
#include "script/runtime/array.h"
#include "script/runtime/include_paths.h"

namespace bindings_test {
namespace {

// A library spec made here, not by a factory, with the given script names.
class TestSpec : public GSOLibrarySpec {
public:
    // A spec whose script library and class are set by name, at KUID (100,3,1) unless another is
    // given.
    TestSpec(const char* library, const char* className, const KUID& kuid = KUID(100, 3, 1))
        : GSOLibrarySpec(Nimb::PString("local"), "/r", "lib", Soup(), kuid) {
        SetScriptByName(library, className);
    }
};

// The ref adopts a reference added here, so dropping the ref never takes the caller's reference on
// the spec.
AssetSpecRef Ref(GizmoraSpec* spec) {
    spec->AddRef();
    return AssetSpecRef::Adopt(spec);
}

// A library whose class is chosen by the test; counts the binds.
class TestLibrary : public GSOLibrary {
public:
    using GSOLibrary::GSOLibrary;
    // Counts each bind and returns the class chosen by the test, which may be nullptr.
    GSRuntime::GSClass* CreateScriptInstance() override {
        ++binds;
        return cls;
    }
    GSRuntime::GSClass* cls = nullptr;
    int binds = 0;
};

// Native objects live in the script heap: made with new, deleted here.
using Owned = std::unique_ptr<GSRuntime::GSObjectReference>;

// Sorted puts a null at index 2, and SortInternal must move it first, giving "-abc". AddTwice
// makes four adds. Three are added without unique and two with it, so the null is never added, and
// with unique only the element with equal key and value is skipped.
constexpr const char* kLists = R"(
  public LinkedData[] items;
  public LinkedData Make(string key, int value) {
    LinkedData d = new LinkedData();
    d.key = key;
    d.value = value;
    return d;
  }
  public string Keys() {
    string s = "";
    int i;
    for (i = 0; i < items.size(); i++) {
      if (items[i]) s = s + items[i].key;
      else s = s + "-";
    }
    return s;
  }
  public string Sorted() {
    items = new LinkedData[0];
    items[0] = Make("b", 1);
    items[1] = Make("a", 2);
    items[2] = null;
    items[3] = Make("c", 3);
    LinkedList list = new LinkedList();
    list.SortInternal(items);
    return Keys();
  }
  public int AddTwice(bool unique) {
    items = new LinkedData[0];
    LinkedData d = Make("a", 1);
    LinkedList list = new LinkedList();
    list.AddInternal(items, d, unique);
    list.AddInternal(items, Make("a", 1), unique);
    list.AddInternal(items, Make("a", 2), unique);
    list.AddInternal(items, null, unique);
    return items.size();
  }
)";

TEST_F(ContextTest, SortInternalOrdersByKeyWithNullFirst) {
    ASSERT_NE(NewProbe(kLists), nullptr);
    EXPECT_EQ(CallText("$string@Probe::Sorted()"), "-abc");
}

TEST_F(ContextTest, AddInternalWithUniqueSkipsAnEqualElement) {
    ASSERT_NE(NewProbe(kLists), nullptr);
    // The bool argument goes as 1 or 0.
    EXPECT_EQ(Call("$int@Probe::AddTwice(bool)", {1}).value, 2u);
    EXPECT_EQ(Call("$int@Probe::AddTwice(bool)", {0}).value, 3u);
}

// A script's own LinkedData, with ints where the shipped one keeps its key
// string and its object, passes the class-name test of the helpers.
constexpr const char* kLookAlike = R"(
class LinkedData { public int key; public int value; public int data; };
class LinkedList {
  public native void SortInternal(LinkedData[] items);
  public native void AddInternal(LinkedData[] items, LinkedData item, bool unique);
};
)";

// Fill puts the test's cell value in both the key and the data of items[0]. Sort returns
// items[0].key to show whether the order moved, and Add counts how many of the four survive unique
// adds.
constexpr const char* kLookAlikeLists = R"(
  public LinkedData[] items;
  LinkedData Make(int key, int data) {
    LinkedData d = new LinkedData();
    d.key = key;
    d.value = 1;
    d.data = data;
    return d;
  }
  void Fill(int cell) {
    items = new LinkedData[0];
    items[0] = Make(cell, cell);
    items[1] = Make(1000000, -1);
    items[2] = Make(-1, 2147483000);
    items[3] = Make(2147483000, 1000000);
  }
  public int Sort(int cell) {
    Fill(cell);
    (new LinkedList()).SortInternal(items);
    return items[0].key;
  }
  public int Add(int cell) {
    Fill(cell);
    LinkedData[] all = items;
    items = new LinkedData[0];
    LinkedList list = new LinkedList();
    int i;
    for (i = 0; i < all.size(); i++) list.AddInternal(items, all[i], true);
    return items.size();
  }
)";

// Cells that hold no handle of a live string or object read as the empty
// key and no object: nothing is read through them.
TEST_F(BindingTest, LinkedListHelpersReadALookAlikesCellsAsNoHandles) {
    // The natives are registered on the host machine before the look-alike loads, so its native
    // methods resolve.
    GSOLibrary::RegisterNatives(host_->Machine());
    ASSERT_NO_FATAL_FAILURE(LoadProbe(kLookAlikeLists, kLookAlike));
    const std::uint32_t live = probe_->GetScriptData();  // an object, not a string
    for (const std::uint32_t cell : {1000000u, 0xFFFFFFFFu, 2147483000u, live}) {
        // Every key reads as empty: the order stays.
        const script_host::Outcome sorted = Call("$int@Probe::Sort(int)", {cell});
        ASSERT_TRUE(sorted.ok) << cell << ": " << sorted.result;
        // Sorting leaves items[0] in place, so its key is still the cell value.
        EXPECT_EQ(sorted.value, cell);
        // Equal empty keys and values: only a live object in cell 4 tells elements apart.
        const script_host::Outcome added = Call("$int@Probe::Add(int)", {cell});
        ASSERT_TRUE(added.ok) << cell << ": " << added.result;
        // With the live object in items[0], that element stays distinct and the other three
        // collapse into one.
        EXPECT_EQ(added.value, cell == live ? 2u : 1u) << cell;
    }
    EXPECT_TRUE(host_->Errors().empty());
}

// The generated wrapper includes Velmar.gs and then the spec's library with .gsl changed to .gs,
// and it derives CustomObject from the spec's class. Without a script it falls back to gs.gs and
// GameObject.
TEST(GeneratedWrapper, DerivesCustomObjectFromTheSpecsClassAfterItsLibrarySource) {
    TestSpec named("L.gsl", "C");
    EXPECT_EQ(ScriptableObject::GenerateWrapperScript(Ref(&named)),
              "include \"Velmar.gs\"\n\ninclude \"L.gs\"\n\nclass CustomObject isclass C\n{\n"
              "  public void Init(Asset self)\n  {\n    inherited(self);\n    //...\n  }\n};\n\n");
    // An asset without a script and no library defaults.
    VelmarBaseSpec plain(Nimb::PString("local"), "/r", "plain", Soup(), KUID(100, 3, 1));
    EXPECT_EQ(
        ScriptableObject::GenerateWrapperScript(Ref(&plain)),
        "include \"Velmar.gs\"\n\ninclude \"gs.gs\"\n\nclass CustomObject isclass GameObject\n"
        "{\n  public void Init(Asset self)\n  {\n    inherited(self);\n    //...\n  }\n};\n\n");
}

// InitNow binds once. Whitespace, and the wrapper text read before the loop starts, both leave the
// object's own text empty and cause no rebind, while a real text rebinds.
TEST_F(ContextTest, BlankTextsAndTheWrapperItselfLeaveTheScriptTextEmpty) {
    TestSpec spec("L.gsl", "C");
    auto& library = *new TestLibrary(velmar_.get(), Ref(&spec));
    // The library was made with new, and the unique_ptr deletes it at the end of the test.
    Owned owned(&library);
    velmar_->InitNow(&library);
    ASSERT_EQ(library.binds, 1);
    for (const std::string& text : {std::string("\n \t"), library.GetScriptSource()}) {
        library.SetScriptSource(text);
        EXPECT_EQ(library.GetOwnScriptText(), "");
    }
    EXPECT_EQ(library.binds, 1);
    library.SetScriptSource("class X {};");
    EXPECT_EQ(library.GetOwnScriptText(), "class X {};");
    EXPECT_EQ(library.binds, 2);
}

// Binding to GSOLibrary's class succeeds. Rebinding over that instance with the game-object class
// fails, and it leaves the object failed with no script data.
TEST_F(ContextTest, BindingOverAnInstanceOfAnotherClassLeavesTheObjectUnboundAndFailed) {
    TestSpec spec("L.gsl", "C");
    auto& library = *new TestLibrary(velmar_.get(), Ref(&spec));
    Owned owned(&library);
    library.cls = GSOLibrary::Class();
    library.BindScriptInstance();
    EXPECT_FALSE(library.IsFailed());
    EXPECT_EQ(library.GetInstanceClass(), GSOLibrary::Class());
    library.cls = host_->Machine().GetGameObjectClass();
    library.BindScriptInstance();
    EXPECT_TRUE(library.IsFailed());
    EXPECT_EQ(library.GetScriptData(), 0u);
}

// With icon id 7 set, a click whose data is 8 returns 1 and leaves no script message alive. A
// click carrying 7 returns 0. The node is removed before owned deletes the library.
TEST_F(ContextTest, AClickOnTheIconIsSentToTheLibraryAndOtherMessagesAreForwarded) {
    TestSpec spec("L.gsl", "C");
    auto& library = *new TestLibrary(velmar_.get(), Ref(&spec));
    Owned owned(&library);
    library.cls = GSOLibrary::Class();
    library.BindScriptInstance();
    ASSERT_TRUE(velmar_->GetRouter()->AddNode(&library));
    library.SetIconId(7);
    NuMessageData other(Nimb::PString("click"), reinterpret_cast<void*>(8));
    EXPECT_EQ(library.ReceiveMessage(other), 1);
    EXPECT_EQ(GSRuntime::GSMessage::LiveCount(), 0u);
    NuMessageData click(Nimb::PString("click"), reinterpret_cast<void*>(7));
    EXPECT_EQ(library.ReceiveMessage(click), 0);
    velmar_->GetRouter()->RemoveNode(&library);
}

// A script text of the object's own, compiled in the cache folder of an
// install in the host's folder, with the shipped sources in "scripts".
class OwnScript : public ContextTest {
protected:
    // The install path points at the host folder, the cache folder is created and the shipped
    // sources are copied into scripts. An extra include path is pushed and the list is recorded,
    // so ExpectCleanUp can check that compiling leaves the include list as it was.
    void SetUp() override {
        ASSERT_NO_FATAL_FAILURE(ContextTest::SetUp());
        namespace fs = std::filesystem;
        StoreInstallPath(Nimb::File::Path(host_->Folder().c_str()));
        cache_ = host_->Folder() / "UserData" / "cache";
        fs::create_directories(cache_);
        fs::create_directories(host_->Folder() / "scripts");
        for (const char* name :
             {"gs", "soup", "kuid", "KUIDList", "Image", "StringTable", "asset", "SecurityToken",
              "VelmarGameObject", "OnlineGroup", "OnlineAccess", "Library", "Velmar"}) {
            const std::string file = std::string(name) + ".gs";
            fs::copy_file(host_->Folder() / file, host_->Folder() / "scripts" / file);
        }
        GSCompiler::GetIncludePaths().PushBack(
            new GSCompiler::IncludePath("callers", Nimb::PString(), Nimb::PString()));
        callers_ = IncludeFolders();
    }
    static std::vector<std::string> IncludeFolders() {
        std::vector<std::string> out;
        for (const auto& path : GSCompiler::GetIncludePaths().Paths())
            out.push_back(path->folder);
        return out;
    }
    void TearDown() override {
        // The owned libraries are deleted before the install path is reset and the base fixture
        // ends.
        owned_.clear();
        StoreInstallPath(Nimb::File::Path(""));
        ContextTest::TearDown();
    }
    // Binds a library of the default class with the text as its own script.
    GSOLibrary* Bind(const std::string& text) {
        auto* library = new GSOLibrary(velmar_.get(), Ref(&spec_));
        owned_.emplace_back(library);
        library->SetScriptSource(text);
        library->BindScriptInstance();
        return library;
    }
    // A compile must leave no file in the cache and must restore the include paths.
    void ExpectCleanUp() {
        EXPECT_TRUE(std::filesystem::is_empty(cache_));
        EXPECT_EQ(IncludeFolders(), callers_);
    }

    TestSpec spec_{"Library.gsl", "Library"};
    std::filesystem::path cache_;
    std::vector<Owned> owned_;
    std::vector<std::string> callers_;
};

// A text whose CustomObject derives from Library binds as CustomObject, and its own method is
// callable.
TEST_F(OwnScript, ATextDerivingFromTheSpecsClassBindsCustomObject) {
    GSOLibrary* library = Bind(
        "include \"Velmar.gs\"\ninclude \"Library.gs\"\n"
        "class CustomObject isclass Library { public int Answer() { return 42; } };\n");
    EXPECT_FALSE(library->IsFailed()) << host_->Lines().size();
    ASSERT_NE(library->GetInstanceClass(), nullptr);
    EXPECT_EQ(library->GetInstanceClass()->Name(), "CustomObject");
    std::uint32_t answer = 0;
    EXPECT_TRUE(library->CallScript("$int@CustomObject::Answer()", &answer));
    EXPECT_EQ(answer, 42u);
    ExpectCleanUp();
}

// The first text does not parse, and the second defines no CustomObject. Both leave the object
// failed and unbound, with no cache file left behind.
TEST_F(OwnScript, ATextThatDoesNotCompileLeavesTheObjectFailedAndNoFile) {
    for (const char* text : {"class CustomObject isclass Library { int x = ; };",
                             "include \"Library.gs\"\nclass Other isclass Library { };"}) {
        GSOLibrary* library = Bind(text);
        EXPECT_TRUE(library->IsFailed()) << text;
        EXPECT_EQ(library->GetScriptData(), 0u) << text;
        ExpectCleanUp();
    }
}

}  // namespace
}  // namespace bindings_test
