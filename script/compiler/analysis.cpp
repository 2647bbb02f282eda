// The declaration walk of the semantic analysis: classes, functions,
// variables and the statement checks.
#include "script/compiler/analysis.h"

#include <cassert>
#include <cstdarg>
#include <cstdio>
#include <cstring>

#include "script/compiler/analyser.h"
#include "script/compiler/compile_log.h"
#include "script/compiler/types.h"

namespace GSCompiler {

namespace {

// Specifiers a class declaration may not carry; any of them stops the whole analysis.
constexpr uint32_t kClassForbidden = NF_Public | NF_Native | NF_Thread | NF_Define;    // 0x93
constexpr uint32_t kFunctionForbidden = NF_Static | NF_Game | NF_Define | NF_Secured;  // 0x1c4
constexpr uint32_t kMemberForbidden = 0x15e;  // all but public and define
constexpr uint32_t kLocalForbidden = 0x1df;   // every specifier
// All specifier bits, used to copy a declaration's specifiers and to compare them with a
// prototype's.
constexpr uint32_t kSpecifiers = 0x1ff;

// kind must be below 32 for the shift to be defined; IsExitTarget checks that before using it.
constexpr uint32_t KindBit(int32_t kind) { return 1u << kind; }
constexpr uint32_t kBreakTargets =
    KindBit(ST_For) | KindBit(ST_While) | KindBit(ST_Switch) | KindBit(ST_Wait);
// Switch is left out, so a continue inside a switch inside a while targets the while.
constexpr uint32_t kContinueTargets = KindBit(ST_For) | KindBit(ST_While) | KindBit(ST_Wait);

// Gives "" for a missing node or text, so messages and lookups never receive a null string.
const char* Text(const GSTreeNode* n) { return n && n->value.text ? n->value.text : ""; }

// The statements break may target; Walk keeps each on open_ while its children are walked.
bool IsExitTarget(const GSTreeNode* n) {
    return n->category == NC_Statement && n->kind >= 0 && n->kind < 32 &&
           (kBreakTargets & KindBit(n->kind));
}

}  // namespace

void Analyser::Error(const GSTreeNode* n, const char* format, ...) {
    va_list args;
    va_start(args, format);
    char text[TranslationUnit::kMaxMessage + 1];
    std::vsnprintf(text, sizeof text, format, args);
    va_end(args);
    unit_.Report(true, false, n ? n->line : 0, "%s", text);
}

// Does nothing when the unit has no log.
void Analyser::Log(const char* text) {
    if (unit_.log)
        (void)unit_.log->AddLine(text);
}

// Depth-first walk with an explicit stack: each node is pushed once for its first visit and again
// for its second, its children above that second entry, and its next sibling only at the second
// visit, so a node's whole subtree ends before its sibling starts. The up link is whatever pushed
// the node: its parent for a first child, its preceding sibling otherwise.
bool Analyser::Walk(GSTreeNode* chain, GSTreeNode* up) {
    struct Entry {
        GSTreeNode* node;
        bool second;
    };
    Entry stack[kMaxWalkEntries];
    int top = 0;
    bool ok = true;
    auto push = [&](GSTreeNode* node, bool second, GSTreeNode* parent) {
        // One entry stays in reserve; overflow counts one error and stops the analysis instead of
        // skipping nodes.
        if (top + 1 >= kMaxWalkEntries) {
            Log("Stack overflow; code nested too deep.");
            ++unit_.errors;
            stop_ = true;
            return false;
        }
        // A second entry keeps the up link set when its first entry was pushed.
        if (!second)
            node->up = parent;
        stack[top++] = {node, second};
        return true;
    };
    if (chain)
        (void)push(chain, false, up);
    while (top > 0 && !stop_) {
        const Entry e = stack[--top];
        GSTreeNode* n = e.node;
        if (!e.second) {
            // Inside the function bodies of an included unit nothing is first-visited: only the
            // function signatures are taken.
            if (!(included_ && currentFunction_))
                ok = FirstVisit(n) && ok;
            if (stop_)
                break;
            // A first visit that handled its own children asks for them to be skipped; the next
            // sibling still follows.
            if (skipChildren_) {
                skipChildren_ = false;
                if (n->next && !push(n->next, false, n))
                    break;
                continue;
            }
            if (!push(n, true, nullptr))
                break;
            // Pushed before the children and popped at the second visit, which lets Enclosing find
            // enclosing loops by a plain scan of open_.
            if (IsExitTarget(n))
                open_.push_back(n);
            // Pushed from child[3] down so that child[0] is popped and visited first.
            for (int c = 3; c >= 0; --c)
                if (n->child[c] && !push(n->child[c], false, n))
                    break;
        } else {
            if (IsExitTarget(n)) {
                assert(!open_.empty() && open_.back() == n);
                open_.pop_back();
            }
            // Included units get no second visits, so their statements and expressions go
            // unchecked unless VariableDeclaration clears included_ for a define.
            if (!included_)
                ok = SecondVisit(n) && ok;
            if (stop_)
                break;
            if (n->next && !push(n->next, false, n))
                break;
        }
    }
    // Ordinary errors do not end the walk, so more of them can be reported; any failed visit or a
    // stop still gives false.
    return ok && !stop_;
}

// First visits declare symbols and open scopes on the way down, before any child is visited.
bool Analyser::FirstVisit(GSTreeNode* n) {
    switch (n->category) {
    case NC_Declaration:
        switch (n->kind) {
        case ND_Class:
            return ClassDeclaration(n);
        case ND_Function:
        case ND_Prototype:
            return FunctionDeclaration(n);
        case ND_Variables:
            return VariableDeclaration(n);
        default:
            return true;
        }
    case NC_Statement:
        // A function body's scope was pushed by FunctionDeclaration, with the parameters in it;
        // BlockEnd pops the scope for both kinds of block.
        if (n->kind == ST_Block && !(n->flags & NF_FunctionBody))
            PushScope();
        return true;
    case NC_Expression:
        return true;
    default:
        Log("Internal compiler error.");
        return false;
    }
}

// Second visits check nodes after their children, whose types are then known, and reset the
// current function and class at their ends.
bool Analyser::SecondVisit(GSTreeNode* n) {
    switch (n->category) {
    case NC_Declaration:
        switch (n->kind) {
        case ND_Function:
            currentFunction_ = nullptr;
            return true;
        case ND_Class:
            currentClass_ = nullptr;
            return true;
        case ND_Declarator:
            return DeclaratorCheck(n);
        case ND_Type:
            return TypeCheck(n);
        default:
            return true;
        }
    case NC_Statement:
        switch (n->kind) {
        case ST_Return:
            return ReturnCheck(n);
        case ST_Break:
        case ST_Continue:
            return ExitCheck(n);
        case ST_For:
            // A for without a condition passes.
            return !n->child[0] || ConditionCheck(n, "invalid for expression, line %d.");
        case ST_While:
            return ConditionCheck(n, "invalid while expression, line %d.");
        case ST_If:
            return ConditionCheck(n, "invalid if expression, line %d.");
        case ST_Switch:
            return SwitchCheck(n);
        case ST_Case:
            return CaseCheck(n);
        case ST_Default:
            return DefaultCheck(n);
        case ST_Block:
            return BlockEnd(n);
        case ST_Wait:
            // Each on statement links itself into labels at its own second visit, which comes
            // before the wait's, so an empty list means no on statement inside.
            if (!n->labels) {
                Error(n, "wait statement must have at least 1 on statement, line %d.", n->line);
                return false;
            }
            return true;
        case ST_On:
            return OnCheck(n);
        default:
            return true;
        }
    case NC_Expression:
        return CheckExpression(n);
    default:
        Log("Internal compiler error.");
        return false;
    }
}

// ---------------------------------------------------------------- declarations

bool Analyser::ClassDeclaration(GSTreeNode* n) {
    // This and the other errors of a class declaration set stop_, ending the whole walk, unlike
    // most checks.
    if (n->flags & kClassForbidden) {
        Error(n, "Class has illegal declaration specifiers, line %d.", n->line);
        stop_ = true;
        return false;
    }
    const char* name = Text(n->child[0]);
    // Any symbol already bearing the name, not only a class, blocks the declaration.
    if (table_.Find(name, nullptr)) {
        Error(n, "Class %s has already been declared, line %d.", name, n->line);
        stop_ = true;
        return false;
    }
    GSClassSymbol* cls = table_.NewClass(name);
    if (cls)
        cls->flags = n->flags;
    currentClass_ = cls;
    // A class that cannot be added is released and unset, so the declarations that follow have no
    // current class.
    if (!cls || !table_.Add(nullptr, cls)) {
        Log("Internal compiler error.");
        stop_ = true;
        table_.Release(cls);
        currentClass_ = nullptr;
        return false;
    }
    // Base names are copied into the table with the class's line; ResolveBases links them only for
    // the unit being compiled.
    for (const GSTreeNode* base = n->child[1]; base; base = base->next) {
        const char* baseName = table_.CopyText(Text(base));
        if (baseName)
            cls->declaredBases.push_back({baseName, n->line});
    }
    if (!included_)
        return table_.ResolveBases(cls);
    return true;
}

// Sets the node's type from its code; only a named type without a class name yet goes on to the
// class lookup. A missing node gives false.
bool Analyser::TypeCheck(GSTreeNode* type) {
    if (!type)
        return false;
    type->type = type->code;
    const GSTreeNode* name = type->child[0];
    if (!name || type->className)
        return true;
    bool ok = true;
    // Included units take the class name unchecked.
    if (!included_) {
        GSSymbol* found = table_.Find(Text(name), nullptr);
        if (!found || !found->IsClass()) {
            Error(type, "object<%s> not declared, line %d.", Text(name), type->line);
            undeclared_.insert(Text(name));
            ok = false;
        }
    }
    // Stored also when missing, so that the walk's own visit of the same type
    // node does not report it again.
    type->className = table_.CopyText(Text(name));
    return ok;
}

bool Analyser::FunctionDeclaration(GSTreeNode* n) {
    bool ok = true;
    const bool prototype = n->kind == ND_Prototype;
    // Native together with thread is refused as well as the forbidden specifiers; the errors here
    // do not stop the walk.
    if ((n->flags & kFunctionForbidden) || ((n->flags & NF_Native) && (n->flags & NF_Thread))) {
        Error(n, "Function has illegal declaration specifiers, line %d.", n->line);
        ok = false;
    }
    GSTreeNode* returnType = n->child[0];
    ok = TypeCheck(returnType) && ok;
    // Parameter types are checked even after a failure, so that each bad type is reported.
    for (GSTreeNode* p = n->child[2]; p; p = p->next)
        ok = TypeCheck(p->child[0]) && ok;
    // Outside a class the function gets no symbol and its children are skipped; false without a
    // message of its own.
    if (!currentClass_) {
        skipChildren_ = true;  // no scope of its own to walk a body in
        return false;
    }

    const std::string key = FunctionKey(n);
    // Searched through the bases as well; only a final function of another class blocks an
    // override.
    GSSymbol* inherited = table_.Find(key.c_str(), currentClass_, false, false);
    if (inherited && inherited->IsFunction() && inherited->owner != currentClass_ &&
        (inherited->flags & NF_Final)) {
        Error(n, "Cannot override final function, line %d.", n->line);
        ok = false;
    }

    const int32_t returnCode = returnType ? returnType->type : GT_None;
    const char* returnClass = returnType ? returnType->className : nullptr;
    GSFunctionSymbol* fn = table_.NewFunction(key.c_str());
    if (!fn) {
        Log("Internal compiler error.");
        stop_ = true;
        return false;
    }
    // Add fails when the key is already a member: only an entry still marked prototype-only may be
    // completed, with the same return type and specifiers, and a second full definition stops the
    // walk.
    if (!table_.Add(currentClass_, fn)) {
        table_.Release(fn);
        fn = nullptr;
        Utils::HashTable::Iterator it;
        GSSymbol probe(key.c_str(), SK_Function);
        probe.level = 0;
        if (currentClass_->members.Find(probe, &it))
            fn = static_cast<GSFunctionSymbol*>(it.Current());
        if (!fn || !fn->IsFunction()) {
            Log("Internal compiler error.");
            stop_ = true;
            return false;
        }
        if (!(fn->flags & SF_PrototypeOnly)) {
            Error(n, "Function %s already declared, line %d.", key.c_str(), n->line);
            stop_ = true;
            return false;
        }
        fn->flags &= ~SF_PrototypeOnly;
        // SameType compares against a node, so a throwaway node carries the new return type and
        // class.
        GSTreeNode probeReturn{};
        probeReturn.type = returnCode;
        probeReturn.className = returnClass;
        if (!SameType(fn->returnClassName, fn->type, &probeReturn)) {
            Error(n, "Function differs only by return type, line %d.", n->line);
            stop_ = true;
            return false;
        }
        if ((fn->flags & kSpecifiers) != (n->flags & kSpecifiers)) {
            Error(n, "Function specifiers differ from prototype, line %d.", n->line);
            ok = false;
        }
    }
    fn->type = returnCode;
    // The flags are overwritten: a prototype is marked prototype-only so a later definition may
    // complete it, and a definition is not.
    fn->flags = (n->flags & kSpecifiers) | (prototype ? SF_PrototypeOnly : 0);
    if (n->flags & NF_Thread) {
        // A thread function marks its whole class with NF_Game.
        currentClass_->flags |= NF_Game;
        if (returnCode != GT_Void) {
            Error(n, "thread function must return void, line %d.", n->line);
            ok = false;
        }
    }
    fn->returnClassName = returnClass;
    fn->signature = table_.CopyText(FunctionSignature(n, currentClass_->name).c_str());
    if (included_)
        skipChildren_ = true;

    // Only a definition in the compiled unit gets a scope and parameter variables; prototypes and
    // included functions just get their parameters numbered.
    const bool definition = !prototype && !included_;
    if (definition) {
        currentFunction_ = fn;
        table_.currentFunction = fn;
        PushScope();
    }
    // A definition after its prototype numbers the same parameters again.
    fn->parameterSlots = 1;
    // Example: f(int a, string b) gives a slot 1 and b slot 2 and leaves parameterSlots at 3; an
    // unnamed parameter still takes its slot.
    for (GSTreeNode* p = n->child[2]; p; p = p->next) {
        GSTreeNode* name = p->child[1];
        const GSTreeNode* type = p->child[0];
        const int32_t slot = fn->parameterSlots++;
        if (!name)
            continue;
        name->slot = slot;
        name->type = type ? type->type : GT_None;
        name->className = type ? type->className : nullptr;
        if (!definition)
            continue;
        GSVariableSymbol* var = table_.NewVariable(Text(name));
        if (!var) {
            Log("Internal compiler error.");
            return false;
        }
        var->type = name->type;
        var->className = name->className;
        var->index = slot;
        // A duplicate parameter name is reported, and the parameters after it still get their
        // variables.
        if (!table_.Add(currentClass_, var)) {
            table_.Release(var);
            Error(name, "Variable %s already declared in this scope, line %d.", Text(name),
                  name->line);
            ok = false;
            continue;
        }
        name->flags |= var->flags;
    }
    return ok;
}

bool Analyser::VariableDeclaration(GSTreeNode* n) {
    bool ok = true;
    GSTreeNode* type = n->child[0];
    ok = TypeCheck(type) && ok;
    // Members and locals are checked against different sets of forbidden specifiers.
    const bool member = n->flags & NF_MemberVariable;
    if (member && (n->flags & kMemberForbidden)) {
        Error(n, "member declaration has invalid specifiers, line %d.", n->line);
        ok = false;
    } else if (!member && (n->flags & kLocalForbidden)) {
        Error(n, "variable declaration has illegal specifiers, line %d.", n->line);
        ok = false;
    }
    const bool define = n->flags & NF_Define;
    for (GSTreeNode* d = n->child[1]; d; d = d->next) {
        GSTreeNode* name = d->child[0];
        // Declarators without a name or outside any class get no symbol.
        if (!name || !currentClass_)
            continue;
        GSVariableSymbol* var = table_.NewVariable(Text(name));
        if (!var) {
            Log("Internal compiler error.");
            return false;
        }
        var->type = type ? type->type : GT_None;
        var->className = type ? type->className : nullptr;
        var->flags = n->flags & kSpecifiers;
        name->type = var->type;
        name->className = var->className;
        name->flags |= n->flags & kSpecifiers;
        if (currentFunction_) {
            // Locals are numbered after the parameters: with parameterSlots 3 and one local
            // already, the next local gets index 4.
            var->index = currentFunction_->parameterSlots + currentFunction_->localCount;
            ++currentFunction_->localCount;
        }
        if (!table_.Add(currentClass_, var, !define)) {
            table_.Release(var);
            Error(name, "Variable %s already declared in this scope, line %d.", Text(name),
                  name->line);
            name->slot = -1;
            ok = false;
            continue;
        }
        name->flags |= var->flags;
        // A symbol at level 0 is a member and is placed after the class's data offset; others use
        // their index as the slot.
        name->slot = var->level == 0 ? currentClass_->dataOffset + var->index : var->index;
    }
    // The declarators are walked here, so that an included file's define
    // initialisers are analysed too; then not again.
    const bool wasIncluded = included_;
    // A define in an included unit has its initialisers checked and its value recorded; the other
    // declarators there only get their symbols.
    if (define && included_)
        included_ = false;
    ok = Walk(n->child[1], n) && ok;
    included_ = wasIncluded;
    // The declarators were just walked and the type checked above, so the outer walk must not
    // visit them again.
    skipChildren_ = true;
    return ok;
}

// Runs at the declarator's second visit, after its initialiser is checked; the initialiser must
// convert to the name's type, which need not be an lvalue here.
bool Analyser::DeclaratorCheck(GSTreeNode* n) {
    GSTreeNode* name = n->child[0];
    GSTreeNode* init = n->child[1];
    if (!name)
        return false;
    if (init && !Assign(nullptr, name, init, false))
        return false;
    if (!(name->flags & NF_Define))
        return true;
    // A define needs an initialiser that reduced to a constant expression.
    if (!init || init->category != NC_Expression || init->kind != EX_Constant) {
        Error(n, "define variable '%s' must have a const assignment, line %d.", Text(name),
              n->line);
        return false;
    }
    if (!currentClass_)
        return true;
    // Only a define found among the class members at level 0 has its value stored there for later
    // uses.
    GSSymbol probe(Text(name), SK_Variable);
    probe.level = 0;
    Utils::HashTable::Iterator it;
    if (!currentClass_->members.Find(probe, &it))
        return true;
    auto* var = static_cast<GSSymbol*>(it.Current());
    if (var->type == GT_String)
        var->value.text = table_.CopyText(init->code == CT_String ? init->value.text : "");
    else
        var->value.i = init->value.i;
    return true;
}

// ---------------------------------------------------------------- statements

bool Analyser::ConditionCheck(GSTreeNode* n, const char* format) {
    // The format takes the line as its only argument; the condition must be of a value type.
    const GSTreeNode* condition = n->child[0];
    if (!condition || !IsValueType(condition->type)) {
        Error(n, format, n->line);
        return false;
    }
    return true;
}

bool Analyser::ReturnCheck(GSTreeNode* n) {
    // The function being defined, as FunctionDeclaration set it; a value without one is an
    // internal error.
    GSFunctionSymbol* fn = table_.currentFunction;
    const GSTreeNode* value = n->child[0];
    if (value) {
        if (!fn) {
            Log("Internal compiler error.");
            return false;
        }
        if (!SameType(fn->returnClassName, fn->type, value)) {
            Error(n, "return type mismatch, expecting %s, line %d.", TypeName(fn->type), n->line);
            return false;
        }
        // For object values, the value's class must also be the declared return class or one that
        // IsA accepts for it.
        if (fn->returnClassName && value->className) {
            GSClassSymbol* cls = FindClass(value->className);
            if (!cls)
                return UndeclaredClass(n, value->className);
            if (!table_.IsA(cls, fn->returnClassName)) {
                Error(n, "cannot cast from object<%s> to object<%s>, line %d.", value->className,
                      fn->returnClassName, n->line);
                return false;
            }
        }
        return true;
    }
    // A bare return is accepted only in a void function or with no current function.
    if (fn && fn->type != GT_Void) {
        Error(n, "return type mismatch, expecting %s, line %d.", TypeName(fn->type), n->line);
        return false;
    }
    return true;
}

GSTreeNode* Analyser::Enclosing(uint32_t kinds) const {
    // Scans from the innermost open statement outward.
    for (auto it = open_.rbegin(); it != open_.rend(); ++it)
        if (kinds & KindBit((*it)->kind))
            return *it;
    return nullptr;
}

bool Analyser::ExitCheck(GSTreeNode* n) {
    const bool isBreak = n->kind == ST_Break;
    GSTreeNode* target = Enclosing(isBreak ? kBreakTargets : kContinueTargets);
    if (!target) {
        Error(n, isBreak ? "illegal break, line %d." : "illegal continue, line %d.", n->line);
        return false;
    }
    // The chosen statement is stored on the node as its target.
    n->value.target = target;
    return true;
}

bool Analyser::CaseCheck(GSTreeNode* n) {
    GSTreeNode* sw = Enclosing(KindBit(ST_Switch));
    if (!sw) {
        Error(n, "illegal case, line %d.", n->line);
        return false;
    }
    // Each case is put at the head of the switch's labels list, so the list runs from the last
    // label visited back to the first.
    n->labels = sw->labels;
    sw->labels = n;
    n->value.target = sw;
    const GSTreeNode* value = n->child[0];
    // Typed int even when the check below fails.
    n->type = GT_Int;
    if (!value || value->category != NC_Expression || value->kind != EX_Constant ||
        value->code != CT_Int) {
        Error(n, "case expression not constant or integral, line %d.", n->line);
        return false;
    }
    return true;
}

bool Analyser::DefaultCheck(GSTreeNode* n) {
    GSTreeNode* sw = Enclosing(KindBit(ST_Switch));
    if (!sw) {
        Error(n, "illegal default, line %d.", n->line);
        return false;
    }
    // The flag on the switch turns any second default into an error.
    if (sw->flags & NF_HasDefault) {
        Error(n, "switch already has default, line %d.", n->line);
        return false;
    }
    sw->flags |= NF_HasDefault;
    n->labels = sw->labels;
    sw->labels = n;
    n->value.target = sw;
    return true;
}

bool Analyser::SwitchCheck(GSTreeNode* n) {
    bool hasCase = false, hasDefault = false;
    const GSTreeNode* block = n->child[1];
    // Only statements directly in the switch body's chain count; a case nested in an inner block
    // is linked by CaseCheck but not counted here.
    for (const GSTreeNode* s = block ? block->child[0] : nullptr; s; s = s->next) {
        if (s->category != NC_Statement)
            continue;
        hasCase = hasCase || s->kind == ST_Case;
        hasDefault = hasDefault || s->kind == ST_Default;
    }
    bool ok = true;
    // Each of the three errors is reported on its own; none stops the walk.
    if (!hasCase) {
        Error(n, "switch statement without case, line %d.", n->line);
        ok = false;
    }
    if (!hasDefault) {
        Error(n, "switch statement without default, line %d.", n->line);
        ok = false;
    }
    if (!n->child[0] || n->child[0]->type != GT_Int) {
        Error(n, "switch expression not integral, line %d.", n->line);
        ok = false;
    }
    return ok;
}

bool Analyser::OnCheck(GSTreeNode* n) {
    GSTreeNode* wait = Enclosing(KindBit(ST_Wait));
    bool ok = true;
    // Both message types must be string constants; the loop stops at the first failure so only one
    // error is reported.
    for (int i = 0; i < 2; ++i) {
        const GSTreeNode* c = n->child[i];
        if (!c || c->category != NC_Expression || c->kind != EX_Constant || c->code != CT_String) {
            Error(n,
                  "on statement requires string constant for major and minor message types, "
                  "line %d",
                  n->line);
            ok = false;
            break;
        }
    }
    const GSTreeNode* variable = n->child[2];
    // The third operand is optional but, when given, must be an assignable object.
    if (variable && (!(variable->flags & NF_LValue) || variable->type != GT_Object)) {
        Error(n, "on statement requires object type for third parameter, line %d", n->line);
        ok = false;
    }
    // An on statement outside any wait is not linked and draws no error here.
    if (wait) {
        n->labels = wait->labels;
        wait->labels = n;
        n->value.target = wait;
    }
    return ok;
}

// When the table does not open a new level, the block shares the current one and is counted so
// that its end does not pop.
void Analyser::PushScope() {
    if (!table_.PushScope())
        ++sharedLevels_;
}

// Shared blocks are undone first, before any level of the table is popped.
void Analyser::PopScope() {
    if (sharedLevels_ > 0)
        --sharedLevels_;
    else
        table_.PopScope();
}

bool Analyser::BlockEnd(GSTreeNode* n) {
    // Pops for every block, function bodies included, matching the pushes in FirstVisit and
    // FunctionDeclaration.
    PopScope();
    if (!(n->flags & NF_FunctionBody))
        return true;
    // Only a return as the body's last statement counts; a return inside an if does not satisfy a
    // non-void function.
    GSTreeNode* last = LastInChain(n->child[0]);
    if (last && last->category == NC_Statement && last->kind == ST_Return)
        return true;
    const GSFunctionSymbol* fn = currentFunction_ ? currentFunction_ : table_.currentFunction;
    if (fn && fn->type != GT_Void) {
        Error(n, "expecting return type of %s, line %d.", TypeName(fn->type), n->line);
        return false;
    }
    // A void body that runs off its end gets an explicit return appended, linked like any next
    // sibling or first child.
    GSTreeNode* ret = unit_.NewNode(NC_Statement, ST_Return, n->line, -1);
    if (!ret) {
        Log("Internal compiler error.");
        return false;
    }
    if (last) {
        last->next = ret;
        ret->up = last;
    } else {
        n->child[0] = ret;
        ret->up = n;
    }
    return true;
}

UnitAnalysis::UnitAnalysis(GSSymbolTable& table, TranslationUnit& unit, bool included)
    : analyser_(std::make_unique<Analyser>(table, unit, included)) {
    // Points the table at this unit while it is being analysed.
    table.currentUnit = &unit;
}

UnitAnalysis::~UnitAnalysis() = default;

void UnitAnalysis::Walk(GSTreeNode* chain, GSTreeNode* up) { (void)analyser_->Walk(chain, up); }

int AnalyseTranslation(GSSymbolTable& table, TranslationUnit& unit, bool included) {
    UnitAnalysis analysis(table, unit, included);
    analysis.Walk(unit.root, nullptr);
    // The unit's error count, which includes any walk overflow.
    return unit.errors;
}

}  // namespace GSCompiler
