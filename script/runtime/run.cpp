// The bytecode interpreter: GSThread::Run with its entry and exit protocol,
// the run budget, the error report and the instruction handlers.
//
// Dispatch is direct-threaded through GCC's computed goto: every handler ends
// by fetching the next opcode and jumping through the handler table. The code
// position, segment start, code start, stack top and variable area live in
// locals; the stack top is written back only where other code can look at
// the stack (calls, returns, natives and the exits).
#include <bit>
#include <cassert>
#include <charconv>
#include <climits>
#include <cmath>
#include <cstring>
#include <string>
#include <utility>
#include <vector>

#include "script/runtime/array.h"
#include "script/runtime/class.h"
#include "script/runtime/context.h"
#include "script/runtime/fused_code.h"
#include "script/runtime/native.h"
#include "script/runtime/opcodes.h"
#include "script/runtime/print_hook.h"
#include "script/runtime/result_codes.h"
#include "script/runtime/router.h"
#include "script/runtime/script_string.h"
#include "script/runtime/thread.h"
#include "script/runtime/vm.h"

namespace GSRuntime {

namespace {

// Shared by all nested runs on the one script thread of the process.
int g_depth = 0;
std::uint32_t g_runBytes = 0;
std::uint32_t g_budget = kRunBudget;

inline std::int32_t I32(const std::uint8_t* p) {
    std::int32_t v;
    std::memcpy(&v, p, sizeof v);
    return CodeInt32(v);
}

inline std::int16_t I16(const std::uint8_t* p) {
    std::int16_t v;
    std::memcpy(&v, p, sizeof v);
    return CodeInt16(v);
}

inline std::uint16_t U16(const std::uint8_t* p) {
    std::uint16_t v;
    std::memcpy(&v, p, sizeof v);
    return v;
}

inline float F(std::uint32_t cell) { return std::bit_cast<float>(cell); }
inline std::uint32_t C(float f) { return std::bit_cast<std::uint32_t>(f); }
inline std::int32_t S(std::uint32_t cell) { return static_cast<std::int32_t>(cell); }
inline std::uint32_t U(std::int32_t v) { return static_cast<std::uint32_t>(v); }

// The dispatch entry a call through object's view at slot reaches, or null
// when the slot lies past the table of the object's class. Inside that
// table every entry names a function of the class or a base, with a view of
// its own (the loader checked them); past it the slot counts into the next
// class's table, which a slot operand that the loader could not check
// against its object may do.
[[gnu::always_inline]] inline const GSDispatchEntry* SlotEntry(GSHandle object,
                                                               std::uint16_t slot) {
    // An array or a string has no class, and no dispatch word after its view.
    if (GSScriptInstance::FromHandle(object)->classId == 0) [[unlikely]]
        return nullptr;
    return GetSlotEntry(HandleCell(object)[1], slot);
}

// The function entry names, and the view of its class.
[[gnu::always_inline]] inline GSFunction* EntryTarget(GSHandle object, const GSDispatchEntry* entry,
                                                      GSHandle* view) {
    GSFunction* function = entry->function;
    if (!function) {
        const GSFunctionReference* ref = GSFunctionReference::FromId(entry->functionRef);
        function = ref ? GSFunction::FromId(ref->function) : nullptr;
    }
    // Member cell 0 of the instance is object + its view word.
    *view = object + HandleCell(object)[0] + U(entry->offset);
    return function;
}

// Why a call through object's view at slot was refused: the slot and the
// entries the view has in its instance's class (an array or a string has
// none).
[[gnu::cold]] std::string SlotRefusal(GSHandle object, std::uint16_t slot) {
    const std::string head = "Call error: dispatch slot " + std::to_string(slot);
    const GSClass* cls = GSScriptInstance::FromHandle(object)->GetClass();
    if (!cls)
        return head + " on an object of no class";
    const std::uint32_t first = HandleCell(object)[1];
    const auto& table = detail::DispatchTable();
    const std::uint32_t end = first < table.size() ? table[first].end : 0;
    return head + " outside the " + std::to_string(end > first ? end - first : 0) +
           " entries that the view of class '" + cls->Name() + "' reaches";
}

GSArray* AsArray(GSHandle h) {
    GSObjectReference* object = h ? GSScriptInstance::GetObject(h) : nullptr;
    return object && object->GetKind() == GSObjectReference::kArray ? static_cast<GSArray*>(object)
                                                                    : nullptr;
}

GSString* AsString(GSHandle h) {
    GSObjectReference* object = h ? GSScriptInstance::GetObject(h) : nullptr;
    return object && object->GetKind() == GSObjectReference::kString
               ? static_cast<GSString*>(object)
               : nullptr;
}

// A new string; its one reference belongs to the stack cell that takes it.
GSHandle NewString(GSContext* context, Nimb::String&& text) {
    return (new GSString(context, std::move(text)))->GetScriptData();
}

GSHandle NewString(GSContext* context, const char* text, std::size_t length) {
    return (new GSString(context, text, length))->GetScriptData();
}

// Constant strings kept for reuse while the outermost run lasts. A kept
// string that nothing but this table holds any more is, once its text is
// its entry's again, indistinguishable from a new copy: pushing it costs no
// allocation, and the name key natives made of its text stays. A slot is
// found by library and index; a constant whose slot another one took, or
// whose kept string is still held elsewhere, gets a new string.
struct KeptString {
    const GSLibrary* library;
    GSContext* context;
    std::uint16_t index;
    GSString* string;  // holds one reference; null for a free slot
    GSScriptInstance* header;
};
constexpr std::size_t kKeptStrings = 64;
KeptString g_kept[kKeptStrings];
int g_keptCount = 0;

GSHandle ConstantString(const GSLibrary* library, std::uint16_t index, const std::string& text,
                        GSContext* context) {
    const auto key = reinterpret_cast<std::uintptr_t>(library) / 16 + index * 0x9E37u;
    KeptString& slot = g_kept[key % kKeptStrings];
    if (!slot.string) {
        const GSHandle h = NewString(context, text.data(), text.size());
        auto* string = static_cast<GSString*>(GSScriptInstance::GetObject(h));
        slot = {library, context, index, string, GSScriptInstance::AddRefHandle(h)};
        ++g_keptCount;
        return h;
    }
    if (slot.library != library || slot.index != index || slot.context != context ||
        slot.header->count != 1)
        return NewString(context, text.data(), text.size());
    const GSStringText kept = slot.string->Text();
    if (kept.Length() != text.size() || std::memcmp(kept.Text(), text.data(), text.size()) != 0)
        slot.string->SetText(text.data(), text.size());
    ++slot.header->count;
    return slot.string->GetScriptData();
}

// Whether the concatenation whose left operand a lies on top may append to a
// in place. It may when the straight code from next stores the result into
// the frame variable that holds a, a's only other reference, and computes
// only the rest of the sum on the way (s = s + x + y): then nothing can see
// a's old text again. next is the instruction after the concatenation.
bool AppendsInPlace(GSHandle a, const std::uint8_t* next, const std::uint8_t* end,
                    const std::uint32_t* vars, const GSContext* context) {
    constexpr int kLookahead = 16;
    const GSScriptInstance* header = GSScriptInstance::FromHandle(a);
    if (header->count != 2 || header->GetContext() != context)
        return false;
    int above = 0;  // cells over a's
    for (int step = 0; step < kLookahead; ++step) {
        if (next >= end)
            return false;
        const std::uint8_t op = *next;
        const GSOpcodeInfo& info = GetOpcodeInfo(op);
        if (end - next < info.length)
            return false;
        switch (op) {
        case OP_StoreLocalRef:
            return above == 0 && vars[U16(next + 1)] == a;
        case OP_PushLocal:
        case OP_PushLocalRef:
            if (vars[U16(next + 1)] == a)
                return false;
            break;
        case OP_StringConcat:  // the next part, or a part of one
        case OP_PushConst:
        case OP_PushZero:
        case OP_PushOne:
        case OP_PushString:
        case OP_NewString:
        case OP_PushMeMember:
        case OP_PushMeMemberRef:
        case OP_IntToString:
        case OP_BoolToString:
        case OP_FloatToString:
        case OP_IntToFloat:
        case OP_IntPlus:
        case OP_IntSub:
        case OP_IntMul:
        case OP_IntNeg:
        case OP_FloatPlus:
        case OP_FloatSub:
        case OP_FloatMul:
        case OP_FloatNeg:
            break;
        default:
            return false;
        }
        // a's cell may only be taken as the left operand of a concatenation.
        if (info.pops > above && !(op == OP_StringConcat && above == 1))
            return false;
        above += info.pushes - info.pops;
        next += info.length;
    }
    return false;
}

// A call's operand names the argument cells it passes; a callee whose frame
// takes another number would lay its variables over the caller's frame.
inline bool TakesArguments(const GSFunction* callee, std::int16_t position) {
    return callee->variableBase == position;
}

// Whether a return into function at position arrives with an operand depth
// its library's verifier found safe there (functions built in memory carry
// none). The depths are fixed once verified, so an answer once yes is kept
// for the position: a call site returns at one depth and outcome nearly
// always.
inline bool DepthAllowed(GSFunction* function, std::int32_t position, std::ptrdiff_t depth,
                         GSReturnDepths::Outcome outcome) {
    if (!function->returnDepths.Verified())
        return true;
    // Positions and depths are below 2^30 when allowed; 0 stays the empty key.
    const std::uint64_t key = (std::uint64_t{static_cast<std::uint32_t>(position)} << 32) |
                              (static_cast<std::uint64_t>(depth) << 2) | (outcome + 1u);
    std::uint64_t& kept = function->allowedReturns[position & 3];
    if (kept == key && depth >= 0 && depth < (std::ptrdiff_t{1} << 30))
        return true;
    if (!function->returnDepths.Allows(position, depth, outcome))
        return false;
    kept = key;
    return true;
}

// Whether a call passes handles in every cell the callee holds handles in;
// most callees take none besides `me` (cell 0, the call's own object), which
// costs one test.
inline bool PassesHandles(const GSStack& stack, const GSFunction* caller, std::ptrdiff_t position,
                          const GSFunction* callee, std::ptrdiff_t objectCell) {
    return !(callee->handleParameters & ~std::uint64_t{1}) ||
           stack.PassesHandles(caller, static_cast<std::int32_t>(position), callee,
                               static_cast<int>(objectCell));
}

// Resolves a fused native call on `me` as the full call does and keeps its
// callee at the site when that callee takes the short way: a native whose
// frame holds `me` alone and whose dispatch entry names it, for which the
// argument and handle checks depend on the callee only and pass. Null when
// the call must take the full way, which also makes its refusals.
GSFunction* ResolveNativeSite(GSNativeSite* site, GSHandle me, std::uint16_t slot) {
    const GSDispatchEntry* found = SlotEntry(me, slot);
    if (!found)
        return nullptr;
    GSHandle view = 0;
    GSFunction* callee = EntryTarget(me, found, &view);
    const std::uint32_t entry = HandleCell(me)[1] + slot;
    if (!callee || !callee->native || found->function != callee || !TakesArguments(callee, 0) ||
        (callee->handleParameters & ~std::uint64_t{1}) || callee->frameRecord != 1 ||
        callee->advance != 4 || callee->cellsNeeded < 4)
        return nullptr;
    for (const std::uint16_t cell : callee->handleVariables)
        if (cell != 0)
            return nullptr;
    *site = {.entry = entry,
             .calleeId = callee->id,
             .callee = callee,
             .offset = U(found->offset),
             .room = GSStack::kCapacity - 1 - callee->cellsNeeded,
             .depth = -1};
    return callee;
}

// The outcome a return from callee delivers.
inline GSReturnDepths::Outcome ResultOf(const GSFunction* callee, bool hasResult) {
    return !hasResult              ? GSReturnDepths::kNoResult
           : callee->returnsHandle ? GSReturnDepths::kHandleResult
                                   : GSReturnDepths::kScalarResult;
}

// Whether two handles are views of one instance (false for null).
inline bool SameInstance(GSHandle a, GSHandle b) {
    if (a == b)  // a call on `me` through the same view
        return a != 0;
    return a && b && a + HandleCell(a)[0] == b + HandleCell(b)[0];
}

// Per class id, one byte per member cell: 1 for a view word or a dispatch
// cell, which a store would break the instance with; 2 for a cell the
// instance releases as a handle when it ends (the class's and its bases'
// reference members), which only the reference forms load and store. Class ids are never
// reused and an instance keeps the layout its class gave it, so a layout
// once built stays right; the last one used is kept at hand.
std::vector<std::vector<std::uint8_t>>& Layouts() {
    static auto* layouts = new std::vector<std::vector<std::uint8_t>>;
    return *layouts;
}
std::uint32_t g_memberClass = 0;
const std::uint8_t* g_layout = nullptr;
std::int64_t g_layoutSize = 0;

bool UseLayout(std::uint32_t classId) {
    auto& all = Layouts();
    if (classId >= all.size() || all[classId].empty()) {
        const GSClass* cls = GSClass::FromId(classId);
        if (!cls || cls->GetMemberCount() <= 0)
            return false;
        if (classId >= all.size())
            all.resize(classId + 1);
        std::vector<std::uint8_t>& layout = all[classId];
        layout.assign(static_cast<std::size_t>(cls->GetMemberCount()), 0);
        auto mark = [&](std::int32_t view) {
            for (std::int64_t c : {std::int64_t{view}, std::int64_t{view} + 1})
                if (c >= 0 && c < cls->GetMemberCount())
                    layout[static_cast<std::size_t>(c)] = 1;
        };
        mark(0);
        for (int a = 0; a < cls->GetAncestorCount(); ++a)
            mark(cls->GetAncestor(a).offset);
        auto references = [&](const GSClass* part, std::int64_t offset) {
            for (std::int32_t index : part->GetReferenceMembers()) {
                const std::int64_t c = index + offset;
                if (c >= 0 && c < cls->GetMemberCount() && !layout[static_cast<std::size_t>(c)])
                    layout[static_cast<std::size_t>(c)] = 2;
            }
        };
        references(cls, 0);
        for (int a = 0; a < cls->GetAncestorCount(); ++a)
            if (const GSClass* base = cls->GetAncestorClass(a))
                references(base, cls->GetAncestor(a).offset);
    }
    g_memberClass = classId;
    g_layout = all[classId].data();
    g_layoutSize = static_cast<std::int64_t>(all[classId].size());
    return true;
}

// Member cell index of the view h, or null when the instance's layout has no
// such cell, a store would hit one of the layout's own cells, or a handle
// cell meets a plain store or another cell a reference form (a plain load
// may copy any cell): the operand comes from the library and is checked
// here, where the instance is known.
inline std::uint32_t* MemberCell(GSHandle h, std::uint32_t index, bool store, bool ref) {
    std::uint32_t* view = HandleCell(h);
    const GSScriptInstance* header = GSScriptInstance::FromHandle(h);
    if (header->classId != g_memberClass && !UseLayout(header->classId))
        return nullptr;
    // The view word is minus the view's offset from member cell 0.
    const std::int64_t cell = std::int64_t{index} - static_cast<std::int32_t>(view[0]);
    if (cell < 0 || cell >= g_layoutSize ||
        (ref ? g_layout[cell] != 2 : store && g_layout[cell] != 0))
        return nullptr;
    return view + index;
}

// Whether new makes a game object: the class is "GameObject" or has it among
// its bases, by name. Kept for the last class asked.
bool IsGameClass(const GSClass* cls) {
    static std::uint32_t lastClass = 0;
    static bool lastAnswer = false;
    if (cls->GetId() != lastClass) {
        lastAnswer = cls->IsA("GameObject");
        lastClass = cls->GetId();
    }
    return lastAnswer;
}

GSClass* ClassAt(const GSLibrary* library, std::uint16_t index) {
    const GSClassReference* ref = library ? library->GetClassReference(index) : nullptr;
    return ref ? ref->cls : nullptr;
}

}  // namespace

void ReleaseKeptStrings(const GSContext* context) {
    for (KeptString& slot : g_kept) {
        if (!g_keptCount)
            return;
        if (!slot.string || (context && slot.context != context))
            continue;
        GSScriptInstance* header = slot.header;
        slot = {};
        --g_keptCount;
        GSScriptInstance::Release(header);
    }
}

void SetRunBudget(std::uint32_t bytes) { g_budget = bytes; }
std::uint32_t GetRunBudget() { return g_budget; }
std::uint32_t GetRunBytes() { return g_runBytes; }

std::int32_t GSThread::Run(float elapsed) {
    if (state_ == kBlocked) {
        if (sleep_ == 0.0f)
            return ER_Blocked;
        sleep_ -= elapsed;
        if (sleep_ > 0.0f)
            return ER_Blocked;
        sleep_ = 0.0f;
    }
    if (g_depth == 0)
        g_runBytes = 0;
    ++g_depth;
    if (gameObject_)
        for (const Block& clause : clauses_)
            gameObject_->Unsubscribe(clause.major);
    clauses_.clear();
    GSThread* savedThread = GetCurrent();
    GSContext* savedContext = GSContext::GetCurrent();
    SetCurrent(this);
    GSContext::SetCurrent(stack_.FindContext());
    state_ = kRunnable;

    static void* kHandlers[256] = {
#define H(name) &&L_##name
        H(OP_IntPlus),
        H(OP_IntSub),
        H(OP_IntMul),
        H(OP_IntDiv),
        H(OP_IntMod),
        H(OP_IntNeg),
        H(OP_IntInc),
        H(OP_IntDec),
        H(OP_IntToFloat),
        H(OP_IntCompare),
        H(OP_PushZero),
        H(OP_PushOne),
        H(OP_Not),
        H(OP_And),
        H(OP_Or),
        H(OP_Xor),
        H(OP_Complement),
        H(OP_ShiftLeft),
        H(OP_ShiftRight),
        H(OP_FloatPlus),
        H(OP_FloatSub),
        H(OP_FloatMul),
        H(OP_FloatDiv),
        H(OP_FloatMod),
        H(OP_FloatNeg),
        H(OP_FloatInc),
        H(OP_FloatDec),
        H(OP_FloatToInt),
        H(OP_FloatCompare),
        H(OP_FloatNot),
        H(OP_PushConst),
        H(OP_PushLocal),
        H(OP_PushLocalRef),
        H(OP_StoreLocal),
        H(OP_StoreLocalKeep),
        H(OP_StoreLocalRef),
        H(OP_StoreLocalRefKeep),
        H(OP_Pop),
        H(OP_PopRef),
        H(OP_Dup),
        H(OP_DupRef),
        H(OP_Dup2Ref),
        H(OP_Swap),
        H(OP_Jump),
        H(OP_JumpIfZero),
        H(OP_JumpIfNotZero),
        H(OP_JumpIfZeroKeep),
        H(OP_JumpIfNotZeroKeep),
        H(OP_JumpIfLess),
        H(OP_JumpIfLessEqual),
        H(OP_JumpIfGreater),
        H(OP_JumpIfGreaterEqual),
        H(OP_TestLess),
        H(OP_TestLessEqual),
        H(OP_TestGreater),
        H(OP_TestGreaterEqual),
        H(OP_NewArray),
        H(OP_NewArrayRef),
        H(OP_ArraySize),
        H(OP_ArrayCopy),
        H(OP_ArrayLoad),
        H(OP_ArrayStore),
        H(OP_ArrayStore),
        H(OP_ArrayLoadRef),
        H(OP_ArrayStoreRef),
        H(OP_ArrayStoreRef),
        H(OP_ArrayRange),
        H(OP_ArrayRangeStore),
        H(OP_ArrayRangeStore),
        H(OP_ArrayRange),
        H(OP_ArrayRangeStore),
        H(OP_ArrayRangeStore),
        H(OP_NewString),
        H(OP_PushString),
        H(OP_IntToString),
        H(OP_BoolToString),
        H(OP_FloatToString),
        H(OP_StringCopy),
        H(OP_StringSize),
        H(OP_StringLoadChar),
        H(OP_StringStoreChar),
        H(OP_StringStoreChar),
        H(OP_StringRange),
        H(OP_StringRangeStore),
        H(OP_StringRangeStore),
        H(OP_StringCompare),
        H(OP_StringConcat),
        // 87 to 93: objects
        H(OP_IsClass),
        H(OP_NewObject),
        H(OP_PushStatic),
        H(OP_Cast),
        H(OP_ObjectCompare),
        H(OP_NotRef),
        H(OP_ToBoolRef),
        // 94 to 96
        H(OP_CallVirtual),
        H(OP_CallNative),
        H(OP_StartThread),
        // 97 to 108: members
        H(OP_LoadMember),
        H(OP_LoadMemberRef),
        H(OP_StoreMember),
        H(OP_StoreMemberKeep),
        H(OP_StoreMemberRef),
        H(OP_StoreMemberRefKeep),
        H(OP_PushMeMember),
        H(OP_PushMeMemberRef),
        H(OP_StoreMeMember),
        H(OP_StoreMeMemberRef),
        H(OP_StoreMeMemberKeep),
        H(OP_StoreMeMemberRefKeep),
        // 109 to 115
        H(OP_Return),
        H(OP_ReturnValue),
        H(OP_ReturnValue),
        H(OP_Wait),
        H(OP_Switch),
        H(OP_CallInherited),
        H(OP_TestNotEqual),
    // 116 to 255 stay null and are filled below.
#undef H
    };
    static bool filled = false;
    if (!filled) {
        // The fused opcodes of the loader's fused form of code (fused_code.h);
        // their handlers fail as illegal instructions in any other code.
#define COMPARES(operand, name)                                                        \
    kHandlers[FusedCompare(operand, kFusedLess)] = &&L_F_##name##Less;                 \
    kHandlers[FusedCompare(operand, kFusedLessEqual)] = &&L_F_##name##LessEqual;       \
    kHandlers[FusedCompare(operand, kFusedGreater)] = &&L_F_##name##Greater;           \
    kHandlers[FusedCompare(operand, kFusedGreaterEqual)] = &&L_F_##name##GreaterEqual; \
    kHandlers[FusedCompare(operand, kFusedEqual)] = &&L_F_##name##Equal;               \
    kHandlers[FusedCompare(operand, kFusedNotEqual)] = &&L_F_##name##NotEqual;
        COMPARES(kFusedLocal, Local)
        COMPARES(kFusedConst, Const)
        COMPARES(kFusedZero, Zero)
        COMPARES(kFusedOne, One)
#undef COMPARES
        kHandlers[FOP_PostInc] = &&L_F_PostInc;
        kHandlers[FOP_PostDec] = &&L_F_PostDec;
        kHandlers[FOP_PreInc] = &&L_F_PreInc;
        kHandlers[FOP_PreDec] = &&L_F_PreDec;
        kHandlers[FOP_AddLocals] = &&L_F_AddLocals;
        kHandlers[FOP_SubLocals] = &&L_F_SubLocals;
        kHandlers[FOP_AddConst] = &&L_F_AddConst;
        kHandlers[FOP_AddOne] = &&L_F_AddOne;
        kHandlers[FOP_SubOne] = &&L_F_SubOne;
        kHandlers[FOP_CallNativeOnMe] = &&L_F_CallNativeOnMe;
        for (void*& entry : kHandlers)
            if (!entry)
                entry = &&L_Illegal;
        filled = true;
    }
    void* const* const table = kHandlers;

    std::int32_t result = ER_Done;
    std::uint32_t* const cells = stack_.Cells();
    std::uint32_t* sp = cells + stack_.GetTop();
    std::uint32_t* vars = nullptr;
    GSFunction* function = nullptr;
    const std::uint8_t* code = nullptr;
    const std::uint8_t* ip = nullptr;
    const std::uint8_t* seg = nullptr;
    GSLibrary* library = nullptr;
    GSLibrary* charged = nullptr;
    GSContext* context = GSContext::GetCurrent();
    const std::uint32_t budget = g_budget;
    // The running native call's frame borrows the caller's reference to `me`.
    bool borrowed = false;
    // The running native call: its function, its object and its frame record.
    const GSFunction* nativeCallee = nullptr;
    GSHandle nativeObject = 0;
    int nativeFrame = -1;
    GSNativeSite* nativeSite = nullptr;

// Fetch forms for the three instruction lengths; ip is past the opcode byte.
#define NEXT1 goto* table[*ip++]
#define NEXT3 \
    ip += 2;  \
    goto* table[*ip++]
#define NEXT5 \
    ip += 4;  \
    goto* table[*ip++]
#define FAIL(code_)     \
    do {                \
        result = code_; \
        goto fail;      \
    } while (0)
// A control transfer: count the segment, fail past the budget.
#define CHARGE()                                                 \
    do {                                                         \
        g_runBytes += static_cast<std::uint32_t>(ip - seg);      \
        seg = ip; /* counted once, also when the exit follows */ \
        if (g_runBytes > budget)                                 \
            FAIL(ER_Timeout);                                    \
    } while (0)
#define JUMP_TO(t)             \
    do {                       \
        CHARGE();              \
        ip = seg = code + (t); \
        NEXT1;                 \
    } while (0)
// A fused opcode is an illegal instruction outside the fused form.
#define FUSED_ONLY()          \
    do {                      \
        if (!function->fused) \
            goto L_Illegal;   \
    } while (0)
// Reloads the running state from the stack's current frame. The context
// depends only on the instances of the frames' `me`: a transfer between two
// frames of one instance keeps it, which spares the frame walk.
#define ENTER_FRAME(known, previousMe)                                                \
    do {                                                                              \
        GSStackFrame frame_ = stack_.CurrentFrame();                                  \
        function = (known) ? (known) : frame_.GetFunction();                          \
        vars = cells + frame_.GetVariableBase();                                      \
        sp = cells + stack_.GetTop();                                                 \
        code = function && !function->code.empty() ? function->code.data() : nullptr; \
        library = function ? function->library : nullptr;                             \
        if (!SameInstance(previousMe, vars[0])) {                                     \
            context = stack_.FindContext();                                           \
            GSContext::SetCurrent(context);                                           \
        }                                                                             \
    } while (0)
// The same after a call pushed callee's frame at sp, which is still the top
// before the call: the frame's layout gives variables and top.
#define ENTER_CALLEE(callee, previousMe)                                  \
    do {                                                                  \
        function = (callee);                                              \
        vars = sp + function->variableBase;                               \
        sp += function->advance;                                          \
        code = !function->code.empty() ? function->code.data() : nullptr; \
        library = function->library;                                      \
        if (!SameInstance(previousMe, vars[0])) {                         \
            context = stack_.FindContext();                               \
            GSContext::SetCurrent(context);                               \
        }                                                                 \
    } while (0)

    if (!stack_.HasFrame())
        FAIL(ER_NoStackFrame);
    ENTER_FRAME(nullptr, 0u);
    if (!code)
        FAIL(ER_IllegalInstruction);
    ip = seg = code + resume_;
    if (!vars[0])
        FAIL(ER_NullReference);
    charged = library;
    if (gameObject_) {
        if (GSScriptInstance* header = GSScriptInstance::FromHandle(gameObject_->GetScriptData()))
            if (GSClass* cls = header->GetClass())
                charged = cls->GetLibrary();
    }
    NEXT1;

    // ---- integer arithmetic, bitwise operations, conversions, constants ----
L_OP_IntPlus:
    sp[-1] = sp[-1] + sp[0];
    --sp;
    NEXT1;
L_OP_IntSub:
    sp[-1] = sp[-1] - sp[0];
    --sp;
    NEXT1;
L_OP_IntMul:
    sp[-1] = sp[-1] * sp[0];
    --sp;
    NEXT1;
L_OP_IntDiv:
    if (sp[0] == 0)
        FAIL(ER_DivideByZero);
    // INT_MIN / -1 traps on the processor: its wrapped quotient is INT_MIN.
    sp[-1] = sp[0] == U(-1) ? 0u - sp[-1] : U(S(sp[-1]) / S(sp[0]));
    --sp;
    NEXT1;
L_OP_IntMod:
    if (sp[0] == 0)
        FAIL(ER_DivideByZero);
    sp[-1] = sp[0] == U(-1) ? 0u : U(S(sp[-1]) % S(sp[0]));
    --sp;
    NEXT1;
L_OP_IntNeg:
    sp[0] = 0u - sp[0];
    NEXT1;
L_OP_IntInc:
    ++sp[0];
    NEXT1;
L_OP_IntDec:
    --sp[0];
    NEXT1;
L_OP_IntToFloat:
    sp[0] = C(static_cast<float>(S(sp[0])));
    NEXT1;
L_OP_IntCompare:
    sp[-1] = U((S(sp[-1]) > S(sp[0])) - (S(sp[-1]) < S(sp[0])));
    --sp;
    NEXT1;
L_OP_PushZero:
    *++sp = 0;
    NEXT1;
L_OP_PushOne:
    *++sp = 1;
    NEXT1;
L_OP_Not:
    sp[0] = sp[0] == 0;
    NEXT1;
L_OP_And:
    sp[-1] &= sp[0];
    --sp;
    NEXT1;
L_OP_Or:
    sp[-1] |= sp[0];
    --sp;
    NEXT1;
L_OP_Xor:
    sp[-1] ^= sp[0];
    --sp;
    NEXT1;
L_OP_Complement:
    sp[0] = ~sp[0];
    NEXT1;
L_OP_ShiftLeft:
    sp[-1] <<= (sp[0] & 31u);
    --sp;
    NEXT1;
L_OP_ShiftRight:
    sp[-1] >>= (sp[0] & 31u);
    --sp;
    NEXT1;
L_OP_PushConst:
    *++sp = U(I32(ip));
    NEXT5;

    // ---- floats ----
L_OP_FloatPlus:
    sp[-1] = C(F(sp[-1]) + F(sp[0]));
    --sp;
    NEXT1;
L_OP_FloatSub:
    sp[-1] = C(F(sp[-1]) - F(sp[0]));
    --sp;
    NEXT1;
L_OP_FloatMul:
    sp[-1] = C(F(sp[-1]) * F(sp[0]));
    --sp;
    NEXT1;
L_OP_FloatDiv:
    // Only +0.0 fails; -0.0 divides as IEEE arithmetic does.
    if (sp[0] == 0)
        FAIL(ER_DivideByZero);
    sp[-1] = C(F(sp[-1]) / F(sp[0]));
    --sp;
    NEXT1;
L_OP_FloatMod:
    if (sp[0] == 0)
        FAIL(ER_DivideByZero);
    sp[-1] = C(std::fmod(F(sp[-1]), F(sp[0])));
    --sp;
    NEXT1;
L_OP_FloatNeg:
    sp[0] = C(-0.0f - F(sp[0]));
    NEXT1;
L_OP_FloatInc:
    sp[0] = C(F(sp[0]) + 1.0f);
    NEXT1;
L_OP_FloatDec:
    sp[0] = C(F(sp[0]) - 1.0f);
    NEXT1;
L_OP_FloatToInt : {
    const float f = F(sp[0]);
    // The negated test also catches NaN.
    sp[0] =
        !(f >= -2147483648.0f && f < 2147483648.0f) ? U(INT_MIN) : U(static_cast<std::int32_t>(f));
    NEXT1;
}
L_OP_FloatCompare : {
    const float d = F(sp[-1]) - F(sp[0]);
    sp[-1] = d > 0.0f ? 1u : d < 0.0f ? U(-1) : 0u;
    --sp;
    NEXT1;
}
L_OP_FloatNot:
    sp[0] = sp[0] == 0;
    NEXT1;

    // ---- tests of a compare result ----
L_OP_TestLess:
    sp[0] = S(sp[0]) < 0;
    NEXT1;
L_OP_TestLessEqual:
    sp[0] = S(sp[0]) <= 0;
    NEXT1;
L_OP_TestGreater:
    sp[0] = S(sp[0]) > 0;
    NEXT1;
L_OP_TestGreaterEqual:
    sp[0] = S(sp[0]) >= 0;
    NEXT1;
L_OP_TestNotEqual:
    sp[0] = sp[0] != 0;
    NEXT1;

    // ---- frame variables ----
L_OP_PushLocal:
    *++sp = vars[U16(ip)];
    NEXT3;
L_OP_PushLocalRef : {
    const GSHandle h = vars[U16(ip)];
    GSScriptInstance::AddRefHandle(h);
    *++sp = h;
    NEXT3;
}
L_OP_StoreLocal:
    vars[U16(ip)] = *sp--;
    NEXT3;
L_OP_StoreLocalKeep:
    vars[U16(ip)] = *sp;
    NEXT3;
L_OP_StoreLocalRef : {
    std::uint32_t& v = vars[U16(ip)];
    // The stack cell owns a reference of its own: releasing first is safe
    // when the variable already holds the same handle.
    GSScriptInstance::ReleaseHandle(v);
    v = *sp--;
    NEXT3;
}
L_OP_StoreLocalRefKeep : {
    std::uint32_t& v = vars[U16(ip)];
    GSScriptInstance::ReleaseHandle(v);
    v = *sp;
    GSScriptInstance::AddRefHandle(v);
    NEXT3;
}

    // ---- stack manipulation ----
L_OP_Pop:
    --sp;
    NEXT1;
L_OP_PopRef:
    GSScriptInstance::ReleaseHandle(*sp--);
    NEXT1;
L_OP_Dup:
    sp[1] = sp[0];
    ++sp;
    NEXT1;
L_OP_DupRef:
    GSScriptInstance::AddRefHandle(sp[0]);
    sp[1] = sp[0];
    ++sp;
    NEXT1;
L_OP_Dup2Ref:
    GSScriptInstance::AddRefHandle(sp[-1]);
    sp[1] = sp[-1];
    sp[2] = sp[0];
    sp += 2;
    NEXT1;
L_OP_Swap:
    std::swap(sp[-1], sp[0]);
    NEXT1;

    // ---- jumps ----
L_OP_Jump:
    JUMP_TO(I32(ip));
L_OP_JumpIfZero:
    if (*sp-- == 0)
        JUMP_TO(I32(ip));
    NEXT5;
L_OP_JumpIfNotZero:
    if (*sp-- != 0)
        JUMP_TO(I32(ip));
    NEXT5;
L_OP_JumpIfZeroKeep:
    if (*sp == 0)
        JUMP_TO(I32(ip));
    NEXT5;
L_OP_JumpIfNotZeroKeep:
    if (*sp != 0)
        JUMP_TO(I32(ip));
    NEXT5;
L_OP_JumpIfLess:
    if (S(*sp--) < 0)
        JUMP_TO(I32(ip));
    NEXT5;
L_OP_JumpIfLessEqual:
    if (S(*sp--) <= 0)
        JUMP_TO(I32(ip));
    NEXT5;
L_OP_JumpIfGreater:
    if (S(*sp--) > 0)
        JUMP_TO(I32(ip));
    NEXT5;
L_OP_JumpIfGreaterEqual:
    if (S(*sp--) >= 0)
        JUMP_TO(I32(ip));
    NEXT5;

    // ---- fused sequences (fused_code.h) ----
    // Each reads its operands where the sequence's instructions hold them
    // (ip is past the first opcode byte) and leaves the stack as the
    // sequence does. A compare's branch charges from the byte after its own
    // opcode byte, as the sequence's last instruction would.
#define FUSED_COMPARE(name, test, op, right)                                                  \
    L_F_##name##test : {                                                                      \
        constexpr auto length =                                                               \
            static_cast<std::int64_t>(FusedLength(FusedCompare(kFused##name, kFused##test))); \
        FUSED_ONLY();                                                                         \
        if (!(S(vars[U16(ip)]) op S(right))) {                                                \
            ip += length - 5;                                                                 \
            JUMP_TO(I32(ip));                                                                 \
        }                                                                                     \
        ip += length - 1;                                                                     \
        NEXT1;                                                                                \
    }
#define FUSED_COMPARES(name, right)              \
    FUSED_COMPARE(name, Less, <, right)          \
    FUSED_COMPARE(name, LessEqual, <=, right)    \
    FUSED_COMPARE(name, Greater, >, right)       \
    FUSED_COMPARE(name, GreaterEqual, >=, right) \
    FUSED_COMPARE(name, Equal, ==, right)        \
    FUSED_COMPARE(name, NotEqual, !=, right)
    FUSED_COMPARES(Local, vars[U16(ip + 3)])
    FUSED_COMPARES(Const, U(I32(ip + 3)))
    FUSED_COMPARES(Zero, 0u)
    FUSED_COMPARES(One, 1u)
#undef FUSED_COMPARES
#undef FUSED_COMPARE
// Stores into the variable at operand offset at, then moves past the sequence.
#define FUSED_STORE(fused, at, value) \
    FUSED_ONLY();                     \
    vars[U16(ip + (at))] = (value);   \
    ip += FusedLength(fused) - 1;     \
    NEXT1
L_F_PostInc:
    FUSED_STORE(FOP_PostInc, 5, vars[U16(ip)] + 1);
L_F_PostDec:
    FUSED_STORE(FOP_PostDec, 5, vars[U16(ip)] - 1);
L_F_PreInc:
    FUSED_STORE(FOP_PreInc, 4, vars[U16(ip)] + 1);
L_F_PreDec:
    FUSED_STORE(FOP_PreDec, 4, vars[U16(ip)] - 1);
L_F_AddLocals:
    FUSED_STORE(FOP_AddLocals, 7, vars[U16(ip)] + vars[U16(ip + 3)]);
L_F_SubLocals:
    FUSED_STORE(FOP_SubLocals, 7, vars[U16(ip)] - vars[U16(ip + 3)]);
L_F_AddConst:
    FUSED_STORE(FOP_AddConst, 9, vars[U16(ip)] + U(I32(ip + 3)));
L_F_AddOne:
    FUSED_STORE(FOP_AddOne, 5, vars[U16(ip)] + 1);
L_F_SubOne:
    FUSED_STORE(FOP_SubOne, 5, vars[U16(ip)] - 1);
#undef FUSED_STORE

L_OP_Switch : {
    const int n = U16(ip);
    const std::uint8_t* keys = ip + 2;
    const std::uint8_t* targets = keys + 4 * n;
    const std::int32_t value = S(*sp--);
    std::int32_t target = I32(targets + 4 * n);  // default
    int lower = 0;
    int upper = n - 1;
    while (lower <= upper) {
        const int middle = (lower + upper) / 2;
        const std::int32_t key = I32(keys + 4 * middle);
        if (value < key)
            upper = middle - 1;
        else if (value > key)
            lower = middle + 1;
        else {
            target = I32(targets + 4 * middle);
            break;
        }
    }
    JUMP_TO(target);
}

    // ---- arrays ----
    // The keep forms share their handler and look at their own opcode byte.
L_OP_NewArray:
L_OP_NewArrayRef : {
    const std::int32_t n = S(*sp);
    if (n > 0 && static_cast<std::size_t>(n) > GSArray::kMaxElements)
        FAIL(ER_ArrayOutOfBounds);
    auto* array = new GSArray(context, ip[-1] == OP_NewArrayRef ? 1 : 0);
    array->Resize(n);
    if (array->GetCount() != (n > 0 ? n : 0)) {
        GSScriptInstance::ReleaseHandle(array->GetScriptData());
        FAIL(ER_ArrayOutOfBounds);
    }
    *sp = array->GetScriptData();
    NEXT1;
}
L_OP_ArraySize : {
    const GSArray* array = AsArray(*sp);
    if (!array)
        FAIL(ER_NullArrayReference);
    const GSHandle h = *sp;
    *sp = U(array->GetCount());
    GSScriptInstance::ReleaseHandle(h);
    NEXT1;
}
L_OP_ArrayCopy : {
    const GSArray* array = AsArray(*sp);
    if (!array)
        FAIL(ER_NullArrayReference);
    auto* copy = new GSArray(context, array->GetElementKind());
    if (!copy->CopyRange(array, -1, -1)) {
        GSScriptInstance::ReleaseHandle(copy->GetScriptData());
        FAIL(ER_ArrayOutOfBounds);
    }
    GSScriptInstance::ReleaseHandle(*sp);
    *sp = copy->GetScriptData();
    NEXT1;
}
L_OP_ArrayLoad:
L_OP_ArrayLoadRef : {
    const std::int32_t index = S(*sp--);
    const GSArray* array = AsArray(*sp);
    if (!array)
        FAIL(ER_NullArrayReference);
    // Only a reference array's elements are handles to add a reference to.
    if (ip[-1] == OP_ArrayLoadRef && !array->IsReferenceArray())
        FAIL(ER_IllegalInstruction);
    std::uint32_t value = 0;
    if (!array->GetValue(index, &value))
        FAIL(ER_ArrayOutOfBounds);
    // The element's reference before the array's release, which may end it.
    if (ip[-1] == OP_ArrayLoadRef)
        GSScriptInstance::AddRefHandle(value);
    GSScriptInstance::ReleaseHandle(*sp);
    *sp = value;
    NEXT1;
}
L_OP_ArrayStore : {
    const std::uint32_t value = sp[0];
    const std::int32_t index = S(sp[-1]);
    const GSHandle h = sp[-2];
    GSArray* array = AsArray(h);
    if (!array)
        FAIL(ER_NullArrayReference);
    // A value without a reference never goes where handles are released.
    if (array->IsReferenceArray())
        FAIL(ER_IllegalInstruction);
    if (!array->SetValue(index, value))
        FAIL(ER_ArrayOutOfBounds);
    sp -= 3;
    GSScriptInstance::ReleaseHandle(h);
    if (ip[-1] == OP_ArrayStoreKeep)
        *++sp = value;
    NEXT1;
}
L_OP_ArrayStoreRef : {
    const GSHandle value = sp[0];
    const std::int32_t index = S(sp[-1]);
    const GSHandle h = sp[-2];
    GSArray* array = AsArray(h);
    if (!array)
        FAIL(ER_NullArrayReference);
    const bool keep = ip[-1] == OP_ArrayStoreRefKeep;
    sp -= 3;
    // Without keep the stack's reference moves into the array (or is
    // released by a refused store).
    if (!array->SetObject(index, value, keep, nullptr))
        FAIL(ER_ArrayOutOfBounds);
    GSScriptInstance::ReleaseHandle(h);
    if (keep)
        *++sp = value;
    NEXT1;
}
L_OP_ArrayRange : {
    const std::int32_t lower = S(sp[0]);
    const std::int32_t upper = S(sp[-1]);
    sp -= 2;
    const GSArray* array = AsArray(*sp);
    if (!array)
        FAIL(ER_NullArrayReference);
    auto* slice = new GSArray(context, array->GetElementKind());
    if (!slice->CopyRange(array, upper, lower)) {
        GSScriptInstance::ReleaseHandle(slice->GetScriptData());
        FAIL(ER_ArrayOutOfBounds);
    }
    GSScriptInstance::ReleaseHandle(*sp);
    *sp = slice->GetScriptData();
    NEXT1;
}
L_OP_ArrayRangeStore : {
    const GSHandle source = sp[0];
    const std::int32_t lower = S(sp[-1]);
    const std::int32_t upper = S(sp[-2]);
    const GSHandle h = sp[-3];
    GSArray* array = AsArray(h);
    if (!array)
        FAIL(ER_NullArrayReference);
    // The new block is built, and the source's references added, before any
    // cell is released: a source that is the array itself stays intact.
    if (!array->ReplaceRange(lower, upper, AsArray(source)))
        FAIL(ER_ArrayOutOfBounds);
    sp -= 4;
    GSScriptInstance::ReleaseHandle(h);
    if (ip[-1] == OP_ArrayRangeStoreKeep || ip[-1] == OP_ArrayRangeStoreRefKeep)
        *++sp = source;
    else
        GSScriptInstance::ReleaseHandle(source);
    NEXT1;
}

    // ---- strings ----
L_OP_NewString:
    *++sp = NewString(context, "", 0);
    NEXT1;
L_OP_PushString : {
    const std::string* text = library ? library->GetString(U16(ip)) : nullptr;
    if (!text)
        FAIL(ER_IllegalInstruction);
    *++sp = ConstantString(library, U16(ip), *text, context);
    NEXT3;
}
L_OP_IntToString : {
    char digits[12];  // "%d" of any int32
    const auto end = std::to_chars(digits, digits + sizeof digits, S(*sp)).ptr;
    *sp = NewString(context, digits, static_cast<std::size_t>(end - digits));
    NEXT1;
}
L_OP_BoolToString:
    *sp = *sp ? NewString(context, "true", 4) : NewString(context, "false", 5);
    NEXT1;
L_OP_FloatToString : {
    {
        Nimb::String text;
        text.Setf("%f", static_cast<double>(F(*sp)));
        *sp = (new GSString(context, text))->GetScriptData();
    }
    NEXT1;
}
L_OP_StringCopy:
    if (const GSString* string = AsString(*sp)) {
        const GSHandle copy = NewString(context, string->Text().Text(), string->Text().Length());
        GSScriptInstance::ReleaseHandle(*sp);
        *sp = copy;
    }
    NEXT1;
L_OP_StringSize : {
    const GSString* string = AsString(*sp);
    if (!string)
        FAIL(ER_NullStringReference);
    const GSHandle h = *sp;
    *sp = string->Text().Length();
    GSScriptInstance::ReleaseHandle(h);
    NEXT1;
}
L_OP_StringLoadChar : {
    const std::int32_t index = S(*sp--);
    const GSString* string = AsString(*sp);
    if (!string)
        FAIL(ER_NullStringReference);
    if (index < 0 || static_cast<std::uint32_t>(index) >= string->Text().Length())
        FAIL(ER_StringOutOfBounds);
    const GSHandle h = *sp;
    *sp = U(static_cast<std::int8_t>(string->Text().Text()[index]));
    GSScriptInstance::ReleaseHandle(h);
    NEXT1;
}
L_OP_StringStoreChar : {
    const std::uint32_t value = sp[0];
    const std::int32_t index = S(sp[-1]);
    const GSHandle h = sp[-2];
    GSString* string = AsString(h);
    if (!string)
        FAIL(ER_NullStringReference);
    if (index < 0 || static_cast<std::size_t>(index) >= GSString::kMaxLength)
        FAIL(ER_StringOutOfBounds);
    {
        // Texts share their blocks between copies: edit a private copy.
        std::string text(string->Text().Text(), string->Text().Length());
        if (static_cast<std::size_t>(index) >= text.size())
            text.resize(static_cast<std::size_t>(index) + 1, ' ');
        text[static_cast<std::size_t>(index)] = static_cast<char>(value);
        string->SetText(text.data(), text.size());
    }
    sp -= 3;
    GSScriptInstance::ReleaseHandle(h);
    if (ip[-1] == OP_StringStoreCharKeep)
        *++sp = value;
    NEXT1;
}
L_OP_StringRange : {
    const std::int32_t lower = S(sp[0]);
    const std::int32_t upper = S(sp[-1]);
    sp -= 2;
    const GSString* string = AsString(*sp);
    if (!string)
        FAIL(ER_NullStringReference);
    auto* slice = new GSString(context, "");
    if (!string->GetRange(lower, upper, slice)) {
        GSScriptInstance::ReleaseHandle(slice->GetScriptData());
        FAIL(ER_ArrayOutOfBounds);
    }
    GSScriptInstance::ReleaseHandle(*sp);
    *sp = slice->GetScriptData();
    NEXT1;
}
L_OP_StringRangeStore : {
    const GSHandle source = sp[0];
    const std::int32_t lower = S(sp[-1]);
    const std::int32_t upper = S(sp[-2]);
    const GSHandle h = sp[-3];
    GSString* string = AsString(h);
    if (!string)
        FAIL(ER_NullStringReference);
    if (!string->ReplaceRange(lower, upper, AsString(source))) {
        // Bounds in the wrong order, or a text past the length limit.
        const std::int32_t length = static_cast<std::int32_t>(string->Text().Length());
        const std::int32_t from = lower < 0 ? 0 : lower;
        const std::int32_t to = upper < 0 || upper > length ? length : upper;
        FAIL(to < from ? ER_ArrayOutOfBounds : ER_StringOutOfBounds);
    }
    sp -= 4;
    GSScriptInstance::ReleaseHandle(h);
    if (ip[-1] == OP_StringRangeStoreKeep)
        *++sp = source;
    else
        GSScriptInstance::ReleaseHandle(source);
    NEXT1;
}
L_OP_StringCompare : {
    const GSString* b = AsString(sp[0]);
    const GSString* a = AsString(sp[-1]);
    // Null sorts as the empty text.
    const int order = std::strcmp(a ? a->Text().Text() : "", b ? b->Text().Text() : "");
    GSScriptInstance::ReleaseHandle(sp[0]);
    GSScriptInstance::ReleaseHandle(sp[-1]);
    --sp;
    *sp = U(order);
    NEXT1;
}
L_OP_StringConcat : {
    const GSHandle hb = *sp--;
    GSString* a = AsString(*sp);
    const GSString* b = AsString(hb);
    if (a && b) {
        const std::size_t length = std::size_t{a->Text().Length()} + b->Text().Length();
        if (length > GSString::kMaxLength)
            FAIL(ER_StringOutOfBounds);
        if (hb != *sp && AppendsInPlace(*sp, ip, code + function->code.size(), vars, context)) {
            // Checked above: cannot fail.
            (void)a->Append(b->Text());
            GSScriptInstance::ReleaseHandle(hb);
            NEXT1;
        }
        // One new block holding a's text and then b's.
        Nimb::String text = a->Text();
        text.Ins(b->Text().Text(), text.Length());
        const GSHandle joined = NewString(context, std::move(text));
        GSScriptInstance::ReleaseHandle(*sp);
        GSScriptInstance::ReleaseHandle(hb);
        *sp = joined;
    } else if (b) {
        *sp = hb;  // b's reference moves down
    } else if (!a) {
        *sp = NewString(context, "", 0);
    }
    NEXT1;
}

    // ---- calls ----
L_OP_CallVirtual : {
    stack_.SetTop(static_cast<int>(sp - cells));
    const GSHandle object = sp[I16(ip)];
    if (!object)
        FAIL(ER_NullReference);
    const GSDispatchEntry* entry = SlotEntry(object, U16(ip + 2));
    if (!entry) [[unlikely]]
        goto slot_refused;
    GSHandle view = 0;
    GSFunction* callee = EntryTarget(object, entry, &view);
    if (!callee || !TakesArguments(callee, I16(ip)) ||
        !PassesHandles(stack_, function, ip + 4 - code, callee, sp - cells + I16(ip)))
        FAIL(ER_LinkError);
    CHARGE();
    ip += 4;  // the return position
    if (!stack_.PushFrame(callee, static_cast<std::int32_t>(ip - code)))
        FAIL(ER_StackOverflow);
    // The stack's reference to the object moves into `me` (views share one count).
    sp[I16(ip - 4)] = view;
    const GSHandle callerMe = vars[0];
    ENTER_CALLEE(callee, callerMe);
    if (!code)
        FAIL(ER_IllegalInstruction);
    ip = seg = code;
    NEXT1;
}
L_OP_CallInherited : {
    stack_.SetTop(static_cast<int>(sp - cells));
    const GSHandle object = sp[I16(ip)];
    if (!object)
        FAIL(ER_NullReference);
    GSFunction* callee =
        function->baseFunction ? GSFunction::FromId(function->baseFunction) : nullptr;
    if (!callee)
        FAIL(ER_NullReference);
    if (!TakesArguments(callee, I16(ip)) ||
        !PassesHandles(stack_, function, ip + 2 - code, callee, sp - cells + I16(ip)))
        FAIL(ER_LinkError);
    const GSHandle view = object + U(function->baseOffset);
    if (!stack_.PushFrame(callee, static_cast<std::int32_t>(ip + 2 - code)))
        FAIL(ER_StackOverflow);
    CHARGE();
    ip += 2;
    sp[I16(ip - 2)] = view;
    const GSHandle callerMe = vars[0];
    ENTER_CALLEE(callee, callerMe);
    if (!code)
        FAIL(ER_IllegalInstruction);
    ip = seg = code;
    NEXT1;
}
L_F_CallNativeOnMe : {
    // The caller's variable 0 holds `me` through the whole call and is never
    // stored to: the call's cell and the native's frame go without a
    // reference of their own. Only fused code has sites: elsewhere the
    // opcode is illegal.
    GSNativeSite* const* const found =
        function->nativeSites.Find(static_cast<std::size_t>(ip - 1 - code));
    GSNativeSite* const site = found ? *found : nullptr;
    const GSHandle me = vars[0];
    if (!site || !me) [[unlikely]] {
        FUSED_ONLY();
        goto native_on_me;
    }
    const std::uint32_t* const meCells = HandleCell(me);
    const std::uint32_t entry = meCells[1] + U16(ip + 5);
    GSFunction* callee = site->callee;
    // The site's callee holds while the object's dispatch entry still names
    // it; dispatch ranges are never reused and function ids never again.
    // The site's slot is fixed, so the same entry means the same view word,
    // whose class's table held the entry when the site resolved.
    if (!callee || entry != site->entry || detail::DispatchTable()[entry].function != callee ||
        callee->id != site->calleeId) [[unlikely]] {
        callee = ResolveNativeSite(site, me, U16(ip + 5));
        if (!callee)
            goto native_on_me;
    }
    const int top = static_cast<int>(sp - cells) + 1;  // `me`'s cell
    if (top > site->room) [[unlikely]]
        goto native_on_me;  // the full path reports the overflow
    ip += 3;
    *++sp = me + meCells[0] + site->offset;
    nativeFrame = top + 1;
    stack_.PushBareFrame(callee, nativeFrame);
    nativeCallee = callee;
    nativeObject = me;
    nativeSite = site;
    borrowed = true;
    GSNativeFunction* const native = callee->native;
    GSObjectReference* bound = GSScriptInstance::FromHandle(me)->GetBound();
    const GSNativeCallback direct = native->DirectCallback();
    if (direct ? !CallCallback(direct, bound, &stack_) : !native->Call(bound, &stack_)) [[unlikely]]
        goto native_failed;
    GSContext::SetCurrent(context);
    // Unless the native touched its frame, the pop is the push's reverse,
    // and the return position it would restore is read by no one before the
    // next pop writes it. The values below come back from memory: the few
    // loads are cheaper than keeping their parts in registers across the call.
    int record = nativeFrame;
    const GSFunction* ended = nativeCallee;
    GSNativeSite* const kept = nativeSite;
    asm("" : "+r"(record), "+r"(ended));
    const bool valued = ended->returnType != 0;
    const int diff = stack_.GetTop() - record;
    if (stack_.GetFrameRecord() != record ||
        cells[record + GSStack::kRecordFunction] != ended->id ||
        cells[record + GSStack::kRecordVariables] != U(record - 1) ||
        (diff != 3 && !(valued && diff == 4))) [[unlikely]]
        goto native_return;
    cells[record - 1] = diff == 4 ? cells[record + 4] : 0;
    stack_.SetTop(valued ? record - 1 : record - 2);
    stack_.SetFrameRecord(static_cast<int>(cells[record + GSStack::kRecordPrevious]) - 1);
    sp = cells + stack_.GetTop();
    if (valued)
        stack_.MarkResult(record - 1, ended->returnsHandle);
    const std::int64_t depth = sp - cells - stack_.GetFrameRecord() - 3;
    if (depth != kept->depth) [[unlikely]] {
        if (!DepthAllowed(function, static_cast<std::int32_t>(ip + 4 - code), depth,
                          ResultOf(ended, valued)))
            FAIL(ER_StackReturnError);
        if (kept->callee == ended)  // a nested run may have met another
            kept->depth = depth;
    }
    goto native_state;
}
native_on_me:
    *++sp = vars[0];
    ip += 3;
    borrowed = true;
    goto call_native;
L_OP_CallNative:
    borrowed = false;
call_native : {
    const int top = static_cast<int>(sp - cells);
    stack_.SetTop(top);
    const std::int16_t d = I16(ip);
    const GSHandle object = sp[d];
    if (!object)
        FAIL(ER_NullReference);
    const GSDispatchEntry* entry = SlotEntry(object, U16(ip + 2));
    if (!entry) [[unlikely]] {
        if (borrowed)
            GSScriptInstance::AddRefHandle(object);
        goto slot_refused;
    }
    GSHandle view = 0;
    GSFunction* callee = EntryTarget(object, entry, &view);
    if (!callee)
        FAIL(ER_NativeCallError);
    if (!TakesArguments(callee, d) ||
        !PassesHandles(stack_, function, ip + 4 - code, callee, top + d))
        FAIL(ER_LinkError);
    if (!stack_.PushFrame(callee, 0))
        FAIL(ER_StackOverflow);
    // Where the push put the record; the variables start at the object's cell.
    nativeFrame = top + callee->frameRecord;
    nativeCallee = callee;
    nativeObject = object;
    sp[d] = view;
    GSNativeFunction* native = callee->native;
    // The view is one of the object's own: the instance and its native are the object's.
    GSObjectReference* bound = GSScriptInstance::FromHandle(object)->GetBound();
    // A plain callback is called here, without the virtual call.
    const GSNativeCallback direct = native ? native->DirectCallback() : nullptr;
    if (!native || (direct ? !CallCallback(direct, bound, &stack_) : !native->Call(bound, &stack_)))
        goto native_failed;
    // A native may have run script (nested runs) and changed the current context.
    GSContext::SetCurrent(context);
}
native_return : {
    // The native's own frame is still on top unless it broke the stack; then
    // the frame there names its function, and whatever it is holds `me` as a
    // frame of an ordinary call would.
    const GSFunction* const callee = nativeCallee;
    const bool valued = callee->returnType != 0;
    const GSFunction* ended = stack_.GetFrameRecord() == nativeFrame &&
                                      cells[nativeFrame + GSStack::kRecordFunction] == callee->id
                                  ? callee
                                  : nullptr;
    if (!ended && borrowed) {
        GSScriptInstance::AddRefHandle(nativeObject);
        borrowed = false;
    }
    const bool popped = ended ? (valued ? stack_.ReturnValue(true, ended, !borrowed)
                                        : stack_.PopFrame(ended, !borrowed))
                              : (valued ? stack_.ReturnValue(true) : stack_.PopFrame());
    sp = cells + stack_.GetTop();
    if (valued)
        stack_.MarkResult(static_cast<int>(sp - cells), callee->returnsHandle);
    // A broken stack is refused once the frame on top is gone: the code
    // here cannot go on without its own frame below.
    if (!ended || !popped ||
        !DepthAllowed(function, static_cast<std::int32_t>(ip + 4 - code),
                      sp - cells - stack_.GetFrameRecord() - 3, ResultOf(callee, valued)))
        FAIL(ER_StackReturnError);
}
native_state:
    if (state_ != kRunnable) [[unlikely]] {
        if (state_ == kBlocked) {
            resume_ = static_cast<std::int32_t>(ip + 4 - code);
            result = ER_Blocked;
            goto leave;
        }
        if (state_ == kStopped)
            FAIL(TakeFailure());
    }
    NEXT5;
native_failed:
    // The failure exit releases the frame's `me`: it takes a reference.
    if (borrowed)
        GSScriptInstance::AddRefHandle(nativeObject);
    FAIL(ER_NativeCallError);
L_OP_StartThread : {
    const int d = I16(ip);
    const GSHandle object = sp[d];
    if (!object)
        FAIL(ER_NullReference);
    const GSDispatchEntry* entry = SlotEntry(object, U16(ip + 2));
    if (!entry) [[unlikely]]
        goto slot_refused;
    GSHandle view = 0;
    GSFunction* callee = EntryTarget(object, entry, &view);
    if (!callee || !TakesArguments(callee, static_cast<std::int16_t>(d)) ||
        !PassesHandles(stack_, function, ip + 4 - code, callee, sp - cells + d))
        FAIL(ER_LinkError);
    GSObjectReference* bound = GSScriptInstance::GetObject(view);
    if (!bound || bound->GetKind() != GSObjectReference::kGameObject)
        FAIL(ER_ThreadError);
    auto* owner = static_cast<GSGameObject*>(bound);
    if (!owner->GetRouter())
        FAIL(ER_ThreadError);
    GSThread* started = owner->CreateThread();
    if (!started)
        FAIL(ER_ThreadError);
    // The view and the arguments move to the new stack with their references.
    GSStack& other = started->Stack();
    other.PushValue(view);
    for (int i = d + 1; i <= 0; ++i)
        other.PushValue(sp[i]);
    if (!other.PushFrame(callee, 0)) {
        // The caller's cells keep their references; the failure exit releases them.
        other.SetTop(-1);
        owner->DeleteThread(started);
        FAIL(ER_ThreadError);
    }
    sp += d - 1;
    NEXT5;
}
L_OP_Wait : {
    if (!gameObject_ || (flags_ & kStaticThread))
        FAIL(ER_ThreadError);
    const int n = I16(ip);
    GSRouter* router = gameObject_->GetRouter();
    if (n < 0 || !router)
        FAIL(ER_ThreadError);
    std::vector<Block> clauses(static_cast<std::size_t>(n));
    for (int i = 0; i < n; ++i) {
        const std::string* major = library->GetString(U16(ip + 2 + 4 * i));
        const std::string* minor = library->GetString(U16(ip + 4 + 4 * i));
        clauses[i].major = router->InternType(major ? major->c_str() : nullptr);
        clauses[i].minor = router->InternType(minor ? minor->c_str() : nullptr);
        clauses[i].offset = I32(ip + 2 + 4 * n + 4 * i);
        gameObject_->Subscribe(clauses[i].major);
    }
    SetClauses(clauses.data(), n);
    state_ = kBlocked;
    stack_.SetTop(static_cast<int>(sp - cells));
    // A message queued while the thread was busy may match at once; the
    // thread then resumes at its clause on its next run.
    ProcessQueuedMessages();
    sp = cells + stack_.GetTop();
    result = ER_Blocked;
    goto leave;
}

    // ---- objects ----
L_OP_IsClass : {
    const GSHandle h = *sp;
    if (!h)
        FAIL(ER_NullReference);
    const GSClass* cls = ClassAt(library, U16(ip));
    const GSClass* own = GSScriptInstance::FromHandle(h)->GetClass();
    const bool is = cls && own && (own == cls || own->FindBase(cls) >= 0);
    GSScriptInstance::ReleaseHandle(h);
    *sp = is ? 1u : 0u;
    NEXT3;
}
L_OP_NewObject : {
    GSClass* cls = ClassAt(library, U16(ip));
    if (!cls)
        FAIL(ER_ClassCreateError);
    *++sp = 0;  // the result's place
    const bool game = IsGameClass(cls);
    GSObject* object = nullptr;
    if (game)
        object = new GSGameObject;
    else
        object = new GSObject;
    object->SetScriptOwned();
    stack_.SetTop(static_cast<int>(sp - cells));
    // The initialisers run on the static thread, which may be this one.
    Registers saved;
    SaveRegisters(this, &saved);
    const bool made = object->SetScriptClass(cls, context);
    RestoreRegisters(&saved, this);
    GSContext::SetCurrent(context);
    sp = cells + stack_.GetTop();
    if (!made) {
        delete object;
        FAIL(ER_ClassCreateError);
    }
    if (game && context && context->GetRouter())
        context->GetRouter()->AddNode(static_cast<GSGameObject*>(object));
    *sp = object->GetScriptData();
    NEXT3;
}
L_OP_PushStatic : {
    GSClass* cls = ClassAt(library, U16(ip));
    stack_.SetTop(static_cast<int>(sp - cells));
    // A first access runs the initialisers, on the static thread.
    GSObject* object = GSContext::GetStaticInstance(cls);
    GSContext::SetCurrent(context);
    sp = cells + stack_.GetTop();
    // A class that could not be made gives null; member access then fails.
    const GSHandle h = object ? object->GetScriptData() : 0;
    GSScriptInstance::AddRefHandle(h);
    *++sp = h;
    NEXT3;
}
L_OP_Cast : {
    const GSHandle h = *sp;
    if (h) {
        GSClass* cls = ClassAt(library, U16(ip));
        if (!cls)
            FAIL(ER_LinkError);
        const GSHandle view = GSClass::GetView(GSScriptInstance::FromHandle(h), cls);
        if (!view)
            GSScriptInstance::ReleaseHandle(h);
        *sp = view;
    }
    NEXT3;
}
L_OP_ObjectCompare : {
    const GSHandle b = *sp--;
    const GSHandle a = *sp;
    const bool same = (!a && !b) || SameInstance(a, b);
    GSScriptInstance::ReleaseHandle(a);
    GSScriptInstance::ReleaseHandle(b);
    *sp = same ? 0u : 1u;
    NEXT1;
}
L_OP_NotRef : {
    const GSHandle h = *sp;
    if (h)
        GSScriptInstance::ReleaseHandle(h);
    *sp = h ? 0u : 1u;
    NEXT1;
}
L_OP_ToBoolRef : {
    const GSHandle h = *sp;
    if (h)
        GSScriptInstance::ReleaseHandle(h);
    *sp = h ? 1u : 0u;
    NEXT1;
}

    // ---- members ----
L_OP_LoadMember:
L_OP_LoadMemberRef : {
    const GSHandle object = *sp;
    if (!object)
        FAIL(ER_NullReference);
    const std::uint32_t* cell = MemberCell(object, U16(ip), false, ip[-1] == OP_LoadMemberRef);
    if (!cell)
        FAIL(ER_IllegalInstruction);
    const std::uint32_t value = *cell;
    if (ip[-1] == OP_LoadMemberRef)
        GSScriptInstance::AddRefHandle(value);
    GSScriptInstance::ReleaseHandle(object);
    *sp = value;
    NEXT3;
}
L_OP_StoreMember:
L_OP_StoreMemberKeep : {
    const GSHandle object = sp[-1];
    if (!object)
        FAIL(ER_NullReference);
    std::uint32_t* cell = MemberCell(object, U16(ip), true, false);
    if (!cell)
        FAIL(ER_IllegalInstruction);
    const std::uint32_t value = *sp;
    *cell = value;
    GSScriptInstance::ReleaseHandle(object);
    if (ip[-1] == OP_StoreMember) {
        sp -= 2;
    } else {
        *--sp = value;
    }
    NEXT3;
}
L_OP_StoreMemberRef:
L_OP_StoreMemberRefKeep : {
    const GSHandle object = sp[-1];
    if (!object)
        FAIL(ER_NullReference);
    const std::uint16_t index = U16(ip);
    if (!MemberCell(object, index, true, true))
        FAIL(ER_IllegalInstruction);
    const GSHandle value = *sp;
    // A handle of another, unshared context is stored as null.
    if (ip[-1] == OP_StoreMemberRef) {
        GSScriptInstance::StoreHandleAdopt(value, index, object);
        GSScriptInstance::ReleaseHandle(object);
        sp -= 2;
    } else {
        GSScriptInstance::StoreHandleCopy(value, index, object);
        GSScriptInstance::ReleaseHandle(object);
        *--sp = value;
    }
    NEXT3;
}
L_OP_PushMeMember:
L_OP_PushMeMemberRef : {
    const std::uint32_t* cell = MemberCell(vars[0], U16(ip), false, ip[-1] == OP_PushMeMemberRef);
    if (!cell)
        FAIL(ER_IllegalInstruction);
    if (ip[-1] == OP_PushMeMemberRef)
        GSScriptInstance::AddRefHandle(*cell);
    *++sp = *cell;
    NEXT3;
}
L_OP_StoreMeMember:
L_OP_StoreMeMemberKeep : {
    std::uint32_t* cell = MemberCell(vars[0], U16(ip), true, false);
    if (!cell)
        FAIL(ER_IllegalInstruction);
    *cell = *sp;
    if (ip[-1] == OP_StoreMeMember)
        --sp;
    NEXT3;
}
L_OP_StoreMeMemberRef:
L_OP_StoreMeMemberRefKeep : {
    const std::uint16_t index = U16(ip);
    if (!MemberCell(vars[0], index, true, true))
        FAIL(ER_IllegalInstruction);
    if (ip[-1] == OP_StoreMeMemberRef) {
        GSScriptInstance::StoreHandleAdopt(*sp--, index, vars[0]);
    } else {
        GSScriptInstance::StoreHandleCopy(*sp, index, vars[0]);
    }
    NEXT3;
}

    // ---- returns ----
L_OP_Return:
L_OP_ReturnValue : {
    stack_.SetTop(static_cast<int>(sp - cells));
    // A return into a caller is a control transfer: charge it while the
    // returning frame still names the code that ran.
    if (stack_.CurrentFrame().GetPrevious() >= 0)
        CHARGE();
    // The leaving `me` may be its instance's last reference, which the pop
    // releases: compare it with the caller's while it is alive.
    const int previous = stack_.CurrentFrame().GetPrevious();
    const GSHandle callerMe = previous >= 0 ? GSStackFrame(&stack_, previous).Variable(0) : 0;
    const GSHandle sameMe = SameInstance(vars[0], callerMe) ? callerMe : 0;
    const GSReturnDepths::Outcome outcome = ResultOf(function, ip[-1] != OP_Return);
    const bool ok =
        ip[-1] == OP_Return ? stack_.PopFrame(function) : stack_.ReturnValue(false, function);
    if (!ok)
        FAIL(ER_StackReturnError);
    if (!stack_.HasFrame()) {
        sp = cells + stack_.GetTop();
        state_ = kStopped;
        result = ER_Done;
        goto leave;
    }
    const std::int32_t position = stack_.GetPosition();
    if (outcome != GSReturnDepths::kNoResult)
        stack_.MarkResult(stack_.GetTop(), outcome == GSReturnDepths::kHandleResult);
    ENTER_FRAME(nullptr, sameMe);
    if (!code)
        FAIL(ER_IllegalInstruction);
    ip = seg = code + position;
    if (!vars[0])
        FAIL(ER_NullReference);
    if (!DepthAllowed(function, position, sp - cells - stack_.GetFrameRecord() - 3, outcome))
        FAIL(ER_StackReturnError);
    NEXT1;
}

L_Illegal:
    FAIL(ER_IllegalInstruction);

slot_refused : {
    // The three calls through a slot share their operands: the object's
    // position at ip and the slot after it. No frame took the object's
    // reference, so the exit releases it (a borrowed one was added first).
    stack_.SetTop(static_cast<int>(sp - cells));
    GSHandle& object = sp[I16(ip)];
    const std::string why = SlotRefusal(object, U16(ip + 2));
    GSScriptInstance::ReleaseHandle(std::exchange(object, 0u));
    RaiseException(why.c_str(), false);
    FAIL(TakeFailure());
}

leave:
    // Normal exit: the thread finished or blocked.
    g_runBytes += static_cast<std::uint32_t>(ip - seg);
    stack_.SetTop(static_cast<int>(sp - cells));
    if (--g_depth == 0) {
        if (charged)
            charged->RunCounter() += static_cast<std::int32_t>(g_runBytes);
        ReleaseKeptStrings(nullptr);
    }
    SetCurrent(savedThread);
    GSContext::SetCurrent(savedContext);
    return result;

fail:
    g_runBytes += static_cast<std::uint32_t>(ip - seg);
    if (--g_depth == 0) {
        if (charged)
            charged->RunCounter() += static_cast<std::int32_t>(g_runBytes);
        ReleaseKeptStrings(nullptr);
    }
    {
        int line = -1;
        const char* file = "";
        if (stack_.HasFrame() && function && code)
            line = function->GetLine(static_cast<std::int32_t>(ip - code));
        if (library)
            file = library->Name().c_str();
        ScriptPrint("Thread Exception: %s, line %d, file %s", ResultName(result), line, file);
    }
    state_ = kStopped;
    stack_.SetTop(static_cast<int>(sp - cells));
    ScriptPrint("Stack Dump...");
    stack_.Dump();
    stack_.Clear();
    SetCurrent(savedThread);
    GSContext::SetCurrent(savedContext);
    return result;
#undef NEXT1
#undef NEXT3
#undef NEXT5
#undef FAIL
#undef CHARGE
#undef JUMP_TO
#undef ENTER_FRAME
#undef ENTER_CALLEE
#undef FUSED_ONLY
}

}  // namespace GSRuntime
