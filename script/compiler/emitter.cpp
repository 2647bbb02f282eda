// Bytecode emission with stack-depth tracking, and the line recorder.
#include "script/compiler/emitter.h"

#include <cstring>
#include <vector>

#include "script/runtime/opcodes.h"

namespace GSCompiler {

using namespace GSRuntime;

namespace {

// The function whose line table RecordLine fills; one global shared by every emitter whose hook is
// RecordLine.
GSCFunction* g_activeFunction = nullptr;

}  // namespace

int StackEffect(uint8_t opcode) {
    const GSOpcodeInfo& info = GetOpcodeInfo(opcode);
    // The net change in stack depth: an opcode that pops 2 and pushes 1 gives -1.
    return info.pushes - info.pops;
}

// 1000 bytes: with the buffer's alignment slack, still a block size that the
// allocator keeps in its per-thread cache, so the buffer that each function
// takes and gives back once its code is kept costs no search of the heap.
CodeEmitter::CodeEmitter() { (void)code_.Init(1000); }

// Either moves the code into the arena and frees the growable buffer, or, without an arena or when
// arena allocation fails, shrinks the buffer to its length; already kept or failed code is left
// alone.
void CodeEmitter::Compact(TreeArena* store) {
    if (kept_ || Failed())
        return;
    const int length = code_.Length();
    if (store) {
        // At least one byte is taken so an empty function still gets a non-null kept_ marking it
        // as kept.
        if (void* room = store->Alloc(static_cast<size_t>(length > 0 ? length : 1), 4)) {
            if (length > 0)
                std::memcpy(room, code_.Data(), static_cast<size_t>(length));
            kept_ = static_cast<uint8_t*>(room);
            keptLength_ = length;
            keptPosition_ = code_.Position();
            (void)code_.Init(0);
            return;
        }
    }
    // Less than 64 bytes of slack is not worth a reallocation.
    if (code_.Capacity() - length < 64)
        return;
    // The bytes are copied out first because Init below starts a new buffer; up to 1024 bytes go
    // on the stack, longer code into a vector.
    uint8_t small[1024];
    std::vector<uint8_t> large;
    uint8_t* bytes = small;
    if (static_cast<size_t>(length) > sizeof small) {
        large.resize(static_cast<size_t>(length));
        bytes = large.data();
    }
    if (length > 0)
        std::memcpy(bytes, code_.Data(), static_cast<size_t>(length));
    const int position = code_.Position();
    (void)code_.Init(length + 1);
    code_.Grow(length);  // without a block this marks the failure
    if (Failed())
        return;
    if (length > 0)
        std::memcpy(code_.Data(), bytes, static_cast<size_t>(length));
    // The saved position is restored, which may lie below the length after a MoveTo.
    code_.SetPosition(position);
}

void CodeEmitter::TrackStackEffect(uint8_t opcode) { AddDepth(StackEffect(opcode)); }

void CodeEmitter::AddDepth(int delta) {
    // deepest keeps the highest depth ever reached, even after later pops lower depth.
    depth += delta;
    if (depth > deepest)
        deepest = depth;
}

// Moves the kept bytes back into a growable buffer; the arena copy is not freed and stays in the
// store.
void CodeEmitter::Unkeep() {
    const uint8_t* bytes = kept_;
    const int length = keptLength_;
    const int position = keptPosition_;
    kept_ = nullptr;
    keptLength_ = keptPosition_ = 0;
    (void)code_.Init(1024);
    code_.Grow(length);
    if (Failed())
        return;
    if (length > 0)
        std::memcpy(code_.Data(), bytes, static_cast<size_t>(length));
    code_.SetPosition(position);
}

void CodeEmitter::Put(const void* bytes, int size) {
    if (kept_) {
        // Writes that fit inside the kept bytes patch them in place: with keptLength_ 20 and
        // keptPosition_ 15, 5 bytes fit, while 6 force an Unkeep.
        if (size <= keptLength_ - keptPosition_) {
            std::memcpy(kept_ + keptPosition_, bytes, static_cast<size_t>(size));
            keptPosition_ += size;
            return;
        }
        Unkeep();
    }
    const int at = code_.Position();
    code_.Grow(at + size);
    if (Failed())
        return;
    std::memcpy(code_.Data() + at, bytes, static_cast<size_t>(size));
    code_.SetPosition(at + size);
}

void CodeEmitter::Begin(uint8_t opcode, int size) {
    if (kept_)
        Unkeep();
    // The hook sees the offset before the opcode byte, so each recorded line points at an
    // instruction's start.
    if (hook)
        hook(code_.Position());
    TrackStackEffect(opcode);
    // Grow once for the whole instruction, as one append.
    code_.Grow(code_.Position() + size);
    Put(&opcode, 1);
}

void CodeEmitter::EmitOp(uint8_t opcode) { Begin(opcode, 1); }

void CodeEmitter::EmitOpInt16(uint8_t opcode, int16_t operand) {
    Begin(opcode, 3);
    WriteInt16(operand);
}

void CodeEmitter::EmitOpInt16Int16(uint8_t opcode, int16_t a, int16_t b) {
    Begin(opcode, 5);
    WriteInt16(a);
    WriteInt16(b);
}

void CodeEmitter::EmitOpInt32(uint8_t opcode, int32_t operand) {
    Begin(opcode, 5);
    WriteInt32(operand);
}

void CodeEmitter::EmitPushFloat(float value) {
    int32_t bits;
    std::memcpy(&bits, &value, 4);
    // The float's raw bits become the 32-bit operand of OP_PushConst.
    EmitOpInt32(OP_PushConst, bits);
}

void CodeEmitter::WriteInt16(int16_t value) {
    // Operands are little-endian: 0x1234 is written as 0x34 then 0x12.
    const uint8_t bytes[2] = {static_cast<uint8_t>(value & 0xFF),
                              static_cast<uint8_t>((value >> 8) & 0xFF)};
    Put(bytes, 2);
}

void CodeEmitter::WriteInt32(int32_t value) {
    const auto u = static_cast<uint32_t>(value);
    const uint8_t bytes[4] = {static_cast<uint8_t>(u), static_cast<uint8_t>(u >> 8),
                              static_cast<uint8_t>(u >> 16), static_cast<uint8_t>(u >> 24)};
    Put(bytes, 4);
}

int CodeEmitter::Reserve(int n) {
    if (kept_)
        Unkeep();
    // The start offset is returned even when growing fails; only on success is the position moved
    // past the reserved bytes.
    const int at = code_.Position();
    code_.Grow(at + n);
    if (!Failed())
        code_.SetPosition(at + n);
    return at;
}

void CodeEmitter::MoveTo(int position) {
    if (kept_) {
        if (position >= 0 && position <= keptLength_) {
            keptPosition_ = position;
            return;
        }
        Unkeep();
    }
    // A position outside the code is not applied: reading past the end triggers the buffer's own
    // failure handling and the position is restored.
    if (position < 0 || position > code_.Length()) {
        // Mirrors the buffer's own read-past-end rule.
        int32_t ignored = 0;
        const int keep = code_.Position();
        code_.SetPosition(code_.Length());
        code_.ReadInt32(&ignored);
        code_.SetPosition(keep);
        return;
    }
    code_.SetPosition(position);
}

void CodeEmitter::PatchJump(int position, uint8_t opcode, int32_t target) {
    // The opcode and 4-byte target are rewritten at position, which must already hold a 5-byte
    // instruction, and writing resumes at the old end.
    const int end = code_.Position();
    MoveTo(position);
    EmitOpInt32(opcode, target);
    MoveTo(end);
}

GSCFunction::~GSCFunction() {
    // Clears the global so RecordLine never reaches a destroyed function.
    if (g_activeFunction == this)
        g_activeFunction = nullptr;
}

void GSCFunction::SetActive(GSCFunction* function) {
    g_activeFunction = function;
    if (function)
        function->emitter.hook = &GSCFunction::RecordLine;
}

void GSCFunction::RecordLine(int32_t offset) {
    GSCFunction* f = g_activeFunction;
    if (!f)
        return;
    // Only a change of line adds an entry; consecutive instructions on the same line share the
    // first one's offset.
    if (!f->lines.empty() && f->lines.back().line == f->currentLine)
        return;
    // Capacity starts at 16 entries and then doubles.
    if (f->lines.size() == f->lines.capacity())
        f->lines.reserve(f->lines.size() < 16 ? 16 : 2 * f->lines.size());
    f->lines.push_back({offset, f->currentLine});
}

// Moves code and line table into the arena; if the table cannot be placed there it stays in the
// vector, trimmed to size.
void GSCFunction::Keep(TreeArena& store) {
    emitter.Compact(&store);
    if (lines.empty())
        return;
    void* room = store.Alloc(lines.size() * sizeof(LineDebugInfo), alignof(LineDebugInfo));
    if (!room) {
        lines.shrink_to_fit();
        return;
    }
    std::memcpy(room, lines.data(), lines.size() * sizeof(LineDebugInfo));
    keptLines_ = {static_cast<const LineDebugInfo*>(room), lines.size()};
    lines = std::vector<LineDebugInfo>();
}

}  // namespace GSCompiler
