// Native calls from scripts against C functions called from Lua 5.4, 10^6
// calls per run: a bare native method (an int in, the int plus one out)
// against a Lua C method of a userdata doing the same and against a plain Lua
// C function, each beside its empty loop so that the cost of one call can be
// told from the loop around it. The native record checks the bound object's
// class, the Lua method its userdata's metatable; the plain function checks
// nothing but its argument. A native record without the class check shows
// what the check costs.
#include <benchmark/benchmark.h>

#include <cstdlib>
#include <limits>
#include <memory>

#include "bench/lua_script.h"
#include "bench/script_program.h"
#include "script/runtime/class.h"
#include "script/runtime/context.h"
#include "script/runtime/machine.h"
#include "script/runtime/native.h"
#include "script/runtime/stack.h"
#include "script/runtime/vm.h"

using namespace GSRuntime;

namespace {

constexpr int kCalls = 1'000'000;

const char* const kSource = R"(include "gs.gs"
class Probe {
  public native int Next(int n);
  public native int NextUnchecked(int n);
};
class Bench {
  public int Calls(Probe p, int count) {
    int total = 0;
    int i;
    for (i = 0; i < count; i++) total = p.Next(total);
    return total;
  }
  public int UncheckedCalls(Probe p, int count) {
    int total = 0;
    int i;
    for (i = 0; i < count; i++) total = p.NextUnchecked(total);
    return total;
  }
  public int Loop(Probe p, int count) {
    int total = 0;
    int i;
    for (i = 0; i < count; i++) total = total + 1;
    return total;
  }
};
)";

class ProbeObject : public GSObject {
public:
    void Next(GSStack* stack) { stack->PushValue(stack->CurrentFrame().Variable(1) + 1); }
};

// The member record without its class check, to show what the check costs:
// only the benchmark's own probe is ever bound to Probe.
class UncheckedNative : public GSNativeFunction {
public:
    using GSNativeFunction::GSNativeFunction;
    bool Call(GSObjectReference* object, GSStack* stack) override {
        static_cast<ProbeObject*>(object)->Next(stack);
        return true;
    }
};

// Natives are bound when their declaring library links: register first.
bool RegisterProbe() {
    GSMachine& m = GSMachine::Get();
    return m.AddNativeFunction(new GSCPPNativeFunction<ProbeObject>(
               "Probe", "$int@Probe::Next(int)", &ProbeObject::Next)) &&
           m.AddNativeFunction(new UncheckedNative("Probe", "$int@Probe::NextUnchecked(int)"));
}

struct Program {
    bool registered = RegisterProbe();
    ScriptProgram program{"natives", kSource};
    ProbeObject* probe = new ProbeObject;

    Program() {
        if (!registered || !probe->SetScriptClass(program.FindClass("Probe"), program.Context()))
            std::abort();
    }
    ~Program() { delete probe; }

    std::int32_t Call(const char* signature, std::int32_t count) {
        GSScriptInstance::AddRefHandle(probe->GetScriptData());
        return program.Call(signature, probe->GetScriptData(), count);
    }
};

Program& Script() {
    static Program program;
    SetRunBudget(std::numeric_limits<std::uint32_t>::max());
    return program;
}

constexpr char kProbeMeta[] = "Probe";

int LuaProbeNext(lua_State* L) {
    luaL_checkudata(L, 1, kProbeMeta);
    lua_pushinteger(L, luaL_checkinteger(L, 2) + 1);
    return 1;
}

int LuaNext(lua_State* L) {
    lua_pushinteger(L, luaL_checkinteger(L, 1) + 1);
    return 1;
}

// A global "probe" whose metatable offers the method next, and the plain
// function "inc".
void PrepareLua(lua_State* L) {
    lua_register(L, "inc", LuaNext);
    lua_newuserdatauv(L, 1, 0);
    luaL_newmetatable(L, kProbeMeta);
    lua_newtable(L);
    lua_pushcfunction(L, LuaProbeNext);
    lua_setfield(L, -2, "next");
    lua_setfield(L, -2, "__index");
    lua_setmetatable(L, -2);
    lua_setglobal(L, "probe");
}

constexpr char kLuaSource[] = R"(
            function calls(count)
                local p = probe
                local total = 0
                local i = 0
                while i < count do total = p:next(total); i = i + 1 end
                return total
            end
            function functions(count)
                local f = inc
                local total = 0
                local i = 0
                while i < count do total = f(total); i = i + 1 end
                return total
            end
            function loop(count)
                local p = probe
                local total = 0
                local i = 0
                while i < count do total = total + 1; i = i + 1 end
                return total
            end
        )";

LuaScript& LuaState() {
    static LuaScript lua(kLuaSource, PrepareLua);
    return lua;
}

void BM_ScriptNativeCalls(benchmark::State& state) {
    Program& p = Script();
    for (auto _ : state)
        if (p.Call("$int@Bench::Calls(Probe,int)", kCalls) != kCalls)
            std::abort();
}
void BM_ScriptUncheckedNativeCalls(benchmark::State& state) {
    Program& p = Script();
    for (auto _ : state)
        if (p.Call("$int@Bench::UncheckedCalls(Probe,int)", kCalls) != kCalls)
            std::abort();
}
void BM_ScriptNativeLoop(benchmark::State& state) {
    Program& p = Script();
    for (auto _ : state)
        if (p.Call("$int@Bench::Loop(Probe,int)", kCalls) != kCalls)
            std::abort();
}
void BM_LuaCCalls(benchmark::State& state) {
    for (auto _ : state)
        if (LuaState().Call("calls", kCalls) != kCalls)
            std::abort();
}
void BM_LuaCFunctionCalls(benchmark::State& state) {
    for (auto _ : state)
        if (LuaState().Call("functions", kCalls) != kCalls)
            std::abort();
}
void BM_LuaCLoop(benchmark::State& state) {
    for (auto _ : state)
        if (LuaState().Call("loop", kCalls) != kCalls)
            std::abort();
}

BENCHMARK(BM_ScriptNativeCalls)->Unit(benchmark::kMillisecond)->Iterations(10);
BENCHMARK(BM_ScriptUncheckedNativeCalls)->Unit(benchmark::kMillisecond)->Iterations(10);
BENCHMARK(BM_LuaCCalls)->Unit(benchmark::kMillisecond)->Iterations(10);
BENCHMARK(BM_LuaCFunctionCalls)->Unit(benchmark::kMillisecond)->Iterations(10);
BENCHMARK(BM_ScriptNativeLoop)->Unit(benchmark::kMillisecond)->Iterations(10);
BENCHMARK(BM_LuaCLoop)->Unit(benchmark::kMillisecond)->Iterations(10);

}  // namespace
