// Result tables built by the query manager by the query's shape: plain rows
// in ORDER BY order, groups with aggregates and HAVING, DISTINCT, a single row
// of aggregates (COUNT(*) from the filtered row count), a query without FROM,
// a ranged result continued by a later run with a larger range, and a build
// stopped through progress.

#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "engine/exec/query/cvnquerymanager.h"
#include "engine/foundation/base/cvnerror.h"
#include "engine/foundation/time/cvndatetime.h"
#include "engine/sql/core/cvntokens.h"
#include "tests/engine/exec/query/support_querytables.h"

namespace cvn::test {
namespace {

using QueryBuildTest = TQuerySourcesFixture;
using TRows = std::vector<std::string>;

TEST_F(QueryBuildTest, PlainRowsPassTheirConditionsAndComeInOrderByOrder) {
  AddGuestsAndStays(10, 10);
  Compile(
      u"SELECT g.GuestID, s.Nights FROM Guests g INNER JOIN Stays s ON s.GuestID = g.GuestID "
      u"WHERE g.Floor = 1 ORDER BY g.GuestID DESC");
  MakeResultTable({{u"__OrderBy", {u"-I0"}}});
  ASSERT_TRUE(FManager->ExecuteQuery(false));
  EXPECT_TRUE(FManager->OrderedResult());
  EXPECT_FALSE(FManager->GroupedResult());
  EXPECT_TRUE(FManager->ResultCreated());
  EXPECT_EQ(ResultRows(), (TRows{"10,100", "7,70", "4,40", "1,10"}));
  EXPECT_EQ(FManager->AffectedRowCount(), 4);
  // A second run builds the same rows again.
  ASSERT_TRUE(FManager->ExecuteQuery(false));
  EXPECT_EQ(ResultRows(), (TRows{"10,100", "7,70", "4,40", "1,10"}));
}

TEST_F(QueryBuildTest, OrderedRowsStoredInKeyOrderShowAsRowsStoredOneByOne) {
  AddTable(u"Guests", {{u"GuestID", true}, {u"Floor", false}},
           {{1, 1}, {2, kNull}, {3, 0}, {4, 1}, {5, kNull}, {6, 0}, {7, 1}, {8, -5}});
  // A leading text item keeps the rows going to the table one by one as they come.
  const auto rows = [this](const std::u16string& order, bool oneByOne) {
    Compile(u"SELECT g.Floor, g.GuestID" + std::u16string(oneByOne ? u", 'x' AS T" : u"") +
            u" FROM Guests g ORDER BY " + (oneByOne ? u"T, " : u"") + order);
    MakeResultTable();
    EXPECT_TRUE(FManager->ExecuteQuery(false));
    TRows result = ResultRows();
    for (std::string& row : result)
      if (oneByOne) row.resize(row.rfind(','));
    return result;
  };
  for (const std::u16string order : {u"g.Floor", u"g.Floor DESC", u"g.Floor DESC, g.GuestID DESC",
                                     u"g.Floor, g.GuestID DESC", u"g.GuestID DESC, g.Floor"}) {
    SCOPED_TRACE(Utf16ToUtf8(order));
    const TRows expected = rows(order, true);
    EXPECT_EQ(expected.size(), 8u);
    EXPECT_EQ(rows(order, false), expected);
  }
  // Stopped after four guests: the rows gathered so far are stored, in order.
  Compile(u"SELECT g.Floor, g.GuestID FROM Guests g ORDER BY g.Floor DESC, g.GuestID");
  MakeResultTable();
  FHost.StopAtCheck = 4;
  EXPECT_FALSE(FManager->ExecuteQuery(true));
  TRows stopped = ResultRows();
  std::sort(stopped.begin(), stopped.end());
  EXPECT_EQ(stopped, (TRows{"0,3", "1,1", "1,4", "null,2"}));
}

TEST_F(QueryBuildTest, OrderedRowsOfOtherKeyTypesStoredInKeyOrderShowAsRowsStoredOneByOne) {
  AddTable(u"Guests", {{u"GuestID", true}, {u"Floor", false}},
           {{1, 1}, {2, kNull}, {3, 0}, {4, 1}, {5, kNull}, {6, 0}, {7, 1}, {8, -5}, {9, 3}, {10, -2}});
  const std::u16string items =
      u"CAST(g.Floor AS DECIMAL(10,2)) / 4 AS D, CAST(g.Floor AS FLOAT) / 3 AS F, "
      u"CAST(g.Floor AS VARCHAR(10)) AS V, CAST(g.Floor AS FLOAT) * 0 AS Z, "
      u"CAST(g.Floor AS FLOAT) * 1E300 AS H, g.GuestID";
  const auto rows = [&](const std::u16string& order, bool oneByOne) {
    Compile(u"SELECT " + items + std::u16string(oneByOne ? u", 'x' AS T" : u"") +
            u" FROM Guests g ORDER BY " + (oneByOne ? u"T, " : u"") + order);
    MakeResultTable();
    EXPECT_TRUE(FManager->ExecuteQuery(false));
    TRows result = ResultRows();
    for (std::string& row : result)
      if (oneByOne) row.resize(row.rfind(','));
    return result;
  };
  // Equal keys (the NULLs, the floors 0 and 1) keep the order the rows came in.
  for (const std::u16string order : {u"D", u"D DESC", u"F", u"F DESC", u"F DESC, D", u"D, V DESC", u"F, V",
                                     u"D DESC, g.GuestID DESC", u"V, D", u"D, F DESC", u"Z, F",
                                     // -0 and 0 tie; doubles far apart at both ends.
                                     u"Z", u"Z DESC, D", u"H", u"H DESC"}) {
    SCOPED_TRACE(Utf16ToUtf8(order));
    const TRows expected = rows(order, true);
    EXPECT_EQ(expected.size(), 10u);
    EXPECT_EQ(rows(order, false), expected);
  }
}

TEST_F(QueryBuildTest, ALargeBatchOfOrderedRowsShowsAsRowsStoredOneByOne) {
  // Enough rows for the batch to be sorted by its keys' bytes: NULLs,
  // negative numbers, many equal first keys that a second item or the order
  // of coming decides, keys that differ only in high bytes.
  std::vector<std::vector<int32_t>> guests;
  for (int32_t id = 1; id <= 3000; ++id) {
    const int32_t floor = id % 11 == 0 ? kNull : (id * 37 % 101 - 50) * (id % 3 == 0 ? 65536 : 1);
    guests.push_back({id, floor, id * 7 % 13});
  }
  AddTable(u"Guests", {{u"GuestID", true}, {u"Floor", false}, {u"Beds", false}}, guests);
  const auto rows = [this](const std::u16string& order, bool oneByOne) {
    Compile(u"SELECT g.Floor, g.Beds, CAST(g.Floor AS FLOAT) / 3 AS F, g.GuestID" +
            std::u16string(oneByOne ? u", 'x' AS T" : u"") + u" FROM Guests g ORDER BY " +
            (oneByOne ? u"T, " : u"") + order);
    MakeResultTable();
    EXPECT_TRUE(FManager->ExecuteQuery(false));
    TRows result = ResultRows();
    for (std::string& row : result)
      if (oneByOne) row.resize(row.rfind(','));
    return result;
  };
  // The rows as they lie in the table, row after row.
  const auto storedRows = [this] {
    TTestResultTable& table = dynamic_cast<TTestResultTable&>(*FManager->ResultTableManager());
    TCVNLocalCursor cursor(table, u"Stored", true, false);
    cursor.MapDefaultTableColumns();
    auto row = cursor.CreateRow(false);
    TRows stored;
    for (cursor.First(); !cursor.IsEOF(); cursor.Next()) {
      cursor.GetCurrentRow(*row, false);
      std::string text;
      for (int32_t c = 1; c < table.Definition.Columns.Count(); ++c)
        text += (c == 1 ? "" : ",") + (row->Values().Value(c).Null()
                                           ? std::string("null")
                                           : Utf16ToUtf8(row->Values().Value(c).AsString()));
      stored.push_back(text);
    }
    return stored;
  };
  for (const std::u16string order :
       {u"g.Floor", u"g.Floor DESC", u"g.Beds, g.Floor DESC", u"g.Beds DESC", u"F", u"F DESC, g.GuestID DESC",
        u"g.GuestID DESC", u"g.Beds, g.Floor", u"g.Beds DESC, F DESC, g.GuestID"}) {
    SCOPED_TRACE(Utf16ToUtf8(order));
    const TRows expected = rows(order, true);
    EXPECT_EQ(expected.size(), 3000u);
    EXPECT_EQ(rows(order, false), expected);
    // Stored in that order too, so that a reader walks the file forward.
    EXPECT_EQ(storedRows(), expected);
  }
}

TEST_F(QueryBuildTest, GroupsCarryTheirAggregatesAndHavingDropsGroupsAfterwards) {
  // Floors (GuestID % 3): 0 has 3, 6, 9; 1 has 1, 4, 7, 10; 2 has 2, 5, 8.
  AddGuestsAndStays(10, 0);
  Compile(
      u"SELECT g.Floor, COUNT(*) AS N, SUM(g.GuestID) AS S, MIN(g.GuestID) AS Lo, MAX(g.GuestID) AS Hi "
      u"FROM Guests g GROUP BY g.Floor ORDER BY g.Floor");
  MakeResultTable({{u"__GroupBy", {u"I0"}}, {u"__OrderBy", {u"I0"}}});
  ASSERT_TRUE(FManager->ExecuteQuery(false));
  EXPECT_TRUE(FManager->GroupedResult());
  EXPECT_EQ(ResultRows(), (TRows{"0,3,18,3,9", "1,4,22,1,10", "2,3,15,2,8"}));

  // Ordered by the count; equal counts in the order the groups were met.
  Compile(
      u"SELECT g.Floor, COUNT(*) AS N FROM Guests g WHERE g.GuestID > 2 GROUP BY g.Floor "
      u"HAVING COUNT(*) >= 2 ORDER BY N");
  MakeResultTable({{u"__GroupBy", {u"I0"}}, {u"__OrderBy", {u"I1"}}});
  ASSERT_TRUE(FManager->ExecuteQuery(false));
  EXPECT_EQ(ResultRows(), (TRows{"2,2", "0,3", "1,3"}));

  Compile(u"SELECT g.Floor, COUNT(*) AS N FROM Guests g GROUP BY g.Floor HAVING COUNT(*) > 3");
  MakeResultTable({{u"__GroupBy", {u"I0"}}, {u"__OrderBy", {u"__RowID"}}});
  ASSERT_TRUE(FManager->ExecuteQuery(false));
  EXPECT_EQ(ResultRows(), (TRows{"1,4"}));

  // AVG from its hidden sum and count, truncating over integers.
  Compile(
      u"SELECT g.Floor, AVG(g.GuestID) AS A, COUNT(DISTINCT g.Floor) AS D FROM Guests g GROUP BY g.Floor "
      u"ORDER BY g.Floor");
  MakeResultTable({{u"__GroupBy", {u"I0"}}, {u"__OrderBy", {u"I0"}}});
  ASSERT_TRUE(FManager->ExecuteQuery(false));
  EXPECT_EQ(ResultRows(), (TRows{"0,6,1", "1,5,1", "2,5,1"}));
}

TEST_F(QueryBuildTest, GroupsMetAgainKeepTheirAggregatesAndTheirOrderAlsoWhenStopped) {
  // Floor 1: guests 1, 4, 7, 9; no floor: 2, 5; floor 0: 3, 6; floor 2: 8.
  AddTable(u"Guests", {{u"GuestID", true}, {u"Floor", false}},
           {{1, 1}, {2, kNull}, {3, 0}, {4, 1}, {5, kNull}, {6, 0}, {7, 1}, {8, 2}, {9, 1}});
  Compile(
      u"SELECT g.Floor, COUNT(*) AS N, SUM(g.GuestID) AS S FROM Guests g GROUP BY g.Floor ORDER BY S DESC");
  MakeResultTable({{u"__GroupBy", {u"I0"}}, {u"__OrderBy", {u"-I2"}}});
  ASSERT_TRUE(FManager->ExecuteQuery(false));
  // Ordered by the final sums, not by those the groups had when first stored.
  EXPECT_EQ(ResultRows(), (TRows{"1,4,21", "0,2,9", "2,1,8", "null,2,7"}));
  // Stopped after six guests: the groups met hold every row walked.
  Compile(
      u"SELECT g.Floor, COUNT(*) AS N, SUM(g.GuestID) AS S FROM Guests g GROUP BY g.Floor ORDER BY S DESC");
  MakeResultTable({{u"__GroupBy", {u"I0"}}, {u"__OrderBy", {u"-I2"}}});
  FHost.StopAtCheck = 6;
  EXPECT_FALSE(FManager->ExecuteQuery(true));
  TRows stopped = ResultRows();
  std::sort(stopped.begin(), stopped.end());
  EXPECT_EQ(stopped, (TRows{"0,2,9", "1,2,5", "null,2,7"}));
}

TEST_F(QueryBuildTest, GroupsOfOneAndTwoIntegerItemsShowTheirGroupValuesAndItemsOverThem) {
  AddTable(u"Rooms", {{u"RoomNo", true}, {u"Floor", false}, {u"Beds", false}},
           {{1, 1, 2}, {2, 1, 2}, {3, 1, 1}, {4, kNull, 2}, {5, 2, 2}, {6, 1, 2}, {7, kNull, 2}, {8, 2, 1}});
  Compile(
      u"SELECT r.Floor, r.Beds, COUNT(*) AS N, SUM(r.RoomNo) AS S, r.Floor * 10 AS T FROM Rooms r "
      u"GROUP BY r.Floor, r.Beds ORDER BY S");
  MakeResultTable();
  ASSERT_TRUE(FManager->ExecuteQuery(false));
  EXPECT_EQ(ResultRows(),
            (TRows{"1,1,1,3,10", "2,2,1,5,20", "2,1,1,8,20", "1,2,3,9,10", "null,2,2,11,null"}));
  Compile(
      u"SELECT r.Beds, r.Beds + 100 AS B, COUNT(*) AS N, MAX(r.RoomNo) AS M FROM Rooms r GROUP BY r.Beds "
      u"ORDER BY r.Beds");
  MakeResultTable();
  ASSERT_TRUE(FManager->ExecuteQuery(false));
  EXPECT_EQ(ResultRows(), (TRows{"1,101,2,8", "2,102,6,7"}));
}

TEST_F(QueryBuildTest, GroupsHeldBackUntilANullKeyStayCountedAlsoByDistinctAggregates) {
  // Floors 1, 2 and 3 start groups before the first room without a floor;
  // floor 4 starts one after it.
  AddTable(u"Rooms", {{u"RoomNo", true}, {u"Floor", false}, {u"Beds", false}},
           {{1, 1, 2},
            {2, 2, 1},
            {3, 1, 2},
            {4, 3, 1},
            {5, kNull, 2},
            {6, 2, 2},
            {7, 1, 1},
            {8, kNull, 2},
            {9, 3, 1},
            {10, 4, 2}});
  Compile(
      u"SELECT r.Floor, COUNT(*) AS N, COUNT(DISTINCT r.Beds) AS D, SUM(r.RoomNo) AS S FROM Rooms r "
      u"GROUP BY r.Floor ORDER BY r.Floor");
  MakeResultTable();
  ASSERT_TRUE(FManager->ExecuteQuery(false));
  EXPECT_EQ(ResultRows(), (TRows{"null,2,1,13", "1,3,2,11", "2,2,2,8", "3,2,1,13", "4,1,1,10"}));
}

TEST_F(QueryBuildTest, SumsOfKeptGroupsMatchTheEvaluatorsAcrossNullsHeldBackRowsAndStops) {
  // Floor, Beds: NULL beds before and after counted ones, a NULL floor in
  // the middle (the groups held back are stored there) and groups met again
  // after it.
  AddTable(u"Rooms", {{u"RoomNo", true}, {u"Floor", false}, {u"Beds", false}},
           {{1, 1, kNull},
            {2, 2, 3},
            {3, 1, 2},
            {4, 1, kNull},
            {5, kNull, 4},
            {6, 2, kNull},
            {7, 3, kNull},
            {8, 1, 5},
            {9, 3, kNull},
            {10, 2, 1}});
  // MAX is stepped by the evaluator only: the same groups the other way.
  const auto rows = [this](bool evaluated, int32_t stopAt, const std::u16string& having) {
    Compile(u"SELECT r.Floor, COUNT(*) AS N, COUNT(r.Beds) AS C, SUM(r.Beds) AS S, SUM(r.RoomNo) AS R" +
            std::u16string(evaluated ? u", MAX(r.Beds) AS M" : u"") + u" FROM Rooms r GROUP BY r.Floor" +
            having + u" ORDER BY r.Floor");
    MakeResultTable();
    FHost.StopAtCheck = stopAt;
    FHost.Checks = 0;
    const bool completed = FManager->ExecuteQuery(stopAt > 0);
    EXPECT_TRUE(completed || stopAt > 0);
    TRows result = ResultRows();
    if (evaluated) {
      for (std::string& row : result) row.resize(row.rfind(','));
    }
    std::sort(result.begin(), result.end());
    return result;
  };
  EXPECT_EQ(rows(false, 0, u""), (TRows{"1,4,2,7,16", "2,3,2,4,18", "3,2,0,null,16", "null,1,1,4,5"}));
  EXPECT_EQ(rows(false, 0, u" HAVING SUM(r.Beds) > 4"), (TRows{"1,4,2,7,16"}));
  for (int32_t stopAt = 0; stopAt <= 10; ++stopAt) {
    SCOPED_TRACE(stopAt);
    EXPECT_EQ(rows(false, stopAt, u""), rows(true, stopAt, u""));
  }
}

TEST_F(QueryBuildTest, NewGroupsStartingFromNullsSumAsTheEvaluatorDoes) {
  // Floor, Beds: after the first group, groups whose first row has no beds
  // (one of them never has any) and a group met again.
  AddTable(u"Rooms", {{u"RoomNo", true}, {u"Floor", false}, {u"Beds", false}},
           {{1, 1, 2}, {2, 2, kNull}, {3, 3, kNull}, {4, 2, 5}, {5, 1, kNull}, {6, 3, kNull}, {7, 4, 0}});
  // MAX is stepped by the evaluator only: the same groups the other way.
  const auto rows = [this](bool evaluated) {
    Compile(u"SELECT r.Floor, COUNT(*) AS N, COUNT(r.Beds) AS C, SUM(r.Beds) AS S, SUM(r.RoomNo) AS R" +
            std::u16string(evaluated ? u", MAX(r.Beds) AS M" : u"") + u" FROM Rooms r GROUP BY r.Floor");
    MakeResultTable();
    EXPECT_TRUE(FManager->ExecuteQuery(false));
    TRows result = ResultRows();
    if (evaluated) {
      for (std::string& row : result) row.resize(row.rfind(','));
    }
    std::sort(result.begin(), result.end());
    return result;
  };
  EXPECT_EQ(rows(false), (TRows{"1,2,1,2,6", "2,2,1,5,6", "3,2,0,null,9", "4,1,1,0,7"}));
  EXPECT_EQ(rows(false), rows(true));
}

// SUM, COUNT, MAX and MIN of an IF or CASE choosing among constants by
// comparisons of the joined rows' columns run as compact programs; each
// answers as the same item whose argument the general evaluation takes
// ("+ 0" leaves no choice to decide), and the room choice's sums as worked
// out by hand. Across stays arriving or leaving exactly at the stay's
// bounds and a millisecond inside them, NULL stamps and statuses, a room
// without stays (its LEFT JOIN row all NULL), groups whose every value is
// NULL, no rows at all, a SMALLINT status against INTEGER constants, and
// shapes a program does not take beside those it does.
TEST_F(QueryBuildTest, AggregatesOfChoicesAnswerAsTheGeneralEvaluation) {
  constexpr int32_t kDay = UnixBaseDate + 20000;  // 2024-10-04
  // The stay asked about: 5 October 14:00 to 7 October 10:00.
  constexpr int32_t kArrive = (kDay + 1) * 1440 + 840;
  constexpr int32_t kDepart = (kDay + 3) * 1440 + 600;
  AddTable(u"Rooms", {{u"RoomID", true, true}, {u"Kind", false}}, {{1, 7}, {2, 8}, {3, 7}, {4, 9}, {5, 8}});
  AddTable(u"Stays",
           {{u"RoomID", true},
            {u"Arrive", false, false, CVN_TYPE_TIMESTAMP},
            {u"Depart", false, false, CVN_TYPE_TIMESTAMP},
            {u"Status", false, false, CVN_TYPE_SMALLINT},
            {u"Nights", false}},
           {// Room 1: arriving at the departure, and a minute before it;
            // leaving at the arrival, and a minute after it; a cancelled stay.
            {1, kDepart, kDepart + 1440, 0, 1},
            {1, kDepart - 1, kDepart + 1440, 0, 1},
            {1, kArrive - 2880, kArrive, 0, 2},
            {1, kArrive - 2880, kArrive + 1, 0, 2},
            {1, kArrive, kDepart, 30, 2},
            // Room 2: a NULL in each compared column, and the other two
            // statuses left out.
            {2, kNull, kDepart, 0, 1},
            {2, kArrive, kNull, 0, 1},
            {2, kArrive, kDepart, kNull, 1},
            {2, kArrive, kDepart, 35, 1},
            {2, kArrive, kDepart, 40, 1},
            // Room 3: two overlapping, one all NULL. Room 4 has none.
            {3, kArrive - 1, kDepart + 1, 10, 3},
            {3, kArrive + 60, kDepart - 60, 0, 3},
            {3, kNull, kNull, kNull, kNull},
            {5, kArrive, kDepart, 0, 4}});
  const std::u16string overlaps =
      u"s.Arrive < TIMESTAMP '2024-10-07 10:00:00' AND TIMESTAMP '2024-10-05 14:00:00' < s.Depart AND "
      u"s.Status <> 30 AND s.Status <> 35 AND s.Status <> 40";
  // "$" is where the general twin adds "+ 0".
  const std::vector<std::u16string> items{
      u"SUM(IF(" + overlaps + u" THEN 1 ELSE 0)$)",
      u"COUNT(IF(" + overlaps + u" THEN 1 ELSE NULL)$)",
      // Only NULLs in groups without an overlap; a sum of negatives.
      u"SUM(IF(" + overlaps + u" THEN 5 ELSE NULL)$)",
      u"SUM(IF(s.Status >= 35 OR s.Depart <= TIMESTAMP '2024-10-05 14:00:00' THEN -3 ELSE 1)$)",
      // Columns compared with each other, NOT, and a CASE without ELSE.
      u"SUM(CASE WHEN NOT (s.Arrive < s.Depart) THEN 100 WHEN s.Status = 0 THEN 10 END$)",
      u"COUNT(CASE WHEN s.Status <> 0 THEN 1 ELSE NULL END$)",
      u"MAX(IF(" + overlaps + u" THEN 1 ELSE 0)$)",
      u"MIN(IF(s.Arrive >= TIMESTAMP '2024-10-05 14:00:00' THEN 2 ELSE 9)$)",
      // A stamp's day (NULL stamps among them).
      u"SUM(IF(CAST(s.Arrive AS DATE) = DATE '2024-10-05' OR CAST(s.Depart AS DATE) < DATE '2024-10-07' "
      u"THEN 1 ELSE 0)$)",
      // No program: a branch read from the row, an operand computed, DISTINCT.
      u"SUM(IF(" + overlaps + u" THEN s.Nights ELSE 0)$)",
      u"SUM(IF(s.Nights + 1 > 2 THEN 1 ELSE 0)$)",
      u"COUNT(DISTINCT IF(s.Status > 0 THEN s.Status ELSE 0)$)",
  };
  // The shapes: grouped with a plain item beside the group's (items
  // evaluated over a kept group's row), grouped by the room alone (sums
  // held apart), by a kind of several rooms, inner joined, a single row,
  // and a single row over no rows.
  const std::vector<std::pair<std::u16string, std::u16string>> shapes{
      {u"SELECT r.RoomID, r.Kind, ",
       u" FROM Rooms r LEFT OUTER JOIN Stays s ON s.RoomID = r.RoomID GROUP BY r.RoomID"},
      {u"SELECT r.RoomID, ",
       u" FROM Rooms r LEFT OUTER JOIN Stays s ON s.RoomID = r.RoomID GROUP BY r.RoomID"},
      {u"SELECT r.Kind, ", u" FROM Rooms r LEFT OUTER JOIN Stays s ON s.RoomID = r.RoomID GROUP BY r.Kind"},
      {u"SELECT s.RoomID, ", u" FROM Stays s INNER JOIN Rooms r ON r.RoomID = s.RoomID GROUP BY s.RoomID"},
      {u"SELECT ", u" FROM Stays s"},
      {u"SELECT ", u" FROM Stays s WHERE s.Nights > 100"},
  };
  const auto rows = [this](const std::u16string& sql) { return SortedRowsOf(sql); };
  const auto spelled = [](const std::u16string& item, bool general) {
    std::u16string text = item;
    text.replace(text.find(u'$'), 1, general ? u" + 0" : u"");
    return text;
  };
  for (const auto& [head, tail] : shapes) {
    std::u16string all, allGeneral;
    for (const std::u16string& item : items) {
      SCOPED_TRACE(Utf16ToUtf8(head + item + tail));
      EXPECT_EQ(rows(head + spelled(item, false) + tail), rows(head + spelled(item, true) + tail));
      all += (all.empty() ? u"" : u", ") + spelled(item, false);
      allGeneral += (allGeneral.empty() ? u"" : u", ") + spelled(item, true);
    }
    // Every item at once: programs, and items evaluated, over one row.
    SCOPED_TRACE(Utf16ToUtf8(head + all + tail));
    EXPECT_EQ(rows(head + all + tail), rows(head + allGeneral + tail));
  }
  // Operands of three tables read in turn, two of them alike at one
  // position (a room's kind, a kind's beds), the stay's NULL where the outer
  // join finds none (room 4), with and without a plain item beside the sums.
  AddTable(u"Kinds", {{u"KindID", true, true}, {u"Beds", false}}, {{7, 1}, {8, 2}, {9, 3}});
  const std::u16string threeTables =
      u"SUM(IF(k.Beds < r.Kind AND s.Nights >= k.Beds THEN 2 ELSE 1)$), "
      u"MAX(IF(r.Kind = 8 OR s.Nights > r.RoomID THEN 1 ELSE 0)$)";
  const std::u16string joined =
      u" FROM Rooms r INNER JOIN Kinds k ON k.KindID = r.Kind LEFT OUTER JOIN Stays s ON s.RoomID = r.RoomID "
      u"GROUP BY r.RoomID";
  for (const std::u16string head : {u"SELECT r.RoomID, ", u"SELECT r.RoomID, k.Beds, "}) {
    const std::u16string items = spelled(spelled(threeTables, false), false);
    SCOPED_TRACE(Utf16ToUtf8(head + items + joined));
    EXPECT_EQ(rows(head + items + joined), rows(head + spelled(spelled(threeTables, true), true) + joined));
  }
  // The room choice by hand: room 1 keeps the stays a minute inside the
  // bounds, room 4 (no stays) counts 0.
  EXPECT_EQ(rows(shapes[0].first + spelled(items[0], false) + u" AS Found" + shapes[0].second),
            (TRows{"1,7,2", "2,8,0", "3,7,2", "4,9,0", "5,8,1"}));
  EXPECT_EQ(
      rows(shapes[1].first + spelled(items[1], false) + u", " + spelled(items[2], false) + shapes[1].second),
      (TRows{"1,2,10", "2,0,null", "3,2,10", "4,0,null", "5,1,5"}));
}

// A plain item the group's key fixes (a column of the table whose primary
// key is grouped, of a table joined to it by its own primary key, or one a
// WHERE conjunct holds to a constant) is taken when the group starts; every
// other plain item keeps the group's last row's value. Each shape answers
// as its twin whose plain items are computed ("+ 0"), which are taken on
// every row: kinds joined inner and outer (rooms without a kind, a LEFT
// JOIN whose ON reads the stays, which fixes nothing), stays missing
// (their LEFT JOIN row all NULL), groups by a column that is no key, a
// NULL group stored before the kept ones, sums held apart and sums the
// evaluator steps (MAX), and the rows ordered by an aggregate with ties.
TEST_F(QueryBuildTest, PlainItemsTheGroupKeyFixesAnswerAsWhenTakenOnEveryRow) {
  AddTable(u"Kinds", {{u"KindID", true, true}, {u"Price", false}, {u"Channel", false}},
           {{7, 100, 1}, {8, 200, 2}, {9, 300, 1}});
  // Room 5's kind is missing, room 6 has none; room 4 has no stays.
  AddTable(u"Rooms", {{u"RoomID", true, true}, {u"Kind", true}, {u"Floor", false}},
           {{1, 7, 1}, {2, 8, 1}, {3, 7, 2}, {4, 9, kNull}, {5, 6, 2}, {6, kNull, 1}});
  // The first two stays have no room.
  AddTable(u"Stays", {{u"RoomID", true}, {u"Nights", false}},
           {{99, 1}, {kNull, 2}, {1, 1}, {1, 3}, {2, 4}, {3, 1}, {1, 5}, {5, 2}, {3, 3}, {6, 1}});
  const std::u16string stays = u" LEFT OUTER JOIN Stays s ON s.RoomID = r.RoomID";
  const std::u16string kinds = u" LEFT OUTER JOIN Kinds k ON k.KindID = r.Kind";
  // "$" is where the twin adds "+ 0".
  const std::vector<std::pair<std::u16string, std::u16string>> shapes{
      {u"SELECT r.RoomID, r.Floor$ AS F, k.Price$ AS P, ",
       u" FROM Rooms r" + kinds + stays + u" GROUP BY r.RoomID"},
      {u"SELECT r.RoomID, k.Price$ AS P, r.Floor$ AS F, ",
       u" FROM Rooms r INNER JOIN Kinds k ON r.Kind = k.KindID" + stays + u" GROUP BY r.RoomID"},
      {u"SELECT r.RoomID, k.Price$ AS P, ",
       u" FROM Rooms r" + stays +
           u" LEFT OUTER JOIN Kinds k ON k.KindID = r.Kind AND s.Nights > 1 GROUP BY r.RoomID"},
      {u"SELECT r.Floor, r.Kind$ AS K, ", u" FROM Rooms r" + stays + u" GROUP BY r.Floor"},
      {u"SELECT r.RoomID, r.Floor$ AS F, k.Price$ AS P, ",
       u" FROM Stays s LEFT OUTER JOIN Rooms r ON r.RoomID = s.RoomID" + kinds + u" GROUP BY r.RoomID"},
      {u"SELECT s.RoomID, r.Floor$ AS F, ",
       u" FROM Stays s INNER JOIN Rooms r ON r.RoomID = s.RoomID GROUP BY s.RoomID"},
      {u"SELECT r.Floor, k.Channel$ AS C, k.Price$ AS P, ",
       u" FROM Rooms r INNER JOIN Kinds k ON k.KindID = r.Kind" + stays +
           u" WHERE k.Channel = 1 GROUP BY r.Floor"},
  };
  const std::u16string sums =
      u"COUNT(s.RoomID) AS C, SUM(s.Nights) AS N, SUM(IF(s.Nights > 2 THEN 1 ELSE 0)) AS L";
  const auto rows = [this](const std::u16string& sql) { return SortedRowsOf(sql); };
  const auto spelled = [](std::u16string text, bool general) {
    for (size_t at = text.find(u'$'); at != std::u16string::npos; at = text.find(u'$'))
      text.replace(at, 1, general ? u" + 0" : u"");
    return text;
  };
  for (const auto& [head, tail] : shapes) {
    for (const std::u16string& items : {sums, sums + u", MAX(s.Nights) AS M"}) {
      SCOPED_TRACE(Utf16ToUtf8(head + items + tail));
      EXPECT_EQ(rows(spelled(head, false) + items + tail), rows(spelled(head, true) + items + tail));
    }
  }
  // By hand, ordered by the sum with ties by the room.
  Compile(spelled(shapes[0].first, false) + sums + shapes[0].second + u" ORDER BY L, r.RoomID");
  MakeResultTable();
  ASSERT_TRUE(FManager->ExecuteQuery(false));
  EXPECT_EQ(ResultRows(), (TRows{"4,null,300,0,null,0", "5,2,null,1,2,0", "6,1,null,1,1,0", "2,1,200,1,4,1",
                                 "3,2,100,2,4,1", "1,1,100,3,9,2"}));
  // The last row's kind of each floor, where the key fixes nothing.
  EXPECT_EQ(rows(spelled(shapes[3].first, false) + sums + shapes[3].second),
            (TRows{"1,null,5,14,3", "2,6,3,6,1", "null,9,0,null,0"}));
}

TEST_F(QueryBuildTest, GroupsWithTextItemsAnswerAsWhenSearchedForInTheResultTable) {
  // Floor, Beds: groups met again, a NULL floor in the middle (the groups
  // held back are stored there) and groups after it.
  AddTable(u"Rooms", {{u"RoomNo", true}, {u"Floor", false}, {u"Beds", false}},
           {{1, 1, 2},
            {2, 2, kNull},
            {3, 1, 1},
            {4, 3, 2},
            {5, kNull, 2},
            {6, 2, 3},
            {7, 1, kNull},
            {8, 4, 1},
            {9, 3, 2},
            {10, 1, 2}});
  // A CLOB item keeps every group in the result table alone (its rows are
  // searched for in "__GroupBy" and updated there): the same groups the
  // other way, the CLOB item dropped from the answer.
  const auto rows = [this](const std::u16string& items, const std::u16string& groupBy, bool searched,
                           int32_t stopAt) {
    Compile(u"SELECT " + items + std::u16string(searched ? u", CAST('c' AS CLOB) AS C" : u"") +
            u" FROM Rooms r GROUP BY " + groupBy + u" ORDER BY T, r.Floor");
    MakeResultTable();
    FHost.StopAtCheck = stopAt;
    FHost.Checks = 0;
    const bool completed = FManager->ExecuteQuery(stopAt > 0);
    EXPECT_TRUE(completed || stopAt > 0);
    TRows result = ResultRows();
    if (searched) {
      for (std::string& row : result) row.resize(row.rfind(','));
    }
    if (stopAt > 0) std::sort(result.begin(), result.end());
    return result;
  };
  // Text made per group, per row (the last row's stays), and as aggregates,
  // ordered by text; one and two integer items.
  const std::u16string items =
      u"r.Floor, 'F' + CAST(r.Floor AS VARCHAR(4)) AS T, CAST(r.Beds AS VARCHAR(4)) AS B, COUNT(*) AS N, "
      u"MIN('R' + CAST(r.RoomNo AS VARCHAR(4))) AS L, MAX(CAST(r.RoomNo * 7 AS VARCHAR(4))) AS H, "
      u"SUM(r.RoomNo) AS S";
  EXPECT_EQ(rows(items, u"r.Floor", false, 0),
            (TRows{"null,null,2,1,R5,35,5", "1,F1,2,4,R1,70,21", "2,F2,3,2,R2,42,8", "3,F3,2,2,R4,63,13",
                   "4,F4,1,1,R8,56,8"}));
  EXPECT_EQ(rows(items, u"r.Floor", false, 0), rows(items, u"r.Floor", true, 0));
  EXPECT_EQ(rows(items + u", r.Beds AS D", u"r.Floor, r.Beds", false, 0),
            rows(items + u", r.Beds AS D", u"r.Floor, r.Beds", true, 0));
  for (int32_t stopAt = 1; stopAt <= 10; ++stopAt) {
    SCOPED_TRACE(stopAt);
    EXPECT_EQ(rows(items, u"r.Floor", false, stopAt), rows(items, u"r.Floor", true, stopAt));
  }
}

TEST_F(QueryBuildTest, DistinctAggregatesKeepTheirGroupsWhenTheResultIsBuiltAgain) {
  AddGuestsAndStays(9, 0);
  Compile(
      u"SELECT g.Floor, COUNT(DISTINCT g.GuestID) AS N, SUM(DISTINCT g.Floor) AS S FROM Guests g "
      u"GROUP BY g.Floor ORDER BY g.Floor");
  MakeResultTable();
  for (int32_t run = 0; run < 3; ++run) {
    SCOPED_TRACE(run);
    ASSERT_TRUE(FManager->ExecuteQuery(false));
    EXPECT_TRUE(FManager->FoundChanges());
    EXPECT_EQ(ResultRows(), (TRows{"0,3,0", "1," + std::to_string(3 + run) + ",1", "2,3,2"}));
    // One more guest on floor 1 for the next run.
    FTables[0]->AddRow([run](TCVNRowValues& values) {
      values.Value(1).SetAsInteger(100 + run);
      values.Value(2).SetAsInteger(1);
    });
  }
}

TEST_F(QueryBuildTest, DistinctKeepsOneRowOfEach) {
  AddGuestsAndStays(10, 0);
  Compile(u"SELECT DISTINCT g.Floor FROM Guests g WHERE g.GuestID <> 2 ORDER BY g.Floor DESC");
  MakeResultTable({{u"__Distinct", {u"I0"}}, {u"__OrderBy", {u"-I0"}}});
  ASSERT_TRUE(FManager->ExecuteQuery(false));
  EXPECT_TRUE(FManager->DistinctResult());
  EXPECT_EQ(ResultRows(), (TRows{"2", "1", "0"}));
}

TEST_F(QueryBuildTest, ASingleRowOfAggregates) {
  AddGuestsAndStays(10, 4);
  // COUNT(*) is the filtered row count of the one table.
  Compile(u"SELECT COUNT(*) FROM Guests g WHERE g.GuestID > 4");
  MakeResultTable({{u"__OrderBy", {u"__RowID"}}});
  ASSERT_TRUE(FManager->ExecuteQuery(false));
  EXPECT_TRUE(FManager->SingleRowResult());
  EXPECT_TRUE(FManager->FunctionResult());
  EXPECT_EQ(ResultRows(), (TRows{"6"}));
  // No row passes: COUNT is 0, the others NULL.
  Compile(
      u"SELECT COUNT(g.GuestID) AS C, MAX(g.GuestID) AS M, SUM(g.Floor) AS S FROM Guests g "
      u"WHERE g.GuestID > 100");
  MakeResultTable({{u"__OrderBy", {u"__RowID"}}});
  ASSERT_TRUE(FManager->ExecuteQuery(false));
  EXPECT_FALSE(FManager->FunctionResult());
  EXPECT_EQ(ResultRows(), (TRows{"0,null,null"}));
  // Over joined rows.
  Compile(
      u"SELECT COUNT(*) AS C, SUM(s.Nights) AS S FROM Guests g INNER JOIN Stays s ON s.GuestID = g.GuestID");
  MakeResultTable({{u"__OrderBy", {u"__RowID"}}});
  ASSERT_TRUE(FManager->ExecuteQuery(false));
  EXPECT_EQ(ResultRows(), (TRows{"4,100"}));
}

TEST_F(QueryBuildTest, AQueryWithoutFromGivesOneRow) {
  Compile(u"SELECT 1 + 2 AS X, 'a' AS Y");
  MakeResultTable({{u"__OrderBy", {u"__RowID"}}});
  ASSERT_TRUE(FManager->ExecuteQuery(false));
  EXPECT_TRUE(FManager->NoTableResult());
  EXPECT_EQ(ResultRows(), (TRows{"3,a"}));
}

TEST_F(QueryBuildTest, ARangedResultStopsAtItsEndAndALargerRangeContinues) {
  AddGuestsAndStays(10, 0);
  Compile(u"SELECT g.GuestID FROM Guests g WHERE g.Floor <> 0 RANGE 1 TO 4");
  MakeResultTable({{u"__OrderBy", {u"__RowID"}}});
  ASSERT_TRUE(FManager->ExecuteQuery(false));
  EXPECT_TRUE(FManager->RangedResult());
  EXPECT_EQ(FManager->EndRange(), 4);
  EXPECT_EQ(ResultRows(), (TRows{"1", "2", "4", "5"}));
  // The range grows: the run goes on from the next source row.
  TCVNExprToken* range = nullptr;
  for (int32_t i = CVN_QUERY_FIRST_OPTION; i < FHarness.Tree()->NumArguments(); ++i)
    if (FHarness.Tree()->Argument(i)->TokenOperator() == toRANGE) range = FHarness.Tree()->Argument(i);
  ASSERT_NE(range, nullptr);
  range->Argument(1)->Value()->SetAsInteger(6);
  ASSERT_TRUE(FManager->ExecuteQuery(false));
  EXPECT_TRUE(FManager->ContinuingResult());
  EXPECT_EQ(ResultRows(), (TRows{"1", "2", "4", "5", "7", "8"}));
  // Past the last source row: the rows there are.
  range->Argument(1)->Value()->SetAsInteger(20);
  ASSERT_TRUE(FManager->ExecuteQuery(false));
  EXPECT_TRUE(FManager->ContinuingResult());
  EXPECT_EQ(ResultRows(), (TRows{"1", "2", "4", "5", "7", "8", "10"}));
  // The same range again: the stored result stands.
  ASSERT_TRUE(FManager->ExecuteQuery(false));
  EXPECT_FALSE(FManager->ContinuingResult());
  EXPECT_FALSE(FManager->FoundChanges());
  EXPECT_EQ(ResultRows(), (TRows{"1", "2", "4", "5", "7", "8", "10"}));
}

TEST_F(QueryBuildTest, AStoredResultIsReusedUntilASourceTableChanges) {
  AddGuestsAndStays(4, 0);
  Compile(u"SELECT g.GuestID FROM Guests g WHERE g.Floor <> 0");
  MakeResultTable({{u"__OrderBy", {u"__RowID"}}});
  EXPECT_FALSE(FManager->AlwaysExecute());
  ASSERT_TRUE(FManager->ExecuteQuery(false));
  EXPECT_TRUE(FManager->FoundChanges());
  ASSERT_TRUE(FManager->ExecuteQuery(false));
  EXPECT_FALSE(FManager->FoundChanges());
  EXPECT_EQ(ResultRows(), (TRows{"1", "2", "4"}));
  FTables[0]->AddRow([](TCVNRowValues& values) {
    values.Value(1).SetAsInteger(5);
    values.Value(2).SetAsInteger(2);
  });
  ASSERT_TRUE(FManager->ExecuteQuery(false));
  EXPECT_TRUE(FManager->FoundChanges());
  EXPECT_EQ(ResultRows(), (TRows{"1", "2", "4", "5"}));
}

TEST_F(QueryBuildTest, TheResultTableFollowsTheSourcesAndRefreshesOnRequest) {
  AddGuestsAndStays(4, 0);
  Compile(u"SELECT g.GuestID FROM Guests g");
  TTestResultTable& table = MakeResultTable();
  table.SetQueryManager(FManager.get());
  ASSERT_TRUE(FManager->ExecuteQuery(false));
  EXPECT_EQ(table.UpdateCounter(), FTables[0]->UpdateCounter());
  EXPECT_FALSE(table.CheckForChanges(true));
  FTables[0]->AddRow([](TCVNRowValues& values) { values.Value(1).SetAsInteger(9); });
  EXPECT_EQ(table.UpdateCounter(), FTables[0]->UpdateCounter());
  EXPECT_TRUE(table.CheckForChanges(true));
  EXPECT_EQ(ResultRows(), (TRows{"1", "2", "3", "4", "9"}));
}

// A result read from one table answers with that table's counter after each
// build, and with its own once its query let go of it; one of two tables
// answers with their sum.
TEST_F(QueryBuildTest, TheResultCounterFollowsItsSourcesOnlyWhileItsQueryHoldsIt) {
  struct TCase {
    std::u16string Sql;
    bool TwoTables;
  };
  const TCase cases[] = {
      {u"SELECT g.GuestID FROM Guests g", false},
      {u"SELECT g.GuestID FROM Guests g, Stays s WHERE g.GuestID = s.GuestID", true},
  };
  AddGuestsAndStays(4, 2);
  for (const TCase& c : cases) {
    SCOPED_TRACE(std::string(c.Sql.begin(), c.Sql.end()));
    Compile(c.Sql);
    TTestResultTable& table = MakeResultTable();
    table.SetQueryManager(FManager.get());
    const auto sources = [&] {
      uint32_t sum = static_cast<uint32_t>(FTables[0]->UpdateCounter());
      if (c.TwoTables) sum += static_cast<uint32_t>(FTables[1]->UpdateCounter());
      return static_cast<int32_t>(sum);
    };
    const auto addStay = [](TCVNRowValues& values) { values.Value(1).SetAsInteger(3); };
    for (int run = 0; run < 2; ++run) {
      ASSERT_TRUE(FManager->ExecuteQuery(false));
      EXPECT_EQ(table.UpdateCounter(), sources());
      // A change after the run moves the counter a cursor over the result reads.
      FTables[0]->AddRow([](TCVNRowValues& values) { values.Value(1).SetAsInteger(9); });
      EXPECT_EQ(table.UpdateCounter(), sources());
      FTables[1]->AddRow(addStay);
      EXPECT_EQ(table.UpdateCounter(), sources());
    }
    // Let go of, the result answers for itself: the sources no longer move it.
    table.SetQueryManager(nullptr);
    const int32_t own = table.UpdateCounter();
    EXPECT_EQ(own, table.TableUpdateCounter());
    FTables[0]->AddRow([](TCVNRowValues& values) { values.Value(1).SetAsInteger(11); });
    EXPECT_EQ(table.UpdateCounter(), own);
  }
}

TEST_F(QueryBuildTest, AQueryCallingAVolatileOrUserFunctionNeverReusesItsResult) {
  AddGuestsAndStays(4, 0);
  struct TCase {
    const char16_t* Sql;
    bool Always;
  };
  const TCase cases[] = {
      {u"SELECT g.GuestID FROM Guests g", false},
      {u"SELECT g.GuestID, RAND() AS R FROM Guests g", true},
      {u"SELECT g.GuestID FROM Guests g WHERE CURRENT_DATE > DATE '2000-01-01'", true},
      {u"SELECT g.GuestID, CURRENT_USER AS U FROM Guests g", true},
      {u"SELECT g.GuestID FROM Guests g WHERE g.GuestID < (SELECT MAX(s.Nights) + RAND() FROM Stays s)",
       true},
      // Without FROM there is nothing to watch for changes.
      {u"SELECT 1 AS X", true},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(Utf16ToUtf8(c.Sql));
    Compile(c.Sql);
    EXPECT_EQ(FManager->AlwaysExecute(), c.Always);
  }
  Compile(u"SELECT g.GuestID, RAND() AS R FROM Guests g");
  MakeResultTable({{u"__OrderBy", {u"__RowID"}}});
  ASSERT_TRUE(FManager->ExecuteQuery(false));
  ASSERT_TRUE(FManager->ExecuteQuery(false));
  EXPECT_TRUE(FManager->FoundChanges());
  EXPECT_EQ(ResultRows().size(), 4u);
}

TEST_F(QueryBuildTest, ALiveResultIsACursorOnTheBaseTableRestrictedByTheQuery) {
  AddGuestsAndStays(10, 0);
  Compile(u"SELECT g.GuestID, g.Floor AS F FROM Guests g WHERE g.Floor = 1 ORDER BY g.GuestID");
  // The catalog would choose Guests' index on GuestID (index 0) to order by.
  FManager->Live = [](int32_t& liveIndex) {
    liveIndex = 0;
    return true;
  };
  bool completed = false;
  std::unique_ptr<TCVNLocalCursor> cursor = FManager->OpenLiveResult(u"Live", false, false, completed);
  ASSERT_TRUE(completed);
  EXPECT_TRUE(FManager->LiveResult());
  EXPECT_TRUE(FManager->LiveOrderedResult());
  // The filtered count; the columns are the select items.
  EXPECT_EQ(cursor->GetRowCount(), 4);
  EXPECT_EQ(FManager->AffectedRowCount(), 4);
  ASSERT_EQ(cursor->CursorColumns().Count(), 2);
  EXPECT_EQ(cursor->CursorColumns().GetCursorColumn(1).Name(), u"F");
  // Editing through it changes the table.
  auto row = cursor->CreateRow(false);
  cursor->First();
  cursor->GetCurrentRow(*row, false);
  EXPECT_EQ(row->Values().Value(1).AsInteger(), 1);
  cursor->GetCurrentRow(*row, true);
  row->Values().Value(1).SetAsInteger(100);
  ASSERT_TRUE(cursor->Update(*row));
  cursor.reset();
  Compile(u"SELECT g.GuestID FROM Guests g WHERE g.GuestID = 100");
  MakeResultTable({{u"__OrderBy", {u"__RowID"}}});
  ASSERT_TRUE(FManager->ExecuteQuery(false));
  EXPECT_FALSE(FManager->LiveResult());  // no catalog: a result table
  EXPECT_EQ(ResultRows(), (TRows{"100"}));
}

TEST_F(QueryBuildTest, SetOperationsCountTheirRowsAsTheDialectSays) {
  // Floor 1 three times in the first query (guests 1, 4, 7), once in the second.
  AddGuestsAndStays(9, 0);
  struct TCase {
    const char16_t* Operator;
    TRows Rows;
  };
  const TCase cases[] = {
      {u"EXCEPT ALL", {"1", "1"}},          {u"EXCEPT", {}},
      {u"INTERSECT ALL", {"1", "1", "1"}},  {u"INTERSECT", {"1"}},
      {u"UNION ALL", {"1", "1", "1", "1"}}, {u"UNION", {"1"}},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(Utf16ToUtf8(c.Operator));
    Compile(u"SELECT g.Floor FROM Guests g WHERE g.Floor = 1 " + std::u16string(c.Operator) +
            u" SELECT g.Floor FROM Guests g WHERE g.GuestID = 1");
    MakeResultTable({{u"__Distinct", {u"I0"}}, {u"__OrderBy", {u"__RowID"}}});
    ASSERT_TRUE(FManager->ExecuteQuery(false));
    EXPECT_TRUE(FManager->MergedResult());
    EXPECT_EQ(ResultRows(), c.Rows);
  }
}

TEST_F(QueryBuildTest, ARunWritesItsPlanAndAReusedResultKeepsIt) {
  AddGuestsAndStays(10, 4);
  Compile(
      u"SELECT g.GuestID, s.Nights FROM Guests g INNER JOIN Stays s ON s.GuestID = g.GuestID "
      u"WHERE g.GuestID < 4 NOJOINOPTIMIZE");
  MakeResultTable({{u"__OrderBy", {u"__RowID"}}});
  FManager->SetWantExecutionPlan(true);
  ASSERT_TRUE(FManager->ExecuteQuery(false));
  const std::u16string plan = FManager->GetExecutionPlan();
  for (const char16_t* part :
       {u"SQL Query (Executed by Corvane",
        u"Source Tables\r\n-------------\r\n\r\nGuests (g): 10 rows\r\nStays (s): 4 rows",
        u"The result set was insensitive and read-only", u"Filtering\r\n---------",
        u"The following filter condition was applied to the Guests (g) table:",
        u"The NOJOINOPTIMIZE clause was used", u"Total rows visited: ", u"3 row(s) returned in "})
    EXPECT_NE(plan.find(part), std::u16string::npos) << Utf16ToUtf8(part) << "\n" << Utf16ToUtf8(plan);
  // Reused: the plan stays as the build wrote it.
  ASSERT_TRUE(FManager->ExecuteQuery(false));
  EXPECT_FALSE(FManager->FoundChanges());
  EXPECT_EQ(FManager->GetExecutionPlan(), plan);

  // A UNION: the second query's plan stands in the first one's, without header rules or trailer.
  Compile(u"SELECT g.GuestID FROM Guests g WHERE g.GuestID = 1 UNION SELECT s.GuestID FROM Stays s");
  MakeResultTable({{u"__Distinct", {u"I0"}}, {u"__OrderBy", {u"__RowID"}}});
  FManager->SetWantExecutionPlan(true);
  ASSERT_TRUE(FManager->ExecuteQuery(false));
  const std::u16string merged = FManager->GetExecutionPlan();
  const size_t section = merged.find(u"Merged Query Plan");
  ASSERT_NE(section, std::u16string::npos) << Utf16ToUtf8(merged);
  EXPECT_NE(merged.find(u"Stays (s): 4 rows", section), std::u16string::npos) << Utf16ToUtf8(merged);
  EXPECT_EQ(merged.find(u"row(s) returned"), merged.rfind(u"row(s) returned"));
  EXPECT_EQ(merged.find(u"SQL Query (Executed"), merged.rfind(u"SQL Query (Executed"));
}

// Every run is timed, with a plan or without; the plan's trailer shows the
// time.
TEST_F(QueryBuildTest, EveryRunIsTimedAndAPlanShowsItsTime) {
  AddGuestsAndStays(4, 0);
  for (const bool wantPlan : {false, true}) {
    SCOPED_TRACE(wantPlan);
    Compile(u"SELECT g.GuestID FROM Guests g");
    MakeResultTable();
    FManager->SetWantExecutionPlan(wantPlan);
    uint32_t ticks = 1000;
    int32_t reads = 0;
    FManager->Progress().SetTickSource([&] {
      ++reads;
      return ticks += 1500;
    });
    ASSERT_TRUE(FManager->ExecuteQuery(false));
    EXPECT_EQ(reads, 2);
    EXPECT_EQ(FManager->ElapsedTime(), 1500u);
    const std::u16string plan = FManager->GetExecutionPlan();
    EXPECT_EQ(plan.find(u"4 row(s) returned in 1.5 secs") != std::u16string::npos, wantPlan)
        << Utf16ToUtf8(plan);
  }
}

TEST_F(QueryBuildTest, SubQueriesAnswerInExpressionsAndAScalarOneOfTwoRowsRaises1011) {
  AddGuestsAndStays(5, 2);
  struct TCase {
    const char16_t* Sql;
    TRows Rows;
  };
  const TCase cases[] = {
      {u"SELECT g.GuestID FROM Guests g WHERE g.GuestID IN (SELECT s.GuestID FROM Stays s)", {"1", "2"}},
      {u"SELECT g.GuestID FROM Guests g WHERE g.GuestID NOT IN (SELECT s.GuestID FROM Stays s)",
       {"3", "4", "5"}},
      // Correlated: run again for each guest, its condition seeking the guest's stays.
      {u"SELECT g.GuestID FROM Guests g WHERE EXISTS (SELECT s.Nights FROM Stays s WHERE s.GuestID = "
       u"g.GuestID)",
       {"1", "2"}},
      {u"SELECT g.GuestID, (SELECT s.Nights FROM Stays s WHERE s.GuestID = g.GuestID) AS N FROM Guests g",
       {"1,10", "2,20", "3,null", "4,null", "5,null"}},
      {u"SELECT g.GuestID FROM Guests g WHERE g.GuestID = (SELECT MAX(s.GuestID) FROM Stays s)", {"2"}},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(Utf16ToUtf8(c.Sql));
    Compile(c.Sql);
    MakeResultTable({{u"__OrderBy", {u"__RowID"}}});
    ASSERT_TRUE(FManager->ExecuteQuery(false));
    EXPECT_EQ(ResultRows(), c.Rows);
  }
  Compile(u"SELECT g.GuestID FROM Guests g WHERE g.GuestID = (SELECT s.GuestID FROM Stays s)");
  MakeResultTable({{u"__OrderBy", {u"__RowID"}}});
  try {
    FManager->ExecuteQuery(false);
    FAIL() << "no error";
  } catch (const ECVNException& error) {
    EXPECT_EQ(error.ErrorCode(), 1011);
    EXPECT_NE(error.Message().find(u"A scalar query can only return a single value"), std::u16string::npos)
        << Utf16ToUtf8(error.Message());
  }
}

// A catalog finds a one-table query of plain columns live, also when it is a
// sub-query or the second query of a set operation; those are read from
// their result tables all the same (a live one raised a logic error).
TEST_F(QueryBuildTest, SubQueriesAndSetOperandsThatCouldBeLiveBuildTheirTables) {
  AddGuestsAndStays(5, 2);
  struct TCase {
    const char16_t* Sql;
    TRows Rows;
  };
  const TCase cases[] = {
      {u"SELECT g.GuestID FROM Guests g WHERE g.GuestID IN (SELECT s.GuestID FROM Stays s)", {"1", "2"}},
      {u"SELECT g.GuestID FROM Guests g WHERE g.GuestID = 5 UNION ALL SELECT s.GuestID FROM Stays s",
       {"5", "1", "2"}},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(Utf16ToUtf8(c.Sql));
    Compile(c.Sql);
    MakeResultTable({{u"__OrderBy", {u"__RowID"}}});
    // Each inner manager gets its result table as usual, and answers live.
    const auto tableOf = FManager->PrepareSub;
    FManager->PrepareSub = FManager->PrepareNext = [tableOf](TCVNQueryManager& manager) {
      tableOf(manager);
      static_cast<TTestQueryManager&>(manager).Live = [](int32_t&) { return true; };
    };
    ASSERT_TRUE(FManager->ExecuteQuery(false));
    EXPECT_EQ(ResultRows(), c.Rows);
  }
}

TEST_F(QueryBuildTest, AManagerLeavesNoValueOfItsOwnOnTheTree) {
  AddGuestsAndStays(5, 0);
  // The same text keeps its compiled tree: the second manager runs it anew.
  for (int32_t run = 0; run < 2; ++run) {
    Compile(u"SELECT DISTINCT g.Floor AS F FROM Guests g WHERE g.GuestID > 1 ORDER BY F");
    MakeResultTable();
    ASSERT_TRUE(FManager->ExecuteQuery(false));
    EXPECT_EQ(ResultRows(), (TRows{"0", "1", "2"}));
  }
}

// The nodes of the tree below token (itself included) that hold a value.
int32_t ValuesOnTree(const TCVNExprToken& token) {
  int32_t count = token.Value() != nullptr ? 1 : 0;
  if (token.LeftToken() != nullptr) count += ValuesOnTree(*token.LeftToken());
  if (token.RightToken() != nullptr) count += ValuesOnTree(*token.RightToken());
  for (int32_t i = 0; i < token.NumArguments(); ++i)
    if (const TCVNExprToken* argument = token.Argument(i)) count += ValuesOnTree(*argument);
  return count;
}

TEST_F(QueryBuildTest, AManagerGoingFreesEveryValueItsRunPutOnTheTree) {
  AddGuestsAndStays(5, 3);
  // A query of one table without conditions frees the values its evaluator
  // and its source made from their list; filters, joins, sub-queries and
  // more values than the list holds free them by walking the tree.
  const std::u16string queries[] = {
      u"SELECT MAX(g.GuestID) AS M FROM Guests g",
      u"SELECT g.GuestID, g.Floor + 1 AS F FROM Guests g",
      u"SELECT g.GuestID + 1 AS A, g.Floor * 2 AS B, g.GuestID - g.Floor AS C, g.Floor + 3 AS D FROM Guests "
      u"g",
      u"SELECT COUNT(*) FROM Guests g WHERE g.GuestID > 2",
      u"SELECT g.GuestID, s.Nights FROM Guests g INNER JOIN Stays s ON s.GuestID = g.GuestID",
      u"SELECT g.GuestID, (SELECT MAX(s.Nights) FROM Stays s) AS N FROM Guests g",
      u"SELECT 1 + 2 AS X",
  };
  for (const std::u16string& sql : queries) {
    SCOPED_TRACE(Utf16ToUtf8(sql));
    Compile(sql);
    MakeResultTable();
    ASSERT_TRUE(FManager->ExecuteQuery(false));
    EXPECT_GT(ValuesOnTree(*FHarness.Tree()), 0);
    FManager.reset();
    EXPECT_EQ(ValuesOnTree(*FHarness.Tree()), 0);
  }
}

// A manager's values of its table and of its result columns wait for the
// next manager over the same tree, which takes them up as new ones: each run
// answers from the table as it is then, its value typed from its node as it
// is then.
TEST_F(QueryBuildTest, TheNextManagerOverATreeAnswersAsWithNewValues) {
  AddGuestsAndStays(0, 0);
  Compile(u"SELECT MAX(g.GuestID) AS M FROM Guests g");
  TCVNExprToken& max =
      *FHarness.Tree()->Argument(CVN_QUERY_SELECT)->Argument(0)->Argument(CVN_SELECTCOLUMN_EXPR);
  const auto run = [&] {
    FManager = std::make_unique<TTestQueryManager>(FSession.Evaluator, *FHarness.Tree(), FHost);
    MakeResultTable();
    EXPECT_TRUE(FManager->ExecuteQuery(false));
    return ResultRows();
  };
  EXPECT_EQ(run(), (TRows{"null"}));
  FTables[0]->AddRow([](TCVNRowValues& values) { values.Value(1).SetAsInteger(5); });
  EXPECT_EQ(run(), (TRows{"5"}));
  EXPECT_EQ(CursorOf(0).GetRowCount(), 1);
  // The node typed again, as a changed definition would.
  max.SetCollation(max.Collation() + 1);
  FTables[0]->AddRow([](TCVNRowValues& values) { values.Value(1).SetAsInteger(9); });
  EXPECT_EQ(run(), (TRows{"9"}));
  ASSERT_NE(max.Value(), nullptr);
  EXPECT_EQ(max.Value()->Collation(), max.Collation());
  EXPECT_EQ(max.Value()->DataType(), max.DataType());
  FManager.reset();
  EXPECT_EQ(ValuesOnTree(*FHarness.Tree()), 0);
}

TEST_F(QueryBuildTest, AStopAskedForWhileWalkingTheRowsKeepsTheRowsBuilt) {
  AddGuestsAndStays(10, 0);
  Compile(u"SELECT g.GuestID FROM Guests g");
  MakeResultTable();
  FHost.StopAtCheck = 4;
  EXPECT_FALSE(FManager->ExecuteQuery(true));
  EXPECT_FALSE(FManager->ResultCreated());
  EXPECT_EQ(ResultRows(), (TRows{"1", "2", "3", "4"}));
  // The next run starts again.
  FHost.StopAtCheck = 0;
  ASSERT_TRUE(FManager->ExecuteQuery(true));
  EXPECT_EQ(ResultRows().size(), 10u);
}

TEST_F(QueryBuildTest, AStopAskedForWhileFilteringLeavesTheResultIncomplete) {
  AddGuestsAndStays(10, 0);
  Compile(u"SELECT g.GuestID FROM Guests g WHERE g.Floor = 1");
  MakeResultTable({{u"__OrderBy", {u"__RowID"}}});
  FTables[0]->StopAtPercent = 0;
  FManager->SetWantExecutionPlan(true);
  EXPECT_FALSE(FManager->ExecuteQuery(true));
  EXPECT_FALSE(FManager->ResultCreated());
  EXPECT_NE(FManager->GetExecutionPlan().find(u"The execution was aborted, 0 row(s) returned"),
            std::u16string::npos);
}

}  // namespace
}  // namespace cvn::test
