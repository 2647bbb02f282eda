// GSCLibrary: the compiler object of one compile, and the translation step
// that reads and parses one source file through the include search
// locations.
//
// A compile runs: read and parse the main file; compile each include that no
// earlier file of this compile had (same name without folders, any case),
// its own includes first; analyse the file's declarations; generate the
// library's code. Every file of a compile shares one symbol table.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "script/compiler/codegen.h"
#include "script/compiler/symbol_table.h"
#include "script/compiler/translation_unit.h"

namespace GSCompiler {
class CompileLog;
// The part of path after its last "/", ":" or "\\".
std::string FileNamePart(const char* path);
}  // namespace GSCompiler

class GSCLibrary {
public:
    GSCLibrary() = default;
    GSCLibrary(const GSCLibrary&) = delete;
    GSCLibrary& operator=(const GSCLibrary&) = delete;

    // Compiles fileName (a name ending in ".gse" as the same name ending in
    // ".gs") and everything it includes; the compile's error result, 0 when
    // the library's code was generated.
    int Compile(const char* fileName, GSCompiler::CompileLog* log);
    // One file into unit, its includes first; the number of errors.
    int CompileTranslation(const char* fileName, GSCompiler::TranslationUnit& unit, bool isMain);

    // The symbol table of the compile: library symbols of every compiled
    // file, classes, members and the reference numbers of the main file.
    GSCompiler::GSSymbolTable& Table() { return table_; }
    // The main file's unit; its tree stays until the next Compile.
    GSCompiler::TranslationUnit& MainUnit() { return main_; }
    // The compiled classes and the string table of the last compile.
    GSCompiler::CompiledCode& Code() { return *code_; }
    // The library image of the last successful compile into image; false
    // (with "Internal Compiler Error." left to the caller) when it cannot
    // be written.
    bool WriteImage(const char* sourceName, std::string& image);

private:
    // The semantic analysis of a file's declarations; the unit's error count.
    int AnalyseDeclarations(GSCompiler::TranslationUnit& unit, bool isIncluded);
    // Code generation of the whole library; false when it failed.
    bool GenerateCode();

    GSCompiler::GSSymbolTable table_;
    GSCompiler::TranslationUnit main_;
    std::unique_ptr<GSCompiler::CompiledCode> code_ = std::make_unique<GSCompiler::CompiledCode>();
    int translations_ = 0;
};

// Finds fileName through the process-wide include list (in each location the
// name itself, then for a ".gs" name the ".gse" file), loads and parses it
// into unit; 0 when it was found, read and parsed, else 1 with the error
// counted in unit.
int ParseSourceFile(const char* fileName, GSCompiler::TranslationUnit& unit);
