// The cursor and statement requests over loopback, driven by the raw-frame
// client: a table opened in the form each client version reads, rows read
// in batches forward and backward (the client's bookmark taking the cursor
// back to its row between requests), a SELECT browsed in batches, and
// malformed requests refused.

#include <gtest/gtest.h>

#include <cstdint>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "engine/foundation/base/cvnfunctioncodes.h"
#include "engine/foundation/text/cvnstring.h"
#include "engine/net/server/cvnservermgr.h"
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
    batch.rowNumbers.push_back(block.Int());
    block.Bytes(size_t(recordSize - 4));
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
  // The bookmark of a row of Rooms: one key value (Number) and the row ID.
  static TBytes Bookmark(int32_t number, bool bof = false, bool eof = false) {
    // A value saves its null flag, then its bytes.
    return TWire().Int(1).Bool(false).Int(number).Int(0).Bool(bof).Bool(eof).bytes;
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
