// Semantic analysis of one translation unit: a single depth-first walk over
// the file's syntax tree that enters declarations into the symbol table,
// checks statements and types every expression, annotating the tree in place
// for code generation.
//
// Annotations: up (a child's parent; a chained node's predecessor), slot
// (names of parameters, locals and members, member accesses, calls), type
// and className (type nodes, names, expressions), value.target (break,
// continue, case, default and on: the statement they belong to), labels (a
// switch's case and default labels, a wait's on handlers, newest first, each
// label linking to the next), NF_HasDefault, NF_LValue, NF_Frame,
// NF_MemberCall, implicit returns at the end of void functions, conversion
// casts around call arguments, and constant folding in place.
//
// The walk keeps at most kMaxWalkEntries - 1 pending entries; nesting beyond
// that logs "Stack overflow; code nested too deep.", counts one error and
// ends the file's analysis.
#pragma once

#include "script/compiler/symbol_table.h"
#include "script/compiler/translation_unit.h"

namespace GSCompiler {

constexpr int kMaxWalkEntries = 128;

// Analyses unit's tree with table (whose current library must be the unit's);
// an included file contributes declarations only (and its define values).
// Returns the unit's error count afterwards.
int AnalyseTranslation(GSSymbolTable& table, TranslationUnit& unit, bool included);

}  // namespace GSCompiler
