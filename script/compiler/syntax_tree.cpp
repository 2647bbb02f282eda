// Names of type and operator codes and the text dump of syntax trees.
#include "script/compiler/syntax_tree.h"

#include <cstdio>

namespace GSCompiler {

namespace {

// Indexed by type code. Codes outside these fourteen entries make TypeName return "illegal type",
// while the empty entry is returned as it stands.
const char* const kTypeNames[] = {"void",     "bool",     "int",    "float", "string",
                                  "object",   "void[]",   "bool[]", "int[]", "float[]",
                                  "string[]", "object[]", "",       "null"};

// Indexed by operator code, entry for entry with kOperatorHeads (35 each). Several spellings
// repeat, such as "--" for both decrements, so only the head tells such operators apart in a dump.
const char* const kOperatorNames[] = {"--",  "++", ".",   "+",    "-",       "!",    "~",
                                      "--",  "++", "[,]", "[]",   "()",      "*",    "/",
                                      "%",   "+",  "-",   "<<",   ">>",      "<",    ">",
                                      "<=",  ">=", "==",  "!=",   "&",       "^",    "|",
                                      "and", "or", "=",   "size", "isclass", "copy", "new"};

// Indexed by declaration kind. DumpNode adds the quoted text after Name and ":type" after Type.
const char* const kDeclarationHeads[] = {"Function", "Prototype", "Include",
                                         "Class",    "Variables", "Declarator",
                                         "Type",     "Parameter", "Name"};
const char* const kStatementHeads[] = {"Return", "Break",  "Continue", "Goto",    "For",
                                       "While",  "Switch", "If",       "Default", "Case",
                                       "Label",  "Block",  "Wait",     "On"};
const char* const kOperatorHeads[] = {
    "PostDec", "PostInc", "Dot",  "Plus",   "Negate", "Not",     "Complement", "PreDec", "PreInc",
    "Range",   "Index",   "Cast", "Mul",    "Div",    "Mod",     "Add",        "Sub",    "Shl",
    "Shr",     "Lt",      "Gt",   "Le",     "Ge",     "Eq",      "Ne",         "BitAnd", "BitXor",
    "BitOr",   "And",     "Or",   "Assign", "Size",   "IsClass", "Copy",       "New"};

// The order of this table, not the bit values, fixes the order in which set flags appear in a
// dump.
const struct {
    uint32_t bit;
    const char* name;
} kFlagNames[] = {{NF_Public, "Public"},
                  {NF_Native, "Native"},
                  {NF_Static, "Static"},
                  {NF_Final, "Final"},
                  {NF_Thread, "Thread"},
                  {NF_Game, "Game"},
                  {NF_Define, "Define"},
                  {NF_Secured, "Secured"},
                  {NF_HasDefault, "HasDefault"},
                  {NF_Consumed, "Consumed"},
                  {NF_MemberVariable, "MemberVariable"},
                  {NF_FunctionBody, "FunctionBody"},
                  {NF_Discard, "Discard"},
                  {NF_MemberCall, "MemberCall"},
                  {NF_LValue, "LValue"},
                  {NF_Frame, "Frame"}};

// Deep enough for any tree a test writes; keeps a hostile tree from
// exhausting the stack.
constexpr int kMaxDumpDepth = 2000;

template <size_t N>
const char* Pick(const char* const (&names)[N], int32_t index) {
    // Checks both ends of the range so that a negative or too-large code reads no entry; the null
    // it returns lets each caller pick its own fallback text.
    return index >= 0 && static_cast<size_t>(index) < N ? names[index] : nullptr;
}

// Wraps the text in double quotes, and a null text shows as "(null)", so a dump never dereferences
// a missing string.
void AppendText(std::string& out, const char* text) {
    out += '"';
    out += text ? text : "(null)";
    out += '"';
}

// lines adds "@line" after every node; types adds ":type" to typed expressions.
struct DumpStyle {
    bool lines;
    bool types;
};

// Declared ahead because AppendChildren and DumpChain call each other for every nested child.
void DumpChain(std::string& out, const GSTreeNode* node, DumpStyle style, int depth);

// The name of a declaration, a statement or an operator; null for the other
// expressions and for codes out of range.
const char* NodeHead(const GSTreeNode* n) {
    const char* head = nullptr;
    // Any other category leaves the head null, and DumpNode then prints "Node?category.kind".
    switch (n->category) {
    case NC_Declaration:
        head = Pick(kDeclarationHeads, n->kind);
        break;
    case NC_Statement:
        head = Pick(kStatementHeads, n->kind);
        break;
    case NC_Expression:
        if (n->kind == EX_Operator)
            head = Pick(kOperatorHeads, n->code);
        break;
    }
    return head;
}

// An expression other than an operator: constants with their values,
// names with their text.
void AppendExpression(std::string& out, const GSTreeNode* n) {
    // 64 bytes hold every formatted number here, and snprintf truncates rather than overruns in
    // any case.
    char number[64];
    switch (n->kind) {
    case EX_Constant:
        switch (n->code) {
        case CT_Bool:
            std::snprintf(number, sizeof number, "Bool %d", n->value.i);
            out += number;
            break;
        case CT_Int:
            std::snprintf(number, sizeof number, "Int %d", n->value.i);
            out += number;
            break;
        case CT_Float:
            // The float is widened to double explicitly to match the %g conversion.
            std::snprintf(number, sizeof number, "Float %g", static_cast<double>(n->value.f));
            out += number;
            break;
        case CT_String:
            out += "String";
            AppendText(out, n->value.text);
            break;
        default:
            out += "Constant?";
            break;
        }
        break;
    case EX_Identifier:
        out += "Ident";
        AppendText(out, n->value.text);
        break;
    case EX_Call:
        out += "Call";
        break;
    case EX_MemberName:
        out += "Member";
        AppendText(out, n->value.text);
        break;
    case EX_Me:
        out += "Me";
        break;
    case EX_Null:
        out += "Null";
        break;
    default:
        out += "Expression?";
        break;
    }
}

// "#Flag|Flag..." for the flags that are set.
void AppendFlags(std::string& out, uint32_t flags) {
    // Only the first set flag gets '#', the rest '|'. Public and Static set give "#Public|Static",
    // and no flags add nothing.
    char sep = '#';
    for (const auto& f : kFlagNames) {
        if (flags & f.bit) {
            out += sep;
            out += f.name;
            sep = '|';
        }
    }
}

// "(a, _, b)" up to the last child present; nothing without children.
void AppendChildren(std::string& out, const GSTreeNode* n, DumpStyle style, int depth) {
    // Scans down from child 3 to the last child present, so absent trailing children are dropped
    // while gaps before it print "_". Children {a, null, b, null} give "(a, _, b)".
    int last = 3;
    while (last >= 0 && !n->child[last])
        --last;
    if (last < 0)
        return;
    out += '(';
    for (int i = 0; i <= last; ++i) {
        if (i)
            out += ", ";
        // Each child is itself a chain, so its siblings appear inside the parentheses joined by "
        // ; ".
        if (n->child[i])
            DumpChain(out, n->child[i], style, depth + 1);
        else
            out += '_';
    }
    out += ')';
}

void DumpNode(std::string& out, const GSTreeNode* n, DumpStyle style, int depth) {
    const char* head = NodeHead(n);
    char number[64];
    // Expressions other than operators print through AppendExpression and ignore the head.
    // Operators, declarations and statements print their head, and a null head falls to the
    // "Node?" form.
    if (n->category == NC_Expression && n->kind != EX_Operator) {
        AppendExpression(out, n);
    } else if (head) {
        out += head;
        if (n->category == NC_Declaration && n->kind == ND_Name)
            AppendText(out, n->value.text);
        if (n->category == NC_Declaration && n->kind == ND_Type) {
            out += ':';
            out += TypeName(n->code);
        }
    } else {
        std::snprintf(number, sizeof number, "Node?%d.%d", n->category, n->kind);
        out += number;
    }
    // An object type prints its class name, with "[]" added for an object array. Expressions typed
    // GT_None get no suffix.
    if (style.types && n->category == NC_Expression && n->type != GT_None) {
        out += ':';
        if (n->className) {
            out += n->className;
            if (n->type == GT_ObjectArray)
                out += "[]";
        } else {
            out += TypeName(n->type);
        }
    }
    if (n->flags)
        AppendFlags(out, n->flags);
    if (style.lines) {
        std::snprintf(number, sizeof number, "@%d", n->line);
        out += number;
    }
    // Children come last, after the flags and line, so a node's own annotations stay next to its
    // head.
    AppendChildren(out, n, style, depth);
}

void DumpChain(std::string& out, const GSTreeNode* node, DumpStyle style, int depth) {
    // Depth grows by one per child level only, since siblings are walked by the loop below. A long
    // sibling chain therefore never deepens the recursion, while nesting beyond the limit prints
    // "..." in place of the rest.
    if (depth > kMaxDumpDepth) {
        out += "...";
        return;
    }
    for (bool first = true; node; node = node->next, first = false) {
        if (!first)
            out += " ; ";
        DumpNode(out, node, style, depth);
    }
}

}  // namespace

// Out-of-range codes give "illegal type" instead of null, so the result can always be appended.
const char* TypeName(int32_t code) {
    const char* name = Pick(kTypeNames, code);
    return name ? name : "illegal type";
}

// Out-of-range codes give an empty string.
const char* OperatorName(int32_t code) {
    const char* name = Pick(kOperatorNames, code);
    return name ? name : "";
}

// A null chain gives null; otherwise the node whose next is null.
GSTreeNode* LastInChain(GSTreeNode* node) {
    if (!node)
        return nullptr;
    while (node->next)
        node = node->next;
    return node;
}

// An empty chain prints "_", the same mark used for a missing child. A non-empty one starts at
// depth 0, so the depth limit counts from the root.
std::string DumpTree(const GSTreeNode* chain, bool withLines, bool withTypes) {
    std::string out;
    if (!chain)
        return "_";
    DumpChain(out, chain, {withLines, withTypes}, 0);
    return out;
}

}  // namespace GSCompiler
