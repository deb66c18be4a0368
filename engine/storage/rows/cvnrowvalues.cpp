/*
 * Builds a row's typed values in a single block and copies rows between buffers as raw bytes,
 * going value by value only when the source is not a row. Nearly everything rests on
 * ColumnAreaSize, which is 0 until SetBufferStream attaches a buffer, so the byte copies do
 * nothing before then. Work that replaces the row's bytes goes with a Reset, so that no value
 * keeps content or a flag belonging to the old ones; AssignRowBytes leaves that Reset to its
 * caller. BLOB work goes through the values, found by column position.
 */
#include "engine/storage/rows/cvnrowvalues.h"

#include <algorithm>
#include <atomic>
#include <cstddef>
#include <cstring>
#include <new>
#include <stdexcept>
#include <typeinfo>

#include "engine/catalog/tables/cvncolumn.h"

namespace cvn {

TCVNRowValues::TCVNRowValues(int32_t characterSet, TCVNColumns& columns, bool createComputed)
    : TCVNValues(characterSet, false), FColumns(columns), FCreateComputedColumns(createComputed) {
  CreateValues();
}

// The list's slots only borrow, so the values go first: the list's own
// destructor then drops the addresses without reading them.
TCVNRowValues::~TCVNRowValues() { DestroyValues(); }

void TCVNRowValues::CreateValues() {
  const int32_t count = FColumns.Count();
  SetCapacity(count);
  // AddressSize is rounded up to the value alignment, so the first value after the table is
  // aligned whatever the column count.
  const size_t tableSize = AddressSize * static_cast<size_t>(count);
  size_t blockSize = tableSize;
  for (int32_t i = 0; i < count; ++i)
    blockSize += !FColumns.GetColumn(i).Computed() ? StaticValueSize
                 : FCreateComputedColumns          ? ComputedValueSize
                                                   : AbsentValueSize;
  // The choice goes by bytes, not by column count. If the allocation throws, FValueBlock is still
  // null and there is nothing to undo.
  FValueBlock = blockSize <= InlineBlockSize ? static_cast<void*>(FInlineBlock) : ::operator new(blockSize);
  auto** table = static_cast<TCVNRowValue**>(FValueBlock);
  std::byte* next = static_cast<std::byte*>(FValueBlock) + tableSize;
  try {
    for (int32_t i = 0; i < count; ++i) {
      TCVNColumn& column = FColumns.GetColumn(i);
      TCVNRowValue* value;
      if (FCreateComputedColumns && column.Computed()) {
        value = new (next) TCVNComputedRowValue(*this, column);
        next += ComputedValueSize;
        FHasComputedValues = true;
      } else if (column.Computed()) {
        // The row holds no slot for the column (its offset is the next
        // stored column's, or the row's end).
        value = new (next) TCVNAbsentRowValue(*this, column);
        next += AbsentValueSize;
      } else {
        value = new (next) TCVNStaticRowValue(*this, column);
        next += StaticValueSize;
      }
      table[i] = value;
      // Counted once constructed but before the list takes it: a value whose constructor throws is
      // not destroyed, while one whose append throws is.
      FValuesMade = i + 1;
      // Within the capacity set above.
      AppendBorrowed(*value);
    }
  } catch (...) {
    // A constructor that throws gets no destructor call, so the cleanup happens here. The list
    // lets go of its borrowed values before they are destroyed.
    DeleteAll();
    DestroyValues();
    throw;
  }
}

void TCVNRowValues::DestroyValues() noexcept {
  if (FValueBlock == nullptr) return;
  auto** table = static_cast<TCVNRowValue**>(FValueBlock);
  while (FValuesMade > 0) table[--FValuesMade]->~TCVNRowValue();
  // The values were built in place, so their destructors free no memory of the block; only a heap
  // block is released.
  if (FValueBlock != FInlineBlock) ::operator delete(FValueBlock);
  FValueBlock = nullptr;
}

void TCVNRowValues::SetBufferStream(TCVNMemoryStream& stream) {
  // A larger buffer is accepted, since ColumnAreaSize stops at the row's size.
  if (stream.Size() < FColumns.RowsetRowSize())
    throw std::invalid_argument("row buffer smaller than the row of its columns");
  FBufferStream = &stream;
  Reset();
}

int32_t TCVNRowValues::ColumnAreaSize() const noexcept {
  if (FBufferStream == nullptr) return 0;
  // With a row size of 60 and a buffer of 60 or more bytes this gives 43; a buffer shorter than
  // the 17 header bytes gives 0, not a negative count.
  const int64_t size = std::min<int64_t>(FBufferStream->Size(), FColumns.RowsetRowSize());
  return static_cast<int32_t>(std::max<int64_t>(size - CVN_ROW_HEADER_SIZE, 0));
}

void TCVNRowValues::Clear() {
  if (FBufferStream != nullptr && FBufferStream->Size() > 0)
    std::memset(FBufferStream->Memory(), 0, static_cast<size_t>(FBufferStream->Size()));
  Reset();
}

void TCVNRowValues::Assign(const TCVNValues& fromValues) {
  // Rows of one kind (the common case) are told apart without a cast's
  // search of the class tree.
  const std::type_info& kind = typeid(fromValues);
  if (kind == typeid(*this)) {
    AssignRow(static_cast<const TCVNRowValues&>(fromValues));
    return;
  }
  // Nor is the kind the last cast found to be a row (a cursor's row stored
  // into the table's, row after row): its type information is one object.
  static std::atomic<const std::type_info*> lastRowKind{nullptr};
  // Relaxed order is enough: the pointer is only compared, and nothing else is published through
  // it. A match proves an earlier cast succeeded for this very type, which makes the static_cast
  // valid.
  if (lastRowKind.load(std::memory_order_relaxed) == &kind) {
    AssignRow(static_cast<const TCVNRowValues&>(fromValues));
    return;
  }
  const auto* row = dynamic_cast<const TCVNRowValues*>(&fromValues);
  if (row == nullptr) {
    // Value by value (the list only borrows its values, so the list's own
    // Assign would take the other list's values in place of the row's).
    const int32_t count = std::min(Count(), fromValues.Count());
    // Columns past the shorter list keep their values, as does a column whose source slot is null.
    for (int32_t i = 0; i < count; ++i)
      if (const TCVNValue* source = fromValues.Items(i)) Value(i).Assign(*source);
    return;
  }
  lastRowKind.store(&kind, std::memory_order_relaxed);
  AssignRow(*row);
}

void TCVNRowValues::AssignRow(const TCVNRowValues& fromRow) {
  // Tested before the Reset, which would otherwise drop the row's own flags and loaded content.
  if (&fromRow == this) return;
  Reset();
  AssignRowBytes(fromRow);
}

void TCVNRowValues::AssignRowBytes(const TCVNRowValues& fromRow) noexcept {
  if (&fromRow == this) return;
  // Column areas of 43 and 28 bytes copy 28; the rest of a longer target stays as it was, and so
  // does its header. A positive count also proves that both rows have a buffer.
  const int32_t count = std::min(ColumnAreaSize(), fromRow.ColumnAreaSize());
  if (count > 0)
    std::memmove(FBufferStream->Memory() + CVN_ROW_HEADER_SIZE,
                 fromRow.FBufferStream->Memory() + CVN_ROW_HEADER_SIZE, static_cast<size_t>(count));
}

void TCVNRowValues::AssignStoredRow(const TCVNMemoryStream& rowBytes) {
  Reset();
  const int64_t count = std::min<int64_t>(ColumnAreaSize(), rowBytes.Size() - CVN_ROW_HEADER_SIZE);
  // The count is tested first because it is positive only when FBufferStream is set. Row bytes no
  // longer than the header give zero or less and copy nothing.
  if (count > 0 && rowBytes.Memory() != FBufferStream->Memory())
    std::memmove(FBufferStream->Memory() + CVN_ROW_HEADER_SIZE, rowBytes.Memory() + CVN_ROW_HEADER_SIZE,
                 static_cast<size_t>(count));
}

void TCVNRowValues::CopyRowBytesTo(TCVNMemoryStream& buffer, const TCVNColumns& columns) const noexcept {
  const int64_t area = std::min<int64_t>(buffer.Size(), columns.RowsetRowSize()) - CVN_ROW_HEADER_SIZE;
  const int64_t count = std::min<int64_t>(area, ColumnAreaSize());
  if (count > 0 && buffer.Memory() != FBufferStream->Memory())
    std::memmove(buffer.Memory() + CVN_ROW_HEADER_SIZE, FBufferStream->Memory() + CVN_ROW_HEADER_SIZE,
                 static_cast<size_t>(count));
}

namespace {
int32_t CompareValue(const TCVNValue& own, const TCVNValue& other, bool last, int32_t partialLength,
                     bool caseInsensitive) {
  if (own.IsText()) return own.Compare(other, last ? partialLength : 0, caseInsensitive, own.Collation());
  return own.Compare(other, 0, false, 0);
}
}  // namespace

int32_t TCVNRowValues::Compare(const TCVNValues& valuesToCompare, int32_t partialLength,
                               bool caseInsensitive) const {
  const int32_t count = std::min(Count(), valuesToCompare.Count());
  // Taken from the other list's full length, not from the pairs compared: five values against a
  // row of three columns give 4, which the loop never reaches, so no value is compared partially.
  const int32_t last = valuesToCompare.Count() - 1;
  for (int32_t i = 0; i < count; ++i) {
    // A skipped column still uses up its place in the other list, so pairs stay matched by index.
    if (FColumns.GetColumn(i).Hidden()) continue;
    const int32_t result =
        CompareValue(*Items(i), *valuesToCompare.Items(i), i == last, partialLength, caseInsensitive);
    if (result != 0) return result < 0 ? -1 : 1;
  }
  return 0;
}

int32_t TCVNRowValues::Compare(const TCVNValues& valuesToCompare, int32_t partialLength, bool caseInsensitive,
                               const TCVNColumns& columnsToCompare) const {
  const int32_t count = std::min(columnsToCompare.Count(), valuesToCompare.Count());
  for (int32_t i = 0; i < count; ++i) {
    const int32_t position = columnsToCompare.GetColumn(i).Position();
    // Checked as each column is reached, so a difference found earlier returns before a bad
    // position can throw.
    if (position < 0 || position >= Count())
      throw std::invalid_argument("compared column is not a column of the row");
    const int32_t result = CompareValue(*Items(position), *valuesToCompare.Items(i), i == count - 1,
                                        partialLength, caseInsensitive);
    if (result != 0) return result < 0 ? -1 : 1;
  }
  return 0;
}

void TCVNRowValues::Save(TCVNMemoryStream& stream, bool streamModified) const {
  const int32_t count = ColumnAreaSize();
  if (count > 0) stream.Write(FBufferStream->Memory() + CVN_ROW_HEADER_SIZE, count);
  if (!streamModified) return;
  for (int32_t i = 0; i < Count(); ++i) stream.WriteBoolean(Value(i).Modified());
}

void TCVNRowValues::Load(TCVNMemoryStream& stream, bool streamModified) {
  Reset();
  // The stream carries no length, so flags line up only if the saving row had the same column
  // area. A shorter stream leaves the remaining buffer bytes unchanged.
  const int32_t count = std::min(stream.Available(), ColumnAreaSize());
  if (count > 0) stream.Read(FBufferStream->Memory() + CVN_ROW_HEADER_SIZE, count);
  if (!streamModified) return;
  for (int32_t i = 0; i < Count(); ++i) {
    // Read even for columns that ignore it, to keep the stream in step with the one flag per
    // column that Save writes.
    const bool modified = stream.ReadBoolean();
    const TCVNColumn& column = FColumns.GetColumn(i);
    // Generated and computed values are the engine's to make, whatever the sender says.
    if (!column.Computed() && !column.Generated()) Value(i).SetModified(modified);
  }
}

void TCVNRowValues::LoadBlobStreams() {
  if (!FColumns.HasBlobColumns()) return;
  TCVNSelectedColumns& blobs = FColumns.BlobColumns();
  // An index in the BLOB list is not one in the row: BLOB columns at positions 2 and 5 lead to
  // Value(2) and Value(5).
  for (int32_t i = 0; i < blobs.Count(); ++i) Value(blobs.GetColumn(i).Position()).LoadBlobStream();
}

void TCVNRowValues::SaveBlobStreamsOfColumns(int32_t rowVersion) {
  TCVNSelectedColumns& blobs = FColumns.BlobColumns();
  for (int32_t i = 0; i < blobs.Count(); ++i) Value(blobs.GetColumn(i).Position()).SaveBlobStream(rowVersion);
}

void TCVNRowValues::UnloadBlobStreams() {
  for (int32_t i = 0; i < Count(); ++i) Value(i).UnloadBlobStream();
}

// Rows are reset and unmarked once per row stored or read: the stored values
// (nearly all) go without a virtual call, and not at all while none was
// touched since the last Reset (a second Reset changes nothing).
void TCVNRowValues::Reset() {
  if (FValuesTouched) {
    for (int32_t i = 0; i < Count(); ++i) {
      TCVNRowValue& item = Value(i);
      if (item.Stored())
        static_cast<TCVNStaticRowValue&>(item).Reset();
      else
        item.Reset();
    }
    FValuesTouched = FHasComputedValues;
  }
  // Cleared even when the values are skipped, because MarkModified sets this flag without touching
  // any value.
  FModified = false;
}

void TCVNRowValues::SetModified(bool value) {
  for (int32_t i = 0; i < Count(); ++i) {
    TCVNRowValue& item = Value(i);
    if (!value && item.Stored())
      static_cast<TCVNStaticRowValue&>(item).ClearModified();
    else
      item.SetModified(value);
  }
  // Set after the loop, so the row's flag ends as asked even if a value marked its row on the way.
  // FValuesTouched is not cleared here, as loaded content may still await a Reset.
  FModified = value;
}

void TCVNRowValues::SetBlobBlockNumbers(const TCVNRowValues& newValues) {
  if (!FColumns.HasBlobColumns()) return;
  TCVNSelectedColumns& blobs = FColumns.BlobColumns();
  for (int32_t i = 0; i < blobs.Count(); ++i) {
    const int32_t position = blobs.GetColumn(i).Position();
    // The numbers flow from newValues into this row; a BLOB column beyond its count keeps the
    // number it has.
    if (position < newValues.Count())
      Value(position).SetBlobBlockNumber(newValues.Value(position).GetBlobBlockNumber());
  }
}

void TCVNRowValues::ClearBlobBlockNumbersOfColumns() {
  TCVNSelectedColumns& blobs = FColumns.BlobColumns();
  // With 0 there is no chain to reuse, so the next WriteBlobStream starts a new one.
  for (int32_t i = 0; i < blobs.Count(); ++i) Value(blobs.GetColumn(i).Position()).SetBlobBlockNumber(0);
}

}  // namespace cvn
