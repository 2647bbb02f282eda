// The load-time check of a function's bytecode. Code comes from a library
// file, which is outside input: before a function can run, every
// instruction must lie whole inside the code, every jump, switch and wait
// target must be the start of an instruction, and every variable, string
// and class-reference operand must lie inside its frame or table. Member
// cells of objects reached through handles cannot be known here; the
// instructions that use them check when they run.
#pragma once

#include <cstddef>
#include <cstdint>

namespace GSRuntime {

struct GSCodeLimits {
    std::int32_t variables;  // variable indices 0 .. variables - 1 are valid
    std::int32_t strings;
    std::int32_t classRefs;
};

// False when the code is malformed; else true with the highest variable
// index the code uses (-1 when none) in highestVariable.
[[nodiscard]] bool VerifyCode(const std::uint8_t* code, std::size_t size,
                              const GSCodeLimits& limits, std::int32_t* highestVariable);

}  // namespace GSRuntime
