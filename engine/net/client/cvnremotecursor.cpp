/*
 * Drives a cursor that lives in the server's session. Navigation, search and range requests come
 * back with the cursor state and then a batch of rows, which are checked and put in a local cache.
 * Stepping moves a position inside that cache and turns to the server when the batch runs out. The
 * row last loaded from the cache supplies the bookmark that tells the server where the client
 * stands. The description must be read before any move, because it brings the column layout that
 * gives the record size and creates the row that batches are loaded into.
 */
#include "engine/net/client/cvnremotecursor.h"

#include <memory>
#include <utility>

#include "engine/foundation/base/cvnerror.h"
#include "engine/foundation/base/cvnerrorcodes.h"
#include "engine/foundation/base/cvnfunctioncodes.h"
#include "engine/foundation/text/cvnlocale.h"
#include "engine/net/client/cvnremotedatabase.h"
#include "engine/net/client/cvnremoteevaluator.h"
#include "engine/net/client/cvnremotesession.h"
#include "engine/storage/cursors/cvnlocalcursor.h"

namespace cvn {

namespace {

// From these server versions on, the Open Table form carries the cursor
// columns, and Refresh answers whether the cursor changed.
constexpr int64_t kCursorColumnsFrom = 20300;
constexpr int64_t kRefreshResultFrom = 20100;

constexpr char16_t kInvalidReplyText[] = u"The reply received is invalid";

}  // namespace

TCVNRemoteCursor::TCVNRemoteCursor(TCVNRemoteDatabaseManager& databaseManager, bool openExclusive,
                                   bool openReadOnly, std::u16string_view cursorName, int32_t serverHandle)
    : TCVNCursor(cursorName, databaseManager.SessionManager().CharacterSet(), openReadOnly, openExclusive),
      FDatabaseManager(databaseManager),
      FServerHandle(serverHandle),
      FCache(databaseManager.SessionManager().CharacterSet()) {}

TCVNRemoteCursor::~TCVNRemoteCursor() {
  FCachedUpdatesCursor.reset();
  UnlockAllRowsLocally();
  FSynchronizeRow.reset();
  // An exception that left the destructor would end the process, so a failed post is swallowed.
  // The request is built directly, not by StartRequest, and so is not counted.
  try {
    // Nobody waits for the answer: it is read on the next round trip.
    TCVNRemoteRequest request(Session(), fcFreeCursor, rkIdempotent);
    request.Body().WriteInteger(FServerHandle);
    request.Post(Name());
  } catch (...) {
  }
}

TCVNRemoteSessionManager& TCVNRemoteCursor::Session() const { return FDatabaseManager.SessionManager(); }

int32_t TCVNRemoteCursor::RecordSize() const { return Columns().RowsetRowSize() + 4; }

// The [[noreturn]] promise rests on ConnectionLost throwing. Callers use the checked values right
// after their test, with no return of their own.
void TCVNRemoteCursor::InvalidReply() const { Session().ConnectionLost(kInvalidReplyText, false); }

// ---- Description, state and rows ----------------------------------------------------------------

void TCVNRemoteCursor::ReadDescription(TCVNMemoryStream& reply, bool statementForm) {
  const int64_t version = Session().ServerEngineVersion();
  // The lists load in the server's format.
  Columns().SetCatalogVersion(version);
  CursorColumns().SetCatalogVersion(version);
  Indexes().SetCatalogVersion(version);
  try {
    Columns().Load(reply);
    // A statement's description carries the cursor columns whatever the server version; a table's
    // does so only from kCursorColumnsFrom on. Loading them from a reply without them would take
    // the index bytes for columns.
    if (statementForm || version >= kCursorColumnsFrom) CursorColumns().Load(reply);
    Indexes().Load(reply);
  } catch (const ECVNException&) {
    InvalidReply();
  }
  // The row size must be positive because the cache arithmetic divides by RecordSize: a size of -4
  // would give a record of 0 bytes.
  if (reply.Position() > reply.Size() || Columns().RowsetRowSize() <= 0) InvalidReply();
  if (!statementForm && version < kCursorColumnsFrom) MapDefaultTableColumns();
  // Needs the columns loaded above. ReadCursorState may replace this row at once, since
  // FActiveIndex starts at -1 and the server may report another index.
  FSynchronizeRow = CreateRow(false);
  ReadCursorState(reply);
}

// FActiveIndex is not set here: it changes when ReadCursorState finds the new index in the reply.
// Until then the bookmark sent with the request is still made of the old index's columns.
void TCVNRemoteCursor::SetActiveIndex(int32_t value) {
  if (value < 0 || value >= Indexes().Count() || value == FActiveIndex) return;
  auto request = StartRequest(fcSetActiveIndex, false);
  request->Body().WriteInteger(value);
  SendFromBookmark(std::move(request));
}

void TCVNRemoteCursor::ReadCursorState(TCVNMemoryStream& reply) {
  const int32_t activeIndex = reply.ReadInteger();
  if (activeIndex != FActiveIndex) {
    // -1 stands for no active index and is accepted. With 3 indexes, the valid values run from -1
    // to 2.
    if (activeIndex < -1 || activeIndex >= Indexes().Count()) InvalidReply();
    // Bookmarks now go by the new index's columns.
    if (activeIndex >= 0) TCVNCursor::SetActiveIndex(activeIndex);
    FActiveIndex = activeIndex;
    FSynchronizeRow = CreateRow(false);
    // Range values are keys of the index they were set on.
    FRangeStartValues.reset();
    FRangeEndValues.reset();
  }
  FFiltersInEffect = reply.ReadBoolean();
  FFilterExecutionTime = reply.ReadDouble();
  FRangeInEffect = reply.ReadBoolean();
  FRowCount = reply.ReadInteger();
  FTotalRowCount = reply.ReadInteger();
}

void TCVNRemoteCursor::ReadRows(TCVNMemoryStream& reply) {
  const bool bof = reply.ReadBoolean();
  const bool eof = reply.ReadBoolean();
  const int32_t blockSize = reply.ReadInteger();
  // Taken after ReadCursorState has run. With a row of 100 bytes a record is 104, so a block of
  // 312 bytes is three records, while 300 or 0 is refused.
  const int32_t record = RecordSize();
  // A batch holds whole records, at least one, all inside the reply.
  if (blockSize < record || blockSize % record != 0 || blockSize > reply.Size() - reply.Position())
    InvalidReply();
  FCache.SetSize(blockSize);
  FCache.SetPosition(0);
  FCache.CopyFromStream(reply, blockSize);
  // The offset is the start of the record the cursor stands on: 104 is the second record of 104
  // bytes. The position test after it catches an offset read past the end of the reply.
  const int32_t offset = reply.ReadInteger();
  if (offset < 0 || offset % record != 0 || offset >= blockSize || reply.Position() > reply.Size())
    InvalidReply();
  FCachedBOF = bof;
  FCachedEOF = eof;
  // Cleared for each new batch, so NoteRowsEnd has to run after ReadRows, not before.
  FCacheReachesEnd = false;
  FCache.SetPosition(offset);
  // Reading the row number leaves the position at the row's first byte, 4 past the record's start.
  // MoveNext and MovePrior count from there.
  FRowNumber = FCache.ReadInteger();
  LoadCacheRow(*FSynchronizeRow);
}

void TCVNRemoteCursor::NoteRowsEnd(bool fromFirst) {
  // At the end already, or no rows: the server is asked again.
  if (FCachedEOF) return;
  // The division is exact, since ReadRows refuses partial records. With RowsToRead at 50, a batch
  // of 20 marks the end. A full batch of 50 does so only from First, where the batch starts at the
  // first row and can be compared with FRowCount.
  const int64_t rows = FCache.Size() / RecordSize();
  if (rows < RowsToRead())
    FCacheReachesEnd = true;
  else if (fromFirst && FRowsFixed && !FFiltersInEffect && !FRangeInEffect && rows >= FRowCount)
    FCacheReachesEnd = true;
}

void TCVNRemoteCursor::LoadCacheRow(TCVNCursorRow& row) {
  const int64_t position = FCache.Position();
  // Load moves the cache position. It is put back on success and on failure, so the cache still
  // points at the current row and the same row can be loaded again.
  try {
    row.Load(FCache);
  } catch (const ECVNException&) {
    FCache.SetPosition(position);
    InvalidReply();
  }
  FCache.SetPosition(position);
}

std::unique_ptr<TCVNRemoteRequest> TCVNRemoteCursor::StartRequest(int32_t code, bool changesData) {
  auto request =
      std::make_unique<TCVNRemoteRequest>(Session(), code, changesData ? rkChangesData : rkIdempotent);
  request->Body().WriteInteger(FServerHandle);
  // Counted when created, so a request that is dropped because WriteBookmark throws still counts.
  ++FRequestCount;
  return request;
}

void TCVNRemoteCursor::WriteBookmark(TCVNMemoryStream& body) {
  // The server finds the row again by its values at the active index's
  // columns, a computed column's value as its own cursor evaluates it. The
  // client has no compiled expression to evaluate it with, and a wrong value
  // puts the server's cursor on another row, so no such bookmark is sent.
  TCVNBookmarkColumns& columns = BookmarkColumns();
  // The whole index is checked before the first value is written. A null source column is passed
  // over.
  for (int32_t i = 0; i < columns.Count(); ++i) {
    const TCVNColumn* source = columns.GetBookmarkColumn(i).BookmarkSourceColumn();
    if (source != nullptr && source->Computed())
      throw ECVNException(CVN_ERROR_CURSOR, u"The active index " + ActiveIndexName() + u" of the cursor " +
                                                Name() + u" holds the computed column " + source->Name() +
                                                u", by which a remote cursor cannot find its row again");
  }
  // The flags are needed besides the values: after MoveNext answers the end locally, the row is
  // the same as before and only FCachedEOF tells the two positions apart.
  FSynchronizeRow->BookmarkValues().Save(body);
  body.WriteBoolean(FCachedBOF);
  body.WriteBoolean(FCachedEOF);
}

void TCVNRemoteCursor::SendForRows(TCVNRemoteRequest& request) {
  TCVNMemoryStream& reply = request.Send(Name());
  // State and rows are taken only from a reply that passed its check, so a
  // failed request leaves the previous state and cache.
  ReadCursorState(reply);
  ReadRows(reply);
}

void TCVNRemoteCursor::SendFromBookmark(std::unique_ptr<TCVNRemoteRequest> request) {
  WriteBookmark(request->Body());
  request->Body().WriteInteger(RowsToRead());
  SendForRows(*request);
  // The request holds the session's lock, so it is released before the filter step, which can move
  // the cursor and send requests of its own.
  request.reset();
  SkipFilteredRows(0);
}

// ---- Navigation -------------------------------------------------------------------------------

void TCVNRemoteCursor::First() {
  // No bookmark is sent, as the target does not depend on where the client stands. First and Last
  // therefore work on an index with a computed column, where a request from the current row
  // throws.
  auto request = StartRequest(fcFirstRow, false);
  request->Body().WriteInteger(RowsToRead());
  SendForRows(*request);
  NoteRowsEnd(true);
  request.reset();
  SkipFilteredRows(1);
}

// The end is not noted after this batch, so a Next from its last row asks the server.
void TCVNRemoteCursor::Last() {
  auto request = StartRequest(fcLastRow, false);
  request->Body().WriteInteger(RowsToRead());
  SendForRows(*request);
  request.reset();
  SkipFilteredRows(2);
}

void TCVNRemoteCursor::Next() {
  MoveNext();
  SkipFilteredRows(1);
}

void TCVNRemoteCursor::Prior() {
  MovePrior();
  SkipFilteredRows(2);
}

void TCVNRemoteCursor::MoveNext() {
  // With rows of 100 bytes and a 312-byte cache, position 4 gives 104, the next record's start.
  // From the last row, 212 gives 312, which is not inside the cache.
  const int64_t next = FCache.Position() + Columns().RowsetRowSize();
  if (next < FCache.Size()) {
    FCache.SetPosition(next);
    FRowNumber = FCache.ReadInteger();
    FCachedBOF = false;
    FCachedEOF = false;
    // The client stands on this row now, read or not: the next request
    // goes from here.
    LoadCacheRow(*FSynchronizeRow);
    return;
  }
  if (FCacheReachesEnd) {
    // As the server answers a Next from the last row: the end, and a batch
    // of that row alone (so that Prior asks from it).
    FCache.SetPosition(FCache.Position() - 4);
    FCache.MoveSpace(RecordSize(), 0);
    FCache.SetSize(RecordSize());
    FCache.SetPosition(4);
    FCachedBOF = false;
    FCachedEOF = true;
    return;
  }
  auto request = StartRequest(fcNextRow, false);
  WriteBookmark(request->Body());
  request->Body().WriteInteger(RowsToRead());
  SendForRows(*request);
  NoteRowsEnd(false);
}

void TCVNRemoteCursor::MovePrior() {
  // The 8 is two row numbers: the current record's, just before the position, and the previous
  // record's. With rows of 100 bytes, 108 gives 0, the first record; 4 gives -104, so the server
  // is asked.
  const int64_t prior = FCache.Position() - (Columns().RowsetRowSize() + 8);
  if (prior >= 0) {
    FCache.SetPosition(prior);
    FRowNumber = FCache.ReadInteger();
    FCachedBOF = false;
    FCachedEOF = false;
    LoadCacheRow(*FSynchronizeRow);
    return;
  }
  auto request = StartRequest(fcPriorRow, false);
  WriteBookmark(request->Body());
  request->Body().WriteInteger(RowsToRead());
  SendForRows(*request);
}

bool TCVNRemoteCursor::Refresh() {
  auto request = StartRequest(fcRefreshCursor, false);
  WriteBookmark(request->Body());
  request->Body().WriteInteger(RowsToRead());
  TCVNMemoryStream& reply = request->Send(Name());
  // This flag comes ahead of the state, unlike the found flag of SetToBookmark and Find, which
  // follows the rows. For older servers the result is false whether or not anything changed.
  const bool refreshed = Session().ServerEngineVersion() >= kRefreshResultFrom ? reply.ReadBoolean() : false;
  ReadCursorState(reply);
  ReadRows(reply);
  request.reset();
  SkipFilteredRows(0);
  return refreshed;
}

void TCVNRemoteCursor::SetRowNumber(int32_t value) {
  auto request = StartRequest(fcSetToRowNumber, false);
  request->Body().WriteInteger(value);
  request->Body().WriteInteger(RowsToRead());
  SendForRows(*request);
  request.reset();
  SkipFilteredRows(0);
}

void TCVNRemoteCursor::SetToSequenceNumber(int32_t value) {
  auto request = StartRequest(fcSetToSequenceNumber, false);
  request->Body().WriteInteger(value);
  request->Body().WriteInteger(RowsToRead());
  SendForRows(*request);
  request.reset();
  SkipFilteredRows(0);
}

void TCVNRemoteCursor::ReadCurrentRow(TCVNCursorRow& row) {
  // Both loads read the same bytes, because LoadCacheRow restores the position. The second brings
  // the bookmark row back in line with the cache.
  LoadCacheRow(row);
  LoadCacheRow(*FSynchronizeRow);
}

// ---- Searches, ranges and filters -------------------------------------------------------------

bool TCVNRemoteCursor::SetToBookmark(TCVNKeyValues& bookmarkValues) {
  auto request = StartRequest(fcSetToRowBookmark, false);
  bookmarkValues.Save(request->Body());
  request->Body().WriteInteger(RowsToRead());
  TCVNMemoryStream& reply = request->Send(Name());
  ReadCursorState(reply);
  ReadRows(reply);
  // Returned as the server gave it, even if the filter step then moves the cursor; Find checks
  // again in that case.
  const bool found = reply.ReadBoolean();
  request.reset();
  SkipFilteredRows(0);
  return found;
}

bool TCVNRemoteCursor::Find(TCVNKeyValues& values, bool nearestMatch, bool caseInsensitive) {
  // Stays 0 for an exact search. It is used only if the filter step moves the cursor and the match
  // is tested on the client.
  const int32_t partialLength = nearestMatch ? GetPartialKeyLength(values) : 0;
  auto request = StartRequest(fcFindRowByKey, false);
  values.Save(request->Body());
  request->Body().WriteBoolean(nearestMatch);
  request->Body().WriteBoolean(caseInsensitive);
  WriteBookmark(request->Body());
  request->Body().WriteInteger(RowsToRead());
  TCVNMemoryStream& reply = request->Send(Name());
  ReadCursorState(reply);
  ReadRows(reply);
  const bool found = reply.ReadBoolean();
  request.reset();
  // True means the cursor stayed on its row, so the server's answer still holds.
  if (SkipFilteredRows(0)) return found;
  // The filter moved the cursor: the answer is whether it now stands on a match.
  std::unique_ptr<TCVNMappedCursorColumns> columns = GetColumnsForActiveIndex();
  return CurrentRowMatches(*columns, values, caseInsensitive, partialLength);
}

void TCVNRemoteCursor::SetRange(TCVNKeyValues& startValues, TCVNKeyValues& endValues) {
  auto request = StartRequest(fcSetRange, false);
  startValues.Save(request->Body());
  endValues.Save(request->Body());
  SendFromBookmark(std::move(request));
  // The client's copies, for RangeStartValues and RangeEndValues (no index:
  // no key to keep).
  if (ActiveIndexObject() == nullptr) return;
  // Made after the request, so a failed one leaves the old copies, and so that a change of index
  // in the reply cannot clear the new ones. Both are filled before either is stored, which keeps
  // the pair matched if Assign throws.
  auto start = std::make_unique<TCVNContainedCursorKeyValues>(*this);
  start->Assign(startValues);
  auto end = std::make_unique<TCVNContainedCursorKeyValues>(*this);
  end->Assign(endValues);
  FRangeStartValues = std::move(start);
  FRangeEndValues = std::move(end);
}

void TCVNRemoteCursor::CancelRange() {
  auto request = StartRequest(fcCancelRange, false);
  SendFromBookmark(std::move(request));
  // Dropped only once the server has answered; if the request throws, the copies stay.
  FRangeStartValues.reset();
  FRangeEndValues.reset();
}

void TCVNRemoteCursor::SetSequenceRange(int32_t startSeqNumber, int32_t endSeqNumber) {
  auto request = StartRequest(fcSetSequenceRange, false);
  request->Body().WriteInteger(startSeqNumber);
  request->Body().WriteInteger(endSeqNumber);
  SendFromBookmark(std::move(request));
}

void TCVNRemoteCursor::CancelSequenceRange() {
  auto request = StartRequest(fcCancelSequenceRange, false);
  SendFromBookmark(std::move(request));
}

// ---- Changes ----------------------------------------------------------------------------------

void TCVNRemoteCursor::UnlockAllRows() {
  auto request = StartRequest(fcUnlockAllRows, false);
  request->Send(Name());
  request.reset();
  // The local records go only after the server has answered, so a failed request leaves them in
  // place.
  TCVNCursor::UnlockAllRows();
}

void TCVNRemoteCursor::Flush() {
  auto request = StartRequest(fcFlushCursor, false);
  request->Send(Name());
}

void TCVNRemoteCursor::Empty(bool ignoreConstraints) {
  // Sent as a request that changes data, unlike the others here. No bookmark goes with it, since
  // the row the client stands on is about to be removed.
  auto request = StartRequest(fcEmptyCursor, true);
  request->Body().WriteBoolean(ignoreConstraints);
  request->Body().WriteInteger(RowsToRead());
  SendForRows(*request);
  request.reset();
  SkipFilteredRows(0);
}

void TCVNRemoteCursor::Copy(TCVNCursor& /*destinationCursor*/) { SkipFilteredRows(0); }

TCVNString TCVNRemoteCursor::GetCollationName(int32_t id) {
  // The cvn:: is needed: inside the class the member of the same name hides the free function. The
  // name is found on the client, without a request.
  return cvn::GetCollationName(id, CharacterSet());
}

}  // namespace cvn
