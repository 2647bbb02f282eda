// Bytecode verification: instruction boundaries, targets, operand ranges and
// the operand depth along every path.
#include "script/runtime/verifier.h"

#include "script/runtime/opcodes.h"

namespace GSRuntime {

namespace {

bool IsStart(const std::vector<bool>& starts, std::int32_t target) {
    return target >= 0 && static_cast<std::size_t>(target) < starts.size() && starts[target];
}

// First pass: instruction starts and the operands that need no other
// instruction. Targets can point forwards, so they wait for the second.
bool CheckOperands(const std::uint8_t* code, std::size_t size, const GSCodeLimits& limits,
                   std::vector<bool>* starts, std::int32_t* highestVariable) {
    std::int32_t highest = -1;
    for (std::size_t at = 0; at < size;) {
        const std::size_t length = InstructionLength(code + at, size - at);
        if (length == 0)
            return false;
        (*starts)[at] = true;
        const std::uint8_t* p = code + at;
        switch (GetOpcodeInfo(p[0]).operand) {
        case GSOperand::Variable: {
            const std::int32_t v = LoadCodeUInt16(p + 1);
            if (v >= limits.variables)
                return false;
            if (v > highest)
                highest = v;
            break;
        }
        case GSOperand::String:
            if (LoadCodeUInt16(p + 1) >= limits.strings)
                return false;
            break;
        case GSOperand::ClassRef:
            if (LoadCodeUInt16(p + 1) >= limits.classRefs)
                return false;
            break;
        case GSOperand::CallSlot:
        case GSOperand::ObjectPos:
            // The object lies at or below the top, never above it.
            if (LoadCodeInt16(p + 1) > 0)
                return false;
            break;
        case GSOperand::WaitTable: {
            const std::int16_t n = LoadCodeInt16(p + 1);
            if (n < 0)
                return false;
            for (int i = 0; i < 2 * n; ++i)
                if (LoadCodeUInt16(p + 3 + 2 * i) >= limits.strings)
                    return false;
            break;
        }
        default:
            break;
        }
        at += length;
    }
    *highestVariable = highest;
    return true;
}

bool CheckTargets(const std::uint8_t* code, std::size_t size, const std::vector<bool>& starts) {
    for (std::size_t at = 0; at < size; at += InstructionLength(code + at, size - at)) {
        const std::uint8_t* p = code + at;
        switch (GetOpcodeInfo(p[0]).operand) {
        case GSOperand::Target:
            if (!IsStart(starts, LoadCodeInt32(p + 1)))
                return false;
            break;
        case GSOperand::WaitTable: {
            const int n = LoadCodeInt16(p + 1);
            for (int i = 0; i < n; ++i)
                if (!IsStart(starts, LoadCodeInt32(p + 3 + 4 * n + 4 * i)))
                    return false;
            break;
        }
        case GSOperand::SwitchTable: {
            const int n = LoadCodeUInt16(p + 1);
            // n case values, n targets, then the default target.
            for (int i = 0; i <= n; ++i)
                if (!IsStart(starts, LoadCodeInt32(p + 3 + 4 * n + 4 * i)))
                    return false;
            break;
        }
        default:
            break;
        }
    }
    return true;
}

}  // namespace

// The operand depths: every (instruction, depth) pair that some path
// reaches is a state. A state is unsafe when its instruction would take
// more cells than there are, leave more than the operand cells hold, or
// return with other than its own result; and so is every state that leads
// to an unsafe one, except through the return from a call, which the
// machine checks against the safe depths found here. A call state is
// unsafe only when neither outcome of the call is safe.
class DepthCheck {
public:
    DepthCheck(const std::uint8_t* code, std::size_t size, std::int32_t operandCells)
        : code_(code), size_(size), max_(operandCells), first_(size, -1), returns_(size, false) {}

    bool Run(GSReturnDepths* out) {
        if (size_ > 0) {
            // The work is bounded by the code's size: a fan-out of depths
            // past these is no code the compiler writes.
            const std::size_t cap = 4 * size_ + 4096;
            State(0, 0);
            for (std::size_t s = 0; s < states_.size(); ++s) {
                if (states_.size() > cap || crowded_)
                    return false;
                Step(static_cast<std::int32_t>(s));
            }
            MarkUnsafe();
            if (states_[0].unsafe)
                return false;
        }
        out->verified_ = true;
        out->words_ = max_ / 64 + 1;
        out->index_.assign(size_, -1);
        out->bits_.clear();
        for (const Node& n : states_) {
            if (n.unsafe || !returns_[static_cast<std::size_t>(n.pc)])
                continue;
            std::int32_t& at = out->index_[static_cast<std::size_t>(n.pc)];
            if (at < 0) {
                at = static_cast<std::int32_t>(out->bits_.size());
                out->bits_.resize(out->bits_.size() + static_cast<std::size_t>(out->words_), 0);
            }
            out->bits_[static_cast<std::size_t>(at + n.depth / 64)] |= std::uint64_t{1}
                                                                       << (n.depth % 64);
        }
        return true;
    }

private:
    struct Node {
        std::int32_t pc;
        std::int16_t depth;
        bool unsafe = false;
        std::int32_t next = -1;  // the next state of the same instruction
        std::int32_t edges = 0;  // first edge
        std::int32_t edgeCount = 0;
        std::int32_t safeOutcomes = 0;  // calls: outcomes not yet found unsafe
    };
    struct Edge {
        std::int32_t to;
        bool call;
    };

    // The state (pc, depth), made and queued when new.
    std::int32_t State(std::int32_t pc, std::int32_t depth) {
        int seen = 0;
        for (std::int32_t s = first_[pc]; s >= 0; s = states_[s].next, ++seen)
            if (states_[s].depth == depth)
                return s;
        if (seen == kMaxDepthsPerInstruction)
            crowded_ = true;
        Node n{};
        n.pc = pc;
        n.depth = static_cast<std::int16_t>(depth);
        n.next = first_[pc];
        states_.push_back(n);
        first_[pc] = static_cast<std::int32_t>(states_.size() - 1);
        return first_[pc];
    }

    // A successor at depth; past the code's end lies the illegal byte that
    // ends every path safely, so there is no state to follow.
    void Follow(std::int32_t from, std::int64_t pc, std::int32_t depth, bool call) {
        if (pc >= static_cast<std::int64_t>(size_)) {
            if (call)
                states_[from].safeOutcomes = 1 << 30;
            return;
        }
        const std::int32_t to = State(static_cast<std::int32_t>(pc), depth);
        edges_.push_back({to, call});
        ++states_[from].edgeCount;
        if (call) {
            ++states_[from].safeOutcomes;
            returns_[static_cast<std::size_t>(pc)] = true;
        }
    }

    void Step(std::int32_t s) {
        const std::int32_t pc = states_[s].pc;
        const std::int32_t depth = states_[s].depth;
        states_[s].edges = static_cast<std::int32_t>(edges_.size());
        const std::uint8_t* p = code_ + pc;
        const GSOpcodeInfo& info = GetOpcodeInfo(p[0]);
        const std::int64_t next = pc + static_cast<std::int64_t>(InstructionLength(p, size_ - pc));
        std::int32_t after = depth - info.pops + info.pushes;
        if (depth < info.pops || after > max_) {
            states_[s].unsafe = true;
            return;
        }
        switch (info.operand) {
        case GSOperand::Illegal:
            return;
        case GSOperand::Target:
            Follow(s, LoadCodeInt32(p + 1), after, false);
            if (p[0] != OP_Jump)
                Follow(s, next, after, false);
            return;
        case GSOperand::SwitchTable: {
            const int n = LoadCodeUInt16(p + 1);
            for (int i = 0; i <= n; ++i)
                Follow(s, LoadCodeInt32(p + 3 + 4 * n + 4 * i), after, false);
            return;
        }
        case GSOperand::WaitTable: {
            const int n = LoadCodeInt16(p + 1);
            // Each handler starts with the message on the stack.
            if (n > 0 && depth + 1 > max_) {
                states_[s].unsafe = true;
                return;
            }
            for (int i = 0; i < n; ++i)
                Follow(s, LoadCodeInt32(p + 3 + 4 * n + 4 * i), depth + 1, false);
            return;
        }
        case GSOperand::CallSlot:
        case GSOperand::ObjectPos: {
            const std::int32_t taken = 1 - LoadCodeInt16(p + 1);
            if (depth < taken) {
                states_[s].unsafe = true;
                return;
            }
            after = depth - taken;
            if (p[0] == OP_StartThread) {
                Follow(s, next, after, false);
                return;
            }
            // The callee's result, if it has one, replaces the object.
            Follow(s, next, after, true);
            if (after + 1 <= max_)
                Follow(s, next, after + 1, true);
            if (states_[s].safeOutcomes == 0)
                states_[s].unsafe = true;
            return;
        }
        default:
            break;
        }
        if (p[0] == OP_Return || p[0] == OP_ReturnValue || p[0] == OP_ReturnRef) {
            // A return leaves nothing of its own on the operand stack.
            if (after != 0)
                states_[s].unsafe = true;
            return;
        }
        Follow(s, next, after, false);
    }

    void MarkUnsafe() {
        // Predecessors of every state, as one array indexed from start[].
        std::vector<std::int32_t> start(states_.size() + 1, 0);
        for (const Edge& e : edges_)
            ++start[static_cast<std::size_t>(e.to) + 1];
        for (std::size_t i = 1; i < start.size(); ++i)
            start[i] += start[i - 1];
        std::vector<Edge> from(edges_.size());
        std::vector<std::int32_t> fill(start.begin(), start.end() - 1);
        for (std::size_t s = 0; s < states_.size(); ++s) {
            const Node& n = states_[s];
            for (std::int32_t i = 0; i < n.edgeCount; ++i) {
                const Edge& e = edges_[static_cast<std::size_t>(n.edges + i)];
                from[static_cast<std::size_t>(fill[e.to]++)] = {static_cast<std::int32_t>(s),
                                                                e.call};
            }
        }
        std::vector<std::int32_t> queue;
        for (std::size_t s = 0; s < states_.size(); ++s)
            if (states_[s].unsafe)
                queue.push_back(static_cast<std::int32_t>(s));
        while (!queue.empty()) {
            const std::int32_t s = queue.back();
            queue.pop_back();
            for (std::int32_t i = start[s]; i < start[s + 1]; ++i) {
                Node& p = states_[from[i].to];
                if (p.unsafe)
                    continue;
                if (from[i].call && --p.safeOutcomes > 0)
                    continue;
                p.unsafe = true;
                queue.push_back(from[i].to);
            }
        }
    }

    static constexpr int kMaxDepthsPerInstruction = 64;

    const std::uint8_t* code_;
    std::size_t size_;
    std::int32_t max_;
    std::vector<std::int32_t> first_;  // per code byte: its newest state
    std::vector<bool> returns_;        // per code byte: whether a call returns there
    std::vector<Node> states_;
    std::vector<Edge> edges_;
    bool crowded_ = false;  // an instruction reached at too many depths
};

bool VerifyCode(const std::uint8_t* code, std::size_t size, const GSCodeLimits& limits,
                std::int32_t* highestVariable, GSReturnDepths* returns) {
    std::vector<bool> starts(size, false);
    if (!CheckOperands(code, size, limits, &starts, highestVariable) ||
        !CheckTargets(code, size, starts) || limits.operandCells < 0 ||
        limits.operandCells > INT16_MAX)
        return false;
    return DepthCheck(code, size, limits.operandCells).Run(returns);
}

}  // namespace GSRuntime
