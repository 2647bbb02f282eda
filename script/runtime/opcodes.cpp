// The instruction set's table: names, operand kinds, lengths and stack effects.
#include "script/runtime/opcodes.h"

#include "platform/byte_order.h"

namespace GSRuntime {

namespace {

const GSOpcodeInfo kOpcodes[kOpcodeCount] = {
    {"OP_IntPlus", GSOperand::None, 1, 2, 1},
    {"OP_IntSub", GSOperand::None, 1, 2, 1},
    {"OP_IntMul", GSOperand::None, 1, 2, 1},
    {"OP_IntDiv", GSOperand::None, 1, 2, 1},
    {"OP_IntMod", GSOperand::None, 1, 2, 1},
    {"OP_IntNeg", GSOperand::None, 1, 1, 1},
    {"OP_IntInc", GSOperand::None, 1, 1, 1},
    {"OP_IntDec", GSOperand::None, 1, 1, 1},
    {"OP_IntToFloat", GSOperand::None, 1, 1, 1},
    {"OP_IntCompare", GSOperand::None, 1, 2, 1},
    {"OP_PushZero", GSOperand::None, 1, 0, 1},
    {"OP_PushOne", GSOperand::None, 1, 0, 1},
    {"OP_Not", GSOperand::None, 1, 1, 1},
    {"OP_And", GSOperand::None, 1, 2, 1},
    {"OP_Or", GSOperand::None, 1, 2, 1},
    {"OP_Xor", GSOperand::None, 1, 2, 1},
    {"OP_Complement", GSOperand::None, 1, 1, 1},
    {"OP_ShiftLeft", GSOperand::None, 1, 2, 1},
    {"OP_ShiftRight", GSOperand::None, 1, 2, 1},
    {"OP_FloatPlus", GSOperand::None, 1, 2, 1},
    {"OP_FloatSub", GSOperand::None, 1, 2, 1},
    {"OP_FloatMul", GSOperand::None, 1, 2, 1},
    {"OP_FloatDiv", GSOperand::None, 1, 2, 1},
    {"OP_FloatMod", GSOperand::None, 1, 2, 1},
    {"OP_FloatNeg", GSOperand::None, 1, 1, 1},
    {"OP_FloatInc", GSOperand::None, 1, 1, 1},
    {"OP_FloatDec", GSOperand::None, 1, 1, 1},
    {"OP_FloatToInt", GSOperand::None, 1, 1, 1},
    {"OP_FloatCompare", GSOperand::None, 1, 2, 1},
    {"OP_FloatNot", GSOperand::None, 1, 1, 1},
    {"OP_PushConst", GSOperand::Int32, 5, 0, 1},
    {"OP_PushLocal", GSOperand::Variable, 3, 0, 1},
    {"OP_PushLocalRef", GSOperand::Variable, 3, 0, 1},
    {"OP_StoreLocal", GSOperand::Variable, 3, 1, 0},
    {"OP_StoreLocalKeep", GSOperand::Variable, 3, 1, 1},
    {"OP_StoreLocalRef", GSOperand::Variable, 3, 1, 0},
    {"OP_StoreLocalRefKeep", GSOperand::Variable, 3, 1, 1},
    {"OP_Pop", GSOperand::None, 1, 1, 0},
    {"OP_PopRef", GSOperand::None, 1, 1, 0},
    {"OP_Dup", GSOperand::None, 1, 1, 2},
    {"OP_DupRef", GSOperand::None, 1, 1, 2},
    {"OP_Dup2Ref", GSOperand::None, 1, 2, 4},
    {"OP_Swap", GSOperand::None, 1, 2, 2},
    {"OP_Jump", GSOperand::Target, 5, 0, 0},
    {"OP_JumpIfZero", GSOperand::Target, 5, 1, 0},
    {"OP_JumpIfNotZero", GSOperand::Target, 5, 1, 0},
    {"OP_JumpIfZeroKeep", GSOperand::Target, 5, 1, 1},
    {"OP_JumpIfNotZeroKeep", GSOperand::Target, 5, 1, 1},
    {"OP_JumpIfLess", GSOperand::Target, 5, 1, 0},
    {"OP_JumpIfLessEqual", GSOperand::Target, 5, 1, 0},
    {"OP_JumpIfGreater", GSOperand::Target, 5, 1, 0},
    {"OP_JumpIfGreaterEqual", GSOperand::Target, 5, 1, 0},
    {"OP_TestLess", GSOperand::None, 1, 1, 1},
    {"OP_TestLessEqual", GSOperand::None, 1, 1, 1},
    {"OP_TestGreater", GSOperand::None, 1, 1, 1},
    {"OP_TestGreaterEqual", GSOperand::None, 1, 1, 1},
    {"OP_NewArray", GSOperand::None, 1, 1, 1},
    {"OP_NewArrayRef", GSOperand::None, 1, 1, 1},
    {"OP_ArraySize", GSOperand::None, 1, 1, 1},
    {"OP_ArrayCopy", GSOperand::None, 1, 1, 1},
    {"OP_ArrayLoad", GSOperand::None, 1, 2, 1},
    {"OP_ArrayStore", GSOperand::None, 1, 3, 0},
    {"OP_ArrayStoreKeep", GSOperand::None, 1, 3, 1},
    {"OP_ArrayLoadRef", GSOperand::None, 1, 2, 1},
    {"OP_ArrayStoreRef", GSOperand::None, 1, 3, 0},
    {"OP_ArrayStoreRefKeep", GSOperand::None, 1, 3, 1},
    {"OP_ArrayRange", GSOperand::None, 1, 3, 1},
    {"OP_ArrayRangeStore", GSOperand::None, 1, 4, 0},
    {"OP_ArrayRangeStoreKeep", GSOperand::None, 1, 4, 1},
    {"OP_ArrayRangeRef", GSOperand::None, 1, 3, 1},
    {"OP_ArrayRangeStoreRef", GSOperand::None, 1, 4, 0},
    {"OP_ArrayRangeStoreRefKeep", GSOperand::None, 1, 4, 1},
    {"OP_NewString", GSOperand::None, 1, 0, 1},
    {"OP_PushString", GSOperand::String, 3, 0, 1},
    {"OP_IntToString", GSOperand::None, 1, 1, 1},
    {"OP_BoolToString", GSOperand::None, 1, 1, 1},
    {"OP_FloatToString", GSOperand::None, 1, 1, 1},
    {"OP_StringCopy", GSOperand::None, 1, 1, 1},
    {"OP_StringSize", GSOperand::None, 1, 1, 1},
    {"OP_StringLoadChar", GSOperand::None, 1, 2, 1},
    {"OP_StringStoreChar", GSOperand::None, 1, 3, 0},
    {"OP_StringStoreCharKeep", GSOperand::None, 1, 3, 1},
    {"OP_StringRange", GSOperand::None, 1, 3, 1},
    {"OP_StringRangeStore", GSOperand::None, 1, 4, 0},
    {"OP_StringRangeStoreKeep", GSOperand::None, 1, 4, 1},
    {"OP_StringCompare", GSOperand::None, 1, 2, 1},
    {"OP_StringConcat", GSOperand::None, 1, 2, 1},
    {"OP_IsClass", GSOperand::ClassRef, 3, 1, 1},
    {"OP_NewObject", GSOperand::ClassRef, 3, 0, 1},
    {"OP_PushStatic", GSOperand::ClassRef, 3, 0, 1},
    {"OP_Cast", GSOperand::ClassRef, 3, 1, 1},
    {"OP_ObjectCompare", GSOperand::None, 1, 2, 1},
    {"OP_NotRef", GSOperand::None, 1, 1, 1},
    {"OP_ToBoolRef", GSOperand::None, 1, 1, 1},
    {"OP_CallVirtual", GSOperand::CallSlot, 5, 0, 0},
    {"OP_CallNative", GSOperand::CallSlot, 5, 0, 0},
    {"OP_StartThread", GSOperand::CallSlot, 5, 0, 0},
    {"OP_LoadMember", GSOperand::Member, 3, 1, 1},
    {"OP_LoadMemberRef", GSOperand::Member, 3, 1, 1},
    {"OP_StoreMember", GSOperand::Member, 3, 2, 0},
    {"OP_StoreMemberKeep", GSOperand::Member, 3, 2, 1},
    {"OP_StoreMemberRef", GSOperand::Member, 3, 2, 0},
    {"OP_StoreMemberRefKeep", GSOperand::Member, 3, 2, 1},
    {"OP_PushMeMember", GSOperand::Member, 3, 0, 1},
    {"OP_PushMeMemberRef", GSOperand::Member, 3, 0, 1},
    {"OP_StoreMeMember", GSOperand::Member, 3, 1, 0},
    {"OP_StoreMeMemberRef", GSOperand::Member, 3, 1, 0},
    {"OP_StoreMeMemberKeep", GSOperand::Member, 3, 1, 1},
    {"OP_StoreMeMemberRefKeep", GSOperand::Member, 3, 1, 1},
    {"OP_Return", GSOperand::None, 1, 0, 0},
    {"OP_ReturnValue", GSOperand::None, 1, 1, 0},
    {"OP_ReturnRef", GSOperand::None, 1, 1, 0},
    {"OP_Wait", GSOperand::WaitTable, 3, 0, 0},
    {"OP_Switch", GSOperand::SwitchTable, 7, 1, 0},
    {"OP_CallInherited", GSOperand::ObjectPos, 3, 0, 0},
    {"OP_TestNotEqual", GSOperand::None, 1, 1, 1},
};

const GSOpcodeInfo kIllegal = {nullptr, GSOperand::Illegal, 1, 0, 0};

}  // namespace

const GSOpcodeInfo& GetOpcodeInfo(std::uint8_t opcode) {
    return opcode < kOpcodeCount ? kOpcodes[opcode] : kIllegal;
}

std::size_t InstructionLength(const std::uint8_t* code, std::size_t size) {
    if (size == 0)
        return 0;
    const GSOpcodeInfo& info = GetOpcodeInfo(code[0]);
    std::size_t length = info.length;
    if (length > size)
        return 0;
    // The table forms count their entries after the fixed part; a negative
    // wait count has no entries to walk and is the verifier's to refuse.
    if (info.operand == GSOperand::WaitTable) {
        const std::int16_t n = LoadCodeInt16(code + 1);
        if (n > 0)
            length += 8 * static_cast<std::size_t>(n);
    } else if (info.operand == GSOperand::SwitchTable) {
        length += 8 * static_cast<std::size_t>(LoadCodeUInt16(code + 1));
    }
    return length <= size ? length : 0;
}

std::int32_t LoadCodeInt32(const std::uint8_t* p) {
    return CodeInt32(static_cast<std::int32_t>(platform::LoadLE32(p)));
}

std::int16_t LoadCodeInt16(const std::uint8_t* p) {
    return CodeInt16(static_cast<std::int16_t>(platform::LoadLE16(p)));
}

std::uint16_t LoadCodeUInt16(const std::uint8_t* p) { return platform::LoadLE16(p); }

}  // namespace GSRuntime
