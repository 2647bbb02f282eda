// The virtual machine's run budget: code bytes counted per outermost run,
// in segments between control transfers.
#pragma once

#include <cstdint>

namespace GSRuntime {

// A run fails with ER_Timeout when a control transfer brings its byte count
// above this.
constexpr std::uint32_t kRunBudget = 0x1000000;

// Benchmarks raise the budget, the fuzz targets lower it (the check itself
// stays in the loop).
void SetRunBudget(std::uint32_t bytes);
std::uint32_t GetRunBudget();
// Bytes counted since the outermost run in progress (or the last one) began.
std::uint32_t GetRunBytes();

}  // namespace GSRuntime
