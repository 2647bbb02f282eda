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

#include <memory>

#include "script/compiler/symbol_table.h"
#include "script/compiler/translation_unit.h"

namespace GSCompiler {

constexpr int kMaxWalkEntries = 128;

class Analyser;

// The same walk over a unit's top-level chain handed over piece by piece, in
// order: the walk's state carries from one piece to the next, and a piece's
// nodes may be given back once it has been walked.
class UnitAnalysis {
public:
    UnitAnalysis(GSSymbolTable& table, TranslationUnit& unit, bool included);
    ~UnitAnalysis();
    UnitAnalysis(const UnitAnalysis&) = delete;
    UnitAnalysis& operator=(const UnitAnalysis&) = delete;

    // Walks chain, whose first node gets up as its parent link.
    void Walk(GSTreeNode* chain, GSTreeNode* up);

private:
    std::unique_ptr<Analyser> analyser_;
};

// Analyses unit's tree with table (whose current library must be the unit's);
// an included file contributes declarations only (and its define values).
// Returns the unit's error count afterwards.
int AnalyseTranslation(GSSymbolTable& table, TranslationUnit& unit, bool included);

}  // namespace GSCompiler
