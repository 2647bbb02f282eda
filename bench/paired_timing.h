// Timing of the script benchmarks that run a script machine and Lua side by
// side in one process: processor time of the calling thread (the machines
// share a busy host, where wall time mostly measures the wait for a
// processor), medians, and the min/median/max of the script/Lua ratio over
// interleaved pairs, reported as counters.
#pragma once

#include <benchmark/benchmark.h>

#include <algorithm>
#include <ctime>
#include <functional>
#include <string>
#include <vector>

inline double Seconds(const std::function<void()>& run) {
    const auto now = [] {
        timespec t{};
        clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
        return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_nsec) * 1e-9;
    };
    const double start = now();
    run();
    return now() - start;
}

inline double Median(std::vector<double> v) {
    std::sort(v.begin(), v.end());
    return v[v.size() / 2];
}

// Min, median and max of the ratios, and the median times, as counters.
inline void Report(benchmark::State& state, const std::string& name,
                   const std::vector<double>& script, const std::vector<double>& lua) {
    std::vector<double> ratios;
    for (std::size_t i = 0; i < script.size(); ++i)
        ratios.push_back(script[i] / lua[i]);
    state.counters[name + "_ms"] = Median(script) * 1e3;
    state.counters[name + "_lua_ms"] = Median(lua) * 1e3;
    state.counters[name + "_min"] = *std::min_element(ratios.begin(), ratios.end());
    state.counters[name + "_med"] = Median(ratios);
    state.counters[name + "_max"] = *std::max_element(ratios.begin(), ratios.end());
}
