// The compiler's command line and source reading: usage, manual, log file,
// missing and UTF-8 sources, ".gse" fallback, library ids, includes named
// twice and message length; the steps that run class by class during the
// parse: their messages' order, reference numbers and the tree's memory.
#include <gtest/gtest.h>

#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "foundation/checksums/crc32.h"
#include "script/compiler/compile_log.h"
#include "script/compiler/compiler_main.h"
#include "script/compiler/library.h"
#include "script/compiler/syntax_tree.h"
#include "script/runtime/include_paths.h"
#include "script/runtime/source_file.h"

namespace fs = std::filesystem;

namespace {

// Each test gets a folder from the process id plus a serial number that grows with each SetUp in
// the process, so no two tests of one run share a folder.
class Compiler : public ::testing::Test {
protected:
    void SetUp() override {
        static int serial = 0;
        dir_ = fs::temp_directory_path() /
               ("velmar-compiler-" + std::to_string(getpid()) + "-" + std::to_string(++serial));
        fs::remove_all(dir_);
        fs::create_directories(dir_);
    }
    void TearDown() override {
        // Compile sets the global include locations, so clearing them here keeps them from
        // reaching the next test.
        GSCompiler::GetIncludePaths().DeleteAll();
        std::error_code ignored;
        fs::remove_all(dir_, ignored);
    }

    void Write(const std::string& name, const std::string& text) {
        // Parent folders are created first so that names such as "sub/x.gs" can be written.
        fs::create_directories((dir_ / name).parent_path());
        std::ofstream(dir_ / name, std::ios::binary) << text;
    }
    std::string Path(const std::string& name) const { return (dir_ / name).string(); }

    // Runs the command line with argv[1] empty, as VelmarUtil passes it.
    int Run(std::vector<std::string> args, std::string& output) {
        // The argv pointers point into args, which lives until the call returns. Stdout is
        // captured because ScriptCompilerMain prints its messages there.
        args.insert(args.begin(), {"/opt/tools/VelmarUtil.exe", ""});
        std::vector<char*> argv;
        for (std::string& a : args)
            argv.push_back(a.data());
        testing::internal::CaptureStdout();
        // The result is the compiler's error count, as the usage text states.
        int result = ScriptCompilerMain(static_cast<int>(argv.size()), argv.data());
        output = testing::internal::GetCapturedStdout();
        return result;
    }

    // Compiles with the test folder as the only include location.
    int Compile(GSCLibrary& library, const char* name, std::vector<std::string>& lines) {
        // Earlier locations are cleared first so that each compile searches only dir_. The result
        // of PushBack is not needed.
        GSCompiler::GetIncludePaths().DeleteAll();
        (void)GSCompiler::GetIncludePaths().PushBack(
            new GSCompiler::IncludePath(dir_.string(), Nimb::PString(), Nimb::PString()));
        GSCompiler::CompileLog log;
        // Compile resolves the bare name through the include locations, so a name such as "t.gs"
        // is found in dir_.
        int result = library.Compile(name, &log);
        // Lines are kept in the order the log gives them, which the message-order tests compare
        // exactly.
        while (const char* line = log.PopLine())
            lines.push_back(line);
        return result;
    }

    fs::path dir_;
};

}  // namespace

TEST_F(Compiler, UsageWithoutSource) {
    std::string out;
    // With no source file, the usage text is printed and 1 is returned.
    EXPECT_EQ(Run({}, out), 1);
    EXPECT_EQ(out,
              "OSTIK VezeZedove Compiler V1.02\n\n"
              "VelmarUtil.exe returns number of compile errors\n"
              "VelmarUtil.exe <option> <option>..\nwhere <option> is one of the following\n\n"
              "<-d> print documentation, u might wanna pipe it to a text document =)\n"
              "<-s> silent\n"
              "<-bfilename> dump the build info (compile log) to file\n"
              "<-ppathname> output path\n"
              "<-ofilename> output library filename\n"
              "<filename> input source file\n"
              "<-ipathname> additional include path\n");
    // Options without a source still give the usage text.
    EXPECT_EQ(Run({"-s", "-ofoo.gsl", "-x", "-"}, out), 1);
    // rfind at position 0 checks only that the output starts with the banner. The unknown "-x" and
    // the lone "-" do not change the result.
    EXPECT_EQ(out.rfind("OSTIK VezeZedove Compiler V1.02\n", 0), 0u);
}

TEST_F(Compiler, ManualAnywhereStopsEverything) {
    Write("t.gs", "class A {};");
    std::string out;
    // When -d comes after a source and before a missing file, only the manual is printed, nothing
    // is read or compiled, and 0 is returned.
    EXPECT_EQ(Run({Path("t.gs"), "-d", Path("nofile.gs")}, out), 0);
    EXPECT_EQ(out, std::string(kVezeZedoveManual) + "\n");
    // -d on its own also returns 0. Its output is the manual that is then searched for each
    // subject.
    EXPECT_EQ(Run({"-d"}, out), 0);
    // Every subject: comments, keywords, identifiers, constants, types,
    // operators, declarations, control flow, grammar, switches, library file,
    // byte code and runtime.
    for (const char* subject :
         {"Comments", "Keywords", "Identifiers", "Constants", "Types", "Operators",
          "classes and members", "control flow", "Grammar", "switches", "library file", "byte code",
          "runtime environment", "-b<file>", "-i<folder>", "-p<folder>"})
        EXPECT_NE(out.find(subject), std::string::npos) << subject;
}

TEST_F(Compiler, MissingSourceFile) {
    std::string out;
    // The unreadable file counts as one error.
    EXPECT_EQ(Run({Path("nofile.gs")}, out), 1);
    // The message names the folder that was searched.
    EXPECT_EQ(out, "Could not read file " + dir_.string() +
                       " : nofile.gs.\n.. while compiling 'nofile.gs'\n");
}

TEST_F(Compiler, LogFileAppendsAlsoWhenSilent) {
    std::string out;
    const std::string log = "-b" + Path("build.log");
    // With -s nothing reaches stdout, yet the message still goes to the log file. The other
    // options leave the result at 1.
    EXPECT_EQ(Run({"-s", log, Path("nofile.gs"), "-oother.gsl", "-c", "-t", "-l"}, out), 1);
    EXPECT_EQ(out, "");
    // The second run, without -s, prints the same message and writes it to the same log again.
    EXPECT_EQ(Run({Path("nofile.gs"), log}, out), 1);
    const std::string once =
        "Could not read file " + dir_.string() + " : nofile.gs.\n.. while compiling 'nofile.gs'\n";
    EXPECT_EQ(out, once);
    std::ifstream in(Path("build.log"), std::ios::binary);
    std::stringstream text;
    text << in.rdbuf();
    // The log holds both runs' messages, so -b appends to an existing file rather than replacing
    // it.
    EXPECT_EQ(text.str(), once + once);
}

TEST_F(Compiler, WritesTheLibraryIntoTheOutputFolder) {
    Write("t.gs", "class A {};");
    fs::create_directories(Path("out"));
    std::string out;
    // -p sends the library into the out folder, and none is written beside the source.
    EXPECT_EQ(Run({Path("t.gs"), "-p" + Path("out")}, out), 0);
    EXPECT_EQ(out, "");
    EXPECT_FALSE(fs::exists(Path("t.gsl")));
    EXPECT_TRUE(fs::exists(Path("out/t.gsl")));
}

TEST_F(Compiler, SyntaxErrorAndUtf8Mark) {
    Write("t.gs", "class A {\n x };");
    // These three bytes are the UTF-8 byte order mark, and the compiler refuses such a file with
    // one error.
    Write("u.gs",
          "\xEF\xBB\xBF"
          "class A {};");
    std::string out;
    EXPECT_EQ(Run({Path("t.gs")}, out), 1);
    EXPECT_EQ(out, "t.gs(2) : parse error, line 2\n.. while compiling 't.gs'\n");
    EXPECT_EQ(Run({Path("u.gs")}, out), 1);
    EXPECT_EQ(
        out,
        "'u.gs' appears to be UTF-8 encoded, please resave as ANSI.\n.. while compiling 'u.gs'\n");
    Write("e.gs", "");
    EXPECT_EQ(Run({Path("e.gs")}, out), 1);
    EXPECT_EQ(out, "e.gs(1) : parse error, line 1\n.. while compiling 'e.gs'\n");
}

TEST_F(Compiler, EncodedSourceAndLibraryIds) {
    // x.gs ends in "\r\n", which the source checksum below shows is normalised to "\n".
    const std::string plain = "class A {};\r\n";
    Write("x.gs", plain);
    {
        // y.gs is loaded and saved as the encoded x.gse. The block ends the source-file object
        // before anything is compiled.
        GSSourceFile encoded;
        Write("y.gs", "class B {};\n\r");
        ASSERT_TRUE(encoded.Load(nullptr, Path("y.gs"), Nimb::PString()));
        ASSERT_TRUE(encoded.Save(nullptr, Path("x.gse")));
    }
    const std::string normalised = "class A {};\n";
    const std::string decoded = "class B {};\n";
    std::vector<std::string> lines;
    {
        GSCLibrary library;
        library.KeepTree(true);
        // Asking for "X.gse" while x.gs exists compiles x.gs, as the tree with class A shows. The
        // library entry is named "x.gs", and its checksum covers the text with "\r\n" turned into
        // "\n".
        EXPECT_EQ(Compile(library, "X.gse", lines), 0);
        EXPECT_EQ(GSCompiler::DumpTree(library.MainUnit().root), "Class(Name\"A\")");
        const auto libraries = library.Table().Libraries();
        ASSERT_EQ(libraries.size(), 1u);
        EXPECT_STREQ(libraries[0]->name, "x.gs");
        EXPECT_EQ(libraries[0]->sourceChecksum, Crc32(normalised.data(), normalised.size()));
        EXPECT_EQ(libraries[0]->nameChecksum, Crc32LowerCase("x.gs"));
    }
    // With x.gs gone, the same request falls back to x.gse, which decodes to y.gs's text.
    fs::remove(Path("x.gs"));
    {
        GSCLibrary library;
        library.KeepTree(true);
        EXPECT_EQ(Compile(library, "x.gse", lines), 0);
        EXPECT_EQ(GSCompiler::DumpTree(library.MainUnit().root), "Class(Name\"B\")");
        const auto libraries = library.Table().Libraries();
        ASSERT_EQ(libraries.size(), 1u);
        // y.gs held "class B {};\n\r", but the checksum covers "class B {};\n", so the trailing
        // "\r" is dropped. The name checksum stays that of "x.gs".
        EXPECT_EQ(libraries[0]->sourceChecksum, Crc32(decoded.data(), decoded.size()));
        EXPECT_EQ(libraries[0]->nameChecksum, Crc32LowerCase("x.gs"));
    }
    // Neither compile logged any line.
    EXPECT_EQ(lines, std::vector<std::string>());
}

TEST_F(Compiler, IncludesCompileOnceByNameWithoutFolders) {
    // Three includes name inc.gs with other cases, a folder it is not in, or a backslash folder,
    // and "Lib.gs" differs from lib.gs only by case. Folders are dropped and names compared
    // lowercased, so each file compiles once. Inc.gs including m.gs does not compile the main file
    // again.
    Write("m.gs",
          "include \"Inc.GS\"\ninclude \"sub/INC.gs\"\ninclude \"other\\\\inc.gs\"\ninclude "
          "\"Lib.gs\"\n"
          "class M {};");
    Write("Inc.gs", "include \"m.gs\" class I {};");
    Write("lib.gs", "class L {};");
    GSCLibrary library;
    std::vector<std::string> lines;
    EXPECT_EQ(Compile(library, "m.gs", lines), 0);
    const auto libraries = library.Table().Libraries();
    // There are three library entries in include order: the main file at 0, inc.gs at 1 and lib.gs
    // at 2.
    ASSERT_EQ(libraries.size(), 3u);
    EXPECT_STREQ(libraries[0]->name, "m.gs");
    EXPECT_STREQ(libraries[1]->name, "inc.gs");
    EXPECT_EQ(libraries[1]->index, 1);
    EXPECT_STREQ(libraries[2]->name, "lib.gs");
    EXPECT_EQ(lines, std::vector<std::string>());
}

TEST_F(Compiler, FailedIncludeStopsTheIncludingFile) {
    Write("m.gs", "include \"a.gs\" class M {};");
    Write("a.gs", "include \"b.gs\" class A {};");
    Write("b.gs", "class B { };\nclass");
    GSCLibrary library;
    std::vector<std::string> lines;
    // b.gs's syntax error is the only error counted. The "while compiling" lines then run from the
    // innermost file out to m.gs.
    EXPECT_EQ(Compile(library, "m.gs", lines), 1);
    EXPECT_EQ(lines, (std::vector<std::string>{
                         "b.gs(2) : parse error, line 2", ".. while compiling 'b.gs'",
                         ".. while compiling 'a.gs'", ".. while compiling 'm.gs'"}));
}

TEST_F(Compiler, MessagesAreCutTo255Characters) {
    // With a 300-letter name, "Could not read file <dir> : <name>" is longer than 255 characters
    // and is cut at 255. The ".. while compiling '<name>.gs'" line is cut to exactly 255 as well.
    const std::string name(300, 'n');
    GSCLibrary library;
    std::vector<std::string> lines;
    EXPECT_EQ(Compile(library, (name + ".gs").c_str(), lines), 1);
    ASSERT_EQ(lines.size(), 2u);
    EXPECT_EQ(lines[0], ("Could not read file " + dir_.string() + " : " + name).substr(0, 255));
    EXPECT_EQ(lines[1].size(), 255u);
}

TEST_F(Compiler, LibraryCallWithoutSourceFails) {
    GSCompiler::CompileLog log;
    // A null source is reported as one error.
    EXPECT_EQ(CompileScriptToLibrary(nullptr, Path("out.gsl").c_str(), &log, 0), 1);
    Write("t.gs", "class A {};");
    // With an existing source and a last argument of 0, the call still reports one error and
    // writes no out.gsl.
    EXPECT_EQ(CompileScriptToLibrary(Path("t.gs").c_str(), Path("out.gsl").c_str(), &log, 0), 1);
    EXPECT_FALSE(fs::exists(Path("out.gsl")));
}

// Includes, analysis and code generation run as each class is parsed; their
// messages still come out as if each step followed the whole previous one.
TEST_F(Compiler, MessagesOfTheStepsDuringTheParseKeepTheirOrder) {
    Write("bad.gs", "class Q {\n};\nclass Q {\n};\n");
    // Each case gives t.gs's source, the exact log lines and the main unit's own error count. That
    // count can differ from what is printed: in the first case both errors are counted, but only
    // the syntax error is shown.
    const struct {
        const char* source;
        std::vector<std::string> lines;
        int errors;  // the main file's count
    } cases[] = {
        // An analysis error before a syntax error: only the syntax error.
        {"class A {\n  public int f() { return x; }\n};\nclass B {\n  public int g() { return 1 "
         "}\n};\n",
         {"t.gs(5) : parse error, line 5", ".. while compiling 't.gs'"},
         2},
        // A missing include before a syntax error: only the syntax error.
        {"include \"none.gs\"\nclass A {\n};\nclass B {\n  public int g() { return 1 }\n};\n",
         {"t.gs(5) : parse error, line 5", ".. while compiling 't.gs'"},
         2},
        // A class that cannot be generated before an analysis error: only the
        // analysis's messages.
        {"class A {\n  public int f();\n};\nclass B {\n  public int g() { return y; }\n};\n",
         {"t.gs(5) : variable y not declared, line 5.",
          "t.gs(5) : return type mismatch, expecting int, line 5.", ".. while compiling 't.gs'"},
         2},
        // Without one, the code generation's message and its closing line.
        {"class A {\n  public int f();\n};\nclass B {\n  public int g() { return 1; }\n};\n",
         {"Function ::f() not implemented", "\nInternal Code Generation Error..."},
         0},
        // A failing include's messages, then the including file's.
        {"include \"bad.gs\"\nclass A {\n};\n",
         {"bad.gs(4) : Class Q has already been declared, line 4.", ".. while compiling 'bad.gs'",
          ".. while compiling 't.gs'"},
         0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.source);
        Write("t.gs", c.source);
        GSCLibrary library;
        std::vector<std::string> lines;
        // Every case fails overall, including those with a main-unit count of 0, where the failure
        // comes from code generation or from the include.
        EXPECT_NE(Compile(library, "t.gs", lines), 0);
        EXPECT_EQ(lines, c.lines);
        EXPECT_EQ(library.MainUnit().errors, c.errors);
    }
}

// Code generation looks up the class it generates and its functions before
// the analysis of the later classes: the reference numbers still follow every
// lookup of the analysis first (N and N.s here), then those of code generation.
TEST_F(Compiler, ReferenceNumbersFollowTheWholeAnalysis) {
    // M is declared first, but the analysis looks up N and N.s through "new N()" and "n.s()". So N
    // takes the first class number and ::s() the first function number, before code generation
    // numbers M, ::r() and ::u().
    Write("t.gs",
          "class M {\n  public void r() { }\n};\n"
          "class N {\n  public void s() { N n = new N(); n.s(); }\n  public void u() { }\n};\n");
    GSCLibrary library;
    std::vector<std::string> lines;
    ASSERT_EQ(Compile(library, "t.gs", lines), 0);
    std::vector<std::string> classes, functions;
    for (const auto* cls : library.Table().ClassesById())
        classes.push_back(cls->name);
    for (const auto* fn : library.Table().FunctionsById())
        functions.push_back(fn->name);
    EXPECT_EQ(classes, (std::vector<std::string>{"N", "M"}));
    EXPECT_EQ(functions, (std::vector<std::string>{"::s()", "::r()", "::u()"}));
}

// With the tree given back class by class, the arena holds about one class;
// the library is the same as with the whole tree kept.
TEST_F(Compiler, ClassesGiveTheirNodesBack) {
    std::string source;
    // 200 classes of 10 functions each make a tree far larger than the nodes of any one class.
    for (int c = 0; c < 200; ++c) {
        source += "class C" + std::to_string(c) + " {\n";
        for (int f = 0; f < 10; ++f)
            source += "  public int F" + std::to_string(f) +
                      "(int n) { int s = 0; while (n > 0) { s = s + n * 2; n--; } return s; }\n";
        source += "};\n";
    }
    Write("t.gs", source);
    std::string images[2];
    size_t treeBytes[2] = {};
    // With keep 0, each class's nodes are given back after it is generated; with keep 1, the whole
    // tree is held to the end.
    for (int keep = 0; keep < 2; ++keep) {
        GSCLibrary library;
        library.KeepTree(keep == 1);
        std::vector<std::string> lines;
        ASSERT_EQ(Compile(library, "t.gs", lines), 0);
        ASSERT_TRUE(library.WriteImage("t.gs", images[keep]));
        treeBytes[keep] = library.MainUnit().TreeBytes();
    }
    // The two images match byte for byte, so giving nodes back does not change the library
    // written.
    EXPECT_EQ(images[0], images[1]);
    // When nodes are given back the arena stays within 128 KiB, and the kept tree is more than 20
    // times that arena's size.
    EXPECT_LE(treeBytes[0], 2u * 64 * 1024);
    EXPECT_GT(treeBytes[1], 20u * treeBytes[0]);
}

// An author's mistake is reported as such: no line of it claims a fault of
// the compiler, whichever step met it.
TEST_F(Compiler, AuthorErrorsClaimNoInternalError) {
    // Each row pairs a name for the construct with a source holding one author mistake, mostly a
    // use of the undeclared class Missing.
    const struct {
        const char* name;
        const char* source;
    } rows[] = {
        {"base class", "class A isclass Missing { public int F() { return 1; } };"},
        {"base class of a later class",
         "class A { public int F() { return 1; } };\nclass B isclass Missing { public int F() { "
         "return 2; } };\nclass C isclass B { };"},
        {"member type", "class A { Missing m; public void F() { } };"},
        {"return type", "class A { Missing F() { return null; } };"},
        {"parameter type", "class A { void F(Missing m) { } };"},
        {"local type", "class A { void F() { Missing m; } };"},
        {"new", "class A { void F() { A a = new Missing(); } };"},
        {"cast", "class A { void F() { A a = cast<Missing>(me); } };"},
        {"array of a missing class", "class A { void F() { Missing[] v = new Missing[2]; } };"},
        {"variable", "class A { int F() { return nothing; } };"},
        {"function", "class A { void F() { Nothing(); } };"},
        {"member function", "class A { void F() { A a = me; a.Nothing(); } };"},
        {"member of a variable of a missing class",
         "class A { void F() { Missing m; m.x = 1; } };"},
        {"call on a variable of a missing class", "class A { void F() { Missing m; m.G(); } };"},
        {"member of a member of a missing class", "class A { Missing m; void F() { m.G(); } };"},
        {"returned variable of a missing class", "class A { A F() { Missing m; return m; } };"},
        {"returned into a missing class", "class A { Missing F() { A a; return a; } };"},
        {"parameter of a missing class used", "class A { int F(Missing m) { return m.n; } };"},
        {"isclass", "class A { bool F() { return me.isclass(Missing); } };"},
        {"missing class assigned", "class A { void F() { Missing m; A a = m; } };"},
        {"missing class passed", "class A { void G(A a) { } void F() { Missing m; G(m); } };"},
        {"missing class compared", "class A { bool F() { Missing m; return m == me; } };"},
        {"missing class cast", "class A { void F() { Missing m; A a = cast<A>(m); } };"},
        {"returned as the missing class it is",
         "class A { Missing F() { Missing m; return m; } };"},
        {"included member of a missing class",
         "include \"i.gs\"\nclass A { I i; void F() { i.m.G(); } };"},
    };
    // A class of an include whose member's type is missing: the included
    // file's declarations are not checked, so the use is where it shows.
    Write("i.gs", "class I { public Missing m; };");
    for (const auto& row : rows) {
        Write("t.gs", row.source);
        GSCLibrary library;
        std::vector<std::string> lines;
        // The row's name is printed with each failed check so the failing construct can be
        // identified.
        EXPECT_NE(Compile(library, "t.gs", lines), 0) << row.name;
        // The author's error is reported, and counted, where it was made.
        EXPECT_TRUE(
            std::any_of(lines.begin(), lines.end(),
                        [](const std::string& line) { return line.rfind("t.gs(", 0) == 0; }))
            << row.name << ": " << testing::PrintToString(lines);
        for (const std::string& line : lines) {
            // Lowercasing lets the check catch "Internal" in any case. The cast to unsigned char
            // keeps tolower defined for bytes above 127.
            std::string lower = line;
            for (char& c : lower)
                c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
            // A line such as "Internal Code Generation Error..." from the earlier code-generation
            // case must never appear for an author's mistake.
            EXPECT_EQ(lower.find("internal"), std::string::npos)
                << row.name << ": " << testing::PrintToString(lines);
        }
    }
}
