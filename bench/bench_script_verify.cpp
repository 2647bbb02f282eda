// Loads a generated library of about 1 MiB (classes whose Run() has 5,000
// statements of script and native calls with results passed straight on,
// string building, conditions, loops and switches): reading, decoding and
// the bytecode verifier, which dominates. The file's size is a counter.
#include <benchmark/benchmark.h>
#include <unistd.h>

#include <cstdint>
#include <filesystem>
#include <fstream>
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

    Compiled() {
        dir = fs::temp_directory_path() / ("velmar-bench-verify-" + std::to_string(::getpid()));
        fs::create_directories(dir);
        std::string source = script_test::kPreamble;
        for (int c = 0; c < kClasses; ++c)
            source += script_test::GeneratedScript(kStatements, 7u + c, "M" + std::to_string(c));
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

void BM_LoadAndVerifyLibrary(benchmark::State& state) {
    static const Compiled compiled;
    if (!compiled.ok) {
        state.SkipWithError("the generated script did not compile");
        return;
    }
    GSMachine& machine = GSMachine::Get();
    for (auto _ : state) {
        state.PauseTiming();
        machine.Init();
        std::uint32_t gs[2] = {0, 0};
        std::uint32_t ids[2] = {0, 0};
        machine.AddLibrary(nullptr, compiled.dir.c_str(), "gs.gsl", gs);
        machine.AddLibrary(nullptr, compiled.dir.c_str(), "m.gsl", ids);
        state.ResumeTiming();
        if (!machine.GetLibrary(ids[0], ids[1])) {
            state.SkipWithError("the generated library did not load");
            break;
        }
    }
    machine.Init();
    state.counters["library_bytes"] = static_cast<double>(compiled.bytes);
}
BENCHMARK(BM_LoadAndVerifyLibrary)->Unit(benchmark::kMillisecond);

}  // namespace
