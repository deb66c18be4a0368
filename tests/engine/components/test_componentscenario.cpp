// One component-level scenario, run with a local session and with a remote
// session against an in-process server, with the same answers: log in,
// open a database, run statements through the session's manager, a
// restricted transaction, cached updates of a table's cursor, literals read
// back by the engine, catalogue lists. And a local session that reaches a
// store made AS REMOTE on the server.

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "engine/components/cvndatabase.h"
#include "engine/components/cvnengine.h"
#include "engine/components/cvnsession.h"
#include "engine/exec/managers/cvnmanagers.h"
#include "engine/foundation/base/cvnformat.h"
#include "engine/foundation/io/cvnstream.h"
#include "engine/foundation/text/cvnstring.h"
#include "engine/storage/cursors/cvncursor.h"
#include "engine/storage/cursors/cvncursorrow.h"
#include "engine/storage/rows/cvnrowvalues.h"
#include "tests/engine/components/support_components.h"

namespace cvn::test {
namespace {

// Answers the first column of the statement's first row as text. The statement manager belongs to
// the caller of PrepareStatement, so it is freed on both the normal and the failing path, and an
// exception goes on to the caller after that.
std::u16string SelectText(TCVNDatabaseManager& database, std::u16string_view text) {
  TCVNStatementManager* statement = database.PrepareStatement(text);
  std::u16string value;
  try {
    TCVNCursor* cursor = statement->Execute();
    cursor->First();
    // The row lives in a unique_ptr inside the try block, so it is destroyed before either call to
    // FreeStatementManager, while the statement and its cursor still exist.
    std::unique_ptr<TCVNCursorRow> row = cursor->CreateRow(false);
    cursor->GetCurrentRow(*row, false);
    // Column values count from 1. The text is copied into a string declared outside the block,
    // because it has to outlive the statement.
    value = row->Values().Value(1).AsString();
  } catch (...) {
    database.FreeStatementManager(statement);
    throw;
  }
  database.FreeStatementManager(statement);
  return value;
}

std::string Join(const std::vector<std::u16string>& names) {
  std::string text;
  // The comma is put before a name once some text is there, so there is none at either end: three
  // names give "Arrivals,Guest,Stays", and an empty list gives an empty string.
  for (const std::u16string& name : names) text += (text.empty() ? "" : ",") + Utf16ToUtf8(name);
  return text;
}

// Runs the steps on a session the caller has named and typed but not opened, and adds one line of
// text per observation. Later steps count on the rows left by earlier ones, so moving a step
// changes the numbers expected in kAnswers.
std::vector<std::string> RunScenario(TCVNSession& session) {
  std::vector<std::string> answers;
  session.SetLoginUser(u"Administrator");
  session.SetLoginPassword(u"KTWStandby");
  session.Open();
  answers.push_back("user " + Utf16ToUtf8(session.CurrentUser()));

  TCVNDatabase database(&session);
  // Stays is the component's alias here and Lodge the engine's database. Stays is also the name of
  // a table, so the same word means different things below.
  database.SetDatabaseName(u"Stays");
  database.SetDatabase(u"Lodge");
  database.Open();
  // The handle is taken after Open, and the reference is used only until Close further down.
  TCVNDatabaseManager& manager = *database.Handle();
  answers.push_back("rows " + std::to_string(SelectInteger(manager, u"SELECT COUNT(*) FROM Stays")));
  // Adds one night to both rows, so 2 and 3 become 3 and 4. The sum read after the cached updates
  // depends on this.
  answers.push_back("updated " + std::to_string(Execute(manager, u"UPDATE Stays SET Nights = Nights + 1")));

  // A transaction restricted to Stays: rolled back, then committed.
  database.StartTransaction({u"Stays"});
  // Asks in lower case for a table listed as Stays, and then for a table that was not listed.
  // Guest must add nothing, which leaves "in transaction stays".
  answers.push_back(std::string("in transaction ") + (database.TableInTransaction(u"stays") ? "stays" : "") +
                    (database.TableInTransaction(u"Guest") ? " guest" : ""));
  Execute(manager, u"INSERT INTO Stays VALUES (3, 103, 1)");
  database.Rollback();
  answers.push_back("after rollback " +
                    std::to_string(SelectInteger(manager, u"SELECT COUNT(*) FROM Stays")));
  database.StartTransaction({u"Stays"});
  // The same row as in the rolled back transaction. This time it stays, so the count goes from 2
  // to 3.
  Execute(manager, u"INSERT INTO Stays VALUES (3, 103, 1)");
  database.Commit();
  answers.push_back("after commit " + std::to_string(SelectInteger(manager, u"SELECT COUNT(*) FROM Stays")));
  // The whole database.
  database.StartTransaction();
  // With no list the transaction covers the whole database, so GUEST is found in another case.
  // Master is no table of Lodge and adds nothing.
  answers.push_back(std::string("whole ") + (database.TableInTransaction(u"GUEST") ? "guest" : "") +
                    (database.TableInTransaction(u"Master") ? " master" : ""));
  database.Commit();

  // Cached updates of a table's cursor, applied.
  TCVNCursor& cursor = *manager.OpenTable({}, u"Stays", false, false);
  // Inserts go to this second cursor and not to the table until ApplyCachedUpdates is called on
  // the cursor it was started from.
  TCVNCursor& cache = *cursor.StartCachedUpdates();
  std::unique_ptr<TCVNCursorRow> row = cache.CreateRow(false);
  cache.InitializeRow(*row);
  // Positions 1, 2 and 3 are ID, Room and Nights, in the order the INSERT statements above use.
  row->Values().Value(1).SetAsInteger(9);
  row->Values().Value(2).SetAsInteger(109);
  row->Values().Value(3).SetAsInteger(4);
  cache.Insert(*row);
  // The cache counts the three table rows and the new one, 4, while a SELECT on the table still
  // sees 3.
  answers.push_back("cached " + std::to_string(cache.TotalRowCount()) + ", table " +
                    std::to_string(SelectInteger(manager, u"SELECT COUNT(*) FROM Stays")));
  cursor.ApplyCachedUpdates(0);
  // The nights add up to 3 + 4 + 1 + 4 = 12 only if the cached row has reached the table.
  answers.push_back("applied " + std::to_string(SelectInteger(manager, u"SELECT SUM(Nights) FROM Stays")));

  // A quoted text comes back from the engine as it was.
  const std::u16string text = u"It's\tRoom \"12\"\r\nGast \U0001F3E8";
  // The text holds an apostrophe, a tab, double quotes, a line break and a character that takes
  // two UTF-16 units. It is compared here, so the answer list only needs "same" or "different".
  answers.push_back(
      std::string("literal ") +
      (SelectText(manager, u"SELECT " + TCVNEngine::QuotedSQLStr(text) + u" FROM Stays WHERE ID = 1") == text
           ? "same"
           : "different"));
  database.Close();

  std::vector<std::u16string> names;
  // The component is closed by now. The session lists tables by the engine's database name, and
  // the answer includes Arrivals, which is a view.
  session.GetTableNames(u"Lodge", names);
  answers.push_back("tables " + Join(names));
  session.GetDatabases(names);
  // Only the presence of Lodge is recorded, so other databases in the list do not change the
  // answer.
  answers.push_back(std::string("databases ") +
                    (std::find(names.begin(), names.end(), u"Lodge") != names.end() ? "Lodge" : ""));
  session.Close();
  answers.push_back(std::string("connected ") + (session.Connected() ? "yes" : "no"));
  return answers;
}

// One entry for each push_back in RunScenario, in the same order. The whole vectors are compared,
// so a step added there needs its entry at the same place here.
const std::vector<std::string> kAnswers = {
    "user Administrator",
    "rows 2",
    "updated 2",
    "in transaction stays",
    "after rollback 2",
    "after commit 3",
    "whole guest",
    "cached 4, table 3",
    "applied 12",
    "literal same",
    "tables Arrivals,Guest,Stays",
    "databases Lodge",
    "connected no",
};

TEST(ComponentScenarioThreads, ALocalSession) {
  TProcessEngine process;
  {
    // The database is built through a session of its own, whose scope ends before the session
    // under test is opened.
    TCVNSession setup;
    setup.SetSessionName(u"Setup");
    setup.SetLoginUser(u"Administrator");
    setup.SetLoginPassword(u"KTWStandby");
    CreateLodge(setup.Handle());
  }
  TCVNSession session;
  session.SetSessionName(u"Desk");
  EXPECT_EQ(RunScenario(session), kAnswers);
}

TEST(ComponentScenarioThreads, ARemoteSessionAgainstAnInProcessServer) {
  TProcessEngine process;
  TComponentServer server;
  server.Start();
  TCVNSession session;
  session.SetSessionName(u"Desk");
  // Type, port and ping are set before RunScenario opens the session. Lodge is not created here,
  // so the server has to offer it already.
  session.SetSessionType(TCVNSessionType::stRemote);
  session.SetRemotePort(server.Port());
  session.SetRemotePing(false);
  EXPECT_EQ(RunScenario(session), kAnswers);
  // Logged out: the server frees the session on its connection's thread.
  for (int32_t tries = 0; tries < 500 && server.Engine().GetServerSessionCount() != 0; ++tries)
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  // The wait above is bounded at 500 tries of 10 ms, about five seconds. If the session is still
  // there after that, this check fails instead of the test hanging.
  EXPECT_EQ(server.Engine().GetServerSessionCount(), 0);
}

TEST(ComponentScenarioThreads, ALocalSessionReachesAStoreMadeAsRemote) {
  TProcessEngine process;
  TComponentFolder files;
  TComponentServer server;
  server.Start();
  {
    TCVNSession setup;
    setup.SetSessionName(u"Setup");
    // This session talks to the server, so the store Files is created in the server's
    // configuration and not in that of the local engine.
    setup.SetSessionType(TCVNSessionType::stRemote);
    setup.SetRemotePort(server.Port());
    setup.SetRemotePing(false);
    setup.SetLoginUser(u"Administrator");
    setup.SetLoginPassword(u"KTWStandby");
    TCVNDatabaseManager* configuration = setup.Handle().OpenDatabase(u"Configuration", 1);
    // The path goes in as a quoted SQL literal, so an apostrophe in a folder name does not end the
    // string early.
    Execute(*configuration, u"CREATE STORE Files AS LOCAL PATH " + TCVNEngine::QuotedSQLStr(files.Path()));
    setup.Handle().CloseDatabase(configuration);
  }
  TCVNSession session;
  session.SetSessionName(u"Desk");
  session.SetLoginUser(u"Administrator");
  session.SetLoginPassword(u"KTWStandby");
  TCVNDatabaseManager* configuration = session.Handle().OpenDatabase(u"Configuration", 1);
  // Executed by the local engine: its store Remote names the server's address and port and the
  // store Files created above. The user is written as a quoted identifier, the password as a
  // string literal.
  Execute(*configuration, u"CREATE STORE Remote AS REMOTE ADDRESS '127.0.0.1' PORT " +
                              IntToStr16(server.Port()) +
                              u" USER \"Administrator\" PASSWORD 'KTWStandby' STORE Files");
  session.Handle().CloseDatabase(configuration);
  TCVNMemoryStream source(csUnicode);
  const std::string body = "Night audit 2024-01-01";
  source.Write(body.data(), static_cast<int32_t>(body.size()));
  // Writing leaves the position behind the last byte, so the stream is set back to its start
  // before it is handed over.
  source.SetPosition(0);
  session.SaveStreamToStoreFile(u"Remote", u"audit.txt", source);
  TCVNMemoryStream copy(csUnicode);
  session.SaveStoreFileToStream(u"Remote", u"audit.txt", copy);
  // The copy is built from an address and a size, since the memory of a stream need not end with a
  // zero byte. A missing or extra byte changes the length and fails the comparison.
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(copy.Memory()), static_cast<size_t>(copy.Size())),
            body);
  session.Close();
}

}  // namespace
}  // namespace cvn::test
