/*
 * Each stored row is a byte copy of a row buffer in FRows, and its number is its index there plus
 * one. A move sets FPosition and the two end flags, then calls the base's SkipFilteredRows, with 1
 * after First and Next, 2 after Last and Prior and 0 after an insert. ReadCurrentRow turns the
 * position back into a filled row. BLOB contents stay outside the copied buffer, in Blobs, under
 * their block numbers.
 */
#include "tests/engine/storage/support_cursor.h"

#include <cstring>

namespace cvn::test {

TTestCursor::TTestCursor(int32_t characterSet, bool readOnly)
    : TCVNCursor(u"c", characterSet, readOnly, false) {
  // Temporary lists give their members local IDs, by which cursor columns
  // and index columns find their sources.
  Columns().SetTemporary(true);
  Indexes().SetTemporary(true);
  // Added first, so it takes position 0, where AddRow writes the number.
  AddColumn(CVN_ROWID_COLUMN_NAME, CVN_TYPE_INTEGER).SetHidden(true);
}

TCVNColumn& TTestCursor::AddColumn(std::u16string_view name, int32_t dataType, int32_t length,
                                   int32_t subType) {
  return AddTestColumn(Columns(), name, dataType, length, subType);
}

TCVNIndex& TTestCursor::AddIndex(std::u16string_view name, int32_t indexType,
                                 std::initializer_list<std::u16string_view> columns) {
  return AddTestIndex(Indexes(), Columns(), name, indexType, columns);
}

void TTestCursor::AddRow(const std::function<void(TCVNCursorRow&)>& fill) {
  std::unique_ptr<TCVNCursorRow> row = CreateRow(false);
  // Insert works out the same number: with two rows stored, both give 3. Since fill runs
  // afterwards, it can still replace this value.
  row->Values().Value(0).SetAsInteger(StoredRows() + 1);
  fill(*row);
  Insert(*row);
}

void TTestCursor::SetActiveIndex(int32_t value) {
  const int32_t previous = FActiveIndex;
  // The base body compares with the current index first.
  TCVNCursor::SetActiveIndex(value);
  // A value outside 0 to Count() - 1 leaves the number as it was, so -1 does not clear it.
  if (value >= 0 && value < Indexes().Count() && value != previous) FActiveIndex = value;
}

void TTestCursor::ReadCurrentRow(TCVNCursorRow& row) {
  row.Values().Reset();
  // An empty cursor, or a number from SetRowNumber, can point at no row; number 0 tells
  // GetCurrentRow so.
  if (FPosition < 1 || FPosition > StoredRows()) {
    row.Initialize();
    row.SetNumber(0);
    return;
  }
  const TCVNMemoryStream& stored = *FRows[static_cast<size_t>(FPosition - 1)];
  // The size comes from the stored row, so the target row must have been laid out from the same
  // columns.
  std::memcpy(row.BufferStream().Memory(), stored.Memory(), static_cast<size_t>(stored.Size()));
  row.SetNumber(FPosition);
  row.SetStatus(0);
  row.SetVersion(FPosition);
  row.SetUpdateCounter(1);
  row.SetInternalCounter(0);
}

void TTestCursor::MoveNext() {
  // The position stays on the last row. With two rows, First and Next reach row 2, and only the
  // second Next sets FAtEOF.
  if (FPosition >= StoredRows()) {
    FAtEOF = true;
    return;
  }
  ++FPosition;
  FAtBOF = FAtEOF = false;
}

void TTestCursor::MovePrior() {
  if (FPosition <= 1) {
    FAtBOF = true;
    return;
  }
  --FPosition;
  FAtBOF = FAtEOF = false;
}

void TTestCursor::ReadBlobStream(int32_t, int32_t blockNumber, TCVNMemoryStream& blobStream, bool) {
  ++Blobs.Reads;
  const auto found = Blobs.Chains.find(blockNumber);
  if (found != Blobs.Chains.end())
    blobStream.Write(found->second.data(), static_cast<int32_t>(found->second.size()));
}

void TTestCursor::WriteBlobStream(int32_t, int32_t& blockNumber, TCVNMemoryStream& blobStream, int32_t,
                                  int32_t& compressedSize) {
  ++Blobs.Writes;
  // Number 0 means no chain yet: the new number goes back to the caller through the reference.
  // Another number replaces its chain.
  if (blockNumber == 0) blockNumber = Blobs.NextBlock++;
  Blobs.Chains[blockNumber].assign(blobStream.Memory(), blobStream.Memory() + blobStream.Size());
  compressedSize = static_cast<int32_t>(blobStream.Size());
}

void TTestCursor::First() {
  FPosition = StoredRows() > 0 ? 1 : 0;
  FAtBOF = true;
  FAtEOF = StoredRows() == 0;
  SkipFilteredRows(1);
}

void TTestCursor::Last() {
  FPosition = StoredRows();
  FAtBOF = StoredRows() == 0;
  FAtEOF = true;
  SkipFilteredRows(2);
}

void TTestCursor::Next() {
  MoveNext();
  SkipFilteredRows(1);
}

void TTestCursor::Prior() {
  MovePrior();
  SkipFilteredRows(2);
}

void TTestCursor::GetCurrentRow(TCVNCursorRow& currentRow, bool lockIt) {
  ReadCurrentRow(currentRow);
  if (currentRow.Number() == 0) {
    currentRow.SetVersion(0);
    currentRow.SetUpdateCounter(0);
  }
  if (lockIt) UpdateBOFAndEOF();
}

bool TTestCursor::Insert(TCVNCursorRow& newRow) {
  CheckReadOnly();
  const int32_t number = StoredRows() + 1;
  // With the numbers cleared, WriteBlobStream opens new chains instead of overwriting those of a
  // row that was read earlier. The BLOBs are saved before the buffer is copied, so the stored
  // bytes hold the new numbers.
  newRow.Values().ClearBlobBlockNumbers();
  newRow.Values().SaveBlobStreams(number);
  auto stored = std::make_unique<TCVNMemoryStream>(CharacterSet());
  stored->SetSize(newRow.BufferStream().Size());
  std::memcpy(stored->Memory(), newRow.BufferStream().Memory(), static_cast<size_t>(stored->Size()));
  FRows.push_back(std::move(stored));
  newRow.SetNumber(number);
  newRow.SetStatus(0);
  newRow.SetVersion(number);
  newRow.SetUpdateCounter(1);
  FPosition = number;
  FAtBOF = FAtEOF = false;
  SkipFilteredRows(0);
  return true;
}

}  // namespace cvn::test
