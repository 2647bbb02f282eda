// The compiler's symbol table: one library symbol per compiled file, the
// classes with their members and resolved bases, the functions with their
// signatures, and the parameters and locals of the function being analysed,
// in nested scope levels. It also derives the object layout (data and
// function offsets, member slots) and numbers the classes and functions that
// the compiled file refers to, which code generation and the library writer
// take over.
//
// Hashing and order, which the library image's layout rests on:
//   hash     h = h * 3 + c over the name's characters as signed 8-bit values,
//            from 0, in 32-bit arithmetic (library names hash lower-cased, so
//            that their case-blind comparison stays within one bucket)
//   compare  names byte by byte (unsigned; library symbols without regard to
//            case), then the higher level first; level -1 matches any level
//   buckets  61 in the global table, 31 in each class's member table
//
// Reference numbers (ids): a lookup (Find) that returns a class or function
// without an id gives it the next id of its kind (a function's class gets one
// too); EndIncludePhase resets them, so the file being compiled numbers from
// 0 in the order of first reference.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "foundation/containers/block_memory.h"
#include "foundation/containers/frame_memory.h"
#include "foundation/containers/hash_table.h"
#include "script/compiler/syntax_tree.h"

namespace GSCompiler {

class CompileLog;
class TranslationUnit;
class GSClassSymbol;
class GSFunctionSymbol;
class GSDependentSymbol;

enum SymbolKind : int32_t {
    SK_Table = 0,
    SK_Library = 1,
    SK_Variable = 2,
    SK_Function = 3,
    SK_Class = 4,
};

// Symbol flags beyond the specifier bits of NodeFlag.
constexpr uint32_t SF_Constructor = 0x20;         // only printed by the specifier text
constexpr uint32_t SF_PrototypeOnly = 0x2000000;  // declared by a prototype, no body yet
constexpr int kGlobalBuckets = 61;
constexpr int kMemberBuckets = 31;
constexpr int kMaxScopeLevel = 63;
constexpr int kMaxCandidates = 1024;
// Levels of base classes above a class that the library writer's dispatch
// tables follow; a deeper chain is refused where it is declared.
constexpr int kMaxDerivationDepth = 256;

// The specifier words of flags ("public native ... define "), for dumps.
std::string SpecifierText(uint32_t flags);

class GSSymbol : public Utils::IHashNode {
public:
    GSSymbol(const char* symbolName, int32_t symbolKind) : name(symbolName), kind(symbolKind) {
        value.text = nullptr;  // all of the union: a string define without a value reads null
    }
    GSSymbol(const GSSymbol&) = delete;
    GSSymbol& operator=(const GSSymbol&) = delete;

    unsigned Hash() const override;
    int Compare(const Utils::IHashNode& other) const override;
    virtual void Dump(CompileLog& log) const;
    // Releases what the symbol owns (nothing for plain symbols).
    virtual void Clear() {}
    // Takes a symbol out of this scope's hash table; plain symbols own none.
    virtual bool Remove(GSSymbol* /*member*/) { return false; }

    bool IsClass() const { return kind == SK_Class; }
    bool IsFunction() const { return kind == SK_Function; }
    bool IsVariable() const { return kind == SK_Variable; }

    const char* name;
    int32_t index = -1;  // slot of a member in its class, of a parameter or local in its function
    int32_t id = -1;     // reference number of a class or function; -1 when none
    int32_t type = GT_None;
    int32_t level = 0;
    uint32_t flags = 0;
    union {
        int32_t i;
        float f;
        const char* text;
    } value;  // a define's constant
    int32_t kind;
    GSSymbol* scopeNext = nullptr;  // next symbol entered at the same level
    GSSymbol* owner = nullptr;      // the table or class whose hash table holds it
};

class GSDependentSymbol : public GSSymbol {
public:
    explicit GSDependentSymbol(const char* fileName) : GSSymbol(fileName, SK_Library) {}
    void Dump(CompileLog& log) const override;

    uint32_t sourceChecksum = 0;  // library id A
    uint32_t nameChecksum = 0;    // library id B
};

class GSVariableSymbol : public GSSymbol {
public:
    explicit GSVariableSymbol(const char* variableName) : GSSymbol(variableName, SK_Variable) {}
    void Dump(CompileLog& log) const override;

    const char* className = nullptr;  // class of an object-typed variable
};

class GSFunctionSymbol : public GSSymbol {
public:
    explicit GSFunctionSymbol(const char* key) : GSSymbol(key, SK_Function) {}
    void Dump(CompileLog& log) const override;

    // The method name: the key's text between "::" and "(".
    std::string MethodName() const;
    GSClassSymbol* Class() const;

    const char* signature = nullptr;  // "$ret@Class::name(types)"
    int32_t parameterSlots = 1;       // P: 1 (me) + number of parameters
    int32_t localCount = 0;           // V: declared local cells
    int32_t highestTemporary = 0;     // T: set by code generation
    const char* returnClassName = nullptr;
};

class GSClassSymbol : public GSSymbol {
public:
    struct Base {
        GSClassSymbol* base;
        int32_t dataOffset;
        int32_t functionOffset;
        bool direct;
    };
    struct DeclaredBase {
        const char* name;
        int32_t line;
    };

    explicit GSClassSymbol(const char* className);
    void Dump(CompileLog& log) const override;
    void Clear() override;
    bool Remove(GSSymbol* member) override;

    // The entry of bases for ancestor, or null.
    const Base* FindBase(const GSClassSymbol* ancestor) const;
    // Functions of this class's own table named method with that many
    // parameter slots, in the member table's iteration order.
    void CollectOwn(const std::string& method, int32_t parameterSlots,
                    std::vector<GSFunctionSymbol*>& out, size_t capacity) const;

    std::vector<Base> bases;  // every ancestor once, in the order added
    std::vector<DeclaredBase> declaredBases;
    Utils::HashTable members{kMemberBuckets};
    GSDependentSymbol* library = nullptr;
    int32_t memberVariables = 0;
    int32_t memberFunctions = 0;
    int32_t dataOffset = 2;
    int32_t functionOffset = 0;
    bool resolving = false;  // guards against a class reaching itself while its bases resolve
    bool tooDeep = false;    // refused for its derivation depth; classes below it fail quietly
    int32_t depth = 0;       // levels of base classes above it

private:
    // Member functions by method name, each list in member-table order, so
    // that the candidate search of a call reads only the overloads of one name.
    friend class GSSymbolTable;
    std::unordered_map<std::string, std::vector<GSFunctionSymbol*>> methods_;
};

class GSSymbolTable : public GSSymbol {
public:
    GSSymbolTable();
    ~GSSymbolTable() override;
    void Dump(CompileLog& log) const override;
    // Pops every level (level 0 too) and releases both pools and the global buckets.
    void Clear() override;
    bool Remove(GSSymbol* member) override;

    // Reinitialises the pools, the levels, the global table and the id counters.
    void Reset();

    // New symbols (name copied; null when out of memory); not yet entered.
    GSDependentSymbol* NewLibrary(const char* name);
    GSClassSymbol* NewClass(const char* name);
    GSFunctionSymbol* NewFunction(const char* key);
    GSVariableSymbol* NewVariable(const char* name);
    // Returns a symbol that was never entered (or was removed) to the pool.
    void Release(GSSymbol* symbol);
    // A copy of text that lives as long as the table (null when out of memory).
    const char* CopyText(const char* text);

    // Enters symbol at the current level into owner's member table, or into
    // the global table when owner is null. False when it already has an
    // owner or an equal symbol (same name, same level) is present.
    bool Add(GSClassSymbol* scopeOwner, GSSymbol* symbol, bool countsAsMember = true);
    // Global lookup at any level (scopeOwner null) or the class lookup: its own
    // table (level 0 only when membersOnly, else innermost first), then its
    // ancestors' tables, then (searchOutward) the global table. Gives ids.
    GSSymbol* Find(const char* name, GSClassSymbol* scopeOwner, bool searchOutward = true,
                   bool membersOnly = false);
    // The same lookup without giving ids.
    GSSymbol* Lookup(const char* name, GSClassSymbol* scopeOwner, bool searchOutward = true,
                     bool membersOnly = false) const;
    // A library symbol by file name, without regard to case (no ids).
    GSDependentSymbol* FindLibrary(const char* name);
    // Functions of cls named method with argCount parameters, in table order;
    // when the class has none and searchBases, those of each ancestor.
    std::vector<GSFunctionSymbol*> CollectFunctions(GSClassSymbol* cls, const std::string& method,
                                                    int argCount, size_t capacity,
                                                    bool searchBases);
    // True when name is cls itself or one of its ancestors; *entry gets the match.
    bool IsA(const GSClassSymbol* cls, const char* name,
             GSClassSymbol::Base* entry = nullptr) const;
    // The slot of member as seen from cls.
    int32_t MemberSlot(const GSSymbol* member, const GSClassSymbol* cls) const;
    // Resolves cls's declared bases, reporting through the current unit.
    bool ResolveBases(GSClassSymbol* cls);

    // False at the innermost level, which further blocks then share.
    bool PushScope();
    void PopScope();
    int32_t Level() const { return level_; }

    // End of a file's include phase: every id back to -1, counters to 0.
    void ResetReferenceNumbers();
    // Gives cls (or fn and its class) the next id when it has none.
    void Reference(GSSymbol* symbol);

    // Library symbols in translation order (their index).
    std::vector<GSDependentSymbol*> Libraries() const;
    // Classes and functions by id, as numbered since the last reset.
    const std::vector<GSClassSymbol*>& ClassesById() const { return classesById_; }
    const std::vector<GSFunctionSymbol*>& FunctionsById() const { return functionsById_; }
    const Utils::HashTable& Global() const { return global_; }

    GSFunctionSymbol* currentFunction = nullptr;
    GSDependentSymbol* currentLibrary = nullptr;
    TranslationUnit* currentUnit = nullptr;

private:
    template <typename T>
    T* Make(const char* name);
    // names: those of cls's bases so far; each base added joins them.
    bool AddBase(GSClassSymbol* cls, GSClassSymbol* base, bool direct, int32_t dataOffset,
                 int32_t functionOffset, const char** twice,
                 std::unordered_set<std::string_view>& names);
    // root: the class whose resolution started the recursion.
    bool ResolveBases(GSClassSymbol* cls, GSClassSymbol* root, int depth);
    void ReportTooDeep(GSClassSymbol* cls);
    GSSymbol* FindIn(const Utils::HashTable& table, const char* text, int32_t lookupLevel) const;
    void ReportBase(GSClassSymbol* cls, int line, const char* format, const char* a,
                    const char* b = nullptr);
    void Destroy(GSSymbol* symbol);

    Utils::BlockMemory pool_;        // classes and libraries
    Utils::BlockMemory memberPool_;  // functions and variables
    Utils::FrameMemory names_;
    std::vector<std::unique_ptr<char[]>> longNames_;
    int32_t level_ = 0;
    GSSymbol* scopes_[kMaxScopeLevel + 1] = {};
    Utils::HashTable global_{kGlobalBuckets};
    // The number of global symbols of each name: its few buckets hold every
    // class, and most names looked up there are found nowhere.
    std::unordered_map<std::string_view, int32_t> globalNames_;
    int32_t classIds_ = 0;
    int32_t functionIds_ = 0;
    std::vector<GSClassSymbol*> classesById_;
    std::vector<GSFunctionSymbol*> functionsById_;
};

// The key form "::name(types)" and the full signature "$ret@Class::name(types)"
// of an ND_Function or ND_Prototype node.
std::string FunctionKey(const GSTreeNode* function);
std::string FunctionSignature(const GSTreeNode* function, const char* className);

}  // namespace GSCompiler
