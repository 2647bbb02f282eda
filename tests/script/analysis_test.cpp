// Semantic analysis of VezeZedove sources through the whole compile: the
// messages and error counts of every check, includes, folding and typing in
// the analysed tree, overload resolution, the symbol table's layout numbers
// and ids, the walk's nesting limit and the cost of a large source.
#include <gtest/gtest.h>

#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "foundation/checksums/crc32.h"
#include "script/compiler/compile_log.h"
#include "script/compiler/library.h"
#include "script/compiler/name_map.h"
#include "script/compiler/symbol_table.h"
#include "script/compiler/syntax_tree.h"
#include "script/compiler/types.h"
#include "script/runtime/include_paths.h"

namespace fs = std::filesystem;
using namespace GSCompiler;

namespace {

// Formats v as uppercase hex with no prefix or padding, to match the "crc 0x..." text in the
// library dump. For example, 255 becomes "FF".
std::string Hex(uint32_t v) {
    char text[16];
    std::snprintf(text, sizeof text, "%X", v);
    return text;
}

// errors stays -1 until Compile sets it. lines keeps the log's lines in the order PopLine returns
// them.
struct Result {
    int errors = -1;  // the analysis's error count; 0 when it was clean
    std::vector<std::string> lines;
};

// Each test gets a new fixture object, so each has its own library, and its own temporary
// directory that serves as the only include path.
class Analysis : public ::testing::Test {
protected:
    void SetUp() override {
        // Keeps the analysed tree after compiling, because Body, DumpTree and the slot checks walk
        // library_.MainUnit().root once Compile has returned.
        library_.KeepTree(true);
        // The process id and a counter go into the directory name, so each SetUp in one process
        // gets a folder of its own.
        static int serial = 0;
        dir_ = fs::temp_directory_path() /
               ("velmar-analysis-" + std::to_string(getpid()) + "-" + std::to_string(++serial));
        // Clears any folder left under the same name, for example by an earlier process that had
        // the same id.
        fs::remove_all(dir_);
        fs::create_directories(dir_);
        // The include paths are a global list. Emptying it and pushing only dir_ means every
        // include in these sources resolves inside this test's folder and nowhere else.
        GetIncludePaths().DeleteAll();
        (void)GetIncludePaths().PushBack(
            new IncludePath(dir_.string(), Nimb::PString(), Nimb::PString()));
    }
    // Empties the global include list again, so no path to the removed folder stays behind for
    // later tests.
    void TearDown() override {
        GetIncludePaths().DeleteAll();
        std::error_code ignored;
        fs::remove_all(dir_, ignored);
    }

    // Writing in binary keeps the text byte for byte. An existing file of the same name is
    // overwritten.
    void Write(const std::string& name, const std::string& text) {
        std::ofstream(dir_ / name, std::ios::binary) << text;
    }

    // Compiles name; the main file's closing ".. while compiling" is dropped.
    Result Compile(const char* name = "t.gs") {
        // A new log for each call, so a Result holds only the lines of this one compile.
        CompileLog log;
        Result r;
        // A result of 0 means clean. Any other value is taken as the error count, and the cases
        // below compare it with their expected counts.
        const int result = library_.Compile(name, &log);
        // Drains the log until PopLine returns null.
        while (const char* line = log.PopLine())
            r.lines.push_back(line);
        // Only a last line that matches this exact text is dropped. Trailers for included files,
        // such as ".. while compiling 'b.gs'", stay in lines.
        const std::string closing = std::string(".. while compiling '") + name + "'";
        if (result == 0) {
            r.errors = 0;
        } else {
            // A failed compile is expected to log at least one line.
            EXPECT_FALSE(r.lines.empty());
            if (!r.lines.empty() && r.lines.back() == closing)
                r.lines.pop_back();
            r.errors = result;
        }
        return r;
    }
    // Each call overwrites t.gs, so several Source calls in one test reuse the same file name.
    Result Source(const std::string& text) {
        Write("t.gs", text);
        return Compile();
    }
    // The analysed tree of the first member's body of the main file's last class.
    std::string Body() {
        GSTreeNode* cls = LastInChain(library_.MainUnit().root);
        GSTreeNode* member = cls ? cls->child[2] : nullptr;
        while (member && !member->Is(NC_Declaration, ND_Function))
            member = member->next;
        return member && member->child[3] ? DumpTree(member->child[3]->child[0], false, true)
                                          : "(no body)";
    }

    // The same library object compiles every source within one test.
    GSCLibrary library_;
    fs::path dir_;
};

}  // namespace

// Every message family of the declaration, statement and expression checks,
// with the exact lines and the error count of each small source.
TEST_F(Analysis, MessagesAndCounts) {
    // errors is not always the number of lines. "undeclared function lists the candidates" logs
    // four lines for two errors, while "ambiguous call counts every candidate" counts each
    // candidate line. Some messages also end without the final period, so lines are compared
    // exactly.
    const struct {
        const char* name;
        const char* source;
        int errors;
        std::vector<std::string> lines;
    } cases[] = {
        {"clean", "class A { int x; void F() { x = 1; } };", 0, {}},
        {"undeclared base",
         "class B isclass A {};",
         1,
         {"t.gs(1) : Class A has not been declared, line 1."}},
        {"base declared later",
         "class B isclass A {};\nclass A {};",
         1,
         {"t.gs(1) : Class A has not been declared, line 1."}},
        {"class twice stops",
         "class A {};\nclass A {};\nclass C isclass X {};",
         1,
         {"t.gs(2) : Class A has already been declared, line 2."}},
        {"static base",
         "static class A {};\nclass B isclass A {};",
         1,
         {"t.gs(2) : Cannot extend static class A, line 2."}},
        {"final base",
         "final class A {};\nclass B isclass A {};",
         1,
         {"t.gs(2) : Cannot extend final class A, line 2."}},
        {"base named twice",
         "class A {};\nclass B isclass A, A {};",
         1,
         {"t.gs(2) : Class A and A causes cyclic derivation, line 2."}},
        {"base and its ancestor",
         "class A {};\nclass B isclass A {};\nclass C isclass B, A {};",
         1,
         {"t.gs(3) : Class A and A causes cyclic derivation, line 3."}},
        {"diamond",
         "class A {};\nclass B isclass A {};\nclass C isclass A {};\nclass D isclass B, C {};",
         1,
         {"t.gs(4) : Class C and A causes cyclic derivation, line 4."}},
        {"chain of four classes",
         "class A {};\nclass B isclass A {};\nclass C isclass B {};\nclass D isclass C {};",
         0,
         {}},
        {"class derives from itself",
         "class A isclass A {};",
         1,
         {"t.gs(1) : Class A and A causes cyclic derivation, line 1."}},
        {"class specifiers stop",
         "public class A {};\nclass B isclass X {};",
         1,
         {"t.gs(1) : Class has illegal declaration specifiers, line 1."}},
        {"function specifiers",
         "class A {\n static void F() {}\n native thread void G();\n void H() {}\n};",
         2,
         {"t.gs(2) : Function has illegal declaration specifiers, line 2.",
          "t.gs(3) : Function has illegal declaration specifiers, line 3."}},
        {"member specifiers",
         "class A { final int x; public define int Y = 1; };",
         1,
         {"t.gs(1) : member declaration has invalid specifiers, line 1."}},
        {"prototype with other return type stops",
         "class A {\n int F();\n float F() { return 1.0; }\n void G() { y = 1; }\n};",
         1,
         {"t.gs(3) : Function differs only by return type, line 3."}},
        {"prototype with other specifiers",
         "class A {\n int F();\n public int F() { return 1; }\n void G() { F(); }\n};",
         1,
         {"t.gs(3) : Function specifiers differ from prototype, line 3."}},
        {"prototype repeated",
         "class A {\n int F();\n int F();\n int F() { return 1; }\n};",
         0,
         {}},
        {"function twice stops",
         "class A {\n void F() {}\n void F() {}\n void G() { y = 1; }\n};",
         1,
         {"t.gs(3) : Function ::F() already declared, line 3."}},
        {"variable twice",
         "class A { int x; string x; };",
         1,
         {"t.gs(1) : Variable x already declared in this scope, line 1."}},
        {"local named like a parameter",
         "class A {\n void F(int a) {\n  int a;\n }\n};",
         1,
         {"t.gs(3) : Variable a already declared in this scope, line 3."}},
        {"nested block shadows a parameter",
         "class A { void F(int a) { { string a; a = \"s\"; } a = 2; } };",
         0,
         {}},
        {"break after a loop",
         "class A { void F() {\n while (true) {}\n break;\n } };",
         1,
         {"t.gs(3) : illegal break, line 3."}},
        {"continue in a switch",
         "class A { void F(int i) { switch (i) { case 1: continue; default: break; } } };",
         1,
         {"t.gs(1) : illegal continue, line 1."}},
        {"case and default outside a switch",
         "class A { void F() {\n case 1: F();\n default: ;\n} };",
         2,
         {"t.gs(2) : illegal case, line 2.", "t.gs(3) : illegal default, line 3."}},
        {"two defaults",
         "class A { void F(int i) { switch (i) {\n case 1: default: break;\n default: break; } } "
         "};",
         1,
         {"t.gs(3) : switch already has default, line 3."}},
        {"case in a nested block links but does not count",
         "class A { void F(int i) {\n switch (i) { default: { case 1: break; } }\n while (i) { "
         "switch (i) { case 2: default: continue; } }\n} };",
         1,
         {"t.gs(2) : switch statement without case, line 2."}},
        {"switch without default",
         "class A { void F(int i) {\n switch (i) { case 1: break; }\n } };",
         1,
         {"t.gs(2) : switch statement without default, line 2."}},
        {"switch without case, not integral",
         "class A { void F() {\n switch (\"s\") { default: break; }\n } };",
         2,
         {"t.gs(2) : switch statement without case, line 2.",
          "t.gs(2) : switch expression not integral, line 2."}},
        {"case not constant",
         "class A { void F(int i) { switch (i) {\n case i: break;\n default: ; } } };",
         1,
         {"t.gs(2) : case expression not constant or integral, line 2."}},
        {"returns in both branches of an if",
         "class A {\n int F(bool b) {\n  if (b) return 1; else return 2;\n }\n};",
         1,
         {"t.gs(4) : expecting return type of int, line 4."}},
        {"return mismatches",
         "class A {\n int F() { return \"s\"; }\n int G() { return; }\n};",
         2,
         {"t.gs(2) : return type mismatch, expecting int, line 2.",
          "t.gs(3) : return type mismatch, expecting int, line 3."}},
        {"conditions",
         "class A { void V() {}\n void F() {\n if (V()) ;\n while (V()) ;\n for (V(); ; ) ;\n} };",
         3,
         {"t.gs(4) : invalid if expression, line 4.", "t.gs(4) : invalid while expression, line 4.",
          "t.gs(5) : invalid for expression, line 5."}},
        {"wait and on",
         "class A { void F(int i) {\n wait () { }\n on \"a\", 5 : ;\n on \"a\", \"b\", i : ;\n} };",
         3,
         {"t.gs(2) : wait statement must have at least 1 on statement, line 2.",
          "t.gs(3) : on statement requires string constant for major and minor message types, line "
          "3",
          "t.gs(4) : on statement requires object type for third parameter, line 4"}},
        {"member access",
         "class B { int x; public int y; };\nclass A { void F(B b, int i, string s) {\n b.x = 1;\n "
         "b.z = 2;\n i.x = 3;\n s.x = 4;\n b.y = 5;\n} };",
         4,
         {"t.gs(3) : member x not public in object B, line 3.",
          "t.gs(4) : member z does not exist in object B, line 4.",
          "t.gs(5) : . operator cannot be used on a non-reference type, line 5.",
          "t.gs(6) : unknown object class for '.' operator, line 6."}},
        {"class references",
         "class B { public int x; };\nstatic class S { public int y; };\nclass A { void F() {\n "
         "B;\n B.x = 1;\n S.y = 2;\n} };",
         2,
         {"t.gs(4) : class B is not static, line 4.",
          "t.gs(5) : x is not a static class or variable within this class, line 5."}},
        {"index and range",
         "class A { void F(int i, int[] a, string s) {\n i[0] = 1;\n a[\"x\"] = 1;\n s[\"x\",] = "
         "\"\";\n s[, 1.5] = \"\";\n a[1] = 2;\n} };",
         4,
         {"t.gs(2) : i not an array type for [] operator, line 2",
          "t.gs(3) : index not integral for [] operator, line 3",
          "t.gs(4) : left index not integral for [,] operator, line 4",
          "t.gs(5) : right index not integral for [,] operator, line 5"}},
        {"operators",
         "class A { void F(int i, string s, object o) {\n i = true + 1;\n i = -\"s\";\n ++1;\n 1 = "
         "2;\n o == s;\n s = o;\n} };",
         6,
         {"t.gs(2) : illegal types for operand +, line 2",
          "t.gs(3) : illegal types for unary operand -, line 3",
          "t.gs(4) : expression not an l-value for ++ operator, line 4",
          "t.gs(5) : illegal l-value for assignment, line 5.",
          "t.gs(6) : illegal types for operand ==, line 6",
          "t.gs(7) : cannot cast from object to string, line 7."}},
        {"casts",
         "class B {};\nclass C {};\nclass A { void F(B b) {\n int i = (int)\"s\";\n C c = "
         "cast<C>b;\n B d = cast<B>b;\n} };",
         2,
         {"t.gs(4) : cannot cast from string to int, line 4.",
          "t.gs(5) : cannot cast from B to C, line 5."}},
        {"assignments between classes",
         "class B {};\nclass D isclass B {};\nclass A { void F(B b, D d) {\n d = b;\n b = d;\n d = "
         "cast<D>b;\n} };",
         1,
         {"t.gs(4) : cannot cast from object<B> to object<D>, line 4."}},
        {"new",
         "class G { thread void T() {} };\nstatic class S {};\nclass A { void F() {\n new G();\n "
         "new S();\n new A(1);\n new int();\n new int[\"s\"];\n new X();\n new string();\n new "
         "A[4];\n new object();\n} };",
         8,
         {"t.gs(4) : cannot new static or game class, line 4.",
          "t.gs(5) : cannot new static or game class, line 5.",
          "t.gs(6) : constructors not yet supported, line 6.",
          "t.gs(7) : cannot new type int, line 7.",
          "t.gs(8) : non-integral expression for new[], line 8.",
          "t.gs(9) : object<X> not declared, line 9.",
          "t.gs(9) : cannot find class X in this translation unit, line 9.",
          "t.gs(12) : cannot new unnamed object, line 12."}},
        {"size, isclass and copy",
         "class A { void F(int i, int[] a, float[] f, object o) {\n i.size();\n i.isclass(A);\n "
         "o.isclass(Z);\n i.copy(a);\n a.copy(i);\n a.copy(f);\n a.copy(a);\n i = a.size();\n} };",
         6,
         {"t.gs(2) : .size operator requires an array type, line 2.",
          "t.gs(3) : .isclass operator requires an object type, line 3.",
          "t.gs(4) : class Z not declared for .isclass operator, line 4.",
          "t.gs(5) : .copy operator requires an array type, line 5.",
          "t.gs(6) : .copy expression must be an array type, line 6.",
          "t.gs(7) : left and right types incompatible for .copy operator, line 7."}},
        {"inherited",
         "class B { void F(int i) {} };\nclass A isclass B {\n void F(int i) { inherited(i); "
         "me.inherited(i); }\n native void N() { inherited(); }\n void G(int i) { "
         "inherited(\"s\"); "
         "}\n};",
         3,
         {"t.gs(3) : 'inherited' can only be used on current function, line 3.",
          "t.gs(4) : 'inherited' can not be used on native or thread function, line 4.",
          "t.gs(5) : Error in expression, line 5."}},
        {"inherited outside a function",
         "class A {\n int x = inherited();\n};",
         1,
         {"t.gs(2) : internal compiler error while parsing 'inherited', line 2."}},
        {"undeclared function lists the candidates",
         "class A {\n void F(int i) {}\n void F(float f) {}\n void G() { F(\"s\"); H(); }\n};",
         2,
         {"t.gs(4) : function F not declared, line 4.", "t.gs(4) : (could be ::F(float) in A)",
          "t.gs(4) : (could be ::F(int) in A)", "t.gs(4) : function H not declared, line 4."}},
        {"undeclared method of another class",
         "class B { public void F() {} };\nclass A { void G(B b) {\n b.H();\n b.F(1);\n} };",
         2,
         {"t.gs(3) : function H not declared in class B or derivative, line 3.",
          "t.gs(4) : function F not declared in class B or derivative, line 4."}},
        {"method declared further down",
         "class A {\n void G() { F(); }\n void F() {}\n};",
         1,
         {"t.gs(2) : function F not declared, line 2."}},
        {"method with an earlier prototype",
         "class A {\n void F();\n void G() { F(); }\n void F() {}\n};",
         0,
         {}},
        {"ambiguous call counts every candidate",
         "class B1 { public void F(int i) {} };\nclass B2 { public void F(int i) {} };\nclass C "
         "isclass B1, B2 { void G() {\n F(1);\n} };",
         3,
         {"t.gs(4) : function call F is ambiguous, line 4.", "t.gs(4) : (could be ::F(int) in B1)",
          "t.gs(4) : (could be ::F(int) in B2)"}},
        {"non-public method of another class",
         "class B { void F() {} };\nclass A { void G(B b) {\n b.F();\n} };",
         1,
         {"t.gs(3) : function ::F() not public in object B, line 3."}},
        {"undeclared variables, each reported once",
         "class A { void F() {\n x = 1;\n y = x + 1;\n} };",
         3,
         {"t.gs(2) : variable x not declared, line 2.",
          "t.gs(3) : variable y not declared, line 3.",
          "t.gs(3) : variable x not declared, line 3."}},
        {"defines",
         "class A {\n int F() { return 1; }\n define int X = 2 + 3;\n define int Y = X * 2;\n "
         "define int Z = F();\n define string S = \"a\";\n void G(int i) { switch (i) { case "
         "Y: break; default: ; } }\n};",
         1,
         {"t.gs(5) : define variable 'Z' must have a const assignment, line 5."}},
        {"string define without a value reads empty",
         "class A {\n define string D = -\"d\";\n void F(string s) { s = D + D; }\n};",
         1,
         {"t.gs(2) : illegal types for unary operand -, line 2"}},
        {"define called like a function",
         "class A {\n public define int D = 1;\n void F(A a) {\n D();\n a.D();\n} };",
         2,
         {"t.gs(4) : function D not declared, line 4.",
          "t.gs(5) : function D not declared, line 5."}},
        {"define compared with a string",
         "class A {\n define int X = 1;\n void F(bool b) { b = X == \"1\"; b = 1 == \"1\"; }\n};",
         1,
         {"t.gs(3) : illegal types for operand ==, line 3"}},
        {"thread function",
         "class A { thread int T() { return 1; } };",
         1,
         {"t.gs(1) : thread function must return void, line 1."}},
        {"final function overridden",
         "class B { final void F() {} };\nclass A isclass B { void F() {} };",
         1,
         {"t.gs(2) : Cannot override final function, line 2."}},
        {"undeclared types",
         "class A {\n X x;\n void F(Y y) {}\n Z G() { return null; }\n};",
         3,
         {"t.gs(2) : object<X> not declared, line 2.", "t.gs(3) : object<Y> not declared, line 3.",
          "t.gs(4) : object<Z> not declared, line 4."}},
        {"two independent errors",
         "class A { void F() {\n x = 1;\n} void G() {\n y = 2;\n} };",
         2,
         {"t.gs(2) : variable x not declared, line 2.",
          "t.gs(4) : variable y not declared, line 4."}},
    };
    // One library compiles every case in turn. Each source declares A anew, and no case expects
    // "already declared" from an earlier case, so nothing may carry over between compiles.
    for (const auto& c : cases) {
        // Names the case in every failure message inside this loop.
        SCOPED_TRACE(c.name);
        Result r = Source(c.source);
        // Every analysed tree, failed parts included, must stay printable.
        EXPECT_FALSE(DumpTree(library_.MainUnit().root, true, true).empty());
        EXPECT_EQ(r.errors, c.errors);
        EXPECT_EQ(r.lines, c.lines);
    }
}

// An error in an include stops the compile before the including file is
// analysed; included files contribute declarations (and define values),
// not the checks of their function bodies.
TEST_F(Analysis, Includes) {
    // m.gs includes a.gs, which includes b.gs. Only b.gs's illegal specifier is reported: the
    // undeclared x, y and z in all three bodies never appear.
    Write("m.gs", "include \"a.gs\"\nclass M { void F() { x = 1; } };");
    Write("a.gs", "include \"b.gs\"\nclass A { void F() { y = 1; } };");
    Write("b.gs", "class B {\n static void F() {}\n void G() { z = 1; }\n};");
    Result r = Compile("m.gs");
    EXPECT_EQ(r.errors, 1);
    // The trailers run from the innermost include outward. m.gs's own trailer is dropped by
    // Compile.
    EXPECT_EQ(r.lines, (std::vector<std::string>{
                           "b.gs(2) : Function has illegal declaration specifiers, line 2.",
                           ".. while compiling 'b.gs'", ".. while compiling 'a.gs'"}));

    // lib.gs has an undeclared variable in a body and a class with a missing base. Neither is
    // reported: bodies in includes go unchecked, and N is never used.
    Write("lib.gs",
          "class L {\n public define int K = 2 * 3;\n public void G() { nothing = 1; }\n};\n"
          "class N isclass Missing {};");
    // The same file is included under two spellings without a duplicate-class error. L.K and K
    // both read 2 * 3 = 6, and the return folds to Int 12.
    Write("m.gs",
          "include \"LIB.gs\"\ninclude \"lib.gs\"\nclass M isclass L { int F() { G(); return "
          "L.K + K; } };");
    r = Compile("m.gs");
    EXPECT_EQ(r.errors, 0);
    EXPECT_EQ(r.lines, std::vector<std::string>{});
    EXPECT_EQ(Body(), "Call:void#Public|Discard(Ident\"G\") ; Return(Int 12:int)");
}

// Classes of an include resolve their bases when first used; a cycle among
// them is reported against the include's file, without recursing for ever.
TEST_F(Analysis, IncludedClassesResolveLazily) {
    Write("lib.gs", "class A isclass B {};\nclass B isclass A {};\nclass C isclass B {};");
    Write("m.gs", "include \"lib.gs\"\nclass M isclass A {};\nclass N {};");
    Result r = Compile("m.gs");
    EXPECT_EQ(r.errors, 1);
    EXPECT_EQ(r.lines, std::vector<std::string>{
                           "lib.gs(2) : Class A and A causes cyclic derivation, line 2."});
}

// A long chain of lazily resolved classes resolves, up to the depth that the
// library writer follows; a deeper one is refused against the class that
// goes too deep, without walking (or recursing through) the whole chain.
TEST_F(Analysis, LongIncludedChains) {
    // Builds K0 to K(length-1), each deriving from the one before, and makes M derive from the
    // last. M therefore sits length levels of bases deep. With length = kMaxDerivationDepth the
    // chain resolves; one more level is refused.
    auto chain = [&](int length) {
        std::string text = "class K0 {};\n";
        for (int i = 1; i < length; ++i)
            text += "class K" + std::to_string(i) + " isclass K" + std::to_string(i - 1) + " {};\n";
        Write("chain.gs", text);
        Write("m.gs",
              "include \"chain.gs\"\nclass M isclass K" + std::to_string(length - 1) + " {};");
        return Compile("m.gs");
    };
    Result r = chain(GSCompiler::kMaxDerivationDepth);
    EXPECT_EQ(r.errors, 0);
    for (const int length : {GSCompiler::kMaxDerivationDepth + 1, 300, 1100}) {
        SCOPED_TRACE(length);
        r = chain(length);
        EXPECT_EQ(r.errors, 1);
        // The text names 256, so it has to change along with kMaxDerivationDepth.
        EXPECT_EQ(r.lines,
                  std::vector<std::string>{"m.gs(2) : Class M derives through more than 256 "
                                           "levels of base classes, line 2."});
    }
}

// Locals live in their block's scope level and take frame slots after the
// parameters; an inner declaration shadows an outer one only inside its block.
TEST_F(Analysis, ScopesAndSlots) {
    // F's parameters reach slot 2 (q is 2), so the first local a gets 3. The inner a takes a new
    // slot, 4, rather than reusing 3, and the outer a is 3 again after the block.
    Result r = Source(
        "class A { int m;\n int F(int p, string q) {\n int a;\n { string a; a = q; }\n a = p;\n"
        " m = a;\n return a; } };");
    ASSERT_EQ(r.errors, 0) << testing::PrintToString(r.lines);
    // The last class is A. Its member chain starts at m, so ->next is F, child[3] is the body, and
    // child[0] is the first statement, int a.
    GSTreeNode* body = LastInChain(library_.MainUnit().root)->child[2]->next->child[3]->child[0];
    EXPECT_EQ(body->child[1]->child[0]->slot, 3);  // a: P (3) + 0
    // body->next is the nested block. Its child[0] is the inner declaration, string a, and the
    // next statement is a = q.
    GSTreeNode* inner = body->next->child[0];
    EXPECT_EQ(inner->child[1]->child[0]->slot, 4);         // the inner a
    EXPECT_EQ(inner->next->child[0]->slot, 4);             // a = q assigns it
    EXPECT_EQ(inner->next->child[1]->slot, 2);             // q
    EXPECT_EQ(body->next->next->child[0]->slot, 3);        // the outer a again
    // m is a class member, not a frame slot. Its slot is A's data offset 2 plus index 0, and it
    // lacks NF_Frame.
    EXPECT_EQ(body->next->next->next->child[0]->slot, 2);  // m: data offset 2 + 0
    EXPECT_FALSE(body->next->next->next->child[0]->flags & NF_Frame);
    EXPECT_EQ(
        DumpTree(body->next, false, true),
        "Block(Variables(Type:string, Declarator(Name\"a\"#Frame)) ; "
        "Assign:string#Consumed|Discard("
        "Ident\"a\":string#LValue|Frame, Ident\"q\":string#LValue|Frame)) ; "
        "Assign:int#Consumed|Discard(Ident\"a\":int#LValue|Frame, Ident\"p\":int#LValue|Frame) ; "
        "Assign:int#Consumed|Discard(Ident\"m\":int#LValue, Ident\"a\":int#LValue|Frame) ; "
        "Return(Ident\"a\":int#LValue|Frame)");
}

// Folding and typing as the analysed tree shows them.
TEST_F(Analysis, FoldingAndTyping) {
    // Worked folds: 7/2 gives 3 and 7.0/2 gives 3.5. 1 << 33 gives 2, the count taken modulo 32.
    // -8 >> 1 gives -4, 7 % -3 gives 1, and -7.5 % 2 gives -1.5. ~5 & 0xff is 250, 1 ^ 2 is 3, and
    // 250 | 3 is 251. E is 4*2+1 = 9 and D+1 is 5.
    Result r = Source(
        "class A {\n define int D = 4;\n define int E = D * 2 + 1;\n"
        " void F(int i, float f, string s, bool b) {\n"
        "  i = 7 / 2; f = 7.0 / 2; i = 1 << 33; i = -8 >> 1; i = 7 % -3; f = -7.5 % 2;\n"
        "  s = \"a\" + 1; s = 1 + 2 + \"a\"; b = \"a\" == \"a\"; b = 1 < 2.5; b = !0.0;\n"
        "  i = 7 / 0; i = 7 % 0; i = (-2147483647 - 1) / -1; i = ~5 & 0xff | 1 ^ 2;\n"
        "  string t = 5; switch (i) { case E: break; case D + 1: break; default: ; }\n"
        " }\n};");
    ASSERT_EQ(r.errors, 0) << testing::PrintToString(r.lines);
    // Division or modulo by zero and INT_MIN / -1 stay unfolded, as Div and Mod nodes. String
    // additions and string equality stay as nodes, but 1 + 2 inside "1 + 2 + a" folds to 3. Only
    // the case that names the define E carries #Define. A closing Return is appended.
    EXPECT_EQ(
        Body(),
        "Assign:int#Consumed|Discard(Ident\"i\":int#LValue|Frame, Int 3:int) ; "
        "Assign:float#Consumed|Discard(Ident\"f\":float#LValue|Frame, Float 3.5:float) ; "
        "Assign:int#Consumed|Discard(Ident\"i\":int#LValue|Frame, Int 2:int) ; "
        "Assign:int#Consumed|Discard(Ident\"i\":int#LValue|Frame, Int -4:int) ; "
        "Assign:int#Consumed|Discard(Ident\"i\":int#LValue|Frame, Int 1:int) ; "
        "Assign:float#Consumed|Discard(Ident\"f\":float#LValue|Frame, Float -1.5:float) ; "
        "Assign:string#Consumed|Discard(Ident\"s\":string#LValue|Frame, "
        "Add:string(String\"a\":string, Int 1:int)) ; "
        "Assign:string#Consumed|Discard(Ident\"s\":string#LValue|Frame, "
        "Add:string(Int 3:int, String\"a\":string)) ; "
        "Assign:bool#Consumed|Discard(Ident\"b\":bool#LValue|Frame, "
        "Eq:bool(String\"a\":string, String\"a\":string)) ; "
        "Assign:bool#Consumed|Discard(Ident\"b\":bool#LValue|Frame, Bool 1:bool) ; "
        "Assign:bool#Consumed|Discard(Ident\"b\":bool#LValue|Frame, Bool 1:bool) ; "
        "Assign:int#Consumed|Discard(Ident\"i\":int#LValue|Frame, Div:int(Int 7:int, Int 0:int)) ; "
        "Assign:int#Consumed|Discard(Ident\"i\":int#LValue|Frame, Mod:int(Int 7:int, Int 0:int)) ; "
        "Assign:int#Consumed|Discard(Ident\"i\":int#LValue|Frame, "
        "Div:int(Int -2147483648:int, Int -1:int)) ; "
        "Assign:int#Consumed|Discard(Ident\"i\":int#LValue|Frame, Int 251:int) ; "
        "Variables(Type:string, Declarator(Name\"t\"#Frame, Int 5:int)) ; "
        "Switch#HasDefault(Ident\"i\":int#LValue|Frame, Block(Case(Int 9:int#Define) ; "
        "Break ; Case(Int 5:int) ; Break ; Default)) ; Return");

    // Assigning an int to a string is accepted, while assigning a string to an int is one error.
    r = Source("class A { void F() {\n int i = \"s\";\n string s = 5;\n} };");
    EXPECT_EQ(r.errors, 1);
    EXPECT_EQ(r.lines,
              std::vector<std::string>{"t.gs(2) : cannot cast from string to int, line 2."});
}

// The operator typing and assignment tables, over every pair of type codes.
TEST(TypeTables, OperatorsAndAssignment) {
    // Indexed by type code, so the entries must follow the GT_ codes from 0 through GT_Null, with
    // "-" at GT_None.
    const char* const names[] = {"v",   "b",   "i",   "f",   "s",   "o", "v[]",
                                 "b[]", "i[]", "f[]", "s[]", "o[]", "-", "null"};
    // Lists, in type-code order and separated by spaces, the names of the codes the predicate
    // accepts. A predicate that accepts bool, int and float yields "b i f".
    auto row = [&](auto accepted) {
        std::string out;
        for (int32_t t = 0; t <= GT_Null; ++t)
            if (accepted(t))
                out += std::string(out.empty() ? "" : " ") + names[t];
        return out;
    };
    // Each row gives a target code and the source codes IsAssignable must accept for it. No code
    // may be assigned to void, void[], none or null.
    const struct {
        int32_t target;
        const char* sources;
    } assignments[] = {{GT_Void, ""},
                       {GT_Bool, "b i f"},
                       {GT_Int, "b i f"},
                       {GT_Float, "b i f"},
                       {GT_String, "b i f s null"},
                       {GT_Object, "o null"},
                       {GT_VoidArray, ""},
                       {GT_BoolArray, "b[] null"},
                       {GT_IntArray, "i[] null"},
                       {GT_FloatArray, "f[] null"},
                       {GT_StringArray, "s[] null"},
                       {GT_ObjectArray, "o[] null"},
                       {GT_None, ""},
                       {GT_Null, ""}};
    for (const auto& a : assignments)
        EXPECT_EQ(row([&](int32_t s) { return IsAssignable(a.target, s); }), a.sources)
            << names[a.target];

    // The operand field is -1 in every row. results lists the operand types for which
    // UnaryResultType gives something other than GT_None.
    const struct {
        int32_t op;
        int32_t operand;      // -1: unary
        const char* results;  // "right:result" pairs for binary, operand types for unary
    } unary[] = {{EO_Negate, -1, "i f"},
                 {EO_PostInc, -1, "i f"},
                 {EO_Complement, -1, "i"},
                 {EO_Not, -1, "b i f s o b[] i[] f[] s[] o[]"}};
    for (const auto& u : unary)
        EXPECT_EQ(row([&](int32_t t) { return UnaryResultType(u.op, t) != GT_None; }), u.results)
            << OperatorName(u.op);

    // rights lists the legal right operands for one left type. sample pins the result type for the
    // lowest legal right code.
    const struct {
        int32_t op;
        int32_t left;
        const char* rights;  // right operand types that are legal
        int32_t sample;      // the result for the first legal right operand
    } binary[] = {{EO_Mul, GT_Int, "i f", GT_Int},
                  {EO_Sub, GT_Float, "i f", GT_Float},
                  {EO_Add, GT_String, "b i f s", GT_String},
                  {EO_Add, GT_Bool, "s", GT_String},
                  {EO_Add, GT_Int, "i f s", GT_Int},
                  {EO_Shl, GT_Int, "i", GT_Int},
                  {EO_BitOr, GT_Float, "", GT_None},
                  {EO_Lt, GT_Int, "b i f s", GT_Bool},
                  {EO_Eq, GT_String, "b i f s null", GT_Bool},
                  {EO_Eq, GT_Object, "o null", GT_Bool},
                  {EO_Ne, GT_IntArray, "i[] null", GT_Bool},
                  {EO_Ge, GT_Null, "s o v[] b[] i[] f[] s[] o[] null", GT_Bool},
                  {EO_And, GT_Object, "b i f s o b[] i[] f[] s[] o[]", GT_Bool},
                  {EO_Or, GT_VoidArray, "", GT_None}};
    for (const auto& b : binary) {
        SCOPED_TRACE(std::string(OperatorName(b.op)) + " " + names[b.left]);
        EXPECT_EQ(row([&](int32_t r) { return BinaryResultType(b.op, b.left, r) != GT_None; }),
                  b.rights);
        // Stops at the first right code with a result. For Add with an int left, that is i, giving
        // int; for Lt with an int left, it is b, giving bool.
        int32_t first = GT_None;
        for (int32_t r = 0; r <= GT_Null && first == GT_None; ++r)
            first = BinaryResultType(b.op, b.left, r);
        EXPECT_EQ(first, b.sample);
    }
    // An int divided by a float widens to float, while the Mul row's sample shows int with int
    // staying int.
    EXPECT_EQ(BinaryResultType(EO_Div, GT_Int, GT_Float), GT_Float);

    // Class names are kept for object and object-array parameters, "null" parses to GT_Null, and
    // an empty list yields no entries.
    const auto params = ParameterTypes("::F(int,A,B[],string[],null)");
    ASSERT_EQ(params.size(), 5u);
    EXPECT_EQ(params[0].type, GT_Int);
    EXPECT_EQ(params[1].type, GT_Object);
    EXPECT_EQ(params[1].className, "A");
    EXPECT_EQ(params[2].type, GT_ObjectArray);
    EXPECT_EQ(params[2].className, "B");
    EXPECT_EQ(params[3].type, GT_StringArray);
    EXPECT_EQ(params[4].type, GT_Null);
    EXPECT_TRUE(ParameterTypes("::F()").empty());
}

// Overload resolution: exact matches first, ties to the first in table
// order, overridden versions ignored.
TEST_F(Analysis, Overloads) {
    // F(1) and F(1.5) match exactly. F(true) matches neither exactly, so it goes through the
    // bool-to-number conversion.
    Result r = Source(
        "class A {\n void F(int i) {}\n void F(float f) {}\n"
        " void G() { F(1); F(1.5); F(true); }\n};");
    ASSERT_EQ(r.errors, 0) << testing::PrintToString(r.lines);
    // Here root is class A itself. Its members run F(int), F(float), G, so two steps along the
    // chain reach G.
    GSTreeNode* g = library_.MainUnit().root->child[2]->next->next;
    GSTreeNode* call = g->child[3]->child[0];
    // F(int) has member index 0, F(float) 1; the bool converts to either, and
    // F(float) comes first in the member table.
    EXPECT_EQ(call->slot, 0);
    EXPECT_EQ(call->value.i, 2);
    // The exact match F(float) has member index 1.
    EXPECT_EQ(call->next->slot, 1);
    EXPECT_EQ(call->next->next->slot, 1);
    // Body reads the first function of the last class, F(int), whose empty body holds only the
    // closing Return.
    EXPECT_EQ(Body(), "Return");
    // The chosen conversion is made explicit in the tree, as a Cast of the bool to float.
    EXPECT_EQ(DumpTree(g->child[3]->child[0], false, true),
              "Call:void#Discard(Ident\"F\", Int 1:int) ; Call:void#Discard(Ident\"F\", Float "
              "1.5:float) ; Call:void#Discard(Ident\"F\", Cast:float(Bool 1:bool, Type:float)) ; "
              "Return");

    // B and C both define F(int), and D only inherits. The call must bind to C's override, not to
    // B's version.
    r = Source(
        "class B { public void F(int i) {} };\nclass C isclass B { public void F(int i) {} };\n"
        "class D isclass C { void G() { F(1); } };");
    ASSERT_EQ(r.errors, 0) << testing::PrintToString(r.lines);
    // C's version: C's function offset (1) + index 0, C's entry in D at 0.
    GSTreeNode* d = LastInChain(library_.MainUnit().root);
    // D's only member is G. Its first statement is the call F(1).
    EXPECT_EQ(d->child[2]->child[3]->child[0]->slot, 1);
}

// Library symbols are case-blind; the layout numbers, slots, signatures and
// reference numbers of a three-level hierarchy.
TEST_F(Analysis, SymbolTableLayout) {
    // The levels are set equal, so the two symbols differ only in the case of their names.
    GSDependentSymbol upper("LIB.GS"), lower("lib.gs");
    upper.level = lower.level = 0;
    EXPECT_EQ(upper.Compare(lower), 0);
    EXPECT_EQ(upper.Hash(), lower.Hash());
    // Variable symbols, unlike library names, are case-sensitive.
    GSVariableSymbol x("X"), y("x");
    EXPECT_NE(x.Compare(y), 0);

    // base.gs is written in lower case, included as BASE.GS and looked up as Base.gs, so every
    // lookup of its name is case-blind.
    Write("base.gs", "class Other { public int o; };");
    Result r = Source(
        "include \"BASE.GS\"\n"
        "class A { public int a1; public int a2; public int F(int i, string s) { return i; }\n"
        " public void G() {} };\n"
        "class B isclass A { public int b1; public void H() {} };\n"
        "class C isclass B { public int c1;\n"
        " void K() { a2 = 1; b1 = 2; c1 = 3; F(1, \"s\"); H(); K(); } };");
    ASSERT_EQ(r.errors, 0) << testing::PrintToString(r.lines);
    GSSymbolTable& table = library_.Table();
    ASSERT_NE(table.FindLibrary("Base.gs"), nullptr);
    // Two libraries: base.gs sits at index 1, as its dump below shows.
    EXPECT_EQ(table.Libraries().size(), 2u);

    // Only the main file's three classes get ids. Other from base.gs does not appear.
    const std::vector<GSClassSymbol*>& classes = table.ClassesById();
    ASSERT_EQ(classes.size(), 3u);
    EXPECT_STREQ(classes[0]->name, "A");
    EXPECT_STREQ(classes[1]->name, "B");
    EXPECT_STREQ(classes[2]->name, "C");
    const GSClassSymbol& a = *classes[0];
    const GSClassSymbol& b = *classes[1];
    const GSClassSymbol& c = *classes[2];
    // Function offsets add up the earlier classes' functions: A has F and G, so B starts at 2, and
    // B has H, so C starts at 3. Each data offset is the previous class's offset plus its member
    // count plus 2: 2 + 2 + 2 = 6, then 6 + 1 + 2 = 9.
    EXPECT_EQ(a.dataOffset, 2);
    EXPECT_EQ(a.functionOffset, 0);
    EXPECT_EQ(b.dataOffset, 6);
    EXPECT_EQ(b.functionOffset, 2);
    EXPECT_EQ(c.dataOffset, 9);
    EXPECT_EQ(c.functionOffset, 3);
    // C lists its direct base B first, then the indirect A. Their data offsets, 2 and 4, are where
    // each part sits inside C's data and are the addends in the slot sums below.
    ASSERT_EQ(c.bases.size(), 2u);
    EXPECT_EQ(c.bases[0].base, &b);
    EXPECT_EQ(c.bases[0].dataOffset, 2);
    EXPECT_TRUE(c.bases[0].direct);
    EXPECT_EQ(c.bases[1].base, &a);
    EXPECT_EQ(c.bases[1].dataOffset, 4);
    EXPECT_EQ(c.bases[1].functionOffset, 0);
    EXPECT_FALSE(c.bases[1].direct);

    // Slots as K sees them: members by their owner's part, functions by
    // their owner's function offset.
    GSTreeNode* k = LastInChain(library_.MainUnit().root)->child[2]->next->child[3]->child[0];
    EXPECT_EQ(k->child[0]->slot, 7);                      // a2: 2 + 1 + 4
    EXPECT_EQ(k->next->child[0]->slot, 8);                // b1: 6 + 0 + 2
    EXPECT_EQ(k->next->next->child[0]->slot, 9);          // c1: 9 + 0
    EXPECT_EQ(k->next->next->next->slot, 0);              // F
    EXPECT_EQ(k->next->next->next->next->slot, 2);        // H: 2 + 0 + 0
    EXPECT_EQ(k->next->next->next->next->next->slot, 3);  // K: 3 + 0

    // The class dump shows only C's own members, K and c1, not the inherited ones. Its header
    // lists each base with its data offset. The library dump prints the source checksum and the
    // CRC of the lowercased file name, both formatted by Hex.
    CompileLog log;
    c.Dump(log);
    table.Libraries()[1]->Dump(log);
    std::vector<std::string> dump;
    while (const char* l = log.PopLine())
        dump.push_back(l);
    const std::string rule(40, '=');
    EXPECT_EQ(dump,
              (std::vector<std::string>{
                  rule, "0:C  (t.gs)::2:B,4:A,", rule, "0:0:void ::K() ", "0:0:int c1 public ",
                  "\nDependent \"base.gs\", crc 0x" + Hex(table.Libraries()[1]->sourceChecksum) +
                      ", filename crc 0x" + Hex(Crc32LowerCase("base.gs")) + "\n"}));

    // Functions are numbered in declaration order across A, B and C. Each signature carries the
    // return type and the owning class.
    const std::vector<GSFunctionSymbol*>& functions = table.FunctionsById();
    ASSERT_EQ(functions.size(), 4u);
    EXPECT_STREQ(functions[0]->signature, "$int@A::F(int,string)");
    // F(int, string) takes 3 slots and K() takes 1, one more than the parameter count in both
    // cases. This matches the first local landing at slot 3 in ScopesAndSlots.
    EXPECT_EQ(functions[0]->parameterSlots, 3);
    EXPECT_STREQ(functions[1]->signature, "$void@A::G()");
    EXPECT_STREQ(functions[2]->signature, "$void@B::H()");
    EXPECT_STREQ(functions[3]->name, "::K()");
    EXPECT_EQ(functions[3]->parameterSlots, 1);
    EXPECT_EQ(functions[3]->localCount, 0);
}

// Nesting beyond the walk's stack ends the file's analysis with one error.
TEST_F(Analysis, NestingLimit) {
    auto concatenation = [](int terms) {
        std::string e = "\"t\"";
        for (int i = 1; i < terms; ++i)
            e += " + \"t\"";
        return "class A { void F(string s) {\n s = " + e + ";\n x = 1;\n} };";
    };
    Result r = Source(concatenation(64));
    EXPECT_EQ(r.errors, 1);
    EXPECT_EQ(r.lines, std::vector<std::string>{"Stack overflow; code nested too deep."});
    r = Source(concatenation(50));
    EXPECT_EQ(r.errors, 1);
    EXPECT_EQ(r.lines, std::vector<std::string>{"t.gs(3) : variable x not declared, line 3."});
}

// Blocks nested deeper than the 64 scope levels share the innermost level
// until the outermost of them ends; the class's own symbols stay.
TEST_F(Analysis, BlocksDeeperThanTheScopeLevels) {
    // Seventy nested blocks, each declaring v0 to v69. Each is assigned only after its inner
    // blocks have closed, so a lookup after leaving the innermost levels must still find it.
    std::string open, close;
    for (int i = 0; i < 70; ++i) {
        open += "{ int v" + std::to_string(i) + "; ";
        // Prepending builds the closing text in reverse, so v69's assignment comes first,
        // innermost, and v0's comes last, in the outermost block.
        close = " v" + std::to_string(i) + " = m; }" + close;
    }
    Result r = Source("class A { int m;\n void F() " + open + close +
                      "\n void G() { m = 2; x = 1; } };\nclass B isclass A { void H() { G(); } };");
    EXPECT_EQ(r.errors, 1);
    EXPECT_EQ(r.lines, std::vector<std::string>{"t.gs(3) : variable x not declared, line 3."});
}

// A generated source of 100,000 lines (200 classes in inheritance chains,
// methods with loops, switches, string building, member calls and arrays)
// analyses cleanly; every lookup reads only the tables of the classes
// concerned, so this stays a matter of a second or two even under the
// sanitizers.
TEST_F(Analysis, LargeGeneratedSource) {
    std::string text;
    int lines = 0;
    auto line = [&](const std::string& l) {
        text += l;
        text += '\n';
        ++lines;
    };
    // Every tenth class starts a new chain with no base, so there are 20 chains of 10 classes
    // each.
    for (int c = 0; c < 200; ++c) {
        const std::string name = "C" + std::to_string(c);
        line(c % 10 == 0 ? "class " + name + " {"
                         : "class " + name + " isclass C" + std::to_string(c - 1) + " {");
        for (int v = 0; v < 10; ++v)
            line(" public int m" + std::to_string(c) + "_" + std::to_string(v) + ";");
        line(" public string[] names" + std::to_string(c) + ";");
        // Each function takes 10 lines. With 14 other lines per class, that is 414 lines per class
        // and 82,800 in all, which the ASSERT_GE then checks before padding to 100,000.
        for (int f = 0; f < 40; ++f) {
            const std::string fn = "F" + std::to_string(c) + "_" + std::to_string(f);
            line(" public int " + fn + "(int n, string s) {");
            line("  int total = 0;");
            line("  for (total = 0; total < n; total++) {");
            line(
                "   switch (total % 3) { case 0: s = s + total; break; default: total = total + m" +
                std::to_string(c) + "_" + std::to_string(f % 10) + "; }");
            line("  }");
            line("  names" + std::to_string(c) + " = new string[n];");
            line("  names" + std::to_string(c) + "[0] = s + \"x\" + 1.5;");
            // Every function after the first calls the previous one in the same class, so each
            // resolves a call to a method declared just above it.
            if (f > 0)
                line("  total = total + F" + std::to_string(c) + "_" + std::to_string(f - 1) +
                     "(n - 1, s);");
            else
                line("  while (n > 0) n--;");
            line("  return total + names" + std::to_string(c) + ".size();");
            line(" }");
        }
        // A member call through a parameter of the class's own type, which also checks that F_0 is
        // public.
        line(" void Use(C" + std::to_string(c) + " other) { other.F" + std::to_string(c) +
             "_0(1, \"a\"); }");
        line("};");
    }
    ASSERT_GE(lines, 80000);
    while (lines < 100000)
        line("// padding");
    // The time is only recorded as a property. No limit on it is asserted here.
    const auto start = std::chrono::steady_clock::now();
    Result r = Source(text);
    const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(
                        std::chrono::steady_clock::now() - start)
                        .count();
    RecordProperty("milliseconds", static_cast<int>(ms));
    EXPECT_EQ(r.errors, 0) << (r.lines.empty() ? "" : r.lines.front());
}

// The name map's buckets and chain order follow the symbol hash and the
// keys' byte order, whatever the insertion order.
TEST(NameMap, OrderFollowsHashAndBytes) {
    // A map with 61 buckets. The same key set in another insertion order must give the same
    // iteration order.
    Utils::NameMap map(61);
    const char* const keys[] = {"b", "a", "::F(int)", "\xE9t\xE9", "A", "ab", "ba"};
    for (int i = 0; i < 7; ++i)
        EXPECT_TRUE(map.Insert(keys[i], i));
    // Inserting a duplicate key fails and leaves the count at 7.
    EXPECT_FALSE(map.Insert("ab", 9));
    EXPECT_EQ(map.Count(), 7);
    // The hash multiplies by 3 and adds each byte: 'a' (97) * 3 + 'b' (98).
    EXPECT_EQ(Utils::NameMap::HashText("ab"), 97u * 3 + 98);
    // A byte above 0x7F is added as a signed char: 0xE9 counts as -23, so the result wraps to 2^32
    // - 23.
    EXPECT_EQ(Utils::NameMap::HashText("\xE9"), static_cast<uint32_t>(-23));
    Utils::NameMap::Iterator found;
    ASSERT_TRUE(map.Find("::F(int)", &found));
    // Each value is its key's insertion index, and "::F(int)" was inserted third.
    EXPECT_EQ(found.Current()->value, 2);
    EXPECT_FALSE(map.Find("c", &found));
    std::vector<std::string> order;
    int last = -1;
    Utils::NameMap::Iterator it = map.Begin();
    // Iteration must visit buckets in ascending order, each equal to the hash modulo 61. Within
    // one bucket, keys ascend by std::string comparison.
    for (const Utils::NameMap::Node* n = it.Current(); n; n = it.Next() ? it.Current() : nullptr) {
        const int bucket = static_cast<int>(Utils::NameMap::HashText(n->key) % 61);
        EXPECT_EQ(bucket, it.Bucket());
        EXPECT_GE(bucket, last);
        if (bucket == last) {
            EXPECT_LT(order.back(), std::string(n->key));
        }
        last = bucket;
        order.push_back(n->key);
    }
    EXPECT_EQ(order.size(), 7u);
    // Once iteration is exhausted, Bucket reports -1.
    EXPECT_EQ(it.Bucket(), -1);
}
