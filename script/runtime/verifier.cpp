// Bytecode verification: instruction boundaries, targets, operand ranges,
// and the operand depth and cell kinds along every path.
#include "script/runtime/verifier.h"

#include <algorithm>
#include <map>
#include <string>
#include <utility>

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

bool GSReturnDepths::PassesHandles(std::int32_t position, std::uint64_t wanted) const {
    if (!verified_)
        return true;
    const auto it =
        std::lower_bound(sites_.begin(), sites_.end(), position,
                         [](const Site& site, std::int32_t p) { return site.position < p; });
    return it != sites_.end() && it->position == position && (wanted & ~it->handles) == 0;
}

// The states: every (instruction, operand cells' kinds, frame variables'
// kinds) that some path reaches; the depth is the number of operand cells.
// A state is unsafe when its instruction would take more cells than there
// are, leave more than the operand cells hold, return with other than its
// own result, or use a cell of the wrong kind; and so is every state that
// leads to an unsafe one. A call has three outcomes, told apart at run time:
// no result, a scalar result and a handle result. An outcome arriving at a
// return position with a depth is refused by the machine when any state it
// can arrive in is unsafe; a call state is unsafe only when all its
// outcomes are refused.
class DepthCheck {
public:
    DepthCheck(const std::uint8_t* code, std::size_t size, const GSCodeLimits& limits)
        : code_(code), size_(size), max_(limits.operandCells), first_(size, -1) {
        handleVariables_.assign(static_cast<std::size_t>(std::max(limits.variables, 0)), false);
        if (limits.handleCells)
            for (std::uint16_t v : *limits.handleCells)
                if (v < handleVariables_.size())
                    handleVariables_[v] = true;
        returnsHandle_ = limits.returnsHandle;
        firstTemporary_ = limits.firstTemporary;
    }

    bool Run(GSReturnDepths* out) {
        if (size_ > 0) {
            // The work is bounded by the code's size: a fan-out of states
            // past these is no code the compiler writes.
            const std::size_t cap = 32 * size_ + 4096;
            State(0, {}, {});
            for (std::size_t s = 0; s < states_.size(); ++s) {
                if (states_.size() > cap || crowded_ || pool_.size() > 8 * cap)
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
        // Per return position, three sets of words_ words: the depths each
        // outcome may arrive with.
        for (const auto& [key, arrival] : arrivals_) {
            if (arrival.refused)
                continue;
            const auto position = static_cast<std::size_t>(key.first);
            const std::int32_t depth = key.second / 3;
            const std::int32_t outcome = key.second % 3;
            std::int32_t& at = out->index_[position];
            if (at < 0) {
                at = static_cast<std::int32_t>(out->bits_.size());
                out->bits_.resize(out->bits_.size() + 3 * static_cast<std::size_t>(out->words_), 0);
            }
            out->bits_[static_cast<std::size_t>(at + outcome * out->words_ + depth / 64)] |=
                std::uint64_t{1} << (depth % 64);
        }
        // What each call passes: the arguments proven handles on every path.
        std::map<std::int32_t, std::uint64_t> sites;
        for (const Node& n : states_) {
            const std::uint8_t* p = code_ + n.pc;
            const GSOperand operand = GetOpcodeInfo(p[0]).operand;
            if (n.unsafe || (operand != GSOperand::CallSlot && operand != GSOperand::ObjectPos))
                continue;
            const std::int32_t arguments = -LoadCodeInt16(p + 1);
            const Kind* kinds = pool_.data() + n.kinds;
            std::uint64_t handles = 0;
            for (std::int32_t a = 1; a <= arguments && a < 64; ++a) {
                const Kind k = kinds[n.depth - 1 - (arguments - a)];
                if (k == kHandle || k == kNull)
                    handles |= std::uint64_t{1} << a;
            }
            const std::int32_t next =
                n.pc + static_cast<std::int32_t>(InstructionLength(p, size_ - n.pc));
            auto [it, fresh] = sites.try_emplace(next, handles);
            if (!fresh)
                it->second &= handles;
        }
        out->sites_.clear();
        for (const auto& [position, handles] : sites)
            out->sites_.push_back({position, handles});
        return true;
    }

private:
    // Cell kinds: a handle owns a reference; unknown is a copy that owns
    // none, or a cell whose paths disagree.
    using Kind = std::uint8_t;
    static constexpr Kind kScalar = 1;
    static constexpr Kind kNull = 2;
    static constexpr Kind kHandle = 3;
    static constexpr Kind kUnknown = 4;

    // Frame variables outside the handle-cell list whose kind is not
    // scalar, sorted.
    using Frame = std::vector<std::pair<std::uint16_t, Kind>>;

    struct Node {
        std::int32_t pc;
        std::int16_t depth;
        bool unsafe = false;
        std::int32_t next = -1;  // the next state of the same instruction
        std::size_t kinds = 0;   // first operand kind in pool_
        std::int32_t frame = 0;  // index in frames_
        std::int32_t edges = 0;  // first edge
        std::int32_t edgeCount = 0;
        std::int32_t safeOutcomes = 0;       // calls: outcomes not yet refused
        std::vector<std::int32_t> arrivals;  // the arrivals it is reached by
    };
    struct Edge {
        std::int32_t to;
        std::int32_t arrival;  // -1 for a plain successor
    };
    struct Arrival {
        bool refused = false;
        std::vector<std::int32_t> callers;  // call states with this outcome
    };

    // Only temporaries carry a kind of their own: they move the message of
    // a wait to its variable. A scalar variable reads as a scalar whatever
    // was stored in it: a handle left there is never released.
    Kind FrameKind(const Frame& f, std::uint16_t v) const {
        if (v < firstTemporary_)
            return kScalar;
        for (const auto& [cell, kind] : f)
            if (cell == v)
                return kind;
        return kScalar;
    }
    void SetFrameKind(Frame* f, std::uint16_t v, Kind kind) const {
        if (v < firstTemporary_)
            return;
        for (auto it = f->begin(); it != f->end(); ++it)
            if (it->first == v) {
                if (kind == kScalar)
                    f->erase(it);
                else
                    it->second = kind;
                return;
            }
        if (kind != kScalar) {
            f->emplace_back(v, kind);
            std::sort(f->begin(), f->end());
        }
    }
    // A second cell with the same contents owns no reference.
    static Kind Copy(Kind k) { return k == kHandle ? kUnknown : k; }
    static bool IsHandle(Kind k) { return k == kHandle || k == kNull; }
    bool IsHandleVariable(std::uint16_t v) const {
        return v == 0 || (v < handleVariables_.size() && handleVariables_[v]);
    }

    // The state (pc, kinds, frame), made and queued when new.
    std::int32_t State(std::int32_t pc, const std::vector<Kind>& kinds, const Frame& frame) {
        int seen = 0;
        for (std::int32_t s = first_[pc]; s >= 0; s = states_[s].next, ++seen) {
            const Node& n = states_[s];
            if (n.depth == static_cast<std::int32_t>(kinds.size()) &&
                std::equal(kinds.begin(), kinds.end(),
                           pool_.begin() + static_cast<std::ptrdiff_t>(n.kinds)) &&
                frames_[static_cast<std::size_t>(n.frame)] == frame)
                return s;
        }
        if (seen == kMaxStatesPerInstruction)
            crowded_ = true;
        Node n{};
        n.pc = pc;
        n.depth = static_cast<std::int16_t>(kinds.size());
        n.next = first_[pc];
        n.kinds = pool_.size();
        pool_.insert(pool_.end(), kinds.begin(), kinds.end());
        n.frame = static_cast<std::int32_t>(frames_.size());
        frames_.push_back(frame);
        states_.push_back(std::move(n));
        first_[pc] = static_cast<std::int32_t>(states_.size() - 1);
        return first_[pc];
    }

    // A successor; past the code's end lies the illegal byte that ends
    // every path safely, so there is no state to follow. outcome: -1 for a
    // plain successor, else the call outcome (0 none, 1 scalar, 2 handle).
    void Follow(std::int32_t from, std::int64_t pc, const std::vector<Kind>& kinds,
                const Frame& frame, int outcome) {
        if (pc >= static_cast<std::int64_t>(size_)) {
            if (outcome >= 0)
                states_[from].safeOutcomes = 1 << 30;
            return;
        }
        const std::int32_t to = State(static_cast<std::int32_t>(pc), kinds, frame);
        std::int32_t arrival = -1;
        if (outcome >= 0) {
            const std::pair<std::int32_t, std::int32_t> key{
                static_cast<std::int32_t>(pc),
                static_cast<std::int32_t>(kinds.size()) * 3 + outcome};
            auto [it, fresh] = arrivals_.try_emplace(key);
            if (fresh) {
                it->second.id = static_cast<std::int32_t>(arrivalList_.size());
                arrivalList_.push_back(key);
                arrivalData_.emplace_back();
            }
            arrival = it->second.id;
            Arrival& a = arrivalData_[static_cast<std::size_t>(arrival)];
            a.callers.push_back(from);
            states_[to].arrivals.push_back(arrival);
            ++states_[from].safeOutcomes;
        }
        edges_.push_back({to, arrival});
        ++states_[from].edgeCount;
    }

    // Applies the instruction of state s to the kinds; false when it uses a
    // cell of the wrong kind or stores into a variable it must not.
    bool Transfer(const std::uint8_t* p, std::vector<Kind>& st, Frame* frame) const {
        const GSOpcodeInfo& info = GetOpcodeInfo(p[0]);
        const Kind top = st.empty() ? kScalar : st.back();
        switch (p[0]) {
        case OP_PushLocal: {
            const std::uint16_t v = LoadCodeUInt16(p + 1);
            if (IsHandleVariable(v)) {
                st.push_back(kUnknown);  // a copy without its own reference
                return true;
            }
            const Kind k = FrameKind(*frame, v);
            st.push_back(k);
            if (k == kHandle)
                SetFrameKind(frame, v, kUnknown);  // the reference moved out
            return true;
        }
        case OP_PushLocalRef: {
            const std::uint16_t v = LoadCodeUInt16(p + 1);
            st.push_back(kHandle);
            return IsHandleVariable(v) || IsHandle(FrameKind(*frame, v));
        }
        case OP_StoreLocal:
        case OP_StoreLocalKeep: {
            // A handle variable never holds a value without its reference.
            const std::uint16_t v = LoadCodeUInt16(p + 1);
            if (p[0] == OP_StoreLocal) {
                SetFrameKind(frame, v, top);
                st.pop_back();
            } else {
                SetFrameKind(frame, v, Copy(top));
            }
            return !IsHandleVariable(v);
        }
        case OP_StoreLocalRef:
        case OP_StoreLocalRefKeep: {
            const std::uint16_t v = LoadCodeUInt16(p + 1);
            st.pop_back();
            if (p[0] == OP_StoreLocalRefKeep)
                st.push_back(kHandle);
            return v != 0 && IsHandleVariable(v) && IsHandle(top);
        }
        case OP_Dup:
            st.push_back(Copy(top));
            return true;
        case OP_Dup2Ref: {
            const Kind below = st[st.size() - 2];
            st.push_back(kHandle);
            st.push_back(Copy(top));
            return IsHandle(below);
        }
        case OP_Swap:
            std::swap(st[st.size() - 1], st[st.size() - 2]);
            return true;
        case OP_PushConst:
            st.push_back(LoadCodeInt32(p + 1) == 0 ? kNull : kScalar);
            return true;
        case OP_ReturnValue:
        case OP_ReturnRef:
            st.pop_back();
            return !returnsHandle_ || IsHandle(top);
        case OP_Return:
        case OP_Wait:
            return true;
        default:
            break;
        }
        if (info.operand == GSOperand::CallSlot || info.operand == GSOperand::ObjectPos) {
            // The depth check made sure the object lies inside the stack.
            const auto object = static_cast<std::size_t>(static_cast<std::ptrdiff_t>(st.size()) -
                                                         1 + LoadCodeInt16(p + 1));
            const bool ok = IsHandle(st[object]);
            st.resize(object);
            return ok;
        }
        if (info.operand == GSOperand::Illegal || !info.takes)
            return true;
        bool ok = true;
        const std::size_t pops = std::char_traits<char>::length(info.takes);
        for (std::size_t i = 0; i < pops; ++i)
            if (info.takes[i] == 'h' && !IsHandle(st[st.size() - pops + i]))
                ok = false;
        st.resize(st.size() - pops);
        for (const char* c = info.leaves; *c; ++c)
            st.push_back(*c == 's' ? kScalar : *c == 'h' ? kHandle : *c == 'n' ? kNull : top);
        return ok;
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
        if (info.operand == GSOperand::CallSlot || info.operand == GSOperand::ObjectPos) {
            if (depth < 1 - LoadCodeInt16(p + 1)) {
                states_[s].unsafe = true;
                return;
            }
        }
        if (info.operand == GSOperand::WaitTable && LoadCodeInt16(p + 1) > 0 && depth + 1 > max_) {
            states_[s].unsafe = true;
            return;
        }
        std::vector<Kind> st(pool_.begin() + static_cast<std::ptrdiff_t>(states_[s].kinds),
                             pool_.begin() + static_cast<std::ptrdiff_t>(states_[s].kinds) + depth);
        Frame frame = frames_[static_cast<std::size_t>(states_[s].frame)];
        if (!Transfer(p, st, &frame)) {
            states_[s].unsafe = true;
            return;
        }
        after = static_cast<std::int32_t>(st.size());
        switch (info.operand) {
        case GSOperand::Illegal:
            return;
        case GSOperand::Target:
            Follow(s, LoadCodeInt32(p + 1), st, frame, -1);
            if (p[0] != OP_Jump)
                Follow(s, next, st, frame, -1);
            return;
        case GSOperand::SwitchTable: {
            const int n = LoadCodeUInt16(p + 1);
            for (int i = 0; i <= n; ++i)
                Follow(s, LoadCodeInt32(p + 3 + 4 * n + 4 * i), st, frame, -1);
            return;
        }
        case GSOperand::WaitTable: {
            const int n = LoadCodeInt16(p + 1);
            // Each handler starts with the message on the stack.
            st.push_back(kHandle);
            for (int i = 0; i < n; ++i)
                Follow(s, LoadCodeInt32(p + 3 + 4 * n + 4 * i), st, frame, -1);
            return;
        }
        case GSOperand::CallSlot:
        case GSOperand::ObjectPos: {
            if (p[0] == OP_StartThread) {
                Follow(s, next, st, frame, -1);
                return;
            }
            Follow(s, next, st, frame, 0);
            if (after + 1 <= max_) {
                st.push_back(kScalar);
                Follow(s, next, st, frame, 1);
                st.back() = kHandle;
                Follow(s, next, st, frame, 2);
            }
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
        Follow(s, next, st, frame, -1);
    }

    void MarkUnsafe() {
        // Plain predecessors of every state, as one array indexed from start[].
        std::vector<std::int32_t> start(states_.size() + 1, 0);
        for (const Edge& e : edges_)
            if (e.arrival < 0)
                ++start[static_cast<std::size_t>(e.to) + 1];
        for (std::size_t i = 1; i < start.size(); ++i)
            start[i] += start[i - 1];
        std::vector<std::int32_t> from(start.back());
        std::vector<std::int32_t> fill(start.begin(), start.end() - 1);
        for (std::size_t s = 0; s < states_.size(); ++s) {
            const Node& n = states_[s];
            for (std::int32_t i = 0; i < n.edgeCount; ++i) {
                const Edge& e = edges_[static_cast<std::size_t>(n.edges + i)];
                if (e.arrival < 0)
                    from[static_cast<std::size_t>(fill[e.to]++)] = static_cast<std::int32_t>(s);
            }
        }
        std::vector<std::int32_t> queue;
        for (std::size_t s = 0; s < states_.size(); ++s)
            if (states_[s].unsafe)
                queue.push_back(static_cast<std::int32_t>(s));
        auto mark = [&](std::int32_t s) {
            if (!states_[s].unsafe) {
                states_[s].unsafe = true;
                queue.push_back(s);
            }
        };
        while (!queue.empty()) {
            const std::int32_t s = queue.back();
            queue.pop_back();
            for (std::int32_t i = start[s]; i < start[s + 1]; ++i)
                mark(from[static_cast<std::size_t>(i)]);
            // The machine cannot tell this state from the others the same
            // outcome arrives in: it refuses the outcome for all callers.
            for (std::int32_t id : states_[s].arrivals) {
                Arrival& a = arrivalData_[static_cast<std::size_t>(id)];
                if (a.refused)
                    continue;
                a.refused = true;
                arrivals_[arrivalList_[static_cast<std::size_t>(id)]].refused = true;
                for (std::int32_t caller : a.callers)
                    if (--states_[caller].safeOutcomes <= 0)
                        mark(caller);
            }
        }
    }

    struct ArrivalKey {
        std::int32_t id = 0;
        bool refused = false;
    };

    static constexpr int kMaxStatesPerInstruction = 1024;

    const std::uint8_t* code_;
    std::size_t size_;
    std::int32_t max_;
    std::vector<std::int32_t> first_;  // per code byte: its newest state
    std::vector<Node> states_;
    std::vector<Edge> edges_;
    std::vector<Kind> pool_;  // the states' operand kinds
    std::vector<Frame> frames_;
    // (return position, depth * 3 + outcome) of every call outcome.
    std::map<std::pair<std::int32_t, std::int32_t>, ArrivalKey> arrivals_;
    std::vector<std::pair<std::int32_t, std::int32_t>> arrivalList_;
    std::vector<Arrival> arrivalData_;
    std::vector<bool> handleVariables_;
    bool returnsHandle_ = false;
    std::int32_t firstTemporary_ = 0;
    bool crowded_ = false;  // an instruction reached in too many states
};

bool VerifyCode(const std::uint8_t* code, std::size_t size, const GSCodeLimits& limits,
                std::int32_t* highestVariable, GSReturnDepths* returns) {
    std::vector<bool> starts(size, false);
    if (!CheckOperands(code, size, limits, &starts, highestVariable) ||
        !CheckTargets(code, size, starts) || limits.operandCells < 0 ||
        limits.operandCells > INT16_MAX)
        return false;
    return DepthCheck(code, size, limits).Run(returns);
}

}  // namespace GSRuntime
