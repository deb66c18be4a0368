/*
 * Shows the rows of an engine cursor as one current record whose fields can be read, edited,
 * searched, filtered and cached. Opening makes the cursor, builds fields from its columns and
 * allocates record buffers whose rows live in numbered slots; a fetch fills a spare buffer and
 * swaps it with the active one. The state decides which buffer a field reads or writes, so
 * calculation, filtering and old-value reads switch the state for a while. The cursor may wander
 * from the active record: code that moves it marks the position as changed, and a later step
 * either returns by bookmark or adopts the cursor's row.
 */
#include "engine/components/cvndataset.h"

#include <algorithm>
#include <cstring>
#include <istream>

#include "engine/components/cvnblobstream.h"
#include "engine/components/cvnparammap.h"
#include "engine/components/cvnstreamwrapper.h"
#include "engine/foundation/base/cvncommon.h"
#include "engine/foundation/base/cvnfinally.h"
#include "engine/foundation/base/cvnformat.h"
#include "engine/foundation/base/cvntype.h"
#include "engine/foundation/text/cvncollation.h"
#include "engine/foundation/value/cvnvalue.h"
#include "engine/local/stores/cvnstorefolder.h"
#include "engine/net/client/cvnremotecursor.h"
#include "engine/storage/cursors/cvncursorcolumns.h"
#include "engine/storage/cursors/cvnlocalcursor.h"
#include "engine/storage/transfer/cvntransfer.h"

namespace cvn {

namespace {

// Runs an engine operation whose abort on request simply ends it; any
// other failure reaches the caller under the components' error rule.
template <typename F>
void DroppingAbort(F&& operation) {
  try {
    std::forward<F>(operation)();
  } catch (const ECVNAbortException&) {
  } catch (...) {
    // Called inside the handler, while the caught exception is still the current one and can be
    // turned into a component error.
    RaiseEngineError();
  }
}

// The states in which a buffer holds input that is not stored yet. Cancel knows how to undo each
// of the three, which is why closing and EndCaching test this before calling it.
bool InEditModes(TCVNDataSetState state) {
  return state == TCVNDataSetState::dsEdit || state == TCVNDataSetState::dsInsert ||
         state == TCVNDataSetState::dsSetKey;
}

// Cuts a list at semicolons, trims spaces and tabs and skips empty parts. For "A; B;" the parts
// are "A", then " B" trimmed to "B"; start is then 5, equal to the length, which gives one last
// empty part that is skipped, and start 6 ends the loop.
std::vector<std::u16string> SplitNames(std::u16string_view names) {
  std::vector<std::u16string> parts;
  size_t start = 0;
  while (start <= names.size()) {
    size_t end = names.find(u';', start);
    if (end == std::u16string_view::npos) end = names.size();
    std::u16string_view part = names.substr(start, end - start);
    while (!part.empty() && (part.front() == u' ' || part.front() == u'\t')) part.remove_prefix(1);
    while (!part.empty() && (part.back() == u' ' || part.back() == u'\t')) part.remove_suffix(1);
    if (!part.empty()) parts.emplace_back(part);
    start = end + 1;
  }
  return parts;
}

constexpr std::u16string_view kNotInEditMode = u"Dataset not in edit or insert mode";

}  // namespace

TCVNDataSet::TCVNDataSet() = default;

TCVNDataSet::~TCVNDataSet() {
  // The links let go of the data set first: none is told of the close below.
  for (TCVNDataSetLink* link : std::vector<TCVNDataSetLink*>(FLinks)) link->DataSetFreed();
  FLinks.clear();
  // Clears the back pointer in the update object too, so it does not keep pointing at a data set
  // that is gone.
  Quietly([&] { SetUpdateObject(nullptr); });
  if (Active()) {
    // Cancelling during destruction raises nothing.
    if (InEditModes(FState)) Quietly([&] { Cancel(); });
    // Closing goes straight to the cursor rather than through SetActive, so BeforeClose and
    // AfterClose do not run during destruction.
    Quietly([&] { CloseCursor(); });
    FState = TCVNDataSetState::dsInactive;
  }
}

// ---- Open and close ----------------------------------------------------------------------------

void TCVNDataSet::SetActive(bool value) {
  // Opening and closing both run through here; asking for the state already reached does nothing,
  // events included. BeforeOpen and BeforeClose run before anything changes, so an exception from
  // either leaves the data set as it was.
  if (value == Active()) return;
  if (value) {
    if (BeforeOpen) BeforeOpen(*this);
    // SetDisplayLabels and SetFieldOrigins accept this state besides an active one; without it
    // they would skip the new fields during the open.
    FState = TCVNDataSetState::dsOpening;
    try {
      OpenCursor();
    } catch (...) {
      // A half-made open is taken down again. A second failure while closing is dropped so that
      // the caller sees the one that stopped the open.
      Quietly([&] { CloseCursor(); });
      FState = TCVNDataSetState::dsInactive;
      throw;
    }
    FState = TCVNDataSetState::dsBrowse;
    // The cursor stands on its first row: the data set shows it.
    ClearBuffers();
    FetchNext();
    // Set after the fetch because a successful FetchNext clears both flags. With no rows both end
    // up true, which is how an empty data set shows.
    FBOF = true;
    FEOF = !FHasRecord;
    if (AfterOpen) AfterOpen(*this);
    NotifyLinks(true);
  } else {
    if (BeforeClose) BeforeClose(*this);
    // Closing discards an unfinished edit, unlike CheckBrowseMode, which posts one that was
    // modified.
    if (InEditModes(FState)) Cancel();
    CloseCursor();
    FState = TCVNDataSetState::dsInactive;
    if (AfterClose) AfterClose(*this);
    NotifyLinks(true);
  }
}

// ---- Links ------------------------------------------------------------------------------------

void TCVNDataSet::AddLink(TCVNDataSetLink& link) {
  if (std::find(FLinks.begin(), FLinks.end(), &link) == FLinks.end()) FLinks.push_back(&link);
}

void TCVNDataSet::RemoveLink(TCVNDataSetLink& link) noexcept {
  FLinks.erase(std::remove(FLinks.begin(), FLinks.end(), &link), FLinks.end());
}

void TCVNDataSet::NotifyLinks(bool activeChanged) {
  // A link may leave the list while it is told (a detail query closing).
  for (TCVNDataSetLink* link : std::vector<TCVNDataSetLink*>(FLinks)) {
    if (activeChanged)
      link->DataSetActiveChanged();
    else
      link->DataSetRecordChanged();
  }
}

// The application's handler runs before the links, so linked data sets see whatever the handler
// has changed.
void TCVNDataSet::DoAfterScroll() {
  if (AfterScroll) AfterScroll(*this);
  NotifyLinks(false);
}

// On failure the partly made state is left for SetActive, whose handler calls CloseCursor.
void TCVNDataSet::OpenCursor() {
  FHandle = CreateHandle();
  if (FHandle == nullptr) RaiseDatabaseError(u"Error creating table handle");
  InternalOpen();
}

// The order matters: the bookmark size and the fields must exist before the buffers, whose
// calculated values are made from the fields, and the buffers before the filters, because the
// filter hook hands the cursor the row of FFilterRecord. First comes last so that the cursor
// starts on a row the filters accept.
void TCVNDataSet::InternalOpen() {
  CallEngine([&] {
    ComputeBookmarkSize();
    MakeScratchBookmarks();
    FCanModify = !FHandle->ReadOnly();
  });
  // Its own errors (a field name twice, an unknown key field) keep their text.
  CreateFields();
  CallEngine([&] {
    SetDisplayLabels();
    SetFieldOrigins();
    for (TRecordBuffer* buffer : Buffers()) AllocateBuffer(*buffer);
    FHandle->SetRowsToRead(FRemoteReadSize);
    CursorOpened();
    if (FFiltered) ActivateFilters();
    FHandle->First();
  });
}

void TCVNDataSet::CreateFields() {
  // The data fields are made anew from the cursor's columns; the calculated
  // and lookup fields stay, after them.
  std::erase_if(FFields, [](const std::unique_ptr<TCVNField>& field) { return !field->Calculated(); });
  FSequenceField = nullptr;
  std::vector<std::unique_ptr<TCVNField>> fields;
  TCVNCursorColumns& columns = FHandle->CursorColumns();
  for (int32_t i = 0; i < columns.Count(); ++i) {
    TCVNCursorColumn& column = columns.GetCursorColumn(i);
    TCVNColumn& source = *column.SourceColumn();
    // FFields holds only calculated and lookup fields at this point, since the new data fields
    // gather in a separate vector. The test therefore catches a column whose name one of those
    // already took while the data set was closed.
    if (FindField(column.Name()) != nullptr)
      RaiseDatabaseError(u"Duplicate field name '" + column.Name() + u"'");
    int32_t size = 0;
    const TCVNFieldType type = FieldTypeForColumn(source, FHandle->CharacterSet(), size);
    auto field =
        std::make_unique<TCVNField>(*this, column.Name(), type, size, i + 1, source, source.Position());
    field->SetReadOnly(column.ReadOnly() || source.ReadOnly());
    field->SetInternalCalc(source.Computed());
    fields.push_back(std::move(field));
  }
  for (auto& field : FFields) fields.push_back(std::move(field));
  FFields = std::move(fields);
  // Runs after FFields is complete, because the key fields of a lookup are usually data fields
  // made just above.
  CheckLookupFields();
}

// FieldByName is called here for its exception alone: an unknown key or result field stops the
// open instead of failing on a later fetch. A closed lookup data set is skipped, because its data
// fields exist only while it is open.
void TCVNDataSet::CheckLookupFields() const {
  for (const auto& field : FFields) {
    if (field->FieldKind() != TCVNFieldKind::fkLookup) continue;
    for (const std::u16string& name : SplitNames(field->KeyFields())) FieldByName(name);
    const TCVNDataSet& lookup = *field->LookupDataSet();
    if (!lookup.Active()) continue;
    for (const std::u16string& name : SplitNames(field->LookupKeyFields())) lookup.FieldByName(name);
    lookup.FieldByName(field->LookupResultField());
  }
}

// The filter hook and the expression filter go before the buffers, since the cursor holds a
// pointer to the filter buffer's row. The filter text, options and the Filtered flag are kept, so
// the next open turns the same filter on again.
void TCVNDataSet::InternalClose() {
  if (FHandle != nullptr) {
    Quietly([&] { DeactivateFilters(); });
    if (FExprFilterHandle != 0) Quietly([&] { FHandle->DropFilter(FExprFilterHandle); });
  }
  FExprFilterHandle = 0;
  CursorClosing();
  for (TRecordBuffer* buffer : Buffers()) FreeBuffer(*buffer);
  FHasRecord = false;
  FSavedHasRecord = false;
  FBOF = FEOF = true;
  CursorPosChanged();
  // Data fields refer to columns of the cursor that is about to go, so they are dropped with it.
  // Calculated and lookup fields stay for the next open.
  std::erase_if(FFields, [](const std::unique_ptr<TCVNField>& field) { return !field->Calculated(); });
  FSequenceField = nullptr;
  FCanModify = false;
  FCursorRows.clear();
  FNumUsedCursorRows = 0;
  FBookmarkValues1.reset();
  FBookmarkValues2.reset();
}

// Ends the caching state first, then releases fields and buffers, then frees the cursor. Cached
// changes that were not applied are not written by this path.
void TCVNDataSet::CloseCursor() {
  // The base cursor is the one the data set owns: the cache cursor is its.
  if (FCachingUpdates) {
    FHandle = FCachedHandle;
    FCachedHandle = nullptr;
    FCachingUpdates = false;
    FCachedUpdatesModified = false;
  }
  try {
    InternalClose();
  } catch (...) {
    // The cursor is freed even when the cleanup failed, and the first failure is the one passed
    // on.
    if (FHandle != nullptr) Quietly([&] { DestroyHandle(); });
    throw;
  }
  // A failed open may have no cursor to free.
  if (FHandle != nullptr) DestroyHandle();
}

void TCVNDataSet::DestroyHandle() {
  delete FHandle;
  FHandle = nullptr;
}

// Letter case is ignored and the first match in field order wins; data fields come before
// calculated ones. Answers null when no field has the name, while FieldByName raises.
TCVNField* TCVNDataSet::FindField(std::u16string_view fieldName) const {
  for (const auto& field : FFields)
    if (SameTextIgnoreCase(field->FieldName(), fieldName)) return field.get();
  return nullptr;
}

TCVNField& TCVNDataSet::FieldByName(std::u16string_view fieldName) const {
  TCVNField* field = FindField(fieldName);
  if (field == nullptr) RaiseDatabaseError(u"Field '" + std::u16string(fieldName) + u"' not found");
  return *field;
}

// A column without a description leaves its field's label alone. Switching AutoDisplayLabels off
// does not take back labels already set; they go when the next open makes the fields anew.
void TCVNDataSet::SetDisplayLabels() {
  if (!Active() && FState != TCVNDataSetState::dsOpening) return;
  if (!FAutoDisplayLabels) return;
  for (const auto& field : FFields)
    if (!field->Calculated() && !field->SourceColumn().Description().empty())
      field->SetDisplayLabel(field->SourceColumn().Description());
}

void TCVNDataSet::SetFieldOrigins() {
  if (!Active() && FState != TCVNDataSetState::dsOpening) return;
  for (const auto& field : FFields)
    if (!field->Calculated()) field->SetOrigin(field->SourceColumn().Origin());
}

void TCVNDataSet::SetAutoDisplayLabels(bool value) {
  if (value == FAutoDisplayLabels) return;
  FAutoDisplayLabels = value;
  SetDisplayLabels();
}

// Zero and negative sizes are ignored without an error. The value is kept while closed and handed
// to the cursor by InternalOpen.
void TCVNDataSet::SetRemoteReadSize(int32_t value) {
  if (value <= 0 || value == FRemoteReadSize) return;
  FRemoteReadSize = value;
  if (Active() && FHandle != nullptr) FHandle->SetRowsToRead(value);
}

// While a cursor exists its own answer counts, which may differ from the value that was asked for
// with SetReadOnly.
bool TCVNDataSet::ReadOnly() const { return FHandle != nullptr ? FHandle->ReadOnly() : FReadOnly; }

void TCVNDataSet::SetReadOnly(bool value) {
  if (Active()) RaiseDatabaseError(u"Cannot perform this operation on an open dataset");
  FReadOnly = value;
}

// ---- Buffers and bookmarks ---------------------------------------------------------------------

int32_t TCVNDataSet::NewRowSlot() {
  // Takes the first free slot, else adds one. Buffers refer to rows by slot number, and the rows
  // are held by pointer, so a growing vector moves neither. With 16 slots at capacity 16 the
  // reserve below asks for (16 / 16 + 1) * 16 = 32.
  std::unique_ptr<TCVNCursorRow> row = FHandle->CreateRow(true);
  for (size_t slot = 0; slot < FCursorRows.size(); ++slot)
    if (!FCursorRows[slot]) {
      FCursorRows[slot] = std::move(row);
      ++FNumUsedCursorRows;
      return int32_t(slot);
    }
  // The slots grow in steps of 16.
  if (FCursorRows.size() == FCursorRows.capacity()) FCursorRows.reserve((FCursorRows.size() / 16 + 1) * 16);
  FCursorRows.push_back(std::move(row));
  ++FNumUsedCursorRows;
  return int32_t(FCursorRows.size() - 1);
}

// Leaves an empty slot behind instead of erasing it, since erasing would shift the numbers that
// other buffers hold. A slot of -1 or one already freed is ignored, so freeing a buffer twice does
// no harm.
void TCVNDataSet::FreeRowSlot(int32_t slot) noexcept {
  if (slot < 0 || size_t(slot) >= FCursorRows.size() || !FCursorRows[size_t(slot)]) return;
  FCursorRows[size_t(slot)].reset();
  --FNumUsedCursorRows;
}

// Overwrites the buffer without freeing its old slot, so the caller must have freed it first. A
// value is made for each calculated field at its CalcIndex; the code that clears or copies
// CalcValues dereferences them without a null test.
void TCVNDataSet::AllocateBuffer(TRecordBuffer& buffer) {
  buffer = TRecordBuffer();
  buffer.Slot = NewRowSlot();
  buffer.CalcValues.resize(size_t(FCalcFieldCount));
  for (const auto& field : FFields)
    if (field->Calculated())
      buffer.CalcValues[size_t(field->CalcIndex())] = field->CreateCalcValue(FHandle->CharacterSet());
}

// The caller owns the slot and gives it back with FreeBuffer while the cursor is still open; a
// switch of cursors in ResetBuffers drops the row behind it.
TCVNDataSet::TRecordBuffer TCVNDataSet::NewRecordBuffer() {
  CheckActive();
  TRecordBuffer buffer;
  AllocateBuffer(buffer);
  return buffer;
}

void TCVNDataSet::FreeBuffer(TRecordBuffer& buffer) noexcept {
  FreeRowSlot(buffer.Slot);
  buffer = TRecordBuffer();
}

// Null for a buffer that was never allocated or whose slot was freed. Don't keep the pointer
// across a fetch: the swap of buffers makes the same row belong to another buffer.
TCVNCursorRow* TCVNDataSet::RowOf(const TRecordBuffer& buffer) const {
  if (buffer.Slot < 0 || size_t(buffer.Slot) >= FCursorRows.size()) return nullptr;
  return FCursorRows[size_t(buffer.Slot)].get();
}

// Copies contents into the target's own row and values, so both buffers keep their slots and can
// change independently afterwards. Fetches use a swap instead, which exchanges the slots and
// copies no row.
void TCVNDataSet::CopyBuffer(const TRecordBuffer& from, TRecordBuffer& to) {
  TCVNCursorRow* fromRow = RowOf(from);
  TCVNCursorRow* toRow = RowOf(to);
  if (fromRow != nullptr && toRow != nullptr) toRow->Assign(*fromRow);
  for (size_t i = 0; i < from.CalcValues.size() && i < to.CalcValues.size(); ++i)
    to.CalcValues[i]->Assign(*from.CalcValues[i]);
  to.SequenceNumber = from.SequenceNumber;
  to.Flag = from.Flag;
  to.Bookmark = from.Bookmark;
}

// The number of value bytes one bookmark column takes. A Char column gains one character, and
// without a sub type loses the short length prefix: with size 20 and a character size of 2, that
// is 22 less the prefix. Encoding, decoding and the size computation must share this width.
int32_t TCVNDataSet::BookmarkSlotWidth(int32_t index) const {
  const TCVNColumn& column = *FHandle->BookmarkColumns().GetBookmarkColumn(index).BookmarkSourceColumn();
  int32_t width = column.Size();
  if (column.DataType() == CVN_TYPE_CHAR) {
    width += CharacterSetCharSize(FHandle->CharacterSet());
    if (column.SubType() == CVN_SUBTYPE_NONE) width -= CVN_SHORT_LENGTH_PREFIX;
  }
  return width;
}

// Must agree with the layout EncodeBookmark writes. Two columns of widths 4 and 8 with a row ID
// give (1 + 4) + (1 + 8) + 4 = 18 bytes.
void TCVNDataSet::ComputeBookmarkSize() {
  // Each column's key part (its stored size and the null flag), as the
  // index's key size adds them up, with the Char columns' adjustment.
  int32_t size = 0;
  for (int32_t i = 0; i < FHandle->BookmarkColumns().Count(); ++i) size += 1 + BookmarkSlotWidth(i);
  if (FHandle->BookmarkRowID()) size += 4;
  FBookmarkSize = size;
}

// There are two because CompareBookmarks needs both keys decoded at once. Moves and checks use the
// first, so its contents last only until the next bookmark operation. Without an active index both
// stay null and GotoBookmark raises "Invalid bookmark".
void TCVNDataSet::MakeScratchBookmarks() {
  FBookmarkValues1.reset();
  FBookmarkValues2.reset();
  // Bookmark values are keys of the active index: without one there are none.
  if (FHandle->ActiveIndexObject() == nullptr) return;
  FBookmarkValues1 = std::make_unique<TCVNContainedBookmarkValues>(*FHandle);
  FBookmarkValues2 = std::make_unique<TCVNContainedBookmarkValues>(*FHandle);
}

// Each column takes a flag byte (0 present, 1 null or absent) and its fixed width, followed by the
// row ID where the cursor has one. With widths 4 and 8 the flags are at 0 and 5, the values at 1
// to 4 and 6 to 13, and the row ID at 14 to 17. The position advances by the full width even for
// an absent value.
TCVNBytes TCVNDataSet::EncodeBookmark(TCVNKeyValues& values) const {
  TCVNBytes bytes(size_t(FBookmarkSize), 0);
  size_t position = 0;
  const int32_t columns = FHandle->BookmarkColumns().Count();
  for (int32_t i = 0; i < columns; ++i) {
    const int32_t width = BookmarkSlotWidth(i);
    const bool present =
        i < values.Count() && values.Items(i) != nullptr &&
        values.Items(i)->SaveRaw(std::span<uint8_t>(bytes.data() + position + 1, size_t(width)));
    bytes[position] = present ? 0 : 1;
    position += 1 + size_t(width);
  }
  if (FHandle->BookmarkRowID()) {
    const int32_t rowID = values.RowID();
    std::memcpy(bytes.data() + position, &rowID, 4);  // every host the engine builds for is little-endian
  }
  return bytes;
}

// The length is the one thing tested: a bookmark of another size is refused before any value is
// touched. A bookmark made under another index of equal key size passes, so callers must use
// bookmarks with the order they came from.
bool TCVNDataSet::DecodeBookmark(const TCVNBytes& bookmark, TCVNKeyValues& values) const {
  if (int32_t(bookmark.size()) != FBookmarkSize) return false;
  size_t position = 0;
  const int32_t columns = FHandle->BookmarkColumns().Count();
  for (int32_t i = 0; i < columns; ++i) {
    const int32_t width = BookmarkSlotWidth(i);
    if (i < values.Count() && values.Items(i) != nullptr) {
      TCVNValue& value = *values.Items(i);
      if (bookmark[position] != 0)
        value.SetNull(true);
      else
        value.LoadRaw(std::span<const uint8_t>(bookmark.data() + position + 1, size_t(width)));
    }
    position += 1 + size_t(width);
  }
  if (FHandle->BookmarkRowID()) {
    int32_t rowID = 0;
    std::memcpy(&rowID, bookmark.data() + position, 4);
    values.SetRowID(rowID);
  }
  return true;
}

// Requires a buffer with a row. Reads the cursor's current row without an edit lock and derives
// the rest of the buffer from it; the sequence number is -1 when the cursor is not sequenced.
void TCVNDataSet::Fill(TRecordBuffer& buffer) {
  TCVNCursorRow& row = *RowOf(buffer);
  FHandle->GetCurrentRow(row, false);
  buffer.SequenceNumber = IsSequenced() ? row.Number() : -1;
  buffer.Flag = TCVNBookmarkFlag::bfCurrent;
  CalculateFields(buffer);
  // Done after the calculated fields, so that FBookmarkValues1 holds this row's key when Fill
  // returns. GetRecord uses it right away to bring the cursor back.
  if (FBookmarkValues1) {
    FBookmarkValues1->Assign(row.BookmarkValues());
    buffer.Bookmark = EncodeBookmark(*FBookmarkValues1);
  } else {
    buffer.Bookmark = EncodeBookmark(row.BookmarkValues());
  }
}

// Reads a record relative to the cursor's position, not to the active record, so callers that want
// a neighbour call UpdateCursorPos first. Failures of any kind become grError, which the fetches
// treat like finding no row.
TCVNGetResult TCVNDataSet::GetRecord(TRecordBuffer& buffer, TCVNGetMode getMode) {
  if (FHandle == nullptr || RowOf(buffer) == nullptr) return TCVNGetResult::grError;
  try {
    TCVNCursor& cursor = *FHandle;
    switch (getMode) {
      case TCVNGetMode::gmCurrent: {
        const bool bof = cursor.BoF();
        const bool eof = cursor.EoF();
        if (!bof && !eof) {
          Fill(buffer);
          return TCVNGetResult::grOK;
        }
        // At both ends at once means there are no rows.
        if (bof && eof) return TCVNGetResult::grError;
        return bof ? TCVNGetResult::grBOF : TCVNGetResult::grEOF;
      }
      case TCVNGetMode::gmNext:
        if (cursor.BoF() && !cursor.EoF()) {
          // The cursor stands on the first row after First: that is the next record.
          Fill(buffer);
          // Steps off the first row and back, so that the cursor no longer reports its start and
          // the next call moves on. With rows A and B: A is read, Next goes to B, Prior returns to
          // A, and the following gmNext reads B.
          cursor.Next();
          if (cursor.EoF()) {
            // With a single row the step forward ran into the end, so the cursor returns by the
            // bookmark Fill has just made.
            TCVNKeyValues& back = FBookmarkValues1 ? *FBookmarkValues1 : RowOf(buffer)->BookmarkValues();
            cursor.SetToBookmark(back);
          } else {
            cursor.Prior();
          }
          return TCVNGetResult::grOK;
        }
        if (cursor.EoF()) return TCVNGetResult::grEOF;
        cursor.Next();
        if (cursor.EoF()) return TCVNGetResult::grEOF;
        Fill(buffer);
        return TCVNGetResult::grOK;
      case TCVNGetMode::gmPrior:
        // The mirror of gmNext: after Last the cursor reports its end while standing on the last
        // row, which is therefore the first one to deliver.
        if (cursor.EoF() && !cursor.BoF()) {
          Fill(buffer);
          cursor.Prior();
          if (cursor.BoF()) {
            TCVNKeyValues& back = FBookmarkValues1 ? *FBookmarkValues1 : RowOf(buffer)->BookmarkValues();
            cursor.SetToBookmark(back);
          } else {
            cursor.Next();
          }
          return TCVNGetResult::grOK;
        }
        if (cursor.BoF()) return TCVNGetResult::grBOF;
        cursor.Prior();
        if (cursor.BoF()) return TCVNGetResult::grBOF;
        Fill(buffer);
        return TCVNGetResult::grOK;
    }
  } catch (...) {
  }
  return TCVNGetResult::grError;
}

// Reads the active record again from the cursor, without a lock. False for an empty data set, for
// a record being inserted, which has no row in the cursor yet, and on any failure. Calculated
// values are not made anew here.
bool TCVNDataSet::GetCurrentRecord() {
  if (!FHasRecord || FActive.Flag != TCVNBookmarkFlag::bfCurrent) return false;
  try {
    UpdateCursorPos();
    FHandle->GetCurrentRow(*RowOf(FActive), false);
    return true;
  } catch (...) {
    return false;
  }
}

// Empty when there is no record or it is being inserted. CompareBookmarks accepts an empty
// bookmark; GotoBookmark and BookmarkValid do not.
TCVNBytes TCVNDataSet::GetBookmark() const {
  if (!FHasRecord || FActive.Flag != TCVNBookmarkFlag::bfCurrent) return {};
  return FActive.Bookmark;
}

// Does nothing, without an error, for a record that is not stored yet, without an active index or
// for a bookmark of the wrong size. The cursor then stays where it was.
void TCVNDataSet::InternalSetToRecord(const TRecordBuffer& buffer) {
  if (buffer.Flag != TCVNBookmarkFlag::bfCurrent || !FBookmarkValues1) return;
  if (!DecodeBookmark(buffer.Bookmark, *FBookmarkValues1)) return;
  DroppingAbort([&] { FHandle->SetToBookmark(*FBookmarkValues1); });
}

// The bookmark is checked before BeforeScroll, so a wrong one raises without any scroll event.
// Resync then shows the row where the cursor has landed.
void TCVNDataSet::GotoBookmark(const TCVNBytes& bookmark) {
  CheckBrowseMode();
  if (!FBookmarkValues1 || !DecodeBookmark(bookmark, *FBookmarkValues1))
    RaiseDatabaseError(u"Invalid bookmark");
  if (BeforeScroll) BeforeScroll(*this);
  DroppingAbort([&] { FHandle->SetToBookmark(*FBookmarkValues1); });
  CursorPosChanged();
  Resync();
  DoAfterScroll();
}

// The test really moves the cursor to the bookmark. The position is marked as changed first, so
// the next operation that needs the active record goes back to it.
bool TCVNDataSet::BookmarkValid(const TCVNBytes& bookmark) {
  if (FHandle == nullptr || bookmark.empty() || !FBookmarkValues1) return false;
  CursorPosChanged();
  if (!DecodeBookmark(bookmark, *FBookmarkValues1)) return false;
  try {
    return FHandle->SetToBookmark(*FBookmarkValues1);
  } catch (const ECVNAbortException&) {
    return false;
  } catch (...) {
    RaiseEngineError();
  }
}

// Answers exactly -1, 0 or 1. An empty bookmark sorts after a present one and two empty ones are
// equal; these cases need no open cursor. Otherwise both must decode, or the call raises.
int32_t TCVNDataSet::CompareBookmarks(const TCVNBytes& bookmark1, const TCVNBytes& bookmark2) {
  const bool missing1 = bookmark1.empty();
  const bool missing2 = bookmark2.empty();
  if (missing1 && missing2) return 0;
  if (missing1) return 1;
  if (missing2) return -1;
  if (FHandle == nullptr || !FBookmarkValues1 || !DecodeBookmark(bookmark1, *FBookmarkValues1) ||
      !DecodeBookmark(bookmark2, *FBookmarkValues2))
    RaiseDatabaseError(u"Invalid bookmark");
  int32_t result = CallEngine([&] { return FBookmarkValues1->Compare(*FBookmarkValues2); });
  // Rows with equal key values are told apart by row ID: 7 against 9 gives -1. The IDs are
  // compared rather than subtracted, which could overflow.
  if (result == 0 && FHandle->BookmarkRowID()) {
    const int32_t rowID1 = FBookmarkValues1->RowID();
    const int32_t rowID2 = FBookmarkValues2->RowID();
    result = rowID1 < rowID2 ? -1 : (rowID1 > rowID2 ? 1 : 0);
  }
  return result < 0 ? -1 : (result > 0 ? 1 : 0);
}

// ---- Navigation --------------------------------------------------------------------------------

void TCVNDataSet::CheckActive() const {
  if (!Active()) RaiseDatabaseError(u"Cannot perform this operation on a closed dataset");
}

// Many operations start with this, so a mere move can write: a modified edit or insert is posted,
// an untouched one is cancelled, and a search key being entered is kept. A failing Post raises and
// stops the caller's operation.
void TCVNDataSet::CheckBrowseMode() {
  CheckActive();
  if (FState == TCVNDataSetState::dsEdit || FState == TCVNDataSetState::dsInsert) {
    if (FModified)
      Post();
    else
      Cancel();
  } else if (FState == TCVNDataSetState::dsSetKey) {
    Post();
  }
}

void TCVNDataSet::CheckCanModify() const {
  if (!CanModify()) RaiseDatabaseError(u"Cannot modify a read-only dataset");
}

// Brings a wandering cursor back to the active record. The flag saves the move when the cursor is
// already there, so code that moves the cursor must call CursorPosChanged or later steps work on
// the wrong row.
void TCVNDataSet::UpdateCursorPos() {
  if (FCursorOnActive || !FHasRecord) return;
  InternalSetToRecord(FActive);
  FCursorOnActive = true;
}

// Resets flags only; the buffers keep their slots. With FHasRecord false, the next fetch starts
// from the cursor's position rather than from the old record.
void TCVNDataSet::ClearBuffers() noexcept {
  FHasRecord = false;
  FBOF = FEOF = true;
  FCursorOnActive = false;
}

bool TCVNDataSet::FetchNext() {
  if (FHasRecord) UpdateCursorPos();
  // Fetched aside first: a failed fetch leaves the active record as it was.
  if (GetRecord(FScratch, TCVNGetMode::gmNext) == TCVNGetResult::grOK) {
    // Exchanges the buffers whole, slots included, so the former active row becomes the spare one
    // for the next fetch.
    std::swap(FActive, FScratch);
    FHasRecord = true;
    FCursorOnActive = true;
    FBOF = FEOF = false;
    return true;
  }
  // The old record stays active, but the cursor has run past it and has to be brought back before
  // the next use.
  CursorPosChanged();
  return false;
}

bool TCVNDataSet::FetchPrior() {
  if (FHasRecord) UpdateCursorPos();
  if (GetRecord(FScratch, TCVNGetMode::gmPrior) == TCVNGetResult::grOK) {
    std::swap(FActive, FScratch);
    FHasRecord = true;
    FCursorOnActive = true;
    FBOF = FEOF = false;
    return true;
  }
  CursorPosChanged();
  return false;
}

// ClearBuffers before the move keeps FetchNext from returning to the old record. FBOF is set after
// the fetch, which clears it on success.
void TCVNDataSet::First() {
  CheckBrowseMode();
  if (BeforeScroll) BeforeScroll(*this);
  ClearBuffers();
  DroppingAbort([&] { FHandle->First(); });
  FetchNext();
  FBOF = true;
  DoAfterScroll();
}

// Works like First from the other end: the cursor reports its end while standing on the last row,
// and FetchPrior delivers that row.
void TCVNDataSet::Last() {
  CheckBrowseMode();
  if (BeforeScroll) BeforeScroll(*this);
  ClearBuffers();
  DroppingAbort([&] { FHandle->Last(); });
  FetchPrior();
  FEOF = true;
  DoAfterScroll();
}

// The end is noticed only by trying to pass it. On the last of three rows FEOF is still false; one
// more Next finds no row, sets FEOF and leaves the third record active. A call after that returns
// before any event.
void TCVNDataSet::Next() {
  CheckBrowseMode();
  if (FEOF) return;
  if (BeforeScroll) BeforeScroll(*this);
  FBOF = false;
  if (!FetchNext()) FEOF = true;
  DoAfterScroll();
}

void TCVNDataSet::Prior() {
  CheckBrowseMode();
  if (FBOF) return;
  if (BeforeScroll) BeforeScroll(*this);
  FEOF = false;
  if (!FetchPrior()) FBOF = true;
  DoAfterScroll();
}

// Makes the cursor's position the active record, the reverse of UpdateCursorPos. It raises no
// events and tells no links, which is left to the caller. If none of the three reads succeeds, the
// data set shows as empty.
void TCVNDataSet::Resync() {
  // From wherever the cursor stands: its current row, else the next, else
  // the prior one.
  TCVNGetResult result = GetRecord(FScratch, TCVNGetMode::gmCurrent);
  if (result != TCVNGetResult::grOK) result = GetRecord(FScratch, TCVNGetMode::gmNext);
  if (result != TCVNGetResult::grOK) result = GetRecord(FScratch, TCVNGetMode::gmPrior);
  if (result != TCVNGetResult::grOK) {
    ClearBuffers();
    return;
  }
  std::swap(FActive, FScratch);
  FHasRecord = true;
  FCursorOnActive = true;
  // Both are cleared even if the row happens to be the first or the last; the next Prior or Next
  // finds that out.
  FBOF = FEOF = false;
}

// The cursor is put on the active record first, so the refresh starts from there and Resync finds
// the same row or, if it is gone, a neighbour. While updates are cached, the cache is loaded
// afresh and the modified mark is cleared.
void TCVNDataSet::Refresh() {
  CheckBrowseMode();
  UpdateCursorPos();
  if (BeforeRefresh) BeforeRefresh(*this);
  if (FCachingUpdates) {
    // Reloads the cache cursor from the base cursor.
    CallEngine([&] { FCachedHandle->StartCachedUpdates(); });
    FCachedUpdatesModified = false;
    CursorPosChanged();
    UpdateCursorPos();
  } else {
    DroppingAbort([&] { FHandle->Refresh(); });
  }
  Resync();
  if (AfterRefresh) AfterRefresh(*this);
  NotifyLinks(false);
}

int32_t TCVNDataSet::RecordCount() {
  CheckActive();
  return CallEngine([&] { return FHandle->RowCount(); });
}

// A sequence field takes precedence in every state. During calculation the number is that of the
// record being calculated, not of the active one. It is -1 with no record or an unsequenced
// cursor, and 0 for a new record.
int32_t TCVNDataSet::RecNo() const {
  CheckActive();
  if (FSequenceField != nullptr) return FSequenceField->AsInteger();
  if (FState == TCVNDataSetState::dsCalcFields) return FCalcBuffer->SequenceNumber;
  if (!FHasRecord) return -1;
  return FActive.SequenceNumber;
}

// With a sequence field the data set does not move by itself: OnSetSequence must do the work, and
// Resync shows the row where the cursor then stands.
void TCVNDataSet::SetRecNo(int32_t value) {
  CheckBrowseMode();
  if (value == RecNo()) return;
  if (BeforeScroll) BeforeScroll(*this);
  if (FSequenceField != nullptr)
    DoSetSequence(value);
  else
    DroppingAbort([&] { FHandle->SetToSequenceNumber(value); });
  CursorPosChanged();
  Resync();
  DoAfterScroll();
}

// The pointer refers into FFields, so making the fields anew and closing both reset it, and the
// application has to set it again after each open.
void TCVNDataSet::SetSequenceField(std::u16string_view fieldName) {
  CheckActive();
  if (FSequenceField != nullptr && SameTextIgnoreCase(FSequenceField->FieldName(), fieldName)) return;
  TCVNField& field = FieldByName(fieldName);
  if (field.DataType() != ftInteger) RaiseDatabaseError(u"A sequence field must have an Integer field type");
  FSequenceField = &field;
  UpdateCursorPos();
  Resync();
}

void TCVNDataSet::DoSetSequence(int32_t value) {
  if (OnSetSequence) OnSetSequence(*this, value);
}

// ---- Editing -----------------------------------------------------------------------------------

TCVNDataSet::TRecordBuffer* TCVNDataSet::GetActiveRecordBuffer() {
  // Maps the state to the buffer that field access works on. This is why switching FState alone is
  // enough to read an old value, fill a search key or evaluate a filter row. While browsing, an
  // empty data set has no buffer.
  switch (FState) {
    case TCVNDataSetState::dsBrowse:
    case TCVNDataSetState::dsBlockRead:
      return FHasRecord ? &FActive : nullptr;
    case TCVNDataSetState::dsEdit:
    case TCVNDataSetState::dsInsert:
    case TCVNDataSetState::dsNewValue:
      return &FActive;
    case TCVNDataSetState::dsCalcFields:
      return FCalcBuffer;
    case TCVNDataSetState::dsSetKey:
      return &FKeyRecord;
    case TCVNDataSetState::dsFilter:
      return &FFilterRecord;
    case TCVNDataSetState::dsOldValue:
      return &FOldRecord;
    default:
      return nullptr;
  }
}

// Reading is allowed in any state. Writing needs one of the listed states; SetFieldValue accepts
// the same ones.
std::unique_ptr<TCVNBlobStream> TCVNDataSet::CreateBlobStream(TCVNField& field, TCVNBlobStreamMode mode) {
  if (mode != TCVNBlobStreamMode::bmRead) {
    switch (FState) {
      case TCVNDataSetState::dsEdit:
      case TCVNDataSetState::dsInsert:
      case TCVNDataSetState::dsSetKey:
      case TCVNDataSetState::dsCalcFields:
      case TCVNDataSetState::dsFilter:
      case TCVNDataSetState::dsNewValue:
      case TCVNDataSetState::dsInternalCalc:
        break;
      default:
        RaiseDatabaseError(std::u16string(kNotInEditMode));
    }
  }
  return std::make_unique<TCVNBlobStream>(field, mode);
}

void TCVNDataSet::FieldChanged(TCVNField& field) {
  if (FState != TCVNDataSetState::dsEdit && FState != TCVNDataSetState::dsInsert) return;
  FModified = true;
  // A change to a calculated field must not start a calculation, because that begins by setting
  // the calculated values to null and would wipe the value just set.
  if (!field.Calculated()) RecalculateFields();
}

// Reads a field as another state would see it; dsOldValue, for instance, takes it from FOldRecord.
// The real state is put back on failure too, since otherwise later writes would go to the wrong
// buffer. Null when closed.
TCVNVariant TCVNDataSet::GetStateFieldValue(TCVNDataSetState state, const TCVNField& field) {
  if (!Active()) return TCVNVariant::Null();
  const TCVNDataSetState saved = FState;
  FState = state;
  try {
    TCVNVariant value = field.AsVariant();
    FState = saved;
    return value;
  } catch (...) {
    FState = saved;
    throw;
  }
}

void TCVNDataSet::SetFieldValue(TCVNField& field, const TCVNVariant& newValue,
                                const std::function<void(TCVNValue& value)>& store) {
  // Stores a value through the given function into the buffer the state selects. Calculated fields
  // live in the buffer's own values; data fields go to its cursor row, after the read-only test
  // and validation.
  switch (FState) {
    case TCVNDataSetState::dsEdit:
    case TCVNDataSetState::dsInsert:
    case TCVNDataSetState::dsSetKey:
    case TCVNDataSetState::dsCalcFields:
    case TCVNDataSetState::dsFilter:
    case TCVNDataSetState::dsNewValue:
    case TCVNDataSetState::dsInternalCalc:
      break;
    default:
      RaiseDatabaseError(std::u16string(kNotInEditMode));
  }
  TRecordBuffer* buffer = GetActiveRecordBuffer();
  if (field.Calculated()) {
    // The buffer keeps the value; the record is not modified by it.
    TCVNValue* value = field.Value();
    if (value == nullptr) RaiseDatabaseError(std::u16string(kNotInEditMode));
    CallEngine([&] { store(*value); });
    return;
  }
  // The handler of the calculated fields sets only them.
  if (FState == TCVNDataSetState::dsCalcFields) RaiseDatabaseError(std::u16string(kNotInEditMode));
  TCVNCursorRow* row = buffer != nullptr ? RowOf(*buffer) : nullptr;
  if (row == nullptr) RaiseDatabaseError(std::u16string(kNotInEditMode));
  if (!field.InternalCalc()) {
    // Search keys and filter rows are not records to be written, so read-only fields may be filled
    // there.
    if (field.ReadOnly() && FState != TCVNDataSetState::dsSetKey && FState != TCVNDataSetState::dsFilter)
      RaiseDatabaseError(u"Field '" + field.DisplayName() + u"' cannot be modified");
    // Runs before the store, so an exception from the handler leaves the row unchanged.
    if (field.OnValidate()) field.OnValidate()(field, newValue);
  }
  // An assignment to a computed column is ignored without an error, except in a search key, where
  // the value is something to look for.
  if (field.InternalCalc() && FState != TCVNDataSetState::dsSetKey) return;
  CallEngine([&] { store(*row->Values().Items(field.ValuePosition())); });
  FModified = true;
  if (FState == TCVNDataSetState::dsEdit || FState == TCVNDataSetState::dsInsert) RecalculateFields();
}

void TCVNDataSet::CheckOperation(const std::function<void()>& operation,
                                 const TCVNDataSetErrorEvent& errorEvent) {
  // Repeats the operation until it succeeds or the handler gives up. Without a handler the action
  // stays daFail and the error passes on; daAbort ends quietly with ECVNSilentAbort, and any other
  // answer tries again. The operation must therefore bear being run more than once.
  for (;;) {
    try {
      operation();
      return;
    } catch (const ECVNDatabaseError& error) {
      TCVNDataAction action = TCVNDataAction::daFail;
      if (errorEvent) errorEvent(*this, error, action);
      if (action == TCVNDataAction::daFail) throw;
      if (action == TCVNDataAction::daAbort) throw ECVNSilentAbort();
    }
  }
}

// On an empty data set this becomes an insert; during an edit or insert it does nothing. The
// cursor must stand on the active record before the locked read, because that read takes the
// cursor's current row.
void TCVNDataSet::Edit() {
  if (FState == TCVNDataSetState::dsEdit || FState == TCVNDataSetState::dsInsert) return;
  if (!FHasRecord) {
    Insert();
    return;
  }
  CheckBrowseMode();
  CheckCanModify();
  if (BeforeEdit) BeforeEdit(*this);
  UpdateCursorPos();
  CheckOperation(
      [&] {
        CallEngine([&] {
          // Read again under the row's edit lock.
          FHandle->GetCurrentRow(*RowOf(FActive), true);
        });
        // The row just read may differ from the one shown, so calculated values are made anew
        // before the whole record is kept as the old one.
        CalculateFields(FActive);
        CopyBuffer(FActive, FOldRecord);
      },
      OnEditError);
  // Set only once the row was read under its lock, so a refused lock leaves the data set browsing.
  FState = TCVNDataSetState::dsEdit;
  FModified = false;
  if (AfterEdit) AfterEdit(*this);
}

// Builds the new record in FActive while the current one waits in FSavedActive, where Cancel and a
// failed start find it. The record reaches the cursor only with Post.
void TCVNDataSet::Insert() {
  CheckBrowseMode();
  CheckCanModify();
  if (BeforeInsert) BeforeInsert(*this);
  if (BeforeScroll) BeforeScroll(*this);
  // The new record gets a buffer of its own; the current one waits for a cancel.
  std::swap(FActive, FSavedActive);
  FSavedHasRecord = FHasRecord;
  const bool savedOnActive = FCursorOnActive;
  FCursorOnActive = false;
  try {
    // A new record takes the cursor's defaults.
    CallEngine([&] { FHandle->InitializeRow(*RowOf(FActive)); });
    for (auto& value : FActive.CalcValues) value->SetNull(true);
    FActive.SequenceNumber = 0;
    // Any flag other than bfCurrent keeps bookmark moves and GetBookmark away from a record that
    // has no row in the cursor.
    FActive.Flag = TCVNBookmarkFlag::bfInserted;
    FActive.Bookmark.clear();
    FState = TCVNDataSetState::dsInsert;
    FHasRecord = true;
    // The new-record step.
    if (FCopyOnAppend) {
      // Cloning takes the cursor's current row, so the cursor must first stand on the record that
      // was shown.
      if (FSavedHasRecord) InternalSetToRecord(FSavedActive);
      CallEngine([&] { FHandle->CloneCurrentRow(*RowOf(FActive)); });
      CopyBuffer(FActive, FOldRecord);
    } else {
      RowOf(FOldRecord)->Initialize();
    }
    if (OnNewRecord) OnNewRecord(*this);
  } catch (...) {
    FState = TCVNDataSetState::dsBrowse;
    std::swap(FActive, FSavedActive);
    FHasRecord = FSavedHasRecord;
    // With FCopyOnAppend the cursor may have been moved for the clone, so its old position can no
    // longer be relied on.
    FCursorOnActive = savedOnActive && !FCopyOnAppend;
    throw;
  }
  // Cleared after OnNewRecord, so defaults set there do not count as input: a new record nobody
  // touched is cancelled, not posted, by the next CheckBrowseMode.
  FModified = false;
  if (AfterInsert) AfterInsert(*this);
  DoAfterScroll();
}

// The flag is set after Insert and its events have finished, so handlers still see bfInserted.
// Post does not look at it: both kinds are written by the cursor's Insert.
void TCVNDataSet::Append() {
  Insert();
  // The new record belongs after the last one.
  FActive.Flag = TCVNBookmarkFlag::bfEOF;
}

void TCVNDataSet::EndEdit() {
  const bool inserting = FState == TCVNDataSetState::dsInsert;
  FState = TCVNDataSetState::dsBrowse;
  FModified = false;
  if (inserting) {
    // The record before the insert is not shown again: the cursor stands on
    // the posted row now.
    FSavedHasRecord = false;
  }
}

// Does nothing outside the edit states. BeforePost runs before anything is written and can stop
// the post by raising.
void TCVNDataSet::Post() {
  CheckActive();
  if (FState == TCVNDataSetState::dsSetKey) {
    // The key stays for GotoKey and EditKey.
    FState = TCVNDataSetState::dsBrowse;
    return;
  }
  if (FState != TCVNDataSetState::dsEdit && FState != TCVNDataSetState::dsInsert) return;
  if (BeforePost) BeforePost(*this);
  // If the write fails for good, the exception leaves before EndEdit: the state and the input
  // stay, and the user can correct the record and post again.
  CheckOperation(
      [&] {
        CallEngine([&] {
          TCVNCursorRow& row = *RowOf(FActive);
          if (FState == TCVNDataSetState::dsEdit)
            FHandle->Update(row);
          else
            FHandle->Insert(row);
        });
        if (FCachingUpdates) FCachedUpdatesModified = true;
      },
      OnPostError);
  // The state returns to browsing first, then the record is read from the cursor again. If a
  // filter no longer accepts the posted row, Resync takes a neighbour instead.
  EndEdit();
  CursorPosChanged();
  Resync();
  if (AfterPost) AfterPost(*this);
  NotifyLinks(false);
}

// Undoes what the state holds: a search key goes back to its saved copy, an edit is given up in
// the cursor, and an insert swaps the former record back in. Other states are left alone.
void TCVNDataSet::Cancel() {
  if (FState == TCVNDataSetState::dsSetKey) {
    CopyBuffer(FSavedKeyRecord, FKeyRecord);
    FState = TCVNDataSetState::dsBrowse;
    return;
  }
  if (FState != TCVNDataSetState::dsEdit && FState != TCVNDataSetState::dsInsert) return;
  const bool inserting = FState == TCVNDataSetState::dsInsert;
  if (BeforeCancel) BeforeCancel(*this);
  if (inserting && BeforeScroll) BeforeScroll(*this);
  if (!inserting) {
    // The cursor may have wandered during the edit, and its Cancel is meant for the edited row.
    UpdateCursorPos();
    DroppingAbort([&] { FHandle->Cancel(*RowOf(FActive)); });
  }
  FState = TCVNDataSetState::dsBrowse;
  FModified = false;
  if (inserting) {
    std::swap(FActive, FSavedActive);
    FHasRecord = FSavedHasRecord;
    FSavedHasRecord = false;
    CursorPosChanged();
  }
  // Reading the row again replaces the edited values still lying in FActive with the stored ones.
  if (FHasRecord) {
    UpdateCursorPos();
    Resync();
  }
  if (AfterCancel) AfterCancel(*this);
  if (inserting) DoAfterScroll();
}

// Deleting a record that is being inserted just cancels it. An edit with changes is posted by
// CheckBrowseMode before the row is deleted, so a failing post also stops the delete.
void TCVNDataSet::Delete() {
  CheckActive();
  if (FState == TCVNDataSetState::dsInsert) {
    Cancel();
    return;
  }
  if (!FHasRecord) RaiseDatabaseError(u"Cannot perform this operation on an empty dataset");
  CheckBrowseMode();
  CheckCanModify();
  // Kept before the row goes, so that old values can still be read afterwards through dsOldValue.
  CopyBuffer(FActive, FOldRecord);
  if (BeforeDelete) BeforeDelete(*this);
  if (BeforeScroll) BeforeScroll(*this);
  UpdateCursorPos();
  CheckOperation(
      [&] {
        CallEngine([&] { FHandle->Delete(*RowOf(FActive)); });
        if (FCachingUpdates) FCachedUpdatesModified = true;
      },
      OnDeleteError);
  // The row is gone, so there is nothing to return to: the data set shows what the cursor now
  // stands on, else the next or the prior row, or becomes empty.
  CursorPosChanged();
  Resync();
  if (AfterDelete) AfterDelete(*this);
  DoAfterScroll();
}

void TCVNDataSet::FlushBuffers() {
  CheckActive();
  DroppingAbort([&] { FHandle->Flush(); });
}

// ---- Searching by key --------------------------------------------------------------------------

void TCVNDataSet::SetKey() {
  // Starts with a blank key and keeps the former one for Cancel. EditKey does the same without the
  // blanking, so the last key can be refined.
  CheckBrowseMode();
  CopyBuffer(FKeyRecord, FSavedKeyRecord);
  RowOf(FKeyRecord)->Initialize();
  for (auto& value : FKeyRecord.CalcValues) value->SetNull(true);
  FState = TCVNDataSetState::dsSetKey;
}

void TCVNDataSet::EditKey() {
  CheckBrowseMode();
  CopyBuffer(FKeyRecord, FSavedKeyRecord);
  FState = TCVNDataSetState::dsSetKey;
}

// CheckBrowseMode ends the key entry and keeps the key, so this can follow SetKey and the field
// assignments directly.
bool TCVNDataSet::GotoKey() {
  CheckBrowseMode();
  if (BeforeScroll) BeforeScroll(*this);
  CursorPosChanged();
  TCVNCursorRow& key = *RowOf(FKeyRecord);
  bool found = false;
  try {
    FHandle->PopulateKey(key, -1);
    found = FHandle->Find(key.KeyValues(), false, false);
  } catch (const ECVNAbortException&) {
    found = false;
  } catch (...) {
    RaiseEngineError();
  }
  // The shown record stays as it was; the cursor is already marked as moved and returns to it on
  // the next use.
  if (!found) return false;
  Resync();
  if (AfterScroll) AfterScroll(*this);
  return true;
}

// ---- Calculated and lookup fields --------------------------------------------------------------

TCVNField& TCVNDataSet::AddCalculatedField(std::u16string_view fieldName, TCVNFieldType dataType,
                                           int32_t size) {
  return AddCalcField(fieldName, dataType, size, TCVNFieldKind::fkCalculated);
}

TCVNField& TCVNDataSet::AddLookupField(std::u16string_view fieldName, TCVNFieldType dataType, int32_t size,
                                       std::u16string_view keyFields, TCVNDataSet& lookupDataSet,
                                       std::u16string_view lookupKeyFields,
                                       std::u16string_view lookupResultField) {
  // A record's lookup would move this data set's own cursor while it fetches.
  if (&lookupDataSet == this) RaiseDatabaseError(u"Circular datalinks are not allowed");
  TCVNField& field = AddCalcField(fieldName, dataType, size, TCVNFieldKind::fkLookup);
  field.SetLookup(std::u16string(keyFields), lookupDataSet, std::u16string(lookupKeyFields),
                  std::u16string(lookupResultField));
  return field;
}

TCVNField& TCVNDataSet::AddCalcField(std::u16string_view fieldName, TCVNFieldType dataType, int32_t size,
                                     TCVNFieldKind kind) {
  // Refused while open because the buffers already have one value per calculated field and would
  // lack this one. The count serves as the new field's index. Only calculated fields exist while
  // closed, so a clash with a column name shows at the next open, in CreateFields.
  if (Active()) RaiseDatabaseError(u"Cannot perform this operation on an open dataset");
  if (FindField(fieldName) != nullptr)
    RaiseDatabaseError(u"Duplicate field name '" + std::u16string(fieldName) + u"'");
  if (DataTypeFromFieldType(dataType) == CVN_TYPE_NONE)
    RaiseDatabaseError(u"Field '" + std::u16string(fieldName) + u"' is of an unknown type");
  FFields.push_back(
      std::make_unique<TCVNField>(*this, std::u16string(fieldName), dataType, size, kind, FCalcFieldCount));
  ++FCalcFieldCount;
  return *FFields.back();
}

// Fills the calculated values of any buffer, not just the active one, by pointing FCalcBuffer at
// it. The former state and buffer are restored on every way out, which also lets one calculation
// run inside another.
void TCVNDataSet::CalculateFields(TRecordBuffer& buffer) {
  if (FCalcFieldCount == 0) return;
  const TCVNDataSetState state = FState;
  TRecordBuffer* const calcBuffer = FCalcBuffer;
  FState = TCVNDataSetState::dsCalcFields;
  FCalcBuffer = &buffer;
  const TCVNFinally restore([&] {
    FState = state;
    FCalcBuffer = calcBuffer;
  });
  // Values start as null so that none is left over from the record the buffer held before. Lookups
  // come before OnCalcFields, so the handler can use their results.
  for (auto& value : buffer.CalcValues) value->SetNull(true);
  for (const auto& field : FFields)
    if (field->FieldKind() == TCVNFieldKind::fkLookup) CalcLookupValue(*field);
  if (OnCalcFields) OnCalcFields(*this);
}

// Runs in dsCalcFields, so the key values come from the record being calculated. The field stays
// null when the lookup data set is closed or nothing matches. The search calls CheckBrowseMode on
// that other data set, which posts or cancels an edit in progress there.
void TCVNDataSet::CalcLookupValue(TCVNField& field) {
  TCVNDataSet* lookup = field.LookupDataSet();
  if (lookup == nullptr || !lookup->Active()) return;
  std::vector<TCVNVariant> keys;
  for (const std::u16string& name : SplitNames(field.KeyFields()))
    keys.push_back(FieldByName(name).AsVariant());
  const std::vector<TCVNVariant> found =
      lookup->Lookup(field.LookupKeyFields(), keys, field.LookupResultField());
  if (found.empty() || found[0].IsNull() || found[0].IsEmpty()) return;
  CallEngine([&] { field.Value()->SetAsVariant(found[0]); });
}

// The flag stops a calculation from starting another one when its handler changes fields.
void TCVNDataSet::RecalculateFields() {
  if (FCalcFieldCount == 0 || !FAutoCalcFields || FInternalCalcFieldsChanging) return;
  FInternalCalcFieldsChanging = true;
  const TCVNFinally done([&] { FInternalCalcFieldsChanging = false; });
  CalculateFields(FActive);
}

// ---- Filters -----------------------------------------------------------------------------------

void TCVNDataSet::InstallFilterHook() {
  // Needs FFilterRecord to be allocated, since the cursor puts each row to be judged into it and
  // dsFilter makes field reads use it. The hook refers to this object and to that row, so it must
  // be removed before either goes. A row is accepted unless the handler says otherwise.
  FHandle->SetOnFilterRow([this](bool& accept) {
    const TCVNDataSetState state = FState;
    FState = TCVNDataSetState::dsFilter;
    accept = true;
    try {
      if (FOnFilterRecord) FOnFilterRecord(*this, accept);
    } catch (...) {
      // The handler's failure goes to the application's handler; Accept
      // stays as the handler left it.
      if (HandleException) Quietly([&] { HandleException(std::current_exception()); });
    }
    FState = state;
  });
  FHandle->SetFilterRow(RowOf(FFilterRecord));
}

void TCVNDataSet::ReplaceExprFilter(int32_t newHandle) {
  // Drops the former expression filter and keeps the new handle, activating it only while some
  // filtering is on. The position is marked as changed because a filter can move the cursor off
  // its row.
  const auto replace = [&] {
    const int32_t oldHandle = FExprFilterHandle;
    if (FFiltered || FInternalFiltered) {
      CursorPosChanged();
      if (oldHandle != 0) FHandle->DropFilter(oldHandle);
      FExprFilterHandle = newHandle;
      if (newHandle != 0) FHandle->ActivateFilter(newHandle);
    } else {
      if (oldHandle != 0) FHandle->DropFilter(oldHandle);
      FExprFilterHandle = newHandle;
    }
  };
  // Removing a filter is not allowed to fail: errors are dropped and the handle is forgotten in
  // any case.
  if (newHandle == 0) {
    try {
      replace();
    } catch (...) {
    }
    FExprFilterHandle = 0;
  } else {
    CallEngine(replace);
  }
}

// The expression is compiled afresh on each activation, and ReplaceExprFilter drops the handle a
// former one left. An aborted compilation leaves no expression filter. The handler's hook is added
// beside the expression.
void TCVNDataSet::ActivateFilters() {
  FFilterExecutionTime = 0;
  int32_t handle = 0;
  if (!FFilterText.empty()) {
    try {
      handle = FHandle->CreateFilter(FFilterText, FFilterOptions.CaseInsensitive,
                                     FFilterOptions.NoPartialCompare, true);
    } catch (const ECVNAbortException&) {
      handle = 0;
    } catch (...) {
      RaiseEngineError();
    }
  }
  ReplaceExprFilter(handle);
  FFilterExecutionTime += FHandle->FilterExecutionTime();
  if (FOnFilterRecord) InstallFilterHook();
}

// The expression filter is only switched off; its handle stays until the next activation replaces
// it or the close drops it.
void TCVNDataSet::DeactivateFilters() {
  FHandle->SetOnFilterRow(nullptr);
  FHandle->SetFilterRow(nullptr);
  if (FExprFilterHandle != 0) CallEngine([&] { FHandle->DeactivateFilter(FExprFilterHandle); });
}

// While closed the wish is only noted, and InternalOpen acts on it. While open the data set goes
// to the first row even when the value does not change.
void TCVNDataSet::SetFiltered(bool value) {
  if (!Active()) {
    FFiltered = value;
    return;
  }
  CheckBrowseMode();
  if (value != FFiltered) {
    FFiltered = value;
    if (value)
      ActivateFilters();
    else
      DeactivateFilters();
  }
  First();
}

void TCVNDataSet::SetFilter(std::u16string_view text) { SetFilterData(text, FFilterOptions); }

void TCVNDataSet::SetFilterOptions(const TCVNFilterOptions& options) { SetFilterData(FFilterText, options); }

void TCVNDataSet::SetFilterData(std::u16string_view text, const TCVNFilterOptions& options) {
  // With filtering on in an open data set the new expression is compiled before anything is
  // replaced, so an error in it leaves the old filter, text and options in force. Otherwise the
  // text is only stored, and an error in it shows when the filter is activated.
  const bool live = Active() && FFiltered;
  if (live) {
    CheckBrowseMode();
    if (text != FFilterText || !(options == FFilterOptions)) {
      int32_t handle = 0;
      if (!text.empty())
        handle = CallEngine([&] {
          return FHandle->CreateFilter(text, options.CaseInsensitive, options.NoPartialCompare, true);
        });
      FFilterExecutionTime = 0;
      ReplaceExprFilter(handle);
      FFilterExecutionTime = FHandle->FilterExecutionTime();
    }
  }
  FFilterText = std::u16string(text);
  FFilterOptions = options;
  if (live) First();
}

void TCVNDataSet::SetOnFilterRecord(TCVNFilterRecordEvent handler) {
  // The hook is touched only while filtering is on in an open data set; otherwise ActivateFilters
  // installs it later. First then fetches anew under the changed rule.
  if (!Active() || !FFiltered) {
    FOnFilterRecord = std::move(handler);
    return;
  }
  CheckBrowseMode();
  FOnFilterRecord = std::move(handler);
  if (FOnFilterRecord) {
    InstallFilterHook();
  } else {
    FHandle->SetOnFilterRow(nullptr);
    FHandle->SetFilterRow(nullptr);
  }
  First();
}

// Switches the filters on for a search without touching Filtered or the shown record. The caller
// looks after the cursor's position.
void TCVNDataSet::SetInternalFiltered(bool value) {
  if (!Active()) return;
  CheckBrowseMode();
  if (value == FInternalFiltered) return;
  FInternalFiltered = value;
  if (value)
    ActivateFilters();
  else
    DeactivateFilters();
}

// Moves to the first, last, next or prior row that the filter accepts. The cursor is placed on the
// active record beforehand, because Next and Prior search from there.
bool TCVNDataSet::FindRecord(bool restart, bool goForward) {
  CheckBrowseMode();
  if (BeforeScroll) BeforeScroll(*this);
  FFound = false;
  CursorPosChanged();
  UpdateCursorPos();
  // The filter applies to the search although the data set shows every row.
  const bool internal = !FFiltered;
  if (internal) SetInternalFiltered(true);
  bool found = false;
  try {
    TCVNCursor& cursor = *FHandle;
    if (goForward) {
      if (restart)
        cursor.First();
      else
        cursor.Next();
      found = !cursor.EoF();
    } else {
      if (restart)
        cursor.Last();
      else
        cursor.Prior();
      found = !cursor.BoF();
    }
  } catch (const ECVNAbortException&) {
    found = false;
  } catch (...) {
    // Takes the temporary filter off quietly, so that the search's own failure is the one
    // reported.
    if (internal) Quietly([&] { SetInternalFiltered(false); });
    CursorPosChanged();
    RaiseEngineError();
  }
  // Removed before Resync: the row found is then shown among all rows. When nothing was found, the
  // active record stays and the cursor returns to it later.
  if (internal) SetInternalFiltered(false);
  CursorPosChanged();
  if (found) {
    Resync();
    FFound = true;
    DoAfterScroll();
  }
  return found;
}

bool TCVNDataSet::LocateRecord(std::u16string_view keyFields, const std::vector<TCVNVariant>& keyValues,
                               const TCVNLocateOptions& options) {
  // Moves the cursor to a matching row and leaves the active record alone; Locate then adopts the
  // row, while Lookup only reads it. The trimmed copy serves just to refuse a blank list.
  CheckBrowseMode();
  CursorPosChanged();
  std::u16string_view trimmed = keyFields;
  const auto blank = [](char16_t c) { return c == u' ' || c == u'\t' || c == u'\r' || c == u'\n'; };
  while (!trimmed.empty() && blank(trimmed.front())) trimmed.remove_prefix(1);
  while (!trimmed.empty() && blank(trimmed.back())) trimmed.remove_suffix(1);
  if (trimmed.empty()) RaiseDatabaseError(u"No fields specified for locate");
  std::unique_ptr<TCVNMappedCursorColumns> columns =
      CallEngine([&] { return FHandle->GetColumnsForNames(keyFields); });
  TCVNContainedCursorColumnValues values(*columns);
  // Surplus values are ignored, and so are column names beyond the values given when the prefix
  // length is chosen.
  const int32_t count = std::min<int32_t>(int32_t(keyValues.size()), columns->Count());
  int32_t partialLength = 0;
  CallEngine([&] {
    for (int32_t i = 0; i < count; ++i) {
      const TCVNVariant& key = keyValues[size_t(i)];
      if (key.IsNull() || key.IsEmpty())
        values[i].SetNull(true);
      else
        values[i].SetAsVariant(key);
    }
    // A prefix search only on text: the last key's length in characters.
    if (options.PartialKey && count > 0) {
      const TCVNColumn& last = *columns->GetCursorColumn(count - 1).SourceColumn();
      const bool text = last.DataType() == CVN_TYPE_CHAR ||
                        (last.DataType() == CVN_TYPE_BLOB && last.SubType() == CVN_SUBTYPE_CLOB);
      // Only the last key given can be a prefix: "Smi" gives a length of 3. For other types or a
      // null key the length stays 0.
      if (text && !values[count - 1].Null()) partialLength = int32_t(values[count - 1].AsString().size());
    }
  });
  try {
    return FHandle->Locate(*columns, values, partialLength, options.CaseInsensitive);
  } catch (const ECVNAbortException&) {
    return false;
  } catch (...) {
    RaiseEngineError();
  }
}

bool TCVNDataSet::Locate(std::u16string_view keyFields, const std::vector<TCVNVariant>& keyValues,
                         const TCVNLocateOptions& options) {
  // BeforeScroll runs before the search, so it is called even when nothing is found; the other
  // scroll notices follow only on success.
  CheckBrowseMode();
  if (BeforeScroll) BeforeScroll(*this);
  if (!LocateRecord(keyFields, keyValues, options)) return false;
  Resync();
  DoAfterScroll();
  return true;
}

std::vector<TCVNVariant> TCVNDataSet::Lookup(std::u16string_view keyFields,
                                             const std::vector<TCVNVariant>& keyValues,
                                             std::u16string_view resultFields) {
  // Answers one value for each result field, but a single null when no row matches: "City;Zip"
  // gives two values or one. Callers must test the size before they read the second.
  if (!LocateRecord(keyFields, keyValues, TCVNLocateOptions())) return {TCVNVariant::Null()};
  // The row found is read into the spare buffer, with its calculated
  // fields; the active record stays.
  CallEngine([&] { FHandle->GetCurrentRow(*RowOf(FScratch), false); });
  FScratch.SequenceNumber = IsSequenced() ? RowOf(FScratch)->Number() : -1;
  CalculateFields(FScratch);
  const TCVNDataSetState state = FState;
  TRecordBuffer* const calcBuffer = FCalcBuffer;
  // CalculateFields has put the former state back, so it is set again here to make field reads
  // take the spare buffer instead of the active record.
  FState = TCVNDataSetState::dsCalcFields;
  FCalcBuffer = &FScratch;
  std::vector<TCVNVariant> answer;
  try {
    for (const std::u16string& name : SplitNames(resultFields))
      answer.push_back(FieldByName(name).AsVariant());
  } catch (...) {
    FState = state;
    FCalcBuffer = calcBuffer;
    throw;
  }
  FState = state;
  FCalcBuffer = calcBuffer;
  return answer;
}

// ---- Record locks ------------------------------------------------------------------------------

void TCVNDataSet::LockCurrentRecord() {
  CheckBrowseMode();
  if (!FHasRecord) return;
  // The lock applies to the cursor's current row, so the cursor must stand on the active record.
  // The calculated values are then made anew from the row handed to the lock.
  UpdateCursorPos();
  CallEngine([&] { FHandle->LockRow(*RowOf(FActive), -1, -1); });
  CalculateFields(FActive);
}

void TCVNDataSet::UnlockCurrentRecord() {
  CheckBrowseMode();
  if (!FHasRecord) return;
  UpdateCursorPos();
  DroppingAbort([&] { FHandle->UnlockRow(*RowOf(FActive)); });
}

void TCVNDataSet::UnlockAllRecords() {
  CheckBrowseMode();
  DroppingAbort([&] { FHandle->UnlockAllRows(); });
}

bool TCVNDataSet::RecordIsLocked() {
  CheckActive();
  UpdateCursorPos();
  return CallEngine([&] { return FHandle->RowLocked(); });
}

// ---- Streams, import and export ----------------------------------------------------------------

void TCVNDataSet::SaveToStream(std::iostream& destStream) {
  CheckActive();
  {
    TCVNStreamWrapper wrapper(destStream);
    CallEngine([&] { FHandle->SaveToStream(wrapper, false); });
  }
  // Writing the rows out has moved the cursor. The data did not change, so it simply returns to
  // the active record without a new read.
  CursorPosChanged();
  UpdateCursorPos();
}

void TCVNDataSet::LoadFromStream(std::iostream& sourceStream) {
  CheckActive();
  {
    TCVNStreamWrapper wrapper(sourceStream);
    // The stream is read from its start, wherever the caller left it.
    wrapper.SetPosition(0);
    CallEngine([&] { FHandle->LoadFromStream(wrapper, 0); });
  }
  ReturnAfterLoad();
}

void TCVNDataSet::ReturnAfterLoad() {
  // A local cursor stands on the last row it took in, a remote one where the
  // client stood: the data set puts it back on its record itself, or before
  // the first row when it showed none (the rows came in after that).
  CursorPosChanged();
  if (FHasRecord)
    UpdateCursorPos();
  else
    DroppingAbort([&] { FHandle->First(); });
  Resync();
}

namespace {

TCVNTransferOptions TransferOptions(const TCVNDataSetTransfer& options) {
  TCVNTransferOptions result;
  result.Format = int32_t(options.Format);
  // The engine's encodings: -1 automatic, 0 ANSI, 1 Unicode.
  switch (options.Encoding) {
    case TCVNFileEncoding::feAnsi:
      result.Encoding = 0;
      break;
    case TCVNFileEncoding::feUnicode:
      result.Encoding = 1;
      break;
    default:
      // Any other encoding value is left to automatic detection.
      result.Encoding = -1;
      break;
  }
  result.DelimiterChar = options.DelimiterChar;
  result.QuoteChar = options.QuoteChar;
  result.DateFormatStr = options.DateFormatStr;
  result.TimeFormatStr = options.TimeFormatStr;
  result.AMStr = options.AMStr;
  result.PMStr = options.PMStr;
  result.DecimalChar = options.DecimalChar;
  result.TrueStr = options.TrueStr;
  result.FalseStr = options.FalseStr;
  result.Headers = options.Headers;
  result.MaxRows = options.MaxRows;
  return result;
}

}  // namespace

void TCVNDataSet::Import(std::u16string_view importFile, std::u16string_view storeName,
                         const std::vector<std::u16string>& columnsToImport,
                         const TCVNDataSetTransfer& options) {
  CheckActive();
  const TCVNTransferOptions transfer = TransferOptions(options);
  CallEngine([&] {
    // The cursor's kind decides who does the work: a remote cursor passes file and store names on,
    // while a local one needs an opener for the store. While updates are cached, FHandle is the
    // cache cursor, so that is the one tested.
    if (auto* remote = dynamic_cast<TCVNRemoteCursor*>(FHandle)) {
      remote->Import(importFile, storeName, columnsToImport, transfer);
    } else if (auto* local = dynamic_cast<TCVNLocalCursor*>(FHandle);
               local != nullptr && FTransferStoreOpener) {
      // The file stays inside its store.
      CheckStoreFileName(storeName, importFile);
      ImportFile(*local, FTransferStoreOpener(storeName), importFile, columnsToImport, transfer);
    } else {
      RaiseDatabaseError(u"Import and export need a store for this cursor");
    }
  });
  ReturnAfterLoad();
}

void TCVNDataSet::Export(std::u16string_view exportFile, std::u16string_view storeName,
                         const std::vector<std::u16string>& columnsToExport,
                         const TCVNDataSetTransfer& options) {
  CheckActive();
  const TCVNTransferOptions transfer = TransferOptions(options);
  CallEngine([&] {
    if (auto* remote = dynamic_cast<TCVNRemoteCursor*>(FHandle)) {
      remote->Export(exportFile, storeName, columnsToExport, transfer);
    } else if (auto* local = dynamic_cast<TCVNLocalCursor*>(FHandle);
               local != nullptr && FTransferStoreOpener) {
      CheckStoreFileName(storeName, exportFile);
      ExportFile(*local, FTransferStoreOpener(storeName), exportFile, columnsToExport, transfer);
    } else {
      RaiseDatabaseError(u"Import and export need a store for this cursor");
    }
  });
  // An export changes no rows, so the cursor goes back to its record without a Resync, unlike
  // after an import.
  CursorPosChanged();
  UpdateCursorPos();
}

// ---- Cached updates ----------------------------------------------------------------------------

void TCVNDataSet::BeginCachedUpdates() {
  CheckActive();
  if (FCachingUpdates) return;
  // From here the base cursor waits in FCachedHandle while FHandle is the cache cursor, through
  // which all reads and edits go. Calling this while already caching does nothing.
  FCachedHandle = FHandle;
  try {
    FHandle = FCachedHandle->StartCachedUpdates();
    if (FHandle == nullptr) throw ECVNException(CVN_ERROR_CURSOR, u"No cursor for cached updates");
    FCachingUpdates = true;
    FCachedUpdatesModified = false;
    // The filters are set aside before the buffers are rebuilt, so the cache cursor starts
    // unfiltered and the base cursor keeps its own expression filter.
    SaveFilters();
    ResetBuffers(FCachedHandle);
    First();
  } catch (...) {
    // Puts the base cursor back. If the switch had already been made, the buffers belong to the
    // cache cursor and must be rebuilt, and the saved filters restored; a failure before that
    // point needs neither.
    TCVNCursor* cache = FHandle;
    FHandle = FCachedHandle;
    FCachedHandle = nullptr;
    if (FCachingUpdates) {
      FCachingUpdates = false;
      if (cache != nullptr && cache != FHandle && Active()) Quietly([&] { ResetBuffers(cache); });
      Quietly([&] { RestoreFilters(); });
    }
    throw;
  }
}

void TCVNDataSet::ApplyCachedUpdates(TCVNApplyCachedUpdatesOptions options) {
  if (!FCachingUpdates) return;
  // An edit in progress is posted into the cache first, so that it is among the changes applied.
  CheckBrowseMode();
  // If this raises, caching stays on with its changes, and the application can apply again or
  // cancel.
  FCachedHandle->ApplyCachedUpdates(options);
  EndCaching();
}

void TCVNDataSet::CancelCachedUpdates() {
  if (!FCachingUpdates) return;
  try {
    FCachedHandle->CancelCachedUpdates();
  } catch (...) {
    // Unlike a failed apply, a failed cancel still returns to the base cursor before the error is
    // passed on.
    EndCaching();
    throw;
  }
  EndCaching();
}

void TCVNDataSet::EndCaching() {
  if (!FCachingUpdates) return;
  if (InEditModes(FState)) Cancel();
  // Must come before the switch back: the filters set during caching belong to the cache cursor
  // and have to be dropped there.
  ClearFilters();
  TCVNCursor* cache = FHandle;
  FHandle = FCachedHandle;
  ResetBuffers(cache);
  RestoreFilters();
  // The base cursor may not show the applied rows yet. ResetBuffers has cleared the active record,
  // so Resync shows the row where the base cursor stands, not the record shown during caching.
  DroppingAbort([&] { FHandle->Refresh(); });
  CursorPosChanged();
  UpdateCursorPos();
  Resync();
  FCachedHandle = nullptr;
  FCachingUpdates = false;
  FCachedUpdatesModified = false;
}

void TCVNDataSet::ResetBuffers(TCVNCursor* previous) {
  try {
    // The rows of the previous cursor go: it must no longer reach them
    // through its filter hook.
    if (previous != nullptr && previous->FilterRow() == RowOf(FFilterRecord)) {
      previous->SetOnFilterRow(nullptr);
      previous->SetFilterRow(nullptr);
    }
    MakeScratchBookmarks();
    for (TRecordBuffer* buffer : Buffers()) FreeBuffer(*buffer);
    // Drops all rows, including those in slots handed out by NewRecordBuffer, because they were
    // made by the previous cursor. Bookmark size and buffers are then made from the new FHandle.
    FCursorRows.clear();
    FNumUsedCursorRows = 0;
    ClearBuffers();
    FSavedHasRecord = false;
    ComputeBookmarkSize();
    for (TRecordBuffer* buffer : Buffers()) AllocateBuffer(*buffer);
    if (FOnFilterRecord && FFiltered) InstallFilterHook();
  } catch (...) {
    // Without buffers the data set cannot go on, so it closes entirely and the failure is passed
    // on.
    FState = TCVNDataSetState::dsInactive;
    Quietly([&] { CloseCursor(); });
    throw;
  }
}

void TCVNDataSet::SaveFilters() {
  // Keeps the settings and blanks the current ones by direct assignment; the setters would act on
  // the cursor. The OnFilterRecord handler is copied but stays set, so it works during caching as
  // soon as filtering is turned on.
  FSaveFiltered = FFiltered;
  FSaveInternalFiltered = FInternalFiltered;
  FSaveFilterText = FFilterText;
  FSaveFilterOptions = FFilterOptions;
  FSaveExprFilterHandle = FExprFilterHandle;
  FSaveOnFilterRecord = FOnFilterRecord;
  FSaveFilterExecutionTime = FFilterExecutionTime;
  // The expression filter belongs to the base cursor: no cursor call here.
  FExprFilterHandle = 0;
  FFilterExecutionTime = 0;
  FInternalFiltered = false;
  FFiltered = false;
  FFilterText.clear();
  FFilterOptions = TCVNFilterOptions();
}

void TCVNDataSet::ClearFilters() {
  // Filtering goes off first, so the setters that follow only store their values and do not touch
  // the cursor.
  SetFiltered(false);
  SetInternalFiltered(false);
  SetOnFilterRecord(nullptr);
  SetFilter(u"");
  SetFilterOptions(TCVNFilterOptions());
}

void TCVNDataSet::RestoreFilters() {
  // The base cursor never lost its expression filter, so the saved handle is still good and the
  // fields are assigned directly instead of activating anything. The handler is set while
  // FFiltered is still false, so that it is merely stored.
  FExprFilterHandle = FSaveExprFilterHandle;
  SetOnFilterRecord(FSaveOnFilterRecord);
  FInternalFiltered = FSaveInternalFiltered;
  FFilterExecutionTime = FSaveFilterExecutionTime;
  FFilterText = FSaveFilterText;
  FFilterOptions = FSaveFilterOptions;
  FFiltered = FSaveFiltered;
  // The base cursor's hook reads the filter buffer, which the switch of
  // cursors made anew.
  if (FFiltered && FOnFilterRecord && FHandle != nullptr) InstallFilterHook();
}

// ---- Update object and provider support --------------------------------------------------------

void TCVNDataSet::SetUpdateObject(TCVNDataSetUpdateObject* value) {
  // Keeps the pair one to one: the old object forgets this data set, and the new one leaves the
  // data set that held it.
  if (value == FUpdateObject) return;
  if (FUpdateObject != nullptr && FUpdateObject->DataSet() == this) FUpdateObject->SetDataSet(nullptr);
  FUpdateObject = value;
  if (value != nullptr) {
    TCVNDataSet* other = value->DataSet();
    // Must come before SetDataSet below, because the other data set clears the object's back
    // pointer as it lets go.
    if (other != nullptr && other != this) other->SetUpdateObject(nullptr);
    value->SetDataSet(this);
  }
}

// Answers true only when the handler sets uaApplied; without a handler, or with the action left at
// uaFail, the update counts as not done here. The handler gets the delta data set, not this one.
bool TCVNDataSet::ApplyUpdate(TCVNUpdateKind updateKind, TCVNDataSet& delta) {
  if (!FOnUpdateRecord) return false;
  TCVNUpdateAction action = TCVNUpdateAction::uaFail;
  FOnUpdateRecord(delta, updateKind, action);
  return action == TCVNUpdateAction::uaApplied;
}

ECVNUpdateError TCVNDataSet::PSGetUpdateException(std::exception_ptr failure,
                                                  const ECVNUpdateError* previous) {
  // Requires a failure that is not null, since it is thrown again to find its type. Engine errors
  // keep their code and other failures get 0; the code of the previous error, or 0, goes along, as
  // does the failure itself.
  const int32_t previousError = previous != nullptr ? previous->ErrorCode() : 0;
  try {
    std::rethrow_exception(failure);
  } catch (const ECVNException& error) {
    return ECVNUpdateError(error.Message(), u"", error.ErrorCode(), previousError, failure);
  } catch (const ECVNError& error) {
    return ECVNUpdateError(error.Message(), u"", error.ErrorCode(), previousError, failure);
  } catch (const ECVNDatabaseError& error) {
    return ECVNUpdateError(error.Message(), u"", 0, previousError, failure);
  } catch (const std::exception& error) {
    return ECVNUpdateError(Utf8ToUtf16(error.what()), u"", 0, previousError, failure);
  } catch (...) {
    return ECVNUpdateError(u"Unknown failure", u"", 0, previousError, failure);
  }
}

void TCVNDataSet::PSReset() {
  // Refreshes only the cursor; the active record is not read again here.
  if (Active()) DroppingAbort([&] { FHandle->Refresh(); });
}

// ---- Column look-ups ---------------------------------------------------------------------------

TCVNColumn* TCVNDataSet::ColumnForName(std::u16string_view fieldName) const {
  // Matches the name the cursor gives the column, letter case ignored, but answers the source
  // column behind it. Null when closed or unknown, so callers must test it; calculated fields have
  // no column here.
  if (FHandle == nullptr) return nullptr;
  TCVNCursorColumns& columns = FHandle->CursorColumns();
  for (int32_t i = 0; i < columns.Count(); ++i)
    if (SameTextIgnoreCase(columns.GetCursorColumn(i).Name(), fieldName))
      return columns.GetCursorColumn(i).SourceColumn();
  return nullptr;
}

TCVNYearMonthIntervalType TCVNDataSet::GetYearMonthIntervalTypeForField(std::u16string_view fieldName) {
  const TCVNColumn* column = CallEngine([&] { return ColumnForName(fieldName); });
  if (column == nullptr || column->DataType() != CVN_TYPE_YEARMONTH_INTERVAL)
    return TCVNYearMonthIntervalType::ymUnknown;
  switch (column->SubType()) {
    case CVN_INTERVAL_YEAR:
      return TCVNYearMonthIntervalType::ymYear;
    case CVN_INTERVAL_MONTH:
      return TCVNYearMonthIntervalType::ymMonth;
    case CVN_INTERVAL_YEAR_TO_MONTH:
      return TCVNYearMonthIntervalType::ymYearMonth;
    default:
      return TCVNYearMonthIntervalType::ymUnknown;
  }
}

TCVNDayTimeIntervalType TCVNDataSet::GetDayTimeIntervalTypeForField(std::u16string_view fieldName) {
  const TCVNColumn* column = CallEngine([&] { return ColumnForName(fieldName); });
  if (column == nullptr || column->DataType() != CVN_TYPE_DAYTIME_INTERVAL)
    return TCVNDayTimeIntervalType::dtUnknown;
  using T = TCVNDayTimeIntervalType;
  // The sub types are sums of one bit per unit: 128 day, 64 hour, 32 minute, 16 second and 8
  // millisecond. A range sets the bits of its two ends and everything between, so day to minute is
  // 128 + 64 + 32 = 224.
  switch (column->SubType()) {
    case 128:
      return T::dtDay;
    case 64:
      return T::dtHour;
    case 32:
      return T::dtMinute;
    case 16:
      return T::dtSecond;
    case 8:
      return T::dtMSecond;
    case 192:
      return T::dtDayHour;
    case 224:
      return T::dtDayMinute;
    case 240:
      return T::dtDaySecond;
    case 248:
      return T::dtDayMSecond;
    case 96:
      return T::dtHourMinute;
    case 112:
      return T::dtHourSecond;
    case 120:
      return T::dtHourMSecond;
    case 48:
      return T::dtMinuteSecond;
    case 56:
      return T::dtMinuteMSecond;
    case 24:
      return T::dtSecondMSecond;
    default:
      return T::dtUnknown;
  }
}

// Only Char columns and character blobs have a collation to name; a field of another type, an
// unknown name or a closed data set gives an empty text, not an error.
std::u16string TCVNDataSet::GetCollationForField(std::u16string_view fieldName) {
  const TCVNColumn* column = CallEngine([&] { return ColumnForName(fieldName); });
  if (column == nullptr) return {};
  const bool text = column->DataType() == CVN_TYPE_CHAR ||
                    (column->DataType() == CVN_TYPE_BLOB && column->SubType() == CVN_SUBTYPE_CLOB);
  if (!text) return {};
  return CallEngine([&] { return FHandle->GetCollationName(column->Collation()); });
}

}  // namespace cvn
