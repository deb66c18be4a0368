/*
 * Runs the schema statements of a local database manager against files in a temporary folder and
 * checks what they leave in memory, on disk and after the database is opened again. A statement
 * that creates or alters starts with a Begin call, which hands out an object that the test fills
 * in; the matching End call takes it over and stores it, and the matching Cancel call discards it.
 * TDDLFixture holds the session, the database and its manager, and the session doubles as the
 * probe: it records statuses and messages and can refuse a privilege, drop administrator rights or
 * stop a long build. Those settings last until they are changed back. The usual order is
 * statement, ExpectSettled, Reopen, then a look at the catalog and the rows, because only Reopen
 * shows what reached the catalog file.
 */
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iterator>

#include "engine/catalog/routines/cvnroutine.h"
#include "engine/catalog/routines/cvnroutines.h"
#include "engine/catalog/security/cvnprivilege.h"
#include "engine/catalog/security/cvnusers.h"
#include "engine/catalog/tables/cvnschemacollections.h"
#include "engine/catalog/tables/cvntables.h"
#include "engine/catalog/tables/cvntrigger.h"
#include "engine/catalog/views/cvnview.h"
#include "engine/foundation/base/cvnerror.h"
#include "engine/foundation/text/cvncollation.h"
#include "engine/foundation/text/cvnstring.h"
#include "engine/sql/build/cvnbuilder.h"
#include "engine/sql/core/cvntokens.h"
#include "engine/sql/parse/cvnparseproc.h"
#include "engine/sql/validate/cvnvalidater.h"
#include "engine/storage/backends/cvnfaultfilemgr.h"
#include "tests/engine/local/database/support_database.h"
#include "tests/engine/local/support_local.h"

namespace cvn::test {
namespace {

namespace fs = std::filesystem;

// A configuration folder with one database "Hotel" and a session over it,
// opened; Reopen closes the database and opens it again through a new
// manager, so that the catalog is read back from its file.
struct TDDLFixture {
  // The compiler the statements' SQL is compiled with, as in the engine.
  TCVNRoutineParser Parser;
  // Parser, Validater and Builder are handed to the session's configuration by address, so they
  // stand before Session. Members are destroyed in reverse order: Manager goes first, then
  // Session, then Root and these three. Moving them below Session would leave the configuration
  // with dangling pointers while the session is torn down.
  TCVNSQLValidater Validater;
  TCVNSQLTextBuilder Builder;
  TTempFolder Root;
  std::unique_ptr<TTestDatabaseSession> Session;
  // Not owned: the address of the container that AddDatabase answered by reference. It stays the
  // same through Reopen, which replaces the manager but keeps the session.
  TCVNDatabaseContainer* Database = nullptr;
  // Replaced by Reopen, so tables, views and routines found through the old manager are looked up
  // again by name afterwards instead of being kept.
  std::unique_ptr<TCVNLocalDatabaseManager> Manager;

  // The tmp folder is made before the session that is given its path, and the parser, validater
  // and builder are set before the database is added and opened, so that they are already in place
  // when the catalog is read.
  TDDLFixture() {
    fs::create_directories(Root.NativePath("tmp"));
    Session = std::make_unique<TTestDatabaseSession>(Root.Path("config"), Root.Path("tmp"));
    Session->Config.SetParser(&Parser);
    Session->Config.SetValidater(&Validater);
    Session->Config.SetBuilder(&Builder);
    Database = &Session->AddDatabase(u"Hotel", u"Hotel");
    Manager = Session->Manager(*Database);
    Manager->Open(ltShared);
  }
  TCVNLocalDatabaseManager& M() { return *Manager; }
  // The explicit reset destroys the old manager before the new one is made; a plain assignment
  // would build and return the new one first, with two managers on the same database for a moment.
  // The session is kept, so its recorded statuses and its privilege settings carry over into the
  // reopened database.
  void Reopen() {
    Manager.reset();
    Manager = Session->Manager(*Database);
    Manager->Open(ltShared);
  }
  // The cast is to a reference, so a default schema of another type throws std::bad_cast instead
  // of giving a null pointer.
  TCVNSchemaCollections& Lists() {
    return dynamic_cast<TCVNSchemaCollections&>(*M().Catalog().DefaultSchema());
  }
  // An unknown name gives null, which many tests compare against; a caller that dereferences the
  // answer must know that the table exists.
  TCVNBaseTable* Table(std::u16string_view name) {
    return static_cast<TCVNBaseTable*>(Lists().Tables().FindByName(name, false));
  }
  // Builds a path inside the database's own folder: File("Rooms.CVNTbl") is
  // config/Hotel/Rooms.CVNTbl under Root.
  std::string File(const std::string& name) const { return Root.NativePath("config/Hotel/" + name); }
  // Reads the whole file in binary mode, so that line ends are not translated and two snapshots
  // can be compared byte by byte. The empty braces are the end-of-stream iterator. A file that
  // cannot be opened gives an empty string, the same as an empty file.
  std::string Bytes(const std::string& name) const {
    std::ifstream in(File(name), std::ios::binary);
    return {std::istreambuf_iterator<char>(in), {}};
  }
  // CREATE TABLE name (Number INTEGER PRIMARY KEY, Beds INTEGER) through the DDL.
  TCVNBaseTable& Rooms(std::u16string_view name = u"Rooms") {
    std::unique_ptr<TCVNBaseTable> table = M().BeginCreateTable(name);
    AddColumns(*table, {{u"Number", CVN_TYPE_INTEGER}, {u"Beds", CVN_TYPE_INTEGER}});
    // Ownership passes to the manager here. The reference it answers is to the stored table, the
    // same one that LastCreatedTable points at, and so remains usable after the local pointer is
    // empty.
    return M().EndCreateTable(std::move(table));
  }
  // Adds one row, its values in column order: Insert(u"Rooms", {101, 2}) stores Number 101 and
  // Beds 2. The table is opened and closed around the row, so that no open table is left over for
  // the next statement or for ExpectSettled.
  void Insert(std::u16string_view table, std::initializer_list<int32_t> values) {
    TCVNDatabaseTableManager& manager = M().OpenVirtualTable({}, table, false);
    InsertInts(manager, values);
    M().CloseTableManager(manager);
  }
  // The position counts columns from 1: the default reads Number from Rooms, and 2 reads Beds. The
  // tests compare the answer with the order in which the rows were inserted.
  std::vector<int32_t> Read(std::u16string_view table, int32_t position = 1) {
    TCVNDatabaseTableManager& manager = M().OpenVirtualTable({}, table, false);
    std::vector<int32_t> found = ReadInts(manager, position);
    M().CloseTableManager(manager);
    return found;
  }
  // Neither an update left open nor a table left open or locked.
  void ExpectSettled() {
    EXPECT_FALSE(M().CatalogManager().Updating());
    int32_t handle = 0;
    TCVNSchemaObjectManager* manager = nullptr;
    // The handle is the cursor of the walk: it starts at 0 and NextManager moves it on and fills
    // in manager, until it answers false.
    while (M().TableManagers().NextManager(handle, manager)) {
      auto& table = static_cast<TCVNDatabaseTableManager&>(*manager);
      // Only stored tables have to be closed and unlocked between statements; temporary ones are
      // passed over.
      if (table.Table().Temporary() || table.Table().TemporaryForSession()) continue;
      EXPECT_FALSE(manager->Opened());
      EXPECT_FALSE(manager->ObjectLocked(ltExclusive));
    }
  }
};

// Inserting before the reopening shows that the new files can be used at once, and reading 101
// afterwards shows that the catalog entry was written and still fits those files.
TEST(DatabaseDDL, CreateTableIsStoredAndSurvivesReopening) {
  TDDLFixture f;
  TCVNBaseTable& rooms = f.Rooms();
  EXPECT_EQ(f.M().LastCreatedTable(), &rooms);
  // The whole list is compared, so neither opening the database nor creating the table may report
  // any further status.
  EXPECT_EQ(f.Session->Statuses, (std::vector<std::u16string>{u"Creating the table Rooms...",
                                                              u"The table Rooms was created successfully"}));
  f.Insert(u"Rooms", {101, 2});
  f.ExpectSettled();
  f.Reopen();
  ASSERT_NE(f.Table(u"Rooms"), nullptr);
  EXPECT_EQ(f.Read(u"Rooms"), (std::vector<int32_t>{101}));
}

// Goes through the ways in which creating a table can end without a table: cancelled, refused
// before it starts, and failing at the end. After them the catalog must hold nothing but the one
// Rooms that succeeded.
TEST(DatabaseDDL, CancelledOrRefusedCreateTableLeavesNothing) {
  TDDLFixture f;
  std::unique_ptr<TCVNBaseTable> table = f.M().BeginCreateTable(u"Suites");
  AddColumns(*table, {{u"Number", CVN_TYPE_INTEGER}});
  // BeginCreateTable leaves a catalog update open, which lasts until the matching End or Cancel
  // call. ExpectSettled checks below that the cancel closed it.
  EXPECT_TRUE(f.M().CatalogManager().Updating());
  f.M().CancelCreateTable(std::move(table));
  EXPECT_EQ(f.Table(u"Suites"), nullptr);
  EXPECT_EQ(f.Session->Statuses.back(), u"The creation of the table Suites did not complete");
  EXPECT_EQ(f.M().LastCreatedTable(), nullptr);
  f.ExpectSettled();
  // Without the Create privilege on the database: 503, nothing begun.
  f.Session->Refused = u"CREATE TABLE Halls";
  EXPECT_EQ(Catch([&] { f.M().BeginCreateTable(u"Halls"); }).Code, 503);
  // The refusal has to be lifted before the next case, which also begins Halls and must get as far
  // as its own error, 404, instead of stopping at 503.
  f.Session->Refused.clear();
  // Inside a transaction: 404.
  f.Database->StartTransaction();
  EXPECT_EQ(Catch([&] { f.M().BeginCreateTable(u"Halls"); }).Code, 404);
  f.Database->EndTransaction();
  // A name in use: the catalog's error when the table is added.
  f.Rooms();
  // Catch gives code 0 when nothing was thrown, so this accepts whichever error the catalog
  // raises. The second Rooms fails after its update was begun, and ExpectSettled then shows that
  // the failure closed the update as well.
  EXPECT_NE(Catch([&] { f.Rooms(); }).Code, 0);
  f.ExpectSettled();
  f.Reopen();
  EXPECT_EQ(f.Table(u"Suites"), nullptr);
  EXPECT_EQ(f.Lists().Tables().Count(), 1);
}

// A file that lies under the new table's name without a catalog entry is neither taken over nor
// overwritten. It is renamed with .Old at the end, its content untouched, and the new table starts
// with a file of its own, as the single row 7 shows.
TEST(DatabaseDDL, FilesLeftUnderANewTablesNameAreSetAside) {
  TDDLFixture f;
  { std::ofstream(f.File("Rooms.CVNTbl"), std::ios::binary) << "left over"; }
  f.Rooms();
  EXPECT_EQ(f.Bytes("Rooms.CVNTbl.Old"), "left over");
  f.Insert(u"Rooms", {7, 1});
  EXPECT_EQ(f.Read(u"Rooms"), (std::vector<int32_t>{7}));
}

TEST(DatabaseDDL, DropTableDeletesFilesAndCatalogEntry) {
  TDDLFixture f;
  f.Rooms();
  f.Insert(u"Rooms", {1, 1});
  ASSERT_TRUE(fs::exists(f.File("Rooms.CVNTbl")));
  f.M().DropTable(u"Rooms");
  EXPECT_FALSE(fs::exists(f.File("Rooms.CVNTbl")));
  EXPECT_FALSE(fs::exists(f.File("Rooms.CVNIdx")));
  // Rooms was the last table created, so the manager has to forget it here; otherwise
  // LastCreatedTable would go on pointing at a table that is gone.
  EXPECT_EQ(f.M().LastCreatedTable(), nullptr);
  // 401 is the error for a name that cannot be found; a missing trigger and an unknown grantee
  // give the same code further down.
  EXPECT_EQ(Catch([&] { f.M().DropTable(u"Rooms"); }).Code, 401);
  f.ExpectSettled();
  f.Reopen();
  EXPECT_EQ(f.Table(u"Rooms"), nullptr);
}

// Files and catalog entry have to change name together. The row 5, read as Chambers after a
// reopening, shows that the renamed files still belong to the renamed table.
TEST(DatabaseDDL, RenameTableRenamesFilesAndKeepsRows) {
  TDDLFixture f;
  f.Rooms();
  f.Rooms(u"Suites");
  f.Insert(u"Rooms", {5, 2});
  // A name in use is refused before anything changes.
  EXPECT_EQ(Catch([&] { f.M().RenameTable(u"Rooms", u"Suites"); }).Code, 400);
  EXPECT_TRUE(fs::exists(f.File("Rooms.CVNTbl")));
  f.M().RenameTable(u"Rooms", u"Chambers");
  EXPECT_FALSE(fs::exists(f.File("Rooms.CVNTbl")));
  EXPECT_TRUE(fs::exists(f.File("Chambers.CVNTbl")));
  EXPECT_TRUE(fs::exists(f.File("Chambers.CVNIdx")));
  f.ExpectSettled();
  f.Reopen();
  EXPECT_EQ(f.Table(u"Rooms"), nullptr);
  EXPECT_EQ(f.Read(u"Chambers"), (std::vector<int32_t>{5}));
}

// Emptying a table is checked against the foreign keys that refer to it. Booking 1 points at room
// 101, so emptying Rooms fails with 1004 and both rooms stay, even though nothing refers to 102.
// Once Bookings is empty, nothing refers to Rooms and it can be emptied too.
TEST(DatabaseDDL, EmptyTableRefusesRowsThatForeignKeysReferTo) {
  TDDLFixture f;
  TCVNBaseTable& rooms = CreateTable(f.M(), u"Rooms", {{u"Number", CVN_TYPE_INTEGER}}, u"Number");
  TCVNBaseTable& bookings =
      CreateTable(f.M(), u"Bookings", {{u"ID", CVN_TYPE_INTEGER}, {u"Room", CVN_TYPE_INTEGER}}, u"ID");
  AddForeignKey(f.M(), bookings, u"Room", rooms, u"Number");
  f.Insert(u"Rooms", {101});
  f.Insert(u"Rooms", {102});
  f.Insert(u"Bookings", {1, 101});
  const TCaught refused = Catch([&] { f.M().EmptyTable(u"Rooms", false); });
  EXPECT_EQ(refused.Code, 1004);
  EXPECT_NE(refused.Message.find("FK"), std::string::npos);
  EXPECT_EQ(f.Read(u"Rooms"), (std::vector<int32_t>{101, 102}));
  EXPECT_EQ(f.Session->Statuses.back(), u"The empty of the table Rooms did not complete");
  // The referring table itself empties; then so does the key's table.
  EXPECT_TRUE(f.M().EmptyTable(u"Bookings", false));
  EXPECT_TRUE(f.M().EmptyTable(u"Rooms", false));
  EXPECT_TRUE(f.Read(u"Rooms").empty());
  // An administrator may empty without looking; others may not ask to.
  f.Insert(u"Rooms", {103});
  f.Insert(u"Bookings", {2, 103});
  f.Session->Administrator = false;
  EXPECT_EQ(Catch([&] { f.M().EmptyTable(u"Rooms", true); }).Code, 502);
  f.Session->Administrator = true;
  // With true the referring rows are not looked at, so Rooms ends up empty while booking 2 still
  // names room 103. That is why asking for it takes an administrator and gives 502 to others.
  EXPECT_TRUE(f.M().EmptyTable(u"Rooms", true));
  EXPECT_TRUE(f.Read(u"Rooms").empty());
  // A key that a foreign key refers to keeps its table; the referring
  // table goes, and its link with it.
  EXPECT_EQ(Catch([&] { f.M().DropTable(u"Rooms"); }).Code, 201);
  f.M().DropTable(u"Bookings");
  // Rooms must still take rows after the link from Bookings has gone with that table, and only
  // then is it dropped itself.
  f.Insert(u"Rooms", {104});
  f.M().DropTable(u"Rooms");
  f.ExpectSettled();
  f.Reopen();
  EXPECT_EQ(f.Lists().Tables().Count(), 0);
}

// ---- Indexes -------------------------------------------------------------------------------

std::unique_ptr<TCVNIndex> BedsIndex(TCVNLocalDatabaseManager& manager, TCVNVirtualTable*& table,
                                     std::u16string_view name = u"ByBeds") {
  // BeginCreateIndex also sets table to the table that the index belongs to. It has to run before
  // the column lookup below, which searches that table, and the caller needs the same pointer to
  // end or cancel the index.
  std::unique_ptr<TCVNIndex> index = manager.BeginCreateIndex(u"Rooms", table, name);
  std::unique_ptr<TCVNConfigObject> part = index->IndexColumns().GetNewObject();
  // The index column holds a pointer to the table's own Beds column. The part is filled in through
  // this cast while the unique_ptr still owns it, and only then moved into the list.
  static_cast<TCVNIndexColumn&>(*part).SetSourceColumn(
      static_cast<TCVNColumn*>(table->Columns().FindByName(u"Beds", true)));
  index->IndexColumns().Add(std::move(part));
  return index;
}

// Follows one index through creation, renaming and dropping, with a reopening after each. The row
// inserted and emptied at the start means that the index is made over a table without rows;
// CreateAndAlterIndexOverRowsBuildTheKeys covers one that has them.
TEST(DatabaseDDL, CreateRenameAndDropIndexKeepTheFilesOpenable) {
  TDDLFixture f;
  f.Rooms();
  f.Insert(u"Rooms", {1, 1});
  f.M().EmptyTable(u"Rooms", false);
  TCVNVirtualTable* table = nullptr;
  f.M().EndCreateIndex(*table, BedsIndex(f.M(), table), false);
  // The last argument of EndCreateIndex was false, so no backup copy of the index file may remain.
  // DropIndex below passes true and keeps its copy.
  EXPECT_FALSE(fs::exists(f.File("Rooms.CVNIdx.Old")));
  f.ExpectSettled();
  f.Reopen();
  ASSERT_NE(f.Table(u"Rooms")->Indexes().FindByName(u"ByBeds", false), nullptr);
  // The files carry the new structure: rows go in through every index.
  f.Insert(u"Rooms", {1, 3});
  f.Insert(u"Rooms", {2, 1});
  EXPECT_EQ(f.Read(u"Rooms"), (std::vector<int32_t>{1, 2}));

  f.M().RenameIndex(u"Rooms", u"ByBeds", u"BedCount");
  f.Reopen();
  // Only the name of the index changed, so the files must still open under the renamed structure
  // and give the same rows.
  EXPECT_EQ(f.Read(u"Rooms"), (std::vector<int32_t>{1, 2}));
  ASSERT_NE(f.Table(u"Rooms")->Indexes().FindByName(u"BedCount", false), nullptr);

  f.M().DropIndex(u"Rooms", u"BedCount", true);
  // Kept on request: the index file as it was before the drop.
  EXPECT_TRUE(fs::exists(f.File("Rooms.CVNIdx.Old")));
  f.ExpectSettled();
  f.Reopen();
  EXPECT_EQ(f.Table(u"Rooms")->Indexes().FindByName(u"BedCount", false), nullptr);
  f.Insert(u"Rooms", {3, 2});
  EXPECT_EQ(f.Read(u"Rooms"), (std::vector<int32_t>{1, 2, 3}));
}

// Compares the index file byte by byte with a snapshot taken before the statement, once for a
// cancel and once for a build that is stopped halfway. Looking only at the catalog would miss a
// file that had been partly rewritten.
TEST(DatabaseDDL, CancelledOrFailedCreateIndexLeavesTheIndexFileAsItWas) {
  TDDLFixture f;
  f.Rooms();
  f.Insert(u"Rooms", {1, 1});
  const std::string before = f.Bytes("Rooms.CVNIdx");
  TCVNVirtualTable* table = nullptr;
  f.M().CancelCreateIndex(*table, BedsIndex(f.M(), table));
  EXPECT_EQ(f.Bytes("Rooms.CVNIdx"), before);
  EXPECT_EQ(f.Table(u"Rooms")->Indexes().FindByName(u"ByBeds", false), nullptr);
  f.ExpectSettled();
  // A build over rows stopped by its progress check restores the file and
  // the catalog.
  f.Insert(u"Rooms", {2, 1});
  // A new snapshot is needed because the row just inserted has changed the index file since the
  // first one.
  const std::string withRows = f.Bytes("Rooms.CVNIdx");
  std::unique_ptr<TCVNIndex> index = BedsIndex(f.M(), table);
  // 0 stops the build at its first progress check, and -1 lets builds run through again. A stopped
  // build does not throw: EndCreateIndex returns normally, and the stop shows only in the last
  // status and in the missing index.
  f.Session->ProgressChecksBeforeStop = 0;
  f.M().EndCreateIndex(*table, std::move(index), false);
  f.Session->ProgressChecksBeforeStop = -1;
  EXPECT_EQ(f.Bytes("Rooms.CVNIdx"), withRows);
  EXPECT_FALSE(fs::exists(f.File("Rooms.CVNIdx.Old")));
  EXPECT_EQ(f.Table(u"Rooms")->Indexes().FindByName(u"ByBeds", false), nullptr);
  EXPECT_EQ(f.Session->Statuses.back(), u"The creation of the index ByBeds did not complete");
  f.ExpectSettled();
  f.Reopen();
  EXPECT_EQ(f.Read(u"Rooms"), (std::vector<int32_t>{1, 2}));
}

// Creating an ordinary table inside a transaction fails with 404, but a temporary table of the
// session may get an index there. The catalog's update counter, taken once the table exists, must
// stay the same through the index creation, the renaming and the index drop.
TEST(DatabaseDDL, CreateIndexOnASessionTableInsideATransaction) {
  TDDLFixture f;
  std::unique_ptr<TCVNBaseTable> temporary = f.M().BeginCreateTemporaryTable(u"Rooms", true);
  AddColumns(*temporary, {{u"Number", CVN_TYPE_INTEGER}, {u"Beds", CVN_TYPE_INTEGER}});
  f.M().EndCreateTemporaryTable(std::move(temporary));
  const int32_t counter = f.M().CatalogManager().UpdateCounter();
  f.Database->StartTransaction();
  TCVNVirtualTable* table = nullptr;
  f.M().EndCreateIndex(*table, BedsIndex(f.M(), table), false);
  f.Database->EndTransaction();
  EXPECT_NE(table->Indexes().FindByName(u"ByBeds", false), nullptr);
  // The session's own table: the catalog file is not rewritten.
  EXPECT_EQ(f.M().CatalogManager().UpdateCounter(), counter);
  f.Insert(u"Rooms", {4, 2});
  EXPECT_EQ(f.Read(u"Rooms"), (std::vector<int32_t>{4}));
  // Renamed and its index dropped, it keeps its files and rows.
  f.M().RenameTable(u"Rooms", u"Lodgings");
  f.M().DropIndex(u"Lodgings", u"ByBeds", false);
  f.Insert(u"Lodgings", {5, 1});
  EXPECT_EQ(f.Read(u"Lodgings"), (std::vector<int32_t>{4, 5}));
  EXPECT_EQ(f.M().CatalogManager().UpdateCounter(), counter);
}

TEST(DatabaseDDL, CreateAndAlterIndexOverRowsBuildTheKeys) {
  TDDLFixture f;
  f.Rooms();
  // (number * 7) % 5 gives 2, 4, 1, 3, 0 for the numbers 1 to 5 and then repeats, so over 40 rows
  // each of the five bed counts occurs 8 times. The index is therefore built from unsorted keys
  // with many duplicates.
  for (int32_t number = 1; number <= 40; ++number) f.Insert(u"Rooms", {number, (number * 7) % 5});
  TCVNVirtualTable* table = nullptr;
  f.M().EndCreateIndex(*table, BedsIndex(f.M(), table), false);
  EXPECT_FALSE(fs::exists(f.File("Rooms.CVNIdx.Old")));
  f.ExpectSettled();
  f.Reopen();
  // Every row's key is in the new index: verification finds nothing to mend.
  auto verifyClean = [&] {
    TCVNDatabaseTableManager& manager = f.M().OpenVirtualTable({}, u"Rooms", false);
    // Starts as true so that the check below passes only if Verify itself sets it to false.
    bool foundErrors = true;
    EXPECT_TRUE(manager.Verify(foundErrors, false, false));
    EXPECT_FALSE(foundErrors);
    f.M().CloseTableManager(manager);
  };
  verifyClean();
  // ALTER INDEX making it descending rebuilds it over the rows.
  TCVNIndex* existing = nullptr;
  std::unique_ptr<TCVNIndex> altered = f.M().BeginAlterIndex(u"Rooms", table, u"ByBeds", existing);
  // Works on the altered copy; the index in use, which BeginAlterIndex answered through existing,
  // is replaced only by EndAlterIndex. The true passed there keeps the old index file as a backup,
  // which the next check looks for.
  altered->IndexColumns().GetIndexColumn(0).SetDescending(true);
  f.M().EndAlterIndex(*table, *existing, std::move(altered), true);
  EXPECT_TRUE(fs::exists(f.File("Rooms.CVNIdx.Old")));
  f.ExpectSettled();
  f.Reopen();
  verifyClean();
  EXPECT_EQ(f.Read(u"Rooms").size(), 40u);
}

// ---- ALTER TABLE ---------------------------------------------------------------------------

TEST(DatabaseDDL, AlterTableAddingACheckChecksTheRowsWithoutRebuilding) {
  // Adding a check constraint goes through the same steps as other alterations, but its state asks
  // for no rebuild: the rows are tested against the condition and their file stays as it is.
  TDDLFixture f;
  f.Rooms();
  f.Insert(u"Rooms", {1, 2});
  f.Insert(u"Rooms", {2, 6});
  const std::string rowsBefore = f.Bytes("Rooms.CVNTbl");
  auto alterWithCheck = [&](int32_t maxBeds) {
    TCVNBaseTable& existing = f.M().BeginAlterTable(u"Rooms");
    // All changes are made to this copy. The existing table remains in the catalog until
    // EndAlterTable succeeds, and so the refused first attempt leaves no trace of MaxBeds.
    std::unique_ptr<TCVNBaseTable> copy = f.M().MakeAlterCopy(existing);
    std::unique_ptr<TCVNConfigObject> made = copy->Constraints().GetNewObject();
    auto& check = static_cast<TCVNConstraint&>(*made);
    check.SetName(u"MaxBeds");
    check.SetConstraintType(CVN_CONSTRAINT_TYPE_CHECK);
    check.CheckExpr()->SetExpression(u"Beds <= " + IntToStr16(maxBeds));
    copy->Constraints().Add(std::move(made));
    // What an added check constraint reports to the statement (the table's
    // own attributes are unchanged).
    TCVNAlterStates state = copy->GetAlterState(existing);
    state += {asConstraintsAltered, asCheckConstraintAdded};
    copy->SetAlterState(state);
    // The only check of the table: its condition as the evaluator would find it.
    f.Session->Evaluator.OtherChecks = [maxBeds](TCVNRowValues& row) {
      // Value(2) is Beds, as columns count from 1. The limit is captured by value because the
      // session's evaluator keeps this function after alterWithCheck has returned, when a
      // reference to the parameter would dangle.
      return std::optional<bool>(row.Value(2).AsInteger() <= maxBeds);
    };
    f.M().EndAlterTable(existing, std::move(copy));
  };
  // A row breaks it: nothing changes.
  EXPECT_EQ(Catch([&] { alterWithCheck(4); }).Code, 1004);
  EXPECT_EQ(f.Table(u"Rooms")->Constraints().FindByName(u"MaxBeds", false), nullptr);
  EXPECT_EQ(f.Session->Statuses.back(), u"The alteration of the table Rooms did not complete");
  f.ExpectSettled();
  // The rows have 2 and 6 beds. The limit of 4 was broken by the 6, while 8 admits both.
  alterWithCheck(8);
  EXPECT_NE(f.Table(u"Rooms")->Constraints().FindByName(u"MaxBeds", false), nullptr);
  // No file was rebuilt: the rows are the same bytes.
  const std::string rowsAfter = f.Bytes("Rooms.CVNTbl");
  ASSERT_EQ(rowsAfter.size(), rowsBefore.size());
  // Compares the last 256 bytes and not the whole file, so a change near its start does not fail
  // the test. The file must be at least 256 bytes long: size() is unsigned, so with less the
  // subtraction would wrap around and substr would throw.
  EXPECT_TRUE(rowsAfter.substr(rowsAfter.size() - 256) == rowsBefore.substr(rowsBefore.size() - 256));
  EXPECT_FALSE(fs::exists(f.File("Rooms.CVNTbl.Old")));
  EXPECT_NE(f.Session->Messages.front().find(u"Alteration of the table Rooms started at"),
            std::u16string::npos);
  EXPECT_NE(f.Session->Messages.back().find(u"Alteration of the table Rooms ended at"), std::u16string::npos);
  f.ExpectSettled();
  f.Reopen();
  EXPECT_NE(f.Table(u"Rooms")->Constraints().FindByName(u"MaxBeds", false), nullptr);
  EXPECT_EQ(f.Read(u"Rooms"), (std::vector<int32_t>{1, 2}));
}

// A database manager whose table rebuild is a stand-in that records when the
// replaced files' copies are let go.
class TRebuildingManager : public TCVNLocalDatabaseManager {
 public:
  using TCVNLocalDatabaseManager::TCVNLocalDatabaseManager;
  // Filled by the two overrides in the order in which EndAlterTable calls them; the test compares
  // the complete list, so a missing, repeated or early call shows up.
  std::vector<std::string> Events;

 protected:
  // Answers success without touching the files or the swap, so that EndAlterTable carries on to
  // its later steps as after a real rebuild.
  bool RebuildAlteredTable(TCVNDatabaseTableManager& /*existing*/, TCVNBaseTable& /*newTable*/,
                           std::unique_ptr<TCVNJournalCycle>& /*swap*/) override {
    Events.push_back("rebuilt");
    return true;
  }
  void DropAlterBackupCopies(TCVNBaseTable& /*table*/, TCVNAlterStates state,
                             bool keepRebuiltCopies) override {
    // Puts into one line what holds at the moment of the call: whether the catalog update is still
    // open, whether rows were to be rebuilt and whether the copies are kept. A stored catalog, a
    // row rebuild and kept copies give "copies dropped after the catalog was stored, rows, kept".
    Events.push_back(std::string("copies dropped after the catalog was ") +
                     (CatalogManager().Updating() ? "still open" : "stored") +
                     (state.Contains(asRebuildRows) ? ", rows" : "") + (keepRebuiltCopies ? ", kept" : ""));
  }
};

TEST(DatabaseDDL, AReplacedFilesCopiesGoOnlyAfterTheCatalogAndChecksumsAreWritten) {
  TDDLFixture f;
  f.Rooms();
  // The fixture's own manager has to go before another one opens the same database.
  f.Manager.reset();
  auto manager = std::make_unique<TRebuildingManager>(*f.Database, f.Session->Files, *f.Session, true);
  // The fixture stores the manager under its base type, so this reference is the way back to
  // Events. Moving the unique_ptr does not move the object, and the reference stays valid as long
  // as f.Manager is not replaced.
  TRebuildingManager& rebuilding = *manager;
  f.Manager = std::move(manager);
  f.M().Open(ltShared);
  TCVNBaseTable& existing = f.M().BeginAlterTable(u"Rooms");
  std::unique_ptr<TCVNBaseTable> copy = f.M().MakeAlterCopy(existing);
  // Doubling the block size is a difference that GetAlterState answers with a rebuild of the rows,
  // which is why the expected event contains "rows". No column has to change for it.
  copy->SetBlobBlockSize(existing.BlobBlockSize() * 2);
  copy->SetAlterState(copy->GetAlterState(existing));
  copy->SetAlterBackupFiles(true);
  // Copied as a number before EndAlterTable puts the altered table in place of the existing one;
  // there would be nothing to compare with afterwards.
  const uint32_t before = existing.CheckSum();
  f.M().EndAlterTable(existing, std::move(copy));
  EXPECT_EQ(rebuilding.Events,
            (std::vector<std::string>{"rebuilt", "copies dropped after the catalog was stored, rows, kept"}));
  EXPECT_NE(f.Table(u"Rooms")->CheckSum(), before);
  // The files carry the new checksum: the table opens under it.
  f.Insert(u"Rooms", {1, 1});
  f.ExpectSettled();
}

TEST(DatabaseDDL, AlterTableChangingATypeRebuildsTheFilesAndKeepsTheRows) {
  for (const bool keepBackupFiles : {false, true}) {
    SCOPED_TRACE(keepBackupFiles);
    TDDLFixture f;
    f.Rooms();
    for (int32_t number = 1; number <= 30; ++number) f.Insert(u"Rooms", {number, number % 4});
    {
      TCVNVirtualTable* table = nullptr;
      f.M().EndCreateIndex(*table, BedsIndex(f.M(), table), false);
    }
    TCVNBaseTable& existing = f.M().BeginAlterTable(u"Rooms");
    std::unique_ptr<TCVNBaseTable> copy = f.M().MakeAlterCopy(existing);
    auto* beds = static_cast<TCVNColumn*>(copy->Columns().FindByName(u"Beds", true));
    beds->SetDataType(CVN_TYPE_SMALLINT);
    // What the statement gathers: the table's and the changed column's.
    TCVNAlterStates state = copy->GetAlterState(existing);
    state += beds->GetAlterState(*static_cast<TCVNColumn*>(existing.Columns().FindByName(u"Beds", true)));
    copy->SetAlterState(state);
    // Stops the test if the gathered state does not call for a rebuild, since the checks that
    // follow would then say nothing about rebuilding.
    ASSERT_TRUE(copy->AlterState().Contains(asRebuild));
    copy->SetAlterBackupFiles(keepBackupFiles);
    f.M().EndAlterTable(existing, std::move(copy));
    EXPECT_EQ(fs::exists(f.File("Rooms.CVNTbl.Old")), keepBackupFiles);
    EXPECT_EQ(fs::exists(f.File("Rooms.CVNIdx.Old")), keepBackupFiles);
    // The new files are built under the name Rooms_Alter; after the swap nothing may remain under
    // it.
    EXPECT_FALSE(fs::exists(f.File("Rooms_Alter.CVNTbl")));
    EXPECT_EQ(static_cast<TCVNColumn*>(f.Table(u"Rooms")->Columns().FindByName(u"Beds", true))->DataType(),
              CVN_TYPE_SMALLINT);
    f.ExpectSettled();
    f.Reopen();
    const std::vector<int32_t> read = f.Read(u"Rooms", 2);
    ASSERT_EQ(read.size(), 30u);
    for (int32_t number = 1; number <= 30; ++number) EXPECT_EQ(read[number - 1], number % 4);
    TCVNDatabaseTableManager& manager = f.M().OpenVirtualTable({}, u"Rooms", false);
    bool foundErrors = true;
    EXPECT_TRUE(manager.Verify(foundErrors, false, false));
    EXPECT_FALSE(foundErrors);
    f.M().CloseTableManager(manager);
    // New rows go in through the rebuilt files.
    f.Insert(u"Rooms", {31, 2});
    EXPECT_EQ(f.Read(u"Rooms").size(), 31u);
  }
}

// ALTER TABLE changing one column's type (a rebuild).
void AlterColumnType(TCVNLocalDatabaseManager& manager, std::u16string_view tableName,
                     std::u16string_view columnName, int32_t dataType) {
  // The order matters: the column is changed in the copy, then its differences are added to the
  // table's own, and the sum is set on the copy before EndAlterTable takes it over. The table's
  // state alone would leave out the changed type. Both names must exist, as the columns found are
  // used without a null check.
  TCVNBaseTable& existing = manager.BeginAlterTable(tableName);
  std::unique_ptr<TCVNBaseTable> copy = manager.MakeAlterCopy(existing);
  auto* column = static_cast<TCVNColumn*>(copy->Columns().FindByName(columnName, true));
  column->SetDataType(dataType);
  TCVNAlterStates state = copy->GetAlterState(existing);
  state += column->GetAlterState(*static_cast<TCVNColumn*>(existing.Columns().FindByName(columnName, true)));
  copy->SetAlterState(state);
  manager.EndAlterTable(existing, std::move(copy));
}

void AlterBedsType(TCVNLocalDatabaseManager& manager, int32_t dataType) {
  AlterColumnType(manager, u"Rooms", u"Beds", dataType);
}

// The rebuild must leave the foreign key in force in both directions. Changing Nights carries over
// the bookings for rooms 101 and 102. After the reopening a booking for room 999, which does not
// exist, still fails with 1004, and Rooms still cannot be dropped because Bookings refers to it.
TEST(DatabaseDDL, ARebuiltTableKeepsCheckingItsForeignKeys) {
  TDDLFixture f;
  TCVNBaseTable& rooms = CreateTable(f.M(), u"Rooms", {{u"Number", CVN_TYPE_INTEGER}}, u"Number");
  TCVNBaseTable& bookings = CreateTable(
      f.M(), u"Bookings",
      {{u"ID", CVN_TYPE_INTEGER}, {u"Room", CVN_TYPE_INTEGER}, {u"Nights", CVN_TYPE_INTEGER}}, u"ID");
  AddForeignKey(f.M(), bookings, u"Room", rooms, u"Number");
  f.Insert(u"Rooms", {101});
  f.Insert(u"Rooms", {102});
  f.Insert(u"Bookings", {1, 101, 3});
  f.Insert(u"Bookings", {2, 102, 1});
  // Every row goes in again under the foreign key, checked against Rooms.
  AlterColumnType(f.M(), u"Bookings", u"Nights", CVN_TYPE_SMALLINT);
  f.ExpectSettled();
  f.Reopen();
  EXPECT_EQ(f.Read(u"Bookings", 3), (std::vector<int32_t>{3, 1}));
  EXPECT_EQ(Catch([&] { f.Insert(u"Bookings", {3, 999, 1}); }).Code, 1004);
  EXPECT_EQ(Catch([&] { f.M().DropTable(u"Rooms"); }).Code, 201);
}

TEST(DatabaseDDL, APublishedTableKeepsItsPublishedUpdatesThroughARebuild) {
  TDDLFixture f;
  TCVNBaseTable& rooms = f.Rooms();
  {
    // The table is opened through a manager of its own, since it has to stay open from the first
    // row across Publish to the second. Row 1 goes in before publishing starts and row 2 after it.
    // The block closes the table before the alteration begins.
    TCVNDatabaseTableManager table(rooms, f.M().TableSession(), f.Session->Evaluator);
    table.Open();
    InsertInts(table, {1, 2});
    table.Publish(CVN_PUBLISH_BY_ROW);
    InsertInts(table, {2, 3});
    table.CloseTable();
  }
  // The published-updates file is not rebuilt: it takes the new checksum.
  AlterBedsType(f.M(), CVN_TYPE_SMALLINT);
  EXPECT_FALSE(fs::exists(f.File("Rooms.CVNTbl.Old")));
  f.ExpectSettled();
  f.Reopen();
  f.Insert(u"Rooms", {3, 4});
  EXPECT_EQ(f.Read(u"Rooms", 2), (std::vector<int32_t>{2, 3, 4}));
  TCVNDatabaseTableManager& manager = f.M().OpenVirtualTable({}, u"Rooms", false);
  ASSERT_NE(manager.PublishedUpdatesManager(), nullptr);
  // One row was inserted under publishing before the rebuild and another after it and a reopening;
  // the last number must be above 1 by then.
  EXPECT_GT(manager.PublishedUpdatesManager()->LastNumber(), 1);
  f.M().CloseTableManager(manager);
}

// Failing files that behave as files on disk: the catalog keeps its backup
// copy while it is rewritten.
class TDiskFaultFiles : public TCVNFaultFileManager {
 protected:
  bool GetVirtualOnly() override { return false; }
};

TEST(DatabaseDDLFaults, AFailedWriteOfAnAlterationLeavesTheOldOrTheNewTableWhole) {
  // Every physical write of ALTER TABLE fails in turn (the new files, the
  // swap, the catalog, the checksums); each time the database opens again
  // with the table in one structure or the other, every row read and the
  // files verified clean.
  TDiskFaultFiles files;  // outlives the fixture's database manager
  files.Initialize();
  TDDLFixture f;
  // The fixture has already opened the database through the session's files. That manager is
  // dropped so that open can make one whose reads and writes all go through the fault-injecting
  // files.
  f.Manager.reset();
  auto open = [&] {
    f.Manager = std::make_unique<TCVNLocalDatabaseManager>(*f.Database, files, *f.Session, true);
    f.M().Open(ltShared);
  };
  open();
  f.Rooms();
  for (int32_t number = 1; number <= 30; ++number) f.Insert(u"Rooms", {number, number % 4});
  {
    TCVNVirtualTable* table = nullptr;
    f.M().EndCreateIndex(*table, BedsIndex(f.M(), table), false);
  }
  int32_t completed = 0;
  int32_t failed = 0;
  // Round nth makes write number nth fail. Once nth exceeds the number of writes in an alteration,
  // the fault does not fire and the loop ends at the break; 3000 is only an upper bound.
  for (int32_t nth = 1; nth < 3000; ++nth) {
    SCOPED_TRACE(nth);
    auto* beds = static_cast<TCVNColumn*>(f.Table(u"Rooms")->Columns().FindByName(u"Beds", true));
    const int32_t before = beds->DataType();
    // Switches to whichever of the two types the table does not have now, so that each round is a
    // real rebuild, whether or not the previous one succeeded.
    const int32_t after = before == CVN_TYPE_INTEGER ? CVN_TYPE_SMALLINT : CVN_TYPE_INTEGER;
    const int32_t faultsBefore = files.FaultCount();
    // Even rounds fail with an error and odd ones with a short count, so both kinds of failure are
    // spread over the writes.
    files.FailWrite(nth, nth % 2 == 0 ? TCVNFaultKind::Error : TCVNFaultKind::ShortCount);
    const TCaught altered = Catch([&] { AlterBedsType(f.M(), after); });
    const bool done = altered.Code == 0;
    // Fired and done are kept apart because they answer different questions: whether the fault was
    // reached, and whether the statement reported success.
    const bool fired = files.FaultCount() > faultsBefore;
    // A fault that has not fired is still armed. It has to be cleared before the reopening and the
    // checks, or it would hit one of their writes.
    files.ClearFaults();
    done ? ++completed : ++failed;
    // Whatever the failure rolled back, the rebuilt files went with it.
    for (const char* kind : {"CVNTbl", "CVNIdx", "CVNBlb"})
      EXPECT_FALSE(files.FileExists(Utf8ToUtf16(f.File(std::string("Rooms_Alter.") + kind)), {}))
          << kind << " after " << altered.Message;
    // The database as the next session finds it.
    f.Manager.reset();
    const TCaught reopened = Catch(open);
    ASSERT_EQ(reopened.Code, 0) << reopened.Message << " after " << altered.Message;
    beds = static_cast<TCVNColumn*>(f.Table(u"Rooms")->Columns().FindByName(u"Beds", true));
    // After a failure either type is acceptable, depending on how far the alteration got. After a
    // reported success only the new one is, as the next check demands.
    EXPECT_TRUE(beds->DataType() == before || beds->DataType() == after);
    if (done) {
      EXPECT_EQ(beds->DataType(), after);
    }
    const std::vector<int32_t> read = f.Read(u"Rooms", 2);
    // Has to stop the test on a wrong count, because the loop below indexes 30 elements.
    ASSERT_EQ(read.size(), 30u);
    for (int32_t number = 1; number <= 30; ++number) ASSERT_EQ(read[number - 1], number % 4);
    TCVNDatabaseTableManager& manager = f.M().OpenVirtualTable({}, u"Rooms", false);
    bool foundErrors = true;
    EXPECT_TRUE(manager.Verify(foundErrors, false, false));
    EXPECT_FALSE(foundErrors);
    f.M().CloseTableManager(manager);
    if (!fired) break;  // the fault came after the alteration's last write
  }
  EXPECT_GE(completed, 1);
  // Guards against a run in which the faults hardly ever strike: without enough failed alterations
  // the checks above would pass and prove little. The round without a fault supplies the completed
  // one.
  EXPECT_GT(failed, 20);
}

TEST(DatabaseDDL, AChangedCollationVersionRebuildsTheLocaleCollatedIndexesAtOpen) {
  TDDLFixture f;
  // The running version is recorded at the first open.
  const std::string record = f.File("CVNDatabase.CVNColl");
  ASSERT_TRUE(fs::exists(record));
  const std::string running = f.Bytes("CVNDatabase.CVNColl");
  EXPECT_EQ(Utf8ToUtf16(running), LocaleCollationVersion());
  {
    std::unique_ptr<TCVNBaseTable> table = f.M().BeginCreateTable(u"Guests");
    AddColumns(*table, {{u"Number", CVN_TYPE_INTEGER}, {u"Name", CVN_TYPE_CHAR, 20}});
    f.M().EndCreateTable(std::move(table));
  }
  // By code unit Eve and Zoé would come before adam, and the names starting with an accented
  // letter would come last. A locale collation mixes them in with the plain letters, so the order
  // of the index shows which comparison built it.
  const char16_t* names[] = {u"\u00e9mile", u"Zo\u00e9", u"adam", u"\u00c9lodie", u"bob", u"Eve"};
  {
    TCVNDatabaseTableManager& manager = f.M().OpenVirtualTable({}, u"Guests", false);
    for (int32_t i = 0; i < 6; ++i) {
      auto row = manager.CreateNewRow();
      row->Value(1).SetAsInteger(i + 1);
      row->Value(2).SetAsString(names[i]);
      int32_t number = 0, version = 0, counter = 0;
      manager.InsertRow(*row, number, version, counter);
    }
    f.M().CloseTableManager(manager);
  }
  TCVNVirtualTable* table = nullptr;
  std::unique_ptr<TCVNIndex> index = f.M().BeginCreateIndex(u"Guests", table, u"ByName");
  std::unique_ptr<TCVNConfigObject> part = index->IndexColumns().GetNewObject();
  auto& column = static_cast<TCVNIndexColumn&>(*part);
  column.SetSourceColumn(static_cast<TCVNColumn*>(table->Columns().FindByName(u"Name", true)));
  // The expected order further down is sorted with this same collation number; the two have to be
  // changed together.
  column.SetCollation(1033);
  index->IndexColumns().Add(std::move(part));
  f.M().EndCreateIndex(*table, std::move(index), false);
  // Unchanged: nothing is rebuilt at the next open.
  f.Session->Statuses.clear();
  f.Reopen();
  auto rebuilding = [&] {
    return std::count_if(f.Session->Statuses.begin(), f.Session->Statuses.end(),
                         [](const std::u16string& text) {
                           return text.find(u"Rebuilding index ByName") != std::u16string::npos;
                         });
  };
  EXPECT_EQ(rebuilding(), 0);
  // Recorded by another collation: the index is rebuilt, then the running
  // version recorded.
  f.Manager.reset();
  // Written while no manager is open, since the record is compared when the database opens. The
  // temporary stream is destroyed at the end of the statement, which puts the text on disk before
  // Open reads it.
  std::ofstream(record, std::ios::binary | std::ios::trunc) << "ICU 1.0 collation 1";
  f.Manager = f.Session->Manager(*f.Database);
  f.M().Open(ltShared);
  EXPECT_EQ(rebuilding(), 1);
  EXPECT_EQ(f.Bytes("CVNDatabase.CVNColl"), running);
  f.ExpectSettled();
  TCVNDatabaseTableManager& manager = f.M().OpenVirtualTable({}, u"Guests", false);
  bool foundErrors = true;
  EXPECT_TRUE(manager.Verify(foundErrors, false, false));
  EXPECT_FALSE(foundErrors);
  // The index's order is the running collation's.
  TCVNIndexNavigator& byName = manager.IndexNavigator(1);
  std::vector<std::u16string> ordered;
  auto row = manager.CreateNewRow();
  bool changes = false;
  // Walks the index and not the table, and reads each row by the number that the index gives.
  // First answers false when there is nothing to read, and the test for the end keeps the position
  // past the last key from being read.
  for (bool more = byName.First(changes); more && !byName.EoF(); more = byName.Next(changes)) {
    ASSERT_TRUE(manager.ReadRowByNumber(byName.GetRowNumber(), *row));
    ordered.push_back(row->Value(2).AsString());
  }
  std::vector<std::u16string> expected(std::begin(names), std::end(names));
  std::sort(expected.begin(), expected.end(), [](const std::u16string& a, const std::u16string& b) {
    return CompareWithCollation(1033, a, b) < 0;
  });
  EXPECT_EQ(ordered, expected);
  f.M().CloseTableManager(manager);
}

// ---- Triggers ------------------------------------------------------------------------------

std::vector<std::u16string> TriggerNames(TCVNBaseTable& table) {
  // Collects the names in list order, so that comparing the result checks the positions of the
  // triggers as well as their presence.
  std::vector<std::u16string> names;
  for (int32_t i = 0; i < table.Triggers().Count(); ++i)
    names.push_back(table.Triggers().GetTrigger(i).Name());
  return names;
}

TEST(DatabaseDDL, TriggersTakeTheirPositionAndSurviveReopening) {
  TDDLFixture f;
  f.Rooms();
  auto create = [&](std::u16string_view name, std::optional<int32_t> position) {
    TCVNVirtualTable* table = nullptr;
    std::unique_ptr<TCVNTrigger> trigger = f.M().BeginCreateTrigger(u"Rooms", table, name);
    // The table is held exclusively until the statement ends.
    EXPECT_TRUE(f.M().FindTableManager(static_cast<TCVNBaseTable&>(*table))->ObjectLocked(ltExclusive));
    trigger->SetActionTime(CVN_TRIGGER_BEFORE);
    trigger->SetActionType(CVN_TRIGGER_INSERT);
    trigger->Definition().SetExpression(u"TRIGGER \"" + std::u16string(name) + u"\"\r\nBEGIN END");
    f.M().EndCreateTrigger(*table, std::move(trigger), position);
  };
  // Without a position a trigger goes to the end, and a position outside the list is brought to
  // its nearer end. A and B give A, B; 0 puts First in front; 99 puts Last at the end; -3 puts
  // Front before First. The result is Front, First, A, B, Last.
  create(u"A", std::nullopt);
  create(u"B", std::nullopt);
  create(u"First", 0);
  create(u"Last", 99);
  create(u"Front", -3);
  EXPECT_EQ(TriggerNames(*f.Table(u"Rooms")),
            (std::vector<std::u16string>{u"Front", u"First", u"A", u"B", u"Last"}));
  f.ExpectSettled();

  TCVNVirtualTable* table = nullptr;
  std::unique_ptr<TCVNTrigger> cancelled = f.M().BeginCreateTrigger(u"Rooms", table, u"Never");
  f.M().CancelCreateTrigger(*table, std::move(cancelled));
  TCVNTrigger* existing = nullptr;
  // An altered trigger keeps its place: A is still right after Front once First is dropped. Its
  // new action time must be stored, while the same change to B is cancelled and must leave B as
  // BEFORE.
  std::unique_ptr<TCVNTrigger> altered = f.M().BeginAlterTrigger(u"Rooms", table, u"A", existing);
  altered->SetActionTime(CVN_TRIGGER_AFTER);
  f.M().EndAlterTrigger(*table, *existing, std::move(altered));
  altered = f.M().BeginAlterTrigger(u"Rooms", table, u"B", existing);
  altered->SetActionTime(CVN_TRIGGER_AFTER);
  f.M().CancelAlterTrigger(*table, *existing, std::move(altered));
  f.M().RenameTrigger(u"Rooms", u"Last", u"Final");
  f.M().DropTrigger(u"Rooms", u"First");
  f.ExpectSettled();
  f.Reopen();
  TCVNBaseTable& rooms = *f.Table(u"Rooms");
  EXPECT_EQ(TriggerNames(rooms), (std::vector<std::u16string>{u"Front", u"A", u"B", u"Final"}));
  EXPECT_EQ(rooms.Triggers().GetTrigger(1).ActionTime(), CVN_TRIGGER_AFTER);
  EXPECT_EQ(rooms.Triggers().GetTrigger(2).ActionTime(), CVN_TRIGGER_BEFORE);
  // The table still opens: triggers are no part of its files' structure.
  f.Insert(u"Rooms", {1, 1});
}

TEST(DatabaseDDL, DisablingTriggersLastsInThisSessionOnly) {
  TDDLFixture f;
  f.Rooms();
  for (std::u16string_view name : {u"A", u"B"}) {
    TCVNVirtualTable* table = nullptr;
    std::unique_ptr<TCVNTrigger> trigger = f.M().BeginCreateTrigger(u"Rooms", table, name);
    trigger->SetActionTime(CVN_TRIGGER_AFTER);
    trigger->SetActionType(CVN_TRIGGER_DELETE);
    trigger->Definition().SetExpression(u"TRIGGER \"" + std::u16string(name) + u"\"\r\nBEGIN END");
    f.M().EndCreateTrigger(*table, std::move(trigger));
  }
  // The order matters: all triggers are disabled first and then B alone is enabled again, which
  // leaves A off and B on.
  f.M().DisableTriggers(u"Rooms");
  f.M().EnableTrigger(u"Rooms", u"B");
  f.M().DisableDefaults(u"Rooms");
  EXPECT_EQ(f.Session->Statuses.back(), u"The table Rooms was defaults disabled successfully");
  TCVNBaseTable& rooms = *f.Table(u"Rooms");
  EXPECT_FALSE(rooms.Triggers().GetTrigger(0).Enabled());
  EXPECT_TRUE(rooms.Triggers().GetTrigger(1).Enabled());
  EXPECT_FALSE(rooms.DefaultsEnabled());
  EXPECT_EQ(Catch([&] { f.M().EnableTrigger(u"Rooms", u"Missing"); }).Code, 401);
  // Another session reads the catalog file: everything enabled there.
  TTestDatabaseSession other(f.Root.Path("config"), f.Root.Path("tmp"));
  std::unique_ptr<TCVNLocalDatabaseManager> elsewhere = other.Manager(other.AddDatabase(u"Hotel", u"Hotel"));
  // Both managers open the database with a shared lock, so the second session can read the catalog
  // while the first still holds its disabled triggers and defaults.
  elsewhere->Open(ltShared);
  auto& otherLists = dynamic_cast<TCVNSchemaCollections&>(*elsewhere->Catalog().DefaultSchema());
  TCVNBaseTable& otherRooms = *static_cast<TCVNBaseTable*>(otherLists.Tables().FindByName(u"Rooms", true));
  EXPECT_TRUE(otherRooms.Triggers().GetTrigger(0).Enabled());
  EXPECT_TRUE(otherRooms.DefaultsEnabled());
  elsewhere->Close(true);
  f.ExpectSettled();
}

// Looks for one privilege by its number, prSelect for example, and not by the bit mask that
// GrantPrivilege answers. Names of grantees are compared without regard to case.
bool Holds(TCVNPrivilegedConfigObject& object, std::u16string_view grantee, int32_t number) {
  TCVNPrivileges& privileges = object.Privileges();
  for (int32_t i = 0; i < privileges.Count(); ++i) {
    TCVNPrivilege& privilege = privileges.GetPrivilege(i);
    if (privilege.Number() == number && SameTextIgnoreCase(privilege.GrantedToName(), grantee)) return true;
  }
  return false;
}

TEST(DatabaseDDL, GrantAndRevokeAreStoredAndNeedAnAdministrator) {
  TDDLFixture f;
  f.Rooms();
  std::unique_ptr<TCVNConfigObject> made = f.Session->Config.Users().GetNewObject();
  made->SetName(u"Clerk");
  f.Session->Config.Users().Add(std::move(made));
  // The authorizations are refreshed after the user is added and before the first grant, which has
  // to find Clerk by name. Nobody, who was not added, gives 401 below.
  f.Session->Config.RefreshAuthorizations();
  f.Session->Administrator = false;
  const TCaught refused = Catch([&] { f.M().GrantPrivilege(u"Clerk", u"Rooms", otTable, prSelect); });
  EXPECT_EQ(refused.Code, 502);
  EXPECT_NE(refused.Message.find("GRANT SELECT ON Rooms TO Clerk"), std::string::npos);
  f.Session->Administrator = true;
  // Each answers only what it changed: a second grant changes nothing.
  EXPECT_EQ(f.M().GrantPrivilege(u"Clerk", u"Rooms", otTable, prSelect), 1u << prSelect);
  EXPECT_EQ(f.M().GrantPrivilege(u"Clerk", u"Rooms", otTable, prUpdate), 1u << prUpdate);
  EXPECT_EQ(f.M().GrantPrivilege(u"Clerk", u"Rooms", otTable, prSelect), 0u);
  EXPECT_EQ(Catch([&] { f.M().GrantPrivilege(u"Nobody", u"Rooms", otTable, prSelect); }).Code, 401);
  EXPECT_TRUE(Holds(*f.Table(u"Rooms"), u"Clerk", prSelect));
  f.ExpectSettled();
  f.Reopen();
  EXPECT_TRUE(Holds(*f.Table(u"Rooms"), u"Clerk", prSelect));
  // The answer is a mask of what was really taken away: the bit of prUpdate the first time and 0
  // the second, when there is nothing left to revoke. The select privilege must survive both calls
  // and the reopening.
  EXPECT_EQ(f.M().RevokePrivilege(u"Clerk", u"Rooms", otTable, prUpdate), 1u << prUpdate);
  EXPECT_EQ(f.M().RevokePrivilege(u"Clerk", u"Rooms", otTable, prUpdate), 0u);
  f.Reopen();
  EXPECT_TRUE(Holds(*f.Table(u"Rooms"), u"Clerk", prSelect));
  EXPECT_FALSE(Holds(*f.Table(u"Rooms"), u"Clerk", prUpdate));
}

// ---- Views and routines ------------------------------------------------------------------

TEST(DatabaseDDL, ViewsAreCreatedAlteredRenamedAndDropped) {
  TDDLFixture f;
  f.Rooms();
  std::unique_ptr<TCVNView> view = f.M().BeginCreateView(u"Big");
  view->Definition().SetExpression(u"SELECT Number FROM Rooms WHERE Beds > 2");
  view->Compile();
  f.M().EndCreateView(std::move(view));
  std::unique_ptr<TCVNView> cancelled = f.M().BeginCreateView(u"Never");
  f.M().CancelCreateView(std::move(cancelled));
  f.ExpectSettled();
  f.Reopen();
  ASSERT_NE(f.Lists().Views().FindByName(u"Big", false), nullptr);
  EXPECT_EQ(f.Lists().Views().FindByName(u"Never", false), nullptr);
  // A table a view reads cannot be dropped.
  EXPECT_EQ(Catch([&] { f.M().DropTable(u"Rooms"); }).Code, 201);

  TCVNView* existing = nullptr;
  // Two alterations are begun one after the other, the first ended and the second cancelled. The
  // view must therefore keep the definition with Number and Beds, also under its new name and
  // after the reopening.
  std::unique_ptr<TCVNView> altered = f.M().BeginAlterView(u"Big", existing);
  altered->Definition().SetExpression(u"SELECT Number, Beds FROM Rooms");
  f.M().EndAlterView(*existing, std::move(altered));
  altered = f.M().BeginAlterView(u"Big", existing);
  altered->Definition().SetExpression(u"SELECT Beds FROM Rooms");
  f.M().CancelAlterView(*existing, std::move(altered));
  f.M().RenameView(u"Big", u"All");
  f.ExpectSettled();
  f.Reopen();
  auto* all = static_cast<TCVNView*>(f.Lists().Views().FindByName(u"All", false));
  ASSERT_NE(all, nullptr);
  EXPECT_EQ(all->Definition().Expression(), u"SELECT Number, Beds FROM Rooms");
  f.M().DropView(u"All");
  f.Reopen();
  EXPECT_EQ(f.Lists().Views().Count(), 0);
  // The same drop that failed with 201 succeeds now, because the view that read the table is gone.
  f.M().DropTable(u"Rooms");
}

// Functions and procedures share the End and Cancel calls; which of the two a routine becomes is
// settled by the Begin call that made it. They are kept in separate lists, so each is looked up in
// its own.
TEST(DatabaseDDL, FunctionsAndProceduresAreCreatedAlteredRenamedAndDropped) {
  TDDLFixture f;
  std::unique_ptr<TCVNRoutine> function = f.M().BeginCreateFunction(u"Fee");
  function->Definition().SetExpression(u"FUNCTION \"Fee\" () RETURNS INTEGER BEGIN RETURN 1; END");
  f.M().EndCreateRoutine(std::move(function));
  std::unique_ptr<TCVNRoutine> procedure = f.M().BeginCreateProcedure(u"Tidy");
  procedure->Definition().SetExpression(u"PROCEDURE \"Tidy\" () BEGIN END");
  f.M().EndCreateRoutine(std::move(procedure));
  std::unique_ptr<TCVNRoutine> cancelled = f.M().BeginCreateProcedure(u"Never");
  f.M().CancelCreateRoutine(std::move(cancelled));
  f.ExpectSettled();
  f.Reopen();
  ASSERT_NE(f.Lists().Functions().FindByName(u"Fee", false), nullptr);
  ASSERT_NE(f.Lists().Procedures().FindByName(u"Tidy", false), nullptr);
  EXPECT_EQ(f.Lists().Procedures().FindByName(u"Never", false), nullptr);

  TCVNRoutine* existing = nullptr;
  std::unique_ptr<TCVNRoutine> altered = f.M().BeginAlterFunction(u"Fee", existing);
  altered->Definition().SetExpression(u"FUNCTION \"Fee\" () RETURNS INTEGER BEGIN RETURN 2; END");
  f.M().EndAlterRoutine(*existing, std::move(altered));
  altered = f.M().BeginAlterProcedure(u"Tidy", existing);
  altered->Definition().SetExpression(u"PROCEDURE \"Tidy\" () BEGIN LOG 'x'; END");
  f.M().CancelAlterRoutine(*existing, std::move(altered));
  f.M().RenameProcedure(u"Tidy", u"Clean");
  f.M().RenameFunction(u"Fee", u"Charge");
  f.ExpectSettled();
  f.Reopen();
  auto* charge = static_cast<TCVNRoutine*>(f.Lists().Functions().FindByName(u"Charge", false));
  ASSERT_NE(charge, nullptr);
  // The ended alteration must have reached the catalog file under the new name. For the procedure
  // the opposite is checked: the cancelled body with LOG must not appear in it.
  EXPECT_NE(charge->Definition().Expression().find(u"RETURN 2"), std::u16string::npos);
  auto* clean = static_cast<TCVNRoutine*>(f.Lists().Procedures().FindByName(u"Clean", false));
  ASSERT_NE(clean, nullptr);
  EXPECT_EQ(clean->Definition().Expression().find(u"LOG"), std::u16string::npos);
  f.M().DropFunction(u"Charge");
  f.M().DropProcedure(u"Clean");
  f.Reopen();
  EXPECT_EQ(f.Lists().Functions().Count(), 0);
  EXPECT_EQ(f.Lists().Procedures().Count(), 0);
}

// ---- The database --------------------------------------------------------------------------

TEST(DatabaseDDL, DropDatabaseDeletesTheFolderUnlessKeepingContents) {
  TDDLFixture f;
  f.Rooms();
  f.Insert(u"Rooms", {1, 1});
  f.Manager->Close(true);
  // With true only the files are looked for afterwards, and they must all still be there. The same
  // manager can then drop once more with false, which removes the whole folder.
  f.Manager->Drop(true);
  EXPECT_TRUE(fs::exists(f.File("Rooms.CVNTbl")));
  EXPECT_TRUE(fs::exists(f.File("CVNDatabase.CVNCat")));
  f.Manager->Drop(false);
  EXPECT_FALSE(fs::exists(f.Root.NativePath("config/Hotel")));
  // Nothing there: nothing happens.
  f.Manager->Drop(false);
}

// The second manager is not opened itself; it renames a database that the fixture holds open. The
// first attempt must fail and leave the old name in place, and once the fixture has closed the
// database the same call succeeds.
TEST(DatabaseDDL, RenamingADatabaseOpenElsewhereFailsOnTheExclusiveLock) {
  TDDLFixture f;
  std::unique_ptr<TTestDatabaseSession> other =
      std::make_unique<TTestDatabaseSession>(f.Root.Path("config"), f.Root.Path("tmp"));
  TCVNDatabaseContainer& hotel = other->AddDatabase(u"Hotel", u"Hotel");
  std::unique_ptr<TCVNLocalDatabaseManager> closed = other->Manager(hotel);
  EXPECT_NE(Catch([&] { closed->Rename(u"Inn"); }).Code, 0);
  EXPECT_EQ(hotel.Name(), u"Hotel");
  f.Manager->Close(true);
  closed->Rename(u"Inn");
  EXPECT_EQ(hotel.Name(), u"Inn");
  // Only the name of the database changes. Its folder is still Hotel, which is where File looks
  // for the catalog.
  EXPECT_TRUE(fs::exists(f.File("CVNDatabase.CVNCat")));
}

}  // namespace
}  // namespace cvn::test
