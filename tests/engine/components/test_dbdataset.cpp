// The database-bound data set: its hold flags opening and closing the
// database (a temporary one the session makes, one it keeps, an
// application's database component), registration with the database and
// CloseDataSets, opening on a ready cursor, the name setters and provider
// transactions, run as one table of cases against a local session and a
// remote one with the same answers; and an auto-named session's name
// reaching the data sets of its owner.

#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "engine/components/cvncomperror.h"
#include "engine/components/cvndatabase.h"
#include "engine/components/cvndbdataset.h"
#include "engine/components/cvnengine.h"
#include "engine/components/cvnsession.h"
#include "engine/exec/managers/cvnmanagers.h"
#include "engine/foundation/text/cvnstring.h"
#include "engine/net/client/cvnremotedatabase.h"
#include "engine/storage/cursors/cvncursor.h"
#include "tests/engine/components/support_components.h"

namespace cvn::test {
namespace {

// A database-bound data set over the table Stays of its held database, or
// over the cursor of a statement it ran there (OpenOnCursor). It counts
// the times it was asked to let a prepared statement go.
class TStaysDataSet : public TCVNDBDataSet {
 public:
  // A null owner, the default, ties the data set to no component. The last test relies on this: no
  // auto-named session renames it.
  explicit TStaysDataSet(TOwner owner = nullptr) : TCVNDBDataSet(owner) {}
  ~TStaysDataSet() override {
    // The close has to happen here. Once the base destructor runs, virtual calls no longer reach
    // this class's DestroyHandle, which knows how the cursor is released. An exception leaving a
    // destructor would end the process, so none gets out.
    try {
      CloseDataSet();
    } catch (...) {
    }
  }

  // Runs the query on the held database and opens on its cursor.
  void OpenOnQuery(std::u16string_view text) {
    // The database must already be held, for instance by dbfPrepared, because DBHandle is null
    // without a hold.
    FStatement = DBHandle()->PrepareStatement(text);
    // The manager that prepared the statement must also free it, so it is remembered next to the
    // statement.
    FStatementDatabase = DBHandle();
    OpenOnCursor(FStatement->Execute());
  }

  // Counts calls of the UnPrepareDataSet override. The tests read it to see which name changes
  // reached that hook.
  int32_t UnPrepares = 0;

 protected:
  TCVNCursor* CreateHandle() override {
    // After OpenOnCursor the base class deals with the cursor it was handed. A plain Open goes on
    // to the next line and opens the table.
    if (UseExistingHandle()) return TCVNDBDataSet::CreateHandle();
    return DBHandle()->OpenTable({}, u"Stays", false, false);
  }
  void DestroyHandle() override {
    // The pointer is read before ClearHandle, since the remote and local branches below still need
    // it to release the cursor.
    TCVNCursor* cursor = Handle();
    ClearHandle();
    // There are three ways to release, and the statement is tested first. A cursor from a query is
    // not freed separately: its statement is freed, and the field goes back to null so that the
    // next Open, on the table, takes one of the other branches.
    if (FStatement != nullptr) {
      FStatementDatabase->FreeStatementManager(FStatement);
      FStatement = nullptr;
    } else if (auto* remote = dynamic_cast<TCVNRemoteDatabaseManager*>(DBHandle())) {
      // A remote cursor is given back through the remote manager and not deleted here.
      remote->FreeCursor(cursor);
    } else {
      // Locally the cursor leaves the database's list before the delete, so the list never points
      // at a freed object.
      DBHandle()->Cursors().RemoveObject(cursor, false);
      delete cursor;
    }
  }
  void UnPrepareDataSet() override { ++UnPrepares; }

 private:
  // Non-null only while the open cursor came from OpenOnQuery. DestroyHandle chooses its branch by
  // this field.
  TCVNStatementManager* FStatement = nullptr;
  // Has meaning only while FStatement is set. It is not reset along with it.
  TCVNDatabaseManager* FStatementDatabase = nullptr;
};

std::string Text(std::u16string_view text) { return Utf16ToUtf8(text); }

std::string FlagsOf(const TCVNDBDataSet& dataSet) {
  // The position in this array is the bit number in DatabaseFlags, so the order must follow the
  // flags. Bits 0 and 5 set together give "opened+provider".
  static const char* const names[] = {"opened", "prepared", "table", "fieldlist", "indexlist", "provider"};
  std::string text;
  for (int32_t flag = 0; flag < 6; ++flag)
    if ((dataSet.DatabaseFlags() & (TCVNDatabaseFlags(1) << flag)) != 0)
      text += (text.empty() ? "" : "+") + std::string(names[flag]);
  // A set bit above the sixth would not be shown, and alone it would read as "none".
  return text.empty() ? "none" : text;
}

// The data set's hold and the database of that alias in the session.
std::string Hold(const TCVNDBDataSet& dataSet, TCVNSession& session, std::u16string_view alias) {
  std::string text = std::string(dataSet.Active() ? "active" : "closed") + " " + FlagsOf(dataSet);
  // The rule checked on each look is that a data set has a database exactly while it has at least
  // one hold flag. The suffix is in no expected answer, so a breach fails the comparison.
  if ((dataSet.Database() == nullptr) != (dataSet.DatabaseFlags() == 0)) text += " (database out of step)";
  // The lookup is by alias in the session, independent of the data set, so a database that
  // outlived its last hold still shows up.
  TCVNDatabase* database = session.FindDatabase(alias);
  if (database == nullptr) return text + ", no database";
  // Catches a data set bound to some other object than the one the session finds under the alias.
  if (dataSet.Database() != nullptr && dataSet.Database() != database) text += " (another database)";
  return text + ", database " + (database->Connected() ? "open" : "closed") + " refs " +
         std::to_string(database->RefCount()) + " sets " + std::to_string(database->DataSetCount());
}

struct THoldCase {
  // Put in front of the answer by RunHoldCases, so it must match the start of the expected string.
  const char* name;
  // Returns a trace of what was seen after each step. The comparison with kHoldAnswers does the
  // checking, so the cases hold no assertions.
  std::function<std::string(TCVNSession& session)> run;
};

// Each case starts on a connected session with KeepConnections off and no
// database components; it leaves none behind.
const std::vector<THoldCase>& HoldCases() {
  // Built once and used by both tests. The lambdas capture nothing from outside; what they need
  // comes through the session. The order here must be that of kHoldAnswers, since the vectors are
  // compared element by element.
  static const std::vector<THoldCase> cases = {
      {"open and close a temporary database",
       [](TCVNSession& session) {
         TStaysDataSet dataSet;
         dataSet.SetSessionName(u"Desk");
         dataSet.SetDatabaseName(u"Lodge");
         // Setting the names alone takes no hold: the session has no such database until Open.
         std::string text = Hold(dataSet, session, u"Lodge");
         dataSet.Open();
         text += " | open: " + Hold(dataSet, session, u"Lodge") + " rows " +
                 std::to_string(dataSet.RecordCount()) + " temporary " +
                 (dataSet.Database()->Temporary() ? "yes" : "no");
         // The opened flag was the only hold, so closing drops the count from 1 to 0 and the
         // temporary database leaves the session.
         dataSet.Close();
         return text + " | close: " + Hold(dataSet, session, u"Lodge");
       }},
      {"a prepared hold outlives the cursor",
       [](TCVNSession& session) {
         TStaysDataSet dataSet;
         dataSet.SetSessionName(u"Desk");
         dataSet.SetDatabaseName(u"Lodge");
         // SetDBFlag returns whether the flag was set before the call. Setting it twice gives 0
         // then 1, and clearing it twice further down gives 1 then 0.
         std::string text = "set " + std::to_string(dataSet.SetDBFlag(dbfPrepared, true));
         text += " again " + std::to_string(dataSet.SetDBFlag(dbfPrepared, true));
         dataSet.Open();
         text += " | open: " + Hold(dataSet, session, u"Lodge");
         // Close takes away only the opened flag. The prepared flag still holds the database, so
         // it stays open with refs 1.
         dataSet.Close();
         text += " | close: " + Hold(dataSet, session, u"Lodge");
         text += " | clear " + std::to_string(dataSet.SetDBFlag(dbfPrepared, false));
         text += " again " + std::to_string(dataSet.SetDBFlag(dbfPrepared, false));
         return text + ": " + Hold(dataSet, session, u"Lodge");
       }},
      {"a provider transaction holds the database",
       [](TCVNSession& session) {
         TStaysDataSet dataSet;
         dataSet.SetSessionName(u"Desk");
         dataSet.SetDatabaseName(u"Lodge");
         std::string text = std::string("in ") + (dataSet.PSInTransaction() ? "yes" : "no");
         // Starting a transaction takes the provider hold, which opens the database while the data
         // set itself stays closed.
         dataSet.PSStartTransaction();
         text += " | started: " + Hold(dataSet, session, u"Lodge") + " in " +
                 (dataSet.PSInTransaction() ? "yes" : "no");
         // Adds a third row to the two of Stays. After the rollback the data set must count 2
         // again.
         Execute(*dataSet.DBHandle(), u"INSERT INTO Stays VALUES (9, 109, 1)");
         dataSet.PSEndTransaction(false);
         text += " | rolled back: " + Hold(dataSet, session, u"Lodge");
         dataSet.Open();
         text += " rows " + std::to_string(dataSet.RecordCount());
         dataSet.Close();
         // Ending without a transaction fails and still lets the hold go.
         dataSet.PSStartTransaction();
         // Rolls back on the database component directly, so the data set keeps its provider flag
         // with no transaction left to end.
         dataSet.Database()->Rollback();
         text += " | end without one: " + Text(MessageOf([&] { dataSet.PSEndTransaction(true); }));
         return text + ", " + Hold(dataSet, session, u"Lodge");
       }},
      {"a failed second start keeps the running transaction",
       [](TCVNSession& session) {
         TStaysDataSet dataSet;
         dataSet.SetSessionName(u"Desk");
         dataSet.SetDatabaseName(u"Lodge");
         dataSet.PSStartTransaction();
         Execute(*dataSet.DBHandle(), u"INSERT INTO Stays VALUES (9, 109, 1)");
         // The refused start must leave the first one's hold and transaction alone: refs stay at 1
         // and the data set is still in its transaction.
         std::string text = "again: " + Text(MessageOf([&] { dataSet.PSStartTransaction(); }));
         text += ", " + Hold(dataSet, session, u"Lodge");
         text += std::string(" in ") + (dataSet.PSInTransaction() ? "yes" : "no");
         // Passing true commits, so the reopened data set counts 2 + 1 = 3 rows.
         dataSet.PSEndTransaction(true);
         text += " | committed: " + Hold(dataSet, session, u"Lodge");
         dataSet.Open();
         text += " rows " + std::to_string(dataSet.RecordCount());
         // Later cases use the same stored database and expect two rows, so the committed one is
         // removed. This comes before Close because DBHandle needs a hold.
         Execute(*dataSet.DBHandle(), u"DELETE FROM Stays WHERE ID = 9");
         dataSet.Close();
         return text;
       }},
      {"the session keeps its connections",
       [](TCVNSession& session) {
         // With this on, the temporary database stays open at refs 0 after its last data set has
         // gone.
         session.SetKeepConnections(true);
         TStaysDataSet dataSet;
         dataSet.SetSessionName(u"Desk");
         dataSet.SetDatabaseName(u"Lodge");
         dataSet.Open();
         dataSet.Close();
         std::string text = "close: " + Hold(dataSet, session, u"Lodge");
         // Removes the idle connection. The setting is then turned off again, as the next cases
         // expect to start with it off.
         session.DropConnections();
         session.SetKeepConnections(false);
         return text + " | dropped: " + Hold(dataSet, session, u"Lodge");
       }},
      {"an application database shared by two data sets",
       [](TCVNSession& session) {
         // Declared before the data sets, so it is destroyed after them and they never point at a
         // dead component.
         TCVNDatabase database(&session);
         database.SetDatabaseName(u"Front");
         // Front is the alias that data sets ask for, Lodge the stored database behind it.
         database.SetDatabase(u"Lodge");
         // Lets the database close when the last data set releases it, which the final part of the
         // answer shows.
         database.SetKeepConnection(false);
         TStaysDataSet first;
         TStaysDataSet second;
         for (TStaysDataSet* dataSet : {&first, &second}) {
           dataSet->SetSessionName(u"Desk");
           // The lower case is deliberate: the alias must be found without regard to case, or a
           // temporary database would be sought instead.
           dataSet->SetDatabaseName(u"front");
           dataSet->Open();
         }
         std::string text = "both: " + Hold(first, session, u"Front");
         // The list of data sets keeps the order in which they opened: index 0 is first, index 1
         // is second.
         text += std::string(" same ") + (database.DataSets(0).Database() == &database ? "yes" : "no");
         text += std::string(" order ") + (&database.DataSets(1) == &second ? "yes" : "no");
         first.Close();
         text += " | first closed: " + Hold(second, session, u"Front");
         second.Close();
         return text + " | second closed: " + Hold(second, session, u"Front");
       }},
      {"closing a database closes its data sets",
       [](TCVNSession& session) {
         TCVNDatabase database(&session);
         database.SetDatabaseName(u"Front");
         database.SetDatabase(u"Lodge");
         database.SetKeepConnection(false);
         // Closing once is one disconnect, though the data sets let the
         // database go while it closes.
         int32_t disconnects = 0;
         database.SetAfterDisconnect([&] { ++disconnects; });
         TStaysDataSet reader;
         TStaysDataSet writer;
         for (TStaysDataSet* dataSet : {&reader, &writer}) {
           dataSet->SetSessionName(u"Desk");
           dataSet->SetDatabaseName(u"Front");
           dataSet->Open();
         }
         // The writer now has two flags, yet refs stays 2 for the two data sets: a data set counts
         // once, however many flags it has.
         writer.PSStartTransaction();
         std::string text = "open: " + Hold(writer, session, u"Front");
         // Closing has to clear the provider hold as well as the opened ones, and the transaction
         // goes with the connection.
         database.Close();
         return text + " | closed: reader " + Hold(reader, session, u"Front") + "; writer " +
                Hold(writer, session, u"Front") + " in " + (writer.PSInTransaction() ? "yes" : "no") +
                " disconnects " + std::to_string(disconnects);
       }},
      {"CloseDataSets on an open database",
       [](TCVNSession& session) {
         // KeepConnection is left at its default here, and the database stays open when refs falls
         // to 0.
         TCVNDatabase database(&session);
         database.SetDatabaseName(u"Front");
         database.SetDatabase(u"Lodge");
         TStaysDataSet reader;
         TStaysDataSet writer;
         for (TStaysDataSet* dataSet : {&reader, &writer}) {
           dataSet->SetSessionName(u"Desk");
           dataSet->SetDatabaseName(u"Front");
           dataSet->Open();
         }
         writer.PSStartTransaction();
         std::string text = "open: " + Hold(writer, session, u"Front");
         // Drops every hold, the writer's provider flag included, but does not end the
         // transaction. InTransaction on the database still says yes, so the case rolls it back
         // itself.
         database.CloseDataSets();
         text += " | closed: reader " + Hold(reader, session, u"Front") + "; writer " +
                 Hold(writer, session, u"Front") + " in " + (database.InTransaction() ? "yes" : "no");
         database.Rollback();
         // They open again on the database, which stayed open.
         reader.Open();
         return text + " | again: " + Hold(reader, session, u"Front");
       }},
      {"a session that disconnects closes the data sets of its databases",
       [](TCVNSession& session) {
         TStaysDataSet dataSet;
         dataSet.SetSessionName(u"Desk");
         dataSet.SetDatabaseName(u"Lodge");
         // Two holds are taken so that the disconnect must clear the prepared flag too, not just
         // close the cursor.
         dataSet.SetDBFlag(dbfPrepared, true);
         dataSet.Open();
         session.Close();
         std::string text = "disconnected: " + Hold(dataSet, session, u"Lodge");
         // The cases that follow need a connected session.
         session.Open();
         return text;
       }},
      {"opening on a ready cursor",
       [](TCVNSession& session) {
         TStaysDataSet dataSet;
         dataSet.SetSessionName(u"Desk");
         dataSet.SetDatabaseName(u"Lodge");
         // OpenOnQuery needs a database handle to prepare on, and this hold supplies it before
         // there is a cursor.
         dataSet.SetDBFlag(dbfPrepared, true);
         dataSet.OpenOnQuery(u"SELECT * FROM Stays WHERE ID > 1");
         std::string text = "cursor: " + Hold(dataSet, session, u"Lodge") + " rows " +
                            std::to_string(dataSet.RecordCount()) + " first " +
                            std::to_string(dataSet.FieldByName(u"ID").AsInteger());
         dataSet.Close();
         // No cursor (a statement without a result): closed, released
         // unless prepared.
         dataSet.SetDBFlag(dbfOpened, true);
         dataSet.OpenOnCursor(nullptr);
         text += " | none, prepared: " + Hold(dataSet, session, u"Lodge");
         dataSet.SetDBFlag(dbfPrepared, false);
         // This time opened is the only flag, so the null cursor releases the last hold and the
         // database goes.
         dataSet.SetDBFlag(dbfOpened, true);
         dataSet.OpenOnCursor(nullptr);
         text += " | none: " + Hold(dataSet, session, u"Lodge");
         // Afterwards Open makes its own cursor again.
         dataSet.Open();
         text += " | open: rows " + std::to_string(dataSet.RecordCount());
         return text;
       }},
      {"freeing the data set lets the database go",
       [](TCVNSession& session) {
         // On the heap so that it can be destroyed in the middle of the case, with both flags
         // still set.
         auto dataSet = std::make_unique<TStaysDataSet>();
         dataSet->SetSessionName(u"Desk");
         dataSet->SetDatabaseName(u"Lodge");
         dataSet->SetDBFlag(dbfPrepared, true);
         dataSet->Open();
         std::string text = "held: " + Hold(*dataSet, session, u"Lodge");
         dataSet.reset();
         // Has no names and no hold. It only fills the parameter of Hold, whose answer then rests
         // on the session lookup.
         TStaysDataSet probe;
         return text + " | freed: " + Hold(probe, session, u"Lodge");
       }},
      {"names",
       [](TCVNSession& session) {
         TStaysDataSet dataSet;
         dataSet.SetSessionName(u"Desk");
         dataSet.SetDatabaseName(u"Lodge");
         // The count is 2 already: one for the session name and one for the database name.
         std::string text = "unprepares " + std::to_string(dataSet.UnPrepares);
         // A database name that differs only in case is no change: the old spelling and the count
         // both stay.
         dataSet.SetDatabaseName(u"LODGE");
         text += ", same name " + Text(dataSet.DatabaseName()) + " unprepares " +
                 std::to_string(dataSet.UnPrepares);
         // A session name is treated differently: a change of case alone is stored and unprepares,
         // taking the count from 2 to 3.
         dataSet.SetSessionName(u"desk");
         text += ", session case " + Text(dataSet.SessionName()) + " unprepares " +
                 std::to_string(dataSet.UnPrepares);
         dataSet.SetDBFlag(dbfPrepared, true);
         // A hold is enough to refuse a new database name, even with the data set closed. The
         // session name may still change until the data set is active.
         text += " | held: " + Text(MessageOf([&] { dataSet.SetDatabaseName(u"Other"); }));
         dataSet.SetSessionName(u"Desk");
         text += " | session while held: " + Text(dataSet.SessionName());
         dataSet.Open();
         text += " | active: " + Text(MessageOf([&] { dataSet.SetDatabaseName(u"Other"); })) + "; " +
                 Text(MessageOf([&] { dataSet.SetSessionName(u"Other"); }));
         text += " | session " + Text(dataSet.DBSession().SessionName()) + " handle " +
                 (dataSet.DBHandle() == dataSet.Database()->Handle() ? "yes" : "no");
         dataSet.Close();
         dataSet.SetDBFlag(dbfPrepared, false);
         text += " | unprepares " + std::to_string(dataSet.UnPrepares) + " session " +
                 Text(dataSet.DBSession().SessionName()) + " handle " + (dataSet.DBHandle() ? "yes" : "none");
         // For an unknown name DBSession falls back to the default session, while Open raises an
         // error and takes no hold.
         dataSet.SetSessionName(u"Nobody");
         text += " | unknown session: " + Text(dataSet.DBSession().SessionName()) + "; open " +
                 Text(MessageOf([&] { dataSet.Open(); })) + ", " + Hold(dataSet, session, u"Lodge");
         dataSet.SetSessionName(u"Desk");
         dataSet.SetDatabaseName(u"Nowhere");
         // Only whether it failed is recorded, not the wording. "(no error" is nine characters,
         // hence the cut at 9.
         const std::string failed = Text(MessageOf([&] { dataSet.Open(); })).substr(0, 9);
         return text + " | no database: " + (failed == "(no error" ? failed : "failed") + ", " +
                Hold(dataSet, session, u"Nowhere");
       }},
  };
  return cases;
}

// One string per case, in the order of HoldCases. Adjacent literals join into one element, so only
// the commas separate answers; a lost comma would merge two cases.
const std::vector<std::string> kHoldAnswers = {
    "open and close a temporary database: closed none, no database"
    " | open: active opened, database open refs 1 sets 1 rows 2 temporary yes | close: closed none, no "
    "database",
    "a prepared hold outlives the cursor: set 0 again 1"
    " | open: active opened+prepared, database open refs 1 sets 1"
    " | close: closed prepared, database open refs 1 sets 1 | clear 1 again 0: closed none, no database",
    "a provider transaction holds the database: in no"
    " | started: closed provider, database open refs 1 sets 1 in yes"
    " | rolled back: closed none, no database rows 2"
    " | end without one: Database 'Lodge' has no active transaction, closed none, no database",
    "a failed second start keeps the running transaction: again: Database 'Lodge' already has an active"
    " transaction, closed provider, database open refs 1 sets 1 in yes"
    " | committed: closed none, no database rows 3",
    "the session keeps its connections: close: closed none, database open refs 0 sets 0"
    " | dropped: closed none, no database",
    "an application database shared by two data sets: both: active opened, database open refs 2 sets 2"
    " same yes order yes | first closed: active opened, database open refs 1 sets 1"
    " | second closed: closed none, database closed refs 0 sets 0",
    "closing a database closes its data sets: open: active opened+provider, database open refs 2 sets 2"
    " | closed: reader closed none, database closed refs 0 sets 0;"
    " writer closed none, database closed refs 0 sets 0 in no disconnects 1",
    "CloseDataSets on an open database: open: active opened+provider, database open refs 2 sets 2"
    " | closed: reader closed none, database open refs 0 sets 0;"
    " writer closed none, database open refs 0 sets 0 in yes"
    " | again: active opened, database open refs 1 sets 1",
    "a session that disconnects closes the data sets of its databases: disconnected: closed none, no "
    "database",
    "opening on a ready cursor: cursor: active opened+prepared, database open refs 1 sets 1 rows 1 first 2"
    " | none, prepared: closed prepared, database open refs 1 sets 1"
    " | none: closed none, no database | open: rows 2",
    "freeing the data set lets the database go: held: active opened+prepared, database open refs 1 sets 1"
    " | freed: closed none, no database",
    "names: unprepares 2, same name Lodge unprepares 2, session case desk unprepares 3"
    " | held: Cannot perform this operation on an open database | session while held: Desk"
    " | active: Cannot perform this operation on an open dataset; Cannot perform this operation on an open"
    " dataset | session Desk handle yes | unprepares 5 session Desk handle none"
    " | unknown session: Default; open Session name 'Nobody' is not valid, closed none, no database"
    " | no database: failed, closed none, no database",
};

std::vector<std::string> RunHoldCases(TCVNSession& session) {
  session.SetLoginUser(u"Administrator");
  session.SetLoginPassword(u"KTWStandby");
  // Puts the session in the state each case starts from.
  session.SetKeepConnections(false);
  session.Open();
  std::vector<std::string> answers;
  for (const THoldCase& item : HoldCases()) {
    std::string answer;
    try {
      answer = item.run(session);
    } catch (const ECVNDatabaseError& e) {
      answer = "raised " + Text(e.Message());
    }
    answers.push_back(std::string(item.name) + ": " + answer);
    // Each case must leave the session without databases. A leftover is added to the answer of the
    // case that caused it, so the mismatch names the culprit.
    if (session.DatabaseCount() != 0)
      answers.back() += " (databases left: " + std::to_string(session.DatabaseCount()) + ")";
  }
  session.Close();
  return answers;
}

TEST(DBDataSetThreads, HoldFlagsOnALocalSession) {
  // Declared first, so it is destroyed after the sessions made below it.
  TProcessEngine process;
  {
    // A separate session creates the Lodge database, and the block ends it before the session
    // under test is made.
    TCVNSession setup;
    setup.SetSessionName(u"Setup");
    setup.SetLoginUser(u"Administrator");
    setup.SetLoginPassword(u"KTWStandby");
    CreateLodge(setup.Handle());
  }
  TCVNSession session;
  session.SetSessionName(u"Desk");
  EXPECT_EQ(RunHoldCases(session), kHoldAnswers);
}

TEST(DBDataSetThreads, HoldFlagsOnARemoteSession) {
  TProcessEngine process;
  TComponentServer server;
  // Must come before Port is read for the session. No Lodge is created in this test: the cases
  // expect the server to offer one with the same rows.
  server.Start();
  TCVNSession session;
  session.SetSessionName(u"Desk");
  session.SetSessionType(TCVNSessionType::stRemote);
  session.SetRemotePort(server.Port());
  session.SetRemotePing(false);
  // The same expected strings as for the local session: the kind of session must not show in any
  // answer.
  EXPECT_EQ(RunHoldCases(session), kHoldAnswers);
}

TEST(DBDataSet, AnAutoNamedSessionNamesTheDataSetsOfItsOwner) {
  TProcessEngine process;
  // Only the addresses matter, as owner identities. Both values are 0, so a match by value would
  // wrongly include the stranger.
  const int owner = 0;
  const int stranger = 0;
  // Exists before the session, so the name has to be brought to it when auto naming is turned on.
  TStaysDataSet early(&owner);
  TStaysDataSet loose;
  TCVNSession session(&owner, u"Desk");
  // The session name becomes the component name plus a number, Desk_1, and is passed to data sets
  // with the same owner.
  session.SetAutoSessionName(true);
  // Made after the session: it takes the session's name at once.
  TStaysDataSet late(&owner);
  TStaysDataSet other(&stranger);
  EXPECT_EQ(session.SessionName(), u"Desk_1");
  EXPECT_EQ(early.SessionName(), u"Desk_1");
  EXPECT_EQ(late.SessionName(), u"Desk_1");
  EXPECT_EQ(loose.SessionName(), u"");
  EXPECT_EQ(other.SessionName(), u"");
  // A rename of the session reaches them.
  session.SetName(u"Front");
  EXPECT_EQ(early.SessionName(), u"Front_1");
  EXPECT_EQ(late.SessionName(), u"Front_1");
  EXPECT_EQ(loose.SessionName(), u"");
  EXPECT_EQ(late.DBSession().SessionName(), u"Front_1");
  // One call for Desk_1 and one for Front_1.
  EXPECT_EQ(early.UnPrepares, 2);
  // Only the rename counts. The first name arrived during base construction, when the override
  // cannot be reached and the counter is not yet initialised.
  EXPECT_EQ(late.UnPrepares, 1);
  // They open their databases through it.
  session.SetLoginUser(u"Administrator");
  session.SetLoginPassword(u"KTWStandby");
  CreateLodge(session.Handle());
  late.SetDatabaseName(u"Lodge");
  late.Open();
  // The data set was given no session explicitly; it found this one through the name it received.
  EXPECT_EQ(late.Database()->Session(), &session);
  EXPECT_EQ(late.RecordCount(), 2);
  late.Close();
}

}  // namespace
}  // namespace cvn::test
