// The load-time check of a function's bytecode. Code comes from a library
// file, which is outside input: before a function can run, every
// instruction must lie whole inside the code, every jump, switch and wait
// target must be the start of an instruction, every variable, string and
// class-reference operand must lie inside its frame or table, and the
// operand stack must stay inside the function's own operand cells, above
// its frame record and below its cells needed, on every path.
//
// The check follows states: an instruction with the kinds of the operand
// cells and of the temporaries. Paths that agree on what each cell may be
// used as (a scalar, a handle, the result of one call) share a state,
// whose kinds are merged (handle with null gives handle, scalar with
// unknown unknown) and followed until they no longer change; so its work
// grows with the code's size, and its caps only stop hostile input. Paths
// that disagree stay apart: which calls left a result is decided at run
// time, so one code has several readings that place handles in different
// cells, and merged they would prove no cell a handle. States are stored
// only where paths meet or a call returns to; the straight code between
// runs on one working state, which is what keeps the check fast.
// A call takes the object and the argument cells its operand names, but
// whether the callee leaves a result, and of which kind, is decided at run
// time by the object's dispatch table. The check follows the depth without
// a result, and the one with a result where the code cannot go on without
// one (as after a call of a void function, where the code goes on without
// and a result would only start readings that no call meant); the machine,
// on the return into the caller, accepts only an outcome and depth found
// safe there (GSReturnDepths).
//
// Why a call's result is a kind of its own, "the result of the call that
// returns to position r", rather than three outcomes followed apart: apart,
// every result passed on doubles the states, and merged into one kind it
// would prove nothing. Used as a handle (released, called on, stored by
// reference, returned as a handle), it makes r accept no scalar result,
// which the machine checks on the return. Passed as an argument, what the
// callee needs is known at run time only: each call carries the argument
// cells proven handles and the cells that hold, in place, a call's result,
// and the machine keeps one bit per stack cell set by each return that
// leaves a handle there; a callee's handle parameter must be a proven
// handle or such a cell with its bit set. A cell keeps the result kind only
// while nothing else wrote it, so its bit is the one its own return set.
//
// Member cells of objects reached through handles cannot be known here;
// the instructions that use them check when they run. The frame variables
// the function's handle-cell list names (and `me`) hold handles and are
// loaded and stored only by the reference forms; `me` is never stored.
//
// A handle that `me` or a class-reference instruction (a new object, a
// static instance, a cast) left names the view of a known class until a
// path that left something else meets it. The calls through a dispatch
// slot on such handles are listed for the loader, which knows the class's
// table and checks the slot against it; other calls are checked when they
// run. An inherited call moves its object to the base's part, so it must be
// made on `me`.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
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
        const std::int32_t at = Entry(position);
        if (at < 0 || depth < 0 || depth >= stride_)
            return false;
        const auto bit = static_cast<std::size_t>((3 * at + outcome) * stride_ + depth);
        return ((bits_[bit / 64] >> (bit % 64)) & 1) != 0;
    }
    // Whether the call returning to position passes a handle (or null) in
    // every argument cell whose bit is set in wanted (bit i: variable i of
    // the callee); results has bit i set when argument cell i was last
    // written by a return that left a handle.
    bool PassesHandles(std::int32_t position, std::uint64_t wanted, std::uint64_t results) const;

private:
    friend class DepthCheck;

    // Argument cells are numbered from 1: bit 0 of handles tells that a
    // call returns here on some safe path.
    struct Site {
        std::uint64_t handles = 0;  // argument cells proven to hold handles
        std::uint64_t results = 0;  // argument cells holding a call's result in place
    };

    // The entry of a return position, or -1: one bit per code byte marks
    // the positions, and each word of marks counts the marks before it.
    std::int32_t Entry(std::int32_t position) const {
        const auto word = static_cast<std::size_t>(position) / 64;
        if (position < 0 || word >= marks_.size())
            return -1;
        const std::uint64_t bit = std::uint64_t{1} << (position % 64);
        if ((marks_[word] & bit) == 0)
            return -1;
        return static_cast<std::int32_t>(ranks_[word]) + Count(marks_[word] & (bit - 1));
    }
    // Set bits, without the library call the baseline instruction set needs.
    static std::int32_t Count(std::uint64_t x) {
        x -= (x >> 1) & 0x5555555555555555u;
        x = (x & 0x3333333333333333u) + ((x >> 2) & 0x3333333333333333u);
        x = (x + (x >> 4)) & 0x0f0f0f0f0f0f0f0fu;
        return static_cast<std::int32_t>((x * 0x0101010101010101u) >> 56);
    }

    bool verified_ = false;
    std::ptrdiff_t stride_ = 0;         // bits of one set: the depths 0 to the most
    std::vector<std::uint64_t> marks_;  // per code byte: a return position
    std::vector<std::uint32_t> ranks_;  // per word of marks: the marks before it
    std::vector<std::uint64_t> bits_;   // per entry three sets of stride_ bits
    std::vector<Site> sites_;           // per entry: what the call passes
};

// A call through a dispatch slot on an object whose class the code shows:
// the instruction's offset, the class reference whose view it is (-1:
// `me`, the view of the function's own class) and the slot.
struct GSClassCall {
    std::int32_t offset;
    std::int32_t classRef;
    std::uint16_t slot;

    bool operator==(const GSClassCall&) const = default;
};

class DepthCheck;

// The check of one function after another, whose working memory serves
// them all: it grows to the largest and is kept.
class GSCodeVerifier {
public:
    GSCodeVerifier();
    ~GSCodeVerifier();
    GSCodeVerifier(const GSCodeVerifier&) = delete;
    GSCodeVerifier& operator=(const GSCodeVerifier&) = delete;

    // False when the code is malformed or can leave its operand cells, with
    // the rule broken and its code offset in refusal ("... at offset 0x1f4");
    // else true with the highest variable index the code uses (-1 when none)
    // in highestVariable and the depths returns may arrive with in returns.
    [[nodiscard]] bool Verify(const std::uint8_t* code, std::size_t size,
                              const GSCodeLimits& limits, std::int32_t* highestVariable,
                              GSReturnDepths* returns, std::string* refusal);
    // The calls of the code that the last Verify passed whose object's
    // class it shows, on the paths a run can take, each once.
    const std::vector<GSClassCall>& ClassCalls() const;

private:
    std::unique_ptr<DepthCheck> check_;
};

}  // namespace GSRuntime
