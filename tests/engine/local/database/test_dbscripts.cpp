// Scripts prepared on a local database: registration, the run's status texts,
// compile errors, and the debugger's statement text without a password (the
// suite that debugs is a ...Threads one).

#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <mutex>
#include <string>

#include "engine/exec/context/cvnlocalevaluator.h"
#include "engine/exec/scripts/cvnscriptmgr.h"
#include "engine/foundation/base/cvnerror.h"
#include "engine/foundation/base/cvnfunctioncodes.h"
#include "engine/foundation/text/cvnstring.h"
#include "engine/sql/build/cvnbuilder.h"
#include "engine/sql/parse/cvnparseproc.h"
#include "engine/sql/validate/cvnvalidater.h"
#include "tests/engine/local/database/support_database.h"
#include "tests/engine/local/support_local.h"

namespace cvn::test {
namespace {

namespace fs = std::filesystem;

// The database session with an evaluator and a debug handler that records
// the lines the script paused on.
class TScriptSession : public TTestDatabaseSession {
 public:
  using TTestDatabaseSession::TTestDatabaseSession;
  TSqlServices Services;
  TCVNEvaluatorContext BaseContext;
  // Members are built in declaration order, so Services and BaseContext must stay above the
  // evaluator that is constructed from them.
  TCVNLocalExprEvaluator ScriptEvaluator{csUnicode, Services, BaseContext};

  TCVNLocalExprEvaluator* SessionEvaluator() override { return &ScriptEvaluator; }
  bool DebugNotificationHandled() const override { return true; }
  void DebugNotification(int32_t sourceLine, const std::exception*, bool) override {
    std::lock_guard<std::mutex> lock(FLock);
    // The line is never reset: WaitForPause returns the latest paused line, and 0 stands for no
    // pause yet.
    FPauseLine = sourceLine;
    FChanged.notify_all();
  }
  void DebugCompletion(bool stopped) override {
    std::lock_guard<std::mutex> lock(FLock);
    // 0 means still running, 1 ran to its end, 2 was stopped.
    FCompleted = stopped ? 2 : 1;
    FChanged.notify_all();
  }
  int32_t WaitForPause() {
    std::unique_lock<std::mutex> lock(FLock);
    // The predicate also catches a pause that came before the wait began. After 20 seconds without
    // one the wait gives up and 0 is returned, so a test fails on the value instead of hanging.
    FChanged.wait_for(lock, std::chrono::seconds(20), [&] { return FPauseLine != 0; });
    return FPauseLine;
  }
  int32_t WaitForCompletion() {
    std::unique_lock<std::mutex> lock(FLock);
    FChanged.wait_for(lock, std::chrono::seconds(20), [&] { return FCompleted != 0; });
    return FCompleted;
  }

 private:
  // Guards both recorded values, which the debug callbacks write while a test may be waiting on
  // them.
  std::mutex FLock;
  std::condition_variable FChanged;
  int32_t FPauseLine = 0;
  int32_t FCompleted = 0;
};

// A shared, open "Hotel" database whose session can prepare scripts. Members are destroyed in
// reverse order, so the manager goes before the session it refers to, and the session before the
// parser, validater and builder its configuration points at.
struct TScriptFixture {
  TCVNRoutineParser Parser;
  TCVNSQLValidater Validater;
  TCVNSQLTextBuilder Builder;
  TTempFolder Root;
  std::unique_ptr<TScriptSession> Session;
  std::unique_ptr<TCVNLocalDatabaseManager> Manager;

  TScriptFixture() {
    fs::create_directories(Root.NativePath("tmp"));
    Session = std::make_unique<TScriptSession>(Root.Path("config"), Root.Path("tmp"));
    Session->Config.SetParser(&Parser);
    Session->Config.SetValidater(&Validater);
    Session->Config.SetBuilder(&Builder);
    TCVNDatabaseContainer& database = Session->AddDatabase(u"Hotel", u"Hotel");
    Manager = std::make_unique<TCVNLocalDatabaseManager>(database, Session->Files, *Session, true);
    Manager->Open(ltShared);
    // The session was built before the manager existed, so the evaluator's context gets its
    // database only here.
    Session->BaseContext.SetDatabaseManagers(Manager.get());
  }
  // Counts by walking the handle table from handle 0 until NextObject finds no further script.
  int32_t Registered() {
    int32_t count = 0;
    int32_t handle = 0;
    TCVNHandleObject* object = nullptr;
    while (Manager->ScriptManagers().NextObject(handle, object)) ++count;
    return count;
  }
};

TEST(DatabaseScripts, PrepareExecuteAndFree) {
  TScriptFixture f;
  TCVNScriptManager* script =
      f.Manager->PrepareScript(u"SCRIPT (IN a INTEGER, OUT b INTEGER)\nBEGIN\nSET b = a + 1;\nEND");
  EXPECT_EQ(f.Registered(), 1);
  // Parameters are numbered as declared: 0 is a, 1 is b, so 41 going in gives 42 in b.
  script->ParamValues().Params(0).SetAsInteger(41);
  EXPECT_EQ(script->Execute(), nullptr);
  EXPECT_EQ(script->ParamValues().Params(1).AsInteger(), 42);
  ASSERT_EQ(f.Session->Statuses.size(), 2u);
  EXPECT_EQ(Utf16ToUtf8(f.Session->Statuses[0]), "Executing the script...");
  // rfind from position 0 matches only at the very start, which leaves the elapsed time after it
  // free to vary.
  EXPECT_EQ(Utf16ToUtf8(f.Session->Statuses[1]).rfind("The script was executed successfully in ", 0), 0u);
  // The call also clears the caller's pointer, as the next check shows.
  f.Manager->FreeScriptManager(script);
  EXPECT_EQ(script, nullptr);
  EXPECT_EQ(f.Registered(), 0);

  // A compile error is 700, logged as Prepare Script; nothing stays registered.
  try {
    f.Manager->PrepareScript(u"SCRIPT\nBEGIN\nSET ;\nEND");
    FAIL() << "compiled";
  } catch (const ECVNException& error) {
    EXPECT_EQ(error.ErrorCode(), 700);
  }
  ASSERT_FALSE(f.Session->Errors.empty());
  EXPECT_EQ(f.Session->Errors.back().FunctionCode, fcPrepareScript);
  EXPECT_EQ(f.Registered(), 0);
}

TEST(DatabaseScriptsThreads, StatementTextShowsNoPassword) {
  TScriptFixture f;
  TCVNScriptManager* script = f.Manager->PrepareScript(
      u"SCRIPT\nBEGIN\nDECLARE s STATEMENT;\nDECLARE x INTEGER;\n"
      u"PREPARE s FROM 'CREATE USER Clerk PASSWORD ''Sesame''';\n"
      u"SET x = 1;\nEND");
  ASSERT_TRUE(script->SetBreakpoint(6));
  script->Debug();
  ASSERT_EQ(f.Session->WaitForPause(), 6);
  TCVNVariableData s = script->GetVariableData(u"s");
  EXPECT_EQ(s.VariableType, 4);
  EXPECT_EQ(Utf16ToUtf8(s.Value).find("Sesame"), std::string::npos) << Utf16ToUtf8(s.Value);
  // Without this check an empty value would pass the password check too.
  EXPECT_NE(Utf16ToUtf8(s.Value).find("CREATE USER"), std::string::npos) << Utf16ToUtf8(s.Value);
  // Freeing the script stops the run first.
  f.Manager->FreeScriptManager(script);
  // The result is recorded in the session, so it can still be read after the script is gone.
  EXPECT_EQ(f.Session->WaitForCompletion(), 2);
}

}  // namespace
}  // namespace cvn::test
