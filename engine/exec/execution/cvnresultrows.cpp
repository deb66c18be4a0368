#include "engine/exec/execution/cvnresultrows.h"

#include <stdexcept>
#include <typeinfo>

#include "engine/exec/results/cvnresulttable.h"
#include "engine/sql/core/cvntokens.h"

namespace cvn {

namespace {

template <typename T>
T& Required(const std::unique_ptr<T>& object, const char* what) {
  if (!object) throw std::logic_error(std::string("TCVNQueryResultRows: no ") + what);
  return *object;
}

}  // namespace

TCVNQueryResultRows::TCVNQueryResultRows(TCVNQueryResultTableManager& manager, int32_t characterSet)
    : FManager(manager), FCharacterSet(characterSet) {}

// Not handed back: the rows go by themselves, each pair's values before
// their row (the members are declared row first), and mostly FreeResultRows
// left nothing to free.
TCVNQueryResultRows::~TCVNQueryResultRows() = default;

TCVNRowsetRow& TCVNQueryResultRows::ResultRow() const { return Required(FResultRow, "result row"); }
TCVNRowsetRowValues& TCVNQueryResultRows::ResultRowValues() const {
  return Required(FResultRowValues, "result row");
}
TCVNRowsetRow& TCVNQueryResultRows::ResultCompareRow() const {
  MakeCompareRow();
  return Required(FResultCompareRow, "compare row");
}
TCVNRowsetRowValues& TCVNQueryResultRows::ResultCompareRowValues() const {
  MakeCompareRow();
  return Required(FResultCompareRowValues, "compare row");
}

void TCVNQueryResultRows::MakeCompareRow() const {
  // Made on first use, while the result row stands: most results (one
  // row, plain rows) never compare a row.
  if (FResultCompareRow || !FResultRow) return;
  FResultCompareRow = FManager.CreateNewRow();
  FResultCompareRowValues =
      std::make_unique<TCVNRowsetRowValues>(FManager.RowsetManager(), FCharacterSet, false);
  MakeResultRowValues(*FResultCompareRowValues);
  FResultCompareRowValues->SetRow(FResultCompareRow.get());
}
TCVNIndexKeyValues& TCVNQueryResultRows::ResultKeyValues() const {
  return Required(FResultKeyValues, "key values");
}

void TCVNQueryResultRows::CreateResultRows() {
  // Nothing to free at a build's start, mostly (the rows are made for it).
  if (FResultRow != nullptr || FResultRowValues != nullptr || FResultCompareRow != nullptr ||
      FResultCompareRowValues != nullptr)
    FreeResultRows();
  bool asMade = false;
  if (FManager.TakeResultRow(FResultRow, FResultRowValues, FCharacterSet, &asMade)) {
    // Left by the last build as this step made it, untouched since.
    if (asMade && FResultRowValues->Row() == FResultRow.get()) return;
    // As new: a row of its own with every byte zero, values reset over it.
    FResultRow->SetNumber(0);
    FResultRow->SetStatus(TCVNRowsetRow::StatusLive);
    FResultRow->Initialize();
    MakeResultRowValues(*FResultRowValues);
    // Kept bound to the row they were kept with: binding them again would
    // only reset them.
    if (FResultRowValues->Row() == FResultRow.get()) {
      FResultRowValues->Reset();
      return;
    }
  } else {
    TCVNRowsetManager& rows = FManager.RowsetManager();
    FResultRow = FManager.CreateNewRow();
    FResultRow->SetNumber(0);
    FResultRow->SetStatus(TCVNRowsetRow::StatusLive);
    FResultRow->Initialize();
    FResultRowValues = std::make_unique<TCVNRowsetRowValues>(rows, FCharacterSet, false);
  }
  MakeResultRowValues(*FResultRowValues);
  FResultRowValues->SetRow(FResultRow.get());
}

void TCVNQueryResultRows::FreeResultRows() noexcept {
  // The values go before the rows they are bound to; the result row and its
  // values may stay with the table for its next build.
  if (FResultRow != nullptr && FResultRowValues != nullptr)
    FManager.KeepResultRow(FResultRow, FResultRowValues, FCharacterSet, FResultRowAsMade);
  FResultRowAsMade = false;
  FResultRowValues.reset();
  FResultRow.reset();
  FResultCompareRowValues.reset();
  FResultCompareRow.reset();
}

int32_t TCVNQueryResultRows::IndexPosition(std::u16string_view name) const {
  TCVNConfigObject* index = FManager.TableIndexes().FindByName(name, false);
  return index != nullptr ? index->Position() : -1;
}

void TCVNQueryResultRows::UseGroupByIndex() {
  const int32_t position = IndexPosition(u"__GroupBy");
  if (position < 0) throw std::logic_error("TCVNQueryResultRows: the result table has no __GroupBy index");
  FResultIndex = position;
  FDistinctIndex = false;
}

void TCVNQueryResultRows::UseDistinctIndex() {
  const int32_t position = IndexPosition(u"__Distinct");
  if (position < 0) throw std::logic_error("TCVNQueryResultRows: the result table has no __Distinct index");
  FResultIndex = position;
  FDistinctIndex = true;
}

void TCVNQueryResultRows::UseOrderByIndex() {
  const int32_t position = IndexPosition(u"__OrderBy");
  if (position < 0) return;
  FResultIndex = position;
  FDistinctIndex = false;
}

void TCVNQueryResultRows::CreateResultKeyValues() {
  if (FResultIndex < 0) throw std::logic_error("TCVNQueryResultRows: no active result index");
  FResultKeyValues =
      std::make_unique<TCVNIndexKeyValues>(FCharacterSet, FManager.TableIndexes().GetIndex(FResultIndex));
}

void TCVNQueryResultRows::FreeResultKeyValues() noexcept { FResultKeyValues.reset(); }

void TCVNQueryResultRows::LoadResultKeyValues() {
  TCVNIndexKeyValues& key = ResultKeyValues();
  TCVNRowsetRowValues& source = ResultCompareRowValues();
  // The key borrows the row's values: dropping them must not null the row's.
  key.DeleteAll();
  key.SetRowID(0);
  TCVNIndexColumns& columns = key.OwnerIndex().IndexColumns();
  for (int32_t i = 0; i < columns.Count(); ++i)
    key.Add(source.Value(columns.GetIndexColumn(i).FindSourceColumn()->Position()));
}

void TCVNQueryResultRows::InitializeResultRow() {
  TCVNRowsetRow& row = ResultRow();
  // A fresh row of its own: no number, live, every byte zero (a block left
  // deleted would keep its bytes through Initialize).
  row.SetNumber(0);
  row.SetStatus(TCVNRowsetRow::StatusLive);
  row.Initialize();
  // Rebinding reads the fresh bytes, which Initialize zeroed: every value
  // starts NULL without a second pass over them.
  ResultRowValues().SetRow(&row);
}

void TCVNQueryResultRows::EvaluateResultRow(TCVNExprEvaluator& evaluator, TCVNExprToken& query) {
  InitializeResultRow();
  const TCVNExprToken* select = query.Argument(CVN_QUERY_SELECT);
  if (select == nullptr) return;
  TCVNRowsetRowValues& values = ResultRowValues();
  if (FItemSources.size() < static_cast<size_t>(select->NumArguments()))
    FItemSources.resize(static_cast<size_t>(select->NumArguments()));
  for (int32_t i = 0; i < select->NumArguments(); ++i) {
    TCVNExprToken* expression = select->Argument(i)->Argument(CVN_SELECTCOLUMN_EXPR);
    evaluator.Evaluate(expression);
    const TCVNValue& value = *expression->Value();
    TCVNValue& target = values.Value(i + 1);
    if (typeid(target) == typeid(TCVNStaticRowValue)) {
      // A column read as it is stored (through a reference or two of one
      // type): its slot is the result's, copied without the references
      // finding the row again for every part of the value.
      const TCVNValue* held = &value;
      for (TReferenceStep& step : FItemSources[static_cast<size_t>(i)]) {
        // The cast is kept for the value and its class (a value freed and
        // another made in its place may be of another class).
        const std::type_info* kind = &typeid(*held);
        if (held != step.Value || kind != step.Kind) {
          step.Value = held;
          step.Kind = kind;
          step.Reference = dynamic_cast<const TCVNReferenceValue*>(held);
        }
        if (step.Reference == nullptr) break;
        const TCVNValue& next = step.Reference->GetReferencedValue();
        if (next.DataType() != held->DataType() || next.SubType() != held->SubType()) break;
        held = &next;
      }
      if (typeid(*held) == typeid(TCVNStaticRowValue) &&
          static_cast<TCVNStaticRowValue&>(target).AssignSameSlot(
              static_cast<const TCVNStaticRowValue&>(*held)))
        continue;
    }
    target.Assign(value);
  }
}

void TCVNQueryResultRows::CopyToResultRow(const TCVNRowValues& values, bool limitColumns) {
  InitializeResultRow();
  cvn::CopyToResultRow(ResultRowValues(), values, limitColumns);
}

bool TCVNQueryResultRows::SameKeyAsResultRow() const {
  const TCVNIndex& index = FManager.TableIndexes().GetIndex(FResultIndex);
  TCVNIndexColumns& columns = index.IndexColumns();
  for (int32_t i = 0; i < columns.Count(); ++i) {
    const TCVNIndexColumn& column = columns.GetIndexColumn(i);
    const int32_t position = column.FindSourceColumn()->Position();
    if (ResultCompareRowValues().Value(position).Compare(FResultRowValues->Value(position), 0, false,
                                                         column.Collation()) != 0)
      return false;
  }
  return true;
}

bool TCVNQueryResultRows::IsNewResultRow(bool copyRow) {
  if (FResultIndex < 0) throw std::logic_error("TCVNQueryResultRows: no active result index");
  TCVNRowsetRow& row = ResultRow();
  TCVNRowsetRowValues& values = ResultRowValues();
  // A group is its key alone, and so is a distinct row whose key covers
  // every select item.
  const int32_t selectItems = FManager.TableColumns().Count() - 1;
  if (!FDistinctIndex || selectItems <= CVN_RESULT_DISTINCT_COLUMN_LIMIT) {
    if (!FManager.FindRow(row, values, copyRow, FResultIndex)) return true;
    if (copyRow) values.SetRow(&row);
    return false;
  }
  // The key covers the first 128 items only: look for a stored row with the
  // key that equals the candidate everywhere, reading into the compare row.
  TCVNRowsetRow& compare = ResultCompareRow();
  TCVNRowsetRowValues& compareValues = ResultCompareRowValues();
  bool more = FManager.FindRow(compare, values, true, FResultIndex);
  while (more) {
    compareValues.SetRow(&compare);
    if (!SameKeyAsResultRow()) break;
    if (compareValues.Compare(values) == 0) {
      if (copyRow) {
        row.AssignRow(compare);
        values.SetRow(&row);
      }
      return false;
    }
    more = FManager.ReadNextRow(compare, FResultIndex);
  }
  return true;
}

}  // namespace cvn
