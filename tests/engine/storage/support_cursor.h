/*
 * Gives the code of TCVNCursor something concrete to run on without files or a catalog. A test
 * adds columns and indexes first, then rows, then moves; the base sees the result through
 * overrides such as GetRowNumber, IsBOF and IsEOF. FPosition, the two end flags and FRows carry
 * the state between calls. The stubs answer false, null or 0, so ranges, filters and cached
 * updates look absent.
 */
#pragma once
// A cursor over rows kept in memory, in row order, for the tests of the cursor
// base: it moves, reads and appends rows and keeps an active index number;
// every other operation does nothing. Its BLOB chains live in a test store.

#include <cstdint>
#include <memory>
#include <vector>

#include "engine/storage/cursors/cvncursor.h"
#include "tests/engine/storage/support_rows.h"

namespace cvn::test {

// Positions count from 1, and 0 means no row. Stored buffers are not laid out again when a column
// is added, so the columns must be complete before the first row goes in.
class TTestCursor : public TCVNCursor {
 public:
  explicit TTestCursor(int32_t characterSet = csUnicode, bool readOnly = false);

  // Public, so a test can look into the chains and check how many reads and writes a call caused.
  TTestBlobStore Blobs;

  TCVNColumn& AddColumn(std::u16string_view name, int32_t dataType, int32_t length = 0, int32_t subType = 0);
  TCVNIndex& AddIndex(std::u16string_view name, int32_t indexType,
                      std::initializer_list<std::u16string_view> columns);
  // Appends a row: "__RowID" := its number, then fill sets the other values.
  void AddRow(const std::function<void(TCVNCursorRow&)>& fill);
  // Also the highest row number, because rows are only ever appended.
  int32_t StoredRows() const { return static_cast<int32_t>(FRows.size()); }

  // The protected steps, for the tests.
  using TCVNCursor::CheckReadOnly;
  using TCVNCursor::CurrentRowMatches;
  using TCVNCursor::GetPartialKeyLength;

  int32_t GetActiveIndex() override { return FActiveIndex; }
  void SetActiveIndex(int32_t value) override;
  // Goes with the two null pointers below: with no range in effect there are no start or end
  // values to hand out.
  bool GetRangeInEffect() override { return false; }
  TCVNKeyValues* GetRangeStartValues() override { return nullptr; }
  TCVNKeyValues* GetRangeEndValues() override { return nullptr; }
  // A flag set by the moves, not worked out from the position: standing on row 1 after Prior from
  // row 2 is not yet BOF, and one more Prior makes it so.
  bool IsBOF() override { return FAtBOF; }
  bool IsEOF() override { return FAtEOF; }
  // With no filters, each stored row counts, so GetRowCount and GetTotalRowCount agree.
  bool GetFiltersInEffect() override { return false; }
  double GetFilterExecutionTime() override { return 0; }
  int32_t GetRowNumber() override { return FPosition; }
  // Takes the number unchecked and leaves both end flags alone; a number outside the stored rows
  // reads as no row.
  void SetRowNumber(int32_t value) override { FPosition = value; }
  int32_t GetRowCount() override { return StoredRows(); }
  int32_t GetTotalRowCount() override { return StoredRows(); }
  void ReadCurrentRow(TCVNCursorRow& row) override;
  void MoveNext() override;
  void MovePrior() override;
  void ReadBlobStream(int32_t rowVersion, int32_t blockNumber, TCVNMemoryStream& blobStream,
                      bool decompress) override;
  void WriteBlobStream(int32_t rowVersion, int32_t& blockNumber, TCVNMemoryStream& blobStream,
                       int32_t blobCompression, int32_t& compressedSize) override;
  void EvaluateColumn(TCVNExprToken*, TCVNRowValues&, TCVNValue*) override {}
  TCVNString GetCollationName(int32_t) override { return u"ANSI"; }
  void First() override;
  void Next() override;
  void Prior() override;
  void Last() override;
  bool Refresh() override { return false; }
  void GetCurrentRow(TCVNCursorRow& currentRow, bool lockIt) override;
  // Appends the row (its BLOBs in new chains) and stands on it.
  bool Insert(TCVNCursorRow& newRow) override;
  // Update and Delete leave FRows untouched, which keeps a row's number equal to its index plus
  // one.
  bool Update(TCVNCursorRow&) override { return false; }
  bool Delete(TCVNCursorRow&) override { return false; }
  void Cancel(TCVNCursorRow&) override {}
  void Flush() override {}
  bool SetToBookmark(TCVNKeyValues&) override { return false; }
  void SetToSequenceNumber(int32_t) override {}
  void SetToRowValues(TCVNRowValues&) override {}
  bool Locate(TCVNMappedCursorColumns&, TCVNValues&, int32_t, bool) override { return false; }
  bool Find(TCVNKeyValues&, bool, bool) override { return false; }
  void SetRange(TCVNKeyValues&, TCVNKeyValues&) override {}
  void CancelRange() override {}
  void SetSequenceRange(int32_t, int32_t) override {}
  void CancelSequenceRange() override {}
  int32_t CreateFilter(std::u16string_view, bool, bool, bool) override { return 0; }
  void DropFilter(int32_t) override {}
  void ActivateFilter(int32_t) override {}
  void DeactivateFilter(int32_t) override {}
  void LoadFromStream(TCVNStream&, int32_t) override {}
  void SaveToStream(TCVNStream&, bool) override {}
  void Copy(TCVNCursor&) override {}
  void Empty(bool) override {}
  TCVNCursor* StartCachedUpdates() override { return nullptr; }
  void ApplyCachedUpdates(TCVNApplyUpdatesOptions) override {}
  void CancelCachedUpdates() override {}

 private:
  // Each row owns its stream, so growing the vector moves pointers and not row bytes.
  std::vector<std::unique_ptr<TCVNMemoryStream>> FRows;
  int32_t FPosition = 0;
  // Both flags start true, the same state First and Last give for an empty cursor.
  bool FAtBOF = true;
  bool FAtEOF = true;
  // -1 means no active index; SetActiveIndex stores only numbers that exist in the index list.
  int32_t FActiveIndex = -1;
};

}  // namespace cvn::test
