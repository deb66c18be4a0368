/*
 * Implements a cursor's row and the value lists tied to it. A row owns one buffer; its values read
 * and write that buffer, while its key and bookmark lists only refer to those values, so they
 * follow every change without copying. BLOB access and computed columns are passed on to the
 * cursor. Save and Load must be called with the same flags, because the stream does not record
 * which optional parts it holds. The contained lists further down hold values of their own
 * instead, for keys and column values that do not come from a row's buffer.
 */
#include "engine/storage/cursors/cvncursorrow.h"

#include <algorithm>
#include <cstring>
#include <stdexcept>

#include "engine/foundation/base/cvnerror.h"
#include "engine/foundation/base/cvnformat.h"
#include "engine/storage/cursors/cvncursor.h"

namespace cvn {

namespace {
[[noreturn]] void RaiseStreamError(std::u16string_view reason) {
  throw ECVNException(TCVNErrorTemplate::CursorStream, {reason});
}

// The active index's column at Index, or null.
const TCVNIndexColumn* ActiveIndexColumn(TCVNCursor& cursor, int32_t index) {
  // Looked up on each call instead of being stored, so key and bookmark lists follow the cursor
  // when its active index changes. Callers turn null into collation 0 or ascending order.
  TCVNIndex* active = cursor.ActiveIndexObject();
  if (!active || index < 0 || index >= active->IndexColumns().Count()) return nullptr;
  return &active->IndexColumns().GetIndexColumn(index);
}
}  // namespace

// ---- TCVNCursorRowValues ------------------------------------------------------------------

TCVNCursorRowValues::TCVNCursorRowValues(TCVNCursorRow& ownerRow, TCVNColumns& columnsToUse,
                                         bool createComputed)
    : TCVNRowValues(ownerRow.Cursor().CharacterSet(), columnsToUse, createComputed), FCursorRow(ownerRow) {
  // The row's buffer must already be constructed and sized here. TCVNCursorRow ensures this by
  // declaring FBufferStream before FValues and by preparing the buffer inside the initializer of
  // FValues.
  SetBufferStream(ownerRow.BufferStream());
}

void TCVNCursorRowValues::ReadBlobStream(int32_t blockNumber, TCVNMemoryStream& blobStream, bool decompress) {
  FCursorRow.Cursor().ReadRowBlobStream(FCursorRow.Version(), blockNumber, blobStream, decompress);
}

// Unlike ReadBlobStream, which uses the row's own Version, the write uses the version handed in by
// the caller. The block number and compressed size come back through the references.
void TCVNCursorRowValues::WriteBlobStream(int32_t rowVersion, int32_t& blockNumber, int32_t& compressedSize,
                                          int32_t blobCompression, TCVNMemoryStream& blobStream) {
  FCursorRow.Cursor().WriteRowBlobStream(rowVersion, blockNumber, blobStream, blobCompression,
                                         compressedSize);
}

void TCVNCursorRowValues::EvaluateColumn(TCVNExprToken* tokens, TCVNValue* value) {
  FCursorRow.Cursor().EvaluateColumn(tokens, *this, value);
}

// ---- Key values over a row --------------------------------------------------------------------

TCVNCursorKeyValues::TCVNCursorKeyValues(TCVNCursorRow& ownerRow)
    : TCVNKeyValues(ownerRow.Cursor().CharacterSet()), FCursorRow(ownerRow) {}

int32_t TCVNCursorKeyValues::GetColumnCollation(int32_t index) const {
  const TCVNIndexColumn* column = ActiveIndexColumn(FCursorRow.Cursor(), index);
  return column ? column->Collation() : 0;
}

bool TCVNCursorKeyValues::GetColumnDescending(int32_t index) const {
  const TCVNIndexColumn* column = ActiveIndexColumn(FCursorRow.Cursor(), index);
  return column && column->Descending();
}

int32_t TCVNCursorKeyValues::RowID() const {
  TCVNIndex* active = FCursorRow.Cursor().ActiveIndexObject();
  // Under a primary-key or text index the key carries no row ID, so 0 is returned without touching
  // the values.
  if (!active || active->IndexType() == CVN_INDEX_PRIMARY_KEY || active->IndexType() == CVN_INDEX_TEXT)
    return 0;
  const TCVNCursorRowValues& values = FCursorRow.Values();
  return values.Count() > 0 ? values[0].AsInteger() : 0;
}

// ---- TCVNCursorRow ------------------------------------------------------------------------------

TCVNCursorRow::TCVNCursorRow(TCVNCursor& owner, bool createComputedColumns)
    : FCursor(owner),
      FBufferStream(owner.CharacterSet()),
      // The values attach to the buffer, which must hold a whole row by then.
      FValues((FBufferStream.SetSize(owner.Columns().RowsetRowSize()), *this), owner.Columns(),
              createComputedColumns),
      FBookmarkValues(*this),
      FKeyValues(*this) {
  ResetBookmarkValues();
}

TCVNCursorRow::TCVNCursorRow(TCVNCursor& owner, bool createComputedColumns, TBufferRoom room)
    : FCursor(owner),
      FBufferStream(owner.CharacterSet()),
      FValues(UseRoom(room), owner.Columns(), createComputedColumns),
      FBookmarkValues(*this),
      FKeyValues(*this) {
  ResetBookmarkValues();
}

// Runs inside the initializer list, when FCursor and FBufferStream exist but the value lists do
// not, so it may touch only the buffer. The address this + 1 is the first byte behind the object,
// which holds only if the object is exactly a TCVNCursorRow: in a derived class those bytes would
// be its own fields.
TCVNCursorRow& TCVNCursorRow::UseRoom(TBufferRoom room) {
  auto* bytes = reinterpret_cast<uint8_t*>(this + 1);
  std::memset(bytes, 0, room.Bytes);
  FBufferStream.SetMemory(bytes, static_cast<int32_t>(room.Bytes));
  return *this;
}

std::unique_ptr<TCVNCursorRow> TCVNCursorRow::CreateWithBuffer(TCVNCursor& owner,
                                                               bool createComputedColumns) {
  // The size is kept in room so that the allocation and the constructor use the same number. With
  // a row size of 200 the block is sizeof(TCVNCursorRow) + 200 bytes; a negative size counts as 0.
  const TBufferRoom room{static_cast<std::size_t>(std::max(owner.Columns().RowsetRowSize(), 0))};
  return std::unique_ptr<TCVNCursorRow>(new (room) TCVNCursorRow(owner, createComputedColumns, room));
}

TCVNCursorRow::~TCVNCursorRow() = default;

// A destroying delete is entered before the destructor has run, so the row is still whole here.
// That lets the cursor take it back: when KeepDeletedRow returns true, the object stays alive and
// nothing is freed.
void TCVNCursorRow::operator delete(TCVNCursorRow* row, std::destroying_delete_t) noexcept {
  if (row->FFollowed && row->FCursor.KeepDeletedRow(*row)) return;
  // Finds the start of the complete object, which may be of a derived class. This must happen
  // before the destructor call, since the cast needs a living object. One release fits both ways
  // of making a row, as a buffer behind the row belongs to the same block.
  void* const memory = dynamic_cast<void*>(row);
  row->~TCVNCursorRow();
  ::operator delete(memory);
}

// Brings a used row back to its state after construction while keeping its buffer and lists
// allocated. FFollowed is not touched here, as it tells of the cursor's hold on the row and not of
// the row's contents.
void TCVNCursorRow::Renew() {
  FNumber = 0;
  FStatus = 0;
  FVersion = 0;
  FUpdateCounter = 0;
  FInternalCounter = 0;
  FValues.SetRaiseTruncationErrors(true);
  // FValues.Clear() over the row's own buffer, whose kind is known here: the
  // size is read without a call through the stream.
  if (FBufferStream.Size() > 0)
    std::memset(FBufferStream.Memory(), 0, static_cast<size_t>(FBufferStream.Size()));
  // Zeroing the bytes does not reach the state kept in the value objects, such as their flags;
  // Reset covers that part.
  FValues.Reset();
  // Lists never filled hold nothing to let go (most rows never had keys).
  if (FKeyValues.Capacity() > 0) FKeyValues.DeleteAll();
  // A cursor without bookmark columns (a result's without an index) leaves
  // an empty bookmark as it was, without the call.
  if (FBookmarkValues.Capacity() > 0 || FCursor.BookmarkColumns().Count() > 0) ResetBookmarkValues();
}

void TCVNCursorRow::ResetBookmarkValues() {
  TCVNBookmarkColumns& columns = FCursor.BookmarkColumns();
  // A row made again for the same cursor (Renew) mostly lists the very
  // values already: the list stays as it is.
  if (FBookmarkValues.Count() == columns.Count()) {
    // Compares addresses, not contents: the list is right when entry i is the very value object at
    // the source position of bookmark column i. For two bookmark columns with sources at positions
    // 3 and 0, the entries must be the values at 3 and 0 in that order. With no columns and an
    // empty list, same and the count are both 0 and the method returns at once.
    int32_t same = 0;
    while (same < columns.Count() &&
           FBookmarkValues.Items(same) ==
               &FValues.Value(columns.GetBookmarkColumn(same).BookmarkSourceColumn()->Position()))
      ++same;
    if (same == columns.Count()) return;
  }
  // One differing entry rebuilds the whole list, since the order of the entries must match the
  // order of the bookmark columns.
  if (FBookmarkValues.Capacity() > 0) FBookmarkValues.DeleteAll();
  for (int32_t i = 0; i < columns.Count(); ++i) {
    const TCVNColumn* source = columns.GetBookmarkColumn(i).BookmarkSourceColumn();
    FBookmarkValues.Add(FValues.Value(source->Position()));
  }
}

// Key and bookmark lists are left out on purpose: they refer to this row's own values and so show
// the new contents by themselves. FFollowed is left out too, because it belongs to this object and
// not to the data.
void TCVNCursorRow::Assign(const TCVNCursorRow& fromRow) {
  FNumber = fromRow.FNumber;
  FStatus = fromRow.FStatus;
  FVersion = fromRow.FVersion;
  FUpdateCounter = fromRow.FUpdateCounter;
  FInternalCounter = fromRow.FInternalCounter;
  FValues.Assign(fromRow.FValues);
}

// The header fields are compared first, so the values are only looked at when all five agree.
bool TCVNCursorRow::Compare(const TCVNCursorRow& rowToCompare) const {
  return FNumber == rowToCompare.FNumber && FStatus == rowToCompare.FStatus &&
         FVersion == rowToCompare.FVersion && FUpdateCounter == rowToCompare.FUpdateCounter &&
         FInternalCounter == rowToCompare.FInternalCounter &&
         FValues.Compare(rowToCompare.FValues, 0, false) == 0;
}

void TCVNCursorRow::Initialize() { FValues.Clear(); }

void TCVNCursorRow::Save(TCVNMemoryStream& stream) const { Save(stream, false, false); }

void TCVNCursorRow::Load(TCVNMemoryStream& stream) { Load(stream, false, false); }

void TCVNCursorRow::Save(TCVNMemoryStream& stream, bool streamModified, bool streamBlobs) const {
  stream.WriteInteger(FNumber);
  stream.WriteByte(FStatus);
  stream.WriteInteger(FVersion);
  stream.WriteInteger(FUpdateCounter);
  stream.WriteInteger(FInternalCounter);
  FValues.Save(stream, streamModified);
  // Without BLOBs the stream ends here, with not even a count of 0, so a Load that asks for BLOBs
  // must only be given a stream saved with them.
  if (!streamBlobs) return;
  TCVNColumns& columns = FValues.Columns();
  // The positions are collected first because their number goes into the stream ahead of the
  // entries.
  std::vector<int32_t> modified;
  if (columns.HasBlobColumns()) {
    TCVNSelectedColumns& blobs = columns.BlobColumns();
    for (int32_t i = 0; i < blobs.Count(); ++i) {
      const int32_t position = blobs.GetColumn(i).Position();
      if (FValues.Value(position).Modified()) modified.push_back(position);
    }
  }
  stream.WriteInteger(static_cast<int32_t>(modified.size()));
  for (const int32_t position : modified) {
    TCVNMemoryStream* content = FValues.Value(position).GetBlobStream();
    // A modified BLOB with no content stream is still listed, with size 0, so the receiver learns
    // that it changed. Modified BLOBs at positions 3 (10 bytes) and 5 (empty) give the count 2,
    // then 3, 10 and the bytes, then 5, 0: 30 bytes in all.
    const auto size = static_cast<int32_t>(content ? content->Size() : 0);
    stream.WriteInteger(position);
    stream.WriteInteger(size);
    if (size > 0) stream.Write(content->Memory(), size);
  }
}

void TCVNCursorRow::Load(TCVNMemoryStream& stream, bool streamModified, bool streamBlobs) {
  FNumber = stream.ReadInteger();
  FStatus = stream.ReadByte();
  FVersion = stream.ReadInteger();
  FUpdateCounter = stream.ReadInteger();
  FInternalCounter = stream.ReadInteger();
  // The values come before the BLOB contents, which are then loaded into the value objects already
  // filled here.
  FValues.Load(stream, streamModified);
  if (!streamBlobs) return;
  const int32_t count = stream.ReadInteger();
  // Each entry takes at least its position and byte count.
  if (count < 0 || int64_t{count} * 8 > stream.Available())
    RaiseStreamError(FormatStr(u"%s BLOB values cannot fit in %s bytes",
                               {IntToStr16(count), IntToStr16(stream.Available())}));
  for (int32_t i = 0; i < count; ++i) {
    const int32_t position = stream.ReadInteger();
    const int32_t size = stream.ReadInteger();
    // The position comes from the stream, so its range is checked before it is used as an index.
    // The cast gives null for a value that is not a TCVNStaticRowValue, and that is refused like a
    // wrong position.
    auto* value = position >= 0 && position < FValues.Count()
                      ? dynamic_cast<TCVNStaticRowValue*>(&FValues.Value(position))
                      : nullptr;
    if (!value || value->DataType() != CVN_TYPE_BLOB)
      RaiseStreamError(
          FormatStr(u"The column position %s is not a BLOB column of the row", {IntToStr16(position)}));
    // Checked against what is left after the entry's own two integers, before any content is read.
    if (size < 0 || size > stream.Available())
      RaiseStreamError(
          FormatStr(u"The BLOB value of %s bytes for the column %s is longer than the %s bytes left",
                    {IntToStr16(size), value->Column().Name(), IntToStr16(stream.Available())}));
    value->LoadBlobContent(stream, size);
  }
}

// ---- TCVNContainedCursorKeyValues ------------------------------------------------------------------

TCVNContainedCursorKeyValues::TCVNContainedCursorKeyValues(TCVNCursor& ownerCursor)
    : TCVNKeyValues(ownerCursor.CharacterSet()),
      FCursor(ownerCursor),
      FIndex(ownerCursor.ActiveIndexObject()) {
  // The index is taken once, at construction, and kept: unlike a row's key values, this list does
  // not follow a later change of the active index. FIndex must therefore outlive this object.
  if (!FIndex) throw std::logic_error("contained key values need an active index");
  TCVNIndexColumns& columns = FIndex->IndexColumns();
  for (int32_t i = 0; i < columns.Count(); ++i) {
    const TCVNIndexColumn& indexColumn = columns.GetIndexColumn(i);
    const TCVNColumn& source = *indexColumn.SourceColumn();
    auto value = std::make_unique<TCVNContainedValue>(ownerCursor.CharacterSet());
    value->SetDataType(source.DataType());
    value->SetSubType(source.SubType());
    value->SetLength(source.Length());
    value->SetScale(source.Scale());
    // The collation is the index column's, not the source column's, so that comparisons follow the
    // order of the index.
    value->SetCollation(indexColumn.Collation());
    FHeld.Add(std::move(value));
  }
  FHeld.Show(*this, FHeld.Count());
}

// The list refers to values owned by FHeld. Members are destroyed before the base class, so the
// list is emptied here while those values still exist.
TCVNContainedCursorKeyValues::~TCVNContainedCursorKeyValues() { DeleteAll(); }

int32_t TCVNContainedCursorKeyValues::GetColumnCollation(int32_t index) const {
  return index >= 0 && index < FIndex->IndexColumns().Count()
             ? FIndex->IndexColumns().GetIndexColumn(index).Collation()
             : 0;
}

bool TCVNContainedCursorKeyValues::GetColumnDescending(int32_t index) const {
  return index >= 0 && index < FIndex->IndexColumns().Count() &&
         FIndex->IndexColumns().GetIndexColumn(index).Descending();
}

// Show runs first because it sets Count, which then bounds the loop. If fromValues is no key, the
// row ID held before stays.
void TCVNContainedCursorKeyValues::Assign(const TCVNValues& fromValues) {
  FHeld.Show(*this, fromValues.Count());
  for (int32_t i = 0; i < Count(); ++i) FHeld[i].Assign(fromValues[i]);
  if (const auto* keys = dynamic_cast<const TCVNKeyValues*>(&fromValues)) FRowID = keys->RowID();
}

void TCVNContainedCursorKeyValues::Load(TCVNMemoryStream& stream) {
  const int32_t count = stream.ReadInteger();
  // Refused before anything is changed, so the old key stays on this error. For an index of 3
  // columns a count of 2 loads a partial key, while 4 raises.
  if (count < 0 || count > FHeld.Count())
    RaiseStreamError(FormatStr(u"The key holds %s values but the index %s has %s columns",
                               {IntToStr16(count), FIndex->Name(), IntToStr16(FHeld.Count())}));
  FHeld.Show(*this, count);
  for (int32_t i = 0; i < count; ++i) FHeld[i].Load(stream);
  FRowID = stream.ReadInteger();
}

// ---- TCVNContainedCursorColumnValues ------------------------------------------------------------------

TCVNContainedCursorColumnValues::TCVNContainedCursorColumnValues(TCVNCursorColumns& ownerCursorColumns)
    : TCVNValues(ownerCursorColumns.Cursor().CharacterSet()), FCursorColumns(ownerCursorColumns) {
  // Room for all columns is made once, before the values are added. Each value is handed over to
  // the list itself, so this class needs neither a separate holder nor a destructor that empties
  // the list.
  SetCapacity(ownerCursorColumns.Count());
  for (int32_t i = 0; i < ownerCursorColumns.Count(); ++i) {
    const TCVNColumn& source = *ownerCursorColumns.GetCursorColumn(i).SourceColumn();
    auto value = std::make_unique<TCVNContainedValue>(CharacterSet());
    value->SetDataType(source.DataType());
    value->SetSubType(source.SubType());
    value->SetLength(source.Length());
    value->SetScale(source.Scale());
    value->SetCollation(source.Collation());
    Add(std::move(value));
  }
}

}  // namespace cvn
