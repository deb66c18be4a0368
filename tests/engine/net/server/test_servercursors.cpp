// The cursor and statement requests over loopback, driven by the raw-frame
// client: a table opened in the form each client version reads, rows read
// in batches forward and backward (the client's bookmark taking the cursor
// back to its row between requests), a SELECT browsed in batches, and
// malformed requests refused.

#include <gtest/gtest.h>

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "engine/catalog/objects/cvnlocktypes.h"
#include "engine/foundation/base/cvnfunctioncodes.h"
#include "engine/foundation/text/cvnstring.h"
#include "engine/net/server/cvnservermgr.h"
#include "engine/storage/cursors/cvnlocalcursor.h"
#include "engine/storage/services/cvncachedupdates.h"
#include "tests/engine/net/server/support_server.h"
#include "tests/engine/net/server/support_wire.h"

namespace cvn {
namespace {

using test::TBytes;
using test::TWire;
using test::TWireClient;
using test::TWireReader;
using test::TWireReply;

// The cursor state: ActiveIndex, FiltersInEffect, FilterExecutionTime,
// RangeInEffect, RowCount, TotalRowCount.
constexpr size_t kStateSize = 4 + 1 + 8 + 1 + 4 + 4;
// A row of Rooms on the wire: its row number, the row header, then the
// column area (Number and Beds, each a null flag and 4 bytes) and the row ID.
struct TState {
  int32_t activeIndex = 0;
  bool filters = false;
  bool range = false;
  int32_t rowCount = 0;
  int32_t totalRowCount = 0;
};

TState ReadState(TWireReader& reader) {
  TState state;
  state.activeIndex = reader.Int();
  state.filters = reader.Bool();
  reader.Double();
  state.range = reader.Bool();
  state.rowCount = reader.Int();
  state.totalRowCount = reader.Int();
  return state;
}

struct TBatch {
  bool bof = false;
  bool eof = false;
  std::vector<int32_t> rowNumbers;  // the record's leading row number
  std::vector<TBytes> records;      // each whole, its row number first
  int32_t blockSize = 0;
  int32_t lastRowOffset = 0;
};

// A batch whose records are recordSize bytes each.
TBatch ReadBatch(TWireReader& reader, int32_t recordSize) {
  TBatch batch;
  batch.bof = reader.Bool();
  batch.eof = reader.Bool();
  batch.blockSize = reader.Int();
  EXPECT_EQ(batch.blockSize % recordSize, 0);
  TWireReader block(reader.Bytes(size_t(batch.blockSize)));
  for (int32_t at = 0; at < batch.blockSize; at += recordSize) {
    batch.records.push_back(block.Bytes(size_t(recordSize)));
    batch.rowNumbers.push_back(TWireReader(batch.records.back()).Int());
  }
  batch.lastRowOffset = reader.Int();
  return batch;
}

class ServerCursorsThreads : public ::testing::Test {
 protected:
  void Connect(int64_t version) {
    Client = std::make_unique<TWireClient>(Loopback.Port());
    Client->Connect(version, true);
    Client->Login();
    const TWireReply reply = Client->Exchange(fcOpenDatabase, TWire().Str(u"Front").Byte(1).bytes);
    ASSERT_EQ(reply.code, 0);
    Database = TWireReader(reply.body).Int();
  }
  // Prepares and runs a statement; the reply's reader stands at the result cursor.
  TWireReply Run(std::u16string_view sql) {
    const TWireReply prepared = Client->Exchange(fcPrepareStatement, TWire().Int(Database).Str(sql).bytes);
    EXPECT_EQ(prepared.code, 0);
    const int32_t statement = TWireReader(prepared.body).Int();
    // No parameters: the list's count 0.
    return Client->Exchange(fcExecuteStatement, TWire()
                                                    .Int(statement)
                                                    .Bool(false)
                                                    .Bool(false)
                                                    .Bool(false)
                                                    .Int(0)
                                                    .Bool(false)
                                                    .Bool(false)
                                                    .Bool(false)
                                                    .Int(0)
                                                    .bytes);
  }
  void InsertRooms(int32_t count) {
    for (int32_t number = 1; number <= count; ++number) {
      const TWireReply reply =
          Run(u"INSERT INTO Rooms VALUES (" + IntToStr16(number) + u", " + IntToStr16(number % 3) + u")");
      ASSERT_EQ(reply.code, 0);
    }
  }
  // Open Table of Rooms; the reply's body.
  TBytes OpenRooms() {
    const TWireReply reply = Client->Exchange(
        fcOpenTable, TWire().Int(Database).Str(u"").Str(u"Rooms").Bool(false).Bool(false).bytes);
    EXPECT_EQ(reply.code, 0);
    return reply.body;
  }

  test::TLoopbackServer Loopback;
  std::unique_ptr<TWireClient> Client;
  int32_t Database = 0;
};

// ---- Open Table --------------------------------------------------------------------------------

TEST_F(ServerCursorsThreads, OpenTableFormFollowsTheClientVersion) {
  // 1.05 has no ReadOnly, 2.02 no cursor columns; 2.31 both. Each reads the
  // column records of its own version.
  std::vector<size_t> sizes;
  for (const int64_t version : {int64_t(10500), test::kV202, test::kV231}) {
    Connect(version);
    InsertRooms(version == 10500 ? 3 : 0);
    const TBytes body = OpenRooms();
    TWireReader reader(body);
    EXPECT_GT(reader.Int(), 0);
    if (version >= 10600) {
      EXPECT_FALSE(reader.Bool());  // not read-only
    }
    // The state closes the description: the primary key active, 3 rows.
    TWireReader tail(TBytes(body.end() - kStateSize, body.end()));
    const TState state = ReadState(tail);
    EXPECT_EQ(state.activeIndex, 0);
    EXPECT_FALSE(state.filters);
    EXPECT_FALSE(state.range);
    EXPECT_EQ(state.rowCount, 3);
    EXPECT_EQ(state.totalRowCount, 3);
    sizes.push_back(body.size());
  }
  // ReadOnly, and each of the 3 columns' OriginUnique and OriginKey.
  EXPECT_EQ(sizes[1], sizes[0] + 1 + 3 * 2);
  EXPECT_GT(sizes[2], sizes[1] + 4);  // the cursor columns: a count and two columns
}

// ---- Row batches -------------------------------------------------------------------------------

class ServerCursorBatchesThreads : public ServerCursorsThreads {
 protected:
  void SetUp() override {
    Connect(test::kV231);
    InsertRooms(3);
    TWireReader reader(OpenRooms());
    Cursor = reader.Int();
  }
  // A request of the cursor whose reply is state + rows.
  TBatch Batch(int32_t code, const TBytes& fields, TState* state = nullptr) {
    const TWireReply reply = Client->Exchange(code, TWire().Int(Cursor).Bytes(fields).bytes);
    EXPECT_EQ(reply.code, 0) << code;
    TWireReader reader(reply.body);
    const TState read = ReadState(reader);
    if (state != nullptr) *state = read;
    TBatch batch = ReadBatch(reader, kRecordSize);
    EXPECT_EQ(reader.Remaining(), 0u);
    return batch;
  }
  // A search of the cursor: state + rows, then whether it found its row.
  TBatch Search(int32_t code, const TBytes& fields, bool& found, TState* state = nullptr) {
    const TWireReply reply = Client->Exchange(code, TWire().Int(Cursor).Bytes(fields).bytes);
    EXPECT_EQ(reply.code, 0) << code;
    TWireReader reader(reply.body);
    const TState read = ReadState(reader);
    if (state != nullptr) *state = read;
    TBatch batch = ReadBatch(reader, kRecordSize);
    found = reader.Bool();
    EXPECT_EQ(reader.Remaining(), 0u);
    return batch;
  }
  // The reply code of a request of the cursor.
  int32_t Code(int32_t code, const TBytes& fields) {
    return Client->Exchange(code, TWire().Int(Cursor).Bytes(fields).bytes).code;
  }
  // The bookmark of a row of Rooms: one key value (Number) and the row ID.
  static TBytes Bookmark(int32_t number, bool bof = false, bool eof = false) {
    return TWire().Bytes(Key(number)).Bool(bof).Bool(eof).bytes;
  }
  // A key of the primary index: one value (a value saves its null flag,
  // then its bytes) and the row ID.
  static TBytes Key(int32_t number) { return TWire().Int(1).Bool(false).Int(number).Int(0).bytes; }
  // The column area of a row of Rooms: __RowID, Number and Beds, each a
  // presence byte (1: a value) and 4 bytes.
  static TBytes Area(int32_t rowID, int32_t number, int32_t beds) {
    return TWire().Bool(rowID != 0).Int(rowID).Bool(true).Int(number).Bool(true).Int(beds).bytes;
  }
  // A batch record without its row number: the row as a 2.07 client sends it.
  static TBytes Row(const TBytes& record) { return TBytes(record.begin() + 4, record.end()); }
  // The row header of a record and a column area of its own.
  static TBytes WithArea(const TBytes& record, const TBytes& area) {
    TBytes row(record.begin() + 4, record.begin() + 4 + 17);
    row.insert(row.end(), area.begin(), area.end());
    return row;
  }
  static int32_t NumberOf(const TBytes& record) {
    return TWireReader(TBytes(record.begin() + 27, record.end())).Int();
  }
  static int32_t BedsOf(const TBytes& record) {
    return TWireReader(TBytes(record.begin() + 32, record.end())).Int();
  }
  // The rows of Rooms a query finds (the result cursor's row count).
  int32_t Count(std::u16string_view where) {
    const TWireReply reply = Run(u"SELECT * FROM Rooms WHERE " + std::u16string(where));
    EXPECT_EQ(reply.code, 0);
    TWireReader tail(TBytes(reply.body.end() - kStateSize, reply.body.end()));
    return ReadState(tail).rowCount;
  }
  void InsertMore(int32_t from, int32_t to) {
    for (int32_t number = from; number <= to; ++number)
      ASSERT_EQ(
          Run(u"INSERT INTO Rooms VALUES (" + IntToStr16(number) + u", " + IntToStr16(number % 3) + u")")
              .code,
          0);
  }

  // Row number, 17 header bytes, the column area: __RowID, Number, Beds,
  // each a null flag and 4 bytes.
  static constexpr int32_t kRecordSize = 4 + 17 + 3 * 5;
  int32_t Cursor = 0;
};

TEST_F(ServerCursorBatchesThreads, FirstAndLastRowsReadThreeRowsOfTen) {
  TState state;
  const TBatch first = Batch(fcFirstRow, TWire().Int(10).bytes, &state);
  EXPECT_EQ(state.rowCount, 3);
  EXPECT_TRUE(first.bof);
  EXPECT_FALSE(first.eof);
  EXPECT_EQ(first.rowNumbers, (std::vector<int32_t>{1, 2, 3}));
  EXPECT_EQ(first.lastRowOffset, 0);

  const TBatch last = Batch(fcLastRow, TWire().Int(10).bytes);
  EXPECT_FALSE(last.bof);
  EXPECT_TRUE(last.eof);
  EXPECT_EQ(last.rowNumbers, (std::vector<int32_t>{1, 2, 3}));
  EXPECT_EQ(last.lastRowOffset, last.blockSize - kRecordSize);

  // RowsToRead 0: an empty block.
  const TBatch none = Batch(fcFirstRow, TWire().Int(0).bytes);
  EXPECT_EQ(none.blockSize, 0);
}

TEST_F(ServerCursorBatchesThreads, NextAndPriorGoFromTheClientsBookmark) {
  Batch(fcFirstRow, TWire().Int(1).bytes);
  // The server's cursor stands past row 1 now; the bookmark takes it back.
  const TBatch next = Batch(fcNextRow, TWire().Bytes(Bookmark(1)).Int(1).bytes);
  EXPECT_EQ(next.rowNumbers, (std::vector<int32_t>{2}));
  const TBatch prior = Batch(fcPriorRow, TWire().Bytes(Bookmark(3)).Int(5).bytes);
  EXPECT_EQ(prior.rowNumbers, (std::vector<int32_t>{1, 2}));
  EXPECT_EQ(prior.lastRowOffset, kRecordSize);
}

TEST_F(ServerCursorBatchesThreads, TheFirstRequestAfterOpenTableGoesFromTheBookmark) {
  // A client that opened the table again names the row it stood on before
  // it has read a row from the new cursor.
  struct Case {
    int32_t Code;
    int32_t From;
    std::vector<int32_t> Rows;
  };
  const Case cases[] = {{fcNextRow, 1, {2, 3}}, {fcPriorRow, 3, {1, 2}}};
  for (const Case& c : cases) {
    TWireReader reader(OpenRooms());
    Cursor = reader.Int();
    const TBatch batch = Batch(c.Code, TWire().Bytes(Bookmark(c.From)).Int(10).bytes);
    EXPECT_EQ(batch.rowNumbers, c.Rows) << c.Code;
  }
}

TEST_F(ServerCursorBatchesThreads, AnEmptyCursorSendsOneZeroedRow) {
  ASSERT_EQ(Run(u"DELETE FROM Rooms").code, 0);
  const TBatch batch = Batch(fcFirstRow, TWire().Int(10).bytes);
  EXPECT_TRUE(batch.bof);
  EXPECT_TRUE(batch.eof);
  ASSERT_EQ(batch.rowNumbers, (std::vector<int32_t>{0}));
  const TWireReply reply = Client->Exchange(fcFirstRow, TWire().Int(Cursor).Int(1).bytes);
  TWireReader reader(reply.body);
  ReadState(reader);
  reader.Bool();
  reader.Bool();
  reader.Int();
  const TBytes record = reader.Bytes(kRecordSize);
  EXPECT_EQ(record, TBytes(kRecordSize, 0));
}

TEST_F(ServerCursorBatchesThreads, MalformedRequestsAndUnknownHandlesAre1103) {
  // A handle of no cursor; a negative RowsToRead; a bookmark cut short.
  EXPECT_EQ(Client->Exchange(fcFirstRow, TWire().Int(Cursor + 100).Int(1).bytes).code, 1103);
  EXPECT_EQ(Client->Exchange(fcFirstRow, TWire().Int(Cursor).Int(-1).bytes).code, 1103);
  EXPECT_EQ(Client->Exchange(fcNextRow, TWire().Int(Cursor).Int(1).bytes).code, 1103);
  EXPECT_EQ(
      Client->Exchange(fcSetActiveIndex, TWire().Int(Cursor).Int(7).Bytes(Bookmark(1)).Int(1).bytes).code,
      1103);
  // Every cut of a Next Row request short of its end, inside the bookmark or
  // after it; the cursor still goes from a whole one.
  const TBytes whole = TWire().Int(Cursor).Bytes(Bookmark(1)).Int(1).bytes;
  for (size_t size = 4; size < whole.size(); ++size)
    EXPECT_EQ(Client->Exchange(fcNextRow, TBytes(whole.begin(), whole.begin() + size)).code, 1103) << size;
  const TWireReply next = Client->Exchange(fcNextRow, whole);
  ASSERT_EQ(next.code, 0);
  TWireReader reader(next.body);
  ReadState(reader);
  EXPECT_EQ(ReadBatch(reader, kRecordSize).rowNumbers, (std::vector<int32_t>{2}));
  // Freed, the cursor is gone.
  EXPECT_EQ(Client->Exchange(fcFreeCursor, TWire().Int(Cursor).bytes).code, 0);
  EXPECT_EQ(Client->Exchange(fcFirstRow, TWire().Int(Cursor).Int(1).bytes).code, 1103);
}

// ---- Searches, filters and ranges ---------------------------------------------------------------

TEST_F(ServerCursorBatchesThreads, FiltersSearchesAndRangesGoThroughTheWire) {
  InsertMore(4, 10);
  // Beds = 1: rooms 1, 4, 7 and 10.
  const TWireReply created = Client->Exchange(
      fcCreateFilter, TWire().Int(Cursor).Str(u"Beds = 1").Bool(false).Bool(false).Bool(false).bytes);
  ASSERT_EQ(created.code, 0);
  const int32_t filter = TWireReader(created.body).Int();
  TState state;
  Batch(fcActivateFilter, TWire().Int(filter).Bytes(Bookmark(1)).Int(0).bytes, &state);
  EXPECT_TRUE(state.filters);
  EXPECT_EQ(state.rowCount, 4);
  EXPECT_EQ(Batch(fcFirstRow, TWire().Int(10).bytes).rowNumbers, (std::vector<int32_t>{1, 4, 7, 10}));
  bool found = false;
  EXPECT_EQ(Search(fcFindRowByKey,
                   TWire().Bytes(Key(7)).Bool(false).Bool(false).Bytes(Bookmark(1)).Int(1).bytes, found)
                .rowNumbers,
            std::vector<int32_t>{7});
  EXPECT_TRUE(found);
  Search(fcFindRowByKey, TWire().Bytes(Key(8)).Bool(false).Bool(false).Bytes(Bookmark(7)).Int(1).bytes,
         found);
  EXPECT_FALSE(found);  // filtered out
  Batch(fcDeactivateFilter, TWire().Int(filter).Bytes(Bookmark(1)).Int(0).bytes, &state);
  EXPECT_FALSE(state.filters);
  EXPECT_EQ(state.rowCount, 10);
  Batch(fcDropFilter, TWire().Int(filter).Bytes(Bookmark(1)).Int(0).bytes);
  EXPECT_NE(Code(fcActivateFilter, TWire().Int(filter).Bytes(Bookmark(1)).Int(0).bytes), 0);

  // Rooms 3 to 5.
  Batch(fcSetRange, TWire().Bytes(Key(3)).Bytes(Key(5)).Bytes(Bookmark(1)).Int(0).bytes, &state);
  EXPECT_TRUE(state.range);
  EXPECT_EQ(Batch(fcFirstRow, TWire().Int(10).bytes).rowNumbers, (std::vector<int32_t>{3, 4, 5}));
  Batch(fcCancelRange, TWire().Bytes(Bookmark(3)).Int(0).bytes, &state);
  EXPECT_FALSE(state.range);
  EXPECT_EQ(state.rowCount, 10);

  // Locate by Beds (cursor column 1): the first room with 2 beds.
  const TBytes bedsColumn = TWire().Int(1).Int(1).bytes;
  TBatch located = Search(
      fcLocateRow,
      TWire().Bytes(bedsColumn).Int(1).Bool(false).Int(2).Int(0).Bool(false).Bytes(Bookmark(1)).Int(1).bytes,
      found);
  EXPECT_TRUE(found);
  EXPECT_EQ(located.rowNumbers, std::vector<int32_t>{2});
  Search(
      fcLocateRow,
      TWire().Bytes(bedsColumn).Int(1).Bool(false).Int(7).Int(0).Bool(false).Bytes(Bookmark(1)).Int(1).bytes,
      found);
  EXPECT_FALSE(found);

  // The row of these values: room 6.
  EXPECT_EQ(Batch(fcSetToRowValues, TWire().Bytes(Area(6, 6, 0)).Int(1).bytes).rowNumbers,
            std::vector<int32_t>{6});
}

TEST_F(ServerCursorBatchesThreads, MalformedSearchesAre1103) {
  const TBytes tail = TWire().Int(0).Bool(false).Bytes(Bookmark(1)).Int(1).bytes;
  // Locate: a column the cursor has not; no column; a value short; a value
  // too many; a negative partial length.
  EXPECT_EQ(Code(fcLocateRow, TWire().Int(1).Int(9).Int(1).Bool(false).Int(2).Bytes(tail).bytes), 1103);
  EXPECT_EQ(Code(fcLocateRow, TWire().Int(0).Int(0).Bytes(tail).bytes), 1103);
  EXPECT_EQ(Code(fcLocateRow, TWire().Int(2).Int(0).Int(1).Int(1).Bool(false).Int(2).Bytes(tail).bytes),
            1103);
  EXPECT_EQ(
      Code(fcLocateRow, TWire().Int(1).Int(1).Int(2).Bool(false).Int(2).Bool(false).Int(3).Bytes(tail).bytes),
      1103);
  EXPECT_EQ(Code(fcLocateRow, TWire()
                                  .Int(1)
                                  .Int(1)
                                  .Int(1)
                                  .Bool(false)
                                  .Int(2)
                                  .Int(-1)
                                  .Bool(false)
                                  .Bytes(Bookmark(1))
                                  .Int(1)
                                  .bytes),
            1103);
  // Row values cut short; a handle of no cursor.
  const TBytes area = Area(1, 1, 1);
  EXPECT_EQ(Code(fcSetToRowValues, TBytes(area.begin(), area.end() - 1)), 1103);
  EXPECT_EQ(
      Client->Exchange(fcSetToRowValues, TWire().Int(Cursor + 100).Bytes(Area(1, 1, 1)).Int(1).bytes).code,
      1103);
  // The cursor still answers.
  EXPECT_EQ(Batch(fcFirstRow, TWire().Int(10).bytes).rowNumbers, (std::vector<int32_t>{1, 2, 3}));
}

// ---- Row locks and edits -----------------------------------------------------------------------

TEST_F(ServerCursorBatchesThreads, RowEditsGoThroughTheWireIntoTheTable) {
  // A new row: the initialized row (header, area, modified flags, no BLOB),
  // then Number 50 and Beds 2 set.
  const TWireReply initialized = Client->Exchange(fcInitializeRow, TWire().Int(Cursor).bytes);
  ASSERT_EQ(initialized.code, 0);
  ASSERT_EQ(initialized.body.size(), 17u + 15u + 3u + 4u);
  const TBytes header(initialized.body.begin(), initialized.body.begin() + 17);
  TState state;
  const TBatch inserted =
      Batch(fcInsertRow,
            TWire().Bytes(header).Bytes(Area(0, 50, 2)).Byte(0).Byte(1).Byte(1).Int(0).Int(1).bytes, &state);
  EXPECT_EQ(state.rowCount, 4);
  ASSERT_EQ(inserted.records.size(), 1u);
  EXPECT_EQ(NumberOf(inserted.records[0]), 50);
  EXPECT_EQ(Count(u"Number = 50 AND Beds = 2"), 1);

  // Room 2 read for an edit, its Beds changed to 9 and posted.
  const TBatch first = Batch(fcFirstRow, TWire().Int(3).bytes);
  const TBytes two = first.records[1];
  const TBatch read = Batch(fcGetCurrentRow, TWire().Bytes(Row(two)).Int(0).Bytes(Bookmark(2)).Int(1).bytes);
  ASSERT_EQ(read.records.size(), 1u);
  EXPECT_EQ(NumberOf(read.records[0]), 2);
  Batch(fcUpdateRow, TWire()
                         .Bytes(WithArea(read.records[0], Area(2, 2, 9)))
                         .Byte(0)
                         .Byte(0)
                         .Byte(1)
                         .Int(0)
                         .Bytes(Bookmark(2))
                         .Int(1)
                         .bytes);
  EXPECT_EQ(Count(u"Number = 2 AND Beds = 9"), 1);

  // Room 1 read for an edit and the edit cancelled.
  const TBatch one =
      Batch(fcGetCurrentRow, TWire().Bytes(Row(first.records[0])).Int(0).Bytes(Bookmark(1)).Int(1).bytes);
  EXPECT_EQ(Code(fcCancelRow, TWire().Bytes(Row(one.records[0])).Int(0).bytes), 0);

  // Room 3 locked and unlocked, one at a time and all at once.
  const TBytes three = TWire().Bytes(Row(first.records[2])).Int(0).bytes;
  EXPECT_EQ(Code(fcLockRow, TWire().Bytes(three).Int(0).Int(0).bytes), 0);
  EXPECT_EQ(Code(fcUnlockRow, three), 0);
  EXPECT_EQ(Code(fcLockRow, TWire().Bytes(three).Int(0).Int(0).bytes), 0);
  EXPECT_EQ(Code(fcUnlockAllRows, {}), 0);

  // Room 3 deleted.
  Batch(fcDeleteRow, TWire().Bytes(three).Bytes(Bookmark(3)).Int(1).bytes, &state);
  EXPECT_EQ(state.rowCount, 3);
  EXPECT_EQ(Count(u"Number = 3"), 0);
  EXPECT_EQ(Count(u"Number > 0"), 3);
}

TEST_F(ServerCursorBatchesThreads, MalformedEditsAre1103AndChangeNothing) {
  const TBatch first = Batch(fcFirstRow, TWire().Int(3).bytes);
  const TBytes row = Row(first.records[0]);
  // A row cut short; a row without its BLOB count; a BLOB entry that names
  // no BLOB column; the rows to read missing; a negative count.
  EXPECT_EQ(Code(fcInsertRow, TBytes(row.begin(), row.end() - 1)), 1103);
  EXPECT_EQ(
      Code(fcInsertRow,
           TWire().Bytes(WithArea(first.records[0], Area(0, 60, 1))).Byte(0).Byte(1).Byte(1).Int(1).bytes),
      1103);
  EXPECT_EQ(Code(fcInsertRow, TWire()
                                  .Bytes(WithArea(first.records[0], Area(0, 60, 1)))
                                  .Byte(0)
                                  .Byte(1)
                                  .Byte(1)
                                  .Int(1)
                                  .Int(1)
                                  .Int(0)
                                  .Int(1)
                                  .bytes),
            1103);
  EXPECT_EQ(Code(fcDeleteRow, TWire().Bytes(row).Int(0).Bytes(Bookmark(1)).bytes), 1103);
  EXPECT_EQ(Code(fcDeleteRow, TWire().Bytes(row).Int(0).Bytes(Bookmark(1)).Int(-1).bytes), 1103);
  EXPECT_EQ(Count(u"Number > 0"), 3);
  EXPECT_EQ(Count(u"Number = 60"), 0);
}

// ---- BLOBs -------------------------------------------------------------------------------------

TEST_F(ServerCursorsThreads, ABlobIsReadByItsRowVersionAndFirstBlock) {
  Connect(test::kV231);
  ASSERT_EQ(Run(u"CREATE TABLE Notes (ID INTEGER NOT NULL PRIMARY KEY, Body CLOB)").code, 0);
  ASSERT_EQ(Run(u"INSERT INTO Notes VALUES (1, 'Late arrival, keep the room')").code, 0);
  const TWireReply opened = Client->Exchange(
      fcOpenTable, TWire().Int(Database).Str(u"").Str(u"Notes").Bool(true).Bool(false).bytes);
  ASSERT_EQ(opened.code, 0);
  const int32_t cursor = TWireReader(opened.body).Int();
  const TWireReply first = Client->Exchange(fcFirstRow, TWire().Int(cursor).Int(1).bytes);
  ASSERT_EQ(first.code, 0);
  TWireReader reader(first.body);
  ReadState(reader);
  // Row number, header, then __RowID and ID (a presence byte and 4 bytes
  // each) and Body (a presence byte, its first block and its stored size).
  const TBytes record = ReadBatch(reader, 4 + 17 + 5 + 5 + 9).records.at(0);
  TWireReader header(TBytes(record.begin() + 9, record.end()));
  const int32_t version = header.Int();
  TWireReader body(TBytes(record.begin() + 4 + 17 + 10 + 1, record.end()));
  const int32_t block = body.Int();
  const TWireReply blob =
      Client->Exchange(fcReadBLOB, TWire().Int(cursor).Int(version).Int(block).Bool(false).bytes);
  ASSERT_EQ(blob.code, 0);
  TWireReader content(blob.body);
  const int32_t size = content.Int();
  const TBytes bytes = content.Bytes(size_t(size));
  // The text in the database's character set, one or two bytes a character.
  const std::u16string text(reinterpret_cast<const char16_t*>(bytes.data()), bytes.size() / 2);
  EXPECT_TRUE(std::string(bytes.begin(), bytes.end()).find("Late arrival") != std::string::npos ||
              text.find(u"Late arrival") != std::u16string::npos);
  // A block that starts no BLOB of that row.
  EXPECT_NE(
      Client->Exchange(fcReadBLOB, TWire().Int(cursor).Int(version).Int(block + 7).Bool(false).bytes).code,
      0);
  EXPECT_EQ(Client->Exchange(fcReadBLOB, TWire().Int(cursor).Int(version).Int(block).bytes).code, 1103);
}

// ---- Streams, import and export ----------------------------------------------------------------

TEST_F(ServerCursorBatchesThreads, RowsSavedToAStreamLoadBack) {
  const TWireReply saved =
      Client->Exchange(fcSaveToStream, TWire().Int(Cursor).Bytes(Bookmark(1)).Int(0).bytes);
  ASSERT_EQ(saved.code, 0);
  TWireReader reader(saved.body);
  const int32_t size = reader.Int();
  ASSERT_GT(size, 0);
  const TBytes stream = reader.Bytes(size_t(size));
  ReadState(reader);
  ReadBatch(reader, kRecordSize);
  EXPECT_EQ(reader.Remaining(), 0u);

  ASSERT_EQ(Run(u"DELETE FROM Rooms").code, 0);
  // A size the body cannot hold.
  EXPECT_EQ(Code(fcLoadFromStream, TWire().Int(size + 100).Bytes(stream).Bytes(Bookmark(1)).Int(0).bytes),
            1103);
  EXPECT_EQ(Count(u"Number > 0"), 0);
  TState state;
  const TBatch loaded =
      Batch(fcLoadFromStream, TWire().Int(size).Bytes(stream).Bytes(Bookmark(1)).Int(10).bytes, &state);
  EXPECT_EQ(state.rowCount, 3);
  EXPECT_EQ(Count(u"Number > 0"), 3);
}

// The fields of an import or export after the cursor handle: the file,
// the store, no column names, then the options in wire order.
TBytes TransferFields(std::u16string_view fileName, int32_t format = 0, int32_t encoding = -1) {
  const auto character = [](TWire& wire, char16_t value) {
    wire.Byte(uint8_t(value)).Byte(uint8_t(value >> 8));
  };
  TWire wire;
  wire.Str(fileName).Str(u"Files").Int(0).Int(format).Int(encoding);
  character(wire, u';');
  character(wire, u'\'');
  wire.Str(u"yyyy-mm-dd").Str(u"hh:mm:ss.zzz").Str(u"AM").Str(u"PM");
  character(wire, u'.');
  wire.Str(u"TRUE").Str(u"FALSE").Bool(true).Int(-1);
  return wire.bytes;
}

TEST_F(ServerCursorBatchesThreads, RowsExportedToAStoreFileImportBack) {
  const TBytes tail = TWire().Bytes(Bookmark(1)).Int(0).bytes;
  ASSERT_EQ(Code(fcExportToFile, TWire().Bytes(TransferFields(u"rooms.txt", 0, 0)).Bytes(tail).bytes), 0);
  // The options arrived in their places: a header line, ";" between fields.
  std::ifstream file(Utf16ToUtf8(Loopback.folder.Path("files")) + "/rooms.txt", std::ios::binary);
  std::string text((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
  EXPECT_NE(text.find("Number"), std::string::npos) << text;
  EXPECT_NE(text.find("1;1"), std::string::npos) << text;

  ASSERT_EQ(Run(u"DELETE FROM Rooms").code, 0);
  TState state;
  Batch(fcImportFromFile, TWire().Bytes(TransferFields(u"rooms.txt")).Bytes(tail).bytes, &state);
  EXPECT_EQ(state.rowCount, 3);
  EXPECT_EQ(Count(u"Number > 0"), 3);

  // A file outside the store; an unknown format or encoding.
  EXPECT_NE(Code(fcExportToFile, TWire().Bytes(TransferFields(u"../rooms.txt")).Bytes(tail).bytes), 0);
  EXPECT_FALSE(std::filesystem::exists(Utf16ToUtf8(Loopback.folder.Path()) + "/rooms.txt"));
  EXPECT_EQ(Code(fcExportToFile, TWire().Bytes(TransferFields(u"x.txt", 2)).Bytes(tail).bytes), 1103);
  EXPECT_EQ(Code(fcExportToFile, TWire().Bytes(TransferFields(u"x.txt", 0, 2)).Bytes(tail).bytes), 1103);
}

// ---- Cached updates ----------------------------------------------------------------------------

TEST_F(ServerCursorBatchesThreads, ApplyCachedUpdatesTakesTheOptionsOfTheClientVersion) {
  // Updates cached by the application's own session: room 2 gets 7 beds.
  TBytes updates;
  {
    std::unique_ptr<TCVNMixedSessionManager> administrator = test::OpenAdministrator(Loopback.server);
    TCVNDatabaseManager* front = administrator->OpenDatabase(u"Front", ltShared);
    auto* rooms = dynamic_cast<TCVNLocalCursor*>(front->OpenTable(u"", u"Rooms", false, false));
    ASSERT_NE(rooms, nullptr);
    TCVNCursor* cache = rooms->StartCachedUpdates();
    cache->First();
    cache->Next();
    std::unique_ptr<TCVNCursorRow> row = cache->CreateRow(false);
    // Read, then locked as read.
    cache->GetCurrentRow(*row, false);
    cache->GetCurrentRow(*row, true);
    row->Values().Value(2).SetAsInteger(7);
    cache->Update(*row);
    TCVNMemoryStream stream(rooms->CharacterSet());
    administrator->GetCachedUpdatesManager()->SaveUpdates(*rooms->CachedUpdatesCursor(), stream);
    updates.assign(stream.Memory(), stream.Memory() + stream.Size());
    ASSERT_FALSE(updates.empty());
  }
  // Each time room 2 is gone: the update finds no row.
  struct TCase {
    int64_t version;
    TBytes options;
    bool applied;
    int32_t rooms;  // rooms with 7 beds afterwards
  };
  const std::vector<TCase> cases{
      {22800, TWire().Bool(false).bytes, false, 0},                         // nothing ignored
      {22800, TWire().Bool(true).bytes, true, 0},                           // missing updates ignored
      {22900, TWire().Bool(false).Bool(true).Bool(false).bytes, true, 0},   // ignored
      {22900, TWire().Bool(true).Bool(false).Bool(true).bytes, true, 1},    // inserted
      {22900, TWire().Bool(true).Bool(false).Bool(false).bytes, false, 0},  // merging inserts only
  };
  for (const TCase& each : cases) {
    Connect(each.version);
    Cursor = TWireReader(OpenRooms()).Int();
    ASSERT_EQ(Run(u"DELETE FROM Rooms WHERE Number = 2").code, 0);
    const int32_t code = Code(fcApplyCachedUpdates, TWire()
                                                        .Bytes(each.options)
                                                        .Int(int32_t(updates.size()))
                                                        .Bytes(updates)
                                                        .Bytes(Bookmark(1))
                                                        .Int(0)
                                                        .bytes);
    EXPECT_EQ(code == 0, each.applied) << each.version << " " << code;
    EXPECT_EQ(Count(u"Number = 2 AND Beds = 7"), each.rooms) << each.version;
  }
  // A size the body cannot hold.
  EXPECT_EQ(
      Code(fcApplyCachedUpdates,
           TWire().Bool(true).Bool(true).Bool(true).Int(int32_t(updates.size()) + 1).Bytes(updates).bytes),
      1103);
}

// ---- Row forms by client version ---------------------------------------------------------------

TEST_F(ServerCursorsThreads, InitializeRowRepliesInTheFormOfTheClientVersion) {
  // A new row of Rates: no row yet, __RowID and Code NULL, Amount its default 5.
  const TBytes row = TWire()
                         .Int(0)
                         .Byte(0)
                         .Int(0)
                         .Int(0)
                         .Int(0)
                         .Bool(false)
                         .Int(0)
                         .Bool(false)
                         .Int(0)
                         .Bool(true)
                         .Int(5)
                         .bytes;
  // 2.04: the row alone; 2.06: with its modified flags; 2.07: and its BLOB count.
  const TBytes flags = TWire().Byte(0).Byte(0).Byte(1).bytes;
  const std::vector<std::pair<int64_t, TBytes>> forms{
      {20400, row},
      {20600, TWire().Bytes(row).Bytes(flags).bytes},
      {20700, TWire().Bytes(row).Bytes(flags).Int(0).bytes},
  };
  for (const auto& [version, golden] : forms) {
    Connect(version);
    if (version == 20400) {
      ASSERT_EQ(Run(u"CREATE TABLE Rates (Code INTEGER NOT NULL PRIMARY KEY, Amount INTEGER DEFAULT 5)").code,
                0);
    }
    const TWireReply opened = Client->Exchange(
        fcOpenTable, TWire().Int(Database).Str(u"").Str(u"Rates").Bool(false).Bool(false).bytes);
    ASSERT_EQ(opened.code, 0);
    const int32_t cursor = TWireReader(opened.body).Int();
    const TWireReply reply = Client->Exchange(fcInitializeRow, TWire().Int(cursor).bytes);
    ASSERT_EQ(reply.code, 0);
    EXPECT_EQ(reply.body, golden) << version;
  }
}

TEST_F(ServerCursorsThreads, A207ClientSendsItsRowsWithoutBlobs) {
  for (const int64_t version : {int64_t(20700), int64_t(20800)}) {
    Connect(version);
    InsertRooms(version == 20700 ? 1 : 0);
    TWireReader reader(OpenRooms());
    const int32_t cursor = reader.Int();
    const TWireReply first = Client->Exchange(fcFirstRow, TWire().Int(cursor).Int(1).bytes);
    ASSERT_EQ(first.code, 0);
    TWireReader batch(first.body);
    ReadState(batch);
    const TBytes record = ReadBatch(batch, 4 + 17 + 15).records.at(0);
    const TBytes row(record.begin() + 4, record.end());
    // The row, then the retry count and wait time; from 2.08 on the row
    // ends with its BLOB count.
    const TBytes without = TWire().Int(cursor).Bytes(row).Int(0).Int(0).bytes;
    const TBytes with = TWire().Int(cursor).Bytes(row).Int(0).Int(0).Int(0).bytes;
    const bool blobs = version >= 20800;
    EXPECT_EQ(Client->Exchange(fcLockRow, blobs ? with : without).code, 0) << version;
    // Unlock Row ends with the row: a 2.08 row without its BLOB count is cut short.
    EXPECT_EQ(Client->Exchange(fcUnlockRow, TWire().Int(cursor).Bytes(row).bytes).code, blobs ? 1103 : 0);
    EXPECT_EQ(Client->Exchange(fcUnlockAllRows, TWire().Int(cursor).bytes).code, 0);
    if (blobs) {
      EXPECT_EQ(Client->Exchange(fcLockRow, without).code, 1103);
    }
  }
}

// ---- Handles -----------------------------------------------------------------------------------

TEST_F(ServerCursorsThreads, HandlesAreUniqueAcrossTheSessionsDatabases) {
  Connect(test::kV231);
  InsertRooms(3);
  const TWireReply opened = Client->Exchange(fcOpenDatabase, TWire().Str(u"Configuration").Byte(1).bytes);
  ASSERT_EQ(opened.code, 0);
  const int32_t configuration = TWireReader(opened.body).Int();
  const auto openTable = [&](int32_t database, std::u16string_view table) {
    const TWireReply reply =
        Client->Exchange(fcOpenTable, TWire().Int(database).Str(u"").Str(table).Bool(true).Bool(false).bytes);
    EXPECT_EQ(reply.code, 0);
    return TWireReader(reply.body).Int();
  };
  const int32_t rooms = openTable(Database, u"Rooms");
  const int32_t users = openTable(configuration, u"Users");
  EXPECT_NE(rooms, users);
  const auto prepare = [&](int32_t database, std::u16string_view sql) {
    const TWireReply reply = Client->Exchange(fcPrepareStatement, TWire().Int(database).Str(sql).bytes);
    EXPECT_EQ(reply.code, 0);
    return TWireReader(reply.body).Int();
  };
  EXPECT_NE(prepare(Database, u"SELECT * FROM Rooms"), prepare(configuration, u"SELECT * FROM Users"));
  // Freeing the one leaves the other.
  ASSERT_EQ(Client->Exchange(fcFreeCursor, TWire().Int(users).bytes).code, 0);
  const TWireReply first = Client->Exchange(fcFirstRow, TWire().Int(rooms).Int(10).bytes);
  ASSERT_EQ(first.code, 0);
  TWireReader reader(first.body);
  EXPECT_EQ(ReadState(reader).rowCount, 3);
}

// ---- Statements --------------------------------------------------------------------------------

TEST_F(ServerCursorsThreads, ASelectOf25RowsTakesThreeBatchesOfTen) {
  Connect(test::kV231);
  InsertRooms(25);
  const TWireReply reply = Run(u"SELECT * FROM Rooms ORDER BY Number");
  ASSERT_EQ(reply.code, 0);
  TWireReader reader(reply.body);
  // No output parameters (they travel by position, without a count).
  reader.Bool();
  reader.Str();
  reader.Int();
  reader.Int();
  reader.Bool();
  const int32_t cursor = reader.Int();
  ASSERT_GT(cursor, 0);
  // First, then Next from the last row of each batch (its bookmark: the
  // sort key and the row ID) until a batch comes back short.
  std::set<int32_t> rows;
  int32_t requests = 0;
  TBatch batch;
  int32_t lastNumber = 0;
  do {
    TWire fields = TWire().Int(cursor);
    if (requests == 0) {
      fields.Int(10);
    } else {
      fields.Int(1).Bool(false).Int(lastNumber).Int(lastNumber).Bool(false).Bool(false).Int(10);
    }
    const TWireReply next = Client->Exchange(requests == 0 ? fcFirstRow : fcNextRow, fields.bytes);
    ASSERT_EQ(next.code, 0);
    ++requests;
    TWireReader batchReader(next.body);
    ReadState(batchReader);
    batch = ReadBatch(batchReader, 4 + 17 + 3 * 5);
    for (const int32_t number : batch.rowNumbers) rows.insert(number);
    lastNumber = batch.rowNumbers.back();
    // A batch short of what was asked ended at the last row.
  } while (batch.rowNumbers.size() == 10 && requests < 10);
  EXPECT_EQ(requests, 3);
  EXPECT_EQ(rows.size(), 25u);
}

}  // namespace
}  // namespace cvn
