// Decoding and linking a compiled library file.
#include "script/runtime/library_loader.h"

#include <algorithm>
#include <cstring>
#include <string>
#include <string_view>

#include "platform/byte_order.h"
#include "script/runtime/class.h"
#include "script/runtime/fused_code.h"
#include "script/runtime/machine.h"
#include "script/runtime/print_hook.h"
#include "script/runtime/stack.h"
#include "script/runtime/verifier.h"

namespace GSRuntime {

namespace {

constexpr std::uint32_t kMagic = 0xF762575D;
// Frame and instance sizes beyond these can never run on a 1,024-cell stack
// or be addressed by 16-bit member operands.
constexpr std::int32_t kMaxFrameCells = GSStack::kCapacity;
constexpr std::int32_t kMaxInstanceCells = 0x10000;

// Bounded reads from one region of the file. Any read past the region's end
// sets the failure, and every later read fails too.
class Reader {
public:
    Reader(const std::vector<std::uint8_t>& file, std::size_t at, std::size_t end)
        : data_(file.data()), at_(at), end_(end <= file.size() ? end : file.size()) {}

    bool Word(std::int32_t* out) {
        if (!ok_ || end_ - at_ < 4 || at_ > end_)
            return ok_ = false;
        *out = static_cast<std::int32_t>(platform::LoadLE32(data_ + at_));
        at_ += 4;
        return true;
    }
    // count items of size bytes each must fit in what remains.
    bool Fits(std::int64_t count, std::int64_t size) const {
        return ok_ && count >= 0 && at_ <= end_ &&
               count <= static_cast<std::int64_t>(end_ - at_) / size;
    }
    bool Skip(std::size_t n) {
        if (!ok_ || at_ > end_ || end_ - at_ < n)
            return ok_ = false;
        at_ += n;
        return true;
    }
    const std::uint8_t* Here() const { return data_ + at_; }
    std::size_t At() const { return at_; }
    std::size_t End() const { return end_; }
    bool Ok() const { return ok_; }

    // A record {length, kind, ...} starting here: its end must lie inside
    // this region, its length hold at least the two words.
    bool Record(std::int32_t kind, std::size_t* end) {
        const std::size_t start = at_;
        std::int32_t length = 0;
        std::int32_t k = 0;
        if (!Word(&length) || !Word(&k) || k != kind || length < 8 ||
            static_cast<std::size_t>(length) > end_ - start)
            return ok_ = false;
        *end = start + static_cast<std::size_t>(length);
        return true;
    }

private:
    const std::uint8_t* data_;
    std::size_t at_;
    std::size_t end_;
    bool ok_ = true;
};

struct Section {
    std::size_t start = 0;
    std::size_t end = 0;
    std::int32_t count = 0;
};

bool ReadSection(Reader& r, std::int32_t kind, std::int64_t entrySize, Section* s) {
    s->start = r.At();
    if (!r.Record(kind, &s->end) || !r.Word(&s->count))
        return false;
    // Fixed-size entries must fit inside the section's own length.
    return s->count >= 0 &&
           (entrySize == 0 || s->count <= static_cast<std::int64_t>(s->end - r.At()) / entrySize);
}

struct Tables {
    const std::vector<std::uint8_t>& file;
    GSLibrary& library;
    std::int32_t strings;
    std::int32_t classRefs;
    std::int32_t functionRefs;
    std::string refusal;  // why the verifier refused a function's code
    GSCodeVerifier& verifier;
};

// "Class.Name" of a function whose signature reads "$type@Class::Name(...)".
std::string FunctionName(const GSClass& cls, const std::string& signature) {
    const std::size_t colons = signature.find("::");
    const std::size_t from = colons == std::string::npos ? 0 : colons + 2;
    return cls.Name() + "." + signature.substr(from, signature.find('(', from) - from);
}

// The kinds a native's signature "$type@Class::Name(type,...)" names: int,
// float and bool are scalars, every other type a handle; bit i of
// parameters stands for variable i (me is 0). False when a handle
// parameter lies past the bits, or the frame takes another number of
// parameters than the signature names (the native would read its
// arguments from the caller's cells).
bool NativeKinds(const std::string& signature, std::int32_t parameterCells, bool* returnsHandle,
                 std::uint64_t* parameters) {
    auto isHandle = [](std::string_view type) {
        return !type.empty() && type != "void" && type != "int" && type != "float" &&
               type != "bool";
    };
    const std::size_t at = signature.find('@');
    if (signature.rfind('$', 0) == 0 && at != std::string::npos)
        *returnsHandle = isHandle(std::string_view(signature).substr(1, at - 1));
    const std::size_t open = signature.find('(');
    const std::size_t close = signature.rfind(')');
    if (open == std::string::npos || close == std::string::npos || close < open)
        return true;
    std::string_view list = std::string_view(signature).substr(open + 1, close - open - 1);
    int i = 1;
    for (; !list.empty(); ++i) {
        const std::size_t comma = list.find(',');
        if (isHandle(list.substr(0, comma))) {
            if (i >= 64)
                return false;
            *parameters |= std::uint64_t{1} << i;
        }
        list = comma == std::string_view::npos ? std::string_view() : list.substr(comma + 1);
    }
    return i == parameterCells;
}

bool ReadFunction(Tables& t, Reader& list, GSClass& cls) {
    std::size_t end = 0;
    if (!list.Record(9, &end))
        return false;
    Reader r(t.file, list.At(), end);
    std::int32_t w[12];  // signature .. highest temporary
    for (std::int32_t& v : w)
        if (!r.Word(&v))
            return false;
    const std::int32_t signature = w[0];
    const std::int32_t returnType = w[1];
    // w[2], the return class, is not needed at run time.
    const std::int32_t flags = w[3];
    const std::int32_t slot = w[4];
    const std::int32_t advance = w[5];
    const std::int32_t variableBase = w[6];
    const std::int32_t frameRecord = w[7];
    const std::int32_t cellsNeeded = w[8];
    const std::int32_t parameters = w[9];
    const std::int32_t locals = w[10];
    const std::int32_t temporaries = w[11];
    std::int32_t handleCount = 0;
    if (signature < 0 || signature >= t.strings || !r.Word(&handleCount))
        return false;
    // The frame: parameters (me included) and locals below the record, the
    // temporaries after them; every size must agree with the others.
    if (parameters < 1 || parameters > kMaxFrameCells || locals < 0 || locals > kMaxFrameCells ||
        temporaries < 0 || temporaries > kMaxFrameCells || variableBase != 1 - parameters ||
        frameRecord != locals + temporaries + 1 || advance != frameRecord + 3 ||
        cellsNeeded < advance || cellsNeeded > advance + kMaxFrameCells)
        return false;
    const std::int32_t variables = parameters + locals + temporaries;

    GSFunction& f = cls.AddFunction(*t.library.GetString(signature), flags);
    f.returnType = returnType;
    f.dispatchSlot = slot;
    f.advance = advance;
    f.variableBase = variableBase;
    f.frameRecord = frameRecord;
    f.cellsNeeded = cellsNeeded;
    f.parameterCells = parameters;
    if (!r.Fits(handleCount, 4))
        return false;
    for (std::int32_t i = 0; i < handleCount; ++i) {
        std::int32_t cell = 0;
        if (!r.Word(&cell) || cell < 0 || cell >= parameters + locals)
            return false;
        f.handleVariables.push_back(static_cast<std::uint16_t>(cell));
    }
    std::int32_t codeLength = 0;
    if (!r.Word(&codeLength) || !r.Fits(codeLength, 1))
        return false;
    f.code.assign(r.Here(), r.Here() + codeLength);
    const std::size_t padded =
        (r.At() + static_cast<std::size_t>(codeLength) + 3) & ~std::size_t{3};
    if (!r.Skip(padded - r.At()))
        return false;
    std::int32_t marker = 0;
    if (r.End() - r.At() >= 4 && r.Word(&marker) &&
        static_cast<std::uint32_t>(marker) == kLineTableMarker) {
        std::int32_t lines = 0;
        if (!r.Word(&lines) || !r.Fits(lines, 8))
            return false;
        for (std::int32_t i = 0; i < lines; ++i) {
            GSLineEntry e{};
            if (!r.Word(&e.offset) || !r.Word(&e.line))
                return false;
            f.lines.push_back(e);
        }
    }

    // The frame record sits right after the highest temporary's own index,
    // so code that uses that temporary would write over the record: such a
    // frame gets one more cell, and the record moves up with it.
    std::int32_t highest = -1;
    f.returnsHandle = IsHandleTypeCode(returnType);
    // A native is bound by its signature, and its code takes and returns
    // what the signature names, whatever else the record says.
    if ((flags & NF_Native) &&
        !NativeKinds(f.name, parameters, &f.returnsHandle, &f.handleParameters))
        return false;
    // A call checks the handle parameters against what its caller passes,
    // one bit per parameter cell.
    for (std::uint16_t cell : f.handleVariables)
        if (cell < parameters) {
            if (cell >= 64)
                return false;
            f.handleParameters |= std::uint64_t{1} << cell;
        }
    const GSCodeLimits limits{variables + 1,         t.strings,          t.classRefs,
                              cellsNeeded - advance, &f.handleVariables, f.returnsHandle,
                              parameters + locals};
    std::string refusal;
    if (!t.verifier.Verify(f.code.data(), f.code.size(), limits, &highest, &f.returnDepths,
                           &refusal)) {
        t.refusal = refusal + " in " + FunctionName(cls, f.name);
        return false;
    }
    // Code that runs off its end meets an illegal instruction, never the
    // memory after it (the byte is not part of the file's code).
    if (!f.code.empty())
        f.code.push_back(0xFF);
    std::vector<std::uint32_t> nativeCalls;
    f.fused = FuseCode(&f.code, &nativeCalls);
    f.nativeSites.Assign(nativeCalls, f.code.size());
    if (highest == variables) {
        ++f.frameRecord;
        ++f.advance;
        ++f.cellsNeeded;
    }
    // A native pushes its result above its frame, which the compiler sizes
    // with no operand cells: without one, a native called into the stack's
    // last free cells would write past its end.
    if ((flags & NF_Native) && f.cellsNeeded == f.advance)
        ++f.cellsNeeded;
    return list.Skip(end - list.At());
}

bool ReadClass(Tables& t, Reader& section, GSClass** out) {
    std::size_t end = 0;
    if (!section.Record(7, &end))
        return false;
    Reader r(t.file, section.At(), end);
    std::int32_t name = 0;
    std::int32_t flags = 0;
    std::int32_t ancestors = 0;
    if (!r.Word(&name) || name < 0 || name >= t.strings || !r.Word(&flags) || !r.Word(&ancestors) ||
        !r.Fits(ancestors, 12))
        return false;
    GSClass* cls = t.library.AddClass(*t.library.GetString(name));
    *out = cls;
    cls->SetFlags(flags);
    std::vector<GSAncestor> bases;
    for (std::int32_t i = 0; i < ancestors; ++i) {
        GSAncestor a{};
        if (!r.Word(&a.classRef) || !r.Word(&a.offset) || !r.Word(&a.direct) || a.classRef < 0 ||
            a.classRef >= t.classRefs)
            return false;
        bases.push_back(a);
    }

    std::size_t listEnd = 0;
    std::int32_t functions = 0;
    if (!r.Record(8, &listEnd) || !r.Word(&functions) || functions < 0)
        return false;
    Reader list(t.file, r.At(), listEnd);
    for (std::int32_t i = 0; i < functions; ++i)
        if (!ReadFunction(t, list, *cls))
            return false;
    std::size_t membersEnd = 0;
    if (!r.Skip(listEnd - r.At()) || !r.Record(10, &membersEnd) || !r.Skip(membersEnd - r.At()))
        return false;

    Section dispatch;
    if (!ReadSection(r, 11, 8, &dispatch))
        return false;
    std::vector<std::pair<std::int32_t, std::int32_t>> entries;
    for (std::int32_t i = 0; i < dispatch.count; ++i) {
        std::int32_t ref = 0;
        std::int32_t offset = 0;
        if (!r.Word(&ref) || !r.Word(&offset) || ref < 0 || ref >= t.functionRefs)
            return false;
        entries.emplace_back(ref, offset);
    }
    std::size_t layoutEnd = 0;
    std::int32_t size = 0;
    std::int32_t initialisers = 0;
    if (!r.Skip(dispatch.end - r.At()) || !r.Record(12, &layoutEnd) || !r.Word(&size) || size < 2 ||
        size > kMaxInstanceCells || !r.Word(&initialisers) || !r.Fits(initialisers, 12))
        return false;
    // Every view (the own one at 0, one per ancestor part) has its view
    // word and its dispatch word inside the instance.
    auto isView = [size](std::int32_t offset) { return offset >= 0 && offset < size - 1; };
    for (const GSAncestor& a : bases) {
        if (a.offset <= 0 || !isView(a.offset))
            return false;
        cls->AddAncestor(a.classRef, a.offset, a.direct);
    }
    for (const auto& [ref, offset] : entries) {
        if (!isView(offset))
            return false;
        cls->AddDispatchEntry(ref, offset);
    }
    // A function's slot names its entry in this class's dispatch table.
    for (int i = 0; i < cls->GetFunctionCount(); ++i) {
        const std::int32_t slot = cls->GetFunction(i)->dispatchSlot;
        if (slot < -1 || slot >= dispatch.count)
            return false;
    }
    cls->SetMemberCount(size);
    for (std::int32_t i = 0; i < initialisers; ++i) {
        GSInitialiser init{};
        if (!r.Word(&init.kind) || !r.Word(&init.cell) || !r.Word(&init.value) || init.cell < 0 ||
            init.cell >= size || (init.kind != 0 && init.kind != 1))
            return false;
        // A part without functions refers to the end of the dispatch table.
        if (init.kind == 1 && (init.value < 0 || init.value > dispatch.count))
            return false;
        // A view word leads from a view's handle back to the instance header:
        // the only value a layout may put there is the view's own.
        const bool viewWord =
            init.cell == 0 || std::any_of(bases.begin(), bases.end(), [&](const GSAncestor& a) {
                return a.offset == init.cell;
            });
        if (viewWord && (init.kind != 0 || init.value != -init.cell))
            return false;
        cls->AddInitialiser(init.kind, init.cell, init.value);
    }
    std::int32_t references = 0;
    if (!r.Word(&references) || !r.Fits(references, 4))
        return false;
    // Handle cells are released as handles when the instance ends: none may
    // be a cell that the layout fills (view words, dispatch words, values).
    std::vector<bool> filled(static_cast<std::size_t>(size), false);
    filled[0] = filled[1] = true;
    for (const GSAncestor& a : bases)
        filled[a.offset] = filled[a.offset + 1] = true;
    for (const GSInitialiser& init : cls->GetInitialisers())
        filled[init.cell] = true;
    for (std::int32_t i = 0; i < references; ++i) {
        std::int32_t cell = 0;
        if (!r.Word(&cell) || cell < 0 || cell >= size || filled[cell])
            return false;
        cls->AddReferenceMember(cell);
    }
    return r.Skip(layoutEnd - r.At()) && section.Skip(end - section.At());
}

}  // namespace

int LoadLibraryFile(GSMachine& machine, GSLibrary& library, const std::vector<std::uint8_t>& file) {
    Reader r(file, 0, file.size());
    std::int32_t w[6];
    for (std::int32_t& v : w)
        if (!r.Word(&v))
            return kLoadMalformed;
    if (static_cast<std::uint32_t>(w[1]) != kMagic || !r.Fits(w[5], 1))
        return kLoadMalformed;
    const char* name = reinterpret_cast<const char*>(r.Here());
    library.SetName(std::string(name, strnlen(name, static_cast<std::size_t>(w[5]))));
    if (!r.Skip(static_cast<std::size_t>(w[5])))
        return kLoadMalformed;

    Section deps;
    Section strings;
    Section classRefs;
    Section functionRefs;
    Section classes;
    if (!ReadSection(r, 2, 8, &deps))
        return kLoadMalformed;
    const std::size_t depEntries = r.At();
    if (!r.Skip(deps.end - r.At()) || !ReadSection(r, 3, 4, &strings))
        return kLoadMalformed;
    const std::size_t offsets = r.At();
    const std::size_t area = offsets + 4 * static_cast<std::size_t>(strings.count);
    for (std::int32_t i = 0; i < strings.count; ++i) {
        const std::uint32_t offset = platform::LoadLE32(file.data() + offsets + 4 * i);
        if (offset >= strings.end - area)
            return kLoadMalformed;
        const char* text = reinterpret_cast<const char*>(file.data() + area + offset);
        const std::size_t room = strings.end - area - offset;
        const std::size_t length = strnlen(text, room);
        if (length == room)
            return kLoadMalformed;  // no terminator inside the section
        library.AddString(std::string(text, length));
    }
    if (!r.Skip(strings.end - r.At()) || !ReadSection(r, 4, 8, &classRefs))
        return kLoadMalformed;
    const std::size_t classRefEntries = r.At();
    if (!r.Skip(classRefs.end - r.At()) || !ReadSection(r, 5, 12, &functionRefs))
        return kLoadMalformed;
    const std::size_t functionRefEntries = r.At();
    if (!r.Skip(functionRefs.end - r.At()) || !ReadSection(r, 6, 8, &classes))
        return kLoadMalformed;

    auto word = [&file](std::size_t at) {
        return static_cast<std::int32_t>(platform::LoadLE32(file.data() + at));
    };
    for (std::int32_t i = 0; i < classRefs.count; ++i) {
        const std::int32_t dep = word(classRefEntries + 8 * i);
        const std::int32_t text = word(classRefEntries + 8 * i + 4);
        if (dep < 0 || dep >= deps.count || text < 0 || text >= strings.count)
            return kLoadMalformed;
    }
    for (std::int32_t i = 0; i < functionRefs.count; ++i) {
        const std::int32_t ref = word(functionRefEntries + 12 * i);
        const std::int32_t text = word(functionRefEntries + 12 * i + 4);
        if (ref < 0 || ref >= classRefs.count || text < 0 || text >= strings.count)
            return kLoadMalformed;
    }

    // Kept for the thread's later loads: writing fresh memory costs the
    // verifier more than its checks.
    static thread_local GSCodeVerifier verifier;
    Tables t{file, library, strings.count, classRefs.count, functionRefs.count, {}, verifier};
    Reader section(file, r.At(), classes.end);
    for (std::int32_t i = 0; i < classes.count; ++i) {
        GSClass* cls = nullptr;
        if (!ReadClass(t, section, &cls)) {
            if (cls)
                ScriptPrint("GS Link error: Unable to initialise class '%s'", cls->Name().c_str());
            if (!t.refusal.empty())
                ScriptPrint("GS Verify error: %s", t.refusal.c_str());
            return kLoadMalformed;
        }
    }

    // A base of this library is known now: its part's dispatch entries must
    // lie inside the derived class's own table.
    for (int c = 0; c < library.GetClassCount(); ++c) {
        const GSClass* cls = library.GetClass(c);
        for (int a = 0; a < cls->GetAncestorCount(); ++a) {
            const std::int32_t ref = cls->GetAncestor(a).classRef;
            if (word(classRefEntries + 8 * static_cast<std::size_t>(ref)) != 0)
                continue;
            const GSClass* base = library.FindClass(
                library.GetString(word(classRefEntries + 8 * static_cast<std::size_t>(ref) + 4))
                    ->c_str());
            if (base && !cls->PartFitsDispatch(a, *base)) {
                ScriptPrint("GS Link error: Unable to initialise class '%s'", cls->Name().c_str());
                ScriptPrint(
                    "GS Verify error: the dispatch entries of base '%s' run past the table "
                    "of '%s'",
                    base->Name().c_str(), cls->Name().c_str());
                return kLoadMalformed;
            }
        }
    }

    // Entry 0 is the library itself, which its link entry already holds.
    for (std::int32_t i = 0; i < deps.count; ++i) {
        GSLibrary* dep =
            machine.GetLibrary(platform::LoadLE32(file.data() + depEntries + 8 * i),
                               platform::LoadLE32(file.data() + depEntries + 8 * i + 4));
        if (!dep)
            return kLoadDependencyMissing;
        library.AddDependency(dep);
    }
    for (std::int32_t i = 0; i < classRefs.count; ++i)
        library.AddClassReference(library.GetDependency(word(classRefEntries + 8 * i)),
                                  *library.GetString(word(classRefEntries + 8 * i + 4)));
    for (std::int32_t i = 0; i < functionRefs.count; ++i)
        library.AddFunctionReference(word(functionRefEntries + 12 * i),
                                     *library.GetString(word(functionRefEntries + 12 * i + 4)),
                                     word(functionRefEntries + 12 * i + 8));
    return library.Link() ? 0 : kLoadLinkFailed;
}

}  // namespace GSRuntime
