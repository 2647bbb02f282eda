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

// Appends to a ByteBuffer at its position; lengths are reserved and filled.
class HeadWriter {
public:
    explicit HeadWriter(Utils::ByteBuffer& buffer) : b_(buffer) {}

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
    bool Failed() const { return (b_.Flags() & Utils::ByteBuffer::kAllocFailed) != 0; }

private:
    Utils::ByteBuffer& b_;
};

// Writes the records twice, so that a large image never needs their room at
// once. The first pass only counts: it interns every name the records take
// and takes down the value each reserved word is filled with. The second
// sends the bytes through a small buffer to the sink, each reserved word
// written at once with its value; a fill that differs fails the write.
class RecordWriter {
public:
    struct Slot {
        int position;
        int32_t value;
    };

    // A counting pass.
    RecordWriter() = default;
    // A sending pass with the slots of a counting pass over the same records.
    RecordWriter(std::vector<Slot> slots, const ImageSink& sink)
        : slots_(std::move(slots)), sink_(&sink) {
        buffer_.reserve(kFlushBytes);
    }

    int Position() const { return position_; }
    void Int(int32_t v) { Bytes(&v, 4); }
    void Bytes(const void* data, int n) {
        if (n <= 0 || failed_)
            return;
        if (sink_) {
            const auto* bytes = static_cast<const uint8_t*>(data);
            buffer_.insert(buffer_.end(), bytes, bytes + n);
            if (buffer_.size() >= kFlushBytes)
                Flush();
        }
        position_ += n;
    }
    // Pads with fill up to a multiple of 4 counted from base.
    void Pad(uint8_t fill, int base) {
        while ((position_ + base) % 4 != 0 && !failed_)
            Bytes(&fill, 1);
    }
    int Reserve() {
        const int at = position_;
        if (!sink_) {
            slots_.push_back({at, 0});
            Int(0);
        } else if (next_ < slots_.size() && slots_[next_].position == at) {
            Int(slots_[next_++].value);
        } else {
            failed_ = true;
        }
        return at;
    }
    void Fill(int at, int32_t v) {
        const auto slot = std::lower_bound(slots_.begin(), slots_.end(), at,
                                           [](const Slot& s, int p) { return s.position < p; });
        if (slot == slots_.end() || slot->position != at)
            failed_ = true;
        else if (!sink_)
            slot->value = v;
        else if (slot->value != v)
            failed_ = true;
    }
    void FillLength(int at) { Fill(at, position_ - at); }
    bool Failed() const { return failed_; }
    std::vector<Slot> TakeSlots() { return std::move(slots_); }
    // Sends what is left; false when any part of the pass failed.
    bool Finish() {
        Flush();
        return !failed_ && (!sink_ || next_ == slots_.size());
    }

private:
    static constexpr size_t kFlushBytes = 256 * 1024;

    void Flush() {
        if (sink_ && !failed_ && !buffer_.empty() && !(*sink_)(buffer_.data(), buffer_.size()))
            failed_ = true;
        buffer_.clear();
    }

    std::vector<Slot> slots_;
    const ImageSink* sink_ = nullptr;
    std::vector<uint8_t> buffer_;
    size_t next_ = 0;
    int position_ = 0;
    bool failed_ = false;
};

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

// Sections 4 to 6, the class and function records, through w; the class
// and function lists are taken before the first pass, since writing the
// dispatch tables numbers the functions they take.
bool WriteRecords(RecordWriter& w, const std::vector<GSClassSymbol*>& classesById,
                  const std::vector<GSFunctionSymbol*>& functionsById, GSSymbolTable& table,
                  CompiledCode& code, CompileLog* log) {
    StringTable& strings = code.strings;
    w.Int(12 + 8 * static_cast<int32_t>(classesById.size()));
    w.Int(4);
    w.Int(static_cast<int32_t>(classesById.size()));
    for (GSClassSymbol* cls : classesById) {
        w.Int(cls->library ? cls->library->index : 0);
        w.Int(strings.Intern(cls->name));
    }
    w.Int(12 + 12 * static_cast<int32_t>(functionsById.size()));
    w.Int(5);
    w.Int(static_cast<int32_t>(functionsById.size()));
    for (GSFunctionSymbol* fn : functionsById) {
        GSClassSymbol* cls = fn->Class();
        w.Int(cls ? cls->id : -1);
        w.Int(strings.Intern(fn->signature ? fn->signature : ""));
        w.Int(cls ? Widen16(table.MemberSlot(fn, cls)) : -1);
    }
    const int classes = w.Reserve();
    w.Int(6);
    w.Int(static_cast<int32_t>(code.classes.size()));
    DispatchBuilder dispatchBuilder(log);
    for (auto& c : code.classes)
        if (!WriteClass(w, *c, table, strings, dispatchBuilder))
            return false;
    w.FillLength(classes);
    return !w.Failed();
}

// The header and sections 1 to 3 into out (emptied first, with room for
// extra bytes after them); bodyLength is the length of the records that
// follow, which the total-length word counts.
bool WriteHead(GSSymbolTable& table, CompiledCode& code, Utils::ByteBuffer& out, int bodyLength,
               int extra, const char* sourceName) {
    StringTable& strings = code.strings;
    int textBytes = 0;
    Utils::NameMap::Iterator count = strings.Map().Begin();
    for (const Utils::NameMap::Node* n = count.Current(); n;
         n = count.Next() ? count.Current() : nullptr)
        textBytes += static_cast<int>(std::strlen(n->key)) + 5;
    if (!out.Init(extra + textBytes + 1024))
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
    w.Fill(total, w.Position() - total + bodyLength);
    return !w.Failed();
}

// The image to sink: a counting pass over the records, the header, then the
// records sent; with roomForBody, head has room for the records after it.
bool WriteImage(GSSymbolTable& table, CompiledCode& code, Utils::ByteBuffer& head, bool roomForBody,
                const ImageSink& sink, CompileLog* log, const char* sourceName) {
    const std::vector<GSClassSymbol*> classes = table.ClassesById();
    const std::vector<GSFunctionSymbol*> functions = table.FunctionsById();
    RecordWriter counted;
    if (!WriteRecords(counted, classes, functions, table, code, log) || !counted.Finish())
        return false;
    const int bodyLength = counted.Position();
    if (!WriteHead(table, code, head, bodyLength, roomForBody ? bodyLength : 0, sourceName))
        return false;
    if (!sink(head.Data(), static_cast<size_t>(head.Length())))
        return false;
    RecordWriter sent(counted.TakeSlots(), sink);
    return WriteRecords(sent, classes, functions, table, code, log) && sent.Finish() &&
           sent.Position() == bodyLength;
}

}  // namespace

bool WriteLibrary(GSSymbolTable& table, CompiledCode& code, Utils::ByteBuffer& out, CompileLog* log,
                  const char* sourceName) {
    bool head = true;
    const ImageSink append = [&](const void* data, size_t size) {
        if (head) {
            head = false;  // the header is out itself
            return true;
        }
        HeadWriter w(out);
        w.Bytes(data, static_cast<int>(size));
        return !w.Failed();
    };
    return WriteImage(table, code, out, true, append, log, sourceName);
}

bool WriteLibrary(GSSymbolTable& table, CompiledCode& code, std::string& image, CompileLog* log,
                  const char* sourceName) {
    image.clear();
    return WriteLibrary(table, code, ImageSink([&image](const void* data, size_t size) {
                            image.append(static_cast<const char*>(data), size);
                            return true;
                        }),
                        log, sourceName);
}

bool WriteLibrary(GSSymbolTable& table, CompiledCode& code, const ImageSink& sink, CompileLog* log,
                  const char* sourceName) {
    Utils::ByteBuffer head;
    return WriteImage(table, code, head, false, sink, log, sourceName);
}

}  // namespace GSCompiler
