// The update object: its statements take the record's old and new values
// through their parameters and must change exactly one row. They run
// through queries of a local session component; the data set they serve
// reads the same database through its manager.

#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <string>

#include "engine/catalog/objects/cvnlocktypes.h"
#include "engine/components/cvndatabase.h"
#include "engine/components/cvnquery.h"
#include "engine/components/cvnsession.h"
#include "engine/components/cvnupdatesql.h"
#include "engine/exec/managers/cvnmanagers.h"
#include "engine/foundation/text/cvnstring.h"
#include "engine/storage/cursors/cvncursor.h"
#include "tests/engine/components/support_components.h"

namespace cvn::test {
namespace {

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

// Stays: (1, Ann, 2), (2, Bob, 2), (3, Cy, 5), in the memory database
// Front of the session Desk.
class UpdateSQLThreads : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    FProcess = std::make_unique<TProcessEngine>();
    FSession = std::make_unique<TCVNSession>();
    FSession->SetSessionName(u"Desk");
    FSession->SetLoginUser(u"Administrator");
    FSession->SetLoginPassword(u"KTWStandby");
    TCVNSessionManager& manager = FSession->Handle();
    TCVNDatabaseManager* configuration = manager.OpenDatabase(u"Configuration", ltShared);
    Execute(*configuration, u"CREATE DATABASE Front IN MEMORY");
    manager.CloseDatabase(configuration);
    FFront = &FSession->OpenDatabase(u"Front");
    FDatabase = FFront->Handle();
    Execute(*FDatabase,
            u"CREATE TABLE Stays (ID INTEGER NOT NULL PRIMARY KEY, Guest VARCHAR(20), Nights INTEGER)");
  }
  static void TearDownTestSuite() {
    FSession->CloseDatabase(*FFront);
    FSession.reset();
    FProcess.reset();
  }
  void SetUp() override {
    Execute(*FDatabase, u"DELETE FROM Stays");
    Execute(*FDatabase, u"INSERT INTO Stays VALUES (1, 'Ann', 2)");
    Execute(*FDatabase, u"INSERT INTO Stays VALUES (2, 'Bob', 2)");
    Execute(*FDatabase, u"INSERT INTO Stays VALUES (3, 'Cy', 5)");
  }
  // The update object's queries run in Front of Desk.
  static void Bind(TCVNUpdateSQL& update) {
    update.SetSessionName(u"Desk");
    update.SetDatabaseName(u"Front");
  }

  static std::unique_ptr<TProcessEngine> FProcess;
  static std::unique_ptr<TCVNSession> FSession;
  static TCVNDatabase* FFront;
  static TCVNDatabaseManager* FDatabase;
};

std::unique_ptr<TProcessEngine> UpdateSQLThreads::FProcess;
std::unique_ptr<TCVNSession> UpdateSQLThreads::FSession;
TCVNDatabase* UpdateSQLThreads::FFront = nullptr;
TCVNDatabaseManager* UpdateSQLThreads::FDatabase = nullptr;

TEST_F(UpdateSQLThreads, OldParametersTakeTheValuesFromBeforeTheEdit) {
  TCachedStays stays(*FDatabase);
  TCVNUpdateSQL update;
  Bind(update);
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
    Bind(update);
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
  Bind(update);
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
  Bind(*update);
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

TEST_F(UpdateSQLThreads, AStatementWithOtherSurroundingBlanksKeepsItsParameters) {
  TCachedStays stays(*FDatabase);
  TCVNUpdateSQL update;
  Bind(update);
  update.SetDataSet(&stays);
  update.SetModifySQL(u"UPDATE Stays SET Nights = :Nights WHERE ID = :OLD_ID");
  stays.Edit();
  stays.FieldByName(u"Nights").SetAsInteger(6);
  update.Apply(TCVNUpdateKind::ukModify);
  // Blanks and line breaks around the text leave the prepared statement as
  // it is: its parameters must stay with it.
  update.SetModifySQL(u"\n  UPDATE Stays SET Nights = :Nights WHERE ID = :OLD_ID  \n");
  EXPECT_EQ(Params(update.Params(TCVNUpdateKind::ukModify)), "Nights=6,OLD_ID=1");
  stays.FieldByName(u"Nights").SetAsInteger(7);
  EXPECT_EQ(ErrorOf([&] { update.Apply(TCVNUpdateKind::ukModify); }), "no error");
  stays.Cancel();
  EXPECT_EQ(Rows(*FDatabase), "1:Ann:7;2:Bob:2;3:Cy:5;");
}

// A provider resolves a change through a database-bound data set: its own
// event first, then its update SQL object, run on the delta (the data set
// of the change) in the data set's session and database.
TEST_F(UpdateSQLThreads, ADatabaseBoundDataSetAppliesAProvidersChangeThroughItsUpdateObject) {
  const struct {
    const char16_t* sql;
    const char* error;
    const char* table;
  } cases[] = {
      {u"UPDATE Stays SET Guest = :Guest WHERE ID = :OLD_ID AND Guest = 'nobody'", "Update failed",
       "1:Ann:2;2:Bob:2;3:Cy:5;"},
      {u"UPDATE Stays SET Guest = :Guest WHERE ID = :OLD_ID", "no error", "1:Eve:2;2:Bob:2;3:Cy:5;"},
      {u"UPDATE Stays SET Guest = :Guest WHERE Nights = :OLD_Nights", "Update failed",
       "1:Eve:2;2:Eve:2;3:Cy:5;"},
  };
  for (const auto& item : cases) {
    SetUp();
    TCachedStays delta(*FDatabase);
    TCVNQuery resolver;
    resolver.SetSessionName(u"Desk");
    resolver.SetDatabaseName(u"Front");
    // No names of its own: the data set gives its.
    TCVNUpdateSQL update;
    resolver.SetUpdateObject(&update);
    update.SetModifySQL(item.sql);
    delta.Edit();
    delta.FieldByName(u"Guest").SetAsString(u"Eve");
    bool applied = false;
    EXPECT_EQ(ErrorOf([&] { applied = resolver.PSUpdateRecord(TCVNUpdateKind::ukModify, delta); }),
              item.error)
        << Utf16ToUtf8(item.sql);
    EXPECT_EQ(applied, std::string(item.error) == "no error");
    // The update object serves its data set again, also after a failure.
    EXPECT_EQ(update.DataSet(), &resolver);
    EXPECT_EQ(update.SessionName(), u"Desk");
    EXPECT_EQ(update.DatabaseName(), u"Front");
    delta.Cancel();
    EXPECT_EQ(Rows(*FDatabase), item.table) << Utf16ToUtf8(item.sql);
  }
  // The event that applies the change leaves the update object out; without
  // an update SQL object nothing applies it.
  SetUp();
  TCachedStays delta(*FDatabase);
  TCVNQuery resolver;
  TCVNUpdateSQL update;
  resolver.SetUpdateObject(&update);
  update.SetModifySQL(u"UPDATE Stays SET Guest = 'Zed'");
  resolver.SetOnUpdateRecord([&](TCVNDataSet& changed, TCVNUpdateKind, TCVNUpdateAction& action) {
    EXPECT_EQ(&changed, &delta);
    action = TCVNUpdateAction::uaApplied;
  });
  EXPECT_TRUE(resolver.PSUpdateRecord(TCVNUpdateKind::ukModify, delta));
  EXPECT_FALSE(update.Prepared(TCVNUpdateKind::ukModify));
  resolver.SetOnUpdateRecord({});
  resolver.SetUpdateObject(nullptr);
  EXPECT_FALSE(resolver.PSUpdateRecord(TCVNUpdateKind::ukModify, delta));
  EXPECT_EQ(Rows(*FDatabase), "1:Ann:2;2:Bob:2;3:Cy:5;");
}

}  // namespace
}  // namespace cvn::test
