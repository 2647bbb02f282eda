// Code generation, the emitter and the library image: hand-worked bytes of
// a whole library, code of small functions, switch and wait tables, class
// records, and the failures that must write nothing.
#include <gtest/gtest.h>

#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "foundation/checksums/crc32.h"
#include "script/compiler/compile_log.h"
#include "script/compiler/compiler_main.h"
#include "script/compiler/emitter.h"
#include "script/compiler/library.h"
#include "script/compiler/library_dump.h"
#include "script/runtime/include_paths.h"
#include "script/runtime/opcodes.h"

namespace fs = std::filesystem;
using namespace GSRuntime;
using GSCompiler::DumpedFunction;

namespace {

class CodeGen : public ::testing::Test {
protected:
    void SetUp() override {
        static int serial = 0;
        dir_ = fs::temp_directory_path() /
               ("velmar-codegen-" + std::to_string(getpid()) + "-" + std::to_string(++serial));
        fs::remove_all(dir_);
        fs::create_directories(dir_);
    }
    void TearDown() override {
        GSCompiler::GetIncludePaths().DeleteAll();
        std::error_code ignored;
        fs::remove_all(dir_, ignored);
    }
    void Write(const std::string& name, const std::string& text) {
        std::ofstream(dir_ / name, std::ios::binary) << text;
    }
    std::vector<uint8_t> Read(const std::string& name) {
        std::ifstream in(dir_ / name, std::ios::binary);
        return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
    }
    // Compiles name in the test folder through the command line; the log lines.
    int Run(const std::string& name, std::vector<std::string>& lines) {
        GSCompiler::CompileLog log;
        GSCompiler::IncludePathList none;
        const int result = CompileScriptFile((dir_ / name).c_str(), nullptr, none, &log);
        while (const char* line = log.PopLine())
            lines.push_back(line);
        return result;
    }
    // Compiles source as t.gs; the function records read back from t.gsl.
    std::vector<DumpedFunction> Functions(const std::string& source, std::string* listing = nullptr) {
        Write("t.gs", source);
        std::vector<std::string> lines;
        EXPECT_EQ(Run("t.gs", lines), 0) << (lines.empty() ? "" : lines[0]);
        const std::vector<uint8_t> image = Read("t.gsl");
        std::string text;
        std::vector<DumpedFunction> functions;
        EXPECT_TRUE(GSCompiler::DumpLibrary(image.data(), image.size(), text, &functions)) << text;
        if (listing)
            *listing = text;
        return functions;
    }

    fs::path dir_;
};

std::vector<uint8_t> Bytes(std::initializer_list<int> values) {
    std::vector<uint8_t> out;
    for (int v : values)
        out.push_back(static_cast<uint8_t>(v));
    return out;
}

void Word(std::vector<uint8_t>& out, uint32_t v) {
    for (int i = 0; i < 4; ++i)
        out.push_back(static_cast<uint8_t>(v >> (8 * i)));
}

TEST(Emitter, DepthLinesAndPatching) {
    GSCompiler::GSCFunction f(nullptr);
    GSCompiler::GSCFunction::SetActive(&f);
    f.currentLine = 3;
    GSCompiler::CodeEmitter& e = f.emitter;
    e.EmitOp(OP_PushOne);
    const int p = e.Reserve(5);
    EXPECT_EQ(e.depth, 1);  // a reserved jump changes nothing yet
    e.EmitOp(OP_Dup2Ref);
    EXPECT_EQ(e.deepest, 3);  // +2 at once
    e.EmitOp(OP_Pop);
    e.EmitOp(OP_Pop);
    f.currentLine = 4;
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
    EXPECT_EQ(code, Bytes({OP_PushOne, OP_JumpIfZero, 9, 0, 0, 0, OP_Dup2Ref, OP_Pop, OP_Pop}));
}

// Worked out by hand from the library format.
TEST_F(CodeGen, EmptyClassLibraryIsByteExact) {
    const std::string source = "class A { };\n";
    Write("a.gs", source);
    std::vector<std::string> lines;
    ASSERT_EQ(Run("a.gs", lines), 0);
    const std::vector<uint8_t> image = Read("a.gsl");

    const uint32_t idA = Crc32(source.data(), source.size());
    const uint32_t idB = Crc32LowerCase("a.gs");
    std::vector<uint8_t> g;
    for (uint32_t w : {276u, 0xF762575Du, 0x3F828F5Cu, idA, idB, 5u})
        Word(g, w);
    for (char c : std::string("a.gs", 5))
        g.push_back(static_cast<uint8_t>(c));
    for (uint32_t w : {20u, 2u, 1u, idA, idB})  // dependencies: itself
        Word(g, w);
    // Strings: "A" (0) and "::A()" (1); bucket 65 % 61 = 4 before the other.
    for (uint32_t w : {31u, 3u, 2u, 0u, 2u})
        Word(g, w);
    for (char c : std::string("A\0::A()\0", 8))
        g.push_back(static_cast<uint8_t>(c));
    g.insert(g.end(), 3, 0);  // to offset 80
    for (uint32_t w : {20u, 4u, 1u, 0u, 0u})  // class refs: A in library 0
        Word(g, w);
    for (uint32_t w : {12u, 5u, 0u})  // no function refs
        Word(g, w);
    for (uint32_t w : {164u, 6u, 1u, 152u, 7u, 0u, 0u, 0u})  // classes; class A
        Word(g, w);
    for (uint32_t w : {76u, 8u, 1u})  // function list: the initialiser
        Word(g, w);
    for (uint32_t w : {64u, 9u, 1u, 0u, 0xFFFFFFFFu, 0x20u, 0xFFFFFFFFu, 4u, 0u, 1u, 4u, 1u, 0u,
                       0u, 0u, 0u})
        Word(g, w);
    for (uint32_t w : {12u, 10u, 0u, 12u, 11u, 0u})  // members, dispatch table
        Word(g, w);
    for (uint32_t w : {32u, 12u, 5u, 1u, 1u, 1u, 0u, 0u})  // layout {1, 1, 0}
        Word(g, w);
    ASSERT_EQ(g.size(), 276u);
    EXPECT_EQ(image, g);

    std::string listing;
    EXPECT_TRUE(GSCompiler::DumpLibrary(image.data(), image.size(), listing)) << listing;
    EXPECT_NE(listing.find("class A flags 0x0"), std::string::npos) << listing;
    EXPECT_NE(listing.find("init {1, 1, 0}"), std::string::npos) << listing;
}

struct CodeCase {
    const char* name;
    const char* source;  // the class body of "class A { ... };"
    std::vector<uint8_t> code;
    int cells;  // cells needed
    std::vector<std::pair<int32_t, int32_t>> lines;
};

TEST_F(CodeGen, FunctionCode) {
    const std::vector<CodeCase> cases = {
        {"constant sum", "int F() { return 1 + 2; }",
         Bytes({OP_PushConst, 3, 0, 0, 0, OP_ReturnValue}), 5, {{0, 2}}},
    };
    for (const CodeCase& c : cases) {
        SCOPED_TRACE(c.name);
        std::string listing;
        const auto functions =
            Functions(std::string("class A {\n") + c.source + "\n};\n", &listing);
        ASSERT_GE(functions.size(), 1u) << listing;
        const DumpedFunction& f = functions[0];
        EXPECT_EQ(f.code, c.code) << listing;
        EXPECT_EQ(f.fields[7], c.cells) << listing;
        EXPECT_EQ(f.lines, c.lines) << listing;
    }
}

}  // namespace
