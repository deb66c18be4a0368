// Scripts and procedures through a remote session against the same calls on
// a local session of the same server: the script debugger (breakpoints,
// variables, steps, pauses, resume, stop and errors, steered from the test's
// thread or from inside the debugger's notification) gives the same events
// and values both ways; and what only the wire has: the free requests, the
// result cursors a run hands over, the progress a debug run keeps open.

#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "engine/catalog/objects/cvnlocktypes.h"
#include "engine/foundation/base/cvnerror.h"
#include "engine/foundation/base/cvnerrorcodes.h"
#include "engine/foundation/containers/cvnstringslist.h"
#include "engine/foundation/text/cvnstring.h"
#include "engine/net/client/cvnremotecursor.h"
#include "engine/net/client/cvnremotedatabase.h"
#include "engine/net/client/cvnremoteprocedures.h"
#include "engine/net/client/cvnremotesession.h"
#include "engine/storage/cursors/cvncursor.h"
#include "tests/engine/net/server/support_wire.h"
#include "tests/engine/net/support_net.h"

namespace cvn::test {
namespace {

// A remote session of a client engine, logged in to the loopback server as
// the administrator; no pings.
struct TScriptClient {
  // Address, port and ping are set before Open, and Login comes last, so a constructed client is
  // ready for OpenDatabase. The caller passes the port of a server that is already listening.
  explicit TScriptClient(int32_t port) : session(engine, false) {
    session.SetAddress(u"127.0.0.1");
    session.SetPort(port);
    session.SetPing(false);
    session.Open(u"frontdesk", u"Desk", u"Front desk");
    session.Login(u"Administrator", u"KTWStandby");
  }

  // Declared before the session because the session's constructor takes it by reference. Members
  // are destroyed in reverse order, so the engine also outlives the session.
  TCVNEngineManager engine;
  TCVNRemoteSessionManager session;
};

// The debugger's events of a session as text, and a hook that runs inside
// each notification. The local debugger raises them on its own thread.
class TDebugRecorder {
 public:
  // Both handlers capture this, so the recorder must stay at one address and must be gone from the
  // session before it dies. Tests create it before the script they debug and free the script
  // first, so the events of that free are still recorded.
  explicit TDebugRecorder(TCVNSessionManager& session) : FSession(session) {
    session.SetOnDebugNotification([this](int32_t line, const std::exception* error, bool) {
      std::string event = "pause " + std::to_string(line);
      // A plain breakpoint pause passes a null error, for which the cast yields null, so the event
      // stays "pause 5". With an engine error it grows to, for example, "pause 5 error 1011 at
      // 0:0".
      if (const auto* engineError = dynamic_cast<const ECVNException*>(error); engineError != nullptr)
        event += " error " + std::to_string(engineError->ErrorCode()) + " at " +
                 std::to_string(engineError->ErrorLine()) + ":" + std::to_string(engineError->ErrorColumn());
      // The hook runs before FLock is taken. A std::mutex is not recursive, so a hook that called
      // Events() under the lock would deadlock, and a hook that steers the script would hold up
      // the test's thread.
      if (OnPause) event += OnPause(line);
      std::lock_guard<std::mutex> lock(FLock);
      FEvents.push_back(event);
    });
    // The event and FEnded change under one lock, so once WaitForEnd has seen the flag, Events()
    // already holds the closing "stopped" or "completed".
    session.SetOnDebugCompletion([this](bool stopped) {
      std::lock_guard<std::mutex> lock(FLock);
      FEvents.push_back(stopped ? "stopped" : "completed");
      FEnded = true;
    });
  }
  // Clears the handlers, which would otherwise keep a pointer to a destroyed recorder. The session
  // must therefore still exist here.
  ~TDebugRecorder() {
    FSession.SetOnDebugNotification(nullptr);
    FSession.SetOnDebugCompletion(nullptr);
  }
  TDebugRecorder(const TDebugRecorder&) = delete;
  TDebugRecorder& operator=(const TDebugRecorder&) = delete;

  // The count runs from the recorder's creation and is not reset by a step: wait for 1 after Debug
  // and for 2 after the first step. The closing event is in the same list and counts too.
  bool WaitForPauses(size_t count) {
    return WaitUntil([&] {
      std::lock_guard<std::mutex> lock(FLock);
      return FEvents.size() >= count;
    });
  }
  // True for a completed run and for a stopped one; Events() tells them apart. FEnded is not
  // reset, so a recorder can wait for the end of one run only.
  bool WaitForEnd() {
    return WaitUntil([&] {
      std::lock_guard<std::mutex> lock(FLock);
      return FEnded;
    });
  }
  // Joins the events in order of arrival, as in "pause 5|pause 6|completed"; with no event yet the
  // text is empty. It is built under the lock because a notification may be adding to the list.
  std::string Events() {
    std::lock_guard<std::mutex> lock(FLock);
    std::string text;
    for (const std::string& event : FEvents) text += (text.empty() ? "" : "|") + event;
    return text;
  }

  // Runs inside each notification; its answer is added to the event.
  std::function<std::string(int32_t line)> OnPause;

 private:
  // Kept for the destructor, which takes the handlers off this session again.
  TCVNSessionManager& FSession;
  // Guards FEvents and FEnded, which a debugger's thread writes while the test's thread reads.
  // OnPause is outside it, so it has to be set before Debug starts the run.
  std::mutex FLock;
  std::vector<std::string> FEvents;
  bool FEnded = false;
};

std::string Describe(const TCVNVariableData& data) {
  return Utf16ToUtf8(data.Name) + " type " + std::to_string(data.VariableType) + " at " +
         std::to_string(data.Line) + ":" + std::to_string(data.Column) + " " + Utf16ToUtf8(data.DataType) +
         " count " + std::to_string(data.Count) + " = " + Utf16ToUtf8(data.Value);
}

// One letter for each answer, so that a series of calls reads as a short word such as "TTFFTF".
std::string Flag(bool value) { return value ? "T" : "F"; }

// Keeps an output that was never assigned ("NULL") apart from one that was set to 0. The parameter
// is read as an integer, so this suits the INTEGER outputs of the scripts here.
std::string Output(TCVNScriptManager& script, std::u16string_view name) {
  TCVNParamValue& param = script.ParamValues().FindByName(name);
  return param.Null() ? "NULL" : std::to_string(param.AsInteger());
}

// The first column of every row of a cursor.
std::string Rows(TCVNCursor& cursor) {
  // First puts the cursor at its start, so the answer does not depend on where it stood. One row
  // buffer is refilled for each row, and Value counts from 1. Rows 1, 2 and 3 give "1,2,3"; an
  // empty cursor gives an empty text.
  std::string text;
  std::unique_ptr<TCVNCursorRow> row = cursor.CreateRow(false);
  for (cursor.First(); !cursor.EoF(); cursor.Next()) {
    cursor.GetCurrentRow(*row, false);
    text += (text.empty() ? "" : ",") + std::to_string(row->Values().Value(1).AsInteger());
  }
  return text;
}

// Frees a result cursor as its client does.
void FreeCursor(TCVNDatabaseManager& database, TCVNCursor* cursor) {
  // The dynamic type of the database picks the way: a remote one frees the cursor itself, while
  // for a local one the cursor is taken out of the database's list and then deleted here. The
  // pointer comes by value, so the caller's copy is left dangling and must not be used again.
  if (auto* remote = dynamic_cast<TCVNRemoteDatabaseManager*>(&database); remote != nullptr) {
    remote->FreeCursor(cursor);
    return;
  }
  // Removed before the delete, so that the list does not hold a pointer to a destroyed cursor.
  database.Cursors().RemoveObject(cursor, false);
  delete cursor;
}

//                                  line
constexpr char16_t kStepScript[] =
    u"SCRIPT (IN a INTEGER, OUT b INTEGER)\n"  // 1
    u"BEGIN\n"                                 // 2
    u"DECLARE x INTEGER DEFAULT 0;\n"          // 3
    u"SET x = a;\n"                            // 4
    u"SET x = x + 1;\n"                        // 5
    u"SET b = x * 2;\n"                        // 6
    u"END";

//                                     line
constexpr char16_t kFailingScript[] =
    u"SCRIPT (IN a INTEGER, OUT b INTEGER)\n"  // 1
    u"BEGIN\n"                                 // 2
    u"DECLARE v INTEGER ARRAY [1];\n"          // 3
    u"SET b = a;\n"                            // 4
    u"SET v[2] = 1;\n"                         // 5
    u"SET b = 0;\n"                            // 6
    u"END";

// The cursor is still open at END and declared WITH RETURN, which makes it the run's result. The
// script has no parameters and depends on the rows that the test put into Rooms.
constexpr char16_t kCursorScript[] =
    u"SCRIPT\nBEGIN\nDECLARE s STATEMENT;\nDECLARE c CURSOR WITH RETURN FOR s;\n"
    u"PREPARE s FROM 'SELECT Number FROM Rooms';\nOPEN c;\nEND";

// A script prepared with a = 20 and the debugger's events wanted.
TCVNScriptManager* PrepareDebugged(TCVNDatabaseManager& database, std::u16string_view text) {
  TCVNScriptManager* script = database.PrepareScript(text);
  script->SetWantDebug(true);
  // kCursorScript has no parameters, so the lookup of "a" is left out for it.
  if (script->ParamValues().Count() > 0) script->ParamValues().FindByName(u"a").SetAsInteger(20);
  return script;
}

// A case debugs on an open database "Front" of its session and answers a text.
struct TDebugCase {
  // Put in front of the answer, so that a failed comparison shows which case differs.
  const char* name;
  // Takes the base types, so the same code debugs through a local and a remote session. A case
  // frees its script before it returns, as the cases after it share the session and the database.
  std::function<std::string(TCVNSessionManager& session, TCVNDatabaseManager& database)> run;
};

// Built on the first call and then shared by the local and the remote run. The order here is the
// order of the expected answers, so a new case needs its line at the same place there.
const std::vector<TDebugCase>& DebugCases() {
  static const std::vector<TDebugCase> cases = {
      {"breakpoints",
       [](TCVNSessionManager&, TCVNDatabaseManager& database) {
         TCVNScriptManager* script = database.PrepareScript(kStepScript);
         // One call at a time: the order of the answers is the order of the calls.
         std::string answer = Flag(script->SetBreakpoint(5));
         answer += Flag(script->BreakpointSet(5));
         answer += Flag(script->BreakpointSet(4));
         answer += Flag(script->SetBreakpoint(2));
         answer += Flag(script->RemoveBreakpoint(5));
         answer += Flag(script->BreakpointSet(5));
         database.FreeScriptManager(script);
         return answer;
       }},
      {"paused, read, stepped over and resumed from the caller",
       [](TCVNSessionManager& session, TCVNDatabaseManager& database) {
         TDebugRecorder recorder(session);
         TCVNScriptManager* script = PrepareDebugged(database, kStepScript);
         script->SetBreakpoint(5);
         script->Debug();
         // Debug may return before the breakpoint is reached, as the local debugger runs on its
         // own thread. The variables are read only after the pause has been recorded.
         std::string answer = Flag(recorder.WaitForPauses(1));
         TCVNStringsList names;
         script->GetVariableNames(names);
         for (int32_t i = 0; i < names.Count(); ++i) answer += " name " + Utf16ToUtf8(names.Strings(i));
         answer += " | " + Describe(script->GetVariableData(u"x"));
         // An unknown name raises no error; it answers type -1, position 0:0 and empty texts.
         answer += " | " + Describe(script->GetVariableData(u"nothing"));
         script->StepOver();
         answer += " | " + Flag(recorder.WaitForPauses(2));
         answer += " x = " + Utf16ToUtf8(script->GetVariableData(u"x").Value);
         script->Resume();
         answer += " | " + Flag(recorder.WaitForEnd());
         TCVNCursor* cursor = script->GetDebugCursor();
         answer += cursor == nullptr ? " no cursor" : " cursor";
         answer += " b " + Output(*script, u"b") + " | " + recorder.Events();
         database.FreeScriptManager(script);
         return answer;
       }},
      {"stopped in a pause",
       [](TCVNSessionManager& session, TCVNDatabaseManager& database) {
         TDebugRecorder recorder(session);
         TCVNScriptManager* script = PrepareDebugged(database, kStepScript);
         script->SetBreakpoint(5);
         script->Debug();
         std::string answer = Flag(recorder.WaitForPauses(1));
         // Stop returns when the run has ended.
         script->Stop();
         // Needs no wait of its own, since the closing "stopped" is recorded by the time Stop
         // returns.
         answer += " " + recorder.Events();
         TCVNCursor* cursor = script->GetDebugCursor();
         answer += cursor == nullptr ? " no cursor" : " cursor";
         answer += " b " + Output(*script, u"b");
         // The run is over: steering it is the debugger's error.
         try {
           // Expected to throw 701. Without an exception the answer would read " stepped" and fail
           // the comparison.
           script->StepOver();
           answer += " stepped";
         } catch (const ECVNException& error) {
           answer += " then " + std::to_string(error.ErrorCode());
         }
         database.FreeScriptManager(script);
         return answer;
       }},
      {"read, paused, stepped over and resumed from inside the notification",
       [](TCVNSessionManager& session, TCVNDatabaseManager& database) {
         TDebugRecorder recorder(session);
         TCVNScriptManager* script = PrepareDebugged(database, kStepScript);
         script->SetBreakpoint(4);
         recorder.OnPause = [script](int32_t line) {
           const std::string value = " x = " + Utf16ToUtf8(script->GetVariableData(u"x").Value);
           if (line == 4) {
             script->Pause();
             script->StepOver();
           } else {
             script->Resume();
           }
           return value;
         };
         script->Debug();
         std::string answer = Flag(recorder.WaitForEnd());
         TCVNCursor* cursor = script->GetDebugCursor();
         answer += cursor == nullptr ? " no cursor" : " cursor";
         answer += " b " + Output(*script, u"b") + " | " + recorder.Events();
         database.FreeScriptManager(script);
         return answer;
       }},
      {"an error pauses when asked to",
       [](TCVNSessionManager& session, TCVNDatabaseManager& database) {
         TDebugRecorder recorder(session);
         TCVNScriptManager* script = PrepareDebugged(database, kFailingScript);
         script->SetWantDebugExceptions(true);
         recorder.OnPause = [script](int32_t) {
           script->Resume();
           return std::string();
         };
         script->Debug();
         std::string answer = Flag(recorder.WaitForEnd());
         // The returned pointer is not needed, but the run's result is still fetched before b is
         // read, as in the other cases that read an output.
         script->GetDebugCursor();
         answer += " b " + Output(*script, u"b") + " | " + recorder.Events();
         database.FreeScriptManager(script);
         return answer;
       }},
      {"an error without pausing ends the run",
       [](TCVNSessionManager& session, TCVNDatabaseManager& database) {
         TDebugRecorder recorder(session);
         TCVNScriptManager* script = PrepareDebugged(database, kFailingScript);
         script->Debug();
         std::string answer = Flag(recorder.WaitForEnd());
         script->GetDebugCursor();
         answer += " b " + Output(*script, u"b") + " | " + recorder.Events();
         database.FreeScriptManager(script);
         return answer;
       }},
      {"a debug run's cursor",
       [](TCVNSessionManager& session, TCVNDatabaseManager& database) {
         TDebugRecorder recorder(session);
         TCVNScriptManager* script = PrepareDebugged(database, kCursorScript);
         script->Debug();
         std::string answer = Flag(recorder.WaitForEnd());
         TCVNCursor* cursor = script->GetDebugCursor();
         if (cursor == nullptr) return answer + " no cursor";
         // Asked again, the same run's cursor is the same cursor.
         answer += " rows " + Rows(*cursor);
         // Compares pointers: a second call must not make another cursor for the same result. The
         // cursor is not freed by the case itself.
         answer += script->GetDebugCursor() == cursor ? " same" : " another";
         database.FreeScriptManager(script);
         return answer + " | " + recorder.Events();
       }},
      {"a run's cursor its client freed",
       [](TCVNSessionManager&, TCVNDatabaseManager& database) {
         TCVNScriptManager* script = database.PrepareScript(kCursorScript);
         // An ordinary run, not a debugged one, yet GetDebugCursor below answers its cursor as
         // well.
         TCVNCursor* cursor = script->Execute();
         // Spelled as a std::string because all returns of a lambda without a declared return type
         // must have the same type.
         if (cursor == nullptr) return std::string("no cursor");
         std::string answer = "rows " + Rows(*cursor);
         answer += script->GetDebugCursor() == cursor ? " same" : " another";
         FreeCursor(database, cursor);
         // Freed by its client, the cursor is no result any more.
         answer += script->GetDebugCursor() == nullptr ? " then none" : " then one";
         database.FreeScriptManager(script);
         return answer;
       }},
  };
  return cases;
}

// Runs the cases in order on one open database and answers one "name: answer" text for each, so
// two sessions can be compared line by line.
std::vector<std::string> RunDebugCases(TCVNSessionManager& session) {
  std::vector<std::string> answers;
  TCVNDatabaseManager* database = session.OpenDatabase(u"Front", ltShared);
  for (const TDebugCase& item : DebugCases())
    answers.push_back(std::string(item.name) + ": " + item.run(session, *database));
  session.CloseDatabase(database);
  return answers;
}

// The cases run first on a local and then on a remote session of one server, whose rows both see.
// Comparing the two lists finds differences between the debuggers; the written-out list also
// catches a mistake that both share.
TEST(RemoteScriptDebugThreads, LocalAndRemoteDebuggersAnswerAlike) {
  TLoopbackServer server;
  std::vector<std::string> local;
  {
    std::unique_ptr<TCVNMixedSessionManager> session = OpenAdministrator(server.server);
    TCVNDatabaseManager* database = session->OpenDatabase(u"Front", ltShared);
    // The numbers 1, 2 and 3 are what the cursor cases read back as "rows 1,2,3".
    TCVNStatementManager* insert =
        database->PrepareStatement(u"INSERT INTO Rooms VALUES (1, 1), (2, 2), (3, 1)");
    insert->Execute();
    database->FreeStatementManager(insert);
    session->CloseDatabase(database);
    // The local session is gone at the end of this block, before the remote client logs in.
    local = RunDebugCases(*session);
  }
  TScriptClient client(server.Port());
  const std::vector<std::string> remote = RunDebugCases(client.session);
  ASSERT_EQ(local.size(), DebugCases().size());
  EXPECT_EQ(local, remote);
  const std::vector<std::string> expected = {
      "breakpoints: TTFFTF",
      "paused, read, stepped over and resumed from the caller: T name x | x type 0 at 3:9 INTEGER count 0 = "
      "20 "
      "|  type -1 at 0:0  count 0 =  | T x = 21 | T no cursor b 42 | pause 5|pause 6|completed",
      "stopped in a pause: T pause 5|stopped no cursor b NULL then 701",
      "read, paused, stepped over and resumed from inside the notification: T no cursor b 42 | pause 4 x = "
      "0|pause 5 x = 20|completed",
      // The error leaves the statement at line 5; the notice of a failed
      // run names the error's own position.
      "an error pauses when asked to: T b 20 | pause 5 error 1011 at 0:0|stopped",
      "an error without pausing ends the run: T b 20 | pause 0 error 1011 at 0:0|stopped",
      "a debug run's cursor: T rows 1,2,3 same | completed",
      "a run's cursor its client freed: rows 1,2,3 same then none",
  };
  // Checking the local answers is enough, as the remote ones were compared with them above.
  EXPECT_EQ(local, expected);
  client.session.Logout();
}

// ---- What only the wire has --------------------------------------------------------------------

// The server's answer to a free request for that handle: 0 while the
// server still has the object, 1103 once it has been freed.
int32_t FreeAgain(TCVNRemoteSessionManager& session, int32_t code, int32_t serverHandle) {
  // Not a harmless question: an answer of 0 means that this call has just freed the object. The
  // code has to fit the kind of handle. Other engine errors come back as their own codes, so the
  // tests compare with 1103 exactly.
  try {
    TCVNRemoteRequest request(session, code, rkIdempotent);
    request.Body().WriteInteger(serverHandle);
    request.Send();
  } catch (const ECVNException& error) {
    return error.ErrorCode();
  }
  return 0;
}

// A server, a client logged in to it and an open database with the procedure Listing, which
// returns the numbers of the rooms with the given Beds: 1 and 3 for one bed, 2 for two. The server
// is declared first because the client needs its port, and so it is also destroyed last.
struct TProcedureFixture {
  TProcedureFixture() : client(server.Port()) {
    database = client.session.OpenDatabase(u"Front", ltShared);
    TCVNStatementManager* statement = database->PrepareStatement(
        u"CREATE PROCEDURE Listing (IN Beds INTEGER) BEGIN DECLARE s STATEMENT; DECLARE c CURSOR WITH RETURN "
        u"FOR s; PREPARE s FROM 'SELECT Number FROM Rooms WHERE Beds = ?'; OPEN c USING Beds; END");
    statement->Execute();
    database->FreeStatementManager(statement);
    statement = database->PrepareStatement(u"INSERT INTO Rooms VALUES (1, 1), (2, 2), (3, 1)");
    statement->Execute();
    database->FreeStatementManager(statement);
  }
  // Closes whatever database points to, so a test that closes it itself has to open it again
  // before it ends.
  ~TProcedureFixture() {
    client.session.CloseDatabase(database);
    client.session.Logout();
  }
  // Counts the cursors in the client's own list, not those on the server; FreeAgain is the check
  // for that side. NextObject moves handle on from 0 and answers false after the last object.
  int32_t CursorCount() const {
    int32_t count = 0;
    int32_t handle = 0;
    TCVNHandleObject* object = nullptr;
    while (database->Cursors().NextObject(handle, object)) ++count;
    return count;
  }

  TLoopbackServer server;
  TScriptClient client;
  TCVNDatabaseManager* database = nullptr;
};

TEST(RemoteProcedureThreads, ARunsCursorGoesWithTheNextRunAndTheProxyAlsoOnTheServer) {
  TProcedureFixture fixture;
  TCVNProcedureManager* procedure = fixture.database->PrepareProcedure(u"Listing");
  // The server handles are noted while the proxies live, because they are needed for FreeAgain
  // once the proxies are gone.
  const int32_t procedureHandle = dynamic_cast<TCVNRemoteProcedureManager&>(*procedure).ServerHandle();
  std::vector<int32_t> cursorHandles;
  std::string rows;
  for (const int32_t beds : {1, 2}) {
    procedure->ParamValues().FindByName(u"Beds").SetAsInteger(beds);
    TCVNCursor* cursor = procedure->Execute();
    ASSERT_NE(cursor, nullptr);
    // The cast to a reference throws if the cursor is not a remote one, so a wrong type fails the
    // test here.
    cursorHandles.push_back(dynamic_cast<TCVNRemoteCursor&>(*cursor).ServerHandle());
    rows += Rows(*cursor) + ";";
    // Only the last run's cursor is left.
    EXPECT_EQ(fixture.CursorCount(), 1);
  }
  // One bed finds rooms 1 and 3, two beds find room 2. Each cursor is read before the next run
  // takes it away.
  EXPECT_EQ(rows, "1,3;2;");
  fixture.database->FreeProcedureManager(procedure);
  // Freeing also sets the caller's pointer to null.
  EXPECT_EQ(procedure, nullptr);
  EXPECT_EQ(fixture.CursorCount(), 0);
  // Both went on the server too.
  EXPECT_EQ(FreeAgain(fixture.client.session, fcFreeCursor, cursorHandles.back()), 1103);
  EXPECT_EQ(FreeAgain(fixture.client.session, fcFreeProcedure, procedureHandle), 1103);

  // A script freed with its database goes on the server before the database.
  TCVNScriptManager* script = fixture.database->PrepareScript(kStepScript);
  const int32_t scriptHandle = dynamic_cast<TCVNRemoteScriptManager&>(*script).ServerHandle();
  // The script is deliberately not freed by hand, so that closing the database has to do it.
  fixture.client.session.CloseDatabase(fixture.database);
  EXPECT_EQ(FreeAgain(fixture.client.session, fcFreeScript, scriptHandle), 1103);
  // Opened again for the fixture's destructor, which closes this database.
  fixture.database = fixture.client.session.OpenDatabase(u"Front", ltShared);
}

TEST(RemoteProcedureThreads, ARunWantsItsProgressStatusAndLogCallbacks) {
  TProcedureFixture fixture;
  std::vector<std::string> events;
  TCVNSessionManager& session = fixture.client.session;
  // Other percentages may be reported around the run, so just the one that the script sets is
  // recorded.
  session.SetOnProgress([&](int32_t percent, bool&) {
    if (percent == 50) events.push_back("progress 50");
  });
  session.SetOnLogMessage([&](const std::u16string& text) { events.push_back("log " + Utf16ToUtf8(text)); });
  // The statuses are counted and not compared, so the test does not depend on their texts or their
  // number.
  int32_t statuses = 0;
  session.SetOnStatusMessage([&](const std::u16string&) { ++statuses; });
  TCVNScriptManager* script = fixture.database->PrepareScript(
      u"SCRIPT\nBEGIN\nSET PROGRESS TO 50;\nSET LOG MESSAGE TO 'halfway';\nEND");
  script->Execute();
  // Nothing wanted, nothing sent.
  EXPECT_TRUE(events.empty());
  EXPECT_EQ(statuses, 0);
  // The callbacks have been on the session since before the first run; what changes the outcome is
  // the wish on the script.
  script->SetWantProgress(true);
  script->SetWantLogMessages(true);
  script->SetWantStatusMessages(true);
  script->Execute();
  // The order is that of the script's statements: the progress is set before the message is
  // logged.
  EXPECT_EQ(events, (std::vector<std::string>{"progress 50", "log halfway"}));
  EXPECT_GT(statuses, 0);
  // The session's progress ran around the run only.
  EXPECT_EQ(session.Progress().UseCount(), 0);
  fixture.database->FreeScriptManager(script);
}

TEST(RemoteScriptDebugThreads, ADebugRunsProgressEndsWithItsResultOrAFailedStart) {
  TProcedureFixture fixture;
  TCVNSessionManager& session = fixture.client.session;
  TDebugRecorder recorder(session);
  TCVNScriptManager* paused = PrepareDebugged(*fixture.database, kStepScript);
  TCVNScriptManager* other = PrepareDebugged(*fixture.database, kStepScript);
  // Makes the debug run hold the session's progress open, which UseCount shows as 1 after Debug.
  paused->SetWantProgress(true);
  other->SetWantProgress(true);
  paused->SetBreakpoint(5);
  paused->Debug();
  EXPECT_EQ(session.Progress().UseCount(), 1);
  // Another script of the session cannot start while one is debugged.
  EXPECT_THROW(other->Debug(), ECVNException);
  // The refused start must give back what it took and leave the other run's use alone: the count
  // is still 1, neither 2 nor 0.
  EXPECT_EQ(session.Progress().UseCount(), 1);
  paused->Stop();
  // Fetching the result is what closes the progress of a debug run, even when the run was stopped
  // and has no cursor.
  paused->GetDebugCursor();
  EXPECT_EQ(session.Progress().UseCount(), 0);
  // A run whose result nobody fetched ends its progress with the proxy.
  other->Debug();
  EXPECT_EQ(session.Progress().UseCount(), 1);
  // This script has no breakpoint and its result is not fetched, so freeing the proxy has to bring
  // the count back to 0.
  fixture.database->FreeScriptManager(other);
  EXPECT_EQ(session.Progress().UseCount(), 0);
  fixture.database->FreeScriptManager(paused);
  // The refused start left no event: "pause 5|stopped" comes from the first script and "completed"
  // from the second.
  EXPECT_EQ(recorder.Events(), "pause 5|stopped|completed");
}

TEST(RemoteScriptDebugThreads, AStepIntoGoesToTheNextStatement) {
  TProcedureFixture fixture;
  TDebugRecorder recorder(fixture.client.session);
  TCVNScriptManager* script = PrepareDebugged(*fixture.database, kStepScript);
  script->SetBreakpoint(4);
  script->Debug();
  // Each move returns when the run has paused again.
  script->StepInto();
  // Read without a wait, which works because StepInto returns after the new pause has been
  // recorded.
  EXPECT_EQ(recorder.Events(), "pause 4|pause 5");
  script->StepInto();
  EXPECT_EQ(Utf16ToUtf8(script->GetVariableData(u"x").Value), "21");
  script->Resume();
  EXPECT_EQ(recorder.Events(), "pause 4|pause 5|pause 6|completed");
  script->GetDebugCursor();
  EXPECT_EQ(Output(*script, u"b"), "42");
  fixture.database->FreeScriptManager(script);
}

TEST(RemoteProcedureThreads, AfterALostConnectionARunReports1101AndAReadGoesAgain) {
  TProcedureFixture fixture;
  TCVNRemoteSessionManager& session = fixture.client.session;
  TCVNProcedureManager* procedure = fixture.database->PrepareProcedure(u"Listing");
  procedure->ParamValues().FindByName(u"Beds").SetAsInteger(1);
  TCVNScriptManager* script = fixture.database->PrepareScript(kStepScript);
  // Cuts the client's own socket while the server keeps running, so that a reconnect can succeed.
  session.Socket()->SocketWrapper().Shutdown();
  try {
    // A run may have changed data before the connection went, so it is reported as lost and not
    // quietly sent a second time.
    procedure->Execute();
    FAIL() << "no error";
  } catch (const ECVNException& error) {
    EXPECT_EQ(error.ErrorCode(), CVN_ERROR_CONNECTION_LOST);
  }
  // Cut again, so that SetBreakpoint is the request that meets the broken connection. It answers
  // true without an error, and the next line shows that the server did get the breakpoint.
  session.Socket()->SocketWrapper().Shutdown();
  EXPECT_TRUE(script->SetBreakpoint(5));
  EXPECT_TRUE(script->BreakpointSet(5));
  // The same proxy works again after the reconnect and still has Beds = 1, hence rooms 1 and 3.
  TCVNCursor* cursor = procedure->Execute();
  ASSERT_NE(cursor, nullptr);
  EXPECT_EQ(Rows(*cursor), "1,3");
  fixture.database->FreeProcedureManager(procedure);
  fixture.database->FreeScriptManager(script);
}

TEST(RemoteProcedureThreads, ProxiesFreedAfterTheServerWentGoWithoutAnError) {
  // Held by pointer so that the server can be destroyed in the middle of the test, while the
  // client lives on.
  auto server = std::make_unique<TLoopbackServer>();
  TScriptClient client(server->Port());
  TCVNDatabaseManager* database = client.session.OpenDatabase(u"Front", ltShared);
  TCVNStatementManager* create =
      database->PrepareStatement(u"CREATE PROCEDURE Tidy (IN Step INTEGER) BEGIN END");
  create->Execute();
  database->FreeStatementManager(create);
  TCVNProcedureManager* procedure = database->PrepareProcedure(u"Tidy");
  TCVNScriptManager* script = database->PrepareScript(kCursorScript);
  // The run leaves a cursor behind, so freeing the script has a cursor proxy to clean up as well.
  ASSERT_NE(script->Execute(), nullptr);
  server.reset();
  // Every free request fails (the reconnect is refused) and is dropped.
  database->FreeScriptManager(script);
  database->FreeProcedureManager(procedure);
  EXPECT_EQ(script, nullptr);
  EXPECT_EQ(procedure, nullptr);
  int32_t handle = 0;
  TCVNHandleObject* object = nullptr;
  // The client's lists must be empty although the server could not be told: the cursor went with
  // its script, and the script left the session's list.
  EXPECT_FALSE(database->Cursors().NextObject(handle, object));
  EXPECT_FALSE(client.session.ScriptManagers().NextObject(handle, object));
  client.session.CloseDatabase(database);
}

TEST(RemoteScriptDebugThreads, AScriptFreedInAPauseStopsItsRun) {
  TProcedureFixture fixture;
  TDebugRecorder recorder(fixture.client.session);
  TCVNScriptManager* script = PrepareDebugged(*fixture.database, kStepScript);
  script->SetBreakpoint(5);
  script->Debug();
  // Freed without a Stop or Resume; the "stopped" event shows that the free itself ended the
  // paused run. The recorder is still attached at this point and so receives it.
  fixture.database->FreeScriptManager(script);
  EXPECT_EQ(recorder.Events(), "pause 5|stopped");
  // The session takes other work again.
  TCVNProcedureManager* procedure = fixture.database->PrepareProcedure(u"Listing");
  fixture.database->FreeProcedureManager(procedure);
}

}  // namespace
}  // namespace cvn::test
