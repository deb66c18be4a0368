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

#include "engine/foundation/base/cvnerror.h"
#include "engine/foundation/base/cvnfinally.h"
#include "engine/foundation/base/cvnfunctioncodes.h"
#include "engine/foundation/text/cvnstring.h"
#include "engine/net/server/cvnrequestreader.h"
#include "engine/net/server/cvnservermgr.h"
#include "engine/storage/cursors/cvnlocalcursor.h"

namespace cvn {

namespace {

// From these client versions on, the Open Table reply carries ReadOnly and
// the cursor columns, and Refresh Cursor its result.
constexpr int64_t kReadOnlyFrom = 10600;
constexpr int64_t kCursorColumnsFrom = 20300;
constexpr int64_t kRefreshResultFrom = 20100;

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
  if (cursor.ActiveIndexObject() == nullptr) {
    // No index: a key of no values and its row ID (nothing to go by).
    if (reader.ReadInteger() != 0) TCVNRequestReader::Invalid();
    reader.ReadInteger();
    return nullptr;
  }
  // The stream's readers answer 0 past the end without moving, so the values
  // are read from a copy of the rest of the body followed by filler: values
  // cut short read into the filler and show so, instead of loading as zeros.
  TCVNMemoryStream& stream = reader.Stream();
  const int64_t start = stream.Position();
  const int64_t rest = stream.Size() - start;
  TCVNMemoryStream copy(stream.CharacterSet());
  copy.Write(stream.Memory() + start, static_cast<int32_t>(rest));
  const uint8_t filler[16] = {0x7F, 0x7F, 0x7F, 0x7F, 0x7F, 0x7F, 0x7F, 0x7F,
                              0x7F, 0x7F, 0x7F, 0x7F, 0x7F, 0x7F, 0x7F, 0x7F};
  copy.Write(filler, sizeof(filler));
  copy.SetPosition(0);
  auto values = std::make_unique<TCVNContainedBookmarkValues>(cursor);
  try {
    values->Load(copy);
  } catch (const ECVNException&) {
    TCVNRequestReader::Invalid();
  }
  if (copy.Position() > rest) TCVNRequestReader::Invalid();
  stream.SetPosition(start + copy.Position());
  return values;
}

}  // namespace

// ---- Shared pieces -----------------------------------------------------------------------------

TCVNLocalCursor& TCVNServerThread::FindCursor(TCVNServerUserSessionManager& session, int32_t handle) {
  auto* cursor = dynamic_cast<TCVNLocalCursor*>(session.FindCursor(handle));
  if (cursor == nullptr) TCVNRequestReader::Invalid();
  return *cursor;
}

TCVNServerThread::TBookmarkPosition TCVNServerThread::ReadBookmark(TCVNRequestReader& reader,
                                                                   TCVNCursor& cursor) {
  TBookmarkPosition position;
  position.Values = ReadKeyValues(reader, cursor);
  position.AtBOF = reader.ReadBoolean();
  position.AtEOF = reader.ReadBoolean();
  return position;
}

void TCVNServerThread::Synchronize(TCVNLocalCursor& cursor, TBookmarkPosition& position) {
  if (position.Values == nullptr) {
    cursor.SetSynchronized(true);
    return;
  }
  cursor.SynchronizeToBookmark(*position.Values, position.AtBOF, position.AtEOF);
}

int32_t TCVNServerThread::ReadRowsToRead(TCVNRequestReader& reader) {
  const int32_t rows = reader.ReadInteger();
  if (rows < 0) TCVNRequestReader::Invalid();
  return rows;
}

void TCVNServerThread::WriteRows(TCVNMemoryStream& stream, TCVNLocalCursor& cursor, int32_t rowsToRead,
                                 bool backward, bool lockFirst) {
  // The next request goes from the client's bookmark again, whatever happens here.
  TCVNFinally forget([&] { cursor.SetSynchronized(false); });
  if (cursor.SynchronizeRow() == nullptr) cursor.CreateSynchronizeRow();
  TCVNCursorRow& row = *cursor.SynchronizeRow();
  stream.WriteBoolean(cursor.BoF());
  stream.WriteBoolean(cursor.EoF());
  int32_t count = rowsToRead;
  if (backward && rowsToRead > 0) {
    // The rows before the current one, up to the number asked, are sent
    // in ascending order ending with it.
    count = 1;
    while (!cursor.BoF() && count < rowsToRead) {
      cursor.Prior();
      if (!cursor.BoF()) ++count;
    }
  }
  const int64_t sizeAt = stream.Position();
  stream.WriteInteger(0);
  const int64_t blockStart = stream.Position();
  // An empty cursor still sends one row: no current row reads as a zeroed row.
  for (int32_t index = 0; index < count; ++index) {
    stream.WriteInteger(cursor.RowNumber());
    cursor.GetCurrentRow(row, lockFirst && index == 0);
    row.Save(stream);
    cursor.Next();
    if (cursor.EoF()) break;
  }
  const int64_t end = stream.Position();
  const auto blockSize = static_cast<int32_t>(end - blockStart);
  stream.SetPosition(sizeAt);
  stream.WriteInteger(blockSize);
  stream.SetPosition(end);
  // A backward batch names where its last row record begins (none: 0).
  stream.WriteInteger(backward && blockSize > 0 ? blockSize - (cursor.Columns().RowsetRowSize() + 4) : 0);
}

void TCVNServerThread::WriteStateAndRows(TCVNCommsRequest& request, TCVNLocalCursor& cursor,
                                         int32_t rowsToRead, bool backward, std::optional<bool> found) {
  request.StartWriting(0);
  TCVNCommsMemoryStream& reply = request.WriteStream();
  WriteCursorState(reply, cursor);
  WriteRows(reply, cursor, rowsToRead, backward, false);
  if (found.has_value()) reply.WriteBoolean(*found);
  request.FinishWriting();
}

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
  cursor.Columns().SaveForVersion(stream, FClient.Version);
  if (statementForm || FClient.Version >= kCursorColumnsFrom)
    cursor.CursorColumns().SaveForVersion(stream, FClient.Version);
  cursor.Indexes().SaveForVersion(stream, FClient.Version);
  WriteCursorState(stream, cursor);
}

void TCVNServerThread::WriteResultCursor(TCVNMemoryStream& stream, TCVNCursor* cursor) {
  if (cursor == nullptr) {
    stream.WriteInteger(0);
    return;
  }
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
  TCVNLocalCursor& cursor = FindCursor(session, handle);
  TBookmarkPosition position = ReadBookmark(reader, cursor);
  const int32_t rows = ReadRowsToRead(reader);
  TraceRequest(request, u"Handle: " + IntToStr16(handle));
  Synchronize(cursor, position);
  const bool refreshed = cursor.Refresh();
  request.StartWriting(0);
  TCVNCommsMemoryStream& reply = request.WriteStream();
  if (FClient.Version >= kRefreshResultFrom) reply.WriteBoolean(refreshed);
  WriteCursorState(reply, cursor);
  WriteRows(reply, cursor, rows, false, false);
  request.FinishWriting();
}

void TCVNServerThread::HandleFlushCursor(TCVNCommsRequest& request, TCVNServerUserSessionManager& session) {
  TCVNRequestReader reader(request.ReadStream());
  const int32_t handle = reader.ReadInteger();
  TraceRequest(request, u"Handle: " + IntToStr16(handle));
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
  cursor.Empty(ignoreConstraints);
  WriteStateAndRows(request, cursor, rows, false);
}

void TCVNServerThread::HandleFreeCursor(TCVNCommsRequest& request, TCVNServerUserSessionManager& session) {
  TCVNRequestReader reader(request.ReadStream());
  const int32_t handle = reader.ReadInteger();
  TraceRequest(request, u"Handle: " + IntToStr16(handle));
  TCVNDatabaseManager* owner = nullptr;
  TCVNCursor* cursor = session.FindCursor(handle, &owner);
  if (cursor == nullptr) TCVNRequestReader::Invalid();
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
  TBookmarkPosition position = ReadBookmark(reader, cursor);
  const int32_t rows = ReadRowsToRead(reader);
  TraceRequest(request, u"Handle: " + IntToStr16(handle));
  // A number the cursor has no index of names nothing it could show.
  if (indexNumber < 0 || indexNumber >= cursor.Indexes().Count()) TCVNRequestReader::Invalid();
  Synchronize(cursor, position);
  cursor.SetActiveIndex(indexNumber);
  WriteStateAndRows(request, cursor, rows, false);
}

// ---- Navigation and positioning ----------------------------------------------------------------

void TCVNServerThread::HandleFirstOrLastRow(TCVNCommsRequest& request,
                                            TCVNServerUserSessionManager& session) {
  TCVNRequestReader reader(request.ReadStream());
  const int32_t handle = reader.ReadInteger();
  const int32_t rows = ReadRowsToRead(reader);
  TraceRequest(request, u"Handle: " + IntToStr16(handle));
  TCVNLocalCursor& cursor = FindCursor(session, handle);
  const bool last = FClientRequestCode == fcLastRow;
  if (last)
    cursor.Last();
  else
    cursor.First();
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
  Synchronize(cursor, position);
  const bool prior = FClientRequestCode == fcPriorRow;
  if (prior)
    cursor.Prior();
  else
    cursor.Next();
  WriteStateAndRows(request, cursor, rows, prior);
}

void TCVNServerThread::HandleSetToNumber(TCVNCommsRequest& request, TCVNServerUserSessionManager& session) {
  TCVNRequestReader reader(request.ReadStream());
  const int32_t handle = reader.ReadInteger();
  const int32_t number = reader.ReadInteger();
  const int32_t rows = ReadRowsToRead(reader);
  TraceRequest(request, u"Handle: " + IntToStr16(handle) + u"\r\nNumber: " + IntToStr16(number));
  TCVNLocalCursor& cursor = FindCursor(session, handle);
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
  std::unique_ptr<TCVNContainedCursorKeyValues> bookmark = ReadKeyValues(reader, cursor);
  const int32_t rows = ReadRowsToRead(reader);
  TraceRequest(request, u"Handle: " + IntToStr16(handle));
  bool found = false;
  if (bookmark != nullptr) found = cursor.SetToBookmark(*bookmark);
  WriteStateAndRows(request, cursor, rows, false, found);
}

void TCVNServerThread::HandleFindRow(TCVNCommsRequest& request, TCVNServerUserSessionManager& session) {
  TCVNRequestReader reader(request.ReadStream());
  const int32_t handle = reader.ReadInteger();
  TCVNLocalCursor& cursor = FindCursor(session, handle);
  std::unique_ptr<TCVNContainedCursorKeyValues> key = ReadKeyValues(reader, cursor);
  const bool nearestMatch = reader.ReadBoolean();
  const bool caseInsensitive = reader.ReadBoolean();
  TBookmarkPosition position = ReadBookmark(reader, cursor);
  const int32_t rows = ReadRowsToRead(reader);
  TraceRequest(request, u"Handle: " + IntToStr16(handle));
  Synchronize(cursor, position);
  bool found = false;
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
  Synchronize(cursor, position);
  switch (FClientRequestCode) {
    case fcDropFilter:
      cursor.DropFilter(filter);
      break;
    case fcActivateFilter:
      cursor.ActivateFilter(filter);
      break;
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
  FindCursor(session, handle).UnlockAllRows();
  WriteEmptyReply(request);
}

}  // namespace cvn
