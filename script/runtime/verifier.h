// The load-time check of a function's bytecode. Code comes from a library
// file, which is outside input: before a function can run, every
// instruction must lie whole inside the code, every jump, switch and wait
// target must be the start of an instruction, every variable, string and
// class-reference operand must lie inside its frame or table, and the
// operand stack must stay inside the function's own operand cells, above
// its frame record and below its cells needed, on every path.
//
// The operand depth is followed along every control path: fall-through,
// jumps, switch and wait targets (which start with the message pushed).
// A call takes the object and the argument cells its operand names, but
// whether the callee leaves a result is decided at run time by the object's
// dispatch table: the check follows both outcomes, and the machine, on the
// return into the caller, accepts only a depth found safe there
// (GSReturnDepths). Member cells of objects reached through handles cannot
// be known here; the instructions that use them check when they run.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

namespace GSRuntime {

struct GSCodeLimits {
    std::int32_t variables;  // variable indices 0 .. variables - 1 are valid
    std::int32_t strings;
    std::int32_t classRefs;
    std::int32_t operandCells;  // cells needed beyond the frame record
};

// For every instruction that follows a call, the operand depths at which a
// return from the call may continue there.
class GSReturnDepths {
public:
    // False until a verification filled it: code built in memory is trusted.
    bool Verified() const { return verified_; }
    bool Allows(std::int32_t position, std::ptrdiff_t depth) const {
        if (position < 0 || static_cast<std::size_t>(position) >= index_.size() || depth < 0 ||
            depth >= 64 * std::ptrdiff_t{words_})
            return false;
        const std::int32_t at = index_[static_cast<std::size_t>(position)];
        return at >= 0 &&
               ((bits_[static_cast<std::size_t>(at + depth / 64)] >> (depth % 64)) & 1) != 0;
    }

private:
    friend class DepthCheck;

    bool verified_ = false;
    std::int32_t words_ = 0;           // words of one set
    std::vector<std::int32_t> index_;  // per code byte: its set's first word, or -1
    std::vector<std::uint64_t> bits_;  // the sets, one bit per depth
};

// False when the code is malformed or can leave its operand cells; else
// true with the highest variable index the code uses (-1 when none) in
// highestVariable and the depths returns may arrive with in returns.
[[nodiscard]] bool VerifyCode(const std::uint8_t* code, std::size_t size,
                              const GSCodeLimits& limits, std::int32_t* highestVariable,
                              GSReturnDepths* returns);

}  // namespace GSRuntime
