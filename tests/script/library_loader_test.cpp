// Registering, loading, verifying and linking compiled library files built
// byte by byte.
#include <unistd.h>

#include <algorithm>
#include <bit>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <optional>

#include "call_with_zeros.h"
#include "gsl_builder.h"
#include "runtime_fixture.h"
#include "script/compiler/compile_log.h"
#include "script/compiler/compiler_main.h"
#include "script/runtime/fused_code.h"
#include "script/runtime/include_paths.h"
#include "script/runtime/result_codes.h"
#include "script/runtime/vm.h"
#include "script_source_generator.h"

namespace {

using namespace runtime_test;
namespace fs = std::filesystem;

constexpr std::uint8_t kIntPlus = 0;
constexpr std::uint8_t kPushZero = 10;
constexpr std::uint8_t kPushOne = 11;
constexpr std::uint8_t kPushConst = 30;
constexpr std::uint8_t kPushLocal = 31;
constexpr std::uint8_t kPushLocalRef = 32;
constexpr std::uint8_t kStoreLocal = 33;
constexpr std::uint8_t kPop = 37;
constexpr std::uint8_t kPopRef = 38;
constexpr std::uint8_t kJump = 43;
constexpr std::uint8_t kJumpIfNotZero = 45;
constexpr std::uint8_t kPushString = 73;
constexpr std::uint8_t kNewObject = 88;
constexpr std::uint8_t kCallVirtual = 94;
constexpr std::uint8_t kReturn = 109;
constexpr std::uint8_t kReturnValue = 110;
constexpr std::uint8_t kWait = 112;
constexpr std::uint8_t kSwitch = 113;

// Base with F (slot 0) and Derived : Base overriding it; Base's part of a
// Derived instance starts at cell 2.
gsl_test::Library TwoClasses(std::uint32_t idA, std::uint32_t idB) {
    gsl_test::Library lib;
    lib.idA = idA;
    lib.idB = idB;
    const int baseRef = lib.ClassRef(0, "Base");
    const int derivedRef = lib.ClassRef(0, "Derived");
    const int baseF = lib.FunctionRef(baseRef, "$void@Base::F()", 0);
    const int derivedF = lib.FunctionRef(derivedRef, "$void@Derived::F()", 0);
    gsl_test::Class base("Base");
    base.functions = {gsl_test::Function("$void@Base::F()", 0, 0),
                      gsl_test::Function::Initialiser("Base")};
    base.functions[0].lines = {{0, 7}};
    base.dispatch = {{baseF, 0}};
    base.size = 6;
    base.references = {2};
    gsl_test::Class derived("Derived");
    derived.ancestors = {{baseRef, 2, 1}};
    derived.functions = {gsl_test::Function("$void@Derived::F()", 0, 0),
                         gsl_test::Function::Initialiser("Derived")};
    derived.dispatch = {{derivedF, 0}, {derivedF, 0}};
    derived.size = 8;
    derived.initialisers = {{0, 2, -2}, {1, 3, 1}, {1, 1, 0}};
    lib.classes = {base, derived};
    return lib;
}

// A small library as the compiler writes it: a base and a derived class
// with members of both kinds, an override that calls the base's function,
// a call through the base's view and a string constant. H gives 14.
const char* const kSmallSource =
    "class Base {\n"
    "  public int n = 2;\n"
    "  public string s;\n"
    "  public int G(int a) { n = n + a; return n; }\n"
    "};\n"
    "class Main isclass Base {\n"
    "  public int k = 3;\n"
    "  public int G(int a) { return inherited(a) + k; }\n"
    "  public int H() { s = \"x\"; Base b = new Main(); return b.G(k) + G(1); }\n"
    "};\n";

// Whether lines say why a load failed: a line besides those that name only
// the failure (the result and the class or library it struck).
bool SaysWhy(const std::vector<std::string>& lines) {
    return std::any_of(lines.begin(), lines.end(), [](const std::string& line) {
        return line.rfind("GSMachine: Error ", 0) != 0 &&
               line.rfind("GS Link error: Unable to initialise class '", 0) != 0 &&
               line.rfind("GS Link error: Unable to link '", 0) != 0;
    });
}

// Runs every script function of every class of library once, each on a new
// instance of its class in context.
void RunEveryFunction(GSLibrary* library, GSContext* context) {
    for (int c = 0; c < library->GetClassCount(); ++c) {
        GSClass* cls = library->GetClass(c);
        GSObject object;
        if (!object.SetScriptClass(cls, context))
            continue;
        for (int i = 0; i < cls->GetFunctionCount(); ++i) {
            GSFunction* f = cls->GetFunction(i);
            if (!(f->flags & (NF_Native | NF_Thread | NF_ClassInit)))
                gsl_test::CallWithZeros(f, GSScriptInstance::FromHandle(object.GetScriptData()));
        }
    }
}

std::vector<std::uint8_t> ReadBytes(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

class LoaderTest : public RuntimeTest {
protected:
    void SetUp() override {
        RuntimeTest::SetUp();
        dir_ = fs::temp_directory_path() /
               ("velmar-load-" + std::to_string(::getpid()) + "-" +
                std::to_string(std::chrono::steady_clock::now().time_since_epoch().count()));
        fs::create_directories(dir_);
    }
    void TearDown() override {
        GSMachine::Get().Init();  // forgets every library
        GSCompiler::GetIncludePaths().DeleteAll();
        std::error_code ignored;
        fs::remove_all(dir_, ignored);
        RuntimeTest::TearDown();
    }

    std::string Write(const std::string& name, const std::vector<std::uint8_t>& bytes) {
        std::ofstream out(dir_ / name, std::ios::binary | std::ios::trunc);
        out.write(reinterpret_cast<const char*>(bytes.data()),
                  static_cast<std::streamsize>(bytes.size()));
        return (dir_ / name).string();
    }
    bool Register(const std::string& name, const std::vector<std::uint8_t>& bytes,
                  std::uint32_t* ids = nullptr) {
        Write(name, bytes);
        std::uint32_t got[2] = {0, 0};
        const bool ok = GSMachine::Get().AddLibrary(nullptr, dir_.c_str(), name.c_str(), got);
        if (ids) {
            ids[0] = got[0];
            ids[1] = got[1];
        }
        return ok;
    }
    std::string Path(const std::string& name) const { return (dir_ / name).string(); }

    // Compiles source as name.gs, registers and loads the library: null, with
    // a failure, when any step fails.
    GSLibrary* CompileAndLoad(const std::string& name, const std::string& source) {
        std::uint32_t ids[2] = {0, 0};
        EXPECT_TRUE(Register(name + ".gsl", Compile(name, source), ids));
        GSLibrary* library = GSMachine::Get().GetLibrary(ids[0], ids[1]);
        EXPECT_NE(library, nullptr) << testing::PrintToString(Printed());
        return library;
    }

    // Calls an int function of cls on a new instance of it: the result, or
    // nothing when the call fails (a failure with the printed lines).
    std::optional<std::uint32_t> CallOnNew(GSClass* cls, const char* signature) {
        GSContext context;
        GSObject* object = NewObject(cls, &context);
        std::uint32_t result = 0;
        const bool called =
            GSClass::CallFunction(cls, HeaderOf(object), &context, signature, &result);
        delete object;
        EXPECT_TRUE(called) << signature << testing::PrintToString(Printed());
        return called ? std::optional(result) : std::nullopt;
    }

    // Compiles source as name.gs in the test's folder: the library's bytes.
    // The compiler is given the bare file name, which the library keeps as
    // its name: the bytes do not depend on the folder.
    std::vector<std::uint8_t> Compile(const std::string& name, const std::string& source) {
        std::ofstream(dir_ / (name + ".gs"), std::ios::binary) << source;
        GSCompiler::CompileLog log;
        GSCompiler::IncludePathList none;
        const fs::path cwd = fs::current_path();
        fs::current_path(dir_);
        const int errors = CompileScriptFile((name + ".gs").c_str(), nullptr, none, &log);
        fs::current_path(cwd);
        std::string lines;
        while (const char* line = log.PopLine())
            lines += std::string(line) + "\n";
        EXPECT_EQ(errors, 0) << lines;
        return ReadBytes(dir_ / (name + ".gsl"));
    }

    fs::path dir_;
};

TEST_F(LoaderTest, RegistrationReadsTheHeaderAndKeepsFirstEntries) {
    std::vector<std::uint8_t> good = TwoClasses(0x11, 0x22).Build();
    std::vector<std::uint8_t> magic = good;
    magic[4] ^= 1;
    EXPECT_FALSE(Register("short.gsl", {good.begin(), good.begin() + 19}));
    EXPECT_FALSE(Register("magic.gsl", magic));
    EXPECT_FALSE(GSMachine::Get().AddLibrary(nullptr, dir_.c_str(), "absent.gsl", nullptr));
    EXPECT_TRUE(Printed().empty());

    std::uint32_t ids[2];
    ASSERT_TRUE(Register("Good.gsl", good, ids));
    EXPECT_EQ(ids[0], 0x11u);
    EXPECT_EQ(ids[1], 0x22u);
    ASSERT_TRUE(Register("Good.gsl", good));
    ASSERT_TRUE(Register("copy.gsl", good));
    GSLibrary* lib = GSMachine::Get().GetLibrary(0x11, 0x22);
    ASSERT_NE(lib, nullptr);
    EXPECT_EQ(lib->Path(), Path("Good.gsl"));
    EXPECT_EQ(lib->Name(), "test.gs");
    // Names are the lower-cased paths; the copy's name leads to the first entry.
    EXPECT_EQ(GSMachine::Get().GetLibraryByName(Path("GOOD.gsl").c_str()), lib);
    EXPECT_EQ(GSMachine::Get().GetLibraryByName(Path("copy.gsl").c_str()), lib);
    EXPECT_EQ(GSMachine::Get().GetLibraryByName("good.gsl"), nullptr);
    EXPECT_TRUE(Printed().empty());
}

TEST_F(LoaderTest, ClassesLoadWithTheirFramesLinesAndInstanceLayouts) {
    ASSERT_TRUE(Register("two.gsl", TwoClasses(1, 2).Build()));
    GSLibrary* lib = GSMachine::Get().GetLibrary(1, 2);
    ASSERT_NE(lib, nullptr);
    ASSERT_EQ(lib->GetClassCount(), 2);
    GSClass* base = lib->FindClass("Base");
    GSClass* derived = lib->FindClass("Derived");
    ASSERT_TRUE(base && derived);
    EXPECT_TRUE(derived->IsA("Base"));
    EXPECT_EQ(derived->GetAncestorClass(0), base);
    GSFunction* f = base->GetFunction(0);
    EXPECT_EQ(f->name, "$void@Base::F()");
    EXPECT_EQ(f->GetLine(0), 7);
    EXPECT_EQ(f->frameRecord, 1);
    EXPECT_EQ(f->cellsNeeded, 5);
    EXPECT_EQ(GSFunction::FromId(derived->GetFunction(0)->baseFunction), f);
    EXPECT_EQ(GSFunctionReference::FromId(lib->GetFunctionReference(1)->id)->function,
              derived->GetFunction(0)->id);

    GSObject* object = NewObject(derived, nullptr);
    ASSERT_NE(object->GetScriptData(), 0u);
    std::uint32_t* cells = HeaderOf(object)->Members();
    EXPECT_EQ(cells[1], derived->DispatchIndex(0));
    EXPECT_EQ(cells[2], static_cast<std::uint32_t>(-2));
    EXPECT_EQ(cells[3], derived->DispatchIndex(1));
    EXPECT_NE(GSClass::GetView(HeaderOf(object), base), 0u);
    delete object;
}

TEST_F(LoaderTest, CodeThatRunsOffItsEndStopsAtAnIllegalInstruction) {
    // Base::F pushes a cell and never returns: the run must not read on
    // past the function's code.
    gsl_test::Library lib = TwoClasses(5, 6);
    lib.classes[0].functions[0].code = {10};  // OP_PushZero
    ASSERT_TRUE(Register("off.gsl", lib.Build()));
    GSLibrary* loaded = GSMachine::Get().GetLibrary(5, 6);
    ASSERT_NE(loaded, nullptr);
    GSClass* base = loaded->FindClass("Base");
    GSContext context;
    GSObject* object = NewObject(base, &context);
    EXPECT_FALSE(GSClass::CallFunction(base, HeaderOf(object), &context, "$void@Base::F()"));
    ASSERT_FALSE(Printed().empty());
    EXPECT_EQ(Printed()[0].rfind("Thread Exception: ER_IllegalInstruction", 0), 0u) << Printed()[0];
    delete object;
}

TEST_F(LoaderTest, LinkFailuresPrintTheirLines) {
    // The old build of "lib.gs" is loaded; a request for another build of it fails.
    gsl_test::Library old = TwoClasses(0xA1, 0xB7);
    old.name = "scripts/lib.gs";
    ASSERT_TRUE(Register("old.gsl", old.Build()));
    ASSERT_NE(GSMachine::Get().GetLibrary(0xA1, 0xB7), nullptr);
    EXPECT_EQ(GSMachine::Get().GetLibrary(0xA2, 0xB7), nullptr);
    EXPECT_EQ(Printed(),
              (std::vector<std::string>{
                  "GSMachine::GetLibrary> library '0xA2 0xB7' not found in link table",
                  "  Similar library found with matching filename hash but built from different "
                  "source: scripts/lib.gs"}));

    // A user of it names a function Base no longer has.
    Printed().clear();
    gsl_test::Library user;
    user.idA = 0xC1;
    user.idB = 0xC2;
    user.name = "user.gs";
    user.dependencies = {{0xA1, 0xB7}};
    user.FunctionRef(user.ClassRef(1, "Base"), "$void@Base::G()", 1);
    ASSERT_TRUE(Register("user.gsl", user.Build()));
    EXPECT_EQ(GSMachine::Get().GetLibrary(0xC1, 0xC2), nullptr);
    EXPECT_EQ(Printed(),
              (std::vector<std::string>{
                  "GS Link error: Unable to link function '$void@Base::G()'",
                  "GSMachine: Error -3 loading library " + Path("user.gsl") + " (user.gs)"}));

    // A missing dependency gives its own lines, then -2.
    Printed().clear();
    user.dependencies = {{0xEE, 0xEF}};
    user.idA = 0xD1;
    ASSERT_TRUE(Register("user2.gsl", user.Build()));
    EXPECT_EQ(GSMachine::Get().GetLibrary(0xD1, 0xC2), nullptr);
    EXPECT_EQ(Printed(),
              (std::vector<std::string>{
                  "GSMachine::GetLibrary> library '0xEE 0xEF' not found in link table",
                  "GSMachine: Error -2 loading library " + Path("user2.gsl") + " (user.gs)"}));
}

TEST_F(LoaderTest, LibrariesThatDependOnEachOtherLoad) {
    gsl_test::Library a = TwoClasses(0x1A, 0x1B);
    a.dependencies = {{0x2A, 0x2B}};
    a.ClassRef(1, "Other");
    gsl_test::Library b;
    b.idA = 0x2A;
    b.idB = 0x2B;
    b.dependencies = {{0x1A, 0x1B}};
    b.ClassRef(1, "Derived");
    b.classes = {gsl_test::Class("Other")};
    b.classes[0].functions = {gsl_test::Function::Initialiser("Other")};
    ASSERT_TRUE(Register("a.gsl", a.Build()));
    ASSERT_TRUE(Register("b.gsl", b.Build()));
    GSLibrary* la = GSMachine::Get().GetLibrary(0x1A, 0x1B);
    ASSERT_NE(la, nullptr);
    GSLibrary* lb = GSMachine::Get().GetLibrary(0x2A, 0x2B);
    ASSERT_NE(lb, nullptr);
    EXPECT_EQ(la->GetClassReference(2)->cls, lb->FindClass("Other"));
    EXPECT_EQ(lb->GetClassReference(0)->cls, la->FindClass("Derived"));
    EXPECT_TRUE(Printed().empty());
}

TEST_F(LoaderTest, AFailedLoadUnloadsTheLibrariesThatLinkedAgainstIt) {
    // a loads b, b links against a, then a fails on a class nobody declares.
    gsl_test::Library a = TwoClasses(0x1A, 0x1B);
    a.dependencies = {{0x2A, 0x2B}};
    a.ClassRef(1, "Missing");
    gsl_test::Library b;
    b.idA = 0x2A;
    b.idB = 0x2B;
    b.dependencies = {{0x1A, 0x1B}};
    b.ClassRef(1, "Derived");
    ASSERT_TRUE(Register("a.gsl", a.Build()));
    ASSERT_TRUE(Register("b.gsl", b.Build()));
    EXPECT_EQ(GSMachine::Get().GetLibrary(0x1A, 0x1B), nullptr);
    EXPECT_EQ(Printed(), (std::vector<std::string>{"GS Link error: Unable to find class 'Missing'",
                                                   "GSMachine: Error -3 loading library " +
                                                       Path("a.gsl") + " (test.gs)"}));
    // b went with a: asking for b loads it again, and a fails again under it.
    Printed().clear();
    EXPECT_EQ(GSMachine::Get().GetLibrary(0x2A, 0x2B), nullptr);
    ASSERT_EQ(Printed().size(), 3u);
    EXPECT_EQ(Printed()[2], "GSMachine: Error -2 loading library " + Path("b.gsl") + " (test.gs)");
}

TEST_F(LoaderTest, GsLibraryIsFoundByTheNameItWasRegisteredUnder) {
    const fs::path cwd = fs::current_path();
    fs::current_path(dir_);
    fs::create_directories("fixtures");
    gsl_test::Library gs = TwoClasses(5, 6);
    gs.name = "gs.gs";
    const std::vector<std::uint8_t> bytes = gs.Build();
    Write("gs.gsl", bytes);
    Write("fixtures/gs.gsl", bytes);
    gs.idA = 7;
    Write("fixtures/gs7.gsl", gs.Build());
    EXPECT_TRUE(GSMachine::Get().AddLibrary(nullptr, "fixtures", "gs7.gsl", nullptr));
    EXPECT_EQ(GSMachine::Get().GetLibraryByName("gs.gsl"), nullptr);
    EXPECT_TRUE(GSMachine::Get().AddLibrary(nullptr, "", "gs.gsl", nullptr));
    EXPECT_NE(GSMachine::Get().GetLibraryByName("GS.GSL"), nullptr);
    EXPECT_NE(GSMachine::Get().GetLibraryByName("fixtures/gs7.gsl"), nullptr);
    fs::current_path(cwd);
}

// Each row breaks one thing in an otherwise good library; every one is -1.
TEST_F(LoaderTest, MalformedLibrariesAreRefused) {
    using Edit = std::function<void(gsl_test::Library&)>;
    auto code = [](std::vector<std::uint8_t> bytes) {
        return Edit([bytes](gsl_test::Library& l) { l.classes[0].functions[0].code = bytes; });
    };
    const struct {
        const char* name;
        Edit edit;
    } rows[] = {
        {"sections out of order",
         [](gsl_test::Library& l) {
             l.sectionOrder = {2, 4, 3, 5, 6};
         }},
        {"section missing",
         [](gsl_test::Library& l) {
             l.sectionOrder = {2, 3, 4, 5};
         }},
        {"class ref dependency", [](gsl_test::Library& l) { l.classRefs[0].first = 1; }},
        {"class ref text", [](gsl_test::Library& l) { l.classRefs[0].second = 99; }},
        {"function ref class", [](gsl_test::Library& l) { l.functionRefs[0][0] = 2; }},
        {"ancestor ref", [](gsl_test::Library& l) { l.classes[1].ancestors[0][0] = 5; }},
        {"ancestor outside", [](gsl_test::Library& l) { l.classes[1].ancestors[0][1] = 7; }},
        {"dispatch ref", [](gsl_test::Library& l) { l.classes[0].dispatch[0].first = 4; }},
        {"dispatch offset", [](gsl_test::Library& l) { l.classes[0].dispatch[0].second = 6; }},
        {"initialiser cell", [](gsl_test::Library& l) { l.classes[0].initialisers[0][1] = 6; }},
        {"initialiser entry", [](gsl_test::Library& l) { l.classes[0].initialisers[0][2] = 2; }},
        {"view word", [](gsl_test::Library& l) { l.classes[1].initialisers[0][2] = 3; }},
        {"own view word",
         [](gsl_test::Library& l) {
             l.classes[0].initialisers[0] = {0, 0, 4};
         }},
        {"dispatch in a view word",
         [](gsl_test::Library& l) {
             l.classes[1].initialisers[1] = {1, 2, 0};
         }},
        {"initialiser kind", [](gsl_test::Library& l) { l.classes[0].initialisers[0][0] = 2; }},
        {"reference member", [](gsl_test::Library& l) { l.classes[0].references = {6}; }},
        {"reference on a dispatch word",
         [](gsl_test::Library& l) { l.classes[1].references = {3}; }},
        {"reference with a value",
         [](gsl_test::Library& l) {
             l.classes[0].initialisers.push_back({0, 2, 9});
         }},
        {"instance too small", [](gsl_test::Library& l) { l.classes[0].size = 1; }},
        {"function slot", [](gsl_test::Library& l) { l.classes[0].functions[0].slot = 1; }},
        {"handle cell", [](gsl_test::Library& l) { l.classes[0].functions[0].handles = {1}; }},
        {"no parameters", [](gsl_test::Library& l) { l.classes[0].functions[0].parameters = 0; }},
        {"negative depth", [](gsl_test::Library& l) { l.classes[0].functions[0].depth = -1; }},
        {"cut instruction", code({kPushLocal, 0})},
        {"variable outside frame", code({kPushLocal, 2, 0, kReturn})},
        {"string outside table", code({kPushString, 99, 0, kReturn})},
        {"class ref outside table", code({kNewObject, 2, 0, kReturn})},
        {"jump into an instruction", code({kJump, 2, 0, 0, 0, kReturn})},
        {"jump past the code", code({kJump, 5, 0, 0, 0})},
        {"negative jump", code({kJump, 0xFF, 0xFF, 0xFF, 0xFF, kReturn})},
        {"switch default", code({kSwitch, 0, 0, 9, 0, 0, 0, kReturn})},
        {"switch case target", code({kSwitch, 1, 0, 1, 0, 0, 0, 3, 0, 0, 0, 15, 0, 0, 0, kReturn})},
        {"wait count negative", code({kWait, 0xFF, 0xFF, kReturn})},
        {"wait string", code({kWait, 1, 0, 99, 0, 0, 0, 11, 0, 0, 0, kReturn})},
        {"wait target", code({kWait, 1, 0, 0, 0, 0, 0, 12, 0, 0, 0, kReturn})},
        // Operand depths, with the builder's one operand cell.
        {"operand underflow", code({kIntPlus, kReturn})},
        {"operand overflow", code({kPushZero, kPushZero, kPop, kPop, kReturn})},
        {"return leaves a cell", code({kPushZero, kReturn})},
        {"return without its value", code({kReturnValue})},
        {"switch on nothing", code({kSwitch, 0, 0, 7, 0, 0, 0, kReturn})},
        {"one path to a return leaves a cell",
         code({kPushOne, kJumpIfNotZero, 7, 0, 0, 0, kPushZero, kReturn})},
        {"call object above the top", code({kPushZero, kCallVirtual, 1, 0, 0, 0, kReturn})},
        {"call takes more cells than there are",
         code({kPushLocalRef, 0, 0, kCallVirtual, 0xFF, 0xFF, 0, 0, kReturn})},
        {"no outcome of a call is safe",
         code({kPushLocalRef, 0, 0, kCallVirtual, 0, 0, 0, 0, kPop, kPop, kReturn})},
        // Operand kinds: only what was produced as a handle is used as one.
        {"an int popped as a reference", code({kPushConst, 0x39, 0x30, 0, 0, kPopRef, kReturn})},
        {"an int as a call's object",
         code({kPushConst, 0x39, 0x30, 0, 0, kCallVirtual, 0, 0, 0, 0, kReturn})},
        {"one path pops an int as a reference",
         code({kPushOne, kJumpIfNotZero, 16, 0, 0, 0, kPushConst, 5, 0, 0, 0, kJump, 19, 0, 0, 0,
               kPushLocalRef, 0, 0, kPopRef, kReturn})},
        {"a copy of me released", code({kPushLocal, 0, 0, kPopRef, kReturn})},
        {"me overwritten", code({kPushZero, kStoreLocal, 0, 0, kReturn})},
        {"an int stored in a handle variable",
         [](gsl_test::Library& l) {
             l.classes[0].functions[0].locals = 1;
             l.classes[0].functions[0].handles = {1};
             l.classes[0].functions[0].code = {kPushConst, 9, 0, 0, 0, kStoreLocal, 1, 0, kReturn};
         }},
        {"wait message overflows",
         [](gsl_test::Library& l) {
             l.classes[0].functions[0].depth = 0;
             l.classes[0].functions[0].code = {kWait, 1, 0, 0, 0, 0, 0, 11, 0, 0, 0, kPopRef,
                                               kReturn};
         }},
    };
    for (const auto& row : rows) {
        Printed().clear();
        gsl_test::Library lib = TwoClasses(0x31, 0x32);
        row.edit(lib);
        ASSERT_TRUE(Register("bad.gsl", lib.Build())) << row.name;
        EXPECT_EQ(GSMachine::Get().GetLibrary(0x31, 0x32), nullptr) << row.name;
        ASSERT_FALSE(Printed().empty()) << row.name;
        EXPECT_TRUE(SaysWhy(Printed())) << row.name << testing::PrintToString(Printed());
        EXPECT_EQ(Printed().back(),
                  "GSMachine: Error -1 loading library " + Path("bad.gsl") + " (test.gs)")
            << row.name;
    }
    // The same library unbroken, with good switch and wait tables, loads.
    gsl_test::Library lib = TwoClasses(0x31, 0x32);
    lib.classes[0].functions[0].code = {kPushZero, kSwitch, 1,  0,  1, 0, 0,     0,       16,     0,
                                        0,         0,       16, 0,  0, 0, kWait, 1,       0,      0,
                                        0,         0,       0,  27, 0, 0, 0,     kPopRef, kReturn};
    ASSERT_TRUE(Register("bad.gsl", lib.Build()));
    EXPECT_NE(GSMachine::Get().GetLibrary(0x31, 0x32), nullptr);
}

// A library the fuzzer made: code that takes operands it never pushed would
// write over its own frame record, and the stack dump then read outside the
// stack.
TEST_F(LoaderTest, AnOperandUnderflowIsRefused) {
    std::ifstream in(std::string(VELMAR_TEST_DATA) +
                         "/fuzz/fuzz_library_loader/operand_underflow_overwrites_frame.gsl",
                     std::ios::binary);
    const std::vector<std::uint8_t> bytes((std::istreambuf_iterator<char>(in)),
                                          std::istreambuf_iterator<char>());
    ASSERT_FALSE(bytes.empty());
    std::uint32_t ids[2];
    ASSERT_TRUE(Register("underflow.gsl", bytes, ids));
    EXPECT_EQ(GSMachine::Get().GetLibrary(ids[0], ids[1]), nullptr);
    ASSERT_FALSE(Printed().empty());
    EXPECT_EQ(Printed().back(),
              "GSMachine: Error -1 loading library " + Path("underflow.gsl") + " (test.gs)");
}

// Which function a call reaches is up to the object's dispatch table when
// it runs: the machine refuses a callee whose frame takes other cells than
// the call passes or holds a handle where the call passes none, and a
// return that leaves another depth or result kind than the verifier found
// safe after the call.
TEST_F(LoaderTest, CallsAreCheckedAgainstTheirCalleesWhenTheyRun) {
    // F calls G on me, drops a result and pushes a constant over the cell
    // it would have needed.
    const std::vector<std::uint8_t> dropsResult = {
        kPushLocalRef, 0,          0, kCallVirtual, 0, 0, 1,    0,
        kPop,          kPushConst, 0, 0x10,         0, 0, kPop, kReturn};
    const struct {
        const char* name;
        std::vector<std::uint8_t> caller;
        std::int32_t calleeParameters;
        std::vector<std::int32_t> calleeHandles;
        std::int32_t calleeReturnType;
        std::vector<std::uint8_t> callee;
        const char* report;
    } rows[] = {
        // The caller's code is safe only with a result, which G never leaves:
        // one cell short, its push would land on its own frame record.
        {"result missing",
         dropsResult,
         1,
         {},
         0,
         {kReturn},
         "Thread Exception: ER_StackReturnError,"},
        // G's frame would start on the caller's frame record.
        {"argument missing", dropsResult, 2, {}, 0, {kReturn}, "Thread Exception: ER_LinkError,"},
        // F releases G's result, which is an int.
        {"scalar result released",
         {kPushLocalRef, 0, 0, kCallVirtual, 0, 0, 1, 0, kPopRef, kReturn},
         1,
         {},
         2,
         {kPushOne, kReturnValue},
         "Thread Exception: ER_StackReturnError,"},
        // G holds a handle in its parameter, where F passes an int.
        {"int for a handle parameter",
         {kPushLocalRef, 0, 0, kPushConst, 0x39, 0x30, 0, 0, kCallVirtual, 0xFF, 0xFF, 1, 0,
          kReturn},
         2,
         {1},
         0,
         {kReturn},
         "Thread Exception: ER_LinkError,"},
    };
    std::uint32_t id = 0x61;
    for (const auto& row : rows) {
        Printed().clear();
        gsl_test::Library lib = TwoClasses(id, 0x62);
        lib.FunctionRef(0, "$void@Base::G()", 1);
        gsl_test::Class& base = lib.classes[0];
        base.functions[0].code = row.caller;
        // Room for an argument besides the object.
        if (row.calleeParameters > 1 && !row.calleeHandles.empty())
            base.functions[0].depth = 2;
        // Before the class initialiser, which stays the last function.
        gsl_test::Function g("$void@Base::G()", 0, 1);
        g.parameters = row.calleeParameters;
        g.handles = row.calleeHandles;
        g.returnType = row.calleeReturnType;
        g.code = row.callee;
        base.functions.insert(base.functions.begin() + 1, g);
        base.dispatch.push_back({2, 0});
        lib.classes[1].dispatch.push_back({2, 2});  // Derived's Base part grows with it
        ASSERT_TRUE(Register("calls.gsl", lib.Build())) << row.name;
        GSLibrary* loaded = GSMachine::Get().GetLibrary(id, 0x62);
        ASSERT_NE(loaded, nullptr) << row.name << testing::PrintToString(Printed());
        GSClass* cls = loaded->FindClass("Base");
        GSContext context;
        GSObject* object = NewObject(cls, &context);
        EXPECT_FALSE(GSClass::CallFunction(cls, HeaderOf(object), &context, "$void@Base::F()"))
            << row.name;
        ASSERT_FALSE(Printed().empty()) << row.name;
        EXPECT_EQ(Printed()[0].rfind(row.report, 0), 0u) << row.name << ": " << Printed()[0];
        delete object;
        ++id;
    }
}

// A call's result passed straight into a handle parameter: the machine
// knows from the return that left it whether it is a handle.
TEST_F(LoaderTest, ACallResultPassesAsAHandleOnlyWhenItIsOne) {
    const struct {
        const char* name;
        std::int32_t returnType;
        std::vector<std::uint8_t> code;
        bool runs;
    } rows[] = {
        {"int result", 2, {kPushOne, kReturnValue}, false},
        {"string result", 4, {kPushString, 0, 0, kReturnValue}, true},
    };
    std::uint32_t id = 0x91;
    for (const auto& row : rows) {
        Printed().clear();
        gsl_test::Library lib = TwoClasses(id, 0x92);
        const int g = lib.FunctionRef(0, "$x@Base::G()", 1);
        const int h = lib.FunctionRef(0, "$void@Base::H(string)", 2);
        gsl_test::Class& base = lib.classes[0];
        // F: H(G()) on me.
        base.functions[0].code = {
            kPushLocalRef, 0, 0, kPushLocalRef, 0, 0, kCallVirtual, 0, 0, 1, 0, kCallVirtual, 0xFF,
            0xFF,          2, 0, kReturn};
        base.functions[0].depth = 3;
        gsl_test::Function gf("$x@Base::G()", 0, 1);
        gf.returnType = row.returnType;
        gf.code = row.code;
        gsl_test::Function hf("$void@Base::H(string)", 0, 2);
        hf.parameters = 2;
        hf.handles = {1};
        base.functions.insert(base.functions.begin() + 1, {gf, hf});
        base.dispatch.push_back({g, 0});
        base.dispatch.push_back({h, 0});
        lib.classes[1].dispatch.push_back({g, 2});
        lib.classes[1].dispatch.push_back({h, 2});
        ASSERT_TRUE(Register("results.gsl", lib.Build())) << row.name;
        GSLibrary* loaded = GSMachine::Get().GetLibrary(id, 0x92);
        ASSERT_NE(loaded, nullptr) << row.name << testing::PrintToString(Printed());
        GSClass* cls = loaded->FindClass("Base");
        GSContext context;
        GSObject* object = NewObject(cls, &context);
        EXPECT_EQ(GSClass::CallFunction(cls, HeaderOf(object), &context, "$void@Base::F()"),
                  row.runs)
            << row.name;
        if (!row.runs) {
            ASSERT_FALSE(Printed().empty()) << row.name;
            EXPECT_EQ(Printed()[0].rfind("Thread Exception: ER_LinkError,", 0), 0u) << row.name;
        }
        delete object;
        ++id;
    }
}

// A refused function's code says which rule it broke, and where.
TEST_F(LoaderTest, ARefusedFunctionSaysWhy) {
    const struct {
        std::vector<std::uint8_t> code;
        const char* why;
    } rows[] = {
        {{kPushOne, kPopRef, kReturn}, "handle expected at operand 1 of OP_PopRef at offset 0x1"},
        {{kPushOne, kReturn}, "return leaves 1 operand cells at offset 0x1"},
        {{kPop, kReturn}, "operand stack underflow at offset 0x0"},
        {{kJump, 2, 0, 0, 0, kReturn}, "jump target not at an instruction at offset 0x0"},
        {{kPushOne, kCallVirtual, 0, 0, 0, 0, kReturn},
         "handle expected at the object of call at offset 0x1"},
        // The base's function would run on a cell of another object as
        // its view.
        {{kNewObject, 0, 0, OP_CallInherited, 0, 0, kReturn},
         "inherited call on another object than me at offset 0x3"},
    };
    std::uint32_t id = 0xA1;
    for (const auto& row : rows) {
        Printed().clear();
        gsl_test::Library lib = TwoClasses(id, 0xA2);
        lib.classes[0].functions[0].code = row.code;
        ASSERT_TRUE(Register("why.gsl", lib.Build()));
        EXPECT_EQ(GSMachine::Get().GetLibrary(id, 0xA2), nullptr);
        ASSERT_EQ(Printed().size(), 3u) << row.why;
        EXPECT_EQ(Printed()[0], "GS Link error: Unable to initialise class 'Base'");
        EXPECT_EQ(Printed()[1], std::string("GS Verify error: ") + row.why + " in Base.F");
        EXPECT_EQ(Printed()[2].rfind("GSMachine: Error -1 loading library", 0), 0u);
        ++id;
    }
}

// A base part's dispatch word points into the derived class's table; the
// base's entries from there must stay inside it, or a call through the
// base's view reaches the entries of the class linked next.
TEST_F(LoaderTest, ADispatchPartPastItsClassTableIsRefused) {
    gsl_test::Library lib = TwoClasses(0xB1, 0xB2);
    lib.classes[1].dispatch.pop_back();  // Base's part (from entry 1) has no room left
    ASSERT_TRUE(Register("parts.gsl", lib.Build()));
    EXPECT_EQ(GSMachine::Get().GetLibrary(0xB1, 0xB2), nullptr);
    ASSERT_FALSE(Printed().empty());
    EXPECT_EQ(Printed().back(),
              "GSMachine: Error -1 loading library " + Path("parts.gsl") + " (test.gs)");
    // The same table with room for the part loads.
    Printed().clear();
    ASSERT_TRUE(Register("parts2.gsl", TwoClasses(0xB3, 0xB4).Build()));
    EXPECT_NE(GSMachine::Get().GetLibrary(0xB3, 0xB4), nullptr)
        << testing::PrintToString(Printed());
}

TEST_F(LoaderTest, AFrameWhoseCodeUsesItsHighestTemporaryGetsOneMoreCell) {
    gsl_test::Library lib = TwoClasses(0x41, 0x42);
    // One parameter besides me, one local, temporaries 0 and 1: the record
    // would sit on temporary 1 (variable 4).
    gsl_test::Function& f = lib.classes[0].functions[0];
    f.parameters = 2;
    f.locals = 1;
    f.temporary = 1;
    f.code = {kPushLocal, 1, 0, kStoreLocal, 4, 0, kReturn};
    gsl_test::Function& g = lib.classes[1].functions[0];
    g.parameters = 2;
    g.locals = 1;
    g.temporary = 1;
    g.code = {kPushLocal, 3, 0, kStoreLocal, 2, 0, kReturn};
    ASSERT_TRUE(Register("frames.gsl", lib.Build()));
    GSLibrary* loaded = GSMachine::Get().GetLibrary(0x41, 0x42);
    ASSERT_NE(loaded, nullptr);
    const GSFunction* uses = loaded->FindClass("Base")->GetFunction(0);
    EXPECT_EQ(uses->variableBase, -1);
    EXPECT_EQ(uses->frameRecord, 4);  // V + T + 1, plus the cell of temporary 1
    EXPECT_EQ(uses->advance, 7);
    EXPECT_EQ(uses->cellsNeeded, 8);
    const GSFunction* keeps = loaded->FindClass("Derived")->GetFunction(0);
    EXPECT_EQ(keeps->frameRecord, 3);
    EXPECT_EQ(keeps->advance, 6);
    EXPECT_EQ(keeps->cellsNeeded, 7);
    // One past the highest temporary is no variable at all.
    f.code = {kPushLocal, 5, 0, kReturn};
    lib.idA = 0x43;
    ASSERT_TRUE(Register("frames2.gsl", lib.Build()));
    EXPECT_EQ(GSMachine::Get().GetLibrary(0x43, 0x42), nullptr);
}

// A native's result goes above its frame, so a native function always has
// one operand cell, even where its record gives it none.
TEST_F(LoaderTest, ANativeFunctionHasACellForItsResult) {
    gsl_test::Library lib = TwoClasses(0x45, 0x46);
    gsl_test::Function& f = lib.classes[0].functions[0];
    f.flags = NF_Native;
    f.code.clear();
    f.depth = 0;
    ASSERT_TRUE(Register("native.gsl", lib.Build()));
    GSLibrary* loaded = GSMachine::Get().GetLibrary(0x45, 0x46);
    ASSERT_NE(loaded, nullptr);
    const GSFunction* native = loaded->FindClass("Base")->GetFunction(0);
    EXPECT_EQ(native->advance, 4);
    EXPECT_EQ(native->cellsNeeded, 5);
}

// A native's code takes and returns what its signature names: calls check
// its handles by the signature, not by the record's lists, and its frame
// must take the parameters the signature names.
TEST_F(LoaderTest, ANativeFunctionsKindsComeFromItsSignature) {
    gsl_test::Library lib = TwoClasses(0x47, 0x48);
    gsl_test::Function n("$string@Base::N(int,GameObject,float[])", NF_Native);
    n.code.clear();
    n.depth = 0;
    n.parameters = 4;
    lib.classes[0].functions.insert(lib.classes[0].functions.begin() + 1, n);
    ASSERT_TRUE(Register("kinds.gsl", lib.Build()));
    GSLibrary* loaded = GSMachine::Get().GetLibrary(0x47, 0x48);
    ASSERT_NE(loaded, nullptr) << testing::PrintToString(Printed());
    const GSFunction* native = loaded->FindClass("Base")->GetFunction(1);
    EXPECT_TRUE(native->returnsHandle);
    EXPECT_EQ(native->handleParameters, 0b1100u);
    // A frame with fewer parameters than the signature names would have the
    // native read its last argument from the caller's cells.
    lib.idA = 0x49;
    lib.classes[0].functions[1].parameters = 3;
    ASSERT_TRUE(Register("kinds2.gsl", lib.Build()));
    EXPECT_EQ(GSMachine::Get().GetLibrary(0x49, 0x48), nullptr);
}

// Every truncation of a good library is refused; every byte with one bit
// changed is refused or loads, and none may crash.
// Loaded code runs in its fused form, where only the first byte of a fused
// sequence differs: a jump into the middle of a sequence runs the original
// instructions from there, and a byte of the fused range that a library
// holds as an illegal instruction stays illegal.
TEST_F(LoaderTest, FusedCodeKeepsJumpsIntoSequencesAndIllegalBytes) {
    const auto fop = static_cast<std::uint8_t>(FOP_PostInc);
    const struct {
        const char* name;
        std::vector<std::uint8_t> code;
        std::size_t fusedAt;
        std::uint8_t fused;
        std::vector<std::pair<std::uint32_t, std::uint32_t>> calls;  // {n, result}
        const char* report;                                          // of every call, when it fails
    } rows[] = {
        // n != 0: n < 5 from the sequence's start at 14; n == 0: 10 < 5 from
        // its second instruction at 17.
        {"jump into a sequence",
         {OP_PushConst,
          10,
          0,
          0,
          0,
          OP_PushLocal,
          1,
          0,
          OP_JumpIfZero,
          17,
          0,
          0,
          0,
          OP_Pop,
          OP_PushLocal,
          1,
          0,
          OP_PushConst,
          5,
          0,
          0,
          0,
          OP_IntCompare,
          OP_TestLess,
          OP_JumpIfZero,
          31,
          0,
          0,
          0,
          OP_PushOne,
          OP_ReturnValue,
          OP_PushZero,
          OP_ReturnValue},
         14,
         FusedCompare(kFusedConst, kFusedLess),
         {{0, 0}, {3, 1}, {7, 0}},
         nullptr},
        // n < n fails and branches to the illegal byte at 13, whose next
        // bytes read as a fused step would store and return 1.
        {"illegal byte",
         {OP_PushLocal,
          1,
          0,
          OP_PushLocal,
          1,
          0,
          OP_IntCompare,
          OP_TestLess,
          OP_JumpIfZero,
          13,
          0,
          0,
          0,
          fop,
          1,
          0,
          0,
          0,
          0,
          1,
          0,
          0,
          OP_PushOne,
          OP_ReturnValue},
         13,
         0xFF,
         {{4, 0}},
         "Thread Exception: ER_IllegalInstruction,"},
        // The same for the byte of a native call on `me`, whose call would
        // not take its own reference.
        {"illegal native call on me",
         {OP_PushLocal,
          1,
          0,
          OP_PushLocal,
          1,
          0,
          OP_IntCompare,
          OP_TestLess,
          OP_JumpIfZero,
          13,
          0,
          0,
          0,
          static_cast<std::uint8_t>(FOP_CallNativeOnMe),
          0,
          0,
          OP_CallNative,
          0,
          0,
          0,
          0,
          OP_PushOne,
          OP_ReturnValue},
         13,
         0xFF,
         {{4, 0}},
         "Thread Exception: ER_IllegalInstruction,"},
    };
    std::uint32_t id = 0xA1;
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        gsl_test::Library lib = TwoClasses(id, 0xA2);
        const int g = lib.FunctionRef(0, "$int@Base::G(int)", 1);
        gsl_test::Function gf("$int@Base::G(int)", 0, 1);
        gf.parameters = 2;
        gf.depth = 2;
        gf.returnType = 2;
        gf.code = row.code;
        gsl_test::Class& base = lib.classes[0];
        base.functions.insert(base.functions.begin() + 1, gf);
        base.dispatch.push_back({g, 0});
        lib.classes[1].dispatch.push_back({g, 2});
        ASSERT_TRUE(Register("fused.gsl", lib.Build())) << testing::PrintToString(Printed());
        GSLibrary* loaded = GSMachine::Get().GetLibrary(id, 0xA2);
        ASSERT_NE(loaded, nullptr) << testing::PrintToString(Printed());
        GSClass* cls = loaded->FindClass("Base");
        const GSFunction* f = cls->GetFunction(1);
        EXPECT_TRUE(f->fused);
        ASSERT_EQ(f->code.size(), row.code.size() + 1);
        EXPECT_EQ(f->code[row.fusedAt], row.fused);
        GSContext context;
        GSObject* object = NewObject(cls, &context);
        for (auto [n, expected] : row.calls) {
            Printed().clear();
            std::uint32_t result = 0;
            const bool ok = GSClass::CallFunction(cls, HeaderOf(object), &context,
                                                  "$int@Base::G(int)", &result, n);
            EXPECT_EQ(ok, !row.report) << n;
            if (ok) {
                EXPECT_EQ(result, expected) << n;
            } else {
                ASSERT_FALSE(Printed().empty());
                EXPECT_EQ(Printed()[0].rfind(row.report, 0), 0u) << Printed()[0];
            }
        }
        delete object;
        ++id;
    }
}

TEST_F(LoaderTest, TruncatedAndBitFlippedLibrariesAreRefusedOrLoad) {
    const std::vector<std::uint8_t> good = TwoClasses(0x51, 0x52).Build();
    ASSERT_TRUE(Register("cut.gsl", good));
    for (std::size_t n = 20; n < good.size(); ++n) {
        Write("cut.gsl", {good.begin(), good.begin() + static_cast<std::ptrdiff_t>(n)});
        Printed().clear();
        EXPECT_EQ(GSMachine::Get().GetLibrary(0x51, 0x52), nullptr) << n;
        ASSERT_FALSE(Printed().empty()) << n;
        EXPECT_TRUE(SaysWhy(Printed())) << n << testing::PrintToString(Printed());
        EXPECT_EQ(Printed().back().rfind("GSMachine: Error -1 loading library", 0), 0u) << n;
    }
    // One bit per byte, a different one from byte to byte.
    for (std::size_t at = 20; at < good.size(); ++at) {
        std::vector<std::uint8_t> flipped = good;
        flipped[at] ^= static_cast<std::uint8_t>(1u << (at % 8));
        Write("cut.gsl", flipped);
        GSMachine::Get().Init();
        ASSERT_TRUE(Register("cut.gsl", flipped));
        (void)GSMachine::Get().GetLibrary(0x51, 0x52);
    }
}

}  // namespace

namespace {

// A copy of the small library that the sweep below found: one bit turns the
// view offset of Main's first dispatch entry from 0 to 1, the cell of the
// own view's dispatch word. Loaded, a call of G through that entry took the
// dispatch word for a view and released a header that was none.
TEST_F(LoaderTest, ADispatchEntryOffItsFunctionsViewIsRefusedAtLoad) {
    const std::vector<std::uint8_t> good = Compile("main", kSmallSource);
    const std::vector<std::uint8_t> seed = ReadBytes(
        fs::path(VELMAR_TEST_DATA) / "fuzz/fuzz_library_loader/dispatch_off_its_view.gsl");
    ASSERT_EQ(seed.size(), good.size());
    int changed = 0;
    for (std::size_t i = 0; i < good.size(); ++i)
        changed += std::popcount(static_cast<unsigned>(good[i] ^ seed[i]));
    EXPECT_EQ(changed, 1);

    std::uint32_t ids[2];
    ASSERT_TRUE(Register("seed.gsl", seed, ids));
    EXPECT_EQ(GSMachine::Get().GetLibrary(ids[0], ids[1]), nullptr);
    EXPECT_EQ(Printed(),
              (std::vector<std::string>{
                  "GS Link error: Unable to initialise class 'Main'",
                  "GS Load error: dispatch entry 0 of class 'Main': view offset 1 is no "
                  "view of class 'Main', which declares '$int@Main::G(int)'",
                  "GSMachine: Error -1 loading library " + Path("seed.gsl") + " (main.gs)",
              }));

    // The library as compiled loads, and the entry's call runs.
    Printed().clear();
    GSMachine::Get().Init();
    ASSERT_TRUE(Register("main.gsl", good, ids));
    GSLibrary* library = GSMachine::Get().GetLibrary(ids[0], ids[1]);
    ASSERT_NE(library, nullptr) << testing::PrintToString(Printed());
    GSClass* main = library->FindClass("Main");
    ASSERT_NE(main, nullptr);
    EXPECT_EQ(CallOnNew(main, "$int@Main::H()"), 14u);
}

// Thousands of classes, each named by its own calls: every class, base and
// call site that the loader and the linker resolve by name finds its class,
// and each call on a new object runs that class's function.
TEST_F(LoaderTest, ALibraryOfThousandsOfClassesLoadsAndEveryCallRuns) {
    constexpr int kClasses = 2000;
    GSLibrary* library = CompileAndLoad("many", script_test::ManyClassesScript(kClasses));
    ASSERT_NE(library, nullptr);
    EXPECT_EQ(library->GetClassCount(), kClasses + 1);
    EXPECT_EQ(library->FindClass("K1234"), library->GetClass(1234));
    EXPECT_EQ(library->FindClass("K2000"), nullptr);
    GSClass* main = library->FindClass("Main");
    ASSERT_NE(main, nullptr);
    EXPECT_EQ(CallOnNew(main, "$int@Main::Run()"), 5u * kClasses * (kClasses - 1) / 2);
}

// Thousands of methods overridden one for one: each override links to the
// base's function of its own method, and each call on me runs the override.
TEST_F(LoaderTest, ThousandsOfOverridesLinkToTheirOwnBaseFunctions) {
    constexpr int kMethods = 2000;
    GSLibrary* library = CompileAndLoad("methods", script_test::ManyMethodsScript(kMethods));
    ASSERT_NE(library, nullptr);
    GSClass* base = library->FindClass("Base");
    GSClass* main = library->FindClass("Main");
    ASSERT_TRUE(base && main);
    for (const int i : {0, 1234, kMethods - 1}) {
        const std::string method = "$int@Main::F" + std::to_string(i) + "()";
        const int index = main->FindFunctionIndex(method.c_str());
        ASSERT_GE(index, 0) << method;
        const GSFunction* own = main->GetFunction(index);
        EXPECT_EQ(GSFunction::FromId(own->baseFunction),
                  base->GetFunction(base->FindFunctionIndex(
                      ("$int@Base::F" + std::to_string(i) + "()").c_str())));
        EXPECT_EQ(main->FindMethod(("$int@Other::F" + std::to_string(i) + "()").c_str()), own);
    }
    EXPECT_EQ(main->FindFunctionIndex("$int@Main::F2000()"), -1);
    EXPECT_EQ(CallOnNew(main, "$int@Main::Run()"), std::uint32_t{kMethods} * (kMethods + 1) / 2);
}

// Dispatch tables that a call trusts: each entry runs its function on the
// view of the function's own class, a function's slot names that function
// or an override of it, and every view's dispatch word names an entry.
TEST_F(LoaderTest, DispatchTablesAreCheckedAgainstTheirClasses) {
    const struct {
        const char* name;
        std::function<void(gsl_test::Library&)> edit;
        const char* why;
    } rows[] = {
        {"entry on a dispatch word",
         [](gsl_test::Library& l) { l.classes[0].dispatch[0].second = 1; },
         "dispatch entry 0 of class 'Base': view offset 1 is no view of class 'Base', which "
         "declares '$void@Base::F()'"},
        {"entry on another class's view",
         [](gsl_test::Library& l) { l.classes[1].dispatch[0].second = 2; },
         "dispatch entry 0 of class 'Derived': view offset 2 is no view of class 'Derived', which "
         "declares '$void@Derived::F()'"},
        {"entry of a derived class's function",
         [](gsl_test::Library& l) { l.classes[0].dispatch[0].first = 1; },
         "dispatch entry 0 of class 'Base': view offset 0 is no view of class 'Derived', which "
         "declares '$void@Derived::F()'"},
        {"slot of another function",
         [](gsl_test::Library& l) {
             const int g = l.FunctionRef(0, "$int@Base::G()", 1);
             l.classes[0].dispatch[0].first = g;
         },
         "function Base.F: dispatch entry 0 names another function, '$int@Base::G()'"},
        {"dispatch word holding a value",
         [](gsl_test::Library& l) {
             l.classes[1].initialisers[1] = {0, 3, 1};
         },
         "initialiser 1 of class 'Derived': dispatch word at cell 3 set to the value 1"},
        {"two parts at one view",
         [](gsl_test::Library& l) { l.classes[1].ancestors.push_back(l.classes[1].ancestors[0]); },
         "ancestor 1 of class 'Derived': view offset 2 is ancestor 0's"},
        {"view without dispatch entries",
         [](gsl_test::Library& l) {
             l.classes[1].initialisers.erase(l.classes[1].initialisers.begin() + 1);
         },
         "instance layout of class 'Derived': no initialiser gives the view at cell 2 its "
         "dispatch entries"},
    };
    std::uint32_t id = 0xC1;
    for (const auto& row : rows) {
        Printed().clear();
        gsl_test::Library lib = TwoClasses(id, 0xC0);
        row.edit(lib);
        ASSERT_TRUE(Register("table.gsl", lib.Build())) << row.name;
        EXPECT_EQ(GSMachine::Get().GetLibrary(id, 0xC0), nullptr) << row.name;
        ASSERT_EQ(Printed().size(), 3u) << row.name << testing::PrintToString(Printed());
        EXPECT_EQ(Printed()[1], std::string("GS Load error: ") + row.why) << row.name;
        EXPECT_EQ(Printed()[2].rfind("GSMachine: Error -1 loading library", 0), 0u) << row.name;
        ++id;
    }
}

// Every one-bit copy of the small library either loads and runs every
// function without harm, or is refused with a line that says why. Only the
// magic keeps a copy from registering, which by design says nothing.
TEST_F(LoaderTest, EveryOneBitDamageOfACompiledLibraryIsRefusedWithAReasonOrRuns) {
    const std::vector<std::uint8_t> good = Compile("main", kSmallSource);
    ASSERT_FALSE(good.empty());
    const std::uint32_t budget = GetRunBudget();
    SetRunBudget(1 << 14);  // loops that damage made endless end soon
    int unregistered = 0;
    int refused = 0;
    int withReason = 0;
    int loaded = 0;
    std::vector<std::string> silent;
    std::vector<std::size_t> left;  // copies whose runs left objects behind
    for (std::size_t bit = 0; bit < 8 * good.size(); ++bit) {
        std::vector<std::uint8_t> copy = good;
        copy[bit / 8] ^= static_cast<std::uint8_t>(1u << (bit % 8));
        Printed().clear();
        std::uint32_t ids[2] = {0, 0};
        // A refused copy left no library: the next one loads afresh under
        // the same link entry, or under its own when its ids changed.
        if (!Register("damaged.gsl", copy, ids)) {
            ++unregistered;
            continue;
        }
        GSLibrary* library = GSMachine::Get().GetLibrary(ids[0], ids[1]);
        if (library) {
            ++loaded;
            const std::size_t live = GSObjectReference::LiveCount();
            {
                // What damaged code leaves behind its context takes down.
                GSContext context;
                RunEveryFunction(library, &context);
            }
            GSMachine::Get().Init();  // forgets the library
            if (GSObjectReference::LiveCount() != live && left.size() < 10)
                left.push_back(bit);
            continue;
        }
        ++refused;
        if (SaysWhy(Printed()))
            ++withReason;
        else if (silent.size() < 10)
            silent.push_back("bit " + std::to_string(bit) + ": " +
                             testing::PrintToString(Printed()));
    }
    SetRunBudget(budget);
    RecordProperty("copies", static_cast<int>(8 * good.size()));
    RecordProperty("refused", refused);
    RecordProperty("refusedWithReason", withReason);
    EXPECT_EQ(withReason, refused) << testing::PrintToString(silent);
    EXPECT_TRUE(left.empty()) << testing::PrintToString(left);
    EXPECT_EQ(unregistered, 32);
    EXPECT_GT(loaded, 0);
}

}  // namespace

namespace {

// Small's one entry lies right before Base's Get in the machine's dispatch
// table, and Derived's entry, which runs Get on Derived's Base part at cell
// 2, right after it. Own calls itself on me, whose class the loader knows;
// Call calls it through a local, and CallBase calls Get through a local of
// the base class, where the loader knows no class.
const char* const kSlotSource =
    "class Small {\n"
    "  public int m;\n"
    "  public int Own() { if (m > 0) return m + 1; m = 1; return Own(); }\n"
    "};\n"
    "class Base {\n"
    "  public int v = 5;\n"
    "  public int Get() { return v; }\n"
    "};\n"
    "class Derived isclass Base {\n"
    "};\n"
    "class Main {\n"
    "  public int Call() { Small s = new Small(); s.m = 7; return s.Own(); }\n"
    "  public int CallBase() { int k = 0; Base b = new Derived(); return b.Get() + k; }\n"
    "};\n";

// The calls of kSlotSource: the bytes that load the object and make the
// call, up to the instruction after it.
const std::vector<std::uint8_t> kOwnCall = {OP_PushLocalRef, 0, 0, OP_CallVirtual, 0, 0, 0, 0,
                                            OP_ReturnValue};
const std::vector<std::uint8_t> kLocalCall = {OP_PushLocalRef, 1, 0, OP_CallVirtual, 0, 0, 0, 0,
                                              OP_ReturnValue};
const std::vector<std::uint8_t> kBaseCall = {OP_PushLocalRef, 2, 0, OP_CallVirtual, 0, 0, 0, 0,
                                             OP_PushLocal};

// bytes with the slot operand of the one call that call shows changed.
std::vector<std::uint8_t> WithSlot(std::vector<std::uint8_t> bytes,
                                   const std::vector<std::uint8_t>& call, std::uint16_t slot) {
    const auto at = std::search(bytes.begin(), bytes.end(), call.begin(), call.end());
    EXPECT_NE(at, bytes.end());
    EXPECT_EQ(std::search(at + 1, bytes.end(), call.begin(), call.end()), bytes.end());
    if (at != bytes.end()) {
        at[6] = static_cast<std::uint8_t>(slot);
        at[7] = static_cast<std::uint8_t>(slot >> 8);
    }
    return bytes;
}

std::vector<std::uint8_t> Seed(const char* name) {
    return ReadBytes(fs::path(VELMAR_TEST_DATA) / "fuzz/fuzz_library_loader" / name);
}

// A compiled library whose one call has its slot changed to an entry of
// another class: on `me`, whose class the loader knows, it is refused at
// load; through a local, the call stops its thread when it runs, before
// any function runs on a view the object lacks (the loader's fuzz target
// starts from these copies). Slot 1 would run Base.Get on a Small
// (returning its member), slot 2 Derived's entry, whose view lands on
// Small's member; the library as compiled runs.
TEST_F(LoaderTest, ACompiledCallWhoseSlotNamesAnotherClasssEntryNeverRunsIt) {
    const std::vector<std::uint8_t> good = Compile("slots", kSlotSource);
    ASSERT_FALSE(good.empty());
    const struct {
        const char* seed;
        std::uint16_t slot;
        const char* why;
    } atLoad[] = {
        {"slot_on_another_class.gsl", 1,
         "function Small.Own: call at offset 0x18 takes dispatch slot 1 outside the 1 entries of "
         "class 'Small'"},
        {"slot_on_member_data.gsl", 2,
         "function Small.Own: call at offset 0x18 takes dispatch slot 2 outside the 1 entries of "
         "class 'Small'"},
    };
    for (const auto& row : atLoad) {
        SCOPED_TRACE(row.seed);
        const std::vector<std::uint8_t> patched = WithSlot(good, kOwnCall, row.slot);
        EXPECT_EQ(Seed(row.seed), patched);
        Printed().clear();
        std::uint32_t ids[2];
        ASSERT_TRUE(Register("patched.gsl", patched, ids));
        EXPECT_EQ(GSMachine::Get().GetLibrary(ids[0], ids[1]), nullptr);
        EXPECT_EQ(Printed(),
                  (std::vector<std::string>{
                      "GS Link error: Unable to initialise class 'Small'",
                      std::string("GS Load error: ") + row.why,
                      "GSMachine: Error -1 loading library " + Path("patched.gsl") + " (slots.gs)",
                  }));
        GSMachine::Get().Init();
    }

    const struct {
        const char* name;
        const char* seed;  // or none
        const std::vector<std::uint8_t>* call;
        std::uint16_t slot;
        const char* function;
        const char* why;  // null: runs, and gives result
        std::uint32_t result;
    } atCall[] = {
        {"as compiled", nullptr, &kLocalCall, 0, "$int@Main::Call()", nullptr, 8},
        {"base as compiled", nullptr, &kBaseCall, 0, "$int@Main::CallBase()", nullptr, 5},
        {"another class's function", "local_slot_on_another_class.gsl", &kLocalCall, 1,
         "$int@Main::Call()",
         "Call error: dispatch slot 1 outside the 1 entries that the view of class 'Small' "
         "reaches",
         0},
        {"member data as a view", "local_slot_on_member_data.gsl", &kLocalCall, 2,
         "$int@Main::Call()",
         "Call error: dispatch slot 2 outside the 1 entries that the view of class 'Small' "
         "reaches",
         0},
        {"past every table", nullptr, &kBaseCall, 0x7FFF, "$int@Main::CallBase()",
         "Call error: dispatch slot 32767 outside the 1 entries that the view of class "
         "'Derived' reaches",
         0},
    };
    for (const auto& row : atCall) {
        SCOPED_TRACE(row.name);
        const std::vector<std::uint8_t> patched = WithSlot(good, *row.call, row.slot);
        if (row.seed) {
            EXPECT_EQ(Seed(row.seed), patched);
        }
        Printed().clear();
        std::uint32_t ids[2];
        ASSERT_TRUE(Register("patched.gsl", patched, ids));
        GSLibrary* library = GSMachine::Get().GetLibrary(ids[0], ids[1]);
        ASSERT_NE(library, nullptr) << testing::PrintToString(Printed());
        GSClass* main = library->FindClass("Main");
        ASSERT_NE(main, nullptr);
        {
            GSContext context;
            GSObject* object = NewObject(main, &context);
            std::uint32_t result = 0;
            const bool ran =
                GSClass::CallFunction(main, HeaderOf(object), &context, row.function, &result);
            EXPECT_EQ(ran, !row.why) << testing::PrintToString(Printed());
            if (row.why) {
                ASSERT_GE(Printed().size(), 2u) << testing::PrintToString(Printed());
                EXPECT_EQ(Printed()[0],
                          std::string(row.why) + " (file " + Path("patched.gsl") + ")");
                EXPECT_EQ(Printed()[1].rfind("Thread Exception: ER_Exception,", 0), 0u)
                    << Printed()[1];
            } else {
                EXPECT_EQ(result, row.result);
                EXPECT_TRUE(Printed().empty()) << testing::PrintToString(Printed());
            }
            delete object;
        }
        GSMachine::Get().Init();
    }
}

// Calls whose object's class the code shows (me, a new object, a cast)
// must find their slot in that class's table, whichever library declares
// the class; the same calls with a slot inside it load.
TEST_F(LoaderTest, ASlotOutsideTheTableOfTheObjectsKnownClassIsRefusedAtLoad) {
    auto onMe = [](std::uint8_t op) {
        return std::vector<std::uint8_t>{OP_PushLocalRef, 0, 0, op, 0, 0, 1, 0, OP_Return};
    };
    const char* const pastBase =
        "function Base.F: call at offset 0x3 takes dispatch slot 1 outside the 1 entries of "
        "class 'Base'";
    const struct {
        const char* name;
        std::vector<std::uint8_t> code;  // of Base.F
        const char* why;                 // null: loads
    } rows[] = {
        {"virtual call on me", onMe(OP_CallVirtual), pastBase},
        {"native call on me", onMe(OP_CallNative), pastBase},
        {"thread on me", onMe(OP_StartThread), pastBase},
        {"new object",
         {OP_NewObject, 1, 0, OP_CallVirtual, 0, 0, 2, 0, OP_Return},
         "function Base.F: call at offset 0x3 takes dispatch slot 2 outside the 2 entries of "
         "class 'Derived'"},
        {"cast",
         {OP_PushLocalRef, 0, 0, OP_Cast, 1, 0, OP_CallVirtual, 0, 0, 2, 0, OP_Return},
         "function Base.F: call at offset 0x6 takes dispatch slot 2 outside the 2 entries of "
         "class 'Derived'"},
        {"slot inside", {OP_NewObject, 1, 0, OP_CallVirtual, 0, 0, 1, 0, OP_Return}, nullptr},
    };
    std::uint32_t id = 0xD1;
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        Printed().clear();
        gsl_test::Library lib = TwoClasses(id, 0xD0);
        lib.classes[0].functions[0].code = row.code;
        ASSERT_TRUE(Register("known.gsl", lib.Build()));
        GSLibrary* loaded = GSMachine::Get().GetLibrary(id, 0xD0);
        if (!row.why) {
            EXPECT_NE(loaded, nullptr) << testing::PrintToString(Printed());
        } else {
            EXPECT_EQ(loaded, nullptr);
            ASSERT_EQ(Printed().size(), 3u) << testing::PrintToString(Printed());
            EXPECT_EQ(Printed()[0], "GS Link error: Unable to initialise class 'Base'");
            EXPECT_EQ(Printed()[1], std::string("GS Load error: ") + row.why);
        }
        ++id;
    }

    // A class of a dependency: its table is known once that library loads.
    Printed().clear();
    ASSERT_TRUE(Register("dep.gsl", TwoClasses(0xE1, 0xE2).Build()));
    gsl_test::Library user = TwoClasses(0xE3, 0xE4);
    user.dependencies = {{0xE1, 0xE2}};
    const int other = user.ClassRef(1, "Derived");
    user.classes[0].functions[0].code = {
        OP_NewObject, static_cast<std::uint8_t>(other), 0, OP_CallVirtual, 0, 0, 2, 0, OP_Return};
    ASSERT_TRUE(Register("user.gsl", user.Build()));
    EXPECT_EQ(GSMachine::Get().GetLibrary(0xE3, 0xE4), nullptr);
    EXPECT_EQ(Printed(),
              (std::vector<std::string>{
                  "GS Link error: Unable to initialise class 'Base'",
                  "GS Load error: function Base.F: call at offset 0x3 takes dispatch "
                  "slot 2 outside the 2 entries of class 'Derived'",
                  "GSMachine: Error -1 loading library " + Path("user.gsl") + " (test.gs)",
              }));
}

// Where the code does not show the object's class (a local, or an array or
// a string, which have none), the machine checks the slot when the call
// runs: past the object's table, each kind of call stops the thread with a
// script exception that says why, and releases the object it was given. A
// call from native code refuses such a slot too.
TEST_F(LoaderTest, ASlotOutsideTheObjectsTableStopsTheThreadWhenTheCallRuns) {
    const std::vector<std::uint8_t> local = {OP_NewObject,    1, 0, OP_StoreLocalRef, 1, 0,
                                             OP_PushLocalRef, 1, 0};
    const std::string pastDerived =
        "Call error: dispatch slot 2 outside the 2 entries that the view of class 'Derived' "
        "reaches";
    const std::string noClass = "Call error: dispatch slot 0 on an object of no class";
    const struct {
        const char* name;
        std::vector<std::uint8_t> object;  // the code that pushes it
        std::uint8_t op;
        std::uint8_t slot;
        const std::string& why;
    } rows[] = {
        {"virtual call through a local", local, OP_CallVirtual, 2, pastDerived},
        {"native call through a local", local, OP_CallNative, 2, pastDerived},
        {"thread through a local", local, OP_StartThread, 2, pastDerived},
        {"virtual call on an array", {OP_PushOne, OP_NewArrayRef}, OP_CallVirtual, 0, noClass},
        {"native call on a string", {OP_PushString, 0, 0}, OP_CallNative, 0, noClass},
    };
    std::uint32_t id = 0xF1;
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        Printed().clear();
        gsl_test::Library lib = TwoClasses(id, 0xF0);
        gsl_test::Function& f = lib.classes[0].functions[0];
        f.locals = 1;
        f.handles = {1};
        f.code = row.object;
        f.code.insert(f.code.end(), {row.op, 0, 0, row.slot, 0, OP_Return});
        ASSERT_TRUE(Register("local.gsl", lib.Build()));
        GSLibrary* loaded = GSMachine::Get().GetLibrary(id, 0xF0);
        ASSERT_NE(loaded, nullptr) << testing::PrintToString(Printed());
        GSClass* base = loaded->FindClass("Base");
        GSContext context;
        GSObject* object = NewObject(base, &context);
        const std::size_t live = Nimb::GSContextHeap().LiveCount();
        EXPECT_FALSE(GSClass::CallFunction(base, HeaderOf(object), &context, "$void@Base::F()"));
        // The stopped thread let go of the object, from its local and its
        // operand cell.
        EXPECT_EQ(Nimb::GSContextHeap().LiveCount(), live);
        ASSERT_GE(Printed().size(), 2u);
        EXPECT_EQ(Printed()[0], row.why + " (file " + Path("local.gsl") + ")");
        EXPECT_EQ(Printed()[1].rfind("Thread Exception: ER_Exception,", 0), 0u) << Printed()[1];
        delete object;
        ++id;
    }

    // Derived's G at slot 2, asked for on a Base, whose table has 1 entry.
    gsl_test::Library lib = TwoClasses(id, 0xF0);
    const int g = lib.FunctionRef(1, "$void@Derived::G()", 2);
    gsl_test::Class& derived = lib.classes[1];
    derived.functions.insert(derived.functions.begin() + 1,
                             gsl_test::Function("$void@Derived::G()", 0, 2));
    derived.dispatch.push_back({g, 0});
    ASSERT_TRUE(Register("native.gsl", lib.Build()));
    GSLibrary* loaded = GSMachine::Get().GetLibrary(id, 0xF0);
    ASSERT_NE(loaded, nullptr) << testing::PrintToString(Printed());
    GSContext context;
    GSObject* object = NewObject(loaded->FindClass("Base"), &context);
    Printed().clear();
    EXPECT_FALSE(GSClass::CallFunction(loaded->FindClass("Derived"), HeaderOf(object), &context,
                                       "$void@Derived::G()"));
    EXPECT_TRUE(Printed().empty()) << testing::PrintToString(Printed());
    delete object;
}

}  // namespace
