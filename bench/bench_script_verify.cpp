// Loads generated libraries of about 1 MiB: reading, decoding and the
// bytecode verifier, which dominates. The first has classes whose Run() has
// 5,000 statements of script and native calls with results passed straight
// on, string building, conditions, loops and switches; the others mix void
// and value calls (script and native, on objects and virtual) with call
// results passed as handles, as straight code only and with branches, loops
// and switches; the last two have thousands of small classes, or two classes
// of thousands of methods. Each reports the file's size and its load time
// per MiB, which the loader keeps the same for every shape and size.
#include <benchmark/benchmark.h>
#include <unistd.h>

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>

#include "script/compiler/compile_log.h"
#include "script/compiler/compiler_main.h"
#include "script/runtime/class.h"
#include "script/runtime/include_paths.h"
#include "script/runtime/machine.h"
#include "tests/script/script_source_generator.h"

namespace fs = std::filesystem;

namespace {

constexpr int kClasses = 5;
constexpr int kStatements = 5000;

struct Compiled {
    fs::path dir;
    std::uintmax_t bytes = 0;
    bool ok = false;

    // The classes made by make(c), after the preamble.
    Compiled(const std::string& name, const std::function<std::string(int)>& make)
        : Compiled(name, [&make] {
              std::string classes;
              for (int c = 0; c < kClasses; ++c)
                  classes += make(c);
              return classes;
          }()) {}

    // The given source, after the preamble.
    Compiled(const std::string& name, const std::string& body) {
        dir = fs::temp_directory_path() /
              ("velmar-bench-verify-" + name + "-" + std::to_string(::getpid()));
        fs::create_directories(dir);
        const std::string source = script_test::kPreamble + body;
        std::ofstream(dir / "m.gs", std::ios::binary) << source;
        const std::string data = VELMAR_TEST_DATA "/script";
        GSCompiler::IncludePathList includes;
        includes.PushBack(new GSCompiler::IncludePath(data, Nimb::PString(), Nimb::PString()));
        ok = true;
        for (const std::string& file : {data + "/gs.gs", (dir / "m.gs").string()}) {
            GSCompiler::CompileLog log;
            ok = ok && CompileScriptFile(file.c_str(), dir.c_str(), includes, &log) == 0;
        }
        GSCompiler::GetIncludePaths().DeleteAll();
        if (ok)
            bytes = fs::file_size(dir / "m.gsl");
    }
    ~Compiled() {
        std::error_code ignored;
        fs::remove_all(dir, ignored);
    }
};

void LoadAndVerify(benchmark::State& state, const Compiled& compiled) {
    if (!compiled.ok) {
        state.SkipWithError("the generated script did not compile");
        return;
    }
    GSMachine& machine = GSMachine::Get();
    double seconds = 0;
    for (auto _ : state) {
        state.PauseTiming();
        machine.Init();
        std::uint32_t gs[2] = {0, 0};
        machine.AddLibrary(nullptr, compiled.dir.c_str(), "gs.gsl", gs);
        state.ResumeTiming();
        std::uint32_t ids[2] = {0, 0};
        const auto start = std::chrono::steady_clock::now();
        machine.AddLibrary(nullptr, compiled.dir.c_str(), "m.gsl", ids);
        const bool loaded = machine.GetLibrary(ids[0], ids[1]) != nullptr;
        seconds += std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
        if (!loaded) {
            state.SkipWithError("the generated library did not load");
            break;
        }
    }
    machine.Init();
    const double mib = static_cast<double>(compiled.bytes) / (1024.0 * 1024.0);
    state.counters["library_bytes"] = static_cast<double>(compiled.bytes);
    if (state.iterations() > 0 && compiled.bytes > 0)
        state.counters["ms_per_MiB"] =
            seconds * 1e3 / static_cast<double>(state.iterations()) / mib;
}

void BM_LoadAndVerifyLibrary(benchmark::State& state) {
    static const Compiled compiled("results", [](int c) {
        return script_test::GeneratedScript(kStatements, 7u + c, "M" + std::to_string(c));
    });
    LoadAndVerify(state, compiled);
}
BENCHMARK(BM_LoadAndVerifyLibrary)->Unit(benchmark::kMillisecond);

// Void and value calls as straight code.
void BM_LoadAndVerifyStraightVoidCalls(benchmark::State& state) {
    static const Compiled compiled("straight", [](int c) {
        return script_test::MixedCallsScript(kStatements, 11u + c, "S" + std::to_string(c), false);
    });
    LoadAndVerify(state, compiled);
}
BENCHMARK(BM_LoadAndVerifyStraightVoidCalls)->Unit(benchmark::kMillisecond);

// The same calls with branches, loops and switches.
void BM_LoadAndVerifyBranchingVoidCalls(benchmark::State& state) {
    static const Compiled compiled("branching", [](int c) {
        return script_test::MixedCallsScript(kStatements, 13u + c, "B" + std::to_string(c), true);
    });
    LoadAndVerify(state, compiled);
}
BENCHMARK(BM_LoadAndVerifyBranchingVoidCalls)->Unit(benchmark::kMillisecond);

// A library that make(n) generates, for n given by the benchmark's
// argument, reported as the counter named what.
void LoadGenerated(benchmark::State& state, const char* what, std::string (*make)(int)) {
    const int n = static_cast<int>(state.range(0));
    const Compiled compiled(std::string(what) + "-" + std::to_string(n), make(n));
    LoadAndVerify(state, compiled);
    state.counters[what] = n;
}

// A library of many one-method classes with five call sites per class
// (`ManyClassesScript`): finding classes by name must not grow with their
// number, so the time per MiB stays flat from 1,000 to 8,000 classes.
void BM_LoadManyClassLibrary(benchmark::State& state) {
    LoadGenerated(state, "classes", script_test::ManyClassesScript);
}
BENCHMARK(BM_LoadManyClassLibrary)->Arg(1000)->Arg(8000)->Unit(benchmark::kMillisecond);

// Two classes of many methods, the second overriding each of the first's
// (`ManyMethodsScript`): linking finds functions by signature and by method
// in constant time, so the time per MiB stays flat from 1,000 methods to
// 8,000.
void BM_LoadManyMethodLibrary(benchmark::State& state) {
    LoadGenerated(state, "methods", script_test::ManyMethodsScript);
}
BENCHMARK(BM_LoadManyMethodLibrary)->Arg(1000)->Arg(8000)->Unit(benchmark::kMillisecond);

}  // namespace
