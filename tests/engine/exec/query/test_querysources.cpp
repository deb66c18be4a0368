// The sources of a query: SELECT text compiled by the real parser and
// validater against an in-memory catalog, run over stand-in tables of the
// storage tests through real cursors, cursor values and query filters. The
// joined rows a driver's cursor value walks (with the WHERE conditions) are
// compared as multisets, since a re-ordered join walks them in another order.

#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <string>
#include <utility>
#include <vector>

#include "engine/exec/query/cvnquerymanager.h"
#include "engine/foundation/text/cvnstring.h"
#include "engine/foundation/time/cvndatetime.h"
#include "engine/sql/core/cvntokens.h"
#include "tests/engine/exec/query/support_querytables.h"

namespace cvn::test {
namespace {

// Backward: from the last joined row to the first.
std::vector<std::string> WalkedRows(TCVNQueryManager& manager, TCVNExprToken& query, bool backward = false);

class QuerySourcesTest : public TQuerySourcesFixture {
 protected:
  // Compiles sql, prepares its sources and answers the rows the driver walks.
  std::vector<std::string> Walk(const std::u16string& sql) {
    Compile(sql);
    EXPECT_TRUE(FManager->PrepareSources(false));
    return WalkedRows(*FManager, *FHarness.Tree());
  }
  // Deletes row number of the table at position (named name).
  void DeleteRow(size_t position, const std::u16string& name, int32_t number) {
    TCVNLocalCursor cursor(*FTables[position], name, false, false);
    cursor.MapDefaultTableColumns();
    auto row = cursor.CreateRow(false);
    cursor.SetRowNumber(number);
    cursor.GetCurrentRow(*row, false);
    ASSERT_TRUE(cursor.Delete(*row));
  }
};

TEST_F(QuerySourcesTest, ASmallerInnerJoinTargetBecomesTheDriverUnlessNoJoinOptimize) {
  AddGuestsAndStays(20, 4);
  const std::vector<std::string> expected{"1,10", "2,20", "3,30", "4,40"};
  Compile(u"SELECT g.GuestID, s.Nights FROM Guests g INNER JOIN Stays s ON s.GuestID = g.GuestID");
  ASSERT_EQ(Summary(),
            "NONE | select GuestID=\"g\".\"GuestID\"; Nights=\"s\".\"Nights\" | from g INNER s ON "
            "\"s\".\"GuestID\" = \"g\".\"GuestID\"; s");
  FManager->SetGenerateExecutionPlan(true);
  ASSERT_TRUE(FManager->PrepareSources(false));
  const std::u16string plan = FManager->GetExecutionPlan();
  // Re-rooted: Stays drives, the comparison commuted towards the new target.
  EXPECT_EQ(Summary(),
            "NONE | select GuestID=\"g\".\"GuestID\"; Nights=\"s\".\"Nights\" | from s INNER g ON "
            "\"g\".\"GuestID\" = \"s\".\"GuestID\"; g");
  EXPECT_NE(plan.find(u"The optimizer successfully re-ordered the joins"), std::u16string::npos);
  EXPECT_NE(plan.find(u"The driver table was the Stays (s) table"), std::u16string::npos);
  // The join filter reads the outer table's column as a value: Guests' index answers it.
  const TCVNExprToken& join =
      *FHarness.Tree()->Argument(CVN_QUERY_FROM)->Argument(0)->Argument(CVN_TABLEREF_JOINS)->Argument(0);
  EXPECT_EQ(dynamic_cast<TCVNQueryFilter&>(*join.FilterObject()).OptimizeType(), 2);
  EXPECT_NE(plan.find(u"The following join condition was applied to the Guests (g) table:\r\n\r\n"
                      u"\"g\".\"GuestID\" = \"s\".\"GuestID\"\r\n\r\nIndex scan (Guests.Guests_GuestID)"),
            std::u16string::npos)
      << Utf16ToUtf8(plan);
  EXPECT_EQ(JoinedRows(), expected);
  // The joined rows are found by value: no join filter narrows Guests' cursor.
  EXPECT_EQ(CursorOf(1).GetRowCount(), 20);
  // The order stays for the next run.
  ASSERT_TRUE(FManager->PrepareSources(false));
  EXPECT_EQ(JoinedRows(), expected);

  Compile(
      u"SELECT g.GuestID, s.Nights FROM Guests g INNER JOIN Stays s ON s.GuestID = g.GuestID NOJOINOPTIMIZE");
  FManager->SetGenerateExecutionPlan(true);
  ASSERT_TRUE(FManager->PrepareSources(false));
  EXPECT_NE(Summary().find("from g INNER s"), std::string::npos);
  EXPECT_NE(FManager->GetExecutionPlan().find(u"The driver table was the Guests (g) table"),
            std::u16string::npos);
  EXPECT_EQ(FManager->GetExecutionPlan().find(u"successfully re-ordered"), std::u16string::npos);
  EXPECT_EQ(JoinedRows(), expected);
}

TEST_F(QuerySourcesTest, WithCostsTheEstimatedJoinedRowsDecide) {
  AddGuestsAndStays(20, 4);
  Compile(
      u"SELECT g.GuestID, s.Nights FROM Guests g INNER JOIN Stays s ON s.GuestID = g.GuestID "
      u"JOINOPTIMIZECOSTS");
  ASSERT_TRUE(FManager->PrepareSources(false));
  EXPECT_NE(Summary().find("from s INNER g"), std::string::npos) << Summary();
  const TCVNExprToken& driver = *FHarness.Tree()->Argument(CVN_QUERY_FROM)->Argument(0);
  // The driver's 4 rows times the rows its index finds in Guests for each.
  EXPECT_EQ(driver.OptimizeType(), 2);
  EXPECT_GE(driver.OptimizeCount(), 4);
  EXPECT_LT(driver.OptimizeCount(), 20);
  EXPECT_EQ(JoinedRows(), (std::vector<std::string>{"1,10", "2,20", "3,30", "4,40"}));
}

TEST_F(QuerySourcesTest, WithoutCostsASmallerTableDrivesOnlyWhenItsJoinsAreAsWellIndexed) {
  // Guests.GuestID has no index: from Stays the join would be a scan.
  AddGuestsAndStays(20, 4, false, true);
  Compile(u"SELECT g.GuestID, s.Nights FROM Guests g INNER JOIN Stays s ON s.GuestID = g.GuestID");
  ASSERT_TRUE(FManager->PrepareSources(false));
  EXPECT_NE(Summary().find("from g INNER s ON \"s\".\"GuestID\" = \"g\".\"GuestID\"; s"), std::string::npos);
  EXPECT_EQ(JoinedRows(), (std::vector<std::string>{"1,10", "2,20", "3,30", "4,40"}));
}

TEST_F(QuerySourcesTest, OuterJoinTargetsNeverDriveAndKeepTheirUnmatchedOuterRows) {
  AddGuestsAndStays(5, 2);
  Compile(u"SELECT g.GuestID, s.Nights FROM Guests g LEFT OUTER JOIN Stays s ON s.GuestID = g.GuestID");
  ASSERT_TRUE(FManager->PrepareSources(false));
  EXPECT_NE(Summary().find("from g LEFT s"), std::string::npos);
  EXPECT_EQ(JoinedRows(), (std::vector<std::string>{"1,10", "2,20", "3,null", "4,null", "5,null"}));

  // A right outer join arrives re-rooted as a left outer join from its target, which drives.
  Compile(u"SELECT g.GuestID, s.Nights FROM Stays s RIGHT OUTER JOIN Guests g ON s.GuestID = g.GuestID");
  ASSERT_TRUE(FManager->PrepareSources(false));
  EXPECT_NE(Summary().find("from g LEFT s"), std::string::npos) << Summary();
  EXPECT_EQ(JoinedRows(), (std::vector<std::string>{"1,10", "2,20", "3,null", "4,null", "5,null"}));

  // An inner join hanging on the nullable side of a left outer join does not drive either.
  AddTable(u"Rooms", {{u"GuestID", true}, {u"RoomNo", false}}, {{1, 101}});
  Compile(
      u"SELECT g.GuestID, r.RoomNo FROM Guests g LEFT OUTER JOIN Stays s ON s.GuestID = g.GuestID "
      u"INNER JOIN Rooms r ON r.GuestID = s.GuestID");
  const std::string declared = Summary();
  ASSERT_TRUE(FManager->PrepareSources(false));
  EXPECT_EQ(Summary(), declared);
}

TEST_F(QuerySourcesTest, ACrossJoinGetsNoJoinFilterAndYieldsEveryCombination) {
  AddGuestsAndStays(3, 2);
  Compile(u"SELECT g.GuestID, s.Nights FROM Guests g, Stays s");
  ASSERT_TRUE(FManager->PrepareSources(false));
  const TCVNExprToken& join =
      *FHarness.Tree()->Argument(CVN_QUERY_FROM)->Argument(0)->Argument(CVN_TABLEREF_JOINS)->Argument(0);
  EXPECT_EQ(join.FilterObject(), nullptr);
  EXPECT_EQ(JoinedRows(), (std::vector<std::string>{"1,10", "1,20", "2,10", "2,20", "3,10", "3,20"}));
}

TEST_F(QuerySourcesTest, SourceFiltersAreAppliedByOptimizeType) {
  AddGuestsAndStays(30, 30);
  // An index answers the condition on Guests; the one on Stays is read row by row.
  Compile(
      u"SELECT g.GuestID, s.Nights FROM Guests g INNER JOIN Stays s ON s.GuestID = g.GuestID "
      u"WHERE g.GuestID <= 12 AND s.Nights >= 100 NOJOINOPTIMIZE");
  FManager->PrepareSources(false);  // opens the sources; the steps are run again one by one below
  FManager->DropJoinFilters();
  FManager->RestoreSourceConditions();
  EXPECT_EQ(CursorOf(0).GetRowCount(), 30);
  FManager->CreateSourceFilters();
  const auto filterType = [this](int32_t entry) {
    const TCVNExprToken& conditions =
        *FHarness.Tree()->Argument(CVN_QUERY_FROM)->Argument(entry)->Argument(CVN_TABLEREF_CONDITIONS);
    return dynamic_cast<TCVNQueryFilter&>(*conditions.Argument(0)->FilterObject()).OptimizeType();
  };
  EXPECT_EQ(filterType(0), 2);
  EXPECT_EQ(filterType(1), 0);
  // The index-answered filters first: the row counts the join order compares.
  ASSERT_TRUE(FManager->ApplySourceFilters(1, 2, false));
  EXPECT_EQ(CursorOf(0).GetRowCount(), 12);
  EXPECT_EQ(CursorOf(1).GetRowCount(), 30);
  // Then the row scans.
  ASSERT_TRUE(FManager->ApplySourceFilters(0, 0, false));
  EXPECT_EQ(CursorOf(1).GetRowCount(), 21);
  FManager->CreateJoinFilters();
  EXPECT_EQ(JoinedRows(), (std::vector<std::string>{"10,100", "11,110", "12,120"}));
}

TEST_F(QuerySourcesTest, AnInnerJoinTargetsConditionMovesToWhereWhenItsIndexIsRejected) {
  AddGuestsAndStays(10, 8);
  // Every stay has GuestID > 0: the index would select more than 75 % of Stays.
  const std::u16string sql =
      u"SELECT g.GuestID, s.Nights FROM Guests g INNER JOIN Stays s ON s.GuestID = g.GuestID "
      u"WHERE s.GuestID > 0 AND g.GuestID < 7 NOJOINOPTIMIZE";
  Compile(sql);
  ASSERT_EQ(Summary(),
            "NONE | select GuestID=\"g\".\"GuestID\"; Nights=\"s\".\"Nights\" | from g {\"g\".\"GuestID\" "
            "< 7} INNER s ON \"s\".\"GuestID\" = \"g\".\"GuestID\"; s {\"s\".\"GuestID\" > 0}");
  FManager->SetGenerateExecutionPlan(true);
  ASSERT_TRUE(FManager->PrepareSources(false));
  const std::u16string plan = FManager->GetExecutionPlan();
  const std::string moved =
      "NONE | select GuestID=\"g\".\"GuestID\"; Nights=\"s\".\"Nights\" | from g "
      "{\"g\".\"GuestID\" < 7} INNER s ON \"s\".\"GuestID\" = \"g\".\"GuestID\"; s | where "
      "\"s\".\"GuestID\" > 0";
  EXPECT_EQ(Summary(), moved);
  // The plan lists it as a condition on the generated rows.
  EXPECT_NE(
      plan.find(u"applied to the result set rows as they were\r\ngenerated:\r\n\r\n\"s\".\"GuestID\" > 0"),
      std::u16string::npos)
      << Utf16ToUtf8(plan);
  const std::vector<std::string> expected{"1,10", "2,20", "3,30", "4,40", "5,50", "6,60"};
  EXPECT_EQ(JoinedRows(), expected);
  // Run again: it moves back first and is decided again (not twice in WHERE).
  ASSERT_TRUE(FManager->PrepareSources(false));
  EXPECT_EQ(Summary(), moved);
  EXPECT_EQ(JoinedRows(), expected);
  // Back where the compiler put it when the manager goes.
  FManager.reset();
  EXPECT_EQ(Summary().find("where"), std::string::npos);

  // A threshold of 100 % keeps the index: the condition filters Stays.
  Compile(
      u"SELECT g.GuestID, s.Nights FROM Guests g INNER JOIN Stays s ON s.GuestID = g.GuestID "
      u"WHERE s.GuestID > 0 AND g.GuestID < 7 NOJOINOPTIMIZE JOININDEXTHRESHHOLD 100");
  ASSERT_TRUE(FManager->PrepareSources(false));
  EXPECT_EQ(Summary().find("where"), std::string::npos);
  EXPECT_EQ(JoinedRows(), expected);
}

// The joined rows in the order the driver's value walks them, "a,b" each.
std::vector<std::string> WalkedRows(TCVNQueryManager& manager, TCVNExprToken& query, bool backward) {
  std::vector<std::string> rows;
  TCVNExprToken* select = query.Argument(CVN_QUERY_SELECT);
  bool continueRun = true;
  TCVNCursorValue& driver = *manager.DriverValue();
  for (bool found = backward ? driver.LastRow(false, continueRun) : driver.FirstRow(false, continueRun);
       found; found = backward ? driver.PriorRow(false, continueRun) : driver.NextRow(false, continueRun)) {
    if (!manager.WhereConditionsTrue()) continue;
    std::string row;
    for (int32_t i = 0; i < select->NumArguments(); ++i) {
      TCVNExprToken* expr = select->Argument(i)->Argument(CVN_SELECTCOLUMN_EXPR);
      manager.ConditionEvaluator().Evaluator().Evaluate(expr);
      const TCVNValue& value = *expr->Value();
      row +=
          (row.empty() ? "" : ",") + (value.Null() ? std::string("null") : std::to_string(value.AsInteger()));
    }
    rows.push_back(row);
  }
  return rows;
}

TEST_F(QuerySourcesTest, AnEqualityJoinFindsItsRowsByValueInTheFiltersOrder) {
  // Stays without an index: duplicate guests, NULLs on both sides, a deleted row.
  AddTable(u"Guests", {{u"GuestID", true}, {u"Floor", false}},
           {{1, 0}, {2, 1}, {kNull, 2}, {3, 0}, {2, 2}, {9, 1}});
  AddTable(u"Stays", {{u"GuestID", false}, {u"Nights", false}},
           {{2, 20}, {1, 10}, {kNull, 99}, {2, 21}, {3, 30}, {2, 22}, {3, 31}, {7, 70}});
  ASSERT_NO_FATAL_FAILURE(DeleteRow(1, u"Stays", 5));
  struct TCase {
    std::u16string ByValue;
    // The same join through the filter (its column is not plain).
    std::u16string ByFilter;
    std::vector<std::string> Expected;
  };
  const std::vector<TCase> cases{
      {u"SELECT g.GuestID, s.Nights FROM Guests g INNER JOIN Stays s ON s.GuestID = g.GuestID NOJOINOPTIMIZE",
       u"SELECT g.GuestID, s.Nights FROM Guests g INNER JOIN Stays s ON s.GuestID + 0 = g.GuestID "
       u"NOJOINOPTIMIZE",
       {"1,10", "2,20", "2,21", "2,22", "3,31", "2,20", "2,21", "2,22"}},
      {u"SELECT g.GuestID, s.Nights FROM Guests g LEFT OUTER JOIN Stays s ON s.GuestID = g.GuestID",
       u"SELECT g.GuestID, s.Nights FROM Guests g LEFT OUTER JOIN Stays s ON s.GuestID + 0 = g.GuestID",
       {"1,10", "2,20", "2,21", "2,22", "null,null", "3,31", "2,20", "2,21", "2,22", "9,null"}},
      // The joined table's own condition narrows the rows read once.
      {u"SELECT g.GuestID, s.Nights FROM Guests g INNER JOIN Stays s ON s.GuestID = g.GuestID "
       u"WHERE s.Nights <> 21 NOJOINOPTIMIZE",
       u"SELECT g.GuestID, s.Nights FROM Guests g INNER JOIN Stays s ON s.GuestID + 0 = g.GuestID "
       u"WHERE s.Nights <> 21 NOJOINOPTIMIZE",
       {"1,10", "2,20", "2,22", "3,31", "2,20", "2,22"}},
      // A second join by value behind the first.
      {u"SELECT g.Floor, t.Nights FROM Guests g INNER JOIN Stays s ON s.GuestID = g.GuestID "
       u"INNER JOIN Stays t ON t.Nights = s.Nights NOJOINOPTIMIZE",
       u"SELECT g.Floor, t.Nights FROM Guests g INNER JOIN Stays s ON s.GuestID = g.GuestID "
       u"INNER JOIN Stays t ON t.Nights + 0 = s.Nights NOJOINOPTIMIZE",
       {"0,10", "1,20", "1,21", "1,22", "0,31", "2,20", "2,21", "2,22"}},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(Utf16ToUtf8(c.ByValue));
    EXPECT_EQ(Walk(c.ByFilter), c.Expected);
    EXPECT_EQ(Walk(c.ByValue), c.Expected);
    // Found by value: no join filter narrows the joined cursor.
    EXPECT_EQ(CursorOf(1).GetRowCount(), c.ByValue.find(u"Nights <> 21") != std::u16string::npos ? 6 : 7);
    // A second run reads the rows again.
    ASSERT_TRUE(FManager->PrepareSources(false));
    EXPECT_EQ(WalkedRows(*FManager, *FHarness.Tree()), c.Expected);
  }
}

TEST_F(QuerySourcesTest, AJoinByValueFindsCloseAndFarApartValuesAlike) {
  // Neither joined table has an index: both are read once and grouped, Stays'
  // values (-2 to 7) by their offset, Visits' (far apart) in the hash.
  AddTable(u"Guests", {{u"GuestID", false}, {u"Floor", false}},
           {{-2, 1}, {0, 2}, {3, 3}, {7, 4}, {5, 5}, {2000000000, 6}, {-2000000000, 7}, {kNull, 8}, {4, 9}});
  AddTable(u"Stays", {{u"GuestID", false}, {u"Nights", false}},
           {{3, 30}, {-2, 20}, {0, 10}, {3, 31}, {7, 70}, {kNull, 99}, {7, 71}});
  AddTable(u"Visits", {{u"GuestID", false}, {u"Nights", false}},
           {{2000000000, 1}, {-2000000000, 2}, {3, 3}, {2000000000, 4}, {kNull, 5}, {6, 6}});
  const std::vector<std::string> stays{"1,20", "2,10", "3,30", "3,31", "4,70", "4,71"};
  const std::vector<std::string> visits{"3,3", "6,1", "6,4", "7,2"};
  for (const char16_t* table : {u"Stays", u"Visits"}) {
    const std::u16string join =
        u"SELECT g.Floor, s.Nights FROM Guests g INNER JOIN " + std::u16string(table) + u" s ON s.GuestID";
    SCOPED_TRACE(Utf16ToUtf8(table));
    const std::vector<std::string>& expected = table == std::u16string_view(u"Stays") ? stays : visits;
    EXPECT_EQ(Walk(join + u" + 0 = g.GuestID NOJOINOPTIMIZE"), expected);
    EXPECT_EQ(Walk(join + u" = g.GuestID NOJOINOPTIMIZE"), expected);
    // Found by value: no join filter narrows the joined cursor.
    EXPECT_EQ(CursorOf(1).GetRowCount(), table == std::u16string_view(u"Stays") ? 7 : 6);
  }
}

TEST_F(QuerySourcesTest, ADriverWalksOnlyItsRowsWithPartnersInItsInnerJoinsByValue) {
  // No index anywhere: Stays and Visits are read by value, and Guests walks
  // only its rows whose GuestID finds both (a NULL, a deleted row and guests
  // without stays or visits make no joined row).
  AddTable(u"Guests", {{u"GuestID", false}, {u"Floor", false}},
           {{1, 0}, {2, 1}, {kNull, 2}, {3, 0}, {4, 1}, {9, 2}, {2, 0}, {5, 1}});
  AddTable(u"Stays", {{u"GuestID", false}, {u"Nights", false}},
           {{2, 20}, {1, 10}, {kNull, 99}, {2, 21}, {5, 50}, {3, 30}, {4, 40}});
  AddTable(u"Visits", {{u"GuestID", false}, {u"Nights", false}}, {{2, 200}, {3, 300}, {3, 301}, {9, 900}});
  ASSERT_NO_FATAL_FAILURE(DeleteRow(0, u"Guests", 5));
  const std::u16string select = u"SELECT g.GuestID, s.Nights, v.Nights FROM Guests g INNER JOIN Stays s ON ";
  struct TCase {
    std::u16string Joins;
    std::vector<std::string> Expected;
  };
  const std::vector<TCase> cases{
      {u"s.GuestID = g.GuestID INNER JOIN Visits v ON v.GuestID = g.GuestID NOJOINOPTIMIZE",
       {"2,20,200", "2,21,200", "3,30,300", "3,30,301", "2,20,200", "2,21,200"}},
      // Guests' own condition: its bitmap's rows with partners.
      {u"s.GuestID = g.GuestID INNER JOIN Visits v ON v.GuestID = g.GuestID WHERE g.Floor <> 1 "
       u"NOJOINOPTIMIZE",
       {"3,30,300", "3,30,301", "2,20,200", "2,21,200"}},
      // Guests' second column joined.
      {u"s.GuestID = g.Floor INNER JOIN Visits v ON v.GuestID = g.GuestID NOJOINOPTIMIZE",
       {"2,10,200", "9,20,900", "9,21,900"}},
      // A left outer join keeps the guests without visits.
      {u"s.GuestID = g.GuestID LEFT OUTER JOIN Visits v ON v.GuestID = g.GuestID",
       {"1,10,null", "2,20,200", "2,21,200", "3,30,300", "3,30,301", "2,20,200", "2,21,200", "5,50,null"}},
      // The outer side an expression: every guest is read.
      {u"s.GuestID = g.GuestID + 0 INNER JOIN Visits v ON v.GuestID = g.GuestID NOJOINOPTIMIZE",
       {"2,20,200", "2,21,200", "3,30,300", "3,30,301", "2,20,200", "2,21,200"}},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(Utf16ToUtf8(c.Joins));
    EXPECT_EQ(Walk(select + c.Joins), c.Expected);
    std::vector<std::string> backward(c.Expected.rbegin(), c.Expected.rend());
    EXPECT_EQ(WalkedRows(*FManager, *FHarness.Tree(), true), backward);
    // A second run lists the rows again.
    ASSERT_TRUE(FManager->PrepareSources(false));
    EXPECT_EQ(WalkedRows(*FManager, *FHarness.Tree()), c.Expected);
  }
}

TEST_F(QuerySourcesTest, ADriverOfManyRowsWalksItsRowsWithPartnersInRowOrder) {
  // More guests than their table's cache holds: the rows read in the cache's
  // order are walked in row order.
  std::vector<std::vector<int32_t>> guests;
  for (int32_t n = 1; n <= 3000; ++n) guests.push_back({n * 7 % 1000, n});
  AddTable(u"Guests", {{u"GuestID", false}, {u"Floor", false}}, guests);
  AddTable(u"Stays", {{u"GuestID", false}, {u"Nights", false}}, {{7, 1}, {999, 2}, {500, 3}, {7, 4}});
  std::vector<std::string> expected;
  for (const auto& guest : guests)
    for (const int32_t id : {7, 999, 500, 7})
      if (guest[0] == id) expected.push_back(std::to_string(guest[1]) + "," + std::to_string(id));
  ASSERT_EQ(expected.size(), 12u);
  EXPECT_EQ(Walk(u"SELECT g.Floor, s.GuestID FROM Guests g INNER JOIN Stays s ON s.GuestID = g.GuestID "
                 u"NOJOINOPTIMIZE"),
            expected);
}

TEST_F(QuerySourcesTest, AJoinIntoAUniqueKeyFindsEachPartnerByASeek) {
  // Far more guests than stays: each stay's guest is sought on the key, among
  // the guests the table's own condition keeps; guest 12 is deleted.
  std::vector<std::vector<int32_t>> guests;
  for (int32_t id = 1; id <= 400; ++id) guests.push_back({id, id % 3});
  AddTable(u"Guests", {{u"GuestID", true, true}, {u"Floor", false}}, guests);
  AddTable(u"Stays", {{u"GuestID", false}, {u"Nights", false}},
           {{5, 50}, {kNull, 99}, {7, 70}, {999, 990}, {5, 51}, {12, 120}, {13, 130}});
  ASSERT_NO_FATAL_FAILURE(DeleteRow(0, u"Guests", 12));
  struct TCase {
    std::u16string From;
    std::u16string Where;
    std::vector<std::string> Expected;
    int32_t ShownGuests;
  };
  const std::vector<TCase> cases{
      {u"Stays s INNER JOIN Guests g ON g.GuestID = s.GuestID", u"", {"50,2", "70,1", "51,2", "130,1"}, 399},
      // The key on the right of the condition: the condition is turned
      // round, and the key is sought alike.
      {u"Stays s INNER JOIN Guests g ON s.GuestID = g.GuestID", u"", {"50,2", "70,1", "51,2", "130,1"}, 399},
      {u"Stays s LEFT OUTER JOIN Guests g ON g.GuestID = s.GuestID",
       u"",
       {"50,2", "99,null", "70,1", "990,null", "51,2", "120,null", "130,1"},
       399},
      // Guests' own condition: a sought guest it does not keep joins nothing.
      {u"Stays s INNER JOIN Guests g ON g.GuestID = s.GuestID",
       u" WHERE g.Floor = 1",
       {"70,1", "130,1"},
       134},
  };
  for (const TCase& c : cases) {
    const std::u16string select = u"SELECT s.Nights, g.Floor FROM " + c.From;
    SCOPED_TRACE(Utf16ToUtf8(c.From + c.Where));
    // The same join through the filter (its column is not plain).
    std::u16string byFilter = c.From;
    byFilter.replace(byFilter.find(u"g.GuestID"), 9, u"g.GuestID + 0");
    EXPECT_EQ(Walk(u"SELECT s.Nights, g.Floor FROM " + byFilter + c.Where + u" NOJOINOPTIMIZE"), c.Expected);
    EXPECT_EQ(Walk(select + c.Where + u" NOJOINOPTIMIZE"), c.Expected);
    // Sought: no join filter narrows the joined cursor.
    EXPECT_EQ(CursorOf(1).GetRowCount(), c.ShownGuests);
    // A second run seeks again.
    ASSERT_TRUE(FManager->PrepareSources(false));
    EXPECT_EQ(WalkedRows(*FManager, *FHarness.Tree()), c.Expected);
  }
}

// The rows "outer second column,inner second column" a join of outer to inner
// on their first columns gives, in outer row order and each outer row's
// partners in inner row order: NULL keys join nothing, partners whose second
// column is under fewest are left out, outer rows whose second column is
// under lowestFloor too; with isOuter an outer row without partners gives
// "value,null".
std::vector<std::string> ExpectedJoinRows(const std::vector<std::vector<int32_t>>& outer,
                                          const std::vector<std::vector<int32_t>>& inner, bool isOuter,
                                          int32_t fewest, int32_t lowestFloor = 0) {
  std::vector<std::string> rows;
  for (const auto& row : outer) {
    if (row[1] < lowestFloor) continue;
    const size_t before = rows.size();
    for (const auto& partner : inner)
      if (row[0] != TQuerySourcesFixture::kNull && partner[0] == row[0] && partner[1] >= fewest)
        rows.push_back(std::to_string(row[1]) + "," + std::to_string(partner[1]));
    if (isOuter && rows.size() == before) rows.push_back(std::to_string(row[1]) + ",null");
  }
  return rows;
}

TEST_F(QuerySourcesTest, AJoinConditionWithTheJoinedColumnSecondIsAnsweredByTheColumnsIndex) {
  // Repeated keys on both sides, NULLs on both sides, a guest without stays
  // and a stay without a guest.
  AddTable(u"Guests", {{u"GuestID", true}, {u"Floor", false}},
           {{1, 0}, {2, 1}, {2, 2}, {kNull, 3}, {4, 4}, {6, 5}});
  AddTable(u"Stays", {{u"GuestID", true}, {u"Nights", false}},
           {{1, 10}, {1, 11}, {2, 20}, {kNull, 99}, {5, 50}, {6, 60}, {6, 61}});
  struct TCase {
    std::u16string Written;   // the ON condition, Stays' column second
    std::u16string Mirrored;  // the same with Stays' column first
  };
  const std::vector<TCase> cases{
      {u"g.GuestID = s.GuestID", u"s.GuestID = g.GuestID"},
      {u"g.GuestID < s.GuestID", u"s.GuestID > g.GuestID"},
      {u"g.GuestID <= s.GuestID", u"s.GuestID >= g.GuestID"},
      {u"g.GuestID > s.GuestID", u"s.GuestID < g.GuestID"},
      {u"g.GuestID >= s.GuestID", u"s.GuestID <= g.GuestID"},
      {u"g.GuestID <> s.GuestID", u"s.GuestID <> g.GuestID"},
      {u"g.GuestID = s.GuestID AND g.Floor + 10 < s.Nights",
       u"s.GuestID = g.GuestID AND s.Nights > g.Floor + 10"},
  };
  for (const std::u16string join : {u" INNER JOIN ", u" LEFT OUTER JOIN "}) {
    // No outer row at all, then every guest.
    for (const std::u16string where : {u" WHERE g.Floor > 100", u" WHERE g.Floor = 3", u""}) {
      for (const TCase& c : cases) {
        SCOPED_TRACE(Utf16ToUtf8(join + c.Written + where));
        const std::u16string head = u"SELECT g.Floor, s.Nights FROM Guests g" + join + u"Stays s ON ";
        // Stays' column in an expression: the join filter reads Stays row by row.
        std::u16string scanned = c.Written;
        scanned.replace(scanned.find(u"s.GuestID"), 9, u"s.GuestID + 0");
        Compile(head + scanned + where + u" NOJOINOPTIMIZE");
        ASSERT_TRUE(FManager->PrepareSources(false));
        const std::vector<std::string> expected = JoinedRows();
        if (where.empty()) {
          EXPECT_FALSE(expected.empty());
        }

        Compile(head + c.Written + where + u" NOJOINOPTIMIZE");
        FManager->SetGenerateExecutionPlan(true);
        ASSERT_TRUE(FManager->PrepareSources(false));
        const std::u16string plan = FManager->GetExecutionPlan();
        EXPECT_NE(plan.find(u"The following join condition was applied to the Stays (s) table:\r\n\r\n\"s\"."
                            u"\"GuestID\""),
                  std::u16string::npos)
            << Utf16ToUtf8(plan);
        EXPECT_NE(plan.find(u"Index scan (Stays.Stays_GuestID)"), std::u16string::npos) << Utf16ToUtf8(plan);
        EXPECT_EQ(JoinedRows(), expected);
        // Run again on the turned condition.
        ASSERT_TRUE(FManager->PrepareSources(false));
        EXPECT_EQ(JoinedRows(), expected);

        Compile(head + c.Mirrored + where + u" NOJOINOPTIMIZE");
        ASSERT_TRUE(FManager->PrepareSources(false));
        EXPECT_EQ(JoinedRows(), expected);
      }
    }
  }
}

TEST_F(QuerySourcesTest, ATimestampsDayComparedWithADateIsAnsweredByTheTimestampsIndex) {
  // Minutes since day 0 around 2024-10-04 (day d): midnights, a minute
  // before and after them, and NULL; Copy holds the same without an index.
  constexpr int32_t kDay = UnixBaseDate + 20000;
  constexpr int32_t kMidnight = kDay * 1440;
  const std::vector<int32_t> stamps{
      kMidnight - 1441, kMidnight - 1440, kMidnight - 1,    kMidnight, kMidnight + 1,
      kMidnight + 1439, kMidnight + 1440, kMidnight + 1441, kNull,     kMidnight + 2880};
  std::vector<std::vector<int32_t>> rows;
  for (size_t i = 0; i < stamps.size(); ++i)
    rows.push_back({static_cast<int32_t>(i) + 1, stamps[i], stamps[i]});
  for (const bool descending : {false, true}) {
    const std::u16string table = descending ? u"Downs" : u"Ups";
    AddTable(table,
             {{u"Id", false},
              {u"Stamp", true, false, CVN_TYPE_TIMESTAMP, descending},
              {u"Copy", false, false, CVN_TYPE_TIMESTAMP}},
             rows);
  }
  AddTable(u"Nones",
           {{u"Id", false},
            {u"Stamp", true, false, CVN_TYPE_TIMESTAMP},
            {u"Copy", false, false, CVN_TYPE_TIMESTAMP}},
           {});
  struct TDay {
    std::u16string Text;
    int32_t Day;  // kNull: NULL
  };
  const std::vector<TDay> days{{u"DATE '2024-10-03'", kDay - 1},
                               {u"DATE '2024-10-04'", kDay},
                               {u"DATE '2024-10-05'", kDay + 1},
                               {u"CAST(NULL AS DATE)", kNull},
                               {u"CURRENT_DATE", 0}};
  // Each operator with its mirror, for the day written first
  // ("d >= CAST(ts AS DATE)" is "CAST(ts AS DATE) <= d").
  struct TOperator {
    std::u16string Text;
    std::u16string Mirrored;
    bool (*Holds)(int32_t, int32_t);
  };
  const std::vector<TOperator> operators{{u" = ", u" = ", [](int32_t a, int32_t b) { return a == b; }},
                                         {u" < ", u" > ", [](int32_t a, int32_t b) { return a < b; }},
                                         {u" <= ", u" >= ", [](int32_t a, int32_t b) { return a <= b; }},
                                         {u" > ", u" < ", [](int32_t a, int32_t b) { return a > b; }},
                                         {u" >= ", u" <= ", [](int32_t a, int32_t b) { return a >= b; }},
                                         {u" <> ", u" <> ", [](int32_t a, int32_t b) { return a != b; }}};
  const auto condition = [](const std::u16string& column, const TOperator& op, const TDay& day,
                            bool dayFirst) {
    return dayFirst ? day.Text + op.Mirrored + u"CAST(" + column + u" AS DATE)"
                    : u"CAST(" + column + u" AS DATE)" + op.Text + day.Text;
  };
  for (const std::u16string table : {u"Ups", u"Downs", u"Nones"}) {
    for (const std::u16string extra : {u"", u" AND Id <> 4"}) {
      for (const TOperator& op : operators) {
        for (const TDay& day : days) {
          for (const bool dayFirst : {false, true}) {
            const std::u16string where = condition(u"Stamp", op, day, dayFirst) + extra;
            SCOPED_TRACE(Utf16ToUtf8(table + u": " + where));
            const std::u16string head = u"SELECT Id FROM " + table + u" WHERE ";
            Compile(head + condition(u"Copy", op, day, dayFirst) + extra);
            ASSERT_TRUE(FManager->PrepareSources(false));
            const std::vector<std::string> scanned = JoinedRows();
            // The days of the rows compared as the cast cuts the time off.
            if (table != u"Nones" && day.Text != u"CURRENT_DATE") {
              std::vector<std::string> expected;
              for (size_t i = 0; i < stamps.size(); ++i)
                if (stamps[i] != kNull && day.Day != kNull && op.Holds(stamps[i] / 1440, day.Day) &&
                    (extra.empty() || i + 1 != 4))
                  expected.push_back(std::to_string(i + 1));
              std::sort(expected.begin(), expected.end());
              EXPECT_EQ(scanned, expected);
            }

            Compile(head + where);
            FManager->SetGenerateExecutionPlan(true);
            ASSERT_TRUE(FManager->PrepareSources(false));
            const std::u16string plan = FManager->GetExecutionPlan();
            const bool indexed =
                plan.find(u"Index scan (" + table + u"." + table + u"_Stamp)") != std::u16string::npos;
            EXPECT_EQ(indexed, op.Text != u" <> ") << Utf16ToUtf8(plan);
            EXPECT_EQ(JoinedRows(), scanned);
            ASSERT_TRUE(FManager->PrepareSources(false));
            EXPECT_EQ(JoinedRows(), scanned);
          }
        }
      }
    }
  }
  // A day of another table's row, joined: the range is taken for each.
  AddTable(u"Marks", {{u"Id", false}, {u"Stamp", false, false, CVN_TYPE_TIMESTAMP}},
           {{1, kMidnight - 1}, {2, kMidnight + 1439}, {3, kNull}, {4, kMidnight + 5000}});
  const TDay marked{u"CAST(m.Stamp AS DATE)", 0};
  for (size_t o : {0, 1, 4}) {
    for (const bool dayFirst : {false, true}) {
      const std::u16string on = condition(u"u.Stamp", operators[o], marked, dayFirst);
      SCOPED_TRACE(Utf16ToUtf8(on));
      const std::u16string head = u"SELECT m.Id, u.Id FROM Marks m INNER JOIN Ups u ON ";
      Compile(head + condition(u"u.Copy", operators[o], marked, dayFirst) + u" NOJOINOPTIMIZE");
      ASSERT_TRUE(FManager->PrepareSources(false));
      const std::vector<std::string> scanned = JoinedRows();
      EXPECT_FALSE(scanned.empty());
      Compile(head + on + u" NOJOINOPTIMIZE");
      FManager->SetGenerateExecutionPlan(true);
      ASSERT_TRUE(FManager->PrepareSources(false));
      EXPECT_NE(FManager->GetExecutionPlan().find(u"Index scan (Ups.Ups_Stamp)"), std::u16string::npos);
      EXPECT_EQ(JoinedRows(), scanned);
    }
  }
}

TEST_F(QuerySourcesTest, AJoinIntoAnIndexWithRepeatedKeysFindsEachGroupByASearch) {
  // Far more calls than stays: each stay's calls are searched on Calls'
  // non-unique index, in ascending row order, among the calls the table's own
  // condition keeps. Guest 7 has so many calls that they span leaves; a
  // deleted call's number goes to a later call of guest 5, whose index entry
  // then comes after those of the guest's older rows. Stays whose guests
  // ascend start in the leaf where the last search ended; a repeated guest
  // starts at the first key of that leaf, with its earlier calls in the leaf
  // before, and is searched from the root again.
  const std::vector<std::vector<int32_t>> stays{{5, 50},   {kNull, 99}, {7, 70},    {7, 71}, {8, 80},
                                                {8, 81},   {9, 90},     {999, 990}, {5, 51}, {12, 120},
                                                {13, 130}, {0, 1},      {19, 191}};
  AddTable(u"Stays", {{u"GuestID", false}, {u"Nights", false}}, stays);
  std::vector<std::vector<int32_t>> calls;
  for (int32_t n = 1; n <= 600; ++n) calls.push_back({n % 20, n});
  for (int32_t n = 601; n <= 2600; ++n) calls.push_back({7, n});
  AddTable(u"Calls", {{u"GuestID", true}, {u"Minutes", false}}, calls);
  ASSERT_NO_FATAL_FAILURE(DeleteRow(1, u"Calls", 3));
  calls[2] = {kNull, 0};
  const int32_t reused = FTables[1]->AddRow([](TCVNRowValues& values) {
    values.Value(1).SetAsInteger(5);
    values.Value(2).SetAsInteger(9999);
  });
  calls.resize(std::max<size_t>(calls.size(), static_cast<size_t>(reused)));
  calls[static_cast<size_t>(reused) - 1] = {5, 9999};
  // Each stay's calls in row order, as the join filter finds them.
  const auto expected = [&calls, &stays](bool outer, int32_t fewestMinutes) {
    return ExpectedJoinRows(stays, calls, outer, fewestMinutes);
  };
  struct TCase {
    std::u16string From;
    std::u16string Where;
    std::vector<std::string> Expected;
    int32_t ShownCalls;
  };
  const std::vector<TCase> cases{
      {u"Stays s INNER JOIN Calls c ON c.GuestID = s.GuestID", u"", expected(false, 0), 2600},
      {u"Stays s LEFT OUTER JOIN Calls c ON c.GuestID = s.GuestID", u"", expected(true, 0), 2600},
      {u"Stays s INNER JOIN Calls c ON c.GuestID = s.GuestID", u" WHERE c.Minutes >= 300",
       expected(false, 300), 2302},
      // Not an integer on both sides: the index's keys collected as the
      // filter collects them, without its bitmaps over the table.
      {u"Stays s INNER JOIN Calls c ON c.GuestID = s.GuestID * 1.0", u"", expected(false, 0), 2600},
  };
  ASSERT_GT(cases[0].Expected.size(), 4000U);
  for (const TCase& c : cases) {
    SCOPED_TRACE(Utf16ToUtf8(c.From + c.Where));
    std::u16string byFilter = c.From;
    byFilter.replace(byFilter.find(u"c.GuestID"), 9, u"c.GuestID + 0");
    EXPECT_EQ(Walk(u"SELECT s.Nights, c.Minutes FROM " + byFilter + c.Where + u" NOJOINOPTIMIZE"),
              c.Expected);
    EXPECT_EQ(Walk(u"SELECT s.Nights, c.Minutes FROM " + c.From + c.Where + u" NOJOINOPTIMIZE"), c.Expected);
    // Searched: no join filter narrows the joined cursor.
    EXPECT_EQ(CursorOf(1).GetRowCount(), c.ShownCalls);
    ASSERT_TRUE(FManager->PrepareSources(false));
    EXPECT_EQ(WalkedRows(*FManager, *FHarness.Tree()), c.Expected);
  }
}

TEST_F(QuerySourcesTest, AJoinByValueReadsTheKeysOfTheIndexThatAnswersIt) {
  // Few stays against the guests: Stays (non-unique index) and Rooms (unique
  // key) are read once by value, from their index entries where the cursor
  // shows every row. Stay 3's number goes to a later stay of guest 5, whose
  // index entry then comes after those of the guest's older rows; NULL keys
  // join nothing; guest 7's stays span leaves.
  std::vector<std::vector<int32_t>> guests;
  for (int32_t id = 1; id <= 300; ++id) guests.push_back({id * 7 % 300, id});
  guests[10] = {kNull, 11};
  AddTable(u"Guests", {{u"GuestID", false}, {u"Floor", false}}, guests);
  std::vector<std::vector<int32_t>> stays;
  for (int32_t n = 1; n <= 1200; ++n) stays.push_back({n % 9 == 0 ? kNull : n % 250, n});
  for (int32_t n = 1201; n <= 2400; ++n) stays.push_back({7, n});
  AddTable(u"Stays", {{u"GuestID", true}, {u"Nights", false}}, stays);
  ASSERT_NO_FATAL_FAILURE(DeleteRow(1, u"Stays", 3));
  stays[2] = {kNull, 0};
  const int32_t reused = FTables[1]->AddRow([](TCVNRowValues& values) {
    values.Value(1).SetAsInteger(5);
    values.Value(2).SetAsInteger(9999);
  });
  ASSERT_EQ(reused, 3);
  stays[2] = {5, 9999};
  std::vector<std::vector<int32_t>> rooms;
  for (int32_t id = 0; id < 400; ++id) rooms.push_back({id * 3 % 400, id});
  AddTable(u"Rooms", {{u"RoomID", true, true}, {u"Price", false}}, rooms);
  // Each guest's partners in row order, as the join filter finds them.
  const auto expected = [&guests](const std::vector<std::vector<int32_t>>& inner, bool outer, int32_t fewest,
                                  int32_t lowestFloor = 0) {
    return ExpectedJoinRows(guests, inner, outer, fewest, lowestFloor);
  };
  struct TCase {
    std::u16string Join;
    std::u16string Where;
    std::vector<std::string> Expected;
  };
  const std::vector<TCase> cases{
      {u"INNER JOIN Stays s ON s.GuestID = g.GuestID", u"", expected(stays, false, 0)},
      {u"LEFT OUTER JOIN Stays s ON s.GuestID = g.GuestID", u"", expected(stays, true, 0)},
      // The stays' own condition: the rows it keeps are read instead.
      {u"INNER JOIN Stays s ON s.GuestID = g.GuestID", u" WHERE s.Nights >= 600",
       expected(stays, false, 600)},
      {u"INNER JOIN Rooms s ON s.RoomID = g.GuestID", u"", expected(rooms, false, 0)},
      // The guests' own condition: the rows it keeps are walked, each read
      // (most find partners).
      {u"INNER JOIN Stays s ON s.GuestID = g.GuestID", u" WHERE g.Floor >= 100",
       expected(stays, false, 0, 100)},
  };
  ASSERT_GT(cases[0].Expected.size(), 1200U);
  for (const TCase& c : cases) {
    SCOPED_TRACE(Utf16ToUtf8(c.Join + c.Where));
    const std::u16string select =
        u"SELECT g.Floor, s." +
        std::u16string(c.Join.find(u"Rooms") != std::u16string::npos ? u"Price" : u"Nights") +
        u" FROM Guests g ";
    std::u16string byFilter = c.Join;
    byFilter.insert(byFilter.find(u" = g."), u" + 0");
    EXPECT_EQ(Walk(select + byFilter + c.Where + u" NOJOINOPTIMIZE"), c.Expected);
    EXPECT_EQ(Walk(select + c.Join + c.Where + u" NOJOINOPTIMIZE"), c.Expected);
    std::vector<std::string> backward(c.Expected.rbegin(), c.Expected.rend());
    EXPECT_EQ(WalkedRows(*FManager, *FHarness.Tree(), true), backward);
    // A second run reads the keys again.
    ASSERT_TRUE(FManager->PrepareSources(false));
    EXPECT_EQ(WalkedRows(*FManager, *FHarness.Tree()), c.Expected);
  }
}

TEST_F(QuerySourcesTest, AStopRequestedWhileTheJoinedRowsAreReadEndsTheWalk) {
  // Stays without an index: its rows are read once, at the first outer row.
  AddGuestsAndStays(10, 10, true, false);
  Compile(
      u"SELECT g.GuestID, s.Nights FROM Guests g INNER JOIN Stays s ON s.GuestID = g.GuestID NOJOINOPTIMIZE");
  ASSERT_TRUE(FManager->PrepareSources(false));
  FTables[1]->StopAtPercent = 0;
  bool continueRun = true;
  FManager->DriverValue()->FirstRow(true, continueRun);
  EXPECT_FALSE(continueRun);
  // Asked to go on again, the join filter answers the next build.
  FTables[1]->StopAtPercent = -1;
  ASSERT_TRUE(FManager->PrepareSources(false));
  EXPECT_EQ(JoinedRows().size(), 10u);
}

TEST_F(QuerySourcesTest, AStopRequestedWhileAFilterScansEndsThePreparation) {
  AddGuestsAndStays(10, 10);
  Compile(u"SELECT g.GuestID FROM Guests g WHERE g.Floor = 1");
  FTables[0]->StopAtPercent = 0;
  EXPECT_FALSE(FManager->PrepareSources(true));
}

}  // namespace
}  // namespace cvn::test
