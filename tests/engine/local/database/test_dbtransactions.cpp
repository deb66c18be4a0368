#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <set>
#include <string>
#include <thread>

#include "engine/catalog/schemas/cvnschema.h"
#include "engine/foundation/base/cvnerror.h"
#include "engine/foundation/base/cvnfunctioncodes.h"
#include "engine/foundation/text/cvnstring.h"
#include "tests/engine/local/database/support_database.h"
#include "tests/engine/local/support_local.h"

namespace cvn::test {
namespace {

namespace fs = std::filesystem;

// A configuration folder with one database "Hotel"; every session of the
// fixture shares the folder and the table files.
struct TDatabaseFixture {
  TTempFolder Root;
  TDatabaseFixture() { fs::create_directories(Root.NativePath("tmp")); }
  std::unique_ptr<TTestDatabaseSession> NewSession() const {
    return std::make_unique<TTestDatabaseSession>(Root.Path("config"), Root.Path("tmp"));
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

}  // namespace
}  // namespace cvn::test
