// Fuzzes the VezeZedove scanner and parser with arbitrary bytes as the text
// of a source file, and dumps whatever tree they build.
#include <cstdint>
#include <cstdlib>
#include <istream>
#include <streambuf>

#include "script/compiler/compile_log.h"
#include "script/compiler/parser.h"
#include "script/compiler/scanner.h"
#include "script/compiler/syntax_tree.h"
#include "script/compiler/translation_unit.h"

namespace {

struct Bytes : std::streambuf {
    Bytes(const uint8_t* data, size_t size) {
        char* p = reinterpret_cast<char*>(const_cast<uint8_t*>(data));
        setg(p, p, p + size);
    }
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    GSCompiler::CompileLog log;
    GSCompiler::TranslationUnit unit;
    unit.Init(nullptr, &log);
    unit.fileName = "fuzz.gs";
    Bytes bytes(data, size);
    std::istream input(&bytes);
    GSCompiler::Scanner scanner(input);
    const int result = GSCompiler::ParseTranslation(scanner, unit);
    if (result < 0 || result > 2)
        abort();
    // Only a failed parse reports, and then exactly once.
    if ((result != 0) != (log.Count() == 1) || log.Count() > 1)
        abort();
    if (result == 0 && !unit.root)
        abort();
    (void)GSCompiler::DumpTree(unit.root, true);
    return 0;
}
