// The interpreter's own form of verified code: the same bytes, where the
// first opcode byte of each instruction sequence the compiler writes for
// counting loops (a compare of a local with a local or a constant and the
// branch on it, a local's increment or decrement, a sum of locals stored
// into a local) and for a native called on `me` without arguments is
// replaced by one fused opcode that does the whole sequence.
//
// Every other byte stays, so every code position keeps its meaning: a
// transfer into the middle of a sequence runs the original instructions
// there, return and resume positions, line lookups and the run budget's
// byte counts are those of the original code, and a fused handler reads its
// operands where the original instructions have them. The fused opcodes lie
// in the range that is illegal in a library's code: the interpreter runs
// them only in functions whose code the loader fused after verification
// (elsewhere they stay illegal instructions), and every illegal byte that
// starts an instruction becomes 0xFF in this form.
//
// Beside the code, a fused function keeps one site per native call on `me`
// (GSNativeSites), where the interpreter remembers what the call resolved.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

namespace GSRuntime {

// The right-hand operands of a fused compare, in opcode order.
enum GSFusedOperand : std::uint8_t {
    kFusedLocal,  // OP_PushLocal b
    kFusedConst,  // OP_PushConst k
    kFusedZero,   // OP_PushZero
    kFusedOne,    // OP_PushOne
};
constexpr int kFusedOperandCount = 4;

// The tests of a fused compare, in opcode order.
enum GSFusedTest : std::uint8_t {
    kFusedLess,          // OP_TestLess
    kFusedLessEqual,     // OP_TestLessEqual
    kFusedGreater,       // OP_TestGreater
    kFusedGreaterEqual,  // OP_TestGreaterEqual
    kFusedEqual,         // OP_Not
    kFusedNotEqual,      // OP_TestNotEqual
};
constexpr int kFusedTestCount = 6;

// Fused opcodes and the sequences they stand for (a, b, c frame variables).
enum GSFusedOpcode : std::uint8_t {
    // OP_PushLocal a, <operand>, OP_IntCompare, <test>, OP_JumpIfZero t:
    // FOP_Compare + operand * kFusedTestCount + test.
    FOP_Compare = 128,
    // OP_PushLocal a, OP_Dup, OP_IntInc / OP_IntDec, OP_StoreLocal c, OP_Pop
    FOP_PostInc = FOP_Compare + kFusedOperandCount * kFusedTestCount,
    FOP_PostDec,
    // OP_PushLocal a, OP_IntInc / OP_IntDec, OP_StoreLocal c
    FOP_PreInc,
    FOP_PreDec,
    // OP_PushLocal a, OP_PushLocal b, OP_IntPlus / OP_IntSub, OP_StoreLocal c
    FOP_AddLocals,
    FOP_SubLocals,
    // OP_PushLocal a, OP_PushConst k, OP_IntPlus, OP_StoreLocal c
    FOP_AddConst,
    // OP_PushLocal a, OP_PushOne, OP_IntPlus / OP_IntSub, OP_StoreLocal c
    FOP_AddOne,
    FOP_SubOne,
    // OP_PushLocalRef 0, OP_CallNative 0 s: a native called on `me` without
    // arguments, whose frame borrows the caller's reference to `me`
    FOP_CallNativeOnMe,
    FOP_End,
};

constexpr std::uint8_t FusedCompare(GSFusedOperand operand, GSFusedTest test) {
    return static_cast<std::uint8_t>(FOP_Compare + int{operand} * kFusedTestCount + int{test});
}

// Bytes of the sequence a fused opcode stands for (0 for other bytes). The
// branch of a compare is its last instruction: its opcode byte lies 5 bytes
// before the end.
constexpr std::size_t FusedLength(std::uint8_t fused) {
    constexpr std::size_t kCompare[kFusedOperandCount] = {13, 15, 11, 11};
    switch (fused) {
    case FOP_PostInc:
    case FOP_PostDec:
        return 9;
    case FOP_PreInc:
    case FOP_PreDec:
        return 7;
    case FOP_AddLocals:
    case FOP_SubLocals:
        return 10;
    case FOP_AddConst:
        return 12;
    case FOP_AddOne:
    case FOP_SubOne:
    case FOP_CallNativeOnMe:
        return 8;
    default:
        return fused >= FOP_Compare && fused < FOP_PostInc
                   ? kCompare[(fused - FOP_Compare) / kFusedTestCount]
                   : 0;
    }
}

// Turns code that the verifier accepted (its closing illegal byte included)
// into the interpreter's form; false when no sequence in it fuses. The
// offsets of the native calls on `me` it fused go into nativeCalls, in order.
bool FuseCode(std::vector<std::uint8_t>* code, std::vector<std::uint32_t>* nativeCalls = nullptr);

struct GSFunction;

// What a fused native call on `me` found at its code position the last time
// it resolved its callee: the dispatch entry of the object's class, the
// function it named and, for that function, whether its call can take the
// interpreter's short way. The interpreter fills and reads it.
struct GSNativeSite {
    std::uint32_t entry = 0;  // machine-wide dispatch index
    std::uint32_t calleeId = 0;
    GSFunction* callee = nullptr;  // null: nothing resolved yet
    std::uint32_t offset = 0;      // the entry's part offset
    int room = 0;                  // the highest top the callee's frame fits on
    // The operand depth a return here was allowed with, -1 for none yet.
    std::int64_t depth = -1;
};

// The sites of a function's fused native calls, found by code offset. Two
// such calls lie at least FusedLength(FOP_CallNativeOnMe) bytes apart, so
// the offset divided by that names at most one.
class GSNativeSites {
public:
    // Sites for the offsets FuseCode gave, in code of size bytes.
    void Assign(const std::vector<std::uint32_t>& offsets, std::size_t size);
    // Where the site of the fused call at offset is kept (null in it for an
    // offset without one); null past the code Assign covered, as for all
    // code without sites.
    GSNativeSite* const* Find(std::size_t offset) const {
        const std::size_t slot = offset / kSpacing;
        return slot < index_.size() ? &index_[slot] : nullptr;
    }

private:
    static constexpr std::size_t kSpacing = 8;
    std::vector<GSNativeSite*> index_;  // by offset / kSpacing
    std::vector<GSNativeSite> sites_;
};

}  // namespace GSRuntime
