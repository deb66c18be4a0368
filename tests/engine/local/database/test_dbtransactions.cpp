#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "engine/catalog/schemas/cvnschema.h"
#include "engine/catalog/tables/cvncolumn.h"
#include "engine/exec/context/cvnevaluatorcontext.h"
#include "engine/exec/context/cvnlocalevaluator.h"
#include "engine/foundation/base/cvnerror.h"
#include "engine/foundation/base/cvnerrorcodes.h"
#include "engine/foundation/base/cvnformat.h"
#include "engine/foundation/base/cvnfunctioncodes.h"
#include "engine/foundation/text/cvnstring.h"
#include "engine/sql/build/cvnbuilder.h"
#include "engine/sql/parse/cvnparseproc.h"
#include "engine/sql/validate/cvnvalidater.h"
#include "engine/storage/backends/cvnosfilemgr.h"
#include "engine/storage/cursors/cvncursorcolumns.h"
#include "engine/storage/cursors/cvncursorrow.h"
#include "engine/storage/cursors/cvnlocalcursor.h"
#include "tests/engine/local/database/support_database.h"
#include "tests/engine/local/support_local.h"

namespace cvn::test {
namespace {

namespace fs = std::filesystem;

// A configuration folder with one database "Hotel"; every session of the
// fixture shares the folder and the table files.
// Sessions have files of their own unless Files is set: then they share it,
// as the sessions of a server share the engine's file manager.
struct TDatabaseFixture {
  TTempFolder Root;
  TCVNFileManager* Files = nullptr;
  TDatabaseFixture() { fs::create_directories(Root.NativePath("tmp")); }
  std::unique_ptr<TTestDatabaseSession> NewSession() const {
    auto session = std::make_unique<TTestDatabaseSession>(Root.Path("config"), Root.Path("tmp"));
    session->DatabaseFiles = Files;
    return session;
  }
};

// A session with its own copy of "Hotel" and an open database manager.
struct TSessionOf {
  std::unique_ptr<TTestDatabaseSession> Session;
  TCVNDatabaseContainer* Database;
  std::unique_ptr<TCVNLocalDatabaseManager> Manager;
  explicit TSessionOf(const TDatabaseFixture& f)
      : Session(f.NewSession()), Database(&Session->AddDatabase(u"Hotel", u"Hotel")) {
    Manager = Session->Manager(*Database);
    Manager->Open(ltShared);
  }
  TCVNDatabaseTableManager& Table(std::u16string_view name) {
    return Manager->OpenVirtualTable({}, name, false);
  }
  TCVNBaseTable& Catalogued(std::u16string_view name) {
    auto& schema = dynamic_cast<TCVNSchema&>(*Manager->Catalog().DefaultSchema());
    return static_cast<TCVNBaseTable&>(*schema.Tables().FindByName(name, false));
  }
  bool Locked(std::u16string_view table) {
    return Catalogued(table).LockState().Contains(lsTransactionLocked);
  }
  bool DatabaseLocked() const { return Database->LockState().Contains(lsTransactionLocked); }
  int32_t ListedTables() const {
    return dynamic_cast<TCVNSchema&>(*Manager->Catalog().DefaultSchema()).TransactionTables().Count();
  }
};

// Rooms (a key of its own), Guests and Bills, made by the first session.
void CreateHotel(TSessionOf& s) {
  CreateTable(*s.Manager, u"Rooms", {{u"Number", CVN_TYPE_INTEGER}}, u"Number");
  CreateTable(*s.Manager, u"Guests", {{u"Guest", CVN_TYPE_INTEGER}}, u"Guest");
  CreateTable(*s.Manager, u"Bills", {{u"Bill", CVN_TYPE_INTEGER}});
}

using TInts = std::vector<int32_t>;

TEST(DatabaseTransactions, CommitAndRollbackOverTwoTables) {
  TDatabaseFixture f;
  TSessionOf mine(f);
  CreateHotel(mine);
  TSessionOf other(f);
  TCVNDatabaseTableManager& rooms = mine.Table(u"Rooms");

  mine.Manager->StartTransaction({}, -1);
  EXPECT_TRUE(mine.Manager->InTransaction());
  // No names: every base table, under the one lock of the database object.
  EXPECT_EQ(mine.ListedTables(), 3);
  EXPECT_TRUE(mine.DatabaseLocked());
  EXPECT_TRUE(mine.Catalogued(u"Guests").ObjectState().Contains(osInTransaction));
  // A table opened inside the transaction joins it.
  TCVNDatabaseTableManager& guests = mine.Table(u"Guests");
  EXPECT_TRUE(rooms.InTransaction());
  EXPECT_TRUE(guests.InTransaction());
  InsertInts(rooms, {101});
  InsertInts(guests, {7});
  // The session sees its own rows; another session reads the tables as they
  // were, and cannot start a transaction over them meanwhile.
  EXPECT_EQ(ReadInts(rooms, 1), TInts{101});
  TCVNDatabaseTableManager& otherRooms = other.Table(u"Rooms");
  TCVNDatabaseTableManager& otherGuests = other.Table(u"Guests");
  EXPECT_TRUE(ReadInts(otherRooms, 1).empty());
  EXPECT_TRUE(ReadInts(otherGuests, 1).empty());
  EXPECT_EQ(Catch([&] { other.Manager->StartTransaction({u"Rooms"}, 0); }).Code, 300);
  EXPECT_FALSE(other.Manager->InTransaction());
  EXPECT_EQ(other.ListedTables(), 0);

  mine.Manager->Rollback();
  EXPECT_FALSE(mine.Manager->InTransaction());
  EXPECT_FALSE(mine.DatabaseLocked());
  EXPECT_EQ(mine.ListedTables(), 0);
  EXPECT_TRUE(ReadInts(rooms, 1).empty());
  EXPECT_TRUE(ReadInts(guests, 1).empty());

  mine.Manager->StartTransaction({}, -1);
  InsertInts(rooms, {102});
  InsertInts(guests, {8});
  // Used no more, a table of the transaction stays open until it ends.
  mine.Manager->CloseTableManager(guests);
  EXPECT_TRUE(guests.Opened());
  mine.Manager->Commit(false, false);
  EXPECT_FALSE(guests.Opened());
  EXPECT_FALSE(mine.Manager->InTransaction());
  EXPECT_FALSE(rooms.InTransaction());
  EXPECT_EQ(ReadInts(otherRooms, 1), TInts{102});
  EXPECT_EQ(ReadInts(otherGuests, 1), TInts{8});
  // The other session can have its own transaction now.
  other.Manager->StartTransaction({u"Rooms"}, 0);
  other.Manager->Rollback();
  EXPECT_TRUE(mine.Session->Errors.empty());
  other.Manager->CloseTableManager(otherRooms);
  other.Manager->CloseTableManager(otherGuests);
  mine.Manager->CloseTableManager(rooms);
}

TEST(DatabaseTransactions, TransactionsDoNotNestAndCommitCanKeepTheLocks) {
  TDatabaseFixture f;
  TSessionOf mine(f);
  CreateHotel(mine);
  TSessionOf other(f);
  TCVNDatabaseTableManager& rooms = mine.Table(u"Rooms");
  EXPECT_EQ(Catch([&] { mine.Manager->Commit(false, false); }).Code, 404);
  EXPECT_EQ(mine.Session->Errors.back().FunctionCode, fcCommitTransaction);
  EXPECT_EQ(Catch([&] { mine.Manager->Rollback(); }).Code, 404);
  EXPECT_EQ(mine.Session->Errors.back().FunctionCode, fcRollbackTransaction);

  mine.Manager->StartTransaction({}, -1);
  InsertInts(rooms, {101});
  const TCaught nested = Catch([&] { mine.Manager->StartTransaction({u"Rooms"}, -1); });
  EXPECT_EQ(nested.Code, 404);
  EXPECT_EQ(nested.Message,
            "Transaction error: This operation cannot be performed while the database Hotel has an active "
            "transaction (START TRANSACTION ON Hotel)");
  EXPECT_EQ(mine.Session->Errors.back().FunctionCode, fcStartTransaction);
  // The first transaction is intact.
  EXPECT_TRUE(mine.DatabaseLocked());
  EXPECT_EQ(mine.ListedTables(), 3);
  EXPECT_TRUE(rooms.InTransaction());

  // Kept locks: the rows are written, the transaction goes on.
  mine.Manager->Commit(true, true);
  TCVNDatabaseTableManager& otherRooms = other.Table(u"Rooms");
  EXPECT_EQ(ReadInts(otherRooms, 1), TInts{101});
  EXPECT_TRUE(mine.Manager->InTransaction());
  EXPECT_TRUE(mine.DatabaseLocked());
  EXPECT_EQ(mine.ListedTables(), 3);
  EXPECT_TRUE(rooms.InTransaction());
  EXPECT_EQ(Catch([&] { mine.Manager->StartTransaction({}, -1); }).Code, 404);
  EXPECT_EQ(Catch([&] { other.Manager->StartTransaction({}, 0); }).Code, 300);
  InsertInts(rooms, {102});
  EXPECT_EQ(ReadInts(otherRooms, 1), TInts{101});
  mine.Manager->Rollback();
  EXPECT_EQ(ReadInts(rooms, 1), TInts{101});
  EXPECT_FALSE(mine.DatabaseLocked());
  other.Manager->CloseTableManager(otherRooms);
  mine.Manager->CloseTableManager(rooms);
}

TEST(DatabaseTransactions, ARestrictedTransactionLocksAndBuffersOnlyItsTables) {
  TDatabaseFixture f;
  TSessionOf mine(f);
  CreateHotel(mine);
  TSessionOf other(f);
  // The full list by name is all the tables: the database object is locked.
  mine.Manager->StartTransaction({u"Bills", u"Rooms", u"Guests", u"rooms"}, -1);
  EXPECT_EQ(mine.ListedTables(), 3);
  EXPECT_TRUE(mine.DatabaseLocked());
  mine.Manager->Rollback();

  // A name that matches no table: the catalog's error, no lock, no transaction.
  EXPECT_EQ(Catch([&] { mine.Manager->StartTransaction({u"Guests", u"Suites"}, -1); }).Code, 401);
  EXPECT_FALSE(mine.Manager->InTransaction());
  EXPECT_FALSE(mine.Locked(u"Guests"));
  EXPECT_EQ(mine.ListedTables(), 0);

  TCVNDatabaseTableManager& rooms = mine.Table(u"Rooms");
  TCVNDatabaseTableManager& guests = mine.Table(u"Guests");
  mine.Manager->StartTransaction({u"Guests"}, -1);
  EXPECT_FALSE(mine.DatabaseLocked());
  EXPECT_TRUE(mine.Locked(u"Guests"));
  EXPECT_FALSE(mine.Locked(u"Rooms"));
  EXPECT_TRUE(guests.InTransaction());
  EXPECT_FALSE(rooms.InTransaction());
  InsertInts(guests, {7});
  // A table outside the transaction is written at once and keeps its change.
  InsertInts(rooms, {101});
  TCVNDatabaseTableManager& otherRooms = other.Table(u"Rooms");
  TCVNDatabaseTableManager& otherGuests = other.Table(u"Guests");
  EXPECT_EQ(ReadInts(otherRooms, 1), TInts{101});
  EXPECT_TRUE(ReadInts(otherGuests, 1).empty());
  // Others may start transactions over the other tables only.
  EXPECT_EQ(Catch([&] { other.Manager->StartTransaction({u"Rooms", u"Guests"}, 0); }).Code, 300);
  EXPECT_FALSE(other.Locked(u"Rooms"));  // the lock taken first was given back
  other.Manager->StartTransaction({u"Rooms", u"Bills"}, 0);
  other.Manager->Commit(false, false);
  mine.Manager->Rollback();
  EXPECT_EQ(ReadInts(rooms, 1), TInts{101});
  EXPECT_TRUE(ReadInts(guests, 1).empty());
  EXPECT_FALSE(mine.Locked(u"Guests"));
  other.Manager->CloseTableManager(otherRooms);
  other.Manager->CloseTableManager(otherGuests);
  mine.Manager->CloseTableManager(rooms);
  mine.Manager->CloseTableManager(guests);
}

TEST(DatabaseTransactions, ARestrictedTransactionKeepsTheReferencedParentRowLockedUntilItEnds) {
  TDatabaseFixture f;
  TSessionOf mine(f);
  CreateHotel(mine);
  CreateTable(*mine.Manager, u"Bookings", {{u"ID", CVN_TYPE_INTEGER}, {u"Room", CVN_TYPE_INTEGER}}, u"ID");
  AddForeignKey(*mine.Manager, mine.Catalogued(u"Bookings"), u"Room", mine.Catalogued(u"Rooms"), u"Number");
  TCVNDatabaseTableManager& rooms = mine.Table(u"Rooms");
  InsertInts(rooms, {101});
  InsertInts(rooms, {102});
  TSessionOf other(f);
  TCVNDatabaseTableManager& otherRooms = other.Table(u"Rooms");
  TCVNBaseObject owner;

  for (const bool commit : {false, true}) {
    SCOPED_TRACE(commit);
    TCVNDatabaseTableManager& bookings = mine.Table(u"Bookings");
    mine.Manager->StartTransaction({u"Bookings"}, -1);
    InsertInts(bookings, {commit ? 2 : 1, 101});
    EXPECT_EQ(bookings.HeldParentRowCount(), 1);
    // The booked room cannot be locked (so not deleted) by another session
    // before the booking is committed; the other room can.
    EXPECT_FALSE(otherRooms.LockRow(&owner, 1, false));
    EXPECT_TRUE(otherRooms.LockRow(&owner, 2, false));
    EXPECT_TRUE(otherRooms.UnlockRow(2));
    if (commit)
      mine.Manager->Commit(false, false);
    else
      mine.Manager->Rollback();
    EXPECT_EQ(bookings.HeldParentRowCount(), 0);
    EXPECT_TRUE(otherRooms.LockRow(&owner, 1, false));
    EXPECT_TRUE(otherRooms.UnlockRow(1));
    mine.Manager->CloseTableManager(bookings);
  }
  TCVNDatabaseTableManager& bookings = mine.Table(u"Bookings");
  EXPECT_EQ(ReadInts(bookings, 1), TInts{2});
  mine.Manager->CloseTableManager(bookings);
  mine.Manager->CloseTableManager(rooms);
  other.Manager->CloseTableManager(otherRooms);
}

// A batch update (an import's) holds its table's transaction lock from its
// start to its end, counted once however many rows go in: another session
// cannot start a transaction over the table meanwhile, and can once it ends.
TEST(DatabaseTransactions, ABatchUpdateKeepsOtherWritersOutUntilItEnds) {
  TDatabaseFixture f;
  TSessionOf mine(f);
  CreateHotel(mine);
  TSessionOf other(f);
  TCVNDatabaseTableManager& rooms = mine.Table(u"Rooms");
  TCVNDatabaseTableManager& otherRooms = other.Table(u"Rooms");
  rooms.BeginBatchUpdate();
  for (int32_t number = 101; number <= 103; ++number) {
    InsertInts(rooms, {number});
    EXPECT_TRUE(mine.Locked(u"Rooms"));
    EXPECT_EQ(mine.Catalogued(u"Rooms").TransactionLockCount(), 1);
    EXPECT_EQ(Catch([&] { other.Manager->StartTransaction({u"Rooms"}, 0); }).Code, 300);
    EXPECT_FALSE(other.Manager->InTransaction());
  }
  // A failed row leaves the lock as it was.
  EXPECT_NE(Catch([&] { InsertInts(rooms, {101}); }).Code, 0);
  EXPECT_EQ(mine.Catalogued(u"Rooms").TransactionLockCount(), 1);
  EXPECT_EQ(Catch([&] { other.Manager->StartTransaction({u"Rooms"}, 0); }).Code, 300);
  rooms.EndBatchUpdate();
  EXPECT_FALSE(mine.Locked(u"Rooms"));
  EXPECT_EQ(mine.Catalogued(u"Rooms").TransactionLockCount(), 0);

  other.Manager->StartTransaction({u"Rooms"}, 0);
  InsertInts(otherRooms, {104});
  other.Manager->Commit(false, false);
  EXPECT_EQ(ReadInts(rooms, 1), (TInts{101, 102, 103, 104}));
}

TEST(DatabaseTransactions, ClosingTheDatabaseRollsTheTransactionBack) {
  TDatabaseFixture f;
  {
    TSessionOf mine(f);
    CreateHotel(mine);
    TCVNDatabaseTableManager& rooms = mine.Table(u"Rooms");
    InsertInts(rooms, {101});
    mine.Manager->StartTransaction({u"Rooms"}, -1);
    InsertInts(rooms, {102});
    mine.Manager->CloseTableManager(rooms);
    mine.Manager->Close(false);
    EXPECT_FALSE(mine.Manager->InTransaction());
    EXPECT_FALSE(mine.Locked(u"Rooms"));
  }
  TSessionOf again(f);
  TCVNDatabaseTableManager& rooms = again.Table(u"Rooms");
  EXPECT_EQ(ReadInts(rooms, 1), TInts{101});
  // Nothing of the old session's locks is left.
  again.Manager->StartTransaction({}, 0);
  again.Manager->Commit(false, false);
  again.Manager->CloseTableManager(rooms);
}

// A table opened inside a transaction scans its rows with read-ahead past
// the end of its file on disk: the blocks there are the rows the
// transaction added, in the cache.
TEST(DatabaseTransactions, AScanInATransactionReadsAheadOverItsOwnNewRows) {
  TDatabaseFixture f;
  TSessionOf mine(f);
  CreateHotel(mine);
  TCVNDatabaseTableManager& rooms = mine.Table(u"Rooms");
  for (int32_t number = 101; number <= 104; ++number) InsertInts(rooms, {number});
  // Closed, the table keeps nothing cached.
  mine.Manager->CloseTableManager(rooms);
  ASSERT_FALSE(rooms.Opened());
  mine.Manager->StartTransaction({u"Rooms"}, -1);
  TCVNDatabaseTableManager& again = mine.Table(u"Rooms");
  InsertInts(again, {105});
  std::unique_ptr<TCVNLocalCursor> cursor = mine.Table(u"Rooms").CreateCursor(u"Rooms", true, false, false);
  std::unique_ptr<TCVNCursorRow> row = cursor->CreateRow(true);
  TInts numbers;
  for (cursor->First(); !cursor->IsEOF(); cursor->Next()) {
    cursor->GetCurrentRow(*row, false);
    numbers.push_back(row->Values().Value(1).AsInteger());
  }
  EXPECT_EQ(numbers, (TInts{101, 102, 103, 104, 105}));
  cursor.reset();
  mine.Manager->Rollback();
  mine.Manager->CloseTableManager(again);
}

// A session of its own over the fixture's "Hotel" whose evaluator runs SQL.
struct TSqlSession {
  TCVNRoutineParser Parser;
  TCVNSQLValidater Validater;
  TCVNSQLTextBuilder Builder;
  std::unique_ptr<TTestDatabaseSession> Session;
  TSqlServices Services;
  TCVNEvaluatorContext Context;
  std::unique_ptr<TCVNLocalExprEvaluator> Evaluator;
  std::unique_ptr<TCVNLocalDatabaseManager> Manager;
  std::string Message;

  explicit TSqlSession(const TDatabaseFixture& f) : Session(f.NewSession()) {
    Session->Config.SetParser(&Parser);
    Session->Config.SetValidater(&Validater);
    Session->Config.SetBuilder(&Builder);
    Manager = Session->Manager(Session->AddDatabase(u"Hotel", u"Hotel"));
    Manager->Open(ltShared);
    Services.Database = Manager.get();
    Context.SetDatabaseManagers(Manager.get());
    Evaluator = std::make_unique<TCVNLocalExprEvaluator>(csUnicode, Services, Context);
    Session->StatementEvaluator = Evaluator.get();
    Session->UseRealEvaluator = true;
  }
  ~TSqlSession() { Manager.reset(); }

  // Runs one statement: 0, or the engine error's code (its text in Message).
  int32_t Run(std::u16string_view sql) {
    Message.clear();
    TCVNStatementManager* statement = nullptr;
    try {
      statement = Manager->PrepareStatement(sql);
      TCVNCursor* cursor = statement->Execute();
      if (cursor != nullptr) {
        Manager->Cursors().RemoveObject(cursor, false);
        delete cursor;
      }
      Manager->FreeStatementManager(statement);
      return 0;
    } catch (const ECVNException& error) {
      Message = Utf16ToUtf8(error.ErrorMsg());
      if (statement != nullptr) Manager->FreeStatementManager(statement);
      return error.ErrorCode();
    }
  }
  // Calls a procedure without parameters: 0, or the engine error's code.
  int32_t Call(std::u16string_view procedure) {
    Message.clear();
    TCVNProcedureManager* call = nullptr;
    try {
      call = Manager->PrepareProcedure(procedure);
      call->Execute();
      Manager->FreeProcedureManager(call);
      return 0;
    } catch (const ECVNException& error) {
      Message = Utf16ToUtf8(error.ErrorMsg());
      if (call != nullptr) Manager->FreeProcedureManager(call);
      return error.ErrorCode();
    }
  }
  // The rows of a query, their visible columns joined by "|".
  std::vector<std::u16string> Rows(std::u16string_view sql) {
    TCVNStatementManager* statement = Manager->PrepareStatement(sql);
    auto& cursor = dynamic_cast<TCVNLocalCursor&>(*statement->Execute());
    std::vector<int32_t> visible;
    for (int32_t i = 0; i < cursor.CursorColumns().Count(); ++i) {
      const TCVNColumn* source = cursor.CursorColumns().GetCursorColumn(i).SourceColumn();
      if (!source->Hidden()) visible.push_back(source->Position());
    }
    std::vector<std::u16string> rows;
    std::unique_ptr<TCVNCursorRow> row = cursor.CreateRow(true);
    for (cursor.First(); !cursor.IsEOF(); cursor.Next()) {
      cursor.GetCurrentRow(*row, false);
      std::u16string text;
      for (size_t i = 0; i < visible.size(); ++i) {
        if (i > 0) text += u"|";
        text += row->Values().Value(visible[i]).AsString();
      }
      rows.push_back(std::move(text));
    }
    Manager->Cursors().RemoveObject(&cursor, false);
    delete &cursor;
    Manager->FreeStatementManager(statement);
    return rows;
  }
};

using TRows = std::vector<std::u16string>;

// The hotel of the SQL tests: rooms whose storey must be above 0 and of
// which the second may not go, the rooms added (a trigger's rows in a table
// of their own), and guests.
void CreateSqlHotel(TSqlSession& s) {
  for (std::u16string_view sql :
       {u"CREATE TABLE rooms (RoomNo VARCHAR(4) NOT NULL, Storey INTEGER, Beds INTEGER, CHECK (Storey > 0), "
        u"PRIMARY KEY (RoomNo))",
        u"CREATE TABLE added (RoomNo VARCHAR(4))",
        u"CREATE TABLE guests (GuestID INTEGER NOT NULL, Name VARCHAR(20), PRIMARY KEY (GuestID))",
        u"CREATE TRIGGER logged AFTER INSERT ON rooms BEGIN "
        u"EXECUTE IMMEDIATE 'INSERT INTO added (RoomNo) VALUES (''' + NewRow.RoomNo + ''')'; END",
        u"CREATE TRIGGER kept BEFORE DELETE ON rooms BEGIN IF OldRow.RoomNo = '0102' THEN "
        u"RAISE ERROR CODE 10001 MESSAGE 'The room is kept'; END IF; END",
        u"INSERT INTO rooms VALUES ('0101', 9, 2), ('0102', 5, 2)"})
    ASSERT_EQ(s.Run(sql), 0) << s.Message;
}

// A statement that fails part-way inside a transaction takes back its own
// changes, whatever it had changed before the failure (rows, index keys, a
// trigger's rows in another table), and nothing else: the transaction goes
// on with what came before, and its commit decides for that.
TEST(DatabaseTransactions, AFailedStatementTakesBackOnlyItsOwnChanges) {
  struct TCase {
    std::u16string_view Start;  // empty: no transaction
    std::u16string_view Failing;
    int32_t Code;
  };
  const std::u16string_view twoRooms = u"INSERT INTO rooms VALUES ('0302', 5, 3), ('0303', -5, 3)";
  const TCase cases[] = {
      {u"START TRANSACTION", twoRooms, CVN_ERROR_CONSTRAINT},
      {u"START TRANSACTION ON TABLES 'rooms'", twoRooms, CVN_ERROR_CONSTRAINT},
      {u"", twoRooms, CVN_ERROR_CONSTRAINT},
      // The first room moves down six storeys, the second cannot.
      {u"START TRANSACTION", u"UPDATE rooms SET Storey = Storey - 6, Beds = 1", CVN_ERROR_CONSTRAINT},
      // The first room goes, the second is kept by its trigger.
      {u"START TRANSACTION ON TABLES 'rooms'", u"DELETE FROM rooms WHERE RoomNo < '0300'", 10001},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(Utf16ToUtf8(std::u16string(c.Start) + u" / " + std::u16string(c.Failing)));
    TDatabaseFixture f;
    TSqlSession s(f);
    CreateSqlHotel(s);
    const bool inTransaction = !c.Start.empty();
    if (inTransaction) {
      ASSERT_EQ(s.Run(c.Start), 0) << s.Message;
    }
    ASSERT_EQ(s.Run(u"INSERT INTO rooms VALUES ('0301', 3, 1)"), 0) << s.Message;
    EXPECT_EQ(s.Run(c.Failing), c.Code) << s.Message;
    const TRows rooms{u"0101|9|2", u"0102|5|2", u"0301|3|1"};
    EXPECT_EQ(s.Rows(u"SELECT RoomNo, Storey, Beds FROM rooms ORDER BY RoomNo"), rooms);
    EXPECT_EQ(s.Rows(u"SELECT RoomNo FROM added ORDER BY RoomNo"), (TRows{u"0101", u"0102", u"0301"}));
    EXPECT_EQ(s.Manager->InTransaction(), inTransaction);
    if (inTransaction) {
      ASSERT_EQ(s.Run(u"COMMIT"), 0) << s.Message;
    }
    // The keys went with their rows: the rooms can be added again, and are
    // found by key.
    EXPECT_EQ(s.Run(u"INSERT INTO rooms VALUES ('0302', 4, 4), ('0303', 4, 4)"), 0) << s.Message;
    EXPECT_EQ(s.Rows(u"SELECT Beds FROM rooms WHERE RoomNo = '0303'"), TRows{u"4"});
    // What was committed is what another session reads.
    TSqlSession reader(f);
    EXPECT_EQ(reader.Rows(u"SELECT RoomNo, Storey, Beds FROM rooms WHERE RoomNo < '0302' ORDER BY RoomNo"),
              rooms);
  }
}

// Every statement of a transaction keeps copies of the index pages and row
// blocks it changes, taken back when it fails; the copies of one statement
// serve the next. A statement that fails after many earlier ones (their
// copies passed on), after touching pages split on the way, takes back
// exactly its own keys: the rows are found through both indexes as the
// statements before and after it left them.
TEST(DatabaseTransactions, AFailedStatementAfterManyOthersTakesBackItsIndexPagesExactly) {
  struct TCase {
    int32_t Before;  // single-row statements before the failing one
    std::u16string_view Failing;
  };
  const TCase cases[] = {
      // Rows whose last breaks the check, after pages of both indexes split
      // (a tree of three levels: upper pages change too).
      {3000, u"INSERT INTO stays SELECT StayID + 10000, 2990 - StayID, Note FROM stays"},
      {600, u"INSERT INTO stays SELECT StayID + 1000, 590 - StayID, Note FROM stays"},
      // The keys of the second index move until the row of arrival 1 (the
      // 500th) breaks the check.
      {600, u"UPDATE stays SET Arrival = Arrival - 1, Note = 'moved'"},
      // Rows leave both indexes until one is refused.
      {600, u"DELETE FROM stays WHERE StayID >= 300"},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(Utf16ToUtf8(std::u16string(c.Failing)) + " after " + std::to_string(c.Before));
    TDatabaseFixture f;
    TSqlSession s(f);
    for (std::u16string_view sql :
         {u"CREATE TABLE stays (StayID INTEGER NOT NULL, Arrival INTEGER, Note VARCHAR(40), CHECK (Arrival > "
          u"0), "
          u"PRIMARY KEY (StayID))",
          u"CREATE INDEX StaysByArrival ON stays (Arrival)",
          u"CREATE TRIGGER kept BEFORE DELETE ON stays BEGIN IF OldRow.StayID = 550 THEN "
          u"RAISE ERROR CODE 10001 MESSAGE 'The stay is kept'; END IF; END"})
      ASSERT_EQ(s.Run(sql), 0) << s.Message;
    ASSERT_EQ(s.Run(u"START TRANSACTION"), 0) << s.Message;
    TRows byKey, byArrival;
    auto insert = [&](int32_t id) {
      const int32_t arrival = id * 37 % 500 + 1;
      const std::u16string note = u"stay " + IntToStr16(id) + u" of a long enough note";
      ASSERT_EQ(s.Run(u"INSERT INTO stays VALUES (" + IntToStr16(id) + u", " + IntToStr16(arrival) + u", '" +
                      note + u"')"),
                0)
          << s.Message;
      byKey.push_back(IntToStr16(id) + u"|" + IntToStr16(arrival) + u"|" + note);
    };
    for (int32_t id = 1; id <= c.Before; ++id) insert(id);
    EXPECT_NE(s.Run(c.Failing), 0);
    for (int32_t id = c.Before + 1; id <= c.Before + 30; ++id) insert(id);
    ASSERT_EQ(s.Run(u"COMMIT"), 0) << s.Message;
    std::sort(byKey.begin(), byKey.end(), [](const std::u16string& a, const std::u16string& b) {
      return std::stoi(Utf16ToUtf8(a.substr(0, a.find(u'|')))) <
             std::stoi(Utf16ToUtf8(b.substr(0, b.find(u'|'))));
    });
    EXPECT_EQ(s.Rows(u"SELECT StayID, Arrival, Note FROM stays ORDER BY StayID"), byKey);
    // Through each index: every key there once, each with its row.
    const TRows keys = s.Rows(u"SELECT StayID FROM stays WHERE StayID BETWEEN 1 AND 100000");
    EXPECT_EQ(keys.size(), byKey.size());
    int64_t arrivals = 0;
    for (int32_t arrival = 1; arrival <= 500; arrival += 50) {
      const std::u16string range =
          u" WHERE Arrival BETWEEN " + IntToStr16(arrival) + u" AND " + IntToStr16(arrival + 49);
      const TRows found = s.Rows(u"SELECT COUNT(*) FROM stays" + range);
      ASSERT_EQ(found.size(), 1u);
      arrivals += std::stoi(Utf16ToUtf8(found[0]));
    }
    EXPECT_EQ(arrivals, static_cast<int64_t>(byKey.size()));
    EXPECT_TRUE(s.Rows(u"SELECT StayID FROM stays WHERE Arrival > 500 OR Note = 'moved'").empty());
  }
}

// Statements inside one transaction, each all or nothing: single-row UPDATEs
// by key that change the indexed column or only others (or set it to what
// it is), then a statement that changes rows one by one and fails at a row
// part-way (a check or a unique key), then more statements. The failed one
// leaves no change of its own and every earlier one stands; committed and
// read again after the database is reopened, the rows are found through
// each index as a model of the statements says.
TEST(DatabaseTransactions, AStatementFailingAtItsNthRowKeepsTheTransactionsEarlierChanges) {
  struct TCase {
    std::u16string_view Failing;
  };
  const TCase cases[] = {
      // Key and arrival keys move, until the row of 95 nights breaks the check.
      {u"UPDATE stays SET Nights = Nights + 10, Arrival = Arrival + 1000"},
      // No indexed column changes.
      {u"UPDATE stays SET Nights = Nights + 10, Note = 'failed'"},
      {u"INSERT INTO stays SELECT StayID + 1000, Arrival + 1, Nights + 10, Note FROM stays"},
      // Rows 1 to 9 go in; the key of row 10 (200) is taken.
      {u"INSERT INTO stays SELECT StayID + 190, Arrival, Nights, 'copy' FROM stays WHERE StayID < 20"},
  };
  struct TStay {
    int32_t Arrival;
    int32_t Nights;
    std::u16string Note;
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(Utf16ToUtf8(std::u16string(c.Failing)));
    TDatabaseFixture f;
    TSqlSession s(f);
    for (std::u16string_view sql :
         {u"CREATE TABLE stays (StayID INTEGER NOT NULL, Arrival INTEGER, Nights INTEGER, "
          u"Note VARCHAR(40), CHECK (Nights < 100), PRIMARY KEY (StayID))",
          u"CREATE INDEX StaysByArrival ON stays (Arrival)"})
      ASSERT_EQ(s.Run(sql), 0) << s.Message;
    std::map<int32_t, TStay> model;
    const auto run = [&](const std::u16string& sql) { ASSERT_EQ(s.Run(sql), 0) << s.Message; };
    const auto insert = [&](int32_t id) {
      const TStay stay{id * 37 % 50 + 1, id % 7, u"stay " + IntToStr16(id)};
      run(u"INSERT INTO stays VALUES (" + IntToStr16(id) + u", " + IntToStr16(stay.Arrival) + u", " +
          IntToStr16(stay.Nights) + u", '" + stay.Note + u"')");
      model[id] = stay;
    };
    // One row by key: arrival moved, or nights and note alone, or the
    // arrival set to itself.
    const auto update = [&](int32_t id, int32_t step) {
      TStay& stay = model.at(id);
      const std::u16string key = u" WHERE StayID = " + IntToStr16(id);
      switch (step % 3) {
        case 0:
          run(u"UPDATE stays SET Arrival = Arrival + 50" + key);
          stay.Arrival += 50;
          break;
        case 1:
          run(u"UPDATE stays SET Nights = Nights + 1, Note = 'changed'" + key);
          stay.Nights += 1;
          stay.Note = u"changed";
          break;
        default:
          run(u"UPDATE stays SET Arrival = Arrival, Nights = Nights + 2" + key);
          stay.Nights += 2;
          break;
      }
    };
    for (int32_t id = 1; id <= 100; ++id) insert(id);
    ASSERT_EQ(s.Run(u"START TRANSACTION"), 0) << s.Message;
    for (int32_t id = 101; id <= 200; ++id) insert(id);
    for (int32_t id = 3; id <= 200; id += 7) update(id, id);
    run(u"UPDATE stays SET Nights = 95 WHERE StayID = 120");
    model.at(120).Nights = 95;
    EXPECT_EQ(s.Run(c.Failing), CVN_ERROR_CONSTRAINT) << s.Message;
    for (int32_t id = 5; id <= 200; id += 11) update(id, id + 1);
    ASSERT_EQ(s.Run(u"COMMIT"), 0) << s.Message;

    const auto check = [&](int line) {
      SCOPED_TRACE(line);
      TRows all;
      for (const auto& [id, stay] : model)
        all.push_back(IntToStr16(id) + u"|" + IntToStr16(stay.Arrival) + u"|" + IntToStr16(stay.Nights) +
                      u"|" + stay.Note);
      EXPECT_EQ(s.Rows(u"SELECT StayID, Arrival, Nights, Note FROM stays ORDER BY StayID"), all);
      // Through the key: a range and single rows.
      EXPECT_EQ(s.Rows(u"SELECT StayID FROM stays WHERE StayID BETWEEN 1 AND 100000").size(), model.size());
      for (int32_t id = 1; id <= 200; id += 13) {
        const TStay& stay = model.at(id);
        EXPECT_EQ(s.Rows(u"SELECT Arrival, Nights FROM stays WHERE StayID = " + IntToStr16(id)),
                  TRows{IntToStr16(stay.Arrival) + u"|" + IntToStr16(stay.Nights)});
      }
      // Through the arrival index: each stretch of arrivals holds exactly
      // the model's rows.
      for (int32_t from = 1; from <= 200; from += 25) {
        std::set<std::u16string> expected;
        for (const auto& [id, stay] : model)
          if (stay.Arrival >= from && stay.Arrival < from + 25)
            expected.insert(IntToStr16(id) + u"|" + IntToStr16(stay.Arrival));
        const TRows found = s.Rows(u"SELECT StayID, Arrival FROM stays WHERE Arrival BETWEEN " +
                                   IntToStr16(from) + u" AND " + IntToStr16(from + 24));
        EXPECT_EQ(std::set<std::u16string>(found.begin(), found.end()), expected) << "from " << from;
        EXPECT_EQ(found.size(), expected.size()) << "from " << from;
      }
    };
    check(__LINE__);
    s.Manager->Close(false);
    s.Manager->Open(ltShared);
    check(__LINE__);
  }
}

// Rows appended at the right edge of two unique indexes (the key and an
// ascending code) and spread over a third, inside a transaction: a
// statement that fails at its Nth row after its appends (one row refused by
// its trigger after it went in, a few rows, many rows whose keys split
// pages, a code taken) leaves none of its own rows and every earlier one; more
// statements follow, and committed and read again after the database is
// reopened, the rows are found through each index as a model says.
TEST(DatabaseTransactions, AStatementFailingAfterAppendsAtTheRightEdgeTakesThemAllBack) {
  struct TCase {
    std::u16string Failing;
    int32_t Code;
  };
  const std::u16string columns = u"SELECT StayID + 5000, StayID * 10 + 50000, Arrival, ";
  const TCase cases[] = {
      {u"INSERT INTO stays VALUES (1101, 2202, 7, 1, 'refused')", 10002},
      // The stay of 95 nights (1090) is the tenth, then the 1090th row.
      {u"INSERT INTO stays " + columns + u"Nights + 10, Note FROM stays WHERE StayID > 1080",
       CVN_ERROR_CONSTRAINT},
      {u"INSERT INTO stays " + columns + u"Nights + 10, Note FROM stays", CVN_ERROR_CONSTRAINT},
      // The code of the tenth row is taken.
      {u"INSERT INTO stays SELECT StayID + 5000, CASE WHEN StayID = 1090 THEN 2 ELSE StayID * 10 + 50000 "
       u"END, "
       u"Arrival, Nights, Note FROM stays WHERE StayID > 1080",
       CVN_ERROR_CONSTRAINT},
  };
  struct TStay {
    int32_t Code;
    int32_t Arrival;
    int32_t Nights;
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(Utf16ToUtf8(c.Failing));
    TDatabaseFixture f;
    TSqlSession s(f);
    for (std::u16string_view sql :
         {u"CREATE TABLE stays (StayID INTEGER NOT NULL, Code INTEGER, Arrival INTEGER, Nights INTEGER, "
          u"Note VARCHAR(40), CHECK (Nights < 100), CONSTRAINT OneCode UNIQUE (Code), PRIMARY KEY (StayID))",
          u"CREATE INDEX StaysByArrival ON stays (Arrival)",
          u"CREATE TRIGGER refused AFTER INSERT ON stays BEGIN IF NewRow.Note = 'refused' THEN "
          u"RAISE ERROR CODE 10002 MESSAGE 'The stay is refused'; END IF; END"})
      ASSERT_EQ(s.Run(sql), 0) << s.Message;
    std::map<int32_t, TStay> model;
    const auto run = [&](const std::u16string& sql) { ASSERT_EQ(s.Run(sql), 0) << s.Message; };
    const auto insert = [&](int32_t id) {
      const TStay stay{id * 2, id * 37 % 50 + 1, id == 1090 ? 95 : id % 7};
      run(u"INSERT INTO stays VALUES (" + IntToStr16(id) + u", " + IntToStr16(stay.Code) + u", " +
          IntToStr16(stay.Arrival) + u", " + IntToStr16(stay.Nights) + u", 'stay " + IntToStr16(id) + u"')");
      model[id] = stay;
    };
    run(u"START TRANSACTION");
    for (int32_t id = 1; id <= 1000; ++id) insert(id);
    run(u"COMMIT");
    run(u"START TRANSACTION");
    for (int32_t id = 1001; id <= 1100; ++id) insert(id);
    EXPECT_EQ(s.Run(c.Failing), c.Code) << s.Message;
    EXPECT_TRUE(s.Rows(u"SELECT StayID FROM stays WHERE StayID > 1100").empty());
    for (int32_t id = 1101; id <= 1130; ++id) insert(id);
    run(u"UPDATE stays SET Nights = Nights + 1 WHERE StayID = 1105");
    model.at(1105).Nights += 1;
    ASSERT_EQ(s.Run(u"COMMIT"), 0) << s.Message;

    const auto check = [&](int line) {
      SCOPED_TRACE(line);
      TRows all, byCode;
      for (const auto& [id, stay] : model) {
        all.push_back(IntToStr16(id) + u"|" + IntToStr16(stay.Code) + u"|" + IntToStr16(stay.Arrival) + u"|" +
                      IntToStr16(stay.Nights));
        byCode.push_back(IntToStr16(stay.Code) + u"|" + IntToStr16(id));
      }
      EXPECT_EQ(s.Rows(u"SELECT StayID, Code, Arrival, Nights FROM stays ORDER BY StayID"), all);
      // Through each index: the key and the code as ranges and single rows,
      // the arrival as stretches.
      EXPECT_EQ(s.Rows(u"SELECT StayID FROM stays WHERE StayID BETWEEN 1 AND 100000").size(), model.size());
      EXPECT_EQ(s.Rows(u"SELECT Code, StayID FROM stays WHERE Code BETWEEN 1 AND 1000000 ORDER BY Code"),
                byCode);
      for (int32_t id = 1; id <= 1130; id += 37) {
        EXPECT_EQ(s.Rows(u"SELECT Nights FROM stays WHERE StayID = " + IntToStr16(id)),
                  TRows{IntToStr16(model.at(id).Nights)});
        EXPECT_EQ(s.Rows(u"SELECT StayID FROM stays WHERE Code = " + IntToStr16(model.at(id).Code)),
                  TRows{IntToStr16(id)});
      }
      for (int32_t from = 1; from <= 50; from += 10) {
        std::set<std::u16string> expected;
        for (const auto& [id, stay] : model)
          if (stay.Arrival >= from && stay.Arrival < from + 10)
            expected.insert(IntToStr16(id) + u"|" + IntToStr16(stay.Arrival));
        const TRows found = s.Rows(u"SELECT StayID, Arrival FROM stays WHERE Arrival BETWEEN " +
                                   IntToStr16(from) + u" AND " + IntToStr16(from + 9));
        EXPECT_EQ(std::set<std::u16string>(found.begin(), found.end()), expected) << "from " << from;
        EXPECT_EQ(found.size(), expected.size()) << "from " << from;
      }
    };
    check(__LINE__);
    s.Manager->Close(false);
    s.Manager->Open(ltShared);
    check(__LINE__);
  }
}

// A statement inside a routine is a statement: one that fails inside a
// procedure takes back its own rows only, and a handler that catches its
// error lets the procedure, and the transaction it runs in, go on.
TEST(DatabaseTransactions, AFailedStatementInsideAProcedureTakesBackOnlyItsOwnRows) {
  TDatabaseFixture f;
  TSqlSession s(f);
  CreateSqlHotel(s);
  ASSERT_EQ(s.Run(u"CREATE PROCEDURE AddRooms () BEGIN "
                  u"EXECUTE IMMEDIATE 'INSERT INTO rooms VALUES (''0304'', 4, 2)'; "
                  u"BEGIN EXECUTE IMMEDIATE 'INSERT INTO rooms VALUES (''0305'', 4, 2), (''0306'', -4, 2)'; "
                  u"EXCEPTION END; "
                  u"EXECUTE IMMEDIATE 'UPDATE rooms SET Beds = 3 WHERE RoomNo = ''0304'''; END"),
            0)
      << s.Message;
  for (std::u16string_view start : {u"START TRANSACTION", u"START TRANSACTION ON TABLES 'rooms'", u""}) {
    SCOPED_TRACE(Utf16ToUtf8(std::u16string(start)));
    if (!start.empty()) {
      ASSERT_EQ(s.Run(start), 0) << s.Message;
    }
    EXPECT_EQ(s.Call(u"AddRooms"), 0) << s.Message;
    EXPECT_EQ(s.Manager->InTransaction(), !start.empty());
    EXPECT_EQ(s.Rows(u"SELECT RoomNo, Beds FROM rooms WHERE RoomNo > '0300' ORDER BY RoomNo"),
              TRows{u"0304|3"});
    EXPECT_EQ(s.Rows(u"SELECT RoomNo FROM added WHERE RoomNo > '0300'"), TRows{u"0304"});
    if (!start.empty()) {
      ASSERT_EQ(s.Run(u"COMMIT"), 0) << s.Message;
    }
    ASSERT_EQ(s.Run(u"DELETE FROM rooms WHERE RoomNo > '0300'"), 0) << s.Message;
    ASSERT_EQ(s.Run(u"DELETE FROM added WHERE RoomNo > '0300'"), 0) << s.Message;
  }
}

// Every row of the SQL hotel's three tables, each prefixed with its table.
TRows HotelRows(TSqlSession& s) {
  TRows all;
  for (const auto& [table, sql] : {std::pair<std::u16string_view, std::u16string_view>{
                                       u"rooms ", u"SELECT RoomNo, Storey, Beds FROM rooms ORDER BY RoomNo"},
                                   {u"added ", u"SELECT RoomNo FROM added ORDER BY RoomNo"},
                                   {u"guests ", u"SELECT GuestID, Name FROM guests ORDER BY GuestID"}})
    for (const std::u16string& row : s.Rows(sql)) all.push_back(std::u16string(table) + row);
  return all;
}

// A CALL is one statement, and so is a query: a failure that leaves the
// routine (or a function the statement calls, or a trigger) takes back
// everything the statement changed in every table, and nothing before it.
// Outside a transaction nothing of it was ever written; inside one the
// transaction goes on with what came before, its own tables and the tables
// outside a restricted one alike. (A failure a handler inside the routine
// catches is the routine's to decide: see the test above.)
TEST(DatabaseTransactions, AFailedCallOrStatementTakesBackEverythingItChanged) {
  struct TCase {
    const char* Name;
    std::vector<std::u16string_view> Setup;
    std::u16string_view Failing;  // a statement, or a procedure to call
    bool Call;
    int32_t Code;
  };
  // Adds a room (which the trigger logs), renames the guests, then fails.
  const std::u16string_view addsAndFails =
      u"CREATE PROCEDURE AddsAndFails () BEGIN "
      u"EXECUTE IMMEDIATE 'INSERT INTO rooms VALUES (''0304'', 4, 2)'; "
      u"EXECUTE IMMEDIATE 'UPDATE guests SET Name = ''Moved'''; "
      u"EXECUTE IMMEDIATE 'INSERT INTO rooms VALUES (''0305'', -4, 2)'; END";
  // Logs its argument, then fails for 3.
  const std::u16string_view tally =
      u"CREATE FUNCTION Tally (IN n INTEGER) RETURNS INTEGER BEGIN "
      u"EXECUTE IMMEDIATE 'INSERT INTO added (RoomNo) VALUES (?)' USING 'T' + CAST(n AS VARCHAR(3)); "
      u"IF n = 3 THEN RAISE ERROR CODE 10004 MESSAGE 'Three is refused'; END IF; RETURN n; END";
  const TCase cases[] = {
      {"a call whose last statement fails", {addsAndFails}, u"AddsAndFails", true, CVN_ERROR_CONSTRAINT},
      {"a call that fails after a nested call",
       {u"CREATE PROCEDURE AddRoom () BEGIN EXECUTE IMMEDIATE 'INSERT INTO rooms VALUES (''0304'', 4, 2)'; "
        u"END",
        u"CREATE PROCEDURE AddsThenRaises () BEGIN CALL AddRoom(); "
        u"EXECUTE IMMEDIATE 'DELETE FROM guests WHERE GuestID = 1'; "
        u"RAISE ERROR CODE 10003 MESSAGE 'Refused'; END"},
       u"AddsThenRaises",
       true,
       10003},
      {"a call whose handler raises the error again",
       {u"CREATE PROCEDURE RaisesAgain () BEGIN "
        u"EXECUTE IMMEDIATE 'INSERT INTO guests VALUES (7, ''Gus'')'; "
        u"BEGIN EXECUTE IMMEDIATE 'INSERT INTO rooms VALUES (''0305'', -4, 2)'; EXCEPTION RAISE; END; END"},
       u"RaisesAgain",
       true,
       CVN_ERROR_CONSTRAINT},
      {"a query whose function fails at its third row",
       {tally},
       u"SELECT GuestID FROM guests WHERE Tally(GuestID) > 0",
       false,
       10004},
      {"an insert whose function fails",
       {tally},
       u"INSERT INTO rooms VALUES ('0307', Tally(3), 1)",
       false,
       10004},
      {"a trigger that fails after its own change",
       {u"CREATE TRIGGER capped AFTER INSERT ON rooms BEGIN "
        u"EXECUTE IMMEDIATE 'INSERT INTO guests VALUES (99, ''capped'')'; "
        u"IF NewRow.Beds > 5 THEN RAISE ERROR CODE 10005 MESSAGE 'Too many beds'; END IF; END"},
       u"INSERT INTO rooms VALUES ('0308', 2, 9)",
       false,
       10005},
      {"an insert of a query failing at its third row",
       {},
       u"INSERT INTO rooms SELECT CAST(GuestID + 400 AS VARCHAR(4)), 3 - GuestID, 1 FROM guests",
       false,
       CVN_ERROR_CONSTRAINT},
      {"an update failing at its last row",
       {u"INSERT INTO rooms SELECT CAST(GuestID + 1000 AS VARCHAR(4)), GuestID + 10, 1 FROM guests",
        u"INSERT INTO rooms SELECT CAST(GuestID + 2000 AS VARCHAR(4)), GuestID + 20, 1 FROM guests",
        u"INSERT INTO rooms VALUES ('9999', 2, 1)"},
       u"UPDATE rooms SET Storey = Storey - 4, Beds = Beds + 1",
       false,
       CVN_ERROR_CONSTRAINT},
  };
  for (const TCase& c : cases) {
    for (std::u16string_view start : {u"", u"START TRANSACTION", u"START TRANSACTION ON TABLES 'rooms'"}) {
      SCOPED_TRACE(std::string(c.Name) + " / " + Utf16ToUtf8(std::u16string(start)));
      TDatabaseFixture f;
      TSqlSession s(f);
      CreateSqlHotel(s);
      ASSERT_EQ(s.Run(u"INSERT INTO guests VALUES (1, 'Ada'), (2, 'Bob'), (3, 'Cy')"), 0) << s.Message;
      for (std::u16string_view sql : c.Setup) {
        ASSERT_EQ(s.Run(sql), 0) << s.Message;
      }
      const bool inTransaction = !start.empty();
      if (inTransaction) {
        ASSERT_EQ(s.Run(start), 0) << s.Message;
      }
      // A change of the transaction before the failure, in a table outside
      // the restricted one.
      ASSERT_EQ(s.Run(u"INSERT INTO guests VALUES (4, 'Dee')"), 0) << s.Message;
      const TRows before = HotelRows(s);
      EXPECT_EQ(c.Call ? s.Call(c.Failing) : s.Run(c.Failing), c.Code) << s.Message;
      EXPECT_EQ(HotelRows(s), before);
      EXPECT_EQ(s.Manager->InTransaction(), inTransaction);
      // The transaction goes on.
      EXPECT_EQ(s.Run(u"INSERT INTO guests VALUES (5, 'Eve')"), 0) << s.Message;
      if (inTransaction) {
        ASSERT_EQ(s.Run(u"COMMIT"), 0) << s.Message;
      }
      const TRows after = HotelRows(s);
      EXPECT_EQ(after.size(), before.size() + 1);
      TSqlSession reader(f);
      EXPECT_EQ(HotelRows(reader), after);
    }
  }
}

// A routine that starts, commits or rolls back a transaction, or defines an
// object, inside a call keeps what the call changed before: none of those
// can be taken back with the call. A failure after it takes back only what
// the call changed since.
TEST(DatabaseTransactions, ATransactionOrDefinitionInsideACallKeepsWhatTheCallChangedBefore) {
  const auto add = [](std::u16string_view room) {
    return u"EXECUTE IMMEDIATE 'INSERT INTO rooms VALUES (''" + std::u16string(room) + u"'', 4, 2)'; ";
  };
  struct TCase {
    const char* Name;
    std::u16string_view Start;  // the caller's transaction; empty: none
    std::u16string Body;
    int32_t Code;
    TRows Rooms;  // the rooms above 0300 afterwards
    bool InTransaction;
  };
  const std::u16string failing = u"EXECUTE IMMEDIATE 'INSERT INTO rooms VALUES (''0309'', -4, 2)'; ";
  const TCase cases[] = {
      {"started and committed, then a failure", u"",
       add(u"0304") + u"START TRANSACTION; " + add(u"0305") + u"COMMIT; " + add(u"0306") + failing,
       CVN_ERROR_CONSTRAINT, TRows{u"0304", u"0305"}, false},
      {"started and rolled back", u"",
       add(u"0304") + u"START TRANSACTION; " + add(u"0305") + u"ROLLBACK; " + add(u"0306"), 0,
       TRows{u"0304", u"0306"}, false},
      {"started, then a failure", u"", add(u"0304") + u"START TRANSACTION; " + add(u"0305") + failing,
       CVN_ERROR_CONSTRAINT, TRows{u"0304"}, true},
      {"the caller's committed, then a failure", u"START TRANSACTION ON TABLES 'rooms'",
       add(u"0304") + u"COMMIT; " + add(u"0305") + failing, CVN_ERROR_CONSTRAINT, TRows{u"0304"}, false},
      {"the caller's rolled back, then a failure", u"START TRANSACTION",
       add(u"0304") + u"ROLLBACK; " + add(u"0305") + failing, CVN_ERROR_CONSTRAINT, TRows{}, false},
      {"an index defined, then a failure", u"",
       add(u"0304") + u"EXECUTE IMMEDIATE 'CREATE INDEX RoomsByBeds ON rooms (Beds)'; " + add(u"0305") +
           failing,
       CVN_ERROR_CONSTRAINT, TRows{u"0304"}, false},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.Name);
    TDatabaseFixture f;
    TSqlSession s(f);
    CreateSqlHotel(s);
    ASSERT_EQ(s.Run(u"CREATE PROCEDURE Work () BEGIN " + c.Body + u"END"), 0) << s.Message;
    if (!c.Start.empty()) {
      ASSERT_EQ(s.Run(c.Start), 0) << s.Message;
    }
    EXPECT_EQ(s.Call(u"Work"), c.Code) << s.Message;
    EXPECT_EQ(s.Manager->InTransaction(), c.InTransaction);
    EXPECT_EQ(s.Rows(u"SELECT RoomNo FROM rooms WHERE RoomNo > '0300' ORDER BY RoomNo"), c.Rooms);
    EXPECT_EQ(s.Rows(u"SELECT RoomNo FROM added WHERE RoomNo > '0300' ORDER BY RoomNo"), c.Rooms);
    if (s.Manager->InTransaction()) {
      ASSERT_EQ(s.Run(u"COMMIT"), 0) << s.Message;
    }
    TSqlSession reader(f);
    EXPECT_EQ(reader.Rows(u"SELECT RoomNo FROM rooms WHERE RoomNo > '0300' ORDER BY RoomNo"), c.Rooms);
  }
}

// A cursor of one session reads a row, and its edit of the row is posted
// later under the optimistic protocol with row changes detected: the post
// is refused (1008) when a change of the row was committed meanwhile, also
// after a change of it was rolled back first, or after a statement that
// changed it failed; a change the cursor's own session made before the read
// and committed lets the edit in. The cursor's own session may have
// changed or added the row in a transaction it rolled back after the read:
// what was read then was never committed, and a change committed afterwards
// (or a row added in the same place) must not be taken for it. So a
// rollback moves the counters of the rows it took back on, past those the
// transaction gave out: a row whose change was rolled back counts as
// changed, also for a cursor that read it before that change.
TEST(DatabaseTransactions, AnOptimisticEditIsRefusedAfterAChangeOfItsRow) {
  struct TStep {
    char Who;  // 'o': the other session runs Sql; 's': the cursor's own session
               // does; 'r': the cursor reads the first row, 'l' the last one
    std::u16string_view Sql;
    int32_t Code;
  };
  struct TCase {
    const char* Name;
    std::vector<TStep> Steps;
    int32_t Code;
    std::u16string_view Beds;            // committed afterwards
    std::u16string_view Room = u"0101";  // the row read
  };
  const std::u16string_view seven = u"UPDATE rooms SET Beds = 7 WHERE RoomNo = '0101'";
  const std::u16string_view eight = u"UPDATE rooms SET Beds = 8 WHERE RoomNo = '0101'";
  const TStep read{'r', {}, 0};
  const TCase cases[] = {
      {"committed", {read, {'o', eight, 0}}, CVN_ERROR_ROW_MODIFIED, u"8"},
      {"rolled back, then committed",
       {read, {'o', u"START TRANSACTION", 0}, {'o', seven, 0}, {'o', u"ROLLBACK", 0}, {'o', eight, 0}},
       CVN_ERROR_ROW_MODIFIED,
       u"8"},
      {"a failed statement, then committed",
       {read,
        {'o', u"UPDATE rooms SET Beds = 7, Storey = Storey - 6", CVN_ERROR_CONSTRAINT},
        {'o', eight, 0}},
       CVN_ERROR_ROW_MODIFIED,
       u"8"},
      {"rolled back alone",
       {read, {'o', u"START TRANSACTION", 0}, {'o', seven, 0}, {'o', u"ROLLBACK", 0}},
       CVN_ERROR_ROW_MODIFIED,
       u"2"},
      {"its own change read, rolled back, then another's committed",
       {{'s', u"START TRANSACTION", 0}, {'s', seven, 0}, read, {'s', u"ROLLBACK", 0}, {'o', eight, 0}},
       CVN_ERROR_ROW_MODIFIED,
       u"8"},
      {"its own change read, rolled back, then its own committed",
       {{'s', u"START TRANSACTION", 0}, {'s', seven, 0}, read, {'s', u"ROLLBACK", 0}, {'s', eight, 0}},
       CVN_ERROR_ROW_MODIFIED,
       u"8"},
      {"its own change read and committed",
       {{'s', u"START TRANSACTION", 0}, {'s', seven, 0}, read, {'s', u"COMMIT", 0}},
       0,
       u"3"},
      {"its own row read, rolled back, then another's added",
       {{'s', u"START TRANSACTION", 0},
        {'s', u"INSERT INTO rooms VALUES ('0103', 4, 7)", 0},
        {'l', {}, 0},
        {'s', u"ROLLBACK", 0},
        {'o', u"INSERT INTO rooms VALUES ('0103', 6, 8)", 0}},
       CVN_ERROR_ROW_DELETED,
       u"8",
       u"0103"},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.Name);
    TDatabaseFixture f;
    TSqlSession s(f);
    CreateSqlHotel(s);
    s.Session->Detect = true;
    s.Session->Protocol = TCVNRowLockProtocol::Optimistic;
    TSqlSession other(f);
    TCVNDatabaseTableManager& rooms = s.Manager->OpenVirtualTable({}, u"rooms", false);
    {
      std::unique_ptr<TCVNLocalCursor> cursor = rooms.CreateCursor(u"rooms", false, true, false);
      std::unique_ptr<TCVNCursorRow> row = cursor->CreateRow(true);
      for (const TStep& step : c.Steps) {
        if (step.Who == 'r' || step.Who == 'l') {
          if (step.Who == 'r') {
            cursor->First();
          } else {
            cursor->Last();
          }
          cursor->GetCurrentRow(*row, false);
          ASSERT_EQ(row->Values().Value(1).AsString(), c.Room);
        } else {
          TSqlSession& runner = step.Who == 's' ? s : other;
          EXPECT_EQ(runner.Run(step.Sql), step.Code) << runner.Message;
        }
      }
      row->Values().Value(3).SetAsInteger(3);
      EXPECT_EQ(Catch([&] { cursor->Update(*row); }).Code, c.Code);
    }
    s.Manager->CloseTableManager(rooms);
    TSqlSession reader(f);
    EXPECT_EQ(reader.Rows(u"SELECT Beds FROM rooms WHERE RoomNo = '" + std::u16string(c.Room) + u"'"),
              TRows{std::u16string(c.Beds)});
  }
}

// A statement outside a transaction locks the tables it writes, when it
// writes them, and no others: a restricted transaction of one session leaves
// another session's writes to other tables alone, and a row that transaction
// holds refuses another session's change of it (1005), not the whole
// database.
TEST(DatabaseTransactions, AStatementWaitsOnlyForTheTablesAndRowsItWrites) {
  TDatabaseFixture f;
  TSqlSession mine(f);
  CreateSqlHotel(mine);
  TSqlSession other(f);
  ASSERT_EQ(mine.Run(u"START TRANSACTION ON TABLES 'rooms'"), 0) << mine.Message;
  ASSERT_EQ(mine.Run(u"UPDATE rooms SET Beds = 4 WHERE RoomNo = '0101'"), 0) << mine.Message;

  EXPECT_EQ(other.Run(u"INSERT INTO guests VALUES (1, 'Ada')"), 0) << other.Message;
  EXPECT_EQ(other.Run(u"UPDATE guests SET Name = 'Ada Byron' WHERE GuestID = 1"), 0) << other.Message;
  EXPECT_EQ(other.Run(u"UPDATE rooms SET Beds = 1 WHERE RoomNo = '0101'"), CVN_ERROR_LOCK_ROW)
      << other.Message;
  EXPECT_EQ(other.Run(u"DELETE FROM rooms WHERE RoomNo = '0101'"), CVN_ERROR_LOCK_ROW) << other.Message;
  // Reading goes on; the transaction's change is not seen before its commit.
  EXPECT_EQ(other.Rows(u"SELECT Beds FROM rooms WHERE RoomNo = '0101'"), TRows{u"2"});
  EXPECT_EQ(mine.Rows(u"SELECT Name FROM guests"), TRows{u"Ada Byron"});

  ASSERT_EQ(mine.Run(u"COMMIT"), 0) << mine.Message;
  EXPECT_EQ(other.Run(u"UPDATE rooms SET Beds = 1 WHERE RoomNo = '0101'"), 0) << other.Message;
  EXPECT_EQ(mine.Rows(u"SELECT Beds FROM rooms WHERE RoomNo = '0101'"), TRows{u"1"});
  // A statement holds nothing once it ended: a transaction over every
  // table starts at once.
  EXPECT_EQ(mine.Run(u"START TRANSACTION TIMEOUT 0"), 0) << mine.Message;
  EXPECT_EQ(mine.Run(u"ROLLBACK"), 0) << mine.Message;
}

// How the sessions of a test reach the database's files: each through files
// of its own (as sessions of separate processes do, meeting only in the
// file system's locks), or all through one file manager of the process,
// shared or owning its files (as a server's sessions do).
struct TFilesCase {
  const char* Name;
  std::unique_ptr<TCVNFileManager> (*Make)();
};
const TFilesCase kFilesCases[] = {
    {"files of each session", [] { return std::unique_ptr<TCVNFileManager>(); }},
    {"shared files of the process",
     [] { return std::unique_ptr<TCVNFileManager>(std::make_unique<TSharedFiles>()); }},
    {"files the process owns",
     [] { return std::unique_ptr<TCVNFileManager>(std::make_unique<TCVNOSFileManager>()); }},
};

void UseFiles(TDatabaseFixture& f, const TFilesCase& c, std::unique_ptr<TCVNFileManager>& files) {
  files = c.Make();
  if (files != nullptr) files->Initialize();
  f.Files = files.get();
}

// A session in a transaction on a table keeps another session's transaction
// on it out: the other's wait ends after its time-out in the lock error a
// single try gives, however the sessions reach the files.
TEST(DatabaseTransactions, AWaitForATableHeldByAnotherSessionEndsInItsLockError) {
  for (const TFilesCase& c : kFilesCases) {
    SCOPED_TRACE(c.Name);
    TDatabaseFixture f;
    std::unique_ptr<TCVNFileManager> files;  // goes before the folder
    UseFiles(f, c, files);
    TSessionOf holder(f);
    CreateHotel(holder);
    TSessionOf waiter(f);
    holder.Manager->StartTransaction({u"Rooms"}, -1);
    const TCaught once = Catch([&] { waiter.Manager->StartTransaction({u"Rooms"}, 0); });
    EXPECT_EQ(once.Code, CVN_ERROR_LOCK_OBJECT);
    const TCaught waited = Catch([&] { waiter.Manager->StartTransaction({u"Rooms"}, 40); });
    EXPECT_EQ(waited.Code, once.Code);
    EXPECT_EQ(waited.Message, once.Message);
    EXPECT_FALSE(waiter.Manager->InTransaction());
    EXPECT_FALSE(waiter.Locked(u"Rooms"));
    holder.Manager->Commit(false, false);
    waiter.Manager->StartTransaction({u"Rooms"}, 0);
    waiter.Manager->Rollback();
  }
}

// Sessions on threads of their own run a server client's one-row UPDATE
// again and again, each in a transaction on the one table: the transactions
// take turns, and every committed change is there (the counter row raised
// once by each commit, the row each commit added).
TEST(DatabaseTransactionsThreads, OneRowUpdatesOnOneTableKeepEveryCommit) {
  constexpr int32_t kThreads = 5;
  constexpr int32_t kTransactions = 12;
  for (const TFilesCase& c : kFilesCases) {
    SCOPED_TRACE(c.Name);
    TDatabaseFixture f;
    std::unique_ptr<TCVNFileManager> files;  // goes before the folder
    UseFiles(f, c, files);
    {
      TSqlSession maker(f);
      ASSERT_EQ(maker.Run(u"CREATE TABLE visits (Id INTEGER NOT NULL, Hits INTEGER, PRIMARY KEY (Id))"), 0)
          << maker.Message;
      ASSERT_EQ(maker.Run(u"INSERT INTO visits VALUES (0, 0)"), 0) << maker.Message;
    }
    std::vector<std::string> failures(kThreads);
    std::vector<std::thread> threads;
    for (int32_t t = 0; t < kThreads; ++t) {
      threads.emplace_back([&, t] {
        TSqlSession s(f);
        for (int32_t i = 0; i < kTransactions && failures[static_cast<size_t>(t)].empty(); ++i) {
          const std::u16string added = IntToStr16((t + 1) * 1000 + i);
          for (const std::u16string& sql :
               {std::u16string(u"START TRANSACTION ON TABLES 'visits'"),
                std::u16string(u"UPDATE visits SET Hits = Hits + 1 WHERE Id = 0"),
                u"INSERT INTO visits VALUES (" + added + u", " + IntToStr16(t) + u")",
                std::u16string(u"COMMIT")}) {
            if (s.Run(sql) != 0) {
              failures[static_cast<size_t>(t)] = Utf16ToUtf8(sql) + ": " + s.Message;
              break;
            }
          }
        }
      });
    }
    for (std::thread& thread : threads) thread.join();
    for (const std::string& failure : failures) EXPECT_EQ(failure, "");

    TSqlSession reader(f);
    EXPECT_EQ(reader.Rows(u"SELECT Hits FROM visits WHERE Id = 0"),
              TRows{IntToStr16(kThreads * kTransactions)});
    TRows expected;
    for (int32_t t = 0; t < kThreads; ++t)
      for (int32_t i = 0; i < kTransactions; ++i) expected.push_back(IntToStr16((t + 1) * 1000 + i));
    std::sort(expected.begin(), expected.end());
    TRows added = reader.Rows(u"SELECT Id FROM visits WHERE Id > 0");
    std::sort(added.begin(), added.end());
    EXPECT_EQ(added, expected);
  }
}

// Sessions on threads of their own run transactions over overlapping sets
// of tables, each naming its tables in another order: the locks are taken in
// lock-slot order, so none waits on another in a cycle, and every committed
// row is there once.
TEST(DatabaseTransactionsThreads, OverlappingTransactionsNeitherDeadlockNorLoseRows) {
  constexpr int32_t kThreads = 4;
  constexpr int32_t kTransactions = 12;
  const std::vector<std::vector<std::u16string>> lists = {
      {u"Rooms", u"Guests"}, {u"Guests", u"Bills", u"Rooms"}, {u"Bills", u"Rooms"}, {}};
  TDatabaseFixture f;
  {
    TSessionOf maker(f);
    CreateHotel(maker);
  }
  std::vector<std::string> failures(kThreads);
  std::vector<std::thread> threads;
  for (int32_t t = 0; t < kThreads; ++t) {
    threads.emplace_back([&, t] {
      try {
        TSessionOf session(f);
        const std::vector<std::u16string>& names = lists[static_cast<size_t>(t)];
        for (int32_t i = 0; i < kTransactions; ++i) {
          session.Manager->StartTransaction(names, -1);
          for (std::u16string_view name : {u"Rooms", u"Guests", u"Bills"}) {
            if (!names.empty() && std::find(names.begin(), names.end(), name) == names.end()) continue;
            TCVNDatabaseTableManager& table = session.Table(name);
            InsertInts(table, {t * 1000 + i});
            session.Manager->CloseTableManager(table);
          }
          session.Manager->Commit(false, false);
        }
      } catch (const ECVNException& error) {
        failures[static_cast<size_t>(t)] = Utf16ToUtf8(error.ErrorMsg());
      } catch (const std::exception& error) {
        failures[static_cast<size_t>(t)] = error.what();
      }
    });
  }
  for (std::thread& thread : threads) thread.join();
  for (const std::string& failure : failures) EXPECT_EQ(failure, "");

  TSessionOf reader(f);
  for (std::u16string_view name : {u"Rooms", u"Guests", u"Bills"}) {
    std::set<int32_t> expected;
    for (int32_t t = 0; t < kThreads; ++t) {
      const std::vector<std::u16string>& names = lists[static_cast<size_t>(t)];
      if (!names.empty() && std::find(names.begin(), names.end(), name) == names.end()) continue;
      for (int32_t i = 0; i < kTransactions; ++i) expected.insert(t * 1000 + i);
    }
    TCVNDatabaseTableManager& table = reader.Table(name);
    const TInts values = ReadInts(table, 1);
    EXPECT_EQ(values.size(), expected.size()) << Utf16ToUtf8(std::u16string(name));
    EXPECT_EQ(std::set<int32_t>(values.begin(), values.end()), expected);
    reader.Manager->CloseTableManager(table);
  }
}

// Two sessions update rows here and there, every other row each, rows of
// one session lying between those of the other in the same blocks of the
// file: a commit writes its rows with the bytes between them as the file
// holds them (the other session's committed rows), never as its own cache
// last saw them. Transactions take turns, one of them rolled back; a
// statement run alone between them changes rows of both. What a fresh
// session reads is the model's, however the sessions reach the files.
TEST(DatabaseTransactions, RowsOfTwoSessionsSharingBlocksKeepEachOthersCommits) {
  constexpr int32_t kRows = 400;
  for (const TFilesCase& c : kFilesCases) {
    SCOPED_TRACE(c.Name);
    TDatabaseFixture f;
    std::unique_ptr<TCVNFileManager> files;  // goes before the folder
    UseFiles(f, c, files);
    std::vector<int32_t> model(kRows + 1, 0);
    {
      TSqlSession maker(f);
      ASSERT_EQ(maker.Run(u"CREATE TABLE stays (Id INTEGER NOT NULL, Nights INTEGER, Notes VARCHAR(40), "
                          u"PRIMARY KEY (Id))"),
                0)
          << maker.Message;
      for (int32_t id = 1; id <= kRows; ++id)
        ASSERT_EQ(maker.Run(u"INSERT INTO stays VALUES (" + IntToStr16(id) + u", 0, 'stay " + IntToStr16(id) +
                            u" with a note of some length')"),
                  0)
            << maker.Message;
    }
    TSqlSession sessions[2] = {TSqlSession(f), TSqlSession(f)};
    // Both have every row in their caches.
    for (TSqlSession& s : sessions) EXPECT_EQ(s.Rows(u"SELECT Id FROM stays").size(), size_t{kRows});
    for (int32_t round = 1; round <= 6; ++round) {
      const int32_t side = round % 2;
      TSqlSession& s = sessions[side];
      const bool kept = round != 3;
      ASSERT_EQ(s.Run(u"START TRANSACTION"), 0) << s.Message;
      for (int32_t id = 1 + side; id <= kRows; id += 2) {
        // Not every row of the side: runs of rows and single rows.
        if (id % 7 == round % 7) continue;
        ASSERT_EQ(s.Run(u"UPDATE stays SET Nights = Nights + " + IntToStr16(round) + u" WHERE Id = " +
                        IntToStr16(id)),
                  0)
            << s.Message;
        if (kept) model[static_cast<size_t>(id)] += round;
      }
      ASSERT_EQ(s.Run(kept ? u"COMMIT" : u"ROLLBACK"), 0) << s.Message;
      // The other session alone, outside a transaction.
      TSqlSession& other = sessions[1 - side];
      ASSERT_EQ(other.Run(u"UPDATE stays SET Nights = Nights + 100 WHERE Id = " + IntToStr16(round * 11)), 0)
          << other.Message;
      model[static_cast<size_t>(round * 11)] += 100;
    }
    TSqlSession reader(f);
    TRows expected;
    for (int32_t id = 1; id <= kRows; ++id)
      expected.push_back(IntToStr16(id) + u"|" + IntToStr16(model[static_cast<size_t>(id)]));
    EXPECT_EQ(reader.Rows(u"SELECT Id, Nights FROM stays ORDER BY Id"), expected);
  }
}

}  // namespace
}  // namespace cvn::test
