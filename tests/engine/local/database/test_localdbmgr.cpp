/*
 * Tests the local database manager against real files in a temporary folder, and in some tests
 * against memory or buffered file managers. A test typically builds a fixture, gets a manager for
 * the "Hotel" container from its session, opens it, and reaches tables either as table managers,
 * which are given back with CloseTableManager, or as cursors. Further sessions built on the same
 * folders have their own container and manager, so what they see of each other passes through the
 * shared files and locks. Failures are checked twice over: as the numeric code that Catch returns,
 * and as events collected in the session's Errors and Warnings.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <set>
#include <thread>

#include "engine/catalog/tables/cvnschemacollections.h"
#include "engine/catalog/tables/cvntables.h"
#include "engine/foundation/base/cvnerror.h"
#include "engine/foundation/base/cvnfunctioncodes.h"
#include "engine/foundation/text/cvnstring.h"
#include "engine/local/engine/cvnenginefilemgr.h"
#include "engine/local/engine/cvnenginemgr.h"
#include "engine/storage/backends/cvnmemfilemgr.h"
#include "engine/storage/cursors/cvncursor.h"
#include "engine/storage/cursors/cvncursorrow.h"
#include "tests/engine/local/database/support_database.h"
#include "tests/engine/local/support_local.h"

namespace cvn::test {
namespace {

namespace fs = std::filesystem;

const std::u16string kRooms = u"Rooms";

// A configuration folder with one database "Hotel" (path "Hotel", relative)
// and a session over it; further sessions share the folder.
struct TDatabaseFixture {
  // Declared before Session so that it is constructed first and destroyed last: the session is
  // built from this folder's paths and has to be gone before the folder object is.
  TTempFolder Root;
  std::unique_ptr<TTestDatabaseSession> Session;
  // Not owned: this is the address of the container that AddDatabase returned by reference. Tests
  // change its flags directly, before or after a manager has been made for it.
  TCVNDatabaseContainer* Database = nullptr;

  TDatabaseFixture() {
    // Only "tmp" is made here. The folder "config/Hotel" is deliberately left out, because tests
    // check that opening creates it and that merely asking for the catalog version does not.
    fs::create_directories(Root.NativePath("tmp"));
    Session = NewSession();
    Database = &Session->AddDatabase(u"Hotel", u"Hotel");
  }
  std::unique_ptr<TTestDatabaseSession> NewSession() const {
    // Each call passes the same two paths, so the sessions share configuration and temporary
    // folders but no objects. The caller owns the result and must add "Hotel" to it before asking
    // for a manager.
    return std::make_unique<TTestDatabaseSession>(Root.Path("config"), Root.Path("tmp"));
  }
  std::string HotelFile(const std::string& name) const { return Root.NativePath("config/Hotel/" + name); }
};

// A second session of the same configuration folder with its own copy of "Hotel".
struct TOtherSession {
  // The member order matters: Database is initialized from Session, and Manager is destroyed
  // before the session and container it works on.
  std::unique_ptr<TTestDatabaseSession> Session;
  TCVNDatabaseContainer* Database;
  std::unique_ptr<TCVNLocalDatabaseManager> Manager;
  explicit TOtherSession(const TDatabaseFixture& f)
      : Session(f.NewSession()), Database(&Session->AddDatabase(u"Hotel", u"Hotel")) {
    // The manager is handed over closed, so that a test can choose the lock type and the moment of
    // the open, or see the open fail.
    Manager = Session->Manager(*Database);
  }
};

TEST(LocalDatabaseManager, OpenCreatesFolderAndCatalogWithOneWarningEach) {
  TDatabaseFixture f;
  auto manager = f.Session->Manager(*f.Database);
  manager->Open(ltShared);
  EXPECT_TRUE(manager->Opened());
  EXPECT_TRUE(fs::is_directory(f.Root.NativePath("config/Hotel")));
  EXPECT_TRUE(fs::exists(f.HotelFile("CVNDatabase.CVNCat")));
  EXPECT_TRUE(fs::exists(f.HotelFile("CVNDatabase.CVNLck")));
  // An assertion that ends the test, because the lines below index entries 0 and 1. The order is
  // fixed too: the folder has to exist before the catalog file can be created in it.
  ASSERT_EQ(f.Session->Warnings.size(), 2u);
  for (const TLoggedEvent& warning : f.Session->Warnings) EXPECT_EQ(warning.FunctionCode, fcOpenDatabase);
  EXPECT_EQ(f.Session->Warnings[0].Text, "The database path " + f.Root.NativePath("config/Hotel/") +
                                             " was not present on disk and was automatically created");
  EXPECT_EQ(f.Session->Warnings[1].Text, "The database catalog file " + f.HotelFile("CVNDatabase.CVNCat") +
                                             " was not present on disk and was automatically created");
  // A second session finds both: nothing more is logged.
  TOtherSession other(f);
  other.Manager->Open(ltShared);
  EXPECT_TRUE(other.Session->Warnings.empty());
  other.Manager->Close(false);
  manager->Close(false);
  EXPECT_FALSE(manager->Opened());
  EXPECT_TRUE(f.Session->Errors.empty());
}

TEST(LocalDatabaseManager, SystemAndTemporaryDatabasesOpenWithoutWarnings) {
  for (const char* kind : {"system", "temporary"}) {
    SCOPED_TRACE(kind);
    // A new fixture for each kind, so the folder is missing both times. It is still created as for
    // an ordinary database; only the two warnings are left out.
    TDatabaseFixture f;
    if (std::string(kind) == "system")
      f.Database->SetSystemObject(true);
    else
      f.Database->SetTemporary(true);
    auto manager = f.Session->Manager(*f.Database);
    manager->Open(ltShared);
    EXPECT_TRUE(manager->Opened());
    EXPECT_TRUE(fs::is_directory(f.Root.NativePath("config/Hotel")));
    EXPECT_TRUE(f.Session->Warnings.empty());
  }
}

TEST(LocalDatabaseManager, OpensAndClosesAreCounted) {
  TDatabaseFixture f;
  auto manager = f.Session->Manager(*f.Database);
  manager->Open(ltShared);
  manager->Open(ltShared);
  // Two opens give a count of 2. The first close brings it to 1 and leaves everything open; the
  // second brings it to 0, and only then do the lock manager and the catalog manager close as
  // well.
  EXPECT_EQ(manager->UseCount(), 2);
  manager->Close(false);
  EXPECT_TRUE(manager->Opened());
  manager->Close(false);
  EXPECT_FALSE(manager->Opened());
  EXPECT_FALSE(manager->LockManager().Opened());
  EXPECT_FALSE(manager->CatalogManager().Opened());
  // A forced close closes at once; a close of a closed database does nothing.
  manager->Open(ltShared);
  manager->Open(ltShared);
  manager->Close(true);
  EXPECT_FALSE(manager->Opened());
  EXPECT_EQ(manager->UseCount(), 0);
  manager->Close(false);
}

TEST(LocalDatabaseManager, ExclusiveOpenKeepsOtherSessionsOut) {
  TDatabaseFixture f;
  auto manager = f.Session->Manager(*f.Database);
  manager->Open(ltExclusive);
  TOtherSession other(f);
  EXPECT_EQ(Catch([&] { other.Manager->Open(ltShared); }).Code, 300);
  // The open that was refused with 300 must undo its own steps, down to the lock manager. The same
  // manager object is opened again below, once the exclusive holder has closed, and must then
  // succeed.
  EXPECT_FALSE(other.Manager->Opened());
  EXPECT_FALSE(other.Manager->LockManager().Opened());
  manager->Close(false);
  other.Manager->Open(ltShared);
  EXPECT_TRUE(other.Manager->Opened());
}

TEST(LocalDatabaseManager, RequestsOnAClosedDatabaseNameTheRequest) {
  TDatabaseFixture f;
  auto manager = f.Session->Manager(*f.Database);
  const TCaught caught = Catch([&] { manager->OpenTable({}, kRooms, false, false); });
  EXPECT_EQ(caught.Code, 402);
  EXPECT_EQ(caught.Message,
            "The database Hotel must be open in order to perform this operation (OPEN TABLE Rooms)");
  // The error is logged in the session as well as thrown. One request has failed so far, so there
  // must be exactly one entry, carrying that request's function code.
  ASSERT_EQ(f.Session->Errors.size(), 1u);
  EXPECT_EQ(f.Session->Errors[0].FunctionCode, fcOpenTable);
  EXPECT_EQ(Catch([&] { manager->OpenQueryTable({}, kRooms, true); }).Code, 402);
  EXPECT_EQ(Catch([&] { manager->BeginCreateTemporaryTable(u"Guests", true); }).Code, 402);
  // The transaction checks name the operation too.
  f.Database->StartTransaction();
  // The manager is still closed here, yet the answer is the transaction error and not 402: these
  // checks look at the state of the container, which the test sets directly, and do not ask for an
  // open database.
  EXPECT_EQ(Catch([&] { manager->CheckNotInTransaction(u"CREATE TABLE Guests"); }).Message,
            "Transaction error: This operation cannot be performed while the database Hotel has an active "
            "transaction (CREATE TABLE Guests)");
  f.Database->EndTransaction();
  EXPECT_EQ(Catch([&] { manager->CheckInTransaction(u"COMMIT ON Hotel"); }).Message,
            "Transaction error: This operation cannot be performed without an active transaction on the "
            "database Hotel (COMMIT ON Hotel)");
  f.Database->SetReadOnly(true);
  EXPECT_EQ(Catch([&] { manager->CheckNotReadOnly(u"CREATE TABLE Guests"); }).Code, 403);
}

TEST(LocalDatabaseManager, CatalogVersionWhileClosed) {
  TDatabaseFixture f;
  auto manager = f.Session->Manager(*f.Database);
  // No folder: 0, and nothing is made.
  EXPECT_EQ(manager->CatalogVersion(), 0);
  EXPECT_EQ(manager->CatalogCharacterSet(), 0);
  EXPECT_FALSE(fs::exists(f.Root.NativePath("config/Hotel")));
  manager->Open(ltShared);
  EXPECT_EQ(manager->CatalogVersion(), CVN_ENGINE_CATALOG_VERSION);
  EXPECT_EQ(manager->CatalogCharacterSet(), f.Session->Settings.CharacterSet());
  manager->Close(false);
  // Read from the files while closed, which are closed again.
  TOtherSession other(f);
  EXPECT_EQ(other.Manager->CatalogVersion(), CVN_ENGINE_CATALOG_VERSION);
  EXPECT_EQ(other.Manager->CatalogCharacterSet(), f.Session->Settings.CharacterSet());
  EXPECT_FALSE(other.Manager->Opened());
  EXPECT_FALSE(other.Manager->LockManager().Opened());
  EXPECT_FALSE(other.Manager->CatalogManager().Opened());
}

TEST(LocalDatabaseManager, FileNames) {
  TDatabaseFixture f;
  auto manager = f.Session->Manager(*f.Database);
  const std::u16string config = f.Root.Path("config");
  // A relative path is placed under the configuration folder and given a closing slash, so "Hotel"
  // becomes config + "/Hotel/". An absolute path such as "/srv/lodge/" is taken as it stands, and
  // GetFullFileName treats absolute file names the same way.
  EXPECT_EQ(manager->DatabaseFolder(), config + u"/Hotel/");
  EXPECT_EQ(manager->GetFullFileName(u"Rooms.CVNTbl"), config + u"/Hotel/Rooms.CVNTbl");
  EXPECT_EQ(manager->GetFullFileName(u"/srv/x.CVNTbl"), u"/srv/x.CVNTbl");
  f.Database->SetPath(u"/srv/lodge/");
  EXPECT_EQ(manager->DatabaseFolder(), u"/srv/lodge/");
  f.Database->SetPath(u"data/hotel");
  // The folder is worked out from the container's present path at each call. The same manager
  // therefore follows SetPath at once, and the names of the catalog and its backup copy move along
  // with it.
  EXPECT_EQ(manager->DatabaseFolder(), config + u"/data/hotel/");
  EXPECT_EQ(manager->CatalogManager().FullFileName(), config + u"/data/hotel/CVNDatabase.CVNCat");
  EXPECT_EQ(manager->CatalogManager().FullBackupCopyFileName(),
            config + u"/data/hotel/CVNDatabase.CVNCat.Old");
  // An empty schema name and "default" both lead to the database's own file manager. "Information"
  // and an unknown name give null, so a caller cannot use the result unchecked.
  EXPECT_EQ(manager->GetSchemaFileManager({}), &manager->FileManager());
  EXPECT_EQ(manager->GetSchemaFileManager(u"default"), &manager->FileManager());
  EXPECT_EQ(manager->GetSchemaFileManager(u"Information"), nullptr);
  EXPECT_EQ(manager->GetSchemaFileManager(u"Other"), nullptr);

  // In memory: the database name, behind the session's names when isolated.
  TCVNMemoryFileManager memory;
  memory.Initialize();
  TCVNLocalDatabaseManager inMemory(*f.Database, memory, *f.Session, true);
  EXPECT_EQ(inMemory.CatalogManager().FullFileName(), u"Hotel/CVNDatabase.CVNCat");
  f.Database->SetSessionIsolation(true);
  EXPECT_EQ(inMemory.CatalogManager().FullFileName(), u"Test/1/Session/Hotel/CVNDatabase.CVNCat");
}

TEST(LocalDatabaseManager, OpenTableCreatesMissingFilesAndCursorsHandTheTableBack) {
  TDatabaseFixture f;
  auto manager = f.Session->Manager(*f.Database);
  manager->Open(ltShared);
  CreateTable(*manager, kRooms, {{u"Number", CVN_TYPE_INTEGER}, {u"Beds", CVN_TYPE_INTEGER}}, u"Number");
  // Creating a table only enters it in the catalog. Its row and index files appear with the first
  // open, which is why this check has to come before OpenTable.
  EXPECT_FALSE(fs::exists(f.HotelFile("Rooms.CVNTbl")));
  TCVNCursor* cursor = manager->OpenTable({}, kRooms, false, false);
  ASSERT_NE(cursor, nullptr);
  EXPECT_TRUE(fs::exists(f.HotelFile("Rooms.CVNTbl")));
  EXPECT_TRUE(fs::exists(f.HotelFile("Rooms.CVNIdx")));
  EXPECT_EQ(cursor->Name(), kRooms);
  EXPECT_EQ(cursor->GetActiveIndex(), 0);  // the primary key's index
  EXPECT_EQ(manager->Cursors().FindObject(cursor->Handle()), cursor);
  auto& lists = dynamic_cast<TCVNSchemaCollections&>(*manager->Catalog().DefaultSchema());
  TCVNDatabaseTableManager* table = manager->FindTableManager(lists.Tables().GetTable(0));
  ASSERT_NE(table, nullptr);
  // Each cursor holds one use of the table manager behind it: one cursor gives 1, the second one
  // below gives 2, and deleting them brings the count back through 1 to 0.
  EXPECT_EQ(table->UseCount(), 1);
  EXPECT_NE(manager->GetTraceData().find(u"Cursor: Rooms"), std::u16string::npos);
  // A missing table is the catalog's error, logged with the request's code.
  EXPECT_EQ(Catch([&] { manager->OpenTable({}, u"Suites", false, false); }).Code, 401);
  EXPECT_EQ(f.Session->Errors.back().FunctionCode, fcOpenTable);
  // A freed cursor hands its use back: the table closes and unlocks.
  TCVNCursor* second = manager->OpenQueryTable({}, kRooms, true);
  EXPECT_EQ(table->UseCount(), 2);
  // The cursor is taken off the manager's list before it is deleted. Otherwise the list would keep
  // a dangling pointer, which closing the database would run into.
  manager->Cursors().RemoveObject(cursor, false);
  delete cursor;
  EXPECT_EQ(table->UseCount(), 1);
  EXPECT_TRUE(table->Opened());
  manager->Cursors().RemoveObject(second, false);
  delete second;
  EXPECT_FALSE(table->Opened());
  EXPECT_FALSE(table->ObjectLocked(ltShared));
  // This cursor is not freed by the test: closing the database has to end it. Afterwards handle 1
  // is no longer found and no table manager is left.
  manager->OpenTable({}, kRooms, false, false);
  manager->Close(false);
  EXPECT_EQ(manager->Cursors().FindObject(1), nullptr);
  EXPECT_EQ(manager->TableManagers().Count(), 0);
}

}  // namespace
}  // namespace cvn::test

namespace cvn::test {
namespace {

TEST(LocalDatabaseManager, SecondSessionOpensTheSameFilesAndSeesCommittedChanges) {
  TDatabaseFixture f;
  auto manager = f.Session->Manager(*f.Database);
  manager->Open(ltShared);
  CreateTable(*manager, kRooms, {{u"Number", CVN_TYPE_INTEGER}, {u"Beds", CVN_TYPE_INTEGER}}, u"Number");
  TCVNDatabaseTableManager& rooms = manager->OpenVirtualTable({}, kRooms, false);
  InsertInts(rooms, {101, 2});
  InsertInts(rooms, {102, 1});

  // The other session reads the stored catalog and the same table files.
  TOtherSession other(f);
  other.Manager->Open(ltShared);
  TCVNDatabaseTableManager& otherRooms = other.Manager->OpenVirtualTable({}, kRooms, false);
  // The second argument of ReadInts is a column number counted from 1. Column 1 gives the room
  // numbers here; column 2, read further down, gives the beds.
  EXPECT_EQ(ReadInts(otherRooms, 1), (std::vector<int32_t>{101, 102}));
  InsertInts(otherRooms, {103, 3});
  EXPECT_EQ(ReadInts(rooms, 1), (std::vector<int32_t>{101, 102, 103}));
  // The key holds across sessions.
  EXPECT_EQ(Catch([&] { InsertInts(rooms, {103, 4}); }).Code, 1004);
  // The refused row {103, 4} has left nothing behind: the third value is still 3, from the row
  // {103, 3} that the other session inserted.
  EXPECT_EQ(ReadInts(otherRooms, 2), (std::vector<int32_t>{2, 1, 3}));

  // A table another session keeps open cannot be had exclusively.
  EXPECT_EQ(Catch([&] { manager->OpenTable({}, kRooms, false, true); }).Code, 300);
  manager->CloseTableManager(rooms);
  other.Manager->CloseTableManager(otherRooms);
  other.Manager->Close(false);
  // Possible only now that both sessions have given back their uses of the table; the same request
  // was refused with 300 above. The three rows counted are 101, 102 and 103, from both sessions.
  TCVNCursor* exclusive = manager->OpenTable({}, kRooms, false, true);
  EXPECT_EQ(exclusive->GetRowCount(), 3);
  manager->Close(false);
}

TEST(LocalDatabaseManager, EveryOpenOfATableSeesOtherSessionsChanges) {
  TDatabaseFixture f;
  // With KeepOpen a table stays open after its last use is given back. A later open then takes up
  // a table whose state in memory may be older than its files, which is the case tested here.
  f.Session->KeepOpen = true;
  auto manager = f.Session->Manager(*f.Database);
  manager->Open(ltShared);
  CreateTable(*manager, kRooms, {{u"Number", CVN_TYPE_INTEGER}}, u"Number");
  TCVNDatabaseTableManager& rooms = manager->OpenVirtualTable({}, kRooms, false);
  InsertInts(rooms, {101});
  manager->CloseTableManager(rooms);
  TOtherSession other(f);
  other.Manager->Open(ltShared);
  TCVNDatabaseTableManager& otherRooms = other.Manager->OpenVirtualTable({}, kRooms, false);
  InsertInts(otherRooms, {102});
  // Kept open and unused: the open refreshes the table.
  TCVNDatabaseTableManager& again = manager->OpenVirtualTable({}, kRooms, false);
  EXPECT_EQ(again.RowCount(), 2);
  // In use: the open only counts, and the check after it looks at the files.
  InsertInts(otherRooms, {103});
  TCVNDatabaseTableManager& inUse = manager->OpenVirtualTable({}, kRooms, false);
  // The first reference and this one each hold a use, so the count is 2 and two closes are needed
  // below. The row count of 3 shows that row 103 was noticed although the table was not opened
  // afresh.
  EXPECT_EQ(inUse.UseCount(), 2);
  EXPECT_EQ(inUse.RowCount(), 3);
  manager->CloseTableManager(inUse);
  manager->CloseTableManager(again);
  other.Manager->CloseTableManager(otherRooms);
  other.Manager->Close(false);
  manager->Close(false);
}

// Two sessions of a process that owns its files (buffered file I/O, one file
// manager): a check for other sessions' changes skips the catalog and table
// headers while nothing was written to their files, and reads them again
// after the other session wrote.
TEST(LocalDatabaseManager, SessionsOfAProcessOwningItsFilesSeeEachOthersChanges) {
  TDatabaseFixture f;
  f.Session->KeepOpen = true;
  f.Session->Settings.SetBufferedFileIO(true);
  f.Session->Settings.BufferedFileIOSettings().Add(u"*", 4, 1, 120, false);
  // Both database managers below are built on this one file manager instead of their sessions'
  // own, so the writes of one session and the checks of the other go through the same object.
  TCVNEngineBufferedOSFileManager owned(f.Session->Settings);
  owned.Initialize();
  {
    // The inner block ends both managers and the second session before Reset is called on the file
    // manager that they work through.
    TCVNLocalDatabaseManager manager(*f.Database, owned, *f.Session, true);
    manager.Open(ltShared);
    CreateTable(manager, kRooms, {{u"Number", CVN_TYPE_INTEGER}}, u"Number");
    TCVNDatabaseTableManager& rooms = manager.OpenVirtualTable({}, kRooms, false);
    InsertInts(rooms, {101});
    manager.CloseTableManager(rooms);

    std::unique_ptr<TTestDatabaseSession> otherSession = f.NewSession();
    otherSession->KeepOpen = true;
    otherSession->Settings.SetBufferedFileIO(true);
    TCVNDatabaseContainer& otherDatabase = otherSession->AddDatabase(u"Hotel", u"Hotel");
    TCVNLocalDatabaseManager other(otherDatabase, owned, *otherSession, true);
    other.Open(ltShared);
    TCVNDatabaseTableManager& otherRooms = other.OpenVirtualTable({}, kRooms, false);
    InsertInts(otherRooms, {102});
    other.CloseTableManager(otherRooms);
    // Unchanged since: opened again and again without a change.
    for (int32_t i = 0; i < 2; ++i) {
      // The first round has to pick up row 102, written after this session gave the table back.
      // The second finds the files as the first left them. Both must show the same two rows, so
      // skipping a header read may not hide a change or bring back older rows.
      TCVNDatabaseTableManager& again = manager.OpenVirtualTable({}, kRooms, false);
      EXPECT_EQ(again.RowCount(), 2);
      EXPECT_EQ(ReadInts(again, 1), (std::vector<int32_t>{101, 102}));
      manager.CloseTableManager(again);
    }
    // A new row and a new table of the other session.
    TCVNDatabaseTableManager& otherAgain = other.OpenVirtualTable({}, kRooms, false);
    InsertInts(otherAgain, {103});
    other.CloseTableManager(otherAgain);
    CreateTable(other, u"Stays", {{u"Room", CVN_TYPE_INTEGER}});
    TCVNDatabaseTableManager& again = manager.OpenVirtualTable({}, kRooms, false);
    EXPECT_EQ(ReadInts(again, 1), (std::vector<int32_t>{101, 102, 103}));
    manager.CloseTableManager(again);
    // "Stays" was created by the other session after this one had opened the database, so it is
    // found only if the catalog is read again. It has never been filled, hence no rows.
    TCVNDatabaseTableManager& stays = manager.OpenVirtualTable({}, u"Stays", false);
    EXPECT_EQ(stays.RowCount(), 0);
    manager.CloseTableManager(stays);
    other.Close(false);
    manager.Close(false);
  }
  owned.Reset();
}

// A table kept open between queries is taken up again under its read lock:
// another session of the process that holds the table's write lock (as its
// commit does) is waited for.
TEST(LocalDatabaseManagerThreads, AKeptOpenTableIsTakenUpAgainUnderItsReadLock) {
  TDatabaseFixture f;
  f.Session->KeepOpen = true;
  f.Session->Settings.SetBufferedFileIO(true);
  f.Session->Settings.BufferedFileIOSettings().Add(u"*", 4, 1, 120, false);
  TCVNEngineBufferedOSFileManager owned(f.Session->Settings);
  owned.Initialize();
  {
    TCVNLocalDatabaseManager manager(*f.Database, owned, *f.Session, true);
    manager.Open(ltShared);
    CreateTable(manager, kRooms, {{u"Number", CVN_TYPE_INTEGER}}, u"Number");
    TCVNDatabaseTableManager& rooms = manager.OpenVirtualTable({}, kRooms, false);
    InsertInts(rooms, {101});
    manager.CloseTableManager(rooms);
    // The precondition of the test: the table must still be open with no use left. Were it closed,
    // the open below would be an ordinary first open and the case would not arise.
    ASSERT_TRUE(rooms.Opened());

    std::unique_ptr<TTestDatabaseSession> otherSession = f.NewSession();
    otherSession->Settings.SetBufferedFileIO(true);
    TCVNDatabaseContainer& otherDatabase = otherSession->AddDatabase(u"Hotel", u"Hotel");
    TCVNLocalDatabaseManager other(otherDatabase, owned, *otherSession, true);
    other.Open(ltShared);
    TCVNDatabaseTableManager& otherRooms = other.OpenVirtualTable({}, kRooms, false);
    TCVNBaseTable& otherTable = otherRooms.Table();
    TCVNLockManager& locks = other.LockManager();
    // The transaction lock is taken before the write lock and released after it. Both assertions
    // stand before the thread is started: returning from the test with a thread not yet joined
    // would terminate the process.
    ASSERT_TRUE(locks.LockObject(otherTable, ltTransaction, 0));
    ASSERT_TRUE(locks.LockObject(otherTable, ltWrite, 0));
    std::atomic<bool> released{false};
    std::thread writer([&] {
      std::this_thread::sleep_for(std::chrono::milliseconds(100));
      // The flag is set before the locks are released. Set afterwards, the waiting open could
      // return between the unlock and the assignment, and the check in the main thread would fail
      // although the open had waited.
      released = true;
      locks.UnlockObject(otherTable, ltWrite);
      locks.UnlockObject(otherTable, ltTransaction);
    });
    TCVNDatabaseTableManager& again = manager.OpenVirtualTable({}, kRooms, false);
    // An open that did not wait for the write lock would come back during the writer's 100
    // millisecond pause and find the flag still false.
    EXPECT_TRUE(released);
    writer.join();
    EXPECT_EQ(&again, &rooms);
    EXPECT_EQ(again.RowCount(), 1);
    manager.CloseTableManager(again);
    other.CloseTableManager(otherRooms);
    other.Close(false);
    manager.Close(false);
  }
  owned.Reset();
}

TEST(LocalDatabaseManager, KeptOpenTablesStayOpenAndLockedUntilTheDatabaseCloses) {
  TDatabaseFixture f;
  f.Session->KeepOpen = true;
  auto manager = f.Session->Manager(*f.Database);
  manager->Open(ltShared);
  CreateTable(*manager, kRooms, {{u"Number", CVN_TYPE_INTEGER}});
  TCVNDatabaseTableManager& rooms = manager->OpenVirtualTable({}, kRooms, false);
  manager->CloseTableManager(rooms);
  EXPECT_TRUE(rooms.Opened());
  // No use is left, yet the table is open and keeps its shared lock. Other sessions therefore
  // cannot have it exclusively until this session lets go of it.
  EXPECT_EQ(rooms.UseCount(), 0);
  EXPECT_TRUE(rooms.ObjectLocked(ltShared));
  // Reopened exclusively by its own session: the kept shared lock gives way.
  TCVNDatabaseTableManager& again = manager->OpenVirtualTable({}, kRooms, true);
  EXPECT_EQ(&again, &rooms);
  EXPECT_TRUE(rooms.ObjectLocked(ltExclusive));
  EXPECT_FALSE(rooms.ObjectLocked(ltShared));
  manager->CloseTableManager(again);
  // KeepOpen does not hold on to a table that was opened exclusively: its last close really closes
  // it. The reference itself stays usable, because closing a table does not destroy its table
  // manager.
  EXPECT_FALSE(rooms.Opened());
  manager->Close(false);
}

// The temporary-table files of the fixture's engine folder.
std::vector<std::string> TemporaryFiles(const TDatabaseFixture& f) {
  std::vector<std::string> names;
  // The order of the entries is unspecified, so callers test each name by itself or only whether
  // there are any. A missing folder would make the iterator throw; the fixture has created it.
  for (const auto& entry : fs::directory_iterator(f.Root.NativePath("tmp")))
    names.push_back(entry.path().filename().string());
  return names;
}

TEST(LocalDatabaseManager, TemporaryTablesLiveInThePrivateFolderAndGoAtClose) {
  TDatabaseFixture f;
  auto manager = f.Session->Manager(*f.Database);
  manager->Open(ltShared);
  std::unique_ptr<TCVNBaseTable> made = manager->BeginCreateTemporaryTable(u"Guests", true);
  // Taken while the pointer is still held here. Moving the unique_ptr hands over ownership but
  // leaves the table object in its place, so this reference stays good after the table has been
  // stored.
  TCVNBaseTable& guests = *made;
  AddColumns(guests, {{u"Guest", CVN_TYPE_INTEGER}});
  manager->EndCreateTemporaryTable(std::move(made));
  EXPECT_TRUE(guests.TemporaryForSession());
  EXPECT_EQ(guests.Name(), u"Guests");
  EXPECT_NE(guests.InternalName(), guests.Name());
  // The files are there at once, named by the internal name, outside the database.
  const std::vector<std::string> files = TemporaryFiles(f);
  ASSERT_FALSE(files.empty());
  // A backward search that starts at position 0 can match only at the very beginning, so a result
  // of 0 means the file name starts with the internal name. The assertion before the loop keeps an
  // empty list from passing unnoticed.
  for (const std::string& name : files)
    EXPECT_EQ(name.rfind(Utf16ToUtf8(guests.InternalName()), 0), 0u) << name;
  EXPECT_FALSE(fs::exists(f.HotelFile("Guests.CVNTbl")));

  // Found by name like a table, filled and read.
  TCVNDatabaseTableManager& table = manager->OpenVirtualTable({}, u"Guests", false);
  InsertInts(table, {7});
  InsertInts(table, {8});
  EXPECT_EQ(ReadInts(table, 1), (std::vector<int32_t>{7, 8}));
  manager->CloseTableManager(table);
  EXPECT_NE(manager->GetTraceData().find(u"Table: Guests"), std::u16string::npos);

  // Internal tables of the result store take a free name of their own.
  TCVNBaseTable& result = static_cast<TCVNResultTableStore&>(*manager).BeginCreateTemporaryTable();
  // Its columns all come from the caller (a query's result shape brings "__RowID").
  AddColumns(result, {{u"__RowID", CVN_TYPE_INTEGER}, {u"Total", CVN_TYPE_INTEGER}});
  // The cast selects the result store's functions, which take no table: the manager keeps the
  // table being made and hands out only a reference, unlike the named temporary tables above,
  // whose unique_ptr the caller holds until the end call.
  static_cast<TCVNResultTableStore&>(*manager).EndCreateTemporaryTable();
  EXPECT_EQ(result.Name(), u"Result1");
  EXPECT_TRUE(result.Temporary());
  // The free name is taken when the table is stored: a cancelled one takes none.
  static_cast<TCVNResultTableStore&>(*manager).BeginCreateTemporaryTable();
  static_cast<TCVNResultTableStore&>(*manager).CancelCreateTemporaryTable();
  TCVNBaseTable& second = static_cast<TCVNResultTableStore&>(*manager).BeginCreateTemporaryTable();
  AddColumns(second, {{u"__RowID", CVN_TYPE_INTEGER}});
  static_cast<TCVNResultTableStore&>(*manager).EndCreateTemporaryTable();
  EXPECT_EQ(second.Name(), u"Result2");

  auto& lists = dynamic_cast<TCVNSchemaCollections&>(*manager->Catalog().DefaultSchema());
  // The three are Guests, Result1 and Result2; the cancelled table left no entry. The list is read
  // again after the close, which must empty it and remove the files as well.
  EXPECT_EQ(lists.TemporaryTables().Count(), 3);
  manager->Close(false);
  EXPECT_EQ(lists.TemporaryTables().Count(), 0);
  EXPECT_TRUE(TemporaryFiles(f).empty());
  // The catalog file never held them.
  TOtherSession other(f);
  other.Manager->Open(ltShared);
  EXPECT_EQ(Catch([&] { other.Manager->OpenVirtualTable({}, u"Guests", false); }).Code, 401);
}

TEST(LocalDatabaseManager, TemporaryTablesOfTwoSessionsDoNotMeet) {
  TDatabaseFixture f;
  auto manager = f.Session->Manager(*f.Database);
  manager->Open(ltShared);
  TOtherSession other(f);
  other.Manager->Open(ltShared);
  for (TCVNLocalDatabaseManager* database : {manager.get(), other.Manager.get()}) {
    std::unique_ptr<TCVNBaseTable> made = database->BeginCreateTemporaryTable(u"Guests", true);
    AddColumns(*made, {{u"Guest", CVN_TYPE_INTEGER}});
    database->EndCreateTemporaryTable(std::move(made));
  }
  TCVNDatabaseTableManager& mine = manager->OpenVirtualTable({}, u"Guests", false);
  TCVNDatabaseTableManager& theirs = other.Manager->OpenVirtualTable({}, u"Guests", false);
  // Both sessions work on the same temporary folder and use the same table name. As the files are
  // named by the internal name, equal internal names would make the two tables share files.
  EXPECT_NE(mine.TableInternalName(), theirs.TableInternalName());
  InsertInts(mine, {1});
  EXPECT_TRUE(ReadInts(theirs, 1).empty());
  manager->CloseTableManager(mine);
  other.Manager->CloseTableManager(theirs);
}

TEST(LocalDatabaseManager, NotYetBuiltOperationsRaiseEngineErrors) {
  TDatabaseFixture f;
  auto manager = f.Session->Manager(*f.Database);
  manager->Open(ltShared);
  EXPECT_EQ(Catch([&] { manager->Commit(false, false); }).Code, 404);
  EXPECT_EQ(Catch([&] { manager->OpenRoutine({}, u"Missing"); }).Code, 401);
  // An operation that ends in an error must not leave the catalog marked as being updated.
  EXPECT_FALSE(manager->CatalogManager().Updating());
}

// A database manager whose rollback and temporary views are recorded.
class TSeamedManager : public TCVNLocalDatabaseManager {
 public:
  using TCVNLocalDatabaseManager::TCVNLocalDatabaseManager;
  int32_t Rollbacks = 0;
  bool FailViews = false;
  // Takes the place of the real rollback and does not call it, so no stored rows are touched. It
  // still has to end the container's transaction, because the test checks that none is active
  // after the close.
  void Rollback() override {
    ++Rollbacks;
    Database().EndTransaction();
  }

 protected:
  // Called while the database closes. Throwing here makes one step in the middle of the close
  // fail; the error template used is the one that arrives as code 600 in the test below.
  void DropAllTemporaryViews() override {
    if (FailViews) throw ECVNException(TCVNErrorTemplate::FileManager, {u"views"});
  }
};

TEST(LocalDatabaseManager, ClosingTheLastUseRollsBackAnOpenTransaction) {
  TDatabaseFixture f;
  // Built directly, since the session's Manager function returns the plain class, whose rollback
  // could not be counted.
  TSeamedManager manager(*f.Database, f.Session->Files, *f.Session, true);
  manager.Open(ltShared);
  manager.Open(ltShared);
  f.Database->StartTransaction();
  manager.Close(false);
  // The first close only lowers the count from 2 to 1, so the transaction goes on. The rollback
  // belongs to the close that ends the last use.
  EXPECT_EQ(manager.Rollbacks, 0);
  manager.Close(false);
  EXPECT_EQ(manager.Rollbacks, 1);
  EXPECT_FALSE(manager.InTransaction());
}

TEST(LocalDatabaseManager, AFailingCloseStepStillClosesTheFiles) {
  TDatabaseFixture f;
  TSeamedManager manager(*f.Database, f.Session->Files, *f.Session, true);
  manager.Open(ltShared);
  std::unique_ptr<TCVNBaseTable> made = manager.BeginCreateTemporaryTable(u"Guests", true);
  AddColumns(*made, {{u"Guest", CVN_TYPE_INTEGER}});
  manager.EndCreateTemporaryTable(std::move(made));
  manager.FailViews = true;
  // The caller gets the error, but the rest of the close must have run all the same: the temporary
  // files are gone and the catalog and lock manager are closed. A lock left behind would refuse
  // the exclusive open at the end.
  EXPECT_EQ(Catch([&] { manager.Close(false); }).Code, 600);
  EXPECT_FALSE(manager.Opened());
  EXPECT_FALSE(manager.CatalogManager().Opened());
  EXPECT_FALSE(manager.LockManager().Opened());
  EXPECT_TRUE(TemporaryFiles(f).empty());
  ASSERT_FALSE(f.Session->Errors.empty());
  EXPECT_EQ(f.Session->Errors.back().FunctionCode, fcCloseDatabase);
  // Another session can have the database exclusively now.
  TOtherSession other(f);
  other.Manager->Open(ltExclusive);
  EXPECT_TRUE(other.Manager->Opened());
}

// 8 threads, each with a session and database manager of its own, insert
// into one shared table and into a table of their own.
TEST(LocalDatabaseManagerThreads, ConcurrentInsertsLoseAndRepeatNoRow) {
  constexpr int32_t kThreads = 8;
  constexpr int32_t kRows = 40;
  TDatabaseFixture f;
  {
    // The tables are created and the database is closed before any thread starts, so the threads
    // only open what is already there. Each table has Value as its key, so a value inserted twice
    // would be refused.
    auto manager = f.Session->Manager(*f.Database);
    manager->Open(ltShared);
    CreateTable(*manager, u"Shared", {{u"Value", CVN_TYPE_INTEGER}}, u"Value");
    for (int32_t t = 0; t < kThreads; ++t)
      CreateTable(*manager, u"Own" + IntToStr16(t), {{u"Value", CVN_TYPE_INTEGER}}, u"Value");
    manager->Close(false);
  }
  // Sized before the threads start and never resized: each thread writes only to its own element,
  // so no lock is needed, and the results are read after all threads have been joined.
  std::vector<std::string> failures(kThreads);
  std::vector<std::thread> threads;
  for (int32_t t = 0; t < kThreads; ++t) {
    threads.emplace_back([&f, &failures, t] {
      // An exception that leaves a thread's function terminates the process. The text is therefore
      // kept and compared with the empty string in the main thread.
      try {
        TOtherSession session(f);
        session.Manager->Open(ltShared);
        TCVNDatabaseTableManager& shared = session.Manager->OpenVirtualTable({}, u"Shared", false);
        TCVNDatabaseTableManager& own = session.Manager->OpenVirtualTable({}, u"Own" + IntToStr16(t), false);
        for (int32_t i = 0; i < kRows; ++i) {
          // Gives each thread a range of its own: thread 3 inserts 3000 to 3039. The ranges cannot
          // meet as long as kRows stays at or below 1000.
          InsertInts(shared, {t * 1000 + i});
          InsertInts(own, {i});
        }
        session.Manager->CloseTableManager(own);
        session.Manager->CloseTableManager(shared);
        session.Manager->Close(false);
      } catch (const ECVNException& error) {
        failures[static_cast<size_t>(t)] = Utf16ToUtf8(error.ErrorMsg());
      } catch (const std::exception& error) {
        failures[static_cast<size_t>(t)] = error.what();
      }
    });
  }
  for (std::thread& thread : threads) thread.join();
  for (const std::string& failure : failures) EXPECT_EQ(failure, "");

  TOtherSession reader(f);
  reader.Manager->Open(ltShared);
  TCVNDatabaseTableManager& shared = reader.Manager->OpenVirtualTable({}, u"Shared", false);
  const std::vector<int32_t> values = ReadInts(shared, 1);
  // 8 threads with 40 rows each make 320. The count is needed beside the comparison of sets below,
  // because a set would swallow a row that was returned twice.
  EXPECT_EQ(values.size(), static_cast<size_t>(kThreads * kRows));
  std::set<int32_t> expected;
  for (int32_t t = 0; t < kThreads; ++t)
    for (int32_t i = 0; i < kRows; ++i) expected.insert(t * 1000 + i);
  EXPECT_EQ(std::set<int32_t>(values.begin(), values.end()), expected);
  for (int32_t t = 0; t < kThreads; ++t) {
    TCVNDatabaseTableManager& own = reader.Manager->OpenVirtualTable({}, u"Own" + IntToStr16(t), false);
    EXPECT_EQ(ReadInts(own, 1).size(), static_cast<size_t>(kRows)) << t;
    reader.Manager->CloseTableManager(own);
  }
  reader.Manager->CloseTableManager(shared);
}

}  // namespace
}  // namespace cvn::test

namespace cvn::test {
namespace {

// A cursor's change of a row is made and reported as made, whether or not
// the cursor locked the row first, also when another session changed the
// row since the cursor read it (change detection off: the change is
// taken); the row is given back afterwards. A change without an edit lock
// locks the row for itself: there is no edit lock to give back after it.
TEST(LocalDatabaseManager, ACursorUpdateOfARowAnotherSessionChangedSucceeds) {
  TDatabaseFixture f;
  auto manager = f.Session->Manager(*f.Database);
  manager->Open(ltShared);
  CreateTable(*manager, kRooms, {{u"Number", CVN_TYPE_INTEGER}, {u"Beds", CVN_TYPE_INTEGER}}, u"Number");
  TCVNDatabaseTableManager& rooms = manager->OpenVirtualTable({}, kRooms, false);
  InsertInts(rooms, {101, 2});
  TOtherSession other(f);
  other.Manager->Open(ltShared);
  TCVNDatabaseTableManager& otherRooms = other.Manager->OpenVirtualTable({}, kRooms, false);
  // Holds the value last written to column 2, whichever session wrote it. The four rounds end at
  // 3, 4, 6 and 8: in the last two the other session first writes 5 and 7, and the cursor then
  // writes one more.
  int32_t beds = 2;
  for (const bool changedElsewhere : {false, true}) {
    for (const bool locked : {false, true}) {
      SCOPED_TRACE(testing::Message() << "changed elsewhere " << changedElsewhere << ", locked " << locked);
      TCVNCursor* cursor = manager->OpenTable({}, kRooms, false, false);
      std::unique_ptr<TCVNCursorRow> row = cursor->CreateRow(true);
      cursor->First();
      cursor->GetCurrentRow(*row, false);
      if (changedElsewhere) {
        // The other session reads the row into a buffer of its own and writes it back after the
        // cursor has read it, so the values the cursor holds are out of date by then.
        auto changed = NewRow(otherRooms);
        ASSERT_TRUE(otherRooms.ReadRowByNumber(1, *changed));
        SetInt(*changed, 2, ++beds);
        int32_t counter = 0;
        otherRooms.UpdateRow(*changed, 1, 0, counter);
      }
      // The lock is asked for only after the other session's update, which would otherwise meet a
      // row that is already locked.
      if (locked) cursor->GetCurrentRow(*row, true);
      row->Values().Value(2).SetAsInteger(++beds);
      const TCaught caught = Catch([&] { EXPECT_TRUE(cursor->Update(*row)); });
      EXPECT_EQ(caught.Code, 0) << caught.Message;
      EXPECT_EQ(ReadInts(rooms, 2), std::vector<int32_t>{beds});
      // The row is free again.
      TCVNBaseObject owner;
      // Locking from the other session, with an owner of its own, works only if the cursor's
      // session has let go of the row. It is unlocked at once so that the next round starts with a
      // free row.
      EXPECT_TRUE(otherRooms.LockRow(&owner, 1, false));
      EXPECT_TRUE(otherRooms.UnlockRow(1));
      manager->Cursors().RemoveObject(cursor, false);
      delete cursor;
    }
  }
  // A delete without an edit lock likewise.
  TCVNCursor* cursor = manager->OpenTable({}, kRooms, false, false);
  std::unique_ptr<TCVNCursorRow> row = cursor->CreateRow(true);
  cursor->First();
  cursor->GetCurrentRow(*row, false);
  const TCaught caught = Catch([&] { EXPECT_TRUE(cursor->Delete(*row)); });
  EXPECT_EQ(caught.Code, 0) << caught.Message;
  EXPECT_TRUE(ReadInts(rooms, 2).empty());
  manager->Cursors().RemoveObject(cursor, false);
  delete cursor;
  EXPECT_TRUE(f.Session->Errors.empty());
  other.Manager->CloseTableManager(otherRooms);
  manager->CloseTableManager(rooms);
}

TEST(LocalDatabaseManager, ForeignKeysReachTheOtherTablesManager) {
  TDatabaseFixture f;
  auto manager = f.Session->Manager(*f.Database);
  manager->Open(ltShared);
  TCVNBaseTable& rooms = CreateTable(*manager, kRooms, {{u"Number", CVN_TYPE_INTEGER}}, u"Number");
  TCVNBaseTable& bookings =
      CreateTable(*manager, u"Bookings", {{u"ID", CVN_TYPE_INTEGER}, {u"Room", CVN_TYPE_INTEGER}}, u"ID");
  AddForeignKey(*manager, bookings, u"Room", rooms, u"Number");

  TCVNDatabaseTableManager& booked = manager->OpenVirtualTable({}, u"Bookings", false);
  // The referenced table is open for the check and in use (shared lock), so
  // that nobody drops or alters it under the check.
  TCVNDatabaseTableManager* target = manager->FindTableManager(rooms);
  ASSERT_NE(target, nullptr);
  EXPECT_TRUE(target->Opened());
  EXPECT_EQ(target->UseCount(), 1);
  EXPECT_TRUE(target->ObjectLocked(ltShared));
  // Refused because no room 101 exists yet. The same two values are inserted again further down
  // and must be accepted then, so the refused attempt may not leave the ID 1 behind in the primary
  // key.
  const int32_t missingRoom = Catch([&] { InsertInts(booked, {1, 101}); }).Code;
  EXPECT_NE(missingRoom, 0);
  TCVNDatabaseTableManager& roomTable = manager->OpenVirtualTable({}, kRooms, false);
  // Opening the referenced table by name gives the very manager that the foreign key check uses. A
  // room inserted through it is therefore visible to the next check.
  EXPECT_EQ(&roomTable, target);
  InsertInts(roomTable, {101});
  InsertInts(booked, {1, 101});
  // A booked room cannot go: the key knows the foreign key that refers to it.
  auto row = NewRow(roomTable);
  ASSERT_TRUE(roomTable.ReadRowByNumber(1, *row));
  int32_t counter = 0;
  EXPECT_NE(Catch([&] { roomTable.DeleteRow(*row, 1, 0, counter); }).Code, 0);
  EXPECT_EQ(ReadInts(roomTable, 1), (std::vector<int32_t>{101}));
  manager->CloseTableManager(roomTable);
  manager->CloseTableManager(booked);
  // Rooms had two uses: one taken for the foreign key when Bookings was opened, and one from the
  // open by name. Closing Rooms leaves the first; closing Bookings gives that back too, and the
  // table closes.
  EXPECT_FALSE(target->Opened());
  manager->Close(false);
  EXPECT_EQ(manager->TableManagers().Count(), 0);
}

TEST(LocalDatabaseManager, AnOpenTableOutlivesAReloadOfTheCatalog) {
  TDatabaseFixture f;
  auto manager = f.Session->Manager(*f.Database);
  manager->Open(ltShared);
  CreateTable(*manager, kRooms, {{u"Number", CVN_TYPE_INTEGER}}, u"Number");
  TCVNDatabaseTableManager& rooms = manager->OpenVirtualTable({}, kRooms, false);
  InsertInts(rooms, {1});
  // Another session changes the catalog file; this one reloads it at its
  // next read and goes on with the table it has open.
  TOtherSession other(f);
  other.Manager->Open(ltShared);
  CreateTable(*other.Manager, u"Guests", {{u"ID", CVN_TYPE_INTEGER}});
  // Guests is not in the catalog that this session has loaded, so opening it forces the reload
  // while the reference to Rooms is still held. The inserts that follow use both tables side by
  // side.
  TCVNDatabaseTableManager& guests = manager->OpenVirtualTable({}, u"Guests", false);
  InsertInts(rooms, {2});
  InsertInts(guests, {5});
  EXPECT_EQ(ReadInts(rooms, 1), (std::vector<int32_t>{1, 2}));
  // The definition reached through the open table must still be valid after the catalog was loaded
  // again, not one that went away with the earlier catalog contents.
  EXPECT_EQ(rooms.Table().Name(), kRooms);
  manager->CloseTableManager(guests);
  manager->CloseTableManager(rooms);
}

TEST(LocalDatabaseManager, DatabaseInMemory) {
  TDatabaseFixture f;
  TCVNMemoryFileManager memory;
  memory.Initialize();
  f.Database->SetSessionIsolation(true);
  TCVNLocalDatabaseManager manager(*f.Database, memory, *f.Session, true);
  manager.Open(ltShared);
  // The catalog is new here too, but a database in memory is created without the two warnings that
  // one on disk logs. It also has no journal, and the last check shows that no database folder was
  // made on disk.
  EXPECT_TRUE(f.Session->Warnings.empty());
  EXPECT_EQ(manager.Journal(), nullptr);
  CreateTable(manager, kRooms, {{u"Number", CVN_TYPE_INTEGER}}, u"Number");
  TCVNDatabaseTableManager& rooms = manager.OpenVirtualTable({}, kRooms, false);
  InsertInts(rooms, {4});
  EXPECT_EQ(ReadInts(rooms, 1), (std::vector<int32_t>{4}));
  manager.CloseTableManager(rooms);
  manager.Close(false);
  EXPECT_FALSE(fs::exists(f.Root.NativePath("config/Hotel")));
}

}  // namespace
}  // namespace cvn::test

namespace cvn::test {
namespace {

TEST(LocalDatabaseManager, RowChangesAskTheSessionForRightsAndHonourAReadOnlyDatabase) {
  TDatabaseFixture f;
  auto manager = f.Session->Manager(*f.Database);
  manager->Open(ltShared);
  CreateTable(*manager, kRooms, {{u"Number", CVN_TYPE_INTEGER}}, u"Number");
  TCVNDatabaseTableManager& rooms = manager->OpenVirtualTable({}, kRooms, false);
  auto row = NewRow(rooms);
  SetInt(*row, 1, 1);
  int32_t number = 0;
  int32_t version = 0;
  int32_t counter = 0;
  // The session refuses the operation named here until the string is cleared. The same row is then
  // inserted without a change, which shows that the refusal came before anything was stored.
  f.Session->Refused = u"INSERT";
  EXPECT_EQ(Catch([&] { rooms.Insert(*row, number, version, counter); }).Code, 503);
  f.Session->Refused.clear();
  EXPECT_TRUE(rooms.Insert(*row, number, version, counter));
  manager->CloseTableManager(rooms);
  manager->Close(false);

  // A read-only database makes its tables read-only to this session only.
  f.Database->SetReadOnly(true);
  // The flag was set while the database was closed, so this open and the table and cursor opened
  // after it all work with the read-only container.
  manager->Open(ltShared);
  TCVNDatabaseTableManager& readOnly = manager->OpenVirtualTable({}, kRooms, false);
  auto other = NewRow(readOnly);
  SetInt(*other, 1, 2);
  const TCaught refused = Catch([&] { readOnly.Insert(*other, number, version, counter); });
  EXPECT_EQ(refused.Code, 403);
  EXPECT_NE(refused.Message.find("(INSERT)"), std::string::npos) << refused.Message;
  // The table's own flag stays false: the refusal comes from this session's container, not from
  // the shared table definition. The cursor, in contrast, does report itself as read-only.
  EXPECT_FALSE(readOnly.Table().ReadOnly());
  TCVNCursor* cursor = manager->OpenTable({}, kRooms, false, false);
  EXPECT_TRUE(cursor->ReadOnly());
  manager->CloseTableManager(readOnly);
}

}  // namespace
}  // namespace cvn::test
