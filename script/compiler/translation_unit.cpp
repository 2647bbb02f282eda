// Translation units: node and text pools and the message reporters.
#include "script/compiler/translation_unit.h"

#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <new>

#include "script/compiler/compile_log.h"

namespace GSCompiler {

namespace {}  // namespace

// Starts with no library and no log, so messages are dropped until Init attaches a log, while
// counts still rise.
TranslationUnit::TranslationUnit() { Init(nullptr, nullptr); }

void TranslationUnit::Init(GSCLibrary* owner, CompileLog* target) {
    // Frees every block of nodes and texts, so a reused unit must not keep any pointer into its
    // earlier tree.
    tree_.Clear();
    fileName = nullptr;
    sourceChecksum = nameChecksum = 0;
    library = owner;
    root = nullptr;
    errors = warnings = 0;
    log = target;
}

// Carves the node from the unit's arena; value-initialization zeroes children, links, value,
// flags, slot, className and labels, and only type needs setting because GT_None is not zero.
GSTreeNode* TranslationUnit::NewNode(int32_t category, int32_t kind, int32_t line, int32_t code) {
    void* block = tree_.Alloc(sizeof(GSTreeNode), alignof(GSTreeNode));
    if (!block)
        return nullptr;
    auto* node = new (block) GSTreeNode{};
    node->category = category;
    node->kind = kind;
    node->code = code;
    node->line = line;
    node->type = GT_None;
    return node;
}

const char* TranslationUnit::CopyText(const char* text) {
    // A null text is copied as an empty string, so a non-null result always points into the pool.
    if (!text)
        text = "";
    // The length counts the terminator, which memcpy copies along with the text.
    const size_t n = std::strlen(text) + 1;
    auto* copy = static_cast<char*>(tree_.Alloc(n, 1));
    if (copy)
        std::memcpy(copy, text, n);
    return copy;
}

void TranslationUnit::Message(const char* format, ...) {
    if (!log)
        return;
    char text[kMaxMessage + 1];
    va_list args;
    va_start(args, format);
    // A longer message is cut to kMaxMessage characters, and vsnprintf terminates the buffer.
    std::vsnprintf(text, sizeof text, format, args);
    va_end(args);
    (void)log->AddLine(text);  // a line lost for memory loses only the line
}

void TranslationUnit::AddReport(bool isError, bool isWarning, const char* file, int line,
                                const char* format, va_list args) {
    // Counts rise before the log check, so a unit without a log still tallies its errors and
    // warnings.
    if (isError)
        ++errors;
    if (isWarning)
        ++warnings;
    if (!log)
        return;
    char text[kMaxMessage + 1];
    std::vsnprintf(text, sizeof text, format, args);
    const char* name = file ? file : "";
    // Room for the name, the cut text and the "(line) : " part, whose number needs at most 11
    // characters of the 32 spare.
    std::vector<char> out(std::strlen(name) + sizeof text + 32);
    std::snprintf(out.data(), out.size(), "%s(%d) : %s", name, line, text);
    (void)log->AddLine(out.data());
}

void TranslationUnit::Report(bool isError, bool isWarning, int line, const char* format, ...) {
    va_list args;
    va_start(args, format);
    // Messages about the unit's own file carry its lower-cased name; ReportAt is for naming
    // another file.
    AddReport(isError, isWarning, fileName, line, format, args);
    va_end(args);
}

void TranslationUnit::ReportAt(bool isError, bool isWarning, const char* file, int line,
                               const char* format, ...) {
    va_list args;
    va_start(args, format);
    AddReport(isError, isWarning, file, line, format, args);
    va_end(args);
}

}  // namespace GSCompiler
