// Code generation: turns the analysed syntax tree of the main source into
// compiled classes and functions (emitter.h), interning string constants and
// message names into the library's string table on the way.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "script/compiler/emitter.h"
#include "script/compiler/name_map.h"
#include "script/compiler/syntax_tree.h"

namespace GSCompiler {

class GSSymbolTable;
class GSSymbol;
class GSClassSymbol;
class TranslationUnit;

// The library's texts: indexes in first-intern order, iteration in the
// order of a 61-bucket name map.
class StringTable {
public:
    StringTable() : map_(61) {}
    // The index of an equal text, else the text added with the next index.
    int32_t Intern(const char* text);
    int32_t Count() const { return static_cast<int32_t>(texts_.size()); }
    const Utils::NameMap& Map();

private:
    // A place of the index: the text's hash and index, -1 when free.
    struct Slot {
        uint32_t hash;
        int32_t index;
    };
    void GrowIndex();

    // The texts, one after another in a few large blocks.
    TreeArena storage_{64 * 1024};
    std::vector<const char*> texts_;
    // Lookups go through the index, open addressing with linear probing at
    // most half full; the map, whose long chains make each insertion slow,
    // takes the texts only when it is read.
    std::vector<Slot> index_;
    Utils::NameMap map_;
    size_t mapped_ = 0;
};

// What code generation hands to the library writer.
struct CompiledCode {
    // The finished code and line tables of the classes below, which point
    // into it: a large compile's code takes its memory in a few large blocks
    // rather than a small one per function.
    TreeArena finished{size_t{2} << 20};
    std::vector<std::unique_ptr<GSCClass>> classes;
    StringTable strings;
};

class CodeGenerator {
public:
    CodeGenerator(GSSymbolTable& table, TranslationUnit& unit, CompiledCode& code)
        : table_(table), unit_(unit), code_(code) {}
    CodeGenerator(const CodeGenerator&) = delete;
    CodeGenerator& operator=(const CodeGenerator&) = delete;

    // Code generation runs one top-level declaration at a time, each right
    // after its analysis, while the analysis of later ones is still to come.
    // A class or function first looked up here is numbered only by Finish,
    // after every analysis lookup, in the order of these lookups; the class
    // references emitted for such symbols are patched then.
    void Begin();
    // Generates one top-level declaration (its next is not followed); false
    // when it fails.
    bool Declaration(GSTreeNode* top);
    void Finish();

private:
    struct Label {
        bool bound = false;
        int32_t position = 0;
    };
    struct Fixup {
        int32_t label;
        int32_t position;
        const char* text;
        int32_t line;
    };
    struct CaseEntry {
        int32_t position;
        int32_t value;
        const GSTreeNode* node;
    };
    struct ClassPatch {
        CodeEmitter* emitter;
        int32_t position;
        const GSSymbol* symbol;
    };
    struct Loop {
        int32_t breakLabel = -1;
        int32_t continueLabel = -1;
        std::vector<CaseEntry>* cases = nullptr;
        std::vector<int32_t>* handlers = nullptr;
    };

    bool Generate(GSTreeNode* chain, CodeEmitter* e);
    bool Node(GSTreeNode* n, CodeEmitter* e);
    bool Declaration(GSTreeNode* n, CodeEmitter* e);
    // Looks a symbol up; one without a number is numbered by Finish.
    GSSymbol* Lookup(const char* name, GSClassSymbol* owner, bool searchOutward, bool membersOnly);
    bool ClassDefinition(GSTreeNode* n);
    bool Function(GSTreeNode* n);
    bool Declarator(GSTreeNode* n, CodeEmitter* e, bool member);
    bool Statement(GSTreeNode* n, CodeEmitter* e);
    bool Condition(GSTreeNode* chain, CodeEmitter* e);
    bool Switch(GSTreeNode* n, CodeEmitter* e);
    bool Wait(GSTreeNode* n, CodeEmitter* e);
    bool On(GSTreeNode* n, CodeEmitter* e);
    bool Expression(GSTreeNode* n, CodeEmitter* e);
    bool Operator(GSTreeNode* n, CodeEmitter* e);
    bool Call(GSTreeNode* n, CodeEmitter* e);
    bool Compare(GSTreeNode* n, CodeEmitter* e);
    bool Arithmetic(GSTreeNode* n, CodeEmitter* e, uint8_t intOp, uint8_t floatOp);
    bool IncDec(GSTreeNode* n, CodeEmitter* e, bool prefix, bool increment);
    bool Convert(int32_t targetType, const char* targetClass, GSTreeNode* operand, CodeEmitter* e);
    bool EmitToString(int32_t type, CodeEmitter* e);
    // OP_Cast to the view of the named class (false when it is no class).
    bool EmitView(const char* className, CodeEmitter* e);
    bool StoreTarget(GSTreeNode* target, CodeEmitter* e);
    bool EmitStore(GSTreeNode* target, bool keep, CodeEmitter* e);
    bool Constant(GSTreeNode* n, CodeEmitter* e);

    // op with the named class's number; false when it is no class.
    bool EmitClassRef(uint8_t op, const char* className, CodeEmitter* e);
    int32_t AllocTemp();
    void FreeTemp(int32_t cell);
    int32_t NewLabel();
    int32_t LabelForName(const char* name);
    bool BindLabel(int32_t id, int32_t position);
    int ResolveFixups(CodeEmitter* e);
    void ClearLabels();
    void Fail(const char* text);

    GSSymbolTable& table_;
    TranslationUnit& unit_;
    CompiledCode& code_;
    GSCClass* class_ = nullptr;
    GSCFunction* function_ = nullptr;
    bool temps_[8] = {};
    std::vector<Label> labels_;
    std::unordered_map<std::string, int32_t> labelNames_;
    std::vector<Fixup> fixups_;
    std::unordered_map<const GSTreeNode*, Loop> loops_;
    int depth_ = 0;
    bool reported_ = false;  // a message already names the failure
    std::vector<GSSymbol*> unnumbered_;
    std::unordered_set<const GSSymbol*> listed_;
    std::vector<ClassPatch> patches_;
};

// True for the types whose values are reference-counted handles.
bool IsHandleType(int32_t type);

}  // namespace GSCompiler
