// The VezeZedove syntax tree: one fixed-size node record per construct, the
// node kinds of the three categories, operator codes, type codes and node
// flags, shared by the parser, the semantic analysis and code generation.
//
// Node records (category, kind: children, value):
//
//  Declarations (NC_Declaration)
//   ND_Function    child0 return ND_Type, child1 ND_Name, child2 ND_Parameter
//                  chain or null, child3 body ST_Block (NF_FunctionBody);
//                  flags = member specifiers
//   ND_Prototype   child0 return ND_Type, child1 ND_Name, child2 parameters
//   ND_Include     child0 ND_IncludeFile
//   ND_IncludeFile value.text = the include's file name: quotes removed, no
//                  escapes processed, lower-cased (the same kind as ND_Name)
//   ND_Class       child0 ND_Name, child1 base ND_Name chain or null, child2
//                  member chain or null; flags = class specifiers
//   ND_Variables   child0 ND_Type, child1 ND_Declarator chain; flags =
//                  specifiers, plus NF_MemberVariable for class members
//   ND_Declarator  child0 ND_Name, child1 initial value or null
//   ND_Type        code = GT_ type code; child0 = the class ND_Name for
//                  GT_Object and GT_ObjectArray when a class is named
//   ND_Parameter   child0 ND_Type, child1 ND_Name
//   ND_Name        value.text = identifier (an EX_Identifier re-tagged where
//                  it names a declaration, label, base class or isclass
//                  argument)
//
//  Statements (NC_Statement); a labelling node (ST_Label, ST_Case,
//  ST_Default, ST_On) stands in its chain right before the statement it
//  labels, which is its next. An empty statement builds no node.
//   ST_Return   child0 value chain or null      ST_Break, ST_Continue  none
//   ST_Goto     child0 label ND_Name
//   ST_For      child0 init chain, child1 condition chain, child2 body,
//               child3 step chain (each chain may be null)
//   ST_While    child0 condition chain, child1 body
//   ST_Switch   child0 selector chain, child1 body ST_Block
//   ST_If       child0 condition chain, child1 then, child2 else or null
//   ST_Default  none                            ST_Case   child0 value
//   ST_Label    child0 ND_Name                  ST_Block  child0 statements
//   ST_Wait     child0 ST_Block of ST_On handlers
//   ST_On       child0 major constant, child1 minor constant, child2 message
//               variable or null
//  Local ND_Variables and expressions (expression statements) stand in
//  statement chains too.
//
//  Expressions (NC_Expression)
//   EX_Operator   code = EO_ operator code; operands as listed at the codes
//   EX_Constant   code = CT_ constant kind; value.i (bool 0/1, int), value.f,
//                 or value.text (string, escapes processed)
//   EX_Identifier value.text                 EX_Call child0 callee, child1
//   EX_MemberName value.text (right of '.')          argument chain or null
//   EX_Me, EX_Null none
//
// Depth: left-associative operators and postfix chains (a - b - c ...,
// a.b.c ..., f()()...) build left-deep trees whose depth the parser's stack
// does not bound, so every walk over children needs its own depth limit or
// an explicit stack.
//
// Lists (top level, bases, members, parameters, declarators, statements,
// arguments, comma lists) are chains through next. up, slot, type,
// className and labels are left for the semantic analysis: null, 0, GT_None,
// null, null when built.
#pragma once

#include <cstdint>
#include <string>

namespace GSCompiler {

enum NodeCategory : int32_t { NC_Declaration = 0, NC_Statement = 1, NC_Expression = 2 };

enum DeclarationKind : int32_t {
    ND_Function = 0,
    ND_Prototype = 1,
    ND_Include = 2,
    ND_Class = 3,
    ND_Variables = 4,
    ND_Declarator = 5,
    ND_Type = 6,
    ND_Parameter = 7,
    ND_Name = 8,
    ND_IncludeFile = 8,
};

enum StatementKind : int32_t {
    ST_Return = 0,
    ST_Break = 1,
    ST_Continue = 2,
    ST_Goto = 3,
    ST_For = 4,
    ST_While = 5,
    ST_Switch = 6,
    ST_If = 7,
    ST_Default = 8,
    ST_Case = 9,
    ST_Label = 10,
    ST_Block = 11,
    ST_Wait = 12,
    ST_On = 13,
};

enum ExpressionKind : int32_t {
    EX_Operator = 0,
    EX_Constant = 1,
    EX_Identifier = 2,
    EX_Call = 3,
    EX_MemberName = 4,
    EX_Me = 5,
    EX_Null = 6,
};

// Operator codes of EX_Operator, with their operands.
enum OperatorCode : int32_t {
    EO_PostDec = 0,     // child0
    EO_PostInc = 1,     // child0
    EO_Dot = 2,         // child0 object, child1 EX_MemberName
    EO_Plus = 3,        // child0
    EO_Negate = 4,      // child0
    EO_Not = 5,         // child0
    EO_Complement = 6,  // child0
    EO_PreDec = 7,      // child0
    EO_PreInc = 8,      // child0
    EO_Range = 9,       // child0 array or string, child1 first or null, child2 end or null
    EO_Index = 10,      // child0, child1 index
    EO_Cast = 11,       // child0 operand, child1 target ND_Type
    EO_Mul = 12,
    EO_Div = 13,
    EO_Mod = 14,
    EO_Add = 15,
    EO_Sub = 16,
    EO_Shl = 17,
    EO_Shr = 18,
    EO_Lt = 19,
    EO_Gt = 20,
    EO_Le = 21,
    EO_Ge = 22,
    EO_Eq = 23,
    EO_Ne = 24,
    EO_BitAnd = 25,
    EO_BitXor = 26,
    EO_BitOr = 27,
    EO_And = 28,
    EO_Or = 29,
    EO_Assign = 30,   // child0 target, child1 value
    EO_Size = 31,     // child0
    EO_IsClass = 32,  // child0, child1 class ND_Name
    EO_Copy = 33,     // child0 target, child1 source
    EO_New = 34,      // child0 ND_Type, child1 array length, child2 constructor arguments
};

// Constant kinds: the code of EX_Constant.
enum ConstantKind : int32_t { CT_Bool = 0, CT_Int = 1, CT_Float = 2, CT_String = 3 };

// Type codes: ND_Type codes and expression types. An array type is its
// element's code + GT_ArrayOffset; a class type is GT_Object (or
// GT_ObjectArray) with a class name.
enum TypeCode : int32_t {
    GT_Void = 0,
    GT_Bool = 1,
    GT_Int = 2,
    GT_Float = 3,
    GT_String = 4,
    GT_Object = 5,
    GT_VoidArray = 6,
    GT_BoolArray = 7,
    GT_IntArray = 8,
    GT_FloatArray = 9,
    GT_StringArray = 10,
    GT_ObjectArray = 11,
    GT_None = 12,
    GT_Null = 13,
};
constexpr int32_t GT_ArrayOffset = 6;

enum NodeFlag : uint32_t {
    NF_Public = 0x1,
    NF_Native = 0x2,
    NF_Static = 0x4,
    NF_Final = 0x8,
    NF_Thread = 0x10,
    NF_Game = 0x40,
    NF_Define = 0x80,
    NF_Secured = 0x100,
    NF_HasDefault = 0x400000,       // semantic analysis: a switch with a default label
    NF_Consumed = 0x800000,         // code generation: a store drops the value itself
    NF_MemberVariable = 0x4000000,  // a class member variable declaration
    NF_FunctionBody = 0x8000000,    // the block that is a function's body
    NF_Discard = 0x10000000,        // an expression whose value is not used
    NF_MemberCall = 0x20000000,     // semantic analysis: a call written with '.'
    NF_LValue = 0x40000000,         // semantic analysis: denotes a storage place
    NF_Frame = 0x80000000,          // semantic analysis: a parameter or local
};

struct GSTreeNode {
    GSTreeNode* child[4];
    GSTreeNode* next;
    GSTreeNode* up;
    int32_t category;  // NodeCategory
    union {
        int32_t i;           // int constant, bool 0/1
        float f;             // float constant
        const char* text;    // identifier, string or include text in the unit's text pool
        GSTreeNode* target;  // break, continue, case, default, on: the statement they belong to
    } value;
    int32_t kind;  // DeclarationKind, StatementKind or ExpressionKind
    int32_t code;  // OperatorCode, ConstantKind or TypeCode; -1 otherwise
    int32_t line;
    uint32_t flags;  // NodeFlag bits
    int32_t slot;
    int32_t type;  // TypeCode of an expression
    const char* className;
    GSTreeNode* labels;  // a switch's or wait's first label; a label's next label
    int32_t reserved;

    bool Is(int32_t cat, int32_t k) const { return category == cat && kind == k; }
};

// "void" ... "object[]", "" for GT_None, "null"; "illegal type" otherwise.
const char* TypeName(int32_t code);
// The operator's printed form for messages; "" for an unknown code.
const char* OperatorName(int32_t code);

// Walks a chain to its last node (null for an empty chain).
GSTreeNode* LastInChain(GSTreeNode* node);

// A one-line text form of a chain, for tests and diagnostics:
//   node   = head [ "#" flag names joined by "|" ] [ "@" line ]
//            [ "(" slot { ", " slot } ")" ]        trailing empty slots dropped
//   slot   = "_" for null, else the chain's nodes joined by " ; "
//   head   = the kind without its prefix ("Class", "Block", "Assign", ...);
//            Name"x" (also include files), Ident"x", Member"x" for texts;
//            Int 5, Float 1.5, Bool 1, String"x" for constants; Type:int[]
//   withTypes adds ":" and the printed type (class name, "[]" for an object
//   array) to every expression typed by the analysis, right after its head.
// Nesting deeper than a fixed limit prints "...".
std::string DumpTree(const GSTreeNode* chain, bool withLines = false, bool withTypes = false);

}  // namespace GSCompiler
