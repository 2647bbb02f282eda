// Script objects against Lua 5.4 in one run: 2 * 10^7 method calls on an
// object held in a variable through a three-level class hierarchy, and 10^6
// object allocations and drops; beside them 10^5 messages sent between two
// game objects through the router (each runs a handler), as messages per
// second. The scripts are compiled from source with the built-in library of
// tests/data/script/gs.gs; the run budget is raised so that the loops finish.
#include <benchmark/benchmark.h>

#include <cstdlib>
#include <limits>
#include <memory>

#include "bench/lua_script.h"
#include "bench/script_program.h"
#include "script/runtime/class.h"
#include "script/runtime/context.h"
#include "script/runtime/router.h"
#include "script/runtime/thread.h"
#include "script/runtime/vm.h"

using namespace GSRuntime;

namespace {

// Each Calls run steps the object this many times; the benchmarks check that the returned n equals
// it, so a skipped or repeated Step aborts.
constexpr int kCalls = 20'000'000;
constexpr int kAllocations = 1'000'000;
// Sent once per timed iteration; the rate counter multiplies it by the iteration count, so three
// iterations report 300,000 messages over their total time.
constexpr int kMessages = 100'000;

// Step is declared only on Level1 and called through a Level3 variable, two levels down. Pinger
// derives from GameObject: Listen registers OnPing for "Ping" messages, and Blast is a thread
// method that sends count of them to its target.
const char* const kSource = R"(include "gs.gs"
class Level1 {
  public int n;
  public void Step() { n++; }
};
class Level2 isclass Level1 { public int two; };
class Level3 isclass Level2 { public int three; };
class Bench {
  public int Calls(int count) {
    Level3 o = new Level3();
    int i;
    for (i = 0; i < count; i++) o.Step();
    return o.n;
  }
  public int Allocations(int count) {
    Level3 o;
    int i;
    for (i = 0; i < count; i++) o = new Level3();
    return i;
  }
};
class Pinger isclass GameObject {
  public int got;
  public void OnPing(Message m) { got++; }
  public void Listen() { AddHandler(me, "Ping", "", "OnPing"); }
  thread void Blast(GameObject to, int count) {
    int i;
    for (i = 0; i < count; i++) SendMessage(to, "Ping", "");
  }
};
)";

// Members initialize in declaration order, so program is compiled and linked before pinger and
// context are read from it.
struct Program {
    ScriptProgram program{"objects", kSource};
    GSClass* pinger = program.FindClass("Pinger");
    GSContext* context = program.Context();

    std::int32_t Call(const char* signature, std::int32_t argument) {
        return program.Call(signature, argument);
    }
};

// The program is built once, on the first call; the run budget is raised on every call, after
// construction, so each benchmark starts its loops with the largest budget.
Program& Script() {
    static Program program;
    SetRunBudget(std::numeric_limits<std::uint32_t>::max());
    return program;
}

// Each table's metatable is its parent, so o:step() on a Level3 object finds step through Level3,
// then Level2, then Level1, the same depth as the script hierarchy. new() sets all three fields,
// so each allocation carries the same fields as a script Level3.
constexpr char kLuaSource[] = R"(
            local Level1 = {}
            Level1.__index = Level1
            function Level1:step() self.n = self.n + 1 end
            local Level2 = setmetatable({}, Level1)
            Level2.__index = Level2
            local Level3 = setmetatable({}, Level2)
            Level3.__index = Level3
            local function new() return setmetatable({n = 0, two = 0, three = 0}, Level3) end
            function calls(count)
                local o = new()
                local i = 0
                while i < count do o:step(); i = i + 1 end
                return o.n
            end
            function allocations(count)
                local o
                local i = 0
                while i < count do o = new(); i = i + 1 end
                return i
            end
        )";

LuaScript& LuaState() {
    static LuaScript lua(kLuaSource);
    return lua;
}

// Calls returns o.n, so the check passes only if every one of the count calls to Step ran.
void BM_ScriptMethodCalls(benchmark::State& state) {
    Program& p = Script();
    for (auto _ : state)
        if (p.Call("$int@Bench::Calls(int)", kCalls) != kCalls)
            std::abort();
}
void BM_LuaMethodCalls(benchmark::State& state) {
    for (auto _ : state)
        if (LuaState().Call("calls", kCalls) != kCalls)
            std::abort();
}
// Allocations returns only its loop counter: the check confirms that the loop ran to the end, and
// each new object replaces the one held before it.
void BM_ScriptAllocations(benchmark::State& state) {
    Program& p = Script();
    for (auto _ : state)
        if (p.Call("$int@Bench::Allocations(int)", kAllocations) != kAllocations)
            std::abort();
}
void BM_LuaAllocations(benchmark::State& state) {
    for (auto _ : state)
        if (LuaState().Call("allocations", kAllocations) != kAllocations)
            std::abort();
}

// One thread of a sends kMessages messages to b; b's handler counts them.
void BM_ScriptRouterMessages(benchmark::State& state) {
    Program& p = Script();
    GSRouter* router = p.context->GetRouter();
    auto* a = new GSGameObject;
    auto* b = new GSGameObject;
    // Both objects take the Pinger class and join the router; failure on either aborts before
    // anything is timed.
    for (GSGameObject* g : {a, b})
        if (!g->SetScriptClass(p.pinger, p.context) || !router->AddNode(g))
            std::abort();
    // Only b listens, and it does so once before the timed loop, so each Ping sent from a goes to
    // b's OnPing.
    if (!GSClass::CallFunction(p.pinger, GSScriptInstance::FromHandle(b->GetScriptData()),
                               p.context, "$void@Pinger::Listen()"))
        std::abort();
    for (auto _ : state) {
        // A reference to b's handle is added on each iteration, before that handle is passed as
        // Blast's GameObject argument.
        GSScriptInstance::AddRefHandle(b->GetScriptData());
        if (!GSClass::CallFunction(p.pinger, GSScriptInstance::FromHandle(a->GetScriptData()),
                                   p.context, "$void@Pinger::Blast(GameObject,int)",
                                   b->GetScriptData(), static_cast<std::uint32_t>(kMessages)))
            std::abort();
        // The router update runs inside the timed loop, so its work counts toward each iteration's
        // time, with the sends.
        router->Update(0.01f);
    }
    state.counters["messages/s"] =
        benchmark::Counter(static_cast<double>(kMessages) * static_cast<double>(state.iterations()),
                           benchmark::Counter::kIsRate);
    delete a;
    delete b;
}

// A fixed count of three iterations, each running the full 2 * 10^7 calls.
BENCHMARK(BM_ScriptMethodCalls)->Unit(benchmark::kMillisecond)->Iterations(3);
BENCHMARK(BM_LuaMethodCalls)->Unit(benchmark::kMillisecond)->Iterations(3);
BENCHMARK(BM_ScriptAllocations)->Unit(benchmark::kMillisecond)->Iterations(3);
BENCHMARK(BM_LuaAllocations)->Unit(benchmark::kMillisecond)->Iterations(3);
BENCHMARK(BM_ScriptRouterMessages)->Unit(benchmark::kMillisecond)->Iterations(3);

}  // namespace
