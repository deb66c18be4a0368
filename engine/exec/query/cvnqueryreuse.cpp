// TCVNQueryManager: whether a run builds its result again or reuses the one
// stored: the rerun policy read from the tree, the tables the result reads
// with the sum of their update counters, and SetupResult, which chooses
// between reusing, continuing a ranged result and rebuilding.

#include <cstdint>

#include "engine/exec/query/cvnquerymanager.h"
#include "engine/sql/core/cvntokens.h"
#include "engine/sql/core/cvntreesearch.h"
#include "engine/storage/cursors/cvnlocalcursor.h"
#include "engine/storage/services/cvncursortablemgr.h"

namespace cvn {

namespace {

// A call whose answer can differ from one run to the next over the same
// rows, anywhere in the tree (sub-queries included).
bool CallsVolatileFunction(const TCVNExprToken* token) {
  if (token == nullptr) return false;
  if (token->TokenType() == ttFUNCREF) {
    switch (token->TokenOperator()) {
      case toCURDATE:
      case toCURTIME:
      case toCURTIMESTAMP:
      case toRAND:
      case toCURGUID:
      case toCURUSER:
      case toUDF:
      // The transaction and identity state change apart from the query's tables.
      case toINTRANS:
      case toLASTIDENTITY:
        return true;
      default:
        break;
    }
  }
  if (CallsVolatileFunction(token->LeftToken()) || CallsVolatileFunction(token->RightToken())) return true;
  for (int32_t i = 0; i < token->NumArguments(); ++i)
    if (CallsVolatileFunction(token->Argument(i))) return true;
  return false;
}

}  // namespace

// ---- Re-running ---------------------------------------------------------------------------------------

void TCVNQueryManager::DecideRerunPolicy() const {
  if (FRerunPolicyDecided) return;
  const TCVNExprToken& query = Query();
  FAlwaysExecute = FAlwaysExecuteOnce = FAlwaysExecuteCursor = false;
  if (ContainsInputParams(&query)) {
    const TCVNExprToken* upper = query.UpperToken();
    const bool setInput = query.Argument(CVN_QUERY_SETOPERATOR) != nullptr &&
                          query.Argument(CVN_QUERY_SETOPERATOR)->TokenOperator() != toNONE;
    if (setInput || (upper != nullptr && upper->TokenType() == ttTABLEREF))
      FAlwaysExecuteOnce = true;
    else if (query.TokenOperator() == toCORRELATED)
      FAlwaysExecute = true;
    else if (query.TokenOperator() == toUNCORRELATED)
      FAlwaysExecuteOnce = true;
    else
      FAlwaysExecuteCursor = true;
  } else {
    FAlwaysExecute = FromClause() == nullptr || query.TokenOperator() == toCORRELATED;
  }
  // A stored result of such a query would show stale values.
  if (CallsVolatileFunction(&query)) FAlwaysExecute = true;
  FRerunPolicyDecided = true;
}

void TCVNQueryManager::CollectReferencedTableManagers() {
  TCVNExprToken* from = FromClause();
  // A query of one FROM entry without sub-queries or a next query (most
  // are) reads that entry's table alone: nothing to look through.
  if (!FOtherQueries && from != nullptr && from->NumArguments() == 1) {
    const TCVNCursorValue* value = CursorValueOf(from->Argument(0)->Value());
    FReferencedTableManagers.SetLone(
        value != nullptr && value->Cursor() != nullptr ? &value->Cursor()->TableManager() : nullptr);
    return;
  }
  FReferencedTableManagers.Clear();
  const auto add = [this](TCVNCursorTableManager* manager) { FReferencedTableManagers.Add(manager); };
  // The tables of the sub-queries and of the next query decide this result too.
  if (FOtherQueries) {
    for (const auto& [query, manager] : FOtherQueries->SubQueryManagers)
      for (TCVNCursorTableManager* table : manager->FReferencedTableManagers) add(table);
    if (const TCVNQueryManager* nextQuery = FOtherQueries->NextQuery.get())
      for (TCVNCursorTableManager* table : nextQuery->FReferencedTableManagers) add(table);
  }
  for (int32_t i = 0; from != nullptr && i < from->NumArguments(); ++i) {
    TCVNCursorValue* value = CursorValueOf(from->Argument(i)->Value());
    if (value == nullptr || value->Cursor() == nullptr) continue;
    add(&value->Cursor()->TableManager());
  }
}

int32_t TCVNQueryManager::ReferencedUpdateCounter() {
  // Counters wrap; only their change matters.
  uint32_t sum = 0;
  for (TCVNCursorTableManager* manager : FReferencedTableManagers)
    sum += static_cast<uint32_t>(manager->UpdateCounter());
  return static_cast<int32_t>(sum);
}

bool TCVNQueryManager::ReferencedTablesChanged() {
  bool changed = false;
  for (TCVNCursorTableManager* manager : FReferencedTableManagers) {
    if (manager->CheckForChanges(true)) {
      changed = true;
      break;
    }
  }
  for (TCVNCursorTableManager* manager : FReferencedTableManagers) manager->UnlockReadObject();
  const int32_t counter = ReferencedUpdateCounter();
  if (changed) {
    FUpdateCounter = counter;
    return true;
  }
  if (counter == FUpdateCounter) return false;
  FUpdateCounter = counter;
  return true;
}

void TCVNQueryManager::CheckKeptSources() {
  TCVNExprToken* from = FromClause();
  for (int32_t i = 0; from != nullptr && i < from->NumArguments(); ++i) {
    TCVNExprToken& entry = *from->Argument(i);
    TCVNCursorValue* value = CursorValueOf(entry.Value());
    if (value != nullptr && value->Cursor() != nullptr)
      FHost.CheckKeptTableReference(entry, *value->Cursor());
  }
  if (!FOtherQueries) return;
  for (const auto& [query, manager] : FOtherQueries->SubQueryManagers) manager->CheckKeptSources();
  if (FOtherQueries->NextQuery) FOtherQueries->NextQuery->CheckKeptSources();
}

bool TCVNQueryManager::SetupResult(bool generateCursor) {
  FContinuingResult = false;
  if (!FRunBefore) {
    DecideShapeOnce();
    FRunBefore = true;
    return true;
  }
  if (FRangedResult) ApplyRange();
  const auto rebuild = [this] {
    FResultTableManager->Empty(true);
    FResultCreated = false;
    return true;
  };
  if (AlwaysExecute() || (AlwaysExecuteOnce() && FExecutionCount == 0) ||
      (generateCursor && AlwaysExecuteCursor()))
    return rebuild();
  if (!FResultCreated) return generateCursor ? rebuild() : false;
  // The result is read again only with the rights to read its sources now
  // (a rebuild opens them again, which asks the same).
  CheckKeptSources();
  if (ReferencedTablesChanged()) return rebuild();
  // A result that kept only the first rows serves no larger range and no
  // reader that sees past the range.
  if (FTopRowsKept != -1 && (!FKeepTopRows || FEndRange == -1 || FEndRange > FTopRowsKept)) return rebuild();
  const bool plain = !FGroupedResult && !FOrderedResult && !FDistinctResult && !FMergedResult &&
                     !FSingleRowResult && !FNoTableResult;
  if (plain && RangeNeedsMoreRows()) {
    FContinuingResult = true;
    return true;
  }
  return false;
}

}  // namespace cvn
