#include "engine/exec/dml/cvndmlmanager.h"

#include <algorithm>
#include <stdexcept>
#include <typeinfo>
#include <vector>

#include "engine/catalog/catalog/cvncatalog.h"
#include "engine/catalog/tables/cvncolumn.h"
#include "engine/exec/context/cvncolumnref.h"
#include "engine/exec/eval/cvnevalvalues.h"
#include "engine/exec/plan/cvnplantree.h"
#include "engine/exec/values/cvnvariables.h"
#include "engine/foundation/base/cvnerror.h"
#include "engine/foundation/base/cvnerrorcodes.h"
#include "engine/foundation/base/cvnfinally.h"
#include "engine/foundation/value/cvnvaluestore.h"
#include "engine/sql/core/cvntokens.h"
#include "engine/storage/cursors/cvnlocalfilters.h"
#include "engine/storage/rows/cvnrowsetfile.h"
#include "engine/storage/rows/cvnrowvalue.h"

namespace cvn {

namespace {

// The context's row while a scope lasts; the previous one again afterwards.
class TCurrentRowScope {
 public:
  TCurrentRowScope(TCVNLocalExprEvaluator& evaluator, TCVNRowValues* row)
      : FEvaluator(evaluator), FPrevious(evaluator.CurrentContext().CurrentRowValues) {
    FEvaluator.CurrentContext().CurrentRowValues = row;
  }
  ~TCurrentRowScope() { FEvaluator.CurrentContext().CurrentRowValues = FPrevious; }
  TCurrentRowScope(const TCurrentRowScope&) = delete;
  TCurrentRowScope& operator=(const TCurrentRowScope&) = delete;

 private:
  TCVNLocalExprEvaluator& FEvaluator;
  TCVNRowValues* FPrevious;
};

// The manager's own context installed for a run (or for Initialize), the
// evaluator's previous one back afterwards.
class TContextScope {
 public:
  TContextScope(TCVNLocalExprEvaluator& evaluator, const TCVNEvaluatorContext& context)
      : FEvaluator(evaluator), FPrevious(evaluator.PushContext(context)) {}
  ~TContextScope() { FEvaluator.PopContext(FPrevious); }
  TContextScope(const TContextScope&) = delete;
  TContextScope& operator=(const TContextScope&) = delete;

 private:
  TCVNLocalExprEvaluator& FEvaluator;
  TCVNEvaluatorContext* FPrevious;
};

bool IsTrueValue(const TCVNValue* value) {
  return value != nullptr && !value->GetNull() && value->AsBoolean();
}

// The statement's sub-query runner installed on the evaluator for a run.
class TSubQueriesScope {
 public:
  TSubQueriesScope(TCVNLocalExprEvaluator& evaluator, TCVNSubQueries& subQueries)
      : FEvaluator(evaluator), FPrevious(evaluator.SubQueries()) {
    FEvaluator.SetSubQueries(&subQueries);
  }
  ~TSubQueriesScope() { FEvaluator.SetSubQueries(FPrevious); }
  TSubQueriesScope(const TSubQueriesScope&) = delete;
  TSubQueriesScope& operator=(const TSubQueriesScope&) = delete;

 private:
  TCVNLocalExprEvaluator& FEvaluator;
  TCVNSubQueries* FPrevious;
};

TCVNValue& ValueOf(TCVNExprToken& token) {
  if (token.Value() == nullptr) throw std::logic_error("An evaluated node without its value");
  return *token.Value();
}

// Whether a reference's target reads as the reference does (the same type
// attributes).
bool ReadsAs(const TCVNValue& target, const TCVNValue& reference) {
  return target.DataType() == reference.DataType() && target.SubType() == reference.SubType() &&
         target.Scale() == reference.Scale() && target.CharacterSet() == reference.CharacterSet() &&
         target.Collation() == reference.Collation() && target.CodePage() == reference.CodePage();
}

// The value an assignment of an INSERT's VALUES reads: for a reference to a
// parameter (an item) or to a column of the row (read back into an output
// parameter) that reads as the value it refers to does (the same type
// attributes; the storage is that value's either way), that value, so that
// each read of the assignment goes to it without the way through the
// reference. Any other value is itself.
const TCVNValue& AssignedValueOf(const TCVNValue& value) {
  // The exact classes only, told apart by the identity of their type
  // descriptions (no cast, no compare of names): a subclass, or a class
  // described twice, reads through the reference.
  const std::type_info* type = &typeid(value);
  const TCVNValue* target = nullptr;
  if (type == &typeid(TCVNParamReferenceValue))
    target = &static_cast<const TCVNParamReferenceValue&>(value).GetReferencedValue();
  else if (type == &typeid(TCVNBoundValue))
    target = &static_cast<const TCVNBoundValue&>(value).Target();
  else if (type == &typeid(TCVNColumnReferenceValue))
    target = &static_cast<const TCVNColumnReferenceValue&>(value).GetReferencedValue();
  return target != nullptr && ReadsAs(*target, value) ? *target : value;
}

// A value whose storage is TCVNContainedValue's own (a statement's or a
// routine's parameter): the exact classes only, told apart by the identity
// of their type descriptions; a subclass may store otherwise.
bool PlainContained(const TCVNValue& value) {
  const std::type_info* type = &typeid(value);
  return type == &typeid(TCVNDynamicParamValue) || type == &typeid(TCVNRoutineParamValue) ||
         type == &typeid(TCVNParamValue);
}

// Target.Assign(source), a parameter's value into a stored column of the
// row or the column's value back into the parameter by the row value's own
// copy where it has one for the pair (cvnrowvalue.h).
void AssignValue(TCVNValue& target, const TCVNValue& source) {
  if (&typeid(target) == &typeid(TCVNStaticRowValue) && PlainContained(source) &&
      static_cast<TCVNStaticRowValue&>(target).AssignContained(
          static_cast<const TCVNContainedValue&>(source)))
    return;
  if (&typeid(source) == &typeid(TCVNStaticRowValue) && PlainContained(target) &&
      static_cast<const TCVNStaticRowValue&>(source).AssignToContained(
          static_cast<TCVNContainedValue&>(target)))
    return;
  target.Assign(source);
}

}  // namespace

// ---- TCVNTargetValues -----------------------------------------------------------------------------

TCVNValue& TCVNTargetValues::Of(int32_t slot, TCVNValue& value) {
  const auto index = static_cast<size_t>(slot);
  if (index >= FEntries.size()) FEntries.resize(index + 1);
  TEntry& entry = FEntries[index];
  // A cast per value and row costs as much as the assignment; the type is
  // compared too, because a value freed between runs may leave its address
  // to one of another kind.
  const std::type_info& type = typeid(value);
  if (entry.Value != &value || entry.Type != &type) {
    entry.Value = &value;
    entry.Type = &type;
    entry.Reference = dynamic_cast<TCVNReferenceValue*>(&value);
  }
  return entry.Reference != nullptr ? entry.Reference->GetReferencedValue() : value;
}

// ---- TCVNTargetConditionEvaluator ----------------------------------------------------------------

void TCVNTargetConditionEvaluator::Prepare(TCVNExprToken& condition) {
  if (std::find(FPrepared.begin(), FPrepared.end(), &condition) != FPrepared.end()) return;
  FEvaluator.Initialize(&condition);
  FPrepared.push_back(&condition);
}

bool TCVNTargetConditionEvaluator::EvaluateCondition(TCVNExprToken& condition, TCVNRowValues& rowValues) {
  TCurrentRowScope current(FEvaluator, &rowValues);
  Prepare(condition);
  FEvaluator.Evaluate(&condition);
  return IsTrueValue(condition.Value());
}

void TCVNTargetConditionEvaluator::EvaluateOperands(TCVNExprToken& condition) {
  TCurrentRowScope current(FEvaluator, nullptr);
  const auto evaluate = [&](TCVNExprToken* operand) {
    if (operand == nullptr) return;
    if (operand->Value() == nullptr) FEvaluator.Initialize(operand);
    FEvaluator.Evaluate(operand);
  };
  if (condition.TokenType() == ttBINARY) {
    evaluate(condition.RightToken());
    return;
  }
  for (int32_t i = 1; i < condition.NumArguments(); ++i) evaluate(condition.Argument(i));
}

void TCVNTargetConditionEvaluator::ReleaseCondition(TCVNExprToken& condition) {
  FEvaluator.Reset(&condition);
  FPrepared.erase(std::remove(FPrepared.begin(), FPrepared.end(), &condition), FPrepared.end());
}

// ---- TCVNDataManager -------------------------------------------------------------------------------

TCVNDataManager::TCVNDataManager(TCVNLocalExprEvaluator& evaluatorToUse, TCVNExprToken& statement,
                                 TCVNTableReferenceHost& host, TCVNPlanStatement kind)
    : TCVNExecutionManager(evaluatorToUse, &statement),
      FHost(host),
      FKind(kind),
      FConditions(evaluatorToUse) {
  if (kind == TCVNPlanStatement::Query) throw std::invalid_argument("A data statement manager for a query");
}

TCVNDataManager::~TCVNDataManager() {
  // The filters read the conditions' trees and this evaluator: they go first.
  try {
    DropSourceFilters();
  } catch (...) {
    // A destructor raises nothing; the cursor goes with its value.
  }
}

TCVNExprToken& TCVNDataManager::StatementQuery() const {
  TCVNExprToken* query = Statement().Argument(CVN_DML_QUERY);
  if (query == nullptr) throw std::logic_error("A data statement without its query node");
  return *query;
}

TCVNExprToken* TCVNDataManager::Clause(int32_t slot) const {
  TCVNExprToken& query = StatementQuery();
  return slot < query.NumArguments() ? query.Argument(slot) : nullptr;
}

TCVNExprToken& TCVNDataManager::TargetEntry() const {
  TCVNExprToken* from = Clause(CVN_DML_FROM);
  if (from == nullptr || from->NumArguments() == 0 || from->Argument(0) == nullptr)
    throw std::logic_error("A data statement without its target");
  return *from->Argument(0);
}

TCVNCursorValue* TCVNDataManager::GetTargetCursorValue() const {
  if (FRunTarget != nullptr) return FRunTarget;
  TCVNValue* value = TargetEntry().Value();
  if (value == nullptr) return nullptr;
  // Another value made at a freed one's address casts alike when it is of
  // the same type; one of another type is cast again.
  const std::type_info& type = typeid(*value);
  if (value != FTargetValue || &type != FTargetType) {
    FTargetCursorValue = dynamic_cast<TCVNCursorValue*>(value);
    FTargetValue = value;
    FTargetType = &type;
  }
  return FTargetCursorValue;
}

TCVNLocalCursor& TCVNDataManager::TargetCursor() const {
  if (FRunCursor != nullptr) return *FRunCursor;
  TCVNCursorValue* value = GetTargetCursorValue();
  if (value == nullptr || value->Cursor() == nullptr) throw std::logic_error("The target is not open");
  return *value->Cursor();
}

TCVNCursorRow& TCVNDataManager::ActiveRow() const {
  if (FRunRow != nullptr) return *FRunRow;
  TCVNCursorValue* value = GetTargetCursorValue();
  if (value == nullptr || value->ActiveRow() == nullptr) throw std::logic_error("The target is not open");
  return *value->ActiveRow();
}

void TCVNDataManager::UseActiveRow() {
  Evaluator().CurrentContext().CurrentRowValues = &ActiveRow().Values();
}

void TCVNDataManager::InitializeClause(int32_t slot) {
  TCVNExprToken* clause = Clause(slot);
  for (int32_t i = 0; clause != nullptr && i < clause->NumArguments(); ++i)
    Evaluator().Initialize(clause->Argument(i));
}

void TCVNDataManager::EvaluateClause(int32_t slot) {
  TCVNExprToken* clause = Clause(slot);
  for (int32_t i = 0; clause != nullptr && i < clause->NumArguments(); ++i)
    Evaluator().Evaluate(clause->Argument(i));
}

void TCVNDataManager::Initialize() {
  TCVNExprToken& entry = TargetEntry();
  if (GetTargetCursorValue() == nullptr)
    entry.SetValue(std::make_unique<TCVNCursorValue>(FHost, Evaluator().CharacterSet(), entry));
  GetTargetCursorValue()->Open();
  FInitialized = true;
}

bool TCVNDataManager::Execute() {
  TCVNExecutionManager::Execute();
  ClearExecutionPlan();
  if (!FInitialized) Initialize();
  TContextScope context(Evaluator(), Context());
  // The session's evaluator runs this statement's sub-queries for the run.
  if (!FSubQueries) FSubQueries = std::make_unique<TCVNSubQueryRunner>(Evaluator(), FHost);
  TSubQueriesScope subQueries(Evaluator(), *FSubQueries);
  // Found afresh by the next run (and by a run nested in this one, which
  // leaves this one's as it found them).
  const TCVNFinally forget([this, target = FRunTarget, rowCursor = FRunCursor, row = FRunRow] {
    FRunTarget = target;
    FRunCursor = rowCursor;
    FRunRow = row;
  });
  FRunTarget = nullptr;
  FRunCursor = nullptr;
  FRunRow = nullptr;
  // The target's cursor stays for the run (an open value is only refreshed).
  TCVNLocalCursor& cursor = TargetCursor();
  TCVNProgressReporter& progress = cursor.TableManager().Progress();
  progress.StartProgress();
  StartTimer();
  bool completed = false;
  try {
    if (WithPlan()) ExecutionPlan().AddStatementHeader(FKind, PlanStatementSQL(*FBuilder, Statement()));
    // The last run's filters stop before the target is refreshed: they would
    // be evaluated again for nothing, and the target's size is the table's.
    // They stay, with their index navigators, for this run to activate.
    DeactivateSourceFilters();
    // No row is read here: an INSERT starts each row afresh, and UPDATE and
    // DELETE read their first row once the filters stand.
    TCVNCursorValue& value = *GetTargetCursorValue();
    value.Open(false);
    if (value.Cursor() != &cursor || value.ActiveRow() == nullptr)
      throw std::logic_error("The target's cursor changed at its open");
    FRunTarget = &value;
    FRunCursor = &cursor;
    FRunRow = value.ActiveRow();
    UseActiveRow();
    if (WithPlan()) ExecutionPlan().AddTargetLine(PlanTableName(TargetEntry()), cursor.GetRowCount());
    // A read-only table refuses the statement itself (403), before the
    // cursor it gives (read-only with it) would refuse the first row.
    cursor.TableManager().CheckReadOnly(FKind == TCVNPlanStatement::Insert   ? u"INSERT"
                                        : FKind == TCVNPlanStatement::Update ? u"UPDATE"
                                                                             : u"DELETE");
    completed = Run();
  } catch (...) {
    StopTimer();
    progress.EndProgress();
    throw;
  }
  StopTimer();
  progress.EndProgress();
  if (WithPlan()) ExecutionPlan().AddStatementTrailer(FKind, AffectedRowCount(), ElapsedTime(), !completed);
  return completed;
}

// ---- The target's filters --------------------------------------------------------------------------

std::u16string TCVNDataManager::ConditionPlan(const TCVNExprToken& condition) const {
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

const TCVNDataManager::TFilterEntry& TCVNDataManager::FilterOf(int32_t condition, TCVNBaseObject* object) {
  static const TFilterEntry none;
  return object != nullptr ? FilterEntry(condition, *object) : none;
}

TCVNDataManager::TFilterEntry& TCVNDataManager::FilterEntry(int32_t condition, TCVNBaseObject& object) {
  const auto index = static_cast<size_t>(condition);
  if (index >= FFilters.size()) FFilters.resize(index + 1);
  TFilterEntry& entry = FFilters[index];
  const std::type_info& type = typeid(object);
  if (entry.Object != &object || entry.Type != &type) {
    entry = TFilterEntry{};
    entry.Object = &object;
    entry.Type = &type;
    entry.Local = dynamic_cast<TCVNLocalFilter*>(&object);
    entry.Query = entry.Local != nullptr ? dynamic_cast<TCVNQueryFilter*>(entry.Local) : nullptr;
  }
  return entry;
}

TCVNExprToken* TCVNDataManager::SourceConditions() const {
  TCVNExprToken* from = Clause(CVN_DML_FROM);
  TCVNExprToken* entry = from != nullptr && from->NumArguments() > 0 ? from->Argument(0) : nullptr;
  return entry != nullptr ? entry->Argument(CVN_TABLEREF_CONDITIONS) : nullptr;
}

void TCVNDataManager::DropSourceFilters() {
  TCVNExprToken* conditions = SourceConditions();
  for (int32_t c = 0; conditions != nullptr && c < conditions->NumArguments(); ++c) {
    TCVNExprToken* condition = conditions->Argument(c);
    if (condition == nullptr) continue;
    TCVNLocalFilter* filter = FilterOf(c, condition->FilterObject()).Local;
    condition->SetFilterObject(nullptr);
    if (filter != nullptr) filter->Cursor().DropQueryFilter(filter->Handle());
  }
}

void TCVNDataManager::DeactivateSourceFilters() {
  TCVNExprToken* conditions = SourceConditions();
  for (int32_t c = 0; conditions != nullptr && c < conditions->NumArguments(); ++c) {
    TCVNExprToken* condition = conditions->Argument(c);
    TCVNLocalFilter* filter = condition != nullptr ? FilterOf(c, condition->FilterObject()).Local : nullptr;
    if (filter != nullptr && filter->Active()) filter->Cursor().DeactivateQueryFilter(filter->Handle());
  }
}

void TCVNDataManager::CreateSourceFilters() {
  TCVNExprToken& entry = TargetEntry();
  TCVNExprToken* conditions = entry.Argument(CVN_TABLEREF_CONDITIONS);
  for (int32_t c = 0; conditions != nullptr && c < conditions->NumArguments(); ++c) {
    TCVNExprToken* condition = conditions->Argument(c);
    if (condition == nullptr) continue;
    // Not case-insensitive, no partial match, costs not weighed, in optimisation
    // order: the storage filter's own settings. No condition of a target
    // ever moves to the WHERE list.
    if (condition->FilterObject() != nullptr) {
      // Chosen again for this run's values and the table as it is now,
      // where values or rows can change the choice. Otherwise it stands
      // while the catalog does: the statement holds its table open, so its
      // indexes change only with the catalog (a prepared SELECT's parked
      // filter is taken up the same way).
      TFilterEntry& kept = FilterEntry(c, *condition->FilterObject());
      const uint64_t catalogChanges = TCVNCatalog::ChangeCount();
      if (kept.Query != nullptr &&
          (kept.Query->ChoiceWeighsCosts() || kept.OptimizedAt == 0 || kept.OptimizedAt != catalogChanges)) {
        kept.Query->Optimize();
        kept.OptimizedAt = catalogChanges;
      }
    } else {
      TCVNQueryFilter& filter = TargetCursor().CreateQueryFilter(*condition, FConditions, true);
      condition->SetFilterObject(&filter);
      FilterEntry(c, filter).OptimizedAt = TCVNCatalog::ChangeCount();
    }
    if (WithPlan()) ExecutionPlan().AddFilterBlock(PlanTableName(entry), ConditionPlan(*condition));
  }
}

bool TCVNDataManager::ApplySourceFilters(int32_t minOptimizeType, int32_t maxOptimizeType,
                                         bool wantProgress) {
  TCVNExprToken* conditions = TargetEntry().Argument(CVN_TABLEREF_CONDITIONS);
  for (int32_t c = 0; conditions != nullptr && c < conditions->NumArguments(); ++c) {
    TCVNExprToken* condition = conditions->Argument(c);
    TCVNQueryFilter* filter = condition != nullptr ? FilterOf(c, condition->FilterObject()).Query : nullptr;
    if (filter == nullptr || filter->OptimizeType() < minOptimizeType ||
        filter->OptimizeType() > maxOptimizeType)
      continue;
    if (!filter->Cursor().ActivateQueryFilter(filter->Handle(), wantProgress)) return false;
  }
  return true;
}

bool TCVNDataManager::SeekLoneTargetRow(int32_t& number) {
  number = 0;
  TCVNExprToken* conditions = SourceConditions();
  if (WithPlan() || conditions == nullptr || conditions->NumArguments() != 1) return false;
  TCVNExprToken* condition = conditions->Argument(0);
  TCVNQueryFilter* filter = condition != nullptr ? FilterOf(0, condition->FilterObject()).Query : nullptr;
  TCVNCursorValue* target = GetTargetCursorValue();
  return filter != nullptr && target != nullptr && !target->HasJoins() &&
         TargetCursor().SeekLoneRow(*filter, number);
}

void TCVNDataManager::WriteWhereConditionsPlan() {
  TCVNExprToken* where = Clause(CVN_DML_WHERE);
  for (int32_t w = 0; WithPlan() && where != nullptr && w < where->NumArguments(); ++w)
    if (where->Argument(w) != nullptr)
      ExecutionPlan().AddRowConditionBlock(PlanConditionSQL(*FBuilder, *where->Argument(w)));
}

bool TCVNDataManager::WhereConditionsTrue() {
  TCVNExprToken* where = Clause(CVN_DML_WHERE);
  for (int32_t w = 0; where != nullptr && w < where->NumArguments(); ++w) {
    TCVNExprToken* condition = where->Argument(w);
    if (condition == nullptr) continue;
    Evaluator().Evaluate(condition);
    if (!IsTrueValue(condition->Value())) return false;
  }
  return true;
}

// ---- Batches and progress --------------------------------------------------------------------------

void TCVNDataManager::CheckBatchFlush(int32_t count, int32_t batchSize) {
  if (batchSize <= 0 || count % batchSize != 0) return;
  TargetCursor().FlushUpdate();
  SetAffectedRowCount(count);
}

bool TCVNDataManager::CheckProgress(int32_t count, int32_t total) {
  const int32_t percent = total > 0 ? static_cast<int32_t>(static_cast<int64_t>(count) * 100 / total) : 0;
  // The session's stop check as well, which a query's build asks: a table
  // need not report its progress for the statement to be stopped.
  return TargetCursor().TableManager().Progress().CheckProgressInterval(percent) &&
         FHost.CheckProgressInterval();
}

template <typename TChange>
bool TCVNDataManager::WalkTarget(TChange&& changeRow) {
  TCVNExprToken* conditions = TargetEntry().Argument(CVN_TABLEREF_CONDITIONS);
  TCVNExprToken* where = Clause(CVN_DML_WHERE);
  const bool hasConditions = (conditions != nullptr && conditions->NumArguments() > 0) ||
                             (where != nullptr && where->NumArguments() > 0);
  bool lone = false;
  int32_t loneRow = 0;
  if (hasConditions) {
    if (WithPlan()) ExecutionPlan().AddHeading(u"Filtering");
    CreateSourceFilters();
    WriteWhereConditionsPlan();
    lone = SeekLoneTargetRow(loneRow);
    if (!lone && !ApplySourceFilters(0, 2, true)) {
      SetAffectedRowCount(0);
      return false;
    }
  }
  TCVNCursorValue& target = *GetTargetCursorValue();
  TCVNLocalCursor& cursor = TargetCursor();
  const int32_t batchSize = cursor.TableManager().BatchSize();
  cursor.BeginUpdate();
  int32_t count = 0;
  bool completed = true;
  {
    // The first failure is the one that travels on, not an undo's.
    TCVNFinally abort([&cursor] { cursor.AbortUpdate(); });
    if (lone) {
      // The one row, read where the seek found it: there is nothing else to
      // visit, and so no set of rows to fix. Asked to stop after it, as
      // after every row of a walk.
      if (loneRow > 0 && target.MoveToRow(loneRow)) {
        if (WhereConditionsTrue()) {
          if (changeRow()) ++count;
          CheckBatchFlush(count, batchSize);
        }
        completed = CheckProgress(count, 1);
      }
    } else {
      TCVNFinally unfix([&cursor] { cursor.SetStatic(false); });
      // The rows to visit are fixed now: a row this statement changes or adds
      // is not visited again.
      cursor.SetStatic(true);
      const int32_t total = cursor.GetRowCount();
      bool continueRun = true;
      bool found = target.FirstRow(true, continueRun);
      while (found && continueRun) {
        if (WhereConditionsTrue()) {
          if (changeRow()) ++count;
          CheckBatchFlush(count, batchSize);
        }
        found = target.NextRow(true, continueRun);
        if (continueRun && !CheckProgress(count, total)) continueRun = false;
      }
      completed = continueRun;
      cursor.SetStatic(false);
      unfix.Dismiss();
    }
    cursor.EndUpdate();
    abort.Dismiss();
  }
  SetAffectedRowCount(count);
  return completed;
}

// ---- TCVNInsertManager -------------------------------------------------------------------------------

TCVNInsertManager::TCVNInsertManager(TCVNLocalExprEvaluator& evaluatorToUse, TCVNExprToken& statement,
                                     TCVNTableReferenceHost& host)
    : TCVNDataManager(evaluatorToUse, statement, host, TCVNPlanStatement::Insert) {}

TCVNInsertManager::~TCVNInsertManager() = default;

TCVNExprToken* TCVNInsertManager::SourceQuery() const { return Clause(CVN_DML_SOURCE_QUERY); }

void TCVNInsertManager::SetQuerySource(std::unique_ptr<TCVNInsertQuerySource> value) {
  FQuerySource = std::move(value);
}

void TCVNInsertManager::Initialize() {
  InitializeClause(CVN_DML_COLUMNS);
  InitializeClause(CVN_DML_VALUES);
  TCVNDataManager::Initialize();
}

bool TCVNInsertManager::Run() { return SourceQuery() != nullptr ? InsertQueryRows() : InsertValues(); }

bool TCVNInsertManager::InsertQueryRows() {
  if (!FQuerySource) throw std::logic_error("INSERT ... SELECT without its query source");
  bool completed = true;
  std::unique_ptr<TCVNLocalCursor> query = FQuerySource->RunQuery(completed);
  // A stopped query inserts nothing, and the INSERT is stopped with it.
  if (!completed || !query) return false;
  std::unique_ptr<TCVNCursorRow> queryRow = query->CreateRow(true);
  TCVNLocalCursor& target = TargetCursor();
  TCVNCursorRow& row = ActiveRow();
  TCVNExprToken* columns = Clause(CVN_DML_COLUMNS);
  const int32_t count =
      columns != nullptr ? std::min(columns->NumArguments(), query->CursorColumns().Count()) : 0;
  EvaluateClause(CVN_DML_COLUMNS);
  const int32_t batchSize = target.TableManager().BatchSize();
  target.BeginUpdate();
  int32_t inserted = 0;
  bool continueRun = true;
  {
    // The first failure is the one that travels on, not an undo's.
    TCVNFinally abort([&target] { target.AbortUpdate(); });
    TCVNFinally unfix([&query] { query->SetStatic(false); });
    // The query's rows are fixed now: a row this statement adds to a table
    // the query reads is not read again.
    query->SetStatic(true);
    const int32_t total = query->GetRowCount();
    while (continueRun && query->RowNumber() != 0 && !query->EoF()) {
      query->GetCurrentRow(*queryRow, false);
      if (queryRow->Status() != TCVNRowsetRow::StatusDeleted) {
        target.InitializeRow(row);
        for (int32_t i = 0; i < count; ++i) {
          TCVNColumn* source = query->CursorColumns().GetCursorColumn(i).SourceColumn();
          if (source == nullptr) continue;
          FTargets.Of(i, ValueOf(*columns->Argument(i))).Assign(queryRow->Values().Value(source->Position()));
        }
        if (target.Insert(row)) ++inserted;
        CheckBatchFlush(inserted, batchSize);
      }
      query->Next();
      continueRun = CheckProgress(inserted, total);
    }
    query->SetStatic(false);
    target.EndUpdate();
    unfix.Dismiss();
    abort.Dismiss();
  }
  SetAffectedRowCount(inserted);
  return continueRun;
}

bool TCVNInsertManager::InsertValues() {
  TCVNLocalCursor& cursor = TargetCursor();
  TCVNCursorRow& row = ActiveRow();
  TCVNExprToken* columns = Clause(CVN_DML_COLUMNS);
  TCVNExprToken* rows = Clause(CVN_DML_VALUES);
  if (columns == nullptr || rows == nullptr) return true;
  // Each reference now reads the column of the target's active row.
  EvaluateClause(CVN_DML_COLUMNS);
  for (int32_t r = 0; r < rows->NumArguments(); ++r) {
    TCVNExprToken& values = *rows->Argument(r);
    cursor.InitializeRow(row);
    const int32_t count = std::min(values.NumArguments(), columns->NumArguments());
    if (FRowTargets.size() < static_cast<size_t>(count)) FRowTargets.resize(static_cast<size_t>(count));
    for (int32_t i = 0; i < count; ++i) {
      TCVNExprToken& item = *values.Argument(i);
      Evaluator().Evaluate(&item);
      TCVNExprToken& column = *columns->Argument(i);
      TCVNValue& reference = ValueOf(column);
      TCVNValue& target = FTargets.Of(i, reference);
      // The row's value a plain column reference reads (the exact class, of
      // the current row): the read-back below takes it from here.
      FRowTargets[static_cast<size_t>(i)] =
          &typeid(reference) == &typeid(TCVNColumnReferenceValue) && column.TokenType() != ttROWCOLUMNREF
              ? &target
              : nullptr;
      AssignValue(target, AssignedValueOf(ValueOf(item)));
    }
    const TCVNRowValues* current = Evaluator().CurrentContext().CurrentRowValues;
    // The values read back below are the row's own (the active row, which
    // the insert fills in): nothing reads the target where the new row is,
    // so the target is not moved onto it (a fetch of the row, twice).
    if (cursor.InsertWithoutMoving(row)) IncAffectedRowCount();
    // An output parameter among the values gets what the row holds now
    // (an identity or a default the insert filled in).
    for (int32_t i = 0; i < count; ++i) {
      TCVNExprToken& item = *values.Argument(i);
      TCVNExprToken* declaration = item.TokenType() == ttDYNPARAMREF ? item.SourceToken() : nullptr;
      if (declaration == nullptr ||
          (declaration->TokenOperator() != toOUTPUT && declaration->TokenOperator() != toINPUTOUTPUT))
        continue;
      if (declaration->Value() == nullptr) Evaluator().Initialize(declaration);
      // The column's value as AssignedValueOf finds it: the row's value the
      // assignment above went to, while the current row is the same one.
      const TCVNValue& reference = ValueOf(*columns->Argument(i));
      const TCVNValue* target = FRowTargets[static_cast<size_t>(i)];
      const TCVNValue& source = target != nullptr && Evaluator().CurrentContext().CurrentRowValues == current
                                    ? (ReadsAs(*target, reference) ? *target : reference)
                                    : AssignedValueOf(reference);
      AssignValue(FOutputs.Of(i, ValueOf(*declaration)), source);
    }
  }
  return true;
}

// ---- TCVNUpdateManager -------------------------------------------------------------------------------

TCVNUpdateManager::TCVNUpdateManager(TCVNLocalExprEvaluator& evaluatorToUse, TCVNExprToken& statement,
                                     TCVNTableReferenceHost& host)
    : TCVNDataManager(evaluatorToUse, statement, host, TCVNPlanStatement::Update) {}

void TCVNUpdateManager::Initialize() {
  InitializeClause(CVN_DML_COLUMNS);
  InitializeClause(CVN_DML_VALUES);
  InitializeClause(CVN_DML_WHERE);
  TCVNDataManager::Initialize();
}

bool TCVNUpdateManager::Run() {
  TCVNLocalCursor& cursor = TargetCursor();
  TCVNExprToken* columns = Clause(CVN_DML_COLUMNS);
  TCVNExprToken* values = Clause(CVN_DML_VALUES);
  const int32_t pairs =
      columns != nullptr && values != nullptr ? std::min(columns->NumArguments(), values->NumArguments()) : 0;
  TCVNCursorRow& row = ActiveRow();
  return WalkTarget([&] {
    const bool pessimistic = cursor.TableManager().RowLockProtocol() == TCVNRowLockProtocol::Pessimistic;
    // Locked and read again; a refused lock leaves no lock of ours.
    if (pessimistic) cursor.GetCurrentRow(row, true);
    // The first failure is the one that travels on, not the cancel's.
    TCVNFinally cancel([&cursor, &row, pessimistic] {
      if (pessimistic) cursor.Cancel(row);
    });
    for (int32_t i = 0; i < pairs; ++i) {
      Evaluator().Evaluate(columns->Argument(i));
      Evaluator().Evaluate(values->Argument(i));
      FTargets.Of(i, ValueOf(*columns->Argument(i))).Assign(ValueOf(*values->Argument(i)));
    }
    const bool updated = cursor.Update(row);
    cancel.Dismiss();
    return updated;
  });
}

// ---- TCVNDeleteManager -------------------------------------------------------------------------------

TCVNDeleteManager::TCVNDeleteManager(TCVNLocalExprEvaluator& evaluatorToUse, TCVNExprToken& statement,
                                     TCVNTableReferenceHost& host)
    : TCVNDataManager(evaluatorToUse, statement, host, TCVNPlanStatement::Delete) {}

void TCVNDeleteManager::Initialize() {
  InitializeClause(CVN_DML_WHERE);
  TCVNDataManager::Initialize();
}

bool TCVNDeleteManager::Run() {
  TCVNLocalCursor& cursor = TargetCursor();
  return WalkTarget([&] { return cursor.Delete(ActiveRow()); });
}

}  // namespace cvn
