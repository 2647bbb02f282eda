// The expression checks of the semantic analysis: types and class names,
// l-values, name and member resolution, constant folding, and the overload
// resolution of calls with their argument conversions.
//
// An operand that already failed (type GT_None) makes the operators, casts,
// assignments and calls above it fail without a message of their own; only
// '.' reports such an operand. The "(could be ...)" lines after a call that
// matches no function are not counted; after an ambiguous call each counts.
// The function a call resolves to gets its reference number.
#include <cmath>
#include <cstdint>
#include <cstring>
#include <limits>

#include "script/compiler/analyser.h"
#include "script/compiler/types.h"

namespace GSCompiler {

namespace {

// Yields "" for a null node or a null text, so the result can go straight to strcmp or a format
// string without a check.
const char* Text(const GSTreeNode* n) { return n && n->value.text ? n->value.text : ""; }

bool IsConstant(const GSTreeNode* n) {
    return n && n->category == NC_Expression && n->kind == EX_Constant;
}

// A folding operand: bool, int or float (string constants never fold).
bool IsFoldable(const GSTreeNode* n) { return IsConstant(n) && n->code != CT_String; }

// Float constants are read as they are; bool and int constants are converted from their integer
// value, so an int 3 gives 3.0f.
float AsFloat(const GSTreeNode* n) {
    return n->code == CT_Float ? n->value.f : static_cast<float>(n->value.i);
}

// Keeps the low 32 bits of a 64-bit result, so integer folding wraps modulo 2^32: 2147483647 + 1
// is computed as 2147483648 and comes back as -2147483648.
int32_t Wrap(int64_t v) { return static_cast<int32_t>(static_cast<uint32_t>(v)); }

// The class of a class-typed value, with "object" meaning none.
const char* ClassOf(const char* className) {
    // Both a missing class and the generic "object" give null, so the class comparisons below
    // treat "object" as no class at all.
    return className && std::strcmp(className, "object") != 0 ? className : nullptr;
}

// Gives the constant code for a value type. It returns -1 for types with no constant form, and
// callers test for that before turning a define into a constant.
int32_t ConstantKindOf(int32_t type) {
    switch (type) {
    case GT_Bool:
        return CT_Bool;
    case GT_Int:
        return CT_Int;
    case GT_Float:
        return CT_Float;
    case GT_String:
        return CT_String;
    default:
        return -1;
    }
}

}  // namespace

// True only when n is the first child of a call, the expression being called. An argument of the
// same call does not count.
bool Analyser::IsCallee(const GSTreeNode* n) {
    const GSTreeNode* up = n->up;
    return up && up->category == NC_Expression && up->kind == EX_Call && up->child[0] == n;
}

// Looks the name up with no class scope. A symbol of that name that is not a class gives null,
// just as an unknown name does.
GSClassSymbol* Analyser::FindClass(const char* name) {
    if (!name)
        return nullptr;
    GSSymbol* found = table_.Find(name, nullptr);
    return found && found->IsClass() ? static_cast<GSClassSymbol*>(found) : nullptr;
}

// The undeclared_ set reports each class name once, however often it appears. The result is always
// false, so callers can return it directly as their failure.
bool Analyser::UndeclaredClass(const GSTreeNode* n, const char* name) {
    if (undeclared_.insert(name).second)
        Error(n, "object<%s> not declared, line %d.", name, n->line);
    return false;
}

// An unknown derived class gives false. Bases are resolved first unless included_ is set, so that
// IsA sees the whole chain.
bool Analyser::Derives(const char* derived, const char* base) {
    GSClassSymbol* cls = FindClass(derived);
    if (!cls)
        return false;
    if (!included_)
        (void)table_.ResolveBases(cls);
    return table_.IsA(cls, base);
}

// The types must be assignable. Two named classes must be related in either direction, so both up-
// and down-casts pass. *needed is written only on success, and it is set when the type or the
// class differs: object<A> to object<A> needs nothing, while int to float needs a cast (if
// IsAssignable allows it).
bool Analyser::CanConvert(int32_t targetType, const char* targetClass, int32_t sourceType,
                          const char* sourceClass, bool* needed) {
    if (!IsAssignable(targetType, sourceType))
        return false;
    targetClass = ClassOf(targetClass);
    sourceClass = ClassOf(sourceClass);
    if (targetClass && sourceClass && !Derives(sourceClass, targetClass) &&
        !Derives(targetClass, sourceClass))
        return false;
    // One side named and the other null or "object" counts as different classes, so that case
    // still asks for a conversion.
    const bool sameClass =
        (!targetClass && !sourceClass) ||
        (targetClass && sourceClass && std::strcmp(targetClass, sourceClass) == 0);
    *needed = targetType != sourceType || !sameClass;
    return true;
}

// Rewrites the node in place into the define's constant. A string define with no text becomes "",
// and the class name is dropped.
void Analyser::MakeConstant(GSTreeNode* n, const GSSymbol* define) {
    n->kind = EX_Constant;
    n->code = ConstantKindOf(define->type);
    n->type = define->type;
    n->className = nullptr;
    if (define->type == GT_String)
        n->value.text = define->value.text ? define->value.text : "";
    else
        n->value.i = define->value.i;
}

bool Analyser::CheckExpression(GSTreeNode* n) {
    // Leaf kinds are settled in this switch. Operators break out of it and are dispatched on their
    // operator code below.
    switch (n->kind) {
    case EX_Constant:
        switch (n->code) {
        case CT_Bool:
            n->type = GT_Bool;
            break;
        case CT_Int:
            n->type = GT_Int;
            break;
        case CT_Float:
            n->type = GT_Float;
            break;
        // Any constant code other than bool, int or float is typed as a string.
        default:
            n->type = GT_String;
            break;
        }
        return true;
    case EX_Null:
        n->type = GT_Null;
        return true;
    case EX_Me:
        // me needs an enclosing class; inside it, me is an object of that class.
        if (!currentClass_) {
            Error(n, "me keyword invalid in static, line %d.", n->line);
            return false;
        }
        n->type = GT_Object;
        n->className = currentClass_->name;
        return true;
    case EX_MemberName:
        // Left unchecked here; the enclosing '.' resolves the member name against the left
        // operand's class.
        return true;
    case EX_Identifier:
        return Identifier(n);
    case EX_Call:
        return Call(n);
    case EX_Operator:
        break;
    default:
        Log("Internal compiler error.");
        return false;
    }
    switch (n->code) {
    case EO_Dot:
        return MemberAccess(n);
    case EO_Index:
    case EO_Range:
        return IndexOrRange(n);
    case EO_Plus:
    case EO_Negate:
    case EO_Not:
    case EO_Complement:
    case EO_PreDec:
    case EO_PreInc:
    case EO_PostDec:
    case EO_PostInc:
        return Unary(n);
    case EO_Cast:
        return Cast(n);
    case EO_Assign:
        return Assign(n, n->child[0], n->child[1], true);
    case EO_Size:
        return Size(n);
    case EO_IsClass:
        return IsClassOperator(n);
    case EO_Copy:
        return Copy(n);
    case EO_New:
        return New(n);
    // Every operator code not listed above is a binary operator.
    default:
        return Binary(n);
    }
}

bool Analyser::Identifier(GSTreeNode* n) {
    const char* name = Text(n);
    // An unknown name, or one that is neither a variable nor a class, is accepted only as a
    // callee, so that Call can resolve it as a function.
    GSSymbol* symbol = table_.Find(name, currentClass_, true, false);
    if (!symbol || (!symbol->IsVariable() && !symbol->IsClass())) {
        if (IsCallee(n))
            return true;
        Error(n, "variable %s not declared, line %d.", name, n->line);
        return false;
    }
    // A class name acts as a static object reference. A non-static class may appear only on the
    // left of '.', where MemberAccess limits what can be reached through it.
    if (symbol->IsClass()) {
        n->type = GT_Object;
        n->className = symbol->name;
        n->flags |= NF_Static;
        const GSTreeNode* up = n->up;
        const bool dotLeft = up && up->category == NC_Expression && up->kind == EX_Operator &&
                             up->code == EO_Dot && up->child[0] == n;
        if (!(symbol->flags & NF_Static) && !dotLeft) {
            Error(n, "class %s is not static, line %d.", name, n->line);
            return false;
        }
        return true;
    }
    auto* var = static_cast<GSVariableSymbol*>(symbol);
    n->type = var->type;
    // The variable's flags are copied before the define test, so a define folded below keeps
    // NF_Define. Binary relies on that flag for its string comparison rule.
    n->flags |= var->flags;
    // A define named as a callee stays a name, so that the call reports it.
    if ((var->flags & NF_Define) && ConstantKindOf(var->type) >= 0 && !IsCallee(n)) {
        MakeConstant(n, var);
        return true;
    }
    // Only plain variables become l-values, with the slot the symbol table gives them for the
    // current class.
    n->flags |= NF_LValue;
    n->className = var->className;
    n->slot = table_.MemberSlot(var, currentClass_);
    return true;
}

bool Analyser::MemberAccess(GSTreeNode* n) {
    GSTreeNode* left = n->child[0];
    GSTreeNode* member = n->child[1];
    const int32_t lt = left ? left->type : GT_None;
    // Value types have no members. A failed left operand (GT_None) is reported here too, unlike in
    // the other operators.
    if (lt == GT_Bool || lt == GT_Int || lt == GT_Float || lt == GT_Void || lt == GT_None) {
        Error(n, ". operator cannot be used on a non-reference type, line %d.", n->line);
        return false;
    }
    if (!left->className) {
        Error(n, "unknown object class for '.' operator, line %d.", n->line);
        return false;
    }
    GSClassSymbol* cls = FindClass(left->className);
    if (!cls)
        return UndeclaredClass(n, left->className);
    // Bases are resolved before the lookup so that inherited members are found.
    if (!included_)
        (void)table_.ResolveBases(cls);
    // True when the left side is a class name rather than an object value. A non-static class
    // reached by name exposes only its defines.
    const bool classReference = left->kind == EX_Identifier && (left->flags & NF_Static);
    const bool nonStaticClass = classReference && !(cls->flags & NF_Static);
    const char* name = Text(member);
    GSSymbol* found = table_.Find(name, cls, false, true);
    if (found && found->IsVariable()) {
        // Members that are not public can be used only from inside their own class.
        if (!(found->flags & NF_Public) && cls != currentClass_) {
            Error(n, "member %s not public in object %s, line %d.", name, cls->name, n->line);
            return false;
        }
        // A constant define through '.' replaces the whole access with its constant and drops both
        // children. It keeps the define and public flags, and a callee is left as a name so the
        // call can report it.
        if ((found->flags & NF_Define) && ConstantKindOf(found->type) >= 0 && !IsCallee(n)) {
            n->flags |= found->flags & (NF_Define | NF_Public);
            n->child[0] = n->child[1] = nullptr;
            MakeConstant(n, found);
            return true;
        }
        if (nonStaticClass) {
            Error(n, "%s is not a static class or variable within this class, line %d.", name,
                  n->line);
            return false;
        }
        // The member child gets the same type, class and a slot that the table computes against
        // the left operand's class, not the current one.
        n->type = found->type;
        member->type = found->type;
        member->slot = table_.MemberSlot(found, cls);
        n->className = static_cast<GSVariableSymbol*>(found)->className;
        member->className = n->className;
        n->flags |= NF_LValue;
        return true;
    }
    // A name that is not a variable but is being called is marked on the call node as a member
    // call. It carries the left operand's class, so Call searches that class for the function.
    if (!nonStaticClass && IsCallee(n)) {
        n->up->flags |= NF_MemberCall;
        n->type = GT_Object;
        n->className = left->className;
        return true;
    }
    if (nonStaticClass)
        Error(n, "%s is not a static class or variable within this class, line %d.", cls->name,
              n->line);
    else
        Error(n, "member %s does not exist in object %s, line %d.", name, cls->name, n->line);
    return false;
}

bool Analyser::IndexOrRange(GSTreeNode* n) {
    GSTreeNode* operand = n->child[0];
    const bool index = n->code == EO_Index;
    // A failed operand makes the whole operator fail silently.
    if (!operand || operand->type == GT_None)
        return false;
    const int32_t t = operand->type;
    // Strings, null and every array type except the void array can be indexed or sliced.
    if (!(t == GT_String || t == GT_Null || (IsArrayType(t) && t != GT_VoidArray))) {
        // The message names the operand when it is an identifier or a member access, and is left
        // empty otherwise.
        const char* name = "";
        if (operand->kind == EX_Identifier)
            name = Text(operand);
        else if (operand->kind == EX_Operator && operand->code == EO_Dot)
            name = Text(operand->child[1]);
        Error(n,
              index ? "%s not an array type for [] operator, line %d"
                    : "%s not an array type for [,] operator, line %d",
              name, n->line);
        return false;
    }
    if (index) {
        if (!n->child[1] || n->child[1]->type != GT_Int) {
            Error(n, "index not integral for [] operator, line %d", n->line);
            return false;
        }
        // Indexing a string gives an int, and indexing an array gives its element type by removing
        // GT_ArrayOffset; null stays null.
        n->type = t == GT_String ? GT_Int : (IsArrayType(t) ? t - GT_ArrayOffset : t);
    } else {
        // Either bound of a range may be absent, but a bound that is present must be an int. The
        // slice keeps the operand's type.
        if (n->child[1] && n->child[1]->type != GT_Int) {
            Error(n, "left index not integral for [,] operator, line %d", n->line);
            return false;
        }
        if (n->child[2] && n->child[2]->type != GT_Int) {
            Error(n, "right index not integral for [,] operator, line %d", n->line);
            return false;
        }
        n->type = t;
    }
    n->className = operand->className;
    // Both indexing and slicing yield l-values that carry the operand's class.
    n->flags |= NF_LValue;
    return true;
}

bool Analyser::Unary(GSTreeNode* n) {
    const GSTreeNode* operand = n->child[0];
    if (operand && operand->type == GT_None)
        return false;  // already reported
    // A missing operand, or a type the operator does not accept, makes UnaryResultType give
    // GT_None and leads to the error.
    const int32_t result = operand ? UnaryResultType(n->code, operand->type) : GT_None;
    if (result == GT_None) {
        Error(n, "illegal types for unary operand %s, line %d", OperatorName(n->code), n->line);
        return false;
    }
    // The step operators write back, so they need an l-value and are never folded.
    const bool step = n->code == EO_PreDec || n->code == EO_PreInc || n->code == EO_PostDec ||
                      n->code == EO_PostInc;
    if (step && !(operand->flags & NF_LValue)) {
        Error(n, "expression not an l-value for %s operator, line %d", OperatorName(n->code),
              n->line);
        return false;
    }
    n->type = result;
    if (!step && IsFoldable(operand))
        Fold(n);
    return true;
}

bool Analyser::Binary(GSTreeNode* n) {
    const GSTreeNode* l = n->child[0];
    const GSTreeNode* r = n->child[1];
    if ((l && l->type == GT_None) || (r && r->type == GT_None))
        return false;  // already reported
    const int32_t result = l && r ? BinaryResultType(n->code, l->type, r->type) : GT_None;
    bool illegal = result == GT_None;
    // Equality between a define and a value of another type is refused when either side is a
    // string, even if BinaryResultType accepts it. The define flag survives folding, so a folded
    // define is caught here.
    if (!illegal && (n->code == EO_Eq || n->code == EO_Ne) && ((l->flags | r->flags) & NF_Define) &&
        l->type != r->type && (l->type == GT_String || r->type == GT_String))
        illegal = true;
    if (illegal) {
        Error(n, "illegal types for operand %s, line %d", OperatorName(n->code), n->line);
        return false;
    }
    n->type = result;
    // Folding happens only when both operands are non-string constants; Fold itself still declines
    // some cases.
    if (IsFoldable(l) && IsFoldable(r))
        Fold(n);
    return true;
}

// Replaces an operator over constant operands by its constant. Integer
// division or remainder by zero and INT_MIN / -1 stay unfolded for the run
// time's rules; so do string operands.
void Analyser::Fold(GSTreeNode* n) {
    const GSTreeNode* l = n->child[0];
    const GSTreeNode* r = n->child[1];
    const bool unary =
        n->code == EO_Plus || n->code == EO_Negate || n->code == EO_Not || n->code == EO_Complement;
    int32_t kind = -1;
    int32_t iv = 0;
    float fv = 0;
    if (unary) {
        const bool isFloat = l->code == CT_Float;
        switch (n->code) {
        case EO_Plus:
            // Unary plus simply takes over the operand's constant.
            n->kind = EX_Constant;
            n->code = l->code;
            n->value = l->value;
            n->child[0] = nullptr;
            return;
        case EO_Negate:
            kind = isFloat ? CT_Float : CT_Int;
            // An int is negated in 64 bits and then wrapped, so -(-2147483648) gives 2147483648,
            // which wraps back to -2147483648.
            if (isFloat)
                fv = -l->value.f;
            else
                iv = Wrap(-static_cast<int64_t>(l->value.i));
            break;
        case EO_Not:
            kind = CT_Bool;
            // Not folds to a bool: true exactly when the operand is zero, comparing floats as
            // floats and everything else through its integer value.
            iv = isFloat ? (l->value.f == 0.0f) : (l->value.i == 0);
            break;
        case EO_Complement:
            // Only int constants fold under complement; a bool operand is left for run time.
            if (l->code != CT_Int)
                return;
            kind = CT_Int;
            iv = ~l->value.i;
            break;
        default:
            return;
        }
    } else {
        // One float operand makes the operation float, and the other side is converted through
        // AsFloat. Bools take part as their integer value.
        const bool isFloat = l->code == CT_Float || r->code == CT_Float;
        const bool bothInt = l->code == CT_Int && r->code == CT_Int;
        const int64_t a = l->value.i, b = r->value.i;
        const float x = AsFloat(l), y = AsFloat(r);
        switch (n->code) {
        case EO_Mul:
        case EO_Sub:
        case EO_Add:
        case EO_Div:
        case EO_Mod:
            if (isFloat) {
                kind = CT_Float;
                switch (n->code) {
                case EO_Mul:
                    fv = x * y;
                    break;
                case EO_Sub:
                    fv = x - y;
                    break;
                case EO_Add:
                    fv = x + y;
                    break;
                case EO_Div:
                    fv = x / y;
                    break;
                default:
                    fv = std::fmod(x, y);
                    break;
                }
            } else {
                kind = CT_Int;
                // Division or remainder by zero, and INT_MIN / -1, leave the node unfolded.
                // Otherwise the quotient truncates toward zero, so 7 / -2 gives -3 and 7 % -2
                // gives 1.
                if ((n->code == EO_Div || n->code == EO_Mod) &&
                    (b == 0 || (a == std::numeric_limits<int32_t>::min() && b == -1)))
                    return;
                switch (n->code) {
                case EO_Mul:
                    iv = Wrap(a * b);
                    break;
                case EO_Sub:
                    iv = Wrap(a - b);
                    break;
                case EO_Add:
                    iv = Wrap(a + b);
                    break;
                case EO_Div:
                    iv = static_cast<int32_t>(a / b);
                    break;
                default:
                    iv = static_cast<int32_t>(a % b);
                    break;
                }
            }
            break;
        case EO_Shl:
        case EO_Shr:
        case EO_BitAnd:
        case EO_BitXor:
        case EO_BitOr:
            // Shifts and bitwise operators fold only when both operands are ints.
            if (!bothInt)
                return;
            kind = CT_Int;
            if (n->code == EO_Shl)
                iv = static_cast<int32_t>(static_cast<uint32_t>(a) << (b & 31));
            else if (n->code == EO_Shr)
                iv = static_cast<int32_t>(a) >> (b & 31);
            else if (n->code == EO_BitAnd)
                iv = static_cast<int32_t>(a & b);
            else if (n->code == EO_BitXor)
                iv = static_cast<int32_t>(a ^ b);
            else
                iv = static_cast<int32_t>(a | b);
            break;
        case EO_Lt:
        case EO_Gt:
        case EO_Le:
        case EO_Ge:
        case EO_Eq:
        case EO_Ne: {
            kind = CT_Bool;
            int c;
            if (isFloat)
                c = x < y ? -1 : (x > y ? 1 : (x == y ? 0 : 2));  // 2: unordered
            else
                c = a < b ? -1 : (a > b ? 1 : 0);
            switch (n->code) {
            case EO_Lt:
                iv = c == -1;
                break;
            case EO_Gt:
                iv = c == 1;
                break;
            case EO_Le:
                iv = c == -1 || c == 0;
                break;
            case EO_Ge:
                iv = c == 1 || c == 0;
                break;
            case EO_Eq:
                iv = c == 0;
                break;
            default:
                iv = c != 0;
                break;
            }
            break;
        }
        case EO_And:
            kind = CT_Bool;
            // And and Or fold to bools from the operands' integer values.
            iv = a != 0 && b != 0;
            break;
        case EO_Or:
            kind = CT_Bool;
            iv = a != 0 || b != 0;
            break;
        default:
            return;
        }
    }
    // The operator node itself becomes the constant, and all four child links are cleared.
    n->kind = EX_Constant;
    n->code = kind;
    if (kind == CT_Float)
        n->value.f = fv;
    else
        n->value.i = iv;
    n->child[0] = n->child[1] = n->child[2] = n->child[3] = nullptr;
}

bool Analyser::Cast(GSTreeNode* n) {
    const GSTreeNode* source = n->child[0];
    const GSTreeNode* target = n->child[1];
    // The target is the cast's type node. A failed source ends the check without a message.
    if (!source || !target || source->type == GT_None)
        return false;
    bool needed = false;
    if (!CanConvert(target->type, target->className, source->type, source->className, &needed)) {
        // The message shows class names when both sides have one, and printed types otherwise.
        if (source->className && target->className)
            Error(n, "cannot cast from %s to %s, line %d.", source->className, target->className,
                  n->line);
        else
            Error(n, "cannot cast from %s to %s, line %d.", PrintedType(source).c_str(),
                  PrintedType(target).c_str(), n->line);
        return false;
    }
    n->type = target->type;
    n->className = target->className;
    return true;
}

bool Analyser::Assign(GSTreeNode* n, GSTreeNode* target, GSTreeNode* source, bool needsLValue) {
    // With no operator node the check is for a source against a target alone. Messages go to the
    // target, and the check ends after the type and class tests, with no l-value test.
    const GSTreeNode* at = n ? n : target;
    if (!target || !source || source->type == GT_None || target->type == GT_None)
        return false;
    if (!IsAssignable(target->type, source->type)) {
        Error(at, "cannot cast from %s to %s, line %d.", PrintedType(source).c_str(),
              PrintedType(target).c_str(), at->line);
        return false;
    }
    // Unlike a cast, an assignment accepts only an upward conversion: the source class must be the
    // target class or derive from it. Object<B> goes into object<A> only if B is an A.
    if (source->className && target->className) {
        GSClassSymbol* cls = FindClass(source->className);
        if (!cls) {
            Error(at, "class %s not defined, line %d.", source->className, at->line);
            return false;
        }
        if (!included_)
            (void)table_.ResolveBases(cls);
        if (!table_.IsA(cls, target->className)) {
            Error(at, "cannot cast from object<%s> to object<%s>, line %d.", source->className,
                  target->className, at->line);
            return false;
        }
    }
    if (!n)
        return true;
    n->type = target->type;
    n->className = target->className;
    if (needsLValue && !(target->flags & NF_LValue)) {
        // The assignment is marked failed so that the operators above it stay silent.
        n->type = GT_None;
        Error(n, "illegal l-value for assignment, line %d.", n->line);
        return false;
    }
    return true;
}

bool Analyser::Size(GSTreeNode* n) {
    const GSTreeNode* operand = n->child[0];
    if (operand && operand->type == GT_None)
        return false;
    const int32_t t = operand ? operand->type : GT_None;
    // Size accepts the same types as indexing and always gives an int.
    if (!(t == GT_String || t == GT_Null || (IsArrayType(t) && t != GT_VoidArray))) {
        Error(n, ".size operator requires an array type, line %d.", n->line);
        return false;
    }
    n->type = GT_Int;
    return true;
}

bool Analyser::IsClassOperator(GSTreeNode* n) {
    const GSTreeNode* operand = n->child[0];
    if (operand && operand->type == GT_None)
        return false;
    // A missing operand is reported as an error, while a failed one stays silent.
    if (!operand || operand->type != GT_Object) {
        Error(n, ".isclass operator requires an object type, line %d.", n->line);
        return false;
    }
    // The class name after .isclass must be a declared class; the result is a bool.
    const char* name = Text(n->child[1]);
    if (!FindClass(name)) {
        Error(n, "class %s not declared for .isclass operator, line %d.", name, n->line);
        return false;
    }
    n->type = GT_Bool;
    return true;
}

bool Analyser::Copy(GSTreeNode* n) {
    const GSTreeNode* target = n->child[0];
    const GSTreeNode* source = n->child[1];
    if ((target && target->type == GT_None) || (source && source->type == GT_None))
        return false;
    auto copyable = [](const GSTreeNode* e) {
        return e && (e->type == GT_String || IsArrayType(e->type));
    };
    if (!copyable(target)) {
        Error(n, ".copy operator requires an array type, line %d.", n->line);
        return false;
    }
    if (!copyable(source)) {
        Error(n, ".copy expression must be an array type, line %d.", n->line);
        return false;
    }
    // Both sides must have the same type and the same class name, or both have none. A string
    // cannot be copied into an array or the reverse.
    const bool classesMatch = (!target->className && !source->className) ||
                              (target->className && source->className &&
                               std::strcmp(target->className, source->className) == 0);
    if (target->type != source->type || !classesMatch) {
        Error(n, "left and right types incompatible for .copy operator, line %d.", n->line);
        return false;
    }
    n->type = GT_Void;
    return true;
}

bool Analyser::New(GSTreeNode* n) {
    const GSTreeNode* type = n->child[0];
    if (!type)
        return false;
    const int32_t t = type->type;
    const char* cls = type->className;
    // Object and object-array types must name their class.
    if ((t == GT_Object || t == GT_ObjectArray) && !cls) {
        Error(n, "cannot new unnamed object, line %d.", n->line);
        return false;
    }
    // An array needs an int element count. A count that already failed stays silent.
    if (IsArrayType(t) && (!n->child[1] || n->child[1]->type != GT_Int)) {
        if (n->child[1] && n->child[1]->type == GT_None)
            return false;
        Error(n, "non-integral expression for new[], line %d.", n->line);
        return false;
    }
    // Any constructor arguments are rejected.
    if (n->child[2]) {
        Error(n, "constructors not yet supported, line %d.", n->line);
        return false;
    }
    // Only a plain object type looks its class up, and static or game classes cannot be created.
    if (t == GT_Object) {
        GSClassSymbol* symbol = FindClass(cls);
        if (!symbol) {
            Error(n, "cannot find class %s in this translation unit, line %d.", cls, n->line);
            return false;
        }
        if (symbol->flags & (NF_Static | NF_Game)) {
            Error(n, "cannot new static or game class, line %d.", n->line);
            return false;
        }
    }
    // Scalars, void and the void array cannot be created with new.
    if (t == GT_Void || t == GT_Bool || t == GT_Int || t == GT_Float || t == GT_VoidArray) {
        Error(n, "cannot new type %s, line %d.", TypeName(t), n->line);
        return false;
    }
    n->type = t;
    n->className = cls;
    return true;
}

bool Analyser::Call(GSTreeNode* n) {
    GSTreeNode* callee = n->child[0];
    bool dot = false;
    const char* method = nullptr;
    // A call is either to a bare name or to a '.' member. Any other callee is an internal error.
    if (callee && callee->category == NC_Expression && callee->kind == EX_Identifier) {
        method = Text(callee);
    } else if (callee && callee->category == NC_Expression && callee->kind == EX_Operator &&
               callee->code == EO_Dot) {
        dot = true;
        method = Text(callee->child[1]);
    } else {
        Log("Internal compiler error.");
        return false;
    }
    const bool memberCall = n->flags & NF_MemberCall;
    // A '.' callee that was not marked as a member call has already failed, and MemberAccess
    // reported it.
    if (dot && !memberCall && callee->type == GT_None)
        return false;  // the member access reported
    // A failed argument ends the call silently, before any overload is searched.
    for (const GSTreeNode* a = n->child[1]; a; a = a->next)
        if (a->type == GT_None)
            return false;  // already reported

    GSClassSymbol* target = nullptr;
    if (memberCall) {
        if (!callee->className) {
            char text[64];
            std::snprintf(text, sizeof text, "Undeclared identifier, line %d", n->line);
            Log(text);
            return false;
        }
        target = FindClass(callee->className);
        if (!target)
            return UndeclaredClass(n, callee->className);
    } else {
        // A bare name is looked up in the current class. With no current class the call fails with
        // no message.
        target = currentClass_;
        if (!target)
            return false;
    }
    if (!included_)
        (void)table_.ResolveBases(target);

    // "inherited" calls the current function again under its own key. It takes that function's
    // slot, parameter slots, masked flags and return type, then converts the arguments to its
    // parameters.
    if (std::strcmp(method, "inherited") == 0) {
        if (dot) {
            Error(n, "'inherited' can only be used on current function, line %d.", n->line);
            return false;
        }
        GSFunctionSymbol* fn = currentFunction_;
        if (!fn) {
            Error(n, "internal compiler error while parsing 'inherited', line %d.", n->line);
            return false;
        }
        if (fn->flags & (NF_Native | NF_Thread)) {
            Error(n, "'inherited' can not be used on native or thread function, line %d.", n->line);
            return false;
        }
        n->slot = table_.MemberSlot(fn, currentClass_);
        n->value.i = fn->parameterSlots;
        n->flags |= fn->flags & 0x1ff;
        n->type = fn->type;
        n->className = fn->returnClassName;
        return ConvertArguments(n, fn->name);
    }

    int argc = 0;
    for (const GSTreeNode* a = n->child[1]; a; a = a->next)
        ++argc;
    // Candidates are limited to kMaxCandidates. Each candidate's parameter types are parsed from
    // its key name, and a candidate whose count differs from argc is skipped.
    const std::vector<GSFunctionSymbol*> candidates =
        table_.CollectFunctions(target, method, argc, kMaxCandidates, true);
    GSFunctionSymbol* best = nullptr;
    int bestCost = 0;
    int exact = 0;
    for (GSFunctionSymbol* c : candidates) {
        const std::vector<ParameterType> params = ParameterTypes(c->name);
        if (static_cast<int>(params.size()) != argc)
            continue;
        int cost = 0;
        bool viable = true;
        const GSTreeNode* a = n->child[1];
        for (const ParameterType& p : params) {
            bool needed = false;
            if (!CanConvert(p.type, p.className.empty() ? nullptr : p.className.c_str(), a->type,
                            a->className, &needed)) {
                viable = false;
                break;
            }
            // The cost is the number of arguments that need a conversion. For f(int) and f(float)
            // called with an int, f(int) costs 0 and f(float) costs 1.
            cost += needed;
            a = a->next;
        }
        if (!viable)
            continue;
        // An overridden version: the same key in a base of the best's class.
        if (best && std::strcmp(best->name, c->name) == 0 && c->Class() && best->Class() &&
            best->Class() != c->Class() && best->Class()->FindBase(c->Class()))
            continue;
        // Only viable zero-cost candidates are counted. Two of them make the call ambiguous, but
        // among candidates of equal nonzero cost the first one found is kept without any error.
        if (cost == 0)
            ++exact;
        if (!best || cost < bestCost) {
            best = c;
            bestCost = cost;
        }
    }
    // The list covers every collected candidate, whether viable or not. These lines are counted
    // only after an ambiguous call.
    auto couldBe = [&](bool counted) {
        for (const GSFunctionSymbol* c : candidates) {
            const GSClassSymbol* owner = c->Class();
            unit_.Report(counted, false, n->line, "(could be %s in %s)", c->name,
                         owner ? owner->name : "<null>");
        }
    };
    if (!best) {
        if (memberCall)
            Error(n, "function %s not declared in class %s or derivative, line %d.", method,
                  target->name, n->line);
        else
            Error(n, "function %s not declared, line %d.", method, n->line);
        couldBe(false);
        return false;
    }
    if (exact > 1) {
        Error(n, "function call %s is ambiguous, line %d.", method, n->line);
        couldBe(true);
        return false;
    }
    // The function the code calls is one the library refers to.
    table_.Reference(best);
    // The slot is resolved against the class the call goes to, and the flags are copied under the
    // mask.
    n->slot = table_.MemberSlot(best, target);
    n->value.i = best->parameterSlots;
    n->flags |= best->flags & 0x1ff;
    // A call into a static or final class is marked final.
    if (target->flags & (NF_Static | NF_Final))
        n->flags |= NF_Final;
    n->type = best->type;
    n->className = best->returnClassName;
    // The public check comes after the node's fields are set. A failure still returns false, so
    // the call counts as failed.
    if (memberCall && !(best->flags & NF_Public) && target != currentClass_) {
        Error(n, "function %s not public in object %s, line %d.", best->name, target->name,
              n->line);
        return false;
    }
    return ConvertArguments(n, best->name);
}

// Walks the arguments through the link that points at each one, so that a cast node can take an
// argument's place in the sibling chain. With f(float) called with the int 3, the argument list
// becomes Cast(3, float).
bool Analyser::ConvertArguments(GSTreeNode* call, const char* key) {
    const std::vector<ParameterType> params = ParameterTypes(key);
    GSTreeNode** link = &call->child[1];
    size_t i = 0;
    for (GSTreeNode* a = *link; a; a = *link, ++i) {
        bool needed = false;
        const ParameterType* p = i < params.size() ? &params[i] : nullptr;
        const char* pclass = p && !p->className.empty() ? p->className.c_str() : nullptr;
        // An argument beyond the last parameter, or one that no longer converts, fails the call.
        if (!p || !CanConvert(p->type, pclass, a->type, a->className, &needed)) {
            Error(call, "Error in expression, line %d.", call->line);
            return false;
        }
        if (!needed) {
            link = &a->next;
            continue;
        }
        // The cast gets a type node, plus a name node holding a table-owned copy of the class text
        // when the parameter has a class. If any allocation fails, this is reported as an internal
        // error.
        GSTreeNode* cast = unit_.NewNode(NC_Expression, EX_Operator, call->line, EO_Cast);
        GSTreeNode* type = unit_.NewNode(NC_Declaration, ND_Type, call->line, p->type);
        GSTreeNode* name =
            pclass ? unit_.NewNode(NC_Declaration, ND_Name, call->line, -1) : nullptr;
        const char* classText = pclass ? table_.CopyText(pclass) : nullptr;
        if (!cast || !type || (pclass && (!name || !classText))) {
            Log("Internal compiler error.");
            return false;
        }
        if (name) {
            name->value.text = classText;
            name->up = type;
            type->child[0] = name;
        }
        type->type = p->type;
        type->className = classText;
        type->up = cast;
        // The argument becomes the cast's first child, and the cast takes over the argument's next
        // link and parent.
        cast->child[0] = a;
        cast->child[1] = type;
        cast->next = a->next;
        cast->up = a->up;
        cast->type = p->type;
        cast->className = classText;
        a->next = nullptr;
        a->up = cast;
        if (cast->next)
            cast->next->up = cast;
        *link = cast;
        link = &cast->next;
    }
    // Fewer arguments than parameters is an error as well.
    if (i != params.size()) {
        Error(call, "Error in expression, line %d.", call->line);
        return false;
    }
    return true;
}

}  // namespace GSCompiler
