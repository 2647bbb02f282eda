// The bytecode verifier's operand depths: where they stop fitting in one
// word (functions with up to 63 operand cells follow their depths as bits,
// larger ones one by one, and both answer alike), straight code reached at
// more than one depth, and which outcomes of a call a return may take.
#include <cstdint>
#include <initializer_list>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "script/runtime/opcodes.h"
#include "script/runtime/verifier.h"

namespace {

using namespace GSRuntime;

struct Checked {
    bool ok = false;
    std::string refusal;
    GSReturnDepths returns;
};

Checked Check(const std::vector<std::uint8_t>& code, std::int32_t operandCells) {
    static const std::vector<std::uint16_t> noHandles;
    const GSCodeLimits limits{1, 0, 0, operandCells, &noHandles, false, 1};
    GSCodeVerifier verifier;
    Checked out;
    std::int32_t highest = -1;
    out.ok =
        verifier.Verify(code.data(), code.size(), limits, &highest, &out.returns, &out.refusal);
    return out;
}

// 62 scalars and me fill 63 cells; a call on me returns to position 70,
// after which the code pops 62 or 63 cells and returns: only one outcome
// of the call can go on, and the one with a result arrives at depth 63.
TEST(Verifier, ACallsOutcomesAtTheTopCellsAreTheSameOnBothSidesOfAWord) {
    const struct {
        int pops;
        std::int32_t cells;
        bool noResult;  // at depth 62
        bool result;    // at depth 63, scalar and handle alike
    } rows[] = {
        {62, 63, true, false}, {62, 64, true, false}, {62, 65, true, false},
        {63, 63, false, true}, {63, 64, false, true}, {63, 65, false, true},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(testing::Message() << row.pops << " pops, " << row.cells << " cells");
        std::vector<std::uint8_t> code(62, OP_PushOne);
        code.insert(code.end(), {OP_PushLocalRef, 0, 0, OP_CallVirtual, 0, 0, 0, 0});
        code.insert(code.end(), static_cast<std::size_t>(row.pops), OP_Pop);
        code.push_back(OP_Return);
        const Checked c = Check(code, row.cells);
        ASSERT_TRUE(c.ok) << c.refusal;
        EXPECT_EQ(c.returns.Allows(70, 62, GSReturnDepths::kNoResult), row.noResult);
        EXPECT_EQ(c.returns.Allows(70, 63, GSReturnDepths::kScalarResult), row.result);
        EXPECT_EQ(c.returns.Allows(70, 63, GSReturnDepths::kHandleResult), row.result);
        EXPECT_FALSE(c.returns.Allows(70, 62, GSReturnDepths::kScalarResult));
        EXPECT_FALSE(c.returns.Allows(70, 64, GSReturnDepths::kHandleResult));
    }
    // With 62 cells there is no room for me.
    std::vector<std::uint8_t> code(62, OP_PushOne);
    code.insert(code.end(), {OP_PushLocalRef, 0, 0, OP_Return});
    EXPECT_EQ(Check(code, 62).refusal, "operand stack overflow at offset 0x3e");
}

// A loop that leaves one more cell each time round reaches its long body
// with every depth the cells allow: past the cap from about 34 depths on,
// wherever the depths are counted.
TEST(Verifier, StraightCodeReachedWithTooManyDepthsPassesTheCap) {
    std::vector<std::uint8_t> code;
    for (int i = 0; i < 2048; ++i)
        code.insert(code.end(), {OP_PushOne, OP_Pop});
    code.insert(code.end(), {OP_PushOne, OP_PushOne, OP_JumpIfNotZero, 0, 0, 0, 0, OP_Return});
    const struct {
        std::int32_t cells;
        const char* refusal;
    } rows[] = {
        {20, "return leaves 1 operand cells at offset 0x1007"},
        {50, "too many paths for the verifier at offset 0x7d"},
        {63, "too many paths for the verifier at offset 0x7d"},
        {64, "too many paths for the verifier at offset 0x7d"},
        {100, "too many paths for the verifier at offset 0x7d"},
    };
    for (const auto& row : rows) {
        const Checked c = Check(code, row.cells);
        EXPECT_FALSE(c.ok) << row.cells;
        EXPECT_EQ(c.refusal, row.refusal) << row.cells;
    }
}

// Straight code reached at two depths, one of which breaks a depth rule in
// its middle: the other depth must not let the bad one through unchecked.
TEST(Verifier, StraightCodeReachedAtTwoDepthsIsCheckedForEach) {
    // 0 and 1 cells reach the straight code at 7, which ends in a jump to
    // the return at 15.
    auto code = [](std::initializer_list<std::uint8_t> straight) {
        std::vector<std::uint8_t> c = {OP_PushOne, OP_JumpIfNotZero, 7, 0, 0, 0, OP_PushOne};
        c.insert(c.end(), straight);
        c.insert(c.end(), {OP_Jump, 15, 0, 0, 0, OP_Return});
        return c;
    };
    const struct {
        std::vector<std::uint8_t> code;
        std::int32_t cells;
        const char* refusal;
    } rows[] = {
        // From 0 cells the sum takes two and finds one.
        {code({OP_PushOne, OP_IntPlus, OP_Pop}), 4, "operand stack underflow at offset 0x8"},
        // From 1 cell the second push passes the two cells.
        {code({OP_PushOne, OP_PushOne, OP_Pop}), 2, "operand stack overflow at offset 0x8"},
    };
    for (const auto& row : rows) {
        const Checked c = Check(row.code, row.cells);
        EXPECT_FALSE(c.ok) << row.refusal;
        EXPECT_EQ(c.refusal, row.refusal);
    }
}

// A call whose code can go on without a result takes none: a result there
// would start a reading one cell higher, which a later call without its
// result brings back into step. The call after it takes its result, even
// where the outcome without one is found bad only past a jump.
TEST(Verifier, ACallWhoseCodeGoesOnWithoutAResultTakesNone) {
    // Two calls on me, returning to 8 and to 16, then a pop.
    const std::vector<std::uint8_t> voidThenValue = {
        OP_PushLocalRef, 0,        0, OP_CallVirtual, 0, 0, 0, 0,
        OP_PushLocalRef, 0,        0, OP_CallVirtual, 0, 0, 0, 0,
        OP_Pop,          OP_Return};
    // The call returns to 8, which jumps to the pop at 13.
    const std::vector<std::uint8_t> valueThenJump = {
        OP_PushLocalRef, 0, 0, OP_CallVirtual, 0, 0, 0, 0, OP_Jump, 13, 0, 0, 0, OP_Pop, OP_Return};
    for (const std::int32_t cells : {2, 63, 64, 100}) {
        SCOPED_TRACE(testing::Message() << cells << " cells");
        const Checked first = Check(voidThenValue, cells);
        ASSERT_TRUE(first.ok) << first.refusal;
        EXPECT_TRUE(first.returns.Allows(8, 0, GSReturnDepths::kNoResult));
        EXPECT_FALSE(first.returns.Allows(8, 1, GSReturnDepths::kHandleResult));
        EXPECT_FALSE(first.returns.Allows(8, 1, GSReturnDepths::kScalarResult));
        EXPECT_TRUE(first.returns.Allows(16, 1, GSReturnDepths::kScalarResult));
        EXPECT_TRUE(first.returns.Allows(16, 1, GSReturnDepths::kHandleResult));
        EXPECT_FALSE(first.returns.Allows(16, 1, GSReturnDepths::kNoResult));
        EXPECT_FALSE(first.returns.Allows(16, 2, GSReturnDepths::kHandleResult));
        const Checked second = Check(valueThenJump, cells);
        ASSERT_TRUE(second.ok) << second.refusal;
        EXPECT_FALSE(second.returns.Allows(8, 0, GSReturnDepths::kNoResult));
        EXPECT_TRUE(second.returns.Allows(8, 1, GSReturnDepths::kScalarResult));
    }
}

// The calls through a slot whose object's class the code shows, which the
// loader checks against that class's table: on me, and on what a new
// object, a static instance or a cast left. A handle variable, or a path
// that meets one with another object, shows no class.
TEST(Verifier, CallsOnObjectsOfAKnownClassAreListed) {
    const std::vector<std::uint16_t> handles = {1};
    const GSCodeLimits limits{2, 0, 3, 2, &handles, false, 2};
    const struct {
        const char* name;
        std::vector<std::uint8_t> code;
        std::vector<GSClassCall> calls;
    } rows[] = {
        {"me", {OP_PushLocalRef, 0, 0, OP_CallVirtual, 0, 0, 3, 0, OP_Return}, {{3, -1, 3}}},
        {"new object, native",
         {OP_NewObject, 2, 0, OP_CallNative, 0, 0, 1, 0, OP_Return},
         {{3, 2, 1}}},
        {"static instance, thread",
         {OP_PushStatic, 0, 0, OP_StartThread, 0, 0, 4, 0, OP_Return},
         {{3, 0, 4}}},
        {"cast of a variable",
         {OP_PushLocalRef, 1, 0, OP_Cast, 1, 0, OP_CallVirtual, 0, 0, 2, 0, OP_Return},
         {{6, 1, 2}}},
        {"variable", {OP_PushLocalRef, 1, 0, OP_CallVirtual, 0, 0, 2, 0, OP_Return}, {}},
        {"me or a variable",
         {OP_PushOne, OP_JumpIfNotZero, 14, 0, 0, 0, OP_PushLocalRef, 1,
          0,          OP_Jump,          17, 0, 0, 0, OP_PushLocalRef, 0,
          0,          OP_CallVirtual,   0,  0, 2, 0, OP_Return},
         {}},
        {"inherited call on me", {OP_PushLocalRef, 0, 0, OP_CallInherited, 0, 0, OP_Return}, {}},
    };
    GSCodeVerifier verifier;
    for (const auto& row : rows) {
        std::int32_t highest = -1;
        GSReturnDepths returns;
        std::string refusal;
        ASSERT_TRUE(
            verifier.Verify(row.code.data(), row.code.size(), limits, &highest, &returns, &refusal))
            << row.name << ": " << refusal;
        EXPECT_EQ(verifier.ClassCalls(), row.calls) << row.name;
    }
}

}  // namespace
