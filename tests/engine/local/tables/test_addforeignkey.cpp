// A foreign key added to a table that holds rows, through SQL on a real
// database: the rows already there must meet it, and it holds afterwards.

#include <gtest/gtest.h>

#include <filesystem>
#include <memory>
#include <string>

#include "engine/catalog/tables/cvncolumn.h"
#include "engine/exec/context/cvnevaluatorcontext.h"
#include "engine/exec/context/cvnlocalevaluator.h"
#include "engine/exec/statements/cvnstatementmgr.h"
#include "engine/foundation/base/cvnerror.h"
#include "engine/foundation/base/cvnformat.h"
#include "engine/sql/build/cvnbuilder.h"
#include "engine/sql/parse/cvnparseproc.h"
#include "engine/sql/validate/cvnvalidater.h"
#include "engine/storage/cursors/cvncursorcolumns.h"
#include "engine/storage/cursors/cvncursorrow.h"
#include "engine/storage/cursors/cvnlocalcursor.h"
#include "tests/engine/local/database/support_database.h"
#include "tests/engine/local/support_local.h"

namespace cvn::test {
namespace {

namespace fs = std::filesystem;

class TServices : public TCVNEvaluatorServices {
 public:
  TCVNDatabaseManager* Database = nullptr;
  TCVNDatabaseManager* OpenDatabase(std::u16string_view) override { return Database; }
  std::u16string DatabaseName(const TCVNDatabaseManager&) const override { return u"Hotel"; }
  void LogEvent(int32_t, int32_t, int32_t, const std::u16string&) override {}
  void LogException(const std::exception&, int32_t) override {}
  void SetStatementCacheSize(int32_t) override {}
  void SetProcedureCacheSize(int32_t) override {}
  std::u16string CurrentUserName() const override { return u"Admin"; }
  int32_t SessionID() const override { return 1; }
};

// "Hotel" opened by a session whose evaluator runs the statements.
class AddForeignKeyTest : public ::testing::Test {
 protected:
  AddForeignKeyTest() {
    fs::create_directories(FRoot.NativePath("tmp"));
    FSession = std::make_unique<TTestDatabaseSession>(FRoot.Path("config"), FRoot.Path("tmp"));
    FSession->Config.SetParser(&FParser);
    FSession->Config.SetValidater(&FValidater);
    FSession->Config.SetBuilder(&FBuilder);
    FDatabase = &FSession->AddDatabase(u"Hotel", u"Hotel");
    Open();
  }
  ~AddForeignKeyTest() override { FManager.reset(); }

  void Open() {
    FManager.reset();
    FManager = FSession->Manager(*FDatabase);
    FManager->Open(ltShared);
    FServices.Database = FManager.get();
    FContext.SetDatabaseManagers(FManager.get());
    FEvaluator = std::make_unique<TCVNLocalExprEvaluator>(csUnicode, FServices, FContext);
    FSession->StatementEvaluator = FEvaluator.get();
    FSession->UseRealEvaluator = true;
  }
  // Runs one statement; the engine error's code, 0 when it ran.
  int32_t Run(std::u16string_view sql) {
    TCVNStatementManager* statement = nullptr;
    try {
      statement = FManager->PrepareStatement(sql);
      TCVNCursor* cursor = statement->Execute();
      if (cursor != nullptr) {
        FManager->Cursors().RemoveObject(cursor, false);
        delete cursor;
      }
      FManager->FreeStatementManager(statement);
      return 0;
    } catch (const ECVNException& error) {
      FMessage = Utf16ToUtf8(error.ErrorMsg());
      if (statement != nullptr) FManager->FreeStatementManager(statement);
      return error.ErrorCode();
    }
  }
  // The one integer a query answers.
  int32_t Number(std::u16string_view sql) {
    TCVNStatementManager* statement = FManager->PrepareStatement(sql);
    TCVNCursor* cursor = statement->Execute();
    auto& local = dynamic_cast<TCVNLocalCursor&>(*cursor);
    std::unique_ptr<TCVNCursorRow> row = local.CreateRow(true);
    local.First();
    local.GetCurrentRow(*row, false);
    // The first visible column (a live result shows the table's own).
    int32_t position = 0;
    for (int32_t i = 0; i < local.CursorColumns().Count(); ++i) {
      const TCVNColumn* source = local.CursorColumns().GetCursorColumn(i).SourceColumn();
      if (source->Hidden()) continue;
      position = source->Position();
      break;
    }
    const int32_t value = row->Values().Value(position).AsInteger();
    FManager->Cursors().RemoveObject(cursor, false);
    delete cursor;
    FManager->FreeStatementManager(statement);
    return value;
  }

  TCVNRoutineParser FParser;
  TCVNSQLValidater FValidater;
  TCVNSQLTextBuilder FBuilder;
  TTempFolder FRoot;
  std::unique_ptr<TTestDatabaseSession> FSession;
  TCVNDatabaseContainer* FDatabase = nullptr;
  TServices FServices;
  TCVNEvaluatorContext FContext;
  std::unique_ptr<TCVNLocalExprEvaluator> FEvaluator;
  std::unique_ptr<TCVNLocalDatabaseManager> FManager;
  std::string FMessage;
};

constexpr std::u16string_view kAddKey =
    u"ALTER TABLE Stays ADD CONSTRAINT StayRoom FOREIGN KEY (Room) REFERENCES Rooms (Number)";

TEST_F(AddForeignKeyTest, RowsThatBreakTheNewKeyRefuseItAndCleanRowsKeepItAfterwards) {
  ASSERT_EQ(Run(u"CREATE TABLE Rooms (Number INTEGER NOT NULL PRIMARY KEY, Beds INTEGER)"), 0) << FMessage;
  ASSERT_EQ(Run(u"CREATE TABLE Stays (ID INTEGER NOT NULL PRIMARY KEY, Room INTEGER, Nights INTEGER)"), 0)
      << FMessage;
  for (std::u16string_view row : {u"INSERT INTO Rooms (Number, Beds) VALUES (101, 2)",
                                  u"INSERT INTO Rooms (Number, Beds) VALUES (102, 1)",
                                  u"INSERT INTO Stays (ID, Room, Nights) VALUES (1, 101, 3)",
                                  u"INSERT INTO Stays (ID, Room, Nights) VALUES (2, NULL, 1)",
                                  u"INSERT INTO Stays (ID, Room, Nights) VALUES (3, 999, 2)"})
    ASSERT_EQ(Run(row), 0) << FMessage;

  // Stay 3 names a room that does not exist: the key is refused, the table
  // stays as it was with all its rows.
  EXPECT_EQ(Run(kAddKey), CVN_ERROR_CONSTRAINT) << FMessage;
  EXPECT_NE(FMessage.find("StayRoom"), std::string::npos) << FMessage;
  EXPECT_EQ(Number(u"SELECT COUNT(*) FROM Stays"), 3);
  EXPECT_EQ(Run(u"INSERT INTO Stays (ID, Room, Nights) VALUES (4, 555, 1)"), 0) << FMessage;

  // Without the orphans (a NULL room refers to nothing) the key is added.
  ASSERT_EQ(Run(u"DELETE FROM Stays WHERE ID IN (3, 4)"), 0) << FMessage;
  ASSERT_EQ(Run(kAddKey), 0) << FMessage;
  for (int32_t reopen = 0; reopen < 2; ++reopen) {
    SCOPED_TRACE(reopen);
    // It holds for new and changed rows, and for the rows it refers to.
    EXPECT_EQ(Run(u"INSERT INTO Stays (ID, Room, Nights) VALUES (5, 777, 1)"), CVN_ERROR_CONSTRAINT);
    EXPECT_EQ(Run(u"UPDATE Stays SET Room = 777 WHERE ID = 1"), CVN_ERROR_CONSTRAINT);
    EXPECT_EQ(Run(u"DELETE FROM Rooms WHERE Number = 101"), CVN_ERROR_CONSTRAINT);
    EXPECT_EQ(Number(u"SELECT Room FROM Stays WHERE ID = 1"), 101);
    FManager->Close(false);
    Open();
  }
  EXPECT_EQ(Run(u"INSERT INTO Stays (ID, Room, Nights) VALUES (5, 102, 1)"), 0) << FMessage;
  EXPECT_EQ(Run(u"DELETE FROM Rooms WHERE Number = 102"), CVN_ERROR_CONSTRAINT);
  EXPECT_EQ(Number(u"SELECT COUNT(*) FROM Stays"), 3);
}

// The other added keys get their index the same way.
TEST_F(AddForeignKeyTest, AnAddedUniqueKeyIsCheckedOverTheRowsAndHoldsAfterwards) {
  ASSERT_EQ(Run(u"CREATE TABLE Rooms (Number INTEGER NOT NULL, Code CHAR(4))"), 0) << FMessage;
  for (std::u16string_view row : {u"INSERT INTO Rooms (Number, Code) VALUES (101, 'A')",
                                  u"INSERT INTO Rooms (Number, Code) VALUES (102, 'B')",
                                  u"INSERT INTO Rooms (Number, Code) VALUES (101, 'C')"})
    ASSERT_EQ(Run(row), 0) << FMessage;
  EXPECT_EQ(Run(u"ALTER TABLE Rooms ADD CONSTRAINT OneNumber UNIQUE (Number)"), CVN_ERROR_CONSTRAINT);
  ASSERT_EQ(Run(u"DELETE FROM Rooms WHERE Code = 'C'"), 0) << FMessage;
  ASSERT_EQ(Run(u"ALTER TABLE Rooms ADD CONSTRAINT OneNumber UNIQUE (Number)"), 0) << FMessage;
  EXPECT_EQ(Run(u"INSERT INTO Rooms (Number, Code) VALUES (102, 'D')"), CVN_ERROR_CONSTRAINT);
  EXPECT_EQ(Run(u"INSERT INTO Rooms (Number, Code) VALUES (103, 'D')"), 0) << FMessage;
  EXPECT_EQ(Number(u"SELECT COUNT(*) FROM Rooms"), 3);
}

}  // namespace
}  // namespace cvn::test
