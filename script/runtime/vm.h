// The virtual machine's run budget: code bytes counted per outermost run,
// in segments between control transfers.
#pragma once

#include <cstdint>

namespace GSRuntime {

class GSContext;

// A run fails with ER_Timeout when a control transfer brings its byte count
// above this.
constexpr std::uint32_t kRunBudget = 0x1000000;

// Benchmarks raise the budget, the fuzz targets lower it (the check itself
// stays in the loop).
void SetRunBudget(std::uint32_t bytes);
std::uint32_t GetRunBudget();
// Bytes counted since the outermost run in progress (or the last one) began.
std::uint32_t GetRunBytes();

// The running code keeps the strings it made of constants for reuse until the
// outermost run ends; a context that ends before then releases its own here
// (null: every context's).
void ReleaseKeptStrings(const GSContext* context);

}  // namespace GSRuntime
