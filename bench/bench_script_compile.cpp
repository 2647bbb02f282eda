// Compiling a generated VezeZedove source (bench/script_compile_source.h)
// into a library, beside "luac5.4 -o /dev/null" on a Lua program of the same
// shape and size.
//
//   bench_script_compile [benchmark options]
//       100,000 and 1,000,000 lines in this process, the process's peak
//       resident memory as a counter
//   bench_script_compile compare <lines> <pairs>
//       compiles each side in its own process, interleaved, and prints every
//       pair's wall and CPU time and peak memory, then the CPU-time ratio
//       (min / median / max) and the compiler's bytes of peak memory per line
//   bench_script_compile scale <small> <large> <pairs>
//       compiles the two sizes in their own processes, interleaved, and
//       prints each size's wall and CPU time and bytes of peak memory per
//       line (min / median / max), then the large/small ratio of the medians
//   bench_script_compile compile <file.gs>
//       one compile of a file (the child of "compare")
//   bench_script_compile generate <lines> <folder>
//       writes big.gs and big.lua of that size into the folder
#include <benchmark/benchmark.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "bench/script_compile_source.h"
#include "script/compiler/compile_log.h"
#include "script/compiler/compiler_main.h"
#include "script/runtime/include_paths.h"

namespace fs = std::filesystem;

namespace {

struct Files {
    fs::path dir;
    fs::path script;
    fs::path lua;
    long lines = 0;
};

long CountLines(const std::string& text) {
    return static_cast<long>(std::count(text.begin(), text.end(), '\n'));
}

Files Write(long lines, fs::path dir = fs::path()) {
    Files f;
    f.dir = !dir.empty()
                ? dir
                : fs::temp_directory_path() / ("velmar-bench-script-" + std::to_string(getpid()) +
                                               "-" + std::to_string(lines));
    fs::create_directories(f.dir);
    const int classes = bench_script::ClassesForLines(lines);
    const std::string script = bench_script::ScriptSource(classes);
    f.lines = CountLines(script);
    f.script = f.dir / "big.gs";
    f.lua = f.dir / "big.lua";
    std::ofstream(f.script, std::ios::binary) << script;
    std::ofstream(f.lua, std::ios::binary) << bench_script::LuaSource(classes);
    return f;
}

long CountFileLines(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    return static_cast<long>(
        std::count(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>(), '\n'));
}

// Writes the files in a child process, so that the memory of building the
// texts never counts in the peak memory that the compiles, forked from this
// process, inherit.
Files WriteApart(long lines) {
    Files f;
    f.dir = fs::temp_directory_path() /
            ("velmar-bench-script-" + std::to_string(getpid()) + "-" + std::to_string(lines));
    f.script = f.dir / "big.gs";
    f.lua = f.dir / "big.lua";
    const pid_t pid = fork();
    if (pid == 0)
        _exit(Write(lines, f.dir).lines > 0 ? 0 : 1);
    int status = 0;
    if (pid < 0 || waitpid(pid, &status, 0) != pid || !WIFEXITED(status) ||
        WEXITSTATUS(status) != 0)
        return f;
    f.lines = CountFileLines(f.script);
    return f;
}

const Files& Data(long lines) {
    static Files small = Write(100000);
    static Files large;
    if (lines <= 100000)
        return small;
    if (large.lines == 0)
        large = Write(lines);
    return large;
}

int CompileOnce(const char* source, const char* outputFolder) {
    GSCompiler::CompileLog log;
    const int result = CompileScriptFile(source, outputFolder, GSCompiler::IncludePathList(), &log);
    if (result != 0)
        while (const char* line = log.PopLine())
            std::fprintf(stderr, "%s\n", line);
    return result;
}

void BM_CompileScript(benchmark::State& state) {
    const Files& d = Data(state.range(0));
    const std::string source = d.script.string();
    for (auto _ : state) {
        if (CompileOnce(source.c_str(), d.dir.c_str()) != 0) {
            state.SkipWithError("compile failed");
            return;
        }
    }
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    state.counters["lines"] = static_cast<double>(d.lines);
    state.counters["peak_rss_MB"] = static_cast<double>(usage.ru_maxrss) / 1024.0;
    state.counters["gsl_KB"] = static_cast<double>(fs::file_size(d.dir / "big.gsl")) / 1024.0;
}
BENCHMARK(BM_CompileScript)
    ->Arg(100000)
    ->Arg(1000000)
    ->Unit(benchmark::kMillisecond)
    ->Iterations(3);

// ---- compare: one process per compile ----

struct Run {
    double wall = 0;  // seconds
    double cpu = 0;   // user + system seconds
    long peakKB = 0;
    bool ok = false;
};

Run RunChild(const std::vector<std::string>& args) {
    std::vector<char*> argv;
    for (const std::string& a : args)
        argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    Run run;
    const auto start = std::chrono::steady_clock::now();
    const pid_t pid = fork();
    if (pid < 0)
        return run;
    if (pid == 0) {
        execvp(argv[0], argv.data());
        _exit(127);
    }
    int status = 0;
    rusage usage{};
    if (wait4(pid, &status, 0, &usage) != pid)
        return run;
    run.wall = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    run.cpu = static_cast<double>(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) +
              static_cast<double>(usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e6;
    run.peakKB = usage.ru_maxrss;
    run.ok = WIFEXITED(status) && WEXITSTATUS(status) == 0;
    return run;
}

double Median(std::vector<double> values) {
    std::sort(values.begin(), values.end());
    return values[values.size() / 2];
}

void PrintSpread(const char* what, std::vector<double> values, const char* unit) {
    std::sort(values.begin(), values.end());
    std::printf("%-22s min %8.3f  median %8.3f  max %8.3f %s\n", what, values.front(),
                values[values.size() / 2], values.back(), unit);
}

int Compare(long lines, int pairs) {
    const Files f = WriteApart(lines);
    if (f.lines == 0) {
        std::fprintf(stderr, "the sources could not be written\n");
        return 1;
    }
    std::printf("%ld lines of VezeZedove (%ld bytes), %ld lines of Lua (%ld bytes)\n", f.lines,
                static_cast<long>(fs::file_size(f.script)), CountFileLines(f.lua),
                static_cast<long>(fs::file_size(f.lua)));
    std::vector<double> ratios, walls, cpus, bytesPerLine;
    for (int i = 0; i < pairs; ++i) {
        const Run own = RunChild({"/proc/self/exe", "compile", f.script.string()});
        const Run lua = RunChild({"luac5.4", "-o", "/dev/null", f.lua.string()});
        if (!own.ok || !lua.ok) {
            std::fprintf(stderr, "%s failed\n", own.ok ? "luac5.4" : "the compile");
            return 1;
        }
        const double perLine =
            static_cast<double>(own.peakKB) * 1024.0 / static_cast<double>(f.lines);
        std::printf(
            "pair %d: compile %.3f s wall %.3f s CPU %ld KB (%.0f B/line); luac %.3f s wall "
            "%.3f s CPU %ld KB; ratio %.2f\n",
            i + 1, own.wall, own.cpu, own.peakKB, perLine, lua.wall, lua.cpu, lua.peakKB,
            own.cpu / lua.cpu);
        ratios.push_back(own.cpu / lua.cpu);
        walls.push_back(own.wall);
        cpus.push_back(own.cpu);
        bytesPerLine.push_back(perLine);
    }
    PrintSpread("compile wall", walls, "s");
    PrintSpread("compile CPU", cpus, "s");
    PrintSpread("bytes per line", bytesPerLine, "B");
    PrintSpread("CPU ratio to luac", ratios, "x");
    fs::remove_all(f.dir);
    return 0;
}

struct Spread {
    std::vector<double> walls, cpus, bytesPerLine;
};

int Scale(long smallLines, long largeLines, int pairs) {
    const Files small = WriteApart(smallLines);
    const Files large = WriteApart(largeLines);
    if (small.lines == 0 || large.lines == 0) {
        std::fprintf(stderr, "the sources could not be written\n");
        return 1;
    }
    Spread spreads[2];
    const Files* files[2] = {&small, &large};
    for (int i = 0; i < pairs; ++i) {
        // Alternates which size goes first, so that neither always follows the other.
        for (int k = 0; k < 2; ++k) {
            const int side = (i + k) % 2;
            const Files& f = *files[side];
            const Run run = RunChild({"/proc/self/exe", "compile", f.script.string()});
            if (!run.ok) {
                std::fprintf(stderr, "the compile of %ld lines failed\n", f.lines);
                return 1;
            }
            const double perLine =
                static_cast<double>(run.peakKB) * 1024.0 / static_cast<double>(f.lines);
            std::printf("pair %d: %8ld lines %.3f s wall %.3f s CPU %ld KB (%.0f B/line)\n", i + 1,
                        f.lines, run.wall, run.cpu, run.peakKB, perLine);
            spreads[side].walls.push_back(run.wall);
            spreads[side].cpus.push_back(run.cpu);
            spreads[side].bytesPerLine.push_back(perLine);
        }
    }
    for (int side = 0; side < 2; ++side) {
        std::printf("%ld lines:\n", files[side]->lines);
        PrintSpread("  wall", spreads[side].walls, "s");
        PrintSpread("  CPU", spreads[side].cpus, "s");
        PrintSpread("  bytes per line", spreads[side].bytesPerLine, "B");
    }
    std::printf("ratio of medians: wall %.2fx  CPU %.2fx\n",
                Median(spreads[1].walls) / Median(spreads[0].walls),
                Median(spreads[1].cpus) / Median(spreads[0].cpus));
    fs::remove_all(small.dir);
    fs::remove_all(large.dir);
    return 0;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc == 3 && std::strcmp(argv[1], "compile") == 0) {
        const std::string folder = fs::path(argv[2]).parent_path().string();
        return CompileOnce(argv[2], folder.c_str()) == 0 ? 0 : 1;
    }
    if (argc == 4 && std::strcmp(argv[1], "generate") == 0)
        return Write(std::atol(argv[2]), argv[3]).lines > 0 ? 0 : 1;
    if (argc == 5 && std::strcmp(argv[1], "scale") == 0)
        return Scale(std::atol(argv[2]), std::atol(argv[3]), std::max(1, std::atoi(argv[4])));
    if (argc == 4 && std::strcmp(argv[1], "compare") == 0)
        return Compare(std::atol(argv[2]), std::max(1, std::atoi(argv[3])));
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
