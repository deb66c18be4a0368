#include "engine/storage/cursors/cvncursorvalue.h"

#include <algorithm>
#include <stdexcept>

#include "engine/catalog/tables/cvncolumn.h"
#include "engine/catalog/tables/cvnindex.h"
#include "engine/foundation/base/cvnerror.h"
#include "engine/foundation/base/cvnformat.h"
#include "engine/sql/core/cvntokens.h"
#include "engine/storage/cursors/cvnlocalfilters.h"
#include "engine/storage/rows/cvnrowsetfile.h"

namespace cvn {

TCVNCursorValue::TCVNCursorValue(TCVNTableReferenceHost& host, int32_t characterSetToUse,
                                 TCVNExprToken& tableToken)
    : TCVNReferenceValue(characterSetToUse), FHost(&host), FToken(tableToken) {}

TCVNCursorValue::~TCVNCursorValue() { Release(); }

void TCVNCursorValue::Close() noexcept {
  Release();
  if (FJoinsFound) ForgetJoinValues();
  FJoinLinks.clear();
}

void TCVNCursorValue::Release() noexcept {
  // The row goes with its cursor; the table may keep both for its next query.
  if (FCursor != nullptr)
    FCursor->SetSpareRow(std::move(FActiveRow));
  else
    FActiveRow.reset();
  try {
    if (FCursor != nullptr && !FCursor->TableManager().KeepCursor(FCursor)) FCursor.reset();
  } catch (...) {
    // Recorded by the cursor; the database is closed all the same.
  }
  // A cursor the table did not keep goes whatever its keeping raised.
  FCursor.reset();
  if (FOpened) {
    FOpened = false;
    try {
      FHost->CloseTableReference(FToken);
    } catch (...) {
      // Closing raises nothing.
    }
  }
}

TCVNValue& TCVNCursorValue::GetReferencedValue() const {
  if (!FCursor || !FActiveRow)
    throw ECVNException(TCVNErrorTemplate::CursorAt,
                        {FToken.Name(), IntToStr16(FToken.Line()), IntToStr16(FToken.Col()),
                         ErrorTemplateText(TCVNErrorTemplate::ReasonClosedCursor)});
  TCVNColumn* source = FCursor->CursorColumns().GetCursorColumn(0).SourceColumn();
  return FActiveRow->Values().Value(source != nullptr ? source->Position() : 0);
}

void TCVNCursorValue::Open(bool readFirstRow) {
  if (FCursor) {
    // What the last build's joins found goes with it; a value opened for the
    // first time has found nothing yet (only an open value walks joins).
    if (FJoinsFound) ForgetJoinValues();
    FJoinLinks.clear();
    // Opened by an earlier run, with the rights of then.
    FHost->CheckKeptTableReference(FToken, *FCursor);
    FCursor->RefreshIfChanged();
  } else {
    FCursor = FHost->OpenTableReference(FToken);
    FOpened = true;
    FActiveRow = FCursor->TakeSpareRow();
    if (FActiveRow == nullptr) FActiveRow = FCursor->CreateRow(true);
  }
  if (!readFirstRow) return;
  FCursor->First();
  ReadRow();
}

// ---- The table's own rows ---------------------------------------------------------------------

void TCVNCursorValue::ReadRow() { FCursor->GetCurrentRow(*FActiveRow, false); }

bool TCVNCursorValue::RowIsLive() const { return FActiveRow->Status() == TCVNRowsetRow::StatusLive; }

void TCVNCursorValue::ClearRow() { TCVNLocalCursor::ReadNoRow(*FActiveRow); }

void TCVNCursorValue::SettleListedRow(bool forward) {
  while (FListPosition >= FListFirst && FListPosition < FListLast) {
    const int32_t number = ListedRow(FListPosition);
    // A shown row of the driver is read only when its stored join columns
    // find partners.
    if (FListSource == TListSource::Partnered && !FPartnerSlots.empty() &&
        !TCVNJoinValues::HasPartners(*FCursor, number, FPartnerSlots)) {
      forward ? ++FListPosition : --FListPosition;
      continue;
    }
    // A sought row's neighbours have nothing to do with the next outer row's
    // partner: it is read alone, as is a value's row found in the index. A
    // value's rows read from the table were all read just before.
    const bool alone = FListSource == TListSource::Sought ||
                       (FListSource == TListSource::Values && FJoinValues->FromIndex());
    if (ReadsListedRowsAlone())
      FCursor->ReadRowAlone(number, *FActiveRow);
    else
      FCursor->ReadRowAt(number, alone, *FActiveRow);
    if (FActiveRow->Number() == number && RowIsLive()) return;
    forward ? ++FListPosition : --FListPosition;
  }
  ClearRow();
}

void TCVNCursorValue::FirstLiveRow() {
  if (FListed) {
    FListPosition = FListFirst;
    SettleListedRow(true);
    return;
  }
  FCursor->First();
  ReadRow();
  while (!RowIsLive() && !FCursor->EoF()) {
    FCursor->Next();
    ReadRow();
  }
}

void TCVNCursorValue::LastLiveRow() {
  if (FListed) {
    FListPosition = FListLast - 1;
    SettleListedRow(false);
    return;
  }
  FCursor->Last();
  ReadRow();
  while (!RowIsLive() && !FCursor->BoF()) {
    FCursor->Prior();
    ReadRow();
  }
}

void TCVNCursorValue::NextLiveRow() {
  if (FListed) {
    if (FListPosition < FListLast) ++FListPosition;
    SettleListedRow(true);
    return;
  }
  do {
    FCursor->Next();
    ReadRow();
  } while (!RowIsLive() && !FCursor->EoF());
}

void TCVNCursorValue::PriorLiveRow() {
  if (FListed) {
    if (FListPosition >= FListFirst) --FListPosition;
    SettleListedRow(false);
    return;
  }
  do {
    FCursor->Prior();
    ReadRow();
  } while (!RowIsLive() && !FCursor->BoF());
}

bool TCVNCursorValue::AtEnd(bool forward) const {
  if (FListed) return FListPosition < FListFirst || FListPosition >= FListLast;
  return FCursor->RowNumber() == 0 || (forward ? FCursor->EoF() : FCursor->BoF());
}

// ---- Joins ------------------------------------------------------------------------------------

int32_t TCVNCursorValue::JoinCount() const {
  TCVNExprToken* joins = FToken.Argument(CVN_TABLEREF_JOINS);
  return joins != nullptr ? joins->NumArguments() : 0;
}

TCVNExprToken& TCVNCursorValue::Join(int32_t index) const {
  return *FToken.Argument(CVN_TABLEREF_JOINS)->Argument(index);
}

TCVNCursorValue::TJoinLink& TCVNCursorValue::LinkOf(TCVNExprToken& join) {
  TJoinLink* link = nullptr;
  for (TJoinLink& known : FJoinLinks)
    if (known.Join == &join) link = &known;
  if (link == nullptr) link = &FJoinLinks.emplace_back(TJoinLink{&join});
  // Looked at again only when the join's target value or filter is another.
  TCVNValue* target = join.TargetToken()->Value();
  if (link->Target != target || link->Joined == nullptr) {
    link->Joined = &dynamic_cast<TCVNCursorValue&>(*target);
    link->Target = target;
  }
  if (link->FilterObject != join.FilterObject()) {
    link->FilterObject = join.FilterObject();
    link->Filter = dynamic_cast<TCVNLocalFilter*>(join.FilterObject());
  }
  return *link;
}

TCVNCursorValue& TCVNCursorValue::JoinedValue(TCVNExprToken& join) { return *LinkOf(join).Joined; }

bool TCVNCursorValue::IsFirstArgument() const {
  const TCVNExprToken* upper = FToken.UpperToken();
  return upper != nullptr && upper->Argument(0) == &FToken;
}

void TCVNCursorValue::ForgetJoinValues() noexcept {
  FJoinsFound = false;
  FListed = false;
  FJoinValues.reset();
  FJoinValuesFilter = nullptr;
  FJoinValuesHandle = 0;
  FJoinValuesRefused = false;
  FOuterColumn = -1;
  FJoinSeek = false;
  FSoughtRows.clear();
  FPartneredRows.clear();
  FPartnerSlots.clear();
}

bool TCVNCursorValue::JoinValuesPay(const TCVNQueryFilter& filter, const TCVNCursorValue& outer) const {
  // Without an index every outer row reads the whole table anyway.
  if (filter.OptimizeType() == 0) return true;
  // A search per outer row of an index that may hold a key more than once
  // reads only that row's keys, at the cost of reading some twenty rows'
  // keys from their bytes (the column of an integer join is read so, not
  // the rows' values): reading every row once pays only where they are
  // fewer than sixteen an outer row. A unique
  // key's seek, and a filter that cannot search alone (each outer row then
  // rebuilds its bitmaps over the table), leave reading the rows once to
  // pay unless they far outnumber the outer rows.
  constexpr int64_t kSoughtRowsPerOuterRow = 16;
  constexpr int64_t kRowsPerOuterRow = 16;
  int64_t rowsPerOuterRow = kRowsPerOuterRow;
  if (filter.SeeksJoinedRows()) {
    const TCVNIndex& index =
        FCursor->TableManager().TableIndexes().GetIndex(filter.Condition().OptimizeNumber());
    if (!index.UniqueKeys() || index.IndexColumns().Count() != 1) rowsPerOuterRow = kSoughtRowsPerOuterRow;
  }
  return static_cast<int64_t>(FCursor->GetRowCount()) <=
         rowsPerOuterRow * static_cast<int64_t>(outer.FCursor->GetRowCount());
}

void TCVNCursorValue::ChooseJoinList(TCVNLocalFilter& filter, const TCVNCursorValue& outer) {
  FJoinsFound = true;
  if (FJoinValuesFilter == &filter && FJoinValuesHandle == filter.Handle()) return;
  // The first outer row since the filter was made.
  ForgetJoinValues();
  FJoinValuesFilter = &filter;
  FJoinValuesHandle = filter.Handle();
  auto* query = dynamic_cast<TCVNQueryFilter*>(&filter);
  FJoinValuesRefused = query == nullptr || !query->JoinByValues();
  if (!FJoinValuesRefused && TCVNJoinValues::Accepts(query->Condition()) && JoinValuesPay(*query, outer)) {
    FJoinValues = std::make_unique<TCVNJoinValues>(*FCursor, query->Condition(), query->ConditionEvaluator(),
                                                   query->JoinIndex());
    // Stopped while reading: the filter answers (and asks again).
    FJoinValuesRefused = !FJoinValues->Complete();
    if (FJoinValuesRefused) FJoinValues.reset();
    // A stored column of the outer table is read from the outer row where
    // it stands, without evaluating the condition's operand.
    const TCVNExprToken* operand = query->Condition().RightToken();
    if (FJoinValues && operand->SourceToken() == &outer.FToken &&
        TCVNJoinValues::ReadsStoredColumn(*outer.FCursor, *operand))
      FOuterColumn = operand->Position();
  } else if (!FJoinValuesRefused) {
    // Few outer rows against the table: a search per outer row where the
    // filter's index answers it.
    FJoinSeek = true;
  }
}

bool TCVNCursorValue::ListJoinedRows(TCVNLocalFilter& filter, const TCVNCursorValue& outer) {
  FJoinsFound = true;
  FListed = false;
  ChooseJoinList(filter, outer);
  if (FJoinValuesRefused) return false;
  if (FJoinSeek) {
    if (ListSoughtRows(static_cast<TCVNQueryFilter&>(filter))) return true;
    // The filter answers from now on.
    FJoinSeek = false;
    FJoinValuesRefused = true;
    return false;
  }
  const bool found =
      FOuterColumn >= 0
          ? FJoinValues->FindValue(outer.FActiveRow->Values().Value(FOuterColumn), FListFirst, FListLast)
          : FJoinValues->Find(FListFirst, FListLast);
  if (!found) {
    // The filter answers from now on (its bitmap would hide listed rows).
    FJoinValuesRefused = true;
    FJoinValues.reset();
    return false;
  }
  FListed = true;
  FListSource = TListSource::Values;
  FListPosition = FListFirst;
  return true;
}

bool TCVNCursorValue::ListSoughtRows(TCVNQueryFilter& filter) {
  if (!filter.SeekJoinedRows(FSoughtRows)) return false;
  // The filters before the join filter (the table's own conditions) keep
  // the rows the cursor shows; the join filter would keep the rows among them.
  if (FCursor->FilterBitmapInEffect()) {
    const TCVNSparseBitmap& shown = FCursor->FilterBitmap();
    std::erase_if(FSoughtRows, [&shown](int32_t number) { return !shown.BitSet(number); });
  }
  FListFirst = 0;
  FListLast = static_cast<int32_t>(FSoughtRows.size());
  FListPosition = 0;
  FListed = true;
  FListSource = TListSource::Sought;
  return true;
}

namespace {

// The share of the driver's rows estimated to find partners from which a
// test of each row before it is read costs more than it spares.
constexpr double kPartneredShare = 0.5;

}  // namespace

void TCVNCursorValue::ListPartneredRows() {
  FJoinsFound = true;
  FListed = false;
  FPartnerSlots.clear();
  std::vector<TCVNJoinValues::TOuterJoin> joins;
  for (int32_t i = 0; i < JoinCount(); ++i) {
    TCVNExprToken& join = Join(i);
    if (join.TokenOperator() != toINNERJOIN) continue;
    const TJoinLink& link = LinkOf(join);
    if (link.Filter == nullptr) continue;
    TCVNCursorValue& joined = *link.Joined;
    joined.ChooseJoinList(*link.Filter, *this);
    // Read by value: the filter is a query filter whose condition it accepted.
    if (joined.FJoinValuesRefused || joined.FJoinValues == nullptr) continue;
    const TCVNExprToken* operand = static_cast<TCVNQueryFilter*>(link.Filter)->Condition().RightToken();
    if (operand->SourceToken() != &FToken || !TCVNJoinValues::ReadsStoredColumn(*FCursor, *operand)) continue;
    joins.push_back({operand, joined.FJoinValues.get()});
  }
  if (joins.empty()) return;
  if (FCursor->FilterBitmapInEffect()) {
    // The rows the cursor shows, read one by one from the list: a pass over
    // them first would fetch every row twice. Where the joins' values are
    // too few for most of the table's rows to find partners (as though each
    // row held a value of its own), each row is first tested on its stored
    // bytes when the walk reaches it, which costs less than reading it;
    // where most rows would pass the test, it is left out and the joins
    // themselves pass over the rest.
    double partnered = 1;
    const double tableRows = std::max(FCursor->GetTotalRowCount(), 1);
    for (const TCVNJoinValues::TOuterJoin& join : joins)
      partnered *= std::min(1.0, join.Values->DistinctCount() / tableRows);
    if (partnered < kPartneredShare) FPartnerSlots = TCVNJoinValues::PartnerSlots(*FCursor, joins);
    FPartneredRows.clear();
    const TCVNSparseBitmap& shown = FCursor->FilterBitmap();
    TCVNSparseBitmapFinger finger;
    for (int32_t number = 0; shown.NextBitSet(number, finger);) FPartneredRows.push_back(number);
  } else if (!TCVNJoinValues::RowsWithPartners(*FCursor, joins, FPartneredRows)) {
    // Stopped while reading: every row is walked, and the session asked again.
    return;
  }
  FListFirst = 0;
  FListLast = static_cast<int32_t>(FPartneredRows.size());
  FListPosition = 0;
  FListed = true;
  FListSource = TListSource::Partnered;
}

bool TCVNCursorValue::JoinFirst(TCVNExprToken& join, bool last, bool wantProgress, bool& continueRun) {
  const TJoinLink& link = LinkOf(join);
  TCVNCursorValue& joined = *link.Joined;
  if (join.TokenOperator() != toCROSSJOIN) {
    // The join condition again, for the current outer row.
    TCVNLocalFilter* filter = link.Filter;
    if (filter != nullptr && !joined.ListJoinedRows(*filter, *this)) {
      continueRun = joined.FCursor->ActivateQueryFilter(filter->Handle(), wantProgress);
      if (!continueRun) return true;
    }
  }
  const bool found =
      last ? joined.LastRow(wantProgress, continueRun) : joined.FirstRow(wantProgress, continueRun);
  // A left outer join keeps the outer row with the joined table at its end,
  // where its values read as NULL.
  return found || join.TokenOperator() == toLEFTOUTERJOIN;
}

bool TCVNCursorValue::JoinFirstAll(bool last, bool wantProgress, bool& continueRun) {
  bool result = true;
  for (int32_t i = 0; i < JoinCount() && continueRun; ++i) {
    if (result)
      result = JoinFirst(Join(i), last, wantProgress, continueRun);
    else
      JoinFirst(Join(i), last, wantProgress, continueRun);
  }
  return result;
}

void TCVNCursorValue::ResetJoins(bool wantProgress, bool& continueRun) {
  for (int32_t i = 0; i < JoinCount() && continueRun; ++i)
    JoinFirst(Join(i), false, wantProgress, continueRun);
}

bool TCVNCursorValue::NextJoin(int32_t index, bool forward, bool wantProgress, bool& continueRun) {
  if (index < 0) return false;
  TCVNExprToken& join = Join(index);
  TCVNCursorValue& joined = JoinedValue(join);
  if (forward ? joined.NextRow(wantProgress, continueRun) : joined.PriorRow(wantProgress, continueRun))
    return true;
  bool result = NextJoin(index - 1, forward, wantProgress, continueRun);
  if (result) {
    result = forward ? joined.FirstRow(wantProgress, continueRun) : joined.LastRow(wantProgress, continueRun);
    if (!result && join.TokenOperator() == toLEFTOUTERJOIN) return true;
  }
  return result;
}

bool TCVNCursorValue::SettleJoins(bool forward, bool wantProgress, bool& continueRun) {
  bool result = false;
  while (continueRun && !AtEnd(forward)) {
    result = JoinFirstAll(!forward, wantProgress, continueRun);
    if (result) break;
    forward ? NextLiveRow() : PriorLiveRow();
    if (wantProgress) continueRun = FHost->CheckProgressInterval();
  }
  return result;
}

// ---- Combinations -----------------------------------------------------------------------------

bool TCVNCursorValue::FirstRow(bool wantProgress, bool& continueRun) {
  if (JoinCount() > 0 && IsFirstArgument()) ListPartneredRows();
  FirstLiveRow();
  if (AtEnd(true)) {
    if (!IsFirstArgument()) ResetJoins(wantProgress, continueRun);
    return false;
  }
  if (JoinCount() == 0) return true;
  return SettleJoins(true, wantProgress, continueRun);
}

bool TCVNCursorValue::LastRow(bool wantProgress, bool& continueRun) {
  if (JoinCount() > 0 && IsFirstArgument()) ListPartneredRows();
  LastLiveRow();
  if (AtEnd(false)) {
    ResetJoins(wantProgress, continueRun);
    return false;
  }
  if (JoinCount() == 0) return true;
  return SettleJoins(false, wantProgress, continueRun);
}

bool TCVNCursorValue::NextRow(bool wantProgress, bool& continueRun) {
  if (JoinCount() == 0) {
    NextLiveRow();
    return !AtEnd(true);
  }
  if (NextJoin(JoinCount() - 1, true, wantProgress, continueRun)) return true;
  NextLiveRow();
  return SettleJoins(true, wantProgress, continueRun);
}

bool TCVNCursorValue::PriorRow(bool wantProgress, bool& continueRun) {
  if (JoinCount() == 0) {
    PriorLiveRow();
    return !AtEnd(false);
  }
  if (NextJoin(JoinCount() - 1, false, wantProgress, continueRun)) return true;
  PriorLiveRow();
  return SettleJoins(false, wantProgress, continueRun);
}

bool TCVNCursorValue::ReadRowAt(int32_t rowNumber) {
  if (JoinCount() > 0) throw std::logic_error("TCVNCursorValue::ReadRowAt: the table has joins");
  // The row is the table's own, not one of a list the value walked.
  FListed = false;
  // A row event may refuse the row and move on: the cursor then reads where
  // it lands, as its moves do.
  if (FCursor->OnFilterRow()) {
    FCursor->ReadRowAt(rowNumber, false, *FActiveRow);
    return !AtEnd(true);
  }
  return FCursor->ReadRowAlone(rowNumber, *FActiveRow);
}

bool TCVNCursorValue::MoveToRow(int32_t rowNumber) {
  if (JoinCount() > 0) throw std::logic_error("TCVNCursorValue::MoveToRow: the table has joins");
  FListed = false;
  FCursor->ReadRowAt(rowNumber, true, *FActiveRow);
  return FActiveRow->Number() == rowNumber && RowIsLive();
}

bool TCVNCursorValue::RefreshRow(bool wantProgress, bool& continueRun) {
  // A listed row read without moving the cursor is read again where it is.
  if (FListed && ReadsListedRowsAlone() && !AtEnd(true))
    FCursor->ReadRowAlone(ListedRow(FListPosition), *FActiveRow);
  else
    ReadRow();
  if (AtEnd(true)) {
    ResetJoins(wantProgress, continueRun);
    return false;
  }
  if (JoinCount() == 0) return true;
  return SettleJoins(true, wantProgress, continueRun);
}

}  // namespace cvn
