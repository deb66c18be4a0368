// TCVNSQLValidater: the unlock walk, which hands back the databases that the
// catalog hooks opened while a tree was validated (a USE statement's database,
// FROM entries, routine calls and data-statement targets naming another
// database). The hooks release only what they opened, so a part reached twice,
// or never validated, is harmless; the walk reaches every expression of the
// tree rather than only the clauses validation opens through.

#include <vector>

#include "engine/sql/core/cvncompiledexpr.h"
#include "engine/sql/validate/cvnvalidater.h"

namespace cvn {

void TCVNSQLValidater::DoUnlock() {
  TCVNExprToken* root = Bound().Tokens();
  if (root == nullptr) return;
  switch (root->TokenType()) {
    case ttDYNSTATEMENT:
      UnlockStatement(*root);
      return;
    case ttFUNCTION:
    case ttJOB:
    case ttPROCEDURE:
    case ttSCRIPT:
    case ttTRIGGER:
      UnlockRoutine(*root);
      return;
    default:
      UnlockTree(root);
      return;
  }
}

// Expressions without recursion; queries, blocks and statements by their own walks.
void TCVNSQLValidater::UnlockTree(TCVNExprToken* token) {
  std::vector<TCVNExprToken*> pending;
  if (token != nullptr) pending.push_back(token);
  TCVNCompiledExpr& expr = Bound();
  while (!pending.empty()) {
    TCVNExprToken* node = pending.back();
    pending.pop_back();
    switch (node->TokenType()) {
      case ttQUERY:
        UnlockQuery(*node);
        continue;
      case ttBLOCK:
        UnlockBlock(*node);
        continue;
      case ttCONTROL:
        if (node->TokenOperator() == toUSEDB) {
          if (TCVNExprToken* database = node->Argument(CVN_USE_DATABASE)) expr.CloseUsedDatabase(database);
          continue;
        }
        break;
      case ttFUNCREF:
        if (node->TokenOperator() == toUDF) expr.CloseQualifiedDatabase(node);
        break;
      case ttPROCREF:
        expr.CloseQualifiedDatabase(node);
        break;
      default:
        break;
    }
    if (node->LeftToken() != nullptr) pending.push_back(node->LeftToken());
    if (node->RightToken() != nullptr) pending.push_back(node->RightToken());
    for (int32_t i = node->NumArguments() - 1; i >= 0; --i) {
      if (node->Argument(i) != nullptr) pending.push_back(node->Argument(i));
    }
  }
}

void TCVNSQLValidater::UnlockQuery(TCVNExprToken& query) {
  TCVNCompiledExpr& expr = Bound();
  // The chain of set-operation members is walked here, not by recursion.
  for (TCVNExprToken* member = &query; member != nullptr; member = member->Argument(CVN_QUERY_NEXT)) {
    if (member->TokenType() != ttQUERY) break;
    if (const TCVNExprToken* select = member->Argument(CVN_QUERY_SELECT)) {
      for (int32_t i = 0; i < select->NumArguments(); ++i) {
        const TCVNExprToken* column = select->Argument(i);
        if (column != nullptr) UnlockTree(column->Argument(CVN_SELECTCOLUMN_EXPR));
      }
    }
    if (const TCVNExprToken* from = member->Argument(CVN_QUERY_FROM)) {
      for (int32_t i = 0; i < from->NumArguments(); ++i) {
        TCVNExprToken* entry = from->Argument(i);
        if (entry == nullptr) continue;
        UnlockTree(entry->Argument(CVN_TABLEREF_CONDITIONS));
        UnlockTree(entry->Argument(CVN_TABLEREF_JOINS));
        UnlockTree(entry->Argument(CVN_TABLEREF_QUERY));
        expr.CloseQualifiedDatabase(entry);
      }
    }
    UnlockTree(member->Argument(CVN_QUERY_WHERE));
    UnlockTree(member->Argument(CVN_QUERY_HAVING));
    for (int32_t i = CVN_QUERY_SELECT + 1; i < member->NumArguments(); ++i) {
      // INSERT and UPDATE keep their targets and values in these slots.
      if (i == CVN_QUERY_FROM || i == CVN_QUERY_WHERE || i == CVN_QUERY_HAVING || i == CVN_QUERY_NEXT)
        continue;
      UnlockTree(member->Argument(i));
    }
  }
}

void TCVNSQLValidater::UnlockStatement(TCVNExprToken& root) {
  // Routines, view and table queries, data statements and their targets all
  // hang below the root; the generic walk reaches each.
  for (int32_t i = 0; i < root.NumArguments(); ++i) {
    TCVNExprToken* argument = root.Argument(i);
    if (argument == nullptr) continue;
    switch (argument->TokenType()) {
      case ttFUNCTION:
      case ttJOB:
      case ttPROCEDURE:
      case ttSCRIPT:
      case ttTRIGGER:
        UnlockRoutine(*argument);
        break;
      default:
        UnlockTree(argument);
        break;
    }
  }
}

void TCVNSQLValidater::UnlockRoutine(TCVNExprToken& routine) {
  if (routine.Argument(CVN_ROUTINE_MODULE) != nullptr) return;  // an external routine has no body
  if (TCVNExprToken* block = routine.Argument(CVN_ROUTINE_BLOCK)) UnlockBlock(*block);
}

void TCVNSQLValidater::UnlockBlock(TCVNExprToken& block) {
  for (int32_t slot : {CVN_BLOCK_DECLARATIONS, CVN_BLOCK_STATEMENTS, CVN_BLOCK_RETURN, CVN_BLOCK_HANDLER})
    UnlockTree(block.Argument(slot));
}

}  // namespace cvn
