// The Soup natives seen from scripts: every native, the lock rule with its
// texts, the refusal of cycles, and Soup parameters of messages.
#include "bindings_fixture.h"

#include <vector>

#include "script/runtime/router.h"
#include "tags/text_format.h"

namespace bindings_test {
namespace {

// Each public method of the probe builds its own soups and returns one text, so a row below checks
// a native's results in one string. Filled() gives a soup of five tags whose indexes are i 0, f 1,
// t 2, k 3 and child 4, and the expected texts rest on that order.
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

// One probe method and the exact text it must return.
struct Row {
    const char* function;
    std::string expected;
};

TEST_F(BindingTest, EverySoupNativeFromAScript) {
    ASSERT_NO_FATAL_FAILURE(LoadProbe(kSoups));
    const std::string bom = "\xEF\xBB\xBF";
    // Worked rows: GetNamedTagAsFloat gives "25 15 15 70 0" because f is 2.5 times ten, an absent
    // tag and the text tag t both give the default 1.5, the int i reads as 7.0 and an absent tag
    // with no default gives 0. ChangedName gives "0 3 4 4 -1 2" because each lookup uses the
    // string as edited so far: "I", "K", "Child", "CHILD", "THILD", then "T", matched without
    // regard to case.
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
    // AddUniqueNamedSoup gives "12 4": the two adds of c get the names "1" and "2", and the later
    // tag on c is seen through "2". SetNamedTagReplaces gives "2 a three": "A" replaces "a", and
    // the replaced tag then stands at index 1, after "b". GetSharedSoup gives "1 false false true
    // 0": the shared soup of an unlocked soup is another object that writes into the same tags,
    // while a locked soup gives back itself.
    for (const Row& row : rows) {
        // Cleared so that Errors() holds only what this row's call reported.
        host_->ClearOutput();
        EXPECT_EQ(CallText(std::string("$string@Probe::") + row.function + "()"), row.expected)
            << row.function;
        // The streamed message is built only when the check fails, which is when Errors() has an
        // entry, so [0] then exists.
        EXPECT_TRUE(host_->Errors().empty()) << row.function << ": " << host_->Errors()[0];
    }
    // AsString is checked apart from the rows: its text starts with the UTF-8 byte order mark and
    // must read back with the values Filled() set.
    const std::string text = CallText("$string@Probe::AsString()");
    EXPECT_EQ(text.substr(0, 3), bom);
    Soup read;
    // A result of zero counts as a failed read here.
    ASSERT_GT(ReadTextSoup(read, text.data(), text.size(), false), 0u);
    EXPECT_EQ(read.GetNamedInt("i", 0), 7);
    EXPECT_EQ(read.GetNamedText("t"), "text");
    EXPECT_EQ(read.GetNamedSoup("child").GetNamedInt("x", 0), 1);
}

// Locked() rebuilds held with the same tags on each call and returns a locked view of it, so every
// case starts from the same tree and Held() compares against one text. The methods that call
// Locked() and then use held directly work on the unlocked soup, so their refusal comes from the
// parameter they pass, not from the lock.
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
  public Soup empty;
  public void SetEmptySelf() { empty = NewSoup(); empty.SetNamedTag("x", empty); }
  public void AddEmptySelf() { empty = NewSoup(); empty.AddUniqueNamedSoup(empty); }
  public string Empty() { return (string)empty.CountTags() + "[" + empty.AsString() + "]"; }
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
    // Called first so that held exists before Held() is read; being refused, the call leaves held
    // as Locked() built it.
    ASSERT_TRUE(Call("$void@Probe::SetInt()").result == "ER_Exception");
    const std::string before = CallText("$string@Probe::Held()");
    // Each case with the message it must log, which names the native as it reports itself:
    // SetKUID, for one, reports SetNamedKUID.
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
        // An empty Soup has no container yet: grafted into itself it would get one holding itself.
        {"SetEmptySelf", "Soup.SetNamedTag> sub-soup parameter holds this soup"},
        {"AddEmptySelf", "Soup.AddUniqueNamedSoup> sub-soup parameter holds this soup"},
    };
    for (const auto& c : cases) {
        host_->ClearOutput();
        EXPECT_EQ(Call(std::string("$void@Probe::") + c.function + "()").result, "ER_Exception")
            << c.function;
        // Each refused call logs exactly one error.
        ASSERT_EQ(host_->Errors().size(), 1u) << c.function;
        // The message gets " (file probe.gsl)" appended, after the script's file.
        EXPECT_EQ(host_->Errors()[0], std::string(c.error) + " (file probe.gsl)") << c.function;
        // AddGrandParent made "deeper" before it was refused.
        if (std::string(c.function) != "AddGrandParent") {
            // Held was rebuilt by the case's own call to Locked(), so an unchanged text shows that
            // the refusal added or removed nothing.
            EXPECT_EQ(CallText("$string@Probe::Held()"), before) << c.function;
        }
        // Only SetEmptySelf and AddEmptySelf match here; "0[]" shows that the empty soup got no
        // tag and writes no text.
        if (std::string(c.function).find("Empty") != std::string::npos) {
            EXPECT_EQ(CallText("$string@Probe::Empty()"), "0[]") << c.function;
        }
    }
    // A container shared twice in one tree is no cycle.
    host_->ClearOutput();
    // AddSibling puts container d under both "d" and "e" and container c under both "child" and d,
    // and this is accepted.
    EXPECT_TRUE(Call("$void@Probe::AddSibling()").ok);
    EXPECT_TRUE(host_->Errors().empty());
}

// Trees that scripts build, graft, copy and write, near the readers' depth
// bound: kMaxTagDepth content levels, the root's children being the first.
constexpr const char* kDepths = R"(
  public Soup root;
  public Soup copied;
  public int made;
  // A new Soup with n containers nested below it, each named "a".
  Soup Chain(int n) {
    Soup s = NewSoup();
    Soup c = s;
    int i;
    for (i = 0; i < n; i++) c = c.GetNamedSoupAdd("a");
    return s;
  }
  // The deepest "a" below s.
  Soup Leaf(Soup s) {
    while (s.GetIndexForNamedTag("a") >= 0) s = s.GetNamedSoup("a");
    return s;
  }
  int Depth(Soup s) {
    int n = 0;
    while (s.GetIndexForNamedTag("a") >= 0) { s = s.GetNamedSoup("a"); n++; }
    return n;
  }
  // GetNamedSoupAdd on each new child, from from; made counts the children.
  void Grow(Soup from, int n) {
    made = 0;
    int i;
    for (i = 0; i < n; i++) { from = from.GetNamedSoupAdd("a"); made++; }
  }
  public int Made() { return made; }
  public void Deep(int n) { root = NewSoup(); Grow(root, n); }
  public string Text() { return root.AsString(); }
  public int CopyRoot() { copied = NewSoup(); copied.Copy(root); return Depth(copied); }
  public void DeepenCopy() { Leaf(copied).GetNamedSoupAdd("b"); }
  // A Soup of height levels grafted at the leaf of a chain of below containers.
  public void Graft(int below, int height, bool unique) {
    root = Chain(below);
    Soup graft = Chain(height - 1);
    if (unique) Leaf(root).AddUniqueNamedSoup(graft);
    else Leaf(root).SetNamedTag("g", graft);
  }
  // A Soup grafted deep down, grown from its own object.
  public void GrowGrafted(int below) {
    root = Chain(below);
    Soup top = NewSoup();
    top.SetNamedTag("k", 1);
    Leaf(root).SetNamedTag("top", top);
    Grow(top, 1000);
  }
)";

TEST_F(BindingTest, ScriptsBuildNoTreeDeeperThanTheReadersTake) {
    ASSERT_NO_FATAL_FAILURE(LoadProbe(kDepths));
    // The message names 256 levels; readBack expects kMaxTagDepth levels for the same full trees,
    // so the two bounds agree.
    const std::string addError = "Soup.GetNamedSoupAdd> soup would nest deeper than 256 levels";
    // A refusal is an exception with exactly one logged error; output is cleared for the next
    // call.
    const auto expectRefused = [&](const script_host::Outcome& out, const std::string& error) {
        EXPECT_EQ(out.result, "ER_Exception");
        ASSERT_EQ(host_->Errors().size(), 1u);
        EXPECT_EQ(host_->Errors()[0], error + " (file probe.gsl)");
        host_->ClearOutput();
    };
    // Growing a chain from its leaf stops at the bound, whatever the count asked.
    expectRefused(Call("$void@Probe::Deep(int)", {100000}), addError);
    // Made counts only the adds that succeeded: kMaxTagDepth - 1 containers nested below root,
    // after which the next add is refused and Grow stops.
    EXPECT_EQ(Call("$int@Probe::Made()").value, static_cast<std::uint32_t>(kMaxTagDepth - 1));
    // Every level of what was built is read back.
    const auto readBack = [&] {
        // readBack writes the current root as text and reads it back, returning its number of
        // levels.
        const std::string text = CallText("$string@Probe::Text()");
        Soup read;
        std::string cutAt = "none";
        // The whole text must be consumed; cutAt starts as "none", so its being "" shows that the
        // reader set it and cut nothing.
        EXPECT_EQ(ReadTextSoup(read, text.data(), text.size(), false, true, &cutAt), text.size());
        EXPECT_EQ(cutAt, "");
        // The root counts as a level, so kMaxTagDepth - 1 nested containers read back as
        // kMaxTagDepth levels; an empty root has no chunk and gives 0.
        return read.Chunk() ? TagTreeLevels(*read.Chunk(), kMaxTagDepth) : 0;
    };
    EXPECT_EQ(readBack(), kMaxTagDepth);
    // A copy is a tree of its own with the levels of its source.
    EXPECT_EQ(Call("$int@Probe::CopyRoot()").value, static_cast<std::uint32_t>(kMaxTagDepth - 1));
    // The copy's leaf already sits at kMaxTagDepth - 1, so one more container under it is refused.
    expectRefused(Call("$void@Probe::DeepenCopy()"), addError);

    // A graft takes the levels below the container it goes into.
    const std::string setError =
        "Soup.SetNamedTag> sub-soup parameter would nest deeper than 256 levels";
    const std::string addUniqueError =
        "Soup.AddUniqueNamedSoup> sub-soup parameter would nest deeper than 256 levels";
    // Worked row: for 200 + 55, Chain(200) holds 200 nested containers and the graft Chain(54)
    // brings 55 more, 255 in all, read back as 256 levels. With 56 there would be 256, so the
    // graft is refused and root stays Chain(200), which reads back as 201 levels.
    const struct {
        int below;
        int height;
        bool unique;
        std::string error;  // empty: accepted
        int levels;         // of the tree afterwards
    } grafts[] = {
        {200, 55, false, "", 256},
        {200, 55, true, "", 256},
        {200, 56, false, setError, 201},
        {200, 56, true, addUniqueError, 201},
        {0, 255, false, "", 256},
        {0, 256, false, setError, 0},
        {255, 1, true, addUniqueError, 256},
    };
    // For 0 + 256, nothing is grafted and root is an empty soup, hence 0 levels; for 255 + 1 the
    // chain is already full, so even one container is refused.
    for (const auto& g : grafts) {
        const std::string row = std::to_string(g.below) + " + " + std::to_string(g.height);
        const script_host::Outcome out =
            Call("$void@Probe::Graft(int,int,bool)",
                 {static_cast<std::uint32_t>(g.below), static_cast<std::uint32_t>(g.height),
                  g.unique ? 1u : 0u});
        if (g.error.empty()) {
            EXPECT_TRUE(out.ok) << row << ": " << out.result;
        } else {
            expectRefused(out, g.error);
        }
        EXPECT_EQ(readBack(), g.levels) << row;
    }

    // A Soup grafted 250 levels down grows there only to the bound, though
    // its own object was made at the top of a tree.
    expectRefused(Call("$void@Probe::GrowGrafted(int)", {250}), addError);
    // The bound follows where top sits in the tree, not where the object was made.
    EXPECT_EQ(Call("$int@Probe::Made()").value, 4u);
    EXPECT_EQ(readBack(), kMaxTagDepth);
}

constexpr const char* kHanded = R"(
  public string Copied(Soup s) { Soup c = NewSoup(); c.Copy(s); return (string)c.CountTags(); }
  public string Text(Soup s) { return (string)s.AsString().size(); }
  public string Logged(Soup s) { s.LogContents(); return "logged"; }
)";

// A tree that native code made deeper than scripts may build: the natives
// that walk it refuse it at once instead of following it down.
TEST_F(BindingTest, ATreeDeeperThanTheBoundIsNeitherCopiedNorWritten) {
    ASSERT_NO_FATAL_FAILURE(LoadProbe(kHanded));
    // The root of each chain has nested containers below it: 255 are accepted, while 256 and
    // 100000 are refused.
    for (const int nested : {kMaxTagDepth - 1, kMaxTagDepth, 100000}) {
        // Each container is held here as well, so the chain is freed one by one.
        std::vector<Ref<TDBContainerTag>> chain{TDBContainerTag::Create()};
        for (int i = 0; i < nested; ++i) {
            chain.push_back(TDBContainerTag::Create());
            // Each new container goes under the one before it, named "a".
            chain[chain.size() - 2]->AddTag(TagName::Intern("a"), chain.back());
        }
        auto* soup = new GSOSoup(context_, Soup(chain.front()), true);
        // A tree is too deep from kMaxTagDepth nested containers on, one more than a script can
        // build.
        const bool deep = nested >= kMaxTagDepth;
        const struct {
            const char* function;
            const char* expected;
            const char* error;
        } cases[] = {
            {"Copied", "1", "Soup.Copy> soup parameter nests deeper than 256 levels"},
            {"Text", nullptr, "Soup.AsString> soup nests deeper than 256 levels"},
            {"Logged", "logged", "Soup.LogContents> soup nests deeper than 256 levels"},
        };
        for (const auto& c : cases) {
            host_->ClearOutput();
            // One reference of the soup's handle is added for each call that passes it.
            GSRuntime::GSScriptInstance::AddRefHandle(soup->GetScriptData());
            const script_host::Outcome out = Call(
                std::string("$string@Probe::") + c.function + "(Soup)", {soup->GetScriptData()});
            if (deep) {
                // The refusal comes at once as an exception with one error, even for 100000
                // levels.
                EXPECT_EQ(out.result, "ER_Exception") << c.function << " " << nested;
                ASSERT_EQ(host_->Errors().size(), 1u) << c.function;
                EXPECT_EQ(host_->Errors()[0], std::string(c.error) + " (file probe.gsl)");
            } else {
                ASSERT_TRUE(out.ok) << c.function << ": " << out.result;
                const std::string text = script_host::ScriptHost::TakeString(out.value);
                // Text gives the size of the written text, which is not fixed here; only its
                // success is checked. Copied gives "1" because the root holds the single tag "a".
                if (c.expected) {
                    EXPECT_EQ(text, c.expected) << c.function;
                }
                EXPECT_TRUE(host_->Errors().empty()) << c.function;
            }
        }
        // The wrapper goes first, then the vector's references, front to back, as the comment
        // above describes.
        delete soup;
        for (auto& container : chain)
            container.reset();
    }
}

// Containers shared at many places are small in memory, but their text is
// written out at each place: it grows to the cap of a script string, not past it.
TEST_F(BindingTest, AsStringOfASharedTreeStopsAtTheStringCap) {
    ASSERT_NO_FATAL_FAILURE(LoadProbe(R"(
  public string Shared(int levels) {
    Soup s = NewSoup();
    Soup c = s;
    int i;
    for (i = 0; i < levels; i++) {
      Soup n = NewSoup();
      n.SetNamedTag("v", i);
      c.SetNamedTag("a", n);
      c.SetNamedTag("b", n);
      c = n;
    }
    return s.AsString();
  }
)"));
    // The same tree made here, for its whole text.
    Soup tree;
    tree.EnsureContainer();
    Soup at = tree;
    for (int i = 0; i < 4; ++i) {
        Soup next;
        next.SetNamedInt(TagName::Intern("v"), i);
        at.SetNamedSoup(TagName::Intern("a"), next);
        at.SetNamedSoup(TagName::Intern("b"), next);
        at = next;
    }
    std::string text;
    WriteTextSoup(tree, text);
    // With 4 levels, the natively written text of the same tree must equal the script's AsString,
    // each shared container written at each place it is reached.
    EXPECT_EQ(CallText("$string@Probe::Shared(int)", {4}), text);
    // 2^24 copies of the deepest container.
    EXPECT_EQ(Call("$string@Probe::Shared(int)", {24}).result, "ER_StringOutOfBounds");
    // That stop logs no native error.
    EXPECT_TRUE(host_->Errors().empty());
}

// A copy is a deep copy: a container shared at two places becomes two
// containers, so a small tree can stand for a copy larger than memory. The
// copy counts the tags first (each container once) and refuses such a tree.
TEST_F(BindingTest, CopyOfASharedTreeIsDeepAndBounded) {
    ASSERT_NO_FATAL_FAILURE(LoadProbe(R"(
  public Soup copied;
  Soup Shared(int levels) {
    Soup s = NewSoup();
    Soup c = s;
    int i;
    for (i = 0; i < levels; i++) {
      Soup n = NewSoup();
      n.SetNamedTag("v", i);
      c.SetNamedTag("a", n);
      c.SetNamedTag("b", n);
      c = n;
    }
    return s;
  }
  public void Copy(int levels) { copied.Copy(Shared(levels)); }
  public string Copied() {
    copied.GetNamedSoup("a").SetNamedTag("w", 1);
    return (string)copied.CountTags() + " " + (string)copied.GetNamedSoup("b").GetNamedTagAsInt("w", -1);
  }
  public void Start() { copied = NewSoup(); }
)"));
    ASSERT_TRUE(Call("$void@Probe::Start()").ok);
    GSOSoup* const copied = Made();  // held by the script
    // The size of the tree held by copied, with a bound of 1u << 30 tags on the walk.
    const auto copySize = [copied] { return TagTreeSize(*copied->GetSoup().Chunk(), 1u << 30); };

    // 2^(levels + 2) - 4 tags in the copy, which shares nothing.
    ASSERT_TRUE(Call("$void@Probe::Copy(int)", {3}).ok);
    // Worked count for 3 levels: the root holds 2 tags, the two copies of the first container hold
    // 3 each (6), four of the second hold 12, and eight of the last hold only v (8), 28 in all.
    EXPECT_EQ(copySize(), 28u);
    // The w set under the copy's "a" is not seen under "b" (-1), so the two places hold separate
    // containers; the root keeps its 2 tags.
    EXPECT_EQ(CallText("$string@Probe::Copied()"), "2 -1");
    // The one new tag w brings the size from 28 to 29.
    EXPECT_EQ(copySize(), 29u);

    // 23 levels stand for 2^25 - 4 tags: past the bound, as 40 levels (2^42 - 4) are.
    for (const std::uint32_t levels : {23u, 40u}) {
        host_->ClearOutput();
        const script_host::Outcome out = Call("$void@Probe::Copy(int)", {levels});
        EXPECT_EQ(out.result, "ER_Exception") << levels;
        ASSERT_EQ(host_->Errors().size(), 1u) << levels;
        EXPECT_EQ(host_->Errors()[0],
                  "Soup.Copy> soup parameter holds more than 16777216 tags (file probe.gsl)");
        EXPECT_EQ(copySize(), 29u) << levels;  // the object keeps its tree
    }
}

// The listener keeps the soup parameter of each "Data" message it gets.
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
    // A posted message is not delivered during the Post call itself.
    EXPECT_EQ(CallText("$string@Probe::Got()"), "none");
    // The router's update delivers the message to OnData.
    context_->GetRouter()->Update(0.01f);
    // The handler got the posted values in a locked soup.
    EXPECT_EQ(CallText("$string@Probe::Got()"), "locked 5 x");
}

}  // namespace
}  // namespace bindings_test
