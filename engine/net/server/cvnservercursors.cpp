// The handlers of the requests through which a client browses the cursors
// it opened or got as results: opening a table, moving in row batches,
// positioning, ranges, filters and freeing.
//
// Replies that move the cursor carry its state and a batch of rows. The
// client names the row it stands on by its bookmark; the cursor goes there
// (once per request) before the request's own operation, and forgets it
// after each batch, since the batch moves the cursor past the rows it sent.
// Every field of a request is read before anything acts on the cursor, so
// a malformed request (1103) leaves it where it stood.

#include <memory>
#include <string>
#include <vector>

#include "engine/catalog/tables/cvncolumn.h"
#include "engine/foundation/base/cvnerror.h"
#include "engine/foundation/base/cvnfinally.h"
#include "engine/foundation/base/cvnfunctioncodes.h"
#include "engine/foundation/text/cvnstring.h"
#include "engine/local/stores/cvnstorefolder.h"
#include "engine/net/server/cvnrequestreader.h"
#include "engine/net/server/cvnservermgr.h"
#include "engine/storage/cursors/cvnlocalcursor.h"
#include "engine/storage/services/cvncachedupdates.h"
#include "engine/storage/transfer/cvntransfer.h"

namespace cvn {

namespace {

// From these client versions on, the Open Table reply carries ReadOnly and
// the cursor columns, and Refresh Cursor its result.
constexpr int64_t kReadOnlyFrom = 10600;
constexpr int64_t kCursorColumnsFrom = 20300;
constexpr int64_t kRefreshResultFrom = 20100;
// From 2.04 on, Lock Row carries its retry count and wait time.
constexpr int64_t kLockRetriesFrom = 20400;
// Clients of 2.07 (up to 2.08) send a plain row without BLOB contents.
constexpr int64_t kPlainRowWithoutBlobsFrom = 20700;
// Exclusive upper end: ReadRequestRow expects no BLOB part in a plain row from version 20700 to
// 20799, and expects it again from 20800.
constexpr int64_t kPlainRowBlobsAgainFrom = 20800;
// The Initialize Row reply carries modified flags from 2.05 on, BLOB
// contents too from 2.07 on.
constexpr int64_t kReplyRowModifiedFrom = 20500;
constexpr int64_t kReplyRowBlobsFrom = 20700;
// From 2.29 on, Apply Cached Updates carries three options instead of one.
constexpr int64_t kLoadOptionsFrom = 22900;

// Writes the six state fields in the fixed order the reply has for them. The batch replies call
// this before WriteRows, so the values describe the cursor as the operation left it, not as the
// batch leaves it after stepping through the rows it sends.
void WriteCursorState(TCVNMemoryStream& stream, TCVNCursor& cursor) {
  stream.WriteInteger(cursor.ActiveIndex());
  stream.WriteBoolean(cursor.FiltersInEffect());
  stream.WriteDouble(cursor.FilterExecutionTime());
  stream.WriteBoolean(cursor.RangeInEffect());
  stream.WriteInteger(cursor.RowCount());
  stream.WriteInteger(cursor.TotalRowCount());
}

// The key values a client sends for the cursor's active index, loaded from
// the request; a stream that does not load is a malformed request.
std::unique_ptr<TCVNContainedCursorKeyValues> ReadKeyValues(TCVNRequestReader& reader, TCVNCursor& cursor) {
  // How a key is laid out depends on the active index, so the same bytes parse differently once
  // the index changes. Callers must read their keys before they do anything that sets another
  // index.
  if (cursor.ActiveIndexObject() == nullptr) {
    // No index: a key of no values and its row ID (nothing to go by).
    if (reader.ReadInteger() != 0) TCVNRequestReader::Invalid();
    // The row ID is read only to move past it, so that the next field is found at its place.
    // Callers take the null result as "no key" and skip the positioning or search that would have
    // used it.
    reader.ReadInteger();
    return nullptr;
  }
  auto values = std::make_unique<TCVNContainedBookmarkValues>(cursor);
  TCVNMemoryStream& stream = reader.Stream();
  // The values are filled from the padded copy, not from the body, so the body has to be moved on
  // by hand. A load that takes 20 bytes at position 8 moves the body to 28, where the next field
  // begins.
  stream.SetPosition(stream.Position() +
                     reader.TrialLoad([&](TCVNMemoryStream& copy) { values->Load(copy); }));
  return values;
}

// N bytes of the request as a stream of their own (borrowed from the body,
// which outlives it): an operation that reads to its stream's end reads no
// field that follows them. 1103 when the body holds fewer.
std::unique_ptr<TCVNMemoryStream> ReadBlock(TCVNRequestReader& reader) {
  // An item size of 1 makes the count a byte count, so a size beyond the rest of the body is
  // refused before a stream is laid over that memory.
  const int32_t size = reader.ReadCount(1);
  TCVNMemoryStream& body = reader.Stream();
  auto block = std::make_unique<TCVNMemoryStream>(body.CharacterSet());
  block->SetMemory(body.Memory() + body.Position(), size);
  // The block shares the body's bytes but has a position of its own, so reading it does not move
  // the body. This step takes the body to the field behind the block.
  body.SetPosition(body.Position() + size);
  return block;
}

}  // namespace

// ---- Shared pieces -----------------------------------------------------------------------------

TCVNLocalCursor& TCVNServerThread::FindCursor(TCVNServerUserSessionManager& session, int32_t handle) {
  // The cast gives null both for a handle the session does not know and for a cursor that is not a
  // local one. Both end as 1103, so the handlers can use the local cursor's methods without a
  // further check.
  auto* cursor = dynamic_cast<TCVNLocalCursor*>(session.FindCursor(handle));
  if (cursor == nullptr) TCVNRequestReader::Invalid();
  return *cursor;
}

// Reads the client's place: key values, then the two end flags. The cursor must already be found,
// because its active index decides how the key is parsed. Nothing moves here; the handler passes
// the result to Synchronize once the rest of the request has been read.
TCVNServerThread::TBookmarkPosition TCVNServerThread::ReadBookmark(TCVNRequestReader& reader,
                                                                   TCVNCursor& cursor) {
  TBookmarkPosition position;
  position.Values = ReadKeyValues(reader, cursor);
  position.AtBOF = reader.ReadBoolean();
  position.AtEOF = reader.ReadBoolean();
  return position;
}

// Takes the cursor to the client's row before the operation runs. Without key values there is
// nowhere to go, so the cursor is only marked as synchronized and stays where it stands. WriteRows
// clears that mark again at the end of the request's batch.
void TCVNServerThread::Synchronize(TCVNLocalCursor& cursor, TBookmarkPosition& position) {
  if (position.Values == nullptr) {
    cursor.SetSynchronized(true);
    return;
  }
  cursor.SynchronizeToBookmark(*position.Values, position.AtBOF, position.AtEOF);
}

// Zero is accepted and gives a reply with an empty row block. Only a negative number is refused,
// as it would make no sense as a loop limit in WriteRows.
int32_t TCVNServerThread::ReadRowsToRead(TCVNRequestReader& reader) {
  const int32_t rows = reader.ReadInteger();
  if (rows < 0) TCVNRequestReader::Invalid();
  return rows;
}

// Writes one batch: the BOF and EOF flags, the byte size of the row block, the records (row
// number, then row), and the offset of the last record for a backward batch. The cursor is stepped
// along as the rows are written, so a caller that needs its state must write that first.
void TCVNServerThread::WriteRows(TCVNMemoryStream& stream, TCVNLocalCursor& cursor, int32_t rowsToRead,
                                 bool backward, bool lockFirst) {
  // The next request goes from the client's bookmark again, whatever happens here.
  TCVNFinally forget([&] { cursor.SetSynchronized(false); });
  // One row buffer per cursor is made on first need and reused by later requests. Each row of the
  // batch overwrites it, and so does ReadRequestRow, so a row read from a request is lost once the
  // batch begins.
  if (cursor.SynchronizeRow() == nullptr) cursor.CreateSynchronizeRow();
  TCVNCursorRow& row = *cursor.SynchronizeRow();
  // Both flags are taken before the walk below moves the cursor, so they tell the client about the
  // row the operation ended on and not about the batch.
  stream.WriteBoolean(cursor.BoF());
  stream.WriteBoolean(cursor.EoF());
  int32_t count = rowsToRead;
  if (backward && rowsToRead > 0) {
    // The rows before the current one, up to the number asked, are sent
    // in ascending order ending with it.
    count = 1;
    // Walks back to the first row to send. Standing on row 3 with 5 rows asked, it reaches rows 2
    // and 1 and counts 3; the next Prior reports BOF and adds nothing, so rows 1 to 3 are sent.
    // Without the second BOF test that failed step would be counted as a row.
    while (!cursor.BoF() && count < rowsToRead) {
      cursor.Prior();
      if (!cursor.BoF()) ++count;
    }
  }
  const int64_t sizeAt = stream.Position();
  // Holds the place of the block size, which is known only once the rows have been saved. The real
  // size is written over it below.
  stream.WriteInteger(0);
  const int64_t blockStart = stream.Position();
  // An empty cursor still sends one row: no current row reads as a zeroed row.
  for (int32_t index = 0; index < count; ++index) {
    stream.WriteInteger(cursor.RowNumber());
    // Only the first record can take the lock. In a forward batch that is the row the cursor stood
    // on when the batch began; the rows after it are read ahead without a lock.
    cursor.GetCurrentRow(row, lockFirst && index == 0);
    row.Save(stream);
    // The step comes after the save, so the row on which EOF is discovered has already been sent.
    // The loop then ends early: with 2 rows left and 10 asked, the block holds 2 records.
    cursor.Next();
    if (cursor.EoF()) break;
  }
  const int64_t end = stream.Position();
  // Counted from behind the size field, so the four bytes of the size itself are not part of it.
  const auto blockSize = static_cast<int32_t>(end - blockStart);
  stream.SetPosition(sizeAt);
  stream.WriteInteger(blockSize);
  // Writing the size left the position at the start of the block. Without this step the integer
  // that follows would overwrite the first record's row number.
  stream.SetPosition(end);
  // A backward batch names where its last row record begins (none: 0).
  stream.WriteInteger(backward && blockSize > 0 ? blockSize - (cursor.Columns().RowsetRowSize() + 4) : 0);
}

// Loads the row a client sends into the cursor's shared row buffer and returns a reference to it.
// The handler must be done with the row before it writes a batch, since WriteRows fills the same
// buffer. An edited row carries modified flags and BLOB contents; a plain one carries no flags,
// and BLOBs only for some client versions.
TCVNCursorRow& TCVNServerThread::ReadRequestRow(TCVNRequestReader& reader, TCVNLocalCursor& cursor,
                                                bool edited) {
  if (cursor.SynchronizeRow() == nullptr) cursor.CreateSynchronizeRow();
  TCVNCursorRow& row = *cursor.SynchronizeRow();
  const bool blobs =
      edited || FClient.Version < kPlainRowWithoutBlobsFrom || FClient.Version >= kPlainRowBlobsAgainFrom;
  // The stream's readers stop at the body's end without a word: the fixed
  // part (header, column area, modified flags, BLOB count) must be there.
  const int64_t fixed =
      int64_t(cursor.Columns().RowsetRowSize()) + (edited ? row.Values().Count() : 0) + (blobs ? 4 : 0);
  // For a row size of 200, an edited row of 10 values needs at least 200 + 10 + 4 = 214 bytes. The
  // sum is made in 64 bits, and the test stands before the load so that a short body does not read
  // as a row of zeros.
  if (fixed > reader.Remaining()) TCVNRequestReader::Invalid();
  try {
    row.Load(reader.Stream(), edited, blobs);
  } catch (const ECVNException&) {
    // A row that does not load is the client's malformed request, so the loader's own error is
    // replaced by 1103.
    TCVNRequestReader::Invalid();
  }
  // The first test covers only the fixed part. BLOB contents vary in length, so the position is
  // tested again after the load.
  if (reader.Remaining() < 0) TCVNRequestReader::Invalid();
  return row;
}

// The common reply of the handlers that move or change the cursor. They run their operation first,
// so the state and the rows show its result. The found flag is written behind the batch, and only
// for searches; other requests pass none and the reply ends with the rows.
void TCVNServerThread::WriteStateAndRows(TCVNCommsRequest& request, TCVNLocalCursor& cursor,
                                         int32_t rowsToRead, bool backward, std::optional<bool> found) {
  request.StartWriting(0);
  TCVNCommsMemoryStream& reply = request.WriteStream();
  WriteCursorState(reply, cursor);
  WriteRows(reply, cursor, rowsToRead, backward, false);
  if (found.has_value()) reply.WriteBoolean(*found);
  request.FinishWriting();
}

// Describes a cursor to the client, from its handle to its state. The statement form carries the
// name and both open modes regardless of version. The table form leaves the name out and adds
// fields by version: a 20000 client gets ReadOnly but no cursor columns, a 20300 client gets both.
void TCVNServerThread::WriteCursorDescription(TCVNMemoryStream& stream, TCVNCursor& cursor,
                                              bool statementForm) {
  stream.WriteInteger(cursor.Handle());
  if (statementForm) {
    stream.WriteString(cursor.Name());
    stream.WriteBoolean(cursor.ReadOnly());
    stream.WriteBoolean(cursor.Exclusive());
  } else if (FClient.Version >= kReadOnlyFrom) {
    stream.WriteBoolean(cursor.ReadOnly());
  }
  // Columns, cursor columns and indexes are saved in the layout of the client's version. The
  // client reads them one after another, so their order is part of the protocol.
  cursor.Columns().SaveForVersion(stream, FClient.Version);
  if (statementForm || FClient.Version >= kCursorColumnsFrom)
    cursor.CursorColumns().SaveForVersion(stream, FClient.Version);
  cursor.Indexes().SaveForVersion(stream, FClient.Version);
  WriteCursorState(stream, cursor);
}

void TCVNServerThread::WriteResultCursor(TCVNMemoryStream& stream, TCVNCursor* cursor) {
  // A handle of 0 stands for "no result cursor", and nothing follows it. The client must test the
  // handle before it reads a description.
  if (cursor == nullptr) {
    stream.WriteInteger(0);
    return;
  }
  // A local cursor gets its row buffer here, before the client can ask for rows. A cursor of
  // another kind is described without one.
  if (auto* local = dynamic_cast<TCVNLocalCursor*>(cursor))
    if (local->SynchronizeRow() == nullptr) local->CreateSynchronizeRow();
  WriteCursorDescription(stream, *cursor, true);
}

// ---- Opening, refreshing and freeing -----------------------------------------------------------

void TCVNServerThread::HandleOpenTable(TCVNCommsRequest& request, TCVNServerUserSessionManager& session) {
  TCVNRequestReader reader(request.ReadStream());
  const int32_t handle = reader.ReadInteger();
  const std::u16string schemaName = reader.ReadString();
  const std::u16string tableName = reader.ReadString();
  const bool readOnly = reader.ReadBoolean();
  const bool exclusive = reader.ReadBoolean();
  TraceRequest(request, u"Handle: " + IntToStr16(handle) + u"\r\nName: " + tableName);
  // Here the handle names a database, while the other handlers of these requests take a cursor's
  // handle. The new cursor's own handle goes back as the first field of the description, and later
  // requests use that one.
  TCVNCursor* cursor =
      FindDatabaseManager(session, handle).OpenTable(schemaName, tableName, readOnly, exclusive);
  if (auto* local = dynamic_cast<TCVNLocalCursor*>(cursor)) local->CreateSynchronizeRow();
  AddReplyTrace(u"Handle: " + IntToStr16(cursor->Handle()));
  request.StartWriting(0);
  WriteCursorDescription(request.WriteStream(), *cursor, false);
  request.FinishWriting();
}

void TCVNServerThread::HandleRefreshCursor(TCVNCommsRequest& request, TCVNServerUserSessionManager& session) {
  TCVNRequestReader reader(request.ReadStream());
  const int32_t handle = reader.ReadInteger();
  // The cursor is looked up in the middle of reading because the bookmark behind the handle can
  // only be parsed with its active index. An unknown handle therefore ends the request before the
  // bookmark is touched.
  TCVNLocalCursor& cursor = FindCursor(session, handle);
  TBookmarkPosition position = ReadBookmark(reader, cursor);
  const int32_t rows = ReadRowsToRead(reader);
  TraceRequest(request, u"Handle: " + IntToStr16(handle));
  // The cursor is put on the client's row before Refresh, so the refresh and the batch both start
  // from the row the client shows.
  Synchronize(cursor, position);
  const bool refreshed = cursor.Refresh();
  request.StartWriting(0);
  TCVNCommsMemoryStream& reply = request.WriteStream();
  // The result goes in front of the state, and only to clients that expect it. WriteStateAndRows
  // can put a flag only at the end, so this reply is put together here.
  if (FClient.Version >= kRefreshResultFrom) reply.WriteBoolean(refreshed);
  WriteCursorState(reply, cursor);
  WriteRows(reply, cursor, rows, false, false);
  request.FinishWriting();
}

void TCVNServerThread::HandleFlushCursor(TCVNCommsRequest& request, TCVNServerUserSessionManager& session) {
  TCVNRequestReader reader(request.ReadStream());
  const int32_t handle = reader.ReadInteger();
  TraceRequest(request, u"Handle: " + IntToStr16(handle));
  // Flushing neither reads a bookmark nor sends rows, so the client's place plays no part and
  // success is an empty reply.
  FindCursor(session, handle).Flush();
  WriteEmptyReply(request);
}

void TCVNServerThread::HandleEmptyCursor(TCVNCommsRequest& request, TCVNServerUserSessionManager& session) {
  TCVNRequestReader reader(request.ReadStream());
  const int32_t handle = reader.ReadInteger();
  const bool ignoreConstraints = reader.ReadBoolean();
  const int32_t rows = ReadRowsToRead(reader);
  TraceRequest(request, u"Handle: " + IntToStr16(handle));
  TCVNLocalCursor& cursor = FindCursor(session, handle);
  // No bookmark is read, since the rows it could name are being removed. If the cursor is empty
  // afterwards and at least one row was asked for, the batch still holds a single zeroed row.
  cursor.Empty(ignoreConstraints);
  WriteStateAndRows(request, cursor, rows, false);
}

void TCVNServerThread::HandleFreeCursor(TCVNCommsRequest& request, TCVNServerUserSessionManager& session) {
  TCVNRequestReader reader(request.ReadStream());
  const int32_t handle = reader.ReadInteger();
  TraceRequest(request, u"Handle: " + IntToStr16(handle));
  TCVNDatabaseManager* owner = nullptr;
  // Looked up directly and not through the thread's own FindCursor: freeing needs the database
  // that owns the cursor, and it works for a cursor of any kind, not just a local one.
  TCVNCursor* cursor = session.FindCursor(handle, &owner);
  if (cursor == nullptr) TCVNRequestReader::Invalid();
  // The cursor leaves its owner's list before it is deleted, so the list does not keep a pointer
  // to freed memory. The delete is done here, which is why the removal must not free the object as
  // well.
  owner->Cursors().RemoveObject(cursor, false);
  delete cursor;
  WriteEmptyReply(request);
}

void TCVNServerThread::HandleSetActiveIndex(TCVNCommsRequest& request,
                                            TCVNServerUserSessionManager& session) {
  TCVNRequestReader reader(request.ReadStream());
  const int32_t handle = reader.ReadInteger();
  const int32_t indexNumber = reader.ReadInteger();
  TCVNLocalCursor& cursor = FindCursor(session, handle);
  // The client's bookmark is a key of the index active until now, so it is read while that index
  // is still set.
  TBookmarkPosition position = ReadBookmark(reader, cursor);
  const int32_t rows = ReadRowsToRead(reader);
  TraceRequest(request, u"Handle: " + IntToStr16(handle));
  // A number the cursor has no index of names nothing it could show.
  if (indexNumber < 0 || indexNumber >= cursor.Indexes().Count()) TCVNRequestReader::Invalid();
  // Going to the bookmark must come before the switch: its key belongs to the old index and would
  // not fit the order of the new one. After the switch the batch is sent in the new index's order,
  // from where SetActiveIndex leaves the cursor.
  Synchronize(cursor, position);
  cursor.SetActiveIndex(indexNumber);
  WriteStateAndRows(request, cursor, rows, false);
}

void TCVNServerThread::HandleReadBlob(TCVNCommsRequest& request, TCVNServerUserSessionManager& session) {
  TCVNRequestReader reader(request.ReadStream());
  const int32_t handle = reader.ReadInteger();
  const int32_t rowVersion = reader.ReadInteger();
  const int32_t blockNumber = reader.ReadInteger();
  const bool compressed = reader.ReadBoolean();
  TraceRequest(request, u"Handle: " + IntToStr16(handle) + u"\r\nBlock: " + IntToStr16(blockNumber));
  TCVNLocalCursor& cursor = FindCursor(session, handle);
  // The BLOB is collected in a stream of its own first, because the reply states its size ahead of
  // its bytes. It also means that a failing read raises before the reply is started.
  TCVNMemoryStream blob(cursor.CharacterSet());
  // The block is named by row version and block number, so no bookmark is needed and the cursor is
  // not synchronized for it.
  cursor.ReadBlobStream(rowVersion, blockNumber, blob, compressed);
  request.StartWriting(0);
  TCVNCommsMemoryStream& reply = request.WriteStream();
  const auto size = static_cast<int32_t>(blob.Size());
  reply.WriteInteger(size);
  // An empty BLOB is answered by the size 0 alone, with no bytes after it.
  if (size > 0) reply.Write(blob.Memory(), size);
  request.FinishWriting();
}

// ---- Navigation and positioning ----------------------------------------------------------------

void TCVNServerThread::HandleFirstOrLastRow(TCVNCommsRequest& request,
                                            TCVNServerUserSessionManager& session) {
  TCVNRequestReader reader(request.ReadStream());
  const int32_t handle = reader.ReadInteger();
  const int32_t rows = ReadRowsToRead(reader);
  TraceRequest(request, u"Handle: " + IntToStr16(handle));
  // First and last do not depend on where the client stands, so the request carries no bookmark
  // and the cursor is not synchronized.
  TCVNLocalCursor& cursor = FindCursor(session, handle);
  const bool last = FClientRequestCode == fcLastRow;
  if (last)
    cursor.Last();
  else
    cursor.First();
  // Going to the last row asks for a backward batch, as a forward one would hold just that row.
  // With 100 rows and 10 asked, the cursor walks back from 100 to 91 and rows 91 to 100 are sent.
  WriteStateAndRows(request, cursor, rows, last);
}

void TCVNServerThread::HandleNextOrPriorRow(TCVNCommsRequest& request,
                                            TCVNServerUserSessionManager& session) {
  TCVNRequestReader reader(request.ReadStream());
  const int32_t handle = reader.ReadInteger();
  TCVNLocalCursor& cursor = FindCursor(session, handle);
  TBookmarkPosition position = ReadBookmark(reader, cursor);
  const int32_t rows = ReadRowsToRead(reader);
  TraceRequest(request, u"Handle: " + IntToStr16(handle));
  // The step is relative, so it has to start from the client's row. The previous batch left the
  // cursor further on: a client on row 5 that was sent rows up to 20 expects row 6 next, not one
  // behind the batch.
  Synchronize(cursor, position);
  const bool prior = FClientRequestCode == fcPriorRow;
  if (prior)
    cursor.Prior();
  else
    cursor.Next();
  // A prior step sends the rows that lead up to the one reached. From row 50 with 10 asked, the
  // cursor goes to 49 and rows 40 to 49 follow in ascending order.
  WriteStateAndRows(request, cursor, rows, prior);
}

void TCVNServerThread::HandleSetToNumber(TCVNCommsRequest& request, TCVNServerUserSessionManager& session) {
  TCVNRequestReader reader(request.ReadStream());
  const int32_t handle = reader.ReadInteger();
  const int32_t number = reader.ReadInteger();
  const int32_t rows = ReadRowsToRead(reader);
  TraceRequest(request, u"Handle: " + IntToStr16(handle) + u"\r\nNumber: " + IntToStr16(number));
  TCVNLocalCursor& cursor = FindCursor(session, handle);
  // Both requests share one layout and differ only in what the number counts. It is passed on as
  // sent, so how a number outside the table is treated is up to the cursor.
  if (FClientRequestCode == fcSetToSequenceNumber)
    cursor.SetToSequenceNumber(number);
  else
    cursor.SetRowNumber(number);
  WriteStateAndRows(request, cursor, rows, false);
}

void TCVNServerThread::HandleSetToBookmark(TCVNCommsRequest& request, TCVNServerUserSessionManager& session) {
  TCVNRequestReader reader(request.ReadStream());
  const int32_t handle = reader.ReadInteger();
  TCVNLocalCursor& cursor = FindCursor(session, handle);
  // Only key values are read here, without the two end flags: this bookmark is the place to go to,
  // not the place the client stands on, and so no synchronizing comes before it.
  std::unique_ptr<TCVNContainedCursorKeyValues> bookmark = ReadKeyValues(reader, cursor);
  const int32_t rows = ReadRowsToRead(reader);
  TraceRequest(request, u"Handle: " + IntToStr16(handle));
  bool found = false;
  // Without an active index there is no key to look for. The cursor then stays where it is, found
  // is false, and the reply still carries the state and a batch from that place.
  if (bookmark != nullptr) found = cursor.SetToBookmark(*bookmark);
  WriteStateAndRows(request, cursor, rows, false, found);
}

void TCVNServerThread::HandleSetToRowValues(TCVNCommsRequest& request,
                                            TCVNServerUserSessionManager& session) {
  TCVNRequestReader reader(request.ReadStream());
  const int32_t handle = reader.ReadInteger();
  TCVNLocalCursor& cursor = FindCursor(session, handle);
  if (cursor.SynchronizeRow() == nullptr) cursor.CreateSynchronizeRow();
  TCVNCursorRowValues& values = cursor.SynchronizeRow()->Values();
  // The column area, without modified flags.
  if (reader.Remaining() < int64_t(cursor.Columns().RowsetRowSize()) - CVN_ROW_HEADER_SIZE)
    TCVNRequestReader::Invalid();
  // The values go straight into the shared row buffer. The request leaves out the row header,
  // which is why the size test above takes it off the row size. Should the row count behind the
  // values be malformed, only the buffer has changed and the cursor has not moved.
  values.Load(reader.Stream(), false);
  const int32_t rows = ReadRowsToRead(reader);
  TraceRequest(request, u"Handle: " + IntToStr16(handle));
  // This must run before the reply, because WriteRows reads its rows into the buffer that holds
  // these values.
  cursor.SetToRowValues(values);
  WriteStateAndRows(request, cursor, rows, false);
}

void TCVNServerThread::HandleLocateRow(TCVNCommsRequest& request, TCVNServerUserSessionManager& session) {
  TCVNRequestReader reader(request.ReadStream());
  const int32_t handle = reader.ReadInteger();
  TCVNLocalCursor& cursor = FindCursor(session, handle);
  TCVNMappedCursorColumns columns(cursor);
  std::unique_ptr<TCVNContainedCursorColumnValues> values;
  try {
    // The columns come first on the wire, and the values can only be loaded once they are known,
    // since each value takes its type from its column. An error in either load is reported as a
    // malformed request.
    columns.Load(reader.Stream());
    // One value a searched column, typed like it.
    values = std::make_unique<TCVNContainedCursorColumnValues>(columns);
    values->Load(reader.Stream());
  } catch (const ECVNException&) {
    TCVNRequestReader::Invalid();
  }
  // Checked after both loads: the position must still lie within the body, there must be at least
  // one column to search, and each column must have its value. Locate is handed the two lists as a
  // pair.
  if (reader.Remaining() < 0 || columns.Count() == 0 || values->Count() != columns.Count())
    TCVNRequestReader::Invalid();
  const int32_t partialLength = reader.ReadInteger();
  const bool caseInsensitive = reader.ReadBoolean();
  TBookmarkPosition position = ReadBookmark(reader, cursor);
  const int32_t rows = ReadRowsToRead(reader);
  // The length is tested only after the remaining fields have been read; that makes no difference
  // to the cursor, which has not been moved yet.
  if (partialLength < 0) TCVNRequestReader::Invalid();
  TraceRequest(request, u"Handle: " + IntToStr16(handle));
  Synchronize(cursor, position);
  const bool found = cursor.Locate(columns, *values, partialLength, caseInsensitive);
  WriteStateAndRows(request, cursor, rows, false, found);
}

void TCVNServerThread::HandleFindRow(TCVNCommsRequest& request, TCVNServerUserSessionManager& session) {
  TCVNRequestReader reader(request.ReadStream());
  const int32_t handle = reader.ReadInteger();
  TCVNLocalCursor& cursor = FindCursor(session, handle);
  // The search key and the bookmark that follows are both laid out for the active index, so both
  // must be read before the search. With no index they come back null together.
  std::unique_ptr<TCVNContainedCursorKeyValues> key = ReadKeyValues(reader, cursor);
  const bool nearestMatch = reader.ReadBoolean();
  const bool caseInsensitive = reader.ReadBoolean();
  TBookmarkPosition position = ReadBookmark(reader, cursor);
  const int32_t rows = ReadRowsToRead(reader);
  TraceRequest(request, u"Handle: " + IntToStr16(handle));
  Synchronize(cursor, position);
  bool found = false;
  // With no active index the search is skipped and answered as not found. The reply has the same
  // shape in both cases, so the client reads it the same way.
  if (key != nullptr) found = cursor.Find(*key, nearestMatch, caseInsensitive);
  WriteStateAndRows(request, cursor, rows, false, found);
}

// ---- Ranges and filters ------------------------------------------------------------------------

void TCVNServerThread::HandleSetRange(TCVNCommsRequest& request, TCVNServerUserSessionManager& session) {
  TCVNRequestReader reader(request.ReadStream());
  const int32_t handle = reader.ReadInteger();
  TCVNLocalCursor& cursor = FindCursor(session, handle);
  std::unique_ptr<TCVNContainedCursorKeyValues> start = ReadKeyValues(reader, cursor);
  std::unique_ptr<TCVNContainedCursorKeyValues> end = ReadKeyValues(reader, cursor);
  TBookmarkPosition position = ReadBookmark(reader, cursor);
  const int32_t rows = ReadRowsToRead(reader);
  TraceRequest(request, u"Handle: " + IntToStr16(handle));
  Synchronize(cursor, position);
  // Testing start is enough for both ends: each was read with the same active index, so they are
  // either both null or both set. With no index no range is set, and the reply shows the cursor as
  // it stands.
  if (start != nullptr) cursor.SetRange(*start, *end);
  WriteStateAndRows(request, cursor, rows, false);
}

void TCVNServerThread::HandleSetSequenceRange(TCVNCommsRequest& request,
                                              TCVNServerUserSessionManager& session) {
  TCVNRequestReader reader(request.ReadStream());
  const int32_t handle = reader.ReadInteger();
  const int32_t startNumber = reader.ReadInteger();
  const int32_t endNumber = reader.ReadInteger();
  TCVNLocalCursor& cursor = FindCursor(session, handle);
  TBookmarkPosition position = ReadBookmark(reader, cursor);
  const int32_t rows = ReadRowsToRead(reader);
  TraceRequest(request, u"Handle: " + IntToStr16(handle));
  Synchronize(cursor, position);
  // A sequence range is given by two numbers and not by keys, so it is set whether or not an index
  // is active. The numbers are passed on in the order and with the values the client sent.
  cursor.SetSequenceRange(startNumber, endNumber);
  WriteStateAndRows(request, cursor, rows, false);
}

void TCVNServerThread::HandleCancelRange(TCVNCommsRequest& request, TCVNServerUserSessionManager& session) {
  TCVNRequestReader reader(request.ReadStream());
  const int32_t handle = reader.ReadInteger();
  TCVNLocalCursor& cursor = FindCursor(session, handle);
  TBookmarkPosition position = ReadBookmark(reader, cursor);
  const int32_t rows = ReadRowsToRead(reader);
  TraceRequest(request, u"Handle: " + IntToStr16(handle));
  // The cursor goes to the client's row while the range is still in effect, as it was when the
  // client read that row. The range is lifted only afterwards, and the batch then starts from
  // there.
  Synchronize(cursor, position);
  if (FClientRequestCode == fcCancelSequenceRange)
    cursor.CancelSequenceRange();
  else
    cursor.CancelRange();
  WriteStateAndRows(request, cursor, rows, false);
}

void TCVNServerThread::HandleCreateFilter(TCVNCommsRequest& request, TCVNServerUserSessionManager& session) {
  TCVNRequestReader reader(request.ReadStream());
  const int32_t handle = reader.ReadInteger();
  const std::u16string expression = reader.ReadString();
  const bool caseInsensitiveMatch = reader.ReadBoolean();
  const bool noPartialMatch = reader.ReadBoolean();
  const bool optimizationCosts = reader.ReadBoolean();
  TraceRequest(request, u"Handle: " + IntToStr16(handle) + u"\r\nFilter: " + expression);
  // Creating a filter sends back only its number. The client names the filter by that number in a
  // later request to activate, deactivate or drop it, and it is those replies that bring new state
  // and rows.
  const int32_t filter =
      FindCursor(session, handle)
          .CreateFilter(expression, caseInsensitiveMatch, noPartialMatch, optimizationCosts);
  request.StartWriting(0);
  request.WriteStream().WriteInteger(filter);
  request.FinishWriting();
}

void TCVNServerThread::HandleFilterOperation(TCVNCommsRequest& request,
                                             TCVNServerUserSessionManager& session) {
  TCVNRequestReader reader(request.ReadStream());
  const int32_t handle = reader.ReadInteger();
  const int32_t filter = reader.ReadInteger();
  TCVNLocalCursor& cursor = FindCursor(session, handle);
  TBookmarkPosition position = ReadBookmark(reader, cursor);
  const int32_t rows = ReadRowsToRead(reader);
  TraceRequest(request, u"Handle: " + IntToStr16(handle) + u"\r\nFilter: " + IntToStr16(filter));
  // The client's row is found under the filters it was read with. Changing them first could remove
  // that row from view before the cursor had gone to it.
  Synchronize(cursor, position);
  switch (FClientRequestCode) {
    case fcDropFilter:
      cursor.DropFilter(filter);
      break;
    case fcActivateFilter:
      cursor.ActivateFilter(filter);
      break;
    // The default branch serves the deactivate request. A new request code routed to this handler
    // needs a case of its own, or it would deactivate the filter as well.
    default:
      cursor.DeactivateFilter(filter);
      break;
  }
  WriteStateAndRows(request, cursor, rows, false);
}

// ---- Row locks ---------------------------------------------------------------------------------

void TCVNServerThread::HandleUnlockAllRows(TCVNCommsRequest& request, TCVNServerUserSessionManager& session) {
  TCVNRequestReader reader(request.ReadStream());
  const int32_t handle = reader.ReadInteger();
  TraceRequest(request, u"Handle: " + IntToStr16(handle));
  // The locks are released for the whole cursor, so no row is read from the request and no rows
  // are sent back.
  FindCursor(session, handle).UnlockAllRows();
  WriteEmptyReply(request);
}

void TCVNServerThread::HandleLockOrUnlockRow(TCVNCommsRequest& request,
                                             TCVNServerUserSessionManager& session) {
  TCVNRequestReader reader(request.ReadStream());
  const int32_t handle = reader.ReadInteger();
  TCVNLocalCursor& cursor = FindCursor(session, handle);
  // The row is taken from the request itself and not from the cursor's place. That is why no
  // bookmark is read and the cursor is not synchronized before the lock is taken or released.
  TCVNCursorRow& row = ReadRequestRow(reader, cursor, false);
  const bool lock = FClientRequestCode == fcLockRow;
  // Both values stay at -1 when the request does not carry them, which is the case for an unlock
  // and for a client before 20400. They must not be read then, since they would be bytes past the
  // end of the row.
  int32_t retryCount = -1;
  int32_t waitTime = -1;
  if (lock && FClient.Version >= kLockRetriesFrom) {
    retryCount = reader.ReadInteger();
    waitTime = reader.ReadInteger();
  }
  TraceRequest(request, u"Handle: " + IntToStr16(handle) + u"\r\nRow: " + IntToStr16(row.Number()));
  if (lock)
    cursor.LockRow(row, retryCount, waitTime);
  else
    cursor.UnlockRow(row);
  WriteEmptyReply(request);
}

// ---- Row edits ---------------------------------------------------------------------------------

void TCVNServerThread::HandleInitializeRow(TCVNCommsRequest& request, TCVNServerUserSessionManager& session) {
  TCVNRequestReader reader(request.ReadStream());
  const int32_t handle = reader.ReadInteger();
  TraceRequest(request, u"Handle: " + IntToStr16(handle));
  TCVNLocalCursor& cursor = FindCursor(session, handle);
  if (cursor.SynchronizeRow() == nullptr) cursor.CreateSynchronizeRow();
  TCVNCursorRow& row = *cursor.SynchronizeRow();
  // The new row is built in the shared buffer and sent to the client from there; nothing is
  // inserted yet. The client sends the row back with an insert request once it has been filled in.
  cursor.InitializeRow(row);
  request.StartWriting(0);
  // Three layouts by client version: 20400 gets the plain row, 20600 gets the modified flags as
  // well, and 20700 gets flags and BLOB contents. A client sent a part it does not know would
  // misread the reply.
  if (FClient.Version < kReplyRowModifiedFrom)
    row.Save(request.WriteStream());
  else
    row.Save(request.WriteStream(), true, FClient.Version >= kReplyRowBlobsFrom);
  request.FinishWriting();
}

void TCVNServerThread::HandleGetCurrentRow(TCVNCommsRequest& request, TCVNServerUserSessionManager& session) {
  TCVNRequestReader reader(request.ReadStream());
  const int32_t handle = reader.ReadInteger();
  TCVNLocalCursor& cursor = FindCursor(session, handle);
  // The row the client read: the lock goes by its number, version and counter.
  ReadRequestRow(reader, cursor, false);
  TBookmarkPosition position = ReadBookmark(reader, cursor);
  const int32_t rows = ReadRowsToRead(reader);
  TraceRequest(request, u"Handle: " + IntToStr16(handle));
  // The bookmark decides which row is current; the row loaded above only fills the buffer that
  // GetCurrentRow is then given.
  Synchronize(cursor, position);
  request.StartWriting(0);
  TCVNCommsMemoryStream& reply = request.WriteStream();
  WriteCursorState(reply, cursor);
  // The one handler here that asks for the first row to be locked. WriteStateAndRows passes false
  // for that, so the reply is written out here. A lock that fails raises while the reply is being
  // built.
  WriteRows(reply, cursor, rows, false, true);
  request.FinishWriting();
}

void TCVNServerThread::HandleInsertRow(TCVNCommsRequest& request, TCVNServerUserSessionManager& session) {
  TCVNRequestReader reader(request.ReadStream());
  const int32_t handle = reader.ReadInteger();
  TCVNLocalCursor& cursor = FindCursor(session, handle);
  // Read as an edited row, with modified flags and BLOB contents. It stays in the shared buffer
  // until Insert has used it, and the batch then overwrites it.
  TCVNCursorRow& row = ReadRequestRow(reader, cursor, true);
  const int32_t rows = ReadRowsToRead(reader);
  TraceRequest(request, u"Handle: " + IntToStr16(handle));
  {
    // Constraints and triggers may report through any of them.
    InstallHooks(session, true, true, true);
    // Removes the hooks at the end of the inner block, also when Insert raises. The block ends
    // before the reply is written, so no hook is installed while the rows are sent.
    TCVNFinally remove([&] { RemoveHooks(session); });
    // The request has no bookmark, because a new row does not depend on where the client stood.
    // The batch begins where Insert leaves the cursor.
    cursor.Insert(row);
  }
  WriteStateAndRows(request, cursor, rows, false);
}

void TCVNServerThread::HandleUpdateOrDeleteRow(TCVNCommsRequest& request,
                                               TCVNServerUserSessionManager& session) {
  TCVNRequestReader reader(request.ReadStream());
  const int32_t handle = reader.ReadInteger();
  TCVNLocalCursor& cursor = FindCursor(session, handle);
  const bool update = FClientRequestCode == fcUpdateRow;
  // An update sends the changed row with its modified flags and BLOBs, a delete only the plain
  // row. Reading one form as the other would shift the bookmark and the row count behind it.
  TCVNCursorRow& row = ReadRequestRow(reader, cursor, update);
  TBookmarkPosition position = ReadBookmark(reader, cursor);
  const int32_t rows = ReadRowsToRead(reader);
  TraceRequest(request, u"Handle: " + IntToStr16(handle) + u"\r\nRow: " + IntToStr16(row.Number()));
  // Unlike an insert, both operations act on an existing row, so the cursor is brought to the
  // client's place before the row is updated or deleted.
  Synchronize(cursor, position);
  {
    InstallHooks(session, true, true, true);
    TCVNFinally remove([&] { RemoveHooks(session); });
    if (update)
      cursor.Update(row);
    else
      cursor.Delete(row);
  }
  WriteStateAndRows(request, cursor, rows, false);
}

void TCVNServerThread::HandleCancelRow(TCVNCommsRequest& request, TCVNServerUserSessionManager& session) {
  TCVNRequestReader reader(request.ReadStream());
  const int32_t handle = reader.ReadInteger();
  TCVNLocalCursor& cursor = FindCursor(session, handle);
  TCVNCursorRow& row = ReadRequestRow(reader, cursor, false);
  TraceRequest(request, u"Handle: " + IntToStr16(handle) + u"\r\nRow: " + IntToStr16(row.Number()));
  // The row read from the request tells the cursor which edit to give up. The client keeps its own
  // place, so the reply is empty and the cursor is not synchronized.
  cursor.Cancel(row);
  WriteEmptyReply(request);
}

// ---- Streams, cached updates, import and export ------------------------------------------------

void TCVNServerThread::HandleLoadFromStream(TCVNCommsRequest& request,
                                            TCVNServerUserSessionManager& session) {
  TCVNRequestReader reader(request.ReadStream());
  const int32_t handle = reader.ReadInteger();
  TCVNLocalCursor& cursor = FindCursor(session, handle);
  // The loaded rows are followed by the bookmark and the row count. Cutting them out as a block
  // keeps the load from running on into those fields, and lets them be read and checked before any
  // row is loaded.
  std::unique_ptr<TCVNMemoryStream> source = ReadBlock(reader);
  TBookmarkPosition position = ReadBookmark(reader, cursor);
  const int32_t rows = ReadRowsToRead(reader);
  TraceRequest(request, u"Handle: " + IntToStr16(handle));
  // The rows go in before the cursor goes back to the client's row.
  cursor.LoadFromStream(*source, int32_t(source->Size()));
  Synchronize(cursor, position);
  WriteStateAndRows(request, cursor, rows, false);
}

void TCVNServerThread::HandleSaveToStream(TCVNCommsRequest& request, TCVNServerUserSessionManager& session) {
  TCVNRequestReader reader(request.ReadStream());
  const int32_t handle = reader.ReadInteger();
  TCVNLocalCursor& cursor = FindCursor(session, handle);
  TBookmarkPosition position = ReadBookmark(reader, cursor);
  const int32_t rows = ReadRowsToRead(reader);
  TraceRequest(request, u"Handle: " + IntToStr16(handle));
  Synchronize(cursor, position);
  request.StartWriting(0);
  TCVNCommsMemoryStream& reply = request.WriteStream();
  // The saved rows come first in the reply, followed by state and batch, so this reply cannot go
  // through WriteStateAndRows. The order matters to the client, which reads the parts one after
  // another.
  cursor.SaveToStream(reply, true);
  WriteCursorState(reply, cursor);
  WriteRows(reply, cursor, rows, false, false);
  request.FinishWriting();
}

void TCVNServerThread::HandleApplyCachedUpdates(TCVNCommsRequest& request,
                                                TCVNServerUserSessionManager& session) {
  TCVNRequestReader reader(request.ReadStream());
  const int32_t handle = reader.ReadInteger();
  TCVNLocalCursor& cursor = FindCursor(session, handle);
  // The options are a bit set in which each constant is a bit number, hence the shifts. It begins
  // empty, so a flag sent as false leaves its bit clear.
  TCVNLoadUpdatesOptions options = 0;
  if (FClient.Version >= kLoadOptionsFrom) {
    // The three flags are read in the order they are sent, each by its own statement, so a false
    // one is still consumed and the next is found at its place.
    if (reader.ReadBoolean()) options |= 1u << loMergeDuplicateInserts;
    if (reader.ReadBoolean()) options |= 1u << loIgnoreMissingUpdates;
    if (reader.ReadBoolean()) options |= 1u << loInsertMissingUpdates;
  } else if (reader.ReadBoolean()) {
    // The single flag of an older client has the meaning of the second flag of the newer layout.
    // The other two options stay off for such a client.
    options |= 1u << loIgnoreMissingUpdates;
  }
  std::unique_ptr<TCVNMemoryStream> updates = ReadBlock(reader);
  TBookmarkPosition position = ReadBookmark(reader, cursor);
  const int32_t rows = ReadRowsToRead(reader);
  TraceRequest(request, u"Handle: " + IntToStr16(handle));
  // The updates are applied before the cursor goes to the client's row, in the same order as for a
  // stream load, so the bookmark is looked up among the rows as they are afterwards.
  cursor.LoadCachedUpdates(*updates, int32_t(updates->Size()), options);
  Synchronize(cursor, position);
  WriteStateAndRows(request, cursor, rows, false);
}

void TCVNServerThread::HandleImportOrExport(TCVNCommsRequest& request,
                                            TCVNServerUserSessionManager& session) {
  TCVNRequestReader reader(request.ReadStream());
  const int32_t handle = reader.ReadInteger();
  TCVNLocalCursor& cursor = FindCursor(session, handle);
  const std::u16string fileName = reader.ReadString();
  const std::u16string storeName = reader.ReadString();
  // Every name takes at least its length prefix.
  const int32_t count = reader.ReadCount(4);
  std::vector<std::u16string> columns;
  // The count has been checked against the body, so this reservation is bounded by the request's
  // size: with 400 bytes left, at most 100 names can be announced.
  columns.reserve(size_t(count));
  for (int32_t index = 0; index < count; ++index) columns.push_back(reader.ReadString());
  // The options in the order the cursor's Import and Export declare them.
  TCVNTransferOptions options;
  // The options have no tags or lengths of their own on the wire, so each read must match the
  // client's write in type and order. The three single characters take one or two bytes each,
  // depending on the stream's character set.
  options.Format = reader.ReadInteger();
  options.Encoding = reader.ReadInteger();
  options.DelimiterChar = reader.ReadChar();
  options.QuoteChar = reader.ReadChar();
  options.DateFormatStr = reader.ReadString();
  options.TimeFormatStr = reader.ReadString();
  options.AMStr = reader.ReadString();
  options.PMStr = reader.ReadString();
  options.DecimalChar = reader.ReadChar();
  options.TrueStr = reader.ReadString();
  options.FalseStr = reader.ReadString();
  options.Headers = reader.ReadBoolean();
  options.MaxRows = reader.ReadInteger();
  TBookmarkPosition position = ReadBookmark(reader, cursor);
  const int32_t rows = ReadRowsToRead(reader);
  // Delimited or tagged; automatic, ANSI or Unicode.
  if (options.Format < 0 || options.Format > 1 || options.Encoding < -1 || options.Encoding > 1)
    TCVNRequestReader::Invalid();
  // Import and export share one request layout, down to the options, so the code decides only the
  // direction of the transfer at the end.
  const bool import = FClientRequestCode == fcImportFromFile;
  TraceRequest(request,
               u"Handle: " + IntToStr16(handle) + u"\r\nFile: " + fileName + u"\r\nStore: " + storeName);
  // The file stays inside its store.
  CheckStoreFileName(storeName, fileName);
  // The transfer closes the store in every case.
  TCVNStoreFileAccess& store = session.OpenTransferStore(storeName);
  if (import)
    ImportFile(cursor, store, fileName, columns, options);
  else
    ExportFile(cursor, store, fileName, columns, options);
  // The cursor is brought back to the client's row only after the transfer, so the batch in the
  // reply starts from the client's place and, for an import, is read with the imported rows
  // present.
  Synchronize(cursor, position);
  WriteStateAndRows(request, cursor, rows, false);
}

}  // namespace cvn
