// The script virtual machine against Lua 5.4 on the same algorithms in one
// run: recursive fib(32), a loop of 10^8 integer additions, 2 * 10^7 method
// calls on `me` and a string of the numbers 0 to 2 * 10^6 - 1 joined by
// commas. The script side is hand-assembled bytecode; the run budget is
// raised so that the loops finish (its check stays in the loop).
//
// The string is joined by halves, (join(lo, mid) + ",") + join(mid, hi), in
// both languages: appending one number at a time copies the whole string on
// every step in both (their strings are values), which would measure memcpy.
#include <benchmark/benchmark.h>

#include <cstring>
#include <limits>
#include <memory>
#include <string>
#include <vector>

#include "bench/lua_script.h"
#include "script/runtime/class.h"
#include "script/runtime/context.h"
#include "script/runtime/machine.h"
#include "script/runtime/opcodes.h"
#include "script/runtime/result_codes.h"
#include "script/runtime/script_string.h"
#include "script/runtime/thread.h"
#include "script/runtime/vm.h"

using namespace GSRuntime;

namespace {

// Workload sizes shared by the script and Lua versions, so both compute the same results.
constexpr int kFib = 32;
constexpr int kLoop = 100'000'000;
constexpr int kCalls = 20'000'000;
constexpr int kJoin = 2'000'000;

// Length of the numbers 0 .. n - 1 in decimal, joined by commas.
std::size_t JoinedLength(int n) {
    // n - 1 commas plus each number's digit count. For n = 12: 11 commas, 10 one-digit numbers and
    // two two-digit ones give 11 + 10 + 4 = 25. For n of 0 or less, the result is 0.
    std::size_t length = n > 0 ? static_cast<std::size_t>(n) - 1 : 0;
    for (int i = 0; i < n; ++i)
        length += std::to_string(i).size();
    return length;
}

// Assembles bytecode by appending opcodes and operands to one byte vector. Each emitter returns
// *this so that instructions chain.
class Asm {
public:
    Asm& op(GSOpcode o) {
        code.push_back(o);
        return *this;
    }
    // Writes the four bytes low byte first, whatever the host order. For example, 258 becomes 02
    // 01 00 00.
    Asm& i32(std::int32_t v) {
        const auto u = static_cast<std::uint32_t>(v);
        for (int shift = 0; shift < 32; shift += 8)
            code.push_back(static_cast<std::uint8_t>(u >> shift));
        return *this;
    }
    Asm& u16(std::uint16_t v) {
        code.push_back(static_cast<std::uint8_t>(v));
        code.push_back(static_cast<std::uint8_t>(v >> 8));
        return *this;
    }
    Asm& k(std::int32_t v) { return op(OP_PushConst).i32(v); }
    Asm& local(GSOpcode o, std::uint16_t i) { return op(o).u16(i); }
    // d is stored as unsigned, so -1 becomes 0xFFFF. The callers here pass minus the number of
    // arguments pushed after the receiver: 0 for Nop, -1 for Fib and -2 for Join.
    Asm& call(std::int16_t d, std::uint16_t slot) {
        return op(OP_CallVirtual).u16(static_cast<std::uint16_t>(d)).u16(slot);
    }
    // The current offset, used both as a jump target and to find operand slots for patch.
    std::int32_t here() const { return static_cast<std::int32_t>(code.size()); }
    // Overwrites the placeholder operand that was written as i32(0) at offset at.
    void patch(std::int32_t at, std::int32_t v) { std::memcpy(&code[at], &v, 4); }
    std::vector<std::uint8_t> code;
};

// Derives the frame layout from the parameter cells (the receiver included) and the locals. Fib
// (2, 0) gets variableBase -1, frameRecord 1, advance 4 and cellsNeeded 5. Join (3, 1) gets -2, 2,
// 5 and 6.
void SetFrame(GSFunction& f, int parameterCells, int locals) {
    f.parameterCells = parameterCells;
    f.variableBase = -(parameterCells - 1);
    f.frameRecord = 1 + locals;
    f.advance = 4 + locals;
    f.cellsNeeded = 5 + locals;
}

// Slot 0 Fib(int), slot 1 Loop(int), slot 2 Nop(), slot 3 Calls(int),
// slot 4 Join(int,int).
struct Program {
    GSLibrary* library = nullptr;
    GSClass* cls = nullptr;
    std::unique_ptr<GSContext> context;
    GSObject* object = nullptr;

    Program() {
        GSMachine& m = GSMachine::Get();
        // The machine takes ownership of the library. library is only a pointer into it.
        library = m.AddLoadedLibrary(std::make_unique<GSLibrary>(&m, "bench.gs", 0xBE, 0xBE));
        cls = library->AddClass("Bench");
        // Reference to this same class, used when registering each function's dispatch entry.
        const int ref = library->AddClassReference(library, "Bench");

        Asm fib;  // if (n < 2) return n; return Fib(n - 1) + Fib(n - 2);
        fib.local(OP_PushLocal, 1).k(2).op(OP_IntCompare);
        // The jump's operand sits one byte after its opcode. It is patched once the early-return
        // code is emitted, so n >= 2 skips past it.
        const std::int32_t big = fib.here() + 1;
        fib.op(OP_JumpIfGreaterEqual).i32(0);
        fib.local(OP_PushLocal, 1).op(OP_ReturnValue);
        fib.patch(big, fib.here());
        // Local 0 is the receiver, pushed as a reference before the argument n - 1. Slot 0 is Fib.
        fib.local(OP_PushLocalRef, 0).local(OP_PushLocal, 1).op(OP_IntDec).call(-1, 0);
        fib.local(OP_PushLocalRef, 0).local(OP_PushLocal, 1).k(2).op(OP_IntSub).call(-1, 0);
        fib.op(OP_IntPlus).op(OP_ReturnValue);
        Add("$int@Bench::Fib(int)", fib, 2, 0, ref);

        // The body adds i to v, so Loop(n) returns the sum of 0..n-1.
        Add("$int@Bench::Loop(int)",
            CountedLoop(Asm()
                            .local(OP_PushLocal, 3)
                            .local(OP_PushLocal, 2)
                            .op(OP_IntPlus)
                            .local(OP_StoreLocal, 3)),
            2, 2, ref);
        Add("$void@Bench::Nop()", Asm().op(OP_Return), 1, 0, ref);
        // Each pass pushes the receiver and calls slot 2, Nop, with no arguments. v stays 0, as
        // the Lua calls() returns 0.
        Add("$int@Bench::Calls(int)", CountedLoop(Asm().local(OP_PushLocalRef, 0).call(0, 2)), 2, 2,
            ref);

        // if (hi - lo == 1) return (string)lo; int mid = (lo + hi) / 2;
        // return Join(lo, mid) + "," + Join(mid, hi);  Locals: 1 lo, 2 hi, 3 mid.
        const int comma = library->AddString(",");
        Asm join;
        // Jumps to the split when hi - lo is not 1. Otherwise lo is returned as a string.
        join.local(OP_PushLocal, 2).local(OP_PushLocal, 1).op(OP_IntSub).op(OP_PushOne);
        join.op(OP_IntCompare);
        const std::int32_t split = join.here() + 1;
        join.op(OP_JumpIfNotZero).i32(0);
        join.local(OP_PushLocal, 1).op(OP_IntToString).op(OP_ReturnValue);
        join.patch(split, join.here());
        // mid = (lo + hi) / 2 goes into local 3. Join(0, 3) splits at 1 into ("0" + ",") + Join(1,
        // 3), which gives "0,1,2".
        join.local(OP_PushLocal, 1).local(OP_PushLocal, 2).op(OP_IntPlus).k(2).op(OP_IntDiv);
        join.local(OP_StoreLocal, 3);
        join.local(OP_PushLocalRef, 0).local(OP_PushLocal, 1).local(OP_PushLocal, 3).call(-2, 4);
        join.local(OP_PushString, static_cast<std::uint16_t>(comma)).op(OP_StringConcat);
        join.local(OP_PushLocalRef, 0).local(OP_PushLocal, 3).local(OP_PushLocal, 2).call(-2, 4);
        join.op(OP_StringConcat).op(OP_ReturnValue);
        Add("$string@Bench::Join(int,int)", join, 3, 1, ref);

        // The class initialiser is a bare Return with a frame for the receiver only.
        SetFrame(cls->AddFunction("$void@Bench::Bench()", NF_ClassInit), 1, 0);
        cls->GetFunction(cls->GetFunctionCount() - 1)->code = {OP_Return};
        cls->SetMemberCount(2);
        cls->AddInitialiser(1, 1, 0);
        // A failed link aborts, since no benchmark could run on an unlinked library.
        if (!library->Link())
            std::abort();
        context = std::make_unique<GSContext>();
        object = new GSObject;
        if (!object->SetScriptClass(cls, context.get()))
            std::abort();
    }

    // The object is deleted before the context it was set up with.
    ~Program() {
        delete object;
        context.reset();
    }

    // i = 0; while (i < n) { body; i = i + 1; } return v3. Locals: 2 i, 3 v.
    static Asm CountedLoop(const Asm& body) {
        Asm a;
        a.k(0).local(OP_StoreLocal, 2).k(0).local(OP_StoreLocal, 3);
        const std::int32_t top = a.here();
        a.local(OP_PushLocal, 2).local(OP_PushLocal, 1).op(OP_IntCompare);
        const std::int32_t exit = a.here() + 1;
        a.op(OP_JumpIfGreaterEqual).i32(0);
        a.code.insert(a.code.end(), body.code.begin(), body.code.end());
        a.local(OP_PushLocal, 2).op(OP_IntInc).local(OP_StoreLocal, 2);
        a.op(OP_Jump).i32(top);
        a.patch(exit, a.here());
        a.local(OP_PushLocal, 3).op(OP_ReturnValue);
        return a;
    }

    void Add(const char* name, const Asm& code, int parameters, int locals, int ref) {
        GSFunction& f = cls->AddFunction(name);
        SetFrame(f, parameters, locals);
        f.code = code.code;
        // The return type is read from the name: "$void..." gives 0, and the "$int" and "$string"
        // functions give 1.
        f.returnType = name[1] == 'v' ? 0 : 1;
        // The slot is the index of the function just added, so the order of the Add calls fixes
        // the slots that the call operands above name.
        f.dispatchSlot = cls->GetFunctionCount() - 1;
        cls->AddDispatchEntry(library->AddFunctionReference(ref, name, f.dispatchSlot), 0);
    }

    // One int argument goes in and one 32-bit result comes out. A failed call aborts rather than
    // skipping.
    std::int32_t Call(const char* signature, std::int32_t argument) {
        std::uint32_t result = 0;
        if (!GSClass::CallFunction(cls, GSScriptInstance::FromHandle(object->GetScriptData()),
                                   context.get(), signature, &result,
                                   static_cast<std::uint32_t>(argument)))
            std::abort();
        return static_cast<std::int32_t>(result);
    }

    // The length of Join(0, n), whose string is released again.
    std::size_t Join(int n) {
        std::uint32_t result = 0;
        if (!GSClass::CallFunction(cls, GSScriptInstance::FromHandle(object->GetScriptData()),
                                   context.get(), "$string@Bench::Join(int,int)", &result, 0u,
                                   static_cast<std::uint32_t>(n)))
            std::abort();
        const auto* text = static_cast<const GSString*>(GSScriptInstance::GetObject(result));
        const std::size_t length = text ? text->Text().Length() : 0;
        GSScriptInstance::ReleaseHandle(result);
        return length;
    }
};

Program& Script() {
    static Program program;
    // The budget is set on every call, not only when the Program is first built.
    SetRunBudget(std::numeric_limits<std::uint32_t>::max());
    return program;
}

// Mirrors the script functions. joinlength returns only the length, so just a number crosses back,
// as with Program::Join.
constexpr char kLuaSource[] = R"(
            function fib(n) if n < 2 then return n end return fib(n - 1) + fib(n - 2) end
            function loop(n) local i, s = 0, 0 while i < n do s = s + i; i = i + 1 end return s end
            local obj = {}
            function obj:nop() end
            function calls(n) local i = 0 while i < n do obj:nop(); i = i + 1 end return 0 end
            local tostring = tostring
            function join(lo, hi)
                if hi - lo == 1 then return tostring(lo) end
                local mid = (lo + hi) // 2
                return (join(lo, mid) .. ",") .. join(mid, hi)
            end
            function joinlength(n) return #join(0, n) end
        )";

LuaScript& LuaState() {
    static LuaScript lua(kLuaSource);
    return lua;
}

void BM_ScriptFib(benchmark::State& state) {
    Program& p = Script();
    for (auto _ : state)
        benchmark::DoNotOptimize(p.Call("$int@Bench::Fib(int)", kFib));
}
void BM_LuaFib(benchmark::State& state) {
    for (auto _ : state)
        benchmark::DoNotOptimize(LuaState().Call("fib", kFib));
}
void BM_ScriptLoop(benchmark::State& state) {
    Program& p = Script();
    for (auto _ : state)
        benchmark::DoNotOptimize(p.Call("$int@Bench::Loop(int)", kLoop));
}
void BM_LuaLoop(benchmark::State& state) {
    for (auto _ : state)
        benchmark::DoNotOptimize(LuaState().Call("loop", kLoop));
}
void BM_ScriptCalls(benchmark::State& state) {
    Program& p = Script();
    for (auto _ : state)
        benchmark::DoNotOptimize(p.Call("$int@Bench::Calls(int)", kCalls));
}
void BM_LuaCalls(benchmark::State& state) {
    for (auto _ : state)
        benchmark::DoNotOptimize(LuaState().Call("calls", kCalls));
}

// The expected length is computed before timing. A wrong result aborts the whole run instead of
// being timed.
void BM_ScriptJoin(benchmark::State& state) {
    Program& p = Script();
    const std::size_t expected = JoinedLength(kJoin);
    for (auto _ : state)
        if (p.Join(kJoin) != expected)
            std::abort();
}
void BM_LuaJoin(benchmark::State& state) {
    const auto expected = static_cast<lua_Integer>(JoinedLength(kJoin));
    for (auto _ : state)
        if (LuaState().Call("joinlength", kJoin) != expected)
            std::abort();
}

// Fixed iteration counts keep the long runs short and give the script and Lua versions the same
// count.
BENCHMARK(BM_ScriptFib)->Unit(benchmark::kMillisecond)->Iterations(3);
BENCHMARK(BM_LuaFib)->Unit(benchmark::kMillisecond)->Iterations(3);
BENCHMARK(BM_ScriptLoop)->Unit(benchmark::kMillisecond)->Iterations(2);
BENCHMARK(BM_LuaLoop)->Unit(benchmark::kMillisecond)->Iterations(2);
BENCHMARK(BM_ScriptCalls)->Unit(benchmark::kMillisecond)->Iterations(2);
BENCHMARK(BM_LuaCalls)->Unit(benchmark::kMillisecond)->Iterations(2);
BENCHMARK(BM_ScriptJoin)->Unit(benchmark::kMillisecond)->Iterations(3);
BENCHMARK(BM_LuaJoin)->Unit(benchmark::kMillisecond)->Iterations(3);

}  // namespace
