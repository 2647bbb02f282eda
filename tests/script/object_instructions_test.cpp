// Object and member instructions in compiled scripts: class tests, casts,
// new for plain and game objects, static classes, member access and the
// context rule for stored references.
#include "game_fixture.h"

namespace runtime_test {
namespace {

// Script source for every test here. Broken's initialiser divides by its own member, which is
// never set, so building its static instance raises ER_DivideByZero. The int methods of Test add
// one bit per passing check, so a single returned int reports them all.
const char* const kObjects = R"(
class Base { public int n; };
class Derived isclass Base { public int m; };
class Other { public int k; };
class Player isclass GameObject { public int hits; };
static class Stats {
  public int calls;
  public int Next() { calls++; return calls; }
};
static class Broken {
  public int zero;
  public int v = 5 / zero;
  public int Get() { return v; }
};

class Test {
  public Base held;
  public Player player;
  public int NullIsClass() {
    Base b = null;
    if (b.isclass(Derived)) return 1;
    return 0;
  }
  public int NullTests() {
    Base b = null;
    int r = 0;
    if (!b) r = r + 1;
    if (b) r = r + 2;
    if (b == null) r = r + 4;
    return r;
  }
  public int Casts() {
    Derived d = new Derived();
    object any = d;
    Base b = cast<Base>(any);
    Other o = cast<Other>(any);
    int r = 0;
    if (b == d) r = r + 1;
    if (o == null) r = r + 2;
    if (d.isclass(Base)) r = r + 4;
    if (!b.isclass(Other)) r = r + 8;
    if (b.isclass(Derived)) r = r + 16;
    return r;
  }
  public int Members() {
    Derived d = new Derived();
    d.n = 5;
    d.m = 7;
    object any = d;
    held = cast<Base>(any);
    Derived back = cast<Derived>(held);
    return held.n * 100 + back.m * 10 + d.n;
  }
  public int NewPlayer() {
    player = new Player();
    player.hits = 3;
    return player.GetId();
  }
  public int StaticNext() { return Stats.Next(); }
  public int BrokenGet() { return Broken.Get(); }
  public void Keep(Base b) { held = b; }
};
)";

// The fixture compiles the source once per test and finds Test. A failed ASSERT in SetUp stops the
// test before any call is made.
class ObjectInstructions : public ScriptGameTest {
protected:
    void SetUp() override {
        ScriptGameTest::SetUp();
        library_ = Load("objects", kObjects);
        ASSERT_NE(library_, nullptr);
        test_ = library_->FindClass("Test");
        ASSERT_NE(test_, nullptr);
    }

    // Calls an int function of Test on object; -999 when the call fails.
    std::int32_t Call(GSObject* object, GSContext* context, const char* name) {
        std::uint32_t result = 0;
        // For example, the name "Casts" gives the signature "$int@Test::Casts()". Only no-argument
        // int methods of Test fit this form.
        const std::string signature = std::string("$int@Test::") + name + "()";
        if (!GSClass::CallFunction(test_, HeaderOf(object), context, signature.c_str(), &result))
            return -999;
        // The unsigned result cell is reinterpreted as signed, so a script's own -1 (see
        // NewPlayer) stays distinct from the -999 of a failed call.
        return static_cast<std::int32_t>(result);
    }

    GSLibrary* library_ = nullptr;
    GSClass* test_ = nullptr;
};

TEST_F(ObjectInstructions, ClassTestsCastsAndComparisons) {
    GSContext context;
    GSObject* object = NewObject(test_, &context);
    // Calling isclass on a null reference raises ER_NullReference instead of returning false. The
    // thread exception fails the call, and its printed message begins with that prefix.
    EXPECT_EQ(Call(object, &context, "NullIsClass"), -999);
    ASSERT_GE(Printed().size(), 1u);
    EXPECT_EQ(Printed()[0].rfind("Thread Exception: ER_NullReference, line ", 0), 0u)
        << Printed()[0];
    // Only !b and b == null hold for a null reference, giving 1 + 4. The bare if (b) adds nothing.
    EXPECT_EQ(Call(object, &context, "NullTests"), 1 + 4);
    // A total of 31 means: the cast to Base returns the same object, the cast to the unrelated
    // Other gives null, and the instance tests as Base and as Derived but not as Other.
    EXPECT_EQ(Call(object, &context, "Casts"), 1 + 2 + 4 + 8 + 16);
    // 575 is held.n 5 × 100 + back.m 7 × 10 + d.n 5. All three names reach one instance through
    // different casts.
    EXPECT_EQ(Call(object, &context, "Members"), 575);
    delete object;
}

TEST_F(ObjectInstructions, NewGameObjectIsRegisteredOnlyWithARouter) {
    GSContext context;
    GSObject* object = NewObject(test_, &context);
    const std::int32_t id = Call(object, &context, "NewPlayer");
    EXPECT_GT(id, 0);
    // A game object made by new is registered with the context's router under the id that GetId
    // returned.
    GSNode* node = context.GetRouter()->FindNode(id);
    ASSERT_NE(node, nullptr);
    EXPECT_EQ(node->GetFlags() & GSNode::kGameObjectFlag, GSNode::kGameObjectFlag);

    // An instance outside any context runs without a router.
    GSObject* loose = NewObject(test_, nullptr);
    // The call itself succeeds. The -1 is what the script returned for an unregistered Player, not
    // the failure sentinel.
    EXPECT_EQ(Call(loose, &context, "NewPlayer"), -1);
    delete loose;
    delete object;
}

TEST_F(ObjectInstructions, StaticInstancesAreMadeOncePerContext) {
    GSContext first;
    GSContext second;
    GSObject* a = NewObject(test_, &first);
    GSObject* b = NewObject(test_, &second);
    // Each context keeps one Stats instance across calls. The first context counts 1, 2, 3 around
    // the second context's call, which starts again at 1.
    EXPECT_EQ(Call(a, &first, "StaticNext"), 1);
    EXPECT_EQ(Call(a, &first, "StaticNext"), 2);
    EXPECT_EQ(Call(b, &second, "StaticNext"), 1);
    EXPECT_EQ(Call(a, &first, "StaticNext"), 3);
    delete a;
    delete b;
}

TEST_F(ObjectInstructions, AStaticClassThatCannotBeMadeGivesNull) {
    GSContext context;
    GSObject* object = NewObject(test_, &context);
    // Construction fails, Stats.Get is then called on null, and the whole call fails.
    EXPECT_EQ(Call(object, &context, "BrokenGet"), -999);
    const std::vector<std::string> lines = Printed();
    // The check matches each prefix anywhere in the printed lines, not in any fixed order.
    auto has = [&](const std::string& prefix) {
        for (const std::string& line : lines)
            if (line.rfind(prefix, 0) == 0)
                return true;
        return false;
    };
    EXPECT_TRUE(has("Thread Exception: ER_DivideByZero")) << testing::PrintToString(lines);
    EXPECT_TRUE(has("Could not construct static class Broken for context"));
    EXPECT_TRUE(has("Thread Exception: ER_NullReference"));
    delete object;
}

TEST_F(ObjectInstructions, AHandleOfAnotherContextIsStoredAsNull) {
    GSClass* base = library_->FindClass("Base");
    GSContext mine;
    GSContext theirs;
    GSObject* keeper = NewObject(test_, &mine);
    GSObject* foreign = NewObject(base, &theirs);
    GSObject* local = NewObject(base, &mine);
    const int held = 2;  // Test's first member cell
    std::uint32_t* cells = HandleCell(keeper->GetScriptData());

    // Keep takes over this added reference, so the creation reference alone remains afterwards.
    GSScriptInstance::AddRefHandle(foreign->GetScriptData());  // the argument's reference
    ASSERT_TRUE(GSClass::CallFunction(test_, HeaderOf(keeper), &mine, "$void@Test::Keep(Base)",
                                      foreign->GetScriptData()));
    // theirs is unshared, so the handle is stored as null, and the count returns to 1 once the
    // argument's reference is released.
    EXPECT_EQ(cells[held], 0u);
    EXPECT_EQ(HeaderOf(foreign)->count, 1);

    // Once the other context is shared, its handles may be stored. The count of 2 is the creator's
    // reference plus the held member's.
    theirs.SetShared(true);
    GSScriptInstance::AddRefHandle(foreign->GetScriptData());
    ASSERT_TRUE(GSClass::CallFunction(test_, HeaderOf(keeper), &mine, "$void@Test::Keep(Base)",
                                      foreign->GetScriptData()));
    EXPECT_EQ(cells[held], foreign->GetScriptData());
    EXPECT_EQ(HeaderOf(foreign)->count, 2);

    GSScriptInstance::AddRefHandle(local->GetScriptData());
    ASSERT_TRUE(GSClass::CallFunction(test_, HeaderOf(keeper), &mine, "$void@Test::Keep(Base)",
                                      local->GetScriptData()));
    EXPECT_EQ(cells[held], local->GetScriptData());
    // Storing local over held releases held's reference to foreign, which drops foreign back to
    // its creation reference.
    EXPECT_EQ(HeaderOf(foreign)->count, 1);
    delete keeper;
    delete foreign;
    delete local;
}

}  // namespace
}  // namespace runtime_test

namespace runtime_test {
namespace {

// Member operands come from the library: a cell outside the instance, a
// store over a view word or dispatch cell, or a plain store over a handle
// cell or reference load of another cell, fails instead of breaking it.
TEST_F(RuntimeTest, MemberCellsAreCheckedAgainstTheInstance) {
    // These are cells of BuildClasses' Derived instance. Cells 0 and 1 hold the own view word and
    // the dispatch index. Cell 4 starts the base view, with its dispatch at 5, its int at 6 and
    // its handle at 7. Cell 8 lies past the end.
    const struct {
        const char* name;
        std::uint8_t op;
        std::uint16_t cell;
        bool ok;
    } rows[] = {
        {"store own int", OP_StoreMeMember, 3, true},
        {"store base int", OP_StoreMeMember, 6, true},
        {"store view word", OP_StoreMeMember, 0, false},
        {"store dispatch", OP_StoreMeMember, 1, false},
        {"store base view", OP_StoreMeMember, 4, false},
        {"store past end", OP_StoreMeMember, 8, false},
        {"load view word", OP_PushMeMember, 0, true},
        {"load past end", OP_PushMeMember, 8, false},
        // Cell 7 is the base's handle: only the reference forms reach it.
        {"store int over a handle", OP_StoreMeMember, 7, false},
        {"load a handle as a reference", OP_PushMeMemberRef, 7, true},
        {"load an int as a reference", OP_PushMeMemberRef, 6, false},
    };
    for (const auto& row : rows) {
        // The cell operand is encoded little-endian. For example, cell 7 gives lo 7 and hi 0.
        const auto lo = static_cast<std::uint8_t>(row.cell);
        const auto hi = static_cast<std::uint8_t>(row.cell >> 8);
        // A store needs a value on the stack first, so OP_PushOne precedes it. A load is balanced
        // by a pop, and reference loads drop their reference with OP_PopRef.
        std::vector<std::uint8_t> code =
            row.op == OP_StoreMeMember
                ? std::vector<std::uint8_t>{OP_PushOne, row.op, lo, hi, OP_Return}
                : std::vector<std::uint8_t>{
                      row.op, lo, hi, row.op == OP_PushMeMemberRef ? OP_PopRef : OP_Pop, OP_Return};
        TestLibrary t = BuildClasses(code);
        // The pushed operand needs one more stack cell than the function was built with.
        t.derived->GetFunction(0)->cellsNeeded += 1;  // the one operand
        GSContext context;
        GSObject* object = NewObject(t.derived, &context);
        // Clearing first makes Printed()[0] this row's message rather than one from an earlier
        // row.
        Printed().clear();
        EXPECT_EQ(
            GSClass::CallFunction(t.derived, HeaderOf(object), &context, "$void@Derived::F()"),
            row.ok)
            << row.name;
        if (!row.ok) {
            ASSERT_FALSE(Printed().empty()) << row.name;
            EXPECT_EQ(Printed()[0].rfind("Thread Exception: ER_IllegalInstruction", 0), 0u)
                << row.name;
        }
        const std::uint32_t* cells = HandleCell(object->GetScriptData());
        // Whatever the row did, both view words stay intact. The base view word reads -4, the
        // distance from cell 4 back to the instance start.
        EXPECT_EQ(cells[0], 0u) << row.name;
        EXPECT_EQ(cells[4], static_cast<std::uint32_t>(-4)) << row.name;
        delete object;
    }
}

}  // namespace
}  // namespace runtime_test
