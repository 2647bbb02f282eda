// The VezeZedove grammar: accepted and refused sources, the syntax trees
// they build (as DumpTree text), literal conversions and the parser's
// messages and results.
#include <gtest/gtest.h>

#include <sstream>
#include <stdexcept>
#include <streambuf>
#include <string>
#include <vector>

#include "script/compiler/compile_log.h"
#include "script/compiler/parser.h"
#include "script/compiler/scanner.h"
#include "script/compiler/syntax_tree.h"
#include "script/compiler/translation_unit.h"

using namespace GSCompiler;

namespace {

struct Parsed {
    int result = -1;
    std::string dump;  // the top-level chain
    std::string body;  // the statements of the first class's first member's body
    std::vector<std::string> log;
    int errors = 0;
};

// Runs one whole parse of text as the file "t.gs". It keeps the parse result, the DumpTree text of
// the top-level node chain and every log line, and it also dumps the statements of the first
// member's body of the first class. With withLines set, each dumped node also shows its line as
// "@n".
Parsed Parse(const std::string& text, bool withLines = false) {
    CompileLog log;
    TranslationUnit unit;
    unit.Init(nullptr, &log);
    unit.fileName = "t.gs";
    std::istringstream input(text);
    Scanner scanner(input);
    Parsed p;
    p.result = ParseTranslation(scanner, unit);
    p.dump = DumpTree(unit.root, withLines);
    // This walks the top-level chain past any Include nodes to reach the first class declaration,
    // which may not exist.
    GSTreeNode* cls = unit.root;
    while (cls && !cls->Is(NC_Declaration, ND_Class))
        cls = cls->next;
    // The body is dumped only when the parse was accepted. The class's child[2] is its member
    // chain, and that first member's child[3] is its Block, as the Function dumps below show. A
    // prototype or a variable member has no body here, so body stays empty.
    if (p.result == 0 && cls && cls->child[2] && cls->child[2]->child[3])
        p.body = DumpTree(cls->child[2]->child[3]->child[0], withLines);
    // PopLine hands back lines in order and returns null once the log is empty.
    while (const char* line = log.PopLine())
        p.log.push_back(line);
    p.errors = unit.errors;
    return p;
}

// This wraps the statements in the body of a method f of class A, so that Parsed::body holds
// exactly their trees.
Parsed Body(const std::string& statements) {
    return Parse("class A { void f() { " + statements + " } };");
}

}  // namespace

// Each row gives a source, the expected result (0 accepted, 1 refused) and, for accepted sources,
// the expected top-level dump. A null dump means only the result is checked. An empty file and a
// file of includes only are both refused, because at least one class is needed.
TEST(Grammar, TopLevelAndClasses) {
    const struct {
        const char* name;
        const char* text;
        int result;
        const char* dump;
    } rows[] = {
        {"empty file", "", 1, nullptr},
        {"includes only", "include \"a.gs\"", 1, nullptr},
        {"empty class", "class A {};", 0, "Class(Name\"A\")"},
        {"class needs its semicolon", "class A {}", 1, nullptr},
        {"include then classes",
         "include \"Sub\\Mixed.GS\" include L\"b.gs\" class A {}; class B isclass A, C {};", 0,
         "Include(Name\"sub\\mixed.gs\") ; Include(Name\"b.gs\") ; Class(Name\"A\") ; "
         "Class(Name\"B\", Name\"A\" ; Name\"C\")"},
        {"include after a class", "class A {}; include \"a.gs\"", 1, nullptr},
        {"function at top level", "void f() {}", 1, nullptr},
        {"definition takes no semicolon", "class A { void f() {}; };", 1, nullptr},
        {"prototype needs one", "class A { void f() };", 1, nullptr},
        {"void and empty parameters", "class A { void f(void) {} int g() {} };", 0,
         "Class(Name\"A\", _, Function(Type:void, Name\"f\", _, Block#FunctionBody) ; "
         "Function(Type:int, Name\"g\", _, Block#FunctionBody))"},
        {"specifiers and members",
         "public final class A isclass B { static int x = 1, y; native void n(); thread void t(int "
         "a, B[] b) {} "
         "define secured game object o; };",
         0,
         "Class#Public|Final(Name\"A\", Name\"B\", Variables#Static|MemberVariable(Type:int, "
         "Declarator(Name\"x\", Int 1) ; "
         "Declarator(Name\"y\")) ; Prototype#Native(Type:void, Name\"n\") ; "
         "Function#Thread(Type:void, Name\"t\", "
         "Parameter(Type:int, Name\"a\") ; Parameter(Type:object[](Name\"B\"), Name\"b\"), "
         "Block#FunctionBody) ; "
         "Variables#Game|Define|Secured|MemberVariable(Type:object, Declarator(Name\"o\")))"},
        {"member types", "class A { B b; int[] c; string[] d; B[ ] e; };", 0,
         "Class(Name\"A\", _, Variables#MemberVariable(Type:object(Name\"B\"), "
         "Declarator(Name\"b\")) ; "
         "Variables#MemberVariable(Type:int[], Declarator(Name\"c\")) ; "
         "Variables#MemberVariable(Type:string[], "
         "Declarator(Name\"d\")) ; Variables#MemberVariable(Type:object[](Name\"B\"), "
         "Declarator(Name\"e\")))"},
        {"initial value takes no assignment", "class A { int x = a = b; };", 1, nullptr},
        {"stray character", "class A {}; #", 1, nullptr},
        {"unterminated comment after a complete file", "class A {}; /* never closed", 0,
         "Class(Name\"A\")"},
        {"unterminated comment inside a class", "class A { /* never closed", 1, nullptr},
    };
    // A failing row is named in the message through row.name.
    for (const auto& row : rows) {
        const Parsed p = Parse(row.text);
        EXPECT_EQ(p.result, row.result) << row.name;
        if (row.dump) {
            EXPECT_EQ(p.dump, row.dump) << row.name;
        }
    }
}

// Each row is a method body. An accepted body must dump as shown; a null dump requires the parse
// to be refused.
TEST(Grammar, StatementsAndExpressions) {
    const struct {
        const char* name;
        const char* body;
        const char* dump;  // null: a syntax error
    } rows[] = {
        {"chained assignment", "a = b = c;",
         "Assign#Discard(Ident\"a\", Assign(Ident\"b\", Ident\"c\"))"},
        {"assignment to a sum", "a + b = c;", nullptr},
        {"member call", "x.y.z();", "Call#Discard(Dot(Dot(Ident\"x\", Member\"y\"), Member\"z\"))"},
        {"ranges and index", "s[2,]; s[,3]; s[1,3]; s[2];",
         "Range#Discard(Ident\"s\", Int 2) ; Range#Discard(Ident\"s\", _, Int 3) ; "
         "Range#Discard(Ident\"s\", Int 1, Int 3) ; Index#Discard(Ident\"s\", Int 2)"},
        {"casts", "(int)x; (string[])y; cast<A[]>z; cast<int>w;",
         "Cast#Discard(Ident\"x\", Type:int) ; Cast#Discard(Ident\"y\", Type:string[]) ; "
         "Cast#Discard(Ident\"z\", Type:object[](Name\"A\")) ; Cast#Discard(Ident\"w\", Type:int)"},
        {"class name in parentheses is no cast", "(A)x;", nullptr},
        {"new", "new int[3]; new A[n]; new A(); new A(1, 2); new string();",
         "New#Discard(Type:int[], Int 3) ; New#Discard(Type:object[](Name\"A\"), Ident\"n\") ; "
         "New#Discard(Type:object(Name\"A\")) ; New#Discard(Type:object(Name\"A\"), _, Int 1 ; Int "
         "2) ; "
         "New#Discard(Type:string)"},
        {"dangling else binds inside", "if (a) if (b) x; else y;",
         "If(Ident\"a\", If(Ident\"b\", Ident\"x\"#Discard, Ident\"y\"#Discard))"},
        {"case labels in a row", "switch (v) { case 1: case 2: x; default: ; }",
         "Switch(Ident\"v\", Block(Case(Int 1) ; Case(Int 2) ; Ident\"x\"#Discard ; Default))"},
        {"label and goto", "l: x; goto l; break; continue; return;",
         "Label(Name\"l\") ; Ident\"x\"#Discard ; Goto(Name\"l\") ; Break ; Continue ; Return"},
        {"for marks", "for (i = 0; i < n; i++, j++) x;",
         "For(Assign#Discard(Ident\"i\", Int 0), Lt(Ident\"i\", Ident\"n\"), Ident\"x\"#Discard, "
         "PostInc#Discard(Ident\"i\") ; PostInc#Discard(Ident\"j\"))"},
        {"empty for", "for (;;) ;", "For"},
        {"comma list", "return a, b;", "Return(Ident\"a\"#Discard ; Ident\"b\")"},
        {"while and blocks", "while (a) { ; { } }", "While(Ident\"a\", Block(Block))"},
        {"wait and on", "wait() { on \"M\", \"m\": x; on \"M\", \"n\", msg: ; }",
         "Wait(Block(On(String\"M\", String\"m\") ; Ident\"x\"#Discard ; On(String\"M\", "
         "String\"n\", Ident\"msg\")))"},
        {"member operators", "a.size(); a.isclass(B); a.copy(b); me; null;",
         "Size#Discard(Ident\"a\") ; IsClass#Discard(Ident\"a\", Name\"B\") ; "
         "Copy#Discard(Ident\"a\", Ident\"b\") ; "
         "Me#Discard ; Null#Discard"},
        {"unary operators", "-a; !b; ~c; +d; ++e; --f; g--;",
         "Negate#Discard(Ident\"a\") ; Not#Discard(Ident\"b\") ; Complement#Discard(Ident\"c\") ; "
         "Plus#Discard(Ident\"d\") ; "
         "PreInc#Discard(Ident\"e\") ; PreDec#Discard(Ident\"f\") ; PostDec#Discard(Ident\"g\")"},
        {"precedence", "a or b and c | d ^ e & f == g < h << i + j * k;",
         "Or#Discard(Ident\"a\", And(Ident\"b\", BitOr(Ident\"c\", BitXor(Ident\"d\", "
         "BitAnd(Ident\"e\", "
         "Eq(Ident\"f\", Lt(Ident\"g\", Shl(Ident\"h\", Add(Ident\"i\", Mul(Ident\"j\", "
         "Ident\"k\"))))))))))"},
        {"left association", "a - b - c; a / b % c;",
         "Sub#Discard(Sub(Ident\"a\", Ident\"b\"), Ident\"c\") ; Mod#Discard(Div(Ident\"a\", "
         "Ident\"b\"), Ident\"c\")"},
        {"local variables", "int x = 1; A[] y; A z;",
         "Variables(Type:int, Declarator(Name\"x\", Int 1)) ; Variables(Type:object[](Name\"A\"), "
         "Declarator(Name\"y\")) ; "
         "Variables(Type:object(Name\"A\"), Declarator(Name\"z\"))"},
        {"constants",
         "0xFFFFFFFF; 0x7fffffff; 0x0; 99999999999; 0777; 'ab'; '\\q'; '\\0'; '\xE9'; \"a\\0b\"; "
         "\"x\\ty\"; L\"w\"; "
         "3.5f; 1.; true; false;",
         "Int 2147483647#Discard ; Int 2147483647#Discard ; Int 0#Discard ; Int 2147483647#Discard "
         "; Int 777#Discard ; "
         "Int 97#Discard ; Int 113#Discard ; Int 0#Discard ; Int -23#Discard ; String\"a\"#Discard "
         "; "
         "String\"x\ty\"#Discard ; String\"w\"#Discard ; Float 3.5#Discard ; Float 1#Discard ; "
         "Bool 1#Discard ; "
         "Bool 0#Discard"},
        {"unterminated string", "x = \"abc;", nullptr},
        {"unterminated character", "x = 'a;", nullptr},
    };
    for (const auto& row : rows) {
        const Parsed p = Body(row.body);
        if (row.dump) {
            // On an unexpected refusal, the first log line is shown next to the row name to say
            // why.
            EXPECT_EQ(p.result, 0) << row.name << ": " << (p.log.empty() ? "" : p.log[0]);
            EXPECT_EQ(p.body, row.dump) << row.name;
        } else {
            EXPECT_EQ(p.result, 1) << row.name;
        }
    }
}

TEST(Grammar, OneParseErrorWithFileAndLine) {
    const Parsed p = Parse("class A {\n\n  x };\n int y;");
    EXPECT_EQ(p.result, kParseSyntaxError);
    ASSERT_EQ(p.log.size(), 1u);
    // The message carries the file name and line in the "file(line) :" form, and the line again at
    // its end.
    EXPECT_EQ(p.log[0], "t.gs(3) : parse error, line 3");
    // The report counts the error; the source reader adds the parse result.
    EXPECT_EQ(p.errors, 1);
}

// As the expected dump shows, a node takes the line the scanner had reached when the node was
// built, not the line where it began. The Class is tagged 9, its closing "};", and the Function 8,
// its closing brace. The names and types keep the lines of their own tokens.
TEST(Grammar, NodesRecordTheScannerLine) {
    const Parsed p = Parse("class A\n{\n int\n f()\n {\n  return\n  1;\n }\n};\n", true);
    ASSERT_EQ(p.result, 0);
    EXPECT_EQ(p.dump,
              "Class@9(Name\"A\"@1, _, Function@8(Type:int@3, Name\"f\"@4, _, "
              "Block#FunctionBody@8(Return@7(Int 1@7))))");
}

// nested(n) builds an assignment whose value is 1 inside n pairs of parentheses. Nesting 2000 deep
// stays within the parser's stack, but 20000 deep exhausts it.
TEST(Grammar, StackLimit) {
    auto nested = [](int depth) {
        return "class A { void f() { x = " + std::string(depth, '(') + "1" +
               std::string(depth, ')') + "; } };";
    };
    EXPECT_EQ(Parse(nested(2000)).result, kParseAccepted);
    const Parsed deep = Parse(nested(20000));
    // Overflow has its own result code, apart from a syntax error, and it is reported once.
    EXPECT_EQ(deep.result, kParseStackOverflow);
    ASSERT_EQ(deep.log.size(), 1u);
    EXPECT_EQ(deep.log[0], "t.gs(1) : parser stack overflow, line 1");
}

TEST(Grammar, LongListsAndTexts) {
    // A long statement list appends without walking it each time, and a name
    // longer than a text-pool frame keeps its text.
    std::string body;
    // This builds 20000 statements of "x;" in one body.
    for (int i = 0; i < 20000; ++i)
        body += "x;";
    EXPECT_EQ(Body(body).result, 0);
    // Left-deep operator chains are not bounded by the parser's stack; the
    // dump stops descending instead of exhausting the stack.
    std::string terms = "a";
    // This builds "a-a-a-…" with 50000 subtractions, which parses as a left-deep tree.
    for (int i = 0; i < 50000; ++i)
        terms += "-a";
    const Parsed deep = Body("x = " + terms + ";");
    EXPECT_EQ(deep.result, 0);
    // "..." marks where the dump stopped descending.
    EXPECT_NE(deep.body.find("..."), std::string::npos);
    // The name is 5000 characters long, and it must come back unchanged in the dump.
    const std::string name(5000, 'n');
    const Parsed p = Parse("class " + name + " {};");
    EXPECT_EQ(p.dump, "Class(Name\"" + name + "\")");
}

// Type and operator names for known codes. Codes outside the tables give "illegal type" for types
// and an empty string for operators; GT_None also names as empty.
TEST(SyntaxTree, TypeAndOperatorNames) {
    EXPECT_STREQ(TypeName(GT_Void), "void");
    EXPECT_STREQ(TypeName(GT_ObjectArray), "object[]");
    EXPECT_STREQ(TypeName(GT_None), "");
    EXPECT_STREQ(TypeName(GT_Null), "null");
    EXPECT_STREQ(TypeName(14), "illegal type");
    EXPECT_STREQ(TypeName(-1), "illegal type");
    EXPECT_STREQ(OperatorName(EO_Range), "[,]");
    EXPECT_STREQ(OperatorName(EO_BitOr), "|");
    EXPECT_STREQ(OperatorName(EO_New), "new");
    EXPECT_STREQ(OperatorName(35), "");
}

namespace {

// A stream buffer whose every attempt to read more input throws, standing for a device that fails
// mid-read.
struct FailingBuffer : std::streambuf {
    int_type underflow() override { throw std::runtime_error("device gone"); }
};

}  // namespace

TEST(Grammar, ScannerFailureIsOneCountedErrorNotAnExit) {
    CompileLog log;
    TranslationUnit unit;
    unit.Init(nullptr, &log);
    unit.fileName = "t.gs";
    FailingBuffer buffer;
    std::istream input(&buffer);
    Scanner scanner(input);
    EXPECT_EQ(ParseTranslation(scanner, unit), kParseSyntaxError);
    EXPECT_EQ(unit.errors, 1);
    ASSERT_EQ(log.Count(), 1u);
    EXPECT_STREQ(log.PopLine(), "t.gs(1) : input in flex scanner failed");
}
