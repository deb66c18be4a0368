#pragma once
// TCVNRemoteCursor: the client's cursor over a cursor in its server session
// (an open table or a result). Every move or change is one request; its reply
// brings the cursor state and a batch of up to RowsToRead rows, kept in a row
// cache so that stepping through the batch costs no round trip. With most
// requests the cursor names the row it stands on (its bookmark), so the
// server puts its cursor back there first.
//
// Row cache: the batch's bytes as the server sent them, one record per row,
// each its row number (i32) and the row (RowsetRowSize bytes, the cursor-row
// stream); the position stands at the current record's row. A batch that
// does not have this shape ends the connection as a protocol failure: a
// hostile server can make the client read nothing outside the batch.
//
// End of the rows: the server stops a forward batch early only at the end of
// the cursor's rows, so after a batch shorter than RowsToRead (or, over rows
// that change only through this cursor, a First batch holding RowCount
// rows) a Next from the batch's last row is answered here as the server
// answers it (the end, the last row kept) without a request. Like the rows
// of the cache, that end is the server's as of the reply.
//
// Used by its session's thread; every request holds the session's lock.

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "engine/foundation/containers/cvnhandles.h"
#include "engine/foundation/io/cvnstream.h"
#include "engine/storage/cursors/cvncursor.h"
#include "engine/storage/transfer/cvntransfer.h"

namespace cvn {

class TCVNRemoteDatabaseManager;
class TCVNRemoteSessionManager;
class TCVNRemoteRequest;
class TCVNRemoteExprEvaluator;
class TCVNLocalCursor;

// The client's record of a filter made on the server cursor: the cursor's
// filter table hands out its own handle for it, the server's is kept here.
class TCVNRemoteFilter : public TCVNFilter {
 public:
  TCVNRemoteFilter(int32_t serverHandle, std::u16string_view filter)
      : FServerHandle(serverHandle), FFilter(filter) {}
  int32_t ServerHandle() const noexcept { return FServerHandle; }
  const std::u16string& Filter() const noexcept { return FFilter; }

 private:
  int32_t FServerHandle;
  std::u16string FFilter;
};

class TCVNRemoteCursor : public TCVNCursor {
 public:
  // Borrows the database proxy, whose cursor table owns the cursor.
  TCVNRemoteCursor(TCVNRemoteDatabaseManager& databaseManager, bool openExclusive, bool openReadOnly,
                   std::u16string_view cursorName, int32_t serverHandle);
  // Frees the server's cursor without waiting for the answer (see the
  // session's PostDeferred); failures do not reach the caller.
  ~TCVNRemoteCursor() override;

  int32_t ServerHandle() const noexcept { return FServerHandle; }
  // Requests sent for this cursor so far (the free request aside).
  int32_t RequestCount() const noexcept { return FRequestCount; }
  // The columns, cursor columns, indexes and state of a cursor description.
  void ReadDescription(TCVNMemoryStream& reply, bool statementForm);
  // Whether the cursor's rows change only through the cursor itself (an
  // insensitive result's); false until set.
  bool RowsFixed() const noexcept { return FRowsFixed; }
  void SetRowsFixed(bool value) noexcept { FRowsFixed = value; }

  int32_t GetActiveIndex() override { return FActiveIndex; }
  void SetActiveIndex(int32_t value) override;
  bool GetRangeInEffect() override { return FRangeInEffect; }
  // The client's copies of the range last set; null after CancelRange or a
  // change of the active index.
  TCVNKeyValues* GetRangeStartValues() override;
  TCVNKeyValues* GetRangeEndValues() override;
  bool IsBOF() override { return FCachedBOF; }
  bool IsEOF() override { return FCachedEOF; }
  bool GetFiltersInEffect() override { return FFiltersInEffect; }
  double GetFilterExecutionTime() override { return FFilterExecutionTime; }
  int32_t GetRowNumber() override { return FRowNumber; }
  void SetRowNumber(int32_t value) override;
  int32_t GetRowCount() override { return FRowCount; }
  int32_t GetTotalRowCount() override { return FTotalRowCount; }
  void ReadCurrentRow(TCVNCursorRow& row) override;
  void MoveNext() override;
  void MovePrior() override;
  void ReadBlobStream(int32_t rowVersion, int32_t blockNumber, TCVNMemoryStream& blobStream,
                      bool decompress) override;
  // Nothing: BLOB values travel inside the rows of Insert and Update.
  void WriteBlobStream(int32_t, int32_t&, TCVNMemoryStream&, int32_t, int32_t&) override {}
  // Evaluated on the client, with rowValues as the current row.
  void EvaluateColumn(TCVNExprToken* tokens, TCVNRowValues& rowValues, TCVNValue* value) override;
  TCVNString GetCollationName(int32_t id) override;
  void First() override;
  void Next() override;
  void Prior() override;
  void Last() override;
  bool Refresh() override;
  // The row's lock on the server (waiting as long as the session's lock
  // wait), then recorded in the cursor's row locks.
  void LockRow(TCVNCursorRow& rowToLock, int32_t retryCount, int32_t waitTime) override;
  void UnlockRow(TCVNCursorRow& rowToUnlock) override;
  void UnlockAllRows() override;
  // Cleared, then the server's new row (its defaults).
  void InitializeRow(TCVNCursorRow& newRow) override;
  // With lockIt the server reads the row again under an edit lock, and the
  // batch it sends starts with it.
  void GetCurrentRow(TCVNCursorRow& currentRow, bool lockIt) override;
  bool Insert(TCVNCursorRow& newRow) override;
  bool Update(TCVNCursorRow& existingRow) override;
  bool Delete(TCVNCursorRow& existingRow) override;
  void Cancel(TCVNCursorRow& existingRow) override;
  void Flush() override;
  bool SetToBookmark(TCVNKeyValues& bookmarkValues) override;
  void SetToSequenceNumber(int32_t value) override;
  void SetToRowValues(TCVNRowValues& values) override;
  bool Locate(TCVNMappedCursorColumns& columnsToSearch, TCVNValues& columnValues, int32_t partialLength,
              bool caseInsensitive) override;
  bool Find(TCVNKeyValues& values, bool nearestMatch, bool caseInsensitive) override;
  void SetRange(TCVNKeyValues& startValues, TCVNKeyValues& endValues) override;
  void CancelRange() override;
  void SetSequenceRange(int32_t startSeqNumber, int32_t endSeqNumber) override;
  void CancelSequenceRange() override;
  int32_t CreateFilter(std::u16string_view filterExpression, bool caseInsensitiveMatch, bool noPartialMatch,
                       bool optimizationCosts) override;
  void DropFilter(int32_t filterHandle) override;
  void ActivateFilter(int32_t filterHandle) override;
  void DeactivateFilter(int32_t filterHandle) override;
  void LoadFromStream(TCVNStream& sourceStream, int32_t bytesToLoad) override;
  // With writeSize the byte count goes first, as a local cursor writes it.
  void SaveToStream(TCVNStream& destinationStream, bool writeSize) override;
  // Copies nothing.
  void Copy(TCVNCursor& destinationCursor) override;
  void Empty(bool ignoreConstraints) override;
  // The rows of a file in a store of the server inserted into the cursor's
  // table, or the cursor's rows written to one, by the server (the column
  // names choose and order the columns; empty: all of them).
  void Import(std::u16string_view importFile, std::u16string_view storeName,
              const std::vector<std::u16string>& columnNames, const TCVNTransferOptions& options);
  void Export(std::u16string_view exportFile, std::u16string_view storeName,
              const std::vector<std::u16string>& columnNames, const TCVNTransferOptions& options);
  // The caching copy is a local cursor in the cache of the session's
  // CachedUpdatesManager (without one, the cursor error 1000) holding the
  // cursor's rows: those its filters and its row-filter event let through,
  // as a local cursor's copy does; the edits
  // made through it go to the server in one request by ApplyCachedUpdates,
  // and are kept when that fails.
  TCVNCursor* StartCachedUpdates() override;
  void ApplyCachedUpdates(TCVNApplyUpdatesOptions applyOptions) override;
  void CancelCachedUpdates() override;

  // Null before StartCachedUpdates.
  TCVNLocalCursor* CachedUpdatesCursor() const noexcept { return FCachedUpdatesCursor.get(); }

 private:
  TCVNRemoteSessionManager& Session() const;
  // The request's code and the cursor handle written; counts the request.
  std::unique_ptr<TCVNRemoteRequest> StartRequest(int32_t code, bool changesData);
  // The row the client stands on, then its BoF and EoF flags; 1000 before
  // anything is written when the active index holds a computed column.
  void WriteBookmark(TCVNMemoryStream& body);
  void ReadCursorState(TCVNMemoryStream& reply);
  void ReadRows(TCVNMemoryStream& reply);
  // After a forward batch (from First: fromFirst), whether its last row is
  // the last of the cursor's rows.
  void NoteRowsEnd(bool fromFirst);
  // A request whose reply is the state and a batch.
  void SendForRows(TCVNRemoteRequest& request);
  // The reply's state and batch.
  void ReadStateAndRows(TCVNMemoryStream& reply);
  // A row as the server reads a row it is to find again (without BLOB
  // contents for the servers that read it so), or with its modified flags
  // and BLOB contents for an edit.
  void WritePlainRow(TCVNMemoryStream& body, const TCVNCursorRow& row) const;
  void WriteEditedRow(TCVNMemoryStream& body, const TCVNCursorRow& row) const;
  // Insert, Update and Delete: the request sent, the current row of the
  // reply loaded into row, the filter's step.
  bool SendEdit(std::unique_ptr<TCVNRemoteRequest> request, TCVNCursorRow& row);
  // The client's record of a filter handle; 1001 "Filter not found" when the
  // cursor made no such filter.
  TCVNRemoteFilter& FindFilter(int32_t filterHandle);
  void SendFilterOperation(int32_t code, int32_t filterHandle);
  void SendTransfer(int32_t code, std::u16string_view fileName, std::u16string_view storeName,
                    const std::vector<std::u16string>& columnNames, const TCVNTransferOptions& options);
  // Deletes from the caching copy the rows this cursor's row-filter event
  // refuses: the server's copy of the rows cannot ask it.
  void DropRejectedRows(TCVNLocalCursor& cache);
  // The request's own fields written: the row the client stands on and
  // RowsToRead follow, the reply's state and batch are taken, then the
  // filter's step.
  void SendFromBookmark(std::unique_ptr<TCVNRemoteRequest> request);
  // The row at the cache's position into row, the position kept.
  void LoadCacheRow(TCVNCursorRow& row);
  int32_t RecordSize() const;
  // Ends the connection: the server sent what no server writes.
  [[noreturn]] void InvalidReply() const;
  // The cursor's row locks forgotten, without a request (the server's go
  // with its cursor).
  void UnlockAllRowsLocally() { TCVNCursor::UnlockAllRows(); }

  TCVNRemoteDatabaseManager& FDatabaseManager;
  int32_t FServerHandle;
  int32_t FRequestCount = 0;
  int32_t FActiveIndex = -1;
  bool FFiltersInEffect = false;
  double FFilterExecutionTime = 0;
  bool FRangeInEffect = false;
  int32_t FRowCount = 0;
  int32_t FTotalRowCount = 0;
  int32_t FRowNumber = 0;
  bool FCachedBOF = true;
  bool FCachedEOF = true;
  bool FRowsFixed = false;
  // The cache's last row is the last of the cursor's rows.
  bool FCacheReachesEnd = false;
  TCVNMemoryStream FCache;
  // The row last read out of the cache: its bookmark is the client's position.
  std::unique_ptr<TCVNCursorRow> FSynchronizeRow;
  // TCVNRemoteFilter objects by the handles CreateFilter answered.
  TCVNHandleObjects FFilters{256, false};
  std::unique_ptr<TCVNKeyValues> FRangeStartValues;
  std::unique_ptr<TCVNKeyValues> FRangeEndValues;
  std::unique_ptr<TCVNRemoteExprEvaluator> FEvaluator;
  std::unique_ptr<TCVNLocalCursor> FCachedUpdatesCursor;
};

}  // namespace cvn
