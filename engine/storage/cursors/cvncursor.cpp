/*
 * Shared behaviour for cursors over a table: choosing an index, filtering, making rows, recording
 * row locks and mapping columns. The table, column and index lists live in one object that a
 * finished cursor can release and a new one adopt, and a deleted row can be kept for the next
 * CreateRow in a similar way. Choosing an index also reshapes the bookmark columns, and the index
 * then drives key building and partial key lengths. FBOF and FEOF are shared state: the filter
 * walk updates them, and row comparison reads them to tell whether there is a current row.
 */
#include "engine/storage/cursors/cvncursor.h"

#include "engine/foundation/base/cvnerror.h"
#include "engine/foundation/text/cvncollation.h"
#include "engine/foundation/text/cvnstring.h"

namespace cvn {

TCVNColumns* TCVNCursorTable::TableColumns() { return &FCursor->Columns(); }
TCVNIndexes* TCVNCursorTable::TableIndexes() { return &FCursor->Indexes(); }

TCVNCursorLists::TCVNCursorLists(TCVNCursor& cursor, int32_t characterSet)
    : Table(cursor),
      Columns(nullptr, nullptr),
      CursorColumns(cursor),
      BookmarkColumns(Columns),
      Indexes(cursor) {
  Columns.SetCatalogCharacterSet(characterSet);
  Columns.SetParent(&Table);
  Indexes.SetParent(&Table);
}

// Only these three members were built with a reference to the cursor, so only they are pointed at
// the new one. Columns and BookmarkColumns keep their contents untouched.
void TCVNCursorLists::Rebind(TCVNCursor& cursor) noexcept {
  Table.SetCursor(cursor);
  CursorColumns.SetCursor(cursor);
  Indexes.SetCursor(cursor);
}

TCVNCursor::TCVNCursor(std::u16string_view cursorName, int32_t characterSetToUse, bool openReadOnly,
                       bool openExclusive)
    : TCVNCursor(cursorName, characterSetToUse, openReadOnly, openExclusive, nullptr) {}

// The character set is applied to the column list only when the lists are built here; adopted
// lists keep the one they already have. FListsTaken records that the lists came from elsewhere.
TCVNCursor::TCVNCursor(std::u16string_view cursorName, int32_t characterSetToUse, bool openReadOnly,
                       bool openExclusive, std::unique_ptr<TCVNCursorLists> keptLists)
    : FName(cursorName),
      FCharacterSet(characterSetToUse),
      FReadOnly(openReadOnly),
      FExclusive(openExclusive),
      FLists(std::move(keptLists)) {
  if (FLists == nullptr)
    FLists = std::make_unique<TCVNCursorLists>(*this, characterSetToUse);
  else {
    FLists->Rebind(*this);
    FListsTaken = true;
  }
}

std::unique_ptr<TCVNCursorLists> TCVNCursor::ReleaseLists() noexcept {
  // What refers to the lists goes first.
  FValidateRow.reset();
  FValidateColumns.reset();
  // This goes last because dropping the validate row may hand it to KeepDeletedRow, which would
  // park it in this very slot. Once FLists has been moved out, KeepDeletedRow refuses further
  // rows.
  FKeptRow.reset();
  return std::move(FLists);
}

TCVNCursor::~TCVNCursor() {
  // A row that outlives its cursor is freed when its owner deletes it.
  if (FLastRowMade != nullptr) FLastRowMade->FFollowed = false;
}

// The row must be the one FLastRowMade points to, since that pointer is cleared unconditionally.
// True means the cursor now owns the row and the caller must not free it; false leaves the freeing
// to the caller. There is one slot, so a second row is refused while the first is still kept.
bool TCVNCursor::KeepDeletedRow(TCVNCursorRow& row) noexcept {
  row.FFollowed = false;
  FLastRowMade = nullptr;
  if (FKeptRow != nullptr || FLists == nullptr) return false;
  FKeptRow.reset(&row);
  return true;
}

// ---- Index selection --------------------------------------------------------------------

int32_t TCVNCursor::GetActiveIndex() { return -1; }

TCVNIndex* TCVNCursor::ActiveIndexObject() {
  const int32_t active = GetActiveIndex();
  if (active < 0 || active >= Indexes().Count()) return nullptr;
  return &Indexes().GetIndex(active);
}

// An unchanged or out-of-range position is ignored, so passing -1 does not deselect an index.
// Bookmarks take the columns of the chosen index, and for anything but a primary key the row ID
// flag is set as well. The filter row's bookmark values were built for the previous columns, so
// they are reset last.
void TCVNCursor::SetActiveIndex(int32_t value) {
  if (value == GetActiveIndex() || value < 0 || value >= Indexes().Count()) return;
  TCVNIndex& index = Indexes().GetIndex(value);
  BookmarkColumns().Assign(index.IndexColumns(), true);
  FBookmarkRowID = index.IndexType() != CVN_INDEX_PRIMARY_KEY;
  FActiveIndexName = index.Name();
  if (FFilterRow) FFilterRow->ResetBookmarkValues();
}

void TCVNCursor::SetActiveIndexName(std::u16string_view value) {
  // An empty name on a cursor without an active index still picks the default index.
  if (SameTextIgnoreCase(value, FActiveIndexName) && !(value.empty() && GetActiveIndex() < 0)) return;
  TCVNConfigObject* chosen = nullptr;
  if (!value.empty()) {
    chosen = Indexes().FindByName(value, true);
  } else {
    // The default is the primary key, or failing that a plain index; with neither, the active
    // index stays as it was.
    int32_t position = Indexes().GetIndexNumberForType(CVN_INDEX_PRIMARY_KEY);
    if (position < 0) position = Indexes().GetIndexNumberForType(CVN_INDEX_PLAIN);
    if (position >= 0) chosen = Indexes().Objects(position);
  }
  if (chosen) SetActiveIndex(chosen->Position());
}

// ---- Errors and flags ----------------------------------------------------------------------

void TCVNCursor::RaiseReadOnlyError() {
  throw ECVNException(TCVNErrorTemplate::Cursor,
                      {FName, ErrorTemplateText(TCVNErrorTemplate::ReasonReadOnlyCursor)});
}

void TCVNCursor::RaiseFilterError(std::u16string_view errorMsg) {
  throw ECVNException(TCVNErrorTemplate::Filter, {errorMsg});
}

void TCVNCursor::CheckReadOnly() {
  if (FReadOnly) RaiseReadOnlyError();
}

// The lock list is made on first use. The query and unlock methods test the pointer instead of
// calling this, so a cursor that never locks a row never allocates one.
TCVNRowLocks& TCVNCursor::RowLocks() const {
  if (!FRowLocks) FRowLocks = std::make_unique<TCVNRowLocks>();
  return *FRowLocks;
}

bool TCVNCursor::HoldsRowLock(int32_t rowNumber) const noexcept {
  return FRowLocks && FRowLocks->Find(rowNumber);
}

int32_t TCVNCursor::RowLockCount() const noexcept { return FRowLocks ? FRowLocks->Count() : 0; }

bool TCVNCursor::GetRowLocked() { return HoldsRowLock(GetRowNumber()); }

// Without a handler, each row is accepted.
bool TCVNCursor::DoFilterRow() {
  bool accept = true;
  if (FOnFilterRow) FOnFilterRow(accept);
  return accept;
}

// Returns true if the cursor did not have to move, and also for an empty row set; false means it
// left its starting row. A direction below 2 searches forward and then turns back, other values do
// the reverse. For example, at row 2 of 3 with only row 1 acceptable, rows 2 and 3 are rejected,
// FEOF ends the first loop, and the walk back stops on row 1 with false.
bool TCVNCursor::SkipRejectedRows(int32_t direction) {
  if (GetRowCount() <= 0) return true;
  // The data-access layer hands the row to inspect; without one the cursor
  // inspects a row of its own.
  std::unique_ptr<TCVNCursorRow> ownRow;
  TCVNCursorRow* row = FFilterRow;
  if (!row) {
    ownRow = CreateRow(true);
    row = ownRow.get();
  }
  const auto accepted = [&] {
    ReadCurrentRow(*row);
    return DoFilterRow();
  };
  bool result = true;
  if (direction < 2) {
    while (!FEOF) {
      if (accepted()) return result;
      MoveNext();
      // The loop ends on this flag, so it must be refreshed after each move and before the next
      // row is read.
      FEOF = IsEOF();
      result = false;
    }
    while (!FBOF) {
      if (accepted()) return result;
      MovePrior();
      FBOF = IsBOF();
      result = false;
    }
  } else {
    while (!FBOF) {
      if (accepted()) return result;
      MovePrior();
      FBOF = IsBOF();
      result = false;
    }
    while (!FEOF) {
      if (accepted()) return result;
      MoveNext();
      FEOF = IsEOF();
      result = false;
    }
  }
  return result;
}

// ---- Rows and locks ----------------------------------------------------------------------------

void TCVNCursor::LockRow(TCVNCursorRow& rowToLock, int32_t, int32_t) {
  // Locks are recorded by row number; the last two parameters are ignored at this level.
  RowLocks().Add(this, rowToLock.Number(), false);
}

void TCVNCursor::UnlockRow(TCVNCursorRow& rowToUnlock) {
  if (FRowLocks) FRowLocks->Remove(rowToUnlock.Number());
}

void TCVNCursor::UnlockAllRows() {
  if (FRowLocks) FRowLocks->RemoveAll();
}

std::unique_ptr<TCVNCursorRow> TCVNCursor::CreateRow(bool createComputedColumns) {
  std::unique_ptr<TCVNCursorRow> row;
  // The kept row fits only if it was made with the same computed-column setting. Otherwise it
  // stays in its slot and a new row is made.
  if (FKeptRow != nullptr && FKeptRow->Values().CreateComputedColumns() == createComputedColumns) {
    row = std::move(FKeptRow);
    row->Renew();
  } else {
    row = TCVNCursorRow::CreateWithBuffer(*this, createComputedColumns);
  }
  // One row at a time is followed. After making row A and then row B, deleting A simply frees it,
  // while B can still come back for reuse.
  if (FLastRowMade != nullptr) FLastRowMade->FFollowed = false;
  FLastRowMade = row.get();
  row->FFollowed = true;
  return row;
}

void TCVNCursor::InitializeRow(TCVNCursorRow& newRow) { newRow.Initialize(); }

void TCVNCursor::CloneCurrentRow(TCVNCursorRow& newRow) {
  GetCurrentRow(newRow, false);
  // The copy must not pass for the row it came from, so its number, update counter and first value
  // are zeroed. It is marked modified although nobody has edited it yet.
  newRow.SetNumber(0);
  newRow.SetUpdateCounter(0);
  TCVNCursorRowValues& values = newRow.Values();
  if (values.Count() > 0) values.Value(0).SetAsInteger(0);
  values.LoadBlobStreams();
  values.SetModified(true);
}

void TCVNCursor::PopulateKey(TCVNCursorRow& row, int32_t columnCount) {
  TCVNCursorKeyValues& keys = row.KeyValues();
  keys.DeleteAll();
  TCVNIndex* index = ActiveIndexObject();
  if (!index) return;
  TCVNIndexColumns& columns = index->IndexColumns();
  // A count of -1 takes the whole index, and larger counts are capped: 5 on a three-column index
  // gives 3 keys. Values follow the order of the index columns, not of the table. Without an
  // active index the key list is left empty.
  const int32_t count = columnCount == -1 ? columns.Count() : std::min(columnCount, columns.Count());
  for (int32_t i = 0; i < count; ++i)
    keys.Add(row.Values().Value(columns.GetIndexColumn(i).SourceColumn()->Position()));
}

// ---- Column lists ---------------------------------------------------------------------------------

void TCVNCursor::MapDefaultTableColumns() {
  for (int32_t i = 0; i < Columns().Count(); ++i) {
    TCVNColumn& column = Columns().GetColumn(i);
    // Skipping hidden columns shifts positions: if table column 0 is hidden, table column 1
    // becomes the first cursor column added. Use SourceColumn to get back to the table, not the
    // position.
    if (column.Hidden()) continue;
    std::unique_ptr<TCVNConfigObject> made = CursorColumns().GetNewObject();
    auto& cursorColumn = static_cast<TCVNCursorColumn&>(*made);
    cursorColumn.SetSourceColumn(&column);
    cursorColumn.SetName(column.Name());
    cursorColumn.SetDescription(column.Description());
    cursorColumn.SetReadOnly(column.ReadOnly());
    CursorColumns().Add(std::move(made));
  }
}

std::unique_ptr<TCVNMappedCursorColumns> TCVNCursor::GetColumnsForNames(std::u16string_view columnNames) {
  auto mapped = std::make_unique<TCVNMappedCursorColumns>(*this);
  std::u16string rest(columnNames);
  while (!rest.empty()) {
    std::u16string name;
    SplitFirst(rest, u";", name);
    // Leading spaces are dropped so that "ID; Name" yields "ID" and "Name"; trailing spaces stay
    // part of the name.
    const size_t start = name.find_first_not_of(u' ');
    name.erase(0, start == std::u16string::npos ? name.size() : start);
    mapped->AddReference(*CursorColumns().FindByName(name, true));
  }
  return mapped;
}

std::unique_ptr<TCVNMappedCursorColumns> TCVNCursor::GetColumnsForNames(
    const std::vector<std::u16string>& columnNames) {
  auto mapped = std::make_unique<TCVNMappedCursorColumns>(*this);
  for (const std::u16string& name : columnNames)
    mapped->AddReference(*CursorColumns().FindByName(name, true));
  return mapped;
}

// Passing -1 means the active index, and a position out of range gives an empty list. Index
// columns without a matching cursor column are left out, so the result can be shorter than the
// index.
std::unique_ptr<TCVNMappedCursorColumns> TCVNCursor::GetColumnsForIndex(int32_t indexNumber) {
  auto mapped = std::make_unique<TCVNMappedCursorColumns>(*this);
  if (indexNumber == -1) indexNumber = GetActiveIndex();
  if (indexNumber < 0 || indexNumber >= Indexes().Count()) return mapped;
  TCVNIndexColumns& columns = Indexes().GetIndex(indexNumber).IndexColumns();
  for (int32_t i = 0; i < columns.Count(); ++i) {
    const TCVNColumn* source = columns.GetIndexColumn(i).FindSourceColumn();
    if (!source) continue;
    if (TCVNConfigObject* cursorColumn = CursorColumns().FindByName(source->Name(), false))
      mapped->AddReference(*cursorColumn);
  }
  return mapped;
}

// The columns must be the leading ones of the index, in the same order: an index on A, B, C serves
// A, B but not B alone. The first match in list order wins, and text indexes are passed over.
TCVNIndex* TCVNCursor::GetIndexForColumns(const TCVNMappedCursorColumns& columns, bool caseInsensitive) {
  for (int32_t i = 0; i < Indexes().Count(); ++i) {
    TCVNIndex& index = Indexes().GetIndex(i);
    TCVNIndexColumns& indexColumns = index.IndexColumns();
    if (index.IndexType() == CVN_INDEX_TEXT || indexColumns.Count() < columns.Count()) continue;
    bool matches = true;
    for (int32_t c = 0; c < columns.Count() && matches; ++c) {
      const TCVNColumn* source = columns.GetCursorColumn(c).SourceColumn();
      const TCVNIndexColumn& indexColumn = indexColumns.GetIndexColumn(c);
      matches = source && indexColumn.SourceColumnID() == source->ID();
      // Case handling matters only for character columns, so other types match whatever
      // caseInsensitive says.
      if (matches && source->DataType() == CVN_TYPE_CHAR)
        matches = CollationFlagSet(indexColumn.Collation(), CollationIgnoreCaseBit) == caseInsensitive;
    }
    if (matches) return &index;
  }
  return nullptr;
}

bool TCVNCursor::CurrentRowMatches(const TCVNMappedCursorColumns& columns, const TCVNValues& values,
                                   bool caseInsensitive, int32_t partialLength) {
  // Both flags set means there is no current row to read.
  if (FBOF && FEOF) return false;
  if (!FValidateColumns) FValidateColumns = std::make_unique<TCVNMappedColumns>();
  FValidateColumns->Assign(columns, true);
  // The row is kept between calls, so only its contents are read again each time.
  if (!FValidateRow) FValidateRow = CreateRow(true);
  ReadCurrentRow(*FValidateRow);
  return FValidateRow->Values().Compare(values, partialLength, caseInsensitive, *FValidateColumns) == 0;
}

// Gives the length of the last key value when it falls on a character column, otherwise 0. With an
// index on City and Name and the keys "Paris" and "Mar", the result is 3. More keys than index
// columns also give 0.
int32_t TCVNCursor::GetPartialKeyLength(const TCVNKeyValues& keyValues) {
  TCVNIndex* index = ActiveIndexObject();
  if (keyValues.Count() == 0 || !index) return 0;
  TCVNIndexColumns& columns = index->IndexColumns();
  const int32_t last = keyValues.Count() - 1;
  if (last >= columns.Count()) return 0;
  const TCVNColumn* source = columns.GetIndexColumn(last).FindSourceColumn();
  if (!source || source->DataType() != CVN_TYPE_CHAR) return 0;
  return static_cast<int32_t>(keyValues[last].AsString().size());
}

}  // namespace cvn
