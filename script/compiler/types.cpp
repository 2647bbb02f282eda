// Operator typing, assignment compatibility and type names of the compiler.
#include "script/compiler/types.h"

#include <cstring>

namespace GSCompiler {

namespace {

// Codes outside 0 to 31 map to no bit, so any set test with a negative or large code is false.
constexpr uint32_t Bit(int32_t type) { return type >= 0 && type < 32 ? 1u << type : 0u; }

constexpr uint32_t kScalars = Bit(GT_Bool) | Bit(GT_Int) | Bit(GT_Float) | Bit(GT_String);
constexpr uint32_t kArrays = Bit(GT_BoolArray) | Bit(GT_IntArray) | Bit(GT_FloatArray) |
                             Bit(GT_StringArray) | Bit(GT_ObjectArray);
// Every type a truth test accepts; void, void[], none and the null type are left out.
constexpr uint32_t kTruthValues = kScalars | Bit(GT_Object) | kArrays;
constexpr uint32_t kNumbers = Bit(GT_Int) | Bit(GT_Float);

bool In(int32_t type, uint32_t set) { return (Bit(type) & set) != 0; }

int32_t Arithmetic(int32_t l, int32_t r) {
    if (!In(l, kNumbers) || !In(r, kNumbers))
        return GT_None;
    // Mixed numbers widen: int with float gives float, and only two ints stay int.
    return l == GT_Int && r == GT_Int ? GT_Int : GT_Float;
}

bool Comparable(int32_t l, int32_t r) {
    // Any two scalars compare, bool with string included.
    if (In(l, kScalars) && In(r, kScalars))
        return true;
    if (l == GT_Null || r == GT_Null) {
        const int32_t other = l == GT_Null ? r : l;
        // Null compares with null, strings, objects and every array type, but not with bool, int
        // or float.
        return other == GT_Null || other == GT_String || other == GT_Object || IsArrayType(other);
    }
    // Two objects compare whatever their classes, since only type codes are seen here.
    if (l == GT_Object && r == GT_Object)
        return true;
    // Arrays compare only with the same array code: int[] with int[], not with float[].
    return IsArrayType(l) && l == r;
}

const struct {
    const char* name;
    int32_t type;
} kTypeWords[] = {{"void", GT_Void},
                  {"bool", GT_Bool},
                  {"int", GT_Int},
                  {"float", GT_Float},
                  {"string", GT_String},
                  {"object", GT_Object},
                  {"void[]", GT_VoidArray},
                  {"bool[]", GT_BoolArray},
                  {"int[]", GT_IntArray},
                  {"float[]", GT_FloatArray},
                  {"string[]", GT_StringArray},
                  {"object[]", GT_ObjectArray},
                  {"null", GT_Null}};

}  // namespace

// Covers void[] through object[], codes 6 to 11.
bool IsArrayType(int32_t type) { return type >= GT_VoidArray && type <= GT_ObjectArray; }

bool IsValueType(int32_t type) {
    // The null type counts as a value type here.
    return type != GT_Void && type != GT_VoidArray && type != GT_None;
}

int32_t UnaryResultType(int32_t op, int32_t operand) {
    switch (op) {
    case EO_Plus:
    case EO_Negate:
    case EO_PreInc:
    case EO_PreDec:
    case EO_PostInc:
    case EO_PostDec:
        // The result keeps the operand's type, so negating a float gives float; bool is not
        // numeric and gives GT_None.
        return In(operand, kNumbers) ? operand : GT_None;
    case EO_Complement:
        return operand == GT_Int ? GT_Int : GT_None;
    case EO_Not:
        // Any truth value, objects and arrays included, gives bool.
        return In(operand, kTruthValues) ? GT_Bool : GT_None;
    default:
        return GT_None;
    }
}

int32_t BinaryResultType(int32_t op, int32_t l, int32_t r) {
    switch (op) {
    case EO_Mul:
    case EO_Div:
    case EO_Mod:
    case EO_Sub:
        return Arithmetic(l, r);
    case EO_Add:
        // A string on either side joins with any scalar, so "a" + 1 and true + "b" are strings;
        // two numbers fall through to arithmetic.
        if ((l == GT_String && In(r, kScalars)) || (r == GT_String && In(l, kScalars)))
            return GT_String;
        return Arithmetic(l, r);
    case EO_Shl:
    case EO_Shr:
    case EO_BitAnd:
    case EO_BitXor:
    case EO_BitOr:
        return l == GT_Int && r == GT_Int ? GT_Int : GT_None;
    case EO_Lt:
    case EO_Gt:
    case EO_Le:
    case EO_Ge:
    case EO_Eq:
    case EO_Ne:
        return Comparable(l, r) ? GT_Bool : GT_None;
    case EO_And:
    case EO_Or:
        return In(l, kTruthValues) && In(r, kTruthValues) ? GT_Bool : GT_None;
    default:
        return GT_None;
    }
}

bool IsAssignable(int32_t target, int32_t source) {
    switch (target) {
    case GT_Bool:
    case GT_Int:
    case GT_Float:
        // Numeric targets take any of bool, int and float.
        return source == GT_Bool || source == GT_Int || source == GT_Float;
    case GT_String:
        return In(source, kScalars) || source == GT_Null;
    case GT_Object:
        // Only type codes are checked here, not classes.
        return source == GT_Object || source == GT_Null;
    case GT_BoolArray:
    case GT_IntArray:
    case GT_FloatArray:
    case GT_StringArray:
    case GT_ObjectArray:
        return source == target || source == GT_Null;
    default:
        return false;
    }
}

std::string PrintedType(const GSTreeNode* e) {
    if (!e)
        return "illegal type";
    // A class name wins over the type code: GT_ObjectArray with class A prints "A[]", GT_Object
    // with class A prints "A".
    if (e->className) {
        std::string out = e->className;
        if (e->type == GT_ObjectArray)
            out += "[]";
        return out;
    }
    return TypeName(e->type);
}

bool SameType(const char* className, int32_t type, const GSTreeNode* e) {
    if (!e)
        return false;
    // Null matches object in either direction before the codes are compared.
    if ((e->type == GT_Null && type == GT_Object) || (e->type == GT_Object && type == GT_Null))
        return true;
    if (e->type != type)
        return false;
    if (type != GT_Object)
        return true;
    // Two unnamed object types match, and a named one never matches an unnamed one.
    if (!className || !e->className)
        return !className && !e->className;
    return std::strcmp(className, e->className) == 0;
}

std::vector<ParameterType> ParameterTypes(const char* key) {
    std::vector<ParameterType> out;
    // A key without "(" lists no parameters.
    const char* open = key ? std::strchr(key, '(') : nullptr;
    if (!open)
        return out;
    const char* close = std::strchr(open, ')');
    // The list runs to ")" or, without one, to the end of the key; for "::f(int,A,B[])" it is
    // "int,A,B[]".
    const std::string list(open + 1, close ? close : open + std::strlen(open));
    if (list.empty())
        return out;
    size_t start = 0;
    for (;;) {
        size_t comma = list.find(',', start);
        // With no comma left, the rest of the list is the last name.
        std::string name = list.substr(start, comma == std::string::npos ? comma : comma - start);
        ParameterType p{GT_None, {}};
        bool known = false;
        for (const auto& w : kTypeWords) {
            if (name == w.name) {
                p.type = w.type;
                known = true;
                break;
            }
        }
        // A word not in the table is a class: "A" becomes object with class A, and "B[]" an object
        // array with class B.
        if (!known) {
            const bool array = name.size() > 2 && name.compare(name.size() - 2, 2, "[]") == 0;
            p.type = array ? GT_ObjectArray : GT_Object;
            p.className = array ? name.substr(0, name.size() - 2) : name;
        }
        out.push_back(std::move(p));
        if (comma == std::string::npos)
            break;
        start = comma + 1;
    }
    return out;
}

bool DiscardTest(GSTreeNode* node) {
    if (!node || !(node->flags & NF_Discard))
        return false;
    // Setting NF_Consumed is the test's effect: it records that the store drops the value itself.
    node->flags |= NF_Consumed;
    return true;
}

}  // namespace GSCompiler
