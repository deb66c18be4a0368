#include <gtest/gtest.h>

#include <random>

#include "engine/catalog/tables/cvnconstraint.h"
#include "engine/foundation/base/cvnerror.h"
#include "tests/engine/local/support_local.h"
#include "tests/engine/local/tables/support_tables.h"

namespace cvn::test {
namespace {

// One table seen by two sessions of the same database.
class RowAccessTest : public ::testing::Test {
 protected:
  RowAccessTest() {
    guests.AddColumn(u"Number", CVN_TYPE_INTEGER);
    guests.AddColumn(u"Notes", CVN_TYPE_BLOB);
    table.Open();
    other.Open();
  }

  // The row as a cursor of the other session cached it.
  TAdded Cached(int32_t number) {
    auto row = Stored(table, number);
    TCVNRowsetRow* block = table.Rows().GetRow(number, false, 0, 0);
    const int32_t version = block->Version();
    table.Rows().PutRow(block);
    return {number, version, 0, row->Value(0).AsInteger()};
  }

  TTempFolder Folder;
  TTestSession Session{Folder.Path()};
  TTestSession OtherSession{Folder.Path()};
  TTestEvaluator Evaluator;
  TTableDef guests{u"Guests"};
  TCVNTableManager table{Session, Evaluator, guests.Definition};
  TCVNTableManager other{OtherSession, Evaluator, guests.Definition};
  TCVNBaseObject cursor;
  TCVNBaseObject secondCursor;
};

// A session that keeps no cached updates refuses them (1000), not half done.
// (Loading logged updates: test_publishing.cpp.)
TEST_F(RowAccessTest, CachedUpdatesAreRefusedWithoutTheSessionsKeeper) {
  EXPECT_EQ(Catch([&] { table.CachedUpdatesManager(); }).Code, 1000);
}

// RowLockRetries + 1 tries, each failed one followed by a wait (the last too).
TEST_F(RowAccessTest, LockHeldElsewhereFailsAfterRetriesPlusOneTries) {
  const TAdded row = Add(table, [](TCVNRowValues& values) { SetInt(values, 1, 1); });
  EXPECT_TRUE(
      table.LockAndRefreshRow(&cursor, row.Number, row.Version, row.Counter, row.RowID, false, false, false));
  for (const int32_t retries : {2, 0}) {
    OtherSession.Sleeps.clear();
    OtherSession.Retries = retries;
    const TCaught caught = Catch([&] {
      other.LockAndRefresh(&cursor, row.Number, row.Version, row.Counter, row.RowID, false, false, false);
    });
    EXPECT_EQ(caught.Code, 1005);
    EXPECT_EQ(caught.Message, "Cannot lock the row in the table Guests");
    EXPECT_EQ(OtherSession.Sleeps, std::vector<int32_t>(static_cast<size_t>(retries + 1), 5));
    EXPECT_FALSE(other.RowLocked(row.Number));
  }
  // Within one manager: the same owner is told it holds the row, another
  // owner is refused at once.
  EXPECT_FALSE(
      table.LockAndRefreshRow(&cursor, row.Number, row.Version, row.Counter, row.RowID, false, false, false));
  Session.Sleeps.clear();
  EXPECT_EQ(Catch([&] {
              table.LockAndRefresh(&secondCursor, row.Number, row.Version, row.Counter, row.RowID, false,
                                   false, false);
            }).Code,
            1005);
  EXPECT_TRUE(Session.Sleeps.empty());
  table.Unlock(row.Number);
  EXPECT_EQ(Catch([&] { table.Unlock(row.Number); }).Code, 1006);
  OtherSession.Sleeps.clear();
  other.LockAndRefresh(&cursor, row.Number, row.Version, row.Counter, row.RowID, false, false, false);
  EXPECT_TRUE(OtherSession.Sleeps.empty());
  other.UnlockAll(&cursor);
  EXPECT_FALSE(other.RowLocked(row.Number));
}

TEST_F(RowAccessTest, RowChecksFindDeletedModifiedAndReusedRows) {
  const TAdded first = Add(table, [](TCVNRowValues& values) { SetInt(values, 1, 1); });
  const TAdded second = Add(table, [](TCVNRowValues& values) { SetInt(values, 1, 2); });
  const TAdded cachedFirst = Cached(first.Number);
  const TAdded cachedSecond = Cached(second.Number);

  // Modified by the other session: only a forced check (or DetectRowChanges) sees it.
  Update(other, second.Number, [](TCVNRowValues& values) { SetInt(values, 1, 20); });
  table.Refresh(second.Number, cachedSecond.Version, second.Counter, second.RowID, false, false);
  EXPECT_EQ(Catch([&] {
              table.Refresh(second.Number, cachedSecond.Version, second.Counter, second.RowID, false, true);
            }).Code,
            1008);
  Session.Detect = true;
  const TCaught modified = Catch([&] {
    table.LockAndRefresh(&cursor, second.Number, cachedSecond.Version, second.Counter, second.RowID, false,
                         false, true);
  });
  EXPECT_EQ(modified.Code, 1008);
  EXPECT_EQ(modified.Message, "The row has been modified since last cached for the table Guests");
  EXPECT_FALSE(table.RowLocked(second.Number));  // given back before the error

  // Deleted, then its block reused by a row with another ID.
  Delete(other, first.Number);
  EXPECT_EQ(Catch([&] {
              table.LockAndRefresh(&cursor, first.Number, cachedFirst.Version, first.Counter, first.RowID,
                                   false, false, true);
            }).Code,
            1007);
  EXPECT_FALSE(table.RowLocked(first.Number));
  const TAdded reused = Add(other, [](TCVNRowValues& values) { SetInt(values, 1, 3); });
  ASSERT_EQ(reused.Number, first.Number);
  EXPECT_EQ(Catch([&] {
              table.Refresh(first.Number, cachedFirst.Version, first.Counter, first.RowID, false, false);
            }).Message,
            "The row has been corrupted since last cached for the table Guests");
  EXPECT_EQ(Catch([&] { table.Refresh(99, 1, 0, 99, false, false); }).Code, 1007);

  // A locked read that moved to another row gives its lock back.
  table.LockAndRefresh(&cursor, reused.Number, Cached(reused.Number).Version, 0, reused.RowID, true, false,
                       false);
  EXPECT_EQ(Catch([&] { table.CheckLockVisibility(reused.Number, second.Number); }).Code, 1010);
  EXPECT_FALSE(table.RowLocked(reused.Number));
}

TEST_F(RowAccessTest, TransactionKeepsRowLocksUntilItEnds) {
  const TAdded row = Add(table, [](TCVNRowValues& values) { SetInt(values, 1, 1); });
  table.StartTransaction();
  table.LockAndRefresh(&cursor, row.Number, row.Version, row.Counter, row.RowID, false, false, true);
  table.Unlock(row.Number);
  EXPECT_TRUE(table.TransactionRowLocked(row.Number));
  table.UnlockAll(&cursor);  // an owner's release does nothing inside a transaction
  OtherSession.Retries = 0;
  EXPECT_EQ(Catch([&] {
              other.LockAndRefresh(&cursor, row.Number, row.Version, row.Counter, row.RowID, false, false,
                                   false);
            }).Code,
            1005);
  table.Commit();
  EXPECT_FALSE(table.TransactionRowLocked(row.Number));
  other.LockAndRefresh(&cursor, row.Number, row.Version, row.Counter, row.RowID, false, false, false);
  other.Unlock(row.Number);
}

// A row inserted in the transaction, taken by a cursor and given back, stays
// the transaction's: the other session is refused it until the commit.
TEST_F(RowAccessTest, RowInsertedInATransactionTakenByACursorStaysTheTransactions) {
  Add(table, [](TCVNRowValues& values) { SetInt(values, 1, 1); });
  table.StartTransaction();
  TAdded rows[2];
  for (int32_t n = 0; n < 2; ++n) rows[n] = Add(table, [&](TCVNRowValues& values) { SetInt(values, 1, n); });
  for (const TAdded& row : rows) {
    table.LockAndRefresh(&cursor, row.Number, row.Version, row.Counter, row.RowID, false, false, true);
    EXPECT_TRUE(table.RowLocked(row.Number));
    // Another cursor of the session meets the first one's lock.
    EXPECT_EQ(Catch([&] {
                table.LockAndRefresh(&secondCursor, row.Number, row.Version, row.Counter, row.RowID, false,
                                     false, true);
              }).Code,
              1005);
    table.Unlock(row.Number);
    EXPECT_TRUE(table.TransactionRowLocked(row.Number));
  }
  OtherSession.Retries = 0;
  for (const TAdded& row : rows) {
    EXPECT_EQ(Catch([&] {
                other.LockAndRefresh(&cursor, row.Number, row.Version, row.Counter, row.RowID, false, false,
                                     false);
              }).Code,
              1005);
  }
  table.Commit();
  for (const TAdded& row : rows) {
    EXPECT_FALSE(table.TransactionRowLocked(row.Number));
    other.LockAndRefresh(&cursor, row.Number, row.Version, row.Counter, row.RowID, false, false, false);
    other.Unlock(row.Number);
  }
}

// The other session's own lock of each row base + 1 .. base + count (given
// back at once): bit n - 1 set when row base + n was free.
int64_t FreeRows(TCVNTableManager& other, int32_t base, int32_t count = 5) {
  int64_t free = 0;
  for (int32_t n = 1; n <= count; ++n) {
    if (!other.Rows().LockRow(base + n)) continue;
    EXPECT_TRUE(other.Rows().UnlockRow(base + n));
    free |= int64_t{1} << (n - 1);
  }
  return free;
}

// Rows inserted in a transaction and rows kept for it are held until it
// ends, and the end gives every one of them back, neighbours together, with
// the rows past the end that an append took ahead (or, where another
// session holds one of those, each appended row alone). A lock of the other
// session stays. The sessions open the files apart, so the other one meets
// the file system's locks.
TEST_F(RowAccessTest, RowsInsertedOrKeptInATransactionAreAllGivenBackAtItsEnd) {
  int32_t base = 0;
  for (const bool commit : {true, false}) {
    SCOPED_TRACE(commit);
    // Without a commit, the other session holds a row past the end.
    const int32_t held = commit ? 0 : 8;
    if (held != 0) {
      ASSERT_TRUE(other.Rows().LockRow(base + held));
    }
    const TAdded first = Add(table, [](TCVNRowValues& values) { SetInt(values, 1, 1); });
    ASSERT_EQ(first.Number, base + 1);
    Add(table, [](TCVNRowValues& values) { SetInt(values, 1, 2); });
    table.StartTransaction();
    table.LockAndRefresh(&cursor, first.Number, first.Version, first.Counter, first.RowID, false, false,
                         true);
    table.Unlock(first.Number);
    for (int32_t n = 3; n <= 5; ++n)
      EXPECT_EQ(Add(table, [&](TCVNRowValues& values) { SetInt(values, 1, n); }).Number, base + n);
    for (int32_t n : {1, 3, 4, 5}) EXPECT_TRUE(table.TransactionRowLocked(base + n)) << n;
    EXPECT_EQ(FreeRows(other, base), 0b00010);
    if (commit)
      table.Commit();
    else
      table.Rollback();
    for (int32_t n = 1; n <= 60; ++n) EXPECT_FALSE(table.TransactionRowLocked(base + n)) << n;
    const int64_t heldBit = held != 0 ? int64_t{1} << (held - 1) : 0;
    EXPECT_EQ(FreeRows(other, base, 60), ((int64_t{1} << 60) - 1) & ~heldBit);
    // And this session can take them again, but for the other one's row.
    for (int32_t n = 1; n <= 60; ++n) {
      EXPECT_EQ(table.Rows().LockRow(base + n), n != held) << n;
      if (n != held) {
        EXPECT_TRUE(table.Rows().UnlockRow(base + n));
      }
    }
    if (held != 0) {
      EXPECT_TRUE(other.Rows().UnlockRow(base + held));
    }
    base += commit ? 5 : 2;
  }
}

// A transaction's first append locks its own row only; an append right
// after its own previous one takes the rows ahead as well. The other
// session meets every row this one holds.
TEST_F(RowAccessTest, OnlyASecondAppendLocksTheRowsAhead) {
  Add(table, [](TCVNRowValues& values) { SetInt(values, 1, 1); });
  table.StartTransaction();
  const int32_t first = Add(table, [](TCVNRowValues& values) { SetInt(values, 1, 2); }).Number;
  ASSERT_EQ(first, 2);
  EXPECT_TRUE(table.TransactionRowLocked(first));
  EXPECT_FALSE(table.TransactionRowLocked(first + 1));
  EXPECT_EQ(FreeRows(other, first - 1, 3), 0b110);
  table.Commit();
  EXPECT_EQ(FreeRows(other, 0, 40), (int64_t{1} << 40) - 1);

  table.StartTransaction();
  const int32_t second = Add(table, [](TCVNRowValues& values) { SetInt(values, 1, 3); }).Number;
  const int32_t third = Add(table, [](TCVNRowValues& values) { SetInt(values, 1, 4); }).Number;
  ASSERT_EQ(third, second + 1);
  for (int32_t n = second; n < third + 32; ++n) EXPECT_TRUE(table.TransactionRowLocked(n)) << n;
  EXPECT_FALSE(table.TransactionRowLocked(third + 32));
  EXPECT_EQ(FreeRows(other, second - 1, 34), int64_t{1} << 33);
  table.Rollback();
  EXPECT_EQ(FreeRows(other, 0, 40), (int64_t{1} << 40) - 1);
}

TEST_F(RowAccessTest, BlobStreamsRoundTripWithAndWithoutCompression) {
  std::mt19937 random(7);
  TCVNMemoryStream value(-1);
  for (int32_t i = 0; i < 20000; ++i) {
    const auto byte = static_cast<uint8_t>(i % 64 < 48 ? 'a' + i % 7 : random() & 0xFF);
    value.Write(&byte, 1);
  }
  for (const int32_t level : {0, 6}) {
    int32_t block = 0;
    int32_t compressedSize = 0;
    table.WriteBlobStream(1, block, value, level, compressedSize);
    EXPECT_GT(block, 0);
    if (level > 0)
      EXPECT_LT(compressedSize, value.Size());
    else
      EXPECT_EQ(compressedSize, value.Size());
    TCVNMemoryStream back(-1);
    table.ReadBlobStream(1, block, back, level > 0);
    ASSERT_EQ(back.Size(), value.Size());
    EXPECT_EQ(std::memcmp(back.Memory(), value.Memory(), static_cast<size_t>(value.Size())), 0);
  }
  // Stored bytes that are no compressed stream: an engine error, not a crash.
  int32_t block = 0;
  int32_t size = 0;
  table.WriteBlobStream(1, block, value, 0, size);
  TCVNMemoryStream back(-1);
  const TCaught corrupt = Catch([&] { table.ReadBlobStream(1, block, back, true); });
  EXPECT_NE(corrupt.Code, 0);
  // An empty value without a chain writes nothing.
  TCVNMemoryStream empty(-1);
  int32_t none = 0;
  size = -1;
  table.WriteBlobStream(1, none, empty, 6, size);
  EXPECT_EQ(none, 0);
  EXPECT_EQ(size, 0);
}

TEST_F(RowAccessTest, TableWithoutBlobColumnsHasNoBlobFile) {
  TTableDef plain(u"Plain");
  plain.AddColumn(u"Number", CVN_TYPE_INTEGER);
  TCVNTableManager plainTable(Session, Evaluator, plain.Definition);
  plainTable.Open();
  EXPECT_EQ(plainTable.Files().size(), 1u);
  TCVNMemoryStream value(-1);
  value.Write("abc", 3);
  int32_t block = 0;
  int32_t size = -1;
  plainTable.WriteBlobStream(1, block, value, 0, size);
  EXPECT_EQ(block, 0);
  EXPECT_EQ(size, -1);
}

}  // namespace
}  // namespace cvn::test
