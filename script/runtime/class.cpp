// Class, function and library descriptors; instance creation, member
// release, views and calls from native code.
#include "script/runtime/class.h"

#include <cassert>
#include <cstdarg>

#include "script/runtime/context.h"
#include "script/runtime/id_table.h"
#include "script/runtime/machine.h"
#include "script/runtime/print_hook.h"
#include "script/runtime/result_codes.h"
#include "script/runtime/router.h"
#include "script/runtime/thread.h"

namespace GSRuntime {

namespace {

// The table is allocated once and never deleted, so class ids still resolve while other static
// objects are being destroyed.
IdTable<GSClass>& Classes() {
    static IdTable<GSClass>* table = new IdTable<GSClass>(false);
    return *table;
}

IdTable<GSFunction>& Functions() { return detail::FunctionTable(); }

IdTable<GSFunctionReference>& FunctionRefs() { return detail::FunctionReferenceTable(); }

// Entry 0 is added the first time the table is reached, so a dispatch cell of 0 never names a real
// entry; GetDispatchEntry rejects index 0 for the same reason.
std::vector<GSDispatchEntry>& Dispatch() {
    auto& table = detail::DispatchTable();
    if (table.empty())
        table.emplace_back();  // index 0: no entry
    return table;
}

// The machine's messages go to the script print hook, like the runtime's.
void Log(const char* format, const char* text) { ScriptPrint(format, text); }

// The method a signature names: the text from its first "::" on; empty
// when it has none, which matches nothing.
std::string_view MethodOf(std::string_view signature) {
    // For example "Foo::Bar(int)" gives "::Bar(int)" and "Bar(int)" gives an empty view; the
    // result points into signature, so it lives only as long as that text.
    const std::size_t colons = signature.find("::");
    return colons == std::string_view::npos ? std::string_view() : signature.substr(colons);
}

}  // namespace

// ---- functions ----

void* GSFunction::operator new(std::size_t size) { return Nimb::GSMachineHeap().Alloc(size); }

// Pairs with operator new: records come from and go back to the machine heap.
void GSFunction::operator delete(void* p) { Nimb::GSMachineHeap().Free(p); }

// Finds the entry with the greatest offset not above offset, which assumes lines is sorted by
// offset. With {0→10, 8→12, 20→15}, offset 9 stops at the third entry and gives 12; offset -1
// stops at the first and gives 10; offset 30 finds none greater and gives 15.
int GSFunction::GetLine(std::int32_t offset) const {
    if (lines.empty())
        return -1;
    for (std::size_t i = 0; i < lines.size(); ++i)
        if (lines[i].offset > offset)
            return i == 0 ? lines[0].line : lines[i - 1].line;
    return lines.back().line;
}

// ---- classes ----

GSClass::GSClass(GSMachine* machine, GSLibrary* library, std::string name, int index)
    : id_(Classes().Add(this)),
      machine_(machine),
      library_(library),
      name_(std::move(name)),
      index_(index) {
    // Entry 0 exists before any instance can hold it as a dispatch word.
    Dispatch();
}

// Each function leaves the id table before it is deleted, so FromId can no longer return a freed
// record.
GSClass::~GSClass() {
    // The entries that name this class's functions, in its own table and in
    // those of derived classes, were cleared by its library, which goes
    // with it.
    for (GSFunction* f : functions_) {
        Functions().Remove(f->id);
        delete f;
    }
    functions_.clear();
    // The dispatch range stays reserved; entries of a gone class name nothing
    // and keep their end, which still bounds the slots of its instances.
    for (std::size_t i = 0; i < dispatch_.size() && dispatchBase_; ++i) {
        GSDispatchEntry& entry = Dispatch()[dispatchBase_ + i];
        // Only end survives, so GetSlotEntry still bounds slots of leftover instances and returns
        // an entry that names no function.
        entry = {0, 0, 0, entry.end};
    }
    // The id is dropped last, after the function and dispatch cleanup above.
    Classes().Remove(id_);
}

void* GSClass::operator new(std::size_t size) { return Nimb::GSMachineHeap().Alloc(size); }

void GSClass::operator delete(void* p) { Nimb::GSMachineHeap().Free(p); }

GSClass* GSClass::FromId(std::uint32_t id) { return Classes().Get(id); }

// The ancestor's index is the count before the push. emplace leaves an existing key alone, so of
// two ancestors at one offset the first keeps the map entry.
void GSClass::AddAncestor(std::int32_t classRef, std::int32_t offset, std::int32_t direct) {
    ancestorAt_.emplace(offset, GetAncestorCount());
    ancestors_.push_back({classRef, offset, direct});
}

// Takes 64 bits because callers add two 32-bit offsets; any sum outside the int32 range cannot be
// a key and gives -1.
int GSClass::FindAncestorAt(std::int64_t offset) const {
    if (offset < INT32_MIN || offset > INT32_MAX)
        return -1;
    const auto at = ancestorAt_.find(static_cast<std::int32_t>(offset));
    return at == ancestorAt_.end() ? -1 : at->second;
}

// The signature is moved into f->name before either map is filled, because both maps key on views
// of that stored text. The index recorded is the count before push_back, and emplace keeps the
// first function of a duplicate signature or method.
GSFunction& GSClass::AddFunction(std::string signature, std::int32_t flags) {
    auto* f = new GSFunction;
    f->owner = this;
    f->library = library_;
    f->name = std::move(signature);
    f->flags = flags;
    f->id = Functions().Add(f);
    functionBySignature_.emplace(f->name, GetFunctionCount());
    if (const std::string_view method = MethodOf(f->name); !method.empty())
        functionByMethod_.emplace(method, f);
    functions_.push_back(f);
    return *f;
}

// functionRef, end and function stay unset until Link resolves the entry.
void GSClass::AddDispatchEntry(std::int32_t refIndex, std::int32_t offset) {
    dispatch_.push_back({0, refIndex, offset});
}

void GSClass::AddInitialiser(std::int32_t kind, std::int32_t cell, std::int32_t value) {
    initialisers_.push_back({kind, cell, value});
}

// Null without a library, for a class reference index outside the library's table, or while that
// reference is unresolved (cls is set by GSLibrary::Link). i itself is not range-checked.
GSClass* GSClass::GetAncestorClass(int i) const {
    const GSClassReference* ref =
        library_ ? library_->GetClassReference(ancestors_[i].classRef) : nullptr;
    return ref ? ref->cls : nullptr;
}

// Gives 0 before Link has reserved a range or for a slot outside 0..count-1; otherwise the slot's
// place in the machine-wide table, e.g. base 40 and slot 2 give 42.
std::uint32_t GSClass::DispatchIndex(int slot) const {
    if (!dispatchBase_ || slot < 0 || slot >= GetDispatchCount())
        return 0;
    return dispatchBase_ + static_cast<std::uint32_t>(slot);
}

// A null or "::"-less a never matches, so two names without a method part are not taken as equal.
bool GSClass::MatchMethodName(const char* a, const char* b) {
    const std::string_view method = a ? MethodOf(a) : std::string_view();
    return !method.empty() && b && method == MethodOf(b);
}

GSFunction* GSClass::FindMethod(const char* signature) const {
    const std::string_view method = signature ? MethodOf(signature) : std::string_view();
    if (method.empty())
        return nullptr;
    const auto found = functionByMethod_.find(method);
    return found == functionByMethod_.end() ? nullptr : found->second;
}

// The part's dispatch word is the cell after its view. A kind-nonzero initialiser there names the
// entry where base's table starts, and base's entries from there must fit this class's table. With
// 10 own entries and a 4-entry base, a start of 6 fits (6+4=10) and 7 does not (11). 64-bit sums
// keep large values from wrapping.
bool GSClass::PartFitsDispatch(int i, const GSClass& base) const {
    const std::int64_t word = std::int64_t{ancestors_[static_cast<std::size_t>(i)].offset} + 1;
    for (const GSInitialiser& init : initialisers_)
        if (init.kind != 0 && init.cell == word &&
            std::int64_t{init.value} + base.GetDispatchCount() > GetDispatchCount())
            return false;
    return true;
}

// Every matching initialiser overwrites entry, so the last one for the word wins.
std::int32_t GSClass::PartDispatch(int i) const {
    const std::int64_t word = std::int64_t{ancestors_[static_cast<std::size_t>(i)].offset} + 1;
    std::int32_t entry = -1;
    for (const GSInitialiser& init : initialisers_)
        if (init.kind != 0 && init.cell == word)
            entry = init.value;
    return entry;
}

// Steps run in order: ancestor layout checks, native and base-function binding, handle-cell
// checks, view offsets, then dispatch reservation and filling. A refusal returns at once, so work
// done by earlier steps stays in place.
bool GSClass::Link(std::string* why) {
    auto refuse = [why](std::string reason) {
        if (why)
            *why = std::move(reason);
        return false;
    };
    if (!machine_)
        return refuse("class '" + name_ + "' belongs to no machine");
    // Unresolved ancestors are skipped here and in every later loop, so their parts are not
    // checked.
    for (int a = 0; a < GetAncestorCount(); ++a) {
        const GSClass* base = GetAncestorClass(a);
        if (!base)
            continue;
        if (base == this)
            return refuse("ancestor " + std::to_string(a) + " of class '" + name_ +
                          "' names the class itself");
        if (!PartFitsDispatch(a, *base))
            return refuse("the dispatch entries of base '" + base->name_ +
                          "' run past the table of '" + name_ + "'");
        // A call of an inherited function finds its base's view from the
        // caller's: base's own ancestors must lie here where base has them,
        // counted from base's part.
        for (int j = 0; j < base->GetAncestorCount(); ++j) {
            const GSClass* innerClass = base->GetAncestorClass(j);
            if (!innerClass)
                continue;  // its library is still linking
            const std::int32_t inner = base->ancestors_[j].offset;
            // If base keeps an ancestor at cell 4 of its own part and base sits at offset 10 here,
            // that same class must be this class's ancestor at offset 14.
            const std::int64_t at = std::int64_t{ancestors_[a].offset} + inner;
            const int k = FindAncestorAt(at);
            if (k < 0 || GetAncestorClass(k) != innerClass)
                return refuse("ancestor " + std::to_string(a) + " of class '" + name_ +
                              "': its base '" + base->name_ + "' has '" + innerClass->name_ +
                              "' at cell " + std::to_string(inner) +
                              " of its part, which the class lacks at cell " + std::to_string(at));
        }
    }
    const Nimb::PString className(name_.c_str());
    for (GSFunction* f : functions_) {
        // Native functions are bound by class name and full signature; they take no base function.
        if (f->flags & NF_Native) {
            f->native = machine_->FindNativeFunction(className, Nimb::PString(f->name.c_str()));
            continue;
        }
        // Reset first so a repeated Link recomputes. Ancestors are tried in order and the first
        // base with a matching method wins; baseOffset is that base's view offset.
        f->baseFunction = 0;
        for (int a = 0; a < GetAncestorCount() && !f->baseFunction; ++a) {
            const GSClass* base = GetAncestorClass(a);
            if (const GSFunction* candidate = base ? base->FindMethod(f->name.c_str()) : nullptr) {
                f->baseFunction = candidate->id;
                f->baseOffset = ancestors_[a].offset;
            }
        }
    }
    // A base's handle cells, placed at its part, are released as handles
    // when an instance ends: none may land on a cell this layout fills.
    for (int a = 0; a < GetAncestorCount(); ++a) {
        GSClass* base = GetAncestorClass(a);
        if (!base)
            continue;
        for (std::int32_t index : base->referenceMembers_) {
            const std::int64_t cell = std::int64_t{index} + ancestors_[a].offset;
            // Cells 0 and 1 of this class's own view, each ancestor's view and dispatch word, and
            // every initialised cell are filled; a base handle cell on any of them would be
            // released as a handle.
            bool filled = cell == 0 || cell == 1;
            for (const GSAncestor& other : ancestors_)
                filled = filled || cell == other.offset || cell == other.offset + 1;
            for (const GSInitialiser& init : initialisers_)
                filled = filled || cell == init.cell;
            if (filled)
                return refuse("handle cell " + std::to_string(index) + " of base '" + base->name_ +
                              "' lands on cell " + std::to_string(cell) +
                              ", which the layout of '" + name_ + "' fills");
        }
    }
    // Ancestor parts inside the instance are views a handle may name.
    viewOffsets_.clear();
    // Offset 0 is the instance's own view and is excluded, as are offsets outside the member
    // cells.
    for (const GSAncestor& a : ancestors_)
        if (a.offset > 0 && a.offset < memberCount_)
            viewOffsets_.push_back(a.offset);
    auto& table = Dispatch();
    // The range is reserved once, so a relink reuses the same indices. resize may move the
    // vector's storage, which invalidates entry pointers taken from the table before this point.
    if (!dispatchBase_ && !dispatch_.empty()) {
        dispatchBase_ = static_cast<std::uint32_t>(table.size());
        table.resize(table.size() + dispatch_.size());
    }
    // All entries of this class share one end: base 40 with 3 entries gives 43 for entries 40, 41
    // and 42.
    const auto end = static_cast<std::uint32_t>(dispatchBase_ + dispatch_.size());
    for (std::size_t i = 0; i < dispatch_.size(); ++i) {
        const GSFunctionReference* ref =
            library_ ? library_->GetFunctionReference(dispatch_[i].refIndex) : nullptr;
        // Entries before i have already been written to the machine-wide table when this refusal
        // returns.
        if (!ref)
            return refuse("dispatch entry " + std::to_string(i) + " of class '" + name_ +
                          "' names function reference " + std::to_string(dispatch_[i].refIndex) +
                          ", which its library lacks");
        dispatch_[i].functionRef = ref->id;
        dispatch_[i].end = end;
        // Cached so calls skip the id lookups; GSLibrary's destructor clears this pointer when the
        // function's library goes.
        dispatch_[i].function = GSFunction::FromId(ref->function);
        table[dispatchBase_ + i] = dispatch_[i];
    }
    return true;
}

bool GSClass::CreateInstance(GSObject* object, GSContext* context) {
    // An object already bound to a live classed instance is refused and keeps that instance.
    if (object && object->handle_) {
        GSScriptInstance* old = GSScriptInstance::FromHandle(object->handle_);
        if (old->GetClass())
            return false;
    }
    // A part without functions of its own refers to the end of the table.
    for (const GSInitialiser& init : initialisers_)
        if (init.cell < 0 || init.cell >= memberCount_ ||
            (init.kind != 0 && !DispatchIndex(init.value) && init.value != GetDispatchCount()))
            return false;
    // At least one member cell is allocated even for a class declaring none, so cells[0] always
    // exists.
    const std::int32_t members = memberCount_ > 0 ? memberCount_ : 1;
    void* memory = Nimb::GSContextHeap().Alloc(sizeof(GSScriptInstance) + 4 * std::size_t(members));
    auto* header = static_cast<GSScriptInstance*>(memory);
    *header = {kInstanceTag, 0, 1, object ? object->ObjectId() : 0, id_};
    // Without a context the header is placed in no pool.
    if (context)
        header->slot = context->Pool().Register(header);
    std::uint32_t* cells = header->Members();
    cells[0] = 0;
    // Views are registered after cells[0] is cleared and before the object gets its handle.
    header->RegisterViews(viewOffsets_.data(), static_cast<int>(viewOffsets_.size()));
    if (object) {
        object->handle_ = header->ViewHandle(0);
        object->context_ = context;
    }
    for (const GSInitialiser& init : initialisers_)
        cells[init.cell] =
            init.kind == 0 ? static_cast<std::uint32_t>(init.value) : DispatchIndex(init.value);
    // Every view's word leads back to the header, whatever the layout said.
    for (std::int32_t offset : viewOffsets_)
        cells[offset] = static_cast<std::uint32_t>(-offset);

    bool ok = true;
    // Base initialisers run from the last ancestor to the first, each with the view of its part,
    // and the class's own initialiser runs last; the first failure stops the rest.
    for (int a = GetAncestorCount() - 1; a >= 0 && ok; --a)
        if (GSClass* base = GetAncestorClass(a))
            ok = RunInitialiser(header, base, ancestors_[a].offset);
    if (ok)
        ok = RunInitialiser(header, this, 0);
    if (ok)
        return true;
    // Count and object are cleared before DestroyInstance releases the members and frees the
    // header, and the object is unbound so it keeps no handle to freed memory.
    header->count = 0;
    header->object = 0;
    DestroyInstance(header);
    if (object) {
        object->handle_ = 0;
        object->context_ = nullptr;
    }
    return false;
}

bool GSClass::RunInitialiser(GSScriptInstance* header, GSClass* part, int offset) {
    // The part's initialiser is its last function. With no functions, or empty code there, there
    // is nothing to run and the step succeeds.
    if (part->functions_.empty() || part->functions_.back()->code.empty())
        return true;
    GSThread* thread = machine_ ? machine_->GetStaticThread() : nullptr;
    if (!thread)
        return false;
    GSThread::Registers saved;
    GSThread::SaveRegisters(thread, &saved);
    GSStack& stack = thread->Stack();
    bool ok = false;
    // A full stack fails without pushing anything. Otherwise the pushed view carries its own
    // reference as `me`, and the function must run to ER_Done. Registers are restored on both
    // paths, so the static thread resumes whatever it was doing.
    if (stack.UsedCells() < GSStack::kCapacity) {
        const GSHandle view = header->ViewHandle(offset);
        GSScriptInstance::AddRefHandle(view);
        stack.PushValue(view);
        ok = stack.PushFrame(part->functions_.back(), 0) && thread->Run(0.0f) == ER_Done;
    }
    GSThread::RestoreRegisters(&saved, thread);
    return ok;
}

bool GSClass::ReleaseMembers(GSScriptInstance* header) {
    // Only the class whose id the header carries may release it, so each part's handle cells are
    // read at the offsets of this layout.
    if (!header || header->classId != id_)
        return false;
    std::uint32_t* cells = header->Members();
    auto release = [&](const GSClass* part, std::int32_t offset) {
        for (std::int32_t index : part->referenceMembers_) {
            const std::int64_t cell = std::int64_t{index} + offset;
            if (cell < 0 || cell >= memberCount_)
                continue;
            // The cell is zeroed before the release, so anything reached during the release sees a
            // null cell instead of a handle already let go; cells outside the member range are
            // skipped.
            const GSHandle h = cells[cell];
            cells[cell] = 0;
            GSScriptInstance::ReleaseHandle(h);
        }
    };
    for (int a = GetAncestorCount() - 1; a >= 0; --a)
        if (GSClass* base = GetAncestorClass(a))
            release(base, ancestors_[a].offset);
    release(this, 0);
    return true;
}

bool GSClass::DestroyInstance(GSScriptInstance* header) {
    // A header of another class is left untouched and nothing is freed.
    if (!ReleaseMembers(header))
        return false;
    GSTrackedObjectPool::Unregister(header->slot);
    header->slot = 0;
    header->UnregisterViews(viewOffsets_.data(), static_cast<int>(viewOffsets_.size()));
    // The tag is cleared before the memory is freed, so the block no longer carries the instance
    // tag.
    header->tag = 0;
    Nimb::GSContextHeap().Free(header);
    return true;
}

GSHandle GSClass::GetView(GSScriptInstance* header, GSClass* cls) {
    if (!header || !cls)
        return 0;
    GSClass* own = header->GetClass();
    if (!own)
        return 0;
    // An instance bound to no object yields no view as any class named "GameObject" or deriving
    // from it.
    if (!header->object && cls->IsA("GameObject"))
        return 0;
    if (cls == own)
        return header->ViewHandle(0);
    // FindBase searches from the last ancestor back, so when a class appears twice the later
    // part's view is returned.
    const int base = own->FindBase(cls);
    return base < 0 ? 0 : header->ViewHandle(own->ancestors_[base].offset);
}

int GSClass::FindBase(const GSClass* cls) const {
    for (int a = GetAncestorCount() - 1; a >= 0; --a)
        if (GetAncestorClass(a) == cls)
            return a;
    return -1;
}

// Names are compared exactly against the class itself and each resolved ancestor; unresolved ones
// are skipped.
bool GSClass::IsA(const char* name) const {
    if (!name)
        return false;
    if (name_ == name)
        return true;
    for (int a = GetAncestorCount() - 1; a >= 0; --a)
        if (GSClass* base = GetAncestorClass(a); base && base->name_ == name)
            return true;
    return false;
}

int GSClass::FindFunctionIndex(const char* signature) const {
    if (!signature)
        return -1;
    const auto found = functionBySignature_.find(signature);
    return found == functionBySignature_.end() ? -1 : found->second;
}

// Searches the exact signature in this class first, then in ancestors in order, taking the first
// match. Outputs are written only when something is found; viewOffset is 0 for the class itself.
GSClass* GSClass::FindFunction(const char* signature, int* viewOffset, int* slot, int* index) {
    GSClass* found = nullptr;
    int offset = 0;
    int i = FindFunctionIndex(signature);
    if (i >= 0) {
        found = this;
    } else {
        for (int a = 0; a < GetAncestorCount() && !found; ++a) {
            GSClass* base = GetAncestorClass(a);
            if (base && (i = base->FindFunctionIndex(signature)) >= 0) {
                found = base;
                offset = ancestors_[a].offset;
            }
        }
    }
    if (!found)
        return nullptr;
    if (viewOffset)
        *viewOffset = offset;
    if (slot)
        *slot = found->functions_[i]->dispatchSlot;
    if (index)
        *index = i;
    return found;
}

// Matches by method name (the text from "::"), not exact signature, and searches only the
// ancestors, never this class.
bool GSClass::FindFunctionInBases(const char* signature, GSFunction** function, int* viewOffset) {
    for (int a = 0; a < GetAncestorCount(); ++a) {
        const GSClass* base = GetAncestorClass(a);
        if (GSFunction* f = base ? base->FindMethod(signature) : nullptr) {
            if (function)
                *function = f;
            if (viewOffset)
                *viewOffset = ancestors_[a].offset;
            return true;
        }
    }
    return false;
}

bool GSClass::CallFunction(GSClass* cls, GSScriptInstance* header, GSContext* context,
                           const char* signature, ...) {
    if (!cls || !header || !context || !context->GetRouter())
        return false;
    int offset = 0;
    int slot = 0;
    int index = 0;
    GSClass* found = cls->FindFunction(signature, &offset, &slot, &index);
    // Cells are checked against the instance's own layout, which may be a
    // derived class of cls.
    GSClass* own = header->GetClass();
    // offset+1 must be a member cell of the instance's own layout, because the dispatch word of
    // the view at offset is read there.
    if (!found || !own || offset < 0 || offset + 1 >= own->memberCount_ || slot < 0)
        return false;
    // The slot counts from the dispatch word of one of the instance's views
    // and must stay inside the instance's table: any other cell, or a slot
    // past the table, would name an entry of another class.
    if (offset != 0 && own->FindAncestorAt(offset) < 0)
        return false;
    // GetSlotEntry rejects any slot at or past the end of the table that the view's dispatch word
    // starts in.
    const GSDispatchEntry* entry =
        GetSlotEntry(header->Members()[offset + 1], static_cast<std::uint32_t>(slot));
    if (!entry)
        return false;
    const GSFunctionReference* ref = GSFunctionReference::FromId(entry->functionRef);
    // The function is resolved through the reference id here, not the entry's cached pointer.
    GSFunction* function = ref ? GSFunction::FromId(ref->function) : nullptr;
    if (!function || entry->offset < 0 || entry->offset >= own->memberCount_)
        return false;
    // The arguments are read as the signature asked for them: the function
    // the entry names must take and return the same cells.
    const GSFunction* asked = found->functions_[static_cast<std::size_t>(index)];
    // Only parameter cell counts and whether a value is returned are compared; the types of the
    // cells are not.
    if (function->parameterCells != asked->parameterCells ||
        (function->returnType != 0) != (asked->returnType != 0))
        return false;
    const GSHandle view = header->ViewHandle(entry->offset);

    GSThread* thread = nullptr;
    GSThread::Registers saved{};
    const bool threadFunction = (function->flags & NF_Thread) != 0;
    // A thread function runs on a new thread of the bound game object and needs no saved
    // registers. Any other function borrows the machine's static thread, whose registers are saved
    // here and restored on every later exit.
    if (threadFunction) {
        GSObjectReference* bound = header->GetBound();
        if (!bound || bound->GetKind() != GSObjectReference::kGameObject)
            return false;
        thread = static_cast<GSGameObject*>(bound)->CreateThread();
        if (!thread)
            return false;
    } else {
        thread = cls->machine_ ? cls->machine_->GetStaticThread() : nullptr;
        if (!thread)
            return false;
        GSThread::SaveRegisters(thread, &saved);
    }
    GSStack& stack = thread->Stack();
    // Arguments are pushed before the frame's own check: make sure they fit.
    const int parameters = function->parameterCells > 0 ? function->parameterCells : 1;
    if (stack.UsedCells() + parameters > GSStack::kCapacity) {
        if (!threadFunction)
            GSThread::RestoreRegisters(&saved, thread);
        return false;
    }
    va_list args;
    va_start(args, signature);
    // The variable arguments are read in this order: a std::uint32_t* for the result when the
    // function returns a value, then one std::uint32_t per parameter cell after `me`. With 3 cells
    // and a result, the call passes (result, a, b) and pushes the view, a, b.
    std::uint32_t* result = function->returnType ? va_arg(args, std::uint32_t*) : nullptr;
    GSScriptInstance::AddRefHandle(view);
    stack.PushValue(view);
    for (int i = 1; i < parameters; ++i)
        stack.PushValue(va_arg(args, std::uint32_t));
    va_end(args);
    if (!stack.PushFrame(function, 0)) {
        if (!threadFunction)
            GSThread::RestoreRegisters(&saved, thread);
        return false;
    }
    // A thread function is only queued: true means its frame was pushed, and result is never
    // written.
    if (threadFunction)
        return true;
    if (thread->Run(0.0f) != ER_Done) {
        GSThread::RestoreRegisters(&saved, thread);
        return false;
    }
    // The result is the popped top cell, or 0 when the stack is empty.
    const std::uint32_t top = stack.GetTop() >= 0 ? stack.Pop() : 0;
    if (result)
        *result = top;
    GSThread::RestoreRegisters(&saved, thread);
    return true;
}

// ---- libraries ----

GSLibrary::GSLibrary(GSMachine* machine, std::string path, std::uint32_t idA, std::uint32_t idB)
    : machine_(machine), path_(std::move(path)), name_(path_), idA_(idA), idB_(idB) {}

void* GSLibrary::operator new(std::size_t size) { return Nimb::GSMachineHeap().Alloc(size); }

void GSLibrary::operator delete(void* p) { Nimb::GSMachineHeap().Free(p); }

// One pass over the whole dispatch table clears every cached pointer into this library before the
// classes delete their functions; GSClass's destructor then resets only the entries of its own
// range.
GSLibrary::~GSLibrary() {
    // Entries of any table that name a function of this library's classes
    // name nothing from now on: one pass for the whole library.
    for (GSDispatchEntry& entry : Dispatch())
        if (entry.function && entry.function->library == this)
            entry.function = nullptr;
    for (GSClass* c : classes_)
        delete c;
    // Each reference leaves the id table before it is deleted, so FromId cannot return a freed
    // record.
    for (GSFunctionReference* r : functionRefs_) {
        FunctionRefs().Remove(r->id);
        delete r;
    }
}

GSClass* GSLibrary::FindClass(const char* name) const {
    if (!name)
        return nullptr;
    const auto found = classesByName_.find(name);
    return found == classesByName_.end() ? nullptr : found->second;
}

// The class's index is its position in this library's list. The map key is a view of the class's
// own stored name, which lives as long as the class.
GSClass* GSLibrary::AddClass(const std::string& name) {
    auto* cls = new GSClass(machine_, this, name, static_cast<int>(classes_.size()));
    classes_.push_back(cls);
    // A later class of the same name hides the earlier one; both stay listed.
    classesByName_.insert_or_assign(std::string_view(cls->Name()), cls);
    return cls;
}

// The reference stays unresolved (cls null) until Link; the returned value is its index.
int GSLibrary::AddClassReference(GSLibrary* library, const std::string& name) {
    classRefs_.push_back({library, name, nullptr});
    return static_cast<int>(classRefs_.size() - 1);
}

// The machine-wide id is assigned at once; function stays 0 until Link.
int GSLibrary::AddFunctionReference(std::int32_t classRef, const std::string& name,
                                    std::int32_t slot) {
    auto* ref = new GSFunctionReference{classRef, name, slot, 0, 0};
    ref->id = FunctionRefs().Add(ref);
    functionRefs_.push_back(ref);
    return static_cast<int>(functionRefs_.size() - 1);
}

int GSLibrary::AddString(const std::string& text) {
    strings_.push_back(text);
    return static_cast<int>(strings_.size() - 1);
}

// Each getter returns null for an index outside its table instead of failing.
const GSClassReference* GSLibrary::GetClassReference(int i) const {
    return i >= 0 && i < static_cast<int>(classRefs_.size()) ? &classRefs_[i] : nullptr;
}

const GSFunctionReference* GSLibrary::GetFunctionReference(int i) const {
    return i >= 0 && i < static_cast<int>(functionRefs_.size()) ? functionRefs_[i] : nullptr;
}

const std::string* GSLibrary::GetString(int i) const {
    return i >= 0 && i < static_cast<int>(strings_.size()) ? &strings_[i] : nullptr;
}

bool GSLibrary::Link() {
    bool ok = true;
    // Every class reference is tried and each missing one is logged before failing, so one run
    // reports all of them.
    for (GSClassReference& ref : classRefs_) {
        ref.cls = ref.library ? ref.library->FindClass(ref.name.c_str()) : nullptr;
        if (!ref.cls) {
            Log("GS Link error: Unable to find class '%s'", ref.name.c_str());
            ok = false;
        }
    }
    if (!ok)
        return false;
    // Function references need the class references resolved, and class links read the resolved
    // function ids for their dispatch entries, so this order is required; here the first failure
    // stops the link.
    for (GSFunctionReference* ref : functionRefs_) {
        const GSClassReference* cref = GetClassReference(ref->classRef);
        // cref->cls cannot be null: the phase above returned unless every class reference
        // resolved.
        const int index = cref ? cref->cls->FindFunctionIndex(ref->name.c_str()) : -1;
        if (index < 0) {
            Log("GS Link error: Unable to link function '%s'", ref->name.c_str());
            return false;
        }
        ref->function = cref->cls->GetFunction(index)->id;
    }
    for (GSClass* c : classes_) {
        std::string why;
        // Classes link in the order they were added; the first failure logs the class and its
        // reason, and leaves later classes unlinked.
        if (!c->Link(&why)) {
            Log("GS Link error: Unable to link '%s'", c->Name().c_str());
            Log("GS Link error: %s", why.c_str());
            return false;
        }
    }
    return true;
}

}  // namespace GSRuntime
