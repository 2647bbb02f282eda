// The virtual machine on hand-assembled functions: scalar instructions,
// locals and jumps, the error report, the run budget, calls, returns,
// natives and switch.
#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>

#include "runtime_fixture.h"
#include "script/runtime/array.h"
#include "script/runtime/fused_code.h"
#include "script/runtime/native.h"
#include "script/runtime/result_codes.h"
#include "script/runtime/script_string.h"
#include "script/runtime/verifier.h"
#include "script/runtime/vm.h"

namespace runtime_test {
namespace {

// A tiny assembler over the opcode table.
class Asm {
public:
    // Appends one opcode byte. Every builder returns *this so that instructions chain.
    Asm& op(GSOpcode o) {
        code_.push_back(o);
        return *this;
    }
    // Writes the four bytes in host order. u16 below writes the low byte first explicitly.
    Asm& i32(std::int32_t v) {
        std::uint8_t b[4];
        std::memcpy(b, &v, 4);
        code_.insert(code_.end(), b, b + 4);
        return *this;
    }
    // Low byte first. For example, 0x0102 becomes 02 01.
    Asm& u16(std::uint16_t v) {
        code_.push_back(static_cast<std::uint8_t>(v));
        code_.push_back(static_cast<std::uint8_t>(v >> 8));
        return *this;
    }
    // A constant push is one opcode byte plus a 4-byte operand, 5 bytes in all. The byte counts in
    // the budget tests rest on this.
    Asm& k(std::int32_t v) { return op(OP_PushConst).i32(v); }
    // A float constant is pushed as its bit pattern through the same PushConst.
    Asm& f(float v) {
        std::int32_t bits;
        std::memcpy(&bits, &v, 4);
        return k(bits);
    }
    // Jump targets are absolute code offsets. For example, jump(OP_Jump, 0) goes back to the first
    // byte.
    Asm& jump(GSOpcode o, std::int32_t target) { return op(o).i32(target); }
    Asm& local(GSOpcode o, std::uint16_t i) { return op(o).u16(i); }
    // A call is the opcode followed by two 16-bit operands, 5 bytes in all. d is stored as its
    // two's-complement bits. The calls here pass minus the count of arguments pushed after me: -1
    // for Twice(int) and -2 for Sum(int,int).
    Asm& call(GSOpcode o, std::int16_t d, std::uint16_t slot) {
        return op(o).u16(static_cast<std::uint16_t>(d)).u16(slot);
    }
    // The offset the next byte will take. It serves as a jump target or as the place of an operand
    // to patch later.
    std::int32_t here() const { return static_cast<std::int32_t>(code_.size()); }
    // Overwrites the 4 bytes at at. at must lie at least 4 bytes before the end of the code.
    void patch(std::int32_t at, std::int32_t v) { std::memcpy(&code_[at], &v, 4); }
    std::vector<std::uint8_t> code() const { return code_; }
    // Lets an Asm be passed wherever a byte vector is taken, as in Add and ScalarCase.
    operator std::vector<std::uint8_t>() const { return code_; }

private:
    std::vector<std::uint8_t> code_;
};

// A float's bits as a stack cell, for comparing float results exactly, including -0.0 against 0.0.
std::uint32_t Bits(float v) {
    std::uint32_t b;
    std::memcpy(&b, &v, 4);
    return b;
}

// The run's result code, and the popped return cell when the run finished with a value.
struct Outcome {
    std::int32_t result;
    std::uint32_t value;
};

// One class "VM" whose functions the tests fill; slot i of its dispatch
// table is function i.
class VMTest : public RuntimeTest {
protected:
    // The static serial gives each test's library numbers no earlier test in the process used:
    // 0x7001, 0x7002 and so on.
    void SetUp() override {
        RuntimeTest::SetUp();
        static std::uint32_t serial = 0x7000;
        ++serial;
        lib_ = NewLibrary("vm.gs", serial, serial);
        cls_ = lib_->AddClass("VM");
        // A reference to the test's own class, through which Add's dispatch entries name its
        // functions.
        classRef_ = lib_->AddClassReference(lib_, "VM");
    }

    // The instance is deleted before the context that created it is torn down.
    void TearDown() override {
        delete object_;
        object_ = nullptr;
        // Cells left above the frames by a failed run are dropped without a
        // release: the context's teardown ends what they kept alive.
        context_.reset();
        RuntimeTest::TearDown();
    }

    // Adds a function; returnType non-zero for a valued one.
    GSFunction& Add(const char* name, std::vector<std::uint8_t> code, int parameters = 1,
                    int locals = 0, std::int32_t returnType = 1, std::int32_t flags = 0) {
        // The dispatch slot is the function's index, and AddDispatchEntry appends. So slot i names
        // function i only while every function is added through Add. Functions added straight
        // through AddFunction get no entry and are run directly.
        GSFunction& fn = cls_->AddFunction(name, flags);
        SetFrame(fn, parameters, locals);
        fn.code = std::move(code);
        fn.returnType = returnType;
        fn.dispatchSlot = cls_->GetFunctionCount() - 1;
        cls_->AddDispatchEntry(
            lib_->AddFunctionReference(classRef_, name, cls_->GetFunctionCount() - 1), 0);
        return fn;
    }

    // Links the class and makes the instance the functions run on.
    void Build() {
        // The class initialiser is a bare Return, added last, after all functions given by Add. So
        // it holds no dispatch slot among them.
        SetFrame(cls_->AddFunction("$void@VM::VM()", NF_ClassInit), 1, 0);
        cls_->GetFunction(cls_->GetFunctionCount() - 1)->code = {OP_Return};
        cls_->SetMemberCount(2);
        // An initialiser is added only when the class has dispatch entries.
        if (cls_->GetDispatchCount() > 0)
            cls_->AddInitialiser(1, 1, 0);
        // A failed ASSERT here leaves Build alone, and object_ stays null.
        ASSERT_TRUE(lib_->Link());
        object_ = NewObject(cls_, context_.get());
    }

    GSHandle Me() const { return object_->GetScriptData(); }

    // Pushes me, the arguments and fn's frame onto thread's stack.
    void Enter(GSThread& thread, GSFunction& fn, std::vector<std::uint32_t> args = {}) {
        // The frame's me cell owns a reference that the frame's return releases. Tests can
        // therefore check that Count() after a run equals Count() before it. The order is me, then
        // the arguments in order, then the frame.
        GSScriptInstance::AddRefHandle(Me());
        thread.Stack().PushValue(Me());
        for (std::uint32_t a : args)
            thread.Stack().PushValue(a);
        ASSERT_TRUE(thread.Stack().PushFrame(&fn, 0));
    }

    Outcome Run(GSFunction& fn, std::vector<std::uint32_t> args = {}) {
        // The thread has no owner. Thread starts and waits run on such a thread in
        // ThreadStartsAndWaitsNeedAGameObject and fail there.
        GSThread thread(nullptr, 0);
        Enter(thread, fn, std::move(args));
        // Run(0.0f) passes no time, so a thread that blocks on a sleep stays blocked.
        Outcome out{thread.Run(0.0f), 0};
        // The value is popped only after a finished run of a valued function with a cell left.
        // Otherwise value stays 0.
        if (out.result == ER_Done && fn.returnType && thread.Stack().GetTop() >= 0)
            out.value = thread.Stack().Pop();
        // Every run, failed ones too, must leave the stack empty.
        EXPECT_EQ(thread.Stack().GetTop(), -1);
        return out;
    }

    // A one-function program returning an int.
    Outcome RunCode(std::vector<std::uint8_t> code, int locals = 0) {
        GSFunction& fn = Add("$int@VM::F()", std::move(code), 1, locals);
        Build();
        return Run(fn);
    }

    // The reference count in the instance's script header.
    std::int32_t Count() const { return HeaderOf(object_)->count; }

    // Held by pointer so TearDown can end the context after deleting the instance.
    std::unique_ptr<GSContext> context_ = std::make_unique<GSContext>();
    GSLibrary* lib_ = nullptr;
    GSClass* cls_ = nullptr;
    int classRef_ = 0;
    GSObject* object_ = nullptr;
};

struct ScalarCase {
    const char* name;
    Asm code;
    std::int32_t result;
    std::uint32_t value;
};

// a is pushed first and b lands on top. So "7 / -2" divides 7 by -2.
Asm Binary(std::int32_t a, std::int32_t b, GSOpcode o) {
    return Asm().k(a).k(b).op(o).op(OP_ReturnValue);
}
Asm BinaryF(float a, float b, GSOpcode o) { return Asm().f(a).f(b).op(o).op(OP_ReturnValue); }
Asm Unary(std::int32_t a, GSOpcode o) { return Asm().k(a).op(o).op(OP_ReturnValue); }
Asm UnaryF(float a, GSOpcode o) { return Asm().f(a).op(o).op(OP_ReturnValue); }

constexpr std::int32_t kMin = std::numeric_limits<std::int32_t>::min();
constexpr std::int32_t kMax = std::numeric_limits<std::int32_t>::max();
const float kInf = std::numeric_limits<float>::infinity();
const float kNaN = std::numeric_limits<float>::quiet_NaN();

std::uint32_t U(std::int32_t v) { return static_cast<std::uint32_t>(v); }

TEST_F(VMTest, ScalarInstructions) {
    // The rows pin down the arithmetic. Integers wrap: max + 1 is min, and min / -1 is min with no
    // error. Division truncates toward zero, and the remainder takes the dividend's sign. Shift
    // counts use their low five bits: 33 acts as 1 and -1 as 31. A right shift fills with zeros:
    // -8 >> 1 is 0x7FFFFFFC. A float out of int range, or NaN, converts to min. A +0.0 divisor is
    // refused for both / and fmod, while 1.0 / -0.0 gives -inf. FloatNot of -0.0 is 0. A
    // comparison with NaN gives 0.
    const ScalarCase cases[] = {
        {"max + 1", Binary(kMax, 1, OP_IntPlus), ER_Done, U(kMin)},
        {"min - 1", Binary(kMin, 1, OP_IntSub), ER_Done, U(kMax)},
        {"65536 * 65536", Binary(65536, 65536, OP_IntMul), ER_Done, 0},
        {"7 / -2", Binary(7, -2, OP_IntDiv), ER_Done, U(-3)},
        {"7 % -2", Binary(7, -2, OP_IntMod), ER_Done, 1},
        {"-7 / 2", Binary(-7, 2, OP_IntDiv), ER_Done, U(-3)},
        {"-7 % 2", Binary(-7, 2, OP_IntMod), ER_Done, U(-1)},
        {"7 / 0", Binary(7, 0, OP_IntDiv), ER_DivideByZero, 0},
        {"7 % 0", Binary(7, 0, OP_IntMod), ER_DivideByZero, 0},
        {"min / -1", Binary(kMin, -1, OP_IntDiv), ER_Done, U(kMin)},
        {"min % -1", Binary(kMin, -1, OP_IntMod), ER_Done, 0},
        {"neg min", Unary(kMin, OP_IntNeg), ER_Done, U(kMin)},
        {"inc max", Unary(kMax, OP_IntInc), ER_Done, U(kMin)},
        {"dec min", Unary(kMin, OP_IntDec), ER_Done, U(kMax)},
        {"compare max min", Binary(kMax, kMin, OP_IntCompare), ER_Done, 1},
        {"compare min max", Binary(kMin, kMax, OP_IntCompare), ER_Done, U(-1)},
        {"compare -5 -5", Binary(-5, -5, OP_IntCompare), ER_Done, 0},
        {"1 << 33", Binary(1, 33, OP_ShiftLeft), ER_Done, 2},
        {"1 << -1", Binary(1, -1, OP_ShiftLeft), ER_Done, 0x80000000u},
        {"-1 >> 28", Binary(-1, 28, OP_ShiftRight), ER_Done, 15},
        {"-8 >> 1", Binary(-8, 1, OP_ShiftRight), ER_Done, 2147483644u},
        {"and", Binary(12, 10, OP_And), ER_Done, 8},
        {"or", Binary(12, 10, OP_Or), ER_Done, 14},
        {"xor", Binary(12, 10, OP_Xor), ER_Done, 6},
        {"complement", Unary(0, OP_Complement), ER_Done, 0xFFFFFFFFu},
        {"not 0", Unary(0, OP_Not), ER_Done, 1},
        {"not 5", Unary(5, OP_Not), ER_Done, 0},
        {"push zero", Asm().op(OP_PushZero).op(OP_ReturnValue), ER_Done, 0},
        {"push one", Asm().op(OP_PushOne).op(OP_ReturnValue), ER_Done, 1},
        {"(float)16777217", Unary(16777217, OP_IntToFloat), ER_Done, Bits(16777216.0f)},
        {"(int)3.0e9", UnaryF(3.0e9f, OP_FloatToInt), ER_Done, U(kMin)},
        {"(int)-3.0e9", UnaryF(-3.0e9f, OP_FloatToInt), ER_Done, U(kMin)},
        {"(int)NaN", UnaryF(kNaN, OP_FloatToInt), ER_Done, U(kMin)},
        {"(int)3.99", UnaryF(3.99f, OP_FloatToInt), ER_Done, 3},
        {"(int)-3.99", UnaryF(-3.99f, OP_FloatToInt), ER_Done, U(-3)},
        {"1.5 + 2.25", BinaryF(1.5f, 2.25f, OP_FloatPlus), ER_Done, Bits(3.75f)},
        {"1.5 - 2.25", BinaryF(1.5f, 2.25f, OP_FloatSub), ER_Done, Bits(-0.75f)},
        {"1.5 * 2.0", BinaryF(1.5f, 2.0f, OP_FloatMul), ER_Done, Bits(3.0f)},
        {"7.0 / 0.0", BinaryF(7.0f, 0.0f, OP_FloatDiv), ER_DivideByZero, 0},
        {"7.0 fmod 0.0", BinaryF(7.0f, 0.0f, OP_FloatMod), ER_DivideByZero, 0},
        {"1.0 / -0.0", BinaryF(1.0f, -0.0f, OP_FloatDiv), ER_Done, Bits(-kInf)},
        {"5.5 fmod 2.0", BinaryF(5.5f, 2.0f, OP_FloatMod), ER_Done, Bits(1.5f)},
        {"-5.5 fmod 2.0", BinaryF(-5.5f, 2.0f, OP_FloatMod), ER_Done, Bits(-1.5f)},
        {"neg 0.0", UnaryF(0.0f, OP_FloatNeg), ER_Done, Bits(-0.0f)},
        {"neg -0.0", UnaryF(-0.0f, OP_FloatNeg), ER_Done, Bits(0.0f)},
        {"inc 1.5", UnaryF(1.5f, OP_FloatInc), ER_Done, Bits(2.5f)},
        {"dec 1.5", UnaryF(1.5f, OP_FloatDec), ER_Done, Bits(0.5f)},
        {"!0.0", UnaryF(0.0f, OP_FloatNot), ER_Done, 1},
        {"!-0.0", UnaryF(-0.0f, OP_FloatNot), ER_Done, 0},
        {"compare NaN 1.0", BinaryF(kNaN, 1.0f, OP_FloatCompare), ER_Done, 0},
        {"compare 1.0 1.0000001", BinaryF(1.0f, 1.0000001f, OP_FloatCompare), ER_Done, U(-1)},
        {"compare inf -inf", BinaryF(kInf, -kInf, OP_FloatCompare), ER_Done, 1},
        {"compare inf inf", BinaryF(kInf, kInf, OP_FloatCompare), ER_Done, 0},
        {"test less -3", Unary(-3, OP_TestLess), ER_Done, 1},
        {"test less 0", Unary(0, OP_TestLess), ER_Done, 0},
        {"test less equal 0", Unary(0, OP_TestLessEqual), ER_Done, 1},
        {"test greater 0", Unary(0, OP_TestGreater), ER_Done, 0},
        {"test greater equal 0", Unary(0, OP_TestGreaterEqual), ER_Done, 1},
        {"test not equal -1", Unary(-1, OP_TestNotEqual), ER_Done, 1},
        {"swap", Asm().k(1).k(2).op(OP_Swap).op(OP_Pop).op(OP_ReturnValue), ER_Done, 2},
        {"dup", Asm().k(4).op(OP_Dup).op(OP_IntPlus).op(OP_ReturnValue), ER_Done, 8},
    };
    // Every row must end with the result code and value it names.
    for (const ScalarCase& c : cases) {
        SCOPED_TRACE(c.name);
        // Cleared so that a failing row's report can be checked on its own.
        Printed().clear();
        // Every row runs in a function of its own on the one instance.
        static int row = 0;
        // The row's function is added straight to the class, so it has no dispatch entry. Run
        // enters it directly.
        GSFunction& fn = cls_->AddFunction("$int@VM::R" + std::to_string(++row) + "()");
        SetFrame(fn, 1, 0);
        fn.returnType = 1;
        fn.code = c.code;
        // Linking happens once, at the first row. Later rows are added after the link and still
        // run, because Run pushes their frames itself.
        if (!object_)
            Build();
        Outcome out = Run(fn);
        EXPECT_EQ(out.result, c.result);
        EXPECT_EQ(out.value, c.value);
        // A failing row must print a report.
        if (c.result != ER_Done) {
            EXPECT_FALSE(Printed().empty());
        }
    }
}

// Filled by Probe, one count per call.
std::vector<std::int32_t> g_counts;

// Records the reference count of the object it is called on, less the
// reference its own frame holds.
std::int32_t Probe(GSContext*, GSStack* stack) {
    // Variable 0 of the native's frame is the me that the caller pushed for the call. That push
    // holds one reference, which the -1 removes.
    g_counts.push_back(GSScriptInstance::FromHandle(stack->CurrentFrame().Variable(0))->count - 1);
    return 1;
}

// Calls Probe between local stores to follow the instance's count. It expects before+1 with the
// frame's me only, and before+2 once local 1 holds me. Dup2Ref copies me and 3, giving before+4.
// After the pops, a keep-store of the same handle leaves before+2. Storing zero releases local 1,
// giving before+1.
TEST_F(VMTest, LocalsAndReferenceCounts) {
    GSCNativeFunction probe("VM", "$void@VM::Probe()", Probe);
    GSFunction& nProbe = Add("$void@VM::Probe()", {}, 1, 0, 0, NF_Native);
    // Pushing me through PushLocalRef gives the native frame its own reference, which Probe
    // subtracts.
    auto check = [](Asm& a) { a.local(OP_PushLocalRef, 0).call(OP_CallNative, 0, 0); };
    Asm a;
    check(a);                                                // frame's me only
    a.local(OP_PushLocalRef, 0).local(OP_StoreLocalRef, 1);  // + 1 in local 1
    a.local(OP_PushLocalRef, 1).op(OP_PopRef);               // unchanged
    check(a);
    a.local(OP_PushLocalRef, 1).k(3).op(OP_Dup2Ref);  // me 3 me 3: + 2
    check(a);
    a.op(OP_Pop).op(OP_PopRef).op(OP_Pop).op(OP_PopRef);
    a.local(OP_PushLocalRef, 1).local(OP_StoreLocalRefKeep, 1).op(OP_PopRef);  // same handle
    check(a);
    a.op(OP_PushZero).local(OP_StoreLocalRef, 1);  // releases local 1
    check(a);
    // StoreLocalKeep leaves 7 on the stack and PushLocal 2 pushes another 7, so the function
    // returns 14.
    a.k(7).local(OP_StoreLocalKeep, 2).local(OP_PushLocal, 2).op(OP_IntPlus).op(OP_ReturnValue);
    GSFunction& fn = Add("$int@VM::F()", a, 1, 2);
    // Local 1 is marked as holding a handle, which the store instructions count references for.
    fn.handleVariables = {1};
    Build();
    // Natives are attached after Build, as in every test here.
    nProbe.native = &probe;
    const std::int32_t before = Count();
    g_counts.clear();
    const Outcome out = Run(fn);
    EXPECT_EQ(out.result, ER_Done);
    EXPECT_EQ(out.value, 14u);
    EXPECT_EQ(g_counts, (std::vector<std::int32_t>{before + 1, before + 2, before + 4, before + 2,
                                                   before + 1}));
    // After the frame is gone, local 1 holds null and every reference taken during the run has
    // been released.
    EXPECT_EQ(Count(), before);
}

TEST_F(VMTest, JumpsAndKeepJumps) {
    struct Case {
        const char* name;
        GSOpcode op;
        std::int32_t value;
        bool taken;
        bool keeps;
    } const cases[] = {
        {"zero keep on 0", OP_JumpIfZeroKeep, 0, true, true},
        {"zero keep on 5", OP_JumpIfZeroKeep, 5, false, true},
        {"not zero keep on 5", OP_JumpIfNotZeroKeep, 5, true, true},
        {"not zero keep on 0", OP_JumpIfNotZeroKeep, 0, false, true},
        {"zero on 0", OP_JumpIfZero, 0, true, false},
        {"not zero on 0", OP_JumpIfNotZero, 0, false, false},
        {"less on -1", OP_JumpIfLess, -1, true, false},
        {"less on 0", OP_JumpIfLess, 0, false, false},
        {"less equal on 0", OP_JumpIfLessEqual, 0, true, false},
        {"greater on 0", OP_JumpIfGreater, 0, false, false},
        {"greater on 1", OP_JumpIfGreater, 1, true, false},
        {"greater equal on 0", OP_JumpIfGreaterEqual, 0, true, false},
    };
    // Built with no dispatch entries. The jump functions below are added after linking and run
    // directly.
    Build();
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // 100 below; value; jump to T; push 1 (not taken) or T: push 2; add what is kept.
        Asm a;
        // 100 is pushed under the tested value, so both paths end with 100 plus a marker on the
        // stack.
        a.k(100).k(c.value);
        // The target operand sits one byte past the jump's opcode.
        const std::int32_t at = a.here() + 1;
        a.jump(c.op, 0);
        // The not-taken path pushes 1 and jumps to the join. That jump's operand occupies the last
        // 4 bytes written, hence here() - 4.
        a.k(1).jump(OP_Jump, 0);
        const std::int32_t join = a.here() - 4;
        // The taken path is sent to the push of 2.
        a.patch(at, a.here());
        a.k(2);
        // Both paths meet after the push of 2. This yields 101 when the jump is not taken and 102
        // when it is.
        a.patch(join, a.here());
        // Stack: 100 [value] marker: fold it into one number.
        if (c.keeps)
            a.op(OP_Swap).op(OP_Pop);  // drop the kept value under the marker
        a.op(OP_IntPlus).op(OP_ReturnValue);
        GSFunction& fn = cls_->AddFunction(std::string("$int@VM::J") + c.name + "()");
        SetFrame(fn, 1, 0);
        fn.returnType = 1;
        fn.code = a;
        const Outcome out = Run(fn);
        EXPECT_EQ(out.result, ER_Done);
        EXPECT_EQ(out.value, c.taken ? 102u : 101u);
    }
}

TEST_F(VMTest, ADivisionByZeroIsReportedWithEveryFrame) {
    // F: push me, call G (slot 1), which divides by zero on its line 20.
    GSFunction& f =
        Add("$int@VM::F()",
            Asm().local(OP_PushLocalRef, 0).call(OP_CallVirtual, 0, 1).op(OP_ReturnValue), 1, 0);
    f.lines = {{0, 10}, {3, 11}};
    GSFunction& g = Add("$int@VM::G()", Asm().k(1).k(0).op(OP_IntDiv).op(OP_ReturnValue), 1, 0);
    g.lines = {{0, 19}, {10, 20}, {12, 21}};
    Build();
    const std::int32_t before = Count();
    GSThread thread(nullptr, 0);
    Enter(thread, f);
    EXPECT_EQ(thread.Run(0.0f), ER_DivideByZero);
    EXPECT_EQ(Printed(),
              (std::vector<std::string>{"Thread Exception: ER_DivideByZero, line 20, file vm.gs",
                                        "Stack Dump...", "function $int@VM::G(), line -1",
                                        "function $int@VM::F(), line 11"}));
    // A failed run stops the thread, empties its stack, releases the frames' references and clears
    // the current thread.
    EXPECT_EQ(thread.GetState(), GSThread::kStopped);
    EXPECT_EQ(thread.Stack().GetTop(), -1);
    EXPECT_FALSE(thread.Stack().HasFrame());
    EXPECT_EQ(Count(), before);
    EXPECT_EQ(GSThread::GetCurrent(), nullptr);

    // A stopped thread with no frame fails again with ER_NoStackFrame, and does so the same way on
    // each further run. Its report has line -1 and an empty file name.
    for (int again = 0; again < 2; ++again) {
        Printed().clear();
        EXPECT_EQ(thread.Run(0.0f), ER_NoStackFrame);
        EXPECT_EQ(Printed(),
                  (std::vector<std::string>{"Thread Exception: ER_NoStackFrame, line -1, file ",
                                            "Stack Dump..."}));
    }
}

// CallFunction returns false when the run fails. The report is still printed.
TEST_F(VMTest, CallFunctionReportsAFailedRunAsFalse) {
    Add("$int@VM::F()", Asm().k(1).k(0).op(OP_IntMod).op(OP_ReturnValue), 1, 0);
    Build();
    std::uint32_t result = 99;
    EXPECT_FALSE(
        GSClass::CallFunction(cls_, HeaderOf(object_), context_.get(), "$int@VM::F()", &result));
    ASSERT_FALSE(Printed().empty());
    EXPECT_EQ(Printed()[0], "Thread Exception: ER_DivideByZero, line -1, file vm.gs");
}

// Bytes 116, 200 and 255 are refused, and so are fused opcodes in code that is not marked fused.
// InstructionLength must know each of them, so the failure comes from running the byte, not from
// decoding it.
TEST_F(VMTest, IllegalOpcodes) {
    Build();
    // The fused opcodes too: they run only in code the loader fused.
    for (std::uint8_t op : {std::uint8_t(116), std::uint8_t(FOP_Compare),
                            std::uint8_t(FOP_AddLocals), std::uint8_t(200), std::uint8_t(255)}) {
        SCOPED_TRACE(int(op));
        Printed().clear();
        GSFunction& fn = cls_->AddFunction("$int@VM::I" + std::to_string(op) + "()");
        SetFrame(fn, 1, 0);
        fn.code = {OP_PushOne, op};
        ASSERT_NE(InstructionLength(fn.code.data() + 1, 1), 0u);
        EXPECT_EQ(Run(fn).result, ER_IllegalInstruction);
        ASSERT_FALSE(Printed().empty());
        EXPECT_EQ(Printed()[0], "Thread Exception: ER_IllegalInstruction, line -1, file vm.gs");
    }
}

// The jump is a 5-byte instruction, but the counter charges the bytes from a segment's start up to
// and including the opcode that leaves it. Each round therefore counts 1 byte. The run fails on
// the round that passes kRunBudget.
TEST_F(VMTest, TheBudgetEndsAnEndlessJump) {
    GSFunction& fn = Add("$void@VM::F()", Asm().jump(OP_Jump, 0), 1, 0, 0);
    Build();
    const std::int32_t counter = lib_->RunCounter();
    EXPECT_EQ(Run(fn).result, ER_Timeout);
    // One byte per jump: the 16,777,217th one fails.
    EXPECT_EQ(GetRunBytes(), kRunBudget + 1);
    // The library's run counter grows by exactly the bytes the run counted.
    EXPECT_EQ(lib_->RunCounter(), counter + static_cast<std::int32_t>(kRunBudget + 1));
    ASSERT_FALSE(Printed().empty());
    EXPECT_EQ(Printed()[0], "Thread Exception: ER_Timeout, line -1, file vm.gs");
}

// Loop is PushOne at 0, JumpIfZero at 1 to 11, Jump at 6 to 0, and Return at 11. The conditional
// jump is never taken, so the loop runs until the budget ends it.
TEST_F(VMTest, AWhileLoopTimesOutAndNotTakenJumpsCountNothing) {
    // while (1) { }: push 1, jump if zero past the loop, jump back.
    GSFunction& loop =
        Add("$void@VM::Loop()",
            Asm().op(OP_PushOne).jump(OP_JumpIfZero, 11).jump(OP_Jump, 0).op(OP_Return), 1, 0, 0);
    // Ten not-taken jumps and a return: the exit counts the straight line.
    Asm straight;
    // Each pair is a 1-byte push and a 5-byte jump that is never taken. Ten pairs fill offsets 0
    // to 59, and the Return sits at 60.
    for (int i = 0; i < 10; ++i)
        straight.op(OP_PushZero).jump(OP_JumpIfNotZero, 0);
    straight.op(OP_Return);
    GSFunction& line = Add("$void@VM::Line()", straight, 1, 0, 0);
    Build();
    EXPECT_EQ(Run(loop).result, ER_Timeout);
    // Only a lower bound, as the loop's segments count 7 bytes each: up to and including the Jump
    // at 6.
    EXPECT_GT(GetRunBytes(), kRunBudget);
    EXPECT_EQ(Run(line).result, ER_Done);
    // Bytes up to and including the return's opcode, counted once at the exit.
    EXPECT_EQ(GetRunBytes(), 61u);
}

// Natives of the tests.
GSObject* g_native = nullptr;
// Counts entries into the test natives, so tests can tell whether a native ran at all.
int g_nativeCalls = 0;

// Pushes no cell, even behind a function declared to return an int.
std::int32_t PushNothing(GSContext*, GSStack*) {
    ++g_nativeCalls;
    return 1;
}

// Variables 1 and 2 of the native's frame are its two int arguments. Called with 40 and 2, it
// pushes 42.
std::int32_t PushSum(GSContext*, GSStack* stack) {
    ++g_nativeCalls;
    GSStackFrame frame = stack->CurrentFrame();
    stack->PushValue(frame.Variable(1) + frame.Variable(2));
    return 1;
}

// Blocks the thread for one second of script time: the runs that pass
// that second end it, so nothing waits on the clock.
std::int32_t BlockForScriptSecond(GSContext*, GSStack* stack) {
    // The pushed 77 is on the stack when the thread resumes. The caller's IntInc then makes it 78.
    ++g_nativeCalls;
    GSThread::GetCurrent()->SetState(GSThread::kBlocked);
    GSThread::GetCurrent()->SetSleep(1.0f);
    stack->PushValue(77);
    return 1;
}

// Raises a script exception and still reports success to the caller. The VM turns this into
// ER_Exception.
std::int32_t Raise(GSContext*, GSStack*) {
    (void)GSThread::GetCurrent()->RaiseException("native failed", false);
    return 1;
}

// Calls slot 2 of the instance through CallFunction: a nested run.
GSClass* g_cls = nullptr;
GSContext* g_context = nullptr;
std::uint32_t g_nestedStart = 0;
std::uint32_t g_nestedEnd = 0;
// Records the run counter before and after a nested CallFunction on the same instance. It pushes 1
// only when the nested call succeeded and returned 5. g_native, g_cls and g_context must be set
// before the run.
std::int32_t Nest(GSContext*, GSStack* stack) {
    g_nestedStart = GetRunBytes();
    std::uint32_t result = 0;
    const bool ok =
        GSClass::CallFunction(g_cls, GSScriptInstance::FromHandle(g_native->GetScriptData()),
                              g_context, "$int@VM::Inner()", &result);
    g_nestedEnd = GetRunBytes();
    stack->PushValue(ok && result == 5);
    return 1;
}

TEST_F(VMTest, NativeCalls) {
    GSCNativeFunction nothing("VM", "$int@VM::Nothing()", PushNothing);
    GSCNativeFunction sum("VM", "$int@VM::Sum(int,int)", PushSum);
    GSCNativeFunction block("VM", "$int@VM::Block()", BlockForScriptSecond);
    GSPendingNativeFunction fail("VM", "$void@VM::Fail()");
    GSCNativeFunction raise("VM", "$void@VM::Raise()", Raise);
    GSFunction& nNothing = Add("$int@VM::Nothing()", {}, 1, 0, 1, NF_Native);
    GSFunction& nSum = Add("$int@VM::Sum(int,int)", {}, 3, 0, 1, NF_Native);
    GSFunction& nBlock = Add("$int@VM::Block()", {}, 1, 0, 1, NF_Native);
    GSFunction& nFail = Add("$void@VM::Fail()", {}, 1, 0, 0, NF_Native);
    Add("$void@VM::Missing()", {}, 1, 0, 0, NF_Native);
    GSFunction& nRaise = Add("$void@VM::Raise()", {}, 1, 0, 0, NF_Native);
    // Slots 0 to 5 above.
    auto callSlot = [](int slot, Asm args = Asm(), std::int16_t d = 0) {
        Asm a;
        a.local(OP_PushLocalRef, 0);
        for (std::uint8_t b : args.code())
            a.op(static_cast<GSOpcode>(b));
        return a.call(OP_CallNative, d, static_cast<std::uint16_t>(slot));
    };
    GSFunction& callNothing = Add("$int@VM::A()", callSlot(0).op(OP_ReturnValue));
    // Pushes me, 40 and 2, then calls Sum with d = -2. It expects 42.
    GSFunction& callSum = Add("$int@VM::B()", callSlot(1, Asm().k(40).k(2), -2).op(OP_ReturnValue));
    GSFunction& callBlock = Add("$int@VM::C()", callSlot(2).op(OP_IntInc).op(OP_ReturnValue));
    GSFunction& callFail = Add("$void@VM::D()", callSlot(3).op(OP_Return), 1, 0, 0);
    GSFunction& callMissing = Add("$void@VM::E()", callSlot(4).op(OP_Return), 1, 0, 0);
    GSFunction& callRaise = Add("$void@VM::G()", callSlot(5).op(OP_Return), 1, 0, 0);
    Build();
    nNothing.native = &nothing;
    nSum.native = &sum;
    nBlock.native = &block;
    nFail.native = &fail;
    nRaise.native = &raise;
    const std::int32_t before = Count();

    g_nativeCalls = 0;
    // 9 bytes: the 3-byte PushLocalRef, the 5-byte CallNative and the ReturnValue opcode, counted
    // as one segment at the exit.
    const std::uint32_t bytes = [&] {
        Outcome o = Run(callNothing);
        EXPECT_EQ(o.result, ER_Done);
        // Nothing pushed no cell, and the run still returns the value 0.
        EXPECT_EQ(o.value, 0u);
        return GetRunBytes();
    }();
    // A native call transfers nothing: the whole function is one segment.
    EXPECT_EQ(bytes, 9u);
    Outcome o = Run(callSum);
    EXPECT_EQ(o.result, ER_Done);
    EXPECT_EQ(o.value, 42u);
    // One call each to Nothing and Sum.
    EXPECT_EQ(g_nativeCalls, 2);

    {
        GSThread thread(nullptr, 0);
        Enter(thread, callBlock);
        EXPECT_EQ(thread.Run(0.0f), ER_Blocked);
        EXPECT_EQ(thread.GetState(), GSThread::kBlocked);
        // The thread resumes at offset 8, just past the 3-byte PushLocalRef and the 5-byte
        // CallNative, where IntInc sits.
        EXPECT_EQ(thread.GetResume(), 8);
        // Half of the one-second sleep has passed, so the thread stays blocked. The second half
        // ends the sleep and lets the caller finish.
        EXPECT_EQ(thread.Run(0.5f), ER_Blocked);
        EXPECT_EQ(thread.Run(0.5f), ER_Done);
        EXPECT_EQ(thread.GetState(), GSThread::kStopped);
        EXPECT_EQ(thread.Stack().Pop(), 78u);
        EXPECT_TRUE(Printed().empty());
    }
    // Fail is pending and Missing has no native attached. Both fail as ER_NativeCallError. Raise
    // fails as ER_Exception. In each case the dump ends with the caller's frame.
    struct Failing {
        GSFunction* fn;
        std::int32_t result;
    } const failing[] = {
        {&callFail, ER_NativeCallError},
        {&callMissing, ER_NativeCallError},
        {&callRaise, ER_Exception},
    };
    for (const Failing& c : failing) {
        SCOPED_TRACE(c.fn->name);
        Printed().clear();
        EXPECT_EQ(Run(*c.fn).result, c.result);
        ASSERT_FALSE(Printed().empty());
        EXPECT_EQ(Printed().back(), "function " + c.fn->name + ", line -1");
    }
    // None of the failures leaves a reference to the instance behind.
    EXPECT_EQ(Count(), before);
}

// What Give and the script callee G of the next test return.
enum class Gives { kNothing, kScalar, kHandle };
// Set before each run to choose what Give, and the script G below, return.
Gives g_gives = Gives::kNothing;

// A handle result is pushed with a reference of its own, which the caller's PopRef releases.
// kNothing pushes no cell.
std::int32_t Give(GSContext*, GSStack* stack) {
    if (g_gives == Gives::kScalar) {
        stack->PushValue(1);
    } else if (g_gives == Gives::kHandle) {
        const GSHandle me = stack->CurrentFrame().Variable(0);
        GSScriptInstance::AddRefHandle(me);
        stack->PushValue(me);
    }
    return 1;
}

// A verified call site that releases its call's result takes only a handle
// result: once a handle came back there, a scalar or no result at the same
// place is still refused, for a native and for a script callee.
TEST_F(VMTest, AReturnAllowedOnceAllowsOnlyItsOwnOutcome) {
    GSCNativeFunction give("VM", "$VM@VM::Give()", Give);
    // Give is slot 0 and the script G is slot 1, because Add gives functions their slots in order.
    GSFunction& nGive = Add("$VM@VM::Give()", {}, 1, 0, 1, NF_Native);  // slot 0
    GSFunction& g = Add("$VM@VM::G()", {});                             // slot 1
    struct Site {
        GSOpcode call;
        std::uint16_t slot;
        GSFunction* callee;
    };
    std::vector<std::pair<Site, GSFunction*>> sites;
    // The callers push me, call the site's slot with no arguments, release a handle with PopRef,
    // and return. The verifier's return depths are written into the caller's own returnDepths,
    // which the runs below consult at the call's return.
    for (const Site site : {Site{OP_CallNative, 0, &nGive}, Site{OP_CallVirtual, 1, &g}}) {
        const std::vector<std::uint8_t> code = Asm()
                                                   .local(OP_PushLocalRef, 0)
                                                   .call(site.call, 0, site.slot)
                                                   .op(OP_PopRef)
                                                   .op(OP_Return);
        GSFunction& f =
            Add(site.call == OP_CallNative ? "$void@VM::N()" : "$void@VM::V()", code, 1, 0, 0);
        const GSCodeLimits limits{2, 0, 0, 1, &f.handleVariables, false, 1};
        std::int32_t highest = -1;
        std::string refusal;
        GSCodeVerifier verifier;
        ASSERT_TRUE(
            verifier.Verify(code.data(), code.size(), limits, &highest, &f.returnDepths, &refusal))
            << refusal;
        sites.emplace_back(site, &f);
    }
    Build();
    nGive.native = &give;
    for (const auto& [site, caller] : sites) {
        SCOPED_TRACE(caller->name);
        // Handle outcomes alternate with the other outcomes, so an outcome accepted earlier cannot
        // carry over to let a scalar or an empty return through.
        for (const Gives gives :
             {Gives::kHandle, Gives::kScalar, Gives::kHandle, Gives::kNothing, Gives::kHandle}) {
            g_gives = gives;
            // Both callees' declared results follow the round's choice. g's code is rewritten on
            // the native site's rounds as well, but only the script site calls it.
            site.callee->returnType = gives == Gives::kNothing ? 0 : 1;
            site.callee->returnsHandle = gives == Gives::kHandle;
            g.code = gives == Gives::kHandle   ? Asm().local(OP_PushLocalRef, 0).op(OP_ReturnValue)
                     : gives == Gives::kScalar ? Asm().op(OP_PushOne).op(OP_ReturnValue)
                                               : Asm().op(OP_Return);
            // Only a handle result fits the site's PopRef. A scalar or an empty return is refused
            // as a stack return error.
            EXPECT_EQ(Run(*caller).result, gives == Gives::kHandle ? ER_Done : ER_StackReturnError);
        }
    }
}

// A plain callback runs only on an instance that still has its native
// object, as any native does.
TEST_F(VMTest, ACallbackOnAnUnboundInstanceFails) {
    GSCNativeFunction nothing("VM", "$int@VM::Nothing()", PushNothing);
    GSFunction& nNothing = Add("$int@VM::Nothing()", {}, 1, 0, 1, NF_Native);
    GSFunction& call =
        Add("$int@VM::A()",
            Asm().local(OP_PushLocalRef, 0).call(OP_CallNative, 0, 0).op(OP_ReturnValue));
    Build();
    nNothing.native = &nothing;
    const GSHandle me = Me();
    GSThread thread(nullptr, 0);
    // The frame is pushed by hand, as Enter does, and the instance is unbound only afterwards. The
    // thread thus starts with a live frame on an instance that has lost its native object.
    GSScriptInstance::AddRefHandle(me);
    thread.Stack().PushValue(me);
    ASSERT_TRUE(thread.Stack().PushFrame(&call, 0));
    object_->Unbind();
    g_nativeCalls = 0;
    EXPECT_EQ(thread.Run(0.0f), ER_NativeCallError);
    // The native is refused before it is entered.
    EXPECT_EQ(g_nativeCalls, 0);
}

// Natives that leave the stack other than a native should.
std::int32_t PushTwo(GSContext*, GSStack* stack) {
    // Pushes two cells where the valued native should leave one. The caller's return is then
    // refused.
    stack->PushValue(1);
    stack->PushValue(2);
    return 1;
}

// Pops the native's own frame, so the caller's frame ends up on top.
std::int32_t PopOwnFrame(GSContext*, GSStack* stack) {
    (void)stack->PopFrame();
    return 1;
}

// A native called on `me` without arguments runs in the loaded form without
// a reference of its own to `me`: every native, also one that fails, stops
// the thread, blocks, hands `me` back or breaks the stack, ends as in the
// original code, with the same result, report and reference count.
TEST_F(VMTest, ANativeOnMeRunsInTheFusedFormAsInTheOriginal) {
    GSCNativeFunction nothing("VM", "$int@VM::Nothing()", PushNothing);
    GSCNativeFunction block("VM", "$int@VM::Block()", BlockForScriptSecond);
    GSPendingNativeFunction fail("VM", "$void@VM::Fail()");
    GSCNativeFunction raise("VM", "$void@VM::Raise()", Raise);
    GSCNativeFunction give("VM", "$VM@VM::Give()", Give);
    GSCNativeFunction two("VM", "$int@VM::Two()", PushTwo);
    GSCNativeFunction pop("VM", "$int@VM::Pop()", PopOwnFrame);
    GSCNativeFunction probe("VM", "$void@VM::Probe()", Probe);
    // What each ends with; a native that pops its own frame leaves its
    // caller without one.
    const struct {
        const char* name;
        GSNativeFunction* native;
        std::int32_t returnType;
        std::int32_t result;
    } natives[] = {
        {"$int@VM::Nothing()", &nothing, 1, ER_Done},
        {"$int@VM::Block()", &block, 1, ER_Blocked},
        {"$void@VM::Fail()", &fail, 0, ER_NativeCallError},
        {"$void@VM::Missing()", nullptr, 0, ER_NativeCallError},
        {"$void@VM::Raise()", &raise, 0, ER_Exception},
        {"$VM@VM::Give()", &give, 1, ER_Done},
        {"$int@VM::Two()", &two, 1, ER_StackReturnError},
        {"$int@VM::Pop()", &pop, 1, ER_StackReturnError},
        {"$void@VM::Probe()", &probe, 0, ER_Done},
    };
    std::vector<GSFunction*> bound;
    for (const auto& n : natives)
        bound.push_back(&Add(n.name, {}, 1, 0, n.returnType, NF_Native));
    // Give is slot 5 and is declared to return a handle.
    bound[5]->returnsHandle = true;
    std::vector<GSFunction*> callers;
    for (std::uint16_t slot = 0; slot < std::size(natives); ++slot) {
        const bool valued = natives[slot].returnType != 0;
        // Give's result is released; the others return theirs or nothing.
        Asm code;
        code.local(OP_PushLocalRef, 0).call(OP_CallNative, 0, slot);
        // Give's caller releases the handle and returns 1 in its place.
        if (slot == 5)
            code.op(OP_PopRef).op(OP_PushOne);
        code.op(valued ? OP_ReturnValue : OP_Return);
        callers.push_back(&Add("$int@VM::Caller()", code, 1, 0, valued ? 1 : 0));
    }
    Build();
    // Attached after linking. Missing's entry stays null.
    for (std::size_t i = 0; i < std::size(natives); ++i)
        bound[i]->native = natives[i].native;
    g_gives = Gives::kHandle;

    struct Ending {
        std::int32_t result;
        std::int32_t resumed;
        std::vector<std::string> printed;
        std::int32_t count;
        std::vector<std::int32_t> probed;
        bool operator==(const Ending&) const = default;
    };
    // The thread lives inside the block, so its stack is gone before Count() is read. A blocked
    // thread is run once more with a full second, which ends BlockForScriptSecond's sleep.
    auto run = [&](GSFunction& caller) {
        Printed().clear();
        g_counts.clear();
        Ending o{};
        {
            GSThread thread(nullptr, 0);
            Enter(thread, caller);
            o.result = thread.Run(0.0f);
            if (o.result == ER_Blocked)
                o.resumed = thread.Run(1.0f);
        }
        o.printed = Printed();
        o.count = Count();
        o.probed = g_counts;
        return o;
    };
    for (std::size_t i = 0; i < callers.size(); ++i) {
        SCOPED_TRACE(natives[i].name);
        GSFunction* caller = callers[i];
        // The unfused caller sets the reference, so it runs first.
        const Ending original = run(*caller);
        EXPECT_EQ(original.result, natives[i].result);
        // FuseCode works on a copy that ends in an appended 0xFF byte, as in every FuseCode call
        // here. It must turn the call at offset 0 into FOP_CallNativeOnMe and report that one
        // native site.
        std::vector<std::uint8_t> fused = caller->code;
        fused.push_back(0xFF);
        std::vector<std::uint32_t> sites;
        ASSERT_TRUE(FuseCode(&fused, &sites));
        ASSERT_EQ(fused[0], FOP_CallNativeOnMe);
        ASSERT_EQ(sites, std::vector<std::uint32_t>{0});
        // The caller now runs the fused code, and fused keeps the original bytes for the swap back
        // at the end.
        std::swap(caller->code, fused);
        caller->fused = true;
        // Without a site, with a site met first, and with the site as the
        // first run left it.
        for (const bool site : {false, true, true}) {
            SCOPED_TRACE(site);
            // The site table is assigned only on the first true pass. The third run meets the
            // table as the second run left it.
            if (site && caller->nativeSites.Find(0) == nullptr)
                caller->nativeSites.Assign(sites, caller->code.size());
            Ending loaded = run(*caller);
            // The native sees one reference fewer: its frame's own.
            if (!loaded.probed.empty())
                loaded.probed[0] += 1;
            EXPECT_EQ(loaded, original);
        }
        // The site table is cleared and the original code restored before the next native.
        caller->nativeSites.Assign({}, 0);
        std::swap(caller->code, fused);
        caller->fused = false;
    }
}

// A fused native call that resolved its callee once still makes every
// refusal of the full call: a native that takes arguments, a script
// function, a dispatch entry that came to name another function, and a
// stack without room for the native's frame.
TEST_F(VMTest, AFusedNativeCallKeepsTheRefusalsOfTheFullCall) {
    GSCNativeFunction sum("VM", "$int@VM::Sum(int,int)", PushSum);
    GSCNativeFunction nothing("VM", "$int@VM::Nothing()", PushNothing);
    GSFunction& nSum = Add("$int@VM::Sum(int,int)", {}, 3, 0, 1, NF_Native);   // slot 0
    Add("$int@VM::S()", Asm().op(OP_PushOne).op(OP_ReturnValue));              // slot 1
    GSFunction& nNothing = Add("$int@VM::Nothing()", {}, 1, 0, 1, NF_Native);  // slot 2
    std::vector<GSFunction*> callers;
    // Caller i calls slot i. The callers are slots 3 to 5.
    for (std::uint16_t slot = 0; slot < 3; ++slot)
        callers.push_back(
            &Add("$int@VM::Caller()",
                 Asm().local(OP_PushLocalRef, 0).call(OP_CallNative, 0, slot).op(OP_ReturnValue)));
    Build();
    nSum.native = &sum;
    nNothing.native = &nothing;
    for (GSFunction* caller : callers) {
        std::vector<std::uint32_t> sites;
        // Fused in place this time, with each caller's site table assigned before its first run.
        caller->code.push_back(0xFF);
        ASSERT_TRUE(FuseCode(&caller->code, &sites));
        caller->fused = true;
        caller->nativeSites.Assign(sites, caller->code.size());
    }
    // Two rounds, so a site resolved in the first round must make the same refusals in the second.
    // Sum takes arguments and fails as a link error. S is a script function and fails as a native
    // call error. Only Nothing runs.
    for (int round = 0; round < 2; ++round) {
        EXPECT_EQ(Run(*callers[0]).result, ER_LinkError);
        EXPECT_EQ(Run(*callers[1]).result, ER_NativeCallError);
        EXPECT_EQ(Run(*callers[2]).result, ER_Done);
    }
    // Retargets slot 2's entry after its site was resolved. The fused call must notice the new
    // function each time.
    GSDispatchEntry* entry = GetDispatchEntry(cls_->DispatchIndex(2));
    ASSERT_NE(entry, nullptr);
    entry->function = &nSum;
    EXPECT_EQ(Run(*callers[2]).result, ER_LinkError);
    entry->function = &nNothing;
    EXPECT_EQ(Run(*callers[2]).result, ER_Done);

    // The caller's frame fits, the native's does not.
    Printed().clear();
    GSThread thread(nullptr, 0);
    // kCapacity - 9 filler cells, then Enter pushes me and the caller's frame. Those fit, and the
    // native frame pushed by the call does not.
    const int filled = GSStack::kCapacity - 9;
    for (int i = 0; i < filled; ++i)
        thread.Stack().PushValue(0);
    Enter(thread, *callers[2]);
    EXPECT_EQ(thread.Run(0.0f), ER_StackOverflow);
    ASSERT_FALSE(Printed().empty());
    // The overflow is reported by the stack itself as the first printed line.
    EXPECT_EQ(Printed()[0], "GSStack overflow...");
}

// The frame on top after such a native is its caller's: the caller's code
// must not go on to return from its caller's frame as if it were its own.
TEST_F(VMTest, ANativeThatPopsItsOwnFrameIsRefused) {
    GSCNativeFunction pop("VM", "$int@VM::Pop()", PopOwnFrame);
    GSFunction& nPop = Add("$int@VM::Pop()", {}, 1, 0, 1, NF_Native);  // slot 0
    Add("$int@VM::Inner()",
        Asm().local(OP_PushLocalRef, 0).call(OP_CallNative, 0, 0).op(OP_ReturnValue));  // slot 1
    GSFunction& outer =
        Add("$int@VM::Outer()",
            Asm().local(OP_PushLocalRef, 0).call(OP_CallVirtual, 0, 1).op(OP_ReturnValue));
    Build();
    nPop.native = &pop;
    GSThread thread(nullptr, 0);
    Enter(thread, outer);
    // Outer calls Inner, whose native pops Inner's frame. The run is refused, rather than
    // returning from Outer's frame with Inner's code.
    EXPECT_EQ(thread.Run(0.0f), ER_StackReturnError);
}

TEST_F(VMTest, ANestedRunContinuesTheOuterCounter) {
    GSCNativeFunction nest("VM", "$int@VM::Nest()", Nest);
    GSFunction& nNest = Add("$int@VM::Nest()", {}, 1, 0, 1, NF_Native);
    // Inner: three jumps to the next instruction, return 5.
    Add("$int@VM::Inner()", Asm().jump(OP_Jump, 5).jump(OP_Jump, 10).k(5).op(OP_ReturnValue));
    // PushZero at 0, Pop at 1, PushLocalRef at 2, CallNative at 5 and ReturnValue at 10: 11 bytes
    // up to and including the return's opcode.
    GSFunction& outer = Add("$int@VM::Outer()", Asm()
                                                    .op(OP_PushZero)
                                                    .op(OP_Pop)
                                                    .local(OP_PushLocalRef, 0)
                                                    .call(OP_CallNative, 0, 0)
                                                    .op(OP_ReturnValue));
    Build();
    nNest.native = &nest;
    // Globals through which Nest reaches the instance, class and context.
    g_native = object_;
    g_cls = cls_;
    g_context = context_.get();
    const std::int32_t counter = lib_->RunCounter();
    const Outcome o = Run(outer);
    EXPECT_EQ(o.result, ER_Done);
    // Nest pushed 1, so the nested call succeeded and returned 5.
    EXPECT_EQ(o.value, 1u);
    // The outer run had counted nothing yet; the inner run added 1 + 1 + 6.
    EXPECT_EQ(g_nestedStart, 0u);
    EXPECT_EQ(g_nestedEnd, 8u);
    // The outer segment is added on exit: the bytes up to the return's opcode.
    EXPECT_EQ(GetRunBytes(), 8u + 11u);
    // Charged once, at the end of the outermost run.
    EXPECT_EQ(lib_->RunCounter(), counter + 19);
}

TEST_F(VMTest, CallsAndReturns) {
    // Slot 0: Twice(int) = 2 * x; slot 1: a void function that leaves a cell;
    // slot 2: a valued function that returns no value; slot 3: recursion.
    Add("$int@VM::Twice(int)",
        Asm().local(OP_PushLocal, 1).op(OP_Dup).op(OP_IntPlus).op(OP_ReturnValue), 2);
    Add("$void@VM::Leaves()", Asm().k(1).op(OP_Return), 1, 0, 0);
    Add("$int@VM::NoValue()", Asm().op(OP_ReturnValue), 1, 0);
    Add("$void@VM::Deep()",
        Asm().local(OP_PushLocalRef, 0).call(OP_CallVirtual, 0, 3).op(OP_Return), 1, 0, 0);
    GSFunction& twice =
        Add("$int@VM::A()",
            Asm().local(OP_PushLocalRef, 0).k(21).call(OP_CallVirtual, -1, 0).op(OP_ReturnValue));
    GSFunction& leaves =
        Add("$void@VM::B()",
            Asm().local(OP_PushLocalRef, 0).call(OP_CallVirtual, 0, 1).op(OP_Return), 1, 0, 0);
    GSFunction& noValue =
        Add("$int@VM::C()",
            Asm().local(OP_PushLocalRef, 0).call(OP_CallVirtual, 0, 2).op(OP_ReturnValue));
    GSFunction& onNull =
        Add("$int@VM::D()", Asm().op(OP_PushZero).call(OP_CallVirtual, 0, 0).op(OP_ReturnValue));
    GSFunction& deep = *cls_->GetFunction(3);
    Build();
    const std::int32_t before = Count();

    Outcome o = Run(twice);
    EXPECT_EQ(o.result, ER_Done);
    EXPECT_EQ(o.value, 42u);
    // Segments: A up to the call (9), Twice up to its return (6), A's return (1).
    EXPECT_EQ(GetRunBytes(), 9u + 6u + 1u);

    // A void callee that leaves a cell is refused at its return.
    EXPECT_EQ(Run(leaves).result, ER_StackReturnError);
    EXPECT_EQ(Printed()[0], "Thread Exception: ER_StackReturnError, line -1, file vm.gs");

    Printed().clear();
    EXPECT_EQ(Run(noValue).result, ER_StackReturnError);
    EXPECT_EQ(Printed()[0], "GSStack::ReturnValue> diff=3");

    Printed().clear();
    // A null me is refused before any frame is pushed for the callee.
    EXPECT_EQ(Run(onNull).result, ER_NullReference);
    // No frame was pushed for the callee.
    EXPECT_EQ(Printed(),
              (std::vector<std::string>{"Thread Exception: ER_NullReference, line -1, file vm.gs",
                                        "Stack Dump...", "function $int@VM::D(), line -1"}));

    EXPECT_EQ(Count(), before);
    Printed().clear();
    // Deep calls itself through slot 3 until the stack overflows. The stack's own message and the
    // function's name come first, and the thread report follows further on.
    EXPECT_EQ(Run(deep).result, ER_StackOverflow);
    ASSERT_GT(Printed().size(), 3u);
    EXPECT_EQ(Printed()[0], "GSStack overflow...");
    EXPECT_EQ(Printed()[1], "function $void@VM::Deep()");
    const auto report = std::find(Printed().begin(), Printed().end(),
                                  "Thread Exception: ER_StackOverflow, line -1, file vm.gs");
    EXPECT_NE(report, Printed().end());
}

TEST_F(VMTest, AnInheritedCallRunsTheBaseFunction) {
    // Derived::F calls Base::F through `inherited`; Base::F's illegal byte shows
    // its frame above Derived::F's in the report.
    const TestLibrary t =
        BuildClasses(Asm().local(OP_PushLocalRef, 0).op(OP_CallInherited).u16(0).op(OP_Return));
    GSObject* object = NewObject(t.derived, context_.get());
    // Base::F fails on an illegal byte, so CallFunction returns false. The dump lists Base::F
    // above Derived::F.
    EXPECT_FALSE(
        GSClass::CallFunction(t.derived, HeaderOf(object), context_.get(), "$void@Derived::F()"));
    EXPECT_EQ(Printed(), (std::vector<std::string>{
                             "Thread Exception: ER_IllegalInstruction, line -1, file classes.gs",
                             "Stack Dump...", "function $void@Base::F(), line -1",
                             "function $void@Derived::F(), line -1"}));
    // The instance comes from NewObject directly, not object_, so TearDown does not delete it.
    delete object;
}

// A dispatch entry naming a function of another library: once that library
// is gone, a call through the entry fails as unlinked instead of running
// code that was freed.
TEST_F(VMTest, ACallIntoAGoneLibraryFailsAsUnlinked) {
    GSMachine& m = GSMachine::Get();
    auto other = std::make_unique<GSLibrary>(&m, "other.gs", 0x7ABC, 0x7ABC);
    GSFunction& g = other->AddClass("Callee")->AddFunction("$int@Callee::G()");
    SetFrame(g, 1, 0);
    g.code = Asm().k(7).op(OP_ReturnValue);
    g.returnType = 1;
    ASSERT_TRUE(other->Link());
    const int callee = lib_->AddClassReference(other.get(), "Callee");
    // F calls slot 1. F takes slot 0, and the entry added by hand below becomes slot 1, naming G
    // in the other library.
    GSFunction& f =
        Add("$int@VM::F()",
            Asm().local(OP_PushLocalRef, 0).call(OP_CallVirtual, 0, 1).op(OP_ReturnValue));
    cls_->AddDispatchEntry(lib_->AddFunctionReference(callee, "$int@Callee::G()", 0), 0);
    Build();
    Outcome out = Run(f);
    EXPECT_EQ(out.result, ER_Done);
    EXPECT_EQ(out.value, 7u);

    // Frees the other library while the test's dispatch entry still names its function.
    other.reset();
    Printed().clear();
    out = Run(f);
    EXPECT_EQ(out.result, ER_LinkError);
    EXPECT_EQ(Printed().front(), "Thread Exception: ER_LinkError, line -1, file vm.gs");
}

TEST_F(VMTest, Switch) {
    // switch (x) { case -5: 1; case 0: 2; case 7: 3; default: 4 }
    Asm a;
    // Layout: a 16-bit case count, then that many 32-bit keys, then one 32-bit target per key and
    // one for the default: 3 + 1 targets here.
    a.local(OP_PushLocal, 1).op(OP_Switch).u16(3).i32(-5).i32(0).i32(7);
    // The offset of the first target. The four zeros are patched once the bodies' offsets are
    // known.
    const std::int32_t targets = a.here();
    a.i32(0).i32(0).i32(0).i32(0);
    std::int32_t at[4];
    for (int i = 0; i < 4; ++i) {
        at[i] = a.here();
        a.k(i + 1).op(OP_ReturnValue);
    }
    // Target i lies 4 * i bytes past the first one. The last target is the default's.
    for (int i = 0; i < 4; ++i)
        a.patch(targets + 4 * i, at[i]);
    GSFunction& fn = Add("$int@VM::S(int)", a, 2);
    Build();
    // Values matching no key, kMin included, go to the default and return 4.
    const std::pair<std::int32_t, std::uint32_t> rows[] = {{-5, 1}, {0, 2}, {7, 3},   {3, 4},
                                                           {-6, 4}, {8, 4}, {kMin, 4}};
    for (const auto& [value, expected] : rows) {
        SCOPED_TRACE(value);
        const Outcome o = Run(fn, {U(value)});
        EXPECT_EQ(o.result, ER_Done);
        EXPECT_EQ(o.value, expected);
    }
}

TEST_F(VMTest, ThreadStartsAndWaitsNeedAGameObject) {
    GSFunction& start =
        Add("$void@VM::A()",
            Asm().local(OP_PushLocalRef, 0).call(OP_StartThread, 0, 0).op(OP_Return), 1, 0, 0);
    GSFunction& wait = Add("$void@VM::B()", Asm().op(OP_Wait).u16(0).op(OP_Return), 1, 0, 0);
    Build();
    // The class is no game object and the thread has no owner. Both a thread start and a wait fail
    // as a thread error.
    EXPECT_EQ(Run(start).result, ER_ThreadError);
    EXPECT_EQ(Run(wait).result, ER_ThreadError);
}

// ---- arrays ----

GSArray* ArrayOf(GSHandle h) { return static_cast<GSArray*>(GSScriptInstance::GetObject(h)); }

// Reads every element as a 32-bit cell and reinterprets it as an int.
std::vector<std::int32_t> Cells(const GSArray* array) {
    std::vector<std::int32_t> cells;
    for (int i = 0; i < array->GetCount(); ++i) {
        std::uint32_t v = 0;
        EXPECT_TRUE(array->GetValue(i, &v));
        cells.push_back(static_cast<std::int32_t>(v));
    }
    return cells;
}

// Fills the new array by writing indices 0, 1, 2 and so on in order.
GSHandle NewIntArray(GSContext* context, const std::vector<std::int32_t>& cells) {
    auto* array = new GSArray(context, 0);
    for (std::size_t i = 0; i < cells.size(); ++i)
        EXPECT_TRUE(array->SetValue(static_cast<int>(i), U(cells[i])));
    return array->GetScriptData();
}

// Runs fn(a, b) on int arrays a and b (b null when absent).
struct ArrayCase {
    const char* name;
    std::vector<std::int32_t> a;
    std::vector<std::int32_t> b;  // empty: pass null
    Asm code;                     // returns an int, or an array with ReturnRef
    std::int32_t result;
    std::vector<std::int32_t> expected;  // a afterwards, or the returned array
    bool returnsArray;
};

// upper is pushed before lower, and -1 leaves that end open. For example, RangeRead(-1, 2) reads
// a[,2].
Asm RangeRead(std::int32_t lower, std::int32_t upper) {
    return Asm().local(OP_PushLocalRef, 1).k(upper).k(lower).op(OP_ArrayRange).op(OP_ReturnRef);
}
// source 1 stores a into itself, and source 2 stores b.
Asm RangeStore(std::int32_t lower, std::int32_t upper, std::uint16_t source = 2) {
    return Asm()
        .local(OP_PushLocalRef, 1)
        .k(upper)
        .k(lower)
        .local(OP_PushLocalRef, source)
        .op(OP_ArrayRangeStore)
        .op(OP_PushZero)
        .op(OP_ReturnValue);
}
Asm Store(std::int32_t index, std::int32_t value) {
    return Asm()
        .local(OP_PushLocalRef, 1)
        .k(index)
        .k(value)
        .op(OP_ArrayStore)
        .op(OP_PushZero)
        .op(OP_ReturnValue);
}

TEST_F(VMTest, ArrayInstructions) {
    const std::vector<std::int32_t> abc = {1, 2, 3};
    // The rows fix range rules: upper is exclusive and is clamped to the size, so a[1,100] of
    // three cells is {2,3}. A lower above the size, or above upper, is refused. A lower equal to
    // the size reads empty. A range store replaces [lower, upper) with the source, padding with
    // zeros past the end. Storing null deletes the range. A store of a into itself uses a as it
    // was: a[1,2] = a gives {1,1,2,3,3}. A negative size makes an empty array.
    const ArrayCase cases[] = {
        {"new int[-3]",
         {},
         {},
         Asm().k(-3).op(OP_NewArray).op(OP_ArraySize).op(OP_ReturnValue),
         ER_Done,
         {0},
         false},
        {"new int[0]", {}, {}, Asm().k(0).op(OP_NewArray).op(OP_ReturnRef), ER_Done, {}, true},
        {"new int[5]",
         {},
         {},
         Asm().k(5).op(OP_NewArray).op(OP_ReturnRef),
         ER_Done,
         {0, 0, 0, 0, 0},
         true},
        {"new int[2^30]",
         {},
         {},
         Asm().k(1 << 30).op(OP_NewArray).op(OP_ReturnRef),
         ER_ArrayOutOfBounds,
         {},
         true},
        {"a[9] = 300",
         {1, 2, 3, 4, 5},
         {},
         Store(9, 300),
         ER_Done,
         {1, 2, 3, 4, 5, 0, 0, 0, 0, 300},
         false},
        {"a[-1] = 1", abc, {}, Store(-1, 1), ER_ArrayOutOfBounds, abc, false},
        {"a[2147483647] = 1", abc, {}, Store(kMax, 1), ER_ArrayOutOfBounds, abc, false},
        {"a[15]",
         abc,
         {},
         Asm().local(OP_PushLocalRef, 1).k(15).op(OP_ArrayLoad).op(OP_ReturnValue),
         ER_ArrayOutOfBounds,
         abc,
         false},
        {"size of null",
         {},
         {},
         Asm().op(OP_PushZero).op(OP_ArraySize).op(OP_ReturnValue),
         ER_NullArrayReference,
         {},
         false},
        {"a[,]", abc, {}, RangeRead(-1, -1), ER_Done, abc, true},
        {"a[,2]", abc, {}, RangeRead(-1, 2), ER_Done, {1, 2}, true},
        {"a[3,]", abc, {}, RangeRead(3, -1), ER_Done, {}, true},
        {"a[5,]", abc, {}, RangeRead(5, -1), ER_ArrayOutOfBounds, abc, false},
        {"a[2,1]", abc, {}, RangeRead(2, 1), ER_ArrayOutOfBounds, abc, false},
        {"a[1,100]", abc, {}, RangeRead(1, 100), ER_Done, {2, 3}, true},
        {"a[1,2] = {7,8}", abc, {7, 8}, RangeStore(1, 2), ER_Done, {1, 7, 8, 3}, false},
        {"a[5,5] = {9}", abc, {9}, RangeStore(5, 5), ER_Done, {1, 2, 3, 0, 0, 9}, false},
        {"a[1,10] = null", abc, {}, RangeStore(1, 10), ER_Done, {1}, false},
        {"a[,] = null", abc, {}, RangeStore(-1, -1), ER_Done, {}, false},
        {"a[0,0] = {7,8}", abc, {7, 8}, RangeStore(0, 0), ER_Done, {7, 8, 1, 2, 3}, false},
        {"a[2,1] = {7}", abc, {7}, RangeStore(2, 1), ER_ArrayOutOfBounds, abc, false},
        {"a[1,2] = a", abc, {}, RangeStore(1, 2, 1), ER_Done, {1, 1, 2, 3, 3}, false},
        {"a[,] = a", abc, {}, RangeStore(-1, -1, 1), ER_Done, abc, false},
        // An int element is no handle to add a reference to.
        {"a[0] as a reference",
         abc,
         {},
         Asm().local(OP_PushLocalRef, 1).k(0).op(OP_ArrayLoadRef).op(OP_ReturnRef),
         ER_IllegalInstruction,
         abc,
         false},
    };
    Build();
    for (const ArrayCase& c : cases) {
        SCOPED_TRACE(c.name);
        Printed().clear();
        // Added after linking and run directly, like the scalar rows.
        GSFunction& fn = cls_->AddFunction(std::string("$int@VM::") + c.name);
        // Variables are me, a and b. Marking 1 and 2 as handles makes them count references.
        SetFrame(fn, 3, 0);
        fn.returnType = 1;
        fn.handleVariables = {1, 2};
        fn.code = c.code;
        const GSHandle a = NewIntArray(context_.get(), c.a);
        const GSHandle b = c.b.empty() ? 0 : NewIntArray(context_.get(), c.b);
        // The extra reference keeps a alive after the frame releases its own, so a can be read
        // afterwards. It is released at the end of the row.
        GSScriptInstance::AddRefHandle(a);  // the test keeps a
        const Outcome out = Run(fn, {a, b});
        EXPECT_EQ(out.result, c.result);
        // A returned array is checked and released. Otherwise a's cells are checked, and otherwise
        // the int result is compared.
        if (out.result == ER_Done && c.returnsArray) {
            ASSERT_NE(out.value, 0u);
            EXPECT_EQ(Cells(ArrayOf(out.value)), c.expected);
            GSScriptInstance::ReleaseHandle(out.value);
        } else if (!c.a.empty()) {
            EXPECT_EQ(Cells(ArrayOf(a)), c.expected);
        } else if (!c.returnsArray && out.result == ER_Done) {
            EXPECT_EQ(static_cast<std::int32_t>(out.value), c.expected[0]);
        }
        GSScriptInstance::ReleaseHandle(a);
    }
}

TEST_F(VMTest, ArrayKindsAndSharedInstances) {
    GSFunction& copy = Add("$string[]@VM::Copy(string[])",
                           Asm().local(OP_PushLocalRef, 1).op(OP_ArrayCopy).op(OP_ReturnRef), 2);
    copy.handleVariables = {1};
    GSFunction& mix = Add("$int@VM::Mix(string[],int[])", RangeStore(0, 0), 3);
    mix.handleVariables = {1, 2};
    GSFunction& loadRef = Add(
        "$string@VM::First(string[])",
        Asm().local(OP_PushLocalRef, 1).op(OP_PushZero).op(OP_ArrayLoadRef).op(OP_ReturnRef), 2);
    loadRef.handleVariables = {1};
    GSFunction& storeRef = Add("$int@VM::Put(string[],string)",
                               Asm()
                                   .local(OP_PushLocalRef, 1)
                                   .k(3)
                                   .local(OP_PushLocalRef, 2)
                                   .op(OP_ArrayStoreRefKeep)
                                   .op(OP_PopRef)
                                   .op(OP_PushZero)
                                   .op(OP_ReturnValue),
                               3);
    storeRef.handleVariables = {1, 2};
    Build();
    // strings holds two string handles, so the copy and the stores below work on an array of
    // references.
    auto* strings = new GSArray(context_.get(), 1);
    auto* s0 = new GSString(context_.get(), "one");
    auto* s1 = new GSString(context_.get(), "two");
    ASSERT_TRUE(strings->SetObject(0, s0->GetScriptData(), false, nullptr));
    ASSERT_TRUE(strings->SetObject(1, s1->GetScriptData(), false, nullptr));
    const GSHandle a = strings->GetScriptData();
    auto count = [](GSObjectReference* o) { return RuntimeTest::HeaderOf(o)->count; };

    // Each argument cell's reference is released with the frame, so one is added before every run
    // that is passed a.
    GSScriptInstance::AddRefHandle(a);
    Outcome out = Run(copy, {a});
    ASSERT_EQ(out.result, ER_Done);
    GSArray* dup = ArrayOf(out.value);
    ASSERT_NE(dup, strings);
    EXPECT_TRUE(dup->IsReferenceArray());
    GSHandle h = 0;
    ASSERT_TRUE(dup->GetObject(1, &h, false));
    EXPECT_EQ(h, s1->GetScriptData());
    // The copy took its own references: each string is held by both arrays.
    EXPECT_EQ(count(s0), 2);
    EXPECT_EQ(count(s1), 2);

    // Storing into the copy leaves the first array as it was.
    GSScriptInstance::AddRefHandle(out.value);
    GSScriptInstance::AddRefHandle(s0->GetScriptData());
    EXPECT_EQ(Run(storeRef, {out.value, s0->GetScriptData()}).result, ER_Done);
    // Storing at index 3 grows the copy to four cells, and strings keeps two. s0 now has 3
    // references: strings, the copy's cell 0 and the copy's cell 3.
    EXPECT_EQ(dup->GetCount(), 4);
    EXPECT_EQ(strings->GetCount(), 2);
    EXPECT_EQ(count(s0), 3);

    GSScriptInstance::AddRefHandle(a);
    out = Run(loadRef, {a});
    ASSERT_EQ(out.result, ER_Done);
    EXPECT_EQ(out.value, s0->GetScriptData());
    // The loaded string came back with a reference of its own, released here.
    GSScriptInstance::ReleaseHandle(out.value);

    // A range assignment from an array of the other kind changes nothing.
    const GSHandle ints = NewIntArray(context_.get(), {5});
    GSScriptInstance::AddRefHandle(a);
    EXPECT_EQ(Run(mix, {a, ints}).result, ER_ArrayOutOfBounds);
    EXPECT_EQ(strings->GetCount(), 2);
    EXPECT_EQ(count(s0), 3);
    GSScriptInstance::ReleaseHandle(ints);  // the failed run dropped its cells unreleased

    GSScriptInstance::ReleaseHandle(dup->GetScriptData());
    // Releasing the copy drops its two references to s0, leaving only strings' reference.
    EXPECT_EQ(count(s0), 1);
    GSScriptInstance::ReleaseHandle(a);
}

// ---- strings ----

GSHandle NewText(GSContext* context, const char* text) {
    return (new GSString(context, text))->GetScriptData();
}

// Builds the std::string from the text's pointer and length, so a byte such as 0xE9 is kept as it
// is.
std::string TextOf(GSHandle h) {
    auto* s = static_cast<GSString*>(GSScriptInstance::GetObject(h));
    return std::string(s->Text().Text(), s->Text().Length());
}

struct StringCase {
    const char* name;
    const char* s;  // null: pass null
    const char* t;  // null: pass null
    Asm code;
    std::int32_t result;
    std::int32_t value;  // an int result, when text is null
    const char* text;    // the returned string, or
    const char* after;   // s afterwards
};

Asm StoreChar(std::int32_t index, char c) {
    return Asm()
        .local(OP_PushLocalRef, 1)
        .k(index)
        .k(c)
        .op(OP_StringStoreChar)
        .op(OP_PushZero)
        .op(OP_ReturnValue);
}
Asm LoadChar(std::int32_t index) {
    return Asm().local(OP_PushLocalRef, 1).k(index).op(OP_StringLoadChar).op(OP_ReturnValue);
}
Asm SRange(std::int32_t lower, std::int32_t upper) {
    return Asm().local(OP_PushLocalRef, 1).k(upper).k(lower).op(OP_StringRange).op(OP_ReturnRef);
}
Asm SRangeStore(std::int32_t lower, std::int32_t upper) {
    return Asm()
        .local(OP_PushLocalRef, 1)
        .k(upper)
        .k(lower)
        .local(OP_PushLocalRef, 2)
        .op(OP_StringRangeStore)
        .op(OP_PushZero)
        .op(OP_ReturnValue);
}
// A comparison returns an int, and the other operations return a string handle.
Asm Both(GSOpcode o) {
    return Asm()
        .local(OP_PushLocalRef, 1)
        .local(OP_PushLocalRef, 2)
        .op(o)
        .op(o == OP_StringCompare ? OP_ReturnValue : OP_ReturnRef);
}

TEST_F(VMTest, StringInstructions) {
    // Index into the library's string table, read by OP_PushString.
    const int n = lib_->AddString("n=");
    const int x = lib_->AddString("x=");
    // Pushes a table string and the number's converted text, then concatenates them.
    const auto concat = [](int index, Asm number) {
        Asm a;
        a.op(OP_PushString).u16(static_cast<std::uint16_t>(index));
        for (std::uint8_t b : number.code())
            a.op(static_cast<GSOpcode>(b));
        return a.op(OP_StringConcat).op(OP_ReturnRef);
    };
    // Characters load as signed bytes, so 0xE9 reads as -23. A store past the end pads with
    // spaces: "abc" with [5] = 'x' gives "abc  x". String ranges take bounds as arrays do, and
    // their errors are reported as ER_ArrayOutOfBounds. A float converts with six decimals, and
    // any non-zero bool gives "true". Null concatenated with null gives an empty string. A null
    // string compares equal to an empty one. A copy of null is null.
    const StringCase cases[] = {
        {"hello[1]", "hello", nullptr, LoadChar(1), ER_Done, 101, nullptr, "hello"},
        {"hello[5]", "hello", nullptr, LoadChar(5), ER_StringOutOfBounds, 0, nullptr, "hello"},
        {"0xE9", "\xE9", nullptr, LoadChar(0), ER_Done, -23, nullptr, "\xE9"},
        {"s[2] = f", "hello", nullptr, StoreChar(2, 'f'), ER_Done, 0, nullptr, "heflo"},
        {"s[-1] = x", "hello", nullptr, StoreChar(-1, 'x'), ER_StringOutOfBounds, 0, nullptr,
         "hello"},
        {"abc[5] = x", "abc", nullptr, StoreChar(5, 'x'), ER_Done, 0, nullptr, "abc  x"},
        {"abc[3] = d", "abc", nullptr, StoreChar(3, 'd'), ER_Done, 0, nullptr, "abcd"},
        {"null[0] = x", nullptr, nullptr, StoreChar(0, 'x'), ER_NullStringReference, 0, nullptr,
         nullptr},
        {"size", "hello", nullptr,
         Asm().local(OP_PushLocalRef, 1).op(OP_StringSize).op(OP_ReturnValue), ER_Done, 5, nullptr,
         "hello"},
        {"[3,2]", "Hello World", nullptr, SRange(3, 2), ER_ArrayOutOfBounds, 0, nullptr,
         "Hello World"},
        {"[20,]", "Hello World", nullptr, SRange(20, -1), ER_ArrayOutOfBounds, 0, nullptr,
         "Hello World"},
        {"[,5]", "Hello World", nullptr, SRange(-1, 5), ER_Done, 0, "Hello", "Hello World"},
        {"[6,]", "Hello World", nullptr, SRange(6, -1), ER_Done, 0, "World", "Hello World"},
        {"[0,100]", "Hello World", nullptr, SRange(0, 100), ER_Done, 0, "Hello World",
         "Hello World"},
        {"[6,6] = My", "Hello World", "My ", SRangeStore(6, 6), ER_Done, 0, nullptr,
         "Hello My World"},
        {"[0,5] = null", "Hello World", nullptr, SRangeStore(0, 5), ER_Done, 0, nullptr, " World"},
        {"empty[2,4] = abc", "", "abc", SRangeStore(2, 4), ER_ArrayOutOfBounds, 0, nullptr, ""},
        {"empty[,] = abc", "", "abc", SRangeStore(-1, -1), ER_Done, 0, nullptr, "abc"},
        {"[3,2] = My", "Hello", "My", SRangeStore(3, 2), ER_ArrayOutOfBounds, 0, nullptr, "Hello"},
        {"n= + 5", nullptr, nullptr, concat(n, Asm().k(5).op(OP_IntToString)), ER_Done, 0, "n=5",
         nullptr},
        {"x= + 1.5", nullptr, nullptr, concat(x, Asm().f(1.5f).op(OP_FloatToString)), ER_Done, 0,
         "x=1.500000", nullptr},
        {"x= + 0.1", nullptr, nullptr, concat(x, Asm().f(0.1f).op(OP_FloatToString)), ER_Done, 0,
         "x=0.100000", nullptr},
        {"x= + true", nullptr, nullptr, concat(x, Asm().k(7).op(OP_BoolToString)), ER_Done, 0,
         "x=true", nullptr},
        {"x= + false", nullptr, nullptr, concat(x, Asm().k(0).op(OP_BoolToString)), ER_Done, 0,
         "x=false", nullptr},
        {"x= + -7", nullptr, nullptr, concat(x, Asm().k(-7).op(OP_IntToString)), ER_Done, 0, "x=-7",
         nullptr},
        {"new", nullptr, nullptr, Asm().op(OP_NewString).op(OP_ReturnRef), ER_Done, 0, "", nullptr},
        {"null + null", nullptr, nullptr, Both(OP_StringConcat), ER_Done, 0, "", nullptr},
        {"ab + cd", "ab", "cd", Both(OP_StringConcat), ER_Done, 0, "abcd", "ab"},
        {"abc < abd", "abc", "abd", Both(OP_StringCompare), ER_Done, -1, nullptr, "abc"},
        {"null = empty", nullptr, "", Both(OP_StringCompare), ER_Done, 0, nullptr, nullptr},
        {"null < a", nullptr, "a", Both(OP_StringCompare), ER_Done, -1, nullptr, nullptr},
        {"a > null", "a", nullptr, Both(OP_StringCompare), ER_Done, 1, nullptr, "a"},
        {"copy of null", nullptr, nullptr, Asm().op(OP_PushZero).op(OP_StringCopy).op(OP_ReturnRef),
         ER_Done, 0, nullptr, nullptr},
    };
    Build();
    for (const StringCase& c : cases) {
        SCOPED_TRACE(c.name);
        GSFunction& fn = cls_->AddFunction(std::string("$string@VM::") + c.name);
        SetFrame(fn, 3, 0);
        fn.returnType = 1;
        fn.handleVariables = {1, 2};
        fn.code = c.code;
        // A null case passes a null handle.
        const GSHandle s = c.s ? NewText(context_.get(), c.s) : 0;
        const GSHandle t = c.t ? NewText(context_.get(), c.t) : 0;
        GSScriptInstance::AddRefHandle(s);  // the test keeps s
        const Outcome out = Run(fn, {s, t});
        EXPECT_EQ(out.result, c.result);
        // A finished run is checked in one of three ways: by its returned text, by a null result
        // for a returning string, or by the sign of a comparison. The exact value is checked only
        // beyond ±1.
        if (out.result == ER_Done) {
            if (c.text) {
                ASSERT_NE(out.value, 0u);
                EXPECT_EQ(TextOf(out.value), c.text);
                GSScriptInstance::ReleaseHandle(out.value);
            } else if (c.code.code().back() == OP_ReturnRef) {
                EXPECT_EQ(out.value, 0u);
            } else {
                EXPECT_EQ((static_cast<std::int32_t>(out.value) > 0) -
                              (static_cast<std::int32_t>(out.value) < 0),
                          (c.value > 0) - (c.value < 0));
                if (c.value < -1 || c.value > 1) {
                    EXPECT_EQ(static_cast<std::int32_t>(out.value), c.value);
                }
            }
        } else if (t) {
            GSScriptInstance::ReleaseHandle(t);  // dropped with the failed run's stack
        }
        if (s) {
            if (c.after) {
                EXPECT_EQ(TextOf(s), c.after);
            }
            GSScriptInstance::ReleaseHandle(s);
        }
    }
}

TEST_F(VMTest, SharedStrings) {
    // t = s; s[0] = 'j'; return t (the same string); s + null is s itself.
    GSFunction& share = Add("$string@VM::Share(string)",
                            Asm()
                                .local(OP_PushLocalRef, 1)
                                .local(OP_StoreLocalRef, 2)
                                .local(OP_PushLocalRef, 1)
                                .k(0)
                                .k('j')
                                .op(OP_StringStoreChar)
                                .local(OP_PushLocalRef, 2)
                                .op(OP_PushZero)
                                .op(OP_StringConcat)
                                .op(OP_ReturnRef),
                            2, 1);
    share.handleVariables = {1, 2};
    GSFunction& copy = Add("$string@VM::Copy(string)",
                           Asm().local(OP_PushLocalRef, 1).op(OP_StringCopy).op(OP_ReturnRef), 2);
    copy.handleVariables = {1};
    Build();
    const GSHandle s = NewText(context_.get(), "hello");
    GSScriptInstance::AddRefHandle(s);
    Outcome out = Run(share, {s});
    ASSERT_EQ(out.result, ER_Done);
    // The returned handle is s itself and holds "jello", so the store changed the shared string.
    EXPECT_EQ(out.value, s);
    EXPECT_EQ(TextOf(s), "jello");
    GSScriptInstance::ReleaseHandle(out.value);

    GSScriptInstance::AddRefHandle(s);
    out = Run(copy, {s});
    ASSERT_EQ(out.result, ER_Done);
    // A copy is a new string with the same text.
    ASSERT_NE(out.value, s);
    EXPECT_EQ(TextOf(out.value), "jello");
    GSScriptInstance::ReleaseHandle(out.value);
    GSScriptInstance::ReleaseHandle(s);
}

}  // namespace
}  // namespace runtime_test
