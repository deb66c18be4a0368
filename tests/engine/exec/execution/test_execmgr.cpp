// The execution manager base: the context it starts from, the timing of a
// run, the plan text with its wrapping, and the statement's parameters.

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "engine/exec/execution/cvnexecmgr.h"
#include "engine/exec/managers/cvnexecdatabase.h"
#include "engine/foundation/platform/cvnenv.h"
#include "engine/foundation/text/cvnstring.h"
#include "engine/sql/core/cvntokens.h"
#include "tests/engine/catalog/support/support_hotelcatalog.h"
#include "tests/engine/exec/support/support_routine.h"

namespace cvn {
namespace {

using test::TCVNRoutineSession;

TEST(ExecutionManager, StartsInTheDatabasesOfTheEvaluatorsCurrentContext) {
  TCVNRoutineSession session;
  TCVNEvaluatorContext used = session.BaseContext;
  used.SetCurrentDatabaseManager(&session.Services.Database(u"Archive"));
  TCVNEvaluatorContext* previous = session.Evaluator.PushContext(used);
  TCVNExecutionManager manager(session.Evaluator, nullptr);
  session.Evaluator.PopContext(previous);

  EXPECT_EQ(manager.Context().DatabaseManager(), &session.Services.Database(u"Hotel"));
  EXPECT_EQ(manager.Context().CurrentDatabaseManager(), &session.Services.Database(u"Archive"));
  // A database manager that is no local database has no catalog for execution.
  EXPECT_EQ(manager.ExecutionDatabase(), nullptr);
  EXPECT_EQ(manager.Catalog(), nullptr);
  EXPECT_FALSE(manager.HasParams());
}

TEST(ExecutionManager, TimesTheOutermostRunOnly) {
  TCVNRoutineSession session;
  TCVNExecutionManager manager(session.Evaluator, nullptr);
  uint32_t ticks = 4294967000u;  // the tick count wraps during the run
  manager.Progress().SetTickSource([&] { return ticks; });

  manager.StartTimer();
  ticks += 120;
  manager.StartTimer();  // a nested run only counts
  ticks += 80;
  manager.StopTimer();
  EXPECT_EQ(manager.ElapsedTime(), 0u);  // the outer run is still going
  EXPECT_TRUE(manager.Progress().CheckInterval());
  EXPECT_EQ(manager.Progress().ProgressInfo().PercentDone(), 0);
  ticks += 300;
  manager.StopTimer();
  EXPECT_EQ(manager.ElapsedTime(), 500u);
  EXPECT_EQ(manager.Progress().ProgressInfo().PercentDone(), 100);

  // Progress always goes on; status and log texts go nowhere.
  EXPECT_TRUE(manager.Progress().DoProgress());
  manager.Progress().Status(u"ignored", true);
  manager.Progress().Log(u"ignored");

  // A new run starts from nothing.
  manager.SetAffectedRowCount(12);
  manager.Execute();
  EXPECT_EQ(manager.ElapsedTime(), 0u);
  EXPECT_EQ(manager.AffectedRowCount(), 0);
}

// Without a tick source the manager times its runs on the system's clock,
// nested starts counting as one run as with one.
TEST(ExecutionManager, TimesItsRunsOnTheClockWithoutAProgress) {
  TCVNRoutineSession session;
  TCVNExecutionManager manager(session.Evaluator, nullptr);
  manager.StopTimer();  // never started
  EXPECT_EQ(manager.ElapsedTime(), 0u);
  manager.StartTimer();
  manager.StartTimer();
  TCVNEnvironment::Sleep(30);
  manager.StopTimer();
  EXPECT_EQ(manager.ElapsedTime(), 0u);  // the outer run is still going
  TCVNEnvironment::Sleep(10);
  manager.StopTimer();
  EXPECT_GE(manager.ElapsedTime(), 29u);  // one kernel tick of up to 10 ms and the cut-off milliseconds
  EXPECT_LT(manager.ElapsedTime(), 5000u);
}

TEST(ExecutionManager, PlanLinesWrapAtTheLastBlankOrCommaBeforeEightyCharacters) {
  TCVNRoutineSession session;
  TCVNExecutionManager manager(session.Evaluator, nullptr);
  const std::u16string longLine =
      u"SELECT GuestID, Name, City, Country, Phone, Email, Arrival, Departure, RoomNo, Rate FROM guests "
      u"WHERE "
      u"City = 'Lisbon'";
  const std::u16string unbroken(90, u'x');
  manager.AddExecutionPlanLine(u"Header", true);
  manager.AddExecutionPlanLine(longLine, true);
  manager.AddExecutionPlanLine({}, true);
  manager.AddExecutionPlanLine(unbroken, true);
  manager.AddExecutionPlanLine(longLine, false);
  EXPECT_EQ(Utf16ToUtf8(manager.GetExecutionPlan()),
            "Header\r\n"
            "SELECT GuestID, Name, City, Country, Phone, Email, Arrival, Departure, RoomNo,\r\n"
            "Rate FROM guests WHERE City = 'Lisbon'\r\n"
            "\r\n" +
                std::string(90, 'x') + "\r\n" + Utf16ToUtf8(longLine));
  const std::u16string plan = manager.GetExecutionPlan();
  for (size_t start = 0; start <= plan.size();) {
    size_t end = plan.find(u"\r\n", start);
    if (end == std::u16string::npos) end = plan.size();
    const std::u16string line = plan.substr(start, end - start);
    if (line != unbroken && line != longLine) {
      EXPECT_LE(line.size(), 80u);
    }
    start = end + 2;
  }

  manager.SetExecutionPlan(u"replaced");
  EXPECT_EQ(manager.GetExecutionPlan(), u"replaced");
  manager.ClearExecutionPlan();
  manager.AddExecutionPlanLine(u"first", true);
  EXPECT_EQ(manager.GetExecutionPlan(), u"first");
}

// A local database as execution sees it: the hotel catalog, no result tables.
class TTestExecutionDatabase : public test::TCVNFakeDatabase, public TCVNExecutionDatabase {
 public:
  TTestExecutionDatabase(TCVNCatalog& catalog, std::vector<std::string>& log)
      : TCVNFakeDatabase(u"Hotel", log), FCatalog(catalog) {}
  TCVNCatalog& Catalog() override { return FCatalog; }
  TCVNBaseTable& BeginCreateTemporaryTable() override { throw ECVNException(100, u"no tables here"); }
  void EndCreateTemporaryTable() override {}
  void CancelCreateTemporaryTable() override {}
  TCVNQueryResultTableManager& OpenResultTable(std::u16string_view, std::u16string_view,
                                               TCVNResultQuery*) override {
    throw ECVNException(100, u"no tables here");
  }
  void CloseResultTable(TCVNQueryResultTableManager&, bool) override {}
  void RemoveTemporaryTable(TCVNBaseTable&) override {}

 private:
  TCVNCatalog& FCatalog;
};

TEST(ExecutionManager, ParametersOfTheStatementAndTheCatalogOfItsDatabase) {
  test::TCatalogFixture hotel;
  test::BuildHotelSchema(hotel.Catalog);
  TCVNRoutineSession session;
  std::vector<std::string> log;
  TTestExecutionDatabase database(hotel.Catalog, log);
  session.BaseContext.SetDatabaseManagers(&database);

  std::unique_ptr<TCVNCatalogQuery> plain = test::CompileQuery(hotel.Catalog, u"SELECT Name FROM guests");
  TCVNExecutionManager manager(session.Evaluator, plain->Tokens());
  EXPECT_EQ(manager.Catalog(), &hotel.Catalog);
  EXPECT_EQ(manager.ExecutionDatabase(), static_cast<TCVNExecutionDatabase*>(&database));
  EXPECT_FALSE(manager.HasParams());

  // An INSERT keeps its query node, with the parameter declarations, in slot
  // 0; each declaration is evaluated on every run.
  auto statement = std::make_unique<TCVNExprToken>(ttDYNSTATEMENT, toINSERT);
  auto query = std::make_unique<TCVNExprToken>(ttQUERY, toNONE);
  query->SetNumArguments(CVN_QUERY_SLOT_COUNT);
  auto params = std::make_unique<TCVNExprToken>(ttCLAUSE, toNONE);
  for (const char16_t* text : {u"7", u"12"}) {
    auto value = std::make_unique<TCVNExprToken>(ttCONST, toNONE);
    value->SetDataType(CVN_TYPE_INTEGER);
    value->SetTokenConstant(TCVNString(text));
    params->AddArgument(std::move(value));
  }
  TCVNExprToken& declarations = *params;
  query->SetArgument(CVN_QUERY_PARAMS, std::move(params));
  statement->AddArgument(std::move(query));
  manager.SetTokens(statement.get());
  ASSERT_TRUE(manager.HasParams());
  EXPECT_TRUE(manager.Execute());
  ASSERT_NE(declarations.Argument(1)->Value(), nullptr);
  EXPECT_EQ(declarations.Argument(1)->Value()->AsInteger(), 12);
  session.Evaluator.Reset(statement.get());
}

// A run of a query installs no context of the manager's own, so it is made
// at its first use; from then on its databases are the manager's.
TEST(ExecutionManager, TheDatabaseOfItsContextOnceMade) {
  test::TCatalogFixture hotel;
  test::BuildHotelSchema(hotel.Catalog);
  TCVNRoutineSession session;
  std::vector<std::string> log;
  TTestExecutionDatabase database(hotel.Catalog, log);
  TCVNExecutionManager manager(session.Evaluator, nullptr);
  // Before: the databases of the evaluator's context when the manager was made.
  session.BaseContext.SetDatabaseManagers(&database);
  EXPECT_EQ(manager.ExecutionDatabase(), nullptr);

  manager.Context().SetDatabaseManagers(&database);
  EXPECT_EQ(manager.ExecutionDatabase(), static_cast<TCVNExecutionDatabase*>(&database));
  EXPECT_EQ(manager.Catalog(), &hotel.Catalog);
  const TCVNExecutionManager& reader = manager;
  EXPECT_EQ(reader.Context().DatabaseManager(), &database);
  EXPECT_EQ(&reader.Context(), &manager.Context());
}

}  // namespace
}  // namespace cvn
