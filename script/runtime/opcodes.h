// The VezeZedove bytecode instruction set: opcode numbers, the operands that
// follow each opcode, every instruction's length and its stack effect. Shared
// by the compiler's emitter and the runtime's verifier.
//
// An instruction is one opcode byte followed by little-endian operands, read
// unaligned. Byte values 116 to 255 are illegal instructions (one byte, they
// end their path). Jump and switch targets are int32 byte offsets from the
// start of the function's code. OP_Wait carries int16 n, n pairs of u16
// string-table indices (major, minor), then n int32 targets: 3 + 8n bytes.
// OP_Switch carries u16 n, n ascending int32 case values, n int32 targets and
// one int32 default target: 7 + 8n bytes.
#pragma once

#include <cstddef>
#include <cstdint>

namespace GSRuntime {

enum GSOpcode : std::uint8_t {
    OP_IntPlus = 0,
    OP_IntSub,
    OP_IntMul,
    OP_IntDiv,
    OP_IntMod,
    OP_IntNeg,
    OP_IntInc,
    OP_IntDec,
    OP_IntToFloat,
    OP_IntCompare,
    OP_PushZero,  // 10
    OP_PushOne,
    OP_Not,
    OP_And,
    OP_Or,
    OP_Xor,
    OP_Complement,
    OP_ShiftLeft,
    OP_ShiftRight,
    OP_FloatPlus,
    OP_FloatSub,  // 20
    OP_FloatMul,
    OP_FloatDiv,
    OP_FloatMod,
    OP_FloatNeg,
    OP_FloatInc,
    OP_FloatDec,
    OP_FloatToInt,
    OP_FloatCompare,
    OP_FloatNot,
    OP_PushConst,  // 30
    OP_PushLocal,
    OP_PushLocalRef,
    OP_StoreLocal,
    OP_StoreLocalKeep,
    OP_StoreLocalRef,
    OP_StoreLocalRefKeep,
    OP_Pop,
    OP_PopRef,
    OP_Dup,
    OP_DupRef,  // 40
    OP_Dup2Ref,
    OP_Swap,
    OP_Jump,
    OP_JumpIfZero,
    OP_JumpIfNotZero,
    OP_JumpIfZeroKeep,
    OP_JumpIfNotZeroKeep,
    OP_JumpIfLess,
    OP_JumpIfLessEqual,
    OP_JumpIfGreater,  // 50
    OP_JumpIfGreaterEqual,
    OP_TestLess,
    OP_TestLessEqual,
    OP_TestGreater,
    OP_TestGreaterEqual,
    OP_NewArray,
    OP_NewArrayRef,
    OP_ArraySize,
    OP_ArrayCopy,
    OP_ArrayLoad,  // 60
    OP_ArrayStore,
    OP_ArrayStoreKeep,
    OP_ArrayLoadRef,
    OP_ArrayStoreRef,
    OP_ArrayStoreRefKeep,
    OP_ArrayRange,
    OP_ArrayRangeStore,
    OP_ArrayRangeStoreKeep,
    OP_ArrayRangeRef,
    OP_ArrayRangeStoreRef,  // 70
    OP_ArrayRangeStoreRefKeep,
    OP_NewString,
    OP_PushString,
    OP_IntToString,
    OP_BoolToString,
    OP_FloatToString,
    OP_StringCopy,
    OP_StringSize,
    OP_StringLoadChar,
    OP_StringStoreChar,  // 80
    OP_StringStoreCharKeep,
    OP_StringRange,
    OP_StringRangeStore,
    OP_StringRangeStoreKeep,
    OP_StringCompare,
    OP_StringConcat,
    OP_IsClass,
    OP_NewObject,
    OP_PushStatic,
    OP_Cast,  // 90
    OP_ObjectCompare,
    OP_NotRef,
    OP_ToBoolRef,
    OP_CallVirtual,
    OP_CallNative,
    OP_StartThread,
    OP_LoadMember,
    OP_LoadMemberRef,
    OP_StoreMember,
    OP_StoreMemberKeep,  // 100
    OP_StoreMemberRef,
    OP_StoreMemberRefKeep,
    OP_PushMeMember,
    OP_PushMeMemberRef,
    OP_StoreMeMember,
    OP_StoreMeMemberRef,
    OP_StoreMeMemberKeep,
    OP_StoreMeMemberRefKeep,
    OP_Return,
    OP_ReturnValue,  // 110
    OP_ReturnRef,
    OP_Wait,
    OP_Switch,
    OP_CallInherited,
    OP_TestNotEqual,
};

constexpr int kOpcodeCount = 116;

// What follows an opcode byte.
enum class GSOperand : std::uint8_t {
    None,         // 1 byte in all
    Int32,        // OP_PushConst: an int or the bits of a float
    Target,       // jumps: int32 offset from the code start
    Variable,     // u16 frame-variable index (0 is me)
    String,       // u16 index into the library's string table
    ClassRef,     // u16 class-reference index of the library
    Member,       // u16 member cell index
    CallSlot,     // int16 object position, u16 virtual-table slot
    ObjectPos,    // int16 object position (OP_CallInherited)
    WaitTable,    // OP_Wait's inline table
    SwitchTable,  // OP_Switch's inline table
    Illegal,      // bytes 116 to 255
};

// The stack effect is the number of operand cells an instruction takes off
// the top and the number it leaves there. Calls (CallSlot and ObjectPos
// operands) take the object and its argument cells, which their operand
// gives, and leave a result when the callee has one: their entries are 0.
// The returns take their result out of the frame; OP_Wait takes nothing,
// and each of its targets starts with one cell more, the message.
struct GSOpcodeInfo {
    const char* name;  // null for illegal bytes
    GSOperand operand;
    std::uint8_t length;  // fixed length; for the two tables the length without entries
    std::uint8_t pops;
    std::uint8_t pushes;
    // Operand kinds, bottom cell first. takes: 'a' any cell (a handle
    // taken there is dropped, never released), 'h' a handle or null that
    // the instruction uses or releases. leaves: 's' scalar, 'h' a handle
    // with its own reference, 'n' null, 'k' the top taken cell kept as it
    // was. "*" marks the instructions whose kinds depend on their operand
    // (frame variables, calls, returns, the wait) or move cells around.
    const char* takes;
    const char* leaves;
};

// Indexed by the opcode byte, all 256 values.
const GSOpcodeInfo& GetOpcodeInfo(std::uint8_t opcode);

// Bytes of the instruction at code[0] when size bytes remain: 0 when it does
// not fit (a table whose entries run past the end included). Illegal bytes
// are one byte long.
std::size_t InstructionLength(const std::uint8_t* code, std::size_t size);

// Operand byte-order conversions; identity on a little-endian machine.
constexpr std::int32_t CodeInt32(std::int32_t v) { return v; }
constexpr std::int16_t CodeInt16(std::int16_t v) { return v; }

// Unaligned operand loads.
std::int32_t LoadCodeInt32(const std::uint8_t* p);
std::int16_t LoadCodeInt16(const std::uint8_t* p);
std::uint16_t LoadCodeUInt16(const std::uint8_t* p);

}  // namespace GSRuntime
