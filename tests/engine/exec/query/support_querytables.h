#pragma once
// What the query tests run on: SELECT text compiled by the real parser and
// validater against the SQL tests' in-memory catalog, over stand-in tables of
// the storage tests (real files, cursors, cursor values and query filters)
// described alike to the catalog and to storage, and a stand-in result table
// over real table files that a query manager fills.

#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <limits>
#include <map>
#include <memory>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

#include "engine/catalog/tables/cvncolumn.h"
#include "engine/catalog/tables/cvnindex.h"
#include "engine/exec/query/cvnquerymanager.h"
#include "engine/foundation/base/cvntype.h"
#include "engine/foundation/text/cvnstring.h"
#include "engine/sql/core/cvntokens.h"
#include "engine/storage/cursors/cvnindexedcursor.h"
#include "tests/engine/exec/support/support_resulttable.h"
#include "tests/engine/exec/support/support_routine.h"
#include "tests/engine/sql/support/support_validate.h"
#include "tests/engine/storage/cursors/support_cursortable.h"
#include "tests/engine/storage/support_storage.h"

namespace cvn::test {

// Opens the stand-in tables by the entry's table name.
class THost : public TCVNTableReferenceHost {
 public:
  std::map<std::u16string, TCursorTable*> Tables;
  std::unique_ptr<TCVNLocalCursor> OpenTableReference(TCVNExprToken& tableToken) override {
    auto cursor =
        std::make_unique<TCVNLocalCursor>(*Tables.at(tableToken.Name()), tableToken.Name(), false, false);
    cursor->MapDefaultTableColumns();
    return cursor;
  }
  void CloseTableReference(TCVNExprToken&) override {}
  // The session asks to stop at this check (counting from 1; 0: never).
  int32_t StopAtCheck = 0;
  int32_t Checks = 0;
  bool CheckProgressInterval() override { return StopAtCheck == 0 || ++Checks < StopAtCheck; }
};

// A query manager whose live decision a test makes (without a catalog no
// result is live): Live answers it, with the index to order by.
class TTestQueryManager : public TCVNQueryManager {
 public:
  using TCVNQueryManager::TCVNQueryManager;
  std::function<bool(int32_t&)> Live;
  bool ReturnsLiveResult(int32_t& liveIndex) override {
    liveIndex = -1;
    return Live ? Live(liveIndex) : TCVNQueryManager::ReturnsLiveResult(liveIndex);
  }
  // Gives the next query of a set operation, or a sub-query, its result table.
  std::function<void(TCVNQueryManager&)> PrepareNext;
  std::function<void(TCVNQueryManager&)> PrepareSub;

 protected:
  std::unique_ptr<TCVNQueryManager> CreateNextQueryManager(TCVNExprToken& nextQuery) override {
    return Made(nextQuery, PrepareNext);
  }
  std::unique_ptr<TCVNQueryManager> CreateSubQueryManager(TCVNExprToken& subQuery) override {
    return Made(subQuery, PrepareSub);
  }

 private:
  std::unique_ptr<TCVNQueryManager> Made(TCVNExprToken& query,
                                         const std::function<void(TCVNQueryManager&)>& prepare) {
    auto made = std::make_unique<TTestQueryManager>(Evaluator(), query, Host());
    made->PrepareNext = PrepareNext;
    made->PrepareSub = PrepareSub;
    if (prepare) prepare(*made);
    return made;
  }
};

struct TColumnDef {
  std::u16string Name;
  bool Indexed = false;
  // The index is the table's primary key (unique keys).
  bool Unique = false;
  // INTEGER, or TIMESTAMP whose values are given as minutes since the
  // engine's day 0 (midnight of day d is d x 1440).
  int32_t DataType = CVN_TYPE_INTEGER;
  // The index orders its keys from the highest.
  bool Descending = false;
};

// Tables of integer (and timestamp) columns (the first is "__RowID"),
// described alike to the compiler's catalog and to storage, each row's
// values given in column order.
class TQuerySourcesFixture : public ::testing::Test {
 public:
  // A NULL among the values of AddTable.
  static constexpr int32_t kNull = std::numeric_limits<int32_t>::min();

 protected:
  void SetUp() override { FFiles.Initialize(); }

  void AddTable(const std::u16string& name, const std::vector<TColumnDef>& columns,
                const std::vector<std::vector<int32_t>>& rows) {
    TCVNTestTable catalogTable;
    catalogTable.Name = name;
    catalogTable.Rows = static_cast<int32_t>(rows.size());
    catalogTable.RowSize = 40;
    TCVNTestColumn rowID{u"__RowID", CVN_TYPE_INTEGER};
    rowID.Hidden = true;
    catalogTable.Columns.push_back(rowID);
    FFolders.push_back(std::make_unique<TTempFolder>());
    auto table = std::make_unique<TCursorTable>(FFiles, FFolders.back()->Path(), csUnicode, name);
    for (const TColumnDef& column : columns) {
      catalogTable.Columns.push_back({column.Name, column.DataType});
      table->Definition.AddColumn(column.Name, column.DataType);
      if (column.Indexed)
        table->Definition.AddIndex(name + u"_" + column.Name, column.Unique ? CVN_INDEX_PRIMARY_KEY : 0,
                                   {(column.Descending ? u"-" : u"") + column.Name});
    }
    table->OpenTable();
    for (const auto& row : rows)
      table->AddRow([&](TCVNRowValues& values) {
        for (size_t i = 0; i < row.size(); ++i) {
          TCVNValue& value = values.Value(static_cast<int32_t>(i) + 1);
          if (row[i] == kNull)
            value.SetNull(true);
          else if (columns[i].DataType == CVN_TYPE_TIMESTAMP)
            value.SetAsTimeStamp(int64_t{row[i]} * 60000);
          else
            value.SetAsInteger(row[i]);
        }
      });
    FHarness.Expr().Tables().push_back(std::move(catalogTable));
    FHost.Tables[name] = table.get();
    FTables.push_back(std::move(table));
  }

  // Guests (GuestID indexed, Floor) with ids 1..guests; Stays (GuestID with or
  // without index, Nights) for guests 1..stays, Nights = 10 x GuestID.
  void AddGuestsAndStays(int32_t guests, int32_t stays, bool indexedGuests = true, bool indexedStays = true) {
    std::vector<std::vector<int32_t>> guestRows;
    for (int32_t id = 1; id <= guests; ++id) guestRows.push_back({id, id % 3});
    AddTable(u"Guests", {{u"GuestID", indexedGuests}, {u"Floor", false}}, guestRows);
    std::vector<std::vector<int32_t>> stayRows;
    for (int32_t id = 1; id <= stays; ++id) stayRows.push_back({id, 10 * id});
    AddTable(u"Stays", {{u"GuestID", indexedStays}, {u"Nights", false}}, stayRows);
  }

  void Compile(const std::u16string& sql) {
    // The manager goes before the tree it runs.
    FManager.reset();
    const std::string result = FHarness.Compile(sql);
    if (result != "OK") throw std::runtime_error(result);
    FManager = std::make_unique<TTestQueryManager>(FSession.Evaluator, *FHarness.Tree(), FHost);
    FManager->SetPlanBuilder(&FHarness.Builder());
  }

  std::string Summary() { return FHarness.Summary(); }

  // The select items of every joined row that passes WHERE, "a,b" each, sorted.
  std::vector<std::string> JoinedRows() {
    std::vector<std::string> rows;
    TCVNExprToken* select = FHarness.Tree()->Argument(CVN_QUERY_SELECT);
    TCVNExprEvaluator& evaluator = FManager->ConditionEvaluator().Evaluator();
    bool continueRun = true;
    for (bool found = FManager->DriverValue()->FirstRow(false, continueRun); found;
         found = FManager->DriverValue()->NextRow(false, continueRun)) {
      if (!FManager->WhereConditionsTrue()) continue;
      std::string row;
      for (int32_t i = 0; i < select->NumArguments(); ++i) {
        TCVNExprToken* expr = select->Argument(i)->Argument(CVN_SELECTCOLUMN_EXPR);
        if (select->Argument(i)->Hidden()) continue;
        evaluator.Evaluate(expr);
        const TCVNValue& value = *expr->Value();
        row += (row.empty() ? "" : ",") +
               (value.Null() ? std::string("null") : std::to_string(value.AsInteger()));
      }
      rows.push_back(row);
    }
    std::sort(rows.begin(), rows.end());
    return rows;
  }

  using TIndexes = std::vector<std::pair<std::u16string, std::vector<std::u16string>>>;
  static std::u16string ItemColumn(int32_t position) { return u"I" + Utf8ToUtf16(std::to_string(position)); }
  // The hidden indexes the catalog gives a query's result table: "__GroupBy"
  // over the GROUP BY items, "__Distinct" over the visible select items for
  // DISTINCT or a set operator other than UNION ALL (its own or the next
  // query's), "__OrderBy" over the ORDER BY items, else over "__RowID".
  static TIndexes ResultIndexes(const TCVNExprToken& query) {
    TIndexes indexes;
    const auto items = [](const TCVNExprToken* clause) {
      std::vector<std::u16string> columns;
      for (int32_t i = 0; clause != nullptr && i < clause->NumArguments(); ++i) {
        const TCVNExprToken* ref = clause->Argument(i)->Argument(CVN_SELECTCOLUMNREF_EXPR);
        const TCVNExprToken* item = ref != nullptr ? ref->SourceToken() : nullptr;
        if (item == nullptr) continue;
        const TCVNExprToken* direction = clause->Argument(i)->Argument(CVN_SELECTCOLUMNREF_DIRECTION);
        const bool descending = direction != nullptr && direction->TokenOperator() == toDESC;
        columns.push_back((descending ? u"-" : u"") + ItemColumn(item->Position()));
      }
      return columns;
    };
    if (query.Argument(CVN_QUERY_GROUPBY) != nullptr)
      indexes.push_back({u"__GroupBy", items(query.Argument(CVN_QUERY_GROUPBY))});
    const auto distinctOperator = [](const TCVNExprToken* q) {
      const TCVNExprToken* op = q != nullptr ? q->Argument(CVN_QUERY_SETOPERATOR) : nullptr;
      return op != nullptr && op->TokenOperator() != toNONE && op->TokenOperator() != toUNIONALL;
    };
    const TCVNExprToken* select = query.Argument(CVN_QUERY_SELECT);
    if (select->TokenOperator() == toDISTINCT || distinctOperator(&query) ||
        distinctOperator(query.Argument(CVN_QUERY_NEXT))) {
      std::vector<std::u16string> columns;
      for (int32_t i = 0; i < select->NumArguments(); ++i)
        if (!select->Argument(i)->Hidden()) columns.push_back(ItemColumn(i));
      indexes.push_back({u"__Distinct", columns});
    }
    if (query.Argument(CVN_QUERY_ORDERBY) != nullptr)
      indexes.push_back({u"__OrderBy", items(query.Argument(CVN_QUERY_ORDERBY))});
    else
      indexes.push_back({u"__OrderBy", {u"__RowID"}});
    return indexes;
  }

  // A result table for a query: "__RowID", then "I<n>" for select item n
  // with the item's type (hidden when the item is), with the indexes given
  // as name and columns ("-I0" descending).
  TTestResultTable& MakeResultTableFor(const TCVNExprToken& query, const TIndexes& indexes) {
    FResultFolders.push_back(std::make_unique<TTempFolder>());
    auto table = std::make_unique<TTestResultTable>(FFiles, FResultFolders.back()->Path());
    const TCVNExprToken* select = query.Argument(CVN_QUERY_SELECT);
    for (int32_t i = 0; i < select->NumArguments(); ++i) {
      const TCVNExprToken& item = *select->Argument(i);
      TCVNColumn& column =
          table->Definition.AddColumn(ItemColumn(i), item.DataType(), item.Length(), item.SubType());
      column.SetHidden(item.Hidden());
    }
    for (const auto& [name, columns] : indexes) {
      std::unique_ptr<TCVNConfigObject> made = table->Definition.Indexes.GetNewObject();
      auto& index = static_cast<TCVNIndex&>(*made);
      index.SetName(name);
      index.SetIndexType(0);
      for (std::u16string_view spec : columns) {
        const bool descending = !spec.empty() && spec.front() == u'-';
        if (descending) spec.remove_prefix(1);
        std::unique_ptr<TCVNConfigObject> part = index.IndexColumns().GetNewObject();
        auto& indexColumn = static_cast<TCVNIndexColumn&>(*part);
        indexColumn.SetSourceColumn(table->Definition.Columns.FindColumn(spec));
        indexColumn.SetDescending(descending);
        index.IndexColumns().Add(std::move(part));
      }
      static_cast<TCVNIndex&>(table->Definition.Indexes.Add(std::move(made))).IndexColumns().UpdateKeySize();
    }
    table->OpenTable();
    FResults.push_back(std::move(table));
    return *FResults.back();
  }
  // The result table of the compiled query, given to its manager; the next
  // query of a set operation and the sub-queries get theirs when they first
  // run. Without indexes given, those the catalog would give.
  TTestResultTable& MakeResultTable(const TIndexes& indexes = {}) {
    TTestResultTable& table =
        MakeResultTableFor(*FHarness.Tree(), indexes.empty() ? ResultIndexes(*FHarness.Tree()) : indexes);
    FManager->SetResultTableManager(&table);
    FManager->PrepareNext = [this](TCVNQueryManager& next) {
      next.SetResultTableManager(&MakeResultTableFor(next.Query(), ResultIndexes(next.Query())));
    };
    FManager->PrepareSub = FManager->PrepareNext;
    return table;
  }

  // The rows of the query, compiled and run to a result table of its own, sorted.
  std::vector<std::string> SortedRowsOf(const std::u16string& sql) {
    Compile(sql);
    MakeResultTable();
    EXPECT_TRUE(FManager->ExecuteQuery(false));
    std::vector<std::string> rows = ResultRows();
    std::sort(rows.begin(), rows.end());
    return rows;
  }

  // The visible columns of the result rows in the result index's order, "a,b" each.
  std::vector<std::string> ResultRows() {
    TTestResultTable& table = dynamic_cast<TTestResultTable&>(*FManager->ResultTableManager());
    TCVNIndexedLocalCursor cursor(table, u"Result", true, false);
    cursor.MapDefaultTableColumns();
    if (FManager->ResultIndex() >= 0) cursor.SetActiveIndex(FManager->ResultIndex());
    auto row = cursor.CreateRow(false);
    std::vector<std::string> rows;
    for (cursor.First(); cursor.RowNumber() != 0 && !cursor.EoF(); cursor.Next()) {
      cursor.GetCurrentRow(*row, false);
      std::string text;
      for (int32_t c = 1; c < table.Definition.Columns.Count(); ++c) {
        if (table.Definition.Columns.GetColumn(c).Hidden()) continue;
        const TCVNValue& value = row->Values().Value(c);
        text +=
            (text.empty() ? "" : ",") + (value.Null() ? std::string("null") : Utf16ToUtf8(value.AsString()));
      }
      rows.push_back(text);
    }
    return rows;
  }

  TCVNLocalCursor& CursorOf(int32_t position) {
    return *FManager->SourceValue(*FHarness.Tree()->Argument(CVN_QUERY_FROM)->Argument(position)).Cursor();
  }

  TSharedOSFileManager FFiles;
  std::vector<std::unique_ptr<TTempFolder>> FFolders;
  std::vector<std::unique_ptr<TCursorTable>> FTables;
  THost FHost;
  TCVNRoutineSession FSession;
  TCVNValidateHarness FHarness;
  std::unique_ptr<TTestQueryManager> FManager;
  std::vector<std::unique_ptr<TTempFolder>> FResultFolders;
  std::vector<std::unique_ptr<TTestResultTable>> FResults;
};

}  // namespace cvn::test
