// GSCLibrary: the compiler object of one compile, and the translation step
// that reads and parses one source file through the include search
// locations.
//
// A compile runs: read and parse the main file; compile each include that no
// earlier file of this compile had (same name without folders, any case),
// its own includes first; analyse the file's declarations; generate the
// library's code. Every file of a compile shares one symbol table.
//
// The steps after the parse run while the parse goes on: at the file's first
// class its includes are compiled, and each class is analysed (and in the
// main file its code generated) as soon as the parser completes it, after
// which its nodes are given back. Messages come out as if each step ran
// after the whole previous one: those of the includes and the analysis are
// held until the parse succeeds (and dropped with its failure), and those of
// code generation until the analysis of the whole file has found no error.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "script/compiler/codegen.h"
#include "script/compiler/compile_log.h"
#include "script/compiler/library_writer.h"
#include "script/compiler/symbol_table.h"
#include "script/compiler/translation_unit.h"

namespace GSCompiler {
class DeclarationSink;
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
    // The main file's unit; with KeepTree its tree stays until the next
    // Compile, else only the include directives do.
    GSCompiler::TranslationUnit& MainUnit() { return main_; }
    void KeepTree(bool keep) { keepTree_ = keep; }
    // The compiled classes and the string table of the last compile.
    GSCompiler::CompiledCode& Code() { return *code_; }
    // The library image of the last successful compile into image; false
    // (with "Internal Compiler Error." left to the caller) when it cannot
    // be written.
    bool WriteImage(const char* sourceName, std::string& image);
    // The same image to sink, piece by piece.
    bool WriteImage(const char* sourceName, const GSCompiler::ImageSink& sink);

private:
    class TopLevel;

    // Ends the main file's code generation: its held messages go to the log;
    // false when it failed.
    bool GenerateCode();

    GSCompiler::GSSymbolTable table_;
    GSCompiler::TranslationUnit main_;
    std::unique_ptr<GSCompiler::CompiledCode> code_ = std::make_unique<GSCompiler::CompiledCode>();
    int translations_ = 0;
    bool keepTree_ = false;
    // The main file's code generation while it runs.
    std::unique_ptr<GSCompiler::CompiledCode> generated_;
    std::unique_ptr<GSCompiler::CodeGenerator> generator_;
    GSCompiler::CompileLog generatorLog_;
    bool generateFailed_ = false;
    int32_t generateErrors_ = 0;
};

// Finds fileName through the process-wide include list (in each location the
// name itself, then for a ".gs" name the ".gse" file), loads and parses it
// into unit, handing its classes to sink when there is one; 0 when it was
// found, read and parsed, else 1 with the error counted in unit. The unit's
// checksums are set while it is parsed and stay only when the parse succeeds.
int ParseSourceFile(const char* fileName, GSCompiler::TranslationUnit& unit,
                    GSCompiler::DeclarationSink* sink = nullptr);
