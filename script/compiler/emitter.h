// The bytecode emitter and the compiled records that code generation fills
// and the library writer stores: GSCFunction (one per function with a body or
// a native function) and GSCClass (one per class, with its initialiser code).
//
// The emitter appends instructions to a growable buffer and keeps the
// operand-stack depth by each opcode's fixed stack effect; calls and other
// variable effects are adjusted by the code generator. A forward jump is
// reserved (5 bytes, no line entry, no depth change) and later patched in
// place, which counts its stack effect and records its line at that time.
#pragma once

#include <cstdint>
#include <memory>
#include <span>
#include <vector>

#include "foundation/containers/byte_buffer.h"
#include "script/compiler/tree_arena.h"

namespace GSCompiler {

class GSFunctionSymbol;
class GSClassSymbol;

// The fixed stack effect of an opcode in cells (0 for variable effects).
int StackEffect(uint8_t opcode);

class CodeEmitter {
public:
    using LineHook = void (*)(int32_t offset);

    CodeEmitter();
    CodeEmitter(const CodeEmitter&) = delete;
    CodeEmitter& operator=(const CodeEmitter&) = delete;

    void EmitOp(uint8_t opcode);
    void EmitOpInt16(uint8_t opcode, int16_t operand);
    void EmitOpInt16Int16(uint8_t opcode, int16_t a, int16_t b);
    void EmitOpInt32(uint8_t opcode, int32_t operand);
    void EmitPushFloat(float value);
    // Raw table bytes inside an instruction (no hook, no depth change).
    void WriteInt16(int16_t value);
    void WriteInt32(int32_t value);

    // Notes the current position and skips n bytes.
    int Reserve(int n);
    // Moves the write position; beyond the length the buffer's read-past-end
    // flag is set and the position stays.
    void MoveTo(int position);
    // Emits a jump into the bytes reserved at position and returns to the end.
    void PatchJump(int position, uint8_t opcode, int32_t target);

    // Gives back the room reserved for growth once no more code comes. With
    // a store, the code moves into the store's memory instead and the
    // emitter's own buffer shrinks to nothing; writes within the code still
    // change it there, and any growth takes it back into a buffer.
    void Compact(TreeArena* store = nullptr);

    void AddDepth(int delta);
    int Position() const { return kept_ ? keptPosition_ : code_.Position(); }
    int Length() const { return kept_ ? keptLength_ : code_.Length(); }
    const uint8_t* Data() const { return kept_ ? kept_ : code_.Data(); }
    bool Failed() const { return !kept_ && (code_.Flags() & Utils::ByteBuffer::kAllocFailed) != 0; }

    LineHook hook = nullptr;
    int32_t depth = 0;
    int32_t deepest = 0;

private:
    void Begin(uint8_t opcode, int size);
    void Put(const void* bytes, int size);
    void TrackStackEffect(uint8_t opcode);
    // Takes code kept in a store back into the buffer.
    void Unkeep();

    Utils::ByteBuffer code_;
    uint8_t* kept_ = nullptr;  // the code in a store, after Compact with one
    int keptLength_ = 0;
    int keptPosition_ = 0;
};

class GSCFunction {
public:
    struct LineDebugInfo {
        int32_t offset;
        int32_t line;
    };

    explicit GSCFunction(GSFunctionSymbol* functionSymbol) : symbol(functionSymbol) {}
    GSCFunction(const GSCFunction&) = delete;
    GSCFunction& operator=(const GSCFunction&) = delete;
    ~GSCFunction();

    // Makes this function's line recorder the active line hook (null: none).
    static void SetActive(GSCFunction* function);
    // The line hook: one entry per change of the current line.
    static void RecordLine(int32_t offset);

    // Once the function is finished: its code and line table move into
    // store, which outlives the function.
    void Keep(TreeArena& store);
    // The line table, recorded or kept.
    std::span<const LineDebugInfo> Lines() const {
        return keptLines_.empty() ? std::span<const LineDebugInfo>(lines) : keptLines_;
    }

    GSFunctionSymbol* symbol;
    CodeEmitter emitter;
    std::vector<int32_t> handleCells;
    int32_t currentLine = 0;
    std::vector<LineDebugInfo> lines;  // while the code is generated

private:
    std::span<const LineDebugInfo> keptLines_;
};

class GSCClass {
public:
    explicit GSCClass(GSClassSymbol* classSymbol) : symbol(classSymbol) {}
    GSCClass(const GSCClass&) = delete;
    GSCClass& operator=(const GSCClass&) = delete;

    GSClassSymbol* symbol;
    CodeEmitter emitter;  // the class initialiser's code
    std::vector<std::unique_ptr<GSCFunction>> functions;
    std::vector<int32_t> handleMembers;
    int32_t highestTemporary = 0;
};

}  // namespace GSCompiler
