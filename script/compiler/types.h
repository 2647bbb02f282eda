// The compiler's type vocabulary: printed types, the operator typing table,
// assignment compatibility, the same-type rule, the parameter types written
// in a function key, and the discard test that code generation applies.
//
// Operator typing (b bool, i int, f float, s string, o object, X[] an array
// type, null the null type; every other pair is illegal):
//   + - (unary), ++, --               i -> i, f -> f
//   ~                                 i -> i
//   !                                 b i f s o b[] i[] f[] s[] o[] -> b
//   * / % - (binary)                  i,i -> i; i,f f,i f,f -> f
//   + (binary)                        as *, and s with b i f s on either side -> s
//   << >> & ^ |                       i,i -> i
//   < > <= >= == !=                   any pair of b i f s; s,null; o,o; o,null;
//                                     X[],X[] (same type); X[],null; null,null -> b
//   and, or                           any pair of b i f s o b[] i[] f[] s[] o[] -> b
// Assignment (target <- source):
//   bool, int, float <- b i f;  string <- b i f s null;  object <- o null;
//   X[] <- X[] null;  void, void[], none <- nothing
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "script/compiler/syntax_tree.h"

namespace GSCompiler {

// The result type of a unary or binary operator, GT_None when illegal.
int32_t UnaryResultType(int32_t op, int32_t operand);
int32_t BinaryResultType(int32_t op, int32_t left, int32_t right);
// Whether a source of that type may be assigned to a target of that type.
bool IsAssignable(int32_t target, int32_t source);
// Any type but void, void[] and none.
bool IsValueType(int32_t type);
bool IsArrayType(int32_t type);

// The class name, with "[]" for an object array, else the type name;
// "illegal type" for a missing expression.
std::string PrintedType(const GSTreeNode* expression);
// True when the expression is null and type is object (or the other way
// round); otherwise equal types and, for object, equal or absent classes.
bool SameType(const char* className, int32_t type, const GSTreeNode* expression);

struct ParameterType {
    int32_t type;
    std::string className;  // empty when none
};
// The parameter types of a key "::name(int,A,B[])".
std::vector<ParameterType> ParameterTypes(const char* key);

// Marks a discarded expression consumed: true for a node marked NF_Discard.
bool DiscardTest(GSTreeNode* node);

}  // namespace GSCompiler
