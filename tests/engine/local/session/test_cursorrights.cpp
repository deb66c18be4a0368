// The rights of a user on the cursor interface, as a client holds it: a
// table or view opened with OpenTable and emptied, its BLOBs read and
// written by row version and block number, and the rows a query of a view
// shows. Run through a local session with the administrator, who owns
// everything, and a clerk who holds only what a test grants him.

#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "engine/catalog/security/cvnusers.h"
#include "engine/catalog/tables/cvncolumn.h"
#include "engine/exec/statements/cvnstatementmgr.h"
#include "engine/foundation/base/cvnerror.h"
#include "engine/foundation/base/cvnformat.h"
#include "engine/foundation/io/cvnstream.h"
#include "engine/foundation/text/cvncollation.h"
#include "engine/foundation/text/cvnstring.h"
#include "engine/local/session/cvnlocaldbdriver.h"
#include "engine/local/session/cvnlocalsession.h"
#include "engine/sql/build/cvnbuilder.h"
#include "engine/sql/parse/cvnparseproc.h"
#include "engine/sql/validate/cvnvalidater.h"
#include "engine/storage/cursors/cvncursorcolumns.h"
#include "engine/storage/cursors/cvncursorrow.h"
#include "engine/storage/cursors/cvnlocalcursor.h"
#include "engine/storage/rows/cvnrowvalue.h"
#include "tests/engine/local/session/support_session.h"
#include "tests/engine/local/support_local.h"

namespace cvn::test {
namespace {

// A BLOB as a client names it: the row's version and the chain's first block.
struct TBlobName {
  int32_t Version = 0;
  int32_t Block = 0;
};

// An engine with the database "Front": Rooms with a CLOB of notes, Bookings
// that refer to the rooms, and views over the rooms; nothing of it is open
// to the public role.
class CursorRightsTest : public ::testing::Test {
 protected:
  CursorRightsTest() {
    Engine.Settings().SetConfigPath(Folder.Path("engine/config"));
    Engine.Settings().SetTempTablesPath(Folder.Path());
    Engine.Open();
    Admin = &NewSession(u"Administrator", u"KTWStandby");
    Sql(*Admin, u"CREATE DATABASE Front PATH '" + Folder.Path("front") + u"'");
    Sql(*Admin, u"CREATE USER Clerk PASSWORD 'Night-Shift 7'");
    Sql(*Admin,
        u"CREATE TABLE Rooms (RoomNo INTEGER NOT NULL, Rate INTEGER, Notes CLOB, PRIMARY KEY (RoomNo))",
        u"Front");
    Sql(*Admin,
        u"CREATE TABLE Bookings (ID INTEGER NOT NULL, Room INTEGER, PRIMARY KEY (ID), "
        u"FOREIGN KEY (Room) REFERENCES Rooms (RoomNo))",
        u"Front");
    Sql(*Admin, u"CREATE TABLE Extras (ID INTEGER NOT NULL, Item VARCHAR(20), PRIMARY KEY (ID))", u"Front");
    Sql(*Admin,
        u"INSERT INTO Rooms VALUES (101, 80, 'quiet, garden side'), (102, 150, 'suite, safe code 4711'), "
        u"(103, 90, 'street side')",
        u"Front");
    Sql(*Admin, u"INSERT INTO Bookings VALUES (1, 101)", u"Front");
    Sql(*Admin, u"INSERT INTO Extras VALUES (1, 'Cot'), (2, 'Fridge')", u"Front");
    Sql(*Admin, u"CREATE VIEW Cheap AS SELECT RoomNo, Rate FROM Rooms WHERE Rate < 100", u"Front");
    Sql(*Admin, u"CREATE VIEW RoomNumbers AS SELECT RoomNo FROM Rooms", u"Front");
    Sql(*Admin, u"CREATE VIEW CheapNotes AS SELECT RoomNo, Notes FROM Rooms WHERE Rate < 100", u"Front");
    for (const char16_t* table : {u"Rooms", u"Bookings", u"Extras"})
      Sql(*Admin, std::u16string(u"REVOKE ALL PRIVILEGES ON TABLE ") + table + u" FROM Public", u"Front");
    for (const char16_t* view : {u"Cheap", u"RoomNumbers", u"CheapNotes"})
      Sql(*Admin, std::u16string(u"REVOKE ALL PRIVILEGES ON VIEW ") + view + u" FROM Public", u"Front");
  }
  ~CursorRightsTest() override {
    Cursors.clear();
    for (TCVNLocalSessionManager* session : {Admin, FClerk}) {
      if (session == nullptr) continue;
      for (TCVNDatabaseManager* manager : Opened[session]) session->CloseDatabase(manager);
    }
    Sessions.clear();  // before the engine: the engine's close would free them
  }

  TCVNLocalSessionManager& NewSession(std::u16string_view user, std::u16string_view password) {
    Sessions.push_back(std::make_unique<TCVNLocalSessionManager>(Engine, false, true, Driver));
    TCVNLocalSessionManager& session = *Sessions.back();
    session.Open(u"lodgewise", u"Desk", u"");
    session.Config().SetParser(&Parser);
    session.Config().SetValidater(&Validater);
    session.Config().SetBuilder(&Builder);
    session.Login(user, password);
    return session;
  }
  TCVNLocalSessionManager& Clerk() {
    if (FClerk == nullptr) {
      FClerk = &NewSession(u"Clerk", u"Night-Shift 7");
      // A row another session holds is refused at once.
      FClerk->SetRowLockRetries(0);
      FClerk->SetRowLockWait(1);
    }
    return *FClerk;
  }
  void Grant(std::u16string_view privileges, std::u16string_view object) {
    Sql(*Admin, u"GRANT " + std::u16string(privileges) + u" ON " + std::u16string(object) + u" TO Clerk",
        u"Front");
  }

  // A cursor of the session on the table or view, as a client opens it; it
  // goes with the test.
  TCVNLocalCursor& Open(TCVNLocalSessionManager& session, std::u16string_view name, bool readOnly) {
    TCVNDatabaseManager* manager = session.OpenDatabase(u"Front", 1);
    Opened[&session].push_back(manager);
    TCVNCursor* cursor = manager->OpenTable(u"", name, readOnly, false);
    Cursors.push_back(
        std::unique_ptr<TCVNCursor, std::function<void(TCVNCursor*)>>(cursor, [manager](TCVNCursor* gone) {
          manager->Cursors().RemoveObject(gone, false);
          delete gone;
        }));
    return dynamic_cast<TCVNLocalCursor&>(*cursor);
  }

  // The engine error code of the step (0: it ran), its text in LastError.
  int32_t ErrorOf(const std::function<void()>& step) { return test::ErrorOf(step, LastError); }
  int32_t SqlError(TCVNLocalSessionManager& session, std::u16string_view text) {
    return ErrorOf([&] { Sql(session, text, u"Front"); });
  }

  // The rows of the query, each its visible columns as text joined by "|".
  static std::vector<std::string> Rows(TCVNLocalSessionManager& session, std::u16string_view query) {
    TCVNDatabaseManager* manager = session.OpenDatabase(u"Front", 1);
    TCVNStatementManager* statement = manager->PrepareStatement(query);
    std::vector<std::string> rows;
    if (TCVNCursor* cursor = statement->Execute()) {
      auto& local = dynamic_cast<TCVNLocalCursor&>(*cursor);
      std::vector<int32_t> visible;
      for (int32_t i = 0; i < local.CursorColumns().Count(); ++i) {
        const TCVNColumn* source = local.CursorColumns().GetCursorColumn(i).SourceColumn();
        if (!source->Hidden()) visible.push_back(source->Position());
      }
      std::unique_ptr<TCVNCursorRow> row = local.CreateRow(true);
      for (local.First(); !local.IsEOF(); local.Next()) {
        local.GetCurrentRow(*row, false);
        std::string text;
        for (size_t i = 0; i < visible.size(); ++i) {
          if (i > 0) text += "|";
          const TCVNValue& value = row->Values().Value(visible[i]);
          text += value.Null() ? "NULL" : Utf16ToUtf8(value.AsString());
        }
        rows.push_back(std::move(text));
      }
      manager->Cursors().RemoveObject(cursor, false);
      delete cursor;
    }
    manager->FreeStatementManager(statement);
    session.CloseDatabase(manager);
    return rows;
  }

  static int32_t ColumnPosition(TCVNCursor& cursor, std::u16string_view name) {
    for (int32_t i = 0; i < cursor.Columns().Count(); ++i)
      if (SameTextIgnoreCase(cursor.Columns().GetColumn(i).Name(), name)) return i;
    ADD_FAILURE() << "no column " << Utf16ToUtf8(name);
    return 0;
  }
  // The cursor onto the room and its row read into row (locked when asked).
  static void GoToRoom(TCVNLocalCursor& cursor, int32_t roomNo, TCVNCursorRow& row, bool lockIt = false) {
    const int32_t position = ColumnPosition(cursor, u"RoomNo");
    for (cursor.First(); !cursor.IsEOF(); cursor.Next()) {
      cursor.GetCurrentRow(row, false);
      if (row.Values().Value(position).AsInteger() == roomNo) {
        if (lockIt) cursor.GetCurrentRow(row, true);
        return;
      }
    }
    FAIL() << "no room " << roomNo;
  }
  // The room's notes as the administrator's cursor on Rooms names them.
  TBlobName NotesOf(int32_t roomNo) {
    TCVNLocalCursor& cursor = Open(*Admin, u"Rooms", true);
    std::unique_ptr<TCVNCursorRow> row = cursor.CreateRow(false);
    GoToRoom(cursor, roomNo, *row);
    return {row->Version(), row->Values().Value(ColumnPosition(cursor, u"Notes")).GetBlobBlockNumber()};
  }
  // A CLOB's bytes (UTF-16, the engine's character set) as UTF-8.
  static std::string Text(const TCVNMemoryStream& stream) {
    std::u16string text(static_cast<size_t>(stream.Size()) / 2, u'\0');
    std::memcpy(text.data(), stream.Memory(), text.size() * 2);
    return Utf16ToUtf8(text);
  }
  std::string NotesText(int32_t roomNo) {
    const std::vector<std::string> rows =
        Rows(*Admin, u"SELECT Notes FROM Rooms WHERE RoomNo = " + Utf8ToUtf16(std::to_string(roomNo)));
    return rows.empty() ? std::string("(none)") : rows[0];
  }

  TTempFolder Folder;
  TCVNRoutineParser Parser;
  TCVNSQLValidater Validater;
  TCVNSQLTextBuilder Builder;
  TCVNEngineManager Engine;
  TCVNLocalDatabaseDriver Driver;
  std::vector<std::unique_ptr<TCVNLocalSessionManager>> Sessions;
  TCVNLocalSessionManager* Admin = nullptr;
  TCVNLocalSessionManager* FClerk = nullptr;
  std::map<TCVNLocalSessionManager*, std::vector<TCVNDatabaseManager*>> Opened;
  std::vector<std::unique_ptr<TCVNCursor, std::function<void(TCVNCursor*)>>> Cursors;
  std::string LastError;
};

// ---- Emptying through a cursor ------------------------------------------------------------

// Emptying asks what EMPTY TABLE asks: Delete on the table (a view's cursor
// empties its base table, so the base table's), and administrator rights to
// leave the foreign keys unchecked.
TEST_F(CursorRightsTest, EmptyingThroughACursorAsksTheRightsOfEmptyTable) {
  // The clerk's grants (privileges, object) on a cursor of the object.
  using TGrants = std::vector<std::pair<std::u16string, std::u16string>>;
  struct TCase {
    TGrants Grants;
    const char16_t* Object;
    bool IgnoreConstraints;
    int32_t Expected;
  };
  const std::vector<TCase> cases = {
      {{{u"SELECT", u"TABLE Rooms"}}, u"Rooms", false, 503},
      {{{u"SELECT", u"TABLE Rooms"}}, u"Rooms", true, 502},
      {{{u"SELECT", u"VIEW RoomNumbers"}}, u"RoomNumbers", false, 503},
      {{{u"SELECT", u"VIEW RoomNumbers"}}, u"RoomNumbers", true, 502},
      {{{u"SELECT, DELETE", u"VIEW RoomNumbers"}}, u"RoomNumbers", false, 503},
      {{{u"SELECT, DELETE", u"TABLE Rooms"}}, u"Rooms", true, 502},
      // With the right the foreign keys are still checked: a booking refers to room 101.
      {{{u"SELECT, DELETE", u"TABLE Rooms"}}, u"Rooms", false, 1004},
      {{{u"SELECT", u"VIEW RoomNumbers"}, {u"DELETE", u"TABLE Rooms"}}, u"RoomNumbers", false, 1004},
  };
  for (const TCase& test : cases) {
    SCOPED_TRACE(Utf16ToUtf8(test.Object) + " " + Utf16ToUtf8(test.Grants.back().first) + " ignore " +
                 std::to_string(test.IgnoreConstraints));
    Sql(*Admin, u"REVOKE ALL PRIVILEGES ON TABLE Rooms FROM Clerk", u"Front");
    Sql(*Admin, u"REVOKE ALL PRIVILEGES ON VIEW RoomNumbers FROM Clerk", u"Front");
    for (const auto& [privileges, object] : test.Grants) Grant(privileges, object);
    TCVNLocalCursor& cursor = Open(Clerk(), test.Object, false);
    EXPECT_EQ(ErrorOf([&] { cursor.Empty(test.IgnoreConstraints); }), test.Expected) << LastError;
    EXPECT_EQ(Rows(*Admin, u"SELECT RoomNo FROM Rooms"), (std::vector<std::string>{"101", "102", "103"}));
    EXPECT_EQ(Rows(*Admin, u"SELECT ID FROM Bookings"), (std::vector<std::string>{"1"}));
    Cursors.clear();
  }
}

TEST_F(CursorRightsTest, EmptyingThroughACursorWorksWithTheRights) {
  Grant(u"SELECT, DELETE", u"TABLE Extras");
  TCVNLocalCursor& extras = Open(Clerk(), u"Extras", false);
  ASSERT_EQ(ErrorOf([&] { extras.Empty(false); }), 0) << LastError;
  EXPECT_TRUE(Rows(*Admin, u"SELECT ID FROM Extras").empty());
  // The administrator may leave the foreign keys unchecked, through a view too.
  TCVNLocalCursor& rooms = Open(*Admin, u"RoomNumbers", false);
  ASSERT_EQ(ErrorOf([&] { rooms.Empty(true); }), 0) << LastError;
  EXPECT_TRUE(Rows(*Admin, u"SELECT RoomNo FROM Rooms").empty());
}

// ---- BLOBs by row version and block number --------------------------------------------------

// A BLOB is read only for a column the cursor shows, of a row it can reach.
TEST_F(CursorRightsTest, ABlobIsReadOnlyForAColumnAndRowTheCursorShows) {
  Grant(u"SELECT", u"VIEW RoomNumbers");
  Grant(u"SELECT", u"VIEW CheapNotes");
  Grant(u"SELECT", u"TABLE Rooms");
  const TBlobName quiet = NotesOf(101);
  const TBlobName suite = NotesOf(102);
  ASSERT_GT(quiet.Block, 0);
  ASSERT_GT(suite.Block, 0);
  TCVNMemoryStream read(0);
  TCVNLocalCursor& numbers = Open(Clerk(), u"RoomNumbers", true);
  EXPECT_EQ(ErrorOf([&] { numbers.ReadBlobStream(suite.Version, suite.Block, read, false); }), 1010)
      << LastError;
  EXPECT_EQ(read.Size(), 0);
  // CheapNotes shows the notes of the cheap rooms alone.
  TCVNLocalCursor& cheap = Open(Clerk(), u"CheapNotes", true);
  EXPECT_EQ(ErrorOf([&] { cheap.ReadBlobStream(suite.Version, suite.Block, read, false); }), 1010)
      << LastError;
  EXPECT_EQ(read.Size(), 0);
  // A block of another row under this row's version names nothing.
  EXPECT_EQ(ErrorOf([&] { cheap.ReadBlobStream(quiet.Version, suite.Block, read, false); }), 1010)
      << LastError;
  ASSERT_EQ(ErrorOf([&] { cheap.ReadBlobStream(quiet.Version, quiet.Block, read, false); }), 0) << LastError;
  EXPECT_EQ(Text(read), "quiet, garden side");
  // The table's own cursor shows every row, on the row or not.
  TCVNLocalCursor& rooms = Open(Clerk(), u"Rooms", true);
  rooms.First();
  TCVNMemoryStream suiteNotes(0);
  ASSERT_EQ(ErrorOf([&] { rooms.ReadBlobStream(suite.Version, suite.Block, suiteNotes, false); }), 0)
      << LastError;
  EXPECT_EQ(Text(suiteNotes), "suite, safe code 4711");
}

// A write needs a writable cursor, Update, a row the cursor shows and the row's lock.
TEST_F(CursorRightsTest, ABlobIsWrittenOnlyAsAnUpdateOfItsRowWouldBe) {
  const TBlobName suite = NotesOf(102);
  const std::string before = NotesText(102);
  TCVNMemoryStream text(0);
  const std::u16string overwritten = u"overwritten";
  text.Write(overwritten.data(), static_cast<int32_t>(overwritten.size() * 2));
  auto write = [&](TCVNLocalCursor& cursor) {
    int32_t block = suite.Block;
    int32_t compressed = 0;
    return ErrorOf([&] { cursor.WriteBlobStream(suite.Version, block, text, 0, compressed); });
  };
  Grant(u"SELECT", u"TABLE Rooms");
  Grant(u"SELECT, UPDATE", u"VIEW RoomNumbers");
  EXPECT_EQ(write(Open(Clerk(), u"Rooms", true)), 1000) << LastError;
  EXPECT_EQ(write(Open(Clerk(), u"Rooms", false)), 503) << LastError;
  EXPECT_EQ(write(Open(Clerk(), u"RoomNumbers", false)), 1010) << LastError;
  EXPECT_EQ(NotesText(102), before);

  // With Update the write is made; a row another session holds is not written.
  Grant(u"UPDATE", u"TABLE Rooms");
  TCVNLocalCursor& held = Open(*Admin, u"Rooms", false);
  std::unique_ptr<TCVNCursorRow> heldRow = held.CreateRow(false);
  GoToRoom(held, 102, *heldRow);
  held.LockRow(*heldRow, -1, -1);
  TCVNLocalCursor& rooms = Open(Clerk(), u"Rooms", false);
  EXPECT_EQ(write(rooms), 1005) << LastError;
  EXPECT_EQ(NotesText(102), before);
  held.UnlockRow(*heldRow);
  ASSERT_EQ(write(rooms), 0) << LastError;
  EXPECT_EQ(NotesText(102), "overwritten");
  EXPECT_EQ(Rows(*Admin, u"SELECT RoomNo, Rate FROM Rooms"),
            (std::vector<std::string>{"101|80", "102|150", "103|90"}));
}

// An update through the cursor writes and keeps its row's own chains,
// whatever block numbers the row's values came with (a client's row).
TEST_F(CursorRightsTest, AnUpdateWritesOnlyTheBlobsOfItsOwnRow) {
  Grant(u"SELECT, UPDATE", u"TABLE Rooms");
  const TBlobName suite = NotesOf(102);
  const std::string suiteNotes = NotesText(102);
  TCVNLocalCursor& rooms = Open(Clerk(), u"Rooms", false);
  const int32_t notes = ColumnPosition(rooms, u"Notes");
  std::unique_ptr<TCVNCursorRow> row = rooms.CreateRow(false);
  GoToRoom(rooms, 101, *row, true);
  TCVNRowValue& changed = row->Values().Value(notes);
  TCVNMemoryStream& content = *changed.GetBlobStream();
  changed.SetBlobBlockNumber(suite.Block);
  const std::u16string rewritten = u"rewritten";
  content.SetSize(0);
  content.Write(rewritten.data(), static_cast<int32_t>(rewritten.size() * 2));
  changed.SetModified(true);
  ASSERT_EQ(ErrorOf([&] { rooms.Update(*row); }), 0) << LastError;
  EXPECT_EQ(NotesText(101), "rewritten");
  EXPECT_EQ(NotesText(102), suiteNotes);
  // A value left as it was keeps its chain too.
  GoToRoom(rooms, 103, *row, true);
  row->Values().Value(notes).SetBlobBlockNumber(suite.Block);
  row->Values().Value(ColumnPosition(rooms, u"Rate")).SetAsInteger(95);
  ASSERT_EQ(ErrorOf([&] { rooms.Update(*row); }), 0) << LastError;
  EXPECT_EQ(NotesText(103), "street side");
  EXPECT_EQ(NotesText(102), suiteNotes);
}

// ---- Live results of views ------------------------------------------------------------------

TEST_F(CursorRightsTest, ALiveResultOfAViewShowsOnlyTheViewsRows) {
  Grant(u"SELECT", u"VIEW Cheap");
  for (TCVNLocalSessionManager* session : {Admin, &Clerk()}) {
    SCOPED_TRACE(Utf16ToUtf8(session->CurrentUser()->Name()));
    EXPECT_EQ(Rows(*session, u"SELECT RoomNo FROM Cheap"), (std::vector<std::string>{"101", "103"}));
    EXPECT_EQ(Rows(*session, u"SELECT RoomNo FROM Cheap ORDER BY RoomNo"),
              (std::vector<std::string>{"101", "103"}));
    EXPECT_EQ(Rows(*session, u"SELECT RoomNo, Rate FROM Cheap WHERE RoomNo > 101"),
              (std::vector<std::string>{"103|90"}));
    EXPECT_EQ(Rows(*session, u"SELECT * FROM Cheap ORDER BY RoomNo DESC"),
              (std::vector<std::string>{"103|90", "101|80"}));
  }
  EXPECT_NE(SqlError(Clerk(), u"SELECT RoomNo FROM Rooms"), 0);
}

}  // namespace
}  // namespace cvn::test
