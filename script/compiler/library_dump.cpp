// Reads a library image back into a listing.
#include "script/compiler/library_dump.h"

#include <cstdarg>
#include <cstdio>
#include <cstring>

#include "script/runtime/opcodes.h"

namespace GSCompiler {

namespace {

using GSRuntime::GSOperand;

// Cursor over the image. Each check compares against the bytes left, so pos_ never passes size_,
// and a failed read leaves the position unchanged. Int copies four bytes in host byte order.
class Reader {
public:
    Reader(const uint8_t* data, size_t size) : data_(data), size_(size) {}
    bool Int(int32_t& v) {
        if (size_ - pos_ < 4)
            return false;
        std::memcpy(&v, data_ + pos_, 4);
        pos_ += 4;
        return true;
    }
    bool Skip(size_t n) {
        if (size_ - pos_ < n)
            return false;
        pos_ += n;
        return true;
    }
    size_t Pos() const { return pos_; }
    size_t Remaining() const { return size_ - pos_; }
    // Whether length bytes from start lie inside the image.
    bool Fits(size_t start, int32_t length) const {
        // The comparison is written as length <= size_ - start so that the sum cannot overflow; a
        // negative length never fits.
        return length >= 0 && start <= size_ && static_cast<size_t>(length) <= size_ - start;
    }
    const uint8_t* Here() const { return data_ + pos_; }

private:
    const uint8_t* data_;
    size_t size_;
    size_t pos_ = 0;
};

void Line(std::string& out, const char* format, ...) __attribute__((format(printf, 2, 3)));
// Appends one formatted line. Text longer than the 511 bytes the buffer holds is cut off by
// vsnprintf.
void Line(std::string& out, const char* format, ...) {
    char text[512];
    va_list args;
    va_start(args, format);
    std::vsnprintf(text, sizeof text, format, args);
    va_end(args);
    out += text;
    out += '\n';
}

// The cap on every count read from the image keeps count times entry size from overflowing.
constexpr int32_t kMaxCount = 1 << 20;

bool Count(Reader& r, int32_t& n, size_t entryBytes) {
    // Reads a count and accepts it only if that many entries of entryBytes could still be read.
    // For example, n = 3 with 12-byte entries needs 36 bytes left, which is why later reads inside
    // such loops ignore their results.
    return r.Int(n) && n >= 0 && n <= kMaxCount &&
           static_cast<size_t>(n) * entryBytes <= r.Remaining();
}

class Dumper {
public:
    Dumper(const uint8_t* data, size_t size, std::string& out, std::vector<DumpedFunction>* fns)
        : r_(data, size), out_(out), fns_(fns) {}

    bool Run();

private:
    const char* Text(int32_t i) const {
        // An index outside the string table reads as "?". Texts are only known once Run has read
        // the string table.
        return i >= 0 && static_cast<size_t>(i) < texts_.size()
                   ? texts_[static_cast<size_t>(i)].c_str()
                   : "?";
    }
    bool Section(int32_t kind, int32_t& count, size_t entryBytes, size_t& end);
    bool Function();
    bool Class();
    bool Fail(const char* what) {
        Line(out_, "error: %s at byte %zu", what, r_.Pos());
        return false;
    }

    Reader r_;
    std::string& out_;
    std::vector<DumpedFunction>* fns_;
    std::vector<std::string> texts_;
};

// A section header holds three ints: its length, counted from the header's own first byte and so
// at least 12, its kind, and a count. end is where the length says the section stops.
bool Dumper::Section(int32_t kind, int32_t& count, size_t entryBytes, size_t& end) {
    const size_t start = r_.Pos();
    int32_t length = 0, k = 0;
    if (!r_.Int(length) || !r_.Int(k) || k != kind || length < 12 || !r_.Fits(start, length) ||
        !Count(r_, count, entryBytes))
        return false;
    end = start + static_cast<size_t>(length);
    return true;
}

// A function record has kind 9, then a text index for its signature, then twelve ints. The third
// of these is the flag word and the last is the handle-cell count.
bool Dumper::Function() {
    const size_t start = r_.Pos();
    int32_t length = 0, kind = 0;
    if (!r_.Int(length) || !r_.Int(kind) || kind != 9 || length < 8 || !r_.Fits(start, length))
        return Fail("bad function record");
    DumpedFunction f;
    int32_t name = 0;
    if (!r_.Int(name))
        return Fail("short function record");
    f.signature = Text(name);
    f.fields.resize(12);
    for (int32_t& v : f.fields)
        if (!r_.Int(v))
            return Fail("short function record");
    const int32_t flags = f.fields[2];
    Line(out_, "  function %s", f.signature.c_str());
    Line(out_,
         "    type %d class %d flags 0x%x slot %d top %d base %d frame %d cells %d P %d V %d T %d",
         f.fields[0], f.fields[1], static_cast<unsigned>(flags), f.fields[3], f.fields[4],
         f.fields[5], f.fields[6], f.fields[7], f.fields[8], f.fields[9], f.fields[10]);
    int32_t h = f.fields[11];
    // The handle-cell count is checked against the bytes left, so the reads in the loop cannot
    // fall short.
    if (h < 0 || h > kMaxCount || static_cast<size_t>(h) * 4 > r_.Remaining())
        return Fail("bad handle-cell count");
    std::string cells;
    for (int32_t i = 0; i < h; ++i) {
        int32_t c = 0;
        (void)r_.Int(c);
        f.handleCells.push_back(c);
        cells += " " + std::to_string(c);
    }
    Line(out_, "    handle cells:%s", cells.c_str());
    int32_t c = 0;
    if (!Count(r_, c, 1))
        return Fail("bad code length");
    // Count with one byte per entry has already bounded c, so the copy stays inside the image.
    f.code.assign(r_.Here(), r_.Here() + c);
    (void)r_.Skip(static_cast<size_t>(c));
    Line(out_, "    code %d bytes", c);
    out_ += Disassemble(f.code.data(), f.code.size());
    // Padding aligns the absolute position in the image to four bytes, not the position within the
    // record.
    while (r_.Pos() % 4 != 0)
        if (!r_.Skip(1))
            return Fail("short padding");
    // With flag bit 0x20 clear, a line table follows: a fixed marker value, then a count of offset
    // and line pairs.
    if (!(flags & 0x20)) {
        int32_t marker = 0, k = 0;
        if (!r_.Int(marker) || static_cast<uint32_t>(marker) != 0x6462676C)
            return Fail("missing line-table marker");
        if (!Count(r_, k, 8))
            return Fail("bad line count");
        std::string lines;
        for (int32_t i = 0; i < k; ++i) {
            int32_t offset = 0, line = 0;
            (void)r_.Int(offset);
            (void)r_.Int(line);
            f.lines.emplace_back(offset, line);
            lines += " " + std::to_string(offset) + ":" + std::to_string(line);
        }
        Line(out_, "    lines:%s", lines.c_str());
    }
    // The record must end exactly where its length says; otherwise the fields read did not match
    // it.
    if (r_.Pos() != start + static_cast<size_t>(length))
        return Fail("function record length mismatch");
    // The function is kept only when the caller asked for the list.
    if (fns_)
        fns_->push_back(std::move(f));
    return true;
}

bool Dumper::Class() {
    const size_t start = r_.Pos();
    int32_t length = 0, kind = 0, name = 0, flags = 0, n = 0;
    // A class record header holds five ints: length (so at least 20), kind 7, name text, flags,
    // and a count of 12-byte ancestor entries. The entries of reference, offset and direct follow
    // at once.
    if (!r_.Int(length) || !r_.Int(kind) || kind != 7 || !r_.Int(name) || !r_.Int(flags) ||
        length < 20 || !r_.Fits(start, length) || !Count(r_, n, 12))
        return Fail("bad class record");
    Line(out_, "class %s flags 0x%x", Text(name), static_cast<unsigned>(flags));
    for (int32_t i = 0; i < n; ++i) {
        int32_t ref = 0, offset = 0, direct = 0;
        (void)r_.Int(ref);
        (void)r_.Int(offset);
        (void)r_.Int(direct);
        Line(out_, "  ancestor %d offset %d direct %d", ref, offset, direct);
    }
    int32_t count = 0;
    size_t end = 0;
    // Functions, members, dispatch entries, instance layout and handle members follow in this
    // order. Each part's count is bounded by the bytes left.
    if (!Section(8, count, 8, end))
        return Fail("bad function list");
    for (int32_t i = 0; i < count; ++i)
        if (!Function())
            return false;
    if (!Section(10, count, 20, end))
        return Fail("bad member list");
    for (int32_t i = 0; i < count; ++i) {
        int32_t v[5] = {};
        for (int32_t& x : v)
            (void)r_.Int(x);
        // A member entry holds five ints: the name text, then type, class, public and cell.
        Line(out_, "  member %s type %d class %d public %d cell %d", Text(v[0]), v[1], v[2], v[3],
             v[4]);
    }
    if (!Section(11, count, 8, end))
        return Fail("bad dispatch table");
    for (int32_t i = 0; i < count; ++i) {
        int32_t fn = 0, offset = 0;
        (void)r_.Int(fn);
        (void)r_.Int(offset);
        Line(out_, "  dispatch %d: function %d offset %d", i, fn, offset);
    }
    int32_t layoutLength = 0, layoutKind = 0, size = 0, m = 0, rcount = 0;
    // The instance layout header holds its length, kind 12, the instance size, and a count of
    // 12-byte init entries. Only the kind is checked.
    if (!r_.Int(layoutLength) || !r_.Int(layoutKind) || layoutKind != 12 || !r_.Int(size) ||
        !Count(r_, m, 12))
        return Fail("bad instance layout");
    Line(out_, "  instance size %d", size);
    for (int32_t i = 0; i < m; ++i) {
        int32_t op = 0, cell = 0, value = 0;
        (void)r_.Int(op);
        (void)r_.Int(cell);
        (void)r_.Int(value);
        Line(out_, "  init {%d, %d, %d}", op, cell, value);
    }
    if (!Count(r_, rcount, 4))
        return Fail("bad handle-member count");
    std::string cells;
    for (int32_t i = 0; i < rcount; ++i) {
        int32_t c = 0;
        (void)r_.Int(c);
        cells += " " + std::to_string(c);
    }
    Line(out_, "  handle members:%s", cells.c_str());
    if (r_.Pos() != start + static_cast<size_t>(length))
        return Fail("class record length mismatch");
    return true;
}

bool Dumper::Run() {
    int32_t total = 0, magic = 0, version = 0, a = 0, b = 0, n = 0;
    // The header holds total length, magic, version, two ids, and the byte length of the library
    // name, which must not be zero.
    if (!r_.Int(total) || !r_.Int(magic) || !r_.Int(version) || !r_.Int(a) || !r_.Int(b) ||
        !Count(r_, n, 1) || n == 0)
        return Fail("short header");
    float v = 0;
    // The version's four bytes are read as a float for printing.
    std::memcpy(&v, &version, 4);
    // The name stops at the first zero within its n bytes or at n; the reader then skips all n.
    const std::string name(
        reinterpret_cast<const char*>(r_.Here()),
        strnlen(reinterpret_cast<const char*>(r_.Here()), static_cast<size_t>(n)));
    (void)r_.Skip(static_cast<size_t>(n));
    Line(out_, "library \"%s\" length %d magic 0x%08X version %.2f", name.c_str(), total,
         static_cast<unsigned>(magic), static_cast<double>(v));
    Line(out_, "ids %08X %08X", static_cast<unsigned>(a), static_cast<unsigned>(b));
    int32_t count = 0;
    size_t end = 0;
    if (!Section(2, count, 8, end))
        return Fail("bad dependency section");
    for (int32_t i = 0; i < count; ++i) {
        int32_t x = 0, y = 0;
        (void)r_.Int(x);
        (void)r_.Int(y);
        Line(out_, "dependency %d: %08X %08X", i, static_cast<unsigned>(x),
             static_cast<unsigned>(y));
    }
    // In the string table, the section end must not lie before the offsets just read. The text
    // area runs from after the offsets to the section end.
    if (!Section(3, count, 4, end) || end < r_.Pos())
        return Fail("bad string table");
    std::vector<int32_t> offsets(static_cast<size_t>(count));
    for (int32_t& o : offsets)
        (void)r_.Int(o);
    const size_t area = r_.Pos();
    if (end > area + r_.Remaining())
        return Fail("bad string table length");
    const size_t areaSize = end - area;
    for (int32_t i = 0; i < count; ++i) {
        const size_t o = static_cast<size_t>(offsets[static_cast<size_t>(i)]);
        // Each offset must fall inside the area, and each text stops at a zero or at the area's
        // end. With a 10-byte area, offset 7 yields at most 3 characters.
        if (offsets[static_cast<size_t>(i)] < 0 || o >= areaSize)
            return Fail("bad text offset");
        texts_.emplace_back(reinterpret_cast<const char*>(r_.Here() + o),
                            strnlen(reinterpret_cast<const char*>(r_.Here() + o), areaSize - o));
        Line(out_, "text %d: \"%s\"", i, texts_.back().c_str());
    }
    (void)r_.Skip(areaSize);
    if (!Section(4, count, 8, end))
        return Fail("bad class references");
    for (int32_t i = 0; i < count; ++i) {
        int32_t dep = 0, text = 0;
        (void)r_.Int(dep);
        (void)r_.Int(text);
        Line(out_, "class ref %d: %s in dependency %d", i, Text(text), dep);
    }
    if (!Section(5, count, 12, end))
        return Fail("bad function references");
    for (int32_t i = 0; i < count; ++i) {
        int32_t cls = 0, text = 0, slot = 0;
        (void)r_.Int(cls);
        (void)r_.Int(text);
        (void)r_.Int(slot);
        Line(out_, "function ref %d: %s class %d slot %d", i, Text(text), cls, slot);
    }
    // Class records can name texts only because the string table was read before them.
    if (!Section(6, count, 20, end))
        return Fail("bad class section");
    for (int32_t i = 0; i < count; ++i)
        if (!Class())
            return false;
    // Bytes after the last class make the image fail.
    if (r_.Remaining() != 0)
        return Fail("trailing bytes");
    return true;
}

}  // namespace

std::string Disassemble(const uint8_t* code, size_t size) {
    std::string out;
    size_t pos = 0;
    while (pos < size) {
        const GSRuntime::GSOpcodeInfo& info = GSRuntime::GetOpcodeInfo(code[pos]);
        // A zero length is taken as an instruction cut off by the end of the code, and it ends the
        // listing.
        const size_t length = GSRuntime::InstructionLength(code + pos, size - pos);
        if (length == 0) {
            Line(out, "      %4zu truncated", pos);
            break;
        }
        // Operands begin right after the opcode byte.
        const uint8_t* p = code + pos + 1;
        char operands[256] = "";
        switch (info.operand) {
        case GSOperand::Int32:
        case GSOperand::Target:
            std::snprintf(operands, sizeof operands, " %d", GSRuntime::LoadCodeInt32(p));
            break;
        case GSOperand::Variable:
        case GSOperand::String:
        case GSOperand::ClassRef:
        case GSOperand::Member:
            std::snprintf(operands, sizeof operands, " %u", GSRuntime::LoadCodeUInt16(p));
            break;
        case GSOperand::CallSlot:
            std::snprintf(operands, sizeof operands, " %d %u", GSRuntime::LoadCodeInt16(p),
                          GSRuntime::LoadCodeUInt16(p + 2));
            break;
        case GSOperand::ObjectPos:
            std::snprintf(operands, sizeof operands, " %d", GSRuntime::LoadCodeInt16(p));
            break;
        case GSOperand::WaitTable:
        case GSOperand::SwitchTable: {
            std::string table;
            // A table has a 16-bit count at the first operand byte. Its 32-bit entries start three
            // bytes after the opcode and run every four bytes up to the instruction's length. The
            // listed text is cut to 200 characters so it fits the operand buffer.
            for (size_t i = 3; i < length; i += 4)
                table += " " + std::to_string(GSRuntime::LoadCodeInt32(code + pos + i));
            std::snprintf(operands, sizeof operands, " n=%d:%s", GSRuntime::LoadCodeInt16(p),
                          table.substr(0, 200).c_str());
            break;
        }
        default:
            break;
        }
        // A code byte with no opcode name is listed as "illegal" with its length.
        Line(out, "      %4zu %s%s", pos, info.name ? info.name : "illegal", operands);
        pos += length;
    }
    return out;
}

bool DumpLibrary(const uint8_t* data, size_t size, std::string& out,
                 std::vector<DumpedFunction>* functions) {
    // On a failure, out keeps the listing up to that point plus an error line naming the byte
    // position, and the result is false.
    Dumper dumper(data, size, out, functions);
    return dumper.Run();
}

}  // namespace GSCompiler
