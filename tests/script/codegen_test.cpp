// Code generation, the emitter and the library image: hand-worked bytes of
// a whole library, code of small functions, switch and wait tables, class
// records, and the failures that must write nothing.
#include <gtest/gtest.h>

#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "foundation/checksums/crc32.h"
#include "script/compiler/codegen.h"
#include "script/compiler/compile_log.h"
#include "script/compiler/compiler_main.h"
#include "script/compiler/emitter.h"
#include "script/compiler/library.h"
#include "script/compiler/library_dump.h"
#include "script/compiler/library_writer.h"
#include "script/compiler/symbol_table.h"
#include "script/runtime/include_paths.h"
#include "script/runtime/opcodes.h"

namespace fs = std::filesystem;
using namespace GSRuntime;
using GSCompiler::DumpedFunction;

namespace {

// Fixture for tests that compile through the command-line entry point: each test gets its own
// empty folder, writes sources into it with Write, compiles them with Run and reads the resulting
// libraries back with Read or Functions.
class CodeGen : public ::testing::Test {
protected:
    void SetUp() override {
        // The folder name joins the process id with a counter that rises on each SetUp, so the
        // tests of one process and tests running in parallel processes never share a folder.
        static int serial = 0;
        dir_ = fs::temp_directory_path() /
               ("velmar-codegen-" + std::to_string(getpid()) + "-" + std::to_string(++serial));
        // Clears any folder of the same name left by an earlier process that had the same process
        // id, so each test starts from an empty folder.
        fs::remove_all(dir_);
        fs::create_directories(dir_);
    }
    void TearDown() override {
        // The include path list is global to the compiler, so it is emptied here to keep paths
        // added during one test out of the next.
        GSCompiler::GetIncludePaths().DeleteAll();
        std::error_code ignored;
        // The error_code overload reports a failed removal through the code instead of throwing,
        // so teardown cannot abort the test run.
        fs::remove_all(dir_, ignored);
    }
    void Write(const std::string& name, const std::string& text) {
        // Binary mode writes the text byte for byte with no newline translation, so the line
        // numbers and checksums the tests expect match the source as written.
        std::ofstream(dir_ / name, std::ios::binary) << text;
    }
    std::vector<uint8_t> Read(const std::string& name) {
        std::ifstream in(dir_ / name, std::ios::binary);
        // Reads the whole file. A file that is missing or cannot be opened gives an empty vector
        // rather than a failure, which the callers catch through their size or content checks.
        return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
    }
    // Compiles name in the test folder through the command line; the log lines.
    int Run(const std::string& name, std::vector<std::string>& lines) {
        GSCompiler::CompileLog log;
        GSCompiler::IncludePathList none;
        // The empty include list means only the source's own folder is searched; the result is
        // zero on success and nonzero on any error.
        const int result = CompileScriptFile((dir_ / name).c_str(), nullptr, none, &log);
        // Drains the log in the order it was written; PopLine returns null once no line is left.
        while (const char* line = log.PopLine())
            lines.push_back(line);
        return result;
    }
    // Compiles source as t.gs; the function records read back from t.gsl.
    std::vector<DumpedFunction> Functions(const std::string& source,
                                          std::string* listing = nullptr) {
        Write("t.gs", source);
        std::vector<std::string> lines;
        // EXPECT rather than ASSERT lets a failed compile carry on to the dump, which then fails
        // on its own; the first log line explains why.
        EXPECT_EQ(Run("t.gs", lines), 0) << (lines.empty() ? "" : lines[0]);
        const std::vector<uint8_t> image = Read("t.gsl");
        std::string text;
        std::vector<DumpedFunction> functions;
        // DumpLibrary writes a readable listing into text and one record per function into
        // functions; when the image is rejected the listing is printed as the message.
        EXPECT_TRUE(GSCompiler::DumpLibrary(image.data(), image.size(), text, &functions)) << text;
        if (listing)
            *listing = text;
        return functions;
    }

    // The per-test folder that holds the sources and libraries.
    fs::path dir_;
};

// Each value is truncated to its low byte, so opcodes and small offsets can be written side by
// side in one list; for example 47 stays 47 and -1 would become 255.
std::vector<uint8_t> Bytes(std::initializer_list<int> values) {
    std::vector<uint8_t> out;
    for (int v : values)
        out.push_back(static_cast<uint8_t>(v));
    return out;
}

// Appends v as four little-endian bytes: 276 becomes 0x14, 0x01, 0, 0.
void Word(std::vector<uint8_t>& out, uint32_t v) {
    for (int i = 0; i < 4; ++i)
        out.push_back(static_cast<uint8_t>(v >> (8 * i)));
}

// Texts keep the index of their first intern through every growth of the
// lookup, one longer than a storage block included, and the map lists each
// text once under its index.
TEST(StringTable, IndexesSurviveGrowth) {
    // Intern returns the index a text received the first time it was added; the indexes run 0, 1,
    // 2 in order of first addition.
    GSCompiler::StringTable strings;
    // The empty text and a 100000-character text cover both extremes of length.
    std::vector<std::string> texts = {"", std::string(100000, 'x')};
    for (int i = 0; i < 5000; ++i)
        texts.push_back("$int@C" + std::to_string(i % 97) + "::M" + std::to_string(i) + "(int)");
    for (size_t i = 0; i < texts.size(); ++i)
        ASSERT_EQ(strings.Intern(texts[i].c_str()), static_cast<int32_t>(i));
    // Interning again in reverse order must return the original index of each text and must add
    // nothing new.
    for (size_t i = texts.size(); i-- > 0;)
        EXPECT_EQ(strings.Intern(texts[i].c_str()), static_cast<int32_t>(i));
    // The count confirms that no duplicate was added by the second pass.
    EXPECT_EQ(strings.Count(), static_cast<int32_t>(texts.size()));
    std::vector<int> seen(texts.size());
    Utils::NameMap::Iterator it = strings.Map().Begin();
    // Next returns false at the end of the map, and the loop then stops on null; otherwise it
    // moves on to the next node.
    for (const Utils::NameMap::Node* n = it.Current(); n; n = it.Next() ? it.Current() : nullptr) {
        ASSERT_GE(n->value, 0);
        ASSERT_LT(static_cast<size_t>(n->value), texts.size());
        EXPECT_EQ(texts[static_cast<size_t>(n->value)], n->key);
        ++seen[static_cast<size_t>(n->value)];
    }
    // Every index must be listed exactly once: a text missing from the map leaves a zero, and a
    // text listed twice leaves a two.
    EXPECT_EQ(std::count(seen.begin(), seen.end(), 1), static_cast<long>(texts.size()));
}

// Tracks the emitter's depth through each step: PushOne 1, Dup2Ref 3, Pop 2, Pop 1, and the
// patched JumpIfZero takes away the last value, leaving 0.
TEST(Emitter, DepthLinesAndPatching) {
    GSCompiler::GSCFunction f(nullptr);
    // The emitter records a line entry for the active function whenever the current line changes,
    // so one has to be set before any code is emitted.
    GSCompiler::GSCFunction::SetActive(&f);
    f.currentLine = 3;
    GSCompiler::CodeEmitter& e = f.emitter;
    e.EmitOp(OP_PushOne);
    // Reserves room for a jump, one opcode byte and a four-byte target, at offset 1; nothing is
    // written into it until the patch.
    const int p = e.Reserve(5);
    EXPECT_EQ(e.depth, 1);  // a reserved jump changes nothing yet
    e.EmitOp(OP_Dup2Ref);
    EXPECT_EQ(e.deepest, 3);  // +2 at once
    e.EmitOp(OP_Pop);
    e.EmitOp(OP_Pop);
    f.currentLine = 4;
    // The target is the current position: 1 + 5 + 1 + 1 + 1 = 9, which is written little-endian
    // into the reserved bytes.
    e.PatchJump(p, OP_JumpIfZero, e.Position());
    EXPECT_EQ(e.depth, 0);
    EXPECT_EQ(e.Position(), 9);
    EXPECT_EQ(e.Length(), 9);  // patching does not lengthen the code
    GSCompiler::GSCFunction::SetActive(nullptr);
    ASSERT_EQ(f.lines.size(), 2u);
    EXPECT_EQ(f.lines[0].offset, 0);
    EXPECT_EQ(f.lines[0].line, 3);
    EXPECT_EQ(f.lines[1].offset, 1);  // recorded at the patch, below the last offset
    EXPECT_EQ(f.lines[1].line, 4);
    const std::vector<uint8_t> code(e.Data(), e.Data() + e.Length());
    // The JumpIfZero and its target 9 sit in the reserved bytes, between PushOne and Dup2Ref.
    EXPECT_EQ(code, Bytes({OP_PushOne, OP_JumpIfZero, 9, 0, 0, 0, OP_Dup2Ref, OP_Pop, OP_Pop}));
}

// Code kept in a store reads and patches as the emitter's own code does, and
// writing past its end takes it back into the emitter's buffer.
TEST(Emitter, KeptCodeBehavesAsItsOwn) {
    // The store is where Keep places one function's code and lines, in place of the emitter's own
    // buffer.
    GSCompiler::TreeArena store(64);
    GSCompiler::GSCFunction kept(nullptr);
    GSCompiler::GSCFunction own(nullptr);
    for (GSCompiler::GSCFunction* f : {&kept, &own}) {
        GSCompiler::GSCFunction::SetActive(f);
        f->currentLine = 7;
        f->emitter.EmitOpInt16(OP_PushLocal, 5);
        f->emitter.EmitOp(OP_Return);
        GSCompiler::GSCFunction::SetActive(nullptr);
    }
    // Keep moves the code and its line table into the store, while own keeps its code in the
    // emitter and only compacts it, so the two can be compared as they are patched and grown.
    kept.Keep(store);
    own.emitter.Compact();
    ASSERT_EQ(kept.Lines().size(), 1u);
    EXPECT_EQ(kept.Lines()[0].line, 7);
    EXPECT_TRUE(kept.lines.empty());
    EXPECT_GE(store.Reserved(), 4u);  // the code and the line are in the store
    // Checks that length, position, failure state and bytes all agree between the kept code and
    // the emitter's own code after each step.
    const auto same = [&](const char* step) {
        SCOPED_TRACE(step);
        ASSERT_EQ(kept.emitter.Length(), own.emitter.Length());
        EXPECT_EQ(kept.emitter.Position(), own.emitter.Position());
        EXPECT_FALSE(kept.emitter.Failed());
        EXPECT_EQ(
            std::vector<uint8_t>(kept.emitter.Data(), kept.emitter.Data() + kept.emitter.Length()),
            std::vector<uint8_t>(own.emitter.Data(), own.emitter.Data() + own.emitter.Length()));
    };
    same("compacted");
    for (GSCompiler::CodeEmitter* e : {&kept.emitter, &own.emitter}) {
        // Overwrites the two operand bytes of the PushLocal at offset 1, then moves eight bytes
        // past the end.
        const int end = e->Position();
        e->MoveTo(1);
        e->WriteInt16(0x1234);  // a patch inside the code
        e->MoveTo(end + 8);     // past the end: the position stays
    }
    same("patched");
    for (GSCompiler::CodeEmitter* e : {&kept.emitter, &own.emitter}) {
        // Moves to the end and appends a Pop, which grows the kept code beyond the store: 4 bytes
        // become 5.
        e->MoveTo(e->Length());
        e->EmitOp(OP_Pop);  // grows
    }
    same("grown");
    EXPECT_EQ(kept.emitter.Length(), 5);
}

// Worked out by hand from the library format.
TEST_F(CodeGen, EmptyClassLibraryIsByteExact) {
    const std::string source = "class A { };\n";
    Write("a.gs", source);
    // The library's name is the source path as given: run from its folder.
    const fs::path start = fs::current_path();
    // The compile below takes a relative name, so it has to run from the test folder.
    fs::current_path(dir_);
    GSCompiler::CompileLog log;
    const int result = CompileScriptFile("a.gs", nullptr, GSCompiler::IncludePathList(), &log);
    // The working folder is put back before the assert, so a failed compile does not leave later
    // tests running from the wrong folder.
    fs::current_path(start);
    ASSERT_EQ(result, 0);
    const std::vector<uint8_t> image = Read("a.gsl");

    // The library is identified by two checksums: one over the source text and one over the
    // lowercased source name.
    const uint32_t idA = Crc32(source.data(), source.size());
    const uint32_t idB = Crc32LowerCase("a.gs");
    std::vector<uint8_t> g;
    // The first word equals the 276-byte image size asserted below; the 5 is the length of the
    // name that follows, including its terminating zero.
    for (uint32_t w : {276u, 0xF762575Du, 0x3F828F5Cu, idA, idB, 5u})
        Word(g, w);
    // The length of 5 keeps the terminating zero of "a.gs" in the bytes.
    for (char c : std::string("a.gs", 5))
        g.push_back(static_cast<uint8_t>(c));
    // Each section starts with its own byte length, followed by a number that rises from section
    // to section (2 through 12 here) and a count: this one is 5 words, 20 bytes, for one
    // dependency.
    for (uint32_t w : {20u, 2u, 1u, idA, idB})  // dependencies: itself
        Word(g, w);
    // Strings: "A" (0) and "::A()" (1); bucket 65 % 61 = 4 before the other.
    for (uint32_t w : {31u, 3u, 2u, 0u, 2u})
        Word(g, w);
    // The explicit length keeps the zeros that end each text; "A\0" takes two bytes, so the second
    // text starts at 2, which matches the 0 and 2 in the words above.
    for (char c : std::string("A\0::A()\0", 8))
        g.push_back(static_cast<uint8_t>(c));
    // The section's length of 31 is 20 bytes of words, 8 bytes of text and these 3 zero bytes; 24
    // + 5 + 20 + 31 = 80.
    g.insert(g.end(), 3, 0);                  // to offset 80
    for (uint32_t w : {20u, 4u, 1u, 0u, 0u})  // class refs: A in library 0
        Word(g, w);
    for (uint32_t w : {12u, 5u, 0u})  // no function refs
        Word(g, w);
    // The 164 bytes of this section are its 12-byte head plus the 152-byte class record, which
    // runs through the function list, members, dispatch table and layout below (20 + 76 + 24 +
    // 32).
    for (uint32_t w : {164u, 6u, 1u, 152u, 7u, 0u, 0u, 0u})  // classes; class A
        Word(g, w);
    for (uint32_t w : {76u, 8u, 1u})  // function list: the initialiser
        Word(g, w);
    // The initialiser's record is these sixteen words, 64 bytes, which together with the list's
    // 12-byte head give the 76 above.
    for (uint32_t w :
         {64u, 9u, 1u, 0u, 0xFFFFFFFFu, 0x20u, 0xFFFFFFFFu, 4u, 0u, 1u, 4u, 1u, 0u, 0u, 0u, 0u})
        Word(g, w);
    for (uint32_t w : {12u, 10u, 0u, 12u, 11u, 0u})  // members, dispatch table
        Word(g, w);
    for (uint32_t w : {32u, 12u, 5u, 1u, 1u, 1u, 0u, 0u})  // layout {1, 1, 0}
        Word(g, w);
    // Checking the size first separates a mistake in the bytes worked out by hand from a real
    // difference in the compiler output.
    ASSERT_EQ(g.size(), 276u);
    EXPECT_EQ(image, g);

    std::string listing;
    EXPECT_TRUE(GSCompiler::DumpLibrary(image.data(), image.size(), listing)) << listing;
    EXPECT_NE(listing.find("class A flags 0x0"), std::string::npos) << listing;
    EXPECT_NE(listing.find("init {1, 1, 0}"), std::string::npos) << listing;
}

// One expected function: its class body, its exact code, its cell count and its line table.
struct CodeCase {
    const char* name;
    const char* source;  // the class body of "class A { ... };"
    std::vector<uint8_t> code;
    int cells;  // cells needed
    std::vector<std::pair<int32_t, int32_t>> lines;
};

// The used member post-increment takes temporary 0, cell P + V = 2; T stays 0.

TEST_F(CodeGen, FunctionCode) {
    const std::vector<CodeCase> cases = {
        {"constant sum",
         "int F() { return 1 + 2; }",
         Bytes({OP_PushConst, 3, 0, 0, 0, OP_ReturnValue}),
         5,
         {{0, 2}}},
        {"counting for",
         "int F() {\n int s = 0;\n int i;\n for (i = 0; i < 3; i++)\n  s = s + i;\n return s;\n}",
         Bytes({OP_PushZero,
                OP_StoreLocal,
                1,
                0,
                OP_PushZero,
                OP_StoreLocal,
                2,
                0,
                OP_PushLocal,
                2,
                0,
                OP_PushConst,
                3,
                0,
                0,
                0,
                OP_IntCompare,
                OP_TestLess,
                OP_JumpIfZero,
                47,
                0,
                0,
                0,
                OP_PushLocal,
                1,
                0,
                OP_PushLocal,
                2,
                0,
                OP_IntPlus,
                OP_StoreLocal,
                1,
                0,
                OP_PushLocal,
                2,
                0,
                OP_Dup,
                OP_IntInc,
                OP_StoreLocal,
                2,
                0,
                OP_Pop,
                OP_Jump,
                8,
                0,
                0,
                0,
                OP_PushLocal,
                1,
                0,
                OP_ReturnValue}),
         // D = 3: the body runs above the condition, whose jump counts at the patch.
         9,
         {{0, 3}, {4, 5}, {23, 6}, {33, 5}, {47, 7}}},
        {"string and number",
         "string F(int n) { return \"n\" + n; }",
         Bytes({OP_PushString, 0, 0, OP_PushLocal, 1, 0, OP_IntToString, OP_StringConcat,
                OP_ReturnRef}),
         6,
         {{0, 2}}},
        {"string equals int",
         "bool F(string s) { return s == 5; }",
         Bytes({OP_PushLocalRef, 1, 0, OP_PushConst, 5, 0, 0, 0, OP_IntToString, OP_StringCompare,
                OP_Not, OP_ReturnValue}),
         6,
         {{0, 2}}},
        {"and",
         "bool F(bool a, bool b) { return a and b; }",
         Bytes({OP_PushLocal, 1, 0, OP_JumpIfZeroKeep, 12, 0, 0, 0, OP_Pop, OP_PushLocal, 2, 0,
                OP_ReturnValue}),
         5,
         {{0, 2}}},
        {"or with a handle",
         "bool F(bool a, string b) { return a or b; }",
         Bytes({OP_PushLocal, 1, 0, OP_JumpIfNotZeroKeep, 13, 0, 0, 0, OP_Pop, OP_PushLocalRef, 2,
                0, OP_ToBoolRef, OP_ReturnValue}),
         5,
         {{0, 2}}},
        {"member post-increment used",
         "public int m;\nint F(A o) { return o.m++; }",
         Bytes({OP_PushLocalRef, 1, 0, OP_DupRef, OP_LoadMember, 2, 0, OP_StoreLocalKeep, 2, 0,
                OP_IntInc, OP_StoreMember, 2, 0, OP_PushLocal, 2, 0, OP_ReturnValue}),
         6,
         {{0, 3}}},
        {"member post-increment statement",
         "public int m;\nvoid F(A o) { o.m++; }",
         Bytes({OP_PushLocalRef, 1, 0, OP_DupRef, OP_LoadMember, 2, 0, OP_IntInc, OP_StoreMember, 2,
                0, OP_Return}),
         6,
         {{0, 3}}},
    };
    for (const CodeCase& c : cases) {
        SCOPED_TRACE(c.name);
        std::string listing;
        const auto functions =
            Functions(std::string("class A {\n") + c.source + "\n};\n", &listing);
        ASSERT_GE(functions.size(), 1u) << listing;
        const DumpedFunction& f = functions[0];
        EXPECT_EQ(f.code, c.code) << listing;
        // fields[7] is the number of cells the function needs, compared with the case's cells.
        EXPECT_EQ(f.fields[7], c.cells) << listing;
        EXPECT_EQ(f.lines, c.lines) << listing;
        // Every case here expects zero in this field.
        EXPECT_EQ(f.fields[10], 0) << listing;  // T
    }
}

}  // namespace

namespace {

TEST_F(CodeGen, SwitchKeysAscend) {
    std::string listing;
    const auto functions = Functions(
        "class A {\nint F(int i) {\n switch (i) {\n  case 7: return 1;\n  case -5: return 2;\n"
        "  case 0: return 3;\n  default: return 4;\n }\n return 0;\n}\n};\n",
        &listing);
    ASSERT_GE(functions.size(), 1u) << listing;
    const std::vector<uint8_t>& code = functions[0].code;
    // The 56 bytes are: PushLocal (3), the switch (31), the four handlers (2, 6, 6 and 6 bytes)
    // and the closing return 0 (2).
    ASSERT_EQ(code.size(), 56u) << listing;
    EXPECT_EQ(code[3], OP_Switch) << listing;
    // 7 bytes of opcode and head plus 8 bytes for each of the 3 keys, that is one key and one
    // target each; the default's target is part of the 7.
    EXPECT_EQ(InstructionLength(code.data() + 3, code.size() - 3), 7u + 8 * 3);
    std::vector<int32_t> table;
    // Reads seven four-byte values starting at offset 6: the three keys, their three targets and
    // the default target.
    for (size_t at = 6; at < 3 + 31; at += 4)
        table.push_back(LoadCodeInt32(code.data() + at));
    // Keys -5, 0, 7, their handlers in the same order, then the default.
    EXPECT_EQ(std::vector<int32_t>(table.begin(), table.begin() + 3),
              (std::vector<int32_t>{-5, 0, 7}))
        << listing;
    // The handlers stay in source order: case 7's PushOne and ReturnValue fill 34 to 35, case -5
    // fills 36 to 41, case 0 fills 42 to 47 and the default starts at 48; so the sorted key -5
    // maps to 36, 0 to 42 and 7 to 34.
    EXPECT_EQ(table[3], 36) << listing;
    EXPECT_EQ(table[4], 42) << listing;
    EXPECT_EQ(table[5], 34) << listing;
    EXPECT_EQ(table[6], 48) << listing;
}

TEST_F(CodeGen, StatementErrors) {
    struct {
        const char* source;
        const char* message;
    } cases[] = {
        {"class A {\nint F(int i) {\n switch (i) {\n  case 3: return 1;\n  case 3: return 2;\n"
         "  default: break;\n }\n return 0;\n}\n};\n",
         "t.gs(4) : case has duplicate value, line 4"},
        {"class A {\nvoid F() {\n\n goto nowhere;\n}\n};\n", "t.gs(4) : no matching label, line 4"},
        // A failure without a message of its own still names its line.
        {"class A {\nvoid F() {\n twice: ;\n twice: ;\n}\n};\n",
         "t.gs(4) : Unable to generate code, line 4."},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.source);
        // Removing the old library first means the check at the end tests this run alone.
        fs::remove(dir_ / "t.gsl");
        Write("t.gs", c.source);
        std::vector<std::string> lines;
        EXPECT_NE(Run("t.gs", lines), 0);
        // The log must hold exactly these two lines, the located message first and the general
        // error after it.
        EXPECT_EQ(lines,
                  (std::vector<std::string>{c.message, "\nInternal Code Generation Error..."}));
        EXPECT_FALSE(fs::exists(dir_ / "t.gsl"));
    }
}

// A derivation chain deeper than the dispatch tables follow is refused where
// it goes too deep, once, with the file, the line and the class, and long
// before the chain has been walked class by class; the deepest chain that
// the tables follow compiles.
TEST_F(CodeGen, DerivationChainsDeeperThanTheLimitAreRefusedAtOnce) {
    // Builds C0 followed by classes that each derive from the one before; each class is on its own
    // line, so class Ci is on line i + 1.
    auto chain = [](int classes) {
        std::string source = "class C0 { public int F() { return 0; } };\n";
        for (int i = 1; i < classes; ++i)
            source += "class C" + std::to_string(i) + " isclass C" + std::to_string(i - 1) +
                      " { public int F() { return " + std::to_string(i) + "; } };\n";
        return source;
    };
    const int deepest = GSCompiler::kMaxDerivationDepth + 1;  // classes in the chain
    Write("t.gs", chain(deepest));
    std::vector<std::string> lines;
    EXPECT_EQ(Run("t.gs", lines), 0) << (lines.empty() ? "" : lines[0]);
    EXPECT_TRUE(fs::exists(dir_ / "t.gsl"));

    // Both the chain one class too deep and a far deeper chain must fail in the same way and at
    // the same class.
    for (const int classes : {deepest + 1, 3000}) {
        SCOPED_TRACE(classes);
        fs::remove(dir_ / "t.gsl");
        Write("t.gs", chain(classes));
        lines.clear();
        // The timing bounds the work done on a 3000-class chain, which would be slow if every
        // class were walked through its whole chain.
        const auto start = std::chrono::steady_clock::now();
        EXPECT_NE(Run("t.gs", lines), 0);
        // Generous for a loaded machine; the refusal takes a small fraction of it.
        EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(20));
        // Line deepest + 1 holds class C<deepest>, the first class past the limit, so even the
        // 3000-class chain reports that line.
        const std::string line = std::to_string(deepest + 1);
        EXPECT_EQ(lines, (std::vector<std::string>{
                             "t.gs(" + line + ") : Class C" + std::to_string(deepest) +
                                 " derives through more than 256 levels of base classes, line " +
                                 line + ".",
                             ".. while compiling 't.gs'"}));
        // The failed compile must leave no library behind.
        EXPECT_FALSE(fs::exists(dir_ / "t.gsl"));
    }
}

TEST_F(CodeGen, WaitAndOn) {
    std::string listing;
    const auto functions = Functions(
        "class A {\npublic A q;\npublic int m;\nint k = me.m++;\nthread void F() {\n"
        " wait () {\n  on \"M\", \"a\": { }\n  on \"M\", \"b\", me.q: { }\n }\n"
        " on \"N\", \"c\": { }\n}\n};\n",
        &listing);
    // One wait with both clauses (major, minor as u16 pairs) and their
    // handlers; the first handler ends with a jump past the wait; the
    // member variable goes through temporary cell P + V = 1; the lone "on"
    // is a one-clause wait whose handler starts right after it.
    EXPECT_NE(listing.find("    code 53 bytes\n"
                           "         0 OP_Wait n=2: 65536 131072 19 25\n"
                           "        19 OP_PopRef\n"
                           "        20 OP_Jump 40\n"
                           "        25 OP_StoreLocal 1\n"
                           "        28 OP_PushLocalRef 0\n"
                           "        31 OP_PushLocal 1\n"
                           "        34 OP_Cast 0\n"
                           "        37 OP_StoreMemberRef 2\n"
                           "        40 OP_Wait n=1: 262147 51\n"
                           "        51 OP_PopRef\n"
                           "        52 OP_Return\n"),
              std::string::npos)
        << listing;
    // The class initialiser's temporary is cell 1, after me.
    EXPECT_NE(listing.find("         7 OP_StoreLocalKeep 1\n"), std::string::npos) << listing;
    // The initialiser reads the member's old value back from the same temporary cell 1 it stored
    // it in.
    EXPECT_NE(listing.find("        14 OP_PushLocal 1\n"), std::string::npos) << listing;
    // Besides F, the class initialiser that computes k is the second function record.
    ASSERT_EQ(functions.size(), 2u);
    EXPECT_EQ(functions[1].fields[7], 6);  // D 2 + T 0 + 4

    // The wait instruction carries the line of its keyword, also after other
    // statements, not that of its closing brace.
    (void)Functions(
        "class A {\nint x;\nthread void F() {\n x = 1;\n wait () {\n  on \"M\", \"a\": { x = 2; }\n"
        "\n }\n}\n};\n",
        &listing);
    // The PushOne and store for x = 1 take offsets 0 to 3, so the wait begins at 4.
    EXPECT_NE(listing.find("         4 OP_Wait n=1: 65536 15\n"), std::string::npos) << listing;
    // The closing return carries the line of the function's closing brace.
    EXPECT_NE(listing.find("    lines: 0:4 4:5 15:6 24:9\n"), std::string::npos) << listing;
}

// A derived object that meets a base type is moved to the base's view
// wherever it meets it; the same class, untyped targets, null and
// comparisons (which compare instances) need no cast.
TEST_F(CodeGen, DerivedToBaseConversionsCast) {
    // Each function of P converts between B and D in one way; the cases below give the exact code
    // expected for each.
    std::string listing;
    (void)Functions(
        "class B { public int a; public B held; };\n"
        "class D isclass B { public int d; };\n"
        "class P {\n"
        "  B mine;\n"
        "  object any;\n"
        "  int Read(B x) { return x.a; }\n"
        "  void Declared(D d) { B x = d; }\n"
        "  void Assigned(D d, B x) { x = d; }\n"
        "  void Argument(D d) { Read(d); }\n"
        "  B Returned(D d) { return cast<B>(d); }\n"
        "  void Member(D d, B h) { h.held = d; }\n"
        "  void MeMember(D d) { mine = d; }\n"
        "  void Element(D d, B[] v) { v[0] = d; }\n"
        "  void Down(B b) { D x = cast<D>(b); }\n"
        "  void Same(B b, B x) { x = b; }\n"
        "  void Untyped(D d) { any = d; }\n"
        "  void FromNull() { B x = null; }\n"
        "  bool Compared(D d, B x) { return x == d; }\n"
        "  int ElementRead(B[] v) { return v[0].a; }\n"
        "  object ElementAny(object[] v) { return v[0]; }\n"
        "};\n",
        &listing);
    const struct {
        const char* function;
        const char* code;  // the listing from the code size on
    } cases[] = {
        {"$void@P::Declared(D)",
         "code 10 bytes\n"
         "         0 OP_PushLocalRef 1\n"
         "         3 OP_Cast 0\n"
         "         6 OP_StoreLocalRef 2\n"},
        {"$void@P::Assigned(D,B)",
         "code 10 bytes\n"
         "         0 OP_PushLocalRef 1\n"
         "         3 OP_Cast 0\n"
         "         6 OP_StoreLocalRef 2\n"},
        {"$void@P::Argument(D)",
         "code 16 bytes\n"
         "         0 OP_PushLocalRef 0\n"
         "         3 OP_PushLocalRef 1\n"
         "         6 OP_Cast 0\n"
         "         9 OP_CallVirtual -1 0\n"},
        {"$B@P::Returned(D)",
         "code 7 bytes\n"
         "         0 OP_PushLocalRef 1\n"
         "         3 OP_Cast 0\n"
         "         6 OP_ReturnRef\n"},
        {"$void@P::Member(D,B)",
         "code 13 bytes\n"
         "         0 OP_PushLocalRef 2\n"
         "         3 OP_PushLocalRef 1\n"
         "         6 OP_Cast 0\n"
         "         9 OP_StoreMemberRef 3\n"},
        {"$void@P::MeMember(D)",
         "code 10 bytes\n"
         "         0 OP_PushLocalRef 1\n"
         "         3 OP_Cast 0\n"
         "         6 OP_StoreMeMemberRef 2\n"},
        {"$void@P::Element(D,B[])",
         "code 12 bytes\n"
         "         0 OP_PushLocalRef 2\n"
         "         3 OP_PushZero\n"
         "         4 OP_PushLocalRef 1\n"
         "         7 OP_Cast 0\n"
         "        10 OP_ArrayStoreRef\n"},
        {"$void@P::Down(B)",
         "code 10 bytes\n"
         "         0 OP_PushLocalRef 1\n"
         "         3 OP_Cast 1\n"
         "         6 OP_StoreLocalRef 2\n"},
        {"$void@P::Same(B,B)",
         "code 7 bytes\n"
         "         0 OP_PushLocalRef 1\n"
         "         3 OP_StoreLocalRef 2\n"},
        {"$void@P::Untyped(D)",
         "code 7 bytes\n"
         "         0 OP_PushLocalRef 1\n"
         "         3 OP_StoreMeMemberRef 3\n"},
        {"$void@P::FromNull()",
         "code 5 bytes\n"
         "         0 OP_PushZero\n"
         "         1 OP_StoreLocalRef 1\n"},
        {"$bool@P::Compared(D,B)",
         "code 9 bytes\n"
         "         0 OP_PushLocalRef 2\n"
         "         3 OP_PushLocalRef 1\n"
         "         6 OP_ObjectCompare\n"},
        // An element may hold another view (a D[] seen as a B[]): it is
        // moved to the view of the element type as it is read.
        {"$int@P::ElementRead(B[])",
         "code 12 bytes\n"
         "         0 OP_PushLocalRef 1\n"
         "         3 OP_PushZero\n"
         "         4 OP_ArrayLoadRef\n"
         "         5 OP_Cast 0\n"
         "         8 OP_LoadMember 2\n"},
        {"$object@P::ElementAny(object[])",
         "code 6 bytes\n"
         "         0 OP_PushLocalRef 1\n"
         "         3 OP_PushZero\n"
         "         4 OP_ArrayLoadRef\n"
         "         5 OP_ReturnRef\n"},
    };
    // Finds each function's record in the listing, then compares its code from the "code N bytes"
    // line onward.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.function);
        const size_t at = listing.find(std::string("  function ") + c.function + "\n");
        ASSERT_NE(at, std::string::npos) << listing;
        const size_t code = listing.find("    code ", at);
        ASSERT_NE(code, std::string::npos) << listing;
        // The offset of 4 skips the four spaces of indentation in front of "code".
        EXPECT_EQ(listing.compare(code + 4, std::strlen(c.code), c.code), 0)
            << listing.substr(at, 400);
    }
}

TEST_F(CodeGen, ClassRecords) {
    std::string listing;
    (void)Functions(
        "class A {\npublic int x;\nint F() { return 1; }\nint G() { return 2; }\n};\n"
        "class B isclass A {\nstring s;\nint F() { return 3; }\n};\n",
        &listing);
    // B's record must name A as its single direct ancestor, starting at offset 2 of a B instance.
    const size_t b = listing.find("class B flags 0x0\n  ancestor 0 offset 2 direct 1\n");
    ASSERT_NE(b, std::string::npos) << listing;
    // The override stands in A's entry and as B's own.
    EXPECT_NE(listing.find("  member s type 4 class -1 public 0 cell 5\n"
                           "  dispatch 0: function 2 offset 0\n"
                           "  dispatch 1: function 1 offset 2\n"
                           "  dispatch 2: function 2 offset 0\n"
                           "  instance size 9\n"
                           "  init {0, 2, -2}\n  init {1, 3, 0}\n  init {1, 1, 0}\n"
                           "  handle members: 5\n",
                           b),
              std::string::npos)
        << listing;
    // The override B::F is referred to through its class, 1, and its dispatch slot, 2.
    EXPECT_NE(listing.find("function ref 2: $int@B::F() class 1 slot 2\n"), std::string::npos);
}

// Every function stands in each earlier entry of its name, whichever base
// brought it: through a chain of overrides and across a second base.
TEST_F(CodeGen, DispatchTablesThroughChainsAndSecondBases) {
    // Five classes: a chain A, B, C that overrides one function at each step, and D, which takes C
    // and X as bases and overrides H.
    std::string listing;
    (void)Functions(
        "class A {\nint F() { return 1; }\nint G() { return 2; }\n};\n"
        "class B isclass A {\nint G() { return 3; }\n};\n"
        "class C isclass B {\nint F() { return 4; }\n};\n"
        "class X {\npublic int x;\nint F() { return 5; }\nint H() { return 6; }\n};\n"
        "class D isclass C, X {\nint H() { return 7; }\n};\n",
        &listing);
    // Functions 2 B::G, 3 C::F, 5 X::F, 6 D::H; D holds C at 2, B at 4, X at 8.
    EXPECT_NE(listing.find("function ref 5: $int@X::F() class 3 slot 0\n"), std::string::npos)
        << listing;
    // C's table: the entries for F take C::F at offset 0, and the entries for G take B::G through
    // B's view at offset 2.
    const size_t c = listing.find("class C flags 0x0\n");
    ASSERT_NE(c, std::string::npos) << listing;
    EXPECT_NE(listing.find("  dispatch 0: function 3 offset 0\n"
                           "  dispatch 1: function 2 offset 2\n"
                           "  dispatch 2: function 2 offset 2\n"
                           "  dispatch 3: function 3 offset 0\n",
                           c),
              std::string::npos)
        << listing.substr(c);
    const size_t d = listing.find("class D flags 0x0\n");
    ASSERT_NE(d, std::string::npos) << listing;
    // X::F, function 5, occupies every entry named F in D's table, reached through the view of X
    // at offset 8.
    EXPECT_NE(listing.find("  dispatch 0: function 5 offset 8\n"
                           "  dispatch 1: function 2 offset 4\n"
                           "  dispatch 2: function 2 offset 4\n"
                           "  dispatch 3: function 5 offset 8\n"
                           "  dispatch 4: function 5 offset 8\n"
                           "  dispatch 5: function 6 offset 0\n"
                           "  dispatch 6: function 6 offset 0\n",
                           d),
              std::string::npos)
        << listing.substr(d);
}

TEST_F(CodeGen, WrongOverrideReturnTypeWritesNothing) {
    // An existing library with known content shows that a failed compile leaves the old file
    // untouched, not merely that no new file appears.
    Write("t.gsl", "older");
    Write("t.gs",
          "class A {\nint F() { return 1; }\n};\nclass B isclass A {\n"
          "string F() { return \"\"; }\n};\n");
    std::vector<std::string> lines;
    EXPECT_NE(Run("t.gs", lines), 0);
    // An override returning string where its base returns int fails the compile with these two
    // lines.
    EXPECT_EQ(lines, (std::vector<std::string>{"Wrong return type on function: $string@B::F()\n",
                                               "Internal Compiler Error.\n"}));
    const std::vector<uint8_t> old = Read("t.gsl");
    EXPECT_EQ(std::string(old.begin(), old.end()), "older");
}

// A library many times larger than the pieces it is written in reaches the
// file whole, and the same as the image written into memory.
TEST_F(CodeGen, LargeLibraryFileIsTheWholeImage) {
    std::string source;
    // 300 classes with 10 looping functions each give a library larger than 512 KiB.
    for (int c = 0; c < 300; ++c) {
        source += "class C" + std::to_string(c) + " {\n  public string name;\n";
        for (int f = 0; f < 10; ++f)
            source += "  public int F" + std::to_string(f) +
                      "(int n) { int s = 0; while (n > 0) { s = s + n * 2; n--; }\n"
                      "    name = \"f\" + s; return s; }\n";
        source += "};\n";
    }
    Write("t.gs", source);
    std::vector<std::string> lines;
    ASSERT_EQ(Run("t.gs", lines), 0) << (lines.empty() ? "" : lines[0]);
    const std::vector<uint8_t> file = Read("t.gsl");
    EXPECT_GT(file.size(), 512u * 1024);

    // The full source path is given as the name to both in-memory writers.
    const std::string sourceName = (dir_ / "t.gs").string();
    GSCompiler::CompileLog log;
    GSCLibrary forString;
    ASSERT_EQ(forString.Compile("t.gs", &log), 0);
    std::string image;
    // WriteImage builds the same library into a string, which must match the file byte for byte.
    ASSERT_TRUE(forString.WriteImage(sourceName.c_str(), image));
    EXPECT_TRUE(std::string(file.begin(), file.end()) == image);

    GSCLibrary forBuffer;
    ASSERT_EQ(forBuffer.Compile("t.gs", &log), 0);
    Utils::ByteBuffer out;
    // A 64-byte starting buffer forces the writer to grow it many times on the way to the full
    // image.
    ASSERT_TRUE(out.Init(64));
    ASSERT_TRUE(GSCompiler::WriteLibrary(forBuffer.Table(), forBuffer.Code(), out, &log,
                                         sourceName.c_str()));
    // The buffer written through WriteLibrary directly must equal the file too.
    EXPECT_TRUE(file == std::vector<uint8_t>(out.Data(), out.Data() + out.Length()));
}

TEST_F(CodeGen, IncludesAreLibrariesOfTheirOwn) {
    const std::string included = "class I {\npublic int F() { return 2; }\n};\n";
    Write("i.gs", included);
    // m.gs includes "I.gs", and the dependency's name checksum below is taken over that spelling.
    Write("m.gs", "include \"I.gs\"\nclass M {\nint G(I i) { return i.F(); }\n};\n");
    std::vector<std::string> lines;
    ASSERT_EQ(Run("m.gs", lines), 0);
    const std::vector<uint8_t> image = Read("m.gsl");
    std::string listing;
    ASSERT_TRUE(GSCompiler::DumpLibrary(image.data(), image.size(), listing)) << listing;
    char ids[64];
    // The listing shows a dependency as its two checksums, each in eight uppercase hex digits.
    std::snprintf(ids, sizeof ids, "dependency 1: %08X %08X\n",
                  Crc32(included.data(), included.size()), Crc32LowerCase("I.gs"));
    EXPECT_NE(listing.find(ids), std::string::npos) << listing;
    EXPECT_NE(listing.find("class ref 0: I in dependency 1\n"), std::string::npos) << listing;
    EXPECT_NE(listing.find("function ref 0: $int@I::F() class 0 slot 0\n"), std::string::npos)
        << listing;
    EXPECT_EQ(listing.find("class I flags"), std::string::npos) << listing;
    // Compiling m.gs does not write a library for the file it includes.
    EXPECT_FALSE(fs::exists(dir_ / "i.gsl"));
}

TEST_F(CodeGen, SameSourceSameBytes) {
    // Uses a seed source from the fuzz corpus, which mixes many language features.
    std::ifstream seed(std::string(VELMAR_TEST_DATA) + "/fuzz/fuzz_gsl/mixed.gs", std::ios::binary);
    const std::string source{std::istreambuf_iterator<char>(seed),
                             std::istreambuf_iterator<char>()};
    ASSERT_FALSE(source.empty());
    Write("t.gs", source);
    std::vector<std::string> lines;
    ASSERT_EQ(Run("t.gs", lines), 0) << (lines.empty() ? "" : lines[0]);
    const std::vector<uint8_t> first = Read("t.gsl");
    // Compiling a second time into the same folder must give identical bytes.
    ASSERT_EQ(Run("t.gs", lines), 0);
    EXPECT_EQ(Read("t.gsl"), first);
    // lines collects the output of both runs, so an empty list means neither run logged anything.
    EXPECT_TRUE(lines.empty());
    std::string listing;
    EXPECT_TRUE(GSCompiler::DumpLibrary(first.data(), first.size(), listing)) << listing;
    // The mixed source must produce at least one inherited call.
    EXPECT_NE(listing.find("OP_CallInherited -1"), std::string::npos) << listing;
}

}  // namespace

namespace {

// A value left on the operand stack at the end of a function fails the
// whole write; the same function balanced writes.
TEST(LibraryWriter, UnbalancedFunctionFailsTheWrite) {
    // The same function is written twice, once with its stack balanced and once with a value left
    // over, and only the balanced version may write.
    for (const bool balanced : {true, false}) {
        SCOPED_TRACE(balanced);
        GSCompiler::GSSymbolTable table;
        table.Reset();
        GSCompiler::GSClassSymbol* cls = table.NewClass("A");
        // A class added under a null parent sits at the top level of the table.
        ASSERT_TRUE(cls && table.Add(nullptr, cls));
        GSCompiler::GSFunctionSymbol* fn = table.NewFunction("::F()");
        ASSERT_TRUE(fn && table.Add(cls, fn));
        // The signature is set directly, since no compile step runs here to set it.
        fn->signature = "$void@A::F()";
        GSCompiler::CompiledCode code;
        code.classes.push_back(std::make_unique<GSCompiler::GSCClass>(cls));
        code.classes[0]->functions.push_back(std::make_unique<GSCompiler::GSCFunction>(fn));
        GSCompiler::CodeEmitter& e = code.classes[0]->functions[0]->emitter;
        // PushOne leaves one value on the stack, and only the Pop of the balanced version removes
        // it before Return.
        e.EmitOp(OP_PushOne);
        if (balanced)
            e.EmitOp(OP_Pop);
        e.EmitOp(OP_Return);
        Utils::ByteBuffer out;
        ASSERT_TRUE(out.Init(64));
        GSCompiler::CompileLog log;
        // WriteLibrary returns true only when the function is balanced.
        EXPECT_EQ(GSCompiler::WriteLibrary(table, code, out, &log, "a.gs"), balanced);
        if (balanced) {
            std::string listing;
            // The balanced image must also be accepted by the dump.
            EXPECT_TRUE(
                GSCompiler::DumpLibrary(out.Data(), static_cast<size_t>(out.Length()), listing))
                << listing;
        }
    }
}

}  // namespace
