// The Soup natives seen from scripts: every native, the lock rule with its
// texts, the refusal of cycles, and Soup parameters of messages.
#include "bindings_fixture.h"

#include "script/runtime/router.h"
#include "tags/text_format.h"

namespace bindings_test {
namespace {

constexpr const char* kSoups = R"(
  public Soup held;
  string B(bool b) { if (b) return "true"; return "false"; }
  string I(int i) { return (string)i; }
  Soup Filled() {
    Soup s = NewSoup();
    s.SetNamedTag("i", 7);
    s.SetNamedTag("f", 2.5);
    s.SetNamedTag("t", "text");
    s.SetNamedTag("k", GetKUID(5, 6, 0));
    Soup c = s.GetNamedSoupAdd("child");
    c.SetNamedTag("x", 1);
    return s;
  }

  public string IsLocked() { Soup s = NewSoup(); return B(s.IsLocked()) + " " + B(Locked(s).IsLocked()); }
  public string CountTags() { return I(Filled().CountTags()) + " " + I(NewSoup().CountTags()); }
  public string Clear() {
    Soup s = Filled();
    Soup c = s.GetNamedSoup("child");
    c.Clear();
    return I(c.CountTags()) + " " + I(s.GetNamedSoup("child").CountTags());
  }
  public string RemoveNamedTag() {
    Soup s = Filled();
    s.RemoveNamedTag("T");
    s.RemoveNamedTag("absent");
    return I(s.CountTags()) + " " + I(s.GetIndexForNamedTag("t"));
  }
  public string GetIndexForNamedTag() {
    Soup s = Filled();
    s.SetNamedTag("foo", 1);
    return I(s.GetIndexForNamedTag("T")) + " " + I(s.GetIndexForNamedTag("FOO")) + " " +
           I(s.GetIndexForNamedTag("absent")) + " " + I(NewSoup().GetIndexForNamedTag("a"));
  }
  public string GetNamedTagAsFloat() {
    Soup s = Filled();
    return I((int)(s.GetNamedTagAsFloat("f", 1.5) * 10)) + " " +
           I((int)(s.GetNamedTagAsFloat("absent", 1.5) * 10)) + " " +
           I((int)(s.GetNamedTagAsFloat("t", 1.5) * 10)) + " " +
           I((int)(s.GetNamedTagAsFloat("i") * 10)) + " " +
           I((int)(s.GetNamedTagAsFloat("absent") * 10));
  }
  public string GetNamedTagAsInt() {
    Soup s = Filled();
    return I(s.GetNamedTagAsInt("i", 9)) + " " + I(s.GetNamedTagAsInt("absent", 9)) + " " +
           I(s.GetNamedTagAsInt("I")) + " " + I(s.GetNamedTagAsInt("absent"));
  }
  public string ChangedName() {
    Soup s = Filled();
    string n = "I";
    string r = I(s.GetIndexForNamedTag(n));
    n[0] = 'K';
    r = r + " " + I(s.GetIndexForNamedTag(n));
    n[0, 1] = "Child";
    r = r + " " + I(s.GetIndexForNamedTag(n));
    Str.ToUpper(n);
    r = r + " " + I(s.GetIndexForNamedTag(n));
    n[0, 1] = "T";
    r = r + " " + I(s.GetIndexForNamedTag(n));
    n[1, 5] = "";
    return r + " " + I(s.GetIndexForNamedTag(n));
  }
  public string GetIndexedTagName() {
    Soup s = Filled();
    return s.GetIndexedTagName(0) + "," + s.GetIndexedTagName(4) + "," + s.GetIndexedTagName(5) +
           "," + s.GetIndexedTagName(-1) + "," + NewSoup().GetIndexedTagName(0);
  }
  public string GetNamedTag() {
    Soup s = Filled();
    return s.GetNamedTag("T") + "," + s.GetNamedTag("i") + "," + s.GetNamedTag("absent");
  }
  public string GetNamedTagAsKUID() {
    Soup s = Filled();
    KUID k = s.GetNamedTagAsKUID("k");
    string text = k.GetTagString();
    if (k != s.GetNamedTagAsKUID("K")) text = text + " another object";
    if (!s.GetNamedTagAsKUID("absent")) text = text + " null";
    s.SetNamedTag("n", cast<KUID>null);
    if (!s.GetNamedTagAsKUID("n")) text = text + " null";
    return text;
  }
  public string AsString() { return Filled().AsString(); }
  public string EmptyAsString() { return "[" + NewSoup().AsString() + "]"; }
  public string LogContents() { Filled().LogContents(); return "logged"; }
  public string AddUniqueNamedSoup() {
    Soup s = NewSoup();
    s.SetNamedTag("0", 1);
    Soup c = NewSoup();
    s.AddUniqueNamedSoup(c);
    s.AddUniqueNamedSoup(c);
    c.SetNamedTag("late", 4);
    return s.GetIndexedTagName(1) + s.GetIndexedTagName(2) + " " +
           I(s.GetNamedSoup("2").GetNamedTagAsInt("late"));
  }
  public string Copy() {
    Soup a = Filled();
    Soup b = NewSoup();
    b.Copy(Locked(a));
    a.SetNamedTag("i", 8);
    a.GetNamedSoup("child").SetNamedTag("x", 2);
    return I(b.GetNamedTagAsInt("i")) + " " + I(b.GetNamedSoup("child").GetNamedTagAsInt("x")) +
           " " + B(b.IsLocked());
  }
  public string SetNamedSoup() {
    Soup s = NewSoup();
    Soup c = NewSoup();
    s.SetNamedTag("C", c);
    c.SetNamedTag("y", 2);
    return I(s.GetNamedSoup("c").GetNamedTagAsInt("y"));
  }
  public string SetNamedTagReplaces() {
    Soup s = NewSoup();
    s.SetNamedTag("a", 1);
    s.SetNamedTag("b", 2);
    s.SetNamedTag("A", "three");
    return I(s.CountTags()) + " " + s.GetIndexedTagName(1) + " " + s.GetNamedTag("a");
  }
  public string GetSharedSoup() {
    Soup s = NewSoup();
    Soup t = s.GetSharedSoup();
    t.SetNamedTag("a", 1);
    Soup l = Locked(NewSoup());
    Soup m = l.GetSharedSoup();
    return I(s.CountTags()) + " " + B(t == s) + " " + B(t.IsLocked()) + " " + B(m == l) + " " +
           I(m.CountTags());
  }
  public string GetNamedSoupAdd() {
    Soup s = NewSoup();
    s.SetNamedTag("c", 1);
    Soup c = s.GetNamedSoupAdd("C");
    c.SetNamedTag("x", 2);
    Soup again = s.GetNamedSoupAdd("c");
    return I(s.CountTags()) + " " + I(s.GetNamedSoup("c").GetNamedTagAsInt("x")) + " " +
           I(again.GetNamedTagAsInt("x")) + " " + B(c.IsLocked());
  }
  public string GetNamedSoup() {
    Soup s = Filled();
    Soup absent = s.GetNamedSoup("absent");
    Soup value = s.GetNamedSoup("i");
    Soup locked = Locked(s).GetNamedSoup("child");
    return B(absent == null) + " " + I(absent.CountTags()) + " " + I(value.CountTags()) + " " +
           B(s.GetNamedSoup("child").IsLocked()) + " " + B(locked.IsLocked()) + " " +
           I(locked.GetNamedTagAsInt("x"));
  }
)";

struct Row {
    const char* function;
    std::string expected;
};

TEST_F(BindingTest, EverySoupNativeFromAScript) {
    ASSERT_NO_FATAL_FAILURE(LoadProbe(kSoups));
    const std::string bom = "\xEF\xBB\xBF";
    const Row rows[] = {
        {"IsLocked", "false true"},
        {"CountTags", "5 0"},
        {"Clear", "0 1"},
        {"RemoveNamedTag", "4 -1"},
        {"GetIndexForNamedTag", "2 5 -1 -1"},
        {"GetNamedTagAsFloat", "25 15 15 70 0"},
        {"GetNamedTagAsInt", "7 9 7 0"},
        {"ChangedName", "0 3 4 4 -1 2"},
        {"GetIndexedTagName", "i,child,,,"},
        {"GetNamedTag", "text,7,"},
        {"GetNamedTagAsKUID", "<kuid:5:6> null null"},
        {"EmptyAsString", "[]"},
        {"LogContents", "logged"},
        {"AddUniqueNamedSoup", "12 4"},
        {"Copy", "7 1 false"},
        {"SetNamedSoup", "2"},
        {"SetNamedTagReplaces", "2 a three"},
        {"GetSharedSoup", "1 false false true 0"},
        {"GetNamedSoupAdd", "1 2 2 false"},
        {"GetNamedSoup", "false 0 0 false true 1"},
    };
    for (const Row& row : rows) {
        host_->ClearOutput();
        EXPECT_EQ(CallText(std::string("$string@Probe::") + row.function + "()"), row.expected)
            << row.function;
        EXPECT_TRUE(host_->Errors().empty()) << row.function << ": " << host_->Errors()[0];
    }
    const std::string text = CallText("$string@Probe::AsString()");
    EXPECT_EQ(text.substr(0, 3), bom);
    Soup read;
    ASSERT_GT(ReadTextSoup(read, text.data(), text.size(), false), 0u);
    EXPECT_EQ(read.GetNamedInt("i", 0), 7);
    EXPECT_EQ(read.GetNamedText("t"), "text");
    EXPECT_EQ(read.GetNamedSoup("child").GetNamedInt("x", 0), 1);
}

constexpr const char* kLocks = R"(
  public Soup held;
  public string Held() {
    return held.AsString();
  }
  Soup Locked() {
    held = NewSoup();
    held.SetNamedTag("a", 1);
    held.GetNamedSoupAdd("child").SetNamedTag("x", 1);
    return Locked(held);
  }
  public void Clear() { Locked().Clear(); }
  public void RemoveNamedTag() { Locked().RemoveNamedTag("a"); }
  public void AddUniqueNamedSoup() { Locked().AddUniqueNamedSoup(NewSoup()); }
  public void Copy() { Locked().Copy(NewSoup()); }
  public void SetSoup() { Locked().SetNamedTag("a", NewSoup()); }
  public void SetKUID() { Locked().SetNamedTag("a", GetKUID(1, 2, 0)); }
  public void SetInt() { Locked().SetNamedTag("a", 2); }
  public void SetFloat() { Locked().SetNamedTag("a", 2.0); }
  public void SetString() { Locked().SetNamedTag("a", "b"); }
  public void GetNamedSoupAdd() { Locked().GetNamedSoupAdd("d"); }
  public void ChildOfLocked() { Locked().GetNamedSoup("child").SetNamedTag("y", 1); }
  public void SetLockedSoup() { Locked(); held.SetNamedTag("c", Locked(NewSoup())); }
  public void AddLockedSoup() { Locked(); held.AddUniqueNamedSoup(Locked(NewSoup())); }
  public void SetSelf() { Locked(); held.SetNamedTag("c", held); }
  public void SetParent() { Locked(); held.GetNamedSoup("child").SetNamedTag("up", held); }
  public void AddSelf() { Locked(); held.AddUniqueNamedSoup(held); }
  public void AddGrandParent() {
    Locked();
    Soup c = held.GetNamedSoup("child");
    c.GetNamedSoupAdd("deeper").AddUniqueNamedSoup(held);
  }
  public void AddSelfShared() { Locked(); held.AddUniqueNamedSoup(held.GetSharedSoup()); }
  public void AddSibling() {
    Locked();
    Soup c = held.GetNamedSoup("child");
    Soup d = held.GetNamedSoupAdd("d");
    d.SetNamedTag("c", c);
    held.SetNamedTag("e", d);
  }
)";

TEST_F(BindingTest, LockedSoupsAndCyclesAreRefusedAndLeaveTheContainer) {
    ASSERT_NO_FATAL_FAILURE(LoadProbe(kLocks));
    ASSERT_TRUE(Call("$void@Probe::SetInt()").result == "ER_Exception");
    const std::string before = CallText("$string@Probe::Held()");
    const struct {
        const char* function;
        const char* error;
    } cases[] = {
        {"Clear", "Soup.Clear> parent soup is locked"},
        {"RemoveNamedTag", "Soup.RemoveNamedTag> parent soup is locked"},
        {"AddUniqueNamedSoup", "Soup.AddUniqueNamedSoup> parent soup is locked"},
        {"Copy", "Soup.Copy> parent soup is locked"},
        {"SetSoup", "Soup.SetNamedTag> parent soup is locked"},
        {"SetKUID", "Soup.SetNamedKUID> parent soup is locked"},
        {"SetInt", "Soup.SetNamedTag> parent soup is locked"},
        {"SetFloat", "Soup.SetNamedTag> parent soup is locked"},
        {"SetString", "Soup.SetNamedTag> parent soup is locked"},
        {"GetNamedSoupAdd", "Soup.GetNamedSoupAdd> parent soup is locked"},
        {"ChildOfLocked", "Soup.SetNamedTag> parent soup is locked"},
        {"SetLockedSoup", "Soup.SetNamedTag> sub-soup parameter is locked"},
        {"AddLockedSoup", "Soup.AddUniqueNamedSoup> sub-soup parameter is locked"},
        {"SetSelf", "Soup.SetNamedTag> sub-soup parameter holds this soup"},
        {"SetParent", "Soup.SetNamedTag> sub-soup parameter holds this soup"},
        {"AddSelf", "Soup.AddUniqueNamedSoup> sub-soup parameter holds this soup"},
        {"AddGrandParent", "Soup.AddUniqueNamedSoup> sub-soup parameter holds this soup"},
        {"AddSelfShared", "Soup.AddUniqueNamedSoup> sub-soup parameter holds this soup"},
    };
    for (const auto& c : cases) {
        host_->ClearOutput();
        EXPECT_EQ(Call(std::string("$void@Probe::") + c.function + "()").result, "ER_Exception")
            << c.function;
        ASSERT_EQ(host_->Errors().size(), 1u) << c.function;
        EXPECT_EQ(host_->Errors()[0], std::string(c.error) + " (file probe.gsl)") << c.function;
        // AddGrandParent made "deeper" before it was refused.
        if (std::string(c.function) != "AddGrandParent") {
            EXPECT_EQ(CallText("$string@Probe::Held()"), before) << c.function;
        }
    }
    // A container shared twice in one tree is no cycle.
    host_->ClearOutput();
    EXPECT_TRUE(Call("$void@Probe::AddSibling()").ok);
    EXPECT_TRUE(host_->Errors().empty());
}

constexpr const char* kListener = R"(
class Listener isclass GameObject {
  public Soup got;
  public void OnData(Message m) { got = cast<Soup>m.paramSoup; }
  public void Listen() { AddHandler(me, "Data", "", "OnData"); }
};
)";

constexpr const char* kMessages = R"(
  public Listener listener;
  public void Listen() { listener = new Listener(); listener.Listen(); }
  public void Post() {
    Soup s = NewSoup();
    s.SetNamedTag("speed", 5);
    s.SetNamedTag("name", "x");
    listener.PostMessage(listener, "Data", "", s, 0.0);
  }
  public string Got() {
    Soup got = listener.got;
    if (!got) return "none";
    string locked = "unlocked";
    if (got.IsLocked()) locked = "locked";
    return locked + " " + (string)got.GetNamedTagAsInt("speed") + " " + got.GetNamedTag("name");
  }
)";

TEST_F(BindingTest, AMessagePostedWithASoupReachesTheHandlerAsALockedSoup) {
    ASSERT_NO_FATAL_FAILURE(LoadProbe(kMessages, kListener));
    ASSERT_TRUE(Call("$void@Probe::Listen()").ok);
    ASSERT_TRUE(Call("$void@Probe::Post()").ok);
    EXPECT_EQ(CallText("$string@Probe::Got()"), "none");
    context_->GetRouter()->Update(0.01f);
    EXPECT_EQ(CallText("$string@Probe::Got()"), "locked 5 x");
}

}  // namespace
}  // namespace bindings_test
