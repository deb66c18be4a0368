// The result table's manager and the rows a query fills it with, over real
// table files: the update counter and change check that follow the query,
// the active result index, values cut to their columns, the distinct test
// (also past the 128 items the key covers) and the default order.

#include <gtest/gtest.h>

#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include "engine/exec/eval/cvnevaluator.h"
#include "engine/exec/execution/cvnresultrows.h"
#include "engine/exec/managers/cvnexecdatabase.h"
#include "engine/foundation/base/cvnformat.h"
#include "engine/sql/core/cvntokens.h"
#include "tests/engine/exec/support/support_hotelresult.h"
#include "tests/engine/exec/support/support_resulttable.h"
#include "tests/engine/storage/support_storage.h"

namespace cvn {
namespace {

using test::TTestResultQuery;
using test::TTestResultTable;

struct TResultFixture {
  TResultFixture() { Files.Initialize(); }
  test::TTempFolder Folder;
  test::TSharedOSFileManager Files;
};

TEST(QueryResultTable, CounterAndChangeCheckFollowTheQuery) {
  TResultFixture f;
  TTestResultQuery query;
  query.ReferencedCounter = 4711;
  TTestResultTable table(f.Files, f.Folder.Path(), &query);
  table.Definition.AddColumn(u"Name", CVN_TYPE_CHAR, 10);
  table.OpenTable();
  table.AddRow([](TCVNRowValues& row) { row.Value(1).SetAsString(u"Ann"); });
  const int32_t own = table.TableUpdateCounter();

  struct TCase {
    bool HasQuery, Creating, View, Manual;
    int32_t Counter;
    bool Changed;
    int32_t Refreshes;
  };
  const TCase cases[] = {
      // A named result table has no query: its own counter, never a refresh.
      {false, false, false, true, own, false, 0},
      // While the query fills the table, the table's own counter and no refresh.
      {true, true, true, true, own, false, 0},
      // A query's result follows its sources and refreshes only on request.
      {true, false, false, false, 4711, false, 0},
      {true, false, false, true, 4711, true, 1},
      // A view's result refreshes on every check.
      {true, false, true, false, 4711, true, 1},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(std::to_string(&c - cases));
    table.SetQueryManager(c.HasQuery ? &query : nullptr);
    query.Creating = c.Creating;
    query.View = c.View;
    query.Refreshes = 0;
    EXPECT_EQ(table.UpdateCounter(), c.Counter);
    EXPECT_EQ(table.CheckForChanges(c.Manual), c.Changed);
    EXPECT_EQ(query.Refreshes, c.Refreshes);
  }
  // The refresh's own answer is the check's.
  table.SetQueryManager(&query);
  query.Creating = false;
  query.RefreshFindsChanges = false;
  query.Refreshes = 0;
  EXPECT_FALSE(table.CheckForChanges(true));
  EXPECT_EQ(query.Refreshes, 1);
}

// A result table of the query "SELECT DISTINCT Name, Nights ..." without a
// key column: __Distinct (Name, Nights), __OrderBy (__RowID).
struct TDistinctFixture : TResultFixture {
  TDistinctFixture() {
    table.Definition.AddColumn(u"Name", CVN_TYPE_CHAR, 6);
    table.Definition.AddColumn(u"Nights", CVN_TYPE_INTEGER);
    table.Definition.AddIndex(u"__Distinct", 0, {u"Name", u"Nights"});
    table.Definition.AddIndex(u"__OrderBy", 0, {u"__RowID"});
    table.OpenTable();
    source.Definition.AddColumn(u"Name", CVN_TYPE_CHAR, 40);
    source.Definition.AddColumn(u"Nights", CVN_TYPE_INTEGER);
  }
  // The result row from a source row; stored when it is new. Whether it was.
  bool Add(const std::u16string& name, int32_t nights) {
    TCVNRowsetRowValues values(source.Rows(), csUnicode, false);
    values.Clear();
    values.Value(1).SetAsString(name);
    values.Value(2).SetAsInteger(nights);
    rows.CopyToResultRow(values, false);
    if (!rows.IsNewResultRow(false)) return false;
    int32_t number = 0, version = 0, counter = 0;
    table.InsertRow(rows.ResultRowValues(), number, version, counter, false);
    return true;
  }

  TTestResultTable table{Files, Folder.Path()};
  // Stands for the table the query reads (its rows are never stored).
  test::TCursorTable source{Files, Folder.Path(), csUnicode, u"Stays"};
  TCVNQueryResultRows rows{table, csUnicode};
};

TEST(QueryResultRows, DistinctRowsAreStoredOnceAndCutToTheirColumns) {
  TDistinctFixture f;
  f.source.OpenTable();
  f.rows.CreateResultRows();
  f.rows.UseDistinctIndex();
  EXPECT_EQ(f.rows.ResultIndex(), 0);

  EXPECT_TRUE(f.Add(u"Castellanos", 3));
  // Cut to six characters, the longer name is the same result row.
  EXPECT_FALSE(f.Add(u"Castellanos-Oyelaran", 3));
  EXPECT_TRUE(f.Add(u"Castellanos", 4));
  EXPECT_TRUE(f.Add(u"Amara", 3));
  EXPECT_FALSE(f.Add(u"Amara", 3));
  EXPECT_EQ(f.table.RowCount(), 3);

  // Without ORDER BY the rows come back in the order they were stored.
  f.rows.UseOrderByIndex();
  EXPECT_EQ(f.rows.ResultIndex(), 1);
  std::vector<std::u16string> names;
  TCVNRowsetRow& row = f.rows.ResultCompareRow();
  for (bool more = f.table.ReadFirstRow(row, f.rows.ResultIndex()); more;
       more = f.table.ReadNextRow(row, f.rows.ResultIndex())) {
    f.rows.ResultCompareRowValues().SetRow(&row);
    names.push_back(f.rows.ResultCompareRowValues().Value(1).AsString() + u"/" +
                    IntToStr16(f.rows.ResultCompareRowValues().Value(2).AsInteger()));
  }
  EXPECT_EQ(names, (std::vector<std::u16string>{u"Castel/3", u"Castel/4", u"Amara/3"}));

  // The key values of the active index refer to the compare row's values.
  f.rows.CreateResultKeyValues();
  f.rows.LoadResultKeyValues();
  ASSERT_EQ(f.rows.ResultKeyValues().Count(), 1);
  EXPECT_EQ(f.rows.ResultKeyValues().Items(0), &f.rows.ResultCompareRowValues().Value(0));
  EXPECT_EQ(f.rows.ResultCompareRowValues().Value(0).AsInteger(), 3);  // not cleared by the reload
  f.rows.LoadResultKeyValues();
  EXPECT_EQ(f.rows.ResultKeyValues().Count(), 1);
}

TEST(QueryResultRows, FoundRowsAreCopiedForGroupsAndMissingIndexesAreRefused) {
  TDistinctFixture f;
  f.source.OpenTable();
  f.rows.CreateResultRows();
  // The query has no GROUP BY: asking for its index is a caller's error.
  EXPECT_THROW(f.rows.UseGroupByIndex(), std::logic_error);
  EXPECT_THROW(f.rows.ResultKeyValues(), std::logic_error);
  EXPECT_THROW(f.rows.IsNewResultRow(false), std::logic_error);
  f.rows.UseDistinctIndex();
  ASSERT_TRUE(f.Add(u"Amara", 3));
  ASSERT_TRUE(f.Add(u"Bruno", 5));

  // The found row replaces the result row, so that it can be changed in place.
  TCVNRowsetRowValues values(f.source.Rows(), csUnicode, false);
  values.Clear();
  values.Value(1).SetAsString(u"Bruno");
  values.Value(2).SetAsInteger(5);
  f.rows.CopyToResultRow(values, false);
  EXPECT_EQ(f.rows.ResultRow().Number(), 0);
  ASSERT_FALSE(f.rows.IsNewResultRow(true));
  const int32_t number = f.rows.ResultRow().Number();
  EXPECT_GT(number, 0);
  EXPECT_EQ(f.rows.ResultRowValues().Value(0).AsInteger(), 2);  // the stored row's ID
  f.rows.ResultRowValues().Value(2).SetAsInteger(6);
  int32_t counter = f.rows.ResultRow().UpdateCounter();
  f.table.GotoRowNumber(number);
  f.table.UpdateRow(f.rows.ResultRowValues(), number, f.rows.ResultRow().Version(), counter);
  EXPECT_TRUE(f.Add(u"Bruno", 5));
  EXPECT_FALSE(f.Add(u"Bruno", 6));
  // A new candidate starts as a row of its own again.
  f.rows.CopyToResultRow(values, false);
  EXPECT_EQ(f.rows.ResultRow().Number(), 0);
  EXPECT_EQ(f.table.PhysicalRowCount(), 3);

  // The order index stays where it was when the table has none.
  TResultFixture g;
  TTestResultTable plain(g.Files, g.Folder.Path());
  plain.Definition.AddColumn(u"Name", CVN_TYPE_CHAR, 6);
  plain.Definition.AddIndex(u"__Distinct", 0, {u"Name"});
  plain.OpenTable();
  TCVNQueryResultRows rows(plain, csUnicode);
  rows.UseDistinctIndex();
  rows.UseOrderByIndex();
  EXPECT_EQ(rows.ResultIndex(), 0);
}

// 200 select items: the key of __Distinct covers the first 128; rows that
// share them are told apart by the rest.
TEST(QueryResultRows, WideSelectListsCompareWholeRowsBehindTheKey) {
  TResultFixture f;
  TTestResultTable table(f.Files, f.Folder.Path());
  std::vector<std::u16string> keyColumns;
  for (int32_t i = 1; i <= 200; ++i) {
    const std::u16string name = u"c" + IntToStr16(i);
    table.Definition.AddColumn(name, CVN_TYPE_INTEGER);
    if (i <= CVN_RESULT_DISTINCT_COLUMN_LIMIT) keyColumns.push_back(name);
  }
  TCVNIndex& distinct = table.Definition.AddIndex(u"__Distinct", 0, {u"c1"});
  for (size_t i = 1; i < keyColumns.size(); ++i) {
    auto column = distinct.IndexColumns().GetNewObject();
    static_cast<TCVNIndexColumn&>(*column).SetSourceColumn(&table.Definition.Column(keyColumns[i]));
    distinct.IndexColumns().Add(std::move(column));
  }
  distinct.IndexColumns().UpdateKeySize();
  table.OpenTable();
  ASSERT_EQ(distinct.IndexColumns().Count(), 128);

  TCVNQueryResultRows rows(table, csUnicode);
  rows.CreateResultRows();
  rows.UseDistinctIndex();
  // Every row has the same first 128 items; item 150 tells them apart.
  const auto fill = [&](int32_t item150) {
    TCVNRowsetRowValues& values = rows.ResultRowValues();
    rows.ResultRow().Initialize();
    values.SetRow(&rows.ResultRow());
    values.Clear();
    for (int32_t i = 1; i <= 200; ++i) values.Value(i).SetAsInteger(i == 150 ? item150 : i);
  };
  const auto add = [&](int32_t item150) {
    fill(item150);
    if (!rows.IsNewResultRow(false)) return false;
    // The candidate is never overwritten by the rows it was compared with.
    EXPECT_EQ(rows.ResultRowValues().Value(150).AsInteger(), item150);
    int32_t number = 0, version = 0, counter = 0;
    table.InsertRow(rows.ResultRowValues(), number, version, counter, false);
    return true;
  };
  EXPECT_TRUE(add(1));
  EXPECT_TRUE(add(2));
  EXPECT_TRUE(add(3));
  EXPECT_FALSE(add(3));  // equals the third stored row with that key
  EXPECT_FALSE(add(2));
  EXPECT_FALSE(add(1));
  EXPECT_TRUE(add(4));
  EXPECT_EQ(table.RowCount(), 4);

  // A match found behind the key is copied into the result row when asked.
  fill(3);
  ASSERT_FALSE(rows.IsNewResultRow(true));
  EXPECT_EQ(rows.ResultRowValues().Value(0).AsInteger(), 3);
  EXPECT_EQ(rows.ResultRowValues().Value(150).AsInteger(), 3);
}

TEST(QueryResultRows, EvaluatedSelectItemsAreStoredCutToTheirColumns) {
  TResultFixture f;
  TTestResultTable table(f.Files, f.Folder.Path());
  table.Definition.AddColumn(u"Quoted", CVN_TYPE_CHAR, 5);
  table.Definition.AddColumn(u"Total", CVN_TYPE_INTEGER);
  table.OpenTable();

  // A select list of two items, evaluated into columns 1 and 2.
  TCVNExprToken query(ttQUERY, toNONE);
  query.SetNumArguments(CVN_QUERY_SLOT_COUNT);
  auto select = std::make_unique<TCVNExprToken>(ttCLAUSE, toALL);
  const std::pair<int32_t, const char16_t*> items[] = {{CVN_TYPE_CHAR, u"Lisbon harbour"},
                                                       {CVN_TYPE_INTEGER, u"7"}};
  TCVNExprEvaluator evaluator(csUnicode);
  for (const auto& [type, text] : items) {
    auto value = std::make_unique<TCVNExprToken>(ttCONST, toNONE);
    value->SetDataType(type);
    if (type == CVN_TYPE_CHAR) value->SetLength(14);
    value->SetTokenConstant(TCVNString(text));
    evaluator.Initialize(value.get());
    auto column = std::make_unique<TCVNExprToken>(ttSELECTCOLUMN, toNONE);
    column->AddArgument(std::move(value));
    select->AddArgument(std::move(column));
  }
  query.SetArgument(CVN_QUERY_SELECT, std::move(select));

  TCVNQueryResultRows rows(table, csUnicode);
  rows.CreateResultRows();
  rows.EvaluateResultRow(evaluator, query);
  EXPECT_EQ(rows.ResultRowValues().Value(1).AsString(), u"Lisbo");
  EXPECT_EQ(rows.ResultRowValues().Value(2).AsInteger(), 7);
  EXPECT_TRUE(rows.ResultRowValues().Value(0).Null());
  int32_t number = 0, version = 0, counter = 0;
  table.InsertRow(rows.ResultRowValues(), number, version, counter, false);
  TCVNRowsetRow& stored = rows.ResultCompareRow();
  ASSERT_TRUE(table.ReadRowByNumber(number, stored));
  rows.ResultCompareRowValues().SetRow(&stored);
  EXPECT_EQ(rows.ResultCompareRowValues().Value(1).AsString(), u"Lisbo");
  evaluator.Reset(&query);
}

// The stand-in takes the columns and hidden indexes the catalog gives the
// result of a query over the hotel schema.
void DefineFromShape(TTestResultTable& table, const test::TResultShape& shape) {
  for (const test::TResultShapeColumn& c : shape.Columns) {
    TCVNColumn& column = table.Definition.AddColumn(c.Name, c.DataType, c.Length, c.SubType);
    if (c.Scale != 0) column.SetScale(c.Scale);
    if (c.Collation != 0) column.SetCollation(c.Collation);
    column.SetHidden(c.Hidden);
  }
  table.Definition.Columns.UpdateColumnInfo();
  for (const test::TResultShapeIndex& shown : shape.Indexes) {
    std::unique_ptr<TCVNConfigObject> made = table.Definition.Indexes.GetNewObject();
    auto& index = static_cast<TCVNIndex&>(*made);
    index.SetName(shown.Name);
    index.SetIndexType(CVN_INDEX_PLAIN);
    index.SetHidden(true);
    for (const test::TResultShapeIndexColumn& c : shown.Columns) {
      std::unique_ptr<TCVNConfigObject> part = index.IndexColumns().GetNewObject();
      auto& indexColumn = static_cast<TCVNIndexColumn&>(*part);
      indexColumn.SetSourceColumn(&table.Definition.Column(c.Column));
      indexColumn.SetDescending(c.Descending);
      index.IndexColumns().Add(std::move(part));
      if (table.Definition.Column(c.Column).IsCharacterColumn()) indexColumn.SetCollation(c.Collation);
    }
    static_cast<TCVNIndex&>(table.Definition.Indexes.Add(std::move(made))).IndexColumns().UpdateKeySize();
  }
}

// The rows of the active result index, each as "value/value/...".
std::vector<std::u16string> ResultRowsInOrder(TTestResultTable& table, TCVNQueryResultRows& rows) {
  std::vector<std::u16string> shown;
  TCVNRowsetRow& row = rows.ResultCompareRow();
  TCVNRowsetRowValues& values = rows.ResultCompareRowValues();
  for (bool more = table.ReadFirstRow(row, rows.ResultIndex()); more;
       more = table.ReadNextRow(row, rows.ResultIndex())) {
    values.SetRow(&row);
    std::u16string line;
    for (int32_t i = 1; i < values.Count(); ++i) line += (i > 1 ? u"/" : u"") + values.Value(i).AsString();
    shown.push_back(line);
  }
  return shown;
}

TEST(QueryResultRows, TheCatalogsResultShapesFilledAndReadInTheirOrder) {
  // DISTINCT with ORDER BY DESC: duplicates removed, rows read back descending.
  {
    TResultFixture f;
    TTestResultTable table(f.Files, f.Folder.Path());
    DefineFromShape(table, test::HotelResultShape(
                               u"SELECT DISTINCT City, UPPER(City) AS Shown FROM guests ORDER BY City DESC"));
    table.OpenTable();
    test::TCursorTable source(f.Files, f.Folder.Path(), csUnicode, u"Guests");
    source.Definition.AddColumn(u"City", CVN_TYPE_CHAR, 60);
    source.Definition.AddColumn(u"Shown", CVN_TYPE_CHAR, 60);
    source.OpenTable();
    TCVNQueryResultRows rows(table, csUnicode);
    rows.CreateResultRows();
    rows.UseDistinctIndex();
    TCVNRowsetRowValues values(source.Rows(), csUnicode, false);
    const std::pair<const char16_t*, const char16_t*> cities[] = {{u"Lisbon", u"LISBON"},
                                                                  {u"Porto", u"PORTO"},
                                                                  {u"Lisbon", u"LISBON"},
                                                                  {u"Aveiro", u"AVEIRO"},
                                                                  {u"Porto", u"PORTO"}};
    for (const auto& [city, shown] : cities) {
      values.Clear();
      values.Value(1).SetAsString(city);
      values.Value(2).SetAsString(shown);
      rows.CopyToResultRow(values, false);
      if (!rows.IsNewResultRow(false)) continue;
      int32_t number = 0, version = 0, counter = 0;
      table.InsertRow(rows.ResultRowValues(), number, version, counter, false);
    }
    rows.UseOrderByIndex();
    EXPECT_EQ(ResultRowsInOrder(table, rows),
              (std::vector<std::u16string>{u"Porto/PORTO", u"Lisbon/LISBON", u"Aveiro/AVEIRO"}));
  }
  // GROUP BY: a group found again is counted in its stored row, and the
  // order index follows the changed count.
  {
    TResultFixture f;
    TTestResultTable table(f.Files, f.Folder.Path());
    DefineFromShape(table, test::HotelResultShape(
                               u"SELECT City, COUNT(*) AS Guests FROM guests GROUP BY City ORDER BY Guests"));
    table.OpenTable();
    test::TCursorTable source(f.Files, f.Folder.Path(), csUnicode, u"Guests");
    source.Definition.AddColumn(u"City", CVN_TYPE_CHAR, 30);
    source.Definition.AddColumn(u"Guests", CVN_TYPE_INTEGER);
    source.OpenTable();
    TCVNQueryResultRows rows(table, csUnicode);
    rows.CreateResultRows();
    rows.UseGroupByIndex();
    TCVNRowsetRowValues values(source.Rows(), csUnicode, false);
    for (const char16_t* city : {u"Lisbon", u"Aveiro", u"Lisbon", u"Porto", u"Aveiro", u"Lisbon"}) {
      values.Clear();
      values.Value(1).SetAsString(city);
      values.Value(2).SetAsInteger(1);
      rows.CopyToResultRow(values, false);
      int32_t number = 0, version = 0, counter = 0;
      if (rows.IsNewResultRow(true)) {
        table.InsertRow(rows.ResultRowValues(), number, version, counter, false);
        continue;
      }
      TCVNRowsetRowValues& group = rows.ResultRowValues();
      group.Value(2).SetAsInteger(group.Value(2).AsInteger() + 1);
      number = rows.ResultRow().Number();
      counter = rows.ResultRow().UpdateCounter();
      table.GotoRowNumber(number);
      table.UpdateRow(group, number, rows.ResultRow().Version(), counter);
    }
    rows.UseOrderByIndex();
    EXPECT_EQ(ResultRowsInOrder(table, rows),
              (std::vector<std::u16string>{u"Porto/1", u"Aveiro/2", u"Lisbon/3"}));
  }
}

// A result database that records how result tables go away.
class TReleaseDatabase : public TCVNExecutionDatabase {
 public:
  std::string Steps;
  bool FailClose = false;
  TCVNCatalog& Catalog() override { throw std::logic_error("no catalog here"); }
  TCVNBaseTable& BeginCreateTemporaryTable() override { throw std::logic_error("no tables here"); }
  void EndCreateTemporaryTable() override {}
  void CancelCreateTemporaryTable() override {}
  TCVNQueryResultTableManager& OpenResultTable(std::u16string_view, std::u16string_view,
                                               TCVNResultQuery*) override {
    throw std::logic_error("no tables here");
  }
  void CloseResultTable(TCVNQueryResultTableManager&, bool forceClose) override {
    Steps += forceClose ? "close(forced) " : "close ";
    if (FailClose) throw ECVNException(600, u"The file cannot be closed");
  }
  void RemoveTemporaryTable(TCVNBaseTable&) override { Steps += "remove"; }
};

TEST(QueryResultTable, ReleaseRemovesTheTableAlsoWhenTheCloseFails) {
  TResultFixture f;
  TTestResultTable manager(f.Files, f.Folder.Path());
  TCVNBaseTable table(nullptr, nullptr);
  TReleaseDatabase database;
  ReleaseQueryResultTable(database, manager, table);
  EXPECT_EQ(database.Steps, "close(forced) remove");
  database.Steps.clear();
  database.FailClose = true;
  EXPECT_THROW(ReleaseQueryResultTable(database, manager, table), ECVNException);
  EXPECT_EQ(database.Steps, "close(forced) remove");
}

}  // namespace
}  // namespace cvn
