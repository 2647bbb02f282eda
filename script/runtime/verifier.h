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
// whether the callee leaves a result, and of which kind, is decided at run
// time by the object's dispatch table: the check follows every outcome,
// and the machine, on the return into the caller, accepts only an outcome
// and depth found safe there (GSReturnDepths). Member cells of objects
// reached through handles cannot be known here; the instructions that use
// them check when they run.
//
// Every operand cell and frame variable also carries a kind along every
// path: scalar, handle (with its own reference), null, or unknown (a copy
// that owns no reference). A cell an instruction uses or releases as a
// handle must be a handle or null; the frame variables the function's
// handle-cell list names (and `me`) hold handles and are loaded and stored
// only by the reference forms; `me` is never stored. States differ by their
// kinds, so paths that disagree are followed apart. What a callee holds
// handles in is known at run time only: each call carries the argument
// cells proven to hold handles, which the machine checks against the
// callee's handle parameters.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

namespace GSRuntime {

struct GSCodeLimits {
    std::int32_t variables;  // variable indices 0 .. variables - 1 are valid
    std::int32_t strings;
    std::int32_t classRefs;
    std::int32_t operandCells;                      // cells needed beyond the frame record
    const std::vector<std::uint16_t>* handleCells;  // frame variables holding handles
    bool returnsHandle;                             // the declared result is a handle
    std::int32_t firstTemporary;                    // variables from here are temporaries
};

// Whether a declared type code is one whose values are handles.
constexpr bool IsHandleTypeCode(std::int32_t type) {
    return type == 4 || type == 5 || (type >= 7 && type <= 11) || type == 13;
}

// For every instruction that follows a call, the operand depths at which a
// return from the call may continue there, by outcome: no result, a scalar
// result, a handle result. And for every call, the argument cells it
// passes handles in.
class GSReturnDepths {
public:
    enum Outcome { kNoResult = 0, kScalarResult = 1, kHandleResult = 2 };

    // False until a verification filled it: code built in memory is trusted.
    bool Verified() const { return verified_; }
    bool Allows(std::int32_t position, std::ptrdiff_t depth, Outcome outcome) const {
        if (position < 0 || static_cast<std::size_t>(position) >= index_.size() || depth < 0 ||
            depth >= 64 * std::ptrdiff_t{words_})
            return false;
        const std::int32_t at = index_[static_cast<std::size_t>(position)];
        return at >= 0 && ((bits_[static_cast<std::size_t>(at + outcome * words_ + depth / 64)] >>
                            (depth % 64)) &
                           1) != 0;
    }
    // Whether the call returning to position passes a handle (or null) in
    // every argument cell whose bit is set in wanted (bit i: variable i of
    // the callee).
    bool PassesHandles(std::int32_t position, std::uint64_t wanted) const;

private:
    friend class DepthCheck;

    struct Site {
        std::int32_t position;
        std::uint64_t handles;  // argument cells proven to hold handles
    };

    bool verified_ = false;
    std::int32_t words_ = 0;           // words of one set
    std::vector<std::int32_t> index_;  // per code byte: its three sets' first word, or -1
    std::vector<std::uint64_t> bits_;  // the sets, one bit per depth
    std::vector<Site> sites_;          // the calls, by return position
};

// False when the code is malformed or can leave its operand cells; else
// true with the highest variable index the code uses (-1 when none) in
// highestVariable and the depths returns may arrive with in returns.
[[nodiscard]] bool VerifyCode(const std::uint8_t* code, std::size_t size,
                              const GSCodeLimits& limits, std::int32_t* highestVariable,
                              GSReturnDepths* returns);

}  // namespace GSRuntime
