// Native calls from scripts against C functions called from Lua 5.4, 10^6
// calls per run, each beside its empty loop so that the cost of one call can
// be told from the loop around it:
// - a bare native method (an int in, the int plus one out) against a Lua C
//   method of a userdata doing the same and a plain Lua C function; a native
//   record without the class check shows what the check costs;
// - Soup.GetNamedTagAsInt on a Soup of eight tags against a Lua C function
//   doing the same work on a userdata holding the same Soup (type check,
//   name lower-cased and interned, the tag read), called as a method and as
//   a function.
// The native records check the bound object's class, the Lua functions
// their userdata's metatable; the plain "inc" checks only its argument.
// BM_SoupPairs and BM_CallPairs time both sides in kPairs interleaved pairs
// (processor time) and report the min/median/max of the script/Lua ratio,
// of the whole loops and of one call with its empty loop taken off.
#include <benchmark/benchmark.h>

#include <cstdlib>
#include <functional>
#include <limits>
#include <memory>
#include <new>
#include <string>
#include <string_view>
#include <vector>

#include "bench/lua_script.h"
#include "bench/paired_timing.h"
#include "bench/script_program.h"
#include "platform/ascii.h"
#include "script/bindings/kuid_object.h"
#include "script/bindings/soup_object.h"
#include "script/runtime/class.h"
#include "script/runtime/context.h"
#include "script/runtime/machine.h"
#include "script/runtime/native.h"
#include "script/runtime/stack.h"
#include "script/runtime/vm.h"

using namespace GSRuntime;

namespace {

constexpr int kCalls = 1'000'000;
constexpr int kPairs = 5;

const char* const kSource = R"(include "gs.gs"
include "soup.gs"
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
  public int SoupCalls(Soup s, int count) {
    int total = 0;
    int i;
    for (i = 0; i < count; i++) total = total + s.GetNamedTagAsInt("Speed", 0);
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

// A configuration-like container; "speed", read by the loops, holds 1.
Soup MakeSoup() {
    Soup soup;
    soup.EnsureContainer();
    const char* const names[] = {"kind",  "username", "category-class", "category-era",
                                 "speed", "mass",     "description",    "velmar-build"};
    int value = 7;
    for (const char* name : names)
        soup.SetNamedInt(TagName::Intern(name), std::string_view(name) == "speed" ? 1 : value++);
    return soup;
}

// Natives are bound when their declaring library links: register first.
bool RegisterNatives() {
    GSMachine& m = GSMachine::Get();
    GSOSoup::RegisterNatives(m);
    GSOKUID::RegisterNatives(m);
    return m.AddNativeFunction(new GSCPPNativeFunction<ProbeObject>(
               "Probe", "$int@Probe::Next(int)", &ProbeObject::Next)) &&
           m.AddNativeFunction(new UncheckedNative("Probe", "$int@Probe::NextUnchecked(int)"));
}

struct Program {
    bool registered = RegisterNatives();
    ScriptProgram program{"natives", kSource, {"kuid", "soup"}};
    bool found = GSOKUID::FindClass() && GSOSoup::FindClass();
    ProbeObject* probe = new ProbeObject;
    GSOSoup* soup = new GSOSoup(program.Context(), MakeSoup(), false);

    Program() {
        if (!registered || !found || !soup->GetScriptData() ||
            !probe->SetScriptClass(program.FindClass("Probe"), program.Context()))
            std::abort();
    }
    ~Program() {
        delete soup;
        delete probe;
    }

    std::int32_t Call(const char* signature, GSObject* on, std::int32_t count) {
        GSScriptInstance::AddRefHandle(on->GetScriptData());
        return program.Call(signature, on->GetScriptData(), count);
    }
};

Program& Script() {
    static Program program;
    SetRunBudget(std::numeric_limits<std::uint32_t>::max());
    return program;
}

constexpr char kProbeMeta[] = "Probe";
constexpr char kSoupMeta[] = "Soup";

int LuaProbeNext(lua_State* L) {
    luaL_checkudata(L, 1, kProbeMeta);
    lua_pushinteger(L, luaL_checkinteger(L, 2) + 1);
    return 1;
}

int LuaNext(lua_State* L) {
    lua_pushinteger(L, luaL_checkinteger(L, 1) + 1);
    return 1;
}

// What the native does: a non-empty name, lower-cased and interned, then the tag.
int LuaSoupGetNamedTagAsInt(lua_State* L) {
    const Soup* soup = static_cast<const Soup*>(luaL_checkudata(L, 1, kSoupMeta));
    size_t length = 0;
    const char* text = luaL_checklstring(L, 2, &length);
    luaL_argcheck(L, length > 0, 2, "empty string");
    const lua_Integer def = luaL_optinteger(L, 3, 0);
    const TagName name = TagName::Intern(platform::AsciiLowered(std::string_view(text, length)));
    lua_pushinteger(L, soup->GetNamedInt(name, static_cast<std::int32_t>(def)));
    return 1;
}

int LuaSoupFree(lua_State* L) {
    static_cast<Soup*>(luaL_checkudata(L, 1, kSoupMeta))->~Soup();
    return 0;
}

// A global "soup" over the container of the script's Soup, with the method
// GetNamedTagAsInt, also a global function.
void PrepareLuaSoup(lua_State* L) {
    new (lua_newuserdatauv(L, sizeof(Soup), 0)) Soup(MakeSoup());
    luaL_newmetatable(L, kSoupMeta);
    lua_pushcfunction(L, LuaSoupFree);
    lua_setfield(L, -2, "__gc");
    lua_newtable(L);
    lua_pushcfunction(L, LuaSoupGetNamedTagAsInt);
    lua_setfield(L, -2, "GetNamedTagAsInt");
    lua_setfield(L, -2, "__index");
    lua_setmetatable(L, -2);
    lua_setglobal(L, "soup");
    lua_register(L, "GetNamedTagAsInt", LuaSoupGetNamedTagAsInt);
}

// A global "probe" whose metatable offers the method next, the plain
// function "inc" and the soup.
void PrepareLua(lua_State* L) {
    lua_register(L, "inc", LuaNext);
    PrepareLuaSoup(L);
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
            function soupcalls(count)
                local s = soup
                local total = 0
                local i = 0
                while i < count do total = total + s:GetNamedTagAsInt("Speed", 0); i = i + 1 end
                return total
            end
            function soupfunctions(count)
                local s = soup
                local f = GetNamedTagAsInt
                local total = 0
                local i = 0
                while i < count do total = total + f(s, "Speed", 0); i = i + 1 end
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
        if (p.Call("$int@Bench::Calls(Probe,int)", p.probe, kCalls) != kCalls)
            std::abort();
}
void BM_ScriptUncheckedNativeCalls(benchmark::State& state) {
    Program& p = Script();
    for (auto _ : state)
        if (p.Call("$int@Bench::UncheckedCalls(Probe,int)", p.probe, kCalls) != kCalls)
            std::abort();
}
void BM_ScriptSoupCalls(benchmark::State& state) {
    Program& p = Script();
    for (auto _ : state)
        if (p.Call("$int@Bench::SoupCalls(Soup,int)", p.soup, kCalls) != kCalls)
            std::abort();
}
void BM_LuaSoupCalls(benchmark::State& state) {
    for (auto _ : state)
        if (LuaState().Call("soupcalls", kCalls) != kCalls)
            std::abort();
}
void BM_LuaSoupFunctionCalls(benchmark::State& state) {
    for (auto _ : state)
        if (LuaState().Call("soupfunctions", kCalls) != kCalls)
            std::abort();
}
void BM_ScriptNativeLoop(benchmark::State& state) {
    Program& p = Script();
    for (auto _ : state)
        if (p.Call("$int@Bench::Loop(Probe,int)", p.probe, kCalls) != kCalls)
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

// The per-call figures: each loop's time with its empty loop taken off.
std::vector<double> PerCall(const std::vector<double>& loops, const std::vector<double>& empty) {
    std::vector<double> out;
    for (std::size_t i = 0; i < loops.size(); ++i)
        out.push_back((loops[i] - empty[i]) / kCalls);
    return out;
}

// A script side and a Lua side, each with its empty loop, timed in pairs.
void Pairs(benchmark::State& state, const std::string& name, const std::function<void()>& script,
           const std::function<void()>& lua) {
    Program& p = Script();
    std::vector<double> s, l, se, le;
    for (auto _ : state) {
        for (int pair = 0; pair < kPairs; ++pair) {
            s.push_back(Seconds(script));
            se.push_back(Seconds([&] { p.Call("$int@Bench::Loop(Probe,int)", p.probe, kCalls); }));
            l.push_back(Seconds(lua));
            le.push_back(Seconds([&] { LuaState().Call("loop", kCalls); }));
        }
    }
    Report(state, name, s, l);
    const std::vector<double> sc = PerCall(s, se), lc = PerCall(l, le);
    Report(state, name + "_call", sc, lc);
    state.counters[name + "_call_ns"] = Median(sc) * 1e9;
    state.counters[name + "_call_lua_ns"] = Median(lc) * 1e9;
}

// s.GetNamedTagAsInt("Speed", 0) against s:GetNamedTagAsInt("Speed", 0).
void BM_SoupPairs(benchmark::State& state) {
    Program& p = Script();
    Pairs(
        state, "soup",
        [&] {
            if (p.Call("$int@Bench::SoupCalls(Soup,int)", p.soup, kCalls) != kCalls)
                std::abort();
        },
        [&] {
            if (LuaState().Call("soupcalls", kCalls) != kCalls)
                std::abort();
        });
}

// p.Next(total) against f(total) of a plain Lua C function.
void BM_CallPairs(benchmark::State& state) {
    Program& p = Script();
    Pairs(
        state, "next",
        [&] {
            if (p.Call("$int@Bench::Calls(Probe,int)", p.probe, kCalls) != kCalls)
                std::abort();
        },
        [&] {
            if (LuaState().Call("functions", kCalls) != kCalls)
                std::abort();
        });
}

BENCHMARK(BM_ScriptNativeCalls)->Unit(benchmark::kMillisecond)->Iterations(10);
BENCHMARK(BM_ScriptUncheckedNativeCalls)->Unit(benchmark::kMillisecond)->Iterations(10);
BENCHMARK(BM_LuaCCalls)->Unit(benchmark::kMillisecond)->Iterations(10);
BENCHMARK(BM_LuaCFunctionCalls)->Unit(benchmark::kMillisecond)->Iterations(10);
BENCHMARK(BM_ScriptSoupCalls)->Unit(benchmark::kMillisecond)->Iterations(10);
BENCHMARK(BM_LuaSoupCalls)->Unit(benchmark::kMillisecond)->Iterations(10);
BENCHMARK(BM_LuaSoupFunctionCalls)->Unit(benchmark::kMillisecond)->Iterations(10);
BENCHMARK(BM_ScriptNativeLoop)->Unit(benchmark::kMillisecond)->Iterations(10);
BENCHMARK(BM_LuaCLoop)->Unit(benchmark::kMillisecond)->Iterations(10);
BENCHMARK(BM_SoupPairs)->Unit(benchmark::kMillisecond)->Iterations(1);
BENCHMARK(BM_CallPairs)->Unit(benchmark::kMillisecond)->Iterations(1);

}  // namespace
