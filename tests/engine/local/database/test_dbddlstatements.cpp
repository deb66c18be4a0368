// The object definition handlers of the executor over a real database: DDL
// text compiled, run through the handlers and read back after reopening.

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <stdexcept>

#include "engine/catalog/routines/cvnroutines.h"
#include "engine/catalog/security/cvnusers.h"
#include "engine/catalog/tables/cvncolumn.h"
#include "engine/catalog/tables/cvnconstraint.h"
#include "engine/catalog/tables/cvnindex.h"
#include "engine/catalog/tables/cvnschemacollections.h"
#include "engine/catalog/tables/cvntables.h"
#include "engine/catalog/tables/cvntrigger.h"
#include "engine/exec/ddl/cvnddlexecutor.h"
#include "engine/exec/eval/cvnevaluator.h"
#include "engine/foundation/base/cvnerror.h"
#include "engine/foundation/text/cvnstring.h"
#include "engine/local/database/cvnlocalddl.h"
#include "engine/sql/build/cvnbuilder.h"
#include "engine/sql/core/cvntokens.h"
#include "engine/sql/parse/cvnparseproc.h"
#include "engine/sql/validate/cvnvalidater.h"
#include "tests/engine/local/database/support_database.h"
#include "tests/engine/local/support_local.h"

namespace cvn::test {
namespace {

namespace fs = std::filesystem;

// The session side: the failures it is given go to the database session's
// log; configuration objects are not this test's concern.
class TSessionSide : public TCVNDDLSession {
 public:
  // The session is held by reference, so it has to outlive this object; Run builds one on the
  // stack for a single statement.
  explicit TSessionSide(TTestDatabaseSession& session) : FSession(session) {}
  // The one callback that does real work. The failure tests read what was logged back through the
  // session's Errors and compare the function code.
  void LogException(const std::exception& error, int32_t functionCode) override {
    FSession.LogException(error, functionCode);
  }
  // The overrides below that return a value need no return statement, because Refuse is declared
  // noreturn.
  std::unique_ptr<TCVNUser> BeginCreateUser(std::u16string_view) override { Refuse(); }
  void EndCreateUser(std::unique_ptr<TCVNUser>) override { Refuse(); }
  void CancelCreateUser(std::unique_ptr<TCVNUser>) override { Refuse(); }
  TCVNUser& BeginAlterUser(std::u16string_view) override { Refuse(); }
  void EndAlterUser(TCVNUser&) override { Refuse(); }
  void CancelAlterUser(TCVNUser&) override { Refuse(); }
  std::unique_ptr<TCVNRole> BeginCreateRole(std::u16string_view) override { Refuse(); }
  void EndCreateRole(std::unique_ptr<TCVNRole>) override { Refuse(); }
  void CancelCreateRole(std::unique_ptr<TCVNRole>) override { Refuse(); }
  TCVNRole& BeginAlterRole(std::u16string_view) override { Refuse(); }
  void EndAlterRole(TCVNRole&) override { Refuse(); }
  void CancelAlterRole(TCVNRole&) override { Refuse(); }
  void DropDatabase(std::u16string_view, bool) override { Refuse(); }
  void DropStore(std::u16string_view, bool) override { Refuse(); }
  void DropUser(std::u16string_view) override { Refuse(); }
  void DropRole(std::u16string_view) override { Refuse(); }
  void DropJob(std::u16string_view) override { Refuse(); }
  void DropModule(std::u16string_view) override { Refuse(); }
  void DropMigrator(std::u16string_view) override { Refuse(); }
  void DropTextFilter(std::u16string_view) override { Refuse(); }
  void DropWordGenerator(std::u16string_view) override { Refuse(); }
  void RenameDatabase(std::u16string_view, std::u16string_view) override { Refuse(); }
  void RenameStore(std::u16string_view, std::u16string_view) override { Refuse(); }
  void RenameUser(std::u16string_view, std::u16string_view) override { Refuse(); }
  void RenameRole(std::u16string_view, std::u16string_view) override { Refuse(); }
  void RenameJob(std::u16string_view, std::u16string_view) override { Refuse(); }
  void RenameModule(std::u16string_view, std::u16string_view) override { Refuse(); }
  void RenameMigrator(std::u16string_view, std::u16string_view) override { Refuse(); }
  void RenameTextFilter(std::u16string_view, std::u16string_view) override { Refuse(); }
  void RenameWordGenerator(std::u16string_view, std::u16string_view) override { Refuse(); }

 private:
  // Throws a plain std::logic_error, which a handler for ECVNException does not catch, so a
  // statement that strays into configuration objects is not mistaken for a failure a test expects.
  [[noreturn]] static void Refuse() { throw std::logic_error("no configuration statements in this test"); }
  TTestDatabaseSession& FSession;
};

// A configuration folder with one database "Hotel", opened by a session.
struct TStatementFixture {
  // Members are destroyed in reverse order, so the manager goes first, then the session, then the
  // temporary folder and last the three SQL helpers. The session's configuration keeps pointers to
  // those helpers, so they must stay declared above it.
  TCVNRoutineParser Parser;
  TCVNSQLValidater Validater;
  TCVNSQLTextBuilder Builder;
  TTempFolder Root;
  std::unique_ptr<TTestDatabaseSession> Session;
  // Not owned: it points at the container AddDatabase returned, and Reopen makes each new manager
  // from it.
  TCVNDatabaseContainer* Database = nullptr;
  std::unique_ptr<TCVNLocalDatabaseManager> Manager;

  // The helpers are handed to the configuration before the first open, so they are in place when
  // definitions have to be compiled.
  TStatementFixture() {
    fs::create_directories(Root.NativePath("tmp"));
    Session = std::make_unique<TTestDatabaseSession>(Root.Path("config"), Root.Path("tmp"));
    Session->Config.SetParser(&Parser);
    Session->Config.SetValidater(&Validater);
    Session->Config.SetBuilder(&Builder);
    Database = &Session->AddDatabase(u"Hotel", u"Hotel");
    Reopen();
  }
  // The old manager is destroyed before the next one is made, so whatever is found afterwards
  // comes from the stored database and not from objects left in memory. Table pointers fetched
  // before the call must be fetched again.
  void Reopen() {
    Manager.reset();
    Manager = Session->Manager(*Database);
    Manager->Open(ltShared);
  }
  // Returns null for an unknown name, which the tests use to show that a table is gone. The lookup
  // goes through the current manager, so it also works after Reopen.
  TCVNBaseTable* Table(std::u16string_view name) {
    auto& lists = dynamic_cast<TCVNSchemaCollections&>(*Manager->Catalog().DefaultSchema());
    return static_cast<TCVNBaseTable*>(lists.Tables().FindByName(name, false));
  }
  // Kept apart from Run so that a test can change the statement's tree before it is executed.
  static TCVNExprTokenPtr Parse(std::u16string_view sql) { return ParseDDL(sql); }
  // Adaptor, session side and evaluator are made anew for each statement; what one statement
  // leaves for the next is in the manager and the session.
  void Run(TCVNExprToken& tree) {
    TCVNLocalDDLDatabase database(*Manager);
    TSessionSide session(*Session);
    TCVNExprEvaluator evaluator(csUnicode);
    TCVNDDLExecutor(&database, session, evaluator).Execute(tree);
  }
  // The parsed tree is a temporary that lives until the end of the full expression, so it outlasts
  // the execution.
  void Run(std::u16string_view sql) { Run(*Parse(sql)); }
};

// Includes the row ID column, which comes first; the expected lists therefore start with
// "__RowID".
std::vector<std::string> ColumnNames(const TCVNVirtualTable& table) {
  std::vector<std::string> names;
  for (int32_t i = 0; i < table.Columns().Count(); ++i)
    names.push_back(Utf16ToUtf8(table.Columns().Objects(i)->Name()));
  return names;
}

TEST(DDLStatements, TablesAndIndexesFromTextSurviveReopening) {
  TStatementFixture f;
  f.Run(
      u"CREATE TABLE Rooms (Number INTEGER NOT NULL PRIMARY KEY, Wing CHAR(2), Beds INTEGER CHECK Beds > 0) "
      u"DESCRIPTION 'Guest rooms'");
  // The second key column is Wing, renamed further down; the last check of this test shows whether
  // the index follows the new name.
  f.Run(u"CREATE INDEX ByBeds ON Rooms (Beds DESC, Wing)");
  f.Run(u"CREATE TABLE Halls (Seats INTEGER)");
  f.Run(u"DROP TABLE Halls");
  // Made first and without a position. The next trigger asks for AT 1, so Stamp has to move from
  // the first place to the second.
  f.Run(u"CREATE TRIGGER Stamp BEFORE INSERT ON Rooms BEGIN END");
  f.Run(u"CREATE TRIGGER First BEFORE INSERT ON Rooms AT 1 BEGIN END DESCRIPTION 'Runs first'");
  f.Run(u"CREATE PROCEDURE Purge (IN Days INTEGER) BEGIN END DESCRIPTION 'Old stays'");
  // Catalog-only alterations.
  f.Run(u"ALTER TABLE Rooms ADD CONSTRAINT Few CHECK Beds < 9, RENAME COLUMN Wing TO Block");
  // From here on the checks read the stored catalog, not the objects the statements worked on.
  f.Reopen();
  EXPECT_EQ(f.Table(u"Halls"), nullptr);
  TCVNBaseTable* rooms = f.Table(u"Rooms");
  ASSERT_NE(rooms, nullptr);
  EXPECT_EQ(rooms->Description(), u"Guest rooms");
  EXPECT_THAT(ColumnNames(*rooms), ::testing::ElementsAre("__RowID", "Number", "Block", "Beds"));
  // The renamed column keeps the length of its CHAR(2) declaration.
  EXPECT_EQ(static_cast<TCVNColumn&>(*rooms->Columns().FindByName(u"Block", true)).Length(), 2);
  EXPECT_NE(rooms->Constraints().FindByName(u"Few", false), nullptr);
  // The key and the check in CREATE TABLE were given no names; they are looked up under
  // "PrimaryKey" and "Check_Beds", the names the engine gave them.
  auto& key = static_cast<TCVNConstraint&>(*rooms->Constraints().FindByName(u"PrimaryKey", true));
  EXPECT_EQ(key.EnforcingIndex().IndexType(), CVN_INDEX_PRIMARY_KEY);
  EXPECT_NE(rooms->Constraints().FindByName(u"Check_Beds", false), nullptr);
  ASSERT_EQ(rooms->Triggers().Count(), 2);
  EXPECT_EQ(rooms->Triggers().Objects(0)->Name(), u"First");
  EXPECT_EQ(rooms->Triggers().Objects(0)->Description(), u"Runs first");
  EXPECT_EQ(rooms->Triggers().Objects(1)->Name(), u"Stamp");
  auto& lists = dynamic_cast<TCVNSchemaCollections&>(*f.Manager->Catalog().DefaultSchema());
  ASSERT_NE(lists.Procedures().FindByName(u"Purge", false), nullptr);
  EXPECT_EQ(lists.Procedures().FindByName(u"Purge", false)->Description(), u"Old stays");
  auto& index = static_cast<TCVNIndex&>(*rooms->Indexes().FindByName(u"ByBeds", true));
  ASSERT_EQ(index.IndexColumns().Count(), 2);
  EXPECT_TRUE(index.IndexColumns().GetIndexColumn(0).Descending());
  // The index was created over Wing; its column now reports the new name.
  EXPECT_EQ(index.IndexColumns().GetIndexColumn(1).SourceColumn()->Name(), u"Block");
}

TEST(DDLStatements, FailuresLeaveNothingBehindAndAreLogged) {
  TStatementFixture f;
  // A key over a missing column: cancelled, nothing stored.
  EXPECT_THROW(f.Run(u"CREATE TABLE Suites (Number INTEGER, PRIMARY KEY (Missing))"), ECVNException);
  // An alteration the database refuses in its end step keeps the table as it was.
  f.Run(u"CREATE TABLE Rooms (Number INTEGER, Beds INTEGER)");
  {
    TCVNDatabaseTableManager& rooms = f.Manager->OpenVirtualTable({}, u"Rooms", false);
    // One stored row is enough to make the next ALTER fail, since it has no value for the added
    // column.
    InsertInts(rooms, {101, 2});
    f.Manager->CloseTableManager(rooms);
  }
  // The rebuild meets a row without a value for the new NOT NULL column.
  EXPECT_THROW(f.Run(u"ALTER TABLE Rooms ADD COLUMN Floor INTEGER NOT NULL"), ECVNException);
  // A failed statement must not leave the catalog in its updating state. This is checked before
  // reopening, while the same manager is still in use.
  EXPECT_FALSE(f.Manager->CatalogManager().Updating());
  EXPECT_THAT(ColumnNames(*f.Table(u"Rooms")), ::testing::ElementsAre("__RowID", "Number", "Beds"));
  // Errors grows with each logged failure, so the last entry belongs to the ALTER and not to the
  // earlier CREATE TABLE.
  EXPECT_EQ(f.Session->Errors.back().FunctionCode, 121);
  // A table made AS a query that cannot be filled is dropped again.
  TCVNExprTokenPtr as = f.Parse(u"CREATE TABLE Copy AS SELECT 1 AS One WITH DATA");
  // Walks from the statement through the AS clause and its query to the first expression after
  // SELECT and sets its data type by hand; the changed tree is what runs below.
  as->Argument(CVN_TABLE_AS)
      ->Argument(CVN_TABLEAS_QUERY)
      ->Argument(CVN_QUERY_SELECT)
      ->Argument(0)
      ->SetDataType(CVN_TYPE_INTEGER);
  EXPECT_THROW(f.Run(*as), ECVNException);
  // Checked against the live catalog here and again after reopening, so the table is gone both
  // from memory and from the stored database.
  EXPECT_EQ(f.Table(u"Copy"), nullptr);
  EXPECT_FALSE(f.Manager->CatalogManager().Updating());
  ASSERT_FALSE(f.Session->Errors.empty());
  EXPECT_EQ(f.Session->Errors.back().FunctionCode, 120);
  f.Reopen();
  EXPECT_EQ(f.Table(u"Suites"), nullptr);
  EXPECT_EQ(f.Table(u"Copy"), nullptr);
  EXPECT_NE(f.Table(u"Rooms"), nullptr);
}

// The backup copies (".Old") of Rooms' files left in the database folder,
// by the extension of the file each one copies.
std::vector<std::string> BackupCopies(const TStatementFixture& f) {
  // For a file "Rooms.CVNTbl.Old" the extension is ".Old", the stem of the stem is "Rooms", and
  // the extension of the stem, ".CVNTbl", is what gets collected.
  std::vector<std::string> copies;
  for (const auto& entry : fs::directory_iterator(fs::path(Utf16ToUtf8(f.Manager->DatabaseFolder()))))
    if (entry.path().extension() == ".Old" && entry.path().stem().stem() == "Rooms")
      copies.push_back(entry.path().stem().extension().string());
  // A directory iterator gives its entries in no specified order, so they are sorted to make the
  // comparison stable.
  std::sort(copies.begin(), copies.end());
  return copies;
}

TEST(DDLStatements, VerifyRepairAndOptimizeWorkOnTheTableFiles) {
  TStatementFixture f;
  f.Run(u"CREATE TABLE Rooms (Number INTEGER NOT NULL, Beds INTEGER, PRIMARY KEY (Number))");
  f.Run(u"CREATE INDEX ByBeds ON Rooms (Beds)");
  {
    TCVNDatabaseTableManager& rooms = f.Manager->OpenVirtualTable({}, u"Rooms", false);
    // The values are chosen so that three orders differ: as inserted 103, 101, 102; by Number 101,
    // 102, 103; by Beds (1, 2, 3) 103, 102, 101. The order read back therefore tells which one a
    // rewrite used.
    InsertInts(rooms, {103, 1});
    InsertInts(rooms, {101, 3});
    InsertInts(rooms, {102, 2});
    f.Manager->CloseTableManager(rooms);
  }
  // The adaptor works on the current manager and has to be released before Reopen destroys that
  // manager.
  auto adaptor = std::make_unique<TCVNLocalDDLDatabase>(*f.Manager);
  TCVNDDLDatabase* database = adaptor.get();
  // False is the answer expected for a table in order, with either value of the second argument.
  EXPECT_FALSE(database->VerifyTable(u"Rooms", false));
  EXPECT_FALSE(database->VerifyTable(u"Rooms", true));
  EXPECT_FALSE(database->RepairTable(u"Rooms", false));
  // Opens and closes the table on each call, so no table manager of the test stays open while a
  // statement exchanges the files. Column 1 is Number, as column 0 is the row ID.
  auto rowOrder = [&f] {
    TCVNDatabaseTableManager& rooms = f.Manager->OpenVirtualTable({}, u"Rooms", false);
    std::vector<int32_t> numbers = ReadInts(rooms, 1);
    f.Manager->CloseTableManager(rooms);
    return numbers;
  };
  ASSERT_THAT(rowOrder(), ::testing::ElementsAre(103, 101, 102));
  // The rows are written again in the primary key's order; the replaced
  // files go unless they are asked for.
  f.Run(u"OPTIMIZE TABLE Rooms NO BACKUP FILES");
  // The exchanged files are whole: the index keys point at the new rows.
  EXPECT_FALSE(database->VerifyTable(u"Rooms", false));
  EXPECT_THAT(rowOrder(), ::testing::ElementsAre(101, 102, 103));
  EXPECT_TRUE(BackupCopies(f).empty());
  // The backup kept is the previous rows': the indexes are built anew.
  f.Run(u"OPTIMIZE TABLE Rooms USING ByBeds");
  // Ordered by Beds: 1, 2, 3 belong to rooms 103, 102, 101.
  EXPECT_THAT(rowOrder(), ::testing::ElementsAre(103, 102, 101));
  EXPECT_THAT(BackupCopies(f), ::testing::ElementsAre(".CVNTbl"));
  EXPECT_FALSE(database->VerifyTable(u"Rooms", false));
  // A stopped optimization leaves the table's files and no new ones.
  f.Session->ProgressChecksBeforeStop = 1;
  f.Run(u"OPTIMIZE TABLE Rooms NO BACKUP FILES");
  // Lifts the stop again, so that the later statements run to their end.
  f.Session->ProgressChecksBeforeStop = -1;
  // Stopping raises no error: Run returned normally, and the outcome is reported as a status text.
  ASSERT_FALSE(f.Session->Statuses.empty());
  EXPECT_EQ(Utf16ToUtf8(f.Session->Statuses.back()), "The optimization of the table Rooms did not complete");
  // Without USING, a completed run would have given the primary key's order 101, 102, 103; the
  // order by Beds shows that the rows were not exchanged.
  EXPECT_THAT(rowOrder(), ::testing::ElementsAre(103, 102, 101));
  for (const auto& entry : fs::directory_iterator(fs::path(Utf16ToUtf8(f.Manager->DatabaseFolder()))))
    EXPECT_EQ(entry.path().string().find("_Optimize"), std::string::npos) << entry.path();
  // A missing index is refused and logged; the table stays as it was.
  EXPECT_THROW(f.Run(u"OPTIMIZE TABLE Rooms USING Missing"), ECVNException);
  ASSERT_FALSE(f.Session->Errors.empty());
  EXPECT_EQ(f.Session->Errors.back().FunctionCode, 125);
  EXPECT_THROW(f.Run(u"VERIFY TABLE Missing"), ECVNException);
  EXPECT_EQ(f.Session->Errors.back().FunctionCode, 119);
  // Must come before Reopen, which destroys the manager the adaptor refers to.
  adaptor.reset();
  f.Reopen();
  EXPECT_THAT(rowOrder(), ::testing::ElementsAre(103, 102, 101));
  TCVNLocalDDLDatabase reopened(*f.Manager);
  EXPECT_FALSE(static_cast<TCVNDDLDatabase&>(reopened).VerifyTable(u"Rooms", false));
}

// A table held exclusively is nobody else's: the row locks its cursors take
// are recorded, and no byte of the row file is locked for them.
TEST(DDLStatements, ARowOfATableHeldExclusivelyLocksNoByte) {
  TStatementFixture f;
  f.Run(u"CREATE TABLE Rooms (Number INTEGER NOT NULL, PRIMARY KEY (Number))");
  {
    TCVNDatabaseTableManager& rooms = f.Manager->OpenVirtualTable({}, u"Rooms", false);
    InsertInts(rooms, {101});
    f.Manager->CloseTableManager(rooms);
  }
  // These two objects serve merely as lock owners, told apart by their addresses.
  TCVNBaseObject cursor;
  TCVNBaseObject otherCursor;
  struct TCase {
    bool Exclusive;
    bool ByteFree;
  };
  // Opened exclusively, the row's byte is expected to be free; opened shared, it is expected to be
  // taken by the manager's own lock.
  for (const TCase c : {TCase{true, true}, TCase{false, false}}) {
    TCVNDatabaseTableManager& rooms = f.Manager->OpenVirtualTable({}, u"Rooms", c.Exclusive);
    ASSERT_TRUE(rooms.LockRow(&cursor, 1, false)) << c.Exclusive;
    // Holds in both modes: the manager records the lock whether or not a byte was locked for it.
    EXPECT_TRUE(rooms.RowLocked(1));
    // Another owner of the same manager is still refused.
    EXPECT_EQ(Catch([&] { rooms.LockAndRefresh(&otherCursor, 1, 0, 0, 0, true, false, false); }).Code, 1005);
    // Goes past the manager to the row file and tries the byte directly. The attempt succeeds in
    // the exclusive case, where nothing was locked, and fails in the shared one.
    EXPECT_EQ(rooms.Rows().LockRow(1), c.ByteFree) << c.Exclusive;
    if (c.ByteFree) {
      // A successful attempt took a lock of its own, which is given back before the manager's lock
      // is released.
      EXPECT_TRUE(rooms.Rows().UnlockRow(1));
    }
    EXPECT_TRUE(rooms.UnlockRow(1));
    EXPECT_FALSE(rooms.RowLocked(1));
    // Closed before the next pass opens the same table in the other mode.
    f.Manager->CloseTableManager(rooms);
  }
}

}  // namespace
}  // namespace cvn::test
