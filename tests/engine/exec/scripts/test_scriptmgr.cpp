// The script manager: preparing and running a script, breakpoints on the
// prepared tree, and the step debugger on its own thread (the suites named
// ...Threads start it).

#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "engine/exec/scripts/cvnscriptmgr.h"
#include "engine/foundation/base/cvnerror.h"
#include "engine/foundation/containers/cvnstringslist.h"
#include "engine/foundation/text/cvnstring.h"
#include "engine/storage/cursors/cvncursor.h"
#include "tests/engine/exec/support/support_routine.h"

namespace cvn::test {
namespace {

// A script's database and session: the procedural tests' session, with the
// status and debugger events recorded for the test thread to wait on.
class TScriptDatabase : public TCVNScriptDatabase {
 public:
  // The database manager and the evaluator handed out below both belong to this session, so they
  // live as long as this object does.
  TCVNRoutineSession Session;
  // The answer of ScriptDebugHandled. It has no lock, so a test changes it before Debug starts the
  // other thread; with false the run goes through its breakpoints without a pause.
  bool Handled = true;
  // Goes up on BeginScriptRead and down on EndScriptRead, so zero after Prepare means that the
  // calls were paired. It is not guarded by FLock; the test that reads it starts no debug run.
  int32_t ReadLocks = 0;

  TCVNDatabaseManager& ScriptDatabaseManager() override { return Session.Services.Database(u"Hotel"); }
  std::unique_ptr<TCVNCompiledExpr> CreateScript() override {
    return std::make_unique<TCVNRoutineTestExpr>();
  }
  void BeginScriptRead() override { ++ReadLocks; }
  void EndScriptRead() override { --ReadLocks; }
  TCVNLocalExprEvaluator& ScriptEvaluator() override { return Session.Evaluator; }
  int32_t ScriptCharacterSet() const override { return csUnicode; }
  // In the expected texts status 0 opens a run, status 2 ends one that succeeded and status 1 ends
  // one that failed or was stopped. The second argument is left out of the event.
  void ReportScriptStatus(int32_t kind, uint32_t) override { Record("status " + std::to_string(kind)); }
  void StartScriptProgress() override {}
  void EndScriptProgress() override {}
  uint32_t ScriptProgressTime() override { return 0; }
  // Keeps the function code alone, so the expected texts do not depend on the wording of the
  // exception.
  void ScriptFailed(const std::exception&, int32_t functionCode) override {
    Record("failed " + std::to_string(functionCode));
  }
  bool ScriptDebugHandled() override { return Handled; }
  void ScriptDebugNotification(int32_t sourceLine, const std::exception* error,
                               bool pauseOnException) override {
    // The event and the count change under one lock, so a test woken by the count also finds the
    // event in Events.
    std::lock_guard<std::mutex> lock(FLock);
    FEvents.push_back((pauseOnException ? "pause " : "error ") + std::to_string(sourceLine) +
                      (error != nullptr ? "!" : ""));
    // Error notifications without a pause are counted as well, so WaitForPauses really waits for
    // notifications of both kinds.
    ++FPauses;
    FChanged.notify_all();
  }
  void ScriptDebugCompletion(bool stopped) override {
    std::lock_guard<std::mutex> lock(FLock);
    FEvents.push_back(stopped ? "stopped" : "completed");
    // Stays true for the life of the object, so WaitForCompletion can tell the end of the first
    // debug run only. The test that debugs twice on one database relies on the pause count and on
    // Stop instead.
    FCompleted = true;
    FChanged.notify_all();
  }

  // Takes FLock itself, and std::mutex is not recursive, so the two debugger callbacks that
  // already hold the lock push their events directly. No waiter is woken, because neither wait
  // looks at the events.
  void Record(std::string event) {
    std::lock_guard<std::mutex> lock(FLock);
    FEvents.push_back(std::move(event));
  }
  // Waits until the count of debugger notifications reaches count.
  bool WaitForPauses(int32_t count) {
    std::unique_lock<std::mutex> lock(FLock);
    // The predicate is tested before sleeping, so a notification that came before this call is not
    // missed. After 20 seconds the wait gives up and returns false, which turns a hanging script
    // into a failed assertion.
    return FChanged.wait_for(lock, std::chrono::seconds(20), [&] { return FPauses >= count; });
  }
  // Looks at the count without waiting, for a test that polls while the script runs.
  int32_t Pauses() {
    std::lock_guard<std::mutex> lock(FLock);
    return FPauses;
  }
  bool WaitForCompletion() {
    std::unique_lock<std::mutex> lock(FLock);
    return FChanged.wait_for(lock, std::chrono::seconds(20), [&] { return FCompleted; });
  }
  std::string Events() {
    std::lock_guard<std::mutex> lock(FLock);
    std::string result;
    // The separator goes in front of every event but the first, so a run without events gives an
    // empty text and no stray bar.
    for (const std::string& event : FEvents) result += (result.empty() ? "" : "|") + event;
    return result;
  }

 private:
  std::mutex FLock;
  std::condition_variable FChanged;
  std::vector<std::string> FEvents;
  // Counts over all runs on this database and is never reset: the first pause of a second run is
  // waited for as number 2.
  int32_t FPauses = 0;
  bool FCompleted = false;
};

// The manager works on the caller's database, so the tests declare the database first; locals are
// destroyed in reverse order, and the manager is gone before the object it calls back.
std::unique_ptr<TCVNLocalScriptManager> Prepared(TScriptDatabase& database, std::u16string_view text) {
  auto manager = std::make_unique<TCVNLocalScriptManager>(database);
  manager->Prepare(text);
  return manager;
}

// Lines 1 to 4: SCRIPT, BEGIN, the two declarations; 5 the WHILE and its
// condition, 6 the SET in the loop, 8 the SET after it.
const char16_t* const kLoop =
    u"SCRIPT\nBEGIN\nDECLARE i INTEGER DEFAULT 0;\nDECLARE t VARCHAR(20);\n"
    u"WHILE i < 3 DO\n  SET i = i + 1;\nEND WHILE;\n"
    u"SET t = 'done';\nEND";

TEST(ScriptManager, PrepareAndExecute) {
  TScriptDatabase database;
  auto manager = Prepared(database, u"SCRIPT (IN a INTEGER, OUT b INTEGER)\nBEGIN\nSET b = a * 2;\nEND");
  // Checked after a successful Prepare here and after a failing one at the end of the test: the
  // read lock must be given back on both ways out.
  EXPECT_EQ(database.ReadLocks, 0);
  ASSERT_EQ(manager->ParamValues().Count(), 2);
  // One preparation serves both runs: the input 10 gives 20, then 20 gives 40, so the second
  // result cannot be left over from the first. Execute returns null because the script opens no
  // return cursor.
  for (int32_t run = 1; run <= 2; ++run) {
    manager->ParamValues().Params(0).SetAsInteger(run * 10);
    EXPECT_EQ(manager->Execute(), nullptr);
    EXPECT_EQ(manager->ParamValues().Params(1).AsInteger(), run * 20);
  }
  EXPECT_EQ(database.Events(), "status 0|status 2|status 0|status 2");

  // A failing run is reported, logged as Execute Script and raised.
  TScriptDatabase failing;
  auto raising = Prepared(failing, u"SCRIPT\nBEGIN\nRAISE ERROR CODE 10003 MESSAGE 'no room';\nEND");
  EXPECT_THROW(raising->Execute(), ECVNException);
  EXPECT_EQ(failing.Events(), "status 0|status 1|failed 361");

  TScriptDatabase bad;
  auto compiled = std::make_unique<TCVNLocalScriptManager>(bad);
  // A try block rather than EXPECT_THROW, since the error code is checked too. FAIL leaves the
  // test at once if the faulty SET compiles.
  try {
    compiled->Prepare(u"SCRIPT\nBEGIN\nSET ;\nEND");
    FAIL() << "compiled";
  } catch (const ECVNException& error) {
    EXPECT_EQ(error.ErrorCode(), 700);
  }
  EXPECT_EQ(bad.ReadLocks, 0);
}

TEST(ScriptManager, HandsBackTheReturnCursor) {
  TScriptDatabase database;
  auto manager = Prepared(database,
                          u"SCRIPT\nBEGIN\nDECLARE c CURSOR WITH RETURN FOR s;\n"
                          u"PREPARE s FROM 'ROWS 2';\nOPEN c;\nEND");
  // Each run hands back its own cursor; the earlier one is closed by the next run.
  for (int32_t run = 0; run < 2; ++run) {
    // The test does not delete the cursor, and must not use the pointer after the next Execute,
    // which closes it.
    TCVNCursor* cursor = manager->Execute();
    ASSERT_NE(cursor, nullptr);
    EXPECT_EQ(cursor->RowCount(), 2);
  }
}

TEST(ScriptManager, AReturnCursorItsClientFreedIsNoResultAnyMore) {
  TScriptDatabase database;
  auto manager = Prepared(database,
                          u"SCRIPT\nBEGIN\nDECLARE c CURSOR WITH RETURN FOR s;\n"
                          u"PREPARE s FROM 'ROWS 2';\nOPEN c;\nEND");
  TCVNCursor* cursor = manager->Execute();
  ASSERT_NE(cursor, nullptr);
  // The result of a plain Execute can be fetched here as well, not just that of a debug run.
  EXPECT_EQ(manager->GetDebugCursor(), cursor);
  // The client frees the result as the server does for its client.
  TCVNDatabaseManager& owner = database.ScriptDatabaseManager();
  // The cursor is taken out of its owner's list first and deleted by hand afterwards, so the list
  // is not left holding a freed object.
  ASSERT_TRUE(owner.Cursors().RemoveObject(cursor, false));
  delete cursor;
  // The manager must notice that its result is gone; returning the old pointer would hand the
  // caller freed memory.
  EXPECT_EQ(manager->GetDebugCursor(), nullptr);
}

TEST(ScriptManager, BreakpointsAreFoundOnStatementsAndConditions) {
  TScriptDatabase database;
  //                                                      1        2
  auto manager = Prepared(database,
                          u"SCRIPT\nBEGIN\n"
                          // 3
                          u"DECLARE i INTEGER DEFAULT 0;\n"
                          // 4                            5
                          u"SET i = 1; SET i = 2;\n\n"
                          u"\n\n\n"
                          // 9             10              11             12
                          u"IF i > 1\nTHEN SET i = 4;\nELSE SET i = 5;\nEND IF;\n"
                          // 13
                          u"END");
  struct TCase {
    int32_t Line;
    bool Found;
  };
  for (const TCase& c : {TCase{4, true}, TCase{5, false}, TCase{9, true}, TCase{10, true}, TCase{11, true},
                         TCase{3, false}, TCase{12, false}}) {
    // Setting, asking and removing must agree on whether the line has a place to stop. The removal
    // also leaves the tree without breakpoints for the next case.
    EXPECT_EQ(manager->SetBreakpoint(c.Line), c.Found) << c.Line;
    EXPECT_EQ(manager->BreakpointSet(c.Line), c.Found) << c.Line;
    EXPECT_EQ(manager->RemoveBreakpoint(c.Line), c.Found) << c.Line;
    EXPECT_FALSE(manager->BreakpointSet(c.Line)) << c.Line;
  }
}

TEST(ScriptManager, DebuggerControlsNeedAnActiveRun) {
  TScriptDatabase database;
  auto manager = Prepared(database, kLoop);
  const std::vector<std::function<void()>> controls = {[&] { manager->Pause(); },
                                                       [&] { manager->StepOver(); },
                                                       [&] { manager->StepInto(); },
                                                       [&] { manager->Resume(); },
                                                       [&] { manager->Stop(); },
                                                       [&] {
                                                         TCVNStringsList names;
                                                         manager->GetVariableNames(names);
                                                       }};
  for (const auto& control : controls) {
    try {
      // ADD_FAILURE records a missing error without leaving the test, so the remaining controls
      // are still tried.
      control();
      ADD_FAILURE() << "no error";
    } catch (const ECVNException& error) {
      EXPECT_EQ(error.ErrorCode(), 701);
      EXPECT_EQ(Utf16ToUtf8(error.ErrorMsg()), "Debugger error (Debugger not active)");
    }
  }
  // Asking for a variable's data does not raise when no run is active; the type -1 says that there
  // is nothing to show.
  EXPECT_EQ(manager->GetVariableData(u"i").VariableType, -1);
}

TEST(ScriptManagerThreads, BreakpointStepAndResume) {
  TScriptDatabase database;
  auto manager = Prepared(database, kLoop);
  ASSERT_TRUE(manager->SetBreakpoint(6));
  manager->Debug();
  ASSERT_TRUE(database.WaitForPauses(1));
  EXPECT_TRUE(manager->Debugging());
  TCVNVariableData i = manager->GetVariableData(u"I");
  EXPECT_EQ(i.VariableType, 0);
  EXPECT_EQ(Utf16ToUtf8(i.Name), "i");
  EXPECT_EQ(i.Line, 3);
  EXPECT_EQ(Utf16ToUtf8(i.DataType), "INTEGER");
  EXPECT_EQ(Utf16ToUtf8(i.Value), "0");
  EXPECT_EQ(Utf16ToUtf8(manager->GetVariableData(u"t").Value), "NULL");
  // A step goes on to the next notified node: the loop's condition.
  manager->StepOver();
  ASSERT_TRUE(database.WaitForPauses(2));
  EXPECT_EQ(Utf16ToUtf8(manager->GetVariableData(u"i").Value), "1");
  manager->RemoveBreakpoint(6);
  manager->Resume();
  ASSERT_TRUE(database.WaitForCompletion());
  EXPECT_EQ(database.Events(), "status 0|pause 6|pause 5|status 2|completed");
  EXPECT_FALSE(manager->Debugging());
  EXPECT_EQ(manager->GetDebugCursor(), nullptr);
  // The run left no hook behind: a plain run goes through the breakpoint.
  manager->SetBreakpoint(8);
  manager->Execute();
}

TEST(ScriptManagerThreads, WhileConditionPausesBeforeEachEvaluation) {
  TScriptDatabase database;
  auto manager = Prepared(database, kLoop);
  ASSERT_TRUE(manager->SetBreakpoint(5));
  manager->Debug();
  // The condition is evaluated for i = 0, 1, 2 and 3, the last time to leave the loop. That makes
  // four pauses, and pause number n shows i = n - 1.
  for (int32_t pause = 1; pause <= 4; ++pause) {
    ASSERT_TRUE(database.WaitForPauses(pause));
    EXPECT_EQ(Utf16ToUtf8(manager->GetVariableData(u"i").Value), std::to_string(pause - 1));
    manager->Resume();
  }
  ASSERT_TRUE(database.WaitForCompletion());
  EXPECT_EQ(database.Events(), "status 0|pause 5|pause 5|pause 5|pause 5|status 2|completed");
}

TEST(ScriptManagerThreads, StopDuringPause) {
  TScriptDatabase database;
  auto manager = Prepared(database, kLoop);
  ASSERT_TRUE(manager->SetBreakpoint(6));
  manager->Debug();
  ASSERT_TRUE(database.WaitForPauses(1));
  manager->Stop();
  // Stop returns after the completion, the run ended without an error.
  EXPECT_EQ(database.Events(), "status 0|pause 6|status 1|stopped");
  EXPECT_FALSE(manager->Debugging());
  EXPECT_EQ(manager->GetDebugCursor(), nullptr);
  // The stopped run no longer counts as active, so the controls are refused as they are before a
  // run.
  EXPECT_THROW(manager->Resume(), ECVNException);
}

TEST(ScriptManagerThreads, ResumeGivenWhileRunningLetsTheNextPausePass) {
  TScriptDatabase database;
  auto manager = Prepared(database, kLoop);
  ASSERT_TRUE(manager->SetBreakpoint(6));
  manager->Debug();
  ASSERT_TRUE(database.WaitForPauses(1));
  manager->RemoveBreakpoint(6);
  manager->SetBreakpoint(8);
  manager->Resume();
  // Once the script runs again (its values are no longer shown) a second
  // Resume leaves the event signalled, and the breakpoint on line 8 passes
  // without waiting. (Should the script reach it first, the Resume releases it.)
  while (!manager->GetVariableData(u"i").Value.empty() && database.Pauses() < 2) std::this_thread::yield();
  manager->Resume();
  ASSERT_TRUE(database.WaitForCompletion());
  EXPECT_EQ(database.Events(), "status 0|pause 6|pause 8|status 2|completed");
}

TEST(ScriptManagerThreads, WantDebugExceptionsPausesWhereTheErrorPasses) {
  TScriptDatabase database;
  auto manager = Prepared(database,
                          u"SCRIPT\nBEGIN\nDECLARE a INTEGER ARRAY [1];\n"
                          u"LOOP\n"             // 4
                          u"  SET a[2] = 1;\n"  // 5
                          u"END LOOP;\nEND");
  // The array has one element, so the SET to a[2] fails in the first pass, and that error is what
  // ends a LOOP without an exit.
  manager->SetWantDebugExceptions(true);
  manager->Debug();
  // As the error leaves the SET and then the LOOP; the failure is not shown again.
  for (int32_t pause = 1; pause <= 2; ++pause) {
    ASSERT_TRUE(database.WaitForPauses(pause)) << database.Events();
    manager->Resume();
  }
  ASSERT_TRUE(database.WaitForCompletion());
  EXPECT_EQ(database.Events(), "status 0|pause 5!|pause 4!|status 1|failed 361|stopped");
}

TEST(ScriptManagerThreads, VariableTexts) {
  TScriptDatabase database;
  auto manager = Prepared(database,
                          u"SCRIPT\nBEGIN\n"
                          u"DECLARE a INTEGER ARRAY [3];\n"                      // 3
                          u"DECLARE c CURSOR FOR s;\n"                           // 4
                          u"DECLARE n DECIMAL(19,2) DEFAULT 1.5;\n"              // 5
                          u"SET a[1] = 1; SET a[3] = 3;\n"                       // 6
                          u"PREPARE s FROM 'ROWS 2';\n"                          // 7
                          u"OPEN c;\n"                                           // 8
                          u"BEGIN DECLARE inner INTEGER; SET inner = 1; END;\n"  // 9
                          u"CLOSE c;\n"                                          // 10
                          u"END");
  ASSERT_TRUE(manager->SetBreakpoint(7));
  ASSERT_TRUE(manager->SetBreakpoint(9));
  manager->Debug();
  ASSERT_TRUE(database.WaitForPauses(1));
  TCVNStringsList names;
  manager->GetVariableNames(names);
  // Three variables are declared, and the statement s, named only in the cursor's declaration, is
  // the fourth. The variable inner belongs to the nested block and is not listed.
  ASSERT_EQ(names.Count(), 4);
  EXPECT_EQ(Utf16ToUtf8(names.Strings(0)) + Utf16ToUtf8(names.Strings(1)) + Utf16ToUtf8(names.Strings(2)) +
                Utf16ToUtf8(names.Strings(3)),
            "acsn");
  TCVNVariableData a = manager->GetVariableData(u"a");
  EXPECT_EQ(a.VariableType, 1);
  EXPECT_EQ(a.Count, 3);
  // Element 2 was never assigned and shows as NULL; Count gives the declared size, not the two
  // elements that were set.
  EXPECT_EQ(Utf16ToUtf8(a.Value), "[1, NULL, 3]");
  EXPECT_EQ(Utf16ToUtf8(manager->GetVariableData(u"s").Value), "Not Prepared");
  EXPECT_EQ(manager->GetVariableData(u"s").VariableType, 4);
  EXPECT_EQ(Utf16ToUtf8(manager->GetVariableData(u"c").Value), "Not Prepared");
  EXPECT_EQ(manager->GetVariableData(u"n").VariableType, 0);
  EXPECT_EQ(Utf16ToUtf8(manager->GetVariableData(u"n").DataType), "DECIMAL(19,2)");
  manager->Resume();
  ASSERT_TRUE(database.WaitForPauses(2));
  TCVNVariableData c = manager->GetVariableData(u"c");
  EXPECT_EQ(c.VariableType, 3);
  EXPECT_EQ(c.Count, 2);
  EXPECT_EQ(Utf16ToUtf8(c.Value), "Sensitive=FALSE, BOF=FALSE, EOF=FALSE") << Utf16ToUtf8(c.Value);
  EXPECT_EQ(manager->GetVariableData(u"inner").VariableType, -1);
  manager->Resume();
  ASSERT_TRUE(database.WaitForCompletion());
}

TEST(ScriptManagerThreads, RunsWithoutHandlerErrorsAndRestarts) {
  // Without a notification handler nothing pauses.
  TScriptDatabase quiet;
  quiet.Handled = false;
  auto manager = Prepared(quiet, kLoop);
  manager->SetBreakpoint(6);
  manager->Debug();
  ASSERT_TRUE(quiet.WaitForCompletion());
  EXPECT_EQ(quiet.Events(), "status 0|status 2|completed");

  // An error ends the run: one notification without pause, completion stopped.
  TScriptDatabase failing;
  auto raising = Prepared(failing, u"SCRIPT\nBEGIN\nRAISE ERROR CODE 10003 MESSAGE 'no room';\nEND");
  raising->Debug();
  ASSERT_TRUE(failing.WaitForCompletion());
  EXPECT_EQ(failing.Events(), "status 0|status 1|failed 361|error 0!|stopped");

  // A new Debug stops and joins the run still paused; Execute is refused meanwhile.
  TScriptDatabase again;
  auto twice = Prepared(again, kLoop);
  twice->SetBreakpoint(6);
  twice->Debug();
  ASSERT_TRUE(again.WaitForPauses(1));
  EXPECT_THROW(twice->Execute(), ECVNException);
  // The pause count carries on from the first run, so the wait after this call asks for 2.
  twice->Debug();
  ASSERT_TRUE(again.WaitForPauses(2));
  twice->Stop();
  EXPECT_EQ(again.Events(), "status 0|pause 6|status 1|stopped|status 0|pause 6|status 1|stopped");

  // A completed debug run's cursor; a stopped one has none (above).
  TScriptDatabase cursors;
  auto returning = Prepared(cursors,
                            u"SCRIPT\nBEGIN\nDECLARE c CURSOR WITH RETURN FOR s;\n"
                            u"PREPARE s FROM 'ROWS 3';\nOPEN c;\nEND");
  returning->Debug();
  ASSERT_TRUE(cursors.WaitForCompletion());
  // Fetched after the completion, since Debug returns no cursor itself and the script runs on
  // another thread.
  TCVNCursor* cursor = returning->GetDebugCursor();
  ASSERT_NE(cursor, nullptr);
  EXPECT_EQ(cursor->RowCount(), 3);
}

}  // namespace
}  // namespace cvn::test
