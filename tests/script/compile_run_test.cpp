// Scripts the whole way: compiled to a library file, registered, loaded,
// verified and linked by the machine, then run. The writer and the loader
// were written apart from the same file format, so this is where they meet.
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <string>

#include "runtime_fixture.h"
#include "script/compiler/compile_log.h"
#include "script/compiler/compiler_main.h"
#include "script/runtime/include_paths.h"

namespace runtime_test {
namespace {

namespace fs = std::filesystem;

// Each test gets its own folder named after the process id, so separate test processes never share
// files. TearDown resets the machine and the include paths so that no library and no include
// location carries over into the next test.
class CompileAndRun : public RuntimeTest {
protected:
    void SetUp() override {
        RuntimeTest::SetUp();
        dir_ = fs::temp_directory_path() / ("velmar-compile-run-" + std::to_string(::getpid()));
        // Removing the folder first clears anything an earlier run with the same process id left
        // behind, so an old .gsl cannot be loaded in place of the one this test compiles.
        fs::remove_all(dir_);
        fs::create_directories(dir_);
    }
    void TearDown() override {
        GSMachine::Get().Init();  // forgets every library
        // The include paths are global to the compiler, so clearing them keeps a later test from
        // searching this test's folder.
        GSCompiler::GetIncludePaths().DeleteAll();
        std::error_code ignored;
        // The error_code overload keeps a failed removal from throwing out of TearDown, so
        // RuntimeTest::TearDown still runs.
        fs::remove_all(dir_, ignored);
        RuntimeTest::TearDown();
    }

    // Compiles source as name.gs and loads name.gsl; null (with the compile
    // log in the failure message) when either step fails.
    GSLibrary* CompileAndLoad(const std::string& name, const std::string& source) {
        // Binary mode keeps the source's "\n" endings unchanged. The temporary stream closes at
        // the end of this statement, before the compiler reads the file.
        std::ofstream(dir_ / (name + ".gs"), std::ios::binary) << source;
        GSCompiler::CompileLog log;
        GSCompiler::IncludePathList none;
        // No output name and no include locations are given; the library is then loaded below from
        // dir_ as name.gsl.
        const int errors = CompileScriptFile((dir_ / (name + ".gs")).c_str(), nullptr, none, &log);
        // Every log line is drained into one string so that a failed compile shows its messages in
        // the EXPECT failure.
        std::string lines;
        while (const char* line = log.PopLine())
            lines += std::string(line) + "\n";
        EXPECT_EQ(errors, 0) << lines;
        // AddLibrary fills both ids, and GetLibrary needs the same pair to find the loaded library
        // again.
        std::uint32_t ids[2] = {0, 0};
        // A compile with errors returns null before AddLibrary is called, so nothing is loaded
        // from a failed compile.
        if (errors != 0 ||
            !GSMachine::Get().AddLibrary(nullptr, dir_.c_str(), (name + ".gsl").c_str(), ids))
            return nullptr;
        return GSMachine::Get().GetLibrary(ids[0], ids[1]);
    }

    // One expected call: the full signature string that CallFunction resolves, and the int result
    // the call must give.
    struct IntCall {
        const char* signature;
        std::uint32_t expected;
    };
    // Calls each int function on a new Probe of the library and checks its
    // result; with liveKept, also that no call changes the live-object count.
    void ExpectProbeResults(GSLibrary* library, std::initializer_list<IntCall> calls,
                            bool liveKept) {
        // An ASSERT here returns only from this helper, but the calling test is still marked
        // failed. The runtime's Printed() output is attached to explain a failed load.
        ASSERT_NE(library, nullptr) << testing::PrintToString(Printed());
        GSClass* probe = library->FindClass("Probe");
        ASSERT_NE(probe, nullptr);
        // All calls share this one context and one Probe object, so anything a call leaves in
        // Probe's members, such as MeMember's mine, is still there for the calls after it.
        GSContext context;
        GSObject* object = NewObject(probe, &context);
        ASSERT_NE(object, nullptr) << testing::PrintToString(Printed());
        // The count is taken after the Probe exists, so the Probe is part of the baseline and only
        // objects that the calls leave alive can change it.
        const std::size_t live = GSObjectReference::LiveCount();
        for (const IntCall& c : calls) {
            // SCOPED_TRACE names the signature in any failure raised during this iteration.
            SCOPED_TRACE(c.signature);
            // The result is reset to 0 on each pass, so a call that writes nothing cannot pass by
            // reusing the previous call's value.
            std::uint32_t result = 0;
            ASSERT_TRUE(
                GSClass::CallFunction(probe, HeaderOf(object), &context, c.signature, &result))
                << testing::PrintToString(Printed());
            EXPECT_EQ(result, c.expected);
            if (liveKept) {
                EXPECT_EQ(GSObjectReference::LiveCount(), live);
            }
        }
        delete object;
    }

    fs::path dir_;
};

// Sum(10) on a Counter adds 1 through 10 by calling Add each time, which gives 55.
TEST_F(CompileAndRun, LoopsCallsAndDerivedClassesRunAsCompiled) {
    GSLibrary* library = CompileAndLoad("counter",
                                        "class Counter {\n"
                                        "  int Add(int a, int b) { return a + b; }\n"
                                        "  int Sum(int n) {\n"
                                        "    int s = 0;\n"
                                        "    int i;\n"
                                        "    for (i = 1; i <= n; i++) s = Add(s, i);\n"
                                        "    return s;\n"
                                        "  }\n"
                                        "};\n"
                                        "class Double isclass Counter {\n"
                                        "  int Add(int a, int b) { return a + 2 * b; }\n"
                                        "};\n");
    ASSERT_NE(library, nullptr);
    GSClass* counter = library->FindClass("Counter");
    GSClass* twice = library->FindClass("Double");
    ASSERT_TRUE(counter && twice);
    // IsA is asked by the base's name, so this checks that the library records Double's base as
    // Counter.
    EXPECT_TRUE(twice->IsA("Counter"));

    GSContext context;
    GSObject* plain = NewObject(counter, &context);
    GSObject* derived = NewObject(twice, &context);
    std::uint32_t result = 0;
    // The trailing 10u is passed as Sum's n, and the function's int result is written to result.
    ASSERT_TRUE(GSClass::CallFunction(counter, HeaderOf(plain), &context, "$int@Counter::Sum(int)",
                                      &result, 10u))
        << testing::PrintToString(Printed());
    EXPECT_EQ(result, 55u);
    // The override is reached through the dispatch table the writer laid out.
    ASSERT_TRUE(GSClass::CallFunction(counter, HeaderOf(derived), &context,
                                      "$int@Counter::Sum(int)", &result, 10u));
    // Double's Add(a, b) is a + 2b, so each step adds 2i and Sum(10) gives 2 × 55 = 110, even
    // though the call names Counter's Sum.
    EXPECT_EQ(result, 110u);
    delete plain;
    delete derived;
}

// Calls of functions with and without results, as statements and inside
// expressions, and through "inherited": the machine checks every return
// against the depths the verifier found safe, and compiled code always
// meets them.
TEST_F(CompileAndRun, CallsWithAndWithoutResultsRunAsCompiled) {
    // Run mixes void calls, calls whose result is dropped, nested calls, continue and switch, so
    // that every kind of return leaves the stack depth the verifier expects.
    GSLibrary* library = CompileAndLoad("calls",
                                        "class Calc {\n"
                                        "  void Nothing(int x) { }\n"
                                        "  int Twice(int x) { return x * 2; }\n"
                                        "  int Add(int a, int b) { return a + b; }\n"
                                        "  int Run(int n) {\n"
                                        "    int s = 0, i;\n"
                                        "    for (i = 0; i < n; i++) {\n"
                                        "      Nothing(i);\n"
                                        "      Twice(i);\n"
                                        "      s = Add(s, Twice(Add(i, 1)));\n"
                                        "      Nothing(s);\n"
                                        "      if (i == 2) continue;\n"
                                        "      s = s + Twice(1);\n"
                                        "    }\n"
                                        "    switch (s) { case 0: return -1; default: break; }\n"
                                        "    return s;\n"
                                        "  }\n"
                                        "};\n"
                                        "class Odd isclass Calc {\n"
                                        "  int Twice(int x) { return inherited(x) + 1; }\n"
                                        "};\n");
    ASSERT_NE(library, nullptr) << testing::PrintToString(Printed());
    GSClass* calc = library->FindClass("Calc");
    GSClass* odd = library->FindClass("Odd");
    ASSERT_TRUE(calc && odd);
    GSContext context;
    GSObject* plain = NewObject(calc, &context);
    GSObject* derived = NewObject(odd, &context);
    std::uint32_t result = 0;
    ASSERT_TRUE(
        GSClass::CallFunction(calc, HeaderOf(plain), &context, "$int@Calc::Run(int)", &result, 4u))
        << testing::PrintToString(Printed());
    // On a Calc, Run(4) adds Twice(i+1) = 2(i+1) on each pass, plus Twice(1) = 2 except when i is
    // 2: (2+2) + (4+2) + 6 + (8+2) = 26.
    EXPECT_EQ(result, 26u);
    ASSERT_TRUE(GSClass::CallFunction(calc, HeaderOf(derived), &context, "$int@Calc::Run(int)",
                                      &result, 4u))
        << testing::PrintToString(Printed());
    // Odd's Twice(x) is inherited(x) + 1 = 2x + 1: (3+3) + (5+3) + 7 + (9+3) = 33. That is not 0,
    // so the switch falls to return s.
    EXPECT_EQ(result, 33u);
    delete plain;
    delete derived;
}

// A derived object that meets a base type, wherever it meets it, is seen
// through the base's view: the base's member cells are counted from there.
TEST_F(CompileAndRun, DerivedObjectsMeetBaseTypesThroughTheBaseView) {
    // Every Probe function except Middling and Virtual reads Base's a from a Derived that reached
    // a Base-typed place (a local, an assignment, an argument, a return value, a member, an array
    // element), so each must give 5.
    GSLibrary* library = CompileAndLoad(
        "upcast",
        "class Base { public int a = 5; public int Get() { return a; } };\n"
        "class Middle isclass Base { public int m = 6; };\n"
        "class Derived isclass Middle {\n"
        "  public int b = 7; public int Get() { return b; }\n"
        "};\n"
        "class Holder { public Base held; };\n"
        "class Probe {\n"
        "  Base mine;\n"
        "  int Read(Base x) { return x.a; }\n"
        "  Base Up(Derived d) { return cast<Base>(d); }\n"
        "  int Declared() { Derived d = new Derived(); Base x = d; return x.a; }\n"
        "  int Assigned() { Base x; x = new Derived(); return x.a; }\n"
        "  int Argument() { return Read(new Derived()); }\n"
        "  int Returned() { return Up(new Derived()).a; }\n"
        "  int Member() { Holder h = new Holder(); h.held = new Derived(); return h.held.a; }\n"
        "  int MeMember() { mine = new Derived(); return mine.a; }\n"
        "  int Element() { Base[] v = new Base[2]; v[1] = new Derived(); return v[1].a; }\n"
        "  int Middling() { Middle x = new Derived(); return x.a * 10 + x.m; }\n"
        "  int Virtual() { Base x = new Derived(); return x.Get() * 10 + x.a; }\n"
        "  int Compared() { Derived d = new Derived(); Base x = d; if (x == d and d == x) return "
        "5; return 0; }\n"
        "};\n");
    // Middling reads a = 5 and m = 6 through Middle, giving 5 × 10 + 6 = 56. Virtual calls Get,
    // which dispatches to Derived's b = 7, giving 7 × 10 + 5 = 75. With false, the live-object
    // count is not checked.
    ExpectProbeResults(library,
                       {
                           {"$int@Probe::Declared()", 5u},
                           {"$int@Probe::Assigned()", 5u},
                           {"$int@Probe::Argument()", 5u},
                           {"$int@Probe::Returned()", 5u},
                           {"$int@Probe::Member()", 5u},
                           {"$int@Probe::MeMember()", 5u},
                           {"$int@Probe::Element()", 5u},
                           {"$int@Probe::Middling()", 56u},
                           {"$int@Probe::Virtual()", 75u},
                           {"$int@Probe::Compared()", 5u},
                       },
                       false);
}

// An array of a derived class seen as an array of its base: each element is
// read through the view of the type that reads it, whichever view it was
// stored with and through whichever array.
TEST_F(CompileAndRun, ElementsOfADerivedArrayMeetTheBaseTypeThroughTheBaseView) {
    // Two returns a Derived array whose elements have a = 5 and b = 7. Each Probe function then
    // reads or writes them through a Base[] view, a Derived[] view or both.
    GSLibrary* library = CompileAndLoad(
        "arrays",
        "class Base { public int a = 5; public int Get() { return a; } };\n"
        "class Derived isclass Base {\n"
        "  public int b = 7; public int Get() { return b * 10 + a; }\n"
        "};\n"
        "class Probe {\n"
        "  Derived[] Two() { Derived[] d = new Derived[2]; d[0] = new Derived(); d[1] = new "
        "Derived(); return d; }\n"
        "  int Read() { Base[] v = Two(); return v[1].a; }\n"
        "  int Virtual() { Base[] v = Two(); return v[0].Get(); }\n"
        "  int Write() { Derived[] d = Two(); Base[] v = d; v[0].a = 9; return d[0].a * 10 + "
        "d[0].b; }\n"
        "  int Store() { Derived[] d = new Derived[1]; Base[] v = d; v[0] = new Derived(); "
        "d[0].b = 8; return d[0].Get() * 10 + v[0].a; }\n"
        "  int Held() { Derived[] d = Two(); Base[] v = d; Base x = v[1]; x.a = 3; return x.Get() "
        "* 10 + d[1].a; }\n"
        "  int Pass(Base x) { return x.a * 100; }\n"
        "  int Member() { Derived[] d = Two(); Base[] v = d; return Pass(v[0]) + v[0].Get(); }\n"
        "};\n");
    // Write sets a to 9 through v and reads it through d: 9 × 10 + 7 = 97. Store sets b to 8, so
    // Get gives 85, and 85 × 10 + 5 = 855. Held sets a to 3, so Get gives 73, and 730 + 3 = 733.
    // Member gives 500 + 75 = 575. With true, no call may change the live-object count.
    ExpectProbeResults(library,
                       {
                           {"$int@Probe::Read()", 5u},
                           {"$int@Probe::Virtual()", 75u},
                           {"$int@Probe::Write()", 97u},
                           {"$int@Probe::Store()", 855u},
                           {"$int@Probe::Held()", 733u},
                           {"$int@Probe::Member()", 575u},
                       },
                       true);
}

// Every script fixture the compiler accepts gives a library the loader's
// verifier accepts: the compiler's code must never be refused.
TEST_F(CompileAndRun, CompiledFixturesLoad) {
    // Counts the fixtures that compiled without errors. The check at the end ensures the test
    // cannot pass while loading none.
    int compiled = 0;
    for (const char* folder : {"fuzz/fuzz_gsl", "fuzz/fuzz_script_parser"}) {
        // Only the .gs files in each fixture folder under the test data root are tried.
        for (const auto& entry : fs::directory_iterator(fs::path(VELMAR_TEST_DATA) / folder)) {
            if (entry.path().extension() != ".gs")
                continue;
            const std::string name = entry.path().stem().string();
            // Copying into dir_ keeps the compiled .gsl out of the data folder. overwrite_existing
            // allows a name in the second folder to repeat one from the first.
            fs::copy_file(entry.path(), dir_ / (name + ".gs"),
                          fs::copy_options::overwrite_existing);
            GSCompiler::CompileLog log;
            GSCompiler::IncludePathList none;
            if (CompileScriptFile((dir_ / (name + ".gs")).c_str(), nullptr, none, &log) != 0)
                continue;  // a fixture of the compiler's own errors
            ++compiled;
            std::uint32_t ids[2] = {0, 0};
            // A library the loader refuses ends the test at once, with the fixture's name in the
            // message.
            ASSERT_TRUE(
                GSMachine::Get().AddLibrary(nullptr, dir_.c_str(), (name + ".gsl").c_str(), ids))
                << name;
            EXPECT_NE(GSMachine::Get().GetLibrary(ids[0], ids[1]), nullptr)
                << name << testing::PrintToString(Printed());
        }
    }
    EXPECT_GT(compiled, 0);
}

}  // namespace
}  // namespace runtime_test
