// The instruction set's table: names, operand kinds, lengths and stack effects.
#include "script/runtime/opcodes.h"

#include "platform/byte_order.h"

namespace GSRuntime {

namespace {

// Indexed by opcode byte, so an entry's position is its opcode and moving one renumbers every
// opcode after it. The third number is the full instruction length in bytes, opcode included: 1
// with no operand, 3 for two-byte operands, 5 for four-byte ones (Int32, Target, CallSlot), and
// the fixed part only for the wait and switch forms. The next two numbers match the lengths of the
// two strings except where a string is "*".
const GSOpcodeInfo kOpcodes[kOpcodeCount] = {
    {"OP_IntPlus", GSOperand::None, 1, 2, 1, "aa", "s"},
    {"OP_IntSub", GSOperand::None, 1, 2, 1, "aa", "s"},
    {"OP_IntMul", GSOperand::None, 1, 2, 1, "aa", "s"},
    {"OP_IntDiv", GSOperand::None, 1, 2, 1, "aa", "s"},
    {"OP_IntMod", GSOperand::None, 1, 2, 1, "aa", "s"},
    {"OP_IntNeg", GSOperand::None, 1, 1, 1, "a", "s"},
    {"OP_IntInc", GSOperand::None, 1, 1, 1, "a", "s"},
    {"OP_IntDec", GSOperand::None, 1, 1, 1, "a", "s"},
    {"OP_IntToFloat", GSOperand::None, 1, 1, 1, "a", "s"},
    {"OP_IntCompare", GSOperand::None, 1, 2, 1, "aa", "s"},
    {"OP_PushZero", GSOperand::None, 1, 0, 1, "", "n"},
    {"OP_PushOne", GSOperand::None, 1, 0, 1, "", "s"},
    {"OP_Not", GSOperand::None, 1, 1, 1, "a", "s"},
    {"OP_And", GSOperand::None, 1, 2, 1, "aa", "s"},
    {"OP_Or", GSOperand::None, 1, 2, 1, "aa", "s"},
    {"OP_Xor", GSOperand::None, 1, 2, 1, "aa", "s"},
    {"OP_Complement", GSOperand::None, 1, 1, 1, "a", "s"},
    {"OP_ShiftLeft", GSOperand::None, 1, 2, 1, "aa", "s"},
    {"OP_ShiftRight", GSOperand::None, 1, 2, 1, "aa", "s"},
    {"OP_FloatPlus", GSOperand::None, 1, 2, 1, "aa", "s"},
    {"OP_FloatSub", GSOperand::None, 1, 2, 1, "aa", "s"},
    {"OP_FloatMul", GSOperand::None, 1, 2, 1, "aa", "s"},
    {"OP_FloatDiv", GSOperand::None, 1, 2, 1, "aa", "s"},
    {"OP_FloatMod", GSOperand::None, 1, 2, 1, "aa", "s"},
    {"OP_FloatNeg", GSOperand::None, 1, 1, 1, "a", "s"},
    {"OP_FloatInc", GSOperand::None, 1, 1, 1, "a", "s"},
    {"OP_FloatDec", GSOperand::None, 1, 1, 1, "a", "s"},
    {"OP_FloatToInt", GSOperand::None, 1, 1, 1, "a", "s"},
    {"OP_FloatCompare", GSOperand::None, 1, 2, 1, "aa", "s"},
    {"OP_FloatNot", GSOperand::None, 1, 1, 1, "a", "s"},
    {"OP_PushConst", GSOperand::Int32, 5, 0, 1, "", "s"},
    {"OP_PushLocal", GSOperand::Variable, 3, 0, 1, "", "*"},
    {"OP_PushLocalRef", GSOperand::Variable, 3, 0, 1, "", "*"},
    {"OP_StoreLocal", GSOperand::Variable, 3, 1, 0, "a", "*"},
    {"OP_StoreLocalKeep", GSOperand::Variable, 3, 1, 1, "a", "*"},
    {"OP_StoreLocalRef", GSOperand::Variable, 3, 1, 0, "h", "*"},
    {"OP_StoreLocalRefKeep", GSOperand::Variable, 3, 1, 1, "h", "*"},
    {"OP_Pop", GSOperand::None, 1, 1, 0, "a", ""},
    {"OP_PopRef", GSOperand::None, 1, 1, 0, "h", ""},
    {"OP_Dup", GSOperand::None, 1, 1, 2, "a", "*"},
    {"OP_DupRef", GSOperand::None, 1, 1, 2, "h", "hh"},
    {"OP_Dup2Ref", GSOperand::None, 1, 2, 4, "ha", "*"},
    {"OP_Swap", GSOperand::None, 1, 2, 2, "aa", "*"},
    {"OP_Jump", GSOperand::Target, 5, 0, 0, "", ""},
    {"OP_JumpIfZero", GSOperand::Target, 5, 1, 0, "a", ""},
    {"OP_JumpIfNotZero", GSOperand::Target, 5, 1, 0, "a", ""},
    {"OP_JumpIfZeroKeep", GSOperand::Target, 5, 1, 1, "a", "k"},
    {"OP_JumpIfNotZeroKeep", GSOperand::Target, 5, 1, 1, "a", "k"},
    {"OP_JumpIfLess", GSOperand::Target, 5, 1, 0, "a", ""},
    {"OP_JumpIfLessEqual", GSOperand::Target, 5, 1, 0, "a", ""},
    {"OP_JumpIfGreater", GSOperand::Target, 5, 1, 0, "a", ""},
    {"OP_JumpIfGreaterEqual", GSOperand::Target, 5, 1, 0, "a", ""},
    {"OP_TestLess", GSOperand::None, 1, 1, 1, "a", "s"},
    {"OP_TestLessEqual", GSOperand::None, 1, 1, 1, "a", "s"},
    {"OP_TestGreater", GSOperand::None, 1, 1, 1, "a", "s"},
    {"OP_TestGreaterEqual", GSOperand::None, 1, 1, 1, "a", "s"},
    {"OP_NewArray", GSOperand::None, 1, 1, 1, "a", "h"},
    {"OP_NewArrayRef", GSOperand::None, 1, 1, 1, "a", "h"},
    {"OP_ArraySize", GSOperand::None, 1, 1, 1, "h", "s"},
    {"OP_ArrayCopy", GSOperand::None, 1, 1, 1, "h", "h"},
    {"OP_ArrayLoad", GSOperand::None, 1, 2, 1, "ha", "s"},
    {"OP_ArrayStore", GSOperand::None, 1, 3, 0, "haa", ""},
    {"OP_ArrayStoreKeep", GSOperand::None, 1, 3, 1, "haa", "k"},
    {"OP_ArrayLoadRef", GSOperand::None, 1, 2, 1, "ha", "h"},
    {"OP_ArrayStoreRef", GSOperand::None, 1, 3, 0, "hah", ""},
    {"OP_ArrayStoreRefKeep", GSOperand::None, 1, 3, 1, "hah", "h"},
    {"OP_ArrayRange", GSOperand::None, 1, 3, 1, "haa", "h"},
    {"OP_ArrayRangeStore", GSOperand::None, 1, 4, 0, "haah", ""},
    {"OP_ArrayRangeStoreKeep", GSOperand::None, 1, 4, 1, "haah", "h"},
    {"OP_ArrayRangeRef", GSOperand::None, 1, 3, 1, "haa", "h"},
    {"OP_ArrayRangeStoreRef", GSOperand::None, 1, 4, 0, "haah", ""},
    {"OP_ArrayRangeStoreRefKeep", GSOperand::None, 1, 4, 1, "haah", "h"},
    {"OP_NewString", GSOperand::None, 1, 0, 1, "", "h"},
    {"OP_PushString", GSOperand::String, 3, 0, 1, "", "h"},
    {"OP_IntToString", GSOperand::None, 1, 1, 1, "a", "h"},
    {"OP_BoolToString", GSOperand::None, 1, 1, 1, "a", "h"},
    {"OP_FloatToString", GSOperand::None, 1, 1, 1, "a", "h"},
    {"OP_StringCopy", GSOperand::None, 1, 1, 1, "h", "h"},
    {"OP_StringSize", GSOperand::None, 1, 1, 1, "h", "s"},
    {"OP_StringLoadChar", GSOperand::None, 1, 2, 1, "ha", "s"},
    {"OP_StringStoreChar", GSOperand::None, 1, 3, 0, "haa", ""},
    {"OP_StringStoreCharKeep", GSOperand::None, 1, 3, 1, "haa", "k"},
    {"OP_StringRange", GSOperand::None, 1, 3, 1, "haa", "h"},
    {"OP_StringRangeStore", GSOperand::None, 1, 4, 0, "haah", ""},
    {"OP_StringRangeStoreKeep", GSOperand::None, 1, 4, 1, "haah", "h"},
    {"OP_StringCompare", GSOperand::None, 1, 2, 1, "hh", "s"},
    {"OP_StringConcat", GSOperand::None, 1, 2, 1, "hh", "h"},
    {"OP_IsClass", GSOperand::ClassRef, 3, 1, 1, "h", "s"},
    {"OP_NewObject", GSOperand::ClassRef, 3, 0, 1, "", "h"},
    {"OP_PushStatic", GSOperand::ClassRef, 3, 0, 1, "", "h"},
    {"OP_Cast", GSOperand::ClassRef, 3, 1, 1, "h", "h"},
    {"OP_ObjectCompare", GSOperand::None, 1, 2, 1, "hh", "s"},
    {"OP_NotRef", GSOperand::None, 1, 1, 1, "h", "s"},
    {"OP_ToBoolRef", GSOperand::None, 1, 1, 1, "h", "s"},
    {"OP_CallVirtual", GSOperand::CallSlot, 5, 0, 0, "", "*"},
    {"OP_CallNative", GSOperand::CallSlot, 5, 0, 0, "", "*"},
    {"OP_StartThread", GSOperand::CallSlot, 5, 0, 0, "", "*"},
    {"OP_LoadMember", GSOperand::Member, 3, 1, 1, "h", "s"},
    {"OP_LoadMemberRef", GSOperand::Member, 3, 1, 1, "h", "h"},
    {"OP_StoreMember", GSOperand::Member, 3, 2, 0, "ha", ""},
    {"OP_StoreMemberKeep", GSOperand::Member, 3, 2, 1, "ha", "k"},
    {"OP_StoreMemberRef", GSOperand::Member, 3, 2, 0, "hh", ""},
    {"OP_StoreMemberRefKeep", GSOperand::Member, 3, 2, 1, "hh", "h"},
    {"OP_PushMeMember", GSOperand::Member, 3, 0, 1, "", "s"},
    {"OP_PushMeMemberRef", GSOperand::Member, 3, 0, 1, "", "h"},
    {"OP_StoreMeMember", GSOperand::Member, 3, 1, 0, "a", ""},
    {"OP_StoreMeMemberRef", GSOperand::Member, 3, 1, 0, "h", ""},
    {"OP_StoreMeMemberKeep", GSOperand::Member, 3, 1, 1, "a", "k"},
    {"OP_StoreMeMemberRefKeep", GSOperand::Member, 3, 1, 1, "h", "h"},
    {"OP_Return", GSOperand::None, 1, 0, 0, "", ""},
    {"OP_ReturnValue", GSOperand::None, 1, 1, 0, "*", ""},
    {"OP_ReturnRef", GSOperand::None, 1, 1, 0, "*", ""},
    {"OP_Wait", GSOperand::WaitTable, 3, 0, 0, "", "*"},
    {"OP_Switch", GSOperand::SwitchTable, 7, 1, 0, "a", ""},
    {"OP_CallInherited", GSOperand::ObjectPos, 3, 0, 0, "", "*"},
    {"OP_TestNotEqual", GSOperand::None, 1, 1, 1, "a", "s"},
};

// Answer for every byte at or past kOpcodeCount: null name, an Illegal operand, length 1 and no
// stack effect.
const GSOpcodeInfo kIllegal = {nullptr, GSOperand::Illegal, 1, 0, 0, "", ""};

}  // namespace

// Bounds-checked lookup, so any byte from a code stream may be passed and none reads past
// kOpcodes.
const GSOpcodeInfo& GetOpcodeInfo(std::uint8_t opcode) {
    return opcode < kOpcodeCount ? kOpcodes[opcode] : kIllegal;
}

// Returns the byte length of the instruction at code, or 0 when size cannot hold all of it; the
// result never exceeds size.
std::size_t InstructionLength(const std::uint8_t* code, std::size_t size) {
    // An empty stream has no opcode byte to read.
    if (size == 0)
        return 0;
    const GSOpcodeInfo& info = GetOpcodeInfo(code[0]);
    // For the table forms this is only the fixed part, which the table below extends.
    std::size_t length = info.length;
    // This check also makes the operand reads below valid: the wait and switch entries have
    // lengths 3 and 7, so bytes code+1 and code+2 lie within size.
    if (length > size)
        return 0;
    // The table forms count their entries after the fixed part; a negative
    // wait count has no entries to walk and is the verifier's to refuse.
    if (info.operand == GSOperand::WaitTable) {
        // The wait count is read signed; for n = 3 the length is 3 + 8 * 3 = 27, and a stream
        // shorter than 27 bytes yields 0.
        const std::int16_t n = LoadCodeInt16(code + 1);
        // Zero or negative counts leave the length at 3, so the caller still steps past the fixed
        // part.
        if (n > 0)
            length += 8 * static_cast<std::size_t>(n);
    } else if (info.operand == GSOperand::SwitchTable) {
        // The switch count is unsigned, so even 65535 entries give at most 7 + 524280 bytes with
        // no overflow; for a count of 2 the length is 7 + 16 = 23.
        length += 8 * static_cast<std::size_t>(LoadCodeUInt16(code + 1));
    }
    // The table may reach past the buffer even when the fixed part fits, so the grown length is
    // checked again rather than returned unchecked.
    return length <= size ? length : 0;
}

// Reads a four-byte operand through the byte-order helper, so the result depends on byte order
// rather than on the host or the alignment of p.
std::int32_t LoadCodeInt32(const std::uint8_t* p) {
    // The cast turns the loaded bit pattern into a signed value before CodeInt32 sees it.
    return CodeInt32(static_cast<std::int32_t>(platform::LoadLE32(p)));
}

// Two-byte signed counterpart of LoadCodeInt32, used here for the wait count; it also goes through
// its own Code helper.
std::int16_t LoadCodeInt16(const std::uint8_t* p) {
    // The cast to int16_t makes a high bit give a negative value, which InstructionLength relies
    // on for a negative wait count.
    return CodeInt16(static_cast<std::int16_t>(platform::LoadLE16(p)));
}

// Unlike the signed loaders it skips any Code helper and returns the raw value, so the switch
// count stays within 0 to 65535.
std::uint16_t LoadCodeUInt16(const std::uint8_t* p) { return platform::LoadLE16(p); }

}  // namespace GSRuntime
