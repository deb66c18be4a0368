// The update object: its statements take the record's old and new values
// through their parameters and must change exactly one row. The engine is
// the loopback server's own (its listener is a thread), reached through a
// local session's database manager.

#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <string>

#include "engine/catalog/objects/cvnlocktypes.h"
#include "engine/components/cvnupdatesql.h"
#include "engine/foundation/text/cvnstring.h"
#include "engine/storage/cursors/cvncursor.h"
#include "tests/engine/components/support_components.h"
#include "tests/engine/net/server/support_server.h"
#include "tests/engine/net/server/support_wire.h"

namespace cvn::test {
namespace {

// A data set over a table of a local database.
class TTableDataSet : public TCVNDataSet {
 public:
  TTableDataSet(TCVNDatabaseManager& database, std::u16string table)
      : FDatabase(database), FTable(std::move(table)) {}
  ~TTableDataSet() override {
    try {
      Close();
    } catch (...) {
    }
  }

 protected:
  TCVNCursor* CreateHandle() override { return FDatabase.OpenTable({}, FTable, false, false); }
  void DestroyHandle() override {
    TCVNCursor* cursor = Handle();
    ClearHandle();
    FDatabase.Cursors().RemoveObject(cursor, false);
    delete cursor;
  }

 private:
  TCVNDatabaseManager& FDatabase;
  std::u16string FTable;
};

std::string ErrorOf(const std::function<void()>& work) {
  try {
    work();
  } catch (const ECVNError& error) {
    return std::to_string(error.ErrorCode());
  } catch (const ECVNDatabaseError& error) {
    return Utf16ToUtf8(error.Message());
  }
  return "no error";
}

// Stays with its updates cached, the way an application edits rows and has
// the update object write them: its edits lock rows of the cache, not of
// the table.
class TCachedStays : public TTableDataSet {
 public:
  explicit TCachedStays(TCVNDatabaseManager& database) : TTableDataSet(database, u"Stays") {
    Open();
    BeginCachedUpdates();
  }
};

// "ID:Guest:Nights;" for every row of Stays.
std::string Rows(TCVNDatabaseManager& database) {
  TTableDataSet stays(database, u"Stays");
  stays.Open();
  std::string text;
  for (stays.First(); !stays.EoF(); stays.Next())
    text += std::to_string(stays.Fields(0).AsInteger()) + ":" + Utf16ToUtf8(stays.Fields(1).AsString()) +
            ":" + std::to_string(stays.Fields(2).AsInteger()) + ";";
  return text;
}

// "name=value" of every parameter.
std::string Params(const TCVNParams& params) {
  std::string text;
  for (int32_t index = 0; index < params.Count(); ++index) {
    const TCVNVariant& value = params[index].Value();
    text += (index == 0 ? "" : ",") + Utf16ToUtf8(params[index].Name()) + "=";
    if (params[index].IsNull())
      text += "null";
    else if (value.VarType() == vtUString)
      text += Utf16ToUtf8(value.AsString());
    else
      text += std::to_string(value.AsInt64());
  }
  return text;
}

// Stays: (1, Ann, 2), (2, Bob, 2), (3, Cy, 5).
class UpdateSQLThreads : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    FServer = std::make_unique<TLoopbackServer>();
    FSession = OpenAdministrator(FServer->server);
    FDatabase = FSession->OpenDatabase(u"Front", ltShared);
    Execute(*FDatabase,
            u"CREATE TABLE Stays (ID INTEGER NOT NULL PRIMARY KEY, Guest VARCHAR(20), Nights INTEGER)");
  }
  static void TearDownTestSuite() {
    FSession->CloseDatabase(FDatabase);
    FSession.reset();
    FServer.reset();
  }
  void SetUp() override {
    Execute(*FDatabase, u"DELETE FROM Stays");
    Execute(*FDatabase, u"INSERT INTO Stays VALUES (1, 'Ann', 2)");
    Execute(*FDatabase, u"INSERT INTO Stays VALUES (2, 'Bob', 2)");
    Execute(*FDatabase, u"INSERT INTO Stays VALUES (3, 'Cy', 5)");
  }

  static std::unique_ptr<TLoopbackServer> FServer;
  static std::unique_ptr<TCVNMixedSessionManager> FSession;
  static TCVNDatabaseManager* FDatabase;
};

std::unique_ptr<TLoopbackServer> UpdateSQLThreads::FServer;
std::unique_ptr<TCVNMixedSessionManager> UpdateSQLThreads::FSession;
TCVNDatabaseManager* UpdateSQLThreads::FDatabase = nullptr;

TEST_F(UpdateSQLThreads, OldParametersTakeTheValuesFromBeforeTheEdit) {
  TCachedStays stays(*FDatabase);
  TCVNUpdateSQL update;
  update.SetDatabase(FDatabase);
  stays.SetUpdateObject(&update);
  EXPECT_EQ(update.DataSet(), &stays);
  update.SetModifySQL(u"UPDATE Stays SET ID = :ID, Guest = :Guest, Nights = :Nights WHERE ID = :old_ID");
  stays.Next();
  stays.Edit();
  stays.FieldByName(u"ID").SetAsInteger(20);
  stays.FieldByName(u"Guest").SetAsString(u"Robert");
  update.Apply(TCVNUpdateKind::ukModify);
  // A field that was not changed gives its value as it stands.
  EXPECT_EQ(Params(update.Params(TCVNUpdateKind::ukModify)), "ID=20,Guest=Robert,Nights=2,old_ID=2");
  EXPECT_EQ(update.RowsAffected(TCVNUpdateKind::ukModify), 1);
  stays.Cancel();
  EXPECT_EQ(Rows(*FDatabase), "1:Ann:2;3:Cy:5;20:Robert:2;");
}

TEST_F(UpdateSQLThreads, AnythingButOneChangedRowIsUpdateFailed) {
  const struct {
    const char16_t* sql;
    const char* error;
    int32_t rows;
    const char* table;
  } cases[] = {
      {u"UPDATE Stays SET Guest = :Guest WHERE ID = :OLD_ID AND Guest = 'nobody'", "Update failed", 0,
       "1:Ann:2;2:Bob:2;3:Cy:5;"},
      {u"UPDATE Stays SET Guest = :Guest WHERE ID = :OLD_ID", "no error", 1, "1:Eve:2;2:Bob:2;3:Cy:5;"},
      // Both guests of two nights: the change is made, and reported failed.
      {u"UPDATE Stays SET Guest = :Guest WHERE Nights = :OLD_Nights", "Update failed", 2,
       "1:Eve:2;2:Eve:2;3:Cy:5;"},
  };
  for (const auto& item : cases) {
    SetUp();
    TCachedStays stays(*FDatabase);
    TCVNUpdateSQL update;
    update.SetDatabase(FDatabase);
    update.SetDataSet(&stays);
    update.SetModifySQL(item.sql);
    stays.Edit();
    stays.FieldByName(u"Guest").SetAsString(u"Eve");
    EXPECT_EQ(ErrorOf([&] { update.Apply(TCVNUpdateKind::ukModify); }), item.error) << Utf16ToUtf8(item.sql);
    EXPECT_EQ(update.RowsAffected(TCVNUpdateKind::ukModify), item.rows) << Utf16ToUtf8(item.sql);
    stays.Cancel();
    EXPECT_EQ(Rows(*FDatabase), item.table) << Utf16ToUtf8(item.sql);
  }
}

TEST_F(UpdateSQLThreads, InsertAndDeleteStatementsRunTheSameWay) {
  TCachedStays stays(*FDatabase);
  TCVNUpdateSQL update;
  update.SetDatabase(FDatabase);
  update.SetDataSet(&stays);
  update.SetInsertSQL(u"INSERT INTO Stays VALUES (:ID, :Guest, :Nights)");
  update.SetDeleteSQL(u"DELETE FROM Stays WHERE ID = :OLD_ID");
  stays.Insert();
  stays.FieldByName(u"ID").SetAsInteger(4);
  stays.FieldByName(u"Guest").SetAsString(u"Di");
  update.Apply(TCVNUpdateKind::ukInsert);
  EXPECT_EQ(Params(update.Params(TCVNUpdateKind::ukInsert)), "ID=4,Guest=Di,Nights=null");
  stays.Cancel();
  // The new row is in the cache once it is refreshed.
  stays.CancelCachedUpdates();
  stays.BeginCachedUpdates();
  stays.Last();
  EXPECT_EQ(stays.FieldByName(u"ID").AsInteger(), 4);
  stays.Edit();
  update.Apply(TCVNUpdateKind::ukDelete);
  stays.Cancel();
  EXPECT_EQ(Rows(*FDatabase), "1:Ann:2;2:Bob:2;3:Cy:5;");
  // Deleting the row again finds none.
  EXPECT_EQ(ErrorOf([&] { update.ExecSQL(TCVNUpdateKind::ukDelete); }), "Update failed");
  EXPECT_EQ(update.RowsAffected(TCVNUpdateKind::ukDelete), 0);
}

TEST_F(UpdateSQLThreads, StatementsFollowTheirTextAndTheObjectLetsGoOfItsDataSet) {
  TCachedStays stays(*FDatabase);
  auto update = std::make_unique<TCVNUpdateSQL>();
  update->SetDatabase(FDatabase);
  stays.SetUpdateObject(update.get());
  EXPECT_EQ(ErrorOf([&] { update->Apply(TCVNUpdateKind::ukModify); }), "No SQL statement specified");
  // A parameter that names no field keeps the value it was given.
  update->SetModifySQL(u"UPDATE Stays SET Guest = :Note WHERE ID = :OLD_ID");
  update->Params(TCVNUpdateKind::ukModify).ParamByName(u"Note").SetValue(TCVNVariant::FromString(u"VIP"));
  stays.Edit();
  update->Apply(TCVNUpdateKind::ukModify);
  EXPECT_TRUE(update->Prepared(TCVNUpdateKind::ukModify));
  // New text: unprepared, its parameters made anew.
  update->SetModifySQL(u"UPDATE Stays SET Nights = :Nights WHERE ID = :OLD_ID");
  EXPECT_FALSE(update->Prepared(TCVNUpdateKind::ukModify));
  EXPECT_EQ(Params(update->Params(TCVNUpdateKind::ukModify)), "Nights=null,OLD_ID=null");
  stays.FieldByName(u"Nights").SetAsInteger(9);
  update->Apply(TCVNUpdateKind::ukModify);
  stays.Cancel();
  EXPECT_EQ(Rows(*FDatabase), "1:VIP:9;2:Bob:2;3:Cy:5;");
  update.reset();
  EXPECT_EQ(stays.UpdateObject(), nullptr);
}

}  // namespace
}  // namespace cvn::test
