// A query result table made through the local database manager as exec
// makes it: created from a compiled query's shape, opened as a result table
// manager, filled through exec's result rows, read back by a cursor, and
// gone with its files after its release.

#include <gtest/gtest.h>

#include <filesystem>

#include "engine/exec/execution/cvnresultrows.h"
#include "engine/exec/managers/cvnexecdatabase.h"
#include "engine/local/database/cvnresulttablemgr.h"
#include "engine/sql/build/cvnbuilder.h"
#include "engine/sql/parse/cvnparseproc.h"
#include "engine/sql/validate/cvnvalidater.h"
#include "engine/storage/backends/cvnspillfilemgr.h"
#include "engine/storage/cursors/cvncursor.h"
#include "tests/engine/catalog/support/support_hotelcatalog.h"
#include "tests/engine/local/database/support_database.h"
#include "tests/engine/local/support_local.h"

namespace cvn::test {
namespace {

namespace fs = std::filesystem;

// A query whose result holds still; the tables it reads changed once.
class TStillQuery : public TCVNResultQuery {
 public:
  bool CreatingResult() const override { return Creating; }
  int32_t GetReferencedUpdateCounter() override { return 77; }
  bool IsViewQuery() const override { return false; }
  bool RefreshResult() override {
    ++Refreshes;
    return false;
  }
  bool Creating = true;
  int32_t Refreshes = 0;
};

size_t FileCount(const TTempFolder& root) {
  return static_cast<size_t>(
      std::distance(fs::directory_iterator(root.NativePath("tmp")), fs::directory_iterator()));
}

TEST(LocalResultTables, AResultTableIsFilledReadByACursorAndGoneAfterRelease) {
  TTempFolder root;
  fs::create_directories(root.NativePath("tmp"));
  TTestDatabaseSession session(root.Path("config"), root.Path("tmp"));
  TCVNRoutineParser parser;
  TCVNSQLValidater validater;
  TCVNSQLTextBuilder builder;
  session.Config.SetParser(&parser);
  session.Config.SetValidater(&validater);
  session.Config.SetBuilder(&builder);
  auto manager = session.Manager(session.AddDatabase(u"Hotel", u"Hotel"));
  manager->Open(ltShared);
  CreateTable(*manager, u"Rooms", {{u"Number", CVN_TYPE_INTEGER}, {u"Beds", CVN_TYPE_INTEGER}}, u"Number");

  // Execution finds the database through its manager interface.
  TCVNDatabaseManager* general = manager.get();
  auto* database = dynamic_cast<TCVNExecutionDatabase*>(general);
  ASSERT_NE(database, nullptr);
  EXPECT_EQ(&database->Catalog(), &manager->Catalog());
  std::unique_ptr<TCVNCatalogQuery> query =
      CompileQuery(database->Catalog(), u"SELECT Number, Beds FROM Rooms ORDER BY Beds DESC");
  TCVNBaseTable& table =
      CreateQueryResultTable(*database, database->Catalog(), *query->Tokens(), false, nullptr);
  EXPECT_TRUE(table.ResultSet());
  // Exactly the result shape's index: no key of its own.
  std::u16string indexes;
  for (int32_t i = 0; i < table.Indexes().Count(); ++i) indexes += table.Indexes().Objects(i)->Name() + u" ";
  EXPECT_EQ(indexes, u"__OrderBy ");
  EXPECT_EQ(table.Constraints().Count(), 0);
  EXPECT_EQ(FileCount(root), 2u);  // rows and indexes, in the private folder

  TStillQuery source;
  TCVNQueryResultTableManager& result = database->OpenResultTable({}, table.Name(), &source);
  auto* local = dynamic_cast<TCVNLocalResultTableManager*>(&result);
  ASSERT_NE(local, nullptr);
  EXPECT_EQ(result.QueryManager(), &source);
  {
    TCVNQueryResultRows rows(result, session.Settings.CharacterSet());
    rows.CreateResultRows();
    rows.UseOrderByIndex();
    const int32_t rooms[][2] = {{101, 2}, {102, 4}, {103, 1}};
    for (const auto& room : rooms) {
      TCVNRowsetRowValues& values = rows.ResultRowValues();
      values.Value(1).SetAsInteger(room[0]);
      values.Value(2).SetAsInteger(room[1]);
      int32_t number = 0;
      int32_t version = 0;
      int32_t counter = 0;
      result.InsertRow(values, number, version, counter, false);
    }
    // The raw reads follow the result's order index.
    std::vector<int32_t> ordered;
    for (bool more = result.ReadFirstRow(rows.ResultCompareRow(), rows.ResultIndex()); more;
         more = result.ReadNextRow(rows.ResultCompareRow(), rows.ResultIndex()))
      ordered.push_back(rows.ResultCompareRowValues().Value(1).AsInteger());
    EXPECT_EQ(ordered, (std::vector<int32_t>{102, 101, 103}));
  }
  EXPECT_EQ(result.RowCount(), 3);
  EXPECT_EQ(result.PhysicalRowCount(), 3);
  // While the query builds its result the table answers with its own
  // counter; afterwards with that of the tables the query reads, and only a
  // client's request runs the query again.
  EXPECT_EQ(result.UpdateCounter(), result.TableUpdateCounter());
  source.Creating = false;
  EXPECT_EQ(result.UpdateCounter(), 77);
  EXPECT_FALSE(result.CheckForChanges(false));
  EXPECT_EQ(source.Refreshes, 0);
  EXPECT_FALSE(result.CheckForChanges(true));
  EXPECT_EQ(source.Refreshes, 1);

  // A client reads it by an ordinary cursor.
  TCVNCursor* cursor = manager->OpenQueryTable({}, table.Name(), true);
  EXPECT_EQ(cursor->GetRowCount(), 3);
  std::unique_ptr<TCVNCursorRow> row = cursor->CreateRow(false);
  std::vector<int32_t> beds;
  for (cursor->First(); !cursor->IsEOF(); cursor->Next()) {
    cursor->GetCurrentRow(*row, false);
    beds.push_back(row->Values().Value(2).AsInteger());
  }
  EXPECT_EQ(beds, (std::vector<int32_t>{2, 4, 1}));
  manager->Cursors().RemoveObject(cursor, false);
  delete cursor;

  ReleaseQueryResultTable(*database, result, table);
  EXPECT_EQ(FileCount(root), 0u);
  EXPECT_EQ(manager->TableManagers().Count(), 0);
  manager->Close(false);
  EXPECT_TRUE(session.Errors.empty());
}

// The result table's files start in memory: a small result makes no file on
// disk, a large one moves to the private folder as it grows, and nothing of
// either stays after the release.
TEST(LocalResultTables, ResultFilesStayInMemoryUntilTheyGrow) {
  TTempFolder root;
  fs::create_directories(root.NativePath("tmp"));
  TTestDatabaseSession session(root.Path("config"), root.Path("tmp"));
  TCVNSpillFileManager resultFiles(32768);
  resultFiles.Initialize();
  session.ResultFiles = &resultFiles;
  TCVNRoutineParser parser;
  TCVNSQLValidater validater;
  TCVNSQLTextBuilder builder;
  session.Config.SetParser(&parser);
  session.Config.SetValidater(&validater);
  session.Config.SetBuilder(&builder);
  auto manager = session.Manager(session.AddDatabase(u"Hotel", u"Hotel"));
  manager->Open(ltShared);
  CreateTable(*manager, u"Rooms", {{u"Number", CVN_TYPE_INTEGER}, {u"Beds", CVN_TYPE_INTEGER}}, u"Number");
  TCVNDatabaseManager* general = manager.get();
  auto& database = dynamic_cast<TCVNExecutionDatabase&>(*general);
  std::unique_ptr<TCVNCatalogQuery> query =
      CompileQuery(database.Catalog(), u"SELECT Number, Beds FROM Rooms ORDER BY Beds DESC");

  for (const int32_t rowCount : {3, 4000}) {
    SCOPED_TRACE(rowCount);
    TCVNBaseTable& table =
        CreateQueryResultTable(database, database.Catalog(), *query->Tokens(), false, nullptr);
    TStillQuery source;
    TCVNQueryResultTableManager& result = database.OpenResultTable({}, table.Name(), &source);
    EXPECT_EQ(FileCount(root), 0u);
    {
      TCVNQueryResultRows rows(result, session.Settings.CharacterSet());
      rows.CreateResultRows();
      rows.UseOrderByIndex();
      result.BeginBatchUpdate();
      for (int32_t i = 0; i < rowCount; ++i) {
        TCVNRowsetRowValues& values = rows.ResultRowValues();
        values.Value(1).SetAsInteger(i);
        values.Value(2).SetAsInteger(i % 7);
        int32_t number = 0;
        int32_t version = 0;
        int32_t counter = 0;
        result.InsertRow(values, number, version, counter, false);
      }
      result.EndBatchUpdate();
    }
    EXPECT_EQ(FileCount(root) > 0, rowCount > 1000);
    source.Creating = false;
    TCVNCursor* cursor = manager->OpenQueryTable({}, table.Name(), true);
    EXPECT_EQ(cursor->GetRowCount(), rowCount);
    std::unique_ptr<TCVNCursorRow> row = cursor->CreateRow(false);
    int64_t sum = 0;
    int32_t read = 0;
    for (cursor->First(); !cursor->IsEOF(); cursor->Next()) {
      cursor->GetCurrentRow(*row, false);
      sum += row->Values().Value(1).AsInteger();
      ++read;
    }
    EXPECT_EQ(read, rowCount);
    EXPECT_EQ(sum, int64_t{rowCount} * (rowCount - 1) / 2);
    manager->Cursors().RemoveObject(cursor, false);
    delete cursor;
    ReleaseQueryResultTable(database, result, table);
    EXPECT_EQ(FileCount(root), 0u);
    EXPECT_EQ(resultFiles.NumFiles(), 0);
  }
  manager->Close(false);
  EXPECT_TRUE(session.Errors.empty());
}

}  // namespace
}  // namespace cvn::test
