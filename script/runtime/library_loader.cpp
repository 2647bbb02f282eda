// Decoding and linking a compiled library file.
#include "script/runtime/library_loader.h"

#include <algorithm>
#include <cstdarg>
#include <cstdio>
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

// The first reason a load fails becomes its log line: the table, the entry
// and what is wrong with it. False, so that a refusal reads
// "return Refuse(...)".
[[gnu::format(printf, 2, 3)]] bool Refuse(std::string* why, const char* format, ...) {
    if (!why->empty())
        return false;
    char text[512];
    va_list args;
    va_start(args, format);
    std::vsnprintf(text, sizeof text, format, args);
    va_end(args);
    *why = std::string("GS Load error: ") + text;
    return false;
}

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

    // A record {length, kind, ...} named what, starting here: its end must
    // lie inside this region, its length hold at least the two words.
    bool Record(std::int32_t kind, std::size_t* end, const std::string& what, std::string* why) {
        const std::size_t start = at_;
        std::int32_t length = 0;
        std::int32_t k = 0;
        if (!Word(&length) || !Word(&k))
            return Refuse(why, "%s cut short at byte 0x%zx, before its length and kind",
                          what.c_str(), start);
        if (k != kind) {
            ok_ = false;
            return Refuse(why, "%s has kind %d at byte 0x%zx where %d belongs", what.c_str(), k,
                          start, kind);
        }
        if (length < 8 || static_cast<std::size_t>(length) > end_ - start) {
            ok_ = false;
            return Refuse(why, "%s has length %d at byte 0x%zx, outside 8..%zu", what.c_str(),
                          length, start, end_ - start);
        }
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

bool ReadSection(Reader& r, std::int32_t kind, std::int64_t entrySize, const char* what, Section* s,
                 std::string* why) {
    s->start = r.At();
    if (!r.Record(kind, &s->end, what, why))
        return false;
    // The count is the section's own third word: a shorter section would
    // let its entries start past its end.
    if (s->end - r.At() < 4 || !r.Word(&s->count))
        return Refuse(why, "%s has length %zu, which leaves no room for its count", what,
                      s->end - s->start);
    // Fixed-size entries must fit inside the section's own length.
    if (s->count < 0 ||
        (entrySize != 0 && s->count > static_cast<std::int64_t>(s->end - r.At()) / entrySize))
        return Refuse(why, "%s count %d does not fit its length of %zu bytes", what, s->count,
                      s->end - s->start);
    return true;
}

struct ClassRef {
    std::int32_t dependency;
    std::int32_t text;
};

struct FunctionRef {
    std::int32_t classRef;
    std::int32_t text;
};

// A call through a dispatch slot whose object's class the verifier found
// in the code of function, a function of cls.
struct ClassCallSite {
    const GSClass* cls;
    const GSFunction* function;
    GSClassCall call;
};

struct Tables {
    const std::vector<std::uint8_t>& file;
    GSLibrary& library;
    std::int32_t strings;
    std::vector<ClassRef> classRefs;
    std::vector<FunctionRef> functionRefs;
    GSCodeVerifier& verifier;
    std::string why;  // the first reason the load fails, as its log line
    std::vector<ClassCallSite> classCalls;

    const std::string& Text(std::int32_t i) const { return *library.GetString(i); }
    std::int32_t ClassRefCount() const { return static_cast<std::int32_t>(classRefs.size()); }
    std::int32_t FunctionRefCount() const { return static_cast<std::int32_t>(functionRefs.size()); }
    const ClassRef& ClassAt(std::int32_t ref) const {
        return classRefs[static_cast<std::size_t>(ref)];
    }
    // Whether two class references name one class: the same dependency and
    // the same name.
    bool SameClass(std::int32_t a, std::int32_t b) const {
        return ClassAt(a).dependency == ClassAt(b).dependency &&
               Text(ClassAt(a).text) == Text(ClassAt(b).text);
    }
    // Whether a class reference names cls, a class of this library.
    bool NamesOwnClass(std::int32_t ref, const GSClass& cls) const {
        return ClassAt(ref).dependency == 0 && Text(ClassAt(ref).text) == cls.Name();
    }
    const std::string& Signature(std::int32_t functionRef) const {
        return Text(functionRefs[static_cast<std::size_t>(functionRef)].text);
    }
};

// "Class.Name" of a function whose signature reads "$type@Class::Name(...)".
std::string FunctionName(const GSClass& cls, const std::string& signature) {
    const std::size_t colons = signature.find("::");
    const std::size_t from = colons == std::string::npos ? 0 : colons + 2;
    return cls.Name() + "." + signature.substr(from, signature.find('(', from) - from);
}

// Whether a call's slot lies inside the table of receiver, the class of the
// call's object: past it, the slot would count into the entries of the
// class linked next, and run their functions on views this object lacks.
// The tables of receiver's derived classes extend its own from where the
// part's dispatch word points, so the same slot holds for them.
bool SlotFitsReceiver(const ClassCallSite& c, const GSClass& receiver, std::string* why) {
    if (c.call.slot < receiver.GetDispatchCount())
        return true;
    return Refuse(why,
                  "function %s: call at offset 0x%x takes dispatch slot %u outside the %d "
                  "entries of class '%s'",
                  FunctionName(*c.cls, c.function->name).c_str(),
                  static_cast<unsigned>(c.call.offset), static_cast<unsigned>(c.call.slot),
                  receiver.GetDispatchCount(), receiver.Name().c_str());
}

// Whether two signatures "$type@Class::Name(types)" name one method: the
// same result, name and parameters, whichever class declares it. An
// override has the form of the function it overrides, so that a call
// through either passes and takes the same cells.
bool SameMethod(const std::string& a, const std::string& b) {
    const std::size_t atA = a.find('@');
    const std::size_t atB = b.find('@');
    return atA != std::string::npos && atB != std::string::npos &&
           a.compare(0, atA, b, 0, atB) == 0 && GSClass::MatchMethodName(a.c_str(), b.c_str());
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

bool ReadFunction(Tables& t, Reader& list, GSClass& cls, int index) {
    std::string* why = &t.why;
    const std::string record =
        "function record " + std::to_string(index) + " of class '" + cls.Name() + "'";
    std::size_t end = 0;
    if (!list.Record(9, &end, record, why))
        return false;
    Reader r(t.file, list.At(), end);
    std::int32_t w[12];  // signature .. highest temporary
    for (std::int32_t& v : w)
        if (!r.Word(&v))
            return Refuse(why, "%s cut short before its frame sizes", record.c_str());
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
    if (signature < 0 || signature >= t.strings)
        return Refuse(why, "%s names signature text %d outside the %d strings", record.c_str(),
                      signature, t.strings);
    const std::string name = FunctionName(cls, t.Text(signature));
    std::int32_t handleCount = 0;
    if (!r.Word(&handleCount))
        return Refuse(why, "%s cut short before its handle cells", record.c_str());
    // The frame: parameters (me included) and locals below the record, the
    // temporaries after them; every size must agree with the others (sums
    // of any two words fit in 64 bits).
    const std::int64_t p = parameters;
    const struct {
        bool bad;
        const char* what;
        std::int32_t value;
    } frame[] = {
        {parameters < 1 || parameters > kMaxFrameCells, "parameter cells", parameters},
        {locals < 0 || locals > kMaxFrameCells, "local cells", locals},
        {temporaries < 0 || temporaries > kMaxFrameCells, "highest temporary", temporaries},
        {variableBase != 1 - p, "variable base offset", variableBase},
        {frameRecord != std::int64_t{locals} + temporaries + 1, "frame record offset", frameRecord},
        {advance != std::int64_t{frameRecord} + 3, "top advance", advance},
        {cellsNeeded < advance || cellsNeeded > std::int64_t{advance} + kMaxFrameCells,
         "cells needed", cellsNeeded},
    };
    for (const auto& check : frame)
        if (check.bad)
            return Refuse(why, "frame of %s: %s %d does not fit its other sizes", name.c_str(),
                          check.what, check.value);
    const std::int32_t variables = parameters + locals + temporaries;

    GSFunction& f = cls.AddFunction(t.Text(signature), flags);
    f.returnType = returnType;
    f.dispatchSlot = slot;
    f.advance = advance;
    f.variableBase = variableBase;
    f.frameRecord = frameRecord;
    f.cellsNeeded = cellsNeeded;
    f.parameterCells = parameters;
    if (!r.Fits(handleCount, 4))
        return Refuse(why, "handle cells of %s: count %d does not fit its record", name.c_str(),
                      handleCount);
    for (std::int32_t i = 0; i < handleCount; ++i) {
        std::int32_t cell = 0;
        if (!r.Word(&cell) || cell < 0 || cell >= parameters + locals)
            return Refuse(why,
                          "handle cell %d of %s: variable %d outside its %d parameters and locals",
                          i, name.c_str(), cell, parameters + locals);
        f.handleVariables.push_back(static_cast<std::uint16_t>(cell));
    }
    std::int32_t codeLength = 0;
    if (!r.Word(&codeLength) || !r.Fits(codeLength, 1))
        return Refuse(why, "code of %s: length %d does not fit its record", name.c_str(),
                      codeLength);
    f.code.assign(r.Here(), r.Here() + codeLength);
    const std::size_t padded =
        (r.At() + static_cast<std::size_t>(codeLength) + 3) & ~std::size_t{3};
    if (!r.Skip(padded - r.At()))
        return Refuse(why, "code of %s: its padding runs past its record", name.c_str());
    std::int32_t marker = 0;
    if (r.End() - r.At() >= 4 && r.Word(&marker) &&
        static_cast<std::uint32_t>(marker) == kLineTableMarker) {
        std::int32_t lines = 0;
        if (!r.Word(&lines) || !r.Fits(lines, 8))
            return Refuse(why, "line table of %s: count %d does not fit its record", name.c_str(),
                          lines);
        for (std::int32_t i = 0; i < lines; ++i) {
            GSLineEntry e{};
            if (!r.Word(&e.offset) || !r.Word(&e.line))
                return Refuse(why, "line table of %s cut short at entry %d", name.c_str(), i);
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
        return Refuse(why, "native %s: its signature names other parameters than its %d cells",
                      name.c_str(), parameters);
    // A call checks the handle parameters against what its caller passes,
    // one bit per parameter cell.
    for (std::uint16_t cell : f.handleVariables)
        if (cell < parameters) {
            if (cell >= 64)
                return Refuse(why,
                              "handle cells of %s: parameter %d lies past the 64 a call checks",
                              name.c_str(), cell);
            f.handleParameters |= std::uint64_t{1} << cell;
        }
    const GSCodeLimits limits{variables + 1,         t.strings,          t.ClassRefCount(),
                              cellsNeeded - advance, &f.handleVariables, f.returnsHandle,
                              parameters + locals};
    std::string refusal;
    if (!t.verifier.Verify(f.code.data(), f.code.size(), limits, &highest, &f.returnDepths,
                           &refusal)) {
        if (t.why.empty())
            t.why = "GS Verify error: " + refusal + " in " + name;
        return false;
    }
    for (const GSClassCall& call : t.verifier.ClassCalls())
        t.classCalls.push_back({&cls, &f, call});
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
    if (!list.Skip(end - list.At()))
        return Refuse(why, "%s runs past its function list", record.c_str());
    return true;
}

bool ReadClass(Tables& t, Reader& section, int index, GSClass** out) {
    std::string* why = &t.why;
    const std::string record = "class record " + std::to_string(index);
    std::size_t end = 0;
    if (!section.Record(7, &end, record, why))
        return false;
    Reader r(t.file, section.At(), end);
    std::int32_t name = 0;
    std::int32_t flags = 0;
    std::int32_t ancestors = 0;
    if (!r.Word(&name) || !r.Word(&flags) || !r.Word(&ancestors))
        return Refuse(why, "%s cut short before its ancestors", record.c_str());
    if (name < 0 || name >= t.strings)
        return Refuse(why, "%s names text %d outside the %d strings", record.c_str(), name,
                      t.strings);
    const std::string& className = t.Text(name);
    if (!r.Fits(ancestors, 12))
        return Refuse(why, "class '%s': %d ancestors do not fit its record", className.c_str(),
                      ancestors);
    GSClass* cls = t.library.AddClass(className);
    *out = cls;
    cls->SetFlags(flags);
    std::vector<GSAncestor> bases;
    for (std::int32_t i = 0; i < ancestors; ++i) {
        GSAncestor a{};
        if (!r.Word(&a.classRef) || !r.Word(&a.offset) || !r.Word(&a.direct))
            return Refuse(why, "ancestor %d of class '%s' cut short", i, className.c_str());
        if (a.classRef < 0 || a.classRef >= t.ClassRefCount())
            return Refuse(why,
                          "ancestor %d of class '%s' names class reference %d outside the %d "
                          "class references",
                          i, className.c_str(), a.classRef, t.ClassRefCount());
        if (t.NamesOwnClass(a.classRef, *cls))
            return Refuse(why, "ancestor %d of class '%s' names the class itself", i,
                          className.c_str());
        bases.push_back(a);
    }

    std::size_t listEnd = 0;
    std::int32_t functions = 0;
    const std::string functionList = "function list of class '" + className + "'";
    if (!r.Record(8, &listEnd, functionList, why))
        return false;
    if (!r.Word(&functions) || functions < 0)
        return Refuse(why, "%s has no count or the negative count %d", functionList.c_str(),
                      functions);
    Reader list(t.file, r.At(), listEnd);
    const std::size_t firstCall = t.classCalls.size();
    for (std::int32_t i = 0; i < functions; ++i)
        if (!ReadFunction(t, list, *cls, i))
            return false;
    std::size_t membersEnd = 0;
    if (!r.Skip(listEnd - r.At()))
        return Refuse(why, "%s: its count runs past its length", functionList.c_str());
    if (!r.Record(10, &membersEnd, "member list of class '" + className + "'", why))
        return false;
    if (!r.Skip(membersEnd - r.At()))
        return Refuse(why, "member list of class '%s' runs past its class record",
                      className.c_str());

    Section dispatch;
    const std::string table = "dispatch table of class '" + className + "'";
    if (!ReadSection(r, 11, 8, table.c_str(), &dispatch, why))
        return false;
    std::vector<std::pair<std::int32_t, std::int32_t>> entries;
    for (std::int32_t i = 0; i < dispatch.count; ++i) {
        std::int32_t ref = 0;
        std::int32_t offset = 0;
        if (!r.Word(&ref) || !r.Word(&offset))
            return Refuse(why, "%s cut short at entry %d", table.c_str(), i);
        if (ref < 0 || ref >= t.FunctionRefCount())
            return Refuse(why,
                          "dispatch entry %d of class '%s' names function reference %d outside "
                          "the %d function references",
                          i, className.c_str(), ref, t.FunctionRefCount());
        entries.emplace_back(ref, offset);
    }
    std::size_t layoutEnd = 0;
    std::int32_t size = 0;
    std::int32_t initialisers = 0;
    const std::string layout = "instance layout of class '" + className + "'";
    if (!r.Skip(dispatch.end - r.At()))
        return Refuse(why, "%s runs past its length", table.c_str());
    if (!r.Record(12, &layoutEnd, layout, why))
        return false;
    if (!r.Word(&size) || !r.Word(&initialisers))
        return Refuse(why, "%s cut short before its initialisers", layout.c_str());
    if (size < 2 || size > kMaxInstanceCells)
        return Refuse(why, "%s: size %d outside 2..%d cells", layout.c_str(), size,
                      kMaxInstanceCells);
    if (!r.Fits(initialisers, 12))
        return Refuse(why, "%s: %d initialisers do not fit it", layout.c_str(), initialisers);
    // Every view (the own one at 0, one per ancestor part) has its view
    // word and its dispatch word inside the instance.
    auto isView = [size](std::int32_t offset) { return offset >= 0 && offset < size - 1; };
    for (std::size_t i = 0; i < bases.size(); ++i) {
        const GSAncestor& a = bases[i];
        if (a.offset <= 0 || !isView(a.offset))
            return Refuse(why, "ancestor %zu of class '%s': view offset %d outside 1..%d", i,
                          className.c_str(), a.offset, size - 2);
        if (const int other = cls->FindAncestorAt(a.offset); other >= 0)
            return Refuse(why, "ancestor %zu of class '%s': view offset %d is ancestor %d's", i,
                          className.c_str(), a.offset, other);
        cls->AddAncestor(a.classRef, a.offset, a.direct);
    }
    // A call runs an entry's function on the view at the entry's offset:
    // that view must be one of the function's own class, or the function
    // would take another part's cells, or no part at all, for its members
    // and view word.
    for (std::size_t i = 0; i < entries.size(); ++i) {
        const std::int32_t ref = entries[i].first;
        const std::int32_t offset = entries[i].second;
        const std::int32_t owner = t.functionRefs[static_cast<std::size_t>(ref)].classRef;
        const int part = cls->FindAncestorAt(offset);
        const bool fits = offset == 0
                              ? t.NamesOwnClass(owner, *cls)
                              : part >= 0 && t.SameClass(cls->GetAncestor(part).classRef, owner);
        if (!fits)
            return Refuse(why,
                          "dispatch entry %zu of class '%s': view offset %d is no view of class "
                          "'%s', which declares '%s'",
                          i, className.c_str(), offset, t.Text(t.ClassAt(owner).text).c_str(),
                          t.Signature(ref).c_str());
        cls->AddDispatchEntry(ref, offset);
    }
    // A function's slot names its entry in this class's dispatch table,
    // which names that function or an override of it.
    for (int i = 0; i < cls->GetFunctionCount(); ++i) {
        const GSFunction* f = cls->GetFunction(i);
        const std::int32_t slot = f->dispatchSlot;
        if (slot < -1 || slot >= dispatch.count)
            return Refuse(why, "function %s: dispatch slot %d outside the %d entries of its class",
                          FunctionName(*cls, f->name).c_str(), slot, dispatch.count);
        if (slot >= 0 && !(f->flags & NF_ClassInit) &&
            !SameMethod(t.Signature(entries[static_cast<std::size_t>(slot)].first), f->name))
            return Refuse(why, "function %s: dispatch entry %d names another function, '%s'",
                          FunctionName(*cls, f->name).c_str(), slot,
                          t.Signature(entries[static_cast<std::size_t>(slot)].first).c_str());
    }
    // A call on `me` counts its slot from this class's table.
    for (std::size_t i = firstCall; i < t.classCalls.size(); ++i)
        if (t.classCalls[i].call.classRef < 0 && !SlotFitsReceiver(t.classCalls[i], *cls, why))
            return false;
    cls->SetMemberCount(size);
    auto isViewWord = [&cls](std::int32_t cell) {
        return cell == 0 || cls->FindAncestorAt(cell) >= 0;
    };
    // Cells that an initialiser points at dispatch entries.
    std::vector<bool> dispatchSet(static_cast<std::size_t>(size), false);
    for (std::int32_t i = 0; i < initialisers; ++i) {
        GSInitialiser init{};
        if (!r.Word(&init.kind) || !r.Word(&init.cell) || !r.Word(&init.value))
            return Refuse(why, "initialiser %d of class '%s' cut short", i, className.c_str());
        if (init.cell < 0 || init.cell >= size)
            return Refuse(why, "initialiser %d of class '%s': cell %d outside the %d cells", i,
                          className.c_str(), init.cell, size);
        if (init.kind != 0 && init.kind != 1)
            return Refuse(why, "initialiser %d of class '%s': kind %d is neither 0 nor 1", i,
                          className.c_str(), init.kind);
        // A part without functions refers to the end of the dispatch table.
        if (init.kind == 1 && (init.value < 0 || init.value > dispatch.count))
            return Refuse(why,
                          "initialiser %d of class '%s': dispatch entry %d outside the %d "
                          "entries",
                          i, className.c_str(), init.value, dispatch.count);
        // A view word leads from a view's handle back to the instance header:
        // the only value a layout may put there is the view's own.
        if (isViewWord(init.cell) && (init.kind != 0 || init.value != -init.cell))
            return Refuse(why,
                          "initialiser %d of class '%s': view word at cell %d set to kind %d "
                          "value %d",
                          i, className.c_str(), init.cell, init.kind, init.value);
        // A dispatch word is where a call through its view finds the view's
        // entries: it may name an entry of this table, never hold a value.
        if (init.kind == 0 && init.cell > 0 && isViewWord(init.cell - 1))
            return Refuse(why,
                          "initialiser %d of class '%s': dispatch word at cell %d set to the "
                          "value %d",
                          i, className.c_str(), init.cell, init.value);
        if (init.kind == 1)
            dispatchSet[static_cast<std::size_t>(init.cell)] = true;
        cls->AddInitialiser(init.kind, init.cell, init.value);
    }
    for (int i = -1; i < cls->GetAncestorCount(); ++i) {
        const std::int32_t view = i < 0 ? 0 : cls->GetAncestor(i).offset;
        if (!dispatchSet[static_cast<std::size_t>(view) + 1])
            return Refuse(why, "%s: no initialiser gives the view at cell %d its dispatch entries",
                          layout.c_str(), view);
    }
    std::int32_t references = 0;
    if (!r.Word(&references) || !r.Fits(references, 4))
        return Refuse(why, "%s: %d handle cells do not fit it", layout.c_str(), references);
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
        if (!r.Word(&cell))
            return Refuse(why, "%s cut short at handle cell %d", layout.c_str(), i);
        if (cell < 0 || cell >= size || filled[cell])
            return Refuse(why,
                          "handle cell %d of class '%s': cell %d is outside the %d cells or one "
                          "the layout fills",
                          i, className.c_str(), cell, size);
        cls->AddReferenceMember(cell);
    }
    if (!r.Skip(layoutEnd - r.At()))
        return Refuse(why, "%s runs past its length", layout.c_str());
    if (!section.Skip(end - section.At()))
        return Refuse(why, "%s runs past its class table", record.c_str());
    return true;
}

// Whether the base's part in cls, whose dispatch word points at entry
// first of cls's table, finds at each of the base's slots the function it
// has there or an override of it.
bool PartMatchesBase(const Tables& t, const GSClass& cls, const GSClass& base, std::int32_t first,
                     std::string* why) {
    for (int i = 0; i < base.GetFunctionCount(); ++i) {
        const GSFunction* f = base.GetFunction(i);
        if (f->dispatchSlot < 0 || (f->flags & NF_ClassInit))
            continue;
        const std::int32_t entry = first + f->dispatchSlot;
        const std::int32_t ref = cls.GetDispatchRef(entry);
        if (ref < 0 || !SameMethod(t.Signature(ref), f->name))
            return Refuse(why,
                          "dispatch entry %d of class '%s': base '%s' expects '%s' there, not "
                          "'%s'",
                          entry, cls.Name().c_str(), base.Name().c_str(), f->name.c_str(),
                          ref < 0 ? "" : t.Signature(ref).c_str());
    }
    return true;
}

// Whether the parts of base's own ancestors lie in cls where base has them,
// counted from base's part (ancestor a of cls): a call of an inherited
// function finds its base's view from the caller's that way.
bool PartHoldsBaseParts(const Tables& t, const GSClass& cls, int a, const GSClass& base,
                        std::string* why) {
    const std::int64_t part = cls.GetAncestor(a).offset;
    for (int j = 0; j < base.GetAncestorCount(); ++j) {
        const GSAncestor& inner = base.GetAncestor(j);
        const int k = cls.FindAncestorAt(part + inner.offset);
        if (k < 0 || !t.SameClass(cls.GetAncestor(k).classRef, inner.classRef))
            return Refuse(why,
                          "ancestor %d of class '%s': its base '%s' has '%s' at cell %d of its "
                          "part, which the class lacks at cell %lld",
                          a, cls.Name().c_str(), base.Name().c_str(),
                          t.Text(t.ClassAt(inner.classRef).text).c_str(), inner.offset,
                          static_cast<long long>(part + inner.offset));
    }
    return true;
}

}  // namespace

int LoadLibraryFile(GSMachine& machine, GSLibrary& library, const std::vector<std::uint8_t>& file) {
    std::string why;
    Reader r(file, 0, file.size());
    // Every refusal of the file's form says why before its result.
    auto malformed = [&why, &r] {
        if (why.empty())
            Refuse(&why, "the file is cut short at byte 0x%zx", r.At());
        ScriptPrint("%s", why.c_str());
        return kLoadMalformed;
    };
    std::int32_t w[6];
    for (std::int32_t& v : w)
        if (!r.Word(&v)) {
            Refuse(&why, "header cut short: the file has %zu bytes", file.size());
            return malformed();
        }
    if (static_cast<std::uint32_t>(w[1]) != kMagic) {
        Refuse(&why, "header: magic 0x%08X where 0x%08X belongs", static_cast<std::uint32_t>(w[1]),
               kMagic);
        return malformed();
    }
    if (!r.Fits(w[5], 1)) {
        Refuse(&why, "header: name length %d runs past the end of the file at byte %zu", w[5],
               file.size());
        return malformed();
    }
    const char* name = reinterpret_cast<const char*>(r.Here());
    library.SetName(std::string(name, strnlen(name, static_cast<std::size_t>(w[5]))));
    if (!r.Skip(static_cast<std::size_t>(w[5])))
        return malformed();

    Section deps;
    Section strings;
    Section classRefs;
    Section functionRefs;
    Section classes;
    if (!ReadSection(r, 2, 8, "dependency table", &deps, &why))
        return malformed();
    const std::size_t depEntries = r.At();
    if (!r.Skip(deps.end - r.At()) || !ReadSection(r, 3, 4, "string table", &strings, &why))
        return malformed();
    const std::size_t offsets = r.At();
    const std::size_t area = offsets + 4 * static_cast<std::size_t>(strings.count);
    for (std::int32_t i = 0; i < strings.count; ++i) {
        const std::uint32_t offset = platform::LoadLE32(file.data() + offsets + 4 * i);
        if (offset >= strings.end - area) {
            Refuse(&why,
                   "string table: text %d at offset %u lies outside its text area of %zu bytes", i,
                   offset, strings.end - area);
            return malformed();
        }
        const char* text = reinterpret_cast<const char*>(file.data() + area + offset);
        const std::size_t room = strings.end - area - offset;
        const std::size_t length = strnlen(text, room);
        if (length == room) {
            Refuse(&why, "string table: text %d at offset %u has no terminator inside the table", i,
                   offset);
            return malformed();
        }
        library.AddString(std::string(text, length));
    }
    if (!r.Skip(strings.end - r.At()) ||
        !ReadSection(r, 4, 8, "class reference table", &classRefs, &why))
        return malformed();
    const std::size_t classRefEntries = r.At();
    if (!r.Skip(classRefs.end - r.At()) ||
        !ReadSection(r, 5, 12, "function reference table", &functionRefs, &why))
        return malformed();
    const std::size_t functionRefEntries = r.At();
    if (!r.Skip(functionRefs.end - r.At()) || !ReadSection(r, 6, 8, "class table", &classes, &why))
        return malformed();

    auto word = [&file](std::size_t at) {
        return static_cast<std::int32_t>(platform::LoadLE32(file.data() + at));
    };
    // Kept for the thread's later loads: writing fresh memory costs the
    // verifier more than its checks.
    static thread_local GSCodeVerifier verifier;
    Tables t{file, library, strings.count, {}, {}, verifier, {}, {}};
    for (std::int32_t i = 0; i < classRefs.count; ++i) {
        const ClassRef ref{word(classRefEntries + 8 * i), word(classRefEntries + 8 * i + 4)};
        if (ref.dependency < 0 || ref.dependency >= deps.count) {
            Refuse(&why, "class reference %d names dependency %d outside the %d dependencies", i,
                   ref.dependency, deps.count);
            return malformed();
        }
        if (ref.text < 0 || ref.text >= strings.count) {
            Refuse(&why, "class reference %d names text %d outside the %d strings", i, ref.text,
                   strings.count);
            return malformed();
        }
        t.classRefs.push_back(ref);
    }
    for (std::int32_t i = 0; i < functionRefs.count; ++i) {
        const FunctionRef ref{word(functionRefEntries + 12 * i),
                              word(functionRefEntries + 12 * i + 4)};
        if (ref.classRef < 0 || ref.classRef >= classRefs.count) {
            Refuse(&why,
                   "function reference %d names class reference %d outside the %d class "
                   "references",
                   i, ref.classRef, classRefs.count);
            return malformed();
        }
        if (ref.text < 0 || ref.text >= strings.count) {
            Refuse(&why, "function reference %d names text %d outside the %d strings", i, ref.text,
                   strings.count);
            return malformed();
        }
        t.functionRefs.push_back(ref);
    }

    Reader section(file, r.At(), classes.end);
    for (std::int32_t i = 0; i < classes.count; ++i) {
        GSClass* cls = nullptr;
        if (!ReadClass(t, section, i, &cls)) {
            if (cls)
                ScriptPrint("GS Link error: Unable to initialise class '%s'", cls->Name().c_str());
            if (t.why.empty())
                Refuse(&t.why, "class record %d refused", i);
            why = t.why;
            return malformed();
        }
    }

    // A base of this library is known now: its part's dispatch entries must
    // lie inside the derived class's own table and name the base's
    // functions or their overrides.
    for (int c = 0; c < library.GetClassCount(); ++c) {
        const GSClass* cls = library.GetClass(c);
        for (int a = 0; a < cls->GetAncestorCount(); ++a) {
            const ClassRef& ref = t.ClassAt(cls->GetAncestor(a).classRef);
            if (ref.dependency != 0)
                continue;
            const GSClass* base = library.FindClass(t.Text(ref.text).c_str());
            if (!base)
                continue;
            if (!cls->PartFitsDispatch(a, *base)) {
                ScriptPrint("GS Link error: Unable to initialise class '%s'", cls->Name().c_str());
                ScriptPrint(
                    "GS Verify error: the dispatch entries of base '%s' run past the table "
                    "of '%s'",
                    base->Name().c_str(), cls->Name().c_str());
                return kLoadMalformed;
            }
            if (!PartMatchesBase(t, *cls, *base, cls->PartDispatch(a), &why) ||
                !PartHoldsBaseParts(t, *cls, a, *base, &why)) {
                ScriptPrint("GS Link error: Unable to initialise class '%s'", cls->Name().c_str());
                return malformed();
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
    // A call on an object of a named class counts its slot from that class's
    // table, which the library that declares it holds by now; a class no
    // library declares fails the link. Each reference is looked up once,
    // however many calls name it.
    std::vector<const GSClass*> named;
    named.reserve(t.classRefs.size());
    for (const ClassRef& ref : t.classRefs)
        named.push_back(library.GetDependency(ref.dependency)->FindClass(t.Text(ref.text).c_str()));
    for (const ClassCallSite& c : t.classCalls) {
        if (c.call.classRef < 0)
            continue;
        const GSClass* receiver = named[static_cast<std::size_t>(c.call.classRef)];
        if (receiver && !SlotFitsReceiver(c, *receiver, &why)) {
            ScriptPrint("GS Link error: Unable to initialise class '%s'", c.cls->Name().c_str());
            return malformed();
        }
    }
    for (const ClassRef& ref : t.classRefs)
        library.AddClassReference(library.GetDependency(ref.dependency), t.Text(ref.text));
    for (std::int32_t i = 0; i < functionRefs.count; ++i)
        library.AddFunctionReference(word(functionRefEntries + 12 * i),
                                     *library.GetString(word(functionRefEntries + 12 * i + 4)),
                                     word(functionRefEntries + 12 * i + 8));
    return library.Link() ? 0 : kLoadLinkFailed;
}

}  // namespace GSRuntime
