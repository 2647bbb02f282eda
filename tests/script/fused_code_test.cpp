// The interpreter's fused form of loaded code: which sequences fuse, and
// that compiled code runs in it exactly as in its original form, with the
// same results, run budget counts, timeouts and error reports.
#include <algorithm>
#include <memory>
#include <set>
#include <string>
#include <tuple>
#include <utility>
#include <vector>

#include "game_fixture.h"
#include "script/runtime/fused_code.h"
#include "script/runtime/vm.h"

namespace runtime_test {
namespace {

// Code assembled by the byte.
struct Code {
    // Appends one opcode byte. Each method returns *this so code can be built in a chain.
    Code& op(std::uint8_t o) {
        bytes.push_back(o);
        return *this;
    }
    // Little-endian: 0x1234 is stored as 0x34, 0x12.
    Code& u16(std::uint16_t v) {
        bytes.push_back(static_cast<std::uint8_t>(v));
        bytes.push_back(static_cast<std::uint8_t>(v >> 8));
        return *this;
    }
    Code& i32(std::int32_t v) {
        // Also little-endian: -7 becomes F9 FF FF FF.
        const auto u = static_cast<std::uint32_t>(v);
        for (int shift = 0; shift < 32; shift += 8)
            bytes.push_back(static_cast<std::uint8_t>(u >> shift));
        return *this;
    }
    // An opcode followed by a 16-bit local index, or by a 32-bit operand for wide.
    Code& local(std::uint8_t o, std::uint16_t v) { return op(o).u16(v); }
    Code& wide(std::uint8_t o, std::int32_t v) { return op(o).i32(v); }
    std::vector<std::uint8_t> bytes;
};

// Builds push local 1, the right operand, IntCompare, the test byte and a jump with offset 0. This
// is the shape the fuser turns into FusedCompare. The local form is 3 + 3 + 1 + 1 + 5 = 13 bytes.
Code Compare(std::uint8_t right, std::uint8_t test, std::uint8_t jump = OP_JumpIfZero) {
    Code c;
    c.local(OP_PushLocal, 1);
    if (right == OP_PushLocal)
        c.local(OP_PushLocal, 2);
    else if (right == OP_PushConst)
        c.wide(OP_PushConst, -7);
    else
        c.op(right);
    return c.op(OP_IntCompare).op(test).wide(jump, 0);
}

// Builds push local 1, then Dup for the post form so the old value survives, then the step and a
// store back to local 1. The post form ends with Pop, which drops the old value. i++ is 3 + 1 + 1
// + 3 + 1 = 9 bytes.
Code Step(std::uint8_t step, bool post, std::uint8_t store = OP_StoreLocal) {
    Code c;
    c.local(OP_PushLocal, 1);
    if (post)
        c.op(OP_Dup);
    c.op(step).local(store, 1);
    return post ? c.op(OP_Pop) : c;
}

// Object 0 is me. The position goes out as 16 bits, so -1 becomes 0xFFFF; that is the "with an
// argument" row, which does not fuse.
Code NativeCall(std::uint16_t object, std::int16_t position) {
    return Code()
        .local(OP_PushLocalRef, object)
        .op(OP_CallNative)
        .u16(static_cast<std::uint16_t>(position))
        .u16(3);
}

// Builds local 1, the right operand and the operation, then stores the result in local 3.
Code Arithmetic(std::uint8_t right, std::uint8_t op) {
    Code c;
    c.local(OP_PushLocal, 1);
    if (right == OP_PushLocal)
        c.local(OP_PushLocal, 2);
    else if (right == OP_PushConst)
        c.wide(OP_PushConst, 1000);
    else
        c.op(right);
    return c.op(op).local(OP_StoreLocal, 3);
}

TEST(FusedCode, EachSequenceFusesAtItsFirstByteAndNearMissesDoNot) {
    // Each row pairs a sequence with the opcode expected at its first byte. The second group lists
    // near misses that must stay unchanged: a different compare, jump, store, step, operation or
    // operand, or a sequence cut short.
    const struct {
        const char* name;
        Code code;
        std::uint8_t fused;  // 0: nothing fuses
    } rows[] = {
        {"local < local", Compare(OP_PushLocal, OP_TestLess),
         FusedCompare(kFusedLocal, kFusedLess)},
        {"local <= const", Compare(OP_PushConst, OP_TestLessEqual),
         FusedCompare(kFusedConst, kFusedLessEqual)},
        {"local > 0", Compare(OP_PushZero, OP_TestGreater),
         FusedCompare(kFusedZero, kFusedGreater)},
        {"local >= 1", Compare(OP_PushOne, OP_TestGreaterEqual),
         FusedCompare(kFusedOne, kFusedGreaterEqual)},
        {"local == local", Compare(OP_PushLocal, OP_Not), FusedCompare(kFusedLocal, kFusedEqual)},
        {"local != const", Compare(OP_PushConst, OP_TestNotEqual),
         FusedCompare(kFusedConst, kFusedNotEqual)},
        {"i++", Step(OP_IntInc, true), FOP_PostInc},
        {"i--", Step(OP_IntDec, true), FOP_PostDec},
        {"++i", Step(OP_IntInc, false), FOP_PreInc},
        {"--i", Step(OP_IntDec, false), FOP_PreDec},
        {"c = a + b", Arithmetic(OP_PushLocal, OP_IntPlus), FOP_AddLocals},
        {"c = a - b", Arithmetic(OP_PushLocal, OP_IntSub), FOP_SubLocals},
        {"c = a + k", Arithmetic(OP_PushConst, OP_IntPlus), FOP_AddConst},
        {"c = a + 1", Arithmetic(OP_PushOne, OP_IntPlus), FOP_AddOne},
        {"c = a - 1", Arithmetic(OP_PushOne, OP_IntSub), FOP_SubOne},
        {"native on me", NativeCall(0, 0), FOP_CallNativeOnMe},
        // Other compares, branches, stores and operations stay as they are.
        {"float compare",
         Code()
             .local(OP_PushLocal, 1)
             .local(OP_PushLocal, 2)
             .op(OP_FloatCompare)
             .op(OP_TestLess)
             .wide(OP_JumpIfZero, 0),
         0},
        {"branch if not zero", Compare(OP_PushLocal, OP_TestLess, OP_JumpIfNotZero), 0},
        {"kept result", Compare(OP_PushLocal, OP_TestLess, OP_JumpIfZeroKeep), 0},
        {"i++ kept", Step(OP_IntInc, true, OP_StoreLocalKeep), 0},
        {"float step", Step(OP_FloatInc, false), 0},
        {"c = a * b", Arithmetic(OP_PushLocal, OP_IntMul), 0},
        {"c = a - k", Arithmetic(OP_PushConst, OP_IntSub), 0},
        {"c = a + 0", Arithmetic(OP_PushZero, OP_IntPlus), 0},
        {"handle push", Code().local(OP_PushLocalRef, 1).op(OP_IntInc).local(OP_StoreLocal, 1), 0},
        {"cut off by the end", Code().local(OP_PushLocal, 1).local(OP_PushLocal, 2), 0},
        // A native on another object, or with arguments, takes its own references.
        {"native on a local", NativeCall(1, 0), 0},
        {"native with an argument", NativeCall(0, -1), 0},
        {"script call on me", Code().local(OP_PushLocalRef, 0).op(OP_CallVirtual).u16(0).u16(3), 0},
        {"native cut off", Code().local(OP_PushLocalRef, 0).op(OP_CallNative).u16(0), 0},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        std::vector<std::uint8_t> code = row.code.bytes;
        // A trailing 0xFF gives the fuser a following byte. The "cut off" rows show that a
        // sequence ending early does not fuse.
        code.push_back(0xFF);
        std::vector<std::uint8_t> fused = code;
        // FuseCode rewrites in place and returns whether anything fused.
        EXPECT_EQ(FuseCode(&fused), row.fused != 0);
        ASSERT_EQ(fused.size(), code.size());
        // Only the first byte changes and the operands stay. So the code keeps its size, and
        // Original can restore the old form by rewriting that one byte.
        EXPECT_EQ(fused[0], row.fused ? row.fused : code[0]);
        EXPECT_TRUE(std::equal(code.begin() + 1, code.end(), fused.begin() + 1));
        if (row.fused) {
            // FusedLength gives the whole sequence's byte count, from which the interpreter moves
            // on.
            EXPECT_EQ(FusedLength(row.fused), row.code.bytes.size());
        }
    }
}

// Sequences fuse wherever an instruction starts, also overlapping ones; an
// illegal byte that starts an instruction becomes 0xFF, in an operand it stays.
TEST(FusedCode, IllegalBytesAtInstructionStartsStayIllegal) {
    // A fused opcode in loaded code is not a legal instruction.
    const auto fop = static_cast<std::uint8_t>(FOP_PostInc);
    const std::vector<std::uint8_t> step = Step(OP_IntInc, false).bytes;
    Code c;
    // Byte 0 is the fused opcode as an instruction start. Bytes 1 to 5 are PushConst with the same
    // byte value as the low byte of its operand, at index 2.
    c.op(fop).wide(OP_PushConst, fop);
    // The ++i sequence fills bytes 6 to 12. Then 200 is at 13 and 0xFF at 14.
    c.bytes.insert(c.bytes.end(), step.begin(), step.end());
    c.op(200).op(0xFF);
    std::vector<std::uint8_t> fused = c.bytes;
    // True because the ++i at 6 fused. Byte 0 becomes 0xFF, byte 2 stays as operand data, and the
    // illegal 200 at 13 becomes 0xFF.
    EXPECT_TRUE(FuseCode(&fused));
    ASSERT_EQ(fused.size(), c.bytes.size());
    EXPECT_EQ(fused[0], 0xFF);
    EXPECT_EQ(fused[2], fop);
    EXPECT_EQ(fused[6], FOP_PreInc);
    EXPECT_EQ(fused[13], 0xFF);

    // Also without a sequence to fuse.
    std::vector<std::uint8_t> alone = {fop, 0xFF};
    // False because nothing fused, yet the illegal first byte is still rewritten to 0xFF.
    EXPECT_FALSE(FuseCode(&alone));
    EXPECT_EQ(alone, (std::vector<std::uint8_t>{0xFF, 0xFF}));
}

// Every compare of a local with a local, a constant, 0 and 1 under each
// test, the steps, the sums and a native called on `me`, as the compiler
// writes them.
const char* const kProbe = R"(
class Probe {
  public native int Native();
  public int Natives(int n) { return Native() + n; }
  public int Counts(int n) {
    int k = 0;
    int i = -4;
    while (i != 5) {
      if (i < n) k = k + 1;
      if (i <= n) k = k + 10;
      if (i > n) k = k + 100;
      if (i >= n) k = k + 1000;
      if (i == n) k = k + 10000;
      if (i != n) k = k + 100000;
      ++i;
    }
    return k;
  }
  public int Const(int n) {
    int k = 0;
    int i;
    for (i = -4; i < 5; i++) {
      if (i < 3) k = k + 1;
      if (i <= 3) k = k + 10;
      if (i > 3) k = k + 100;
      if (i >= 3) k = k + 1000;
      if (i == 3) k = k + 10000;
      if (i != 3) k = k + 100000;
    }
    return k + n;
  }
  public int Zero(int n) {
    int k = 0;
    int i;
    for (i = 4; i >= -4; i--) {
      if (i < 0) k = k + 1;
      if (i <= 0) k = k + 10;
      if (i > 0) k = k + 100;
      if (i >= 0) k = k + 1000;
      if (i == 0) k = k + 10000;
      if (i != 0) k = k + 100000;
    }
    return k + n;
  }
  public int One(int n) {
    int k = 0;
    int i;
    for (i = 4; i > -5; --i) {
      if (i < 1) k = k + 1;
      if (i <= 1) k = k + 10;
      if (i > 1) k = k + 100;
      if (i >= 1) k = k + 1000;
      if (i == 1) k = k + 10000;
      if (i != 1) k = k + 100000;
    }
    return k + n;
  }
  public int Sums(int n) {
    int a = n;
    int b = 3;
    int c = a + b;
    c = c - a;
    c = c + 1000;
    a = a + 1;
    b = b - 1;
    return a * 3 + b * 5 + c * 7;
  }
  public int Spin(int n) {
    int s = 0;
    int i;
    for (i = 0; i < n; i++) s = s + i;
    return s;
  }
};
)";

// The original code of fused code: every sequence starts with OP_PushLocal,
// but the native call on `me` with OP_PushLocalRef. The fused opcodes met go
// into seen.
std::vector<std::uint8_t> Original(std::vector<std::uint8_t> code, std::set<int>* seen) {
    // Works on a copy, so the caller's code is not touched. It walks instruction by instruction,
    // so a fused opcode's value inside an operand is never mistaken for an instruction.
    for (std::size_t at = 0; at < code.size();) {
        if (code[at] >= FOP_Compare && code[at] < FOP_End) {
            seen->insert(code[at]);
            // Only the first byte was rewritten, so setting it back restores the whole sequence.
            code[at] = code[at] == FOP_CallNativeOnMe ? OP_PushLocalRef : OP_PushLocal;
        }
        const std::size_t length = InstructionLength(code.data() + at, code.size() - at);
        // A length of 0 ends the walk, so a bad or cut-off instruction cannot loop forever.
        if (length == 0)
            break;
        at += length;
    }
    return code;
}

// Loads the Probe script on top of the built-in library and binds one Probe object in a context of
// its own. The object must be deleted before the context.
class FusedRunTest : public ScriptGameTest {
protected:
    void SetUp() override {
        ScriptGameTest::SetUp();
        library_ = Load("probe", kProbe);
        ASSERT_NE(library_, nullptr) << testing::PrintToString(Printed());
        probe_ = library_->FindClass("Probe");
        ASSERT_NE(probe_, nullptr);
        context_ = std::make_unique<GSContext>();
        object_ = NewObject(probe_, context_.get());
    }
    void TearDown() override {
        // The budget test changes the run budget, so it is restored before the next test.
        SetRunBudget(kRunBudget);
        delete object_;
        context_.reset();
        ScriptGameTest::TearDown();
    }

    // The defaulted comparison covers the result, the run byte count and every printed line. Fused
    // and original runs must agree on all of them.
    struct Outcome {
        bool ok = false;
        std::uint32_t result = 0;
        std::uint32_t bytes = 0;
        std::vector<std::string> printed;
        bool operator==(const Outcome&) const = default;
    };

    // One call of signature, with the loaded forms or with every function
    // of Probe running its original code.
    Outcome Run(const char* signature, std::uint32_t n, bool fused) {
        // Holds each function's loaded code and fused flag so the original run can swap them out
        // and back.
        std::vector<std::pair<std::vector<std::uint8_t>, bool>> kept;
        std::set<int> seen;
        if (!fused)
            for (int i = 0; i < probe_->GetFunctionCount(); ++i) {
                GSFunction* f = probe_->GetFunction(i);
                // The function runs its restored original code with the fused flag cleared.
                kept.emplace_back(std::exchange(f->code, Original(f->code, &seen)),
                                  std::exchange(f->fused, false));
            }
        // Cleared so the outcome holds only this call's output.
        Printed().clear();
        Outcome o;
        o.ok = GSClass::CallFunction(probe_, HeaderOf(object_), context_.get(), signature,
                                     &o.result, n);
        o.bytes = GetRunBytes();
        o.printed = Printed();
        // Puts back the fused code and flags so later calls run the loaded form.
        for (std::size_t i = 0; i < kept.size(); ++i)
            std::tie(probe_->GetFunction(static_cast<int>(i))->code,
                     probe_->GetFunction(static_cast<int>(i))->fused) = std::move(kept[i]);
        return o;
    }

    GSLibrary* library_ = nullptr;
    GSClass* probe_ = nullptr;
    std::unique_ptr<GSContext> context_;
    GSObject* object_ = nullptr;
};

// The count of i in [-4, 4] for which each test against right holds, one
// decimal digit per test in the order the probe adds them.
std::uint32_t Counts(int right) {
    std::uint32_t k = 0;
    for (int i = -4; i <= 4; ++i)
        k += (i < right) * 1 + (i <= right) * 10 + (i > right) * 100 + (i >= right) * 1000 +
             (i == right) * 10000 + (i != right) * 100000;
    return k;
}

TEST_F(FusedRunTest, CompiledLoopsFuseEverySequenceAndRunAsTheirOriginalCode) {
    std::set<int> seen;
    for (int i = 0; i < probe_->GetFunctionCount(); ++i) {
        const GSFunction* f = probe_->GetFunction(i);
        // A function is flagged fused exactly when restoring its original code changes it.
        EXPECT_EQ(f->fused, Original(f->code, &seen) != f->code) << f->name;
    }
    std::set<int> all;
    for (int op = FOP_Compare; op < FOP_End; ++op)
        all.insert(op);
    // The probe fuses every fused opcode at least once, so the runs below cover them all.
    EXPECT_EQ(seen, all);

    const struct {
        const char* signature;
        std::uint32_t n;
        std::uint32_t expected;
    } calls[] = {
        {"$int@Probe::Counts(int)", 2, Counts(2)},
        {"$int@Probe::Counts(int)", static_cast<std::uint32_t>(-9), Counts(-9)},
        {"$int@Probe::Const(int)", 5, Counts(3) + 5},
        {"$int@Probe::Zero(int)", 0, Counts(0)},
        {"$int@Probe::One(int)", 0, Counts(1)},
        {"$int@Probe::Sums(int)", 4, 5 * 3 + 2 * 5 + 1003 * 7},
        // The sums wrap as the instructions' do.
        {"$int@Probe::Sums(int)", 0x7FFFFFFF, 0x80000000u * 3 + 2 * 5 + 1003 * 7},
        {"$int@Probe::Spin(int)", 100, 4950},
    };
    // With n = 4 in Sums: a = 4, b = 3, c = 7 - 4 + 1000 = 1003, then a = 5 and b = 2. That gives
    // 15 + 10 + 7021. With 0x7FFFFFFF, a + 1 wraps to 0x80000000, while c - a still recovers 3.
    for (const auto& c : calls) {
        SCOPED_TRACE(c.signature);
        const Outcome fused = Run(c.signature, c.n, true);
        EXPECT_TRUE(fused.ok) << testing::PrintToString(fused.printed);
        EXPECT_EQ(fused.result, c.expected);
        // The original-code run must match the fused one in every field, not just in the result.
        EXPECT_EQ(fused, Run(c.signature, c.n, false));
    }
}

// Under every budget up to the whole run's count, the fused form stops at the
// same transfer with the same count, the same report and the same line.
TEST_F(FusedRunTest, EveryBudgetEndsTheRunWhereTheOriginalCodeEndsIt) {
    // The unlimited run's byte count bounds the budgets tried below.
    const Outcome whole = Run("$int@Probe::Spin(int)", 3, true);
    ASSERT_TRUE(whole.ok);
    ASSERT_GT(whole.bytes, 0u);
    int timeouts = 0;
    // Budget 0 through the whole count covers a stop at every point in the run, up to a run that
    // just fits.
    for (std::uint32_t budget = 0; budget <= whole.bytes; ++budget) {
        SCOPED_TRACE(budget);
        SetRunBudget(budget);
        const Outcome fused = Run("$int@Probe::Spin(int)", 3, true);
        EXPECT_EQ(fused, Run("$int@Probe::Spin(int)", 3, false));
        if (!fused.ok) {
            ++timeouts;
            ASSERT_FALSE(fused.printed.empty());
            // rfind from 0 returns 0 only when the report starts with the timeout prefix.
            EXPECT_EQ(fused.printed[0].rfind("Thread Exception: ER_Timeout, line ", 0), 0u);
        }
    }
    // At least one budget must cut the run short; otherwise the loop compared only finished runs.
    EXPECT_GT(timeouts, 0);
}

}  // namespace
}  // namespace runtime_test
