// What stops the work that runs away, run as SQL through a local session:
// a progress handler that asks to stop ends a query, a loop or a data change
// with the abort exception and nothing changed; recursion without end ends
// at the depth limit; a long IN list is read and answered.

#include <gtest/gtest.h>

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "engine/exec/context/cvnlocalevaluator.h"
#include "engine/exec/statements/cvnstatementmgr.h"
#include "engine/foundation/base/cvncommon.h"
#include "engine/foundation/base/cvnerror.h"
#include "engine/foundation/base/cvnformat.h"
#include "engine/foundation/text/cvnstring.h"
#include "engine/local/session/cvnlocaldbdriver.h"
#include "engine/local/session/cvnlocalsession.h"
#include "engine/sql/build/cvnbuilder.h"
#include "engine/sql/parse/cvnparseproc.h"
#include "engine/sql/validate/cvnvalidater.h"
#include "engine/storage/cursors/cvncursorcolumns.h"
#include "engine/storage/cursors/cvncursorrow.h"
#include "engine/storage/cursors/cvnlocalcursor.h"
#include "tests/engine/local/session/support_session.h"
#include "tests/engine/local/support_local.h"

namespace cvn::test {
namespace {

// An engine with the database "Front": Nights (N 1 to 6, the key, and Beds
// N * 10, no index) and an empty Copy of it. The progress handler is asked
// at every check that reads the clock.
class SessionCancelTest : public ::testing::Test {
 protected:
  SessionCancelTest() {
    Engine.Settings().SetConfigPath(Folder.Path("engine/config"));
    Engine.Settings().SetTempTablesPath(Folder.Path());
    Engine.Open();
    Session = std::make_unique<TCVNLocalSessionManager>(Engine, false, true, Driver);
    Session->Open(u"lodgewise", u"Desk", u"");
    Session->Config().SetParser(&Parser);
    Session->Config().SetValidater(&Validater);
    Session->Config().SetBuilder(&Builder);
    Session->Login(u"Administrator", u"KTWStandby");
    Sql(*Session, u"CREATE DATABASE Front PATH '" + Folder.Path("front") + u"'");
    Sql(*Session, u"CREATE TABLE Nights (N INTEGER NOT NULL, Beds INTEGER, PRIMARY KEY (N))", u"Front");
    Sql(*Session, u"CREATE TABLE Copy (N INTEGER NOT NULL, Beds INTEGER, PRIMARY KEY (N))", u"Front");
    Sql(*Session, u"INSERT INTO Nights VALUES (1, 10), (2, 20), (3, 30), (4, 40), (5, 50), (6, 60)",
        u"Front");
    Session->SetProgressInterval(0);
  }
  ~SessionCancelTest() override {
    Session.reset();  // before the engine: the engine's close would free it
  }

  // From now on the handler lets the run go on for that many reports (the
  // run's start is one) and asks it to stop at every later one.
  void StopAfter(int32_t reports) {
    Reports = 0;
    Session->SetOnProgress(
        [this, reports](int32_t, bool& continueWork) { continueWork = ++Reports <= reports; });
  }
  void NeverStop() { Session->SetOnProgress(nullptr); }

  // The rows of the query, each its visible columns as text joined by "|".
  std::vector<std::string> Rows(std::u16string_view query) {
    TCVNDatabaseManager* manager = Session->OpenDatabase(u"Front", 1);
    TCVNStatementManager* statement = manager->PrepareStatement(query);
    std::vector<std::string> rows;
    if (TCVNCursor* cursor = statement->Execute()) {
      auto& local = dynamic_cast<TCVNLocalCursor&>(*cursor);
      std::vector<int32_t> visible;
      for (int32_t i = 0; i < local.CursorColumns().Count(); ++i) {
        const TCVNColumn* source = local.CursorColumns().GetCursorColumn(i).SourceColumn();
        if (!source->Hidden()) visible.push_back(source->Position());
      }
      std::unique_ptr<TCVNCursorRow> row = local.CreateRow(true);
      for (local.First(); !local.IsEOF(); local.Next()) {
        local.GetCurrentRow(*row, false);
        std::string text;
        for (size_t i = 0; i < visible.size(); ++i) {
          const TCVNValue& value = row->Values().Value(visible[i]);
          text += (i > 0 ? "|" : "") + (value.Null() ? std::string("NULL") : Utf16ToUtf8(value.AsString()));
        }
        rows.push_back(std::move(text));
      }
      manager->Cursors().RemoveObject(cursor, false);
      delete cursor;
    }
    manager->FreeStatementManager(statement);
    Session->CloseDatabase(manager);
    return rows;
  }
  void RunScript(std::u16string_view text) {
    TCVNDatabaseManager* manager = Session->OpenDatabase(u"Front", 1);
    TCVNScriptManager* script = nullptr;
    try {
      script = manager->PrepareScript(text);
      script->Execute();
    } catch (...) {
      if (script != nullptr) manager->FreeScriptManager(script);
      Session->CloseDatabase(manager);
      throw;
    }
    manager->FreeScriptManager(script);
    Session->CloseDatabase(manager);
  }
  void Call(std::u16string_view procedure) {
    TCVNDatabaseManager* manager = Session->OpenDatabase(u"Front", 1);
    TCVNProcedureManager* call = nullptr;
    try {
      call = manager->PrepareProcedure(procedure);
      call->Execute();
    } catch (...) {
      if (call != nullptr) manager->FreeProcedureManager(call);
      Session->CloseDatabase(manager);
      throw;
    }
    manager->FreeProcedureManager(call);
    Session->CloseDatabase(manager);
  }
  // The engine error the statement raised (code 0: none).
  struct TFailure {
    int32_t Code = 0;
    std::string Text;
  };
  template <typename TRun>
  static TFailure Failure(TRun run) {
    try {
      run();
    } catch (const ECVNException& error) {
      return {error.ErrorCode(), Utf16ToUtf8(error.ErrorMsg())};
    }
    return {};
  }

  TTempFolder Folder;
  TCVNRoutineParser Parser;
  TCVNSQLValidater Validater;
  TCVNSQLTextBuilder Builder;
  TCVNEngineManager Engine;
  TCVNLocalDatabaseDriver Driver;
  std::unique_ptr<TCVNLocalSessionManager> Session;
  int32_t Reports = 0;
};

// Eight copies of Nights make 6^8 = 1,679,616 rows to count.
constexpr std::u16string_view kEightWayJoin =
    u"SELECT COUNT(*) FROM Nights a, Nights b, Nights c, Nights d, Nights e, Nights f, Nights g, Nights h";

TEST_F(SessionCancelTest, AStopEndsACrossJoinAndTheSessionGoesOn) {
  StopAfter(3);
  EXPECT_THROW(Rows(kEightWayJoin), ECVNAbortException);
  EXPECT_GT(Reports, 3);
  // As a sub-query, and as the rows of an INSERT, which then adds none.
  StopAfter(3);
  EXPECT_THROW(Rows(u"SELECT N FROM Nights WHERE N < (" + std::u16string(kEightWayJoin) + u")"),
               ECVNAbortException);
  StopAfter(3);
  EXPECT_THROW(
      Sql(*Session,
          u"INSERT INTO Copy SELECT a.N * 100000 + b.N * 10000 + c.N * 1000 + d.N * 100 + e.N * 10 + f.N, 0 "
          u"FROM Nights a, Nights b, Nights c, Nights d, Nights e, Nights f",
          u"Front"),
      ECVNAbortException);
  NeverStop();
  EXPECT_EQ(Rows(u"SELECT COUNT(*) FROM Copy"), std::vector<std::string>{"0"});
  EXPECT_EQ(Rows(u"SELECT COUNT(*) FROM Nights a, Nights b"), std::vector<std::string>{"36"});
}

TEST_F(SessionCancelTest, AStoppedUpdateChangesNothing) {
  StopAfter(1);
  EXPECT_THROW(Sql(*Session, u"UPDATE Nights SET Beds = Beds + 1", u"Front"), ECVNAbortException);
  NeverStop();
  EXPECT_EQ(Rows(u"SELECT Beds FROM Nights ORDER BY N"),
            (std::vector<std::string>{"10", "20", "30", "40", "50", "60"}));
  // Not stopped, it changes every row.
  Sql(*Session, u"UPDATE Nights SET Beds = Beds + 1", u"Front");
  EXPECT_EQ(Rows(u"SELECT Beds FROM Nights ORDER BY N"),
            (std::vector<std::string>{"11", "21", "31", "41", "51", "61"}));
}

TEST_F(SessionCancelTest, AStopEndsAnEndlessLoop) {
  Sql(*Session, u"CREATE PROCEDURE Spin () BEGIN WHILE TRUE DO END WHILE; END", u"Front");
  Sql(*Session, u"CREATE PROCEDURE Circle () BEGIN LOOP END LOOP; END", u"Front");
  // An EXCEPTION clause does not take the stop for an error.
  Sql(*Session, u"CREATE PROCEDURE Shielded () BEGIN BEGIN CALL Spin(); EXCEPTION END; END", u"Front");
  for (std::u16string_view procedure : {u"Spin", u"Circle", u"Shielded"}) {
    StopAfter(2);
    EXPECT_THROW(Call(procedure), ECVNAbortException) << Utf16ToUtf8(procedure);
  }
  StopAfter(2);
  EXPECT_THROW(RunScript(u"SCRIPT BEGIN WHILE TRUE DO END WHILE; END"), ECVNAbortException);
  StopAfter(2);
  EXPECT_THROW(
      RunScript(u"SCRIPT BEGIN DECLARE i INTEGER DEFAULT 0; REPEAT SET i = 1; UNTIL FALSE END REPEAT; END"),
      ECVNAbortException);
  StopAfter(2);
  EXPECT_THROW(
      RunScript(u"SCRIPT BEGIN BEGIN EXECUTE IMMEDIATE 'SELECT COUNT(*) FROM Nights a, Nights b, Nights c, "
                u"Nights d, Nights e, Nights f, Nights g, Nights h'; EXCEPTION END; END"),
      ECVNAbortException);
}

TEST_F(SessionCancelTest, EndlessRecursionEndsAtTheDepthLimit) {
  // Depth(N) runs N bodies inside each other.
  Sql(*Session,
      u"CREATE FUNCTION Depth (IN N INTEGER) RETURNS INTEGER BEGIN DECLARE R INTEGER DEFAULT 1; "
      u"IF N > 1 THEN SET R = Depth(N - 1) + 1; END IF; RETURN R; END",
      u"Front");
  const std::u16string limit = IntToStr16(TCVNLocalExprEvaluator::MaxRoutineDepth);
  EXPECT_EQ(Rows(u"SELECT Depth(" + limit + u") FROM Nights WHERE N = 1"),
            std::vector<std::string>{Utf16ToUtf8(limit)});
  const std::string reason = "Routines cannot be nested more than " + Utf16ToUtf8(limit) + " levels deep";
  TFailure failure = Failure([&] { Rows(u"SELECT Depth(" + limit + u" + 1) FROM Nights WHERE N = 1"); });
  EXPECT_EQ(failure.Code, 901);
  EXPECT_NE(failure.Text.find(reason), std::string::npos) << failure.Text;

  Sql(*Session, u"CREATE FUNCTION Forever (IN N INTEGER) RETURNS INTEGER BEGIN RETURN Forever(N + 1); END",
      u"Front");
  Sql(*Session, u"CREATE PROCEDURE Down () BEGIN CALL Down(); END", u"Front");
  for (const auto& run : std::vector<std::function<void()>>{
           [&] { Rows(u"SELECT Forever(1) FROM Nights WHERE N = 1"); }, [&] { Call(u"Down"); },
           [&] { RunScript(u"SCRIPT BEGIN CALL Down(); END"); }}) {
    failure = Failure(run);
    EXPECT_EQ(failure.Code, 901);
    EXPECT_NE(failure.Text.find(reason), std::string::npos) << failure.Text;
  }
  // A trigger that fires itself ends there too, and its rows with it.
  Sql(*Session,
      u"CREATE TRIGGER Echo AFTER INSERT ON Copy BEGIN DECLARE k INTEGER; SET k = NewRow.N + 1; "
      u"EXECUTE IMMEDIATE 'INSERT INTO Copy VALUES (?, 0)' USING k; END",
      u"Front");
  failure = Failure([&] { Sql(*Session, u"INSERT INTO Copy VALUES (1, 0)", u"Front"); });
  EXPECT_NE(failure.Text.find(reason), std::string::npos) << failure.Text;
  EXPECT_EQ(Rows(u"SELECT COUNT(*) FROM Copy"), std::vector<std::string>{"0"});
}

TEST_F(SessionCancelTest, LongInListsAreAnswered) {
  // 200,000 items in all: the even keys (2, 4 and 6 are among them) through
  // the key's index, and the multiples of 30 beds (30 and 60) row by row.
  std::u16string keys;
  std::u16string beds;
  for (int32_t i = 100000; i >= 1; --i) {
    keys += IntToStr16(i * 2) + (i > 1 ? u"," : u"");
    beds += IntToStr16(i * 30) + (i > 1 ? u"," : u"");
  }
  EXPECT_EQ(
      Rows(u"SELECT N FROM Nights WHERE N IN (" + keys + u") AND Beds NOT IN (" + beds + u") ORDER BY N"),
      (std::vector<std::string>{"2", "4"}));
}

}  // namespace
}  // namespace cvn::test
