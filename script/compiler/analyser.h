// The walk state and checks of the semantic analysis, shared by its
// declaration and statement part (analysis.cpp) and its expression part
// (expressions.cpp).
#pragma once

#include <cstdint>
#include <string>
#include <unordered_set>
#include <vector>

#include "script/compiler/analysis.h"

namespace GSCompiler {

class Analyser {
public:
    Analyser(GSSymbolTable& table, TranslationUnit& unit, bool included)
        : table_(table), unit_(unit), included_(included) {}

    // Walks chain (whose first node gets up as its parent link).
    bool Walk(GSTreeNode* chain, GSTreeNode* up);

private:
    bool FirstVisit(GSTreeNode* n);
    bool SecondVisit(GSTreeNode* n);

    // Declarations and statements.
    bool ClassDeclaration(GSTreeNode* n);
    bool FunctionDeclaration(GSTreeNode* n);
    bool VariableDeclaration(GSTreeNode* n);
    bool DeclaratorCheck(GSTreeNode* n);
    bool TypeCheck(GSTreeNode* type);
    bool ReturnCheck(GSTreeNode* n);
    bool ExitCheck(GSTreeNode* n);
    bool CaseCheck(GSTreeNode* n);
    bool DefaultCheck(GSTreeNode* n);
    bool SwitchCheck(GSTreeNode* n);
    bool OnCheck(GSTreeNode* n);
    bool BlockEnd(GSTreeNode* n);
    bool ConditionCheck(GSTreeNode* n, const char* format);
    void PushScope();
    void PopScope();

    // Expressions.
    bool CheckExpression(GSTreeNode* n);
    bool Identifier(GSTreeNode* n);
    bool MemberAccess(GSTreeNode* n);
    bool IndexOrRange(GSTreeNode* n);
    bool Unary(GSTreeNode* n);
    bool Binary(GSTreeNode* n);
    bool Cast(GSTreeNode* n);
    bool Assign(GSTreeNode* n, GSTreeNode* target, GSTreeNode* source, bool needsLValue);
    bool Size(GSTreeNode* n);
    bool IsClassOperator(GSTreeNode* n);
    bool Copy(GSTreeNode* n);
    bool New(GSTreeNode* n);
    bool Call(GSTreeNode* n);
    bool ConvertArguments(GSTreeNode* call, const char* key);
    void Fold(GSTreeNode* n);
    void MakeConstant(GSTreeNode* n, const GSSymbol* define);
    // Whether the source type and class may convert to the target's, and
    // whether that needs a conversion.
    bool CanConvert(int32_t targetType, const char* targetClass, int32_t sourceType,
                    const char* sourceClass, bool* needed);
    // Whether the class named derived is, or derives from, the class named base.
    bool Derives(const char* derived, const char* base);
    GSClassSymbol* FindClass(const char* name);
    // A class name that a typed expression carries but no class bears is the
    // author's mistake, never the compiler's: reported as an undeclared
    // type at n unless the name's own type check already did. False.
    bool UndeclaredClass(const GSTreeNode* n, const char* name);

    // The innermost statement of one of the kinds in mask (bits by
    // StatementKind) that holds the node being checked through one of its
    // children. Such a statement's children, and the chains they start, are
    // walked between its two visits, and its own next sibling only after
    // them, so the statements whose children are being walked are exactly
    // those ancestors: no walk along the up links is needed.
    GSTreeNode* Enclosing(uint32_t kinds) const;
    static bool IsCallee(const GSTreeNode* n);

    // "<file>(<line>) : <text>", counted; the format ends with the line.
    void Error(const GSTreeNode* n, const char* format, ...) __attribute__((format(printf, 3, 4)));
    // A log line without file and line, not counted.
    void Log(const char* text);

    GSSymbolTable& table_;
    TranslationUnit& unit_;
    bool included_;
    bool stop_ = false;
    bool skipChildren_ = false;
    // Blocks opened at the innermost scope level, which share it: their
    // ends must not pop a level they did not push.
    int sharedLevels_ = 0;
    // for, while, switch and wait statements whose children are being walked.
    std::vector<GSTreeNode*> open_;
    GSFunctionSymbol* currentFunction_ = nullptr;
    GSClassSymbol* currentClass_ = nullptr;
    // Type names reported as undeclared in this unit.
    std::unordered_set<std::string> undeclared_;
};

}  // namespace GSCompiler
