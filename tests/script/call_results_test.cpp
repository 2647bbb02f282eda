// Call results passed straight on, in compiled scripts: into calls, as the
// object of the next call, into array elements and as return values, from
// script and native callees; references come back to where they started.
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "runtime_fixture.h"
#include "script/compiler/compile_log.h"
#include "script/compiler/compiler_main.h"
#include "script/runtime/fused_code.h"
#include "script/runtime/include_paths.h"
#include "script/runtime/native.h"
#include "script/runtime/script_string.h"
#include "script/runtime/stack.h"
#include "script_source_generator.h"

namespace runtime_test {
namespace {

namespace fs = std::filesystem;

std::vector<std::string>& Out() {
    static std::vector<std::string> lines;
    return lines;
}

std::int32_t OutPrint(GSContext*, GSStack* stack) {
    const GSHandle h = stack->CurrentFrame().Variable(1);
    auto* s = h ? dynamic_cast<GSString*>(GSScriptInstance::GetObject(h)) : nullptr;
    Out().push_back(s ? s->Text().Text() : "<null>");
    return 0;
}

std::int32_t OutName(GSContext* context, GSStack* stack) {
    GSContext* current = GSContext::GetCurrent();
    stack->PushValue((new GSString(current ? current : context, "out"))->GetScriptData());
    return 0;
}

// Hands its object argument back with a reference of its own.
std::int32_t OutSame(GSContext*, GSStack* stack) {
    const GSHandle h = stack->CurrentFrame().Variable(1);
    GSScriptInstance::AddRefHandle(h);
    stack->PushValue(h);
    return 0;
}

void RegisterOut() {
    GSMachine& machine = GSMachine::Get();
    machine.AddNativeFunction(new GSCNativeFunction("Out", "$void@Out::Print(string)", OutPrint));
    machine.AddNativeFunction(new GSCNativeFunction("Out", "$string@Out::Name()", OutName));
    machine.AddNativeFunction(new GSCNativeFunction("Out", "$Box@Out::Same(Box)", OutSame));
}

class CallResults : public RuntimeTest {
protected:
    void SetUp() override {
        RuntimeTest::SetUp();
        Out().clear();
        dir_ = fs::temp_directory_path() / ("velmar-call-results-" + std::to_string(::getpid()));
        fs::remove_all(dir_);
        fs::create_directories(dir_);
        RegisterOut();
    }

    void TearDown() override {
        delete object_;
        delete context_;
        GSMachine::Get().Init();  // forgets every library and the test's natives
        GSCompiler::GetIncludePaths().DeleteAll();
        std::error_code ignored;
        fs::remove_all(dir_, ignored);
        RuntimeTest::TearDown();
    }

    // Compiles gs.gs and source (as m.gs, after the preamble), loads m.gsl and makes
    // an instance of Main; false with the log in a failure when any step
    // fails.
    bool Load(const std::string& source) {
        const std::string data = VELMAR_TEST_DATA "/script";
        GSCompiler::IncludePathList includes;
        includes.PushBack(new GSCompiler::IncludePath(data, Nimb::PString(), Nimb::PString()));
        std::ofstream(dir_ / "m.gs", std::ios::binary) << script_test::kPreamble << source;
        for (const std::string& file : {data + "/gs.gs", (dir_ / "m.gs").string()}) {
            GSCompiler::CompileLog log;
            const int errors = CompileScriptFile(file.c_str(), dir_.c_str(), includes, &log);
            std::string lines;
            while (const char* line = log.PopLine())
                lines += std::string(line) + "\n";
            EXPECT_EQ(errors, 0) << file << "\n" << lines;
            if (errors)
                return false;
        }
        std::uint32_t gs[2] = {0, 0};
        std::uint32_t ids[2] = {0, 0};
        EXPECT_TRUE(GSMachine::Get().AddLibrary(nullptr, dir_.c_str(), "gs.gsl", gs));
        EXPECT_TRUE(GSMachine::Get().AddLibrary(nullptr, dir_.c_str(), "m.gsl", ids));
        GSLibrary* library = GSMachine::Get().GetLibrary(ids[0], ids[1]);
        EXPECT_NE(library, nullptr) << testing::PrintToString(Printed());
        main_ = library ? library->FindClass("Main") : nullptr;
        if (!main_)
            return false;
        context_ = new GSContext;
        object_ = NewObject(main_, context_);
        return true;
    }

    bool Run(const char* signature) {
        GSContext::SetCurrent(context_);
        return GSClass::CallFunction(main_, HeaderOf(object_), context_, signature);
    }

    fs::path dir_;
    GSClass* main_ = nullptr;
    GSContext* context_ = nullptr;
    GSObject* object_ = nullptr;
};

TEST_F(CallResults, PassStraightOnAndGiveTheirReferencesBack) {
    ASSERT_TRUE(Load(R"(
class Main {
  string S() { return "x"; }
  void P(string t) { Out.Print(t); }
  string G(string t) { return "<" + t + ">"; }
  string H() { return "h"; }
  Box NewBox() { return new Box(); }
  string[] Words() { return Str.Tokens("a b c", ""); }
  int Count(string[] a) { return a.size(); }
  string Second(string[] a) { return a[1]; }
  string Passed() { return G(H()); }
  Box Kept() { return Out.Same(NewBox().Next()); }
  public void Run() {
    P(S());
    Out.Print(NewBox().Name());
    Out.Print(G(G(H())));
    Out.Print(NewBox().Next().Next().Name());
    Out.Print(Out.Same(NewBox()).Name());
    Out.Print(Out.Name());
    P(Second(Words()));
    P("n=" + Count(Str.Tokens("x y", "")));
    string[] v = new string[2];
    v[0] = S();
    v[1] = Out.Name();
    P(v[0] + v[1]);
    Box[] boxes = new Box[1];
    boxes[0] = Kept();
    P(boxes[0].Name());
    P(Passed());
    P(G(Str.UnpackString(Out.Name())));
  }
};
)"));
    // The first run makes the static instances; the second must give back
    // every reference it took.
    ASSERT_TRUE(Run("$void@Main::Run()")) << testing::PrintToString(Printed());
    const std::vector<std::string> expected = {"x", "box", "<<h>>", "box++", "box", "out",
                                               "b", "n=2", "xout",  "box+",  "<h>", "<out>"};
    EXPECT_EQ(Out(), expected);
    const std::size_t objects = GSObjectReference::LiveCount();
    const std::size_t cells = Nimb::GSContextHeap().LiveCount();
    ASSERT_TRUE(Run("$void@Main::Run()")) << testing::PrintToString(Printed());
    EXPECT_EQ(GSObjectReference::LiveCount(), objects);
    EXPECT_EQ(Nimb::GSContextHeap().LiveCount(), cells);
    EXPECT_EQ(Out().size(), 2 * expected.size());
}

// The issue's program: natives called with call results and strings
// changed in place, all in one statement.
TEST_F(CallResults, NativeResultsInOneLongConcatenationLoadAndRun) {
    ASSERT_TRUE(Load(R"(
class Main { public void Run() {
    string w = "  pad me "; string nums = "12 34";
    Str.ToUpper(w);
    Out.Print("[" + w + "] " + Str.UnpackInt(nums) + " [" + nums + "] " + Str.UnpackInt(nums) + " [" + nums + "] " + Str.UnpackInt(nums));
    Out.Print("find=" + Str.Find("hello world", "o", 5) + " " + Str.Find("abc", "c", 4) + " toint=" + Str.ToInt("42abc"));
} };
)"));
    ASSERT_TRUE(Run("$void@Main::Run()")) << testing::PrintToString(Printed());
    ASSERT_EQ(Out().size(), 2u);
    EXPECT_EQ(Out()[0], "[  PAD ME ] 12 [ 34] 34 [] 0");
    EXPECT_EQ(Out()[1], "find=7 -1 toint=42");
}

// Appending to a string held by one variable only may reuse its block; every
// other holder of the old text (another variable, a member, an element, a
// caller's argument, a native's copy of the text) keeps it.
TEST_F(CallResults, AppendsLeaveEveryOtherHolderItsText) {
    static std::vector<Nimb::String> kept;
    static std::uint32_t capacity = 0;
    struct Keeper {
        static std::int32_t Keep(GSContext*, GSStack* stack) {
            auto* s = dynamic_cast<GSString*>(
                GSScriptInstance::GetObject(stack->CurrentFrame().Variable(1)));
            kept.push_back(s ? s->Text() : Nimb::String());
            capacity = s ? s->Text().Capacity() : 0;
            return 0;
        }
    };
    GSMachine::Get().AddNativeFunction(
        new GSCNativeFunction("Keeper", "$void@Keeper::Keep(string)", Keeper::Keep));
    ASSERT_TRUE(Load(R"(
static class Keeper { public native void Keep(string s); };
class Main {
  string member;
  string[] held;
  string Tail(string s) { s = s + "!"; return s; }
  public void Run() {
    string s = "ab";
    string t = s;
    s = s + "c";
    Out.Print(t + "|" + s);
    string u = "k";
    Keeper.Keep(u);
    u = u + "x";
    u = u + "y";
    Out.Print(u);
    member = "m";
    string v = member;
    v = v + 1;
    held = new string[1];
    held[0] = v;
    v = v + 2;
    Out.Print(member + "|" + held[0] + "|" + v);
    string w = "ab";
    w = w + w;
    w = w + w;
    string x = "ab";
    x = x + "x" + x;
    string l = "l";
    string o = "o";
    o = l + o;
    Out.Print(w + "|" + x + "|" + l + o);
    string p = "p";
    string q = Tail(p);
    Out.Print(p + "|" + q + "|" + Tail("r"));
    string r = "";
    int i;
    for (i = 0; i < 5; i++) r = r + i + ",";
    string y = "y";
    string z = y;
    for (i = 0; i < 3; i++) y = y + i;
    z[0] = 'Z';
    y[0] = 'Y';
    Out.Print(r + "|" + y + "|" + z);
    string n;
    n = n + "a";
    n = n + n + "b";
    Out.Print(n);
    string big = "";
    for (i = 0; i < 3000; i++) big = big + i + ".";
    Out.Print(big);
    Keeper.Keep(big);
  }
};
)"));
    ASSERT_TRUE(Run("$void@Main::Run()")) << testing::PrintToString(Printed());
    std::string big;
    for (int i = 0; i < 3000; ++i)
        big += std::to_string(i) + ".";
    const std::vector<std::string> expected = {
        "ab|abc", "kxy", "m|m1|m12", "abababab|abxab|llo", "p|p!|r!", "0,1,2,3,4,|Y012|Z", "aab"};
    ASSERT_EQ(Out().size(), expected.size() + 1);
    EXPECT_EQ(std::vector<std::string>(Out().begin(), Out().end() - 1), expected);
    EXPECT_EQ(Out().back().size(), big.size());
    EXPECT_TRUE(Out().back() == big);
    ASSERT_EQ(kept.size(), 2u);
    EXPECT_STREQ(kept[0].Text(), "k");
    EXPECT_TRUE(big == kept[1].Text());
    // The long string grew in place, with room to spare.
    EXPECT_GT(capacity, Nimb::AnsiString::CapacityFor(static_cast<std::uint32_t>(big.size())));
    kept.clear();
}

// Every use of a constant string gives a string of the constant's text that
// nothing else holds: a store into one, or a native's change of it, never
// reaches a later use, in this run or in a nested run of a context that ends
// before it.
TEST_F(CallResults, EveryUseOfAConstantIsANewString) {
    static GSClass* cls = nullptr;
    struct Nest {
        static std::int32_t Run(GSContext*, GSStack*) {
            auto* context = new GSContext;
            GSObject* object = NewObject(cls, context);
            EXPECT_TRUE(
                GSClass::CallFunction(cls, HeaderOf(object), context, "$void@Main::Inner()"));
            delete object;
            delete context;
            return 0;
        }
    };
    GSMachine::Get().AddNativeFunction(
        new GSCNativeFunction("Nest", "$void@Nest::Run()", Nest::Run));
    ASSERT_TRUE(Load(R"(
static class Nest { public native void Run(); };
class Main {
  string Up(string s) { Str.ToUpper(s); return s; }
  string Same(string s) { return s; }
  string held;
  public void Inner() {
    Up("mid");
    Out.Print("mid" + Up("low") + "low");
    Out.Print("inner");
  }
  public void Show() { Out.Print(held); }
  public void Run() {
    int i;
    for (i = 0; i < 2; i++) {
      string s = "abc";
      Out.Print(s);
      s[0] = 'X';
      Up("mid");
      Out.Print("mid" + Up("low") + "low");
    }
    string a = "q";
    string b = "q";
    a[0] = 'r';
    string c = Same("w");
    string d = Same("w");
    c[1] = 'v';
    Out.Print(a + b + c + d);
    Nest.Run();
    held = "inner";
    Up("mid");
    Out.Print("mid" + Up("low") + "low");
  }
};
)"));
    cls = main_;
    ASSERT_TRUE(Run("$void@Main::Run()")) << testing::PrintToString(Printed());
    ASSERT_TRUE(Run("$void@Main::Show()")) << testing::PrintToString(Printed());
    const std::vector<std::string> expected = {"abc",       "midLOWlow", "abc",
                                               "midLOWlow", "rqwvw",     "midLOWlow",
                                               "inner",     "midLOWlow", "inner"};
    EXPECT_EQ(Out(), expected);
}

// A failing call names its own line, not the function's first.
std::int32_t KindOne(GSContext*, GSStack* stack) {
    stack->PushValue(1);
    return 0;
}

std::int32_t KindTen(GSContext*, GSStack* stack) {
    stack->PushValue(10);
    return 0;
}

// One native call on `me` in a base class's loop meets objects of the base,
// of a class that overrides the native, of one that inherits it and of one
// that overrides it with script code, in turns: each call runs the function
// of its own object's class, and the script override is still refused.
TEST_F(CallResults, ANativeCallOnMeFollowsTheClassOfEachObject) {
    GSMachine& machine = GSMachine::Get();
    machine.AddNativeFunction(new GSCNativeFunction("Shape", "$int@Shape::Kind()", KindOne));
    machine.AddNativeFunction(new GSCNativeFunction("Square", "$int@Square::Kind()", KindTen));
    ASSERT_TRUE(Load(R"(
class Shape {
  public native int Kind();
  public int Sum(int n) {
    int s = 0;
    int i;
    for (i = 0; i < n; i++) s = s + Kind();
    return s;
  }
};
class Square isclass Shape { public native int Kind(); };
class Circle isclass Shape {};
class Oval isclass Shape { public int Kind() { return 100; } };
class Main {
  public void Run() {
    Shape shape = new Shape();
    Shape square = new Square();
    Shape circle = new Circle();
    Out.Print("" + shape.Sum(3) + "|" + square.Sum(3) + "|" + circle.Sum(2) + "|" +
              shape.Sum(1) + "|" + square.Sum(2) + "|" + circle.Sum(1));
  }
  public void Odd() {
    Shape shape = new Shape();
    Out.Print("" + shape.Sum(2));
    Shape oval = new Oval();
    Out.Print("" + oval.Sum(1));
  }
};
)"));
    const GSClass* shape = main_->GetLibrary()->FindClass("Shape");
    ASSERT_NE(shape, nullptr);
    const GSFunction* sum = shape->GetFunction(shape->FindFunctionIndex("$int@Shape::Sum(int)"));
    ASSERT_EQ(std::count(sum->code.begin(), sum->code.end(), FOP_CallNativeOnMe), 1);
    ASSERT_TRUE(Run("$void@Main::Run()"));
    EXPECT_EQ(Out(), (std::vector<std::string>{"3|30|2|1|20|1"}));
    Out().clear();
    EXPECT_FALSE(Run("$void@Main::Odd()"));
    EXPECT_EQ(Out(), (std::vector<std::string>{"2"}));
    ASSERT_FALSE(Printed().empty());
    EXPECT_EQ(Printed()[0].rfind("Thread Exception: ER_NativeCallError", 0), 0u) << Printed()[0];
}

TEST_F(CallResults, AFailedCallNamesItsLine) {
    ASSERT_TRUE(
        Load("class Main {\n"
             "  string S() { return \"x\"; }\n"
             "  public void Run() {\n"
             "    Box b;\n"
             "    Out.Print(S());\n"
             "    Out.Print(b.Name());\n"
             "  }\n"
             "};\n"));
    EXPECT_FALSE(Run("$void@Main::Run()"));
    ASSERT_FALSE(Printed().empty());
    EXPECT_EQ(Printed()[0].rfind("Thread Exception: ER_NullReference, line 17, file ", 0), 0u)
        << Printed()[0];
    EXPECT_EQ(Out(), std::vector<std::string>{"x"});
}

// A void call (script or native, run or not) earlier in a function leaves
// the calls after it their results: a call result passed as a handle with
// more arguments after it, used as the object of a call, stored into an
// array or returned. Each case is a method of Main; all load as one library.
TEST_F(CallResults, CallsAfterAVoidCallKeepTheirResults) {
    const struct {
        const char* name;
        const char* body;
        std::vector<std::string> printed;
    } cases[] = {
        {"TwoStatements",
         "int x = H(1, Make(), G()); Out.Print(x);\n"
         "x = H(2, Make(), G()); Out.Print(x);",
         {"4", "5"}},
        {"ScriptVoidFirst", "V(); int r = G() + new K0().Self().Val(1); Out.Print(r);", {"6"}},
        {"NativeVoidFirst",
         "Out.Print(\"L\"); int r = G() + new K0().Self().Val(1); Out.Print(r);",
         {"L", "6"}},
        {"VoidInAnUntakenBranch",
         "if (G() > 5) { V(); } Out.Print(H(1, Make(), G()));\n"
         "Out.Print(G() + Make().Self().Val(2));",
         {"4", "9"}},
        {"VoidInALoop",
         "int i; for (i = 0; i < 3; i++) { Out.Print(H(i, Make(), G())); V(); }\n"
         "while (i < 5) { Out.Print(G() + Make().Self().Val(i)); i++; }",
         {"3", "4", "5", "12", "15"}},
        {"VoidInASwitch",
         "int i; for (i = 0; i < 3; i++) {\n"
         "  switch (i) { case 0: V(); break; case 1: Out.Print(\"one\"); break;"
         " default: i = i + H(0, Make(), 0); break; }\n"
         "  Out.Print(H(i, Make(), G()) + Make().Self().Val(i)); }",
         {"3", "one", "7", "11"}},
        {"SeveralVoidsInARow",
         "V(); V(); Out.Print(\"a\"); V(); Out.Print(\"b\");\n"
         "Out.Print(H(1, Make(), G()) + G() + new K0().Self().Val(2));",
         {"a", "b", "13"}},
        {"NestedResultsAsHandleArguments",
         "V(); Out.Print(Pass(Pass(Make(), G()), H(1, Pass(Make(), 1), G())).Val(1));\n"
         "Out.Print(Both(Make(), Pass(Make().Self(), G()), G()));",
         {"3", "5"}},
        {"ResultsAsTheObjectOfACall",
         "Out.Print(\"x\"); Out.Print(Make().Self().Twice(Make().Self(), G()));\n"
         "V(); Out.Print(Pass(Make(), G()).Self().Val(G()));",
         {"x", "6", "9"}},
        {"ResultsStoredIntoAnArray",
         "V(); K0[] ks = new K0[2]; ks[1] = Pass(Make(), G()); ks[0] = Make().Self();\n"
         "Out.Print(ks[1].Val(2) + ks[0].Val(G()));",
         {"15"}},
        {"ResultsReturned", "Out.Print(Back().Val(1)); Out.Print(Sum());", {"3", "s", "6"}},
    };
    std::string source = R"(
class K0 {
  public int Val(int x) { return x * 3; }
  public K0 Self() { return me; }
  public int Twice(K0 k, int n) { return n * 2; }
};
class Main {
  int G() { return 3; }
  K0 Make() { return new K0(); }
  int H(int a, K0 b, int c) { return a + c; }
  int Both(K0 a, K0 b, int c) { return c + 2; }
  K0 Pass(K0 k, int n) { return k; }
  void V() { }
  K0 Back() { V(); return Pass(Make(), G()); }
  int Sum() { Out.Print("s"); return G() + Make().Val(1); }
)";
    for (const auto& c : cases)
        source += std::string("  public void ") + c.name + "() {\n" + c.body + "\n  }\n";
    // Arguments nested 25 deep take more than 64 operand cells, whose depths
    // the verifier follows one by one instead of as bits.
    std::string deep = "G()";
    for (int i = 0; i < 25; ++i)
        deep = "H(1, Make(), " + deep + ")";
    source += "  public void Deep() {\nV(); Out.Print(" + deep + "); V(); Out.Print(" + deep +
              ");\n  }\n};\n";
    ASSERT_TRUE(Load(source));
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Out().clear();
        Printed().clear();
        EXPECT_TRUE(Run(("$void@Main::" + std::string(c.name) + "()").c_str()))
            << testing::PrintToString(Printed());
        EXPECT_EQ(Out(), c.printed);
    }
    Out().clear();
    EXPECT_TRUE(Run("$void@Main::Deep()")) << testing::PrintToString(Printed());
    EXPECT_EQ(Out(), (std::vector<std::string>{"28", "28"}));
}

// Generated functions with void calls before calls that take call results,
// with branches, loops and switches or as straight code, load and run to
// their end.
TEST_F(CallResults, GeneratedFunctionsWithVoidCallsLoadAndRun) {
    for (const bool branches : {false, true}) {
        for (std::uint32_t seed : {1u, 2u, 3u}) {
            SCOPED_TRACE(testing::Message() << "seed " << seed << (branches ? ", branches" : ""));
            ASSERT_TRUE(Load(script_test::MixedCallsScript(300, seed, "Main", branches)));
            ASSERT_TRUE(Run("$void@Main::Run()")) << testing::PrintToString(Printed());
            ASSERT_FALSE(Out().empty());
            EXPECT_EQ(Out().back().rfind("end ", 0), 0u) << Out().back();
            delete object_;
            delete context_;
            object_ = nullptr;
            context_ = nullptr;
            GSMachine::Get().Init();
            RegisterOut();
            Out().clear();
        }
    }
}

// Generated functions of every size load and run: the verifier's work
// grows with the code, not with its paths.
TEST_F(CallResults, GeneratedFunctionsOfEverySizeLoadAndRun) {
    for (int statements : {50, 500, 5000}) {
        SCOPED_TRACE(statements);
        const std::string source = script_test::GeneratedScript(statements, 54u + statements);
        ASSERT_TRUE(Load(source));
        ASSERT_TRUE(Run("$void@Main::Run()")) << testing::PrintToString(Printed());
        EXPECT_FALSE(Out().empty());
        delete object_;
        delete context_;
        object_ = nullptr;
        context_ = nullptr;
        GSMachine::Get().Init();
        RegisterOut();
        Out().clear();
    }
}

}  // namespace
}  // namespace runtime_test
