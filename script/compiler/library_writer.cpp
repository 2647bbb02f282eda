// Writes the library image.
#include "script/compiler/library_writer.h"

#include <algorithm>
#include <cctype>
#include <cstring>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "script/compiler/compile_log.h"
#include "script/compiler/symbol_table.h"

namespace GSCompiler {

namespace {

bool Failed(const Utils::ByteBuffer& b) {
    return (b.Flags() & Utils::ByteBuffer::kAllocFailed) != 0;
}
bool Failed(const ImageBuffer& b) { return b.Failed(); }

// Appends to a buffer at its position; lengths are reserved and filled.
template <typename Buffer>
class Writer {
public:
    explicit Writer(Buffer& buffer) : b_(buffer) {}

    int Position() const { return b_.Position(); }
    void Int(int32_t v) { b_.WriteInt32(v); }
    void Bytes(const void* data, int n) {
        if (n <= 0)
            return;
        const int at = b_.Position();
        b_.Grow(at + n);
        if (Failed())
            return;
        std::memcpy(b_.Data() + at, data, static_cast<size_t>(n));
        b_.SetPosition(at + n);
    }
    // Pads with fill up to a multiple of 4 counted from base.
    void Pad(uint8_t fill, int base) {
        while ((b_.Position() + base) % 4 != 0 && !Failed())
            Bytes(&fill, 1);
    }
    int Reserve() {
        const int at = b_.Position();
        Int(0);
        return at;
    }
    void Fill(int at, int32_t v) {
        if (Failed())
            return;
        std::memcpy(b_.Data() + at, &v, 4);
    }
    void FillLength(int at) { Fill(at, b_.Position() - at); }
    bool Failed() const { return GSCompiler::Failed(b_); }

private:
    Buffer& b_;
};

// The records go to an ImageBuffer, the header to a ByteBuffer.
using RecordWriter = Writer<ImageBuffer>;
using HeadWriter = Writer<Utils::ByteBuffer>;

int32_t Widen16(int32_t v) { return static_cast<int16_t>(v); }

int32_t ClassIndex(GSSymbolTable& table, const char* name) {
    if (!name)
        return -1;
    GSSymbol* s = table.Find(name, nullptr);
    return s && s->IsClass() ? s->id : -1;
}

// Whether two signatures have the same part before the '@' (the return type).
bool SameReturnPart(const char* a, const char* b) {
    const size_t n = std::strcspn(a, "@");
    return n == std::strcspn(b, "@") && std::strncmp(a, b, n) == 0;
}

struct DispatchEntry {
    GSFunctionSymbol* function;
    int32_t dataOffset;
};

std::vector<GSFunctionSymbol*> OwnFunctions(GSClassSymbol* cls) {
    std::vector<GSFunctionSymbol*> own;
    Utils::HashTable::Iterator it = cls->members.Begin();
    for (Utils::IHashNode* n = it.Current(); n; n = it.Next() ? it.Current() : nullptr) {
        auto* s = static_cast<GSSymbol*>(n);
        if (s->IsFunction() && s->level == 0)
            own.push_back(static_cast<GSFunctionSymbol*>(s));
    }
    std::stable_sort(
        own.begin(), own.end(),
        [](const GSFunctionSymbol* a, const GSFunctionSymbol* b) { return a->index < b->index; });
    return own;
}

// Builds each class's dispatch table: the bases' entries first (depth
// first, in base order), then the class's own functions, each replacing
// every earlier entry of its name. Since every function replaces all the
// entries of its name before adding its own, the entries of one name always
// hold the same function; the builder keeps that one value per name and
// fills the table at the end, so a table costs work in proportion to its
// size even for a deep chain, where each level overrides the same names.
class DispatchBuilder {
public:
    explicit DispatchBuilder(CompileLog* log) : log_(log) {}

    bool Build(GSClassSymbol* top, std::vector<DispatchEntry>& list) {
        groupOf_.clear();
        groups_.clear();
        slots_.clear();
        offsets_.clear();
        for (const GSClassSymbol::Base& b : top->bases)
            offsets_.emplace(b.base, b.dataOffset);  // the first entry of a class counts
        if (!Add(top, top, 0))
            return false;
        list.clear();
        list.reserve(slots_.size());
        for (const size_t group : slots_)
            list.push_back(groups_[group]);
        return true;
    }

private:
    bool Add(GSClassSymbol* top, GSClassSymbol* cls, int depth) {
        if (depth > kMaxDerivationDepth)
            return false;
        for (const GSClassSymbol::Base& b : cls->bases)
            if (b.direct && !Add(top, b.base, depth + 1))
                return false;
        int32_t offset = 0;
        if (cls != top) {
            const auto found = offsets_.find(cls);
            offset = found != offsets_.end() ? found->second : 0;
        }
        for (GSFunctionSymbol* fn : Own(cls)) {
            const auto [group, fresh] = groupOf_.try_emplace(fn->name, groups_.size());
            if (fresh) {
                groups_.push_back({fn, offset});
            } else {
                DispatchEntry& inherited = groups_[group->second];
                const char* old =
                    inherited.function->signature ? inherited.function->signature : "";
                const char* now = fn->signature ? fn->signature : "";
                if (old[0] != '$' || !SameReturnPart(old, now)) {
                    if (log_)
                        (void)log_->AddLine(
                            (std::string("Wrong return type on function: ") + now + "\n").c_str());
                    return false;
                }
                inherited = {fn, offset};
            }
            slots_.push_back(group->second);
        }
        return true;
    }

    const std::vector<GSFunctionSymbol*>& Own(GSClassSymbol* cls) {
        auto found = own_.find(cls);
        if (found == own_.end())
            found = own_.emplace(cls, OwnFunctions(cls)).first;
        return found->second;
    }

    CompileLog* log_;
    std::unordered_map<const GSClassSymbol*, std::vector<GSFunctionSymbol*>> own_;
    // Per table: the offset of each base class, the entry of each name, and
    // for each place of the table the name whose entry it holds.
    std::unordered_map<const GSClassSymbol*, int32_t> offsets_;
    std::unordered_map<std::string_view, size_t> groupOf_;
    std::vector<DispatchEntry> groups_;
    std::vector<size_t> slots_;
};

// One function record; false when the code's stack depth does not end at 0
// or its buffer failed.
bool WriteFunction(RecordWriter& w, GSCFunction& f, GSSymbolTable& table, StringTable& strings) {
    const CodeEmitter& e = f.emitter;
    if (e.depth != 0 || e.Failed())
        return false;
    GSFunctionSymbol* fn = f.symbol;
    GSClassSymbol* cls = fn->Class();
    const int32_t p = fn->parameterSlots;
    const int32_t v = fn->localCount;
    const int32_t t = fn->highestTemporary;
    const int start = w.Reserve();
    w.Int(9);
    w.Int(strings.Intern(fn->signature ? fn->signature : ""));
    w.Int(fn->type);
    w.Int(fn->type == GT_Object ? ClassIndex(table, fn->returnClassName) : -1);
    w.Int(static_cast<int32_t>(fn->flags & 0x3B));
    w.Int(cls ? Widen16(table.MemberSlot(fn, cls)) : -1);
    w.Int(v + t + 4);
    w.Int(1 - p);
    w.Int(v + t + 1);
    w.Int(e.deepest + v + t + 4);
    w.Int(p);
    w.Int(v);
    w.Int(t);
    w.Int(static_cast<int32_t>(f.handleCells.size()));
    for (int32_t cell : f.handleCells)
        w.Int(cell);
    w.Int(e.Length());
    w.Bytes(e.Data(), e.Length());
    w.Pad(0xFF, 0);
    w.Int(static_cast<int32_t>(kLineTableMarker));
    w.Int(static_cast<int32_t>(f.Lines().size()));
    for (const GSCFunction::LineDebugInfo& line : f.Lines()) {
        w.Int(line.offset);
        w.Int(line.line);
    }
    w.FillLength(start);
    return true;
}

bool WriteClass(RecordWriter& w, GSCClass& c, GSSymbolTable& table, StringTable& strings,
                DispatchBuilder& dispatchBuilder) {
    GSClassSymbol* cls = c.symbol;
    const int start = w.Reserve();
    w.Int(7);
    w.Int(strings.Intern(cls->name));
    w.Int(static_cast<int32_t>(cls->flags & 0x14C));
    w.Int(static_cast<int32_t>(cls->bases.size()));
    for (const GSClassSymbol::Base& b : cls->bases) {
        w.Int(b.base->id);
        w.Int(b.dataOffset);
        w.Int(b.direct ? 1 : 0);
    }

    // Functions, then the class initialiser.
    const int functions = w.Reserve();
    w.Int(8);
    w.Int(static_cast<int32_t>(c.functions.size() + 1));
    for (auto& f : c.functions)
        if (!WriteFunction(w, *f, table, strings))
            return false;
    const CodeEmitter& init = c.emitter;
    if (init.depth != 0 || init.Failed())
        return false;
    const int32_t t = c.highestTemporary;
    const int record = w.Reserve();
    w.Int(9);
    w.Int(strings.Intern(("::" + std::string(cls->name) + "()").c_str()));
    w.Int(0);
    w.Int(-1);
    w.Int(0x20);
    w.Int(-1);
    w.Int(t + 4);
    w.Int(0);
    w.Int(t + 1);
    w.Int(init.deepest + t + 4);
    w.Int(1);
    w.Int(0);
    w.Int(t);
    w.Int(0);
    w.Int(init.Length());
    w.Bytes(init.Data(), init.Length());
    w.Pad(0xFF, 0);
    w.FillLength(record);
    w.FillLength(functions);

    // Own variable members, in member-table order.
    const int members = w.Reserve();
    w.Int(10);
    const int memberCount = w.Reserve();
    int32_t count = 0;
    Utils::HashTable::Iterator it = cls->members.Begin();
    for (Utils::IHashNode* n = it.Current(); n; n = it.Next() ? it.Current() : nullptr) {
        auto* s = static_cast<GSSymbol*>(n);
        if (!s->IsVariable() || s->level != 0 || (s->flags & NF_Define))
            continue;
        auto* var = static_cast<GSVariableSymbol*>(s);
        w.Int(strings.Intern(var->name));
        w.Int(var->type);
        w.Int(var->type == GT_Object ? ClassIndex(table, var->className) : -1);
        w.Int((var->flags & NF_Public) ? 1 : 0);
        w.Int(Widen16(table.MemberSlot(var, cls)));
        ++count;
    }
    w.Fill(memberCount, count);
    w.FillLength(members);

    std::vector<DispatchEntry> dispatch;
    if (!dispatchBuilder.Build(cls, dispatch))
        return false;
    const int table11 = w.Reserve();
    w.Int(11);
    w.Int(static_cast<int32_t>(dispatch.size()));
    for (const DispatchEntry& d : dispatch) {
        table.Reference(d.function);
        w.Int(d.function->id);
        w.Int(d.dataOffset);
    }
    w.FillLength(table11);

    const int layout = w.Reserve();
    w.Int(12);
    w.Int(cls->dataOffset + cls->memberVariables + 3);
    w.Int(static_cast<int32_t>(2 * cls->bases.size() + 1));
    for (const GSClassSymbol::Base& b : cls->bases) {
        w.Int(0);
        w.Int(b.dataOffset);
        w.Int(-b.dataOffset);
        w.Int(1);
        w.Int(b.dataOffset + 1);
        w.Int(b.functionOffset);
    }
    w.Int(1);
    w.Int(1);
    w.Int(0);
    w.Int(static_cast<int32_t>(c.handleMembers.size()));
    for (int32_t cell : c.handleMembers)
        w.Int(cell);
    w.FillLength(layout);
    w.FillLength(start);
    return true;
}

// Writes sections 4 to 6 into body, then the header and sections 1 to 3
// into out (emptied first, with room for body after them when roomForBody);
// the image is out followed by body, whose length the total-length word
// counts.
bool WriteParts(GSSymbolTable& table, CompiledCode& code, Utils::ByteBuffer& out,
                ImageBuffer& scratchBuffer, bool roomForBody, CompileLog* log,
                const char* sourceName) {
    StringTable& strings = code.strings;

    // The buffers grow by a fixed step; one step near the final size keeps
    // a large library from being copied at every step.
    int estimate =
        512 + 16 * static_cast<int>(table.ClassesById().size() + table.FunctionsById().size());
    for (const auto& c : code.classes) {
        // Members, the dispatch table (one entry per function of the class
        // and its ancestors) and the layout (six words per base).
        const GSClassSymbol* cls = c->symbol;
        estimate += 256 + c->emitter.Length() + 4 * static_cast<int>(c->handleMembers.size()) +
                    20 * cls->memberVariables + 8 * (cls->functionOffset + cls->memberFunctions) +
                    24 * static_cast<int>(cls->bases.size());
        for (const auto& f : c->functions)
            estimate += 128 + f->emitter.Length() + 8 * static_cast<int>(f->Lines().size()) +
                        4 * static_cast<int>(f->handleCells.size());
    }

    // Sections 4 to 6 first, so that every name they need is interned.
    if (!scratchBuffer.Init(estimate))
        return false;
    RecordWriter s(scratchBuffer);
    {
        const std::vector<GSClassSymbol*> classes = table.ClassesById();
        s.Int(12 + 8 * static_cast<int32_t>(classes.size()));
        s.Int(4);
        s.Int(static_cast<int32_t>(classes.size()));
        for (GSClassSymbol* cls : classes) {
            s.Int(cls->library ? cls->library->index : 0);
            s.Int(strings.Intern(cls->name));
        }
    }
    {
        const std::vector<GSFunctionSymbol*> functions = table.FunctionsById();
        s.Int(12 + 12 * static_cast<int32_t>(functions.size()));
        s.Int(5);
        s.Int(static_cast<int32_t>(functions.size()));
        for (GSFunctionSymbol* fn : functions) {
            GSClassSymbol* cls = fn->Class();
            s.Int(cls ? cls->id : -1);
            s.Int(strings.Intern(fn->signature ? fn->signature : ""));
            s.Int(cls ? Widen16(table.MemberSlot(fn, cls)) : -1);
        }
    }
    const int classes = s.Reserve();
    s.Int(6);
    s.Int(static_cast<int32_t>(code.classes.size()));
    DispatchBuilder dispatchBuilder(log);
    for (auto& c : code.classes)
        if (!WriteClass(s, *c, table, strings, dispatchBuilder))
            return false;
    s.FillLength(classes);
    if (s.Failed())
        return false;

    // Header.
    int textBytes = 0;
    Utils::NameMap::Iterator count = strings.Map().Begin();
    for (const Utils::NameMap::Node* n = count.Current(); n;
         n = count.Next() ? count.Current() : nullptr)
        textBytes += static_cast<int>(std::strlen(n->key)) + 5;
    if (!out.Init((roomForBody ? scratchBuffer.Length() : 0) + textBytes + 1024))
        return false;
    HeadWriter w(out);
    const int total = w.Reserve();
    w.Int(static_cast<int32_t>(kLibraryMagic));
    w.Int(static_cast<int32_t>(kLibraryVersionBits));
    GSDependentSymbol* self = nullptr;
    const std::vector<GSDependentSymbol*> libraries = table.Libraries();
    for (GSDependentSymbol* lib : libraries)
        if (lib->index == 0)
            self = lib;
    w.Int(static_cast<int32_t>(self ? self->sourceChecksum : 0));
    w.Int(static_cast<int32_t>(self ? self->nameChecksum : 0));
    std::string name(sourceName ? sourceName : "");
    for (char& ch : name)
        ch = static_cast<char>(std::tolower(static_cast<unsigned char>(ch)));
    w.Int(static_cast<int32_t>(name.size() + 1));
    w.Bytes(name.c_str(), static_cast<int>(name.size() + 1));

    // Section 2: every library's ids at its dependency index.
    const auto dependencies = static_cast<int32_t>(libraries.size());
    w.Int(12 + 8 * dependencies);
    w.Int(2);
    w.Int(dependencies);
    const int entries = w.Position();
    for (int32_t i = 0; i < dependencies; ++i) {
        w.Int(0);
        w.Int(0);
    }
    for (GSDependentSymbol* lib : libraries) {
        if (lib->index < 0 || lib->index >= dependencies)
            continue;
        w.Fill(entries + 8 * lib->index, static_cast<int32_t>(lib->sourceChecksum));
        w.Fill(entries + 8 * lib->index + 4, static_cast<int32_t>(lib->nameChecksum));
    }

    // Section 3: offsets by index, texts in the map's iteration order.
    const int section3 = w.Reserve();
    w.Int(3);
    w.Int(strings.Count());
    const int offsets = w.Position();
    for (int32_t i = 0; i < strings.Count(); ++i)
        w.Int(0);
    const int area = w.Position();
    Utils::NameMap::Iterator it = strings.Map().Begin();
    for (const Utils::NameMap::Node* n = it.Current(); n; n = it.Next() ? it.Current() : nullptr) {
        w.Fill(offsets + 4 * n->value, w.Position() - area);
        w.Bytes(n->key, static_cast<int>(std::strlen(n->key) + 1));
    }
    if (strings.Count() > 0)
        w.Pad(0, 0);
    w.FillLength(section3);
    w.Fill(total, w.Position() - total + scratchBuffer.Length());
    return !w.Failed();
}

}  // namespace

bool ImageBuffer::Init(int capacity) {
    data_.reset(static_cast<uint8_t*>(
        platform::AllocateLargeBlock(static_cast<size_t>(capacity > 0 ? capacity : 1))));
    capacity_ = data_ ? capacity : 0;
    length_ = position_ = 0;
    failed_ = !data_;
    return data_ != nullptr;
}

void ImageBuffer::Grow(int n) {
    if (failed_)
        return;
    if (n > capacity_) {
        // Half as much again; an image stays far below 2 GiB.
        const int64_t grown = int64_t{capacity_} + capacity_ / 2;
        const int capacity = grown > n && grown <= INT32_MAX ? static_cast<int>(grown) : n;
        platform::LargeBlock<uint8_t> data(
            static_cast<uint8_t*>(platform::AllocateLargeBlock(static_cast<size_t>(capacity))));
        if (!data) {
            failed_ = true;
            return;
        }
        if (length_ > 0)
            std::memcpy(data.get(), data_.get(), static_cast<size_t>(length_));
        data_ = std::move(data);
        capacity_ = capacity;
    }
    if (n > length_)
        length_ = n;
}

bool WriteLibrary(GSSymbolTable& table, CompiledCode& code, Utils::ByteBuffer& out, CompileLog* log,
                  const char* sourceName) {
    ImageBuffer body;
    if (!WriteParts(table, code, out, body, true, log, sourceName))
        return false;
    HeadWriter w(out);
    w.Bytes(body.Data(), body.Length());
    return !w.Failed();
}

bool WriteLibrary(GSSymbolTable& table, CompiledCode& code, std::string& image, CompileLog* log,
                  const char* sourceName) {
    LibraryImage parts;
    if (!WriteLibrary(table, code, parts, log, sourceName))
        return false;
    const Utils::ByteBuffer& head = parts.head;
    const ImageBuffer& body = parts.body;
    image.clear();
    image.reserve(static_cast<size_t>(head.Length()) + static_cast<size_t>(body.Length()));
    image.append(reinterpret_cast<const char*>(head.Data()), static_cast<size_t>(head.Length()));
    image.append(reinterpret_cast<const char*>(body.Data()), static_cast<size_t>(body.Length()));
    return true;
}

bool WriteLibrary(GSSymbolTable& table, CompiledCode& code, LibraryImage& image, CompileLog* log,
                  const char* sourceName) {
    return WriteParts(table, code, image.head, image.body, false, log, sourceName);
}

}  // namespace GSCompiler
