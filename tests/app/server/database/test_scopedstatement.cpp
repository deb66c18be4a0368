// The statement holder: the statement manager is freed however the scope is
// left, a result cursor is the caller's, and the statement's own error is
// the one that travels.

#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "app/server/database/scopedstatement.h"
#include "engine/catalog/tables/cvncolumn.h"
#include "engine/foundation/base/cvnerror.h"
#include "engine/foundation/base/cvnformat.h"
#include "engine/storage/cursors/cvncursorcolumns.h"
#include "engine/storage/cursors/cvncursorrow.h"
#include "engine/storage/cursors/cvnlocalcursor.h"
#include "tests/app/server/database/support_hoteldb.h"

namespace cvn::test {
namespace {

// NextObject moves the handle on from 0 and answers false after the last object, so an empty table
// counts 0.
int32_t CountObjects(const TCVNHandleObjects& table) {
  int32_t handle = 0;
  int32_t count = 0;
  TCVNHandleObject* object = nullptr;
  while (table.NextObject(handle, object)) ++count;
  return count;
}

// Each test gets its own database with two rooms, 101 and 102. The NOT NULL column is what lets a
// test provoke an engine error with a plain INSERT.
class ScopedStatementTest : public ::testing::Test {
 protected:
  ScopedStatementTest() {
    Db.Query(u"CREATE TABLE \"rooms\" (\"number\" INTEGER NOT NULL)");
    Db.Query(u"INSERT INTO \"rooms\" VALUES (101), (102)");
  }

  THotelDatabase Db;
};

TEST_F(ScopedStatementTest, TheStatementIsFreedOnEveryWayOut) {
  struct TCase {
    const char16_t* Sql;
    bool Result;  // Execute answers a cursor
    bool Fails;   // Execute raises the engine's error
  };
  // One case for each way out of the scope: with a cursor, without one, and by an exception, which
  // the NULL in the NOT NULL column causes.
  const TCase cases[] = {
      {u"SELECT \"number\" FROM \"rooms\"", true, false},
      {u"INSERT INTO \"rooms\" VALUES (103)", false, false},
      {u"INSERT INTO \"rooms\" VALUES (NULL)", false, true},
  };
  TCVNDatabaseManager& database = Db.Database();
  for (const TCase& c : cases) {
    SCOPED_TRACE(Utf16ToUtf8(c.Sql));
    bool raised = false;
    try {
      TScopedStatement statement(database, c.Sql);
      // Shows that the statement is registered while the holder lives; without this, the 0 after
      // the scope would prove nothing.
      EXPECT_EQ(CountObjects(database.StatementManagers()), 1);
      std::unique_ptr<TCVNCursor> cursor = statement.Execute();
      EXPECT_EQ(cursor != nullptr, c.Result);
    } catch (const ECVNException&) {
      raised = true;
    }
    // By now the holder is destroyed in every case, since unwinding runs its destructor before the
    // catch body.
    EXPECT_EQ(raised, c.Fails);
    EXPECT_EQ(CountObjects(database.StatementManagers()), 0);
    EXPECT_EQ(CountObjects(database.Cursors()), 0);
  }
}

TEST_F(ScopedStatementTest, TheResultCursorIsTheCallersAndReadsTheRows) {
  TScopedStatement statement(Db.Database(), u"SELECT COUNT(*) FROM \"rooms\"");
  std::unique_ptr<TCVNCursor> cursor = statement.Execute();
  ASSERT_NE(cursor, nullptr);
  // The cursor is still open here, yet the database no longer lists it, so freeing it is left to
  // the caller's pointer.
  EXPECT_EQ(CountObjects(Db.Database().Cursors()), 0);
  auto& local = dynamic_cast<TCVNLocalCursor&>(*cursor);
  std::unique_ptr<TCVNCursorRow> row = local.CreateRow(true);
  local.First();
  ASSERT_FALSE(local.IsEOF());
  // The value is found through the result column's source column, whose position indexes the row.
  // Two rooms give the text 2.
  local.GetCurrentRow(*row, false);
  EXPECT_EQ(
      row->Values().Value(local.CursorColumns().GetCursorColumn(0).SourceColumn()->Position()).AsString(),
      u"2");
}

TEST_F(ScopedStatementTest, AStatementThatDoesNotPrepareLeavesNothingBehind) {
  // A constructor that throws gets no destructor call, so the holder's destructor cannot do the
  // clean-up here. The count below checks that no statement stays registered all the same.
  EXPECT_THROW(TScopedStatement(Db.Database(), u"SELECT * FROM \"nowhere\""), ECVNException);
  EXPECT_EQ(CountObjects(Db.Database().StatementManagers()), 0);
}

}  // namespace
}  // namespace cvn::test
