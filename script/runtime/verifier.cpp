// Bytecode verification: instruction boundaries, targets, operand ranges,
// and the operand depth and cell kinds along every path.
#include "script/runtime/verifier.h"

#include <algorithm>
#include <bit>
#include <cassert>
#include <cstdio>
#include <functional>
#include <iterator>
#include <queue>
#include <string>
#include <tuple>
#include <utility>

#include "platform/byte_order.h"
#include "script/runtime/opcodes.h"

namespace GSRuntime {

namespace {

// The instruction table and operand loads, inline: every walk below decodes
// each instruction it passes.
struct Ops {
    GSOpcodeInfo info[256];
    // Per opcode: the cells its kinds take, and which of them (bit i, the
    // i-th from the bottom) are used as handles.
    std::uint8_t takes[256];
    std::uint32_t handleTakes[256];
    Ops() {
        for (int op = 0; op < 256; ++op) {
            info[op] = GetOpcodeInfo(static_cast<std::uint8_t>(op));
            takes[op] = 0;
            handleTakes[op] = 0;
            for (const char* c = info[op].takes; c && *c; ++c, ++takes[op])
                if (*c == 'h')
                    handleTakes[op] |= 1u << takes[op];
        }
    }
};
const Ops kOps;
inline const GSOpcodeInfo& Info(std::uint8_t op) { return kOps.info[op]; }
inline std::int32_t I32(const std::uint8_t* p) {
    return CodeInt32(static_cast<std::int32_t>(platform::LoadLE32(p)));
}
inline std::int16_t I16(const std::uint8_t* p) {
    return CodeInt16(static_cast<std::int16_t>(platform::LoadLE16(p)));
}
inline std::uint16_t U16(const std::uint8_t* p) { return platform::LoadLE16(p); }
// As InstructionLength.
inline std::size_t Length(const std::uint8_t* code, std::size_t size) {
    if (size == 0)
        return 0;
    const GSOpcodeInfo& info = Info(code[0]);
    std::size_t length = info.length;
    if (length > size)
        return 0;
    if (info.operand == GSOperand::WaitTable) {
        const std::int16_t n = I16(code + 1);
        if (n > 0)
            length += 8 * static_cast<std::size_t>(n);
    } else if (info.operand == GSOperand::SwitchTable) {
        length += 8 * static_cast<std::size_t>(U16(code + 1));
    }
    return length <= size ? length : 0;
}

// One pass over the code: instruction starts, the operands that need no
// other instruction, and the join marks (the places where paths can meet
// or a call returns to: the entry, the targets, the instruction after a
// conditional jump and after a call). Targets can point forwards, so they
// are listed, with their instruction, and checked once every start is
// known, after every other rule.
std::string At(const char* rule, std::size_t at) {
    char text[96];
    std::snprintf(text, sizeof text, "%s at offset 0x%zx", rule, at);
    return text;
}

inline void Mark(std::vector<std::uint64_t>* bits, std::size_t at) {
    (*bits)[at / 64] |= std::uint64_t{1} << (at % 64);
}

bool CheckCode(const std::uint8_t* code, std::size_t size, const GSCodeLimits& limits,
               std::vector<std::uint64_t>* starts, std::vector<std::uint64_t>* joins,
               std::vector<std::pair<std::int32_t, std::int32_t>>* targets,
               std::int32_t* highestVariable, std::string* refusal) {
    std::int32_t highest = -1;
    targets->clear();
    if (size > 0)
        Mark(joins, 0);
    for (std::size_t at = 0; at < size;) {
        const std::size_t length = Length(code + at, size - at);
        auto refuse = [&](const char* rule) {
            *refusal = At(rule, at);
            return false;
        };
        if (length == 0)
            return refuse("instruction cut off by the end of the code");
        Mark(starts, at);
        const std::uint8_t* p = code + at;
        const std::size_t next = at + length;
        const auto here = static_cast<std::int32_t>(at);
        switch (Info(p[0]).operand) {
        case GSOperand::Variable: {
            const std::int32_t v = U16(p + 1);
            if (v >= limits.variables)
                return refuse("variable outside the frame");
            if (v > highest)
                highest = v;
            break;
        }
        case GSOperand::String:
            if (U16(p + 1) >= limits.strings)
                return refuse("string outside the string table");
            break;
        case GSOperand::ClassRef:
            if (U16(p + 1) >= limits.classRefs)
                return refuse("class reference outside its table");
            break;
        case GSOperand::CallSlot:
        case GSOperand::ObjectPos:
            // The object lies at or below the top, never above it.
            if (I16(p + 1) > 0)
                return refuse("call object above the stack top");
            if (next < size)
                Mark(joins, next);
            break;
        case GSOperand::WaitTable: {
            const std::int16_t n = I16(p + 1);
            if (n < 0)
                return refuse("negative wait clause count");
            for (int i = 0; i < 2 * n; ++i)
                if (U16(p + 3 + 2 * i) >= limits.strings)
                    return refuse("string outside the string table");
            for (int i = 0; i < n; ++i)
                targets->emplace_back(I32(p + 3 + 4 * n + 4 * i), here);
            break;
        }
        case GSOperand::Target:
            targets->emplace_back(I32(p + 1), here);
            if (p[0] != OP_Jump && next < size)
                Mark(joins, next);
            break;
        case GSOperand::SwitchTable: {
            const int n = U16(p + 1);
            // n case values, n targets, then the default target.
            for (int i = 0; i <= n; ++i)
                targets->emplace_back(I32(p + 3 + 4 * n + 4 * i), here);
            break;
        }
        default:
            break;
        }
        at = next;
    }
    for (const auto& [to, at] : *targets) {
        if (to < 0 || static_cast<std::size_t>(to) >= size ||
            ((*starts)[static_cast<std::size_t>(to) / 64] >> (to % 64) & 1) == 0) {
            *refusal = At("jump target not at an instruction", static_cast<std::size_t>(at));
            return false;
        }
        Mark(joins, static_cast<std::size_t>(to));
    }
    *highestVariable = highest;
    return true;
}

}  // namespace

bool GSReturnDepths::PassesHandles(std::int32_t position, std::uint64_t wanted,
                                   std::uint64_t results) const {
    if (!verified_)
        return true;
    const std::int32_t at = Entry(position);
    if (at < 0)
        return false;
    const Site& site = sites_[static_cast<std::size_t>(at)];
    return (site.handles & 1) != 0 &&
           (wanted & ~((site.handles & ~std::uint64_t{1}) | (site.results & results))) == 0;
}

// The states: one per (instruction, operand depth, what each cell may be
// used as) that some path reaches, with the kinds of its operand cells and
// temporaries merged over every path. They are kept only where paths meet
// or the machine tells them apart: the entry, the jump, switch and wait
// targets, the instruction after a conditional jump and after a call. Each
// kept state is a node: the straight code from it up to the next such
// place runs on one working state. A node is unsafe when one of its
// instructions would take more cells than there are, leave more than the
// operand cells hold, return with other than its own result, or use a cell
// of the wrong kind; and so is every node that leads to an unsafe one. A
// call's outcomes (no result, a result) lead to the states at its return
// position and the two depths; an outcome arriving at an unsafe state is
// refused by the machine, and a call is unsafe only when all its outcomes
// are refused.
// A rule an instruction breaks: its text is made only for the refusal.
struct Why {
    const char* head = nullptr;
    std::int32_t number = -1;  // follows head when not negative
    const char* tail = "";
    const char* name = "";

    explicit operator bool() const { return head != nullptr; }
    std::string Text() const {
        std::string text = head;
        if (number >= 0)
            text += std::to_string(number);
        return text + tail + name;
    }
};

class DepthCheck {
public:
    bool Verify(const std::uint8_t* code, std::size_t size, const GSCodeLimits& limits,
                std::int32_t* highestVariable, GSReturnDepths* out, std::string* refusal) {
        classCalls_.clear();
        if (limits.operandCells < 0 || limits.operandCells > INT16_MAX) {
            *refusal = "operand cells out of range at offset 0x0";
            return false;
        }
        starts_.assign(size / 64 + 1, 0);
        joins_.assign(size / 64 + 1, 0);
        if (!CheckCode(code, size, limits, &starts_, &joins_, &targets_, highestVariable, refusal))
            return false;
        Reset(code, size, limits);
        return Run(out, refusal);
    }
    const std::vector<GSClassCall>& ClassCalls() const { return classCalls_; }

private:
    // Cell kinds: a handle owns a reference; unknown is a copy that owns
    // none, or a cell whose paths disagree. From kResult on, the result of
    // the call returning to position (kind - kResult) / 2, owning its
    // reference when it is a handle; odd when it moved from the cell the
    // return wrote. kMe and the kinds from kClass down are handles whose
    // class is known: `me`, and the view of class reference kClass - kind.
    // They are handles in every use, and a merge with any other kind
    // forgets the class, so paths never split over it.
    using Kind = std::int32_t;
    static constexpr Kind kScalar = 1;
    static constexpr Kind kNull = 2;
    static constexpr Kind kHandle = 3;
    static constexpr Kind kUnknown = 4;
    static constexpr Kind kMe = 5;
    static constexpr Kind kResult = 8;
    static constexpr Kind kClass = -1;

    // Frame variables outside the handle-cell list whose kind is not
    // scalar, sorted.
    using Frame = std::vector<std::pair<std::uint16_t, Kind>>;

    // The working state's operand kinds, in room made once per code for
    // the most cells the checks let an instruction reach: an instruction's
    // depth rules are checked before its kinds move, so a push needs no
    // test of its own.
    class Cells {
    public:
        void Room(std::size_t n) {
            if (room_.size() < n)
                room_.resize(n);
            cells_ = room_.data();
            size_ = 0;
        }
        std::size_t size() const { return size_; }
        bool empty() const { return size_ == 0; }
        const Kind* data() const { return cells_; }
        Kind& operator[](std::size_t i) { return cells_[i]; }
        Kind operator[](std::size_t i) const { return cells_[i]; }
        Kind& back() {
            assert(size_ > 0);
            return cells_[size_ - 1];
        }
        void push_back(Kind k) {
            assert(size_ < room_.size());
            cells_[size_++] = k;
        }
        void pop_back() {
            assert(size_ > 0);
            --size_;
        }
        void resize(std::size_t n) {
            assert(n <= size_);
            size_ = n;
        }
        void clear() { size_ = 0; }
        void Assign(const Kind* first, std::size_t n) {
            assert(n <= room_.size());
            for (std::size_t i = 0; i < n; ++i)
                cells_[i] = first[i];
            size_ = n;
        }

    private:
        std::vector<Kind> room_;
        Kind* cells_ = nullptr;
        std::size_t size_ = 0;
    };

    // A node in three records: what finding a state reads, the kinds it
    // holds, and what its visits leave.
    struct Link {
        std::int32_t next = -1;  // the next node of the same instruction
        std::int32_t depth;
        std::int32_t depthFirst = -1;  // the first node at its pc with its depth
        std::int32_t join;             // the number of its instruction's join
    };
    struct Held {
        std::uint32_t kinds = 0;  // first operand kind in pool_
        std::int32_t frame = -1;  // its frame kinds in frames_, or none
        bool queued = false;
    };
    struct Node {
        std::int32_t pc;
        // From its last visit: the rule one of its instructions breaks, in
        // whys_, or -1.
        std::int32_t why = -1;
        std::int32_t steps = 0;  // its instructions, the last one included
        std::int32_t edges = 0;  // first edge
        std::int32_t edgeCount = 0;
        std::int32_t safeOutcomes = 0;  // calls: outcomes not yet refused
        // The results it uses as handles, in required_.
        std::int32_t required = 0;
        std::int32_t requiredEnd = 0;
        std::int32_t call = -1;  // the call at its end, in calls_, or none
    };
    // A rule broken: the instruction and how many come before it, and
    // the node whose visit found it.
    struct Broken {
        Why why;
        std::int32_t at;
        std::int32_t steps;
        std::int32_t node;
    };
    // A call: the position it returns to, the argument cells proven
    // handles and those holding a call's result in place; the call's own
    // position and its object's kind.
    struct Call {
        std::int32_t next;
        std::uint64_t handles;
        std::uint64_t results;
        std::int32_t pc;
        Kind object;
    };
    struct Edge {
        std::int32_t from;
        std::int32_t to;
        // A call's outcome: its (position, depth, outcome), numbered
        // 2 * n + result where n is the first node at the position with
        // that depth; kUnreached once its caller is found unreached. A
        // plain successor: kPlain.
        std::int32_t group;
    };
    static constexpr std::int32_t kPlain = -1;
    static constexpr std::int32_t kUnreached = -2;

    // The straight code from a join, summed up for the depth pass: the
    // depths it may start with, and the changes before and after its last
    // instruction. A return at its end takes one depth only.
    // Depths never pass the operand cells' count, so its bounds are kept
    // as 32 bits, clamped; the changes count only where they are in range.
    struct Segment {
        std::int32_t count = 0;  // its instructions; 0 until summed up
        std::int32_t last = 0;
        std::int32_t need = 0;
        std::int32_t limit = 0;
        std::int32_t exact = 0;
        std::int32_t rise = 0;
        std::int32_t net = 0;
        bool returns = false;
    };
    static std::int32_t Clamp(std::int64_t v) {
        return static_cast<std::int32_t>(std::clamp<std::int64_t>(v, INT32_MIN, INT32_MAX));
    }

    void Reset(const std::uint8_t* code, std::size_t size, const GSCodeLimits& limits) {
        code_ = code;
        size_ = size;
        max_ = limits.operandCells;
        // The most cells: the operand cells, and the few an instruction
        // moves above its result on the way.
        st_.Room(static_cast<std::size_t>(max_) + 8);
        handleVariables_.assign(static_cast<std::size_t>(std::max(limits.variables, 0)), false);
        if (limits.handleCells)
            for (std::uint16_t v : *limits.handleCells)
                if (v < handleVariables_.size())
                    handleVariables_[v] = true;
        returnsHandle_ = limits.returnsHandle;
        firstTemporary_ = limits.firstTemporary;
        // The work is bounded by the code's size: past these there is no
        // code the compiler writes.
        cap_ = 32 * size_ + 4096;
        workCap_ = 256 * size_ + (std::size_t{1} << 20);
        work_ = 0;
        capped_ = false;
        capText_.clear();
        // The joins, numbered in code order.
        joinRanks_.resize(joins_.size());
        joinPc_.clear();
        for (std::size_t w = 0; w < joins_.size(); ++w) {
            joinRanks_[w] = static_cast<std::uint32_t>(joinPc_.size());
            for (std::uint64_t bits = joins_[w]; bits != 0; bits &= bits - 1)
                joinPc_.push_back(static_cast<std::int32_t>(64 * w) + std::countr_zero(bits));
        }
        const std::size_t joins = joinPc_.size();
        lastPc_ = -1;
        first_.assign(joins, -1);
        resultAt_.assign(joins + 1, 0);
        queued_.assign(joins / 64 + 1, 0);
        segments_.assign(joins, Segment{});
        lowest_ = 0;
        // About one node per three code bytes: made room for once.
        nodes_.reserve(size_ / 2 + 16);
        links_.reserve(size_ / 2 + 16);
        held_.reserve(size_ / 2 + 16);
        edges_.reserve(size_ / 2 + 16);
        pool_.reserve(size_ + 64);
        nodes_.clear();
        links_.clear();
        held_.clear();
        into_.clear();
        intoNext_.clear();
        edges_.clear();
        staleEdges_ = 0;
        whys_.clear();
        calls_.clear();
        pool_.clear();
        frameCount_ = 0;
        required_.clear();
        grouped_.clear();
        setData_.clear();
        setStart_.assign(1, 0);
        // Room for the unions long code makes, about one per eight bytes,
        // without growing on the way.
        setTable_.assign(std::bit_ceil(std::max<std::size_t>(1024, size_ / 8)), -1);
        unions_ = 0;
        pairs_.clear();
        pairEdges_.clear();
        pairFirst_.assign(joins, -1);
        pruned_ = false;
    }

    bool Run(GSReturnDepths* out, std::string* refusal) {
        if (size_ > 0) {
            if (!DepthPass()) {
                *refusal = capText_;
                return false;
            }
            st_.clear();
            frame_.clear();
            Merge(0, st_, frame_);
            for (std::int32_t j = NextQueued(); j >= 0 && !capped_; j = NextQueued())
                for (std::int32_t s = first_[j]; s >= 0 && !capped_; s = links_[s].next)
                    if (held_[s].queued) {
                        held_[s].queued = false;
                        Visit(s);
                    }
            if (capped_) {
                *refusal = capText_;
                return false;
            }
            if (!Settle()) {
                *refusal = Witness();
                return false;
            }
        }
        Fill(out);
        return true;
    }

    // The few cells of a state, copied without a library call.
    static void Append(std::vector<std::int32_t>* to, const std::int32_t* first,
                       const std::int32_t* last) {
        for (; first != last; ++first)
            to->push_back(*first);
    }
    static bool IsResult(Kind k) { return k >= kResult; }
    static bool OfClass(Kind k) { return k == kMe || k <= kClass; }
    // A handle with its own reference, of a known class or not.
    static bool IsHandle(Kind k) { return k == kHandle || OfClass(k); }
    static std::int32_t SetOf(Kind k) { return (k - kResult) / 2; }
    static Kind Moved(Kind k) { return IsResult(k) ? k | 1 : k; }
    // The result of the calls returning to the positions of a set, whose
    // sets are kept once each in one arena and found by their hash.
    static std::uint64_t HashOf(const std::int32_t* first, const std::int32_t* last) {
        std::uint64_t h = 0x9e3779b97f4a7c15u;
        for (; first != last; ++first)
            h = (h ^ static_cast<std::uint32_t>(*first)) * 0x100000001b3u;
        return h ^ (h >> 29);
    }
    std::size_t SetCount() const { return setStart_.size() - 1; }
    const std::int32_t* SetBegin(std::int32_t set) const {
        return setData_.data() + setStart_[static_cast<std::size_t>(set)];
    }
    const std::int32_t* SetEnd(std::int32_t set) const {
        return setData_.data() + setStart_[static_cast<std::size_t>(set) + 1];
    }
    // Only unions are looked up, never a single position: the table holds
    // those with two positions or more.
    Kind ResultOf(const std::int32_t* first, const std::int32_t* last) {
        if (2 * (unions_ + 1) > setTable_.size()) {
            // Made again from the sets, in the memory kept from the last code.
            std::vector<std::int32_t>& table = setTable_;
            table.assign(2 * table.size(), -1);
            for (std::size_t set = 0; set < SetCount(); ++set) {
                const auto id = static_cast<std::int32_t>(set);
                if (SetEnd(id) - SetBegin(id) < 2)
                    continue;
                std::size_t at = HashOf(SetBegin(id), SetEnd(id)) & (table.size() - 1);
                while (table[at] >= 0)
                    at = (at + 1) & (table.size() - 1);
                table[at] = id;
            }
        }
        const auto n = static_cast<std::size_t>(last - first);
        std::size_t at = HashOf(first, last) & (setTable_.size() - 1);
        for (; setTable_[at] >= 0; at = (at + 1) & (setTable_.size() - 1)) {
            const std::int32_t id = setTable_[at];
            if (static_cast<std::size_t>(SetEnd(id) - SetBegin(id)) == n &&
                std::equal(first, last, SetBegin(id)))
                return kResult + 2 * id;
        }
        if (SetCount() >= cap_) {
            Cap("too many call results for the verifier", 0);
            return kUnknown;
        }
        const auto id = static_cast<std::int32_t>(SetCount());
        Append(&setData_, first, last);
        setStart_.push_back(static_cast<std::uint32_t>(setData_.size()));
        setTable_[at] = id;
        ++unions_;
        return kResult + 2 * id;
    }
    // The result of the one call returning to position.
    // No union of sets gives a single position, so its set needs no lookup.
    Kind ResultAt(std::int32_t position) {
        Kind& known = resultAt_[JoinOf(position)];
        if (known == 0) {
            if (SetCount() >= cap_) {
                Cap("too many call results for the verifier", 0);
                return kUnknown;
            }
            known = kResult + 2 * static_cast<std::int32_t>(SetCount());
            setData_.push_back(position);
            setStart_.push_back(static_cast<std::uint32_t>(setData_.size()));
        }
        return known;
    }
    Kind Join(Kind a, Kind b) {
        if (a == b)
            return a;
        if (OfClass(a))
            a = kHandle;
        if (OfClass(b))
            b = kHandle;
        if (a == b)
            return a;
        if (IsResult(a) && IsResult(b)) {
            const Kind moved = (a | b) & 1;
            if (SetOf(a) == SetOf(b))
                return a | moved;
            // Mostly one set holds the other: their union is that set.
            const Kind x = std::min(a, b) & ~1;
            const Kind y = std::max(a, b) & ~1;
            if (Holds(y, x))
                return y | moved;
            if (Holds(x, y))
                return x | moved;
            both_.clear();
            std::set_union(SetBegin(SetOf(x)), SetEnd(SetOf(x)), SetBegin(SetOf(y)),
                           SetEnd(SetOf(y)), std::back_inserter(both_));
            const Kind joined = ResultOf(both_.data(), both_.data() + both_.size());
            return IsResult(joined) ? joined | moved : joined;
        }
        if (a > b)
            std::swap(a, b);
        if (a == kScalar && b == kNull)
            return kScalar;
        if (a == kNull && b == kHandle)
            return kHandle;
        return kUnknown;
    }
    // Whether result set a holds every position of b.
    bool Holds(Kind a, Kind b) const {
        const std::int32_t* i = SetBegin(SetOf(a));
        const std::int32_t* const iEnd = SetEnd(SetOf(a));
        const std::int32_t* j = SetBegin(SetOf(b));
        const std::int32_t* const jEnd = SetEnd(SetOf(b));
        if (jEnd - j > iEnd - i)
            return false;
        for (; j != jEnd; ++i) {
            if (i == iEnd || *i > *j)
                return false;
            if (*i == *j)
                ++j;
        }
        return true;
    }
    // A second cell with the same contents owns no reference.
    static Kind Copy(Kind k) { return IsHandle(k) || IsResult(k) ? kUnknown : k; }
    // Whether a cell may be used or released as a handle; a call's result
    // may, when its call gives no scalar.
    static bool UseHandle(Kind k, std::vector<std::int32_t>* required) {
        if (IsResult(k)) {
            if (required)
                required->push_back(SetOf(k));
            return true;
        }
        return IsHandle(k) || k == kNull;
    }
    bool IsHandleVariable(std::uint16_t v) const {
        return v == 0 || (v < handleVariables_.size() && handleVariables_[v]);
    }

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
    Frame JoinFrames(const Frame& a, const Frame& b) {
        Frame out;
        std::size_t i = 0;
        std::size_t j = 0;
        while (i < a.size() || j < b.size()) {
            std::uint16_t v;
            Kind k;
            if (j == b.size() || (i < a.size() && a[i].first < b[j].first)) {
                v = a[i].first;
                k = Join(a[i++].second, kScalar);
            } else if (i == a.size() || b[j].first < a[i].first) {
                v = b[j].first;
                k = Join(b[j++].second, kScalar);
            } else {
                v = a[i].first;
                k = Join(a[i++].second, b[j++].second);
            }
            if (k != kScalar)
                out.emplace_back(v, k);
        }
        return out;
    }

    void Break(std::int32_t s, const Why& why, std::int32_t pc, std::int32_t steps) {
        Node& n = nodes_[static_cast<std::size_t>(s)];
        n.why = static_cast<std::int32_t>(whys_.size());
        whys_.push_back({why, pc, steps, s});
    }

    void Cap(const char* what, std::int32_t pc) {
        capped_ = true;
        capText_ = std::string(what) + " at offset " + Hex(pc);
    }
    static std::string Hex(std::int64_t v) {
        char text[24];
        std::snprintf(text, sizeof text, "0x%llx", static_cast<unsigned long long>(v));
        return text;
    }

    // What a cell may be used as, which paths must agree on to share a
    // state: a scalar only, a handle, or the result of one call.
    static Kind Use(Kind k) {
        return k == kScalar || k == kUnknown ? kScalar
               : k == kNull || OfClass(k)    ? kHandle
                                             : std::min(k, kResult);
    }
    const Frame& FrameOf(const Held& n) const {
        return n.frame < 0 ? noFrame_ : frames_[static_cast<std::size_t>(n.frame)];
    }
    // Whether the kinds of a state of the same depth have the same uses.
    bool SameUse(const Held& n, const Kind* kinds, std::size_t depth, const Frame& frame) const {
        const Kind* mine = pool_.data() + n.kinds;
        for (std::size_t i = 0; i < depth; ++i)
            if (Use(mine[i]) != Use(kinds[i]))
                return false;
        auto other = frame.begin();
        for (const auto& [cell, kind] : FrameOf(n)) {
            if (Use(kind) == kScalar)
                continue;
            while (other != frame.end() && Use(other->second) == kScalar)
                ++other;
            if (other == frame.end() || other->first != cell || Use(other->second) != Use(kind))
                return false;
            ++other;
        }
        while (other != frame.end() && Use(other->second) == kScalar)
            ++other;
        return other == frame.end();
    }
    // Merges the kinds into the state at pc with the same uses, made when
    // new, and queues it when it changed; the state, or -1 past the caps.
    std::int32_t Merge(std::int32_t pc, const Cells& kinds, const Frame& frame) {
        const auto depth = static_cast<std::int32_t>(kinds.size());
        const std::size_t j = JoinOf(pc);
        // The state with the same uses, the states there and the first
        // with the same depth.
        std::int32_t s = -1;
        int seen = 0;
        std::int32_t depthFirst = static_cast<std::int32_t>(nodes_.size());
        for (std::int32_t t = first_[j]; t >= 0; t = links_[t].next) {
            const Link& other = links_[t];
            if (other.depth != depth) {
                ++seen;
                continue;
            }
            if (SameUse(held_[t], kinds.data(), kinds.size(), frame)) {
                s = t;
                break;
            }
            ++seen;
            depthFirst = other.depthFirst;
        }
        if (s < 0) {
            if (seen >= kMaxStatesPerInstruction || nodes_.size() >= cap_ ||
                pool_.size() + kinds.size() > std::min<std::size_t>(8 * cap_, UINT32_MAX)) {
                Cap("too many paths for the verifier", pc);
                return -1;
            }
            links_.push_back({first_[j], depth, depthFirst, static_cast<std::int32_t>(j)});
            Held n{};
            n.kinds = static_cast<std::uint32_t>(pool_.size());
            Append(&pool_, kinds.data(), kinds.data() + kinds.size());
            if (!frame.empty())
                n.frame = NewFrame(frame);
            held_.push_back(n);
            nodes_.push_back({pc});
            into_.push_back(-1);
            s = static_cast<std::int32_t>(nodes_.size() - 1);
            first_[j] = s;
        } else {
            bool changed = false;
            Held& n = held_[s];
            Kind* mine = pool_.data() + n.kinds;
            for (std::size_t i = 0; i < kinds.size(); ++i) {
                if (mine[i] == kinds[i])
                    continue;
                const Kind k = Join(mine[i], kinds[i]);
                if (k != mine[i]) {
                    mine[i] = k;
                    changed = true;
                }
            }
            if (frame != FrameOf(n)) {
                Frame joined = JoinFrames(FrameOf(n), frame);
                if (joined != FrameOf(n)) {
                    if (n.frame < 0)
                        n.frame = NewFrame(joined);
                    else
                        frames_[static_cast<std::size_t>(n.frame)] = std::move(joined);
                    changed = true;
                }
            }
            if (!changed)
                return s;
        }
        if (!held_[s].queued) {
            held_[s].queued = true;
            queued_[j / 64] |= std::uint64_t{1} << (j % 64);
            lowest_ = std::min(lowest_, j / 64);
        }
        return s;
    }
    // The lowest join with queued nodes, taken off the queue, or -1.
    std::int32_t NextQueued() {
        for (; lowest_ < queued_.size(); ++lowest_) {
            std::uint64_t& word = queued_[lowest_];
            if (word != 0) {
                const int bit = std::countr_zero(word);
                word &= word - 1;
                return static_cast<std::int32_t>(lowest_ * 64 + static_cast<std::size_t>(bit));
            }
        }
        return -1;
    }
    // The frames live on from one code to the next, their memory kept.
    std::int32_t NewFrame(const Frame& frame) {
        if (frameCount_ == frames_.size())
            frames_.emplace_back();
        frames_[frameCount_] = frame;
        return static_cast<std::int32_t>(frameCount_++);
    }

    // Lists edge i among those into its node.
    void Into(std::int32_t i) {
        std::int32_t& first =
            into_[static_cast<std::size_t>(edges_[static_cast<std::size_t>(i)].to)];
        intoNext_[static_cast<std::size_t>(i)] = first;
        first = i;
    }
    // A successor, merged and recorded as an edge of the node. Past the
    // code's end lies the illegal byte that ends every path safely, so
    // there is no state to follow.
    void Follow(std::int32_t from, std::int64_t pc, const Cells& kinds, const Frame& frame,
                bool outcome, bool result) {
        if (pc >= static_cast<std::int64_t>(size_)) {
            if (outcome)
                nodes_[from].safeOutcomes = 1 << 30;
            return;
        }
        const std::int32_t to = Merge(static_cast<std::int32_t>(pc), kinds, frame);
        if (to < 0)
            return;
        edges_.push_back({from, to, outcome ? 2 * links_[to].depthFirst + result : kPlain});
        intoNext_.push_back(-1);
        Into(static_cast<std::int32_t>(edges_.size() - 1));
        ++nodes_[from].edgeCount;
        if (outcome)
            ++nodes_[from].safeOutcomes;
    }

    // Applies the instruction to the kinds; false with the rule it breaks
    // in why.
    static bool Refuse(Why* why, const Why& broken) {
        *why = broken;
        return false;
    }
    bool Transfer(const std::uint8_t* p, Cells& st, Frame* frame,
                  std::vector<std::int32_t>* required, Why* why) const {
        const GSOpcodeInfo& info = Info(p[0]);
        const Kind top = st.empty() ? kScalar : st.back();
        switch (p[0]) {
        case OP_PushLocal: {
            const std::uint16_t v = U16(p + 1);
            if (IsHandleVariable(v)) {
                st.push_back(kUnknown);  // a copy without its own reference
                return true;
            }
            const Kind k = FrameKind(*frame, v);
            st.push_back(Moved(k));
            if (IsHandle(k) || IsResult(k))
                SetFrameKind(frame, v, kUnknown);  // the reference moved out
            return true;
        }
        case OP_PushLocalRef: {
            const std::uint16_t v = U16(p + 1);
            st.push_back(v == 0 ? kMe : kHandle);
            if (IsHandleVariable(v) || UseHandle(FrameKind(*frame, v), required))
                return true;
            return Refuse(why, {"reference load of plain variable ", v});
        }
        case OP_StoreLocal:
        case OP_StoreLocalKeep: {
            // A handle variable never holds a value without its reference.
            const std::uint16_t v = U16(p + 1);
            if (p[0] == OP_StoreLocal) {
                SetFrameKind(frame, v, Moved(top));
                st.pop_back();
            } else {
                SetFrameKind(frame, v, Copy(top));
            }
            if (IsHandleVariable(v))
                return Refuse(why, {"plain store into handle variable ", v});
            return true;
        }
        case OP_StoreLocalRef:
        case OP_StoreLocalRefKeep: {
            const std::uint16_t v = U16(p + 1);
            st.pop_back();
            if (p[0] == OP_StoreLocalRefKeep)
                st.push_back(kHandle);
            if (v == 0)
                return Refuse(why, {"store into me"});
            if (!IsHandleVariable(v))
                return Refuse(why, {"reference store into plain variable ", v});
            if (!UseHandle(top, required))
                return Refuse(why, {"handle expected at operand ", 1, " of ", info.name});
            return true;
        }
        case OP_Dup:
            st.push_back(Copy(top));
            return true;
        case OP_Dup2Ref: {
            const Kind below = st[st.size() - 2];
            st.push_back(kHandle);
            st.push_back(Copy(top));
            if (!UseHandle(below, required))
                return Refuse(why, {"handle expected at operand ", 1, " of ", info.name});
            return true;
        }
        case OP_Swap:
            st.back() = Moved(st[st.size() - 2]);
            st[st.size() - 2] = Moved(top);
            return true;
        case OP_PushConst:
            st.push_back(I32(p + 1) == 0 ? kNull : kScalar);
            return true;
        case OP_ReturnValue:
        case OP_ReturnRef:
            st.pop_back();
            if (returnsHandle_ && !UseHandle(top, required))
                return Refuse(why, {"handle expected as the result"});
            return true;
        case OP_Return:
        case OP_Wait:
            return true;
        default:
            break;
        }
        if (info.operand == GSOperand::CallSlot || info.operand == GSOperand::ObjectPos) {
            // The depth check made sure the object lies inside the stack.
            const auto object =
                static_cast<std::size_t>(static_cast<std::ptrdiff_t>(st.size()) - 1 + I16(p + 1));
            const Kind k = st[object];
            const bool ok = UseHandle(k, required);
            st.resize(object);
            if (!ok)
                return Refuse(why, {"handle expected at the object of call"});
            // The base's function runs on `me` moved to the base's part:
            // from any other handle the move lands on no view.
            if (p[0] == OP_CallInherited && k != kMe)
                return Refuse(why, {"inherited call on another object than me"});
            return true;
        }
        if (info.operand == GSOperand::Illegal || !info.takes)
            return true;
        bool ok = true;
        const std::size_t taken = st.size();
        const std::size_t pops = kOps.takes[p[0]];
        for (std::uint32_t h = kOps.handleTakes[p[0]]; h != 0; h &= h - 1) {
            const auto i = static_cast<std::size_t>(std::countr_zero(h));
            if (!UseHandle(st[st.size() - pops + i], required) && ok)
                ok = Refuse(why, {"handle expected at operand ", static_cast<std::int32_t>(i + 1),
                                  " of ", info.name});
        }
        st.resize(st.size() - pops);
        for (const char* c = info.leaves; *c; ++c) {
            if (*c == 'k') {
                // The top cell kept: in place when it stays where it was.
                st.push_back(st.size() + 1 == taken ? top : Moved(top));
                continue;
            }
            st.push_back(*c == 's' ? kScalar : *c == 'h' ? kHandle : kNull);
        }
        // What these leave is a view of the class they name (or null).
        if (p[0] == OP_NewObject || p[0] == OP_PushStatic || p[0] == OP_Cast)
            st.back() = kClass - U16(p + 1);
        return ok;
    }

    // The operand depth alone, along every path: (instruction, depth)
    // pairs, which the machine tells apart on a return, kept where states
    // are. A pair is bad when an instruction up to the next kept one takes
    // or leaves cells it cannot, when it leads to a bad pair, or when it
    // ends in a call all of whose outcomes lead to one. A call's outcome
    // that arrives in a bad pair is never followed: most readings of the
    // code that no call meant end so, and they are cut where they begin.
    // A call whose code can go on without a result is followed without
    // one only: compiled code goes on so after a void call and never after
    // one with a result, which takes the result at once. Followed with a
    // result as well, every void call would start a reading one cell
    // higher that a later call without its result brings back into step,
    // and the machine, which tells readings apart by position and depth
    // only, would hold the true reading to what the other one passes and
    // uses; their depths would also make the work grow with the void
    // calls. So the outcome with a result is followed only once the one
    // without is found bad: the two passes below find both as they go.
    // False when the pairs pass the cap.
    bool DepthPass() {
        if (max_ < 64 && DepthSets())
            return true;
        std::vector<Pair>& pairs = pairs_;
        std::vector<std::int32_t>& first = pairFirst_;
        // Per pair, the edges into it, each with the next edge into the
        // same pair: only those whose pair was not yet bad when made.
        std::vector<PairEdge>& edges = pairEdges_;
        std::size_t steps = 0;
        auto pair = [&](std::int64_t pc, std::int32_t depth) -> std::int32_t {
            if (pc >= static_cast<std::int64_t>(size_))
                return -1;
            const std::size_t j = JoinOf(pc);
            for (std::int32_t i = first[j]; i >= 0; i = pairs[i].next)
                if (pairs[i].depth == depth)
                    return i;
            if (pairs.size() >= cap_)
                return -2;
            pairs.push_back({static_cast<std::int32_t>(j), depth, first[j], -1});
            first[j] = static_cast<std::int32_t>(pairs.size() - 1);
            return first[j];
        };
        // Links pair i to the pair of (to, d): -2 past the cap, 1 when that
        // pair is known bad, else 0.
        auto link = [&](std::int32_t i, std::int64_t to, std::int32_t d, EdgeKind kind) {
            const std::int32_t j = pair(to, d);
            if (j == -2)
                return -2;
            if (kind != kPlainEdge)
                ++pairs[i].outcomes;
            if (j == -1) {
                if (kind != kPlainEdge)
                    pairs[i].outcomes = 1 << 30;  // the illegal byte past the end
                return 0;
            }
            if (pairs[j].bad)
                return 1;
            edges.push_back({i, pairs[j].in, kind});
            pairs[j].in = static_cast<std::int32_t>(edges.size() - 1);
            return 0;
        };
        std::vector<std::int32_t>& queue = list_;  // bad pairs whose edges in wait
        queue.clear();
        auto markBad = [&](std::int32_t k) {
            if (!pairs[k].bad) {
                pairs[k].bad = true;
                queue.push_back(k);
            }
        };
        // Pair i leads into a bad pair by an edge of kind: a call without
        // its result now follows its result; false past the cap.
        auto intoBad = [&](std::int32_t i, EdgeKind kind) {
            if (pairs[i].bad)
                return true;
            if (kind == kNoResultEdge) {
                const Segment& g = SegmentAt(pairs[i].join);
                const std::uint8_t* p = code_ + g.last;
                const std::int64_t next =
                    g.last + static_cast<std::int64_t>(Length(p, size_ - g.last));
                const auto object =
                    static_cast<std::int32_t>(pairs[i].depth + g.rise - 1 + I16(p + 1));
                if (object + 1 <= max_) {
                    const int r = link(i, next, object + 1, kResultEdge);
                    if (r == -2) {
                        Cap("too many paths for the verifier", g.last);
                        return false;
                    }
                    if (r == 1)
                        --pairs[i].outcomes;
                }
            }
            if (kind == kPlainEdge || --pairs[i].outcomes <= 0)
                markBad(i);
            return true;
        };
        pair(0, 0);
        for (std::size_t i = 0;; ++i) {
            // Back from the bad pairs found so far.
            while (!queue.empty()) {
                const std::int32_t k = queue.back();
                queue.pop_back();
                for (std::int32_t e = pairs[k].in; e >= 0;
                     e = edges[static_cast<std::size_t>(e)].next)
                    if (!intoBad(edges[static_cast<std::size_t>(e)].from,
                                 edges[static_cast<std::size_t>(e)].kind))
                        return false;
            }
            if (i == pairs.size())
                break;
            const std::int32_t depth = pairs[i].depth;
            const std::int32_t start = joinPc_[static_cast<std::size_t>(pairs[i].join)];
            const Segment& g = SegmentAt(pairs[i].join);
            const bool bad = depth < g.need || depth > g.limit || (g.returns && depth != g.exact);
            // Each instruction up to the first that breaks a rule is an
            // (instruction, depth) pair of its own.
            const std::size_t walked = bad ? static_cast<std::size_t>(Walk(start, depth, -1)) + 1
                                           : static_cast<std::size_t>(g.count);
            if (steps + walked > cap_) {
                Cap("too many paths for the verifier",
                    Walk(start, depth, static_cast<std::int64_t>(cap_ - steps)));
                return false;
            }
            steps += walked;
            const auto at = static_cast<std::int32_t>(i);
            if (bad) {
                markBad(at);
                continue;
            }
            const std::int32_t pc = g.last;
            const std::uint8_t* p = code_ + pc;
            const GSOpcodeInfo& info = Info(p[0]);
            const std::int64_t next = pc + static_cast<std::int64_t>(Length(p, size_ - pc));
            const auto after = static_cast<std::int32_t>(depth + g.net);
            bool capped = false;
            auto follow = [&](std::int64_t to, std::int32_t d, EdgeKind kind) {
                const int r = capped ? 0 : link(at, to, d, kind);
                capped = capped || r == -2 || (r == 1 && !intoBad(at, kind));
            };
            switch (info.operand) {
            case GSOperand::Target:
                follow(I32(p + 1), after, kPlainEdge);
                if (p[0] != OP_Jump)
                    follow(next, after, kPlainEdge);
                break;
            case GSOperand::SwitchTable: {
                const int n = U16(p + 1);
                for (int k = 0; k <= n; ++k)
                    follow(I32(p + 3 + 4 * n + 4 * k), after, kPlainEdge);
                break;
            }
            case GSOperand::WaitTable: {
                const int n = I16(p + 1);
                for (int k = 0; k < n; ++k)
                    follow(I32(p + 3 + 4 * n + 4 * k), after + 1, kPlainEdge);
                break;
            }
            case GSOperand::CallSlot:
            case GSOperand::ObjectPos: {
                const auto object = static_cast<std::int32_t>(depth + g.rise - 1 + I16(p + 1));
                follow(next, object, p[0] == OP_StartThread ? kPlainEdge : kNoResultEdge);
                break;
            }
            case GSOperand::Illegal:
                break;
            default:
                if (!IsReturn(p[0]))
                    follow(next, after, kPlainEdge);
                break;
            }
            if (capped) {
                if (!capped_)
                    Cap("too many paths for the verifier", pc);
                return false;
            }
        }
        // An entry that is bad anyway cuts nothing: the kinds find why.
        pruned_ = !pairs[0].bad;
        // The good depths below 64 of each join, one bit each, for the
        // lookups of the main pass.
        goodDepths_.assign(joinPc_.size(), 0);
        for (const Pair& known : pairs)
            if (!known.bad && known.depth < 64)
                goodDepths_[static_cast<std::size_t>(known.join)] |= std::uint64_t{1}
                                                                     << known.depth;
        return true;
    }

    // The same pairs when every depth fits in a word: per join, the depths
    // it is reached with and those found bad, one bit each, moved along the
    // edges between joins, which are the same at every depth. Both
    // directions run in turns, so that a call's result is followed from
    // the depths whose outcome without one is bad. False when the pairs or
    // their steps pass the cap: the pairs above find where.
    bool DepthSets() {
        const std::size_t joins = joinPc_.size();
        const std::uint64_t all =
            max_ >= 63 ? ~std::uint64_t{0} : (std::uint64_t{1} << (max_ + 1)) - 1;
        std::vector<std::uint64_t>& reached = reachedDepths_;
        std::vector<std::uint64_t>& valid = validDepths_;
        std::vector<std::uint64_t>& bad = goodDepths_;  // the good ones at the end
        std::vector<std::uint64_t>& pending = pendingDepths_;
        reached.assign(joins, 0);
        valid.assign(joins, 0);
        pending.assign(joins, 0);
        bad.assign(joins, 0);
        depthOut_.assign(joins, {-1, -1});
        depthEdges_.clear();
        // Per join the last edge into it, per edge the one before it.
        std::vector<std::int32_t>& intoFirst = depthIntoFirst_;
        std::vector<std::int32_t>& intoNext = depthIntoNext_;
        intoFirst.assign(joins, -1);
        intoNext.clear();
        // The joins with depths not yet followed, first in first out, and
        // those with new bad depths whose edges in wait.
        std::vector<std::int32_t>& queue = list_;
        std::size_t head = 0;
        std::vector<std::int32_t>& badJoins = badJoins_;
        badJoins.clear();
        queue.assign(1, 0);
        reached[0] = 1;
        pending[0] = 1;
        std::vector<std::int32_t>& visited = depthVisited_;  // the joins reached
        visited.clear();
        auto reach = [&](std::size_t t, std::uint64_t more) {
            more &= all & ~reached[t];
            if (more == 0)
                return;
            if (pending[t] == 0)
                queue.push_back(static_cast<std::int32_t>(t));
            reached[t] |= more;
            pending[t] |= more;
        };
        auto markBad = [&](std::size_t j, std::uint64_t more) {
            more &= ~bad[j];
            if (more == 0)
                return;
            bad[j] |= more;
            badJoins.push_back(static_cast<std::int32_t>(j));
        };
        // What the bad depths at the end of edge e make of the depths of
        // its join not yet bad: bad along a plain edge; for a call, its
        // result followed, and bad when that is bad too (or beyond the
        // operand cells).
        auto back = [&](std::size_t e) {
            const DepthEdge& d = depthEdges_[e];
            const auto from = static_cast<std::size_t>(d.from);
            const auto t = static_cast<std::size_t>(d.to);
            std::uint64_t more =
                Shifted(bad[t], -std::int64_t{d.shift}) & reached[from] & ~bad[from];
            if (more == 0)
                return;
            if (d.call) {
                const std::int64_t k = std::int64_t{d.shift} + 1;
                reach(t, Shifted(more, k));
                std::uint64_t result = Shifted(bad[t] | ~all, -k);
                if (k > 0)
                    result |= k >= 64 ? ~std::uint64_t{0} : ~(~std::uint64_t{0} >> k);
                more &= result;
            }
            markBad(from, more);
        };
        while (head < queue.size() || !badJoins.empty()) {
            if (!badJoins.empty()) {
                const auto t = static_cast<std::size_t>(badJoins.back());
                badJoins.pop_back();
                for (std::int32_t e = intoFirst[t]; e >= 0;
                     e = intoNext[static_cast<std::size_t>(e)])
                    back(static_cast<std::size_t>(e));
                continue;
            }
            // Forward: the depths join j is reached with. A join's edges
            // are listed on its first visit.
            const auto j = static_cast<std::size_t>(queue[head++]);
            if (depthOut_[j].first < 0) {
                DepthEdges(j, &valid[j]);
                visited.push_back(static_cast<std::int32_t>(j));
                intoNext.resize(depthEdges_.size(), -1);
                for (std::int32_t e = depthOut_[j].first; e < depthOut_[j].second; ++e) {
                    const std::int32_t t = depthEdges_[static_cast<std::size_t>(e)].to;
                    if (t >= 0) {
                        intoNext[static_cast<std::size_t>(e)] =
                            intoFirst[static_cast<std::size_t>(t)];
                        intoFirst[static_cast<std::size_t>(t)] = e;
                    }
                }
            }
            const std::uint64_t arrived = pending[j];
            pending[j] = 0;
            markBad(j, arrived & ~valid[j]);
            const std::uint64_t good = arrived & ~bad[j];
            for (std::int32_t e = depthOut_[j].first; e < depthOut_[j].second; ++e) {
                const DepthEdge& d = depthEdges_[static_cast<std::size_t>(e)];
                if (d.to < 0)
                    continue;
                // A call's outcome without a result; the one with a result
                // where that is bad already.
                reach(static_cast<std::size_t>(d.to), Shifted(good, d.shift));
                back(static_cast<std::size_t>(e));
            }
        }
        // The cap counts every pair and the instructions walked from it: a
        // bad pair walks its straight code up to the rule it breaks, so at
        // most all of it.
        std::size_t pairs = 0;
        std::size_t most = 0;
        for (const std::int32_t j : visited) {
            const auto count = static_cast<std::size_t>(GSReturnDepths::Count(reached[j]));
            pairs += count;
            most += count * static_cast<std::size_t>(segments_[j].count);
        }
        if (pairs > cap_)
            return false;
        if (most > cap_) {
            std::size_t steps = 0;
            for (const std::int32_t j : visited) {
                steps += static_cast<std::size_t>(GSReturnDepths::Count(reached[j] & valid[j])) *
                         static_cast<std::size_t>(segments_[j].count);
                for (std::uint64_t b = reached[j] & ~valid[j]; b != 0 && steps <= cap_; b &= b - 1)
                    steps +=
                        static_cast<std::size_t>(Walk(joinPc_[j], std::countr_zero(b), -1)) + 1;
                if (steps > cap_)
                    return false;
            }
        }
        // An entry that is bad anyway cuts nothing: the kinds find why.
        pruned_ = (bad[0] & 1) == 0;
        for (std::size_t j = 0; j < joins; ++j)
            bad[j] = reached[j] & ~bad[j];
        return true;
    }
    // Bits moved up by shift, or down.
    static std::uint64_t Shifted(std::uint64_t bits, std::int64_t shift) {
        if (shift >= 64 || shift <= -64)
            return 0;
        return shift >= 0 ? bits << shift : bits >> -shift;
    }
    // The depths join j may start with, and the edges from it.
    void DepthEdges(std::size_t j, std::uint64_t* valid) {
        const Segment& g = SegmentAt(static_cast<std::int32_t>(j));
        if (g.need <= 63 && g.need <= g.limit) {
            const std::int32_t top = std::min(g.limit, 63);
            *valid = (top == 63 ? ~std::uint64_t{0} : (std::uint64_t{1} << (top + 1)) - 1) &
                     ~((std::uint64_t{1} << g.need) - 1);
            if (g.returns)
                *valid &= g.exact >= 0 && g.exact <= 63 ? std::uint64_t{1} << g.exact : 0;
        }
        const auto first = static_cast<std::int32_t>(depthEdges_.size());
        const std::int32_t pc = g.last;
        const std::uint8_t* p = code_ + pc;
        const std::int64_t next = pc + static_cast<std::int64_t>(Length(p, size_ - pc));
        NextJoin(next, j);
        auto edge = [&](std::int64_t to, std::int64_t shift, bool call) {
            const std::int32_t t =
                to >= static_cast<std::int64_t>(size_) ? -1 : static_cast<std::int32_t>(JoinOf(to));
            if (t >= 0 || call)
                depthEdges_.push_back({static_cast<std::int32_t>(j), t, Clamp(shift), call});
        };
        switch (Info(p[0]).operand) {
        case GSOperand::Target:
            edge(I32(p + 1), g.net, false);
            NextJoin(next, j);
            if (p[0] != OP_Jump)
                edge(next, g.net, false);
            break;
        case GSOperand::SwitchTable: {
            const int n = U16(p + 1);
            for (int k = 0; k <= n; ++k)
                edge(I32(p + 3 + 4 * n + 4 * k), g.net, false);
            break;
        }
        case GSOperand::WaitTable: {
            const int n = I16(p + 1);
            for (int k = 0; k < n; ++k)
                edge(I32(p + 3 + 4 * n + 4 * k), std::int64_t{g.net} + 1, false);
            break;
        }
        case GSOperand::CallSlot:
        case GSOperand::ObjectPos:
            edge(next, std::int64_t{g.rise} - 1 + I16(p + 1), p[0] != OP_StartThread);
            break;
        case GSOperand::Illegal:
            break;
        default:
            if (!IsReturn(p[0]))
                edge(next, g.net, false);
            break;
        }
        depthOut_[j] = {first, static_cast<std::int32_t>(depthEdges_.size())};
    }

    static bool IsReturn(std::uint8_t op) {
        return op == OP_Return || op == OP_ReturnValue || op == OP_ReturnRef;
    }
    // Whether the instruction ends the straight code: it branches, calls,
    // returns or stops.
    static bool Ends(const std::uint8_t* p, const GSOpcodeInfo& info) {
        switch (info.operand) {
        case GSOperand::Target:
        case GSOperand::SwitchTable:
        case GSOperand::WaitTable:
        case GSOperand::CallSlot:
        case GSOperand::ObjectPos:
        case GSOperand::Illegal:
            return true;
        default:
            return IsReturn(p[0]);
        }
    }
    // Whether the instruction, reached with depth cells, takes or leaves
    // cells it cannot.
    bool BreaksDepth(const std::uint8_t* p, const GSOpcodeInfo& info, std::int64_t depth) const {
        const std::int64_t after = depth - info.pops + info.pushes;
        const bool call =
            info.operand == GSOperand::CallSlot || info.operand == GSOperand::ObjectPos;
        return depth < info.pops || after > max_ || (call && depth < 1 - I16(p + 1)) ||
               (info.operand == GSOperand::WaitTable && I16(p + 1) > 0 && depth + 1 > max_) ||
               (IsReturn(p[0]) && after != 0);
    }
    // The straight code from the join at pc, up to the instruction that ends
    // it or leads into a join: the instruction at index stop in it, or
    // with stop negative its first that breaks a depth rule when reached
    // with depth cells; its index then, else the count of instructions.
    std::int32_t Walk(std::int32_t pc, std::int64_t depth, std::int64_t stop) const {
        for (std::int32_t k = 0;; ++k) {
            const std::uint8_t* p = code_ + pc;
            const GSOpcodeInfo& info = Info(p[0]);
            if (k == stop)
                return pc;
            if (stop < 0 && BreaksDepth(p, info, depth))
                return k;
            const std::int64_t next = pc + static_cast<std::int64_t>(Length(p, size_ - pc));
            if (Ends(p, info) || IsJoin(next))
                return k + 1;
            depth += info.pushes - info.pops;
            pc = static_cast<std::int32_t>(next);
        }
    }
    // The depth rules of the straight code from join j, summed up on its
    // first use: the depths it may start with.
    const Segment& SegmentAt(std::int32_t j) {
        Segment& g = segments_[static_cast<std::size_t>(j)];
        if (g.count > 0)
            return g;
        std::int32_t pc = joinPc_[static_cast<std::size_t>(j)];
        std::int64_t rise = 0;
        std::int64_t need = 0;
        std::int64_t limit = INT64_MAX;
        for (;;) {
            ++g.count;
            const std::uint8_t* p = code_ + pc;
            const GSOpcodeInfo& info = Info(p[0]);
            const std::int64_t after = rise - info.pops + info.pushes;
            need = std::max<std::int64_t>(need, info.pops - rise);
            if (info.operand == GSOperand::CallSlot || info.operand == GSOperand::ObjectPos)
                need = std::max<std::int64_t>(need, 1 - I16(p + 1) - rise);
            limit = std::min<std::int64_t>(limit, max_ - after);
            if (info.operand == GSOperand::WaitTable && I16(p + 1) > 0)
                limit = std::min<std::int64_t>(limit, max_ - 1 - rise);
            if (IsReturn(p[0])) {
                g.returns = true;
                g.exact = Clamp(-after);
            }
            const std::int64_t next = pc + static_cast<std::int64_t>(Length(p, size_ - pc));
            if (Ends(p, info) || IsJoin(next)) {
                g.last = pc;
                g.need = Clamp(need);
                g.limit = Clamp(limit);
                g.rise = static_cast<std::int32_t>(rise);
                g.net = static_cast<std::int32_t>(after);
                return g;
            }
            rise = after;
            pc = static_cast<std::int32_t>(next);
        }
    }
    // Joins: whether pc is one (or past the code), and the number of
    // the one at pc, or of the code's end.
    bool IsJoin(std::int64_t pc) const {
        if (pc >= static_cast<std::int64_t>(size_))
            return true;
        const auto at = static_cast<std::size_t>(pc);
        return ((joins_[at / 64] >> (at % 64)) & 1) != 0;
    }
    // A call's return position is asked for several times in a row.
    std::size_t JoinOf(std::int64_t pc) const {
        if (pc == lastPc_)
            return lastJoin_;
        lastPc_ = pc;
        if (pc >= static_cast<std::int64_t>(size_)) {
            lastJoin_ = joinPc_.size();
        } else {
            const auto at = static_cast<std::size_t>(pc);
            const std::uint64_t below = joins_[at / 64] & ((std::uint64_t{1} << (at % 64)) - 1);
            lastJoin_ =
                joinRanks_[at / 64] + static_cast<std::size_t>(GSReturnDepths::Count(below));
        }
        return lastJoin_;
    }

    // The instruction after the straight code of join j, when a join: the
    // next join, as none lies inside straight code. Kept as the last one
    // looked up.
    void NextJoin(std::int64_t next, std::size_t j) const {
        if (next < static_cast<std::int64_t>(size_) && IsJoin(next)) {
            lastPc_ = next;
            lastJoin_ = j + 1;
        }
    }

    bool DepthGood(std::int64_t pc, std::int32_t depth) const {
        if (!pruned_ || pc >= static_cast<std::int64_t>(size_))
            return true;
        if (depth < 64)
            return ((goodDepths_[JoinOf(pc)] >> depth) & 1) != 0;
        for (std::int32_t i = pairFirst_[JoinOf(pc)]; i >= 0; i = pairs_[i].next)
            if (pairs_[i].depth == depth)
                return !pairs_[i].bad;
        return false;
    }

    // The straight code from node s on one working state, up to its first
    // broken rule or to the instruction that leads into kept states: their
    // kinds merged, its edges, the results it uses as handles and the call
    // it ends with recorded. The last visit, with the settled kinds, stays.
    void Visit(std::int32_t s) {
        VisitCode(s);
        Node& n = nodes_[s];
        n.steps = steps_;
        n.requiredEnd = static_cast<std::int32_t>(required_.size());
    }
    void VisitCode(std::int32_t s) {
        {
            const Held& l = held_[s];
            st_.Assign(pool_.data() + l.kinds, static_cast<std::size_t>(links_[s].depth));
            if (l.frame >= 0 || !frame_.empty())
                frame_ = FrameOf(l);
            Node& n = nodes_[s];
            n.why = -1;
            staleEdges_ += static_cast<std::size_t>(n.edgeCount);
            n.edges = static_cast<std::int32_t>(edges_.size());
            n.edgeCount = 0;
            n.safeOutcomes = 0;
            n.required = static_cast<std::int32_t>(required_.size());
            n.call = -1;
        }
        Cells& st = st_;
        Frame& frame = frame_;
        std::int32_t pc = nodes_[s].pc;
        Why why;
        // A depth the straight code's sums allow breaks no depth rule on the
        // way: up to its last instruction, which ends it, each instruction
        // only moves kinds, and the next one follows it.
        const Segment& g = SegmentAt(links_[s].join);
        const auto start = static_cast<std::int32_t>(st.size());
        const std::int32_t inner =
            start >= g.need && start <= g.limit && (!g.returns || start == g.exact) ? g.count - 1
                                                                                    : 0;
        for (std::int32_t steps = 0;; ++steps) {
            steps_ = steps + 1;
            work_ += st.size() + frame.size() + 1;
            if (work_ > workCap_) {
                Cap("verifier work limit reached", pc);
                return;
            }
            const std::uint8_t* p = code_ + pc;
            const GSOpcodeInfo& info = Info(p[0]);
            if (steps < inner) {
                if (!Transfer(p, st, &frame, &required_, &why))
                    return Break(s, why, pc, steps);
                pc += info.length;
                continue;
            }
            const std::int64_t next = pc + static_cast<std::int64_t>(Length(p, size_ - pc));
            auto refuse = [&](const Why& broken) { Break(s, broken, pc, steps); };
            const auto depth = static_cast<std::int32_t>(st.size());
            std::int32_t after = depth - info.pops + info.pushes;
            const bool call =
                info.operand == GSOperand::CallSlot || info.operand == GSOperand::ObjectPos;
            if (depth < info.pops)
                return refuse({"operand stack underflow"});
            if (after > max_)
                return refuse({"operand stack overflow"});
            if (call && depth < 1 - I16(p + 1))
                return refuse({"call object below the operand stack"});
            if (info.operand == GSOperand::WaitTable && I16(p + 1) > 0 && depth + 1 > max_)
                return refuse({"operand stack overflow"});
            std::uint64_t handles = 0;
            std::uint64_t results = 0;
            Kind receiver = kUnknown;
            if (call) {
                // What the call passes: the arguments proven handles, and
                // those holding a call's result in place.
                const std::int32_t object = depth - 1 + I16(p + 1);
                receiver = st[static_cast<std::size_t>(object)];
                for (std::int32_t a = 1; a <= depth - 1 - object && a < 64; ++a) {
                    const Kind k = st[static_cast<std::size_t>(object + a)];
                    if (IsHandle(k) || k == kNull)
                        handles |= std::uint64_t{1} << a;
                    else if (IsResult(k) && (k & 1) == 0)
                        results |= std::uint64_t{1} << a;
                }
            }
            if (!Transfer(p, st, &frame, &required_, &why))
                return refuse(why);
            after = static_cast<std::int32_t>(st.size());
            switch (info.operand) {
            case GSOperand::Illegal:
                return;
            case GSOperand::Target:
                Follow(s, I32(p + 1), st, frame, false, false);
                NextJoin(next, static_cast<std::size_t>(links_[s].join));
                if (p[0] != OP_Jump)
                    Follow(s, next, st, frame, false, false);
                return;
            case GSOperand::SwitchTable: {
                const int n = U16(p + 1);
                for (int i = 0; i <= n; ++i)
                    Follow(s, I32(p + 3 + 4 * n + 4 * i), st, frame, false, false);
                return;
            }
            case GSOperand::WaitTable: {
                const int n = I16(p + 1);
                // Each handler starts with the message on the stack.
                st.push_back(kHandle);
                for (int i = 0; i < n; ++i)
                    Follow(s, I32(p + 3 + 4 * n + 4 * i), st, frame, false, false);
                return;
            }
            case GSOperand::CallSlot:
            case GSOperand::ObjectPos: {
                NextJoin(next, static_cast<std::size_t>(links_[s].join));
                Node& n = nodes_[s];
                n.call = static_cast<std::int32_t>(calls_.size());
                calls_.push_back({static_cast<std::int32_t>(next), handles, results, pc, receiver});
                if (p[0] == OP_StartThread) {
                    Follow(s, next, st, frame, false, false);
                    return;
                }
                // A call whose code can go on without a result is followed
                // without one only (see the depth pass).
                const bool none = DepthGood(next, after);
                if (none)
                    Follow(s, next, st, frame, true, false);
                if (after + 1 <= max_ && (!none || !pruned_) && DepthGood(next, after + 1)) {
                    st.push_back(ResultAt(static_cast<std::int32_t>(next)));
                    Follow(s, next, st, frame, true, true);
                }
                if (nodes_[s].safeOutcomes == 0)
                    refuse({"no outcome of the call can go on"});
                return;
            }
            default:
                break;
            }
            if (p[0] == OP_Return || p[0] == OP_ReturnValue || p[0] == OP_ReturnRef) {
                // A return leaves nothing of its own on the operand stack.
                if (after != 0)
                    refuse({"return leaves ", after, " operand cells"});
                return;
            }
            if (IsJoin(next)) {
                NextJoin(next, static_cast<std::size_t>(links_[s].join));
                Follow(s, next, st, frame, false, false);
                return;
            }
            pc = static_cast<std::int32_t>(next);
        }
    }

    // The settled graph: the edges of each node's last visit. Nodes no
    // path reaches any longer (they were made from kinds that grew since)
    // take no part. A node is bad when it breaks a rule, leads to a bad
    // node, or ends in a call whose every outcome leads to one. The machine
    // tells the states an outcome arrives in only by position, depth and
    // outcome, so it refuses an outcome (a group) for every caller: first
    // those whose states are all bad, where a reading of the code that
    // no call meant begins; then, while a run could still reach a node
    // that breaks a rule, those that lead into bad states on the way.
    // A run never reaches a rule broken: a refused outcome ends it on the
    // return. False when the entry itself is bad.
    bool Settle() {
        // Only the last visit's edges.
        const bool stale = staleEdges_ > 0;
        if (stale) {
            spare_.clear();
            for (Node& n : nodes_) {
                const auto from = static_cast<std::size_t>(n.edges);
                n.edges = static_cast<std::int32_t>(spare_.size());
                spare_.insert(spare_.end(), edges_.begin() + static_cast<std::ptrdiff_t>(from),
                              edges_.begin() + static_cast<std::ptrdiff_t>(from) + n.edgeCount);
            }
            edges_.swap(spare_);
            staleEdges_ = 0;
            std::fill(into_.begin(), into_.end(), -1);
            intoNext_.resize(edges_.size());
            for (std::size_t i = 0; i < edges_.size(); ++i)
                Into(static_cast<std::int32_t>(i));
        }
        const std::size_t count = nodes_.size();
        // Without repeated visits every node keeps the edge that made it.
        reached_.assign(count, !stale);
        if (stale) {
            std::vector<std::int32_t>& queue = list_;
            queue.assign(1, 0);
            reached_[0] = true;
            for (std::size_t q = 0; q < queue.size(); ++q) {
                const Node& n = nodes_[static_cast<std::size_t>(queue[q])];
                for (std::int32_t i = n.edges; i < n.edges + n.edgeCount; ++i) {
                    const std::int32_t to = edges_[static_cast<std::size_t>(i)].to;
                    if (!reached_[to]) {
                        reached_[to] = true;
                        queue.push_back(to);
                    }
                }
            }
        }
        Bad();
        if (bad_[0])
            return false;
        grouped_.assign(2 * count, false);
        refused_.assign(2 * count, true);
        for (Edge& e : edges_) {
            if (e.group < 0)
                continue;
            if (!reached_[e.from]) {
                e.group = kUnreached;
                continue;
            }
            grouped_[static_cast<std::size_t>(e.group)] = true;
            if (!bad_[e.to])
                refused_[static_cast<std::size_t>(e.group)] = false;
        }
        for (int cut = 0;; ++cut) {
            if (!Live())
                return true;
            // Past the cap, every outcome that can arrive in a bad state.
            if (cut >= kMaxCuts) {
                for (const Edge& e : edges_)
                    if (e.group >= 0 && bad_[e.to])
                        refused_[static_cast<std::size_t>(e.group)] = true;
                continue;
            }
            for (const std::int32_t g : cuts_)
                refused_[static_cast<std::size_t>(g)] = true;
        }
    }

    // The nodes a run reaches from the entry past the refused outcomes, and
    // the outcomes they have into bad nodes; whether one of them breaks a
    // rule.
    // The nodes are taken in their order, which mostly follows the code:
    // one reached again from a later one is taken at once, from a stack.
    bool Live() {
        const auto count = static_cast<std::int32_t>(nodes_.size());
        live_.assign(nodes_.size(), false);
        cuts_.clear();
        // Only bad nodes break rules.
        bool broken = nodes_[0].why >= 0;
        std::vector<std::int32_t>& stack = list_;
        stack.clear();
        live_[0] = true;
        for (std::int32_t at = 0; at < count; ++at) {
            if (!live_[at])
                continue;
            for (std::int32_t s = at;;) {
                const Node& n = nodes_[static_cast<std::size_t>(s)];
                for (std::int32_t i = n.edges; i < n.edges + n.edgeCount; ++i) {
                    const Edge& e = edges_[static_cast<std::size_t>(i)];
                    if (e.group >= 0 && bad_[e.to])
                        cuts_.push_back(e.group);
                    if (!live_[e.to] &&
                        (e.group < 0 || !refused_[static_cast<std::size_t>(e.group)])) {
                        live_[e.to] = true;
                        broken = broken || (bad_[e.to] && nodes_[e.to].why >= 0);
                        if (e.to <= at)
                            stack.push_back(e.to);
                    }
                }
                if (stack.empty())
                    break;
                s = stack.back();
                stack.pop_back();
            }
        }
        return broken;
    }

    // Bad nodes: those that break a rule, and back from them along plain
    // successors and along calls all of whose outcomes are bad (counted
    // down in the nodes, which need the count no longer).
    void Bad() {
        const std::size_t count = nodes_.size();
        bad_.assign(count, false);
        std::vector<std::int32_t>& queue = list_;
        queue.clear();
        auto mark = [&](std::int32_t s) {
            if (!bad_[s]) {
                bad_[s] = true;
                queue.push_back(s);
            }
        };
        // The rules found by the last visit of each node.
        for (std::size_t k = 0; k < whys_.size(); ++k) {
            const std::int32_t s = whys_[k].node;
            if (nodes_[static_cast<std::size_t>(s)].why == static_cast<std::int32_t>(k) &&
                reached_[s])
                mark(s);
        }
        while (!queue.empty()) {
            const std::int32_t s = queue.back();
            queue.pop_back();
            for (std::int32_t i = into_[static_cast<std::size_t>(s)]; i >= 0;
                 i = intoNext_[static_cast<std::size_t>(i)]) {
                const Edge& e = edges_[static_cast<std::size_t>(i)];
                if (reached_[e.from] && (e.group == kPlain || --nodes_[e.from].safeOutcomes <= 0))
                    mark(e.from);
            }
        }
    }

    // The nearest broken rule from the entry, counted in instructions.
    std::string Witness() const {
        // (instructions from the entry, order found, node; a broken rule
        // as -1 - node).
        using Item = std::tuple<std::int64_t, std::int64_t, std::int32_t>;
        std::priority_queue<Item, std::vector<Item>, std::greater<>> queue;
        std::vector<bool> seen(nodes_.size(), false);
        std::int64_t order = 0;
        queue.emplace(0, order++, 0);
        seen[0] = true;
        while (!queue.empty()) {
            const auto [distance, ignored, s] = queue.top();
            queue.pop();
            if (s < 0) {
                const Broken& broken =
                    whys_[static_cast<std::size_t>(nodes_[static_cast<std::size_t>(-1 - s)].why)];
                return broken.why.Text() + " at offset " + Hex(broken.at);
            }
            const Node& n = nodes_[static_cast<std::size_t>(s)];
            if (n.why >= 0) {
                queue.emplace(distance + whys_[static_cast<std::size_t>(n.why)].steps, order++,
                              -1 - s);
                continue;
            }
            for (std::int32_t i = 0; i < n.edgeCount; ++i) {
                const std::int32_t to = edges_[static_cast<std::size_t>(n.edges + i)].to;
                if (bad_[to] && !seen[to]) {
                    seen[to] = true;
                    queue.emplace(distance + n.steps, order++, to);
                }
            }
        }
        return "unsafe path at offset 0x0";
    }

    void Fill(GSReturnDepths* out) {
        out->verified_ = true;
        out->stride_ = max_ + 1;
        const auto stride = static_cast<std::size_t>(out->stride_);
        // One walk over the nodes: the return positions whose result some
        // safe state uses as a handle, the outcome groups allowed (an
        // outcome no run reaches needs no room) and the live calls.
        std::vector<std::uint8_t>& required = reached_;
        required.assign(size_ + 1, false);
        std::vector<Allowed>& allowed = allowed_;
        std::vector<std::int32_t>& calls = liveCalls_;
        allowed.clear();
        calls.clear();
        // A set's positions are marked once.
        std::vector<std::uint8_t>& setDone = bad_;
        setDone.assign(SetCount(), false);
        for (std::size_t s = 0; s < nodes_.size(); ++s) {
            const Node& n = nodes_[s];
            for (std::size_t g = 2 * s; g < 2 * s + 2; ++g)
                if (grouped_[g] && !refused_[g])
                    allowed.push_back({n.pc, links_[s].depth, g % 2 != 0});
            if (!live_[s])
                continue;
            for (std::int32_t r = n.required; r < n.requiredEnd; ++r) {
                const std::int32_t set = required_[static_cast<std::size_t>(r)];
                if (setDone[static_cast<std::size_t>(set)])
                    continue;
                setDone[static_cast<std::size_t>(set)] = true;
                for (const std::int32_t* site = SetBegin(set); site != SetEnd(set); ++site)
                    if (*site >= 0 && static_cast<std::size_t>(*site) <= size_)
                        required[static_cast<std::size_t>(*site)] = true;
            }
            if (n.call >= 0)
                calls.push_back(n.call);
        }
        // The calls through a slot whose object's class is known, once each.
        classCalls_.clear();
        for (const std::int32_t c : calls) {
            const Call& call = calls_[static_cast<std::size_t>(c)];
            const std::uint8_t* p = code_ + call.pc;
            if (OfClass(call.object) && Info(p[0]).operand == GSOperand::CallSlot)
                classCalls_.push_back(
                    {call.pc, call.object == kMe ? -1 : kClass - call.object, U16(p + 3)});
        }
        std::sort(classCalls_.begin(), classCalls_.end(), [](const auto& a, const auto& b) {
            return std::tie(a.offset, a.classRef, a.slot) < std::tie(b.offset, b.classRef, b.slot);
        });
        classCalls_.erase(std::unique(classCalls_.begin(), classCalls_.end()), classCalls_.end());
        // The entries: every position an allowed outcome arrives at or a
        // live call returns to, in order.
        std::vector<std::uint64_t>& marks = out->marks_;
        marks.assign((size_ + 1) / 64 + 1, 0);
        auto mark = [&](std::size_t position) {
            marks[position / 64] |= std::uint64_t{1} << (position % 64);
        };
        for (const Allowed& a : allowed)
            mark(static_cast<std::size_t>(a.pc));
        for (const std::int32_t c : calls)
            mark(static_cast<std::size_t>(calls_[static_cast<std::size_t>(c)].next));
        out->ranks_.resize(marks.size());
        std::uint32_t entries = 0;
        for (std::size_t w = 0; w < marks.size(); ++w) {
            out->ranks_[w] = entries;
            entries += static_cast<std::uint32_t>(GSReturnDepths::Count(marks[w]));
        }
        // Per entry, three sets of bits: the depths each outcome may arrive
        // with.
        out->bits_.assign((3 * stride * entries + 63) / 64, 0);
        // The outcomes of a call come one after the other: the entry of
        // the last position is kept.
        std::int32_t lastPc = -1;
        std::size_t lastEntry = 0;
        auto entry = [&](std::int32_t pc) {
            if (pc != lastPc) {
                lastPc = pc;
                lastEntry = static_cast<std::size_t>(out->Entry(pc));
            }
            return lastEntry;
        };
        for (const Allowed& n : allowed) {
            const std::size_t at = entry(n.pc);
            auto allow = [&](int outcome) {
                const std::size_t bit = (3 * at + static_cast<std::size_t>(outcome)) * stride +
                                        static_cast<std::size_t>(n.depth);
                out->bits_[bit / 64] |= std::uint64_t{1} << (bit % 64);
            };
            if (!n.result) {
                allow(GSReturnDepths::kNoResult);
            } else {
                if (!required[static_cast<std::size_t>(n.pc)])
                    allow(GSReturnDepths::kScalarResult);
                allow(GSReturnDepths::kHandleResult);
            }
        }
        // What each call passes, on every path: the cells proven handles
        // on all, and those holding a handle or a result in place on all.
        out->sites_.assign(entries, {});
        for (const std::int32_t c : calls) {
            const Call& n = calls_[static_cast<std::size_t>(c)];
            GSReturnDepths::Site& site = out->sites_[entry(n.next)];
            if ((site.handles & 1) == 0) {
                site = {n.handles | 1, n.results};
            } else {
                const std::uint64_t either =
                    (site.handles | site.results) & (n.handles | n.results);
                site.handles &= n.handles | 1;
                site.results = either & ~site.handles;
            }
        }
    }

    static constexpr int kMaxStatesPerInstruction = 1024;
    static constexpr int kMaxCuts = 64;

    const std::uint8_t* code_ = nullptr;
    std::size_t size_ = 0;
    std::int32_t max_ = 0;
    std::vector<std::uint64_t> starts_;  // per code byte: an instruction starts there
    std::vector<std::pair<std::int32_t, std::int32_t>> targets_;  // {target, instruction}
    // Per code byte, one bit: states are kept there; per word of bits, the
    // joins before it; per join, its instruction.
    std::vector<std::uint64_t> joins_;
    std::vector<std::uint32_t> joinRanks_;
    std::vector<std::int32_t> joinPc_;
    mutable std::int64_t lastPc_ = -1;  // the last join looked up
    mutable std::size_t lastJoin_ = 0;
    std::vector<std::int32_t> first_;  // per join: its newest node
    std::vector<Node> nodes_;
    std::vector<Link> links_;
    std::vector<Held> held_;
    std::vector<Edge> edges_;
    std::vector<Edge> spare_;
    // Per node the last edge into it, per edge the one before it.
    std::vector<std::int32_t> into_;
    std::vector<std::int32_t> intoNext_;
    std::vector<Broken> whys_;
    std::vector<Call> calls_;
    // The calls on objects of a known class, of the last code that passed.
    std::vector<GSClassCall> classCalls_;
    std::vector<Kind> pool_;     // the nodes' operand kinds
    Cells st_;                   // the working state's operand kinds
    Frame frame_;                // and its frame kinds
    std::vector<Frame> frames_;  // the nodes' frame kinds, when not all scalar
    std::size_t frameCount_ = 0;
    const Frame noFrame_{};
    // The instructions with queued nodes, one bit each, visited lowest
    // first: most code flows forward, so a node is mostly visited once its
    // predecessors settled.
    std::vector<std::uint64_t> queued_;
    std::size_t lowest_ = 0;              // no bit is set in the words below
    std::vector<std::int32_t> required_;  // result sets the nodes use as handles
    std::int32_t steps_ = 0;              // the instructions of the visit so far
    // Per node or outcome group, bytes rather than bits: the walks below
    // read and write them in turn.
    std::vector<std::uint8_t> reached_;
    std::vector<std::uint8_t> grouped_;  // outcome groups that some reached call has
    std::vector<std::uint8_t> refused_;
    std::vector<std::uint8_t> bad_;
    std::vector<std::int32_t> liveCalls_;
    std::vector<std::int32_t> cuts_;  // outcome groups from live nodes into bad ones
    std::vector<std::int32_t> list_;  // a breadth-first queue or a stack
    // An outcome the machine may take: where it arrives, and whether with
    // a result.
    struct Allowed {
        std::int32_t pc;
        std::int32_t depth;
        bool result;
    };
    std::vector<Allowed> allowed_;
    // Result sets: sorted return positions, set i at setData_[setStart_[i]]
    // up to setStart_[i + 1]; setTable_ finds them by hash.
    std::vector<std::int32_t> setData_;
    std::vector<std::uint32_t> setStart_{0};
    std::vector<std::int32_t> setTable_;
    std::size_t unions_ = 0;      // sets in setTable_
    std::vector<Kind> resultAt_;  // per join or the end: the result of its one call, or 0
    std::vector<std::int32_t> both_;
    std::vector<std::uint8_t> live_;  // nodes a run can reach past the refused outcomes
    // The depth pass's (instruction, depth) pairs, listed per instruction.
    struct Pair {
        std::int32_t join;
        std::int32_t depth;
        std::int32_t next;
        std::int32_t in;  // the last edge into it, or -1
        std::int32_t outcomes = 0;
        bool bad = false;
    };
    std::vector<Pair> pairs_;
    std::vector<Segment> segments_;  // per join
    // An edge between pairs: from a successor, a call's outcome without a
    // result or its outcome with one.
    enum EdgeKind : std::uint8_t { kPlainEdge, kNoResultEdge, kResultEdge };
    struct PairEdge {
        std::int32_t from;
        std::int32_t next;  // the next edge into the same pair, or -1
        EdgeKind kind;
    };
    std::vector<PairEdge> pairEdges_;
    std::vector<std::int32_t> pairFirst_;
    std::vector<std::uint64_t> goodDepths_;  // per join
    // The same as bits, per join: the depths reached, those its straight
    // code allows, those not yet followed; its edges, and those into it.
    struct DepthEdge {
        std::int32_t from;
        std::int32_t to;     // a join, or -1 past the code's end
        std::int32_t shift;  // the depth there less the depth here
        bool call;           // a call: its result at shift + 1, where shift is bad; one suffices
    };
    std::vector<std::uint64_t> reachedDepths_;
    std::vector<std::uint64_t> validDepths_;
    std::vector<std::uint64_t> pendingDepths_;
    std::vector<std::pair<std::int32_t, std::int32_t>> depthOut_;
    std::vector<DepthEdge> depthEdges_;
    std::vector<std::int32_t> depthIntoFirst_;  // per join: the last edge into it
    std::vector<std::int32_t> depthIntoNext_;   // per edge: the one before it into its join
    std::vector<std::int32_t> depthVisited_;
    std::vector<std::int32_t> badJoins_;  // joins whose new bad depths wait to go back
    bool pruned_ = false;
    std::vector<bool> handleVariables_;
    bool returnsHandle_ = false;
    std::int32_t firstTemporary_ = 0;
    std::size_t cap_ = 0;
    std::size_t work_ = 0;
    std::size_t workCap_ = 0;
    bool capped_ = false;
    std::string capText_;
    std::size_t staleEdges_ = 0;  // edges of visits since repeated
};

GSCodeVerifier::GSCodeVerifier() : check_(std::make_unique<DepthCheck>()) {}
GSCodeVerifier::~GSCodeVerifier() = default;

const std::vector<GSClassCall>& GSCodeVerifier::ClassCalls() const { return check_->ClassCalls(); }

bool GSCodeVerifier::Verify(const std::uint8_t* code, std::size_t size, const GSCodeLimits& limits,
                            std::int32_t* highestVariable, GSReturnDepths* returns,
                            std::string* refusal) {
    return check_->Verify(code, size, limits, highestVariable, returns, refusal);
}

}  // namespace GSRuntime
