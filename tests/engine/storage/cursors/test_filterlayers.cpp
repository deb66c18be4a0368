/*
 * Runs cursors over small tables on disk and checks which rows they show, and in which order,
 * while query filters, filter layers, key ranges and static mode are switched on and off. A test
 * registers conditions as lambdas with an evaluator, hands their tokens to a cursor as query
 * filters, activates those by handle, then walks the cursor and compares the names it collects.
 * The evaluator also counts how often a condition was asked, which shows whether rows came from an
 * earlier filter or an index instead of a full scan. Bounds, end flags and bytes read are checked
 * in the same way.
 */
#include <gtest/gtest.h>

#include <functional>
#include <map>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include "engine/catalog/tables/cvncolumn.h"
#include "engine/foundation/base/cvnerror.h"
#include "engine/foundation/text/cvnstring.h"
#include "engine/foundation/value/cvnvaluestore.h"
#include "engine/sql/core/cvntokens.h"
#include "engine/storage/cursors/cvnindexedcursor.h"
#include "engine/storage/cursors/cvnlocalfilters.h"
#include "tests/engine/storage/cursors/support_cursortable.h"
#include "tests/engine/storage/support_storage.h"

namespace cvn::test {
namespace {

// Conditions as functions of the row, one per condition token; counts the
// rows each one was asked about.
class TFunctionEvaluator : public TCVNConditionEvaluator {
 public:
  // The token is heap-allocated, so the returned reference and the map keys stay valid when
  // FTokens grows with later calls. The token itself stays empty unless a test gives it an
  // operator and operands; its address alone leads to the lambda.
  TCVNExprToken& Add(std::function<bool(TCVNRowValues&)> test) {
    FTokens.push_back(std::make_unique<TCVNExprToken>());
    FTests[FTokens.back().get()] = std::move(test);
    return *FTokens.back();
  }
  // Holds counts only, so a test may clear it between two steps without losing its conditions.
  // Reading a token that was never asked yields 0, because operator[] creates the entry.
  std::map<TCVNExprToken*, int32_t> Asked;
  bool EvaluateCondition(TCVNExprToken& condition, TCVNRowValues& rowValues) override {
    ++Asked[&condition];
    // A token that did not come from Add on this evaluator makes at() throw std::out_of_range
    // instead of passing as false.
    return FTests.at(&condition)(rowValues);
  }

 private:
  std::vector<std::unique_ptr<TCVNExprToken>> FTokens;
  std::map<TCVNExprToken*, std::function<bool(TCVNRowValues&)>> FTests;
};

// NULL becomes -1, which is below every number of nights used here. It fails "> 3" but would pass
// "<= 4", and -1 % 2 is -1 in C++, so it counts as neither even nor odd.
int32_t Nights(TCVNRowValues& values) { return values.Value(2).Null() ? -1 : values.Value(2).AsInteger(); }

// Guests: "__RowID", Name VARCHAR(8), Nights INTEGER, indexed by Name.
class FilterLayerTest : public ::testing::Test {
 protected:
  void SetUp() override {
    FFiles.Initialize();
    FTable = MakeTable();
    const std::u16string names[] = {u"Ann", u"Bob", u"Cy", u"Dan", u"Eve", u"Fay"};
    // Nights run from 1 to 6 in the order of the names, so row order, name order and nights order
    // agree. A condition on nights can be read off as names: "> 3" is Dan, Eve, Fay.
    for (int32_t i = 0; i < 6; ++i) AddGuest(*FTable, names[i], i + 1);
  }
  // Uses the fixture's folder and file manager on every call, so a second call opens the same
  // stored table again. The test with another session's rows relies on that.
  std::unique_ptr<TCursorTable> MakeTable() {
    auto table = std::make_unique<TCursorTable>(FFiles, FFolder.Path());
    table->Definition.AddColumn(u"Name", CVN_TYPE_CHAR, 8);
    table->Definition.AddColumn(u"Nights", CVN_TYPE_INTEGER);
    table->Definition.AddIndex(u"ByName", 0, {u"Name"});
    table->OpenTable();
    return table;
  }
  static void AddGuest(TCursorTable& table, std::u16string name, int32_t nights) {
    // The values are set by position: 0 is the row ID, so Name is 1 and Nights is 2.
    table.AddRow([&](TCVNRowValues& values) {
      values.Value(1).SetAsString(name);
      values.Value(2).SetAsInteger(nights);
    });
  }
  std::unique_ptr<TCVNIndexedLocalCursor> Open() {
    auto cursor = std::make_unique<TCVNIndexedLocalCursor>(*FTable, u"Guests", false, false);
    cursor->MapDefaultTableColumns();
    // Index 0 is ByName, the only one MakeTable defines, so walks of this cursor go in name order.
    cursor->SetActiveIndex(0);
    return cursor;
  }
  static std::u16string Names(TCVNLocalCursor& cursor) {
    std::u16string text;
    auto row = cursor.CreateRow(false);
    cursor.First();
    // Row number 0 means that First found no row, and the result stays empty.
    while (cursor.RowNumber() != 0) {
      cursor.GetCurrentRow(*row, false);
      text += row->Values().Value(1).AsString() + u",";
      cursor.Next();
      // A Next from the last row sets EoF while the cursor can still have a row number. Without
      // this break the last name would be added again.
      if (cursor.EoF()) break;
    }
    return text;
  }
  // Gives 0 when the action throws nothing, so a missing error shows up as a mismatch with the
  // expected code. Exceptions of other types pass through and fail the test.
  static int32_t ErrorOf(const std::function<void()>& action) {
    try {
      action();
    } catch (const ECVNException& error) {
      return error.ErrorCode();
    }
    return 0;
  }

  TTempFolder FFolder;
  TSharedOSFileManager FFiles;
  std::unique_ptr<TCursorTable> FTable;
  TFunctionEvaluator FEvaluator;
};

// A filter changes what the cursor shows only between activation and drop. A handle that was not
// issued and one already dropped fail with the same code.
TEST_F(FilterLayerTest, AQueryFilterShowsTheRowsWhereItsConditionIsTrue) {
  auto cursor = Open();
  TCVNExprToken& longStays = FEvaluator.Add([](TCVNRowValues& v) { return Nights(v) > 3; });
  const int32_t handle = cursor->CreateQueryFilter(longStays, FEvaluator).Handle();
  // Created inactive.
  EXPECT_EQ(Names(*cursor), u"Ann,Bob,Cy,Dan,Eve,Fay,");
  EXPECT_TRUE(cursor->ActivateQueryFilter(handle, false));
  EXPECT_TRUE(cursor->FiltersInEffect());
  EXPECT_EQ(cursor->RowCount(), 3);
  EXPECT_EQ(Names(*cursor), u"Dan,Eve,Fay,");
  EXPECT_EQ(ErrorOf([&] { cursor->ActivateQueryFilter(handle + 7, false); }), 1001);
  cursor->DropQueryFilter(handle);
  EXPECT_FALSE(cursor->FiltersInEffect());
  EXPECT_EQ(Names(*cursor), u"Ann,Bob,Cy,Dan,Eve,Fay,");
  EXPECT_EQ(ErrorOf([&] { cursor->DropQueryFilter(handle); }), 1001);
}

// A static cursor without filters keeps the rows the table had when it
// became static: rows appended afterwards stay invisible.
TEST_F(FilterLayerTest, AStaticCursorShowsOnlyTheRowsOfItsMoment) {
  TCVNLocalCursor cursor(*FTable, u"Guests", false, false);
  cursor.MapDefaultTableColumns();
  cursor.SetStatic(true);
  EXPECT_TRUE(cursor.FiltersInEffect());
  // One row comes in through the table and one through the cursor's own Insert below. Both must
  // stay hidden, so the snapshot does not make an exception for the cursor's own rows.
  AddGuest(*FTable, u"Gil", 7);
  auto row = cursor.CreateRow(false);
  row->Values().Value(1).SetAsString(u"Hal");
  row->Values().Value(2).SetAsInteger(8);
  cursor.Insert(*row);
  EXPECT_EQ(Names(cursor), u"Ann,Bob,Cy,Dan,Eve,Fay,");
  EXPECT_EQ(cursor.RowCount(), 6);
  // Leaving static mode gives up the snapshot, and both later rows appear at the end, in row
  // order, as this cursor has no index.
  cursor.SetStatic(false);
  EXPECT_EQ(Names(cursor), u"Ann,Bob,Cy,Dan,Eve,Fay,Gil,Hal,");
}

// The filters work as a chain: the even test is asked about all 6 rows and keeps nights 2, 4 and
// 6, so the second is asked about 3 and keeps 4 and 6, which are Dan and Fay.
TEST_F(FilterLayerTest, AFilterAfterAnActiveOneReadsOnlyTheRowsItKept) {
  auto cursor = Open();
  TCVNExprToken& first = FEvaluator.Add([](TCVNRowValues& v) { return Nights(v) % 2 == 0; });
  TCVNExprToken& second = FEvaluator.Add([](TCVNRowValues& v) { return Nights(v) > 2; });
  const int32_t a = cursor->CreateQueryFilter(first, FEvaluator).Handle();
  const int32_t b = cursor->CreateQueryFilter(second, FEvaluator).Handle();
  cursor->ActivateQueryFilter(a, false);
  cursor->ActivateQueryFilter(b, false);
  EXPECT_EQ(FEvaluator.Asked[&first], 6);
  EXPECT_EQ(FEvaluator.Asked[&second], 3);
  EXPECT_EQ(Names(*cursor), u"Dan,Fay,");
  // Activated again, the first filter brings the one after it up to date.
  FEvaluator.Asked.clear();
  cursor->ActivateQueryFilter(a, false);
  // The second filter's input is the first one's result, so rebuilding the first makes it run
  // again, over the same 3 rows, without being activated itself.
  EXPECT_EQ(FEvaluator.Asked[&second], 3);
}

// A row must pass the filters of both layers. The view keeps nights 2 to 6, the user's filter cuts
// that to 2 to 4, and the key range then takes away Bob.
TEST_F(FilterLayerTest, AFilterLayerOverAViewLayer) {
  auto cursor = Open();
  // The view's own condition in the lower layer.
  TCVNExprToken& view = FEvaluator.Add([](TCVNRowValues& v) { return Nights(v) >= 2; });
  const int32_t viewHandle = cursor->CreateQueryFilter(view, FEvaluator).Handle();
  cursor->ActivateQueryFilter(viewHandle, false);
  cursor->PushFilterLayer();
  EXPECT_EQ(cursor->FilterLayerCount(), 2);
  // The user's filter in the top layer; handles are the top layer's.
  TCVNExprToken& user = FEvaluator.Add([](TCVNRowValues& v) { return Nights(v) <= 4; });
  const int32_t userHandle = cursor->CreateQueryFilter(user, FEvaluator).Handle();
  cursor->ActivateQueryFilter(userHandle, false);
  EXPECT_EQ(Names(*cursor), u"Bob,Cy,Dan,");
  const int32_t other = userHandle + 1;
  EXPECT_EQ(ErrorOf([&] { cursor->ActivateQueryFilter(other, false); }), 1001);
  // With a range on top of both.
  auto from = cursor->CreateRow(false);
  // The range ends need not be existing names: "C" sorts after Bob and before Cy, and "Z" after
  // every name in the table.
  from->Values().Value(1).SetAsString(u"C");
  auto to = cursor->CreateRow(false);
  to->Values().Value(1).SetAsString(u"Z");
  TCVNIndexKeyValues start(csUnicode, cursor->Indexes().GetIndex(0));
  TCVNIndexKeyValues end(csUnicode, cursor->Indexes().GetIndex(0));
  start.Add(from->Values().Value(1));
  end.Add(to->Values().Value(1));
  cursor->SetRange(start, end);
  EXPECT_EQ(Names(*cursor), u"Cy,Dan,");
  EXPECT_EQ(cursor->RowCount(), 2);
  cursor->CancelRange();
  // The user's filter dropped, the view's condition stays.
  cursor->DropQueryFilter(userHandle);
  EXPECT_EQ(Names(*cursor), u"Bob,Cy,Dan,Eve,Fay,");
}

// PushFilterLayer adds a layer even when the one below has no filters. The new filter must land in
// layer 1 and leave layer 0 empty, and the empty layer must not hide any rows.
TEST_F(FilterLayerTest, ALayerPushedOnACursorWithoutFiltersLiesOverAnEmptyBottomLayer) {
  auto cursor = Open();
  EXPECT_EQ(cursor->FilterLayerCount(), 1);
  EXPECT_EQ(cursor->FilterLayer(0).QueryFilters.Count(), 0);
  cursor->PushFilterLayer();
  ASSERT_EQ(cursor->FilterLayerCount(), 2);
  TCVNExprToken& condition = FEvaluator.Add([](TCVNRowValues& v) { return Nights(v) >= 5; });
  const int32_t handle = cursor->CreateQueryFilter(condition, FEvaluator).Handle();
  cursor->ActivateQueryFilter(handle, false);
  EXPECT_EQ(cursor->FilterLayer(0).QueryFilters.Count(), 0);
  EXPECT_EQ(cursor->FilterLayer(1).QueryFilters.Count(), 1);
  EXPECT_EQ(Names(*cursor), u"Eve,Fay,");
}

// The condition is "nights > 3" throughout, and rows reach it by three ways: an insert, an update
// and rows written through a second table object.
TEST_F(FilterLayerTest, EditsAndOtherSessionsRowsAreTestedByTheFilters) {
  auto cursor = Open();
  TCVNExprToken& longStays = FEvaluator.Add([](TCVNRowValues& v) { return Nights(v) > 3; });
  cursor->ActivateQueryFilter(cursor->CreateQueryFilter(longStays, FEvaluator).Handle(), false);
  // A constrained cursor refuses a row its filter would hide.
  cursor->SetConstrained(true);
  auto row = cursor->CreateRow(false);
  cursor->InitializeRow(*row);
  row->Values().Value(1).SetAsString(u"Gus");
  row->Values().Value(2).SetAsInteger(1);
  // One night fails the condition, so the insert is refused. The same row with 9 nights is
  // accepted below, which shows that only the filter stood in its way.
  EXPECT_EQ(ErrorOf([&] { cursor->Insert(*row); }), 1009);
  row->Values().Value(2).SetAsInteger(9);
  cursor->Insert(*row);
  EXPECT_EQ(Names(*cursor), u"Dan,Eve,Fay,Gus,");
  // Unconstrained, a row edited out of the filter leaves the cursor.
  cursor->SetConstrained(false);
  auto dan = cursor->CreateRow(false);
  // The first visible row is Dan, as Ann, Bob and Cy are filtered out. Setting his nights to 0
  // takes him out of the filter as well.
  cursor->First();
  cursor->GetCurrentRow(*dan, false);
  cursor->GetCurrentRow(*dan, true);
  dan->Values().Value(2).SetAsInteger(0);
  cursor->Update(*dan);
  EXPECT_EQ(Names(*cursor), u"Eve,Fay,Gus,");
  EXPECT_EQ(cursor->RowCount(), 3);
  // Another session's rows are filtered when the cursor next moves.
  auto other = MakeTable();
  AddGuest(*other, u"Hal", 8);
  AddGuest(*other, u"Ida", 1);
  // The second table is closed before the cursor moves, so Hal and Ida can reach the walk only
  // through the stored table. Hal's 8 nights pass and Ida's 1 does not.
  other->CloseTable();
  EXPECT_EQ(Names(*cursor), u"Eve,Fay,Gus,Hal,");
}

// When few enough rows pass, the cursor takes the lowest and highest key among them as a range on
// the active index. The same table is tried with a share on either side of two per cent.
TEST_F(FilterLayerTest, AFilterThatKeepsFewerThanTwoPerCentOfTheRowsBoundsTheIndexWalk) {
  // 200 rows more: names "N000".."N199" with nights 100..299.
  for (int32_t i = 0; i < 200; ++i) {
    std::u16string name = u"N000";
    // Writes i as three digits with leading zeros, so that the names sort like the numbers: i = 57
    // gives "N057" with 157 nights.
    name[1] = static_cast<char16_t>(u'0' + i / 100);
    name[2] = static_cast<char16_t>(u'0' + i / 10 % 10);
    name[3] = static_cast<char16_t>(u'0' + i % 10);
    AddGuest(*FTable, name, 100 + i);
  }
  auto cursor = Open();
  // 2 of 206 rows (0.97 %): the keys of those two rows bound the walk.
  TCVNExprToken& few = FEvaluator.Add([](TCVNRowValues& v) { return Nights(v) == 150 || Nights(v) == 170; });
  const int32_t fewHandle = cursor->CreateQueryFilter(few, FEvaluator).Handle();
  cursor->ActivateQueryFilter(fewHandle, false);
  EXPECT_TRUE(cursor->RangeInEffect());
  ASSERT_NE(cursor->RangeStartValues(), nullptr);
  // 150 and 170 nights belong to i = 50 and i = 70, hence the bounds N050 and N070. The 19 rows
  // between them lie inside the range but fail the condition, so the filter is still needed during
  // the walk.
  EXPECT_EQ(cursor->RangeStartValues()->Items(0)->AsString(), u"N050");
  EXPECT_EQ(cursor->RangeEndValues()->Items(0)->AsString(), u"N070");
  EXPECT_EQ(Names(*cursor), u"N050,N070,");
  cursor->Last();
  cursor->Prior();
  EXPECT_EQ(cursor->RowCount(), 2);
  // 5 of 206 rows (2.4 %): no range.
  cursor->DropQueryFilter(fewHandle);
  // The range came from the filter and not from SetRange, so dropping the filter must take it away
  // too.
  EXPECT_FALSE(cursor->RangeInEffect());
  TCVNExprToken& more = FEvaluator.Add([](TCVNRowValues& v) { return Nights(v) >= 295; });
  cursor->ActivateQueryFilter(cursor->CreateQueryFilter(more, FEvaluator).Handle(), false);
  EXPECT_FALSE(cursor->RangeInEffect());
  EXPECT_EQ(Names(*cursor), u"N195,N196,N197,N198,N199,");
}

// The bounds of the passing rows belong to the index they were taken on: on
// another index they are that index's keys.
TEST_F(FilterLayerTest, TheBoundsOfAFewRowsFilterFollowAChangeOfTheActiveIndex) {
  // A folder of its own keeps this two-index table apart from the files of the fixture's table.
  TTempFolder folder;
  auto table = std::make_unique<TCursorTable>(FFiles, folder.Path());
  table->Definition.AddColumn(u"Name", CVN_TYPE_CHAR, 8);
  table->Definition.AddColumn(u"Nights", CVN_TYPE_INTEGER);
  table->Definition.AddIndex(u"ByName", 0, {u"Name"});
  table->Definition.AddIndex(u"ByNights", 0, {u"Nights"});
  table->OpenTable();
  // Names "N000".."N199"; nights fall as the names rise.
  for (int32_t i = 0; i < 200; ++i) {
    std::u16string name = u"N000";
    name[1] = static_cast<char16_t>(u'0' + i / 100);
    name[2] = static_cast<char16_t>(u'0' + i / 10 % 10);
    name[3] = static_cast<char16_t>(u'0' + i % 10);
    // The opposite directions make the two indexes disagree: 150 nights is N150 and 170 nights is
    // N130. Bounds left over from the other index would then be noticed.
    AddGuest(*table, name, 300 - i);
  }
  TCVNIndexedLocalCursor cursor(*table, u"Guests", false, false);
  cursor.MapDefaultTableColumns();
  cursor.SetActiveIndex(0);
  TCVNExprToken& two = FEvaluator.Add([](TCVNRowValues& v) { return Nights(v) == 150 || Nights(v) == 170; });
  cursor.ActivateQueryFilter(cursor.CreateQueryFilter(two, FEvaluator).Handle(), false);
  EXPECT_EQ(Names(cursor), u"N130,N150,");
  // The filter is not activated again here. The change of index alone must turn the bounds from
  // names into nights, 150 to 170, and reverse the order of the two rows.
  cursor.SetActiveIndex(1);
  EXPECT_TRUE(cursor.RangeInEffect());
  ASSERT_NE(cursor.RangeStartValues(), nullptr);
  EXPECT_EQ(cursor.RangeStartValues()->Count(), 1);
  EXPECT_EQ(cursor.RangeStartValues()->Items(0)->AsInteger(), 150);
  EXPECT_EQ(cursor.RangeEndValues()->Items(0)->AsInteger(), 170);
  EXPECT_EQ(Names(cursor), u"N150,N130,");
}

// Names First to EoF and Last to BoF under a key range and a filter whose
// rows lie inside, at and outside the range's ends: both walks give the
// same rows, and a walk that finds none ends at once.
TEST_F(FilterLayerTest, AFilteredWalkStopsAtTheEndsOfAKeyRange) {
  auto cursor = Open();
  auto key = [&](std::u16string name) {
    auto row = cursor->CreateRow(false);
    row->Values().Value(1).SetAsString(name);
    auto values = std::make_unique<TCVNIndexKeyValues>(csUnicode, cursor->Indexes().GetIndex(0));
    values->Add(row->Values().Value(1));
    // The row is handed back along with the key, so the value the key was built from lives as long
    // as the key does.
    return std::make_pair(std::move(row), std::move(values));
  };
  auto backward = [&] {
    std::u16string text;
    auto row = cursor->CreateRow(false);
    cursor->Last();
    while (cursor->RowNumber() != 0) {
      cursor->GetCurrentRow(*row, false);
      // Puts each name in front, so a walk from the end gives the same text as Names and both can
      // be compared with one expected value.
      text = row->Values().Value(1).AsString() + u"," + text;
      cursor->Prior();
      if (cursor->BoF()) break;
    }
    return text;
  };
  struct TCase {
    const char16_t* Start;
    const char16_t* End;
    std::function<bool(TCVNRowValues&)> Test;
    const char16_t* Rows;
  };
  const TCase cases[] = {
      // Odd nights: Ann, Cy, Eve; the range's ends (Bob, Dan) filtered out.
      {u"Bob", u"Dan", [](TCVNRowValues& v) { return Nights(v) % 2 == 1; }, u"Cy,"},
      {u"Ann", u"Eve", [](TCVNRowValues& v) { return Nights(v) % 2 == 1; }, u"Ann,Cy,Eve,"},
      // Rows only outside the range.
      {u"Bob", u"Eve", [](TCVNRowValues& v) { return Nights(v) == 1 || Nights(v) == 6; }, u""},
      // A range whose start lies after its end shows nothing.
      {u"Eve", u"Bob", [](TCVNRowValues&) { return true; }, u""},
  };
  for (const TCase& c : cases) {
    // Every Start is three letters long, so Start + 3 is the end of the name. The letters are
    // plain ASCII and survive the conversion to char.
    SCOPED_TRACE(std::string(c.Start, c.Start + 3));
    auto start = key(c.Start);
    auto end = key(c.End);
    // The range is in place before the filter is created, so the filter is built and walked with
    // the range already in effect.
    cursor->SetRange(*start.second, *end.second);
    const int32_t handle = cursor->CreateQueryFilter(FEvaluator.Add(c.Test), FEvaluator).Handle();
    cursor->ActivateQueryFilter(handle, false);
    EXPECT_EQ(Names(*cursor), c.Rows);
    EXPECT_EQ(backward(), c.Rows);
    // One cursor serves all the cases, so the filter and the range must both go before the next
    // case sets its own.
    cursor->DropQueryFilter(handle);
    cursor->CancelRange();
  }
}

// Compares filters kept in the order of their creation with filters ordered for optimization. The
// rows shown are the same, Dan and Fay, but the number of rows the even test has to read differs.
TEST_F(FilterLayerTest, IndexAnsweredFiltersBuildFirstAndTheOthersReadOnlyTheRowsTheyKept) {
  for (bool optimizationOrder : {true, false}) {
    SCOPED_TRACE(optimizationOrder);
    auto cursor = Open();
    // A new evaluator in each pass starts the counts at zero.
    TFunctionEvaluator evaluator;
    TCVNExprToken& even = evaluator.Add([](TCVNRowValues& v) { return Nights(v) % 2 == 0; });
    // Name >= 'D', answered by the index ByName.
    TCVNExprToken& fromD = evaluator.Add([](TCVNRowValues& v) { return v.Value(1).AsString() >= u"D"; });
    // The tree built here, column Name, operator >= and constant "D", says the same as the lambda
    // above. The cursor can match the tree to an index, whereas the lambda can only be called row
    // by row.
    fromD.SetTokenType(ttBINARY);
    fromD.SetTokenOperator(toGE);
    auto column = std::make_unique<TCVNExprToken>(ttCOLUMNREF, toNONE);
    column->SetName(u"Name");
    fromD.SetLeftToken(std::move(column));
    auto constant = std::make_unique<TCVNExprToken>(ttCONST, toNONE);
    auto value = std::make_unique<TCVNContainedValue>(csUnicode);
    value->SetDataType(CVN_TYPE_CHAR);
    value->SetAsString(u"D");
    constant->SetValue(std::move(value));
    fromD.SetRightToken(std::move(constant));
    const int32_t a = cursor->CreateQueryFilter(even, evaluator, optimizationOrder).Handle();
    TCVNQueryFilter& indexed = cursor->CreateQueryFilter(fromD, evaluator, optimizationOrder);
    EXPECT_EQ(indexed.OptimizeType(), 2);
    const int32_t b = indexed.Handle();
    TCVNLocalFilters& filters = cursor->FilterLayer(0).QueryFilters;
    // The indexed filter was created second, yet it stands first when optimization order is asked
    // for.
    EXPECT_EQ(filters.Filters(0).Handle(), optimizationOrder ? b : a);
    cursor->ActivateQueryFilter(a, false);
    cursor->ActivateQueryFilter(b, false);
    EXPECT_EQ(Names(*cursor), u"Dan,Fay,");
    // The index answered its filter without asking the evaluator.
    EXPECT_EQ(evaluator.Asked[&fromD], 0);
    // The activations above also asked the even test, so the counts are cleared to measure the
    // refresh alone.
    evaluator.Asked.clear();
    cursor->RefreshFilters();
    // With the indexed filter in front, only Dan, Eve and Fay reach the even test, which makes 3.
    // In creation order the even test comes first and reads all 6 rows.
    EXPECT_EQ(evaluator.Asked[&even], optimizationOrder ? 3 : 6);
  }
}

// "<name> <flags>" of the cursor's row ("-" for none; B for BoF, E for EoF).
std::string Position(TCVNLocalCursor& cursor) {
  std::string name = "-";
  // A row is read only when the cursor has one. For the first of several rows the result is "Ann
  // B-", and for no row at all "- BE".
  if (cursor.RowNumber() != 0) {
    auto row = cursor.CreateRow(false);
    cursor.GetCurrentRow(*row, false);
    name = Utf16ToUtf8(row->Values().Value(1).AsString());
  }
  return name + (cursor.BoF() ? " B" : " -") + (cursor.EoF() ? "E" : "-");
}

// Where the positioning operations leave a cursor and which end flags they
// set: no row to be found sets both flags, whatever the move; the first and
// the last sequence numbers set their end's flag; a bookmark is found only
// with its own row ID; cancelling a sequence range that is not there moves
// nothing.
TEST_F(FilterLayerTest, PositionsAndEndFlagsOfEveryMove) {
  using TSteps = std::function<std::vector<std::string>(TCVNIndexedLocalCursor&)>;
  // Records the state after each of five moves, so a case that finds no row has to give "- BE"
  // five times.
  const auto moves = [](TCVNLocalCursor& cursor) {
    std::vector<std::string> states;
    cursor.First();
    states.push_back(Position(cursor));
    cursor.Next();
    states.push_back(Position(cursor));
    cursor.Prior();
    states.push_back(Position(cursor));
    cursor.Last();
    states.push_back(Position(cursor));
    cursor.Next();
    states.push_back(Position(cursor));
    return states;
  };
  struct TCase {
    const char* Name;
    TSteps Steps;
    std::vector<std::string> Expected;
  };
  const TCase cases[] = {
      {"an index without keys",
       [&](TCVNIndexedLocalCursor&) {
         TTempFolder folder;
         TCursorTable empty(FFiles, folder.Path());
         empty.Definition.AddColumn(u"Name", CVN_TYPE_CHAR, 8);
         empty.Definition.AddColumn(u"Nights", CVN_TYPE_INTEGER);
         empty.Definition.AddIndex(u"ByName", 0, {u"Name"});
         empty.OpenTable();
         TCVNIndexedLocalCursor cursor(empty, u"Guests", false, false);
         cursor.MapDefaultTableColumns();
         cursor.SetActiveIndex(0);
         return moves(cursor);
       },
       {"- BE", "- BE", "- BE", "- BE", "- BE"}},
      {"a filter that keeps no row, in row order",
       [&](TCVNIndexedLocalCursor&) {
         // A cursor of the base type without an active index goes through the rows in row order.
         // The next case repeats the same condition in key order.
         TCVNLocalCursor cursor(*FTable, u"Guests", false, false);
         cursor.MapDefaultTableColumns();
         TCVNExprToken& none = FEvaluator.Add([](TCVNRowValues&) { return false; });
         cursor.ActivateQueryFilter(cursor.CreateQueryFilter(none, FEvaluator).Handle(), false);
         return moves(cursor);
       },
       {"- BE", "- BE", "- BE", "- BE", "- BE"}},
      {"a filter that keeps no row, in key order",
       [&](TCVNIndexedLocalCursor& cursor) {
         TCVNExprToken& none = FEvaluator.Add([](TCVNRowValues&) { return false; });
         cursor.ActivateQueryFilter(cursor.CreateQueryFilter(none, FEvaluator).Handle(), false);
         return moves(cursor);
       },
       {"- BE", "- BE", "- BE", "- BE", "- BE"}},
      {"sequence numbers",
       [](TCVNIndexedLocalCursor& cursor) {
         std::vector<std::string> states;
         // Going from 6 back to 4 shows that the end flag set at the last row is cleared again by
         // a move into the middle.
         for (const int32_t number : {1, 3, 6, 4}) {
           cursor.SetToSequenceNumber(number);
           states.push_back(Position(cursor));
         }
         return states;
       },
       {"Ann B-", "Cy --", "Fay -E", "Dan --"}},
      {"sequence numbers, in row order",
       [&](TCVNIndexedLocalCursor&) {
         TCVNLocalCursor cursor(*FTable, u"Guests", false, false);
         cursor.MapDefaultTableColumns();
         std::vector<std::string> states;
         // 0 and 9 lie outside the numbers 1 to 6 and are taken to the nearest end: 0 leads to Ann
         // with BoF set and 9 to Fay with EoF set.
         for (const int32_t number : {1, 3, 6, 0, 9}) {
           cursor.SetToSequenceNumber(number);
           states.push_back(Position(cursor));
         }
         return states;
       },
       {"Ann B-", "Cy --", "Fay -E", "Ann B-", "Fay -E"}},
      {"bookmarks",
       [](TCVNIndexedLocalCursor& cursor) {
         cursor.SetToSequenceNumber(2);
         auto row = cursor.CreateRow(false);
         cursor.GetCurrentRow(*row, false);
         // Moves away from Bob first, so that the bookmark has to bring the cursor back and cannot
         // succeed just by staying there.
         cursor.First();
         std::vector<std::string> states;
         states.push_back(cursor.SetToBookmark(row->BookmarkValues()) ? "found" : "not found");
         states.push_back(Position(cursor));
         // The bookmark's row ID is the row's: one below it, which no row of
         // this key has (the search would land on Bob's own entry after it).
         row->Values().Value(0).SetAsInteger(row->Values().Value(0).AsInteger() - 1);
         cursor.First();
         states.push_back(cursor.SetToBookmark(row->BookmarkValues()) ? "found" : "not found");
         return states;
       },
       {"found", "Bob --", "not found"}},
      {"no sequence range to cancel",
       [](TCVNIndexedLocalCursor& cursor) {
         std::vector<std::string> states;
         // Covers a middle row and both ends, so a cancel that moved the cursor or touched either
         // flag would be seen.
         for (const int32_t number : {3, 1, 6}) {
           cursor.SetToSequenceNumber(number);
           cursor.CancelSequenceRange();
           states.push_back(Position(cursor));
         }
         return states;
       },
       {"Cy --", "Ann B-", "Fay -E"}},
  };
  for (const TCase& c : cases) {
    // Each case gets a new cursor, so filters and positions do not carry over to the next one.
    auto cursor = Open();
    EXPECT_EQ(c.Steps(*cursor), c.Expected) << c.Name;
  }
}

// A key range compares values: a NULL key is in no range, one starting at
// NULL included.
TEST_F(FilterLayerTest, AKeyRangeHoldsNoNullKey) {
  // This guest has a NULL name and 7 nights. If NULL were treated as a value equal to the range's
  // start, the row would be counted and RowCount would be 3.
  FTable->AddRow([](TCVNRowValues& values) {
    values.Value(1).SetNull(true);
    values.Value(2).SetAsInteger(7);
  });
  auto cursor = Open();
  auto from = cursor->CreateRow(false);
  from->Values().Value(1).SetNull(true);
  auto to = cursor->CreateRow(false);
  to->Values().Value(1).SetAsString(u"Bob");
  TCVNIndexKeyValues start(csUnicode, cursor->Indexes().GetIndex(0));
  TCVNIndexKeyValues end(csUnicode, cursor->Indexes().GetIndex(0));
  start.Add(from->Values().Value(1));
  end.Add(to->Values().Value(1));
  cursor->SetRange(start, end);
  EXPECT_EQ(Names(*cursor), u"Ann,Bob,");
  EXPECT_EQ(cursor->RowCount(), 2);
}

// The rows of an index-answered filter read from a cold cache: each read
// ahead stops at the farthest visible row within reach, so a sparse filter
// reads the blocks of its own rows and no others, walked either way.
TEST(FilterReadAhead, AFilteredWalkFromAColdCacheReadsOnlyTheBlocksItShows) {
  TTempFolder folder;
  TSharedOSFileManager files;
  files.Initialize();
  auto define = [&](TCursorTable& table) {
    table.Definition.AddColumn(u"Nights", CVN_TYPE_INTEGER);
    table.Definition.AddIndex(u"ByNights", 0, {u"Nights"});
    table.OpenTable();
  };
  // Row i + 1 has nights i * 901 % 1000: those under 10 lie 101 rows apart.
  std::vector<int32_t> expected;
  {
    TCursorTable writer(files, folder.Path());
    define(writer);
    writer.BeginBatchUpdate();
    for (int32_t i = 0; i < 1000; ++i) {
      // 901 and 1000 share no factor, so each value from 0 to 999 occurs once. i = 101 gives 91001
      // % 1000 = 1, and in general i = 101 * k gives k, so the ten rows under 10 are 1, 102, 203
      // and so on up to 910.
      writer.AddRow([&](TCVNRowValues& values) { values.Value(1).SetAsInteger(i * 901 % 1000); });
      if (i * 901 % 1000 < 10) expected.push_back(i + 1);
    }
    writer.EndBatchUpdate();
  }
  TFunctionEvaluator noRows;
  // Throws when asked about a row, so the test fails if the filter is not answered by the index.
  // Reading rows to evaluate it would also warm the cache.
  TCVNExprToken& fewNights = noRows.Add([](TCVNRowValues&) -> bool { throw std::logic_error("row scan"); });
  fewNights.SetTokenType(ttBINARY);
  fewNights.SetTokenOperator(toLT);
  auto column = std::make_unique<TCVNExprToken>(ttCOLUMNREF, toNONE);
  column->SetName(u"Nights");
  fewNights.SetLeftToken(std::move(column));
  auto constant = std::make_unique<TCVNExprToken>(ttCONST, toNONE);
  auto value = std::make_unique<TCVNContainedValue>(csUnicode);
  value->SetDataType(CVN_TYPE_INTEGER);
  value->SetAsInteger(10);
  constant->SetValue(std::move(value));
  fewNights.SetRightToken(std::move(constant));
  for (bool forward : {true, false}) {
    SCOPED_TRACE(forward);
    // A new table object for each direction, so the backward walk does not find blocks that the
    // forward walk has already read.
    TCursorTable reader(files, folder.Path());
    define(reader);
    // Only block reads are counted, not the headers' reads.
    reader.CounterReadsHeaders = false;
    TCVNLocalCursor cursor(reader, u"Guests", false, false);
    cursor.MapDefaultTableColumns();
    cursor.ActivateQueryFilter(cursor.CreateQueryFilter(fewNights, noRows).Handle(), false);
    // Taken after the filter has been activated, so that only the walk's own reads are counted.
    const int64_t before = reader.Rows().BytesRead();
    std::vector<int32_t> shown;
    if (forward) {
      cursor.First();
      while (cursor.RowNumber() != 0 && !cursor.EoF()) {
        shown.push_back(cursor.RowNumber());
        cursor.Next();
      }
    } else {
      cursor.Last();
      while (cursor.RowNumber() != 0 && !cursor.BoF()) {
        // The backward walk meets the rows from 910 down to 1. Inserting at the front brings them
        // into the ascending order of the expected list.
        shown.insert(shown.begin(), cursor.RowNumber());
        cursor.Prior();
      }
    }
    EXPECT_EQ(shown, expected);
    // Allows one buffer for each of the ten shown rows. Reading ahead through the gaps of 100
    // hidden rows would use up this allowance on blocks without a visible row.
    EXPECT_LE(reader.Rows().BytesRead() - before,
              static_cast<int64_t>(expected.size()) * reader.Rows().BufferSize());
  }
}

}  // namespace
}  // namespace cvn::test
