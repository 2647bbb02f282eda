// The script machine's natives: the built-in registrations, exact binding by
// class name and signature, and what a library linked too early keeps.
#include "runtime_fixture.h"
#include "script/runtime/script_string.h"

namespace runtime_test {
namespace {

TEST_F(RuntimeTest, InitRegistersTheBuiltInSignaturesInOrder) {
    const char* const expected[][2] = {
        {"GSObject", "$string@GSObject::GetGSClassName()"},
        {"GameObject", "$void@GameObject::SendMessage(GameObject,string,string)"},
        {"GameObject", "$void@GameObject::SendMessage(GameObject,string,string,GSObject)"},
        {"GameObject", "$void@GameObject::PostMessage(GameObject,string,string,float)"},
        {"GameObject", "$void@GameObject::PostMessage(GameObject,string,string,GSObject,float)"},
        {"GameObject", "$void@GameObject::ClearMessages(string,string)"},
        {"GameObject", "$void@GameObject::AddHandler(GameObject,string,string,string)"},
        {"GameObject", "$void@GameObject::Sniff(GameObject,string,string,bool)"},
        {"GameObject", "$void@GameObject::Sleep(float)"},
        {"GameObject", "$int@GameObject::GetId()"},
        {"GameObject", "$string@GameObject::GetName()"},
        {"GameObject", "$void@GameObject::Exception(string)"},
        {"Router", "$GameObject@Router::GetGameObject(int)"},
        {"Router", "$GameObject@Router::GetForeignGameObject(int)"},
        {"Router", "$GameObject@Router::GetGameObject(string)"},
        {"Router", "$void@Router::Info()"},
        {"Router", "$void@Router::PostMessage(int,int,string,string,float)"},
        {"Router", "$GameObject@Router::GetCurrentThreadGameObject()"},
        {"Math", "$float@Math::Rand(float,float)"},
        {"Math", "$int@Math::Rand(int,int)"},
        {"Math", "$float@Math::Sqrt(float)"},
        {"Str", "$void@Str::TrimLeft(string,string)"},
        {"Str", "$void@Str::TrimRight(string,string)"},
        {"Str", "$int@Str::ToInt(string)"},
        {"Str", "$float@Str::ToFloat(string)"},
        {"Str", "$void@Str::ToUpper(string)"},
        {"Str", "$void@Str::ToLower(string)"},
        {"Str", "$string[]@Str::Tokens(string,string)"},
        {"Str", "$int@Str::UnpackInt(string)"},
        {"Str", "$float@Str::UnpackFloat(string)"},
        {"Str", "$string@Str::UnpackString(string)"},
        {"Str", "$int@Str::Find(string,string,int)"},
    };
    GSMachine& machine = GSMachine::Get();
    // Init registers every built-in native that the table above lists, and the checks below read
    // its list straight after.
    machine.Init();
    const auto& natives = machine.Natives();
    // The size check comes first so that the loop can index expected safely; any extra or missing
    // registration fails here instead of as a mismatch further on.
    ASSERT_EQ(natives.size(), std::size(expected));
    for (std::size_t i = 0; i < natives.size(); ++i) {
        EXPECT_STREQ(natives[i]->ClassName().c_str(), expected[i][0]) << i;
        EXPECT_STREQ(natives[i]->Signature().c_str(), expected[i][1]) << i;
    }
    // Besides the natives, Init creates a static thread, and that thread carries exactly the
    // kStaticThread flag.
    ASSERT_NE(machine.GetStaticThread(), nullptr);
    EXPECT_EQ(machine.GetStaticThread()->GetFlags(), GSThread::kStaticThread);

    // Called without a frame, the game object and router natives fail like
    // a missing one.
    GSContext context;
    auto* object = new GSGameObject;
    GSStack stack;
    // Starting at 1 skips GSObject::GetGSClassName, and the loop stops at the first Math entry, so
    // it covers the GameObject and Router natives, indices 1 through 17 of the table.
    for (std::size_t i = 1; natives[i]->ClassName() != "Math"; ++i)
        EXPECT_FALSE(natives[i]->Call(object, &stack)) << expected[i][1];
    // A top of -1 means the stack is still empty, so none of the failing calls pushed a result.
    EXPECT_EQ(stack.GetTop(), -1);
    delete object;
}

TEST_F(RuntimeTest, GetGSClassNamePushesTheClassOfMe) {
    TestLibrary t = BuildClasses();
    GSContext context;
    // Making the context current lets nameOnTop check that the returned string was created in it.
    GSContext::SetCurrent(&context);
    GSObject* object = NewObject(t.derived, &context);
    GSNativeFunction* native =
        GSMachine::Get().FindNativeFunction("GSObject", "$string@GSObject::GetGSClassName()");
    ASSERT_NE(native, nullptr);

    // Pops the result handle and reads its text if it is a GSString, or "(none)" otherwise. It
    // also checks the string's context and releases the handle, so each call consumes exactly one
    // pushed result.
    auto nameOnTop = [](GSStack& stack) {
        const GSHandle h = stack.Pop();
        auto* s = dynamic_cast<GSString*>(GSScriptInstance::GetObject(h));
        std::string name = s ? s->Text().Text() : "(none)";
        EXPECT_EQ(GSScriptInstance::FromHandle(h)->GetContext(), GSContext::GetCurrent());
        GSScriptInstance::ReleaseHandle(h);
        return name;
    };
    GSStack stack;
    ASSERT_TRUE(native->Call(object, &stack));
    EXPECT_EQ(nameOnTop(stack), "void");  // no frame

    // The object's handle is referenced before it is pushed, so the value on the stack holds its
    // own count until Clear drops it.
    GSScriptInstance::AddRefHandle(object->GetScriptData());
    stack.PushValue(object->GetScriptData());
    // The frame's function belongs to Base, yet the native pushes "Derived". The name therefore
    // comes from the object pushed onto the stack, not from the class that declares the frame's
    // function.
    GSFunction& f = t.base->AddFunction("$string@Base::Name()");
    SetFrame(f, 1, 0);
    ASSERT_TRUE(stack.PushFrame(&f, 0));
    ASSERT_TRUE(native->Call(object, &stack));
    EXPECT_EQ(nameOnTop(stack), "Derived");
    // A null object fails even when a frame is present.
    EXPECT_FALSE(native->Call(nullptr, &stack));
    // Clear empties the frame and its value before the object is deleted.
    stack.Clear();
    delete object;
}

TEST_F(RuntimeTest, NativesBindExactlyByClassAndSignatureFirstRegistrationWins) {
    GSMachine& machine = GSMachine::Get();
    machine.Init();
    // This registration happens before any library links, and its pointer is the one later lookups
    // must return.
    auto* first = machine.AddNativeFunction(new GSPendingNativeFunction("Late", "$int@Late::Go()"));

    GSLibrary* early = NewLibrary("early.gs", 0x10, 0x20);
    GSClass* before = early->AddClass("Early");
    GSFunction& go = before->AddFunction("$int@Early::Go()", NF_Native);
    // Linking succeeds although no Early native exists yet; the native function just stays
    // unbound.
    ASSERT_TRUE(early->Link());
    EXPECT_EQ(go.native, nullptr);  // registered later

    // A second registration under the same class and signature yields a new object, but lookup
    // still finds the first.
    auto* second =
        machine.AddNativeFunction(new GSPendingNativeFunction("Late", "$int@Late::Go()"));
    auto* earlyNative =
        machine.AddNativeFunction(new GSPendingNativeFunction("Early", "$int@Early::Go()"));
    EXPECT_EQ(machine.FindNativeFunction("Late", "$int@Late::Go()"), first);
    EXPECT_NE(first, second);
    EXPECT_EQ(go.native, nullptr);  // a library linked before keeps its unbound function

    // This library links after all the registrations above, so each of its native functions binds
    // if an exact match exists.
    GSLibrary* lib = NewLibrary("natives.gs", 0x11, 0x22);
    GSClass* gameObject = lib->AddClass("GameObject");
    GSClass* loco = lib->AddClass("Loco");
    GSClass* late = lib->AddClass("Late");
    GSClass* again = lib->AddClass("Early");
    GSFunction& sleep = gameObject->AddFunction("$void@GameObject::Sleep(float)", NF_Native);
    // Binding looks up the class the function is added to. A GameObject signature added to Loco
    // finds nothing, and Loco::Sleep was never registered.
    GSFunction& borrowed = loco->AddFunction("$void@GameObject::Sleep(float)", NF_Native);
    GSFunction& own = loco->AddFunction("$void@Loco::Sleep(float)", NF_Native);
    GSFunction& lateGo = late->AddFunction("$int@Late::Go()", NF_Native);
    // Matching is case-sensitive and includes the return type, so these two differ from
    // "$int@Late::Go()" and stay unbound.
    GSFunction& wrongCase = late->AddFunction("$int@Late::go()", NF_Native);
    GSFunction& wrongReturn = late->AddFunction("$void@Late::Go()", NF_Native);
    GSFunction& earlyGo = again->AddFunction("$int@Early::Go()", NF_Native);
    ASSERT_TRUE(lib->Link());
    EXPECT_EQ(sleep.native,
              machine.FindNativeFunction("GameObject", "$void@GameObject::Sleep(float)"));
    EXPECT_NE(sleep.native, nullptr);
    EXPECT_EQ(borrowed.native, nullptr);  // declared in another class
    EXPECT_EQ(own.native, nullptr);
    EXPECT_EQ(lateGo.native, first);
    EXPECT_EQ(wrongCase.native, nullptr);
    EXPECT_EQ(wrongReturn.native, nullptr);
    // Linked after its registration, the Early function binds, unlike go in the early library.
    EXPECT_EQ(earlyGo.native, earlyNative);
}

TEST_F(RuntimeTest, LinkingReportsEveryMissingClassOrTheFirstMissingFunction) {
    GSLibrary* lib = NewLibrary("links.gs", 0x30, 0x40);
    lib->AddClass("Here");
    // One reference names a missing class through the library itself, and another names one with a
    // null library. Both are reported, while the reference to "Here" resolves.
    lib->AddClassReference(lib, "Gone");
    lib->AddClassReference(lib, "Here");
    lib->AddClassReference(nullptr, "Lost");
    // Linking checks every class reference before failing, and it prints one message per missing
    // class in reference order.
    EXPECT_FALSE(lib->Link());
    EXPECT_EQ(Printed(), (std::vector<std::string>{"GS Link error: Unable to find class 'Gone'",
                                                   "GS Link error: Unable to find class 'Lost'"}));

    Printed().clear();
    GSLibrary* other = NewLibrary("links2.gs", 0x31, 0x41);
    other->AddClass("Here")->AddFunction("$void@Here::F()");
    const int here = other->AddClassReference(other, "Here");
    // F exists, but G and H do not. Only G is reported, so function linking stops at its first
    // unresolved reference.
    other->AddFunctionReference(here, "$void@Here::F()", 0);
    other->AddFunctionReference(here, "$void@Here::G()", 1);
    other->AddFunctionReference(here, "$void@Here::H()", 2);
    EXPECT_FALSE(other->Link());
    EXPECT_EQ(Printed(),
              std::vector<std::string>{"GS Link error: Unable to link function '$void@Here::G()'"});
}

TEST_F(RuntimeTest, NativeKindsRefuseTheWrongObject) {
    struct Counter {
        // Pushes 1 when given a context and 2 when not, which shows whether the object supplied
        // one.
        static std::int32_t Count(GSContext* context, GSStack* stack) {
            stack->PushValue(context ? 1 : 2);
            return 0;
        }
    };
    GSCNativeFunction c("X", "$int@X::Count()", Counter::Count);
    struct Probe : GSGameObject {
        void Touch(GSStack* stack) { stack->PushValue(3); }
    };
    struct DerivedProbe : Probe {};
    GSCPPNativeFunction<Probe> member("Probe", "$void@Probe::Touch()", &Probe::Touch);
    GSCPPContextNativeFunction<GSContext> onContext("Router", "$void@Router::Probe()", nullptr);
    auto* plain = new GSObject;
    auto* gameObject = new GSGameObject;
    GSStack stack;
    // The C native refuses a null object. It accepts a plain GSObject, which supplies no context.
    EXPECT_FALSE(c.Call(nullptr, &stack));
    EXPECT_TRUE(c.Call(plain, &stack));
    EXPECT_EQ(stack.Pop(), 2u);  // the object has no context
    auto* probe = new Probe;
    // The member native needs the object to be a Probe, so a plain object and a bare GSGameObject
    // are both refused.
    EXPECT_FALSE(member.Call(plain, &stack));
    EXPECT_FALSE(member.Call(gameObject, &stack));
    EXPECT_TRUE(member.Call(probe, &stack));
    EXPECT_EQ(stack.Pop(), 3u);
    delete probe;
    auto* derived = new DerivedProbe;
    // A subclass of Probe is accepted and reaches Touch.
    EXPECT_TRUE(member.Call(derived, &stack));
    EXPECT_EQ(stack.Pop(), 3u);
    delete derived;
    // A string is no plain object: it has no context, and no member natives.
    GSContext context;
    auto* text = new GSString(&context, "x");
    // Although the string was built with a context, the C native still receives none and pushes 2.
    EXPECT_TRUE(c.Call(text, &stack));
    EXPECT_EQ(stack.Pop(), 2u);
    EXPECT_FALSE(member.Call(text, &stack));
    EXPECT_FALSE(member.Call(nullptr, &stack));
    // The context native refuses both the string and a plain object, so its null function pointer
    // is never reached.
    EXPECT_FALSE(onContext.Call(text, &stack));
    // The string is released through its script handle rather than deleted directly.
    GSScriptInstance::ReleaseHandle(text->GetScriptData());
    EXPECT_FALSE(onContext.Call(plain, &stack));
    delete plain;
    delete gameObject;
}

}  // namespace
}  // namespace runtime_test
