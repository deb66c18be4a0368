// The INSERT, UPDATE and DELETE managers: statements compiled by the real
// parser and validater against the SQL tests' catalog, run over a stand-in
// table of the storage tests (real row and index files, the local cursor's
// inserts, updates, deletes, batches and row locks).

#include <gtest/gtest.h>

#include <algorithm>
#include <cstddef>
#include <limits>
#include <map>
#include <memory>
#include <new>
#include <stdexcept>
#include <string>
#include <vector>

#include "engine/exec/dml/cvndmlmanager.h"
#include "engine/foundation/base/cvnerror.h"
#include "engine/foundation/base/cvntype.h"
#include "engine/foundation/text/cvnstring.h"
#include "engine/foundation/value/cvnvaluestore.h"
#include "engine/sql/core/cvntokens.h"
#include "engine/storage/rows/cvnrowsetfile.h"
#include "tests/engine/exec/support/support_routine.h"
#include "tests/engine/sql/support/support_validate.h"
#include "tests/engine/storage/cursors/support_cursortable.h"
#include "tests/engine/storage/support_storage.h"

namespace cvn::test {
namespace {

// Opens the stand-in tables by the entry's table name.
class TDmlHost : public TCVNTableReferenceHost {
 public:
  // Pointers to tables owned elsewhere, so an entry must be replaced when the fixture swaps its
  // table. A name that was not registered makes at() throw in OpenTableReference.
  std::map<std::u16string, TCursorTable*> Tables;
  // Makes a new cursor on every call and hands its ownership to the caller. The columns are mapped
  // before it is returned, so the caller can use it at once.
  std::unique_ptr<TCVNLocalCursor> OpenTableReference(TCVNExprToken& tableToken) override {
    auto cursor =
        std::make_unique<TCVNLocalCursor>(*Tables.at(tableToken.Name()), tableToken.Name(), false, false);
    cursor->MapDefaultTableColumns();
    return cursor;
  }
  // The cursor went to the caller when it was opened, so the host holds nothing to release.
  void CloseTableReference(TCVNExprToken&) override {}
  // Answers true each time; the tests that stop a statement do so through the table's
  // StopAtPercent instead.
  bool CheckProgressInterval() override { return true; }
};

// The stand-in table whose row locks apply inside a batch update as well (the
// storage tests' one skips them there).
class TDmlTable : public TCursorTable {
 public:
  using TCursorTable::TCursorTable;
  // Clears InBatch just for the call to the base method, which would otherwise skip the lock, and
  // puts it back on both ways out.
  bool LockAndRefresh(TCVNBaseObject* owner, int32_t rowNumber, int32_t rowVersion, int32_t rowUpdateCounter,
                      int32_t rowID, bool skipRowModifiedCheck, bool forceRowModifiedCheck,
                      bool keepTransactionLock) override {
    // Remembers the flag instead of assuming it was set, because the method can also be called
    // outside a batch.
    const bool batch = InBatch;
    InBatch = false;
    bool taken = false;
    try {
      taken = TCursorTable::LockAndRefresh(owner, rowNumber, rowVersion, rowUpdateCounter, rowID,
                                           skipRowModifiedCheck, forceRowModifiedCheck, keepTransactionLock);
    } catch (...) {
      // Without this, a refused lock would leave InBatch false, and a test checking that the batch
      // was closed after an error would pass for the wrong reason.
      InBatch = batch;
      throw;
    }
    InBatch = batch;
    return taken;
  }
  // Runs at each progress check of a statement (a trigger's insert, say).
  std::function<void()> OnProgress;
  bool CheckProgressInterval(int32_t percentDone) override {
    // Runs before the base check, so rows added here are already in the table when the percentage
    // is judged. The base method still decides whether the statement goes on.
    if (OnProgress) OnProgress();
    return TCursorTable::CheckProgressInterval(percentDone);
  }
};

// The query of INSERT ... SELECT as a stand-in: a cursor on a table whose
// visible columns are the select items (the statement's own query is not run).
class TTableQuerySource : public TCVNInsertQuerySource {
 public:
  // Keeps references to the table and the counter, so both must outlive the source, which the
  // manager owns once it is set.
  TTableQuerySource(TCursorTable& table, bool complete, int32_t& runs)
      : FTable(table), FComplete(complete), FRuns(runs) {}
  std::unique_ptr<TCVNLocalCursor> RunQuery(bool& completed) override {
    // Counts the call even when the query is then reported as stopped.
    ++FRuns;
    completed = FComplete;
    // A stopped query has no cursor: the caller has to look at completed before using the result.
    if (!completed) return nullptr;
    auto cursor = std::make_unique<TCVNLocalCursor>(FTable, u"Query", true, false);
    cursor->MapDefaultTableColumns();
    // The cursor is returned standing on its first row.
    cursor->First();
    return cursor;
  }

 private:
  TCursorTable& FTable;
  bool FComplete;
  int32_t& FRuns;
};

// Stands for SQL NULL in the integer rows of these tests. The smallest int32 therefore cannot be
// used as an ordinary value with AddRow and ToText.
constexpr int32_t kNull = std::numeric_limits<int32_t>::min();

// "Rooms": RoomNo (indexed), Storey, Rate; integers, "__RowID" first.
class DmlManagers : public ::testing::Test {
 protected:
  // The file manager has to be initialized before a table opens its files.
  void SetUp() override { FFiles.Initialize(); }

  // Shared with the test that opens a second table object on the same files; both must describe
  // the same columns and index.
  static void DefineRooms(TCursorTable& table) {
    table.Definition.AddColumn(u"RoomNo", CVN_TYPE_INTEGER);
    table.Definition.AddColumn(u"Storey", CVN_TYPE_INTEGER);
    table.Definition.AddColumn(u"Rate", CVN_TYPE_INTEGER);
    table.Definition.AddIndex(u"Rooms_RoomNo", 0, {u"RoomNo"});
  }

  // The table in folder (the fixture's by default), described alike to the
  // compiler's catalog.
  TCursorTable& AddRooms(const std::vector<std::vector<int32_t>>& rows, int32_t batch = 3,
                         const std::u16string& folder = {}) {
    // Describes the table twice, as a catalog entry for the compiler and as a real table for the
    // cursors. Names, column order and the hidden "__RowID" in front must agree in both, since
    // compiled statements run against the stored rows.
    TCVNTestTable catalogTable;
    catalogTable.Name = u"Rooms";
    // Taken from the initial rows; rows added or deleted later do not change what the compiler
    // sees.
    catalogTable.Rows = static_cast<int32_t>(rows.size());
    catalogTable.RowSize = 40;
    TCVNTestColumn rowID{u"__RowID", CVN_TYPE_INTEGER};
    rowID.Hidden = true;
    catalogTable.Columns.push_back(rowID);
    for (const char16_t* name : {u"RoomNo", u"Storey", u"Rate"}) {
      TCVNTestColumn column{name, CVN_TYPE_INTEGER};
      // Must match the index made in DefineRooms, which is on RoomNo alone.
      column.Indexed = std::u16string_view(name) == u"RoomNo";
      catalogTable.Columns.push_back(column);
    }
    auto table =
        std::make_unique<TDmlTable>(FFiles, folder.empty() ? FFolder.Path() : folder, csUnicode, u"Rooms");
    DefineRooms(*table);
    // Rows per batch: with 3, a run over ten rows flushes after rows 3, 6 and 9.
    table->Batch = batch;
    // The definition has to be complete before the table is opened, and the table open before rows
    // are added.
    table->OpenTable();
    for (const auto& row : rows) AddRow(*table, row);
    // Appends without looking for an entry of the same name, so a test that calls AddRooms again
    // clears the catalog first.
    FHarness.Expr().Tables().push_back(std::move(catalogTable));
    FHost.Tables[u"Rooms"] = table.get();
    // Destroys the table FTable held before, unless the caller moved it away. The pointer stored
    // in FHost stays valid because only the ownership moves.
    FTable = std::move(table);
    return *FTable;
  }

  // "Arrivals" (A, B, C integers) in a folder of its own, for INSERT ... SELECT.
  TCursorTable& AddArrivals(const std::vector<std::vector<int32_t>>& rows) {
    TCVNTestTable catalogTable;
    catalogTable.Name = u"Arrivals";
    catalogTable.Rows = static_cast<int32_t>(rows.size());
    catalogTable.RowSize = 40;
    TCVNTestColumn rowID{u"__RowID", CVN_TYPE_INTEGER};
    rowID.Hidden = true;
    catalogTable.Columns.push_back(rowID);
    // A folder of its own keeps these files apart from those of Rooms. The table is not registered
    // with FHost, since TTableQuerySource opens it directly.
    FFolders.push_back(std::make_unique<TTempFolder>());
    FArrivals = std::make_unique<TCursorTable>(FFiles, FFolders.back()->Path(), csUnicode, u"Arrivals");
    for (const char16_t* name : {u"A", u"B", u"C"}) {
      catalogTable.Columns.push_back({name, CVN_TYPE_INTEGER});
      FArrivals->Definition.AddColumn(name, CVN_TYPE_INTEGER);
    }
    FArrivals->OpenTable();
    for (const auto& row : rows) AddRow(*FArrivals, row);
    FHarness.Expr().Tables().push_back(std::move(catalogTable));
    return *FArrivals;
  }

  // Produces the same "a,b,c" form as Rows(), so an expected row and a stored one can be compared
  // as text.
  static std::string ToText(const std::vector<int32_t>& row) {
    std::string text;
    for (size_t i = 0; i < row.size(); ++i)
      text += (i > 0 ? "," : "") + (row[i] == kNull ? std::string("null") : std::to_string(row[i]));
    return text;
  }

  static void AddRow(TCursorTable& table, const std::vector<int32_t>& row) {
    table.AddRow([&](TCVNRowValues& values) {
      // Entry i goes to position i + 1, because position 0 is the row ID. A row shorter than the
      // table leaves the remaining columns untouched.
      for (size_t i = 0; i < row.size(); ++i) {
        if (row[i] == kNull)
          values.Value(static_cast<int32_t>(i) + 1).SetNull(true);
        else
          values.Value(static_cast<int32_t>(i) + 1).SetAsInteger(row[i]);
      }
    });
  }

  // Compiles the statement and makes its manager (not yet initialized).
  template <typename TManager>
  TManager& Compile(const std::u16string& sql) {
    // The previous manager was made over the harness's tree, so it goes before that tree is
    // compiled anew. A reference returned by an earlier Compile is invalid from here on.
    FManager.reset();
    const std::string result = FHarness.Compile(sql, TCVNTestParseEntry::Statement);
    // The harness reports a failure as text; throwing it ends the test with the compiler's
    // message.
    if (result != "OK") throw std::runtime_error(result);
    auto manager = std::make_unique<TManager>(FSession.Evaluator, *FHarness.Tree(), FHost);
    manager->SetPlanBuilder(&FHarness.Builder());
    // Taken before the move, which leaves the local pointer empty.
    TManager& made = *manager;
    FManager = std::move(manager);
    // Runs after the plan builder is set. The manager comes back initialized, so tests can call
    // Execute straight away.
    made.Initialize();
    return made;
  }

  // The live rows as "RoomNo,Storey,Rate" in row order.
  std::vector<std::string> Rows() {
    // Reads through a cursor of its own, so the statement's cursor keeps its position and filters.
    TCVNLocalCursor cursor(*FTable, u"Check", true, false);
    cursor.MapDefaultTableColumns();
    auto row = cursor.CreateRow(false);
    std::vector<std::string> rows;
    for (cursor.First(); !cursor.EoF(); cursor.Next()) {
      cursor.GetCurrentRow(*row, false);
      // Guards against a row that is no longer live being listed as if it were.
      if (row->Status() != TCVNRowsetRow::StatusLive) continue;
      std::string text;
      // Starts at 1 to leave out the row ID, which the expected texts do not contain.
      for (int32_t c = 1; c <= 3; ++c) {
        const TCVNValue& value = row->Values().Value(c);
        text += (c > 1 ? "," : "") + (value.Null() ? std::string("null") : std::to_string(value.AsInteger()));
      }
      rows.push_back(text);
    }
    return rows;
  }

  // Members are destroyed in reverse order: first the manager, then the harness with its tree,
  // then the tables, and last the folders and the file manager they all depend on. Keep that order
  // when adding one.
  TSharedOSFileManager FFiles;
  TTempFolder FFolder;
  std::vector<std::unique_ptr<TTempFolder>> FFolders;
  std::unique_ptr<TCursorTable> FTable;
  std::unique_ptr<TCursorTable> FArrivals;
  // Keeps replaced tables alive while a compiled tree may still hold a cursor on them.
  std::vector<std::unique_ptr<TCursorTable>> FOldTables;
  TDmlHost FHost;
  TCVNRoutineSession FSession;
  TCVNValidateHarness FHarness;
  std::unique_ptr<TCVNDataManager> FManager;
};

// Rooms 101 to 110, two to a storey, with rates 10 to 100. Integer division pairs them: i = 3
// gives (3 + 1) / 2 = 2 and so {103, 2, 30}, and i = 4 also gives storey 2.
std::vector<std::vector<int32_t>> TenRooms() {
  std::vector<std::vector<int32_t>> rows;
  for (int32_t i = 1; i <= 10; ++i) rows.push_back({100 + i, (i + 1) / 2, 10 * i});
  return rows;
}

TEST_F(DmlManagers, InsertValuesAddsEveryRowAndCountsThem) {
  AddRooms({{101, 1, 50}});
  // The values mix literals, NULL and expressions; 1 + 2 and 2 * 45 must arrive as 3 and 90.
  auto& manager = Compile<TCVNInsertManager>(
      u"INSERT INTO Rooms (RoomNo, Storey, Rate) VALUES (301, 3, 80), (302, 3, NULL), (303, 1 + 2, 2 * 45)");
  EXPECT_TRUE(manager.Execute());
  EXPECT_EQ(manager.AffectedRowCount(), 3);
  EXPECT_EQ(Rows(), (std::vector<std::string>{"101,1,50", "301,3,80", "302,3,null", "303,3,90"}));
  // A second run inserts again; no batch is opened for VALUES.
  EXPECT_TRUE(manager.Execute());
  // The count starts again with each run: 3, not 6, while the table has grown to 1 + 3 + 3 = 7
  // rows.
  EXPECT_EQ(manager.AffectedRowCount(), 3);
  EXPECT_EQ(Rows().size(), 7u);
  EXPECT_EQ(FTable->BatchFlushes, 0);
}

TEST_F(DmlManagers, AnOutputParameterAmongTheValuesReceivesWhatTheInsertFilledIn) {
  AddRooms({{101, 1, 50}, {102, 1, 60}});
  auto& manager = Compile<TCVNInsertManager>(u"INSERT INTO Rooms (__RowID, RoomNo, Rate) VALUES (?, ?, ?)");
  ASSERT_TRUE(manager.HasParams());
  TCVNExprToken& params = *manager.StatementQuery().Argument(CVN_QUERY_PARAMS);
  ASSERT_EQ(params.NumArguments(), 3);
  // The row ID is the table's to give: an output parameter learns it.
  params.Argument(0)->SetTokenOperator(toOUTPUT);
  params.Argument(1)->SetTokenOperator(toINPUT);
  params.Argument(2)->SetTokenOperator(toINPUTOUTPUT);
  // Evaluated once first, so that each parameter has its value object before Value() is used
  // below.
  for (int32_t i = 0; i < 3; ++i) FSession.Evaluator.Evaluate(params.Argument(i));
  // Parameter 0 gets no input: it is output only, and what it holds afterwards has to come from
  // the insert.
  params.Argument(1)->Value()->SetAsInteger(301);
  params.Argument(2)->Value()->SetAsInteger(75);
  EXPECT_TRUE(manager.Execute());
  EXPECT_EQ(manager.AffectedRowCount(), 1);
  EXPECT_EQ(Rows(), (std::vector<std::string>{"101,1,50", "102,1,60", "301,null,75"}));
  // Two rows were there, so the new one is row 3. The input parameter keeps its 301.
  EXPECT_EQ(params.Argument(0)->Value()->AsInteger(), 3);
  EXPECT_EQ(params.Argument(1)->Value()->AsInteger(), 301);
  EXPECT_EQ(params.Argument(2)->Value()->AsInteger(), 75);
}

// A reference to a value of the test's own.
class TTestReference : public TCVNReferenceValue {
 public:
  // Stores a reference, so the target value must outlive this object.
  explicit TTestReference(TCVNValue& target) : TCVNReferenceValue(csUnicode), FTarget(target) {}
  TCVNValue& GetReferencedValue() const override { return FTarget; }

 private:
  TCVNValue& FTarget;
};

// Of() may remember its answer per slot, but has to notice when a slot is given another object, or
// another kind of object at the same address.
TEST(DmlTargetValues, EachSlotAnswersForTheValueObjectItHoldsNowEvenAtAReusedAddress) {
  TCVNContainedValue referenced(csUnicode);
  TCVNContainedValue other(csUnicode);
  TCVNTargetValues targets;
  // The slot's object is the target, or the value it refers to.
  EXPECT_EQ(&targets.Of(0, other), &other);
  TTestReference reference(referenced);
  // Slot 0 has just answered for a plain value; now it gets a reference and must return the value
  // behind it.
  EXPECT_EQ(&targets.Of(0, reference), &referenced);
  // Using slot 1 must not disturb what slot 0 answers on the next line.
  EXPECT_EQ(&targets.Of(1, other), &other);
  EXPECT_EQ(&targets.Of(0, reference), &referenced);
  // A value freed between runs, another of another kind made at its address.
  alignas(
      std::max_align_t) unsigned char storage[std::max(sizeof(TCVNContainedValue), sizeof(TTestReference))];
  // Placement new into one buffer makes the reuse of the address certain, where the heap would
  // leave it to chance. The buffer is sized for the larger of the two classes.
  auto* plain = new (storage) TCVNContainedValue(csUnicode);
  EXPECT_EQ(&targets.Of(2, *plain), plain);
  // Objects made by placement new need an explicit destructor call before the next one takes their
  // storage.
  plain->~TCVNContainedValue();
  auto* again = new (storage) TTestReference(referenced);
  // Same slot and same address as before, but a reference this time: a lookup that compared
  // addresses alone would still answer with the plain value.
  EXPECT_EQ(&targets.Of(2, *again), &referenced);
  again->~TTestReference();
  plain = new (storage) TCVNContainedValue(csUnicode);
  EXPECT_EQ(&targets.Of(2, *plain), plain);
  plain->~TCVNContainedValue();
}

TEST_F(DmlManagers, InsertSelectInsertsEveryLiveQueryRowInBatches) {
  AddRooms({{101, 1, 50}}, 3);
  TCursorTable& arrivals = AddArrivals({{1, 10, 100},
                                        {2, 20, 200},
                                        {3, 30, 300},
                                        {4, 40, 400},
                                        {5, 50, 500},
                                        {6, 60, 600},
                                        {7, 70, 700},
                                        {8, 80, 800}});
  // A deleted row among the query's rows is passed over.
  {
    // First and Next lead to the second row, {2, 20, 200}, which is then deleted. The block closes
    // this cursor before the insert runs.
    TCVNLocalCursor cursor(arrivals, u"Delete", false, false);
    cursor.MapDefaultTableColumns();
    cursor.First();
    cursor.Next();
    auto row = cursor.CreateRow(false);
    cursor.GetCurrentRow(*row, false);
    cursor.Delete(*row);
  }
  int32_t runs = 0;
  // The column list is in another order than the table, so values must go by name: {1, 10, 100}
  // fills Rate, Storey and RoomNo and is stored as "100,10,1".
  auto& manager =
      Compile<TCVNInsertManager>(u"INSERT INTO Rooms (Rate, Storey, RoomNo) SELECT A, B, C FROM Arrivals");
  ASSERT_NE(manager.SourceQuery(), nullptr);
  // The manager does not run the SELECT itself; the source has to be set before Execute.
  manager.SetQuerySource(std::make_unique<TTableQuerySource>(arrivals, true, runs));
  manager.SetWantExecutionPlan(true);
  EXPECT_TRUE(manager.Execute());
  EXPECT_EQ(runs, 1);
  // Seven rows: after rows 3 and 6.
  EXPECT_EQ(manager.AffectedRowCount(), 7);
  // With a batch of 3 the seventh row stays in an open batch. It is stored when the run ends,
  // which does not count as a flush here.
  EXPECT_EQ(FTable->BatchFlushes, 2);
  EXPECT_FALSE(FTable->InBatch);
  EXPECT_EQ(Rows(), (std::vector<std::string>{"101,1,50", "100,10,1", "300,30,3", "400,40,4", "500,50,5",
                                              "600,60,6", "700,70,7", "800,80,8"}));
  EXPECT_NE(manager.GetExecutionPlan().find(u"7 row(s) inserted in"), std::u16string::npos);
  // Inserted rows against the query's rows at the start, the deleted one included.
  EXPECT_EQ(FTable->ProgressSteps.back(), 87);
}

TEST_F(DmlManagers, InsertSelectOfNoRowsOrOfAStoppedQueryInsertsNothing) {
  AddRooms({{101, 1, 50}});
  TCursorTable& arrivals = AddArrivals({});
  int32_t runs = 0;
  auto& manager = Compile<TCVNInsertManager>(u"INSERT INTO Rooms (RoomNo) SELECT A FROM Arrivals");
  manager.SetQuerySource(std::make_unique<TTableQuerySource>(arrivals, true, runs));
  // A query without rows is a completed run, unlike the stopped query further down.
  EXPECT_TRUE(manager.Execute());
  EXPECT_EQ(manager.AffectedRowCount(), 0);

  // Gives the query a row to deliver, so that inserting nothing can only come from the stop.
  AddRow(arrivals, {1, 2, 3});
  manager.SetQuerySource(std::make_unique<TTableQuerySource>(arrivals, false, runs));
  // A stopped query makes Execute return false without raising.
  EXPECT_FALSE(manager.Execute());
  EXPECT_EQ(manager.AffectedRowCount(), 0);
  EXPECT_EQ(Rows(), (std::vector<std::string>{"101,1,50"}));
  EXPECT_EQ(FTable->BatchFlushes, 0);

  // Without a query source the manager cannot run the query.
  manager.SetQuerySource(nullptr);
  EXPECT_THROW(manager.Execute(), std::logic_error);
}

TEST_F(DmlManagers, InsertSelectFromItsOwnTargetReadsOnlyTheRowsThereWereAtTheStart) {
  TCursorTable& rooms = AddRooms({{101, 1, 50}, {102, 1, 60}, {103, 2, 70}}, 2);
  int32_t runs = 0;
  auto& manager = Compile<TCVNInsertManager>(
      u"INSERT INTO Rooms (RoomNo, Storey, Rate) SELECT RoomNo, Storey, Rate FROM Rooms");
  // The query reads the same table the statement inserts into, so each insert puts another row
  // behind the query's cursor.
  manager.SetQuerySource(std::make_unique<TTableQuerySource>(rooms, true, runs));
  // Reading its own rows again would pass 100 % (and never end): stopped there.
  rooms.StopAtPercent = 101;
  EXPECT_TRUE(manager.Execute());
  // Three rows at the start give at most 100 percent. A fourth insert would report 133, hit the
  // limit of 101 and make Execute return false.
  EXPECT_EQ(manager.AffectedRowCount(), 3);
  EXPECT_EQ(Rows().size(), 6u);
}

TEST_F(DmlManagers, InsertSelectStoppedThroughProgressKeepsTheRowsInserted) {
  AddRooms({}, 2);
  TCursorTable& arrivals = AddArrivals({{1, 0, 0}, {2, 0, 0}, {3, 0, 0}, {4, 0, 0}});
  // With four query rows the second insert reaches 50 percent, so the run stops after two.
  FTable->StopAtPercent = 50;
  int32_t runs = 0;
  auto& manager = Compile<TCVNInsertManager>(u"INSERT INTO Rooms (RoomNo) SELECT A FROM Arrivals");
  manager.SetQuerySource(std::make_unique<TTableQuerySource>(arrivals, true, runs));
  EXPECT_FALSE(manager.Execute());
  EXPECT_EQ(manager.AffectedRowCount(), 2);
  EXPECT_EQ(Rows(), (std::vector<std::string>{"1,null,null", "2,null,null"}));
  // Stopping closes the batch as well and keeps its rows.
  EXPECT_FALSE(FTable->InBatch);
}

TEST_F(DmlManagers, InsertWithoutAColumnListLeavesTheOthersToTheirDefaults) {
  AddRooms({});
  // Fills position 3, Rate, for each inserted row. Storey is neither listed nor given a default,
  // so it stays null.
  FTable->Defaults = [](TCVNRowValues& values) { values.Value(3).SetAsInteger(99); };
  auto& manager = Compile<TCVNInsertManager>(u"INSERT INTO Rooms (RoomNo) VALUES (7)");
  EXPECT_TRUE(manager.Execute());
  EXPECT_EQ(manager.AffectedRowCount(), 1);
  EXPECT_EQ(Rows(), (std::vector<std::string>{"7,null,99"}));
}

TEST_F(DmlManagers, UpdateChangesExactlyTheRowsThatPassEveryCondition) {
  // Indexed and not, attached to the target or left to the WHERE list.
  const std::vector<std::pair<std::u16string, std::vector<std::string>>> cases = {
      {u"WHERE Storey = 2 AND Rate > 30",
       {"101,1,10", "102,1,20", "103,2,30", "104,2,41", "105,3,50", "106,3,60", "107,4,70", "108,4,80",
        "109,5,90", "110,5,100"}},
      {u"WHERE RoomNo >= 109 OR Rate = 10",
       {"101,1,11", "102,1,20", "103,2,30", "104,2,40", "105,3,50", "106,3,60", "107,4,70", "108,4,80",
        "109,5,91", "110,5,101"}},
      {u"WHERE Rate + Storey = 31 AND RoomNo = 103",
       {"101,1,10", "102,1,20", "103,2,30", "104,2,40", "105,3,50", "106,3,60", "107,4,70", "108,4,80",
        "109,5,90", "110,5,100"}},
      {u"WHERE Rate + Storey = 32 AND RoomNo = 103",
       {"101,1,10", "102,1,20", "103,2,31", "104,2,40", "105,3,50", "106,3,60", "107,4,70", "108,4,80",
        "109,5,90", "110,5,100"}},
  };
  // In the first case 103 has rate 30 and fails Rate > 30, while 104 has 40 and becomes 41. The
  // last two differ by one: for 103 the sum is 30 + 2 = 32, so = 31 changes nothing and = 32
  // changes that row.
  for (const auto& [where, expected] : cases) {
    SCOPED_TRACE(Utf16ToUtf8(where));
    // The order of this cleanup matters: the manager goes before the table it works on, and the
    // old catalog entry before AddRooms appends another "Rooms". On the first pass there is no old
    // table and an empty pointer is kept.
    FManager.reset();
    FHarness.Expr().Tables().clear();
    // The compiled tree holds a cursor on the old table until the next compile.
    FOldTables.push_back(std::move(FTable));
    // New files for each case, so it starts from the unchanged ten rooms.
    FFolders.push_back(std::make_unique<TTempFolder>());
    AddRooms(TenRooms(), 3, FFolders.back()->Path());
    auto& manager = Compile<TCVNUpdateManager>(u"UPDATE Rooms SET Rate = Rate + 1 " + where);
    EXPECT_TRUE(manager.Execute());
    int32_t changed = 0;
    const std::vector<std::string> rows = Rows();
    // Counts the rows that differ from the original ones, which checks the reported count
    // independently of the expected list.
    for (size_t i = 0; i < rows.size(); ++i) changed += rows[i] != ToText(TenRooms()[i]);
    EXPECT_EQ(manager.AffectedRowCount(), changed);
    EXPECT_EQ(rows, expected);
  }
}

TEST_F(DmlManagers, UpdateVisitsEachRowOnceAndFlushesPerBatch) {
  AddRooms(TenRooms(), 4);
  // The rows leave the filter and every one takes a new key of the index.
  auto& manager = Compile<TCVNUpdateManager>(u"UPDATE Rooms SET RoomNo = RoomNo + 1, Rate = Rate + 1");
  EXPECT_TRUE(manager.Execute());
  // Raising RoomNo moves each row forward in the index. A walk along that index would meet 101
  // again as 102, so ten changes and a front row raised by exactly one show that no row was
  // visited twice.
  EXPECT_EQ(manager.AffectedRowCount(), 10);
  EXPECT_EQ(FTable->BatchFlushes, 2);  // after rows 4 and 8
  EXPECT_FALSE(FTable->InBatch);
  const std::vector<std::string> rows = Rows();
  ASSERT_EQ(rows.size(), 10u);
  EXPECT_EQ(rows.front(), "102,1,11");
  EXPECT_EQ(rows.back(), "111,5,101");
  // The cursor must not be left static after the run.
  EXPECT_FALSE(manager.GetTargetCursorValue()->Cursor()->Static());

  // Rooms of storeys 4 and 5 qualify, two each. Those raised from 4 to 5 still satisfy the
  // condition, yet the count stays at 4.
  auto& moved = Compile<TCVNUpdateManager>(u"UPDATE Rooms SET Storey = Storey + 1 WHERE Storey >= 4");
  EXPECT_TRUE(moved.Execute());
  EXPECT_EQ(moved.AffectedRowCount(), 4);
  EXPECT_EQ(Rows()[9], "111,6,101");
}

TEST_F(DmlManagers, RowsAddedWhileTheStatementRunsAreNotVisited) {
  AddRooms(TenRooms(), 4);
  // AddRooms returns the base type but makes a TDmlTable, which is where OnProgress lives.
  auto& table = static_cast<TDmlTable&>(*FTable);
  int32_t added = 0;
  // Each row changed adds one behind the last (as an insert trigger on the table would).
  table.OnProgress = [&] {
    // Limited to five rows, so the test ends even if added rows were visited and reported progress
    // in turn.
    if (added < 5) AddRow(table, {200 + ++added, 9, 1});
  };
  auto& manager = Compile<TCVNUpdateManager>(u"UPDATE Rooms SET Rate = Rate + 1");
  EXPECT_TRUE(manager.Execute());
  // Ten, not fifteen: the extent of the run is settled at its start. The added rows below keep
  // their rate of 1.
  EXPECT_EQ(manager.AffectedRowCount(), 10);
  const std::vector<std::string> rows = Rows();
  ASSERT_EQ(rows.size(), 15u);
  EXPECT_EQ(rows[9], "110,5,101");
  EXPECT_EQ(rows[10], "201,9,1");
  EXPECT_EQ(rows[14], "205,9,1");
}

TEST_F(DmlManagers, DeleteWithoutWhereDeletesEveryRowPublishingTheCountPerBatch) {
  AddRooms(TenRooms(), 3);
  std::vector<int32_t> published;
  auto& manager = Compile<TCVNDeleteManager>(u"DELETE FROM Rooms");
  // Reads the manager's public count from inside the run, at the moment of each delete, to show
  // when it is brought up to date.
  FTable->OnChange = [&](int32_t, TCVNRowValues*, TCVNRowValues*) {
    published.push_back(FManager->AffectedRowCount());
  };
  EXPECT_TRUE(manager.Execute());
  // The last flush published 9; the tenth row is added to the count when the run ends.
  EXPECT_EQ(manager.AffectedRowCount(), 10);
  EXPECT_EQ(FTable->BatchFlushes, 3);
  EXPECT_TRUE(Rows().empty());
  // What each delete saw published: the count of the last flush.
  EXPECT_EQ(published, (std::vector<int32_t>{0, 0, 0, 3, 3, 3, 6, 6, 6, 9}));
  // An empty table: nothing, and the run completes.
  EXPECT_TRUE(manager.Execute());
  // The count of 10 from the run before must not remain.
  EXPECT_EQ(manager.AffectedRowCount(), 0);
}

TEST_F(DmlManagers, DeleteWithWhereDeletesTheQualifyingRows) {
  AddRooms(TenRooms());
  // Storey 3 holds 105 and 106, and the other branch adds 101: three rows.
  auto& manager = Compile<TCVNDeleteManager>(u"DELETE FROM Rooms WHERE Storey = 3 OR RoomNo = 101");
  EXPECT_TRUE(manager.Execute());
  EXPECT_EQ(manager.AffectedRowCount(), 3);
  EXPECT_EQ(Rows(), (std::vector<std::string>{"102,1,20", "103,2,30", "104,2,40", "107,4,70", "108,4,80",
                                              "109,5,90", "110,5,100"}));
  // The filters are made again for the next run, over the table as it is.
  AddRow(*FTable, {111, 3, 5});
  // Only the new room 111 is on storey 3 now, so this run deletes one row and the table is left
  // with 10 - 3 + 1 - 1 = 7.
  EXPECT_TRUE(manager.Execute());
  EXPECT_EQ(manager.AffectedRowCount(), 1);
  EXPECT_EQ(Rows().size(), 7u);
}

TEST_F(DmlManagers, EachRunMakesTheTargetFiltersAgainWithTheParametersBoundNow) {
  AddRooms(TenRooms());
  auto& manager = Compile<TCVNUpdateManager>(u"UPDATE Rooms SET Rate = ? WHERE RoomNo = ? OR Storey = ?");
  TCVNExprToken& params = *manager.StatementQuery().Argument(CVN_QUERY_PARAMS);
  ASSERT_EQ(params.NumArguments(), 3);
  // Makes the parameters' value objects; afterwards run() needs to set nothing but their contents.
  for (int32_t i = 0; i < 3; ++i) FSession.Evaluator.Evaluate(params.Argument(i));
  // The arguments follow the order of the question marks in the statement: the new rate, the room
  // number, the storey.
  const auto run = [&](int32_t rate, int32_t roomNo, int32_t storey) {
    params.Argument(0)->Value()->SetAsInteger(rate);
    params.Argument(1)->Value()->SetAsInteger(roomNo);
    params.Argument(2)->Value()->SetAsInteger(storey);
    EXPECT_TRUE(manager.Execute());
    return manager.AffectedRowCount();
  };
  // 105 by its number, 109 and 110 by storey 5. The next run matches 101 alone, since there is no
  // storey 0, and the third takes 101 and 102 on storey 1, overwriting the 2 that 101 had just
  // received.
  EXPECT_EQ(run(1, 105, 5), 3);
  EXPECT_EQ(run(2, 101, 0), 1);
  EXPECT_EQ(run(3, 0, 1), 2);
  EXPECT_EQ(Rows(), (std::vector<std::string>{"101,1,3", "102,1,3", "103,2,30", "104,2,40", "105,3,1",
                                              "106,3,60", "107,4,70", "108,4,80", "109,5,1", "110,5,1"}));

  // Conditions on two columns, the table changed between runs: each run
  // answers for its own values and the rows there are now.
  auto& both = Compile<TCVNUpdateManager>(u"UPDATE Rooms SET Rate = ? WHERE Storey = ? AND RoomNo >= ?");
  // Taken from the new manager: compiling replaced the first one, so manager and params must not
  // be used below this point.
  TCVNExprToken& values = *both.StatementQuery().Argument(CVN_QUERY_PARAMS);
  ASSERT_EQ(values.NumArguments(), 3);
  for (int32_t i = 0; i < 3; ++i) FSession.Evaluator.Evaluate(values.Argument(i));
  const auto runBoth = [&](int32_t rate, int32_t storey, int32_t fromRoom) {
    values.Argument(0)->Value()->SetAsInteger(rate);
    values.Argument(1)->Value()->SetAsInteger(storey);
    values.Argument(2)->Value()->SetAsInteger(fromRoom);
    EXPECT_TRUE(both.Execute());
    return both.AffectedRowCount();
  };
  // Storey 4 holds 107 and 108, and only 108 passes RoomNo >= 108.
  EXPECT_EQ(runBoth(7, 4, 108), 1);
  AddRow(*FTable, {111, 4, 5});
  // The same conditions as before now also find 111, added in between; filters kept from the last
  // run would miss it.
  EXPECT_EQ(runBoth(8, 4, 108), 2);
  EXPECT_EQ(runBoth(9, 2, 0), 2);
  EXPECT_EQ(runBoth(9, 6, 0), 0);
  EXPECT_EQ(Rows(),
            (std::vector<std::string>{"101,1,3", "102,1,3", "103,2,9", "104,2,9", "105,3,1", "106,3,60",
                                      "107,4,70", "108,4,8", "109,5,1", "110,5,1", "111,4,8"}));
}

TEST_F(DmlManagers, ARunStoppedThroughProgressKeepsTheRowsChangedSoFar) {
  AddRooms(TenRooms(), 4);
  // Ten rows, so the fifth delete reaches 50 percent and stops the run.
  FTable->StopAtPercent = 50;
  auto& manager = Compile<TCVNDeleteManager>(u"DELETE FROM Rooms");
  manager.SetWantExecutionPlan(true);
  EXPECT_FALSE(manager.Execute());
  // The batch of 4 was flushed once and the fifth row was in an open batch. It is kept and counted
  // too, so stopping is not a rollback.
  EXPECT_EQ(manager.AffectedRowCount(), 5);
  EXPECT_EQ(Rows().size(), 5u);
  EXPECT_FALSE(FTable->InBatch);
  EXPECT_NE(manager.GetExecutionPlan().find(u"The execution was aborted, 5 row(s) deleted in"),
            std::u16string::npos)
      << Utf16ToUtf8(manager.GetExecutionPlan());
  // One progress step per row: the first of ten reports 10 percent.
  EXPECT_EQ(FTable->ProgressSteps.front(), 10);
}

TEST_F(DmlManagers, AFailingRowAbortsTheBatchAndReleasesItsLock) {
  AddRooms(TenRooms(), 4);
  // On storey 1 the added term is 0, so rows 1 and 2 succeed. Row 3 is on storey 2 and computes 30
  // + 2147483647, which does not fit a 32-bit integer and raises 1011 in the middle of a batch.
  auto& manager = Compile<TCVNUpdateManager>(u"UPDATE Rooms SET Rate = Rate + (Storey - 1) * 2147483647");
  try {
    manager.Execute();
    FAIL() << "no error";
  } catch (const ECVNException& error) {
    EXPECT_EQ(error.ErrorCode(), 1011) << Utf16ToUtf8(error.ErrorMsg());
  }
  EXPECT_FALSE(FTable->InBatch);
  EXPECT_FALSE(manager.GetTargetCursorValue()->Cursor()->Static());
  // The error must leave no trace in the target cursor: batch closed, not static, and no row lock
  // still listed.
  EXPECT_EQ(manager.GetTargetCursorValue()->Cursor()->RowLocks().Count(), 0);
  // Row 3 (storey 2) failed: no lock of ours stays on it.
  EXPECT_TRUE(FTable->Rows().LockRow(3));
  // Gives back the lock that the check itself has just taken.
  FTable->Rows().UnlockRow(3);
}

TEST_F(DmlManagers, PessimisticUpdateOfARowLockedElsewhereFailsAndKeepsNoLock) {
  AddRooms(TenRooms());
  // A second table object on the same folder, and so on the same files, plays another session. It
  // uses the same definition as the first.
  TCursorTable other(FFiles, FFolder.Path(), csUnicode, u"Rooms");
  DefineRooms(other);
  other.OpenTable();
  TCVNLocalCursor holder(other, u"Holder", false, false);
  holder.MapDefaultTableColumns();
  holder.First();
  // First and Next put the holder on row 2, which it then locks.
  holder.Next();
  auto row = holder.CreateRow(false);
  holder.GetCurrentRow(*row, false);
  holder.LockRow(*row, 0, 0);

  // No retries, so the refusal comes at once instead of after repeated attempts.
  FTable->RowLockRetries = 0;
  // Storey 1 is rows 1 and 2: the first is updated, then the second is refused, so the checks
  // below cover both a finished row and a refused one.
  auto& manager = Compile<TCVNUpdateManager>(u"UPDATE Rooms SET Rate = 0 WHERE Storey = 1");
  try {
    manager.Execute();
    FAIL() << "no error";
  } catch (const ECVNException& error) {
    EXPECT_EQ(error.ErrorCode(), 1005);
  }
  EXPECT_FALSE(FTable->InBatch);
  EXPECT_EQ(manager.GetTargetCursorValue()->Cursor()->RowLocks().Count(), 0);
  // Cleaning up after the failure must release only the statement's own locks, not the holder's.
  EXPECT_FALSE(FTable->Rows().LockRow(2)) << "the other session keeps its lock";
  // Has to come before the next check, which could not take row 2 while the holder still has it.
  holder.UnlockRow(*row);
  EXPECT_TRUE(other.Rows().LockRow(2)) << "the refused row is not left locked";
  // Each probe is undone, so that no lock taken by the test is in the way of the run that follows.
  other.Rows().UnlockRow(2);
  EXPECT_TRUE(other.Rows().LockRow(1)) << "the row updated before is not left locked";
  other.Rows().UnlockRow(1);

  // Optimistic: the cursor's Update checks the row; the run completes.
  FTable->Protocol = TCVNRowLockProtocol::Optimistic;
  EXPECT_TRUE(manager.Execute());
  // The same manager runs again after its failure and updates both rows.
  EXPECT_EQ(manager.AffectedRowCount(), 2);
}

TEST_F(DmlManagers, PlanOfADeleteWithFiltersAndARowCondition) {
  AddRooms(TenRooms());
  auto& manager = Compile<TCVNDeleteManager>(u"DELETE FROM Rooms WHERE RoomNo = 105 OR Rate + 0 > 95");
  // A constant tick makes the elapsed time zero, so the closing "0 secs" can be compared exactly.
  manager.Progress().SetTickSource([] { return 1000u; });
  manager.SetWantExecutionPlan(true);
  EXPECT_TRUE(manager.Execute());
  const std::u16string plan = manager.GetExecutionPlan();
  // One unbroken stretch of the plan, so the order of its sections and its blank lines are checked
  // along with the words.
  const std::u16string head =
      u"\r\n\r\nDELETE FROM \"Rooms\"\r\nWHERE \"RoomNo\" = 105 OR \"Rate\" + 0 > 95\r\n\r\n"
      u"Target Table\r\n------------\r\n\r\nRooms: 10 rows\r\n\r\n"
      u"Filtering\r\n---------\r\n\r\n"
      u"The following filter condition was applied to the Rooms table:\r\n\r\n\"RoomNo\" = 105";
  const std::u16string trailer = u"\r\n" + std::u16string(80, u'=') + u"\r\n2 row(s) deleted in 0 secs\r\n" +
                                 std::u16string(80, u'=') + u"\r\n";
  EXPECT_TRUE(plan.starts_with(std::u16string(80, u'=') + u"\r\nSQL Delete (Executed by Corvane"));
  EXPECT_NE(plan.find(head), std::u16string::npos) << Utf16ToUtf8(plan);
  // The second branch is printed after the first, joined by OR. It matches 110 with a rate of 100,
  // which together with 105 makes the two rows in the trailer.
  EXPECT_NE(plan.find(u"\r\nOR\r\n\r\n\"Rate\" + 0 > 95"), std::u16string::npos) << Utf16ToUtf8(plan);
  EXPECT_TRUE(plan.ends_with(trailer)) << Utf16ToUtf8(plan);
  // The next run writes its plan afresh, its filters' blocks included.
  EXPECT_TRUE(manager.Execute());
  // The title follows 80 equals signs and a line break, at position 82. Searching from 100 skips
  // it, so a hit would mean that the plan was appended to the old one.
  EXPECT_EQ(manager.GetExecutionPlan().find(u"SQL Delete", 100), std::u16string::npos);
  // Compares the head from behind "Rooms: 10 rows", whose length is 14, because two rows are gone
  // and the row count differs in this run.
  EXPECT_NE(manager.GetExecutionPlan().find(head.substr(head.find(u"Rooms: 10 rows") + 14)),
            std::u16string::npos)
      << Utf16ToUtf8(manager.GetExecutionPlan());
  EXPECT_TRUE(manager.GetExecutionPlan().ends_with(u"\r\n0 row(s) deleted in 0 secs\r\n" +
                                                   std::u16string(80, u'=') + u"\r\n"));
}

TEST_F(DmlManagers, PlanShowsTheStatementTargetFiltersAndTrailer) {
  AddRooms(TenRooms());
  // Storey 1 holds 101 with rate 10 and 102 with rate 20. Only 102 passes Rate + 0 > 10, hence the
  // one updated row in the plan.
  auto& update = Compile<TCVNUpdateManager>(u"UPDATE Rooms SET Rate = 1 WHERE Storey = 1 AND Rate + 0 > 10");
  update.SetWantExecutionPlan(true);
  EXPECT_TRUE(update.Execute());
  const std::u16string plan = update.GetExecutionPlan();
  for (std::u16string_view line :
       {u"SQL Update (Executed by", u"\r\nTarget Table\r\n------------\r\n\r\nRooms: 10 rows\r\n",
        u"\r\nFiltering\r\n---------\r\n", u"1 row(s) updated in"})
    EXPECT_NE(plan.find(line), std::u16string::npos) << Utf16ToUtf8(std::u16string(line)) << "\n"
                                                     << Utf16ToUtf8(plan);

  auto& insert = Compile<TCVNInsertManager>(u"INSERT INTO Rooms (RoomNo) VALUES (1)");
  EXPECT_TRUE(insert.Execute());
  EXPECT_TRUE(insert.GetExecutionPlan().empty()) << "no plan unless asked";
  insert.SetWantExecutionPlan(true);
  EXPECT_TRUE(insert.Execute());
  const std::u16string inserted = insert.GetExecutionPlan();
  EXPECT_NE(inserted.find(u"SQL Insert (Executed by"), std::u16string::npos);
  // Ten rooms and the one from the insert before; the row being inserted now is not counted yet.
  EXPECT_NE(inserted.find(u"Rooms: 11 rows\r\n"), std::u16string::npos) << Utf16ToUtf8(inserted);
  EXPECT_NE(inserted.find(u"1 row(s) inserted in"), std::u16string::npos);
  // An INSERT of VALUES has no condition, so the whole section is left out and not printed empty.
  EXPECT_EQ(inserted.find(u"Filtering"), std::u16string::npos);
}

}  // namespace
}  // namespace cvn::test
