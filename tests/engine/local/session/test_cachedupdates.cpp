// Cached updates of a cursor on a table of a local session's database: the
// cache table in the hidden session's cursor-cache database, the changes it
// records, and their apply and cancel on the real table.

#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "engine/catalog/tables/cvncolumn.h"
#include "engine/foundation/base/cvnerror.h"
#include "engine/foundation/io/cvnstream.h"
#include "engine/foundation/text/cvnstring.h"
#include "engine/local/database/cvnlocaldbmgr.h"
#include "engine/local/session/cvncachedupdatesmgr.h"
#include "engine/local/session/cvnlocaldbdriver.h"
#include "engine/local/session/cvnlocalsession.h"
#include "engine/sql/build/cvnbuilder.h"
#include "engine/sql/parse/cvnparseproc.h"
#include "engine/sql/validate/cvnvalidater.h"
#include "engine/storage/cursors/cvncursorrow.h"
#include "engine/storage/cursors/cvnlocalcursor.h"
#include "engine/storage/indexes/cvnindexkey.h"
#include "tests/engine/local/session/support_session.h"
#include "tests/engine/local/support_local.h"

namespace cvn::test {
namespace {

// Exercises cached updates end to end on a real engine in a temporary folder. The constructor
// builds database Front with sample rows through one administrator session, and a test then opens
// a local cursor, starts its cache, edits through the cache cursor and compares the rows of both
// with the size of the recorded changes. Sessions, opened databases and cursors are kept in
// fixture vectors, because each depends on the one before it and teardown has to run backwards:
// cursors, databases, sessions, engine.
class CachedUpdatesTest : public ::testing::Test {
 protected:
  // The paths must be set before Engine.Open. This first session becomes Sessions[0], which the
  // tests use under the name desk. CREATE DATABASE names no database and so runs on the
  // configuration database; the later statements open Front and close it again one by one.
  CachedUpdatesTest() {
    Engine.Settings().SetConfigPath(Folder.Path("engine/config"));
    Engine.Settings().SetTempTablesPath(Folder.Path());
    Engine.Open();
    TCVNLocalSessionManager& admin = NewSession();
    Sql(admin, u"CREATE DATABASE Front PATH '" + Folder.Path("front") + u"'");
    Sql(admin, u"CREATE TABLE Guests (ID INTEGER NOT NULL PRIMARY KEY, Name VARCHAR(20), Nights INTEGER)",
        u"Front");
    // Has no primary key on purpose: the refusal test needs a table whose cursor cannot be cached.
    Sql(admin, u"CREATE TABLE Rooms (Number INTEGER)", u"Front");
    Sql(admin, u"INSERT INTO Guests VALUES (1, 'Ann', 1)", u"Front");
    Sql(admin, u"INSERT INTO Guests VALUES (2, 'Bob', 2)", u"Front");
    Sql(admin, u"INSERT INTO Guests VALUES (3, 'Cy', 3)", u"Front");
  }
  ~CachedUpdatesTest() override {
    // The fixture owns these cursors, since Open took them off their managers' lists, so they have
    // to go while the databases they read are still open.
    Cursors.clear();
    for (TOpened& opened : Databases) opened.Session->CloseDatabase(opened.Manager);
    Sessions.clear();  // before the engine: the engine's close would free them
  }

  // Adds a session on each call; the returned reference stays valid when the vector grows, because
  // only the unique_ptr moves. Parser, validater and builder are set before Login and are fixture
  // members shared by the sessions, which they must outlive.
  TCVNLocalSessionManager& NewSession() {
    Sessions.push_back(std::make_unique<TCVNLocalSessionManager>(Engine, false, true, Driver));
    TCVNLocalSessionManager& session = *Sessions.back();
    session.Open(u"lodgewise", u"Desk", u"");
    session.Config().SetParser(&Parser);
    session.Config().SetValidater(&Validater);
    session.Config().SetBuilder(&Builder);
    session.Login(u"Administrator", u"KTWStandby");
    return session;
  }

  // A cursor on the table of the session's database Front (the fixture frees it).
  TCVNLocalCursor& Open(TCVNLocalSessionManager& session, std::u16string_view table) {
    TCVNDatabaseManager* database = session.OpenDatabase(u"Front", ltShared);
    // Keeps the session beside the manager, as the destructor must close each database on the
    // session that opened it.
    Databases.push_back({&session, database});
    TCVNCursor* opened = database->OpenTable(u"", table, false, false);
    // Off the manager's list but not freed, so that closing the database leaves the cursor to the
    // fixture's unique_ptr.
    database->Cursors().RemoveObject(opened, false);
    Cursors.emplace_back(dynamic_cast<TCVNLocalCursor*>(opened));
    return *Cursors.back();
  }

  // The columns of every row in key order ("-" for NULL): "1:Ann:1;".
  static std::string Contents(TCVNCursor& cursor) {
    std::string text;
    std::unique_ptr<TCVNCursorRow> row = cursor.CreateRow(false);
    // Column 0 is skipped and the table's own columns start at 1: Guests has a Count of 4, so last
    // is 3 and a row gives two colons and one semicolon. A table without rows gives an empty
    // string.
    const int32_t last = cursor.Columns().Count() - 1;
    // Walks the cursor itself and leaves it at the end, so an edit that follows must position it
    // again, as Edit does with Find.
    for (cursor.First(); !cursor.EoF(); cursor.Next()) {
      cursor.GetCurrentRow(*row, false);
      for (int32_t i = 1; i <= last; ++i) {
        const TCVNRowValue& value = row->Values().Value(i);
        text += (value.Null() ? std::string("-") : Utf16ToUtf8(value.AsString())) + (i < last ? ":" : ";");
      }
    }
    return text;
  }
  // The bytes of the cache's recorded changes.
  int64_t UpdatesSize(TCVNLocalSessionManager& session, TCVNLocalCursor& cursor) {
    TCVNMemoryStream stream(csUnicode);
    // Needs a cursor whose cache was started. With nothing recorded the stream stays empty, so a
    // size of 0 means no changes.
    session.GetCachedUpdatesManager()->SaveUpdates(*cursor.CachedUpdatesCursor(), stream);
    return stream.Size();
  }
  // Gives 0 when work returns normally and the engine's code when it throws an ECVNException;
  // another kind of exception passes through and fails the test.
  static int32_t CodeOf(const std::function<void()>& work) {
    try {
      work();
    } catch (const ECVNException& error) {
      return error.ErrorCode();
    }
    return 0;
  }

  static void Insert(TCVNCursor& cursor, int32_t id, std::u16string name, int32_t nights) {
    std::unique_ptr<TCVNCursorRow> row = cursor.CreateRow(false);
    // Comes before the values are set, so that whatever it puts in the row cannot overwrite them.
    cursor.InitializeRow(*row);
    row->Values().Value(1).SetAsInteger(id);
    row->Values().Value(2).SetAsString(name);
    row->Values().Value(3).SetAsInteger(nights);
    cursor.Insert(*row);
  }
  // Positions on the row of the key and locks it into row.
  static void Edit(TCVNCursor& cursor, int32_t id, TCVNCursorRow& row) {
    std::unique_ptr<TCVNCursorRow> keyRow = cursor.CreateRow(false);
    // The key is built for the active index and gets one value, column 1, so this works for a
    // table keyed on its first column, as Guests is by ID.
    TCVNIndexKeyValues key(csUnicode, cursor.Indexes().GetIndex(cursor.ActiveIndex()));
    keyRow->Values().Value(1).SetAsInteger(id);
    key.Add(keyRow->Values().Value(1));
    // ASSERT_TRUE returns from the enclosing function, which must therefore be void; that is why
    // the row comes back through a parameter.
    ASSERT_TRUE(cursor.Find(key, false, false));
    // The row read first, then locked as read.
    cursor.GetCurrentRow(row, false);
    cursor.GetCurrentRow(row, true);
  }
  static void SetNights(TCVNCursor& cursor, int32_t id, int32_t nights) {
    std::unique_ptr<TCVNCursorRow> row = cursor.CreateRow(false);
    Edit(cursor, id, *row);
    // Edit has filled the row with the stored values, so changing column 3 alone keeps ID and Name
    // as they were.
    row->Values().Value(3).SetAsInteger(nights);
    cursor.Update(*row);
  }
  static void Delete(TCVNCursor& cursor, int32_t id) {
    std::unique_ptr<TCVNCursorRow> row = cursor.CreateRow(false);
    Edit(cursor, id, *row);
    cursor.Delete(*row);
  }

  struct TOpened {
    TCVNLocalSessionManager* Session;
    TCVNDatabaseManager* Manager;
  };
  // Declared first and so destroyed last, after the engine that keeps its files in it.
  TTempFolder Folder;
  TCVNRoutineParser Parser;
  TCVNSQLValidater Validater;
  TCVNSQLTextBuilder Builder;
  TCVNEngineManager Engine;
  TCVNLocalDatabaseDriver Driver;
  std::vector<std::unique_ptr<TCVNLocalSessionManager>> Sessions;
  std::vector<TOpened> Databases;
  std::vector<std::unique_ptr<TCVNLocalCursor>> Cursors;
};

TEST_F(CachedUpdatesTest, EditsCollectInTheCacheAndApplyInOneGo) {
  TCVNLocalSessionManager& desk = *Sessions[0];
  TCVNLocalCursor& guests = Open(desk, u"Guests");
  TCVNCursor* cache = guests.StartCachedUpdates();
  ASSERT_NE(cache, nullptr);
  EXPECT_EQ(Contents(*cache), "1:Ann:1;2:Bob:2;3:Cy:3;");
  // Loading the cursor's rows recorded nothing; one edit records one change.
  EXPECT_EQ(UpdatesSize(desk, guests), 0);
  Insert(*cache, 4, u"Dan", 4);
  TCVNMemoryStream one(csUnicode);
  desk.GetCachedUpdatesManager()->SaveUpdates(*guests.CachedUpdatesCursor(), one);
  one.SetPosition(0);
  // A saved change starts with its length as a four-byte integer that does not count itself, so a
  // stream holding one change is that length plus 4. The position was reset because saving leaves
  // it at the end.
  const int32_t recordSize = one.ReadInteger();
  EXPECT_EQ(one.Size(), recordSize + 4);  // exactly one record
  SetNights(*cache, 2, 5);
  Delete(*cache, 3);
  // The table is untouched until the cache is applied.
  EXPECT_EQ(Contents(guests), "1:Ann:1;2:Bob:2;3:Cy:3;");
  // Applies one change of each kind: Dan is inserted, Bob goes from 2 to 5 nights and Cy is
  // deleted, while Ann stays as she was.
  guests.ApplyCachedUpdates(0);
  EXPECT_EQ(Contents(guests), "1:Ann:1;2:Bob:5;4:Dan:4;");
  EXPECT_EQ(UpdatesSize(desk, guests), 0);
  // Starting again reloads the cache from the table, recording nothing.
  cache = guests.StartCachedUpdates();
  EXPECT_EQ(Contents(*cache), "1:Ann:1;2:Bob:5;4:Dan:4;");
  EXPECT_EQ(UpdatesSize(desk, guests), 0);
}

TEST_F(CachedUpdatesTest, CancelForgetsTheRecordedChanges) {
  TCVNLocalSessionManager& desk = *Sessions[0];
  TCVNLocalCursor& guests = Open(desk, u"Guests");
  TCVNCursor* cache = guests.StartCachedUpdates();
  Insert(*cache, 4, u"Dan", 4);
  Delete(*cache, 1);
  // Proves that something was recorded, so the 0 after the cancel is the cancel's doing.
  EXPECT_GT(UpdatesSize(desk, guests), 0);
  guests.CancelCachedUpdates();
  EXPECT_EQ(UpdatesSize(desk, guests), 0);
  // With the record empty, applying must leave the table as it was, Ann included.
  guests.ApplyCachedUpdates(0);
  EXPECT_EQ(Contents(guests), "1:Ann:1;2:Bob:2;3:Cy:3;");
}

TEST_F(CachedUpdatesTest, AFailingApplyChangesNothingAndKeepsTheChanges) {
  TCVNLocalSessionManager& desk = *Sessions[0];
  TCVNLocalCursor& guests = Open(desk, u"Guests");
  TCVNCursor* cache = guests.StartCachedUpdates();
  // This update and the insert of Dan come before the insert that will collide. If a failed apply
  // kept its first steps, Ann would show 9 nights or Dan would appear.
  SetNights(*cache, 1, 9);
  Insert(*cache, 4, u"Dan", 4);
  Insert(*cache, 5, u"Eve", 5);
  const auto recorded = UpdatesSize(desk, guests);
  // Meanwhile the table got a row with the key of the last insert.
  Sql(desk, u"INSERT INTO Guests VALUES (5, 'Fay', 6)", u"Front");
  EXPECT_NE(CodeOf([&] { guests.ApplyCachedUpdates(0); }), 0);
  guests.Refresh();
  EXPECT_EQ(Contents(guests), "1:Ann:1;2:Bob:2;3:Cy:3;5:Fay:6;");
  // The same size as before the attempt: the changes are still recorded after the failure.
  EXPECT_EQ(UpdatesSize(desk, guests), recorded);
}

TEST_F(CachedUpdatesTest, TheCacheHoldsTheStoredValuesOfIdentityAndDefaultColumns) {
  TCVNLocalSessionManager& desk = *Sessions[0];
  Sql(desk,
      u"CREATE TABLE Bookings (ID INTEGER GENERATED ALWAYS AS IDENTITY (START WITH 1, INCREMENT BY 1), "
      u"Rate INTEGER DEFAULT 80, PRIMARY KEY (ID))",
      u"Front");
  // The rows get the identities 2, 3 and 4. Deleting 2 and clearing the rate of 4 leaves values
  // that a freshly numbered and defaulted copy would not reproduce.
  for (int32_t i = 0; i < 3; ++i) Sql(desk, u"INSERT INTO Bookings (Rate) VALUES (90)", u"Front");
  // The first identity value is left out and the last has no rate: the
  // cache's own identity counter and default would give others.
  TCVNLocalCursor& bookings = Open(desk, u"Bookings");
  ASSERT_EQ(Contents(bookings), "2:90;3:90;4:90;");
  Sql(desk, u"DELETE FROM Bookings WHERE ID = 2", u"Front");
  Sql(desk, u"UPDATE Bookings SET Rate = NULL WHERE ID = 4", u"Front");
  bookings.Refresh();
  const std::string stored = "3:90;4:-;";
  ASSERT_EQ(Contents(bookings), stored);
  TCVNCursor* cache = bookings.StartCachedUpdates();
  EXPECT_EQ(Contents(*cache), stored);
  EXPECT_EQ(UpdatesSize(desk, bookings), 0);
  bookings.ApplyCachedUpdates(0);
  EXPECT_EQ(Contents(bookings), stored);
}

TEST_F(CachedUpdatesTest, ACursorWithoutPrimaryKeyIsRefused) {
  TCVNLocalSessionManager& desk = *Sessions[0];
  TCVNLocalCursor& rooms = Open(desk, u"Rooms");
  try {
    rooms.StartCachedUpdates();
    // FAIL returns from the test and throws nothing, so the catch below sees only the engine's
    // error.
    FAIL() << "cached without a primary key";
  } catch (const ECVNException& error) {
    EXPECT_EQ(error.ErrorCode(), CVN_ERROR_CACHE_UPDATES);
    EXPECT_NE(
        Utf16ToUtf8(error.ErrorMsg())
            .find("Cursor does not have access to a primary key for the underlying table, view, or query"),
        std::string::npos);
  }
  EXPECT_EQ(rooms.CachedUpdatesCursor(), nullptr);
}

TEST_F(CachedUpdatesTest, TwoSessionsCacheCursorsOfOneNameApart) {
  TCVNLocalSessionManager& desk = *Sessions[0];
  TCVNLocalSessionManager& night = NewSession();
  TCVNLocalCursor& deskGuests = Open(desk, u"Guests");
  TCVNLocalCursor& nightGuests = Open(night, u"Guests");
  TCVNCursor* deskCache = deskGuests.StartCachedUpdates();
  TCVNCursor* nightCache = nightGuests.StartCachedUpdates();
  SetNights(*deskCache, 1, 7);
  Delete(*nightCache, 2);
  EXPECT_EQ(Contents(*deskCache), "1:Ann:7;2:Bob:2;3:Cy:3;");
  EXPECT_EQ(Contents(*nightCache), "1:Ann:1;3:Cy:3;");
  // The two sessions changed different rows, so both applies succeed in turn: Bob goes with the
  // first, Ann gets 7 nights with the second. The desk cursor is refreshed to show both.
  nightGuests.ApplyCachedUpdates(0);
  deskGuests.ApplyCachedUpdates(0);
  deskGuests.Refresh();
  EXPECT_EQ(Contents(deskGuests), "1:Ann:7;3:Cy:3;");
}

TEST_F(CachedUpdatesTest, ACacheTableGoesWhenItsCursorIsGone) {
  TCVNLocalSessionManager& desk = *Sessions[0];
  TCVNLocalCursor& first = Open(desk, u"Guests");
  first.StartCachedUpdates();
  first.StartCachedUpdates();  // the same cache again
  auto& keeper = dynamic_cast<TCVNLocalCachedUpdatesManager&>(*desk.GetCachedUpdatesManager());
  EXPECT_EQ(keeper.CacheTableCount(), 1);
  TCVNLocalCursor& second = Open(desk, u"Guests");
  second.StartCachedUpdates();
  EXPECT_EQ(keeper.CacheTableCount(), 2);
  // Moves the remaining pointers down but not the cursors, so second stays valid while first must
  // not be used again. The count is still 2 after a third cache starts, so the first cache table
  // is gone.
  Cursors.erase(Cursors.begin());  // the first cursor, and its cache cursor with it
  TCVNLocalCursor& third = Open(desk, u"Guests");
  Insert(*third.StartCachedUpdates(), 4, u"Dan", 4);
  EXPECT_EQ(keeper.CacheTableCount(), 2);
  EXPECT_EQ(Contents(*second.CachedUpdatesCursor()), "1:Ann:1;2:Bob:2;3:Cy:3;");
}

TEST_F(CachedUpdatesTest, TheEngineClosingWithCachingSessionsFreesEachOnce) {
  TCVNLocalCursor& guests = Open(*Sessions[0], u"Guests");
  Insert(*guests.StartCachedUpdates(), 4, u"Dan", 4);
  // The engine frees its sessions; the hidden one goes with its owner.
  Cursors.clear();
  for (TOpened& opened : Databases) opened.Session->CloseDatabase(opened.Manager);
  // Emptied so that the destructor does not close these databases again on sessions the engine has
  // freed.
  Databases.clear();
  Engine.Close();
  // Engine.Close has already freed the sessions; releasing the pointers keeps the clear below from
  // deleting them a second time.
  for (auto& session : Sessions) (void)session.release();
  Sessions.clear();
}

}  // namespace
}  // namespace cvn::test
