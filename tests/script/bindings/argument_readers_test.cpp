// The binding conventions seen from scripts: string and object argument
// readers with their texts, results that are not pushed, natives called on
// an object of another class, lower-cased names and class lookup.
#include "bindings_fixture.h"

namespace bindings_test {
namespace {

// Each function of class Probe feeds one reader and returns a string so that CallText can compare
// it. A null string is made by declaring `string n;` and never assigning it. ZeroName writes 0
// into the first character, and that name is then reported as empty. NullText shows that a null
// text still adds a tag: the count is 1 and the tag reads back as empty.
constexpr const char* kReaders = R"(
  public string NullP() { string n; return ReadP(n); }
  public string NullPOrEmpty() { string n; return "[" + ReadPOrEmpty(n) + "]"; }
  public string EmptyP() { return ReadP(""); }
  public string EmptyPOrEmpty() { return "[" + ReadPOrEmpty("") + "]"; }
  public string TextP() { return ReadP("abc"); }
  public string NullS() { string n; return ReadS(n); }
  public string TextS() { return ReadS("a b"); }
  public string KUIDAsP() { return ReadPObject(GetKUID(1, 2, 0)); }
  public string KUIDAsS() { return ReadSObject(GetKUID(1, 2, 0)); }
  public string SoupArg() { return (string)ReadSoup(NewSoup()); }
  public string KUIDAsSoup() { return (string)ReadSoup(GetKUID(1, 2, 0)); }
  public string NullSoup() { return (string)ReadSoup(null); }
  public string NullSoupAllowed() { return (string)ReadSoupOrNull(null); }
  public string NothingInt() { return (string)Nothing(); }
  public string NothingSoup() { if (NoSoup()) return "object"; return "null"; }
  public string ScriptMadeSoup() { Soup s = new Soup(); return (string)s.CountTags(); }
  public string Names() {
    Soup s = NewSoup();
    s.SetNamedTag("MiXed", 5);
    return s.GetIndexedTagName(0) + " " + (string)s.GetNamedTagAsInt("MIXED");
  }
  public string NullName() { string n; Soup s = NewSoup(); return (string)s.GetNamedTagAsInt(n); }
  public string ZeroName() {
    string n = "ab";
    n[0] = 0;
    Soup s = NewSoup();
    return (string)s.GetNamedTagAsInt(n);
  }
  public string NullText() {
    string n;
    Soup s = NewSoup();
    s.SetNamedTag("a", n);
    return "[" + s.GetNamedTag("a") + "]" + (string)s.CountTags();
  }
)";

TEST_F(BindingTest, ReadersReportWrongArgumentsAndStopTheThread) {
    ASSERT_NO_FATAL_FAILURE(LoadProbe(kReaders));
    // Two kinds of row share this table. A passing row gives the text. A failing row gives the
    // run's result name, such as ER_Exception or ER_NativeCallError, and may expect no report at
    // all, as ScriptMadeSoup does.
    const struct {
        const char* function;
        const char* expected;  // the text, or the failed run's result
        const char* error;     // the raised report, or empty
    } cases[] = {
        {"NullP", "ER_Exception", "null string at parameter 1 (file probe.gsl)"},
        {"NullPOrEmpty", "[]", ""},
        {"EmptyP", "ER_Exception", "empty string at parameter 1 (file probe.gsl)"},
        {"EmptyPOrEmpty", "[]", ""},
        {"TextP", "abc", ""},
        {"NullS", "ER_Exception", "null string at parameter 1 (file probe.gsl)"},
        {"TextS", "a b", ""},
        {"KUIDAsP", "ER_Exception", "native call mismatch at parameter 1 (file probe.gsl)"},
        {"KUIDAsS", "ER_Exception", "null string at parameter 1 (file probe.gsl)"},
        {"SoupArg", "2", ""},
        {"KUIDAsSoup", "ER_Exception", "incorrect parameter type at parameter 1 (file probe.gsl)"},
        {"NullSoup", "ER_Exception", "null object at parameter 1 (file probe.gsl)"},
        {"NullSoupAllowed", "1", ""},
        {"NothingInt", "0", ""},
        {"NothingSoup", "null", ""},
        {"ScriptMadeSoup", "ER_NativeCallError", ""},
        {"Names", "mixed 5", ""},
        {"NullName", "ER_Exception", "null string at parameter 1 (file probe.gsl)"},
        {"ZeroName", "ER_Exception", "empty string at parameter 1 (file probe.gsl)"},
        {"NullText", "[]1", ""},
    };
    for (const auto& c : cases) {
        // Reports from earlier rows are cleared so that Errors() holds only the reports raised by
        // this call.
        host_->ClearOutput();
        // The call signature is built from the row, so "NullP" gives "$string@Probe::NullP()".
        EXPECT_EQ(CallText(std::string("$string@Probe::") + c.function + "()"), c.expected)
            << c.function;
        if (*c.error) {
            // The size is asserted first so that reading Errors()[0] below stays in range.
            ASSERT_EQ(host_->Errors().size(), 1u) << c.function;
            EXPECT_EQ(host_->Errors()[0], c.error) << c.function;
        } else {
            // gtest builds the streamed message only when the expectation fails, so Errors()[0] is
            // read only when at least one report exists.
            EXPECT_TRUE(host_->Errors().empty()) << c.function << ": " << host_->Errors()[0];
        }
    }
}

TEST_F(BindingTest, FindClassOfALibraryNotLoadedLeavesTheSlotNull) {
    // The slot starts out holding a class, so a null slot afterwards shows that the failed lookup
    // overwrote it.
    GSRuntime::GSClass* slot = GSOSoup::Class();
    EXPECT_FALSE(GSMachine::FindClass("image.gsl", "Image", &slot));
    EXPECT_EQ(slot, nullptr);
    // The slot is set back to a non-null value so that the second failed lookup, a class name
    // missing from a library that is loaded, has to null it again.
    slot = GSOSoup::Class();
    EXPECT_FALSE(GSMachine::FindClass("soup.gsl", "Image", &slot));
    EXPECT_EQ(slot, nullptr);
    // The library name is matched without regard to case, so "SOUP.GSL" finds Soup.
    EXPECT_TRUE(GSMachine::FindClass("SOUP.GSL", "Soup", &slot));
    EXPECT_EQ(slot, GSOSoup::Class());
}

}  // namespace
}  // namespace bindings_test
