// Symbols, scopes, class layout, base resolution and reference numbers of
// the compiler's symbol table.
#include "script/compiler/symbol_table.h"

#include <algorithm>
#include <cassert>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <new>
#include <string>
#include <string_view>
#include <type_traits>
#include <unordered_set>

#include "platform/ascii.h"
#include "script/compiler/compile_log.h"
#include "script/compiler/translation_unit.h"

namespace GSCompiler {

namespace {

// These two values and the block sizes below are passed to both pools' Init in Reset.
constexpr int kSpareChunks = 256;
constexpr int kSymbolsPerChunk = 128;
// CopyText keeps a text in names_ only when its length plus the NUL is under this many bytes. A
// 4095-character text needs 4096 bytes and so gets its own heap copy.
constexpr size_t kNameFrameBytes = 4096;

// For example, 17 rounds up to 32, 16 stays 16 and 0 stays 0.
constexpr size_t RoundUp16(size_t n) { return (n + 15) & ~static_cast<size_t>(15); }
// Classes and libraries take blocks of one size; functions and variables,
// nearly all of a large table, smaller blocks of their own.
constexpr size_t kSymbolBlock =
    RoundUp16(std::max(sizeof(GSDependentSymbol), sizeof(GSClassSymbol)));
constexpr size_t kMemberBlock =
    RoundUp16(std::max(sizeof(GSVariableSymbol), sizeof(GSFunctionSymbol)));

// kIsMember decides whether Make takes a block from memberPool_ and which block size its
// static_assert checks.
template <typename T>
constexpr bool kIsMember =
    std::is_same_v<T, GSVariableSymbol> || std::is_same_v<T, GSFunctionSymbol>;

// This is the same recurrence as Utils::NameMap::HashText. With lower set, ASCII letters are
// folded first, so "AB" and "ab" both hash to 97 * 3 + 98 = 389.
unsigned HashText(const char* text, bool lower) {
    uint32_t h = 0;
    for (const char* p = text; *p; ++p) {
        char c = lower ? platform::AsciiLower(*p) : *p;
        h = h * 3u + static_cast<uint32_t>(static_cast<int32_t>(static_cast<signed char>(c)));
    }
    return h;
}

// CompareBytes compares unsigned bytes, like strcmp, but returns exactly -1, 0 or 1. A shorter
// prefix sorts first because its NUL is the smaller byte. lower folds both sides.
int CompareBytes(const char* a, const char* b, bool lower) {
    for (;; ++a, ++b) {
        unsigned char x = static_cast<unsigned char>(lower ? platform::AsciiLower(*a) : *a);
        unsigned char y = static_cast<unsigned char>(lower ? platform::AsciiLower(*b) : *b);
        if (x != y)
            return x < y ? -1 : 1;
        if (!x)
            return 0;
    }
}

// The format attribute lets the compiler check each call's arguments against its printf format.
void AddLine(CompileLog& log, const char* format, ...) __attribute__((format(printf, 2, 3)));
// vsnprintf truncates a line longer than the 1023 characters the buffer holds, and the log's
// result is ignored.
void AddLine(CompileLog& log, const char* format, ...) {
    char text[1024];
    va_list args;
    va_start(args, format);
    std::vsnprintf(text, sizeof text, format, args);
    va_end(args);
    (void)log.AddLine(text);
}

// The parameter part "(type,type)" of a function node.
std::string ParameterList(const GSTreeNode* function) {
    // child[2] is walked as the parameter chain. Parameters of int and an array of class Foo give
    // "(int,Foo[])" when int's TypeName is "int". A parameter without a type node leaves an empty
    // field, as in "(,int)".
    std::string out = "(";
    bool first = true;
    for (const GSTreeNode* p = function->child[2]; p; p = p->next) {
        if (!first)
            out += ',';
        first = false;
        const GSTreeNode* type = p->child[0];
        if (!type)
            continue;
        const GSTreeNode* cls = type->child[0];
        if ((type->code == GT_Object || type->code == GT_ObjectArray) && cls && cls->value.text) {
            out += cls->value.text;
            if (type->code == GT_ObjectArray)
                out += "[]";
        } else {
            out += TypeName(type->code);
        }
    }
    return out + ")";
}

}  // namespace

// Words come out in table order, not bit order, so 0x80 follows 0x100. Bits outside the table are
// ignored. For example, 0x5 gives "public static ".
std::string SpecifierText(uint32_t flags) {
    static const struct {
        uint32_t bit;
        const char* word;
    } kWords[] = {{0x1, "public "}, {0x2, "native "},    {0x4, "static "},
                  {0x8, "final "},  {0x10, "thread "},   {0x20, "constructor "},
                  {0x40, "game "},  {0x100, "secured "}, {0x80, "define "}};
    std::string out;
    for (const auto& w : kWords)
        if (flags & w.bit)
            out += w.word;
    return out;
}

// ---------------------------------------------------------------- symbols

unsigned GSSymbol::Hash() const { return HashText(name, kind == SK_Library); }

// Names decide first, and case is folded only when both symbols are libraries. For equal names, a
// level of -1 on either side matches any level; otherwise the higher level compares as smaller.
int GSSymbol::Compare(const Utils::IHashNode& otherNode) const {
    const auto& other = static_cast<const GSSymbol&>(otherNode);
    int c = CompareBytes(name, other.name, kind == SK_Library && other.kind == SK_Library);
    if (c != 0)
        return c;
    if (level == -1 || other.level == -1 || level == other.level)
        return 0;
    return level > other.level ? -1 : 1;
}

void GSSymbol::Dump(CompileLog& log) const { AddLine(log, "%d:%d:%s", index, level, name); }

void GSDependentSymbol::Dump(CompileLog& log) const {
    AddLine(log, "\nDependent \"%s\", crc 0x%X, filename crc 0x%X\n", name, sourceChecksum,
            nameChecksum);
}

void GSVariableSymbol::Dump(CompileLog& log) const {
    const std::string specifiers = SpecifierText(flags);
    if (className)
        AddLine(log, "%d:%d:%s<%s> %s %s", index, level, TypeName(type), className, name,
                specifiers.c_str());
    else
        AddLine(log, "%d:%d:%s %s %s", index, level, TypeName(type), name, specifiers.c_str());
}

void GSFunctionSymbol::Dump(CompileLog& log) const {
    const std::string specifiers = SpecifierText(flags);
    if (returnClassName)
        AddLine(log, "%d:%d:%s<%s> %s %s", index, level, TypeName(type), returnClassName, name,
                specifiers.c_str());
    else
        AddLine(log, "%d:%d:%s %s %s", index, level, TypeName(type), name, specifiers.c_str());
}

// MethodName drops a leading "::" and everything from the first '(' onward, so the key
// "::Run(int)" from FunctionKey yields "Run".
std::string GSFunctionSymbol::MethodName() const {
    const char* start = std::strncmp(name, "::", 2) == 0 ? name + 2 : name;
    const char* end = std::strchr(start, '(');
    return end ? std::string(start, end) : std::string(start);
}

// The owner may be a class or the table itself; only a class owner is returned.
GSClassSymbol* GSFunctionSymbol::Class() const {
    return owner && owner->IsClass() ? static_cast<GSClassSymbol*>(owner) : nullptr;
}

GSClassSymbol::GSClassSymbol(const char* className) : GSSymbol(className, SK_Class) {}

void GSClassSymbol::Dump(CompileLog& log) const {
    const std::string rule(40, '=');
    (void)log.AddLine(rule.c_str());
    char text[256];
    std::snprintf(text, sizeof text, "%d:%s %s (%s)::", level, name, SpecifierText(flags).c_str(),
                  library ? library->name : "");
    std::string line = text;
    for (const Base& b : bases) {
        std::snprintf(text, sizeof text, "%d:%s,", b.dataOffset, b.base->name);
        line += text;
    }
    (void)log.AddLine(line.c_str());
    (void)log.AddLine(rule.c_str());
    Utils::HashTable::Iterator it = members.Begin();
    for (Utils::IHashNode* n = it.Current(); n; n = it.Next() ? it.Current() : nullptr)
        static_cast<GSSymbol*>(n)->Dump(log);
}

// Clear empties the base lists, the members and the overload lists, but leaves the offsets, the
// depth and the member counters as they are.
void GSClassSymbol::Clear() {
    bases.clear();
    declaredBases.clear();
    members.Clear();
    methods_.clear();
}

// Removal needs this class to be the owner and the member table to give back this same object. A
// removed function is also erased from its overload list, which stays behind even when it becomes
// empty.
bool GSClassSymbol::Remove(GSSymbol* member) {
    if (member->owner != this || members.Remove(*member) != member)
        return false;
    if (member->IsFunction()) {
        auto it = methods_.find(static_cast<GSFunctionSymbol*>(member)->MethodName());
        if (it != methods_.end())
            std::erase(it->second, static_cast<GSFunctionSymbol*>(member));
    }
    member->owner = nullptr;
    return true;
}

// bases holds both direct and inherited ancestors, so one linear scan answers for any depth.
const GSClassSymbol::Base* GSClassSymbol::FindBase(const GSClassSymbol* ancestor) const {
    for (const Base& b : bases)
        if (b.base == ancestor)
            return &b;
    return nullptr;
}

// CollectOwn keeps the overloads whose parameterSlots match, in the order Add keeps them, and
// stops once out holds capacity entries, counting entries already there.
void GSClassSymbol::CollectOwn(const std::string& method, int32_t parameterSlots,
                               std::vector<GSFunctionSymbol*>& out, size_t capacity) const {
    auto it = methods_.find(method);
    if (it == methods_.end())
        return;
    for (GSFunctionSymbol* f : it->second) {
        if (out.size() >= capacity)
            return;
        if (f->parameterSlots == parameterSlots)
            out.push_back(f);
    }
}

// ---------------------------------------------------------------- table

GSSymbolTable::GSSymbolTable() : GSSymbol("", SK_Table) { Reset(); }

GSSymbolTable::~GSSymbolTable() { Clear(); }

// Clear runs first, so every symbol is destroyed before the pools and name frames are set up
// again.
void GSSymbolTable::Reset() {
    Clear();
    (void)pool_.Init(kSpareChunks, static_cast<int>(kSymbolBlock), kSymbolsPerChunk);
    (void)memberPool_.Init(kSpareChunks, static_cast<int>(kMemberBlock), kSymbolsPerChunk);
    names_.Init(kNameFrameBytes);
    level_ = 0;
    std::fill(std::begin(scopes_), std::end(scopes_), nullptr);
    // The global table is destroyed and rebuilt in place, which gives a fresh table with
    // kGlobalBuckets buckets.
    global_.~HashTable();
    new (&global_) Utils::HashTable(kGlobalBuckets);
    classIds_ = functionIds_ = 0;
    classesById_.clear();
    functionsById_.clear();
    currentFunction = nullptr;
    currentLibrary = nullptr;
}

// Every added symbol sits on some scope chain. Popping until level 0's chain is also empty
// destroys them all, since PopScope at level 0 empties the chain but does not go below 0.
void GSSymbolTable::Clear() {
    for (;;) {
        PopScope();
        if (level_ == 0 && !scopes_[0])
            break;
    }
    pool_.FreeAll();
    memberPool_.FreeAll();
    names_.FreeAll();
    longNames_.clear();
    global_.Clear();
    globalNames_.clear();
    classesById_.clear();
    functionsById_.clear();
    currentFunction = nullptr;
}

bool GSSymbolTable::Remove(GSSymbol* member) {
    if (member->owner != this || global_.Remove(*member) != member)
        return false;
    // The name count falls with each removal and the entry is erased at zero, so the globalNames_
    // check in Lookup stays exact.
    if (auto it = globalNames_.find(member->name); it != globalNames_.end() && --it->second == 0)
        globalNames_.erase(it);
    member->owner = nullptr;
    return true;
}

void GSSymbolTable::Dump(CompileLog& log) const {
    (void)log.AddLine("Symbol Table");
    Utils::HashTable::Iterator it = global_.Begin();
    for (Utils::IHashNode* n = it.Current(); n; n = it.Next() ? it.Current() : nullptr)
        static_cast<GSSymbol*>(n)->Dump(log);
}

// A null text is stored as an empty string. If the long-text allocation fails, this returns null
// and Make gives up.
const char* GSSymbolTable::CopyText(const char* text) {
    if (!text)
        text = "";
    const size_t n = std::strlen(text) + 1;
    if (n < kNameFrameBytes)
        return names_.StrDup(text);
    // A signature of many parameters can outgrow a frame.
    char* copy = new (std::nothrow) char[n];
    if (!copy)
        return nullptr;
    std::memcpy(copy, text, n);
    longNames_.emplace_back(copy);
    return copy;
}

template <typename T>
T* GSSymbolTable::Make(const char* text) {
    static_assert(sizeof(T) <= (kIsMember<T> ? kMemberBlock : kSymbolBlock));
    const char* copy = CopyText(text);
    if (!copy)
        return nullptr;
    // The pool is chosen by type here, and Destroy makes the same choice by kind so the block goes
    // back to the pool it came from.
    void* block = kIsMember<T> ? memberPool_.Alloc() : pool_.Alloc();
    if (!block)
        return nullptr;
    assert(reinterpret_cast<uintptr_t>(block) % alignof(T) == 0);
    return new (block) T(copy);
}

GSDependentSymbol* GSSymbolTable::NewLibrary(const char* text) {
    return Make<GSDependentSymbol>(text);
}

GSClassSymbol* GSSymbolTable::NewClass(const char* text) {
    GSClassSymbol* cls = Make<GSClassSymbol>(text);
    // Classes made while a library is current belong to it; ReportBase uses this to name the
    // library as the file in messages.
    if (cls)
        cls->library = currentLibrary;
    return cls;
}

GSFunctionSymbol* GSSymbolTable::NewFunction(const char* key) {
    return Make<GSFunctionSymbol>(key);
}

GSVariableSymbol* GSSymbolTable::NewVariable(const char* text) {
    return Make<GSVariableSymbol>(text);
}

void GSSymbolTable::Destroy(GSSymbol* symbol) {
    symbol->Clear();
    // This is decided before the destructor runs, because the kind cannot be read afterwards.
    const bool member = symbol->IsVariable() || symbol->IsFunction();
    symbol->~GSSymbol();
    (void)(member ? memberPool_.Free(symbol) : pool_.Free(symbol));
}

void GSSymbolTable::Release(GSSymbol* symbol) {
    if (!symbol)
        return;
    // Release is only for symbols that were never added or were already removed. Added symbols are
    // destroyed by PopScope.
    assert(!symbol->owner);
    Destroy(symbol);
}

// A null symbol or one that already has an owner is refused. On success the symbol joins the
// current level's scope chain, so popping that level destroys it.
bool GSSymbolTable::Add(GSClassSymbol* scopeOwner, GSSymbol* symbol, bool countsAsMember) {
    if (!symbol || symbol->owner)
        return false;
    symbol->level = level_;
    if (scopeOwner) {
        if (!scopeOwner->members.Insert(symbol))
            return false;
        symbol->owner = scopeOwner;
        // Member indices count up separately for variables and functions. The first two level-0
        // variables get indices 0 and 1, and memberVariables becomes 2. Members at deeper levels
        // are marked as frame members instead.
        if (symbol->level == 0 && countsAsMember) {
            if (symbol->IsVariable())
                symbol->index = scopeOwner->memberVariables++;
            else if (symbol->IsFunction())
                symbol->index = scopeOwner->memberFunctions++;
        } else if (symbol->level > 0) {
            symbol->flags |= NF_Frame;
        }
        if (symbol->IsFunction()) {
            // Keep each overload list in the member table's order: bucket, then key.
            auto* fn = static_cast<GSFunctionSymbol*>(symbol);
            auto& list = scopeOwner->methods_[fn->MethodName()];
            auto before = [fn](const GSFunctionSymbol* other) {
                unsigned a = fn->Hash() % kMemberBuckets, b = other->Hash() % kMemberBuckets;
                return a != b ? a < b : fn->Compare(*other) < 0;
            };
            // find_if finds the first overload that fn should precede, and inserting before it
            // keeps the list sorted by bucket and then by Compare.
            list.insert(std::find_if(list.begin(), list.end(), before), fn);
        }
    } else {
        if (!global_.Insert(symbol))
            return false;
        ++globalNames_[symbol->name];
        symbol->owner = this;
    }
    symbol->scopeNext = scopes_[level_];
    scopes_[level_] = symbol;
    if (symbol->IsFunction())
        currentFunction = static_cast<GSFunctionSymbol*>(symbol);
    return true;
}

GSSymbol* GSSymbolTable::FindIn(const Utils::HashTable& table, const char* text,
                                int32_t lookupLevel) const {
    // The key has variable kind, so neither Hash nor Compare folds case here. Level -1 matches a
    // symbol at any level; level 0 matches only level-0 symbols.
    GSSymbol key(text, SK_Variable);
    key.level = lookupLevel;
    Utils::HashTable::Iterator it;
    return table.Find(key, &it) ? static_cast<GSSymbol*>(it.Current()) : nullptr;
}

GSSymbol* GSSymbolTable::Find(const char* text, GSClassSymbol* scopeOwner, bool searchOutward,
                              bool membersOnly) {
    // Unlike Lookup, a found symbol also receives its reference number.
    GSSymbol* found = Lookup(text, scopeOwner, searchOutward, membersOnly);
    if (found)
        Reference(found);
    return found;
}

GSSymbol* GSSymbolTable::Lookup(const char* text, GSClassSymbol* scopeOwner, bool searchOutward,
                                bool membersOnly) const {
    GSSymbol* found = nullptr;
    const auto findGlobal = [&] {
        // The name count lets a global lookup skip the hash table when no global has that name.
        return globalNames_.count(text ? text : "") ? FindIn(global_, text, -1) : nullptr;
    };
    if (!scopeOwner) {
        found = findGlobal();
    } else {
        // With membersOnly set, locals at deeper levels stay out of the search.
        const int32_t lookupLevel = membersOnly ? 0 : -1;
        found = FindIn(scopeOwner->members, text, lookupLevel);
        // The base list holds every ancestor, so each table is read once.
        for (size_t i = 0; !found && i < scopeOwner->bases.size(); ++i)
            found = FindIn(scopeOwner->bases[i].base->members, text, lookupLevel);
        // The first hit wins: own members hide ancestor members, ancestors are searched in
        // base-list order (direct bases before their own ancestors), and globals come last.
        if (!found && searchOutward)
            found = findGlobal();
    }
    return found;
}

GSDependentSymbol* GSSymbolTable::FindLibrary(const char* text) {
    // A library key makes the hash and the comparison fold case against stored libraries. A symbol
    // of another kind found here is rejected below.
    GSDependentSymbol key(text);
    key.level = -1;
    Utils::HashTable::Iterator it;
    if (!global_.Find(key, &it))
        return nullptr;
    auto* found = static_cast<GSSymbol*>(it.Current());
    return found->kind == SK_Library ? static_cast<GSDependentSymbol*>(found) : nullptr;
}

// Ids are given out once, in order of first reference, and each by-id vector's index equals the
// id. Referencing method m of class C first gives m function id 0 and, through the recursion, C
// class id 0.
void GSSymbolTable::Reference(GSSymbol* symbol) {
    if (symbol->IsClass() && symbol->id < 0) {
        symbol->id = classIds_++;
        classesById_.push_back(static_cast<GSClassSymbol*>(symbol));
    } else if (symbol->IsFunction() && symbol->id < 0) {
        auto* fn = static_cast<GSFunctionSymbol*>(symbol);
        fn->id = functionIds_++;
        functionsById_.push_back(fn);
        if (GSClassSymbol* cls = fn->Class())
            Reference(cls);
    }
}

// Only classes in the global table and their function members get -1 again. After that, the
// counters restart at zero.
void GSSymbolTable::ResetReferenceNumbers() {
    Utils::HashTable::Iterator it = global_.Begin();
    for (Utils::IHashNode* n = it.Current(); n; n = it.Next() ? it.Current() : nullptr) {
        auto* symbol = static_cast<GSSymbol*>(n);
        if (!symbol->IsClass())
            continue;
        symbol->id = -1;
        auto* cls = static_cast<GSClassSymbol*>(symbol);
        Utils::HashTable::Iterator m = cls->members.Begin();
        for (Utils::IHashNode* k = m.Current(); k; k = m.Next() ? m.Current() : nullptr)
            if (static_cast<GSSymbol*>(k)->IsFunction())
                static_cast<GSSymbol*>(k)->id = -1;
    }
    classIds_ = functionIds_ = 0;
    classesById_.clear();
    functionsById_.clear();
}

std::vector<GSFunctionSymbol*> GSSymbolTable::CollectFunctions(GSClassSymbol* cls,
                                                               const std::string& method,
                                                               int argCount, size_t capacity,
                                                               bool searchBases) {
    std::vector<GSFunctionSymbol*> out;
    if (!cls)
        return out;
    // A function's parameter slots are one more than its argument count, so two arguments look for
    // parameterSlots 3. Bases are searched only when the class itself has no match.
    cls->CollectOwn(method, argCount + 1, out, capacity);
    if (out.empty() && searchBases)
        for (const GSClassSymbol::Base& b : cls->bases)
            b.base->CollectOwn(method, argCount + 1, out, capacity);
    return out;
}

bool GSSymbolTable::IsA(const GSClassSymbol* cls, const char* text,
                        GSClassSymbol::Base* entry) const {
    if (!cls || !text)
        return false;
    // Names are compared exactly. A match on the class itself gives an entry with zero offsets and
    // direct set to false.
    if (std::strcmp(cls->name, text) == 0) {
        if (entry)
            *entry = {const_cast<GSClassSymbol*>(cls), 0, 0, false};
        return true;
    }
    for (const GSClassSymbol::Base& b : cls->bases) {
        if (std::strcmp(b.base->name, text) == 0) {
            if (entry)
                *entry = b;
            return true;
        }
    }
    return false;
}

int32_t GSSymbolTable::MemberSlot(const GSSymbol* member, const GSClassSymbol* cls) const {
    // Frame members use their own index as the slot.
    if (member->level > 0)
        return member->index;
    const GSSymbol* holder = member->owner;
    if (!cls || !holder || !holder->IsClass())
        return member->index;
    const auto* ownerClass = static_cast<const GSClassSymbol*>(holder);
    const bool isFunction = member->IsFunction();
    const int32_t ownOffset = isFunction ? ownerClass->functionOffset : ownerClass->dataOffset;
    if (ownerClass == cls)
        return ownOffset + member->index;
    const GSClassSymbol::Base* entry = cls->FindBase(ownerClass);
    if (!entry)
        return ownOffset + member->index;
    // For example, with the owner's dataOffset 2, a member index of 1 and the owner placed at
    // dataOffset 5 within cls, the slot is 8.
    return ownOffset + member->index + (isFunction ? entry->functionOffset : entry->dataOffset);
}

bool GSSymbolTable::PushScope() {
    // At kMaxScopeLevel nothing changes and false is returned.
    if (level_ >= kMaxScopeLevel)
        return false;
    ++level_;
    scopes_[level_] = nullptr;
    return true;
}

void GSSymbolTable::PopScope() {
    GSSymbol* symbol = scopes_[level_];
    scopes_[level_] = nullptr;
    while (symbol) {
        GSSymbol* next = symbol->scopeNext;
        // The symbol is detached from its owner's table before its block is freed, so no table
        // keeps a pointer to freed memory.
        if (symbol->owner)
            (void)symbol->owner->Remove(symbol);
        symbol->owner = nullptr;
        if (symbol == currentFunction)
            currentFunction = nullptr;
        Destroy(symbol);
        symbol = next;
    }
    // Level 0 is never left, so the next Add after popping it still uses scopes_[0].
    if (level_ > 0)
        --level_;
}

void GSSymbolTable::ReportBase(GSClassSymbol* cls, int line, const char* format, const char* a,
                               const char* b) {
    if (!currentUnit)
        return;
    // Classes from a library report that library's name as the file; others report the unit's own
    // file.
    const char* file = cls->library ? cls->library->name : currentUnit->fileName;
    // line is passed both as the position and as the last format argument that fills the message's
    // "line %d".
    if (b)
        currentUnit->ReportAt(true, false, file, line, format, a, b, line);
    else
        currentUnit->ReportAt(true, false, file, line, format, a, line);
}

bool GSSymbolTable::ResolveBases(GSClassSymbol* cls) { return ResolveBases(cls, cls, 0); }

void GSSymbolTable::ReportTooDeep(GSClassSymbol* cls) {
    // With tooDeep set, later ResolveBases calls on this class fail at once without reporting
    // again. The line used is that of the first declared base, or 0 when there is none.
    cls->tooDeep = true;
    const std::string limit = std::to_string(kMaxDerivationDepth);
    ReportBase(cls, cls->declaredBases.empty() ? 0 : cls->declaredBases.front().line,
               "Class %s derives through more than %s levels of base classes, line %d.", cls->name,
               limit.c_str());
}

bool GSSymbolTable::ResolveBases(GSClassSymbol* cls, GSClassSymbol* root, int depth) {
    if (cls->tooDeep)
        return false;
    // Success empties declaredBases, so a class that is already resolved returns true here.
    if (cls->declaredBases.empty())
        return true;
    // Lazily resolved bases of included classes recurse once per ancestor,
    // so a recursion this deep already means a chain the writer refuses.
    if (depth > kMaxDerivationDepth) {
        ReportTooDeep(root);
        return false;
    }
    // resolving stays set while the base classes are resolved, so meeting the class again along
    // that path means a cycle.
    cls->resolving = true;
    bool ok = true;
    std::unordered_set<std::string_view> names;
    // The names are seeded with any bases already present, so AddBase can catch an ancestor that
    // would be reached a second time.
    for (const GSClassSymbol::Base& b : cls->bases)
        names.insert(b.base->name);
    for (const GSClassSymbol::DeclaredBase& declared : cls->declaredBases) {
        GSSymbol* found = Find(declared.name, cls, true, false);
        if (!found || !found->IsClass()) {
            ReportBase(cls, declared.line, "Class %s has not been declared, line %d.",
                       declared.name);
            ok = false;
            break;
        }
        auto* base = static_cast<GSClassSymbol*>(found);
        if (base->flags & NF_Static) {
            ReportBase(cls, declared.line, "Cannot extend static class %s, line %d.",
                       declared.name);
            ok = false;
            break;
        }
        if (base->flags & NF_Final) {
            ReportBase(cls, declared.line, "Cannot extend final class %s, line %d.", declared.name);
            ok = false;
            break;
        }
        // A class that reaches itself while resolving (only possible between
        // lazily resolved classes of an include) derives from itself.
        if (base->resolving || base == cls) {
            ReportBase(cls, declared.line, "Class %s and %s causes cyclic derivation, line %d.",
                       declared.name, base->name);
            ok = false;
            break;
        }
        // The base is resolved first so that its own base list and offsets are complete before
        // AddBase copies them.
        if (!ResolveBases(base, root, depth + 1)) {
            // Below a class refused for its depth every class is too deep;
            // the one refusal says so.
            cls->tooDeep = cls->tooDeep || base->tooDeep;
            ok = false;
            break;
        }
        if (base->depth >= kMaxDerivationDepth) {
            ReportTooDeep(cls);
            ok = false;
            break;
        }
        // The depth is the longest chain over all bases; a base of depth 2 makes cls at least 3.
        cls->depth = std::max(cls->depth, base->depth + 1);
        const char* twice = nullptr;
        if (!AddBase(cls, base, true, 0, 0, &twice, names)) {
            ReportBase(cls, declared.line, "Class %s and %s causes cyclic derivation, line %d.",
                       declared.name, twice ? twice : "");
            ok = false;
            break;
        }
    }
    // Every break passes here, so resolving is cleared on each exit after it was set.
    cls->resolving = false;
    if (ok)
        cls->declaredBases.clear();
    return ok;
}

// A direct base is placed at cls's running totals, which then grow by the base's full size. Base A
// with dataOffset 0 and 3 variables goes at 0 and moves the total to 3; base B with dataOffset 2
// and 1 variable then goes at 3, making the total 6.
bool GSSymbolTable::AddBase(GSClassSymbol* cls, GSClassSymbol* base, bool direct,
                            int32_t dataOffset, int32_t functionOffset, const char** twice,
                            std::unordered_set<std::string_view>& names) {
    const auto [known, added] = names.insert(base->name);
    if (!added) {
        *twice = known->data();
        return false;
    }
    if (direct) {
        dataOffset = cls->dataOffset;
        functionOffset = cls->functionOffset;
        cls->dataOffset += base->dataOffset + base->memberVariables;
        cls->functionOffset += base->functionOffset + base->memberFunctions;
    }
    cls->bases.push_back({base, dataOffset, functionOffset, direct});
    Reference(base);
    Utils::HashTable::Iterator it = base->members.Begin();
    for (Utils::IHashNode* n = it.Current(); n; n = it.Next() ? it.Current() : nullptr) {
        auto* member = static_cast<GSSymbol*>(n);
        // The base and its level-0 functions and nested classes get reference numbers as soon as
        // they are inherited.
        if ((member->IsFunction() || member->IsClass()) && member->level == 0)
            Reference(member);
    }
    // The base's list already holds all of its ancestors, so only a direct
    // base brings them in; recursing from each of them again would meet
    // every ancestor of a deeper chain twice.
    if (!direct)
        return true;
    assert(base != cls);  // the loop appends to cls->bases only
    // An inherited ancestor's offsets are its offsets inside the base plus the base's offsets
    // inside cls.
    for (const GSClassSymbol::Base& b : base->bases)
        if (!AddBase(cls, b.base, false, b.dataOffset + dataOffset,
                     b.functionOffset + functionOffset, twice, names))
            return false;
    return true;
}

std::vector<GSDependentSymbol*> GSSymbolTable::Libraries() const {
    std::vector<GSDependentSymbol*> out;
    Utils::HashTable::Iterator it = global_.Begin();
    for (Utils::IHashNode* n = it.Current(); n; n = it.Next() ? it.Current() : nullptr)
        if (static_cast<GSSymbol*>(n)->kind == SK_Library)
            out.push_back(static_cast<GSDependentSymbol*>(n));
    // The libraries come out of the hash table in bucket order and are then sorted by their index
    // field.
    std::sort(out.begin(), out.end(),
              [](const GSSymbol* a, const GSSymbol* b) { return a->index < b->index; });
    return out;
}

// ---------------------------------------------------------------- signatures

std::string FunctionKey(const GSTreeNode* function) {
    // The key is "::", the function's name and its parameter list, such as "::Run(int)";
    // MethodName recovers "Run" from it.
    const GSTreeNode* name = function->child[1];
    std::string key = "::";
    key += name && name->value.text ? name->value.text : "";
    return key + ParameterList(function);
}

std::string FunctionSignature(const GSTreeNode* function, const char* className) {
    // A function Run returning an object of class Bar, declared in class Foo with no parameters,
    // gives "$Bar@Foo::Run()". Without a type node the type part is empty.
    std::string out = "$";
    const GSTreeNode* type = function->child[0];
    if (type) {
        const GSTreeNode* cls = type->child[0];
        if ((type->code == GT_Object || type->code == GT_ObjectArray) && cls && cls->value.text) {
            out += cls->value.text;
            if (type->code == GT_ObjectArray)
                out += "[]";
        } else {
            out += TypeName(type->code);
        }
    }
    out += '@';
    out += className ? className : "";
    return out + FunctionKey(function);
}

}  // namespace GSCompiler
