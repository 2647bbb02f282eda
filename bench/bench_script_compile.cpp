// Compiles a generated 100,000-line VezeZedove source (200 classes whose
// methods have loops, switches, string building, member calls and arrays)
// into a library, beside "luac5.4 -o /dev/null" on a Lua program of the same
// shape and size in the same run. The process's peak resident memory after
// the compiles is reported as a counter.
#include <benchmark/benchmark.h>
#include <sys/resource.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "platform/process.h"
#include "script/compiler/compile_log.h"
#include "script/compiler/compiler_main.h"
#include "script/runtime/include_paths.h"

namespace fs = std::filesystem;

namespace {

constexpr int kClasses = 200;
constexpr int kMethods = 20;

std::string Source() {
    std::string s;
    for (int c = 0; c < kClasses; ++c) {
        s += "class C" + std::to_string(c) +
             " {\n  public int v;\n  public int[] arr;\n"
             "  public string name;\n";
        for (int m = 0; m < kMethods; ++m) {
            const std::string n = std::to_string(m);
            s += "  public int M" + n +
                 "(int n) {\n    int i;\n    int s = 0;\n"
                 "    string t = \"\";\n    for (i = 0; i < n; i++) {\n"
                 "      s = s + i * " +
                 n +
                 ";\n      switch (i % 4) {\n"
                 "        case 0: s = s + 1; break;\n        case 1: s = s - 2; break;\n"
                 "        case 2: t = t + i; break;\n        default: break;\n      }\n"
                 "    }\n    v = v + 1;\n    arr = new int[n + 1];\n    arr[0] = s;\n    v = v + "
                 "arr[0];\n";
            if (m > 0)
                s += "    if (n > 0)\n      s = s + M" + std::to_string(m - 1) + "(n - 1);\n";
            else
                s += "    if (n > 0)\n      s = s + 1;\n";
            s += "    while (s > 1000) {\n      s = s / 2;\n    }\n"
                 "    name = \"c\" + s + t;\n    return s;\n  }\n";
        }
        s += "};\n";
    }
    return s;
}

std::string LuaSource() {
    std::string s;
    for (int c = 0; c < kClasses; ++c) {
        const std::string cls = "C" + std::to_string(c);
        s += cls + " = {}\n" + cls + ".__index = " + cls + "\nfunction " + cls +
             ".new()\n  return setmetatable({v = 0, arr = {}, name = \"\"}, " + cls + ")\nend\n";
        for (int m = 0; m < kMethods; ++m) {
            const std::string n = std::to_string(m);
            s += "function " + cls + ":M" + n +
                 "(n)\n  local s = 0\n"
                 "  local t = \"\"\n  for i = 0, n - 1 do\n    s = s + i * " +
                 n +
                 "\n"
                 "    local k = i % 4\n    if k == 0 then\n      s = s + 1\n"
                 "    elseif k == 1 then\n      s = s - 2\n    elseif k == 2 then\n"
                 "      t = t .. i\n    end\n  end\n  self.arr = {}\n"
                 "  self.arr[1] = s\n  self.v = self.v + self.arr[1]\n";
            if (m > 0)
                s += "  if n > 0 then\n    s = s + self:M" + std::to_string(m - 1) +
                     "(n - 1)\n  end\n";
            else
                s += "  if n > 0 then\n    s = s + 1\n  end\n";
            s += "  while s > 1000 do\n    s = s // 2\n  end\n"
                 "  self.name = \"c\" .. s .. t\n  return s\nend\n";
        }
    }
    return s;
}

struct Files {
    fs::path dir;
    Files() {
        dir = fs::temp_directory_path() / "velmar-bench-script";
        fs::create_directories(dir);
        std::ofstream(dir / "big.gs", std::ios::binary) << Source();
        std::ofstream(dir / "big.lua", std::ios::binary) << LuaSource();
    }
};

Files& Data() {
    static Files files;
    return files;
}

size_t Lines(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    size_t n = 0;
    for (std::string line; std::getline(in, line);)
        ++n;
    return n;
}

void BM_CompileScript(benchmark::State& state) {
    Files& d = Data();
    const std::string source = (d.dir / "big.gs").string();
    for (auto _ : state) {
        GSCompiler::CompileLog log;
        const int result =
            CompileScriptFile(source.c_str(), d.dir.c_str(), GSCompiler::IncludePathList(), &log);
        if (result != 0) {
            while (const char* line = log.PopLine())
                std::fprintf(stderr, "%s\n", line);
            state.SkipWithError("compile failed");
            return;
        }
    }
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    state.counters["lines"] = static_cast<double>(Lines(source));
    state.counters["peak_rss_MB"] = static_cast<double>(usage.ru_maxrss) / 1024.0;
    state.counters["gsl_KB"] = static_cast<double>(fs::file_size(d.dir / "big.gsl")) / 1024.0;
}
BENCHMARK(BM_CompileScript)->Unit(benchmark::kMillisecond)->Iterations(5);

void BM_LuacReference(benchmark::State& state) {
    Files& d = Data();
    const std::string source = (d.dir / "big.lua").string();
    for (auto _ : state) {
        platform::Process p;
        platform::ProcessStartOptions options;
        options.searchPath = true;
        if (!platform::StartProcess({"luac5.4", "-o", "/dev/null", source}, options, p)) {
            state.SkipWithError("luac5.4 is missing (apt-get install lua5.4)");
            return;
        }
        platform::ProcessStatus status;
        (void)p.Wait(-1, &status);
        if (!status.exited || status.code != 0) {
            state.SkipWithError("luac5.4 failed");
            return;
        }
    }
    state.counters["lines"] = static_cast<double>(Lines(source));
}
BENCHMARK(BM_LuacReference)->Unit(benchmark::kMillisecond)->Iterations(5);

}  // namespace
