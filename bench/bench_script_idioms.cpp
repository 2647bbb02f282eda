// Scripts as authors write them against Lua 5.4 as its authors write it, both
// in this process and interleaved: a string built by appending numbers one
// at a time (against Lua's naive `s = s .. i` and its table.concat idiom), the
// same with a separator after each number, Str.Tokens of a 2 MB text of 10^6
// tokens, a bare native call (against a Lua C function; the loop's own cost
// is measured apart and taken off on both sides) and an array filled and
// summed, and the counting loop `for (i = 0; i < n; i++) s = s + i;` with an
// int accumulator (against Lua's numeric for and its while loop of the same
// shape). Each case reports the median processor times and the
// min/median/max of the script/Lua ratio over kPairs interleaved pairs. The scripts are
// compiled from source with the built-in library of tests/data/script/gs.gs;
// the run budget is raised so that the loops finish.
#include <benchmark/benchmark.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <limits>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "bench/lua_script.h"
#include "bench/paired_timing.h"
#include "script/compiler/compile_log.h"
#include "script/compiler/compiler_main.h"
#include "script/runtime/class.h"
#include "script/runtime/context.h"
#include "script/runtime/include_paths.h"
#include "script/runtime/machine.h"
#include "script/runtime/native.h"
#include "script/runtime/script_string.h"
#include "script/runtime/thread.h"
#include "script/runtime/vm.h"

using namespace GSRuntime;
namespace fs = std::filesystem;

namespace {

constexpr int kPairs = 5;
constexpr int kNativeCalls = 20'000'000;
constexpr int kArray = 1'000'000;
constexpr int kTokens = 1'000'000;
constexpr int kLoop = 100'000'000;
// Lua's naive append copies its whole string on every step too: beyond this
// it takes minutes.
constexpr int kNaiveMax = 10'000;

const char* const kSource = R"(include "gs.gs"
class Bench {
  public native void Nop();
  public native void Touch();
  public int Append(int n) {
    string s = "";
    int i;
    for (i = 0; i < n; i++) s = s + i;
    return s.size();
  }
  public int AppendTwo(int n) {
    string s = "";
    int i;
    for (i = 0; i < n; i++) s = s + i + ",";
    return s.size();
  }
  public int Natives(int n) {
    int i;
    for (i = 0; i < n; i++) Nop();
    return i;
  }
  public int Members(int n) {
    int i;
    for (i = 0; i < n; i++) Touch();
    return i;
  }
  public int Empty(int n) {
    int i;
    for (i = 0; i < n; i++) {}
    return i;
  }
  public int Loop(int n) {
    int s = 0;
    int i;
    for (i = 0; i < n; i++) s = s + i;
    return s;
  }
  public int Tokens(string s) { return Str.Tokens(s, "").size(); }
  public int Arrays(int n) {
    int[] a = new int[n];
    int i;
    for (i = 0; i < n; i++) a[i] = i;
    int sum = 0;
    for (i = 0; i < n; i++) sum = sum + a[i];
    return sum;
  }
};
)";

std::int32_t NopCallback(GSContext*, GSStack*) { return 0; }

// The bench's native object: its member native is called through the class check.
class BenchObject : public GSObject {
public:
    void Touch(GSStack*) { ++touched; }
    int touched = 0;
};

bool Compile(const fs::path& source) {
    GSCompiler::CompileLog log;
    GSCompiler::IncludePathList none;
    return CompileScriptFile(source.c_str(), nullptr, none, &log) == 0;
}

struct Program {
    fs::path dir;
    GSClass* bench = nullptr;
    std::unique_ptr<GSContext> context;
    BenchObject* object = nullptr;

    Program() {
        dir = fs::temp_directory_path() / ("velmar-bench-idioms-" + std::to_string(::getpid()));
        fs::create_directories(dir);
        fs::copy_file(fs::path(VELMAR_TEST_DATA) / "script" / "gs.gs", dir / "gs.gs",
                      fs::copy_options::overwrite_existing);
        std::ofstream(dir / "idioms.gs", std::ios::binary) << kSource;
        GSMachine& m = GSMachine::Get();
        m.AddNativeFunction(new GSCNativeFunction("Bench", "$void@Bench::Nop()", NopCallback));
        m.AddNativeFunction(new GSCPPNativeFunction<BenchObject>("Bench", "$void@Bench::Touch()",
                                                                 &BenchObject::Touch));
        const fs::path cwd = fs::current_path();
        fs::current_path(dir);
        std::uint32_t ids[2] = {0, 0};
        if (!Compile(dir / "gs.gs") || !Compile(dir / "idioms.gs") ||
            !m.AddLibrary(nullptr, "", "gs.gsl", nullptr) ||
            !m.AddLibrary(nullptr, dir.c_str(), "idioms.gsl", ids))
            std::abort();
        GSLibrary* library = m.GetLibrary(ids[0], ids[1]);
        fs::current_path(cwd);
        if (!library)
            std::abort();
        bench = library->FindClass("Bench");
        context = std::make_unique<GSContext>();
        object = new BenchObject;
        if (!bench || !object->SetScriptClass(bench, context.get()))
            std::abort();
    }

    ~Program() {
        delete object;
        context.reset();
        std::error_code ignored;
        fs::remove_all(dir, ignored);
    }

    std::int32_t Call(const char* signature, std::uint32_t argument) {
        std::uint32_t result = 0;
        if (!GSClass::CallFunction(bench, GSScriptInstance::FromHandle(object->GetScriptData()),
                                   context.get(), signature, &result, argument))
            std::abort();
        return static_cast<std::int32_t>(result);
    }
};

Program& Script() {
    static Program program;
    SetRunBudget(std::numeric_limits<std::uint32_t>::max());
    return program;
}

int LuaNop(lua_State*) { return 0; }

constexpr char kLuaSource[] = R"(
            local nop = nop
            function append(n) local s = "" for i = 0, n - 1 do s = s .. i end return #s end
            function appendtwo(n) local s = "" for i = 0, n - 1 do s = s .. i .. "," end return #s end
            function concat(n)
                local t = {}
                for i = 0, n - 1 do t[#t + 1] = i end
                return #table.concat(t)
            end
            function concattwo(n)
                local t = {}
                for i = 0, n - 1 do t[#t + 1] = i; t[#t + 1] = "," end
                return #table.concat(t)
            end
            function loop(n) local s = 0 for i = 0, n - 1 do s = s + i end return s end
            function loopwhile(n)
                local s, i = 0, 0
                while i < n do s = s + i; i = i + 1 end
                return s
            end
            function natives(n) for i = 1, n do nop() end return n end
            function empty(n) for i = 1, n do end return n end
            function arrays(n)
                local a = {}
                for i = 1, n do a[i] = i - 1 end
                local sum = 0
                for i = 1, n do sum = sum + a[i] end
                return sum
            end
        )";

LuaScript& LuaState() {
    static LuaScript lua(kLuaSource, [](lua_State* L) { lua_register(L, "nop", LuaNop); });
    return lua;
}

// Both machines set up before the first pair is timed.
Program& Ready() {
    LuaState();
    return Script();
}

std::uint32_t U(int v) { return static_cast<std::uint32_t>(v); }

std::int32_t Length(const char* function, int n) {
    return static_cast<std::int32_t>(LuaState().Call(function, n));
}

// s = s + i over n steps against Lua's table.concat idiom and (up to
// kNaiveMax steps) its naive append, and the script's time per step.
void BM_Append(benchmark::State& state) {
    Program& p = Ready();
    const auto n = static_cast<int>(state.range(0));
    const bool two = state.range(1) != 0;
    const char* signature = two ? "$int@Bench::AppendTwo(int)" : "$int@Bench::Append(int)";
    const char* naive = two ? "appendtwo" : "append";
    const char* concat = two ? "concattwo" : "concat";
    std::vector<double> script, lua, luaConcat;
    for (auto _ : state) {
        for (int pair = 0; pair < kPairs; ++pair) {
            std::int32_t length = 0;
            script.push_back(Seconds([&] { length = p.Call(signature, U(n)); }));
            if (n <= kNaiveMax)
                lua.push_back(Seconds([&] {
                    if (Length(naive, n) != length)
                        std::abort();
                }));
            luaConcat.push_back(Seconds([&] {
                if (Length(concat, n) != length)
                    std::abort();
            }));
        }
    }
    if (!lua.empty())
        Report(state, "naive", script, lua);
    Report(state, "concat", script, luaConcat);
    state.counters["ns_per_step"] = Median(script) * 1e9 / n;
}

// Str.Tokens of "x x x ... x " (2 MB for 10^6 tokens); its time alone.
void BM_Tokens(benchmark::State& state) {
    Program& p = Ready();
    const auto tokens = static_cast<int>(state.range(0));
    std::string text;
    for (int i = 0; i < tokens; ++i)
        text += "x ";
    std::vector<double> times;
    for (auto _ : state) {
        for (int pair = 0; pair < kPairs; ++pair) {
            auto* s = new GSString(p.context.get(), text.c_str());
            std::int32_t count = 0;
            // The call takes the string's reference.
            times.push_back(
                Seconds([&] { count = p.Call("$int@Bench::Tokens(string)", s->GetScriptData()); }));
            if (count != tokens)
                std::abort();
        }
    }
    state.counters["tokens_ms"] = Median(times) * 1e3;
    state.counters["tokens_max_ms"] = *std::max_element(times.begin(), times.end()) * 1e3;
}

// Calls of a C callback native and of a C++ member native on `me`, per call
// with the empty loop's time taken off, against nop() of a Lua C function.
void BM_NativeCalls(benchmark::State& state) {
    Program& p = Ready();
    std::vector<double> c, member, empty, lua, luaEmpty;
    for (auto _ : state) {
        for (int pair = 0; pair < kPairs; ++pair) {
            c.push_back(Seconds([&] { p.Call("$int@Bench::Natives(int)", U(kNativeCalls)); }));
            member.push_back(Seconds([&] { p.Call("$int@Bench::Members(int)", U(kNativeCalls)); }));
            empty.push_back(Seconds([&] { p.Call("$int@Bench::Empty(int)", U(kNativeCalls)); }));
            lua.push_back(Seconds([&] { LuaState().Call("natives", kNativeCalls); }));
            luaEmpty.push_back(Seconds([&] { LuaState().Call("empty", kNativeCalls); }));
        }
    }
    std::vector<double> cNet, memberNet, luaNet;
    for (int i = 0; i < static_cast<int>(c.size()); ++i) {
        cNet.push_back((c[i] - empty[i]) / kNativeCalls);
        memberNet.push_back((member[i] - empty[i]) / kNativeCalls);
        luaNet.push_back((lua[i] - luaEmpty[i]) / kNativeCalls);
    }
    Report(state, "loop", c, lua);
    Report(state, "c_call", cNet, luaNet);
    Report(state, "member_call", memberNet, luaNet);
    state.counters["c_call_ns"] = Median(cNet) * 1e9;
    state.counters["member_call_ns"] = Median(memberNet) * 1e9;
    state.counters["lua_call_ns"] = Median(luaNet) * 1e9;
}

// An array of 10^6 ints filled and summed.
void BM_Arrays(benchmark::State& state) {
    Program& p = Ready();
    std::vector<double> script, lua;
    for (auto _ : state) {
        for (int pair = 0; pair < kPairs; ++pair) {
            std::int32_t sum = 0;
            script.push_back(Seconds([&] { sum = p.Call("$int@Bench::Arrays(int)", U(kArray)); }));
            lua.push_back(Seconds([&] {
                if (static_cast<std::int32_t>(LuaState().Call("arrays", kArray)) != sum)
                    std::abort();
            }));
        }
    }
    Report(state, "arrays", script, lua);
}

// The counting loop over kLoop steps; the sums agree in their low 32 bits.
void BM_CountingLoop(benchmark::State& state) {
    Program& p = Ready();
    std::vector<double> script, lua, luaWhile;
    for (auto _ : state) {
        for (int pair = 0; pair < kPairs; ++pair) {
            std::int32_t sum = 0;
            script.push_back(Seconds([&] { sum = p.Call("$int@Bench::Loop(int)", U(kLoop)); }));
            for (auto [function, times] : {std::pair{"loop", &lua}, {"loopwhile", &luaWhile}})
                times->push_back(Seconds([&] {
                    if (static_cast<std::int32_t>(LuaState().Call(function, kLoop)) != sum)
                        std::abort();
                }));
        }
    }
    Report(state, "for", script, lua);
    Report(state, "while", script, luaWhile);
    state.counters["ns_per_step"] = Median(script) * 1e9 / kLoop;
}

BENCHMARK(BM_Append)
    ->ArgsProduct({{10'000, 100'000, 1'000'000}, {0, 1}})
    ->Unit(benchmark::kMillisecond)
    ->Iterations(1);
BENCHMARK(BM_Tokens)->Arg(kTokens / 10)->Arg(kTokens)->Unit(benchmark::kMillisecond)->Iterations(1);
BENCHMARK(BM_NativeCalls)->Unit(benchmark::kMillisecond)->Iterations(1);
BENCHMARK(BM_Arrays)->Unit(benchmark::kMillisecond)->Iterations(1);
BENCHMARK(BM_CountingLoop)->Unit(benchmark::kMillisecond)->Iterations(1);

}  // namespace
