// Operand stacks and call frames: capacity checks and their messages,
// zeroed frames, returns, dumps and the context of the running code.
#include "runtime_fixture.h"
#include "script/runtime/script_string.h"

namespace runtime_test {
namespace {

// The fixture holds one library with class Frames, which carries the functions the tests push.
// SetFrame sizes each frame from its parameter and local counts.
class StackTest : public RuntimeTest {
protected:
    void SetUp() override {
        RuntimeTest::SetUp();
        t_ = BuildClasses();
        library_ = NewLibrary("frames.gs", 0x3333, 0x4444);
        owner_ = library_->AddClass("Frames");
    }

    // The parameter count includes me: the tests pass 1 for a function without arguments and 2 for
    // one taking an int.
    GSFunction& Function(const char* name, int parameters, int locals) {
        GSFunction& f = owner_->AddFunction(name);
        SetFrame(f, parameters, locals);
        return f;
    }

    // me for a frame: a new reference to object's instance.
    static void PushMe(GSStack& stack, GSObject* object) {
        // The stack cell owns one reference. PopFrame or Clear release it, and the count checks at
        // the end of each test depend on that.
        GSScriptInstance::AddRefHandle(object->GetScriptData());
        stack.PushValue(object->GetScriptData());
    }

    TestLibrary t_;
    GSLibrary* library_ = nullptr;
    GSClass* owner_ = nullptr;
};

TEST_F(StackTest, ACallThatNeedsExactlyTheFreeCellsFitsOneMoreOverflows) {
    GSContext context;
    GSObject* object = NewObject(t_.base, &context);
    GSStack stack;
    PushMe(stack, object);
    ASSERT_TRUE(stack.PushFrame(&Function("$void@Frames::Outer()", 1, 0), 0));
    PushMe(stack, object);
    // This counts the cells still free after me, the outer frame and a second me.
    const int free = GSStack::kCapacity - stack.UsedCells();
    // Fits needs exactly the free cells, which the assert checks, and tooBig needs one cell more.
    GSFunction& fits = Function("$void@Frames::Fits()", 1, free - 5);
    GSFunction& tooBig = Function("$void@Frames::TooBig()", 1, free - 4);
    ASSERT_EQ(fits.cellsNeeded, free);

    const int top = stack.GetTop();
    const int frame = stack.GetFrameRecord();
    // A refused push prints the overflow line and the function of the innermost frame. Top and the
    // frame record stay as they were.
    EXPECT_FALSE(stack.PushFrame(&tooBig, 7));
    EXPECT_EQ(Printed(),
              (std::vector<std::string>{"GSStack overflow...", "function $void@Frames::Outer()"}));
    EXPECT_EQ(stack.GetTop(), top);
    EXPECT_EQ(stack.GetFrameRecord(), frame);

    ASSERT_TRUE(stack.PushFrame(&fits, 7));
    // The last cell stays free for a result.
    EXPECT_EQ(stack.GetTop(), GSStack::kCapacity - 2);
    EXPECT_EQ(stack.CurrentFrame().GetFunction(), &fits);
    EXPECT_EQ(stack.CurrentFrame().GetPrevious(), frame);
    EXPECT_TRUE(stack.PopFrame());
    // PopFrame gives back the position that was passed to PushFrame, here 7.
    EXPECT_EQ(stack.GetPosition(), 7);
    // After the pop, top is one below its value before the push.
    EXPECT_EQ(stack.GetTop(), top - 1);  // me went with the frame
    stack.Clear();
    // After Clear only the object's own reference is left, so every me that was pushed has been
    // released.
    EXPECT_EQ(HeaderOf(object)->count, 1);
    delete object;
}

// Code that never pushes an operand needs no cell above its frame record.
TEST_F(StackTest, AFrameWithoutOperandCellsFits) {
    GSContext context;
    GSObject* object = NewObject(t_.base, &context);
    GSStack stack;
    PushMe(stack, object);
    GSFunction& f = Function("$void@Frames::Empty()", 1, 0);
    // A cellsNeeded equal to advance asks for no operand cell beyond the record.
    f.cellsNeeded = f.advance;
    ASSERT_TRUE(stack.PushFrame(&f, 0));
    EXPECT_EQ(stack.GetTop(), 4);  // me, then the record
    EXPECT_TRUE(stack.PopFrame());
    // The pop takes me with it, which leaves the stack empty at -1.
    EXPECT_EQ(stack.GetTop(), -1);
    delete object;
}

TEST_F(StackTest, NewFramesStartWithZeroedCells) {
    GSContext context;
    GSObject* object = NewObject(t_.base, &context);
    GSStack stack;
    // The cells are filled with a marker and then dropped by resetting top. That way, zeroed
    // locals show that PushFrame clears them rather than reusing old values.
    for (int i = 0; i < 40; ++i)
        stack.PushValue(0xDEADBEEF);
    stack.SetTop(-1);
    PushMe(stack, object);
    stack.PushValue(5);  // one argument
    GSFunction& f = Function("$void@Frames::Locals(int)", 2, 6);
    // Locals 2 and 3 are marked as handles, so popping the frame releases whatever they hold.
    f.handleVariables = {2, 3};
    ASSERT_TRUE(stack.PushFrame(&f, 0));
    GSStackFrame frame = stack.CurrentFrame();
    // The variables start at me in cell 0, then the argument in cell 1, then six zeroed locals in
    // cells 2 to 7, with the record at 8.
    EXPECT_EQ(frame.GetVariableBase(), 0);
    EXPECT_EQ(frame.Variable(0), object->GetScriptData());
    EXPECT_EQ(frame.Variable(1), 5u);
    for (int i = 2; i < 8; ++i)
        EXPECT_EQ(frame.Variable(i), 0u) << i;
    EXPECT_EQ(frame.Record(), 8);
    // The record takes cells 8 to 11, four cells, just as in the empty-frame test, where me in
    // cell 0 leaves top at 4.
    EXPECT_EQ(stack.GetTop(), 11);

    // A handle local is released with the frame.
    GSScriptInstance::AddRefHandle(object->GetScriptData());
    frame.Variable(3) = object->GetScriptData();
    // The count of 3 is made up of the object's own reference, me's reference and local 3's
    // reference.
    EXPECT_EQ(HeaderOf(object)->count, 3);
    EXPECT_TRUE(stack.PopFrame());
    // The pop releases both me and local 3.
    EXPECT_EQ(HeaderOf(object)->count, 1);
    EXPECT_EQ(stack.GetTop(), -1);
    delete object;
}

TEST_F(StackTest, ReturnValueNeedsTheResultJustAboveTheRecord) {
    GSContext context;
    GSObject* object = NewObject(t_.base, &context);
    GSStack stack;
    GSFunction& f = Function("$int@Frames::Value(int)", 2, 0);

    PushMe(stack, object);
    stack.PushValue(1);
    ASSERT_TRUE(stack.PushFrame(&f, 0));
    // ReturnValue(false) wants the result in the cell just above the record. With nothing pushed
    // it fails and prints the distance it found.
    EXPECT_FALSE(stack.ReturnValue(false));
    EXPECT_EQ(Printed(), std::vector<std::string>{"GSStack::ReturnValue> diff=3"});
    stack.Clear();

    PushMe(stack, object);
    stack.PushValue(1);
    ASSERT_TRUE(stack.PushFrame(&f, 0));
    stack.PushValue(99);
    EXPECT_TRUE(stack.ReturnValue(false));
    EXPECT_EQ(stack.GetTop(), 0);  // only the result, where me was
    EXPECT_EQ(stack.Cell(0), 99u);
    EXPECT_FALSE(stack.HasFrame());
    stack.Clear();

    PushMe(stack, object);
    stack.PushValue(1);
    ASSERT_TRUE(stack.PushFrame(&f, 0));
    // With true, no pushed result is needed, and cell 0, where me was, is left holding 0.
    EXPECT_TRUE(stack.ReturnValue(true));
    EXPECT_EQ(stack.Cell(0), 0u);
    stack.Clear();
    EXPECT_EQ(HeaderOf(object)->count, 1);
    delete object;
}

TEST_F(StackTest, DumpPrintsInnermostFirstAndFindContextWalksOutwards) {
    GSContext context;
    GSObject* object = NewObject(t_.base, &context);
    GSStack stack;
    // On an empty stack, Dump prints nothing and FindContext returns null.
    stack.Dump();
    EXPECT_TRUE(Printed().empty());
    EXPECT_EQ(stack.FindContext(), nullptr);

    GSFunction& outer = Function("$void@Frames::Outer()", 1, 0);
    outer.lines = {{0, 10}, {8, 12}};
    GSFunction& middle = Function("$void@Frames::Middle()", 1, 0);
    GSFunction& inner = Function("$void@Frames::Inner()", 1, 0);
    PushMe(stack, object);
    ASSERT_TRUE(stack.PushFrame(&outer, 0));
    EXPECT_EQ(stack.FindContext(), &context);
    // Middle and inner run on an unbound instance: the context comes from outer's me.
    GSScriptInstance::AddRefHandle(object->GetScriptData());
    GSObject* loose = NewObject(t_.base, &context);
    const GSHandle looseHandle = loose->GetScriptData();
    GSScriptInstance::AddRefHandle(looseHandle);
    // The object is deleted while its handle still holds references. That leaves an instance with
    // no object, so FindContext has to walk past inner and middle to reach outer's me.
    delete loose;
    stack.PushValue(looseHandle);
    // 9 is the position in outer that middle returns to.
    ASSERT_TRUE(stack.PushFrame(&middle, 9));
    GSScriptInstance::AddRefHandle(looseHandle);
    stack.PushValue(looseHandle);
    ASSERT_TRUE(stack.PushFrame(&inner, 3));
    EXPECT_EQ(stack.FindContext(), &context);

    Printed().clear();
    stack.Dump();
    EXPECT_EQ(Printed(), (std::vector<std::string>{"function $void@Frames::Inner(), line -1",
                                                   "function $void@Frames::Middle(), line -1",
                                                   "function $void@Frames::Outer(), line 12"}));
    // Clear pops every frame and releases the cells they held, the loose instance's references
    // included.
    stack.Clear();
    EXPECT_EQ(stack.GetTop(), -1);
    EXPECT_FALSE(stack.HasFrame());
    stack.Clear();  // an empty stack stays empty
    EXPECT_EQ(stack.GetTop(), -1);
    GSScriptInstance::ReleaseHandle(object->GetScriptData());
    delete object;
}

TEST_F(StackTest, PushFamily) {
    GSContext context;
    GSObject* object = NewObject(t_.derived, &context);
    auto* unbound = new GSObject;
    GSStack stack;
    // An object without script data, and a null object, both push as 0.
    stack.PushObjectAsAddRef(unbound, t_.base);
    EXPECT_EQ(stack.Pop(), 0u);
    stack.PushObjectAsAddRef(nullptr, nullptr);
    EXPECT_EQ(stack.Pop(), 0u);
    stack.PushObjectAsAddRef(object, t_.base);
    // Seen as t_.base, the derived object's handle is 4 above its own handle. The AddRef form also
    // takes a reference, which raises the count to 2.
    EXPECT_EQ(stack.Pop(), object->GetScriptData() + 4);
    EXPECT_EQ(HeaderOf(object)->count, 2);
    // These three push forms take no reference, so the count stays at 2 until the release below.
    stack.PushObjectAs(object, t_.base);
    EXPECT_EQ(stack.Pop(), object->GetScriptData() + 4);
    stack.PushHandleAs(object->GetScriptData(), t_.base);
    EXPECT_EQ(stack.Pop(), object->GetScriptData() + 4);
    stack.PushObject(object);
    EXPECT_EQ(stack.Pop(), object->GetScriptData());
    EXPECT_EQ(HeaderOf(object)->count, 2);
    GSScriptInstance::Release(HeaderOf(object));

    // PushPString makes a new string in the context. The popped handle carries that string's
    // reference and is released after the check.
    stack.PushPString(&context, Nimb::PString("loco"));
    const GSHandle text = stack.Pop();
    auto* s = dynamic_cast<GSString*>(GSScriptInstance::GetObject(text));
    ASSERT_NE(s, nullptr);
    EXPECT_STREQ(s->Text().Text(), "loco");
    GSScriptInstance::ReleaseHandle(text);
    delete unbound;
    delete object;
}

}  // namespace
}  // namespace runtime_test
