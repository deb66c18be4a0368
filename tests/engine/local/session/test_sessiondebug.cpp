// A local session while one of its scripts runs under the debugger: the
// session takes only the debugger's requests, ping, logout, close and
// freeing a script; a called routine is one step of the script.

#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <string>
#include <utility>

#include "engine/exec/managers/cvnmanagers.h"
#include "engine/foundation/base/cvnerror.h"
#include "engine/foundation/base/cvnerrorcodes.h"
#include "engine/foundation/base/cvnfunctioncodes.h"
#include "engine/foundation/containers/cvnstringslist.h"
#include "engine/foundation/text/cvnstring.h"
#include "engine/local/database/cvnlocaldbmgr.h"
#include "engine/local/session/cvnlocaldbdriver.h"
#include "engine/local/session/cvnlocalsession.h"
#include "engine/sql/build/cvnbuilder.h"
#include "engine/sql/parse/cvnparseproc.h"
#include "engine/sql/validate/cvnvalidater.h"
#include "engine/storage/cursors/cvncursor.h"
#include "tests/engine/local/support_local.h"

namespace cvn::test {
namespace {

// The code an operation raised (0: none).
template <typename F>
int32_t CodeOf(F&& operation) {
  try {
    operation();
  } catch (const ECVNException& error) {
    return error.ErrorCode();
  }
  return 0;
}

class SessionDebugThreads : public ::testing::Test {
 protected:
  SessionDebugThreads() {
    Engine.Settings().SetConfigPath(Folder.Path("engine/config"));
    Engine.Settings().SetTempTablesPath(Folder.Path());
    Engine.Open();
    Session = std::make_unique<TCVNLocalSessionManager>(Engine, false, true, Driver);
    Session->Open(u"lodgewise", u"Desk", u"");
    Session->Config().SetParser(&Parser);
    Session->Config().SetValidater(&Validater);
    Session->Config().SetBuilder(&Builder);
    Session->Login(u"Administrator", u"KTWStandby");
    Run(*Session->ConfigDatabaseManager(), u"CREATE DATABASE Front PATH '" + Folder.Path("front") + u"'");
    Database = Session->OpenDatabase(u"Front", ltShared);
    Run(*Database, u"CREATE TABLE Guests (ID INTEGER)");
    // On one line: a pause inside the routine would report line 1.
    Run(*Database, u"CREATE PROCEDURE Bump (INOUT T INTEGER) BEGIN SET T = T + 10; SET T = T + 100; END");
    Session->SetOnDebugNotification([this](int32_t line, const std::exception*, bool) {
      std::lock_guard<std::mutex> lock(FLock);
      FPauseLine = line;
      FChanged.notify_all();
    });
    Session->SetOnDebugCompletion([this](bool stopped) {
      std::lock_guard<std::mutex> lock(FLock);
      FCompleted = stopped ? 2 : 1;
      FChanged.notify_all();
    });
  }
  ~SessionDebugThreads() override {
    Session.reset();
    Engine.Close();
  }

  static void Run(TCVNDatabaseManager& database, std::u16string_view text) {
    TCVNStatementManager* statement = database.PrepareStatement(text);
    statement->Execute();
    database.FreeStatementManager(statement);
  }
  // The line of the next pause (0: none came).
  int32_t WaitForPause() {
    std::unique_lock<std::mutex> lock(FLock);
    FChanged.wait_for(lock, std::chrono::seconds(20), [&] { return FPauseLine != 0; });
    return std::exchange(FPauseLine, 0);
  }
  // 2 stopped, 1 completed, 0 not yet.
  int32_t WaitForCompletion() {
    std::unique_lock<std::mutex> lock(FLock);
    FChanged.wait_for(lock, std::chrono::seconds(20), [&] { return FCompleted != 0; });
    return std::exchange(FCompleted, 0);
  }

  TTempFolder Folder;
  TCVNRoutineParser Parser;
  TCVNSQLValidater Validater;
  TCVNSQLTextBuilder Builder;
  TCVNEngineManager Engine;
  TCVNLocalDatabaseDriver Driver;
  std::unique_ptr<TCVNLocalSessionManager> Session;
  TCVNDatabaseManager* Database = nullptr;

 private:
  std::mutex FLock;
  std::condition_variable FChanged;
  int32_t FPauseLine = 0;
  int32_t FCompleted = 0;
};

constexpr std::u16string_view kScript =
    u"SCRIPT\nBEGIN\nDECLARE x INTEGER DEFAULT 0;\nSET x = 1;\nCALL Bump(x);\nSET x = x + 1;\n"
    u"EXECUTE IMMEDIATE 'INSERT INTO Guests (ID) VALUES (?)' USING x;\nEND";

TEST_F(SessionDebugThreads, AnActiveRunRefusesAllButTheDebuggersRequests) {
  TCVNStatementManager* prepared = Database->PrepareStatement(u"SELECT ID FROM Guests");
  TCVNScriptManager* other = Database->PrepareScript(u"SCRIPT\nBEGIN\nEND");
  TCVNScriptManager* script = Database->PrepareScript(kScript);
  ASSERT_TRUE(script->SetBreakpoint(5));
  script->Debug();
  ASSERT_EQ(WaitForPause(), 5);

  // The call is one step: the next pause is the script's next line, after
  // both statements of the routine ran.
  script->StepOver();
  ASSERT_EQ(WaitForPause(), 6);
  EXPECT_EQ(Utf16ToUtf8(script->GetVariableData(u"x").Value), "111");

  EXPECT_TRUE(Session->DebugRunActive());
  // The session's own entry points refuse while the run is paused.
  EXPECT_EQ(CodeOf([&] { Session->OpenDatabase(u"Front", ltShared); }), CVN_ERROR_DEBUGGER);
  EXPECT_EQ(CodeOf([&] { Database->PrepareStatement(u"SELECT ID FROM Guests"); }), CVN_ERROR_DEBUGGER);
  EXPECT_EQ(CodeOf([&] { Database->PrepareProcedure(u"Bump"); }), CVN_ERROR_DEBUGGER);
  EXPECT_EQ(CodeOf([&] { Database->PrepareScript(u"SCRIPT\nBEGIN\nEND"); }), CVN_ERROR_DEBUGGER);
  EXPECT_EQ(CodeOf([&] { prepared->Execute(); }), CVN_ERROR_DEBUGGER);
  EXPECT_EQ(CodeOf([&] { other->Execute(); }), CVN_ERROR_DEBUGGER);
  EXPECT_EQ(CodeOf([&] { other->Debug(); }), CVN_ERROR_DEBUGGER);
  EXPECT_EQ(CodeOf([&] { Session->Login(u"Administrator", u"KTWStandby"); }), CVN_ERROR_DEBUGGER);

  // The gate the request dispatch asks, by request code.
  for (int32_t code : {fcPrepareStatement, fcExecuteStatement, fcOpenDatabase, fcCloseDatabase, fcOpenTable,
                       fcExecuteScript, fcDebugScript, fcDisconnectSession})
    EXPECT_EQ(CodeOf([&] { Session->CheckDebugRequest(code); }), CVN_ERROR_DEBUGGER) << code;
  for (int32_t code = fcGetScriptCursor; code <= fcGetScriptVariableData; ++code)
    EXPECT_EQ(CodeOf([&] { Session->CheckDebugRequest(code); }), 0) << code;
  for (int32_t code : {fcPingServer, fcLogoutFromSession, fcCloseSession, fcFreeScript})
    EXPECT_EQ(CodeOf([&] { Session->CheckDebugRequest(code); }), 0) << code;
  // The debugger's own requests are served.
  EXPECT_TRUE(script->BreakpointSet(5));
  TCVNStringsList names;
  script->GetVariableNames(names);
  EXPECT_EQ(names.Count(), 1);

  script->Stop();
  EXPECT_EQ(WaitForCompletion(), 2);
  EXPECT_FALSE(Session->DebugRunActive());
  // Stopped before its INSERT; the session works again.
  TCVNCursor* rows = prepared->Execute();
  ASSERT_NE(rows, nullptr);
  EXPECT_EQ(rows->RowCount(), 0);
  Database->Cursors().RemoveObject(rows, false);
  delete rows;
  Database->FreeStatementManager(prepared);
  Database->FreeScriptManager(other);
  Database->FreeScriptManager(script);
}

TEST_F(SessionDebugThreads, AFinishedRunAndLogoutLeaveNoRunActive) {
  TCVNScriptManager* script = Database->PrepareScript(kScript);
  // Run to its end under the debugger: its own statements pass the gate.
  script->Debug();
  EXPECT_EQ(WaitForCompletion(), 1);
  EXPECT_FALSE(Session->DebugRunActive());
  Session->CheckDebugRequest(fcPrepareStatement);

  // Logout stops a paused run first.
  ASSERT_TRUE(script->SetBreakpoint(4));
  script->Debug();
  ASSERT_EQ(WaitForPause(), 4);
  Session->Logout();
  EXPECT_EQ(WaitForCompletion(), 2);
  EXPECT_FALSE(Session->DebugRunActive());
  Session->Login(u"Administrator", u"KTWStandby");
  Database->FreeScriptManager(script);
}

}  // namespace
}  // namespace cvn::test
