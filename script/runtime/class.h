// Class, function and library descriptors of loaded script libraries, and
// the operations on instances that need their class: creation, member
// release, views, casts and calling a script function from native code.
//
// Descriptors are numbered in process-wide tables (class ids, function ids,
// function-reference ids, dispatch indices) because instance cells, frame
// records and dispatch entries are 32 bits wide. A library's loader (or a
// test) fills a library through the Add... operations and then links it.
#pragma once

#include <cassert>
#include <cstdint>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <vector>

#include "engine/kernel/pstring.h"
#include "script/runtime/fused_code.h"
#include "script/runtime/id_table.h"
#include "script/runtime/object.h"
#include "script/runtime/verifier.h"

class GSMachine;

namespace GSRuntime {

class GSLibrary;
class GSNativeFunction;

// Node flags of classes and functions that the runtime reads.
constexpr std::int32_t NF_Native = 0x2;
constexpr std::int32_t NF_Static = 0x4;
constexpr std::int32_t NF_Thread = 0x10;
constexpr std::int32_t NF_ClassInit = 0x20;
constexpr std::int32_t NF_Secured = 0x100;

struct GSLineEntry {
    std::int32_t offset;
    std::int32_t line;
};

// One function of a class's table.
struct GSFunction {
    GSClass* owner = nullptr;
    GSLibrary* library = nullptr;
    std::string name;  // full signature text
    std::int32_t returnType = 0;
    std::int32_t flags = 0;
    std::int32_t dispatchSlot = 0;
    // Frame sizes: cells the top advances, variable base and frame record
    // offsets from the top at call time, cells a call needs.
    std::int32_t advance = 0;
    std::int32_t variableBase = 0;
    std::int32_t frameRecord = 0;
    std::int32_t cellsNeeded = 0;
    std::int32_t parameterCells = 1;  // me included
    std::vector<std::uint16_t> handleVariables;
    bool returnsHandle = false;          // the declared result is a handle
    std::uint64_t handleParameters = 0;  // bit i: parameter cell i is a handle
    std::vector<GSLineEntry> lines;
    std::vector<std::uint8_t> code;
    // code is in the fused form the loader makes after verification
    // (fused_code.h), whose fused opcodes run only where this is set.
    bool fused = false;
    // The native calls on `me` of the fused form, by code offset.
    GSNativeSites nativeSites;
    // The operand depths a return from a call may continue with, by the
    // position it returns to; unverified for functions built in memory.
    GSReturnDepths returnDepths;
    // Returns into this function that returnDepths allowed, one slot per
    // position's low bits (0: empty): a return that matches one needs no
    // second lookup (the interpreter's DepthAllowed makes the keys).
    std::uint64_t allowedReturns[4] = {};
    GSNativeFunction* native = nullptr;  // bound at link time
    std::uint32_t baseFunction = 0;      // id of the matching base function
    std::int32_t baseOffset = 0;         // view offset of that base's part
    std::uint32_t id = 0;

    // -1 when the line table is empty.
    int GetLine(std::int32_t offset) const;
    // Function records live in the "#GSMachine" heap with their classes.
    static void* operator new(std::size_t size);
    static void operator delete(void* p);
    static GSFunction* FromId(std::uint32_t id);
};

struct GSAncestor {
    std::int32_t classRef;  // index into the library's class references
    std::int32_t offset;    // cell offset of the ancestor's view
    std::int32_t direct;
};

struct GSDispatchEntry {
    std::uint32_t functionRef;  // machine-wide function-reference id
    std::int32_t refIndex;      // its index in the library's table
    std::int32_t offset;        // cell offset of the implementing part
    // The machine-wide index past the last entry of the class whose table
    // holds this one: the tables of all classes lie side by side, so a
    // slot counted from a view's first entry must stay below that entry's
    // end, or it reaches the entries of the class linked next.
    std::uint32_t end = 0;
    // The reference's function, found when the class links and forgotten
    // when that function's class goes: calls skip two id lookups.
    GSFunction* function = nullptr;
};

struct GSInitialiser {
    std::int32_t kind;  // 0: value; else the address of dispatch entry value
    std::int32_t cell;
    std::int32_t value;
};

class GSClass {
public:
    GSClass(GSMachine* machine, GSLibrary* library, std::string name, int index);
    virtual ~GSClass();
    GSClass(const GSClass&) = delete;
    GSClass& operator=(const GSClass&) = delete;

    static void* operator new(std::size_t size);
    static void operator delete(void* p);

    // Filling, before Link.
    void SetFlags(std::int32_t flags) { flags_ = flags; }
    void AddAncestor(std::int32_t classRef, std::int32_t offset, std::int32_t direct = 0);
    GSFunction& AddFunction(std::string signature, std::int32_t flags = 0);
    void AddDispatchEntry(std::int32_t refIndex, std::int32_t offset);
    void SetMemberCount(std::int32_t count) { memberCount_ = count; }
    void AddInitialiser(std::int32_t kind, std::int32_t cell, std::int32_t value);
    void AddReferenceMember(std::int32_t cell) { referenceMembers_.push_back(cell); }

    // Binds natives, finds inherited functions, resolves the dispatch table;
    // false with the reason in why (when given).
    bool Link(std::string* why = nullptr);

    bool CreateInstance(GSObject* object, GSContext* context);
    bool ReleaseMembers(GSScriptInstance* header);
    bool DestroyInstance(GSScriptInstance* header);
    // The handle of header's view as cls (null when it has no such view).
    static GSHandle GetView(GSScriptInstance* header, GSClass* cls);
    int FindBase(const GSClass* cls) const;
    bool IsA(const char* name) const;
    // The first function of this exact signature, or -1.
    int FindFunctionIndex(const char* signature) const;
    GSClass* FindFunction(const char* signature, int* viewOffset, int* slot, int* index);
    bool FindFunctionInBases(const char* signature, GSFunction** function, int* viewOffset);
    // Whether two signatures name one method: the same text from their
    // first "::" on, whichever class they name.
    static bool MatchMethodName(const char* a, const char* b);
    // The first function whose method matches signature's, or null.
    GSFunction* FindMethod(const char* signature) const;
    static bool CallFunction(GSClass* cls, GSScriptInstance* header, GSContext* context,
                             const char* signature, ...);

    std::uint32_t GetId() const { return id_; }
    static GSClass* FromId(std::uint32_t id);
    GSMachine* GetMachine() const { return machine_; }
    GSLibrary* GetLibrary() const { return library_; }
    const std::string& Name() const { return name_; }
    std::int32_t GetFlags() const { return flags_; }
    int GetIndex() const { return index_; }
    std::int32_t GetMemberCount() const { return memberCount_; }
    int GetAncestorCount() const { return static_cast<int>(ancestors_.size()); }
    const GSAncestor& GetAncestor(int i) const { return ancestors_[i]; }
    GSClass* GetAncestorClass(int i) const;
    // The ancestor whose part's view lies at offset (the first added there),
    // or -1.
    int FindAncestorAt(std::int64_t offset) const;
    // Whether the dispatch entries of ancestor i's part, base's table laid
    // from where the part's dispatch word points, lie inside this class's
    // own table (a slot past them would reach another class's entries).
    bool PartFitsDispatch(int i, const GSClass& base) const;
    // The entry of this class's table where ancestor i's part begins (the
    // last initialiser of its dispatch word), or -1 when none is set.
    std::int32_t PartDispatch(int i) const;
    // The function-reference index of dispatch entry i, or -1 outside the
    // table.
    std::int32_t GetDispatchRef(int i) const {
        return i >= 0 && i < GetDispatchCount() ? dispatch_[static_cast<std::size_t>(i)].refIndex
                                                : -1;
    }
    int GetFunctionCount() const { return static_cast<int>(functions_.size()); }
    GSFunction* GetFunction(int i) const { return functions_[i]; }
    // Machine-wide index of dispatch entry slot of this class (0: none).
    std::uint32_t DispatchIndex(int slot) const;
    int GetDispatchCount() const { return static_cast<int>(dispatch_.size()); }
    const std::vector<GSInitialiser>& GetInitialisers() const { return initialisers_; }
    const std::vector<std::int32_t>& GetReferenceMembers() const { return referenceMembers_; }

private:
    bool RunInitialiser(GSScriptInstance* header, GSClass* part, int offset);

    std::uint32_t id_ = 0;
    GSMachine* machine_;
    GSLibrary* library_;
    std::string name_;
    std::int32_t flags_ = 0;
    int index_;
    std::vector<GSAncestor> ancestors_;
    std::unordered_map<std::int32_t, int> ancestorAt_;  // view offset -> ancestor
    std::vector<GSFunction*> functions_;
    // The first function of each signature, and of each method (the
    // signature from its "::" on), as views of their own names: the linker
    // looks one up for every reference and every function of a derived
    // class.
    std::unordered_map<std::string_view, int> functionBySignature_;
    std::unordered_map<std::string_view, GSFunction*> functionByMethod_;
    std::vector<GSDispatchEntry> dispatch_;
    std::uint32_t dispatchBase_ = 0;  // machine-wide index of entry 0
    std::int32_t memberCount_ = 2;
    std::vector<GSInitialiser> initialisers_;
    std::vector<std::int32_t> referenceMembers_;
    std::vector<std::int32_t> viewOffsets_;  // ancestor parts, filled by Link
};

// The machine-wide dispatch table: entries of every linked class.
GSDispatchEntry* GetDispatchEntry(std::uint32_t index);

struct GSClassReference {
    GSLibrary* library = nullptr;  // the dependency named
    std::string name;
    GSClass* cls = nullptr;
};

struct GSFunctionReference {
    std::int32_t classRef = 0;
    std::string name;
    std::int32_t slot = 0;
    std::uint32_t function = 0;  // resolved function id
    std::uint32_t id = 0;        // machine-wide id
    static GSFunctionReference* FromId(std::uint32_t id);
};

// The process-wide tables behind the ids, made at first use and never
// destroyed. Every script call reads them: the lookups are inline.
namespace detail {

inline constinit Immortal<IdTable<GSFunction>> g_functions{false};
inline constinit Immortal<IdTable<GSFunctionReference>> g_functionReferences{false};
// Empty until the first class links; from then on index 0 stays unused, so
// that a zero dispatch cell is no entry.
inline constinit Immortal<std::vector<GSDispatchEntry>> g_dispatch{};

inline IdTable<GSFunction>& FunctionTable() { return g_functions.value; }
inline IdTable<GSFunctionReference>& FunctionReferenceTable() { return g_functionReferences.value; }
inline std::vector<GSDispatchEntry>& DispatchTable() { return g_dispatch.value; }

}  // namespace detail

inline GSFunction* GSFunction::FromId(std::uint32_t id) { return detail::FunctionTable().Get(id); }

inline GSFunctionReference* GSFunctionReference::FromId(std::uint32_t id) {
    return detail::FunctionReferenceTable().Get(id);
}

inline GSDispatchEntry* GetDispatchEntry(std::uint32_t index) {
    auto& table = detail::DispatchTable();
    return index && index < table.size() ? &table[index] : nullptr;
}

// The entry that slot names from a view of a class instance whose dispatch
// word is first, or null when it lies outside the table of the class that
// first belongs to. The instance's class wrote the word, an entry of its
// own table or 0 for a view without entries (whose end is 0 too), and no
// store reaches it; the cells after the view of an array or a string are
// none of these.
inline const GSDispatchEntry* GetSlotEntry(std::uint32_t first, std::uint32_t slot) {
    const auto& table = detail::DispatchTable();
    assert(first < table.size());
    const std::uint64_t index = std::uint64_t{first} + slot;
    return index < table[first].end ? &table[index] : nullptr;
}

class GSLibrary {
public:
    GSLibrary(GSMachine* machine, std::string path, std::uint32_t idA, std::uint32_t idB);
    ~GSLibrary();
    GSLibrary(const GSLibrary&) = delete;
    GSLibrary& operator=(const GSLibrary&) = delete;
    static void* operator new(std::size_t size);
    static void operator delete(void* p);

    // Exact name; of two classes of one name, the one added last.
    GSClass* FindClass(const char* name) const;
    GSClass* AddClass(const std::string& name);
    int AddClassReference(GSLibrary* library, const std::string& name);
    int AddFunctionReference(std::int32_t classRef, const std::string& name, std::int32_t slot);
    int AddString(const std::string& text);
    // Resolves class and function references and links every class; false
    // with the link-error lines when a reference stays unresolved.
    bool Link();

    const std::string& Path() const { return path_; }
    // The library name of the file's header; the path until it is read.
    const std::string& Name() const { return name_; }
    void SetName(std::string name) { name_ = std::move(name); }
    void AddDependency(GSLibrary* library) { dependencies_.push_back(library); }
    int GetDependencyCount() const { return static_cast<int>(dependencies_.size()); }
    GSLibrary* GetDependency(int i) const { return dependencies_[i]; }
    int GetStringCount() const { return static_cast<int>(strings_.size()); }
    std::uint32_t IdA() const { return idA_; }
    std::uint32_t IdB() const { return idB_; }
    GSMachine* GetMachine() const { return machine_; }
    int GetClassCount() const { return static_cast<int>(classes_.size()); }
    GSClass* GetClass(int i) const { return classes_[i]; }
    const GSClassReference* GetClassReference(int i) const;
    const GSFunctionReference* GetFunctionReference(int i) const;
    const std::string* GetString(int i) const;
    std::int32_t& RunCounter() { return runCounter_; }

private:
    GSMachine* machine_;
    std::string path_;
    std::string name_;
    std::uint32_t idA_;
    std::uint32_t idB_;
    std::vector<GSClass*> classes_;
    // The classes by name (views of their own names): the loader and the
    // linker look one up for every class, base and reference.
    std::unordered_map<std::string_view, GSClass*> classesByName_;
    std::vector<GSLibrary*> dependencies_;
    std::vector<GSClassReference> classRefs_;
    std::vector<GSFunctionReference*> functionRefs_;
    std::vector<std::string> strings_;
    std::int32_t runCounter_ = 0;
};

}  // namespace GSRuntime
