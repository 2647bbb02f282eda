// The StringTable class through the script test host: texts of the table and
// the scenario texts, parameter substitution, the index check of SetParam
// and GetLanguage.
#include <gtest/gtest.h>

#include <fstream>
#include <memory>
#include <string>

#include "assetdb/interface_text.h"
#include "engine/kernel/file.h"
#include "script/bindings/string_table.h"
#include "tests/script_host/script_host.h"

namespace {

using script_host::ScriptHost;

// The class as the game's "StringTable.gsl" declares it.
constexpr const char* kDeclaration = R"(include "gs.gs"
class StringTable isclass GSObject {
  public native string GetLanguage();
  public native void ClearParams();
  public native void SetParam(int index, string value);
  public native string GetString(string key);
};
)";

// Each method hands a table handle to one native, so the fixture can reach every native with a
// host call.
constexpr const char* kMain = R"(include "StringTable.gs"
class Main {
  public string Get(StringTable t, string key) { return t.GetString(key); }
  public void Set(StringTable t, int index, string value) { t.SetParam(index, value); }
  public void Clear(StringTable t) { t.ClearParams(); }
  public string Language(StringTable t) { return t.GetLanguage(); }
};
)";

// SetUp registers the natives, loads the declaration and Main, builds a table from kTexts and sets
// the parameters 1 "x", 2 "y" and 3 "$2"; every test starts from that state.
class StringTableTest : public testing::Test {
protected:
    void SetUp() override {
        before_ = ScriptHost::Live();
        host_ = std::make_unique<ScriptHost>();
        // The interface texts come from the host's folder.
        Nimb::File::Subst("data", (host_->Folder().string() + "/").c_str(), true);
        InterfaceTextDB::SetLanguage(nullptr);
        WriteInterfaceTexts("");
        // The natives are registered before the declaring library is loaded, and the class is
        // found only after that load.
        GSOStringTable::RegisterNatives(host_->Machine());
        ASSERT_NE(host_->Load("StringTable", kDeclaration), nullptr) << host_->CompileLog();
        ASSERT_TRUE(GSOStringTable::FindClass());
        GSRuntime::GSLibrary* main = host_->Load("main", kMain);
        ASSERT_NE(main, nullptr) << host_->CompileLog();
        context_ = host_->NewContext();
        main_ = host_->NewObject(main, "Main", context_);
        ASSERT_NE(main_, nullptr);

        Soup strings;
        for (const auto& [key, text] : kTexts)
            strings.SetNamedText(TagName::Intern(key), text);
        // The table has no asset spec; its texts come from the configuration's "string-table"
        // soup.
        table_ = new GSOStringTable(context_, AssetSpecRef(), Config(strings));
        ASSERT_NE(table_->GetScriptData(), 0u);
        // Parameter 3 holds "$2", so "nested" shows that a substituted value is not substituted
        // again: "<$3>" gives "<$2>", not "<y>".
        for (const auto& [index, value] : {std::pair{1, "x"}, {2, "y"}, {3, "$2"}})
            ASSERT_TRUE(Set(index, value));
    }

    void TearDown() override {
        // The table is deleted while its host still exists.
        delete table_;
        host_.reset();
        Nimb::File::Subst("data", nullptr, false);
        InterfaceTextDB::Invalidate();
        // The live counts must equal those from before SetUp, so each object a test made has been
        // freed.
        EXPECT_TRUE(ScriptHost::Live() == before_);
    }

    // The interface file with "scenario_text" and the given extra lines.
    void WriteInterfaceTexts(const std::string& extra) {
        std::ofstream(host_->Folder() / "InterfaceText.txt", std::ios::binary)
            << extra << "scenario_text\n{\n  intro \"Welcome $1\"\n  greet \"scenario greet\"\n}\n";
        // Invalidated so that the next lookup reads the rewritten file.
        InterfaceTextDB::Invalidate();
    }

    // A configuration whose "string-table" is strings.
    static Soup Config(Soup& strings) {
        Soup config;
        config.EnsureContainer();
        config.SetNamedSoup(TagName::Intern("string-table"), strings);
        return config;
    }

    // The table's handle with one reference for a call.
    std::uint32_t Table(GSOStringTable* table = nullptr) const {
        // Null picks the fixture's table.
        const std::uint32_t h = (table ? table : table_)->GetScriptData();
        GSRuntime::GSScriptInstance::AddRefHandle(h);
        return h;
    }
    // GetString of key (null for a null key).
    std::string Get(const char* key, GSOStringTable* table = nullptr) {
        const auto out = host_->Call(main_, "$string@Main::Get(StringTable,string)",
                                     {Table(table), key ? ScriptHost::String(context_, key) : 0u});
        EXPECT_TRUE(out.ok) << out.result;
        return ScriptHost::TakeString(out.value);
    }
    bool Set(int index, const char* value) {
        return host_
            ->Call(
                main_, "$void@Main::Set(StringTable,int,string)",
                {Table(), static_cast<std::uint32_t>(index), ScriptHost::String(context_, value)})
            .ok;
    }
    std::string Language() {
        const auto out = host_->Call(main_, "$string@Main::Language(StringTable)", {Table()});
        EXPECT_TRUE(out.ok) << out.result;
        return ScriptHost::TakeString(out.value);
    }

    // "$$" gives one "$", so "a$$1" gives "a$1" and "$$$1" gives "$x"; a "$" at the end or before
    // a letter stays as it is; "$9" was never set, so "[$9]" gives "[]".
    static constexpr std::pair<const char*, const char*> kTexts[] = {
        {"plain", "a$1b"},        {"double", "a$$1"}, {"trailing", "end$"}, {"other", "$q"},
        {"nested", "<$3>"},       {"triple", "$$$1"}, {"twice", "$1$1"},    {"unset", "[$9]"},
        {"greet", "table greet"}, {"empty", ""},
    };

    std::unique_ptr<ScriptHost> host_;
    GSRuntime::GSContext* context_ = nullptr;
    GSRuntime::GSObject* main_ = nullptr;
    GSOStringTable* table_ = nullptr;

private:
    script_host::Counts before_;
};

TEST_F(StringTableTest, GetStringSubstitutesTheParameters) {
    // Keys match without regard to case ("PLAIN", "Greet"); missing, empty and null keys all give
    // "".
    const struct {
        const char* key;
        const char* text;
    } cases[] = {
        {"plain", "axb"},         {"double", "a$1"},  {"trailing", "end$"},
        {"other", "$q"},          {"nested", "<$2>"}, {"triple", "$x"},
        {"twice", "xx"},          {"unset", "[]"},    {"PLAIN", "axb"},
        {"Greet", "table greet"}, {"empty", ""},      {"intro", "Welcome x"},
        {"missing", ""},          {"", ""},           {nullptr, ""},
    };
    for (const auto& c : cases)
        EXPECT_EQ(Get(c.key), c.text) << (c.key ? c.key : "null");
    EXPECT_TRUE(host_->Errors().empty());
}

// 2000 "$1" with a 64 KiB parameter would give 125 MiB.
TEST_F(StringTableTest, GetStringPastTheStringCapFails) {
    Soup strings;
    std::string many;
    for (int i = 0; i < 2000; ++i)
        many += "$1";
    strings.SetNamedText(TagName::Intern("many"), many);
    auto* table = new GSOStringTable(context_, AssetSpecRef(), Config(strings));
    const std::string param(64 * 1024, 'p');
    ASSERT_TRUE(host_
                    ->Call(main_, "$void@Main::Set(StringTable,int,string)",
                           {Table(table), 1u, ScriptHost::String(context_, param.c_str())})
                    .ok);
    const auto out = host_->Call(main_, "$string@Main::Get(StringTable,string)",
                                 {Table(table), ScriptHost::String(context_, "many")});
    // 2000 copies of the 64 KiB parameter pass the cap of a script string, so the call stops with
    // ER_StringOutOfBounds and logs no native error.
    EXPECT_EQ(out.result, "ER_StringOutOfBounds");
    EXPECT_TRUE(host_->Errors().empty());
    delete table;
}

TEST(StringTableSubstitute, StopsAtTheLimit) {
    // Only parameters 0 and 1 are given; the rest are empty strings.
    const Nimb::PString params[GSOStringTable::kParams] = {Nimb::PString("zero"),
                                                           Nimb::PString("x")};
    // Worked case: "a$1b" gives "axb", 3 characters, so a limit of 3 succeeds and 2 fails; "a$0"
    // gives "azero", 5 characters.
    const struct {
        const char* text;
        std::size_t limit;
        const char* out;  // null: past the limit
    } cases[] = {
        {"a$1b", 3, "axb"}, {"a$1b", 2, nullptr}, {"a$0", 5, "azero"}, {"a$0", 4, nullptr},
        {"a$$1", 3, "a$1"}, {"a$$1", 2, nullptr}, {"end$", 4, "end$"}, {"end$", 3, nullptr},
        {"$q", 2, "$q"},    {"", 0, ""},
    };
    for (const auto& c : cases) {
        std::string out;
        EXPECT_EQ(GSOStringTable::Substitute(c.text, params, c.limit, out), c.out != nullptr)
            << c.text << " " << c.limit;
        if (c.out) {
            EXPECT_EQ(out, c.out) << c.text;
        }
        // Even when Substitute fails, out stays within the limit.
        EXPECT_LE(out.size(), c.limit) << c.text;
    }
}

TEST_F(StringTableTest, SetParamOutOfRangeStopsTheScriptAndChangesNothing) {
    // 10 and -1 are both outside 0..9; both are refused the same way.
    for (int index : {10, -1}) {
        host_->ClearOutput();
        EXPECT_FALSE(Set(index, "z"));
        ASSERT_EQ(host_->Errors().size(), 1u);
        const std::string text =
            "StringTable.SetParam> index (" + std::to_string(index) + ") out of range (0..9)";
        // The message must begin with this text followed by " (file "; the file name is not
        // checked.
        EXPECT_EQ(host_->Errors()[0].rfind(text + " (file ", 0), 0u) << host_->Errors()[0];
    }
    // A refused SetParam leaves every parameter as SetUp set it.
    EXPECT_EQ(Get("plain"), "axb");
    EXPECT_EQ(Get("nested"), "<$2>");
    // 9 is the highest index accepted.
    EXPECT_TRUE(Set(9, "nine"));
    EXPECT_EQ(Get("unset"), "[nine]");
}

TEST_F(StringTableTest, ClearParamsEmptiesEveryParameter) {
    ASSERT_TRUE(host_->Call(main_, "$void@Main::Clear(StringTable)", {Table()}).ok);
    // With all parameters cleared, "a$1b" gives "ab" and "$1$1" gives "".
    EXPECT_EQ(Get("plain"), "ab");
    EXPECT_EQ(Get("twice"), "");
    // Setting a parameter to "" has the same effect as clearing it.
    ASSERT_TRUE(Set(1, ""));
    EXPECT_EQ(Get("plain"), "ab");
}

TEST_F(StringTableTest, GetLanguageFallsBackToEnglish) {
    // A lookup that warned about the missing key leaves the key as its text.
    EXPECT_EQ(InterfaceTextDB::Instance().GetString(Nimb::PString("$main_language"), true),
              Nimb::PString("$main_language"));
    EXPECT_EQ(Language(), "english");
    WriteInterfaceTexts("");
    EXPECT_EQ(Language(), "english");
    // Once the file has the key, its value is returned.
    WriteInterfaceTexts("$main_language \"deutsch\"\n");
    EXPECT_EQ(Language(), "deutsch");
}

TEST_F(StringTableTest, KeepsItsSpecAndReadsItsConfiguration) {
    // The spec lives on the stack and is counted by hand: AddRef makes 1, Adopt takes that
    // reference without adding one, the table adds one (2), deleting the table gives 1, and the
    // end of ref's scope gives 0.
    GizmoraSpec spec(Nimb::PString(), "", "", Soup(), KUID());
    {
        spec.AddRef();
        const AssetSpecRef ref = AssetSpecRef::Adopt(&spec);
        Soup strings;
        strings.SetNamedText(TagName::Intern("k"), "v$1");
        auto* table = new GSOStringTable(context_, ref, Config(strings));
        EXPECT_EQ(spec.RefCount(), 2);
        ASSERT_TRUE(host_
                        ->Call(main_, "$void@Main::Set(StringTable,int,string)",
                               {Table(table), 1u, ScriptHost::String(context_, "w")})
                        .ok);
        EXPECT_EQ(Get("k", table), "vw");
        delete table;
        EXPECT_EQ(spec.RefCount(), 1);
    }
    EXPECT_EQ(spec.RefCount(), 0);
}

}  // namespace
