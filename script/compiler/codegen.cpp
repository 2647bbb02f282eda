// Code generation over the analysed syntax tree.
#include "script/compiler/codegen.h"

#include <algorithm>
#include <cstring>
#include <functional>
#include <new>
#include <string_view>

#include "script/compiler/symbol_table.h"
#include "script/compiler/translation_unit.h"
#include "script/compiler/types.h"
#include "script/runtime/opcodes.h"

namespace GSCompiler {

using namespace GSRuntime;

namespace {

// Analysis bounds the tree's nesting; this guards the recursion anyway.
constexpr int kMaxDepth = 512;
// Sort key of a default label in a switch: the largest int32, so the ascending insert in the case
// handler places a default after every case with a smaller value.
constexpr int32_t kDefaultValue = 2147483647;

// True only for an operator expression with the given code; a null node gives false, so callers
// can pass a missing child without checking it first.
bool IsOp(const GSTreeNode* n, int32_t code) {
    return n && n->category == NC_Expression && n->kind == EX_Operator && n->code == code;
}

// Names flagged NF_Frame by analysis are addressed with the local-cell opcodes; every other name
// is reached through the me-member opcodes.
bool IsFrame(const GSTreeNode* n) { return (n->flags & NF_Frame) != 0; }

// Follows the owner's labels chain, where each label links to the next through its own labels
// field, and counts statements of the given kind. Switch and Wait call it before generating their
// bodies so they can reserve tables of the right size.
int32_t CountLabels(const GSTreeNode* owner, int32_t kind) {
    int32_t count = 0;
    for (const GSTreeNode* l = owner->labels; l; l = l->labels)
        if (l->category == NC_Statement && l->kind == kind)
            ++count;
    return count;
}

}  // namespace

// Strings, objects, every array type from GT_BoolArray to GT_ObjectArray, and null count as
// handles. They select the Ref variants of push, store and return, and their cells are recorded in
// the handle lists.
bool IsHandleType(int32_t type) {
    return type == GT_String || type == GT_Object ||
           (type >= GT_BoolArray && type <= GT_ObjectArray) || type == GT_Null;
}

// Gives equal texts the same stable index. It uses an open-addressing hash index with linear
// probing. A text seen for the first time is copied into storage_ and appended to texts_, so its
// index is its position there.
int32_t StringTable::Intern(const char* text) {
    const size_t length = std::strlen(text);
    // The 32-bit hash is kept in the slot. Growth can then rehome entries without rehashing texts,
    // and most mismatches are ruled out before strcmp runs.
    const auto hash = static_cast<uint32_t>(std::hash<std::string_view>{}({text, length}));
    // Keeps the index at most half full, counting the text that may be added. The first call grows
    // the empty index to 64 slots. With 64 slots and 32 texts, 2*33 > 64, so interning the 33rd
    // text doubles the index to 128.
    if (2 * (texts_.size() + 1) > index_.size())
        GrowIndex();
    // The mask works because the index size is always a power of two: GrowIndex starts at 64 and
    // doubles from there.
    const size_t mask = index_.size() - 1;
    // The probe always reaches an empty slot, because the check above leaves at least half the
    // slots free.
    for (size_t at = hash & mask;; at = (at + 1) & mask) {
        Slot& slot = index_[at];
        if (slot.index < 0) {
            // The copy includes the terminator. An allocation failure throws, so callers never get
            // a negative index back.
            auto* copy = static_cast<char*>(storage_.Alloc(length + 1, 1));
            if (!copy)
                throw std::bad_alloc();
            std::memcpy(copy, text, length + 1);
            texts_.push_back(copy);
            slot = {hash, static_cast<int32_t>(texts_.size() - 1)};
            return slot.index;
        }
        // The cheap hash comparison guards the strcmp; equal text returns the index it already
        // has.
        if (slot.hash == hash && std::strcmp(texts_[static_cast<size_t>(slot.index)], text) == 0)
            return slot.index;
    }
}

// Doubles the index, with a minimum of 64 slots, and reinserts each occupied slot by its stored
// hash using the same linear probing. texts_ is untouched, so indices handed out earlier stay
// valid.
void StringTable::GrowIndex() {
    std::vector<Slot> grown(std::max<size_t>(64, 2 * index_.size()), Slot{0, -1});
    const size_t mask = grown.size() - 1;
    for (const Slot& slot : index_) {
        if (slot.index < 0)
            continue;
        size_t at = slot.hash & mask;
        while (grown[at].index >= 0)
            at = (at + 1) & mask;
        grown[at] = slot;
    }
    index_ = std::move(grown);
}

// Adds to map_ only the texts interned since the previous call, starting at mapped_. Repeated
// calls therefore insert each text once, and the same map is returned each time.
const Utils::NameMap& StringTable::Map() {
    // In descending order each text goes to the head of its chain.
    std::vector<size_t> order;
    order.reserve(texts_.size() - mapped_);
    for (size_t i = mapped_; i < texts_.size(); ++i)
        order.push_back(i);
    // Orders the new texts by strcmp, from greatest to least, before they are inserted.
    std::sort(order.begin(), order.end(),
              [this](size_t a, size_t b) { return std::strcmp(texts_[a], texts_[b]) > 0; });
    for (size_t i : order)
        (void)map_.Insert(texts_[i], static_cast<int32_t>(i));
    // Marks every current text as mapped, so the next call starts after them.
    mapped_ = texts_.size();
    return map_;
}

// Passes the text through "%s" so it is never read as a format. Setting reported_ stops Node from
// adding its generic failure message.
void CodeGenerator::Fail(const char* text) {
    unit_.Message("%s", text);
    reported_ = true;
}

// Resets the per-unit state. The expected order is Begin, then Declaration for each top-level
// node, then Finish.
void CodeGenerator::Begin() {
    class_ = nullptr;
    function_ = nullptr;
    reported_ = false;
    for (bool& t : temps_)
        t = false;
    GSCFunction::SetActive(nullptr);
    unnumbered_.clear();
    listed_.clear();
    patches_.clear();
}

// Top-level nodes get no emitter. Declarations are handled, while a statement or expression at
// this level fails in Node because it needs one.
bool CodeGenerator::Declaration(GSTreeNode* top) { return Node(top, nullptr); }

// Calls Reference for each class or function symbol that Lookup saw without an id. It then
// rewrites every class operand that EmitClassRef recorded with the symbol's current id, and
// returns each emitter to its end.
void CodeGenerator::Finish() {
    for (GSSymbol* symbol : unnumbered_)
        table_.Reference(symbol);
    for (const ClassPatch& p : patches_) {
        const int end = p.emitter->Position();
        p.emitter->MoveTo(p.position);
        // The id is written as int16, the same width as the operand EmitClassRef wrote in its
        // place.
        p.emitter->WriteInt16(static_cast<int16_t>(p.symbol->id));
        p.emitter->MoveTo(end);
    }
    unnumbered_.clear();
    listed_.clear();
    patches_.clear();
}

// Wraps the table lookup. A class or function symbol whose id is still negative is queued once for
// Finish; listed_ removes duplicates.
GSSymbol* CodeGenerator::Lookup(const char* name, GSClassSymbol* owner, bool searchOutward,
                                bool membersOnly) {
    GSSymbol* symbol = table_.Lookup(name, owner, searchOutward, membersOnly);
    if (symbol && symbol->id < 0 && (symbol->IsClass() || symbol->IsFunction()) &&
        listed_.insert(symbol).second)
        unnumbered_.push_back(symbol);
    return symbol;
}

// Generates each node of a next-linked chain in order and stops at the first failure.
bool CodeGenerator::Generate(GSTreeNode* chain, CodeEmitter* e) {
    for (GSTreeNode* n = chain; n; n = n->next) {
        // Each statement's code carries its own line, which run-time
        // reports name.
        if (function_)
            function_->currentLine = n->line;
        // Node reports the failure, so this loop only passes it on.
        if (!Node(n, e))
            return false;
    }
    return true;
}

// Guards the depth, then dispatches on the node's category. Statements and expressions fail when
// there is no emitter.
bool CodeGenerator::Node(GSTreeNode* n, CodeEmitter* e) {
    // The counter is decremented on this early exit too, so it stays balanced for the caller.
    if (++depth_ > kMaxDepth) {
        --depth_;
        unit_.Report(true, false, n->line, "Code nested too deep, line %d.", n->line);
        reported_ = true;
        return false;
    }
    bool ok = false;
    switch (n->category) {
    case NC_Declaration:
        ok = Declaration(n, e);
        break;
    case NC_Statement:
        ok = e && Statement(n, e);
        break;
    case NC_Expression:
        ok = e && Expression(n, e);
        break;
    default:
        break;
    }
    --depth_;
    // The innermost node that fails without a message of its own names the
    // line, so that no compile fails silently.
    if (!ok && !reported_) {
        unit_.Report(true, false, n->line, "Unable to generate code, line %d.", n->line);
        reported_ = true;
    }
    return ok;
}

// ---- declarations ----

bool CodeGenerator::Declaration(GSTreeNode* n, CodeEmitter* e) {
    switch (n->kind) {
    case ND_Class:
        return ClassDefinition(n);
    case ND_Function:
    case ND_Prototype:
        // Functions generate only while a class definition is open, because they are stored in
        // class_'s function list.
        return class_ && Function(n);
    case ND_Variables: {
        const bool member = (n->flags & NF_MemberVariable) != 0;
        // A member variable marked NF_Define generates no code.
        if (member && (n->flags & NF_Define))
            return true;
        // Member initialisers go into the class's own emitter. Locals go into the emitter of the
        // code that encloses them.
        CodeEmitter* target = member ? (class_ ? &class_->emitter : nullptr) : e;
        if (!target)
            return false;
        // The declarators hang from child[1]. Each one stores its initial value, if it has one.
        for (GSTreeNode* d = n->child[1]; d; d = d->next)
            if (!Declarator(d, target, member))
                return false;
        return true;
    }
    default:
        return true;  // includes, types, parameters and names generate nothing
    }
}

// Resolves the class symbol by name and creates its compiled class. It generates the member chain
// from child[2] into that class's emitter, then compacts the code into code_.finished.
bool CodeGenerator::ClassDefinition(GSTreeNode* n) {
    const char* name = n->child[0] ? n->child[0]->value.text : nullptr;
    GSSymbol* symbol = name ? Lookup(name, nullptr, true, false) : nullptr;
    if (!symbol || !symbol->IsClass())
        return false;
    code_.classes.push_back(std::make_unique<GSCClass>(static_cast<GSClassSymbol*>(symbol)));
    class_ = code_.classes.back().get();
    const bool ok = Generate(n->child[2], &class_->emitter);
    // A Return is added only when some initialiser code was emitted, so a class with no member
    // initialisers keeps zero-length code.
    if (ok && class_->emitter.Length() > 0)
        class_->emitter.EmitOp(OP_Return);
    class_->emitter.Compact(&code_.finished);
    // Cleared on failure as well, so a later function outside this class is rejected by
    // Declaration.
    class_ = nullptr;
    return ok;
}

// The key from FunctionKey is looked up only among the open class's members, never in enclosing
// scopes.
bool CodeGenerator::Function(GSTreeNode* n) {
    const std::string key = FunctionKey(n);
    GSSymbol* symbol = Lookup(key.c_str(), class_->symbol, false, true);
    if (!symbol || !symbol->IsFunction())
        return false;
    auto* fn = static_cast<GSFunctionSymbol*>(symbol);
    const bool native = (fn->flags & NF_Native) != 0;
    GSTreeNode* body = n->kind == ND_Function ? n->child[3] : nullptr;
    // Three cases are rejected or skipped. A non-native prototype that was never implemented is an
    // error. A native function given a body is an error. A plain prototype of a non-native
    // function generates nothing.
    if ((fn->flags & SF_PrototypeOnly) && !native) {
        unit_.Message("Function %s not implemented", fn->name);
        reported_ = true;
        return false;
    }
    if (native && body) {
        unit_.Message("Native function %s has been implemented", fn->name);
        reported_ = true;
        return false;
    }
    if (!body && !native)
        return true;
    class_->functions.push_back(std::make_unique<GSCFunction>(fn));
    GSCFunction* compiled = class_->functions.back().get();
    // Records the cell of each handle-typed parameter from the parameter chain in child[2]. Native
    // functions get this list as well, but no code.
    for (const GSTreeNode* p = n->child[2]; p; p = p->next)
        if (p->child[1] && IsHandleType(p->child[1]->type))
            compiled->handleCells.push_back(p->child[1]->slot);
    if (!body)
        return true;
    // With function_ set, Generate stamps each statement's line and AllocTemp counts temporaries
    // from after this function's locals.
    function_ = compiled;
    fn->highestTemporary = 0;
    GSCFunction::SetActive(compiled);
    bool ok = Generate(body, &compiled->emitter);
    // Jumps to break, continue and goto labels are patched only once the whole body is emitted.
    // Any label that was never bound fails the function.
    if (ok && ResolveFixups(&compiled->emitter) != 0)
        ok = false;
    // Runs whether generation succeeded or not, so no labels, loops or fixups carry over into the
    // next function.
    ClearLabels();
    GSCFunction::SetActive(nullptr);
    compiled->emitter.hook = nullptr;
    compiled->Keep(code_.finished);
    function_ = nullptr;
    return ok;
}

// Records the cell if the declared type is a handle. A frame local inside a function goes into
// that function's handleCells. Otherwise the cell is listed among the open class's handle members.
bool CodeGenerator::Declarator(GSTreeNode* n, CodeEmitter* e, bool member) {
    GSTreeNode* name = n->child[0];
    if (!name)
        return false;
    if (IsHandleType(name->type)) {
        if (function_ && !member)
            function_->handleCells.push_back(name->slot);
        else if (class_)
            class_->handleMembers.push_back(name->slot);
    }
    GSTreeNode* value = n->child[1];
    if (!value)
        return true;
    // Evaluates the initialiser and converts it to the declared type and class before the store.
    if (!Convert(name->type, name->className, value, e))
        return false;
    const bool handle = IsHandleType(name->type);
    // Only a frame local outside a member declaration is stored to a local cell. Every other
    // declarator is stored into a member of me.
    if (!member && IsFrame(name))
        e->EmitOpInt16(handle ? OP_StoreLocalRef : OP_StoreLocal, static_cast<int16_t>(name->slot));
    else
        e->EmitOpInt16(handle ? OP_StoreMeMemberRef : OP_StoreMeMember,
                       static_cast<int16_t>(name->slot));
    return true;
}

// ---- statements ----

bool CodeGenerator::Condition(GSTreeNode* chain, CodeEmitter* e) {
    if (!Generate(chain, e))
        return false;
    const GSTreeNode* last = LastInChain(chain);
    if (last && IsHandleType(last->type))
        e->EmitOp(OP_ToBoolRef);
    return true;
}

bool CodeGenerator::Statement(GSTreeNode* n, CodeEmitter* e) {
    switch (n->kind) {
    case ST_Return:
        if (n->child[0]) {
            if (!Generate(n->child[0], e))
                return false;
            const GSTreeNode* last = LastInChain(n->child[0]);
            // The Ref variant is chosen when the returned value is a handle.
            e->EmitOp(last && IsHandleType(last->type) ? OP_ReturnRef : OP_ReturnValue);
        } else {
            e->EmitOp(OP_Return);
        }
        return true;
    case ST_Break:
    case ST_Continue: {
        // Analysis links break and continue to their statement through value.target. That
        // statement's loops_ entry supplies the label; a negative label means the statement set
        // none.
        auto it = n->value.target ? loops_.find(n->value.target) : loops_.end();
        if (it == loops_.end())
            return false;
        const bool isBreak = n->kind == ST_Break;
        const int32_t label = isBreak ? it->second.breakLabel : it->second.continueLabel;
        if (label < 0)
            return false;
        // The jump target is unknown yet, so it is written as 0. The fixup records where its int32
        // operand begins (four bytes back) and the message to report if the label is never bound.
        e->EmitOpInt32(OP_Jump, 0);
        fixups_.push_back({label, e->Position() - 4, isBreak ? "Break" : "Continue", n->line});
        return true;
    }
    case ST_Goto: {
        // Looking up a label name also creates it, so a goto may come before its label. If the
        // label is never bound, ResolveFixups reports "no matching label".
        const int32_t label = LabelForName(n->child[0] ? n->child[0]->value.text : "");
        if (label < 0)
            return false;
        e->EmitOpInt32(OP_Jump, 0);
        fixups_.push_back({label, e->Position() - 4, "no matching label", n->line});
        return true;
    }
    case ST_Label: {
        const int32_t label = LabelForName(n->child[0] ? n->child[0]->value.text : "");
        // BindLabel refuses a second binding, so a label name used twice in one function fails
        // generation.
        return label >= 0 && BindLabel(label, e->Position());
    }
    case ST_Block:
        return Generate(n->child[0], e);
    case ST_If: {
        if (!Condition(n->child[0], e))
            return false;
        // Five bytes are reserved: an opcode and an int32 target, written by PatchJump once the
        // target is known.
        const int p1 = e->Reserve(5);
        if (!Generate(n->child[1], e))
            return false;
        if (!n->child[2]) {
            e->PatchJump(p1, OP_JumpIfZero, e->Position());
            return true;
        }
        const int p2 = e->Reserve(5);
        if (!Generate(n->child[2], e))
            return false;
        // The false branch jumps to p2 + 5, just past the unconditional jump that skips the else
        // branch.
        e->PatchJump(p1, OP_JumpIfZero, p2 + 5);
        e->PatchJump(p2, OP_Jump, e->Position());
        return true;
    }
    case ST_While: {
        // The loop's entry is keyed by this statement node, which is the target analysis gave its
        // break and continue statements.
        Loop& loop = loops_[n];
        loop.continueLabel = NewLabel();
        loop.breakLabel = NewLabel();
        const int32_t start = e->Position();
        (void)BindLabel(loop.continueLabel, start);
        const int32_t breakLabel = loop.breakLabel;
        if (!Condition(n->child[0], e))
            return false;
        const int p = e->Reserve(5);
        if (!Generate(n->child[1], e))
            return false;
        // Jump operands are absolute positions in the emitter, here the start of the condition.
        e->EmitOpInt32(OP_Jump, start);
        e->PatchJump(p, OP_JumpIfZero, e->Position());
        (void)BindLabel(breakLabel, e->Position());
        return true;
    }
    // child[0] is the initialiser, child[1] the condition, child[2] the body and child[3] the
    // step. Continue is bound between the body and the step, so it runs the step.
    case ST_For: {
        Loop& loop = loops_[n];
        loop.continueLabel = NewLabel();
        loop.breakLabel = NewLabel();
        const int32_t continueLabel = loop.continueLabel;
        const int32_t breakLabel = loop.breakLabel;
        if (!Generate(n->child[0], e))
            return false;
        const int32_t start = e->Position();
        if (n->child[1]) {
            if (!Condition(n->child[1], e))
                return false;
        } else {
            // With no condition, a constant one is pushed, so the exit jump is never taken.
            e->EmitOp(OP_PushOne);
        }
        const int p = e->Reserve(5);
        if (!Generate(n->child[2], e))
            return false;
        (void)BindLabel(continueLabel, e->Position());
        if (!Generate(n->child[3], e))
            return false;
        e->EmitOpInt32(OP_Jump, start);
        e->PatchJump(p, OP_JumpIfZero, e->Position());
        (void)BindLabel(breakLabel, e->Position());
        return true;
    }
    case ST_Switch:
        return Switch(n, e);
    case ST_Case:
    case ST_Default: {
        // Case and default labels are accepted only while their switch is generating its body,
        // which is when the cases pointer is set.
        auto it = n->value.target ? loops_.find(n->value.target) : loops_.end();
        if (it == loops_.end() || !it->second.cases)
            return false;
        int32_t value = kDefaultValue;
        if (n->kind == ST_Case) {
            const GSTreeNode* c = n->child[0];
            // Analysis must already have folded the case value to a constant expression; otherwise
            // generation fails.
            if (!c || c->kind != EX_Constant || c->category != NC_Expression)
                return false;
            value = c->value.i;
        }
        std::vector<CaseEntry>& cases = *it->second.cases;
        auto at = cases.begin();
        // Keeps cases sorted by value. A new entry goes before any existing entries with the same
        // value, so duplicates end up next to each other.
        while (at != cases.end() && at->value < value)
            ++at;
        cases.insert(at, {e->Position(), value, n});
        return true;
    }
    case ST_Wait:
        return Wait(n, e);
    case ST_On:
        return On(n, e);
    default:
        return false;
    }
}

// Lays out, in order: the selector from child[0]; OP_Switch; an int16 count; a reserved table of
// count values, then count positions, then the default position. Then comes the body. With three
// cases the table takes 3 * 8 + 4 = 28 bytes.
bool CodeGenerator::Switch(GSTreeNode* n, CodeEmitter* e) {
    std::vector<CaseEntry> cases;
    {
        Loop& loop = loops_[n];
        loop.breakLabel = NewLabel();
        loop.cases = &cases;
    }
    if (!Generate(n->child[0], e))
        return false;
    const int32_t count = CountLabels(n, ST_Case);
    e->EmitOp(OP_Switch);
    e->WriteInt16(static_cast<int16_t>(count));
    const int table = e->Reserve(count * 8 + 4);
    const bool ok = Generate(n->child[1], e);
    // The cases vector is local to this call, so the pointer is cleared before it goes out of
    // scope.
    loops_[n].cases = nullptr;
    if (!ok)
        return false;
    // Sorting makes equal values adjacent. Two equal neighbours are a duplicate unless the later
    // entry is the default.
    for (size_t i = 1; i < cases.size(); ++i) {
        if (cases[i].value == cases[i - 1].value && cases[i].node->kind != ST_Default) {
            unit_.Report(true, false, cases[i].node->line, "case has duplicate value, line %d",
                         cases[i].node->line);
            reported_ = true;
            return false;
        }
    }
    int32_t defaultPosition = -1;
    std::vector<const CaseEntry*> listed;
    for (const CaseEntry& c : cases) {
        if (c.node->kind == ST_Default)
            defaultPosition = c.position;
        else
            listed.push_back(&c);
    }
    // Every case label counted on the switch must have registered exactly one entry. Any mismatch
    // fails the switch.
    if (static_cast<int32_t>(listed.size()) != count)
        return false;
    const int end = e->Position();
    e->MoveTo(table);
    for (const CaseEntry* c : listed)
        e->WriteInt32(c->value);
    for (const CaseEntry* c : listed)
        e->WriteInt32(c->position);
    // Without a default label, an unmatched value jumps to the end of the switch.
    e->WriteInt32(defaultPosition >= 0 ? defaultPosition : end);
    e->MoveTo(end);
    const int32_t breakLabel = loops_[n].breakLabel;
    // The end of the switch is bound as the break target only if that label is not already bound,
    // because BindLabel refuses a second binding.
    if (!labels_[static_cast<size_t>(breakLabel)].bound)
        (void)BindLabel(breakLabel, end);
    return true;
}

// Lays out OP_Wait, an int16 handler count, and a table reserved at count * 8 bytes. The table
// holds two int16 string indices per handler, then one int32 position per handler. The on
// statements in the body fill handlers as they are generated.
bool CodeGenerator::Wait(GSTreeNode* n, CodeEmitter* e) {
    std::vector<int32_t> handlers;
    {
        Loop& loop = loops_[n];
        loop.continueLabel = NewLabel();
        loop.breakLabel = NewLabel();
        loop.handlers = &handlers;
        (void)BindLabel(loop.continueLabel, e->Position());
    }
    const int32_t count = CountLabels(n, ST_On);
    // Set here so that the wait itself carries the wait statement's line.
    if (function_)
        function_->currentLine = n->line;
    e->EmitOp(OP_Wait);
    e->WriteInt16(static_cast<int16_t>(count));
    const int table = e->Reserve(count * 8);
    const bool ok = Generate(n->child[0], e);
    loops_[n].handlers = nullptr;
    if (!ok)
        return false;
    // The handlers in source order: the labels chain holds them last first.
    std::vector<const GSTreeNode*> ons;
    for (const GSTreeNode* l = n->labels; l; l = l->labels)
        if (l->category == NC_Statement && l->kind == ST_On)
            ons.insert(ons.begin(), l);
    // Every on counted on the wait must have recorded exactly one handler position.
    if (ons.size() != handlers.size())
        return false;
    const int end = e->Position();
    e->MoveTo(table);
    for (const GSTreeNode* on : ons) {
        // Each handler's two strings, child[0] and child[1], are interned and written as int16
        // indices.
        e->WriteInt16(static_cast<int16_t>(code_.strings.Intern(on->child[0]->value.text)));
        e->WriteInt16(static_cast<int16_t>(code_.strings.Intern(on->child[1]->value.text)));
    }
    for (int32_t position : handlers)
        e->WriteInt32(position);
    e->MoveTo(end);
    const int32_t breakLabel = loops_[n].breakLabel;
    if (!labels_[static_cast<size_t>(breakLabel)].bound)
        (void)BindLabel(breakLabel, end);
    return true;
}

// Both message strings must be string constants. Inside a wait, each handler after the first
// begins with a jump to the wait's break label, so the handler before it does not run on into it.
bool CodeGenerator::On(GSTreeNode* n, CodeEmitter* e) {
    const GSTreeNode* major = n->child[0];
    const GSTreeNode* minor = n->child[1];
    if (!major || !minor || major->code != CT_String || minor->code != CT_String)
        return false;
    auto it = n->value.target ? loops_.find(n->value.target) : loops_.end();
    if (it != loops_.end() && it->second.handlers) {
        std::vector<int32_t>& handlers = *it->second.handlers;
        if (!handlers.empty()) {
            e->EmitOpInt32(OP_Jump, 0);
            fixups_.push_back({it->second.breakLabel, e->Position() - 4, "Break", n->line});
        }
        handlers.push_back(e->Position());
    } else {
        // Outside a wait, the on becomes its own one-entry wait. Position() + 4 is the byte just
        // after the int32 being written, so the handler code follows directly.
        e->EmitOp(OP_Wait);
        e->WriteInt16(1);
        e->WriteInt16(static_cast<int16_t>(code_.strings.Intern(major->value.text)));
        e->WriteInt16(static_cast<int16_t>(code_.strings.Intern(minor->value.text)));
        e->WriteInt32(e->Position() + 4);
    }
    e->AddDepth(1);  // the handler starts with the message on the stack
    GSTreeNode* var = n->child[2];
    if (!var) {
        // With no variable to receive the message, the message is dropped.
        e->EmitOp(OP_PopRef);
        return true;
    }
    // For a member, element or range target, the message is parked in a temporary cell. The
    // target's operands are then pushed and the message is pushed back, so it sits on top of them
    // for the store.
    if (var->kind != EX_Identifier) {
        const int32_t temp = AllocTemp();
        if (temp < 0)
            return false;
        e->EmitOpInt16(OP_StoreLocal, static_cast<int16_t>(temp));
        if (!StoreTarget(var, e))
            return false;
        e->EmitOpInt16(OP_PushLocal, static_cast<int16_t>(temp));
        FreeTemp(temp);
    }
    // Before it is stored, an object message is moved to the view of the variable's declared
    // class.
    if (var->type == GT_Object && var->className && !EmitView(var->className, e))
        return false;
    return EmitStore(var, false, e);
}

// ---- expressions ----

bool CodeGenerator::Expression(GSTreeNode* n, CodeEmitter* e) {
    bool ok = false;
    switch (n->kind) {
    case EX_Constant:
        ok = Constant(n, e);
        break;
    case EX_Identifier:
        // The push opcode follows the name's annotation: frame cell, static of its class, or
        // member of me.
        if (IsFrame(n)) {
            e->EmitOpInt16(IsHandleType(n->type) ? OP_PushLocalRef : OP_PushLocal,
                           static_cast<int16_t>(n->slot));
        } else if (n->flags & NF_Static) {
            if (!EmitClassRef(OP_PushStatic, n->className, e))
                return false;
        } else {
            e->EmitOpInt16(IsHandleType(n->type) ? OP_PushMeMemberRef : OP_PushMeMember,
                           static_cast<int16_t>(n->slot));
        }
        ok = true;
        break;
    case EX_Me:
        // Local cell 0 holds me.
        e->EmitOpInt16(OP_PushLocalRef, 0);
        ok = true;
        break;
    case EX_Null:
        e->EmitOp(OP_PushZero);
        ok = true;
        break;
    case EX_MemberName:
        // A member name pushes nothing. The dot operator that owns it uses its slot.
        ok = true;
        break;
    case EX_Call:
        ok = Call(n, e);
        break;
    case EX_Operator:
        ok = Operator(n, e);
        break;
    default:
        break;
    }
    if (!ok)
        return false;
    // An expression whose value is unused is popped here, unless an operator already set
    // NF_Consumed. The pop is skipped for void results and uses the Ref variant for handles.
    if ((n->flags & NF_Discard) && !(n->flags & NF_Consumed)) {
        if (IsHandleType(n->type))
            e->EmitOp(OP_PopRef);
        else if (n->type != GT_Void)
            e->EmitOp(OP_Pop);
    }
    return true;
}

bool CodeGenerator::Constant(GSTreeNode* n, CodeEmitter* e) {
    switch (n->code) {
    case CT_Bool:
        // A bool constant must hold exactly 0 or 1.
        if (n->value.i != 0 && n->value.i != 1) {
            Fail("Compiler error GEC");
            return false;
        }
        e->EmitOp(n->value.i ? OP_PushOne : OP_PushZero);
        return true;
    case CT_Int:
        // 0 and 1 have one-byte push opcodes; any other int is pushed with a 32-bit operand.
        if (n->value.i == 0)
            e->EmitOp(OP_PushZero);
        else if (n->value.i == 1)
            e->EmitOp(OP_PushOne);
        else
            e->EmitOpInt32(OP_PushConst, n->value.i);
        return true;
    case CT_Float:
        e->EmitPushFloat(n->value.f);
        return true;
    case CT_String:
        e->EmitOpInt16(
            OP_PushString,
            static_cast<int16_t>(code_.strings.Intern(n->value.text ? n->value.text : "")));
        return true;
    default:
        return false;
    }
}

bool CodeGenerator::Call(GSTreeNode* n, CodeEmitter* e) {
    GSTreeNode* callee = n->child[0];
    if (!callee)
        return false;
    // The receiver is pushed first: the object left of the dot in a.f(), otherwise me from local
    // cell 0. The arguments follow in order.
    if (IsOp(callee, EO_Dot)) {
        if (!callee->child[0] || !Node(callee->child[0], e))
            return false;
    } else {
        e->EmitOpInt16(OP_PushLocalRef, 0);
    }
    for (GSTreeNode* a = n->child[1]; a; a = a->next)
        if (!Node(a, e))
            return false;
    // value.i is the number of stack cells the call consumes. With value.i = 3 the operand is -2,
    // and a non-void call changes the emitter's depth by -2.
    const int32_t cells = n->value.i;
    const auto position = static_cast<int16_t>(1 - cells);
    if (callee->kind == EX_Identifier && callee->value.text &&
        std::strcmp(callee->value.text, "inherited") == 0) {
        e->EmitOpInt16(OP_CallInherited, position);
    } else {
        // Native and thread calls are chosen by the NF_Native and NF_Thread flags. Any other call
        // dispatches virtually through the slot analysis stored on the call.
        const uint8_t op = (n->flags & NF_Native)   ? OP_CallNative
                           : (n->flags & NF_Thread) ? OP_StartThread
                                                    : OP_CallVirtual;
        e->EmitOpInt16Int16(op, position, static_cast<int16_t>(n->slot));
    }
    e->AddDepth((n->type != GT_Void ? 1 : 0) - cells);
    return true;
}

// Scalars get their conversion opcode. Strings and null are left as they are. Any other type fails
// with an internal error.
bool CodeGenerator::EmitToString(int32_t type, CodeEmitter* e) {
    switch (type) {
    case GT_Bool:
        e->EmitOp(OP_BoolToString);
        return true;
    case GT_Int:
        e->EmitOp(OP_IntToString);
        return true;
    case GT_Float:
        e->EmitOp(OP_FloatToString);
        return true;
    case GT_String:
    case GT_Null:
        return true;
    default:
        Fail("Compiler error GECTS");
        return false;
    }
}

// Evaluates the operand, then converts its value. Values of the same type need no conversion,
// except objects of another named class, which change view. Conversions to string go through
// EmitToString, bool and int widen to float, and float narrows to int or bool. Any other pair of
// types emits nothing.
bool CodeGenerator::Convert(int32_t targetType, const char* targetClass, GSTreeNode* operand,
                            CodeEmitter* e) {
    if (!Node(operand, e))
        return false;
    const int32_t source = operand->type;
    if (source == targetType) {
        // A target of plain "object", or no target class at all, accepts any object handle as it
        // is.
        if (source != GT_Object || !targetClass || std::strcmp(targetClass, "object") == 0)
            return true;
        if (operand->className && std::strcmp(operand->className, targetClass) == 0)
            return true;
        // A derived class's handle points at its own view; the target's member
        // cells and dispatch slots count from the target class's view, so even
        // an upward conversion has to move the handle.
        return EmitView(targetClass, e);
    }
    if (targetType == GT_String)
        return EmitToString(source, e);
    if ((source == GT_Bool || source == GT_Int) && targetType == GT_Float)
        e->EmitOp(OP_IntToFloat);
    else if (source == GT_Float && (targetType == GT_Int || targetType == GT_Bool))
        e->EmitOp(OP_FloatToInt);
    return true;
}

// The view change uses OP_Cast with the class's id as its operand.
bool CodeGenerator::EmitView(const char* className, CodeEmitter* e) {
    return EmitClassRef(OP_Cast, className, e);
}

// Pushes the operands a store needs before the value. A plain name needs none. A member store
// needs the object, an element store the container and the index, and a range store the container
// followed by child[2] and then child[1].
bool CodeGenerator::StoreTarget(GSTreeNode* target, CodeEmitter* e) {
    if (target->kind == EX_Identifier)
        return true;
    if (IsOp(target, EO_Dot))
        return target->child[0] && Node(target->child[0], e);
    if (IsOp(target, EO_Index))
        return target->child[0] && target->child[1] && Node(target->child[0], e) &&
               Node(target->child[1], e);
    if (IsOp(target, EO_Range)) {
        if (!target->child[0] || !Node(target->child[0], e))
            return false;
        for (int i : {2, 1}) {
            if (target->child[i]) {
                if (!Node(target->child[i], e))
                    return false;
            } else {
                // A missing range bound is pushed as the constant -1.
                e->EmitOpInt32(OP_PushConst, -1);
            }
        }
        return true;
    }
    return false;
}

// Chooses the store opcode from the target's shape and handle type. The Keep variants leave the
// stored value on the stack as the expression's result. The operand is the member slot or the
// cell.
bool CodeGenerator::EmitStore(GSTreeNode* target, bool keep, CodeEmitter* e) {
    const bool handle = IsHandleType(target->type);
    uint8_t op;
    int16_t operand = -1;
    if (IsOp(target, EO_Dot)) {
        op = handle ? (keep ? OP_StoreMemberRefKeep : OP_StoreMemberRef)
                    : (keep ? OP_StoreMemberKeep : OP_StoreMember);
        if (!target->child[1])
            return false;
        operand = static_cast<int16_t>(target->child[1]->slot);
    } else if (IsOp(target, EO_Index)) {
        // Indexing a string stores a character; any other indexed container is an array store.
        if (target->child[0] && target->child[0]->type == GT_String)
            op = keep ? OP_StringStoreCharKeep : OP_StringStoreChar;
        else
            op = handle ? (keep ? OP_ArrayStoreRefKeep : OP_ArrayStoreRef)
                        : (keep ? OP_ArrayStoreKeep : OP_ArrayStore);
    } else if (IsOp(target, EO_Range)) {
        const int32_t t = target->type;
        if (t == GT_String)
            op = keep ? OP_StringRangeStoreKeep : OP_StringRangeStore;
        else
            op = t != GT_VoidArray ? (keep ? OP_ArrayRangeStoreRefKeep : OP_ArrayRangeStoreRef)
                                   : (keep ? OP_ArrayRangeStoreKeep : OP_ArrayRangeStore);
    } else if (target->kind == EX_Identifier) {
        operand = static_cast<int16_t>(target->slot);
        if (IsFrame(target))
            op = handle ? (keep ? OP_StoreLocalRefKeep : OP_StoreLocalRef)
                        : (keep ? OP_StoreLocalKeep : OP_StoreLocal);
        else
            op = handle ? (keep ? OP_StoreMeMemberRefKeep : OP_StoreMeMemberRef)
                        : (keep ? OP_StoreMeMemberKeep : OP_StoreMeMember);
    } else {
        return false;
    }
    // An opcode with a length of one takes no operand, so the -1 placeholder is never written for
    // it.
    if (GetOpcodeInfo(op).length == 1)
        e->EmitOp(op);
    else
        e->EmitOpInt16(op, operand);
    return true;
}

// Each operand is pushed and then widened right away if needed, so the conversion acts on the top
// cell. Trace for 1 + 2.5: push 1, IntToFloat, push 2.5, FloatPlus.
bool CodeGenerator::Arithmetic(GSTreeNode* n, CodeEmitter* e, uint8_t intOp, uint8_t floatOp) {
    const bool isFloat = n->type == GT_Float;
    for (int i = 0; i < 2; ++i) {
        if (!n->child[i] || !Node(n->child[i], e))
            return false;
        if (isFloat && n->child[i]->type == GT_Int)
            e->EmitOp(OP_IntToFloat);
    }
    e->EmitOp(isFloat ? floatOp : intOp);
    return true;
}

// The comparison kind is string if either side is a string, float if either is a float, object if
// the left side is an object, a non-void array or null, and int otherwise. Each side is converted
// to that kind as it is pushed.
bool CodeGenerator::Compare(GSTreeNode* n, CodeEmitter* e) {
    GSTreeNode* l = n->child[0];
    GSTreeNode* r = n->child[1];
    if (!l || !r)
        return false;
    enum { Int, Float, String, Object } kind = Int;
    if (l->type == GT_String || r->type == GT_String)
        kind = String;
    else if (l->type == GT_Float || r->type == GT_Float)
        kind = Float;
    else if (l->type == GT_Object || (IsArrayType(l->type) && l->type != GT_VoidArray) ||
             l->type == GT_Null)
        kind = Object;
    for (GSTreeNode* side : {l, r}) {
        if (!Node(side, e))
            return false;
        if (kind == Float && side->type != GT_Float)
            e->EmitOp(OP_IntToFloat);
        else if (kind == String && side->type != GT_String && !EmitToString(side->type, e))
            return false;
    }
    e->EmitOp(kind == String   ? OP_StringCompare
              : kind == Float  ? OP_FloatCompare
              : kind == Object ? OP_ObjectCompare
                               : OP_IntCompare);
    // After the compare, a test opcode produces the bool. Equality negates the compare result, so
    // it holds when the compare yields zero. Any other code, EO_Ne included, falls to the
    // not-equal test.
    switch (n->code) {
    case EO_Lt:
        e->EmitOp(OP_TestLess);
        break;
    case EO_Gt:
        e->EmitOp(OP_TestGreater);
        break;
    case EO_Le:
        e->EmitOp(OP_TestLessEqual);
        break;
    case EO_Ge:
        e->EmitOp(OP_TestGreaterEqual);
        break;
    case EO_Eq:
        e->EmitOp(OP_Not);
        break;
    default:
        e->EmitOp(OP_TestNotEqual);
        break;
    }
    return true;
}

bool CodeGenerator::IncDec(GSTreeNode* n, CodeEmitter* e, bool prefix, bool increment) {
    GSTreeNode* t = n->child[0];
    if (!t)
        return false;
    const bool isFloat = n->type == GT_Float;
    const uint8_t step =
        isFloat ? (increment ? OP_FloatInc : OP_FloatDec) : (increment ? OP_IntInc : OP_IntDec);
    const bool discard = (n->flags & NF_Discard) != 0;
    const bool frame = t->kind == EX_Identifier && IsFrame(t);
    // For a plain name, the value is pushed and stepped. A postfix form duplicates the value
    // first, so the old value stays below the store as the result. If that result is discarded,
    // Expression pops it.
    if (t->kind == EX_Identifier) {
        const auto cell = static_cast<int16_t>(t->slot);
        e->EmitOpInt16(frame ? OP_PushLocal : OP_PushMeMember, cell);
        if (!prefix) {
            e->EmitOp(OP_Dup);
            e->EmitOp(step);
            e->EmitOpInt16(frame ? OP_StoreLocal : OP_StoreMeMember, cell);
            return true;
        }
        e->EmitOp(step);
        // A discarded prefix step stores without keeping a copy, and NF_Consumed stops Expression
        // from popping a value that is not there.
        if (discard)
            n->flags |= NF_Consumed;
        const bool keep = !discard;
        e->EmitOpInt16(frame ? (keep ? OP_StoreLocalKeep : OP_StoreLocal)
                             : (keep ? OP_StoreMeMemberKeep : OP_StoreMeMember),
                       cell);
        return true;
    }
    const bool member = IsOp(t, EO_Dot);
    const bool element = IsOp(t, EO_Index);
    if (!member && !element)
        return false;
    const bool text = element && t->child[0] && t->child[0]->type == GT_String;
    // StoreTarget pushes the object, or the container and index. Duplicating them lets the current
    // value be loaded while the originals stay for the store.
    if (!StoreTarget(t, e))
        return false;
    if (member) {
        e->EmitOp(OP_DupRef);
        e->EmitOpInt16(OP_LoadMember, static_cast<int16_t>(t->child[1]->slot));
    } else {
        e->EmitOp(OP_Dup2Ref);
        e->EmitOp(text ? OP_StringLoadChar : OP_ArrayLoad);
    }
    if (discard)
        n->flags |= NF_Consumed;
    int32_t temp = -1;
    // A used postfix result needs the old value after the store. It is parked in a temporary and
    // pushed again at the end.
    if (!prefix && !discard) {
        temp = AllocTemp();
        if (temp < 0)
            return false;
        e->EmitOpInt16(OP_StoreLocalKeep, static_cast<int16_t>(temp));
    }
    e->EmitOp(step);
    // Only a used prefix result keeps the stored value on the stack.
    const bool keep = prefix && !discard;
    if (member)
        e->EmitOpInt16(keep ? OP_StoreMemberKeep : OP_StoreMember,
                       static_cast<int16_t>(t->child[1]->slot));
    else if (text)
        e->EmitOp(keep ? OP_StringStoreCharKeep : OP_StringStoreChar);
    else
        e->EmitOp(keep ? OP_ArrayStoreKeep : OP_ArrayStore);
    if (temp >= 0) {
        e->EmitOpInt16(OP_PushLocal, static_cast<int16_t>(temp));
        FreeTemp(temp);
    }
    return true;
}

bool CodeGenerator::Operator(GSTreeNode* n, CodeEmitter* e) {
    GSTreeNode* a = n->child[0];
    GSTreeNode* b = n->child[1];
    switch (n->code) {
    case EO_Dot:
        if (!a || !Node(a, e) || !b)
            return false;
        // The member is loaded unless this dot is a call's callee. In that case Call uses the
        // pushed object as the receiver and dispatches through the slot.
        if (!(n->up && n->up->kind == EX_Call && n->up->category == NC_Expression &&
              n->up->child[0] == n))
            e->EmitOpInt16(IsHandleType(n->type) ? OP_LoadMemberRef : OP_LoadMember,
                           static_cast<int16_t>(b->slot));
        return true;
    case EO_Index:
        if (!a || !b || !Node(a, e) || !Node(b, e))
            return false;
        e->EmitOp(a->type == GT_String    ? OP_StringLoadChar
                  : IsHandleType(n->type) ? OP_ArrayLoadRef
                                          : OP_ArrayLoad);
        // An array of a derived class may be seen as an array of its base:
        // its elements hold the views they were stored with, so each one read
        // is moved to the view of the element type this code counts from.
        if (n->type == GT_Object && n->className && std::strcmp(n->className, "object") != 0)
            return EmitView(n->className, e);
        return true;
    case EO_Range:
        // StoreTarget already pushes the container and both bounds, in the order the range opcodes
        // take them.
        if (!StoreTarget(n, e))
            return false;
        e->EmitOp(a->type == GT_String      ? OP_StringRange
                  : a->type == GT_VoidArray ? OP_ArrayRange
                                            : OP_ArrayRangeRef);
        return true;
    case EO_Plus:
        // Unary plus emits only its operand.
        return a && Node(a, e);
    case EO_Negate:
        if (!a || !Node(a, e))
            return false;
        if (a->type == GT_Int) {
            e->EmitOp(OP_IntNeg);
        } else if (a->type == GT_Float) {
            e->EmitOp(OP_FloatNeg);
        } else {
            Fail("Compiler error GEOUM");
            return false;
        }
        return true;
    case EO_Not:
        if (!a || !Node(a, e))
            return false;
        // Bool and int use OP_Not, float uses OP_FloatNot, and every other type, handles included,
        // uses OP_NotRef.
        e->EmitOp(a->type == GT_Bool || a->type == GT_Int ? OP_Not
                  : a->type == GT_Float                   ? OP_FloatNot
                                                          : OP_NotRef);
        return true;
    case EO_Complement:
        if (!a || !Node(a, e))
            return false;
        e->EmitOp(OP_Complement);
        return true;
    case EO_Mul:
        return Arithmetic(n, e, OP_IntMul, OP_FloatMul);
    case EO_Div:
        return Arithmetic(n, e, OP_IntDiv, OP_FloatDiv);
    case EO_Mod:
        return Arithmetic(n, e, OP_IntMod, OP_FloatMod);
    case EO_Sub:
        return Arithmetic(n, e, OP_IntSub, OP_FloatSub);
    case EO_Add:
        if (n->type == GT_String) {
            // Both sides are converted to strings before they are joined.
            if (!a || !b || !Node(a, e) || !EmitToString(a->type, e) || !Node(b, e) ||
                !EmitToString(b->type, e))
                return false;
            e->EmitOp(OP_StringConcat);
            return true;
        }
        return Arithmetic(n, e, OP_IntPlus, OP_FloatPlus);
    case EO_Shl:
    case EO_Shr:
    case EO_BitAnd:
    case EO_BitXor:
    case EO_BitOr:
        if (!a || !b || !Node(a, e) || !Node(b, e))
            return false;
        e->EmitOp(n->code == EO_Shl      ? OP_ShiftLeft
                  : n->code == EO_Shr    ? OP_ShiftRight
                  : n->code == EO_BitAnd ? OP_And
                  : n->code == EO_BitXor ? OP_Xor
                                         : OP_Or);
        return true;
    case EO_Lt:
    case EO_Gt:
    case EO_Le:
    case EO_Ge:
    case EO_Eq:
    case EO_Ne:
        return Compare(n, e);
    case EO_And:
    case EO_Or: {
        // Short-circuit evaluation. The left value is made a bool, and the reserved jump is
        // patched with a Keep variant. For a && b with a = 0, control jumps past the Pop and b,
        // leaving 0 as the result. Otherwise the left value is popped and b's value becomes the
        // result.
        if (!a || !b || !Node(a, e))
            return false;
        if (IsHandleType(a->type))
            e->EmitOp(OP_ToBoolRef);
        const int p = e->Reserve(5);
        e->EmitOp(OP_Pop);
        if (!Node(b, e))
            return false;
        if (IsHandleType(b->type))
            e->EmitOp(OP_ToBoolRef);
        e->PatchJump(p, n->code == EO_And ? OP_JumpIfZeroKeep : OP_JumpIfNotZeroKeep,
                     e->Position());
        return true;
    }
    case EO_Assign: {
        if (!a || !b || !StoreTarget(a, e) || !Convert(a->type, a->className, b, e))
            return false;
        // A string read from a name, call, cast or member goes through OP_StringCopy before the
        // store; other string values do not.
        if (b->type == GT_String &&
            (b->kind == EX_Identifier || b->kind == EX_Call || IsOp(b, EO_Cast) || IsOp(b, EO_Dot)))
            e->EmitOp(OP_StringCopy);
        // The store keeps the value on the stack only when DiscardTest does not mark the result as
        // discarded.
        const bool discard = DiscardTest(n);
        return EmitStore(a, !discard, e);
    }
    case EO_PreInc:
    case EO_PreDec:
        return IncDec(n, e, true, n->code == EO_PreInc);
    case EO_PostInc:
    case EO_PostDec:
        return IncDec(n, e, false, n->code == EO_PostInc);
    case EO_Cast:
        if (!a || !b)
            return false;
        // child[1] carries the target type in its code, with its class name. The operand in
        // child[0] is converted to it.
        return Convert(b->code, b->className, a, e);
    case EO_Size:
        if (!a || !Node(a, e))
            return false;
        e->EmitOp(a->type == GT_String ? OP_StringSize : OP_ArraySize);
        return true;
    case EO_IsClass: {
        if (!a || !b || !Node(a, e))
            return false;
        return EmitClassRef(OP_IsClass, b->value.text, e);
    }
    case EO_Copy:
        // Pushes the target's operands and the source, applies the string or array copy, then
        // stores the result.
        if (!a || !b || !StoreTarget(a, e) || !Node(b, e))
            return false;
        e->EmitOp(a->type == GT_String ? OP_StringCopy : OP_ArrayCopy);
        // The store takes the value, so there is nothing left to drop.
        n->flags |= NF_Consumed;
        return EmitStore(a, false, e);
    case EO_New: {
        if (!a)
            return false;
        const int32_t t = a->code;
        // Array types take a size operand from child[1]. String and object arrays are created with
        // the Ref variant.
        if (t >= GT_VoidArray && t <= GT_ObjectArray) {
            if (!b || !Node(b, e))
                return false;
            e->EmitOp(t == GT_StringArray || t == GT_ObjectArray ? OP_NewArrayRef : OP_NewArray);
            return true;
        }
        if (t == GT_Object && a->className) {
            return EmitClassRef(OP_NewObject, a->className, e);
        }
        if (t == GT_String) {
            e->EmitOp(OP_NewString);
            return true;
        }
        return false;
    }
    default:
        return false;
    }
}

// ---- helpers ----

bool CodeGenerator::EmitClassRef(uint8_t op, const char* className, CodeEmitter* e) {
    GSSymbol* symbol = className ? Lookup(className, nullptr, true, false) : nullptr;
    if (!symbol || !symbol->IsClass())
        return false;
    e->EmitOpInt16(op, static_cast<int16_t>(symbol->id));
    if (symbol->id < 0)
        patches_.push_back({e, e->Position() - 2, symbol});
    return true;
}

// Eight temporaries are available, each marked by a busy flag. In a function they follow the
// parameters and locals: with 2 parameter slots and 3 locals, temporary 0 is cell 5.
// highestTemporary records the highest index used.
int32_t CodeGenerator::AllocTemp() {
    for (int32_t i = 0; i < 8; ++i) {
        if (temps_[i])
            continue;
        temps_[i] = true;
        if (function_) {
            GSFunctionSymbol* fn = function_->symbol;
            if (i > fn->highestTemporary)
                fn->highestTemporary = i;
            return fn->parameterSlots + fn->localCount + i;
        }
        if (!class_)
            return -1;
        if (i > class_->highestTemporary)
            class_->highestTemporary = i;
        // Cell 0 of a class initialiser's frame is me.
        return 1 + i;
    }
    // A ninth temporary has no cell of its own; the failing node reports it.
    return -1;
}

// Undoes AllocTemp's mapping using the same base. A cell outside the eight temporaries leaves the
// flags alone.
void CodeGenerator::FreeTemp(int32_t cell) {
    const int32_t base =
        function_ ? function_->symbol->parameterSlots + function_->symbol->localCount : 1;
    const int32_t i = cell - base;
    if (i >= 0 && i < 8)
        temps_[i] = false;
}

// A label id is its index in labels_. The label stays unbound until BindLabel is called.
int32_t CodeGenerator::NewLabel() {
    labels_.push_back({});
    return static_cast<int32_t>(labels_.size() - 1);
}

// Label names are per function, because ClearLabels empties the map after each function.
int32_t CodeGenerator::LabelForName(const char* name) {
    auto it = labelNames_.find(name);
    if (it != labelNames_.end())
        return it->second;
    const int32_t id = NewLabel();
    labelNames_.emplace(name, id);
    return id;
}

// Fails for an unknown id or a label that is already bound, so each label gets exactly one
// position.
bool CodeGenerator::BindLabel(int32_t id, int32_t position) {
    if (id < 0 || static_cast<size_t>(id) >= labels_.size() ||
        labels_[static_cast<size_t>(id)].bound)
        return false;
    labels_[static_cast<size_t>(id)] = {true, position};
    return true;
}

// Writes each bound label's absolute position into its jump's int32 operand. Each unbound label is
// reported with the fixup's text and line and counted. The emitter is then returned to its end.
int CodeGenerator::ResolveFixups(CodeEmitter* e) {
    int unresolved = 0;
    const int end = e->Position();
    for (const Fixup& f : fixups_) {
        const Label& label = labels_[static_cast<size_t>(f.label)];
        if (!label.bound) {
            ++unresolved;
            unit_.Report(true, false, f.line, "%s, line %d", f.text, f.line);
            reported_ = true;
            continue;
        }
        e->MoveTo(f.position);
        e->WriteInt32(label.position);
    }
    e->MoveTo(end);
    return unresolved;
}

// Per-function reset of labels, names, fixups, loop entries and temporary flags, run after every
// function body.
void CodeGenerator::ClearLabels() {
    labels_.clear();
    labelNames_.clear();
    fixups_.clear();
    loops_.clear();
    for (bool& t : temps_)
        t = false;
}

}  // namespace GSCompiler
