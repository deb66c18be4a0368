/*
 * Checks that row operations through a table manager fire the catalog's triggers at the right
 * moment, with the right rows, user and error handling. A test adds its triggers first, then the
 * first Insert or Open creates the managers of Rooms and Audit; Insert, UpdateRoom and DeleteRoom
 * go through the public operations. Bodies report by LOG, and EXECUTE IMMEDIATE reaches C++
 * functions registered in Database.Statements, which lets a body start further row operations.
 * Last and Rows carry the row number, version and update counter from an insert to the later
 * changes of that row.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <map>
#include <string>
#include <vector>

#include "engine/catalog/security/cvnusers.h"
#include "engine/foundation/base/cvnerror.h"
#include "engine/foundation/base/cvnfunctioncodes.h"
#include "engine/foundation/text/cvnstring.h"
#include "tests/engine/local/schema/support_triggers.h"

namespace cvn::test {
namespace {

// Rooms (Number, Rate, Name NOT NULL) with triggers; Audit, which triggers
// of Rooms fill through EXECUTE IMMEDIATE 'AUDIT'.
class TriggerTest : public ::testing::Test {
 protected:
  TriggerTest() {
    // Gives the tests a simple way to make a write fail: a NULL Name ends in error 1004.
    Rooms.Table->Columns().FindColumn(u"Name")->SetRequired(true);
    S.Database.Statements[u"AUDIT"] = [this] {
      // Noted while the body runs, so a test can see whose rights the statement had.
      AuditUsers.push_back(S.Session.CurrentUser());
      auto row = NewRow(*AuditTable);
      row->Value(1).SetAsInteger(1);
      // Local results, so that Last and Rows keep describing rooms and not audit rows.
      int32_t number = 0, version = 0, counter = 0;
      AuditTable->Insert(*row, number, version, counter);
    };
  }

  TCVNTrigger& Trigger(std::u16string_view name, int32_t time, int32_t type, std::u16string_view block,
                       std::u16string_view condition = {},
                       std::initializer_list<std::u16string_view> of = {}) {
    return S.Catalog.AddTrigger(*Rooms.Table, name, time, type, block, condition, of);
  }
  // Opened after the triggers are made: opening prepares them.
  TCVNTableManager& Open() {
    if (!RoomTable) {
      RoomTable = &S.OpenManager(Rooms);
      // Audit is opened along with Rooms, because the AUDIT statement uses its manager as soon as
      // a trigger fires.
      AuditTable = &S.OpenManager(Audit);
    }
    return *RoomTable;
  }
  // Inserts a room through the public Insert (triggers fire); answers its result.
  bool Insert(int32_t number, int32_t rate, const char16_t* name = u"Garden") {
    auto row = NewRow(Open());
    SetInt(*row, 1, number);
    SetInt(*row, 2, rate);
    // Passing nullptr leaves Name NULL, which provokes error 1004.
    if (name) row->Value(3).SetAsString(name);
    const bool done = RoomTable->Insert(*row, Last.Number, Last.Version, Last.Counter);
    // Noted only after a successful insert; an aborted one stored no row to remember.
    if (done) Rows[Last.Number] = {Last.Version, Last.Counter};
    return done;
  }
  bool UpdateRoom(int32_t number, const std::function<void(TCVNRowValues&)>& change) {
    // Starts from the stored row, so just what the callback sets differs from it. The number must
    // come from Insert, since an unknown one would add an entry of zeros to Rows.
    auto row = Stored(*RoomTable, number);
    change(*row);
    TCVNBaseObject cursor;
    return RoomTable->Update(&cursor, *row, number, Rows[number].first, Rows[number].second);
  }
  bool DeleteRoom(int32_t number) {
    auto row = Stored(*RoomTable, number);
    TCVNBaseObject cursor;
    return RoomTable->Delete(&cursor, *row, number, Rows[number].first, Rows[number].second);
  }
  int32_t Rate(int32_t number) { return Stored(*RoomTable, number)->Value(2).AsInteger(); }

  // Declared before the tables, which are references into it, so it is built first and destroyed
  // last.
  TTriggerSession S;
  // "__RowID" takes position 0, so Number, Rate and Name are values 1, 2 and 3 in the rows.
  TCatalogTable& Rooms = S.AddTable(u"Rooms", {{u"Number"}, {u"Rate"}, {u"Name", CVN_TYPE_CHAR, 20}});
  TCatalogTable& Audit = S.AddTable(u"Audit", {{u"Note"}});
  TCVNTableManager* RoomTable = nullptr;
  TCVNTableManager* AuditTable = nullptr;
  TAdded Last;
  // Version and update counter of each row by number, as last written here.
  std::map<int32_t, std::pair<int32_t, int32_t>> Rows;
  std::vector<TCVNUser*> AuditUsers;
};

const std::u16string LogRates =
    u"BEGIN LOG 'old ' + CAST(OldRow.Rate AS VARCHAR(9)) + ' new ' + CAST(NewRow.Rate AS VARCHAR(9)); END";

TEST_F(TriggerTest, BeforeAndAfterTriggersOfEachKindSeeTheirRows) {
  Trigger(u"BI", CVN_TRIGGER_BEFORE, CVN_TRIGGER_INSERT,
          u"BEGIN LOG 'bi ' + CAST(NewRow.Rate AS VARCHAR(9)); SET NewRow.Rate = NewRow.Rate * 2; END");
  Trigger(u"AI", CVN_TRIGGER_AFTER, CVN_TRIGGER_INSERT,
          u"BEGIN LOG 'ai ' + CAST(NewRow.Rate AS VARCHAR(9)); END");
  Trigger(u"BU", CVN_TRIGGER_BEFORE, CVN_TRIGGER_UPDATE, LogRates);
  Trigger(u"AU", CVN_TRIGGER_AFTER, CVN_TRIGGER_UPDATE, LogRates);
  Trigger(u"BD", CVN_TRIGGER_BEFORE, CVN_TRIGGER_DELETE,
          u"BEGIN LOG 'bd ' + CAST(OldRow.Number AS VARCHAR(9)); END");
  Trigger(u"AD", CVN_TRIGGER_AFTER, CVN_TRIGGER_DELETE,
          u"BEGIN LOG 'ad ' + CAST(OldRow.Rate AS VARCHAR(9)); END");

  EXPECT_TRUE(Insert(101, 40));
  // The BEFORE trigger logs 40 and doubles it, so the AFTER trigger already sees 80.
  EXPECT_EQ(S.TakeLog(), "bi 40|ai 80");
  EXPECT_EQ(Rate(Last.Number), 80);  // the BEFORE trigger's change is stored

  EXPECT_TRUE(UpdateRoom(Last.Number, [](TCVNRowValues& row) { SetInt(row, 2, 90); }));
  // Both update triggers log the same line, since the new value is in NewRow before the write too.
  EXPECT_EQ(S.TakeLog(), "old 80 new 90|old 80 new 90");
  EXPECT_EQ(RoomTable->TriggerStateDepth(), 0);

  EXPECT_TRUE(DeleteRoom(Last.Number));
  EXPECT_EQ(S.TakeLog(), "bd 101|ad 90");
  EXPECT_EQ(RoomTable->RowCount(), 0);
  // The session's progress brackets every list that ran, and triggers leave
  // no user pushed behind.
  EXPECT_TRUE(S.Session.Users.empty());
  // Three operations with one BEFORE list and one AFTER list each make six starts.
  EXPECT_EQ(std::count(S.Session.Events.begin(), S.Session.Events.end(), "start"), 6);
}

TEST_F(TriggerTest, AbortEndsTheOperationQuietly) {
  // Stop is added before Next, and the test relies on triggers of one kind running in that order.
  Trigger(u"Stop", CVN_TRIGGER_BEFORE, CVN_TRIGGER_INSERT,
          u"BEGIN IF NewRow.Rate > 100 THEN LOG 'stop'; ABORT; END IF; END");
  Trigger(u"Next", CVN_TRIGGER_BEFORE, CVN_TRIGGER_INSERT, u"BEGIN LOG 'next'; END");
  Trigger(u"KeepOld", CVN_TRIGGER_BEFORE, CVN_TRIGGER_DELETE, u"BEGIN ABORT; END");
  Trigger(u"After", CVN_TRIGGER_AFTER, CVN_TRIGGER_UPDATE, u"BEGIN LOG 'after'; ABORT; END");
  EXPECT_FALSE(Insert(101, 500));
  EXPECT_EQ(S.TakeLog(), "stop");  // the later BEFORE trigger does not run
  EXPECT_EQ(Open().RowCount(), 0);
  EXPECT_TRUE(Insert(102, 50));
  // A rate of 50 does not meet the test in Stop, so the later trigger gets its turn.
  EXPECT_EQ(S.TakeLog(), "next");
  // An ABORT before the delete gives false and no error, and the row stays.
  EXPECT_FALSE(DeleteRoom(Last.Number));
  EXPECT_EQ(RoomTable->RowCount(), 1);
  // An ABORT after the write ends the triggers; the change stays.
  EXPECT_TRUE(UpdateRoom(Last.Number, [](TCVNRowValues& row) { SetInt(row, 2, 60); }));
  EXPECT_EQ(S.TakeLog(), "after");
  EXPECT_EQ(Rate(Last.Number), 60);
}

TEST_F(TriggerTest, ErrorTriggersHandleRetryAndLetThroughAsTheyChoose) {
  struct TCase {
    const char* What;
    std::u16string Block;
    std::u16string Condition;
    bool Result;
    int32_t Rows;
    int32_t Code;  // the error that reaches the caller (0: none)
    std::string Log;
  };
  // Only the body that repairs the row and retries gets it stored. A body that ends normally or
  // with ABORT swallows the error, and Insert answers false. RAISE, or a condition that is false,
  // lets 1004 through to the caller.
  const TCase cases[] = {
      {"retry after fixing the row",
       u"BEGIN LOG CAST(ERRORCODE() AS VARCHAR(9)); SET NewRow.Name = 'Fixed'; RETRY; END", u"", true, 1, 0,
       "1004"},
      {"handled without retry", u"BEGIN LOG 'seen'; END", u"", false, 0, 0, "seen"},
      {"abort", u"BEGIN ABORT; END", u"", false, 0, 0, ""},
      {"condition false", u"BEGIN LOG 'seen'; END", u"NewRow.Number = 1", false, 0, 1004, ""},
      {"raise again", u"BEGIN LOG 'seen'; RAISE; END", u"", false, 0, 1004, "seen"},
  };
  for (const TCase& c : cases) {
    // Each case needs its own session, so that its trigger alone is compiled when the table opens.
    TTriggerSession s;
    TCatalogTable& rooms = s.AddTable(u"Rooms", {{u"Number"}, {u"Rate"}, {u"Name", CVN_TYPE_CHAR, 20}});
    rooms.Table->Columns().FindColumn(u"Name")->SetRequired(true);
    s.Catalog.AddTrigger(*rooms.Table, u"OnError", CVN_TRIGGER_ERROR, CVN_TRIGGER_INSERT, c.Block,
                         c.Condition);
    TCVNTableManager& table = s.OpenManager(rooms);
    auto row = NewRow(table);
    // Name stays NULL, so the insert fails with 1004. Number 7 also makes the condition
    // "NewRow.Number = 1" false.
    SetInt(*row, 1, 7);
    TAdded added;
    int32_t code = 0;
    // Stays false when Insert throws, which is what the cases with an error code expect.
    bool result = false;
    try {
      result = table.Insert(*row, added.Number, added.Version, added.Counter);
    } catch (const ECVNException& error) {
      code = error.ErrorCode();
    }
    EXPECT_EQ(result, c.Result) << c.What;
    EXPECT_EQ(code, c.Code) << c.What;
    EXPECT_EQ(table.RowCount(), c.Rows) << c.What;
    EXPECT_EQ(s.TakeLog(), c.Log) << c.What;
  }
}

TEST_F(TriggerTest, ErrorTriggersOfUpdatesAndDeletesSeeTheErrorAndTheirRows) {
  Trigger(u"Occupied", CVN_TRIGGER_BEFORE, CVN_TRIGGER_DELETE,
          u"BEGIN IF OldRow.Rate > 100 THEN RAISE ERROR CODE 10001 MESSAGE 'Occupied'; END IF; END");
  Trigger(u"DeleteFailed", CVN_TRIGGER_ERROR, CVN_TRIGGER_DELETE,
          u"BEGIN LOG 'delete ' + CAST(ERRORCODE() AS VARCHAR(9)) + ' ' + CAST(OldRow.Number AS VARCHAR(9)); "
          u"END");
  Trigger(u"UpdateFailed", CVN_TRIGGER_ERROR, CVN_TRIGGER_UPDATE,
          u"BEGIN LOG 'update ' + CAST(ERRORCODE() AS VARCHAR(9)) + ' ' + CAST(OldRow.Rate AS VARCHAR(9)); "
          u"SET NewRow.Name = 'Fixed'; RETRY; END");
  ASSERT_TRUE(Insert(101, 500));
  const int32_t room = Last.Number;
  // The rate 500 is over 100, so Occupied raises 10001. The ERROR trigger logs it without RETRY,
  // so the delete answers false instead of throwing.
  EXPECT_FALSE(DeleteRoom(room));
  EXPECT_EQ(S.TakeLog(), "delete 10001 101");
  EXPECT_EQ(RoomTable->RowCount(), 1);
  // The NULL name fails with 1004; the ERROR trigger repairs it and retries, and the second
  // attempt stores both changes.
  EXPECT_TRUE(UpdateRoom(room, [](TCVNRowValues& row) {
    SetInt(row, 2, 50);
    SetNull(row, 3);
  }));
  // OldRow still holds the stored rate of 500, not the new 50.
  EXPECT_EQ(S.TakeLog(), "update 1004 500");
  EXPECT_EQ(Rate(room), 50);
  EXPECT_EQ(Stored(*RoomTable, room)->Value(3).AsString(), u"Fixed");
  // The rate is now 50, so Occupied lets the same delete pass.
  EXPECT_TRUE(DeleteRoom(room));
  EXPECT_EQ(RoomTable->RowCount(), 0);
}

TEST_F(TriggerTest, RetryIsCappedAndThenTheOriginalErrorTravelsOn) {
  Trigger(u"Again", CVN_TRIGGER_ERROR, CVN_TRIGGER_INSERT, u"BEGIN LOG 'try'; RETRY; END");
  try {
    Insert(101, 40, nullptr);
    ADD_FAILURE();
  } catch (const ECVNException& error) {
    EXPECT_EQ(error.ErrorCode(), 1004);
    EXPECT_EQ(error.ErrorMsg(), u"The column Name in the table Rooms cannot be NULL");
  }
  // The body logs once per run, so the log's size is the number of times the trigger ran.
  EXPECT_EQ(S.Services.Log.size(), static_cast<size_t>(CVN_TRIGGER_RETRY_LIMIT));
  EXPECT_EQ(RoomTable->RowCount(), 0);
}

TEST_F(TriggerTest, UpdateOfColumnsFiresOnlyOnARealChangeOfAListedColumn) {
  Trigger(u"BeforeRate", CVN_TRIGGER_BEFORE, CVN_TRIGGER_UPDATE, u"BEGIN LOG 'before'; END", u"", {u"Rate"});
  Trigger(u"AfterRate", CVN_TRIGGER_AFTER, CVN_TRIGGER_UPDATE, u"BEGIN LOG 'after'; END", u"", {u"Rate"});
  Trigger(u"ErrorRate", CVN_TRIGGER_ERROR, CVN_TRIGGER_UPDATE, u"BEGIN LOG 'error'; END", u"", {u"Rate"});
  ASSERT_TRUE(Insert(101, 40));
  const int32_t room = Last.Number;
  struct TCase {
    const char* What;
    std::function<void(TCVNRowValues&)> Change;
    bool Result;
    std::string Log;
  };
  // The cases share one row and build on each other, so their order matters: the first stores 50,
  // which makes setting 50 again no change. The fourth stores NULL, so 70 in the last one is a
  // real change and fires the BEFORE trigger before the write fails.
  const TCase cases[] = {
      {"rate changes", [](TCVNRowValues& row) { SetInt(row, 2, 50); }, true, "before|after"},
      {"rate set to the same value", [](TCVNRowValues& row) { SetInt(row, 2, 50); }, true, ""},
      {"only the name changes", [](TCVNRowValues& row) { row.Value(3).SetAsString(u"Tower"); }, true, ""},
      {"rate changes to NULL", [](TCVNRowValues& row) { SetNull(row, 2); }, true, "before|after"},
      // A failing update with a column list does not run the ERROR trigger.
      {"name set to NULL with a rate change",
       [](TCVNRowValues& row) {
         SetInt(row, 2, 70);
         SetNull(row, 3);
       },
       false, "before"},
  };
  for (const TCase& c : cases) {
    bool result = false;
    try {
      // When this throws, result keeps its false, which the last case expects.
      result = UpdateRoom(room, c.Change);
    } catch (const ECVNException& error) {
      EXPECT_EQ(error.ErrorCode(), 1004) << c.What;
    }
    EXPECT_EQ(result, c.Result) << c.What;
    EXPECT_EQ(S.TakeLog(), c.Log) << c.What;
  }
}

TEST_F(TriggerTest, UpdateWithoutChangesAnswersFalseWithoutLockingOrFiring) {
  Trigger(u"Every", CVN_TRIGGER_BEFORE, CVN_TRIGGER_UPDATE, u"BEGIN LOG 'fired'; END");
  ASSERT_TRUE(Insert(101, 40));
  // Another session holds the row: any lock attempt would end in 1005.
  TTestSession other(S.Folder.Path());
  TCVNTableManager otherTable(other, S.Checks, Rooms.Definition);
  otherTable.Open();
  TCVNBaseObject holder;
  otherTable.LockAndRefresh(&holder, Last.Number, Last.Version, Last.Counter,
                            Stored(*RoomTable, Last.Number)->Value(0).AsInteger(), false, false, false);
  // False rather than error 1005 shows that the unchanged row was noticed before a lock was tried.
  EXPECT_FALSE(UpdateRoom(Last.Number, [](TCVNRowValues&) {}));
  EXPECT_EQ(S.TakeLog(), "");
  // The counterpart: a real change does try the lock and fails. The log stays empty, so the lock
  // comes before the BEFORE triggers.
  EXPECT_EQ(Catch([&] { UpdateRoom(Last.Number, [](TCVNRowValues& row) { SetInt(row, 2, 1); }); }).Code,
            1005);
  EXPECT_EQ(S.TakeLog(), "");
  // The holder is destroyed before otherTable, so its locks are given back while it still exists.
  otherTable.UnlockAll(&holder);
}

TEST_F(TriggerTest, ReadOnlyUserTablesRefuseWithTheOperationAndSystemTablesDoNot) {
  Open();
  // Set after the table was opened: the manager reads the flag at the operation, not just at
  // opening.
  Rooms.Definition.ReadOnly = true;
  const TCaught refused = Catch([&] { Insert(101, 40); });
  EXPECT_EQ(refused.Code, 403);
  EXPECT_EQ(refused.Message, "The table Rooms is read-only and this operation cannot be performed (INSERT)");
  Rooms.Definition.SystemObject = true;
  EXPECT_TRUE(Insert(101, 40));
}

TEST_F(TriggerTest, TriggersRunWithTheirTableOwnersRightsNotTheSystemUsers) {
  TCVNUser& clerk = S.Config.AddUser(u"Clerk");
  // The owner decides whose rights the trigger body gets, so it is set before the first operation.
  Rooms.Table->SetOwner(&clerk);
  Trigger(u"Log", CVN_TRIGGER_BEFORE, CVN_TRIGGER_INSERT, u"BEGIN EXECUTE IMMEDIATE 'AUDIT'; END");
  bool clerkMayAudit = true;
  // Refuses just one thing, an insert into Audit by the clerk, and that only while clerkMayAudit
  // is false. The flag is captured by reference, so the change below takes effect without a new
  // function.
  S.Session.Allowed = [&](TCVNUser* user, TCVNPrivilegedConfigObject& object, int32_t privilege) {
    if (&object == Audit.Table && privilege == CVN_PRIVILEGE_CHECK_INSERT)
      return user != &clerk || clerkMayAudit;
    return true;
  };
  EXPECT_TRUE(Insert(101, 40));
  // The clerk was the current user inside the body, although the insert itself was made without a
  // pushed user.
  EXPECT_EQ(AuditUsers, std::vector<TCVNUser*>{&clerk});
  EXPECT_EQ(AuditTable->RowCount(), 1);
  EXPECT_TRUE(S.Session.Users.empty());

  clerkMayAudit = false;
  const TCaught refused = Catch([&] { Insert(102, 40); });
  EXPECT_EQ(refused.Code, 503);
  // The refusal arrives inside the trigger's own error message, hence the parentheses and the
  // search instead of a full comparison.
  EXPECT_NE(refused.Message.find(
                "(The current user does not have the proper privileges to perform this operation (INSERT))"),
            std::string::npos)
      << refused.Message;
  // The BEFORE trigger failed, so neither the room nor the audit row was added.
  EXPECT_EQ(RoomTable->RowCount(), 1);
  EXPECT_EQ(AuditTable->RowCount(), 1);
  // The owner's user is taken off again when the body fails too.
  EXPECT_TRUE(S.Session.Users.empty());
  EXPECT_EQ(S.TakeLog(), "");
  EXPECT_NE(std::find(S.Session.Events.begin(), S.Session.Events.end(),
                      "log " + std::to_string(fcExecuteTrigger) + " 503"),
            S.Session.Events.end());

  // The row operation itself checks the session's current user.
  S.Session.Allowed = [&](TCVNUser* user, TCVNPrivilegedConfigObject&, int32_t privilege) {
    // Outside a trigger no user is pushed and the current user is null, so this refuses deletes
    // made directly by the session.
    return user != nullptr || privilege != CVN_PRIVILEGE_CHECK_DELETE;
  };
  const TCaught deleted = Catch([&] { DeleteRoom(Last.Number); });
  EXPECT_EQ(deleted.Code, 503);
  // The same privilege error, now without a trigger's text around it.
  EXPECT_EQ(deleted.Message,
            "The current user does not have the proper privileges to perform this operation (DELETE)");
}

TEST_F(TriggerTest, RowOperationsOfATriggerOnItsOwnTableNestTheirOldRows) {
  Trigger(u"Outer", CVN_TRIGGER_BEFORE, CVN_TRIGGER_UPDATE,
          u"BEGIN LOG 'outer ' + CAST(OldRow.Rate AS VARCHAR(9)); EXECUTE IMMEDIATE 'TOUCH'; "
          u"LOG 'outer again ' + CAST(OldRow.Rate AS VARCHAR(9)); END",
          u"", {u"Name"});
  // Outer listens to Name and Inner to Rate, so the nested update of the rate fires Inner alone
  // and does not start Outer again.
  Trigger(u"Inner", CVN_TRIGGER_BEFORE, CVN_TRIGGER_UPDATE, LogRates, u"", {u"Rate"});
  ASSERT_TRUE(Insert(1, 10));
  const int32_t first = Last.Number;
  ASSERT_TRUE(Insert(2, 20));
  const int32_t second = Last.Number;
  S.Database.Statements[u"TOUCH"] = [&] {
    UpdateRoom(second, [](TCVNRowValues& row) { SetInt(row, 2, 25); });
    // The nested update has finished and removed its state, leaving the one of the outer update.
    EXPECT_EQ(RoomTable->TriggerStateDepth(), 1);
  };
  EXPECT_TRUE(UpdateRoom(first, [](TCVNRowValues& row) { row.Value(3).SetAsString(u"Tower"); }));
  // Outer still reads 10 after the nested update, whose own old row held 20: each level keeps its
  // rows apart.
  EXPECT_EQ(S.TakeLog(), "outer 10|old 20 new 25|outer again 10");
  EXPECT_EQ(RoomTable->TriggerStateDepth(), 0);
  EXPECT_EQ(Rate(second), 25);
}

TEST_F(TriggerTest, TriggersOpeningAndClosingWithTheTable) {
  Trigger(u"Stamp", CVN_TRIGGER_BEFORE, CVN_TRIGGER_INSERT, u"BEGIN SET NewRow.Rate = 5; END",
          u"NewRow.Rate IS NULL");
  TCVNTableManager& table = Open();
  // Opening the table is what compiled the trigger.
  EXPECT_TRUE(Rooms.Table->Triggers().GetTrigger(0).Definition().Compiled());
  auto row = NewRow(table);
  // The row is built by hand, because the fixture's Insert sets a rate and the condition needs a
  // NULL one.
  SetInt(*row, 1, 1);
  row->Value(3).SetAsString(u"Garden");
  ASSERT_TRUE(table.Insert(*row, Last.Number, Last.Version, Last.Counter));
  EXPECT_EQ(Rate(Last.Number), 5);
  ASSERT_TRUE(Insert(2, 9));
  EXPECT_EQ(Rate(Last.Number), 9);  // the condition is false
  // Disabled triggers do not run.
  Rooms.Table->Triggers().GetTrigger(0).SetEnabled(false);
  row = NewRow(table);
  SetInt(*row, 1, 3);
  row->Value(3).SetAsString(u"Garden");
  ASSERT_TRUE(table.Insert(*row, Last.Number, Last.Version, Last.Counter));
  // The rate is NULL again, so the condition would hold, and just the disabled state keeps the 5
  // away.
  EXPECT_TRUE(Stored(table, Last.Number)->Value(2).Null());
}

}  // namespace
}  // namespace cvn::test
