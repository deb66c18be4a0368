// TCVNQueryManager: the sources of the query and their joins. Every FROM
// entry's cursor is opened, its conditions become query filters (a costly
// condition on an inner-join target moves to the WHERE list), the join
// order is chosen by the estimates, and every ON condition becomes a join
// filter on the joined table's cursor (nested loops).

#include <algorithm>
#include <climits>
#include <cstdint>
#include <memory>
#include <typeinfo>
#include <vector>

#include "engine/catalog/catalog/cvncatalog.h"
#include "engine/exec/plan/cvnplantree.h"
#include "engine/exec/query/cvnquerymanager.h"
#include "engine/sql/core/cvntokens.h"
#include "engine/sql/core/cvntreesearch.h"

namespace cvn {

namespace {

TCVNExprToken* JoinCondition(const TCVNExprToken& join) {
  return join.TokenOperator() == toCROSSJOIN ? nullptr : join.Argument(CVN_JOIN_CONDITION);
}

bool IsWholeNumberType(int32_t dataType) {
  return dataType == CVN_TYPE_SMALLINT || dataType == CVN_TYPE_INTEGER || dataType == CVN_TYPE_BIGINT;
}

// Whether a comparison answers the same with its operands swapped and its
// operator mirrored. A comparison takes its collation, case folding and
// partial length from its left operand: texts swap only under one collation
// without either; other operands only of one type (or whole numbers of any
// width), compared on their values alike from either side.
bool SwapsAlike(const TCVNExprToken& comparison) {
  const TCVNExprToken* left = comparison.LeftToken();
  const TCVNExprToken* right = comparison.RightToken();
  if (comparison.PartialLength() != 0 || left->IgnoreCase() || right->IgnoreCase()) return false;
  if (IsWholeNumberType(left->DataType()) && IsWholeNumberType(right->DataType())) return true;
  return left->DataType() == right->DataType() && left->Collation() == right->Collation();
}

// Whether token is the day of a TIMESTAMP column of the filtered table
// ("CAST(t.ts AS DATE)", no format): the filter answers a comparison of it
// with a DATE through the column's index when it is written first.
bool IsDayOfColumn(const TCVNExprToken& token) {
  if (token.TokenType() != ttFUNCREF || token.TokenOperator() != toCAST ||
      token.DataType() != CVN_TYPE_DATE || token.NumArguments() <= CVN_CAST_VALUE)
    return false;
  for (int32_t i = CVN_CAST_FORMAT; i < token.NumArguments(); ++i)
    if (token.Argument(i) != nullptr) return false;
  const TCVNExprToken* column = token.Argument(CVN_CAST_VALUE);
  return column != nullptr && column->TokenType() == ttCOLUMNREF && column->DataType() == CVN_TYPE_TIMESTAMP;
}

// Turns round each comparison of the condition (through AND, OR and NOT)
// that compares a value the filtered table does not give with a column of
// that table, or a TIMESTAMP column's day, written second ("outer.a = t.b"
// on t, "d <= CAST(t.ts AS DATE)"), where that changes no answer: an index of
// the column then answers it, and a join may read the table's rows by the
// column's values, as for the same comparison written with the column
// first. Columns of the other tables are linked already.
void PutColumnsFirst(TCVNExprToken* token) {
  if (token == nullptr) return;
  if (token->TokenType() == ttUNARY && token->TokenOperator() == toNOT) {
    PutColumnsFirst(token->LeftToken());
    return;
  }
  if (token->TokenType() != ttBINARY) return;
  if (token->TokenOperator() == toAND || token->TokenOperator() == toOR) {
    PutColumnsFirst(token->LeftToken());
    PutColumnsFirst(token->RightToken());
    return;
  }
  const TCVNExprToken* left = token->LeftToken();
  const TCVNExprToken* right = token->RightToken();
  if (IsComparisonOperator(token->TokenOperator()) && left != nullptr && right != nullptr &&
      (right->TokenType() == ttCOLUMNREF || IsDayOfColumn(*right)) && !ContainsColumnRef(left) &&
      SwapsAlike(*token))
    Commute(*token);
}

}  // namespace

void TCVNQueryManager::LinkColumns(TCVNExprToken* token, const TCVNExprToken& entry) {
  if (token == nullptr || token->TokenType() == ttQUERY) return;
  if (token->TokenType() == ttCOLUMNREF) {
    if (token->SourceToken() != nullptr && token->SourceToken() != &entry)
      token->SetTokenType(ttLINKEDCOLUMNREF);
    return;
  }
  if (token->TokenType() == ttLINKEDCOLUMNREF) {
    if (token->SourceToken() == nullptr || token->SourceToken() == &entry) token->SetTokenType(ttCOLUMNREF);
    return;
  }
  LinkColumns(token->LeftToken(), entry);
  LinkColumns(token->RightToken(), entry);
  for (int32_t i = 0; i < token->NumArguments(); ++i) LinkColumns(token->Argument(i), entry);
}

// ---- Filters ---------------------------------------------------------------------------------------

TCVNQueryFilter& TCVNQueryManager::CreateFilter(TCVNExprToken& entry, TCVNExprToken& condition,
                                                bool optimizationOrder,
                                                const TCVNQueryFilterOptions& options) {
  FFiltersMade = true;
  LinkColumns(&condition, entry);
  PutColumnsFirst(&condition);
  return SourceValue(entry).Cursor()->CreateQueryFilter(condition, FConditions, optimizationOrder, options);
}

void TCVNQueryManager::DropFilter(TCVNExprToken& token) {
  auto* filter = dynamic_cast<TCVNLocalFilter*>(token.FilterObject());
  token.SetFilterObject(nullptr);
  if (filter != nullptr) filter->Cursor().DropQueryFilter(filter->Handle());
}

void TCVNQueryManager::DropJoinFiltersSet() {
  TCVNExprToken* from = FromClause();
  for (int32_t i = 0; from != nullptr && i < from->NumArguments(); ++i) {
    TCVNExprToken* joins = JoinsOf(*from->Argument(i));
    for (int32_t j = 0; joins != nullptr && j < joins->NumArguments(); ++j) DropFilter(*joins->Argument(j));
  }
  FJoinFiltersSet = false;
}

void TCVNQueryManager::RestoreSourceConditionsSet() {
  TCVNExprToken* from = FromClause();
  for (int32_t i = 0; from != nullptr && i < from->NumArguments(); ++i) {
    TCVNExprToken* conditions = ConditionsOf(*from->Argument(i));
    for (int32_t c = 0; conditions != nullptr && c < conditions->NumArguments(); ++c)
      DropFilter(*conditions->Argument(c));
  }
  TCVNExprToken* where = WhereClause();
  if (where == nullptr) {
    FSourceFiltersSet = false;
    return;
  }
  // Last first, each moved condition goes back to the front of its entry's
  // list: the moved ones keep their order among themselves.
  for (int32_t w = where->NumArguments() - 1; w >= 0; --w) {
    TCVNExprToken* condition = where->Argument(w);
    if (condition == nullptr || !condition->OptimizeWhere() || condition->OptimizeWhereSource() == nullptr)
      continue;
    TCVNExprToken* conditions = ConditionsOf(*condition->OptimizeWhereSource());
    if (conditions == nullptr) continue;
    condition->SetOptimizeWhere(false);
    conditions->InsertArgument(0, where->DeleteArgument(w));
  }
  if (FMadeWhere && where->NumArguments() == 0) {
    Query().SetArgument(CVN_QUERY_WHERE, nullptr);
    FMadeWhere = false;
  }
  FSourceFiltersSet = false;
}

bool TCVNQueryManager::SourceFiltersStand() const {
  if (!FSourceFiltersSet || FMadeWhere || WithPlan() || FSourceFiltersCatalog != TCVNCatalog::ChangeCount())
    return false;
  const TCVNExprToken* from = FromClause();
  if (from == nullptr) return false;
  // A condition the last build moved to the WHERE list goes back first.
  const TCVNExprToken* where = WhereClause();
  for (int32_t w = 0; where != nullptr && w < where->NumArguments(); ++w)
    if (where->Argument(w) != nullptr && where->Argument(w)->OptimizeWhere()) return false;
  bool kept = false;
  for (int32_t i = 0; i < from->NumArguments(); ++i) {
    const TCVNExprToken* entry = from->Argument(i);
    const TCVNExprToken* conditions = entry != nullptr ? ConditionsOf(*entry) : nullptr;
    if (conditions == nullptr || conditions->NumArguments() == 0) continue;
    // A condition on an inner-join target may move to the WHERE list by
    // this run's estimates.
    if (IsInnerJoinTarget(&Query(), entry)) return false;
    const TCVNCursorValue* value = CursorValueOf(entry->Value());
    const TCVNLocalCursor* cursor = value != nullptr ? value->Cursor() : nullptr;
    if (cursor == nullptr) return false;
    for (int32_t c = 0; c < conditions->NumArguments(); ++c) {
      const TCVNExprToken* condition = conditions->Argument(c);
      if (condition == nullptr || condition->OptimizeWhere()) return false;
      const auto* filter = dynamic_cast<const TCVNQueryFilter*>(condition->FilterObject());
      if (filter == nullptr || &filter->Cursor() != cursor || filter->FixedRows()) return false;
    }
    kept = true;
  }
  return kept;
}

void TCVNQueryManager::DeactivateSourceFilters() {
  const TCVNExprToken* from = FromClause();
  for (int32_t i = 0; i < from->NumArguments(); ++i) {
    const TCVNExprToken* conditions = ConditionsOf(*from->Argument(i));
    for (int32_t c = conditions != nullptr ? conditions->NumArguments() - 1 : -1; c >= 0; --c) {
      auto& filter = static_cast<TCVNQueryFilter&>(*conditions->Argument(c)->FilterObject());
      if (filter.Active()) filter.Cursor().DeactivateQueryFilter(filter.Handle());
    }
  }
}

void TCVNQueryManager::CreateSourceFilters() {
  TCVNExprToken* from = FromClause();
  if (from == nullptr) return;
  if (!FSourceFiltersSet) FSourceFiltersCatalog = TCVNCatalog::ChangeCount();
  FSourceFiltersSet = true;
  const double joinThreshold =
      HasJoinIndexThreshold(&Query()) ? GetJoinIndexThreshold(&Query()) : DefaultJoinIndexThreshold;
  for (int32_t i = 0; i < from->NumArguments(); ++i) {
    TCVNExprToken& entry = *from->Argument(i);
    TCVNExprToken* conditions = ConditionsOf(entry);
    const bool innerJoinTarget = IsInnerJoinTarget(&Query(), &entry);
    for (int32_t c = 0; conditions != nullptr && c < conditions->NumArguments(); ++c) {
      TCVNExprToken& condition = *conditions->Argument(c);
      if (TCVNBaseObject* kept = condition.FilterObject()) {
        // Kept from the last build (SourceFiltersStand): its choice of
        // indexes is weighed again where this run's values could change it,
        // and in a join, where the choice decides which filters stand
        // before the join order is chosen, and so the order of the rows.
        auto* filter = dynamic_cast<TCVNQueryFilter*>(kept);
        if (filter != nullptr && (from->NumArguments() > 1 || !filter->ChoiceStandsForOtherValues()))
          filter->Optimize();
        continue;
      }
      TCVNQueryFilter* filter = nullptr;
      if (innerJoinTarget) {
        filter = &CreateFilter(entry, condition, true, {true, joinThreshold});
        if (condition.OptimizeType() == 0 && condition.LastOptimizeType() == 2) {
          // Scanning the joined table would cost more than testing the joined rows.
          condition.SetOptimizeWhere(true);
          condition.SetOptimizeWhereSource(&entry);
          filter->Cursor().DropQueryFilter(filter->Handle());
          continue;
        }
      } else {
        filter = &CreateFilter(entry, condition, true, {true, DefaultNoIndexThreshold});
        condition.SetOptimizeWhere(false);
      }
      condition.SetFilterObject(filter);
      if (WithPlan()) ExecutionPlan().AddFilterBlock(PlanTableName(entry), ConditionPlan(condition));
    }
  }
  for (int32_t i = 0; i < from->NumArguments(); ++i) {
    TCVNExprToken* conditions = ConditionsOf(*from->Argument(i));
    std::vector<TCVNExprTokenPtr> moved;
    for (int32_t c = conditions != nullptr ? conditions->NumArguments() - 1 : -1; c >= 0; --c) {
      if (conditions->Argument(c) != nullptr && conditions->Argument(c)->OptimizeWhere())
        moved.push_back(conditions->DeleteArgument(c));
    }
    if (moved.empty()) continue;
    if (Query().NumArguments() <= CVN_QUERY_WHERE) Query().SetNumArguments(CVN_QUERY_WHERE + 1);
    if (WhereClause() == nullptr) {
      Query().SetArgument(CVN_QUERY_WHERE, std::make_unique<TCVNExprToken>(ttCLAUSE, toNONE));
      FMadeWhere = true;
    }
    for (auto it = moved.rbegin(); it != moved.rend(); ++it) WhereClause()->AddArgument(std::move(*it));
  }
}

bool TCVNQueryManager::ApplySourceFilters(int32_t minOptimizeType, int32_t maxOptimizeType,
                                          bool wantProgress) {
  TCVNExprToken* from = FromClause();
  for (int32_t i = 0; from != nullptr && i < from->NumArguments(); ++i) {
    TCVNExprToken* conditions = ConditionsOf(*from->Argument(i));
    for (int32_t c = 0; conditions != nullptr && c < conditions->NumArguments(); ++c) {
      auto* filter = dynamic_cast<TCVNQueryFilter*>(conditions->Argument(c)->FilterObject());
      if (filter == nullptr || filter->OptimizeType() < minOptimizeType ||
          filter->OptimizeType() > maxOptimizeType)
        continue;
      if (!filter->Cursor().ActivateQueryFilter(filter->Handle(), wantProgress)) return false;
    }
  }
  return true;
}

bool TCVNQueryManager::WhereConditionsTrue() {
  TCVNExprToken* where = WhereClause();
  for (int32_t w = 0; where != nullptr && w < where->NumArguments(); ++w) {
    TCVNExprToken* condition = where->Argument(w);
    if (condition != nullptr && !FConditions.EvaluateCondition(*condition)) return false;
  }
  return true;
}

void TCVNQueryManager::CreateJoinFilters() {
  TCVNExprToken* from = FromClause();
  const TCVNQueryFilterOptions options{HasJoinOptimizeCosts(&Query()), DefaultNoIndexThreshold};
  FJoinFiltersSet = true;
  for (int32_t i = 0; from != nullptr && i < from->NumArguments(); ++i) {
    TCVNExprToken* joins = JoinsOf(*from->Argument(i));
    for (int32_t j = 0; joins != nullptr && j < joins->NumArguments(); ++j) {
      TCVNExprToken& join = *joins->Argument(j);
      TCVNExprToken* condition = JoinCondition(join);
      if (condition == nullptr || join.TargetToken() == nullptr || join.FilterObject() != nullptr) continue;
      TCVNExprToken& target = *join.TargetToken();
      TCVNQueryFilter& filter = CreateFilter(target, *condition, false, options);
      // A SELECT changes no table while it reads them: an equality join may
      // read the target's rows once and find each outer row's partners by value.
      filter.SetJoinByValues(true);
      join.SetFilterObject(&filter);
      if (WithPlan()) ExecutionPlan().AddJoinFilterBlock(PlanTableName(target), ConditionPlan(*condition));
    }
  }
}

// ---- Preparing the sources -------------------------------------------------------------------------

void TCVNQueryManager::OpenSource(TCVNExprToken& entry, bool readFirstRow) {
  // The class is final: its type alone tells (a dynamic_cast walks the
  // value's class tree on every run).
  const TCVNValue* value = entry.Value();
  if (value == nullptr || typeid(*value) != typeid(TCVNCursorValue)) {
    if (FNotingEvaluator != nullptr) FNotingEvaluator->NoteValue(entry);
    std::unique_ptr<TCVNCursorValue> kept =
        FKeptValues != nullptr ? FKeptValues->TakeExactly<TCVNCursorValue>(entry, FCharacterSet) : nullptr;
    // A value the last run closed, for this entry: as a new one once it
    // opens through this run's host.
    if (kept != nullptr && &kept->Token() == &entry) {
      kept->Rebind(FHost);
      entry.SetValue(std::move(kept));
    } else {
      entry.SetValue(std::make_unique<TCVNCursorValue>(FHost, FCharacterSet, entry));
    }
  }
  static_cast<TCVNCursorValue*>(entry.Value())->Open(readFirstRow);
}

bool TCVNQueryManager::PrepareSources(bool wantProgress, bool readFirstRows) {
  DropJoinFilters();
  if (SourceFiltersStand())
    DeactivateSourceFilters();
  else
    RestoreSourceConditions();
  TCVNExprToken* from = FromClause();
  const int32_t sourceCount = from != nullptr ? from->NumArguments() : 0;
  for (int32_t i = 0; i < sourceCount; ++i) {
    TCVNExprToken& entry = *from->Argument(i);
    OpenSource(entry, readFirstRows);
    if (WithPlan()) ExecutionPlan().AddSourceLine(PlanTableName(entry), RowCountOf(entry));
  }
  if (WithPlan()) {
    if (from != nullptr) ExecutionPlan().AddBlankLine();
    ExecutionPlan().AddTableResultSet(FSingleRowResult);
  }
  const bool rowConditions = HasRowConditions(&Query());
  if (rowConditions) {
    if (WithPlan()) ExecutionPlan().AddHeading(u"Filtering");
    CreateSourceFilters();
    TCVNExprToken* where = WhereClause();
    for (int32_t w = 0; WithPlan() && where != nullptr && w < where->NumArguments(); ++w)
      ExecutionPlan().AddRowConditionBlock(PlanConditionSQL(*FBuilder, *where->Argument(w)));
  }
  if (sourceCount <= 1) return !rowConditions || ApplySourceFilters(0, 2, wantProgress);
  // Index-answered filters first, so that the row counts the join order
  // compares reflect them.
  if (!ApplySourceFilters(1, 2, wantProgress)) return false;
  const bool noJoinOptimize = HasNoJoinOptimize(&Query());
  TCVNPlanJoinList declared;
  if (WithPlan()) declared = PlanJoinList(*FBuilder, Query());
  const bool reordered = !noJoinOptimize && OptimizeJoinOrder();
  if (WithPlan()) {
    ExecutionPlan().AddJoins(declared, noJoinOptimize, reordered, PlanJoinList(*FBuilder, Query()));
  }
  const bool completed = !rowConditions || ApplySourceFilters(0, 0, wantProgress);
  if (completed) CreateJoinFilters();
  return completed;
}

// ---- Join order ------------------------------------------------------------------------------------

void TCVNQueryManager::EstimateDriverCosts(TCVNExprToken& driver, bool wantCosts) {
  driver.SetOptimizeType(2);
  driver.SetOptimizeCount(wantCosts ? RowCountOf(driver) : 0);
  driver.SetOptimizeCost(0);
  EstimateJoinCosts(driver, wantCosts);
}

void TCVNQueryManager::EstimateJoinCosts(TCVNExprToken& entry, bool wantCosts) {
  TCVNExprToken* joins = JoinsOf(entry);
  int32_t type = 2;
  int64_t count = 0;
  bool estimated = false;
  for (int32_t j = 0; joins != nullptr && j < joins->NumArguments(); ++j) {
    TCVNExprToken& join = *joins->Argument(j);
    TCVNExprToken* condition = JoinCondition(join);
    if (join.TokenOperator() == toCROSSJOIN || join.TargetToken() == nullptr) continue;
    TCVNExprToken& target = *join.TargetToken();
    if (condition != nullptr) {
      TCVNQueryFilter& filter = CreateFilter(target, *condition, false, {wantCosts, DefaultNoIndexThreshold});
      target.SetOptimizeType(filter.OptimizeType());
      target.SetOptimizeCount(wantCosts ? condition->OptimizeCount() : 0);
      filter.Cursor().DropQueryFilter(filter.Handle());
    } else {
      // Without an ON condition every row of the target joins.
      target.SetOptimizeType(0);
      target.SetOptimizeCount(wantCosts ? RowCountOf(target) : 0);
    }
    if (JoinsOf(target) != nullptr && JoinsOf(target)->NumArguments() > 0)
      EstimateJoinCosts(target, wantCosts);
    type = MergeOptimizeType(type, target.OptimizeType());
    count += target.OptimizeCount();
    estimated = true;
  }
  if (!estimated) return;
  entry.SetOptimizeType(MergeOptimizeType(entry.OptimizeType(), type));
  if (wantCosts) {
    const int64_t product = static_cast<int64_t>(entry.OptimizeCount()) * count;
    entry.SetOptimizeCount(product > INT32_MAX ? INT32_MAX : static_cast<int32_t>(product));
  }
}

bool TCVNQueryManager::OptimizeJoinOrder() {
  TCVNExprToken* from = FromClause();
  if (from == nullptr || from->NumArguments() < 2) return false;
  const bool wantCosts = HasJoinOptimizeCosts(&Query());
  bool changed = false;
  // Each change makes a table with fewer rows the driver, so the passes end;
  // the bound only guards against a tree the re-rooting cannot settle.
  const int32_t maxPasses = from->NumArguments() * from->NumArguments();
  bool passChanged = true;
  for (int32_t pass = 0; passChanged && pass < maxPasses; ++pass) {
    passChanged = false;
    TCVNExprToken* driver = from->Argument(0);
    int32_t bestCount = RowCountOf(*driver);
    std::vector<const TCVNExprToken*> tried;
    for (int32_t i = 1; i < from->NumArguments() && !passChanged; ++i) {
      TCVNExprToken* entry = from->Argument(i);
      if (std::find(tried.begin(), tried.end(), entry) != tried.end()) continue;
      tried.push_back(entry);
      if (!IsInnerJoinTarget(&Query(), entry)) continue;
      const TCVNExprToken* source = FindJoinSource(&Query(), toINNERJOIN, entry);
      if (source == nullptr || IsJoinedThrough(&Query(), toLEFTOUTERJOIN, source)) continue;
      if (RowCountOf(*entry) >= bestCount) continue;
      EstimateDriverCosts(*driver, wantCosts);
      const int32_t driverType = driver->OptimizeType();
      const int32_t driverCount = driver->OptimizeCount();
      ReverseJoin(&Query(), toINNERJOIN, entry, false);
      NumberTableRefs(&Query(), false);
      EstimateDriverCosts(*entry, wantCosts);
      if (entry->OptimizeCount() <= driverCount && entry->OptimizeType() >= driverType &&
          CheckJoinConditions(&Query())) {
        NumberTableRefs(&Query(), true);
        changed = passChanged = true;
      } else {
        ReverseJoin(&Query(), toINNERJOIN, driver, false);
        NumberTableRefs(&Query(), true);
        bestCount = RowCountOf(*driver);
        // The loop goes on after the entry's (possibly new) place.
        i = from->IndexOfArgument(entry);
      }
    }
  }
  return changed;
}

}  // namespace cvn
