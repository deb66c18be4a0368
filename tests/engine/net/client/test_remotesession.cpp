// The remote client against an in-process server on loopback: the session's
// handshake, login, pings and lost connections, the cursor's row batches,
// and one table of cases that a local session and a remote session answer
// alike.

#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "engine/catalog/objects/cvnlocktypes.h"
#include "engine/foundation/base/cvnerror.h"
#include "engine/foundation/base/cvnerrorcodes.h"
#include "engine/foundation/text/cvnstring.h"
#include "engine/net/client/cvnremotecursor.h"
#include "engine/net/client/cvnremotedatabase.h"
#include "engine/net/client/cvnremotesession.h"
#include "engine/net/client/cvnremotestore.h"
#include "engine/storage/cursors/cvncursor.h"
#include "tests/engine/net/server/support_wire.h"
#include "tests/engine/net/support_net.h"

namespace cvn::test {
namespace {

// A remote session of a client engine, connected to the loopback server and
// logged in as the administrator; pings off unless a test asks for them.
struct TRemoteClient {
  explicit TRemoteClient(int32_t port) : session(engine, false) {
    session.SetAddress(u"127.0.0.1");
    session.SetPort(port);
    session.SetPing(false);
    session.Open(u"frontdesk", u"Desk", u"Front desk");
  }
  void Login() { session.Login(u"Administrator", u"KTWStandby"); }

  TCVNEngineManager engine;
  TCVNRemoteSessionManager session;
};

// Runs a statement on the database and frees it; answers its affected row count.
int32_t Execute(TCVNDatabaseManager& database, std::u16string_view text) {
  TCVNStatementManager* statement = database.PrepareStatement(text);
  TCVNCursor* cursor = nullptr;
  try {
    cursor = statement->Execute();
  } catch (...) {
    database.FreeStatementManager(statement);
    throw;
  }
  EXPECT_EQ(cursor, nullptr);
  const int32_t count = statement->AffectedRowCount();
  database.FreeStatementManager(statement);
  return count;
}

// The first select item of the cursor's current row.
int32_t CurrentID(TCVNCursor& cursor) {
  std::unique_ptr<TCVNCursorRow> row = cursor.CreateRow(false);
  cursor.GetCurrentRow(*row, false);
  return row->Values().Value(1).AsInteger();
}

// The first select item of every row of a query.
std::vector<int32_t> SelectIDs(TCVNDatabaseManager& database, std::u16string_view text) {
  TCVNStatementManager* statement = database.PrepareStatement(text);
  std::vector<int32_t> ids;
  try {
    TCVNCursor* cursor = statement->Execute();
    for (cursor->First(); !cursor->EoF(); cursor->Next()) ids.push_back(CurrentID(*cursor));
  } catch (...) {
    database.FreeStatementManager(statement);
    throw;
  }
  database.FreeStatementManager(statement);
  return ids;
}

bool IsEmpty(const TCVNHandleObjects& objects) {
  int32_t handle = 0;
  TCVNHandleObject* object = nullptr;
  return !objects.NextObject(handle, object);
}

std::string Join(const std::vector<int32_t>& values) {
  std::string text;
  for (int32_t value : values) text += (text.empty() ? "" : ",") + std::to_string(value);
  return text;
}

// ---- One table of cases, local and remote ---------------------------------------------------

// A case runs on an open database "Front" and answers a text; Table is the
// name of a table the run may make its own.
struct TClientCase {
  const char* name;
  std::function<std::string(TCVNDatabaseManager& database, const std::u16string& table)> run;
};

// Cases run in order on one database: later ones see what earlier ones made.
const std::vector<TClientCase>& ClientCases() {
  static const std::vector<TClientCase> cases = {
      {"create table",
       [](TCVNDatabaseManager& database, const std::u16string& table) {
         Execute(database,
                 u"CREATE TABLE " + table + u" (ID INTEGER NOT NULL PRIMARY KEY, Guest VARCHAR(20))");
         return std::string("created");
       }},
      {"25 inserts",
       [](TCVNDatabaseManager& database, const std::u16string& table) {
         int32_t count = 0;
         for (int32_t id = 1; id <= 25; ++id)
           count += Execute(database, u"INSERT INTO " + table + u" VALUES (" + IntToStr16(id) + u", 'Guest " +
                                          IntToStr16(id) + u"')");
         return std::to_string(count);
       }},
      {"select forward in batches of 10",
       [](TCVNDatabaseManager& database, const std::u16string& table) {
         TCVNStatementManager* statement = database.PrepareStatement(u"SELECT ID, Guest FROM " + table);
         TCVNCursor* cursor = statement->Execute();
         std::vector<int32_t> ids;
         cursor->SetRowsToRead(10);
         for (cursor->First(); !cursor->EoF(); cursor->Next()) ids.push_back(CurrentID(*cursor));
         const std::string answer = Join(ids) + " rows " + std::to_string(cursor->RowCount());
         database.FreeStatementManager(statement);
         return answer;
       }},
      {"last and prior",
       [](TCVNDatabaseManager& database, const std::u16string& table) {
         TCVNStatementManager* statement = database.PrepareStatement(u"SELECT ID, Guest FROM " + table);
         TCVNCursor* cursor = statement->Execute();
         cursor->SetRowsToRead(10);
         std::vector<int32_t> ids;
         for (cursor->Last(); !cursor->BoF(); cursor->Prior()) ids.push_back(CurrentID(*cursor));
         database.FreeStatementManager(statement);
         return Join(ids);
       }},
      {"open table",
       [](TCVNDatabaseManager& database, const std::u16string& table) {
         TCVNCursor* cursor = database.OpenTable({}, table, true, false);
         cursor->SetRowsToRead(7);
         std::vector<int32_t> ids;
         cursor->First();
         for (int32_t step = 0; step < 12; ++step, cursor->Next()) ids.push_back(CurrentID(*cursor));
         cursor->Prior();
         ids.push_back(CurrentID(*cursor));
         const std::string answer = Join(ids) + " rows " + std::to_string(cursor->TotalRowCount()) +
                                    " index " + std::to_string(cursor->ActiveIndex());
         return answer;
       }},
      {"compile error",
       [](TCVNDatabaseManager& database, const std::u16string&) {
         try {
           database.PrepareStatement(u"SELECT FROM");
         } catch (const ECVNException& error) {
           return std::to_string(error.ErrorCode()) + " at " + std::to_string(error.ErrorLine()) + ":" +
                  std::to_string(error.ErrorColumn());
         }
         return std::string("no error");
       }},
      // ---- Procedures, scripts and restricted transactions ----
      {"restricted transaction committed",
       [](TCVNDatabaseManager& database, const std::u16string& table) {
         database.StartTransaction({table}, 1000);
         Execute(database, u"INSERT INTO " + table + u" VALUES (26, 'Late')");
         database.Commit(true, false);
         return Join(SelectIDs(database, u"SELECT ID FROM " + table + u" WHERE ID > 24"));
       }},
      {"restricted transaction rolled back",
       [](TCVNDatabaseManager& database, const std::u16string& table) {
         database.StartTransaction({table}, 1000);
         Execute(database, u"INSERT INTO " + table + u" VALUES (27, 'Gone')");
         Execute(database, u"DELETE FROM " + table + u" WHERE ID = 26");
         const std::string inside = Join(SelectIDs(database, u"SELECT ID FROM " + table + u" WHERE ID > 24"));
         // A change to a table outside the list is written at once and
         // survives the rollback (each side has a room of its own).
         const std::u16string room = IntToStr16(900 + int32_t(table.size()));
         Execute(database, u"INSERT INTO Rooms VALUES (" + room + u", 1)");
         database.Rollback();
         return inside + " then " +
                Join(SelectIDs(database, u"SELECT ID FROM " + table + u" WHERE ID > 24")) + " outside kept " +
                std::to_string(SelectIDs(database, u"SELECT Beds FROM Rooms WHERE Number = " + room).size());
       }},
      {"stored procedure",
       [](TCVNDatabaseManager& database, const std::u16string& table) {
         Execute(database, u"CREATE PROCEDURE " + table +
                               u"From (IN FromID INTEGER, OUT Guests INTEGER) BEGIN DECLARE s STATEMENT; "
                               u"DECLARE c CURSOR WITH RETURN FOR s; PREPARE s FROM 'SELECT ID, Guest FROM " +
                               table +
                               u" WHERE ID >= ?'; OPEN c USING FromID; SET Guests = ROWCOUNT(c); END");
         TCVNProcedureManager* procedure = database.PrepareProcedure(table + u"From");
         std::string answer = std::to_string(procedure->ParamValues().Count()) + " parameters";
         // Run twice: the second run's result replaces the first's.
         for (const int32_t from : {20, 25}) {
           procedure->ParamValues().FindByName(u"FromID").SetAsInteger(from);
           TCVNCursor* cursor = procedure->Execute();
           answer +=
               " | guests " + std::to_string(procedure->ParamValues().FindByName(u"Guests").AsInteger());
           std::vector<int32_t> ids;
           for (cursor->First(); !cursor->EoF(); cursor->Next()) ids.push_back(CurrentID(*cursor));
           answer += " rows " + Join(ids);
         }
         database.FreeProcedureManager(procedure);
         return answer;
       }},
      {"script",
       [](TCVNDatabaseManager& database, const std::u16string& table) {
         TCVNScriptManager* script = database.PrepareScript(
             u"SCRIPT (IN Step INTEGER, OUT Total INTEGER)\nBEGIN\nDECLARE s STATEMENT;\n"
             u"DECLARE c CURSOR WITH RETURN FOR s;\nSET Total = Step * 2;\n"
             u"EXECUTE IMMEDIATE 'UPDATE " +
             table + u" SET Guest = ''Moved'' WHERE ID = ?' USING Step;\nPREPARE s FROM 'SELECT ID FROM " +
             table + u" WHERE Guest = ''Moved''';\nOPEN c;\nEND");
         script->ParamValues().FindByName(u"Step").SetAsInteger(3);
         TCVNCursor* cursor = script->Execute();
         std::vector<int32_t> ids;
         for (cursor->First(); !cursor->EoF(); cursor->Next()) ids.push_back(CurrentID(*cursor));
         std::string answer = "total " +
                              std::to_string(script->ParamValues().FindByName(u"Total").AsInteger()) +
                              " rows " + Join(ids);
         // A failing run reports the script's error with its position.
         TCVNScriptManager* failing =
             database.PrepareScript(u"SCRIPT\nBEGIN\nRAISE ERROR CODE 10001 MESSAGE 'no room';\nEND");
         try {
           failing->Execute();
         } catch (const ECVNException& error) {
           const bool told = error.ErrorMsg().find(u"no room") != std::u16string::npos;
           answer += " error " + std::to_string(error.ErrorCode()) + (told ? " no room" : "");
         }
         database.FreeScriptManager(failing);
         database.FreeScriptManager(script);
         return answer;
       }},
  };
  return cases;
}

std::vector<std::string> RunCases(TCVNSessionManager& session, const std::u16string& table) {
  std::vector<std::string> answers;
  TCVNDatabaseManager* database = session.OpenDatabase(u"Front", ltShared);
  for (const TClientCase& item : ClientCases())
    answers.push_back(std::string(item.name) + ": " + item.run(*database, table));
  session.CloseDatabase(database);
  return answers;
}

TEST(ClientCasesThreads, LocalAndRemoteSessionsAnswerAlike) {
  TLoopbackServer server;
  std::vector<std::string> local;
  {
    std::unique_ptr<TCVNMixedSessionManager> session = OpenAdministrator(server.server);
    local = RunCases(*session, u"LocalNights");
  }
  TRemoteClient client(server.Port());
  client.Login();
  const std::vector<std::string> remote = RunCases(client.session, u"RemoteNights");
  ASSERT_EQ(local.size(), ClientCases().size());
  EXPECT_EQ(local, remote);
  EXPECT_EQ(local.at(1), "25 inserts: 25");
  EXPECT_EQ(local.at(2),
            "select forward in batches of 10: "
            "1,2,3,4,5,6,7,8,9,10,11,12,13,14,15,16,17,18,19,20,21,22,23,24,25 rows 25");
  EXPECT_EQ(local.at(3), "last and prior: 25,24,23,22,21,20,19,18,17,16,15,14,13,12,11,10,9,8,7,6,5,4,3,2,1");
  EXPECT_EQ(local.at(4), "open table: 1,2,3,4,5,6,7,8,9,10,11,12,12 rows 25 index 0");
  EXPECT_EQ(local.at(5), "compile error: 700 at 1:8");
  EXPECT_EQ(local.at(6), "restricted transaction committed: 25,26");
  EXPECT_EQ(local.at(7), "restricted transaction rolled back: 25,27 then 25,26 outside kept 1");
  EXPECT_EQ(local.at(8),
            "stored procedure: 2 parameters | guests 7 rows 20,21,22,23,24,25,26 | guests 2 rows 25,26");
  EXPECT_EQ(local.at(9), "script: total 6 rows 3 error 10001 no room");
  client.session.Logout();
}

// ---- Session ----------------------------------------------------------------------------------

TEST(RemoteSessionThreads, HandshakeGivesHandleAndUniqueID) {
  TLoopbackServer server;
  TRemoteClient client(server.Port());
  EXPECT_TRUE(client.session.Connected());
  EXPECT_EQ(client.session.ServerEngineVersion(), 23100);
  EXPECT_NE(client.session.ServerHandle(), 0);
  EXPECT_EQ(client.session.ServerUniqueID().size(), 38u);  // a GUID in braces
  EXPECT_FALSE(client.session.LoggedIn());
  client.Login();
  EXPECT_TRUE(client.session.LoggedIn());
  EXPECT_EQ(client.session.CurrentUserName(), u"Administrator");
  EXPECT_EQ(client.session.GetRemoteServerName(), server.server.Name());
  client.session.Logout();
  EXPECT_FALSE(client.session.Connected());
  EXPECT_FALSE(client.session.LoggedIn());
}

TEST(RemoteSessionThreads, WrongPasswordFailsWithTheServersError) {
  TLoopbackServer server;
  TRemoteClient client(server.Port());
  try {
    client.session.Login(u"Administrator", u"wrong");
    FAIL() << "no error";
  } catch (const ECVNException& error) {
    EXPECT_EQ(error.ErrorCode(), CVN_ERROR_LOGIN);
  }
  EXPECT_FALSE(client.session.LoggedIn());
}

TEST(RemoteSessionThreads, NothingListeningIsAConnectError) {
  TClosedPort closed;
  TCVNEngineManager engine;
  TCVNRemoteSessionManager session(engine, false);
  session.SetAddress(u"127.0.0.1");
  session.SetPort(closed.Port());
  try {
    session.Open(u"frontdesk", u"Desk", u"");
    FAIL() << "no error";
  } catch (const ECVNException& error) {
    EXPECT_EQ(error.ErrorCode(), CVN_ERROR_CONNECT);
    EXPECT_NE(error.ErrorMsg().find(u"'127.0.0.1'"), std::u16string::npos);
  }
  EXPECT_FALSE(session.Connected());
  EXPECT_FALSE(session.Opened());
}

TEST(RemoteSessionThreads, PingTimerPingsWhileLoggedIn) {
  TLoopbackServer server;
  TRemoteClient client(server.Port());
  client.session.SetPingIntervalMs(5);
  client.session.SetPing(true);
  EXPECT_EQ(client.session.PingCount(), 0);  // not logged in: no timer
  client.Login();
  EXPECT_TRUE(WaitUntil([&] { return client.session.PingCount() >= 3; }));
  // Requests and pings share the connection without mixing their frames.
  for (int32_t i = 0; i < 20; ++i) EXPECT_EQ(client.session.GetRemoteServerName(), server.server.Name());
  client.session.Logout();
  const int32_t pings = client.session.PingCount();
  EXPECT_FALSE(client.session.Connected());
  EXPECT_EQ(client.session.PingCount(), pings);
}

// The connection breaks under the next request (the client's socket is shut down).
void BreakConnection(TCVNRemoteSessionManager& session) { session.Socket()->SocketWrapper().Shutdown(); }

TEST(RemoteSessionThreads, ReadsAreSentAgainAfterALostConnection) {
  TLoopbackServer server;
  TRemoteClient client(server.Port());
  client.Login();
  TCVNDatabaseManager* database = client.session.OpenDatabase(u"Front", ltShared);
  Execute(*database, u"INSERT INTO Rooms VALUES (1, 2)");
  Execute(*database, u"INSERT INTO Rooms VALUES (2, 3)");
  TCVNCursor* cursor = database->OpenTable({}, u"Rooms", true, false);
  cursor->First();
  const int32_t handle = client.session.ServerHandle();
  bool asked = false;
  client.session.SetOnReconnect([&](bool&, bool&, bool&) { asked = true; });
  BreakConnection(client.session);
  // The read goes again over a new connection to the same server session,
  // whose cursor is still there.
  cursor->Next();
  EXPECT_TRUE(asked);
  EXPECT_TRUE(client.session.Connected());
  EXPECT_EQ(client.session.ServerHandle(), handle);
  EXPECT_EQ(CurrentID(*cursor), 2);
  client.session.CloseDatabase(database);
  client.session.Logout();
}

TEST(RemoteSessionThreads, AChangeAfterALostConnectionReports1101AndRunsAtMostOnce) {
  TLoopbackServer server;
  TRemoteClient client(server.Port());
  client.Login();
  TCVNDatabaseManager* database = client.session.OpenDatabase(u"Front", ltShared);
  TCVNStatementManager* insert = database->PrepareStatement(u"INSERT INTO Guests VALUES (7, 'Ada')");
  BreakConnection(client.session);
  try {
    insert->Execute();
    FAIL() << "no error";
  } catch (const ECVNException& error) {
    EXPECT_EQ(error.ErrorCode(), CVN_ERROR_CONNECTION_LOST);
  }
  EXPECT_FALSE(client.session.Connected());
  // The next request reconnects; the insert ran at most once (here: never,
  // its frame did not leave), and it may be run again by choice.
  TCVNStatementManager* count = database->PrepareStatement(u"SELECT COUNT(*) FROM Guests");
  TCVNCursor* result = count->Execute();
  result->First();
  EXPECT_EQ(CurrentID(*result), 0);
  insert->Execute();
  EXPECT_EQ(insert->AffectedRowCount(), 1);
  database->FreeStatementManager(count);
  database->FreeStatementManager(insert);
  client.session.CloseDatabase(database);
  client.session.Logout();
}

TEST(RemoteSessionThreads, ARefusedReconnectReports1101AndStopAskingAborts) {
  TLoopbackServer server;
  TRemoteClient client(server.Port());
  client.Login();
  bool stop = false;
  client.session.SetOnReconnect([&](bool& handled, bool& continueReconnect, bool& stopAsking) {
    handled = true;
    continueReconnect = false;
    stopAsking = stop;
  });
  BreakConnection(client.session);
  try {
    client.session.GetRemoteServerName();
    FAIL() << "no error";
  } catch (const ECVNException& error) {
    EXPECT_EQ(error.ErrorCode(), CVN_ERROR_CONNECTION_LOST);
    EXPECT_NE(error.ErrorMsg().find(CVNReconnectCancelledText), std::u16string::npos);
  }
  stop = true;
  EXPECT_THROW(client.session.GetRemoteServerName(), ECVNException);
  // Asked not to be asked again: the silent abort at once.
  EXPECT_THROW(client.session.GetRemoteServerName(), ECVNAbortException);
}

// ---- Cursor batches ---------------------------------------------------------------------------

struct TCursorFixture {
  TCursorFixture() : client(server.Port()) {
    client.Login();
    database = client.session.OpenDatabase(u"Front", ltShared);
    for (int32_t id = 1; id <= 25; ++id)
      Execute(*database, u"INSERT INTO Rooms VALUES (" + IntToStr16(id) + u", 1)");
  }
  ~TCursorFixture() {
    client.session.CloseDatabase(database);
    client.session.Logout();
  }

  TLoopbackServer server;
  TRemoteClient client;
  TCVNDatabaseManager* database = nullptr;
};

TEST(RemoteCursorThreads, TwentyFiveRowsInBatchesOfTenTakeThreeRequests) {
  TCursorFixture fixture;
  TCVNStatementManager* statement = fixture.database->PrepareStatement(u"SELECT Number FROM Rooms");
  auto* cursor = dynamic_cast<TCVNRemoteCursor*>(statement->Execute());
  ASSERT_NE(cursor, nullptr);
  cursor->SetRowsToRead(10);
  const int32_t before = cursor->RequestCount();
  std::vector<int32_t> ids;
  std::vector<int32_t> requests;
  for (cursor->First(); !cursor->EoF(); cursor->Next()) {
    ids.push_back(CurrentID(*cursor));
    requests.push_back(cursor->RequestCount() - before);
  }
  ASSERT_EQ(ids.size(), 25u);
  EXPECT_EQ(ids.front(), 1);
  EXPECT_EQ(ids.back(), 25);
  // Rows 1-10 came with First, 11-20 with the 10th Next, 21-25 with the 20th.
  EXPECT_EQ(requests.at(9), 1);
  EXPECT_EQ(requests.at(10), 2);
  EXPECT_EQ(requests.at(20), 3);
  EXPECT_EQ(requests.at(24), 3);
  EXPECT_EQ(cursor->RowNumber(), 25);
  fixture.database->FreeStatementManager(statement);
}

TEST(RemoteCursorThreads, LastThenPriorWalksTheBatchBackwardWithoutRequests) {
  TCursorFixture fixture;
  auto* cursor = dynamic_cast<TCVNRemoteCursor*>(fixture.database->OpenTable({}, u"Rooms", true, false));
  ASSERT_NE(cursor, nullptr);
  cursor->SetRowsToRead(10);
  cursor->Last();
  EXPECT_TRUE(cursor->EoF());
  EXPECT_EQ(CurrentID(*cursor), 25);
  const int32_t afterLast = cursor->RequestCount();
  for (int32_t step = 0; step < 9; ++step) cursor->Prior();
  EXPECT_EQ(CurrentID(*cursor), 16);
  EXPECT_EQ(cursor->RequestCount(), afterLast);
  cursor->Prior();
  EXPECT_EQ(cursor->RequestCount(), afterLast + 1);
  EXPECT_EQ(CurrentID(*cursor), 15);
  EXPECT_FALSE(cursor->BoF());
  EXPECT_FALSE(cursor->EoF());
}

TEST(RemoteCursorThreads, StepsWithoutReadingStillRequestFromTheCurrentRow) {
  TCursorFixture fixture;
  TCVNCursor* cursor = fixture.database->OpenTable({}, u"Rooms", true, false);
  cursor->SetRowsToRead(4);
  cursor->First();
  // No row is read out of the cache on the way: the next batch still
  // starts after the row the cursor stands on.
  for (int32_t step = 0; step < 4; ++step) cursor->Next();
  EXPECT_EQ(CurrentID(*cursor), 5);
  for (int32_t step = 0; step < 2; ++step) cursor->Prior();
  cursor->Prior();
  EXPECT_EQ(CurrentID(*cursor), 2);
}

TEST(RemoteCursorThreads, ServerErrorsLeaveTheCacheAsItWas) {
  TCursorFixture fixture;
  TCVNCursor* cursor = fixture.database->OpenTable({}, u"Rooms", true, false);
  cursor->SetRowsToRead(5);
  cursor->First();
  cursor->Next();
  // A filter the server does not know.
  EXPECT_THROW(cursor->DropFilter(12345), ECVNException);
  EXPECT_EQ(CurrentID(*cursor), 2);
  cursor->Next();
  EXPECT_EQ(CurrentID(*cursor), 3);
}

// ---- Stores and leftovers -------------------------------------------------------------------

TEST(RemoteStoreThreads, UploadListAndDownloadAFile) {
  TLoopbackServer server;
  TRemoteClient client(server.Port());
  client.Login();
  TCVNStoreManager* store = client.session.OpenStore(u"Files", ltShared, false);
  ASSERT_NE(dynamic_cast<TCVNRemoteStoreManager*>(store), nullptr);
  std::string text;
  for (int32_t i = 0; i < 3000; ++i) text += "night " + std::to_string(i) + "\n";
  TCVNMemoryStream source(0);
  source.Write(text.data(), static_cast<int32_t>(text.size()));
  source.SetPosition(0);
  store->BeginWriteFile(u"nights.txt");
  int32_t written = 0;
  while (source.Position() < source.Size()) written += store->WriteFile(source, 4096);
  store->EndWriteFile();
  EXPECT_EQ(written, static_cast<int32_t>(text.size()));
  store->RefreshFiles(u"*.txt");
  ASSERT_EQ(store->FilesList().Count(), 1);
  const int64_t size = store->BeginReadFile(u"nights.txt");
  EXPECT_EQ(size, static_cast<int64_t>(text.size()));
  TCVNMemoryStream copy(0);
  int64_t read = 0;
  while (read < size) {
    const int32_t count = store->ReadFile(copy, 5000);
    ASSERT_GT(count, 0);
    read += count;
  }
  store->EndReadFile();
  ASSERT_EQ(copy.Size(), size);
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(copy.Memory()), static_cast<size_t>(size)), text);
  store->DeleteFile(u"nights.txt");
  store->RefreshFiles(u"*.txt");
  EXPECT_EQ(store->FilesList().Count(), 0);
  client.session.CloseStore(store);
  client.session.Logout();
}

TEST(RemoteSessionThreads, ClosingFreesWhatIsLeftOpenOnTheServerToo) {
  TLoopbackServer server;
  TRemoteClient client(server.Port());
  client.Login();
  TCVNDatabaseManager* database = client.session.OpenDatabase(u"Front", ltShared);
  TCVNStatementManager* statement = database->PrepareStatement(u"SELECT * FROM Rooms");
  statement->Execute();
  database->OpenTable({}, u"Guests", true, false);
  client.session.OpenStore(u"Files", ltShared, false);
  client.session.Close();
  EXPECT_TRUE(IsEmpty(client.session.DatabaseManagers()));
  EXPECT_TRUE(IsEmpty(client.session.StoreManagers()));
  EXPECT_TRUE(IsEmpty(client.session.Cursors()));
  EXPECT_FALSE(client.session.Connected());
  // A closed session makes no connection again.
  EXPECT_THROW(client.session.GetRemoteServerName(), ECVNException);
  EXPECT_FALSE(client.session.Connected());
}

}  // namespace
}  // namespace cvn::test
