#include "engine/exec/query/cvnquerymanager.h"

#include <algorithm>
#include <climits>
#include <typeinfo>
#include <vector>

#include "engine/exec/plan/cvnplantree.h"
#include "engine/foundation/base/cvnerror.h"
#include "engine/foundation/base/cvnerrorcodes.h"
#include "engine/foundation/base/cvnformat.h"
#include "engine/foundation/base/cvntypecast.h"
#include "engine/sql/core/cvntokens.h"
#include "engine/sql/core/cvntreesearch.h"

namespace cvn {

namespace {}  // namespace

namespace {

// The walk over the whole tree, for a query whose values the noted list
// does not cover: kept out of the destructor, whose usual path (the noted
// list) then stays short and in a few cache lines.
[[gnu::noinline]] void ResetWholeTree(TCVNExprEvaluator& evaluator, TCVNExprToken& query) {
  evaluator.Reset(&query);
}

}  // namespace

TCVNQueryManager::TCVNQueryManager(TCVNLocalExprEvaluator& evaluatorToUse, TCVNExprToken& query,
                                   TCVNTableReferenceHost& host)
    : TCVNExecutionManager(evaluatorToUse, &query),
      FHost(host),
      FCharacterSet(evaluatorToUse.CharacterSet()),
      FConditions(evaluatorToUse.CharacterSet()) {
  // The evaluator is exactly the query's own.
  TCVNQueryExprEvaluator& own = *FConditions.OwnEvaluator();
  own.SetSubQueries(this);
  own.SetRoutineCaller(&evaluatorToUse);
  FNotingEvaluator = &own;
}

TCVNQueryManager::TCVNQueryManager(TCVNLocalExprEvaluator& evaluatorToUse, TCVNExprToken& query,
                                   TCVNTableReferenceHost& host,
                                   const TCVNQueryConditionEvaluator::TEvaluatorFactory& factory)
    : TCVNExecutionManager(evaluatorToUse, &query),
      FHost(host),
      FCharacterSet(evaluatorToUse.CharacterSet()),
      FConditions(evaluatorToUse.CharacterSet(), nullptr, factory) {
  // Without a factory the evaluator is exactly the query's own.
  if (TCVNQueryExprEvaluator* own = FConditions.OwnEvaluator()) {
    own->SetSubQueries(this);
    own->SetRoutineCaller(&evaluatorToUse);
    FNotingEvaluator = own;
    return;
  }
  // A factory's may be a query evaluator, which a type compare tells
  // without the cast (a manager is made for every run).
  if (auto* evaluator = CastExpecting<TCVNQueryExprEvaluator>(FConditions.Evaluator())) {
    evaluator->SetSubQueries(this);
    evaluator->SetRoutineCaller(&evaluatorToUse);
    // A subclass may give values the list does not know of.
    if (&typeid(*evaluator) == &typeid(TCVNQueryExprEvaluator)) FNotingEvaluator = evaluator;
  }
}

TCVNQueryManager::~TCVNQueryManager() {
  // A cursor out is freed as ever when it goes, never reaching the tree or
  // the evaluator again; a parked one goes now, while the source that holds
  // its table is open.
  LetLiveCursorsGo();
  FParkedCursor.reset();
  const bool othersRan = FOtherQueries != nullptr;
  // The sub-queries' filters stand on cursors of this tree, which the reset
  // below frees.
  if (othersRan) {
    FOtherQueries->SubQueryManagers.clear();
    FOtherQueries->NextQuery.reset();
  }
  try {
    ReleaseResultTable();
  } catch (...) {
    // Recorded by the database; a destructor raises nothing.
  }
  // The filters read this manager's evaluator, and the conditions' values its context.
  try {
    DropJoinFilters();
    RestoreSourceConditions();
  } catch (...) {
    // A destructor raises nothing; the cursors go with the tree.
  }
  // Every value this manager's evaluator put on the tree reads its context:
  // none may stay behind for the tree's next user.
  FConditions.ResetAll();
  if (!othersRan && OnlyNotedValues())
    FNotingEvaluator->ResetNoted();
  else
    ResetWholeTree(FConditions.Evaluator(), Query());
}

bool TCVNQueryManager::OnlyNotedValues() const {
  // A query of one stored table without parameters, INTO targets, filters
  // or a live cursor changes no node of its tree, and the session's
  // evaluator gives none a value: its own evaluator's list and the source
  // it opened are all the values on it. A query is reset on every run: what
  // the tree tells is told once, with the shape decisions.
  return FNotingEvaluator != nullptr && FNotingEvaluator->NotedComplete() && !FFiltersMade && !FLiveResult &&
         FOneStoredTable;
}

bool TCVNQueryManager::ReadsOneStoredTableAlone() const {
  const TCVNExprToken* from = FromClause();
  if (from != nullptr &&
      (from->NumArguments() > 1 || (from->NumArguments() == 1 && from->Argument(0) != nullptr &&
                                    from->Argument(0)->Argument(CVN_TABLEREF_QUERY) != nullptr)))
    return false;
  return !HasParams() && Query().Argument(CVN_QUERY_INTO) == nullptr;
}

// ---- Tree access -----------------------------------------------------------------------------------

TCVNExprToken* TCVNQueryManager::FromClause() const { return Query().Argument(CVN_QUERY_FROM); }

TCVNExprToken* TCVNQueryManager::WhereClause() const { return Query().Argument(CVN_QUERY_WHERE); }

TCVNExprToken* TCVNQueryManager::ConditionsOf(const TCVNExprToken& entry) {
  return entry.Argument(CVN_TABLEREF_CONDITIONS);
}

TCVNExprToken* TCVNQueryManager::JoinsOf(const TCVNExprToken& entry) {
  return entry.Argument(CVN_TABLEREF_JOINS);
}

TCVNCursorValue& TCVNQueryManager::SourceValue(const TCVNExprToken& entry) const {
  TCVNCursorValue* value = CursorValueOf(entry.Value());
  if (value == nullptr || value->Cursor() == nullptr)
    throw ECVNException(TCVNErrorTemplate::CursorAt,
                        {entry.Name(), IntToStr16(entry.Line()), IntToStr16(entry.Col()),
                         ErrorTemplateText(TCVNErrorTemplate::ReasonClosedCursor)});
  return *value;
}

TCVNCursorValue* TCVNQueryManager::DriverValue() const {
  const TCVNExprToken* from = FromClause();
  if (from == nullptr || from->NumArguments() == 0) return nullptr;
  return &SourceValue(*from->Argument(0));
}

int32_t TCVNQueryManager::RowCountOf(const TCVNExprToken& entry) const {
  return SourceValue(entry).Cursor()->GetRowCount();
}

std::u16string TCVNQueryManager::ConditionPlan(const TCVNExprToken& condition) const {
  FBuilder->ClearExpr();
  FBuilder->SetIndentationLevel(-1);
  FBuilder->SetIncludeLineBreaks(false);
  FBuilder->SetIncludePlan(true);
  FBuilder->SetIncludePlanCosts(false);
  FBuilder->SetIncludeParameterValues(false);
  FBuilder->BuildExpr(&condition);
  std::u16string text = FBuilder->ExpressionLiteral();
  FBuilder->ClearExpr();
  FBuilder->SetIncludePlan(false);
  return text;
}

}  // namespace cvn
