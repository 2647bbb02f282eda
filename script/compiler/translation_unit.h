// GSCompiler::TranslationUnit: one source file being compiled. It owns the
// file's syntax-tree nodes and texts (in one arena), counts its errors and warnings and
// formats its messages into the compile log.
#pragma once

#include <cstdarg>
#include <cstdint>
#include <memory>
#include <vector>

#include "script/compiler/syntax_tree.h"
#include "script/compiler/tree_arena.h"

class GSCLibrary;

namespace GSCompiler {

class CompileLog;

class TranslationUnit {
public:
    // Messages are cut to this many characters before the file prefix.
    static constexpr size_t kMaxMessage = 255;

    TranslationUnit();
    TranslationUnit(const TranslationUnit&) = delete;
    TranslationUnit& operator=(const TranslationUnit&) = delete;

    // Empties the unit and attaches it to the compiler whose symbol table
    // serves it and to the log (null drops messages; counts still rise).
    void Init(GSCLibrary* library, CompileLog* log);

    // A cleared node (children, links, value, flags, slot 0; type GT_None), or
    // null when the node pool cannot grow.
    [[nodiscard]] GSTreeNode* NewNode(int32_t category, int32_t kind, int32_t line, int32_t code);
    // A copy of text that lives as long as the unit; null only when out of
    // memory.
    [[nodiscard]] const char* CopyText(const char* text);
    // The end of the nodes and texts made so far, and giving back everything
    // made after such a mark (the caller drops every pointer into it).
    TreeArena::Mark TreeMark() const { return tree_.Position(); }
    void ReleaseTree(TreeArena::Mark mark) { tree_.Release(mark); }
    size_t TreeBytes() const { return tree_.Reserved(); }
    // Notes the end of what the top level keeps (the file name and the
    // include directives); ReleaseClass gives back everything made after it.
    void MarkTopLevel() { topLevel_ = tree_.Position(); }
    void ReleaseClass() { tree_.Release(topLevel_); }

    void Message(const char* format, ...) __attribute__((format(printf, 2, 3)));
    // "<file>(<line>) : <text>", counting an error and/or a warning.
    void Report(bool isError, bool isWarning, int line, const char* format, ...)
        __attribute__((format(printf, 5, 6)));
    void ReportAt(bool isError, bool isWarning, const char* file, int line, const char* format, ...)
        __attribute__((format(printf, 6, 7)));

    // The file's name as requested, lower-cased; used in every message.
    const char* fileName = nullptr;
    uint32_t sourceChecksum = 0;  // library id A: CRC-32 of the loaded text
    uint32_t nameChecksum = 0;    // library id B: CRC-32 of the lower-cased name without folders
    GSCLibrary* library = nullptr;
    GSTreeNode* root = nullptr;  // the top-level chain: includes, then classes
    int32_t errors = 0;
    int32_t warnings = 0;
    CompileLog* log = nullptr;

private:
    void AddReport(bool isError, bool isWarning, const char* file, int line, const char* format,
                   va_list args);

    TreeArena tree_;
    TreeArena::Mark topLevel_;
};

}  // namespace GSCompiler
