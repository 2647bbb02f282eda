// Fuzzes the VezeZedove scanner, parser and semantic analysis with arbitrary
// bytes as the text of a source file: the file is parsed, dumped, and then
// analysed once as an included file and once as the compiled file.
#include <cstdint>
#include <cstdlib>
#include <istream>
#include <streambuf>

#include "script/compiler/analysis.h"
#include "script/compiler/compile_log.h"
#include "script/compiler/parser.h"
#include "script/compiler/scanner.h"
#include "script/compiler/symbol_table.h"
#include "script/compiler/syntax_tree.h"
#include "script/compiler/translation_unit.h"

namespace {

struct Bytes : std::streambuf {
    Bytes(const uint8_t* data, size_t size) {
        char* p = reinterpret_cast<char*>(const_cast<uint8_t*>(data));
        setg(p, p, p + size);
    }
};

// Parses the bytes into unit; the parser's result.
int Parse(const uint8_t* data, size_t size, GSCompiler::TranslationUnit& unit) {
    Bytes bytes(data, size);
    std::istream input(&bytes);
    GSCompiler::Scanner scanner(input);
    return GSCompiler::ParseTranslation(scanner, unit);
}

// Analyses a parsed unit with a fresh symbol table, as the compile does.
void Analyse(GSCompiler::TranslationUnit& unit, bool included) {
    GSCompiler::GSSymbolTable table;
    GSCompiler::GSDependentSymbol* library = table.NewLibrary("fuzz.gs");
    if (!library || !table.Add(nullptr, library))
        abort();
    table.ResetReferenceNumbers();
    table.currentLibrary = library;
    const int before = unit.errors;
    const int errors = GSCompiler::AnalyseTranslation(table, unit, included);
    if (errors < before)
        abort();
    (void)GSCompiler::DumpTree(unit.root, true, true);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    GSCompiler::CompileLog log;
    GSCompiler::TranslationUnit unit;
    unit.Init(nullptr, &log);
    unit.fileName = "fuzz.gs";
    const int result = Parse(data, size, unit);
    if (result < 0 || result > 2)
        abort();
    // Only a failed parse reports, and then exactly once.
    if ((result != 0) != (log.Count() == 1) || log.Count() > 1)
        abort();
    if (result == 0 && !unit.root)
        abort();
    (void)GSCompiler::DumpTree(unit.root, true);
    if (result != 0)
        return 0;

    Analyse(unit, true);
    GSCompiler::TranslationUnit main;
    main.Init(nullptr, &log);
    main.fileName = "fuzz.gs";
    if (Parse(data, size, main) != 0)
        abort();
    Analyse(main, false);
    return 0;
}
