// The remote cursor's row edits and locks, searches by row values, filters,
// BLOBs, streams, client-side evaluation and cached updates: each one
// request of the cursor protocol, in the fields and order the server's
// cursor handlers read.

#include <algorithm>
#include <utility>

#include "engine/foundation/base/cvnerror.h"
#include "engine/foundation/base/cvnerrorcodes.h"
#include "engine/foundation/base/cvnfunctioncodes.h"
#include "engine/net/client/cvnremotecursor.h"
#include "engine/net/client/cvnremotedatabase.h"
#include "engine/net/client/cvnremoteevaluator.h"
#include "engine/net/client/cvnremotesession.h"
#include "engine/storage/cursors/cvncursorstream.h"
#include "engine/storage/cursors/cvnlocalcursor.h"
#include "engine/storage/services/cvncachedupdates.h"

namespace cvn {

namespace {

// Server versions from which a request or a field exists.
constexpr int64_t kInitializeRowFrom = 10300;
// Versions count 10000 a major and 100 a minor release, as 2.07 is 20700 below, so this one is
// 1.04.
constexpr int64_t kCancelRowFrom = 10400;
constexpr int64_t kLockRetriesFrom = 20400;
// Servers of 2.07 (up to 2.08) read a plain row without BLOB contents.
constexpr int64_t kPlainRowWithoutBlobsFrom = 20700;
// The two limits form a half-open window: 20700 to 20799 leave the BLOB contents out, 20699 and
// 20800 both have them.
constexpr int64_t kPlainRowBlobsAgainFrom = 20800;
// The Initialize Row reply carries modified flags from 2.05 on, BLOB
// contents too from 2.07 on.
constexpr int64_t kReplyRowModifiedFrom = 20500;
constexpr int64_t kReplyRowBlobsFrom = 20700;
// From 2.29 on, Apply Cached Updates carries three options instead of one.
constexpr int64_t kApplyOptionsFrom = 22900;

constexpr char16_t kFilterNotFound[] = u"Filter not found";

// The options are a bit set; ApplyUpdatesOption turns one option into its bit.
bool HasOption(TCVNApplyUpdatesOptions options, TCVNApplyUpdatesOption option) {
  return (options & ApplyUpdatesOption(option)) != 0;
}

}  // namespace

// ---- Rows in requests -------------------------------------------------------------------------

void TCVNRemoteCursor::WritePlainRow(TCVNMemoryStream& body, const TCVNCursorRow& row) const {
  // The form must be the one this server reads, because the row carries no mark of it and further
  // fields follow in most requests. The last argument asks for BLOB contents: 20650 gives true,
  // 20750 false and 20800 true again.
  const int64_t version = Session().ServerEngineVersion();
  row.Save(body, false, version < kPlainRowWithoutBlobsFrom || version >= kPlainRowBlobsAgainFrom);
}

// Used where the server has to store the row, so BLOB contents go along whatever the version; the
// first flag adds the modified marks that a plain row leaves out.
void TCVNRemoteCursor::WriteEditedRow(TCVNMemoryStream& body, const TCVNCursorRow& row) const {
  row.Save(body, true, true);
}

// Both reads continue at the reply's current position, state before rows. A caller consumes any
// field in front of them first, and finds later fields, such as the result of Locate, right behind
// them.
void TCVNRemoteCursor::ReadStateAndRows(TCVNMemoryStream& reply) {
  ReadCursorState(reply);
  ReadRows(reply);
}

// ---- Row locks --------------------------------------------------------------------------------

void TCVNRemoteCursor::LockRow(TCVNCursorRow& rowToLock, int32_t retryCount, int32_t waitTime) {
  {
    // The second argument says whether the request changes data and so must not be sent a second
    // time; a lock passes false. The block ends the request before the base class takes its turn.
    auto request = StartRequest(fcLockRow, false);
    WritePlainRow(request->Body(), rowToLock);
    // Older servers do not know these two fields, so for them the caller's retry count and wait
    // time stay on this side.
    if (Session().ServerEngineVersion() >= kLockRetriesFrom) {
      request->Body().WriteInteger(retryCount);
      request->Body().WriteInteger(waitTime);
    }
    request->Send(Name() + u": " + IntToStr16(rowToLock.Number()));
  }
  // The server's lock comes first: if it is refused, the exception leaves before the base class
  // notes a lock that does not exist.
  TCVNCursor::LockRow(rowToLock, retryCount, waitTime);
}

// Same order as LockRow: the server lets go first, so a failed request leaves the local side as it
// was.
void TCVNRemoteCursor::UnlockRow(TCVNCursorRow& rowToUnlock) {
  {
    auto request = StartRequest(fcUnlockRow, false);
    WritePlainRow(request->Body(), rowToUnlock);
    request->Send(Name() + u": " + IntToStr16(rowToUnlock.Number()));
  }
  TCVNCursor::UnlockRow(rowToUnlock);
}

// ---- Row edits ----------------------------------------------------------------------------------

void TCVNRemoteCursor::InitializeRow(TCVNCursorRow& newRow) {
  // The base class fills the row first. For a server before 1.03 that is the whole result;
  // otherwise the row in the reply is loaded over it.
  TCVNCursor::InitializeRow(newRow);
  const int64_t version = Session().ServerEngineVersion();
  if (version < kInitializeRowFrom) return;
  auto request = StartRequest(fcInitializeRow, false);
  TCVNMemoryStream& reply = request->Send(Name());
  try {
    // Three reply forms: 20400 sends a plain row, 20600 adds the modified flags without BLOB
    // contents, and 20700 and later send both. A wrong choice would misread the bytes that follow.
    if (version < kReplyRowModifiedFrom)
      newRow.Load(reply);
    else
      newRow.Load(reply, true, version >= kReplyRowBlobsFrom);
  } catch (const ECVNException&) {
    // A row that cannot be decoded is reported like any other malformed reply instead of as an
    // error of the row itself.
    InvalidReply();
  }
  // A position past the end shows that the fields read needed more bytes than the reply held. The
  // other replies read field by field get the same test.
  if (reply.Position() > reply.Size()) InvalidReply();
}

// Without a lock no request is built here and the row comes from ReadCurrentRow directly. With
// one, the caller's row is an input too: it tells the server which version was read, and is then
// overwritten with the fresh one.
void TCVNRemoteCursor::GetCurrentRow(TCVNCursorRow& currentRow, bool lockIt) {
  if (!lockIt) {
    ReadCurrentRow(currentRow);
    return;
  }
  {
    // The server reads the row the caller read again under its lock, and
    // the batch it answers starts with that row.
    auto request = StartRequest(fcGetCurrentRow, false);
    WritePlainRow(request->Body(), currentRow);
    WriteBookmark(request->Body());
    request->Body().WriteInteger(RowsToRead());
    SendForRows(*request);
  }
  // The request has ended and the new batch is in place, so this hands out the row as the server
  // read it under the lock.
  ReadCurrentRow(currentRow);
  // The batch was replaced, so the begin and end flags have to be worked out again from the new
  // rows.
  UpdateBOFAndEOF();
}

// The common end of Insert, Update and Delete. The caller has written the row, and the bookmark
// where the request has one; this adds the batch size as the last field, sends, and takes over the
// new state and rows. It owns the request so that it can end it midway.
bool TCVNRemoteCursor::SendEdit(std::unique_ptr<TCVNRemoteRequest> request, TCVNCursorRow& row) {
  request->Body().WriteInteger(RowsToRead());
  SendForRows(*request);
  // Ended before SkipFilteredRows, which can move the cursor, so that no request is still open
  // then.
  request.reset();
  // Read before the filter skip: the caller gets the row the server left the cursor on, even if
  // the client's filter then moves the cursor further.
  ReadCurrentRow(row);
  SkipFilteredRows(0);
  // A failed edit leaves as an exception, so a return means success.
  return true;
}

bool TCVNRemoteCursor::Insert(TCVNCursorRow& newRow) {
  // True because a repeated insert could add the row twice. Unlike Update and Delete, this request
  // carries no bookmark.
  auto request = StartRequest(fcInsertRow, true);
  WriteEditedRow(request->Body(), newRow);
  return SendEdit(std::move(request), newRow);
}

bool TCVNRemoteCursor::Update(TCVNCursorRow& existingRow) {
  auto request = StartRequest(fcUpdateRow, true);
  WriteEditedRow(request->Body(), existingRow);
  // The bookmark goes between the row and the batch size that SendEdit appends; the server reads
  // them in this order.
  WriteBookmark(request->Body());
  return SendEdit(std::move(request), existingRow);
}

bool TCVNRemoteCursor::Delete(TCVNCursorRow& existingRow) {
  auto request = StartRequest(fcDeleteRow, true);
  // A delete stores nothing, so the plain form without modified flags is enough to identify the
  // row.
  WritePlainRow(request->Body(), existingRow);
  WriteBookmark(request->Body());
  return SendEdit(std::move(request), existingRow);
}

void TCVNRemoteCursor::Cancel(TCVNCursorRow& existingRow) {
  // Servers before Cancel Row know only the unlock.
  if (Session().ServerEngineVersion() < kCancelRowFrom) {
    // UnlockRow sends its own request and also runs the base class's unlock. A server of 1.03
    // takes this path, one of 1.04 the request below.
    UnlockRow(existingRow);
    return;
  }
  auto request = StartRequest(fcCancelRow, false);
  WritePlainRow(request->Body(), existingRow);
  request->Send(Name() + u": " + IntToStr16(existingRow.Number()));
}

// ---- Searches by values -----------------------------------------------------------------------

void TCVNRemoteCursor::SetToRowValues(TCVNRowValues& values) {
  // Positions the cursor by the given values; the answer is a new state and batch, after which
  // rows the client's filter refuses are stepped over.
  auto request = StartRequest(fcSetToRowValues, false);
  values.Save(request->Body(), false);
  request->Body().WriteInteger(RowsToRead());
  SendForRows(*request);
  request.reset();
  SkipFilteredRows(0);
}

bool TCVNRemoteCursor::Locate(TCVNMappedCursorColumns& columnsToSearch, TCVNValues& columnValues,
                              int32_t partialLength, bool caseInsensitive) {
  auto request = StartRequest(fcLocateRow, false);
  columnsToSearch.Save(request->Body(), false);
  // The server reads one value a searched column, typed like the column.
  TCVNContainedCursorColumnValues values(columnsToSearch);
  // Converts the caller's values to the column types for the request; the originals are kept for
  // the comparison at the end.
  values.Assign(columnValues);
  values.Save(request->Body());
  request->Body().WriteInteger(partialLength);
  request->Body().WriteBoolean(caseInsensitive);
  WriteBookmark(request->Body());
  request->Body().WriteInteger(RowsToRead());
  TCVNMemoryStream& reply = request->Send(Name());
  ReadStateAndRows(reply);
  // The result follows the state and rows, so it cannot be read before them.
  const bool found = reply.ReadBoolean();
  if (reply.Position() > reply.Size()) InvalidReply();
  request.reset();
  // True means that the cursor stayed where the server put it, so the server's answer holds. If
  // the server found row 5 but the client's filter refuses it and the cursor goes on to row 6, the
  // answer depends on whether row 6 matches.
  if (SkipFilteredRows(0)) return found;
  // The filter moved the cursor: the answer is whether it now stands on a match.
  return CurrentRowMatches(columnsToSearch, columnValues, caseInsensitive, partialLength);
}

// ---- Ranges -----------------------------------------------------------------------------------

TCVNKeyValues* TCVNRemoteCursor::GetRangeStartValues() { return FRangeStartValues.get(); }

// The cursor keeps ownership of the values; the caller gets a borrowed pointer.
TCVNKeyValues* TCVNRemoteCursor::GetRangeEndValues() { return FRangeEndValues.get(); }

// ---- Filters ----------------------------------------------------------------------------------

TCVNRemoteFilter& TCVNRemoteCursor::FindFilter(int32_t filterHandle) {
  // The cast gives null both for an unknown handle and for an object of another type, and both end
  // in the same error.
  auto* filter = dynamic_cast<TCVNRemoteFilter*>(FFilters.FindObject(filterHandle));
  if (filter == nullptr) RaiseFilterError(kFilterNotFound);
  return *filter;
}

// Two handles are in play. The server's is kept inside the filter object; the caller gets the one
// of the local table FFilters, which FindFilter later looks up and SendFilterOperation translates
// back.
int32_t TCVNRemoteCursor::CreateFilter(std::u16string_view filterExpression, bool caseInsensitiveMatch,
                                       bool noPartialMatch, bool optimizationCosts) {
  int32_t serverHandle = 0;
  {
    auto request = StartRequest(fcCreateFilter, false);
    request->Body().WriteString(filterExpression);
    request->Body().WriteBoolean(caseInsensitiveMatch);
    request->Body().WriteBoolean(noPartialMatch);
    request->Body().WriteBoolean(optimizationCosts);
    TCVNMemoryStream& reply = request->Send(Name());
    serverHandle = reply.ReadInteger();
    // Checked before a local filter exists, so a truncated reply leaves no entry with a bad server
    // handle.
    if (reply.Position() > reply.Size()) InvalidReply();
  }
  // The pointer owns the filter until the table has it, so a failing AddObject frees it. After the
  // release it lives until it is dropped.
  auto filter = std::make_unique<TCVNRemoteFilter>(serverHandle, filterExpression);
  FFilters.AddObject(filter.get(), false);
  return filter.release()->Handle();
}

// Drop, activate and deactivate share one request form and differ in the code alone. Each can
// change which rows the cursor shows, so the server answers with a fresh state and batch.
void TCVNRemoteCursor::SendFilterOperation(int32_t code, int32_t filterHandle) {
  // An unknown handle raises here, before anything is sent.
  TCVNRemoteFilter& filter = FindFilter(filterHandle);
  auto request = StartRequest(code, false);
  request->Body().WriteInteger(filter.ServerHandle());
  WriteBookmark(request->Body());
  request->Body().WriteInteger(RowsToRead());
  TCVNMemoryStream& reply = request->Send(Name() + u": " + IntToStr16(filterHandle));
  if (code == fcDropFilter) {
    // Gone on the server once the reply passed its check.
    FFilters.RemoveObject(&filter, false);
    // Done before the rows are read: if those turn out malformed, the local table still agrees
    // with the server. The filter reference is dead from here on.
    delete &filter;
  }
  ReadStateAndRows(reply);
  request.reset();
  SkipFilteredRows(0);
}

void TCVNRemoteCursor::DropFilter(int32_t filterHandle) { SendFilterOperation(fcDropFilter, filterHandle); }

void TCVNRemoteCursor::ActivateFilter(int32_t filterHandle) {
  SendFilterOperation(fcActivateFilter, filterHandle);
}

void TCVNRemoteCursor::DeactivateFilter(int32_t filterHandle) {
  SendFilterOperation(fcDeactivateFilter, filterHandle);
}

// ---- BLOBs and evaluation ---------------------------------------------------------------------

void TCVNRemoteCursor::ReadBlobStream(int32_t rowVersion, int32_t blockNumber, TCVNMemoryStream& blobStream,
                                      bool decompress) {
  // Replaces the stream's contents with one BLOB, named by its row version and first field pair;
  // the decompress flag is passed on to the server.
  auto request = StartRequest(fcReadBLOB, false);
  request->Body().WriteInteger(rowVersion);
  request->Body().WriteInteger(blockNumber);
  request->Body().WriteBoolean(decompress);
  TCVNMemoryStream& reply = request->Send(Name() + u": " + IntToStr16(blockNumber));
  const int32_t size = reply.ReadInteger();
  // Compares with the bytes left instead of adding to the position: with 10 bytes left a size of
  // 12 is refused, and so is a negative one.
  if (size < 0 || size > reply.Size() - reply.Position()) InvalidReply();
  // Emptied after the size has passed, so a bad length leaves the caller's stream untouched. A
  // size of 0 gives an empty stream, and the position ends at the start for the reader.
  blobStream.SetSize(0);
  blobStream.SetPosition(0);
  if (size > 0) blobStream.CopyFrom(reply, size);
  blobStream.SetPosition(0);
}

void TCVNRemoteCursor::EvaluateColumn(TCVNExprToken* tokens, TCVNRowValues& rowValues, TCVNValue* value) {
  // Without tokens there is nothing to evaluate, and the value stays as the caller passed it.
  if (tokens == nullptr) return;
  // Made on first use and kept for later columns and rows.
  if (!FEvaluator) FEvaluator = std::make_unique<TCVNRemoteExprEvaluator>(CharacterSet());
  FEvaluator->EvaluateExpression(*tokens, rowValues, value);
}

// ---- Streams ----------------------------------------------------------------------------------

void TCVNRemoteCursor::LoadFromStream(TCVNStream& sourceStream, int32_t bytesToLoad) {
  // A position beyond the end counts as nothing available. With 100 bytes and position 40, 60 are
  // available: asking for 0 or 80 loads 60, asking for 20 loads 20.
  const int64_t available = std::max<int64_t>(sourceStream.Size() - sourceStream.Position(), 0);
  // 0 loads the rest of the stream, as a local cursor does; a count beyond
  // it loads what is there.
  const int64_t count = bytesToLoad > 0 ? std::min<int64_t>(bytesToLoad, available) : available;
  // The length travels as a 32-bit integer, so a larger count is refused before the request is
  // begun.
  if (count > INT32_MAX) RaiseStreamError(u"The stream is too large");
  auto request = StartRequest(fcLoadFromStream, true);
  request->Body().WriteInteger(static_cast<int32_t>(count));
  // A short read raises before the request is sent, so the server does not see a load cut off in
  // the middle.
  if (count > 0 && request->Body().CopyFrom(sourceStream, count) != count)
    RaiseStreamError(u"The stream data could not be read");
  SendFromBookmark(std::move(request));
}

void TCVNRemoteCursor::SaveToStream(TCVNStream& destinationStream, bool writeSize) {
  // The reply holds a size, that many data bytes, then the state and rows. The data is skipped,
  // the rest is taken over, and then the data is copied out.
  auto request = StartRequest(fcSaveToStream, false);
  WriteBookmark(request->Body());
  request->Body().WriteInteger(RowsToRead());
  TCVNMemoryStream& reply = request->Send(Name());
  const int32_t size = reply.ReadInteger();
  if (size < 0 || size > reply.Size() - reply.Position()) InvalidReply();
  const int64_t data = reply.Position();
  // If the data starts at position 4 and has 50 bytes, the state begins at 54.
  reply.SetPosition(data + size);
  // State and rows first: a reply that fails them writes nothing.
  ReadStateAndRows(reply);
  const int64_t end = reply.Position();
  reply.SetPosition(data);
  // WriteInteger returns the number of bytes written, 4 for a full integer; fewer means the
  // destination did not take it.
  if (writeSize && destinationStream.WriteInteger(size) != 4)
    RaiseStreamError(u"The stream data could not be written");
  if (size > 0 && destinationStream.CopyFrom(reply, size) != size)
    RaiseStreamError(u"The stream data could not be written");
  // Puts the reply back behind its last field, as if it had been read straight through.
  reply.SetPosition(end);
  request.reset();
  SkipFilteredRows(0);
}

// ---- Import and export ------------------------------------------------------------------------

void TCVNRemoteCursor::SendTransfer(int32_t code, std::u16string_view fileName, std::u16string_view storeName,
                                    const std::vector<std::u16string>& columnNames,
                                    const TCVNTransferOptions& options) {
  // Either one changes something that a second copy would change again.
  auto request = StartRequest(code, true);
  TCVNMemoryStream& body = request->Body();
  body.WriteString(fileName);
  body.WriteString(storeName);
  // The count comes first so that the server knows how many names follow; an empty list is sent as
  // 0.
  body.WriteInteger(static_cast<int32_t>(columnNames.size()));
  for (const std::u16string& name : columnNames) body.WriteString(name);
  body.WriteInteger(options.Format);
  body.WriteInteger(options.Encoding);
  body.WriteChar(options.DelimiterChar);
  body.WriteChar(options.QuoteChar);
  body.WriteString(options.DateFormatStr);
  body.WriteString(options.TimeFormatStr);
  body.WriteString(options.AMStr);
  body.WriteString(options.PMStr);
  body.WriteChar(options.DecimalChar);
  body.WriteString(options.TrueStr);
  body.WriteString(options.FalseStr);
  body.WriteBoolean(options.Headers);
  body.WriteInteger(options.MaxRows);
  SendFromBookmark(std::move(request));
}

void TCVNRemoteCursor::Import(std::u16string_view importFile, std::u16string_view storeName,
                              const std::vector<std::u16string>& columnNames,
                              const TCVNTransferOptions& options) {
  SendTransfer(fcImportFromFile, importFile, storeName, columnNames, options);
}

void TCVNRemoteCursor::Export(std::u16string_view exportFile, std::u16string_view storeName,
                              const std::vector<std::u16string>& columnNames,
                              const TCVNTransferOptions& options) {
  SendTransfer(fcExportToFile, exportFile, storeName, columnNames, options);
}

// ---- Cached updates ---------------------------------------------------------------------------

TCVNCursor* TCVNRemoteCursor::StartCachedUpdates() {
  TCVNCachedUpdatesManager* keeper = Session().CachedUpdatesManager();
  // Without a manager the session cannot keep a local copy, so the call fails before any state
  // changes.
  if (keeper == nullptr)
    throw ECVNException(CVN_ERROR_CURSOR, u"Cached updates are not available for the cursor " + Name());
  // A filter event of the client's own refuses rows the server sent: they
  // leave the copy before its changes are logged.
  return &keeper->StartCachedUpdates(*this, FCachedUpdatesCursor, [this](TCVNLocalCursor& cache) {
    // Without an event there is nothing to refuse, and the copy keeps all the rows it was given.
    if (OnFilterRow()) DropRejectedRows(cache);
  });
}

// Walks the local copy once, puts each row's values where the filter event reads them, and deletes
// the rows the event refuses.
void TCVNRemoteCursor::DropRejectedRows(TCVNLocalCursor& cache) {
  // The event reads the row the data-access layer handed, else one of ours.
  std::unique_ptr<TCVNCursorRow> ownRow;
  TCVNCursorRow* filterRow = FilterRow();
  if (filterRow == nullptr) {
    ownRow = CreateRow(true);
    filterRow = ownRow.get();
  }
  std::unique_ptr<TCVNCursorRow> row = cache.CreateRow(true);
  // The two rows may differ in their number of values; the smaller count keeps both indexes in
  // range.
  const int32_t count = std::min(filterRow->Values().Count(), row->Values().Count());
  cache.First();
  while (!cache.EoF()) {
    cache.GetCurrentRow(*row, false);
    for (int32_t i = 0; i < count; ++i) filterRow->Values().Value(i).Assign(row->Values().Value(i));
    // Next is called for accepted rows alone. The loop relies on a delete leaving the cursor on
    // the following row: with A, B, C and B refused, it stands on C, and a Next would pass C
    // unseen.
    if (DoFilterRow())
      cache.Next();
    else
      cache.Delete(*row);
  }
  // Leaves the copy on its first remaining row instead of at its end.
  cache.First();
}

void TCVNRemoteCursor::ApplyCachedUpdates(TCVNApplyUpdatesOptions applyOptions) {
  TCVNCachedUpdatesManager* keeper = Session().CachedUpdatesManager();
  // With no copy there is nothing to apply, and no request is sent.
  if (!FCachedUpdatesCursor || keeper == nullptr) return;
  TCVNCachedUpdatesManager& manager = *keeper;
  TCVNMemoryStream updates(CharacterSet());
  // Saved to memory first because the request carries the length in front of the data.
  manager.SaveUpdates(*FCachedUpdatesCursor, updates);
  if (updates.Size() > INT32_MAX) RaiseStreamError(u"The cached updates are too large");
  auto request = StartRequest(fcApplyCachedUpdates, true);
  TCVNMemoryStream& body = request->Body();
  if (Session().ServerEngineVersion() >= kApplyOptionsFrom) {
    body.WriteBoolean(HasOption(applyOptions, aoMergeDuplicateInserts));
    body.WriteBoolean(HasOption(applyOptions, aoIgnoreMissingUpdates));
    body.WriteBoolean(HasOption(applyOptions, aoInsertMissingUpdates));
  } else {
    // An older server has room for this one option; the other two are not sent to it.
    body.WriteBoolean(HasOption(applyOptions, aoIgnoreMissingUpdates));
  }
  body.WriteInteger(static_cast<int32_t>(updates.Size()));
  // Saving leaves the position behind the data; the copy has to start at the beginning.
  updates.SetPosition(0);
  if (updates.Size() > 0) body.CopyFrom(updates, updates.Size());
  WriteBookmark(body);
  body.WriteInteger(RowsToRead());
  SendForRows(*request);
  request.reset();
  // Kept until the server has them: a failure above leaves them in place.
  manager.DiscardUpdates(*FCachedUpdatesCursor);
  // The cursor now shows the batch the server sent after the update, so the client's filter has to
  // be applied to it again.
  SkipFilteredRows(0);
}

// Purely local: the server has not seen these changes, so dropping the log is enough. Without a
// copy or a manager it does nothing.
void TCVNRemoteCursor::CancelCachedUpdates() {
  TCVNCachedUpdatesManager* keeper = Session().CachedUpdatesManager();
  if (FCachedUpdatesCursor && keeper != nullptr) keeper->DiscardUpdates(*FCachedUpdatesCursor);
}

}  // namespace cvn
