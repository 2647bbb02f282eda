// Translation of verified code into the interpreter's own form: a walk over
// the instructions that marks the start of every sequence of the pattern
// table with its fused opcode.
#include "script/runtime/fused_code.h"

#include <algorithm>
#include <array>
#include <cassert>

#include "script/runtime/opcodes.h"

namespace GSRuntime {

namespace {

constexpr int kMaxSequence = 5;
constexpr std::uint8_t kIllegalByte = 0xFF;
static_assert(FOP_End <= kIllegalByte && FOP_Compare >= kOpcodeCount);

struct Pattern {
    std::uint8_t fused;
    std::uint8_t count;
    std::array<std::uint8_t, kMaxSequence> ops;
};

constexpr std::uint8_t kOperandOps[kFusedOperandCount] = {OP_PushLocal, OP_PushConst, OP_PushZero,
                                                          OP_PushOne};
constexpr std::uint8_t kTestOps[kFusedTestCount] = {
    OP_TestLess, OP_TestLessEqual, OP_TestGreater, OP_TestGreaterEqual, OP_Not, OP_TestNotEqual};

// The sequences matched by opcodes alone; a native call on `me` also needs
// its operands.
constexpr int kPatternCount = kFusedOperandCount * kFusedTestCount + (FOP_SubOne + 1 - FOP_PostInc);

constexpr std::array<Pattern, kPatternCount> kPatterns = [] {
    std::array<Pattern, kPatternCount> p{};
    int n = 0;
    for (int operand = 0; operand < kFusedOperandCount; ++operand)
        for (int test = 0; test < kFusedTestCount; ++test)
            p[n++] = {
                FusedCompare(static_cast<GSFusedOperand>(operand), static_cast<GSFusedTest>(test)),
                5,
                {OP_PushLocal, kOperandOps[operand], OP_IntCompare, kTestOps[test], OP_JumpIfZero}};
    p[n++] = {FOP_PostInc, 5, {OP_PushLocal, OP_Dup, OP_IntInc, OP_StoreLocal, OP_Pop}};
    p[n++] = {FOP_PostDec, 5, {OP_PushLocal, OP_Dup, OP_IntDec, OP_StoreLocal, OP_Pop}};
    p[n++] = {FOP_PreInc, 3, {OP_PushLocal, OP_IntInc, OP_StoreLocal}};
    p[n++] = {FOP_PreDec, 3, {OP_PushLocal, OP_IntDec, OP_StoreLocal}};
    p[n++] = {FOP_AddLocals, 4, {OP_PushLocal, OP_PushLocal, OP_IntPlus, OP_StoreLocal}};
    p[n++] = {FOP_SubLocals, 4, {OP_PushLocal, OP_PushLocal, OP_IntSub, OP_StoreLocal}};
    p[n++] = {FOP_AddConst, 4, {OP_PushLocal, OP_PushConst, OP_IntPlus, OP_StoreLocal}};
    p[n++] = {FOP_AddOne, 4, {OP_PushLocal, OP_PushOne, OP_IntPlus, OP_StoreLocal}};
    p[n++] = {FOP_SubOne, 4, {OP_PushLocal, OP_PushOne, OP_IntSub, OP_StoreLocal}};
    return p;
}();

// The fused opcode of the sequence that starts at code[0], 0 for none.
std::uint8_t Match(const std::uint8_t* code, std::size_t size) {
    std::uint8_t ops[kMaxSequence];
    [[maybe_unused]] std::size_t ends[kMaxSequence];
    int count = 0;
    std::size_t at = 0;
    while (count < kMaxSequence) {
        const std::size_t length = InstructionLength(code + at, size - at);
        if (length == 0)
            break;
        ops[count] = code[at];
        at += length;
        ends[count++] = at;
    }
    for (const Pattern& p : kPatterns) {
        if (p.count > count)
            continue;
        int i = 0;
        while (i < p.count && ops[i] == p.ops[i])
            ++i;
        if (i == p.count) {
            assert(ends[p.count - 1] == FusedLength(p.fused));
            return p.fused;
        }
    }
    return 0;
}

// Whether the code from code[0] is OP_PushLocalRef 0 and then OP_CallNative
// with no arguments: the call's object is `me`.
bool CallsNativeOnMe(const std::uint8_t* code, std::size_t size) {
    constexpr std::uint8_t kCall[6] = {OP_PushLocalRef, 0, 0, OP_CallNative, 0, 0};
    return size >= FusedLength(FOP_CallNativeOnMe) && std::equal(kCall, kCall + 6, code);
}

}  // namespace

bool FuseCode(std::vector<std::uint8_t>* code, std::vector<std::uint32_t>* nativeCalls) {
    bool any = false;
    std::size_t at = 0;
    while (at < code->size()) {
        // Lengths of the original instructions: the walk has only passed
        // the bytes it changed.
        const std::size_t length = InstructionLength(code->data() + at, code->size() - at);
        if (length == 0)
            break;
        // Every sequence starts with a push of a local. An illegal byte
        // must stay illegal in this form, where the fused opcodes have
        // handlers: one byte that is illegal in both stands for all.
        std::uint8_t& op = (*code)[at];
        if (op == OP_PushLocal) {
            if (const std::uint8_t fused = Match(code->data() + at, code->size() - at)) {
                op = fused;
                any = true;
            }
        } else if (op == OP_PushLocalRef) {
            if (CallsNativeOnMe(code->data() + at, code->size() - at)) {
                op = FOP_CallNativeOnMe;
                any = true;
                if (nativeCalls)
                    nativeCalls->push_back(static_cast<std::uint32_t>(at));
            }
        } else if (op >= kOpcodeCount) {
            op = kIllegalByte;
        }
        at += length;
    }
    return any;
}

void GSNativeSites::Assign(const std::vector<std::uint32_t>& offsets, std::size_t size) {
    static_assert(kSpacing == FusedLength(FOP_CallNativeOnMe));
    index_.clear();
    sites_.clear();
    if (offsets.empty())
        return;
    sites_.resize(offsets.size());
    index_.assign(size / kSpacing + 1, nullptr);
    for (std::size_t i = 0; i < offsets.size(); ++i) {
        GSNativeSite*& slot = index_[offsets[i] / kSpacing];
        assert(!slot && offsets[i] < size);
        slot = &sites_[i];
    }
}

}  // namespace GSRuntime
