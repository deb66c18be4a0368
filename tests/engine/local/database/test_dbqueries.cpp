// SELECT through a real local database: text compiled against the database's
// catalog and run by a query manager over tables made as CREATE TABLE makes
// them. The manager decides live or table, creates its result table as a
// temporary table of the session, hands out a cursor over it (RANGE
// applied), reuses or rebuilds it, and releases it when it goes.

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <functional>
#include <limits>
#include <memory>
#include <random>
#include <string>
#include <tuple>
#include <utility>
#include <vector>

#include "engine/catalog/config/cvndatatypes.h"
#include "engine/catalog/tables/cvnindex.h"
#include "engine/catalog/tables/cvnschemacollections.h"
#include "engine/exec/context/cvnlocalevaluator.h"
#include "engine/exec/query/cvnquerymanager.h"
#include "engine/exec/query/cvnviewquery.h"
#include "engine/foundation/text/cvnlocale.h"
#include "engine/foundation/text/cvnstring.h"
#include "engine/local/database/cvnlocalddl.h"
#include "engine/local/database/cvnmemresultmgr.h"
#include "engine/local/database/cvnresulttablemgr.h"
#include "engine/sql/build/cvnbuilder.h"
#include "engine/sql/core/cvntokens.h"
#include "engine/sql/parse/cvnparseproc.h"
#include "engine/sql/validate/cvnvalidater.h"
#include "engine/storage/cursors/cvncursorcolumns.h"
#include "engine/storage/cursors/cvncursorrow.h"
#include "engine/storage/cursors/cvnindexedcursor.h"
#include "tests/engine/catalog/support/support_hotelcatalog.h"
#include "tests/engine/local/database/support_database.h"
#include "tests/engine/local/support_local.h"
#include "tests/engine/local/tables/support_tables.h"

namespace cvn::test {
namespace {

namespace fs = std::filesystem;

// The session's side of a FROM entry: a row-order cursor on the table's
// manager, which gives its use back when it goes.
class TDatabaseHost : public TCVNTableReferenceHost {
 public:
  explicit TDatabaseHost(TCVNLocalDatabaseManager& database) : FDatabase(database) {}
  std::unique_ptr<TCVNLocalCursor> OpenTableReference(TCVNExprToken& tableToken) override {
    TCVNDatabaseTableManager& manager = FDatabase.OpenVirtualTable(u"", tableToken.Name(), false);
    return manager.CreateCursor(tableToken.Name(), false, false, false);
  }
  void CloseTableReference(TCVNExprToken&) override {}
  bool CheckProgressInterval() override { return true; }

 private:
  TCVNLocalDatabaseManager& FDatabase;
};

size_t FileCount(const TTempFolder& root) {
  return static_cast<size_t>(
      std::distance(fs::directory_iterator(root.NativePath("tmp")), fs::directory_iterator()));
}

// Rates: a key and a column of each type a sort compares by its bytes, and
// a Boolean.
void CreateRatesTable(TCVNLocalDatabaseManager& database) {
  CreateTable(database, u"Rates",
              {{u"Code", CVN_TYPE_INTEGER},
               {u"Price", CVN_TYPE_FLOAT},
               {u"Day", CVN_TYPE_DATE},
               {u"Small", CVN_TYPE_SMALLINT},
               {u"Stamp", CVN_TYPE_TIMESTAMP},
               {u"Flag", CVN_TYPE_BOOLEAN}});
}

// An ORDER BY list of 1 to maxItems items picked from the first count
// columns, each ascending or descending at random.
template <typename TPick>
std::u16string RandomOrderBy(TPick& pick, const char16_t* const* columns, uint32_t count, uint32_t maxItems) {
  std::u16string order;
  for (int32_t items = 1 + pick(maxItems); items > 0; --items) {
    if (!order.empty()) order += u", ";
    order += std::u16string(columns[pick(count)]) + (pick(2) == 0 ? u" DESC" : u"");
  }
  return order;
}

class LocalQueries : public ::testing::Test {
 protected:
  void SetUp() override {
    fs::create_directories(FRoot.NativePath("tmp"));
    FSession.Config.SetParser(&FParser);
    FSession.Config.SetValidater(&FValidater);
    FSession.Config.SetBuilder(&FBuilder);
    FDatabase = FSession.Manager(FSession.AddDatabase(u"Hotel", u"Hotel"));
    FDatabase->Open(ltShared);
    CreateTable(*FDatabase, u"Rooms",
                {{u"Number", CVN_TYPE_INTEGER}, {u"Beds", CVN_TYPE_INTEGER}, {u"Level", CVN_TYPE_INTEGER}},
                u"Number");
    CreateTable(*FDatabase, u"Stays", {{u"Room", CVN_TYPE_INTEGER}, {u"Nights", CVN_TYPE_INTEGER}});
    // Rooms 1..20: Beds 1..4 by turn, Level = Number / 10; room n stayed in n % 3 times.
    TCVNDatabaseTableManager& rooms = FDatabase->OpenVirtualTable(u"", u"Rooms", false);
    for (int32_t number = 1; number <= 20; ++number) InsertInts(rooms, {number, 1 + number % 4, number / 10});
    FDatabase->CloseTableManager(rooms);
    TCVNDatabaseTableManager& stays = FDatabase->OpenVirtualTable(u"", u"Stays", false);
    for (int32_t number = 1; number <= 20; ++number)
      for (int32_t stay = 0; stay < number % 3; ++stay) InsertInts(stays, {number, stay + 1});
    FDatabase->CloseTableManager(stays);
    FServices = std::make_unique<TSqlServices>(*FDatabase);
    FBaseContext.SetDatabaseManagers(FDatabase.get());
    FEvaluator = std::make_unique<TCVNLocalExprEvaluator>(csUnicode, *FServices, FBaseContext);
    FHost = std::make_unique<TDatabaseHost>(*FDatabase);
    FManagersAtStart = FDatabase->TableManagers().Count();
  }

  void TearDown() override {
    FManager.reset();
    FQuery.reset();
    FEvaluator.reset();
    // Result tables left idle for later queries hold their managers open.
    EXPECT_LE(FDatabase->IdleResultTableCount(), TCVNLocalDatabaseManager::kMaxIdleResultTables);
    FDatabase->DropIdleResultTables();
    EXPECT_EQ(FDatabase->TableManagers().Count(), FManagersAtStart);
    FDatabase->Close(false);
    EXPECT_TRUE(FSession.Errors.empty());
  }

  TCVNQueryManager& Prepare(std::u16string_view text) {
    FManager.reset();
    FQuery = CompileQuery(FDatabase->Catalog(), text);
    FManager = std::make_unique<TCVNQueryManager>(*FEvaluator, *FQuery->Tokens(), *FHost);
    return *FManager;
  }

  // Runs the prepared query with a cursor and answers the integers of the
  // cursor's visible column position (0: the first select item), in cursor order.
  std::vector<int32_t> Run(int32_t position, bool& foundChanges) {
    std::unique_ptr<TCVNLocalCursor> cursor;
    EXPECT_TRUE(FManager->Execute(true, u"Query", false, true, cursor, foundChanges, false));
    std::vector<int32_t> found;
    if (!cursor) return found;
    std::unique_ptr<TCVNCursorRow> row = cursor->CreateRow(false);
    TCVNCursorRowValues& values = row->Values();
    // The cursor's columns (a live cursor shows the select items only).
    std::vector<int32_t> visible;
    for (int32_t i = 0; i < cursor->CursorColumns().Count(); ++i) {
      const TCVNColumn* source = cursor->CursorColumns().GetCursorColumn(i).SourceColumn();
      if (!source->Hidden()) visible.push_back(source->Position());
    }
    for (cursor->First(); !cursor->IsEOF(); cursor->Next()) {
      cursor->GetCurrentRow(*row, false);
      found.push_back(values.Value(visible.at(static_cast<size_t>(position))).AsInteger());
    }
    EXPECT_EQ(static_cast<int32_t>(found.size()), FManager->AffectedRowCount());
    return found;
  }
  std::vector<int32_t> Run(int32_t position = 0) {
    bool foundChanges = false;
    return Run(position, foundChanges);
  }

  // Prepares and runs a query whose answer is a one-row memory result and
  // answers the integers of its second column (-1 for NULL), with the names
  // of its visible columns when asked; the manager goes with the run.
  std::vector<int32_t> RunMemoryResult(std::u16string_view text,
                                       std::vector<std::u16string>* names = nullptr) {
    TCVNQueryManager& manager = Prepare(text);
    std::unique_ptr<TCVNLocalCursor> cursor;
    bool foundChanges = false;
    EXPECT_TRUE(manager.Execute(true, u"Query", true, false, cursor, foundChanges, false));
    EXPECT_TRUE(manager.MemoryResult());
    std::vector<int32_t> values;
    std::unique_ptr<TCVNCursorRow> row = cursor->CreateRow(false);
    for (cursor->First(); !cursor->IsEOF(); cursor->Next()) {
      cursor->GetCurrentRow(*row, false);
      values.push_back(row->Values().Value(1).Null() ? -1 : row->Values().Value(1).AsInteger());
    }
    if (names != nullptr)
      for (int32_t i = 0; i < cursor->CursorColumns().Count(); ++i)
        if (!cursor->CursorColumns().GetCursorColumn(i).SourceColumn()->Hidden())
          names->push_back(cursor->CursorColumns().GetCursorColumn(i).Name());
    row.reset();
    cursor.reset();
    FManager.reset();
    return values;
  }

  // Prepares and runs a query, hands the first row's first column to read and
  // answers what read made of it, with whether the answer came from an index's
  // extreme key row; the manager goes with the run.
  template <typename TRead>
  auto FirstValue(std::u16string_view text, bool& fromIndex, TRead read) {
    TCVNQueryManager& manager = Prepare(text);
    std::unique_ptr<TCVNLocalCursor> cursor;
    bool foundChanges = false;
    EXPECT_TRUE(manager.Execute(true, u"Query", true, false, cursor, foundChanges, false));
    fromIndex = manager.FunctionResult();
    std::unique_ptr<TCVNCursorRow> row = cursor->CreateRow(false);
    cursor->First();
    cursor->GetCurrentRow(*row, false);
    auto found = read(row->Values().Value(1));
    row.reset();
    cursor.reset();
    FManager.reset();
    return found;
  }

  // The collations a configuration offers (binary, then one per locale),
  // and Guests: names in case, accent, width and kana variants, with
  // trailing blanks, NULLs and ties, and whole numbers with NULLs.
  void AddCollationsAndGuests() {
    const auto addCollation = [&](int32_t id, std::u16string_view name) {
      std::unique_ptr<TCVNConfigObject> object = FSession.Config.Collations().GetNewObject();
      object->SetID(id);
      object->SetName(name);
      FSession.Config.Collations().Add(std::move(object));
    };
    addCollation(0, u"UNI");
    for (const TCVNLocale& locale : Locales()) addCollation(locale.ID(), locale.ShortName());
    CreateTable(*FDatabase, u"Guests",
                {{u"Code", CVN_TYPE_INTEGER}, {u"Name", CVN_TYPE_CHAR, 20}, {u"Num", CVN_TYPE_INTEGER}});
    static const char16_t* names[] = {
        u"apple",   u"Apple",   u"APPLE ", u"\u00e4pple", u"\u00c4pple", u"apple  ",
        u"b",       u"B",       u"\uff22", u"zebra",      u"Zebra",      u"\u00e9clair",
        u"eclair",  u"Eclair",  u"\u30a2", u"\uff71",     u"\u3042",     u"Str\u00f6me",
        u"Stroeme", u"\u00d6l", u"Oel",    u"\u00c5l",    u"aa",         u"\u00e5",
        u"",        u" x"};
    constexpr int32_t kRows = 150;
    TCVNDatabaseTableManager& guests = FDatabase->OpenVirtualTable(u"", u"Guests", false);
    guests.StartTransaction();
    for (int32_t code = 1; code <= kRows; ++code) {
      auto row = NewRow(guests);
      SetInt(*row, 1, code);
      if (code % 11 == 0)
        SetNull(*row, 2);
      else
        row->Value(2).SetAsString(names[static_cast<size_t>(code) % std::size(names)]);
      if (code % 5 == 0)
        SetNull(*row, 3);
      else
        SetInt(*row, 3, code % 7 - 3);
      int32_t rowNumber = 0, version = 0, counter = 0;
      guests.InsertRow(*row, rowNumber, version, counter);
    }
    guests.Commit();
    FDatabase->CloseTableManager(guests);
    FManagersAtStart = FDatabase->TableManagers().Count();
  }

  // Collations AddCollationsAndGuests offers: binary, and locales with and
  // without case, accent, kana and width told apart.
  static constexpr const char16_t* kCollations[] = {u"UNI",       u"UNI_CI", u"UNI_AI", u"UNI_CI_AI",
                                                    u"UNI_KI_WI", u"ENU",    u"ENU_CI", u"ENU_AI",
                                                    u"ENU_CI_AI", u"DEU_CI", u"DEP",    u"JPN_KI_WI"};

  // The visible columns of the cursor's current row as text ("-" for NULL).
  static std::u16string RowText(TCVNLocalCursor& cursor, TCVNCursorRow& row) {
    cursor.GetCurrentRow(row, false);
    std::u16string shown;
    for (int32_t i = 0; i < cursor.CursorColumns().Count(); ++i) {
      const TCVNColumn* source = cursor.CursorColumns().GetCursorColumn(i).SourceColumn();
      if (source->Hidden()) continue;
      const TCVNValue& value = row.Values().Value(source->Position());
      shown += (value.Null() ? u"-" : u"'" + value.AsString() + u"'") + u"|";
    }
    return shown;
  }

  // Runs text prepared afresh, built with rows gathered in memory or stored
  // one by one, and answers its rows read forward once. Read in memory, the
  // walk stops once at stop (when there is such a row) to ask the row
  // count, step back a row and forward again, and goes on.
  std::vector<std::u16string> RowsOf(std::u16string_view text, bool oneByOne, size_t stop) {
    TCVNQueryManager& manager = Prepare(text);
    manager.SetRowsStoredOneByOne(oneByOne);
    std::unique_ptr<TCVNLocalCursor> cursor;
    bool foundChanges = false;
    std::vector<std::u16string> rows;
    EXPECT_TRUE(manager.Execute(true, u"Query", true, true, cursor, foundChanges, false));
    if (!cursor) return rows;
    // Stored one by one, no row waits in memory for the cursor.
    if (oneByOne) {
      EXPECT_EQ(manager.ResultTableManager()->RowsetManager().HeldBlockCount(), 0);
    }
    std::unique_ptr<TCVNCursorRow> row = cursor->CreateRow(false);
    for (cursor->First(); !cursor->IsEOF(); cursor->Next()) {
      rows.push_back(RowText(*cursor, *row));
      if (oneByOne || rows.size() != stop + 1) continue;
      const int32_t count = cursor->RowCount();
      EXPECT_EQ(count, manager.AffectedRowCount());
      EXPECT_GT(count, static_cast<int32_t>(stop));
      cursor->Prior();
      if (stop == 0) {
        EXPECT_TRUE(cursor->IsBOF());
        cursor->First();
      } else {
        EXPECT_EQ(RowText(*cursor, *row), rows[stop - 1]);
        cursor->Next();
      }
      EXPECT_EQ(RowText(*cursor, *row), rows.back());
    }
    EXPECT_EQ(static_cast<int32_t>(rows.size()), manager.AffectedRowCount());
    EXPECT_EQ(cursor->RowCount(), static_cast<int32_t>(rows.size()));
    row.reset();
    cursor.reset();
    FManager.reset();
    return rows;
  }

  TTempFolder FRoot;
  TTestDatabaseSession FSession{FRoot.Path("config"), FRoot.Path("tmp")};
  TCVNRoutineParser FParser;
  TCVNSQLValidater FValidater;
  TCVNSQLTextBuilder FBuilder;
  std::unique_ptr<TCVNLocalDatabaseManager> FDatabase;
  std::unique_ptr<TSqlServices> FServices;
  TCVNEvaluatorContext FBaseContext;
  std::unique_ptr<TCVNLocalExprEvaluator> FEvaluator;
  std::unique_ptr<TDatabaseHost> FHost;
  std::unique_ptr<TCVNCatalogQuery> FQuery;
  std::unique_ptr<TCVNQueryManager> FManager;
  int32_t FManagersAtStart = 0;
};

TEST_F(LocalQueries, AGroupedQueryFillsATemporaryResultTableThatGoesWithItsManager) {
  TCVNQueryManager& manager =
      Prepare(u"SELECT Beds, COUNT(*) AS Rooms FROM Rooms WHERE Level < 2 GROUP BY Beds ORDER BY Beds DESC");
  EXPECT_EQ(Run(0), (std::vector<int32_t>{4, 3, 2, 1}));
  EXPECT_FALSE(manager.LiveResult());
  EXPECT_TRUE(manager.GroupedResult());
  ASSERT_NE(manager.ResultTable(), nullptr);
  EXPECT_TRUE(manager.ResultTable()->ResultSet());
  EXPECT_FALSE(manager.EncryptedResult());
  EXPECT_GT(FileCount(FRoot), 0u);
  // Levels 0 and 1 hold rooms 1..19: Beds 4 for 3, 7, 11, 15, 19.
  EXPECT_EQ(Run(1), (std::vector<int32_t>{5, 5, 5, 4}));
  // The table stays, emptied, for a later query of its shape until the
  // idle tables are dropped.
  FManager.reset();
  EXPECT_EQ(FDatabase->IdleResultTableCount(), 1u);
  FDatabase->DropIdleResultTables();
  EXPECT_EQ(FileCount(FRoot), 0u);
}

TEST_F(LocalQueries, TheResultOfAnEncryptedTableIsEncrypted) {
  TCVNCatalogManager& catalogManager = FDatabase->CatalogManager();
  catalogManager.BeginUpdate();
  auto& lists = dynamic_cast<TCVNSchemaCollections&>(*FDatabase->Catalog().DefaultSchema());
  std::unique_ptr<TCVNConfigObject> made = lists.Tables().GetNewObject();
  auto& table = static_cast<TCVNBaseTable&>(*made);
  table.SetName(u"Safe");
  table.CreateSystemColumns();
  AddColumns(table, {{u"Code", CVN_TYPE_INTEGER}});
  table.CheckForPrimaryKeyConstraint();
  table.SetEncrypted(true);
  table.SetLockSlot(FDatabase->Catalog().GetNewVirtualTableLockSlot());
  auto& added = static_cast<TCVNBaseTable&>(lists.Tables().Add(std::move(made)));
  added.Validate();
  added.SetCheckSum();
  catalogManager.EndUpdate();
  TCVNDatabaseTableManager& safe = FDatabase->OpenVirtualTable(u"", u"Safe", false);
  for (int32_t code : {7, 3, 7}) InsertInts(safe, {code});
  FDatabase->CloseTableManager(safe);

  TCVNQueryManager& manager = Prepare(u"SELECT DISTINCT s.Code FROM Safe s, Rooms r WHERE r.Number = 1");
  EXPECT_EQ(Run(0), (std::vector<int32_t>{7, 3}));
  EXPECT_TRUE(manager.EncryptedResult());
  ASSERT_NE(manager.ResultTable(), nullptr);
  EXPECT_TRUE(manager.ResultTable()->Encrypted());
  // A query of plain tables only keeps a plain result.
  TCVNQueryManager& plain = Prepare(u"SELECT DISTINCT Beds FROM Rooms");
  Run(0);
  EXPECT_FALSE(plain.EncryptedResult());
}

// A join by value reads the joined column from the rows' bytes: SMALLINT and
// BIGINT columns (their extremes, values past 32 bits, NULLs) find the same
// partners as the join filter does.
TEST_F(LocalQueries, AJoinByValueOnSmallAndBigIntegersFindsThePartnersTheFilterFinds) {
  CreateTable(*FDatabase, u"Narrow", {{u"Id", CVN_TYPE_SMALLINT}, {u"Tag", CVN_TYPE_INTEGER}});
  CreateTable(*FDatabase, u"Wide", {{u"Id", CVN_TYPE_BIGINT}, {u"Tag", CVN_TYPE_INTEGER}});
  constexpr int64_t kNoId = std::numeric_limits<int64_t>::min();
  const auto fill = [this](std::u16string_view name, std::vector<std::pair<int64_t, int32_t>> rows) {
    TCVNDatabaseTableManager& table = FDatabase->OpenVirtualTable(u"", name, false);
    for (const auto& [id, tag] : rows) {
      auto row = NewRow(table);
      if (id == kNoId)
        row->Value(1).SetNull(true);
      else
        row->Value(1).SetAsLargeInt(id);
      row->Value(2).SetAsInteger(tag);
      int32_t number = 0, version = 0, counter = 0;
      table.InsertRow(*row, number, version, counter);
    }
    FDatabase->CloseTableManager(table);
  };
  fill(u"Narrow", {{3, 1}, {-2, 2}, {kNoId, 3}, {3, 4}, {32767, 5}, {-32768, 6}});
  fill(u"Wide", {{5000000000, 10}, {-5000000000, 20}, {3, 30}, {kNoId, 40}, {5000000000, 50}, {-32768, 60}});
  struct TCase {
    std::u16string From;
    std::u16string Condition;
    std::vector<int32_t> Expected;
  };
  const std::vector<TCase> cases{
      {u"Narrow a INNER JOIN Wide b", u"b.Id = a.Id", {130, 430, 660}},
      {u"Wide a INNER JOIN Narrow b", u"b.Id = a.Id", {3001, 3004, 6006}},
      {u"Wide a INNER JOIN Wide b", u"b.Id = a.Id", {1010, 1050, 2020, 3030, 5010, 5050, 6060}},
      {u"Narrow a INNER JOIN Narrow b", u"b.Id = a.Id", {101, 104, 202, 401, 404, 505, 606}},
  };
  for (const TCase& c : cases) {
    for (const std::u16string& condition : std::vector<std::u16string>{c.Condition, u"b.Id + 0 = a.Id"}) {
      const std::u16string text =
          u"SELECT a.Tag * 100 + b.Tag AS T FROM " + c.From + u" ON " + condition + u" NOJOINOPTIMIZE";
      SCOPED_TRACE(std::string(text.begin(), text.end()));
      Prepare(text);
      std::vector<int32_t> rows = Run(0);
      std::sort(rows.begin(), rows.end());
      EXPECT_EQ(rows, c.Expected);
    }
  }
}

TEST_F(LocalQueries, TheLiveOrTableDecision) {
  struct TCase {
    std::u16string_view Text;
    bool Live;
    std::vector<int32_t> Rows;
  };
  const TCase cases[] = {
      {u"SELECT Number, Beds FROM Rooms WHERE Beds = 2 AND Number < 10", true, {1, 5, 9}},
      {u"SELECT Number FROM Rooms WHERE Number > 17 ORDER BY Number", true, {18, 19, 20}},
      {u"SELECT DISTINCT Beds FROM Rooms WHERE Number < 4 ORDER BY Beds", false, {2, 3, 4}},
      {u"SELECT Number + 100 AS N FROM Rooms WHERE Number < 3", false, {101, 102}},
      {u"SELECT COUNT(*) FROM Rooms WHERE Beds = 1", false, {5}},
      {u"SELECT MAX(Number) FROM Rooms", false, {20}},
      {u"SELECT MIN(Number) FROM Rooms", false, {1}},
      {u"SELECT MAX(Number) FROM Rooms WHERE Beds = 2", false, {17}},
      {u"SELECT MAX(Beds) FROM Rooms", false, {4}},
      {u"SELECT r.Number FROM Rooms r INNER JOIN Stays s ON s.Room = r.Number WHERE s.Nights = 2 "
       u"ORDER BY r.Number",
       false,
       {2, 5, 8, 11, 14, 17, 20}},
      {u"SELECT Number FROM Rooms WHERE Number < 3 UNION ALL SELECT Room FROM Stays WHERE Room < 3",
       false,
       {1, 2, 1, 2, 2}},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(std::string(c.Text.begin(), c.Text.end()));
    TCVNQueryManager& manager = Prepare(c.Text);
    std::vector<int32_t> rows = Run(0);
    if (manager.OrderedResult() || manager.LiveOrderedResult() || manager.SingleRowResult())
      EXPECT_EQ(rows, c.Rows);
    else {
      std::sort(rows.begin(), rows.end());
      std::vector<int32_t> expected = c.Rows;
      std::sort(expected.begin(), expected.end());
      EXPECT_EQ(rows, expected);
    }
    EXPECT_EQ(manager.LiveResult(), c.Live);
    // MIN and MAX of an indexed column over the whole table come from the
    // index; COUNT(*) from the filtered row count.
    const std::u16string_view text = c.Text;
    EXPECT_EQ(manager.FunctionResult(), text == u"SELECT MAX(Number) FROM Rooms" ||
                                            text == u"SELECT MIN(Number) FROM Rooms" ||
                                            text.starts_with(u"SELECT COUNT(*)"));
    // A result of one row is held in memory, without a result table.
    EXPECT_EQ(manager.MemoryResult(), manager.SingleRowResult());
    EXPECT_EQ(manager.ResultTable() == nullptr, c.Live || manager.MemoryResult());
  }
}

// A compiled query's decisions about its result stay with its tree for the
// next manager over it, and go with each change of the catalog they were
// taken from: an index made or dropped, the table altered or made again, the
// catalog read again after another session changed it. MAX of a column is
// answered from an index exactly when the column has one.
TEST_F(LocalQueries, AQuerysKeptShapeGoesWithEachChangeOfTheCatalog) {
  const auto ddl = [](TCVNLocalDatabaseManager& database, TTestDatabaseSession& session,
                      std::u16string_view text) {
    TCVNLocalDDLSession ddlSession(session);
    std::u16string message;
    EXPECT_EQ(RunDDL(database, ddlSession, text, message), 0) << Utf16ToUtf8(message);
  };
  const auto own = [&](std::u16string_view text) { return [&, text] { ddl(*FDatabase, FSession, text); }; };
  const std::u16string_view plain = u"CREATE TABLE Codes (Code INTEGER, Name INTEGER)";
  const std::u16string_view keyed = u"CREATE TABLE Codes (Code INTEGER NOT NULL PRIMARY KEY, Name INTEGER)";
  struct TCase {
    const char* Change;
    std::vector<std::u16string_view> Setup;
    std::function<void()> Make;
    bool IndexedBefore;
    bool IndexedAfter;
  };
  const TCase cases[] = {
      {"CREATE INDEX", {plain}, own(u"CREATE INDEX ByCode ON Codes (Code)"), false, true},
      {"DROP INDEX",
       {plain, u"CREATE INDEX ByCode ON Codes (Code)"},
       own(u"DROP INDEX ByCode FROM Codes"),
       true,
       false},
      {"ALTER TABLE", {plain}, own(u"ALTER TABLE Codes ADD CONSTRAINT OneCode UNIQUE (Code)"), false, true},
      {"DROP and CREATE TABLE",
       {plain},
       [&] {
         own(u"DROP TABLE Codes")();
         own(keyed)();
       },
       false,
       true},
      {"catalog read again",
       {plain},
       [&] {
         TTestDatabaseSession other{FRoot.Path("config"), FRoot.Path("tmp")};
         other.Config.SetParser(&FParser);
         other.Config.SetValidater(&FValidater);
         other.Config.SetBuilder(&FBuilder);
         std::unique_ptr<TCVNLocalDatabaseManager> database =
             other.Manager(other.AddDatabase(u"Hotel", u"Hotel"));
         database->Open(ltShared);
         ddl(*database, other, u"CREATE INDEX ByCode ON Codes (Code)");
         database->Close(false);
         FDatabase->CatalogManager().BeginRead();
         FDatabase->CatalogManager().EndRead();
       },
       false,
       true},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.Change);
    for (std::u16string_view text : c.Setup) own(text)();
    FQuery = CompileQuery(FDatabase->Catalog(), u"SELECT MAX(Code) FROM Codes");
    // Each run a new manager over the same compiled query.
    const auto fromIndex = [this] {
      FManager = std::make_unique<TCVNQueryManager>(*FEvaluator, *FQuery->Tokens(), *FHost);
      // The table is empty: MAX is NULL, one row.
      EXPECT_EQ(Run().size(), 1u);
      const bool indexed = FManager->FunctionResult();
      FManager.reset();
      return indexed;
    };
    EXPECT_EQ(fromIndex(), c.IndexedBefore);
    EXPECT_EQ(fromIndex(), c.IndexedBefore);
    c.Make();
    EXPECT_EQ(fromIndex(), c.IndexedAfter);
    FQuery.reset();
    FDatabase->DropIdleResultTables();
    own(u"DROP TABLE Codes")();
  }
  FManagersAtStart = FDatabase->TableManagers().Count();
}

// The open by name takes the table it found last while the catalog stays;
// after a change the name finds the table now under it, or none.
TEST_F(LocalQueries, TheTableOpenedByNameIsLookedUpAgainAfterEachChangeOfTheCatalog) {
  const auto ddl = [this](std::u16string_view text) {
    TCVNLocalDDLSession ddlSession(FSession);
    std::u16string message;
    EXPECT_EQ(RunDDL(*FDatabase, ddlSession, text, message), 0) << Utf16ToUtf8(message);
  };
  const auto columnsOf = [this](std::u16string_view name) {
    TCVNDatabaseTableManager& manager = FDatabase->OpenVirtualTable({}, name, false);
    const int32_t count = manager.Table().Columns().Count();
    FDatabase->CloseTableManager(manager);
    return count;
  };
  ddl(u"CREATE TABLE Codes (Code INTEGER, Name INTEGER)");
  const int32_t two = columnsOf(u"Codes");
  EXPECT_EQ(columnsOf(u"Codes"), two);
  ddl(u"DROP TABLE Codes");
  ddl(u"CREATE TABLE Codes (Code INTEGER, Name INTEGER, Beds INTEGER)");
  EXPECT_EQ(columnsOf(u"Codes"), two + 1);
  ddl(u"RENAME TABLE Codes TO Rates");
  EXPECT_THROW(columnsOf(u"Codes"), ECVNException);
  EXPECT_EQ(columnsOf(u"Rates"), two + 1);
  ddl(u"DROP TABLE Rates");
  FManagersAtStart = FDatabase->TableManagers().Count();
}

// The open takes the table's manager it took last while no manager left the
// list: one that went is not met again, the table gets a new one.
TEST_F(LocalQueries, ATableWhoseManagerWentIsOpenedWithANewOne) {
  for (int32_t round = 0; round < 2; ++round) {
    SCOPED_TRACE(round);
    TCVNDatabaseTableManager& rooms = FDatabase->OpenVirtualTable({}, u"Rooms", false);
    EXPECT_EQ(rooms.Rows().LastNumber(), 20);
    TCVNBaseTable& table = rooms.Table();
    FDatabase->CloseTableManager(rooms);
    FDatabase->TableManagers().Remove(table);
    EXPECT_EQ(FDatabase->TableManagers().GetTable(table, false), nullptr);
  }
  FManagersAtStart = FDatabase->TableManagers().Count();
}

// The shape of a one-row result recorded from a compiled query matches that
// query without a look at its items while its first FROM entry stays where
// it was (a join order moves it); another compiled tree of the same text
// matches item by item.
TEST_F(LocalQueries, AOneRowResultShapeKnowsItsOwnQueryWhileItsFirstEntryStays) {
  const std::u16string_view text = u"SELECT COUNT(*) AS N FROM Rooms, Stays";
  std::unique_ptr<TCVNCatalogQuery> query = CompileQuery(FDatabase->Catalog(), text);
  TCVNExprToken& tree = *query->Tokens();
  tree.SetMemo(std::make_unique<TCVNTokenMemo>());
  TCVNMemoryResultShape shape;
  shape.Record(tree, 7, nullptr);
  EXPECT_TRUE(shape.Matches(tree, 7, nullptr));
  EXPECT_FALSE(shape.Matches(tree, 8, nullptr));
  EXPECT_FALSE(shape.Matches(tree, 7, &shape));
  std::unique_ptr<TCVNCatalogQuery> again = CompileQuery(FDatabase->Catalog(), text);
  EXPECT_TRUE(shape.Matches(*again->Tokens(), 7, nullptr));
  TCVNExprToken& from = *tree.Argument(CVN_QUERY_FROM);
  from.AddArgument(from.DeleteArgument(0));
  EXPECT_FALSE(shape.Matches(tree, 7, nullptr));
  from.AddArgument(from.DeleteArgument(0));
  EXPECT_TRUE(shape.Matches(tree, 7, nullptr));
}

TEST_F(LocalQueries, ARangedResultShowsItsRangeAndGrowsWithIt) {
  TCVNQueryManager& manager = Prepare(u"SELECT Number * 2 AS Twice FROM Rooms RANGE 3 TO 5");
  EXPECT_EQ(Run(0), (std::vector<int32_t>{6, 8, 10}));
  EXPECT_TRUE(manager.RangedResult());
  // The build stopped at the range end.
  EXPECT_EQ(manager.ResultTableManager()->RowCount(), 5);
}

TEST_F(LocalQueries, AnOrderedRangeKeepsItsFirstRowsAndALargerRangeBuildsAgain) {
  // Beds DESC: 4 for rooms 3, 7, 11, 15, 19, then 3 for rooms 2, 6, 10, ...
  TCVNQueryManager& manager = Prepare(u"SELECT Number, Beds FROM Rooms ORDER BY Beds DESC RANGE 2 TO 6");
  TCVNExprToken* range = nullptr;
  for (int32_t i = CVN_QUERY_FIRST_OPTION; i < FQuery->Tokens()->NumArguments(); ++i)
    if (FQuery->Tokens()->Argument(i)->TokenOperator() == toRANGE) range = FQuery->Tokens()->Argument(i);
  ASSERT_NE(range, nullptr);
  bool foundChanges = false;
  EXPECT_EQ(Run(0, foundChanges), (std::vector<int32_t>{7, 11, 15, 19, 2}));
  // Only the rows up to the range's end were kept; ties kept the earlier rooms.
  EXPECT_EQ(manager.ResultTableManager()->RowCount(), 6);
  // A larger range cannot be served by them: the result is built again.
  range->Argument(1)->Value()->SetAsInteger(8);
  EXPECT_EQ(Run(0, foundChanges), (std::vector<int32_t>{7, 11, 15, 19, 2, 6, 10}));
  EXPECT_TRUE(foundChanges);
  // A smaller one is.
  range->Argument(1)->Value()->SetAsInteger(5);
  EXPECT_EQ(Run(0, foundChanges), (std::vector<int32_t>{7, 11, 15, 19}));
  EXPECT_FALSE(foundChanges);
  // A run without a cursor shows the whole table: every row.
  ASSERT_TRUE(manager.ExecuteQuery(false, false));
  EXPECT_TRUE(manager.FoundChanges());
  EXPECT_EQ(manager.ResultTableManager()->RowCount(), 20);
  EXPECT_EQ(Run(0, foundChanges), (std::vector<int32_t>{7, 11, 15, 19}));
  EXPECT_FALSE(foundChanges);
}

TEST_F(LocalQueries, AnOrderedRangeShowsTheSliceOfTheWholeOrderedResult) {
  // Ties (Beds, Level) come in the order of the rooms' rows either way.
  for (const std::u16string order :
       {u"Beds", u"Beds DESC", u"Level DESC, Beds", u"Beds, Number DESC", u"Level, Beds DESC, Number"}) {
    Prepare(u"SELECT Number, Beds, Level FROM Rooms ORDER BY " + order);
    const std::vector<int32_t> whole = Run(0);
    ASSERT_EQ(whole.size(), 20u);
    for (const auto& [start, end] :
         std::vector<std::pair<int32_t, int32_t>>{{1, 1}, {1, 7}, {4, 9}, {18, 25}}) {
      SCOPED_TRACE(Utf16ToUtf8(order) + " " + std::to_string(start) + " TO " + std::to_string(end));
      Prepare(u"SELECT Number, Beds, Level FROM Rooms ORDER BY " + order + u" RANGE " +
              Utf8ToUtf16(std::to_string(start)) + u" TO " + Utf8ToUtf16(std::to_string(end)));
      EXPECT_EQ(Run(0), std::vector<int32_t>(whole.begin() + (start - 1), whole.begin() + std::min(end, 20)));
    }
  }
}

TEST_F(LocalQueries, AnOrderedRangeOverNullKeysShowsTheSliceOfTheWholeOrderedResult) {
  // Rooms 21..24 have no Beds: NULL sorts first, and last when descending.
  // The range's build passes over rows that come after its last kept row
  // before it builds them; it must keep the same rows as the whole order.
  TCVNDatabaseTableManager& rooms = FDatabase->OpenVirtualTable(u"", u"Rooms", false);
  for (int32_t number = 21; number <= 24; ++number) {
    auto row = NewRow(rooms);
    SetInt(*row, 1, number);
    SetInt(*row, 3, number % 2);
    int32_t rowNumber = 0, version = 0, counter = 0;
    rooms.InsertRow(*row, rowNumber, version, counter);
  }
  FDatabase->CloseTableManager(rooms);
  for (const std::u16string order :
       {u"Beds", u"Beds DESC", u"Beds DESC, Number DESC", u"Level, Beds", u"Beds, Level DESC"}) {
    Prepare(u"SELECT Number, Beds, Level FROM Rooms ORDER BY " + order);
    const std::vector<int32_t> whole = Run(0);
    ASSERT_EQ(whole.size(), 24u);
    for (const auto& [start, end] : std::vector<std::pair<int32_t, int32_t>>{{1, 2}, {3, 6}, {1, 23}}) {
      SCOPED_TRACE(Utf16ToUtf8(order) + " " + std::to_string(start) + " TO " + std::to_string(end));
      Prepare(u"SELECT Number, Beds, Level FROM Rooms ORDER BY " + order + u" RANGE " +
              Utf8ToUtf16(std::to_string(start)) + u" TO " + Utf8ToUtf16(std::to_string(end)));
      EXPECT_EQ(Run(0), std::vector<int32_t>(whole.begin() + (start - 1), whole.begin() + end));
    }
  }
}

// A sorted result lies in its rows in the order of its index, which is built
// only when something needs more than a walk: walks go through the rows until
// then, and a walk after the build goes on from the row the cursor stands on.
TEST_F(LocalQueries, AnOrderedResultIsWalkedInItsRowsUntilItsIndexIsNeeded) {
  TCVNQueryManager& manager = Prepare(u"SELECT Number, Beds FROM Rooms ORDER BY Beds DESC, Number");
  const std::vector<int32_t> ordered{3, 7, 11, 15, 19, 2, 6, 10, 14, 18, 1, 5, 9, 13, 17, 4, 8, 12, 16, 20};
  std::unique_ptr<TCVNLocalCursor> cursor;
  bool foundChanges = false;
  ASSERT_TRUE(manager.Execute(true, u"Query", true, true, cursor, foundChanges, false));
  ASSERT_TRUE(cursor);
  TCVNCursorTableManager& table = *manager.ResultTableManager()->CursorTableManager();
  EXPECT_TRUE(table.IndexInRowOrder(cursor->GetActiveIndex()));
  std::unique_ptr<TCVNCursorRow> row = cursor->CreateRow(false);
  const auto number = [&] {
    cursor->GetCurrentRow(*row, false);
    return row->Values().Value(1).AsInteger();
  };
  std::vector<int32_t> forward;
  for (cursor->First(); !cursor->IsEOF(); cursor->Next()) forward.push_back(number());
  EXPECT_EQ(forward, ordered);
  std::vector<int32_t> backward;
  for (cursor->Last(); !cursor->IsBOF(); cursor->Prior()) backward.push_back(number());
  EXPECT_EQ(backward, std::vector<int32_t>(ordered.rbegin(), ordered.rend()));
  EXPECT_EQ(cursor->RowCount(), 20);
  EXPECT_TRUE(table.IndexInRowOrder(cursor->GetActiveIndex()));
  // Built under the cursor (as a filter would build it): the next step goes
  // on from the row the cursor stands on, through the index.
  cursor->First();
  cursor->Next();
  cursor->Next();
  EXPECT_EQ(number(), 11);
  ASSERT_NE(table.IndexManager(), nullptr);
  EXPECT_FALSE(table.IndexInRowOrder(cursor->GetActiveIndex()));
  cursor->Next();
  EXPECT_EQ(number(), 15);
  cursor->Prior();
  cursor->Prior();
  EXPECT_EQ(number(), 7);
  // A search finds its key in the built index.
  TCVNIndexKeyValues key(csUnicode, cursor->Indexes().GetIndex(cursor->GetActiveIndex()));
  std::unique_ptr<TCVNCursorRow> keyRow = cursor->CreateRow(false);
  keyRow->Values().Value(1).SetAsInteger(10);
  keyRow->Values().Value(2).SetAsInteger(3);
  key.Add(keyRow->Values().Value(2));
  key.Add(keyRow->Values().Value(1));
  EXPECT_TRUE(cursor->Find(key, false, false));
  EXPECT_EQ(number(), 10);
  cursor->Next();
  EXPECT_EQ(number(), 14);
  cursor.reset();
  // Rebuilt after a source changed, the same order.
  TCVNDatabaseTableManager& rooms = FDatabase->OpenVirtualTable(u"", u"Rooms", false);
  InsertInts(rooms, {21, 3, 2});
  FDatabase->CloseTableManager(rooms);
  std::vector<int32_t> again = ordered;
  again.insert(again.begin() + 10, 21);
  EXPECT_EQ(Run(0, foundChanges), again);
  EXPECT_TRUE(foundChanges);
  // Left idle and taken by the next query of its shape, the table holds its
  // keys back again: no reader of the earlier result is left.
  Prepare(u"SELECT Number, Beds FROM Rooms ORDER BY Beds DESC, Number");
  ASSERT_TRUE(FManager->Execute(true, u"Query", true, true, cursor, foundChanges, false));
  EXPECT_TRUE(
      FManager->ResultTableManager()->CursorTableManager()->IndexInRowOrder(cursor->GetActiveIndex()));
  cursor.reset();
}

// An ordered result of plain stored columns of one table reads them from
// the rows' bytes; with a Boolean item among them it reads the rows through
// the cursor. Both keep the same rows in the same order, whole or ranged:
// NULLs, ties kept in the order of the rows, deleted rows left out.
TEST_F(LocalQueries, AnOrderedResultReadFromTheStoredRowsMatchesOneReadThroughTheCursor) {
  CreateRatesTable(*FDatabase);
  std::mt19937 random(43);
  const auto pick = [&](uint32_t count) { return static_cast<int32_t>(random() % count); };
  TCVNDatabaseTableManager& rates = FDatabase->OpenVirtualTable(u"", u"Rates", false);
  rates.StartTransaction();
  for (int32_t code = 1; code <= 1200; ++code) {
    auto row = NewRow(rates);
    SetInt(*row, 1, code);
    if (pick(10) != 0) row->Value(2).SetAsDouble(pick(4) == 0 ? -0.0 : (pick(40) - 20) / 8.0);
    if (pick(10) != 0) row->Value(3).SetAsDate(693594 + pick(30));
    if (pick(10) != 0) row->Value(4).SetAsSmallInt(static_cast<int16_t>(pick(7) - 3));
    if (pick(10) != 0) row->Value(5).SetAsTimeStamp(int64_t{693594} * 86400000 + pick(50) * 1000);
    row->Value(6).SetAsBoolean(true);
    int32_t rowNumber = 0, version = 0, counter = 0;
    rates.InsertRow(*row, rowNumber, version, counter);
    if (code % 7 == 0) rates.DeleteRow(*row, rowNumber, version, counter);
  }
  rates.Commit();
  FDatabase->CloseTableManager(rates);
  FManagersAtStart = FDatabase->TableManagers().Count();
  static const char16_t* columns[] = {u"Price", u"Day", u"Small", u"Stamp", u"Code"};
  for (int32_t round = 0; round < 12; ++round) {
    const std::u16string order = RandomOrderBy(pick, columns, 4, 2);
    const int32_t start = 1 + pick(40);
    const int32_t end = start + pick(60);
    const std::u16string range = round % 3 == 0 ? u""
                                                : u" RANGE " + Utf8ToUtf16(std::to_string(start)) + u" TO " +
                                                      Utf8ToUtf16(std::to_string(end));
    SCOPED_TRACE(Utf16ToUtf8(order + range));
    Prepare(u"SELECT Code, Price, Day, Small, Stamp FROM Rates ORDER BY " + order + range);
    const std::vector<int32_t> stored = Run(0);
    Prepare(u"SELECT Code, Price, Day, Small, Stamp, Flag FROM Rates ORDER BY " + order + range);
    const std::vector<int32_t> throughCursor = Run(0);
    EXPECT_EQ(stored.size(), range.empty() ? 1200u - 1200u / 7 : static_cast<size_t>(end - start + 1));
    EXPECT_EQ(stored, throughCursor);
  }
}

// The rows of a sorted result lie in the order its index gives them: over
// numbers, doubles (NaN, -0, 0), dates, small integers, time stamps and
// booleans, with NULLs, in
// either direction, a batch large enough for the byte-wise sort, the walk
// through the rows and the walk through the index built afterwards agree.
TEST_F(LocalQueries, AnOrderedResultsRowsLieInTheOrderOfItsIndex) {
  CreateRatesTable(*FDatabase);
  std::mt19937 random(41);
  const auto pick = [&](uint32_t count) { return static_cast<int32_t>(random() % count); };
  TCVNDatabaseTableManager& rates = FDatabase->OpenVirtualTable(u"", u"Rates", false);
  rates.StartTransaction();
  constexpr int32_t kRows = 1500;
  for (int32_t code = 1; code <= kRows; ++code) {
    auto row = NewRow(rates);
    SetInt(*row, 1, code);
    static const double prices[] = {
        std::numeric_limits<double>::quiet_NaN(), -0.0, 0.0, -2.5, 1e300, -1e-300};
    if (pick(10) != 0) row->Value(2).SetAsDouble(pick(4) == 0 ? prices[pick(6)] : (pick(2000) - 1000) / 8.0);
    if (pick(10) != 0) row->Value(3).SetAsDate(693594 + pick(400) - 200);
    if (pick(10) != 0) row->Value(4).SetAsSmallInt(static_cast<int16_t>(pick(7) - 3));
    if (pick(10) != 0) row->Value(5).SetAsTimeStamp((int64_t{693594} * 7 + pick(2000) - 1000) * 86400000 / 7);
    if (pick(10) != 0) row->Value(6).SetAsBoolean(pick(2) == 0);
    int32_t rowNumber = 0, version = 0, counter = 0;
    rates.InsertRow(*row, rowNumber, version, counter);
  }
  rates.Commit();
  FDatabase->CloseTableManager(rates);
  // The new table changed the catalog, and with it the managers kept.
  FManagersAtStart = FDatabase->TableManagers().Count();
  static const char16_t* columns[] = {u"Price", u"Day", u"Small", u"Stamp", u"Flag"};
  for (int32_t round = 0; round < 16; ++round) {
    const std::u16string order = RandomOrderBy(pick, columns, 5, 3);
    SCOPED_TRACE(Utf16ToUtf8(order));
    TCVNQueryManager& manager =
        Prepare(u"SELECT Code, Price, Day, Small, Stamp, Flag FROM Rates ORDER BY " + order);
    std::unique_ptr<TCVNLocalCursor> cursor;
    bool foundChanges = false;
    ASSERT_TRUE(manager.Execute(true, u"Query", true, true, cursor, foundChanges, false));
    TCVNCursorTableManager& table = *manager.ResultTableManager()->CursorTableManager();
    ASSERT_TRUE(table.IndexInRowOrder(cursor->GetActiveIndex()));
    std::unique_ptr<TCVNCursorRow> row = cursor->CreateRow(false);
    const auto walk = [&] {
      std::vector<int32_t> codes;
      for (cursor->First(); !cursor->IsEOF(); cursor->Next()) {
        cursor->GetCurrentRow(*row, false);
        codes.push_back(row->Values().Value(1).AsInteger());
      }
      return codes;
    };
    const std::vector<int32_t> inRows = walk();
    ASSERT_NE(table.IndexManager(), nullptr);
    ASSERT_FALSE(table.IndexInRowOrder(cursor->GetActiveIndex()));
    EXPECT_EQ(inRows.size(), static_cast<size_t>(kRows));
    EXPECT_EQ(walk(), inRows);
  }
}

// A search is the first use of the index: it is built then, and the walks
// from the found row go through it.
TEST_F(LocalQueries, ASearchInAnOrderedResultBuildsItsIndexFirst) {
  TCVNQueryManager& manager = Prepare(u"SELECT Number, Beds FROM Rooms ORDER BY Beds, Number DESC");
  std::unique_ptr<TCVNLocalCursor> cursor;
  bool foundChanges = false;
  ASSERT_TRUE(manager.Execute(true, u"Query", true, true, cursor, foundChanges, false));
  ASSERT_TRUE(cursor);
  TCVNIndexKeyValues key(csUnicode, cursor->Indexes().GetIndex(cursor->GetActiveIndex()));
  std::unique_ptr<TCVNCursorRow> keyRow = cursor->CreateRow(false);
  keyRow->Values().Value(1).SetAsInteger(9);
  keyRow->Values().Value(2).SetAsInteger(2);
  key.Add(keyRow->Values().Value(2));
  key.Add(keyRow->Values().Value(1));
  EXPECT_TRUE(cursor->Find(key, false, false));
  std::unique_ptr<TCVNCursorRow> row = cursor->CreateRow(false);
  std::vector<int32_t> rest;
  for (; !cursor->IsEOF(); cursor->Next()) {
    cursor->GetCurrentRow(*row, false);
    rest.push_back(row->Values().Value(1).AsInteger());
  }
  EXPECT_EQ(rest, (std::vector<int32_t>{9, 5, 1, 18, 14, 10, 6, 2, 19, 15, 11, 7, 3}));
}

TEST_F(LocalQueries, GroupsOrderedByAnAggregateComeInTheOrderOfTheirFinalValues) {
  // Every group is stored with a count of 1 first; its later rows raise it.
  Prepare(u"SELECT Beds, COUNT(*) AS N FROM Rooms WHERE Number > 2 GROUP BY Beds ORDER BY N DESC, Beds");
  EXPECT_EQ(Run(0), (std::vector<int32_t>{1, 4, 2, 3}));
  EXPECT_EQ(Run(1), (std::vector<int32_t>{5, 5, 4, 4}));
}

// The groups held back as bytes go to the empty result table in one pass,
// their sums written into them, and its index is built after them.
TEST_F(LocalQueries, GroupsStoredInOnePassCarryTheirSumsAndTheirIndex) {
  // Beds b holds the five rooms n with 1 + n % 4 == b.
  Prepare(u"SELECT Beds, COUNT(*) AS N, SUM(Number) AS S FROM Rooms GROUP BY Beds");
  EXPECT_EQ(Run(0), (std::vector<int32_t>{1, 2, 3, 4}));
  EXPECT_EQ(Run(1), (std::vector<int32_t>{5, 5, 5, 5}));
  EXPECT_EQ(Run(2), (std::vector<int32_t>{60, 45, 50, 55}));
  std::unique_ptr<TCVNLocalCursor> cursor;
  bool foundChanges = false;
  ASSERT_TRUE(FManager->Execute(true, u"Query", true, true, cursor, foundChanges, false));
  ASSERT_TRUE(cursor);
  TCVNIndexKeyValues key(csUnicode, cursor->Indexes().GetIndex(cursor->GetActiveIndex()));
  std::unique_ptr<TCVNCursorRow> row = cursor->CreateRow(false);
  row->Values().Value(1).SetAsInteger(3);
  key.Add(row->Values().Value(1));
  ASSERT_TRUE(cursor->Find(key, false, false));
  cursor->GetCurrentRow(*row, false);
  EXPECT_EQ(row->Values().Value(1).AsInteger(), 3);
  EXPECT_EQ(row->Values().Value(3).AsInteger(), 50);
  // Each row has a row ID of its own, as an insert of each gives it.
  std::vector<int32_t> ids;
  for (cursor->First(); !cursor->IsEOF(); cursor->Next()) {
    cursor->GetCurrentRow(*row, false);
    ids.push_back(row->Values().Value(0).AsInteger());
  }
  std::sort(ids.begin(), ids.end());
  EXPECT_EQ(ids, (std::vector<int32_t>{1, 2, 3, 4}));
}

TEST_F(LocalQueries, AStoredResultIsReusedUntilASourceChanges) {
  Prepare(u"SELECT Beds, COUNT(*) AS Rooms FROM Rooms GROUP BY Beds");
  bool foundChanges = false;
  EXPECT_EQ(Run(1, foundChanges), (std::vector<int32_t>{5, 5, 5, 5}));
  EXPECT_TRUE(foundChanges);
  EXPECT_EQ(Run(1, foundChanges), (std::vector<int32_t>{5, 5, 5, 5}));
  EXPECT_FALSE(foundChanges);
  TCVNDatabaseTableManager& rooms = FDatabase->OpenVirtualTable(u"", u"Rooms", false);
  InsertInts(rooms, {21, 1, 2});
  FDatabase->CloseTableManager(rooms);
  EXPECT_EQ(Run(1, foundChanges), (std::vector<int32_t>{6, 5, 5, 5}));
  EXPECT_TRUE(foundChanges);
}

// A query manager that goes leaves its result table idle, emptied; the next
// result table of the same definition is that one, whichever manager asks.
TEST_F(LocalQueries, AResultTableLeftIdleServesTheNextQueryOfItsShapeOnly) {
  Prepare(u"SELECT Number + 0 AS N FROM Rooms WHERE Number >= 20");
  const auto rerun = [this] {
    FManager = std::make_unique<TCVNQueryManager>(*FEvaluator, *FQuery->Tokens(), *FHost);
    return Run(0);
  };
  EXPECT_EQ(Run(0), (std::vector<int32_t>{20}));
  const TCVNBaseTable* first = FManager->ResultTable();
  ASSERT_NE(first, nullptr);
  FManager.reset();
  EXPECT_EQ(FDatabase->IdleResultTableCount(), 1u);
  EXPECT_EQ(rerun(), (std::vector<int32_t>{20}));
  EXPECT_EQ(FManager->ResultTable(), first);
  EXPECT_EQ(FDatabase->IdleResultTableCount(), 0u);
  // Taken empty: the new answer alone, after the table changed.
  TCVNDatabaseTableManager& rooms = FDatabase->OpenVirtualTable(u"", u"Rooms", false);
  InsertInts(rooms, {21, 1, 2});
  FDatabase->CloseTableManager(rooms);
  FManager.reset();
  EXPECT_EQ(rerun(), (std::vector<int32_t>{20, 21}));
  EXPECT_EQ(FManager->ResultTableManager()->RowCount(), 2);

  // Two managers alive at once (each over its own compilation of the text)
  // have a table each; both go idle.
  std::unique_ptr<TCVNCatalogQuery> otherQuery =
      CompileQuery(FDatabase->Catalog(), u"SELECT Number + 0 AS N FROM Rooms WHERE Number >= 20");
  auto other = std::make_unique<TCVNQueryManager>(*FEvaluator, *otherQuery->Tokens(), *FHost);
  ASSERT_TRUE(other->ExecuteQuery(false, false));
  EXPECT_EQ(other->ResultTableManager()->RowCount(), 2);
  EXPECT_NE(other->ResultTable(), FManager->ResultTable());
  EXPECT_EQ(Run(0), (std::vector<int32_t>{20, 21}));
  other.reset();
  FManager.reset();
  EXPECT_EQ(FDatabase->IdleResultTableCount(), 2u);

  // Another shape (its column named otherwise) makes a table of its own.
  Prepare(u"SELECT Number + 0 AS Highest FROM Rooms WHERE Number >= 20");
  EXPECT_EQ(Run(0), (std::vector<int32_t>{20, 21}));
  EXPECT_NE(FManager->ResultTable(), first);
  EXPECT_EQ(FDatabase->IdleResultTableCount(), 2u);
  // A result of that table's shape takes one; a result under way
  // keeps its rows across runs of its manager.
  Prepare(u"SELECT Number + 0 AS N FROM Rooms WHERE Number >= 20");
  EXPECT_EQ(Run(0), (std::vector<int32_t>{20, 21}));
  EXPECT_EQ(Run(0), (std::vector<int32_t>{20, 21}));
  EXPECT_EQ(FDatabase->IdleResultTableCount(), 2u);  // one taken, "Highest" left idle

  // A catalog change drops every idle table, with its files.
  FManager.reset();
  EXPECT_EQ(FDatabase->IdleResultTableCount(), 3u);
  CreateTable(*FDatabase, u"Guests", {{u"Name", CVN_TYPE_INTEGER}}, u"");
  EXPECT_EQ(FDatabase->IdleResultTableCount(), 0u);
  EXPECT_EQ(rerun(), (std::vector<int32_t>{20, 21}));
  // The catalog change closed the tables kept open since the start.
  FManager.reset();
  FDatabase->DropIdleResultTables();
  FManagersAtStart = FDatabase->TableManagers().Count();
}

// Columns of the same names and types that come from other tables make
// another shape: a result table shows where its columns come from.
TEST_F(LocalQueries, AnIdleResultTableServesOnlyColumnsOfTheSameOrigin) {
  Prepare(u"SELECT DISTINCT Beds AS N FROM Rooms WHERE Beds < 3 ORDER BY N");
  EXPECT_EQ(Run(0), (std::vector<int32_t>{1, 2}));
  const std::u16string rooms = FManager->ResultTable()->Columns().GetColumn(1).Origin();
  EXPECT_NE(rooms.find(u"Rooms"), std::u16string::npos);
  FManager.reset();
  Prepare(u"SELECT DISTINCT Nights AS N FROM Stays WHERE Nights < 3 ORDER BY N");
  EXPECT_EQ(Run(0), (std::vector<int32_t>{1, 2}));
  EXPECT_NE(FManager->ResultTable()->Columns().GetColumn(1).Origin().find(u"Stays"), std::u16string::npos);
  EXPECT_EQ(FDatabase->IdleResultTableCount(), 1u);
  // The same query again takes the table its first run left.
  FManager.reset();
  Prepare(u"SELECT DISTINCT Beds AS N FROM Rooms WHERE Beds < 3 ORDER BY N");
  EXPECT_EQ(Run(0), (std::vector<int32_t>{1, 2}));
  EXPECT_EQ(FManager->ResultTable()->Columns().GetColumn(1).Origin(), rooms);
  EXPECT_EQ(FDatabase->IdleResultTableCount(), 1u);
}

// No more than the limit stays idle; the rest go at once.
TEST_F(LocalQueries, IdleResultTablesAreLimited) {
  std::vector<std::pair<std::unique_ptr<TCVNCatalogQuery>, std::unique_ptr<TCVNQueryManager>>> runs;
  for (size_t i = 0; i < TCVNLocalDatabaseManager::kMaxIdleResultTables + 2; ++i) {
    std::unique_ptr<TCVNCatalogQuery> query =
        CompileQuery(FDatabase->Catalog(), u"SELECT Beds + 0 AS B FROM Rooms WHERE Number = 1");
    auto manager = std::make_unique<TCVNQueryManager>(*FEvaluator, *query->Tokens(), *FHost);
    ASSERT_TRUE(manager->ExecuteQuery(false, false));
    EXPECT_EQ(manager->ResultTableManager()->RowCount(), 1);
    runs.emplace_back(std::move(query), std::move(manager));
  }
  const int32_t managers = FDatabase->TableManagers().Count();
  for (auto& run : runs) run.second.reset();
  EXPECT_EQ(FDatabase->IdleResultTableCount(), TCVNLocalDatabaseManager::kMaxIdleResultTables);
  EXPECT_EQ(FDatabase->TableManagers().Count(), managers - 2);
  FDatabase->DropIdleResultTables();

  // A large result's files would keep their size while idle: it goes.
  Prepare(u"SELECT a.Number, b.Number AS B, c.Number AS C FROM Rooms a, Rooms b, Rooms c");
  EXPECT_EQ(Run(0).size(), 8000u);
  FManager.reset();
  EXPECT_EQ(FDatabase->IdleResultTableCount(), 0u);
  EXPECT_EQ(FileCount(FRoot), 0u);
}

// A result of at most one row is held in memory: no temporary table, no
// file, no table manager; the cursor over it moves, reads, filters and
// refreshes as over a table, and may outlive its query.
TEST_F(LocalQueries, AOneRowResultIsHeldInMemoryBehindAnOrdinaryCursor) {
  TCVNQueryManager& manager =
      Prepare(u"SELECT MAX(Number) AS Highest, MIN(Beds) AS Fewest, COUNT(*) AS Many FROM Rooms");
  bool foundChanges = false;
  std::unique_ptr<TCVNLocalCursor> cursor;
  ASSERT_TRUE(manager.Execute(true, u"Query", true, true, cursor, foundChanges, false));
  ASSERT_TRUE(cursor);
  EXPECT_TRUE(foundChanges);
  EXPECT_TRUE(manager.MemoryResult());
  EXPECT_EQ(manager.ResultTable(), nullptr);
  EXPECT_EQ(FileCount(FRoot), 0u);
  EXPECT_EQ(manager.AffectedRowCount(), 1);
  // Field definitions: the hidden row ID, then the select items.
  std::vector<std::u16string> names;
  for (int32_t i = 0; i < cursor->CursorColumns().Count(); ++i) {
    const TCVNCursorColumn& column = cursor->CursorColumns().GetCursorColumn(i);
    if (!column.SourceColumn()->Hidden()) names.push_back(column.Name());
  }
  EXPECT_EQ(names, (std::vector<std::u16string>{u"Highest", u"Fewest", u"Many"}));
  std::unique_ptr<TCVNCursorRow> row = cursor->CreateRow(false);
  const auto read = [&] {
    std::vector<int32_t> values;
    for (cursor->First(); !cursor->IsEOF(); cursor->Next()) {
      cursor->GetCurrentRow(*row, false);
      for (int32_t i = 1; i <= 3; ++i) values.push_back(row->Values().Value(i).AsInteger());
    }
    return values;
  };
  EXPECT_EQ(cursor->GetRowCount(), 1);
  EXPECT_EQ(read(), (std::vector<int32_t>{20, 1, 20}));
  cursor->Last();
  ASSERT_GT(cursor->GetRowNumber(), 0);
  cursor->GetCurrentRow(*row, false);
  EXPECT_EQ(row->Values().Value(1).AsInteger(), 20);
  cursor->Prior();
  EXPECT_TRUE(cursor->IsBOF());
  // A filter written as text over the result's columns.
  const int32_t handle = cursor->CreateFilter(u"Highest > 20", false, false, true);
  cursor->ActivateFilter(handle);
  EXPECT_EQ(cursor->GetRowCount(), 0);
  cursor->DropFilter(handle);
  EXPECT_EQ(cursor->GetRowCount(), 1);

  // A second result of the same query while the first is open: the stored
  // result is reused; both read it.
  std::unique_ptr<TCVNLocalCursor> second;
  ASSERT_TRUE(manager.Execute(true, u"Again", true, false, second, foundChanges, false));
  EXPECT_FALSE(foundChanges);
  ASSERT_TRUE(second);
  EXPECT_EQ(second->GetRowCount(), 1);

  // A change of the table: a refresh of the cursor runs the query again.
  TCVNDatabaseTableManager& rooms = FDatabase->OpenVirtualTable(u"", u"Rooms", false);
  InsertInts(rooms, {21, 1, 2});
  FDatabase->CloseTableManager(rooms);
  cursor->Refresh();
  EXPECT_EQ(read(), (std::vector<int32_t>{21, 1, 21}));
  EXPECT_EQ(second->GetRowCount(), 1);

  // The cursors outlive the query and read what it left.
  FManager.reset();
  EXPECT_EQ(read(), (std::vector<int32_t>{21, 1, 21}));
  second->First();
  std::unique_ptr<TCVNCursorRow> secondRow = second->CreateRow(false);
  second->GetCurrentRow(*secondRow, false);
  EXPECT_EQ(secondRow->Values().Value(1).AsInteger(), 21);
  cursor.reset();
  second.reset();
  EXPECT_EQ(FDatabase->TableManagers().Count(), FManagersAtStart);
  EXPECT_EQ(FDatabase->IdleResultTableCount(), 0u);
}

// The one-row shapes held in memory, read by a cursor and by the sub-query
// reads of another query; a set operation of one-row sides keeps its tables.
TEST_F(LocalQueries, OneRowResultsInMemoryAnswerAsTheirTablesDid) {
  struct TCase {
    std::u16string_view Text;
    bool Memory;
    std::vector<int32_t> Rows;
  };
  const TCase cases[] = {
      {u"SELECT COUNT(*) FROM Rooms WHERE Beds = 1", true, {5}},
      {u"SELECT MAX(Number) FROM Rooms WHERE Beds = 2", true, {17}},
      {u"SELECT COUNT(*) FROM Rooms WHERE Beds = 9", true, {0}},
      {u"SELECT SUM(Beds) FROM Rooms HAVING SUM(Beds) > 10", true, {50}},
      {u"SELECT SUM(Beds) FROM Rooms HAVING SUM(Beds) > 100", true, {}},
      {u"SELECT 1 + 2 AS Three", true, {3}},
      {u"SELECT Number FROM Rooms WHERE Number = (SELECT MAX(Number) FROM Rooms)", false, {20}},
      {u"SELECT Number FROM Rooms WHERE Number IN (SELECT MIN(Room) FROM Stays)", false, {1}},
      {u"SELECT Number FROM Rooms WHERE EXISTS (SELECT COUNT(*) FROM Stays) AND Number < 3", false, {1, 2}},
      {u"SELECT MAX(Number) FROM Rooms UNION ALL SELECT MIN(Number) FROM Rooms", false, {20, 1}},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(std::string(c.Text.begin(), c.Text.end()));
    TCVNQueryManager& manager = Prepare(c.Text);
    EXPECT_EQ(Run(0), c.Rows);
    EXPECT_EQ(manager.MemoryResult(), c.Memory);
    if (c.Memory) {
      EXPECT_EQ(manager.ResultTable(), nullptr);
    }
    FManager.reset();
  }
  FDatabase->DropIdleResultTables();
  EXPECT_EQ(FileCount(FRoot), 0u);
}

// MIN and MAX of an indexed column over the whole table come from the
// first (last) key with a value by the index's order: NULL keys at either
// end are passed over and a descending index gives each extreme from the
// other end; a column without values answers NULL. Each answer is the one
// of the same aggregate over a computed value, which no index answers.
TEST_F(LocalQueries, MinAndMaxOfAnIndexedColumnPassOverNullKeysInEitherOrder) {
  TCVNBaseTable& rates =
      CreateTable(*FDatabase, u"Rates", {{u"Amount", CVN_TYPE_INTEGER}, {u"Code", CVN_TYPE_INTEGER}});
  TCVNCatalogManager& catalogManager = FDatabase->CatalogManager();
  catalogManager.BeginUpdate();
  for (const auto& [name, column, descending] :
       {std::tuple{u"ByAmount", u"Amount", false}, std::tuple{u"ByCode", u"Code", true}}) {
    std::unique_ptr<TCVNConfigObject> made = rates.Indexes().GetNewObject();
    auto& index = static_cast<TCVNIndex&>(*made);
    index.SetName(name);
    index.SetIndexType(CVN_INDEX_PLAIN);
    std::unique_ptr<TCVNConfigObject> part = index.IndexColumns().GetNewObject();
    auto& key = static_cast<TCVNIndexColumn&>(*part);
    key.SetSourceColumn(&static_cast<TCVNColumn&>(*rates.Columns().FindByName(column, true)));
    key.SetDescending(descending);
    index.IndexColumns().Add(std::move(part));
    rates.Indexes().Add(std::move(made));
  }
  rates.Validate();
  rates.SetCheckSum();
  catalogManager.EndUpdate();
  const auto insert = [this](std::initializer_list<int32_t> values) {
    TCVNDatabaseTableManager& table = FDatabase->OpenVirtualTable(u"", u"Rates", false);
    std::unique_ptr<TCVNRowsetRowValues> row = NewRow(table);
    int32_t position = 1;
    for (int32_t value : values) {
      if (value < 0)
        SetNull(*row, position++);
      else
        SetInt(*row, position++, value);
    }
    int32_t number = 0, version = 0, counter = 0;
    table.InsertRow(*row, number, version, counter);
    FDatabase->CloseTableManager(table);
  };
  // -1 for NULL.
  const auto answer = [this](std::u16string_view text, bool& fromIndex) {
    return FirstValue(text, fromIndex,
                      [](const TCVNValue& value) { return value.Null() ? -1 : value.AsInteger(); });
  };
  const auto check = [&](std::string_view step) {
    SCOPED_TRACE(step);
    for (std::u16string_view function : {u"MIN", u"MAX"}) {
      for (std::u16string_view column : {u"Amount", u"Code"}) {
        const std::u16string call = std::u16string(function) + u"(" + std::u16string(column);
        bool fromIndex = false;
        const int32_t indexed = answer(u"SELECT " + call + u") AS V FROM Rates", fromIndex);
        EXPECT_TRUE(fromIndex);
        EXPECT_EQ(indexed, answer(u"SELECT " + call + u" + 0) AS V FROM Rates", fromIndex))
            << std::string(call.begin(), call.end());
        EXPECT_FALSE(fromIndex);
      }
    }
  };
  check("empty");
  insert({-1, -1});
  check("only NULLs");
  for (const auto& values : {std::initializer_list<int32_t>{4, -1}, {2, 8}, {9, 1}, {-1, 5}}) insert(values);
  check("values");
  bool fromIndex = false;
  EXPECT_EQ(answer(u"SELECT MIN(Code) AS V FROM Rates", fromIndex), 1);
  EXPECT_EQ(answer(u"SELECT MAX(Code) AS V FROM Rates", fromIndex), 8);
  EXPECT_EQ(answer(u"SELECT MIN(Amount) AS V FROM Rates", fromIndex), 2);
  EXPECT_EQ(answer(u"SELECT MAX(Amount) AS V FROM Rates", fromIndex), 9);
  // Rates stays open, as tables read do.
  FManagersAtStart = FDatabase->TableManagers().Count();
}

// MIN and MAX of an indexed column of each type answer as they do over an
// unindexed copy of the column, in either index order, and follow the rows
// as they change: the extreme row's value changed in place, that row
// deleted, a new extreme inserted. A whole number of each width comes from
// the index's key alone, every other type from the row the key names.
TEST_F(LocalQueries, MinAndMaxOfAnIndexedColumnOfEachTypeFollowTheRowsThroughChanges) {
  struct TCase {
    int32_t DataType;
    void (*Set)(TCVNValue& value, int32_t n);
  };
  const TCase cases[] = {
      {CVN_TYPE_SMALLINT, [](TCVNValue& v, int32_t n) { v.SetAsSmallInt(static_cast<int16_t>(n * 1000)); }},
      {CVN_TYPE_INTEGER, [](TCVNValue& v, int32_t n) { v.SetAsInteger(n * 100'000'000); }},
      {CVN_TYPE_BIGINT, [](TCVNValue& v, int32_t n) { v.SetAsLargeInt(int64_t{n} * 1'000'000'000'000); }},
      {CVN_TYPE_FLOAT, [](TCVNValue& v, int32_t n) { v.SetAsDouble(n + 0.25); }},
      {CVN_TYPE_DATE, [](TCVNValue& v, int32_t n) { v.SetAsDate(693594 + n); }},
      {CVN_TYPE_TIMESTAMP,
       [](TCVNValue& v, int32_t n) { v.SetAsTimeStamp((int64_t{693594} + n) * 86400000); }},
  };
  // The first item's value as text with its type ("NULL" for none).
  const auto answer = [this](std::u16string_view text, bool& fromIndex) {
    return FirstValue(text, fromIndex, [](const TCVNValue& value) {
      return value.Null() ? std::string("NULL")
                          : std::to_string(value.DataType()) + ":" + Utf16ToUtf8(value.AsString());
    });
  };
  int32_t made = 0;
  for (const TCase& c : cases) {
    for (const bool descending : {false, true}) {
      const std::u16string name = u"Keys" + Utf8ToUtf16(std::to_string(++made));
      SCOPED_TRACE(Utf16ToUtf8(name));
      TCVNBaseTable& table = CreateTable(*FDatabase, name, {{u"Value", c.DataType}, {u"Copy", c.DataType}});
      TCVNCatalogManager& catalogManager = FDatabase->CatalogManager();
      catalogManager.BeginUpdate();
      std::unique_ptr<TCVNConfigObject> index = table.Indexes().GetNewObject();
      static_cast<TCVNIndex&>(*index).SetName(u"ByValue");
      static_cast<TCVNIndex&>(*index).SetIndexType(CVN_INDEX_PLAIN);
      std::unique_ptr<TCVNConfigObject> part = static_cast<TCVNIndex&>(*index).IndexColumns().GetNewObject();
      auto& key = static_cast<TCVNIndexColumn&>(*part);
      key.SetSourceColumn(&static_cast<TCVNColumn&>(*table.Columns().FindByName(u"Value", true)));
      key.SetDescending(descending);
      static_cast<TCVNIndex&>(*index).IndexColumns().Add(std::move(part));
      table.Indexes().Add(std::move(index));
      table.Validate();
      table.SetCheckSum();
      catalogManager.EndUpdate();
      TCVNDatabaseTableManager& rows = FDatabase->OpenVirtualTable(u"", name, false);
      // Both columns take n (nothing for 0, NULL).
      const auto set = [&](TCVNRowValues& row, int32_t n) {
        for (int32_t position = 1; position <= 2; ++position) {
          if (n == 0)
            row.Value(position).SetNull(true);
          else
            c.Set(row.Value(position), n);
          row.Value(position).SetModified(true);
        }
      };
      for (int32_t n : {5, -3, 0, 12, 7}) {
        std::unique_ptr<TCVNRowsetRowValues> row = NewRow(rows);
        set(*row, n);
        int32_t number = 0, version = 0, counter = 0;
        rows.InsertRow(*row, number, version, counter);
      }
      const auto check = [&](std::string_view step) {
        SCOPED_TRACE(step);
        for (std::u16string_view function : {u"MIN", u"MAX"}) {
          bool fromIndex = false;
          // Twice: the second answers from what the first left kept.
          for (int32_t time = 0; time < 2; ++time) {
            const std::string indexed =
                answer(u"SELECT " + std::u16string(function) + u"(Value) AS V FROM " + name, fromIndex);
            EXPECT_TRUE(fromIndex);
            EXPECT_EQ(indexed,
                      answer(u"SELECT " + std::u16string(function) + u"(Copy) AS V FROM " + name, fromIndex))
                << Utf16ToUtf8(function);
            EXPECT_FALSE(fromIndex);
          }
        }
      };
      check("stored");
      // Rows 4 (12) and 2 (-3) hold the extremes.
      Update(rows, 4, [&](TCVNRowValues& row) { set(row, 15); });
      Update(rows, 2, [&](TCVNRowValues& row) { set(row, -6); });
      check("extremes changed in place");
      Delete(rows, 4);
      Delete(rows, 2);
      check("extremes deleted");
      for (int32_t n : {20, -9}) {
        std::unique_ptr<TCVNRowsetRowValues> row = NewRow(rows);
        set(*row, n);
        int32_t number = 0, version = 0, counter = 0;
        rows.InsertRow(*row, number, version, counter);
      }
      check("new extremes");
      FDatabase->CloseTableManager(rows);
    }
  }
  // The tables stay open, as tables read do.
  FDatabase->DropIdleResultTables();
  FManagersAtStart = FDatabase->TableManagers().Count();
}

// One compiled MIN or MAX of an indexed column run again and again, each
// run by a new manager as a prepared statement is: every answer follows the
// rows changed between runs (the extreme changed in place, deleted, a new
// one inserted, the table emptied), the index dropped and made again on
// another column or in the other order, and a cursor over an earlier run's
// result kept open while the next runs, which still shows its own answer.
TEST_F(LocalQueries, AnExtremeAskedAgainFollowsItsRowsAndItsIndexBetweenRuns) {
  const auto ddl = [this](std::u16string_view text) {
    TCVNLocalDDLSession ddlSession(FSession);
    std::u16string message;
    EXPECT_EQ(RunDDL(*FDatabase, ddlSession, text, message), 0) << Utf16ToUtf8(message);
  };
  ddl(u"CREATE TABLE Codes (Code INTEGER, Name INTEGER)");
  ddl(u"CREATE INDEX ByCode ON Codes (Code)");
  TCVNDatabaseTableManager& rows = FDatabase->OpenVirtualTable(u"", u"Codes", false);
  // Rows 1..4: Code 5, 9, 3, 7; Name the other way round.
  for (const auto& [code, name] : {std::pair{5, 30}, {9, 10}, {3, 50}, {7, 20}})
    InsertInts(rows, {code, name});
  // The numbers of the live rows, and each one's Code (-1 for NULL).
  const auto live = [](TCVNTableManager& table) {
    table.CheckForChanges(false);
    table.UnlockReadObject();
    std::vector<std::pair<int32_t, int32_t>> found;
    std::unique_ptr<TCVNRowsetRowValues> row = NewRow(table);
    for (int32_t number = 1; number <= table.RowsetManager().LastNumber(); ++number)
      if (table.ReadRowByNumber(number, *row))
        found.emplace_back(number, row->Value(1).Null() ? -1 : row->Value(1).AsInteger());
    return found;
  };
  const auto numberOf = [&](TCVNTableManager& table, int32_t code) {
    for (const auto& [number, value] : live(table))
      if (value == code) return number;
    ADD_FAILURE() << "no row of Code " << code;
    return 0;
  };
  FQuery = CompileQuery(FDatabase->Catalog(), u"SELECT MAX(Code) AS M FROM Codes");
  struct TAnswer {
    std::vector<int32_t> Values;  // -1 for NULL
    bool FromIndex = false;
  };
  // A new manager over the compiled query; the cursor is handed out when asked.
  const auto run = [this](std::unique_ptr<TCVNLocalCursor>* keep = nullptr) {
    FManager = std::make_unique<TCVNQueryManager>(*FEvaluator, *FQuery->Tokens(), *FHost);
    std::unique_ptr<TCVNLocalCursor> cursor;
    bool foundChanges = false;
    EXPECT_TRUE(FManager->Execute(true, u"Query", true, false, cursor, foundChanges, false));
    EXPECT_TRUE(FManager->MemoryResult());
    TAnswer answer;
    answer.FromIndex = FManager->FunctionResult();
    std::unique_ptr<TCVNCursorRow> row = cursor->CreateRow(false);
    for (cursor->First(); !cursor->IsEOF(); cursor->Next()) {
      cursor->GetCurrentRow(*row, false);
      answer.Values.push_back(row->Values().Value(1).Null() ? -1 : row->Values().Value(1).AsInteger());
    }
    row.reset();
    if (keep != nullptr) *keep = std::move(cursor);
    cursor.reset();
    FManager.reset();
    return answer;
  };
  const auto expect = [&](std::string_view step, std::vector<int32_t> values, bool fromIndex) {
    SCOPED_TRACE(step);
    // Twice: the second run takes what the first left kept.
    for (int32_t time = 0; time < 2; ++time) {
      const TAnswer answer = run();
      EXPECT_EQ(answer.Values, values);
      EXPECT_EQ(answer.FromIndex, fromIndex);
    }
  };
  expect("stored", {9}, true);
  Update(rows, numberOf(rows, 9), [](TCVNRowValues& row) { SetInt(row, 1, 4); });
  expect("extreme changed in place", {7}, true);
  Delete(rows, numberOf(rows, 7));
  expect("extreme deleted", {5}, true);
  InsertInts(rows, {12, 40});
  expect("new extreme", {12}, true);
  // A cursor over this run's result stays open through the next runs.
  std::unique_ptr<TCVNLocalCursor> kept;
  EXPECT_EQ(run(&kept).Values, (std::vector<int32_t>{12}));
  Update(rows, numberOf(rows, 12), [](TCVNRowValues& row) { SetNull(row, 1); });
  expect("extreme NULL", {5}, true);
  std::unique_ptr<TCVNCursorRow> keptRow = kept->CreateRow(false);
  kept->First();
  kept->GetCurrentRow(*keptRow, false);
  EXPECT_EQ(keptRow->Values().Value(1).AsInteger(), 12);
  keptRow.reset();
  kept.reset();
  expect("the kept cursor gone", {5}, true);
  FDatabase->CloseTableManager(rows);
  // The index goes and one on the other column takes its place (its
  // number): the column's MAX is found by reading the rows.
  ddl(u"DROP INDEX ByCode FROM Codes");
  ddl(u"CREATE INDEX ByName ON Codes (Name)");
  expect("index on another column", {5}, false);
  ddl(u"DROP INDEX ByName FROM Codes");
  ddl(u"CREATE INDEX ByCode ON Codes (Code DESC)");
  expect("index made again, descending", {5}, true);
  TCVNDatabaseTableManager& again = FDatabase->OpenVirtualTable(u"", u"Codes", false);
  InsertInts(again, {8, 60});
  expect("new extreme under the new index", {8}, true);
  for (const auto& [number, value] : live(again)) Delete(again, number);
  expect("emptied", {-1}, true);
  FDatabase->CloseTableManager(again);
  FQuery.reset();
  FDatabase->DropIdleResultTables();
  ddl(u"DROP TABLE Codes");
  FManagersAtStart = FDatabase->TableManagers().Count();
}

// MIN and MAX over whole numbers of each width, by group and without an
// index: NULLs are passed over, a group of NULLs answers NULL, and each
// extreme keeps its full width.
TEST_F(LocalQueries, MinAndMaxOfWholeNumbersOfEachWidthPassOverNulls) {
  CreateTable(*FDatabase, u"Counts",
              {{u"Kind", CVN_TYPE_INTEGER}, {u"Small", CVN_TYPE_SMALLINT}, {u"Big", CVN_TYPE_BIGINT}});
  constexpr int64_t kNull = std::numeric_limits<int64_t>::min();
  TCVNDatabaseTableManager& counts = FDatabase->OpenVirtualTable(u"", u"Counts", false);
  for (const auto& [kind, small, big] : {std::tuple<int32_t, int64_t, int64_t>{1, -7, 5'000'000'000},
                                         {1, kNull, -3},
                                         {1, 12, kNull},
                                         {2, kNull, kNull},
                                         {2, kNull, kNull},
                                         {3, -32768, -5'000'000'000},
                                         {3, 32767, 4}}) {
    std::unique_ptr<TCVNRowsetRowValues> row = NewRow(counts);
    SetInt(*row, 1, kind);
    if (small == kNull)
      SetNull(*row, 2);
    else
      row->Value(2).SetAsSmallInt(static_cast<int16_t>(small));
    if (big == kNull)
      SetNull(*row, 3);
    else
      row->Value(3).SetAsLargeInt(big);
    int32_t number = 0, version = 0, counter = 0;
    counts.InsertRow(*row, number, version, counter);
  }
  FDatabase->CloseTableManager(counts);
  Prepare(
      u"SELECT Kind, MIN(Small) AS S1, MAX(Small) AS S2, MIN(Big) AS B1, MAX(Big) AS B2 FROM Counts "
      u"GROUP BY Kind ORDER BY Kind");
  std::unique_ptr<TCVNLocalCursor> cursor;
  bool foundChanges = false;
  ASSERT_TRUE(FManager->Execute(true, u"Query", true, false, cursor, foundChanges, false));
  std::vector<std::vector<int64_t>> found;
  std::unique_ptr<TCVNCursorRow> row = cursor->CreateRow(false);
  for (cursor->First(); !cursor->IsEOF(); cursor->Next()) {
    cursor->GetCurrentRow(*row, false);
    std::vector<int64_t>& values = found.emplace_back();
    for (int32_t i = 1; i <= 5; ++i)
      values.push_back(row->Values().Value(i).Null() ? kNull : row->Values().Value(i).AsLargeInt());
  }
  cursor.reset();
  EXPECT_EQ(found, (std::vector<std::vector<int64_t>>{{1, -7, 12, -3, 5'000'000'000},
                                                      {2, kNull, kNull, kNull, kNull},
                                                      {3, -32768, 32767, -5'000'000'000, 4}}));
  // Counts stays open, as tables read do; the result table is left idle.
  FManager.reset();
  FDatabase->DropIdleResultTables();
  FManagersAtStart = FDatabase->TableManagers().Count();
}

// A one-row result nobody uses any more stays as the database's spare,
// emptied: the next one-row result of its row size takes it over with the
// new columns, one of another size makes its own, and a result still read
// by a cursor is nobody's spare.
TEST_F(LocalQueries, ASpareOneRowResultServesTheNextOfItsRowSizeEmptied) {
  const auto names = [](TCVNLocalCursor& cursor) {
    std::vector<std::u16string> found;
    for (int32_t i = 0; i < cursor.CursorColumns().Count(); ++i) {
      const TCVNCursorColumn& column = cursor.CursorColumns().GetCursorColumn(i);
      if (!column.SourceColumn()->Hidden()) found.push_back(column.Name());
    }
    return found;
  };
  const auto run = [this, &names](std::u16string_view text, std::vector<std::u16string>& columns) {
    TCVNQueryManager& manager = Prepare(text);
    std::unique_ptr<TCVNLocalCursor> cursor;
    bool foundChanges = false;
    EXPECT_TRUE(manager.Execute(true, u"Query", true, false, cursor, foundChanges, false));
    EXPECT_TRUE(manager.MemoryResult());
    columns = names(*cursor);
    std::vector<int32_t> values;
    std::unique_ptr<TCVNCursorRow> row = cursor->CreateRow(false);
    for (cursor->First(); !cursor->IsEOF(); cursor->Next()) {
      cursor->GetCurrentRow(*row, false);
      for (int32_t i = 1; i <= static_cast<int32_t>(columns.size()); ++i)
        values.push_back(row->Values().Value(i).AsInteger());
    }
    EXPECT_EQ(cursor->GetRowCount(),
              static_cast<int32_t>(values.size() / std::max<size_t>(columns.size(), 1)));
    cursor.reset();
    FManager.reset();
    return values;
  };
  std::vector<std::u16string> columns;
  EXPECT_EQ(run(u"SELECT MAX(Number) AS A FROM Rooms", columns), (std::vector<int32_t>{20}));
  EXPECT_EQ(columns, (std::vector<std::u16string>{u"A"}));
  // A HAVING that keeps nothing deletes the row; the next result starts empty.
  EXPECT_EQ(run(u"SELECT SUM(Beds) AS S FROM Rooms HAVING SUM(Beds) > 100", columns),
            (std::vector<int32_t>{}));
  EXPECT_EQ(run(u"SELECT MIN(Beds) AS B FROM Rooms", columns), (std::vector<int32_t>{1}));
  EXPECT_EQ(columns, (std::vector<std::u16string>{u"B"}));
  EXPECT_EQ(run(u"SELECT COUNT(*) AS C, SUM(Beds) AS D, MAX(Level) AS E FROM Rooms", columns),
            (std::vector<int32_t>{20, 50, 2}));
  EXPECT_EQ(columns, (std::vector<std::u16string>{u"C", u"D", u"E"}));
  EXPECT_EQ(run(u"SELECT MAX(Number) AS A FROM Rooms", columns), (std::vector<int32_t>{20}));

  // Two results alive at once, and a cursor that outlives its query: each
  // keeps its own rows.
  std::unique_ptr<TCVNCatalogQuery> firstQuery =
      CompileQuery(FDatabase->Catalog(), u"SELECT MAX(Beds) AS M FROM Rooms");
  auto first = std::make_unique<TCVNQueryManager>(*FEvaluator, *firstQuery->Tokens(), *FHost);
  std::unique_ptr<TCVNLocalCursor> kept;
  bool foundChanges = false;
  ASSERT_TRUE(first->Execute(true, u"Kept", true, false, kept, foundChanges, false));
  first.reset();
  EXPECT_EQ(run(u"SELECT MIN(Number) AS N FROM Rooms", columns), (std::vector<int32_t>{1}));
  EXPECT_EQ(run(u"SELECT MIN(Level) AS L FROM Rooms", columns), (std::vector<int32_t>{0}));
  std::unique_ptr<TCVNCursorRow> row = kept->CreateRow(false);
  kept->First();
  kept->GetCurrentRow(*row, false);
  EXPECT_EQ(row->Values().Value(1).AsInteger(), 4);
  EXPECT_EQ(names(*kept), (std::vector<std::u16string>{u"M"}));
  kept.reset();
  EXPECT_EQ(run(u"SELECT MAX(Beds) AS M FROM Rooms", columns), (std::vector<int32_t>{4}));
}

// The row file of a one-row result is emptied after each release and takes a
// row again at the next run: its one block waits as a spare in between and
// comes back as a new block would, every byte zero.
TEST_F(LocalQueries, AnEmptiedOneRowResultKeepsItsBlockForItsNextRow) {
  EXPECT_EQ(RunMemoryResult(u"SELECT MAX(Number) AS A FROM Rooms"), (std::vector<int32_t>{20}));
  TCVNLocalMemoryResult* spare = FDatabase->SpareMemoryResult();
  ASSERT_NE(spare, nullptr);
  // The row file as a reader of the spare finds it.
  const auto rows = [spare]() -> TCVNRowsetManager& { return spare->RowsetManager(); };
  EXPECT_EQ(rows().BufferCount(), 0);
  EXPECT_EQ(rows().SpareBlockCount(), 1);
  // A NULL after a value, a value after a NULL: nothing of the last row shows.
  EXPECT_EQ(RunMemoryResult(u"SELECT MIN(Beds) AS A FROM Rooms WHERE Number > 100"),
            (std::vector<int32_t>{-1}));
  ASSERT_EQ(FDatabase->SpareMemoryResult(), spare);
  EXPECT_EQ(rows().SpareBlockCount(), 1);
  EXPECT_EQ(RunMemoryResult(u"SELECT MIN(Beds) AS A FROM Rooms"), (std::vector<int32_t>{1}));
  EXPECT_EQ(rows().SpareBlockCount(), 1);
  EXPECT_EQ(rows().LastNumber(), 0);
  FDatabase->DropIdleResultTables();
  FManagersAtStart = FDatabase->TableManagers().Count();
}

// The spare's rows are emptied only at its next use: the next query's row
// takes the last row's block in place, and whoever looks at the rows before
// finds them gone, however they look.
TEST_F(LocalQueries, ASparesLastRowIsGoneForWhoeverLooksBeforeTheNextRowTakesItsBlock) {
  struct TCase {
    const char* Name;
    std::function<void(TCVNLocalMemoryResult&)> Look;
  };
  const std::vector<TCase> cases{
      {"not at all", [](TCVNLocalMemoryResult&) {}},
      {"counts",
       [](TCVNLocalMemoryResult& result) {
         EXPECT_EQ(result.PhysicalRowCount(), 0);
         EXPECT_EQ(result.RowCount(), 0);
       }},
      {"row read",
       [](TCVNLocalMemoryResult& result) {
         std::unique_ptr<TCVNRowsetRow> row = result.CreateNewRow();
         EXPECT_FALSE(result.ReadRowByNumber(1, *row));
       }},
      {"row file",
       [](TCVNLocalMemoryResult& result) {
         EXPECT_EQ(result.RowsetManager().LastNumber(), 0);
         EXPECT_EQ(result.RowsetManager().RowCount(), 0);
         EXPECT_EQ(result.RowsetManager().SpareBlockCount(), 1);
       }},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.Name);
    // A value, a NULL, a value again: nothing of the last row shows.
    EXPECT_EQ(RunMemoryResult(u"SELECT MAX(Number) AS A FROM Rooms"), (std::vector<int32_t>{20}));
    TCVNLocalMemoryResult* spare = FDatabase->SpareMemoryResult();
    ASSERT_NE(spare, nullptr);
    c.Look(*spare);
    EXPECT_EQ(RunMemoryResult(u"SELECT MIN(Beds) AS A FROM Rooms WHERE Number > 100"),
              (std::vector<int32_t>{-1}));
    ASSERT_EQ(FDatabase->SpareMemoryResult(), spare);
    c.Look(*spare);
    EXPECT_EQ(RunMemoryResult(u"SELECT MIN(Beds) AS A FROM Rooms"), (std::vector<int32_t>{1}));
    ASSERT_EQ(FDatabase->SpareMemoryResult(), spare);
    c.Look(*spare);
    // The row file holds one block through it all, the next row's.
    EXPECT_EQ(spare->RowsetManager().BufferCount() + spare->RowsetManager().SpareBlockCount(), 1);
    EXPECT_EQ(spare->RowCount(), 0);
  }
  FDatabase->DropIdleResultTables();
  FManagersAtStart = FDatabase->TableManagers().Count();
}

// The spare keeps its definition for the next query of the same select
// list (any compiled tree), builds another for another list, and builds it
// again after any change of the catalog.
TEST_F(LocalQueries, ASpareOneRowResultKeepsItsDefinitionForTheSameShapeUntilTheCatalogChanges) {
  const auto run = [this](std::u16string_view text) {
    std::vector<std::u16string> names;
    const std::vector<int32_t> values = RunMemoryResult(text, &names);
    EXPECT_EQ(names, (std::vector<std::u16string>{u"A"}));
    return values;
  };
  const auto definition = [this] {
    TCVNLocalMemoryResult* spare = FDatabase->SpareMemoryResult();
    EXPECT_NE(spare, nullptr);
    return spare != nullptr ? &spare->TableColumns() : nullptr;
  };
  EXPECT_EQ(run(u"SELECT MAX(Number) AS A FROM Rooms"), (std::vector<int32_t>{20}));
  const TCVNColumns* first = definition();
  EXPECT_EQ(run(u"SELECT MIN(Beds) AS A FROM Rooms"), (std::vector<int32_t>{1}));
  EXPECT_EQ(definition(), first);
  // Another type of the same row size: another definition.
  EXPECT_EQ(run(u"SELECT CAST(MAX(Beds) AS SMALLINT) AS A FROM Rooms"), (std::vector<int32_t>{4}));
  const TCVNColumns* other = definition();
  EXPECT_EQ(run(u"SELECT MAX(Number) AS A FROM Rooms"), (std::vector<int32_t>{20}));
  EXPECT_NE(definition(), other);
  const TCVNColumns* kept = definition();
  CreateTable(*FDatabase, u"Guests", {{u"Name", CVN_TYPE_INTEGER}}, u"");
  EXPECT_EQ(run(u"SELECT MAX(Number) AS A FROM Rooms"), (std::vector<int32_t>{20}));
  EXPECT_NE(definition(), kept);
  const TCVNColumns* rebuilt = definition();
  EXPECT_EQ(run(u"SELECT MAX(Number) AS A FROM Rooms"), (std::vector<int32_t>{20}));
  EXPECT_EQ(definition(), rebuilt);
  // A change that keeps the spare (a session's own object) is counted.
  FDatabase->NoteCatalogChange();
  EXPECT_EQ(run(u"SELECT MAX(Number) AS A FROM Rooms"), (std::vector<int32_t>{20}));
  EXPECT_NE(definition(), rebuilt);
  FDatabase->DropIdleResultTables();
  FManagersAtStart = FDatabase->TableManagers().Count();
}

// The row navigator of a cursor gone stays with its one-row result (the
// spare's next query's included) for the next cursor over it, which finds
// it as a new one (where the query leaves it: on the first row).
TEST_F(LocalQueries, TheNextCursorOverAOneRowResultTakesTheRowNavigatorTheLastOneLeft) {
  const auto open = [this](std::unique_ptr<TCVNLocalCursor>& cursor) {
    TCVNQueryManager& manager = Prepare(u"SELECT MAX(Number) AS A FROM Rooms");
    bool foundChanges = false;
    EXPECT_TRUE(manager.Execute(true, u"Query", true, false, cursor, foundChanges, false));
    EXPECT_TRUE(manager.MemoryResult());
  };
  const auto walk = [](TCVNLocalCursor& cursor) {
    std::vector<int32_t> values;
    std::unique_ptr<TCVNCursorRow> row = cursor.CreateRow(false);
    for (cursor.First(); !cursor.IsEOF(); cursor.Next()) {
      cursor.GetCurrentRow(*row, false);
      values.push_back(row->Values().Value(1).AsInteger());
    }
    return values;
  };
  const auto state = [](TCVNLocalCursor& cursor) {
    TCVNCursorRowsetNavigator& navigator = cursor.RowsetNavigator();
    return std::to_string(navigator.RowNumber()) + (navigator.BoF() ? " B" : " -") +
           (navigator.EoF() ? "E" : "-");
  };
  std::unique_ptr<TCVNLocalCursor> cursor;
  open(cursor);
  const std::string fresh = state(*cursor);
  EXPECT_EQ(fresh, "1 B-");
  EXPECT_EQ(walk(*cursor), (std::vector<int32_t>{20}));
  EXPECT_EQ(state(*cursor), "1 -E");
  const TCVNCursorRowsetNavigator* left = &cursor->RowsetNavigator();
  const int32_t characterSet = cursor->CharacterSet();
  cursor.reset();
  FManager.reset();

  TCVNLocalMemoryResult* spare = FDatabase->SpareMemoryResult();
  ASSERT_NE(spare, nullptr);
  std::unique_ptr<TCVNCursorRowsetNavigator> navigator;
  EXPECT_FALSE(spare->TakeCursorNavigator(navigator, characterSet + 1));
  ASSERT_TRUE(spare->TakeCursorNavigator(navigator, characterSet));
  EXPECT_EQ(navigator.get(), left);
  std::unique_ptr<TCVNCursorRowsetNavigator> none;
  EXPECT_FALSE(spare->TakeCursorNavigator(none, characterSet));
  spare->KeepCursorNavigator(navigator, characterSet);
  EXPECT_EQ(navigator, nullptr);

  open(cursor);
  ASSERT_EQ(&cursor->RowsetNavigator(), left);
  EXPECT_EQ(&cursor->RowsetNavigator().Cursor(), static_cast<TCVNNavigatedCursor*>(cursor.get()));
  EXPECT_EQ(state(*cursor), fresh);
  EXPECT_EQ(walk(*cursor), (std::vector<int32_t>{20}));
  cursor.reset();
  FManager.reset();
}

// A second First on a cursor already on the first row of a one-row result
// reads nothing again unless the result's rows changed since: each change
// this session makes to them (the only writer of a memory result) is seen.
TEST_F(LocalQueries, ASecondFirstOverAOneRowResultSeesTheResultsOwnChanges) {
  struct TCase {
    const char* Name;
    // Changes the result under the cursor; the cursor's rows after First.
    std::function<void(TCVNLocalMemoryResult&, int32_t)> Change;
    std::vector<int32_t> Expected;
  };
  const std::vector<TCase> cases{
      {"unchanged", [](TCVNLocalMemoryResult&, int32_t) {}, {20}},
      {"first row rewritten",
       [](TCVNLocalMemoryResult& result, int32_t characterSet) {
         std::unique_ptr<TCVNRowsetRow> stored = result.CreateNewRow();
         ASSERT_TRUE(result.ReadRowByNumber(1, *stored));
         TCVNRowsetRowValues values(result.RowsetManager(), characterSet, false);
         values.SetRow(stored.get());
         values.Value(1).SetAsInteger(7);
         int32_t counter = 0;
         result.UpdateRow(values, 1, stored->Version(), counter);
       },
       {7}},
      {"emptied", [](TCVNLocalMemoryResult& result, int32_t) { result.Empty(false); }, {}},
      // A row of its own again, in the same lone block: not the one read.
      {"emptied and filled again",
       [](TCVNLocalMemoryResult& result, int32_t characterSet) {
         result.Empty(false);
         std::unique_ptr<TCVNRowsetRow> fresh = result.CreateNewRow();
         TCVNRowsetRowValues values(result.RowsetManager(), characterSet, false);
         values.SetRow(fresh.get());
         values.Value(1).SetAsInteger(7);
         int32_t number = 0;
         int32_t version = 0;
         int32_t counter = 0;
         result.InsertRow(values, number, version, counter, false);
       },
       {7}},
  };
  // Every row a cursor walks from First on.
  const auto walk = [](TCVNLocalCursor& cursor) {
    std::vector<int32_t> values;
    std::unique_ptr<TCVNCursorRow> row = cursor.CreateRow(false);
    for (cursor.First(); !cursor.IsEOF(); cursor.Next()) {
      cursor.GetCurrentRow(*row, false);
      values.push_back(row->Values().Value(1).AsInteger());
    }
    return values;
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.Name);
    TCVNQueryManager& manager = Prepare(u"SELECT MAX(Number) AS A FROM Rooms");
    std::unique_ptr<TCVNLocalCursor> cursor;
    bool foundChanges = false;
    ASSERT_TRUE(manager.Execute(true, u"Query", true, false, cursor, foundChanges, false));
    ASSERT_TRUE(manager.MemoryResult());
    auto* result = dynamic_cast<TCVNLocalMemoryResult*>(&cursor->TableManager());
    ASSERT_NE(result, nullptr);
    // Execute left the cursor on the first row, read.
    ASSERT_TRUE(cursor->RowsetNavigator().BoF());
    ASSERT_EQ(cursor->RowsetNavigator().RowNumber(), 1);
    // A second cursor over the result, standing on the same row.
    result->AddUse();
    auto other = std::make_unique<TCVNLocalCursor>(*result, u"Other", true, false, true);
    EXPECT_EQ(walk(*other), (std::vector<int32_t>{20}));
    other->First();
    c.Change(*result, cursor->CharacterSet());
    EXPECT_EQ(walk(*cursor), c.Expected);
    EXPECT_EQ(walk(*other), c.Expected);
    other.reset();
    cursor.reset();
    FManager.reset();
  }
  FDatabase->DropIdleResultTables();
  FManagersAtStart = FDatabase->TableManagers().Count();
}

// A spare one-row result whose lone row a run refilled rewrites that row in
// place at the next run only while its row file is as that refill left it:
// a row added, the rows emptied or the row changed while a query held it
// send the next run the whole way again, and every run shows its own row
// alone, whether the rewrite served or not.
TEST_F(LocalQueries, AOneRowResultRewritesItsRowInPlaceOnlyWhileItsFileIsAsItsLastRefillLeftIt) {
  struct TCase {
    const char* Name;
    std::function<void(TCVNLocalMemoryResult&, int32_t)> Change;
  };
  // A row of the result's shape whose value is 7, bound to a fresh block.
  struct TOwnRow {
    std::unique_ptr<TCVNRowsetRow> Row;
    std::unique_ptr<TCVNRowsetRowValues> Values;
    TOwnRow(TCVNLocalMemoryResult& result, int32_t characterSet)
        : Row(result.CreateNewRow()),
          Values(std::make_unique<TCVNRowsetRowValues>(result.RowsetManager(), characterSet, false)) {
      Values->SetRow(Row.get());
      Values->Value(1).SetAsInteger(7);
    }
  };
  const std::vector<TCase> cases{
      {"unchanged", [](TCVNLocalMemoryResult&, int32_t) {}},
      {"another row added",
       [](TCVNLocalMemoryResult& result, int32_t characterSet) {
         TOwnRow row(result, characterSet);
         int32_t number = 0, version = 0, counter = 0;
         result.InsertRow(*row.Values, number, version, counter, false);
         EXPECT_EQ(number, 2);
       }},
      {"emptied", [](TCVNLocalMemoryResult& result, int32_t) { result.Empty(false); }},
      {"row rewritten",
       [](TCVNLocalMemoryResult& result, int32_t characterSet) {
         TOwnRow row(result, characterSet);
         ASSERT_TRUE(result.ReadRowByNumber(1, *row.Row));
         row.Values->SetRow(row.Row.get());
         row.Values->Value(1).SetAsInteger(7);
         int32_t counter = 0;
         result.UpdateRow(*row.Values, 1, row.Row->Version(), counter);
       }},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.Name);
    // The first run inserts the row, the second refills it, the third rewrites it.
    for (int32_t run = 0; run < 3; ++run)
      EXPECT_EQ(RunMemoryResult(u"SELECT MAX(Number) AS A FROM Rooms"), (std::vector<int32_t>{20}));
    TCVNQueryManager& manager = Prepare(u"SELECT MAX(Number) AS A FROM Rooms");
    std::unique_ptr<TCVNLocalCursor> cursor;
    bool foundChanges = false;
    ASSERT_TRUE(manager.Execute(true, u"Query", true, false, cursor, foundChanges, false));
    auto* result = dynamic_cast<TCVNLocalMemoryResult*>(&cursor->TableManager());
    ASSERT_NE(result, nullptr);
    c.Change(*result, cursor->CharacterSet());
    cursor.reset();
    FManager.reset();
    // The same spare serves each run.
    for (int32_t run = 0; run < 3; ++run)
      EXPECT_EQ(RunMemoryResult(u"SELECT MAX(Number) AS A FROM Rooms"), (std::vector<int32_t>{20}));
    FDatabase->DropIdleResultTables();
  }
  FManagersAtStart = FDatabase->TableManagers().Count();
}

// A MIN or MAX of whole numbers taken from an index's key is stored in a
// one-row result whose lone row is rewritten in place without the result
// row's values: the row file ends exactly as the values' rewrite leaves it
// (the same bytes, the next version, the same counts), for whole numbers of
// each width and either sign.
TEST_F(LocalQueries, AnExtremeStoredWithoutValuesIsTheRowTheValuesWouldStore) {
  struct TCase {
    int32_t DataType;
    int64_t Low;
    int64_t High;
  };
  const TCase cases[] = {{CVN_TYPE_SMALLINT, -32768, 32767},
                         {CVN_TYPE_INTEGER, -2'000'000'000, 2'000'000'000},
                         {CVN_TYPE_BIGINT, -5'000'000'000'000, 5'000'000'000'000}};
  // The lone row as the row file holds it while a cursor reads the result.
  struct TStored {
    int64_t Value = 0;
    std::vector<uint8_t> Bytes;
    int32_t Version = 0;
    int32_t UpdateCounter = 0;
    int32_t RowCount = 0;
    int32_t LastRowID = 0;
  };
  const auto run = [this](std::u16string_view text) {
    TCVNQueryManager& manager = Prepare(text);
    std::unique_ptr<TCVNLocalCursor> cursor;
    bool foundChanges = false;
    TStored stored;
    EXPECT_TRUE(manager.Execute(true, u"Query", true, false, cursor, foundChanges, false));
    EXPECT_TRUE(manager.MemoryResult());
    EXPECT_TRUE(manager.FunctionResult());
    std::unique_ptr<TCVNCursorRow> row = cursor->CreateRow(false);
    cursor->First();
    cursor->GetCurrentRow(*row, false);
    stored.Value = row->Values().Value(1).AsLargeInt();
    row.reset();
    auto* result = dynamic_cast<TCVNLocalMemoryResult*>(&cursor->TableManager());
    EXPECT_NE(result, nullptr);
    if (result != nullptr) {
      TCVNRowsetManager& rows = result->RowsetManager();
      // Seen without a hold, as the rewrite finds it.
      const TCVNRowsetRow* block = rows.UseCachedRow(1, CVN_DIRECTION_NONE);
      TCVNRowsetRow* held = block == nullptr ? rows.GetRow(1, false, CVN_DIRECTION_NONE, 0) : nullptr;
      if (held != nullptr) block = held;
      const TCVNMemoryStream& bytes = block->BufferStream();
      stored.Bytes.assign(bytes.Memory(), bytes.Memory() + bytes.Size());
      stored.Version = block->Version();
      stored.UpdateCounter = block->UpdateCounter();
      if (held != nullptr) rows.PutRow(held);
      stored.RowCount = rows.RowCount();
      stored.LastRowID = rows.LastRowID();
    }
    cursor.reset();
    FManager.reset();
    return stored;
  };
  int32_t made = 0;
  for (const TCase& c : cases) {
    const std::u16string name = u"Wide" + Utf8ToUtf16(std::to_string(++made));
    SCOPED_TRACE(Utf16ToUtf8(name));
    CreateTable(*FDatabase, name, {{u"Value", c.DataType}, {u"Other", CVN_TYPE_INTEGER}}, u"Value");
    TCVNDatabaseTableManager& table = FDatabase->OpenVirtualTable(u"", name, false);
    for (const int64_t value : {c.High, int64_t{0}, c.Low}) {
      std::unique_ptr<TCVNRowsetRowValues> row = NewRow(table);
      if (c.DataType == CVN_TYPE_SMALLINT)
        row->Value(1).SetAsSmallInt(static_cast<int16_t>(value));
      else if (c.DataType == CVN_TYPE_INTEGER)
        row->Value(1).SetAsInteger(static_cast<int32_t>(value));
      else
        row->Value(1).SetAsLargeInt(value);
      row->Value(1).SetModified(true);
      SetInt(*row, 2, 1);
      int32_t number = 0, version = 0, counter = 0;
      table.InsertRow(*row, number, version, counter);
    }
    FDatabase->CloseTableManager(table);
    for (const bool smallest : {true, false}) {
      SCOPED_TRACE(smallest ? "MIN" : "MAX");
      const std::u16string text =
          (smallest ? u"SELECT MIN(Value) AS V FROM " : u"SELECT MAX(Value) AS V FROM ") + name;
      // The first run inserts the row, the second refills it from the
      // values, the third and later store the number alone.
      std::vector<TStored> runs;
      for (int32_t time = 0; time < 4; ++time) runs.push_back(run(text));
      for (size_t i = 0; i < runs.size(); ++i) {
        SCOPED_TRACE(i);
        EXPECT_EQ(runs[i].Value, smallest ? c.Low : c.High);
        EXPECT_EQ(runs[i].RowCount, 1);
        EXPECT_EQ(runs[i].LastRowID, 1);
        if (i < 2) continue;
        EXPECT_EQ(runs[i].Bytes, runs[1].Bytes);
        EXPECT_EQ(runs[i].Version, runs[i - 1].Version + 1);
        EXPECT_EQ(runs[i].UpdateCounter, runs[1].UpdateCounter);
      }
    }
  }
  FDatabase->DropIdleResultTables();
  FManagersAtStart = FDatabase->TableManagers().Count();
}

// Next from a one-row result's lone row ends the walk there: the cursor
// keeps its row with only the end flag set, again on a second Next, and a
// Prior goes back onto it; a row added behind it (the file one block longer)
// is the next row, and a second cursor standing on the old last row steps
// onto it too.
TEST_F(LocalQueries, NextFromTheLastRowOfAResultEndsTheWalkUntilARowFollows) {
  TCVNQueryManager& manager = Prepare(u"SELECT MAX(Number) AS A FROM Rooms");
  std::unique_ptr<TCVNLocalCursor> cursor;
  bool foundChanges = false;
  ASSERT_TRUE(manager.Execute(true, u"Query", true, false, cursor, foundChanges, false));
  ASSERT_TRUE(manager.MemoryResult());
  auto* result = dynamic_cast<TCVNLocalMemoryResult*>(&cursor->TableManager());
  ASSERT_NE(result, nullptr);
  // Row number, flags ("B", "E") and the value the row read holds.
  const auto state = [](TCVNLocalCursor& on) {
    std::unique_ptr<TCVNCursorRow> row = on.CreateRow(false);
    on.GetCurrentRow(*row, false);
    const TCVNValue& value = row->Values().Value(1);
    return std::to_string(on.RowNumber()) + " " + (on.IsBOF() ? "B" : "-") + (on.IsEOF() ? "E" : "-") + " " +
           (value.Null() ? std::string("null") : std::to_string(value.AsInteger()));
  };
  cursor->First();
  EXPECT_EQ(state(*cursor), "1 B- 20");
  cursor->Next();
  EXPECT_EQ(state(*cursor), "1 -E 20");
  cursor->Next();
  EXPECT_EQ(state(*cursor), "1 -E 20");
  cursor->Prior();
  EXPECT_EQ(state(*cursor), "1 B- 20");
  cursor->Prior();
  EXPECT_EQ(state(*cursor), "1 B- 20");

  // A second cursor at the end of the same row.
  result->AddUse();
  auto other = std::make_unique<TCVNLocalCursor>(*result, u"Other", true, false, true);
  other->First();
  other->Next();
  EXPECT_EQ(state(*other), "1 -E 20");

  // A second row behind the first.
  std::unique_ptr<TCVNRowsetRow> fresh = result->CreateNewRow();
  TCVNRowsetRowValues values(result->RowsetManager(), cursor->CharacterSet(), false);
  values.SetRow(fresh.get());
  values.Value(1).SetAsInteger(7);
  int32_t number = 0;
  int32_t version = 0;
  int32_t counter = 0;
  result->InsertRow(values, number, version, counter, false);
  ASSERT_EQ(number, 2);
  cursor->Next();
  EXPECT_EQ(state(*cursor), "2 -- 7");
  cursor->Next();
  EXPECT_EQ(state(*cursor), "2 -E 7");
  other->Next();
  EXPECT_EQ(state(*other), "2 -- 7");
  other->Next();
  EXPECT_EQ(state(*other), "2 -E 7");
  other->Prior();
  EXPECT_EQ(state(*other), "1 -- 20");

  other.reset();
  cursor.reset();
  FManager.reset();
  FDatabase->DropIdleResultTables();
  FManagersAtStart = FDatabase->TableManagers().Count();
}

// A result cursor settles its moves on the rows it walks: without an active
// index straight on its row navigator, with one (an ordered result's) on the
// index. Through Next past the end twice, Prior after the end and a First
// again, each shows the row it stands on and the right end; over a one-row
// result a second cursor and a rewrite of the row between moves show no row
// read before it; a filter event is still asked at every move.
TEST_F(LocalQueries, AResultCursorSettlesItsMovesOnTheRowsItWalks) {
  // Row number, flags ("B", "E") and the first select item of the row read.
  const auto state = [](TCVNLocalCursor& on) {
    std::unique_ptr<TCVNCursorRow> row = on.CreateRow(false);
    on.GetCurrentRow(*row, false);
    const TCVNValue& value = row->Values().Value(1);
    return std::to_string(on.RowNumber()) + " " + (on.BoF() ? "B" : "-") + (on.EoF() ? "E" : "-") + " " +
           (value.Null() ? std::string("null") : std::to_string(value.AsInteger()));
  };
  enum TMove { mFirst, mNext, mPrior };
  struct TCase {
    const char* Text;
    // Whether a filter event rejects every row (the cursor then stays where
    // it stood, both flags set).
    bool RejectAll;
    std::vector<std::pair<TMove, std::string>> Moves;
  };
  const std::vector<TCase> cases{
      {"SELECT MAX(Number) AS A FROM Rooms",
       false,
       {{mFirst, "1 B- 20"},
        {mNext, "1 -E 20"},
        {mNext, "1 -E 20"},
        {mPrior, "1 B- 20"},
        {mFirst, "1 B- 20"},
        {mNext, "1 -E 20"},
        {mFirst, "1 B- 20"}}},
      {"SELECT MAX(Number) AS A FROM Rooms", true, {{mFirst, "1 BE 20"}, {mNext, "1 BE 20"}}},
      {"SELECT Number AS A FROM Rooms WHERE Number > 17 ORDER BY Number DESC",
       false,
       {{mFirst, "1 B- 20"},
        {mNext, "2 -- 19"},
        {mNext, "3 -- 18"},
        {mNext, "3 -E 18"},
        {mNext, "3 -E 18"},
        {mPrior, "2 -- 19"},
        {mFirst, "1 B- 20"}}},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.Text);
    TCVNQueryManager& manager =
        Prepare(std::u16string(c.Text, c.Text + std::char_traits<char>::length(c.Text)));
    std::unique_ptr<TCVNLocalCursor> cursor;
    bool foundChanges = false;
    ASSERT_TRUE(manager.Execute(true, u"Query", true, true, cursor, foundChanges, false));
    SCOPED_TRACE("active index " + std::to_string(cursor->ActiveIndex()));
    int32_t asked = 0;
    if (c.RejectAll)
      cursor->SetOnFilterRow([&asked](bool& accept) {
        ++asked;
        accept = false;
      });
    for (const auto& [move, expected] : c.Moves) {
      const int32_t before = asked;
      if (move == mFirst) cursor->First();
      if (move == mNext) cursor->Next();
      if (move == mPrior) cursor->Prior();
      EXPECT_EQ(state(*cursor), expected);
      if (c.RejectAll) {
        EXPECT_GT(asked, before);
      }
    }
    cursor.reset();
    FManager.reset();
  }

  // Two cursors over one one-row result, each at its first row, and the
  // row rewritten between their moves.
  TCVNQueryManager& manager = Prepare(u"SELECT MAX(Number) AS A FROM Rooms");
  std::unique_ptr<TCVNLocalCursor> cursor;
  bool foundChanges = false;
  ASSERT_TRUE(manager.Execute(true, u"Query", true, true, cursor, foundChanges, false));
  ASSERT_TRUE(manager.MemoryResult());
  auto* result = dynamic_cast<TCVNLocalMemoryResult*>(&cursor->TableManager());
  ASSERT_NE(result, nullptr);
  result->AddUse();
  auto other = std::make_unique<TCVNIndexedLocalCursor>(*result, u"Other", true, false, true);
  other->First();
  EXPECT_EQ(state(*other), "1 B- 20");
  cursor->First();
  EXPECT_EQ(state(*cursor), "1 B- 20");
  std::unique_ptr<TCVNRowsetRow> stored = result->CreateNewRow();
  ASSERT_TRUE(result->ReadRowByNumber(1, *stored));
  TCVNRowsetRowValues values(result->RowsetManager(), cursor->CharacterSet(), false);
  values.SetRow(stored.get());
  values.Value(1).SetAsInteger(7);
  int32_t counter = 0;
  result->UpdateRow(values, 1, stored->Version(), counter);
  cursor->First();
  EXPECT_EQ(state(*cursor), "1 B- 7");
  cursor->Next();
  EXPECT_EQ(state(*cursor), "1 -E 7");
  other->First();
  EXPECT_EQ(state(*other), "1 B- 7");
  other->First();
  EXPECT_EQ(state(*other), "1 B- 7");
  other.reset();
  cursor.reset();
  FManager.reset();
  FDatabase->DropIdleResultTables();
  FManagersAtStart = FDatabase->TableManagers().Count();
}

// The result row of a build stays with its memory result (the spare's next
// query's included) for the next build over the same definition, which
// starts from it as from a new row; it goes with the definition its values
// stand on.
TEST_F(LocalQueries, AMemoryResultKeepsItsLastResultRowUntilItsDefinitionChanges) {
  const auto run = [this](std::u16string_view text) { return RunMemoryResult(text); };
  // The kept row, looked at and handed back; null when none is kept.
  const auto kept = [this]() -> const TCVNRowsetRow* {
    TCVNLocalMemoryResult* spare = FDatabase->SpareMemoryResult();
    if (spare == nullptr) return nullptr;
    std::unique_ptr<TCVNRowsetRow> row;
    std::unique_ptr<TCVNRowsetRowValues> values;
    const int32_t characterSet = FEvaluator->CharacterSet();
    EXPECT_FALSE(spare->TakeResultRow(row, values, characterSet + 1));
    if (!spare->TakeResultRow(row, values, characterSet)) return nullptr;
    EXPECT_EQ(&values->Columns(), &spare->TableColumns());
    EXPECT_EQ(values->Row(), row.get());
    const TCVNRowsetRow* result = row.get();
    spare->KeepResultRow(row, values, characterSet);
    EXPECT_EQ(row, nullptr);
    return result;
  };
  EXPECT_EQ(run(u"SELECT MAX(Number) AS A FROM Rooms"), (std::vector<int32_t>{20}));
  const TCVNRowsetRow* first = kept();
  ASSERT_NE(first, nullptr);
  // The same definition: the same row, its last values gone.
  EXPECT_EQ(run(u"SELECT MIN(Beds) AS A FROM Rooms WHERE Number > 100"), (std::vector<int32_t>{-1}));
  EXPECT_EQ(kept(), first);
  EXPECT_EQ(run(u"SELECT MIN(Beds) AS A FROM Rooms"), (std::vector<int32_t>{1}));
  EXPECT_EQ(kept(), first);
  // Another definition of the same row size (another column name): the
  // result stays, the row over the old definition goes.
  TCVNLocalMemoryResult* result = FDatabase->SpareMemoryResult();
  const TCVNColumns* before = &result->TableColumns();
  EXPECT_EQ(run(u"SELECT MIN(Beds) AS B FROM Rooms"), (std::vector<int32_t>{1}));
  ASSERT_EQ(FDatabase->SpareMemoryResult(), result);
  ASSERT_NE(&result->TableColumns(), before);
  EXPECT_NE(kept(), nullptr);
  FDatabase->DropIdleResultTables();
  FManagersAtStart = FDatabase->TableManagers().Count();
}

// A build that stored its row without the kept result row (a MIN or MAX
// from an index's key) leaves that row as it took it, and the next build
// starts from it as it is; a build that wrote the row leaves it to be
// cleared again, so that no build sees another's values, whichever way each
// stored its row.
TEST_F(LocalQueries, AResultRowKeptUnusedServesTheNextBuildAsItIs) {
  const char16_t* const fromKey = u"SELECT MAX(Number) AS A FROM Rooms";
  const char16_t* const fromRows = u"SELECT MIN(Beds) AS A FROM Rooms";
  const char16_t* const none = u"SELECT MIN(Beds) AS A FROM Rooms WHERE Number > 100";
  const std::vector<std::pair<const char16_t*, int32_t>> runs{
      {fromKey, 20}, {fromKey, 20}, {fromKey, 20}, {none, -1},    {fromKey, 20}, {fromKey, 20},
      {fromRows, 1}, {none, -1},    {fromKey, 20}, {fromRows, 1}, {fromKey, 20}, {none, -1}};
  for (size_t i = 0; i < runs.size(); ++i) {
    SCOPED_TRACE(i);
    EXPECT_EQ(RunMemoryResult(runs[i].first), (std::vector<int32_t>{runs[i].second}));
  }
  FDatabase->DropIdleResultTables();
  FManagersAtStart = FDatabase->TableManagers().Count();
}

// The column lists of a result cursor stay with their memory result for the
// next cursor over the same definition, which shows them as a new cursor
// would; they go with the definition they copy.
TEST_F(LocalQueries, AMemoryResultKeepsItsCursorsColumnListsUntilItsDefinitionChanges) {
  // The cursor's columns as a client sees them, checked against the result's.
  const auto open = [this](std::u16string_view text, std::unique_ptr<TCVNLocalCursor>& cursor) {
    TCVNQueryManager& manager = Prepare(text);
    bool foundChanges = false;
    EXPECT_TRUE(manager.Execute(true, u"Query", true, true, cursor, foundChanges, false));
    EXPECT_TRUE(manager.MemoryResult());
    TCVNColumns& table = cursor->TableManager().TableColumns();
    TCVNColumns& columns = cursor->Columns();
    std::vector<std::u16string> shown;
    EXPECT_EQ(columns.Count(), table.Count());
    for (int32_t i = 0; i < std::min(columns.Count(), table.Count()); ++i) {
      const TCVNColumn& mine = columns.GetColumn(i);
      const TCVNColumn& theirs = table.GetColumn(i);
      EXPECT_EQ(mine.Name(), theirs.Name());
      EXPECT_EQ(mine.Hidden(), theirs.Hidden());
      EXPECT_EQ(mine.Position(), i);
      EXPECT_EQ(mine.Collation(), theirs.Collation());
      EXPECT_EQ(mine.Parent(), &columns);
    }
    EXPECT_EQ(&cursor->CursorColumns().Cursor(), cursor.get());
    EXPECT_EQ(cursor->BookmarkColumns().Count(), 0);
    for (int32_t i = 0; i < cursor->CursorColumns().Count(); ++i) {
      TCVNCursorColumn& column = cursor->CursorColumns().GetCursorColumn(i);
      EXPECT_EQ(column.SourceColumn()->Parent(), &columns);
      EXPECT_EQ(column.SourceColumn()->Name(), column.Name());
      shown.push_back(column.Name());
    }
    return shown;
  };
  const auto close = [this](std::unique_ptr<TCVNLocalCursor>& cursor) {
    cursor.reset();
    FManager.reset();
  };
  std::unique_ptr<TCVNLocalCursor> cursor;
  EXPECT_EQ(open(u"SELECT MAX(Number) AS A FROM Rooms", cursor), (std::vector<std::u16string>{u"A"}));
  const TCVNColumns* first = &cursor->Columns();
  close(cursor);
  TCVNLocalMemoryResult* result = FDatabase->SpareMemoryResult();
  ASSERT_NE(result, nullptr);
  EXPECT_TRUE(result->HasKeptCursorLists());
  // The same definition: the lists come back, bound to the new cursor.
  EXPECT_EQ(open(u"SELECT MIN(Beds) AS A FROM Rooms", cursor), (std::vector<std::u16string>{u"A"}));
  EXPECT_EQ(&cursor->Columns(), first);
  EXPECT_FALSE(result->HasKeptCursorLists());
  close(cursor);
  // Another definition of the same row size: the result stays, the lists
  // over the old definition go.
  EXPECT_EQ(open(u"SELECT MIN(Beds) AS B FROM Rooms", cursor), (std::vector<std::u16string>{u"B"}));
  EXPECT_NE(&cursor->Columns(), first);
  close(cursor);
  ASSERT_EQ(FDatabase->SpareMemoryResult(), result);
  EXPECT_TRUE(result->HasKeptCursorLists());
  FDatabase->DropIdleResultTables();
  FManagersAtStart = FDatabase->TableManagers().Count();
}

// The column lists of an ordered result's cursor, walked through the
// result's index, stay with its result table for the next cursor over it,
// indexed or not, which shows the rows and columns a new cursor would: the
// bookmark columns the index chose go with the cursor that chose them.
TEST_F(LocalQueries, AResultTableKeepsItsCursorsColumnListsForTheNextCursor) {
  Prepare(u"SELECT Number, Beds FROM Rooms WHERE Number > 5 ORDER BY Beds DESC, Number");
  std::vector<std::pair<int32_t, int32_t>> rooms;  // (Beds, Number) of the rooms the query shows
  for (int32_t number = 6; number <= 20; ++number) rooms.emplace_back(1 + number % 4, number);
  const auto expected = [&rooms] {
    std::vector<std::pair<int32_t, int32_t>> sorted = rooms;
    std::sort(sorted.begin(), sorted.end(), [](const auto& a, const auto& b) {
      return a.first != b.first ? a.first > b.first : a.second < b.second;
    });
    std::vector<int32_t> numbers;
    for (const auto& [beds, number] : sorted) numbers.push_back(number);
    return numbers;
  };
  TCVNLocalResultTableManager* table = nullptr;
  const TCVNColumns* first = nullptr;
  // Runs the prepared query, checks the cursor's lists and answers the Number of every row.
  const auto run = [&](bool indexed) {
    std::unique_ptr<TCVNLocalCursor> cursor;
    bool foundChanges = false;
    EXPECT_TRUE(FManager->Execute(true, u"Query", true, indexed, cursor, foundChanges, false));
    EXPECT_FALSE(FManager->MemoryResult());
    auto* result = dynamic_cast<TCVNLocalResultTableManager*>(&cursor->TableManager());
    EXPECT_NE(result, nullptr);
    if (table == nullptr) table = result;
    EXPECT_EQ(result, table);
    if (first == nullptr) first = &cursor->Columns();
    EXPECT_EQ(&cursor->Columns(), first);
    EXPECT_FALSE(table->HasKeptCursorLists());
    TCVNColumns& columns = cursor->Columns();
    EXPECT_EQ(columns.Count(), table->TableColumns().Count());
    for (int32_t i = 0; i < std::min(columns.Count(), table->TableColumns().Count()); ++i) {
      EXPECT_EQ(columns.GetColumn(i).Name(), table->TableColumns().GetColumn(i).Name());
      EXPECT_EQ(columns.GetColumn(i).Parent(), &columns);
    }
    EXPECT_EQ(&cursor->CursorColumns().Cursor(), cursor.get());
    EXPECT_EQ(cursor->Indexes().Count(), table->TableIndexes().Count());
    if (indexed)
      EXPECT_GT(cursor->BookmarkColumns().Count(), 0);
    else
      EXPECT_EQ(cursor->BookmarkColumns().Count(), 0);
    std::vector<int32_t> numbers;
    std::unique_ptr<TCVNCursorRow> row = cursor->CreateRow(false);
    for (cursor->First(); !cursor->IsEOF(); cursor->Next()) {
      cursor->GetCurrentRow(*row, false);
      numbers.push_back(row->Values().Value(1).AsInteger());
    }
    row.reset();
    cursor.reset();
    EXPECT_TRUE(table->HasKeptCursorLists());
    return numbers;
  };
  EXPECT_EQ(run(true), expected());
  EXPECT_EQ(run(false), expected());
  EXPECT_EQ(run(true), expected());
  // A row inserted meanwhile: the result is built again, read over the same lists.
  TCVNDatabaseTableManager& roomsTable = FDatabase->OpenVirtualTable(u"", u"Rooms", false);
  InsertInts(roomsTable, {21, 4, 2});
  FDatabase->CloseTableManager(roomsTable);
  rooms.emplace_back(4, 21);
  EXPECT_EQ(run(false), expected());
  EXPECT_EQ(run(true), expected());
  FManager.reset();
  FDatabase->DropIdleResultTables();
  FManagersAtStart = FDatabase->TableManagers().Count();
}

// A result cursor its reader deletes waits, parked, with its memory result
// for the next reader of the same kind, which gets it as a new cursor
// (standing on no row, seeing the new answer); it goes with the definition
// its lists copy, and a cursor with a filter is freed.
TEST_F(LocalQueries, AMemoryResultKeepsTheCursorItsReaderDeletedUntilItsDefinitionChanges) {
  struct TOpened {
    TCVNLocalCursor* Cursor;
    std::vector<int32_t> Values;
    std::vector<std::u16string> Names;
  };
  // Opens, reads every row of the first select item and deletes the cursor
  // (after the filter, when given, is made and the kept state checked).
  const auto run = [this](std::u16string_view text, bool indexed, std::u16string_view filter = u"",
                          std::u16string_view name = u"Query") {
    TCVNQueryManager& manager = Prepare(text);
    std::unique_ptr<TCVNLocalCursor> cursor;
    bool foundChanges = false;
    EXPECT_TRUE(manager.Execute(true, name, true, indexed, cursor, foundChanges, false));
    EXPECT_EQ(cursor->Name(), name);
    EXPECT_TRUE(manager.MemoryResult());
    TOpened opened{cursor.get(), {}, {}};
    EXPECT_TRUE(cursor->BoF());
    std::unique_ptr<TCVNCursorRow> row = cursor->CreateRow(false);
    for (cursor->First(); !cursor->IsEOF(); cursor->Next()) {
      cursor->GetCurrentRow(*row, false);
      opened.Values.push_back(row->Values().Value(1).Null() ? -1 : row->Values().Value(1).AsInteger());
    }
    for (int32_t i = 0; i < cursor->CursorColumns().Count(); ++i)
      opened.Names.push_back(cursor->CursorColumns().GetCursorColumn(i).Name());
    if (!filter.empty()) cursor->CreateFilter(filter, false, false, false);
    row.reset();
    cursor.reset();
    FManager.reset();
    return opened;
  };
  const auto kept = [this] {
    TCVNLocalMemoryResult* spare = FDatabase->SpareMemoryResult();
    return spare != nullptr && spare->HasKeptCursor();
  };
  const TOpened first = run(u"SELECT MAX(Number) AS A FROM Rooms", true);
  EXPECT_EQ(first.Values, (std::vector<int32_t>{20}));
  EXPECT_TRUE(kept());
  // The same definition: the same cursor, on the new answer.
  const TOpened again = run(u"SELECT MIN(Beds) AS A FROM Rooms", true);
  EXPECT_EQ(again.Cursor, first.Cursor);
  EXPECT_EQ(again.Values, (std::vector<int32_t>{1}));
  EXPECT_TRUE(kept());
  // Another name, even one as long: another cursor, which waits in its place.
  const TOpened named = run(u"SELECT MIN(Beds) AS A FROM Rooms", true, u"", u"Quest");
  EXPECT_NE(named.Cursor, first.Cursor);
  EXPECT_EQ(named.Values, (std::vector<int32_t>{1}));
  EXPECT_EQ(run(u"SELECT MAX(Number) AS A FROM Rooms", true, u"", u"Quest").Cursor, named.Cursor);
  // A plain cursor is another kind: it takes the kept cursor's parts and
  // waits in its place.
  const TOpened plain = run(u"SELECT MAX(Beds) AS A FROM Rooms", false);
  EXPECT_EQ(plain.Values, (std::vector<int32_t>{4}));
  EXPECT_TRUE(kept());
  EXPECT_EQ(run(u"SELECT MAX(Beds) AS A FROM Rooms", false).Cursor, plain.Cursor);
  EXPECT_EQ(run(u"SELECT MAX(Beds) AS A FROM Rooms", true).Values, (std::vector<int32_t>{4}));
  // Another definition of the same row size: the kept cursor goes with it.
  const TOpened other = run(u"SELECT MIN(Beds) AS B FROM Rooms", true);
  EXPECT_EQ(other.Names, (std::vector<std::u16string>{u"B"}));
  EXPECT_EQ(other.Values, (std::vector<int32_t>{1}));
  EXPECT_EQ(run(u"SELECT MIN(Number) AS B FROM Rooms", true).Names, (std::vector<std::u16string>{u"B"}));
  // A cursor given a filter is not kept.
  run(u"SELECT MIN(Number) AS B FROM Rooms", true, u"B > 0");
  EXPECT_FALSE(kept());
  EXPECT_EQ(run(u"SELECT MAX(Number) AS B FROM Rooms", true).Values, (std::vector<int32_t>{20}));
  FDatabase->DropIdleResultTables();
  FManagersAtStart = FDatabase->TableManagers().Count();
}

class TViewOwner : public TCVNViewQueryOwner {
 public:
  std::u16string ViewName() const override { return u"BigRooms"; }
  void CreateResultTableIndexes(TCVNBaseTable& resultTable) override { Prepared = &resultTable; }
  std::unique_ptr<TCVNLocalCursor> OpenViewCursor(std::u16string_view, bool, int32_t) override {
    return nullptr;
  }
  TCVNBaseTable* Prepared = nullptr;
};

TEST_F(LocalQueries, AViewsResultTableTakesTheViewsIndexesAndRefreshesOnEveryCheck) {
  FQuery = CompileQuery(FDatabase->Catalog(), u"SELECT Beds, COUNT(*) AS N FROM Rooms GROUP BY Beds");
  TViewOwner owner;
  FManager = std::make_unique<TCVNViewQueryManager>(owner, *FEvaluator, *FQuery->Tokens(), *FHost);
  EXPECT_TRUE(FManager->ExecuteQuery(false, false));
  ASSERT_NE(FManager->ResultTable(), nullptr);
  EXPECT_EQ(owner.Prepared, FManager->ResultTable());
  TCVNQueryResultTableManager& result = *FManager->ResultTableManager();
  // Unchanged sources: the check runs the query and finds nothing new.
  EXPECT_FALSE(result.CheckForChanges(false));
  TCVNDatabaseTableManager& rooms = FDatabase->OpenVirtualTable(u"", u"Rooms", false);
  InsertInts(rooms, {21, 1, 2});
  FDatabase->CloseTableManager(rooms);
  EXPECT_TRUE(result.CheckForChanges(false));
  EXPECT_EQ(result.RowCount(), 4);
}

TEST_F(LocalQueries, ACursorOfTheDatabaseFiltersByConditionText) {
  // The table manager evaluates the filters a client writes as text.
  TCVNCursor* cursor = FDatabase->OpenTable(u"", u"Rooms", true, false);
  const int32_t handle = cursor->CreateFilter(u"Beds = 2 AND Number > 4", false, false, true);
  cursor->ActivateFilter(handle);
  EXPECT_EQ(cursor->GetRowCount(), 4);  // 5, 9, 13, 17
  cursor->DropFilter(handle);
  EXPECT_EQ(cursor->GetRowCount(), 20);
  FDatabase->Cursors().RemoveObject(cursor, false);
  delete cursor;
}

// A table of names in case, accent, width and kana variants, with trailing
// blanks, NULLs and ties, and whole numbers with NULLs, read through ordered
// and grouped results under each collation. A forward walk from the first
// row (all a reader that reads once and in order asks) must show the rows
// every other way of reading the result shows: backward from the last row,
// through the result's index, and the moves that need the whole result
// (back a row, to the last row, back to a row by its number, a search by
// key) made in the middle of a forward walk, which then goes on.
TEST_F(LocalQueries, ResultsReadOnceForwardShowWhatEveryOtherReadShowsUnderEveryCollation) {
  AddCollationsAndGuests();

  // The queries, "%" standing for the collation, and whether the ORDER BY
  // values tell every two rows apart (a search by them finds the row).
  struct TShape {
    std::u16string_view Text;
    bool UniqueKey;
    // Its rows are sorted in memory in full: they wait there for the
    // cursor, unwritten, until a move needs the result's index.
    bool Held = false;
  };
  static const TShape shapes[] = {
      {u"SELECT Code, Name COLLATE % AS N, Num FROM Guests ORDER BY N, Code", true, true},
      {u"SELECT Code, Name COLLATE % AS N, Num FROM Guests ORDER BY N DESC, Num DESC, Code DESC", true, true},
      {u"SELECT Code, Name COLLATE % AS N, Num FROM Guests ORDER BY Num, N DESC, Code", true, true},
      {u"SELECT Code, Name COLLATE % AS N, Num FROM Guests WHERE Code > 3 ORDER BY N DESC", false, true},
      {u"SELECT Code, Name AS N FROM Guests ORDER BY N COLLATE % DESC, Code", true, true},
      {u"SELECT Code, Name COLLATE % AS N FROM Guests WHERE Num > 0 ORDER BY N, Code DESC", true, true},
      {u"SELECT Code, Num FROM Guests WHERE Name COLLATE % >= 'b' ORDER BY Num DESC", false, true},
      {u"SELECT Name COLLATE % AS N, COUNT(*) AS K, SUM(Num) AS S FROM Guests GROUP BY N ORDER BY N DESC",
       true},
      {u"SELECT Num, COUNT(*) AS K, MIN(Name COLLATE %) AS M FROM Guests GROUP BY Num ORDER BY Num DESC",
       true},
      {u"SELECT Name COLLATE % AS N, COUNT(*) AS K FROM Guests GROUP BY N", true},
  };
  for (const char16_t* collation : kCollations) {
    for (const TShape& shape : shapes) {
      std::u16string text(shape.Text);
      text.replace(text.find(u'%'), 1, collation);
      SCOPED_TRACE(Utf16ToUtf8(text));
      TCVNQueryManager& manager = Prepare(text);
      std::unique_ptr<TCVNLocalCursor> cursor;
      bool foundChanges = false;
      const auto open = [&] {
        cursor.reset();
        ASSERT_TRUE(manager.Execute(true, u"Query", true, true, cursor, foundChanges, false));
        ASSERT_TRUE(cursor);
      };
      std::unique_ptr<TCVNCursorRow> row;
      const auto current = [&] { return RowText(*cursor, *row); };
      const auto walkOn = [&](std::vector<std::u16string>& rows) {
        for (; !cursor->IsEOF(); cursor->Next()) rows.push_back(current());
      };
      open();
      row = cursor->CreateRow(false);
      std::vector<std::u16string> forward;
      cursor->First();
      walkOn(forward);
      ASSERT_FALSE(forward.empty());
      EXPECT_EQ(cursor->RowCount(), static_cast<int32_t>(forward.size()));
      EXPECT_EQ(manager.AffectedRowCount(), static_cast<int32_t>(forward.size()));
      std::vector<std::u16string> backward;
      for (cursor->Last(); !cursor->IsBOF(); cursor->Prior()) backward.push_back(current());
      EXPECT_EQ(std::vector<std::u16string>(backward.rbegin(), backward.rend()), forward);
      if (shape.Held) {
        EXPECT_EQ(manager.ResultTableManager()->RowsetManager().HeldBlockCount(),
                  static_cast<int32_t>(forward.size()));
      }

      const size_t count = forward.size();
      for (const size_t stop : {size_t{0}, size_t{1}, count / 2, count - 1}) {
        if (stop >= count) continue;
        SCOPED_TRACE(stop);
        for (int32_t move = 0; move < 4; ++move) {
          SCOPED_TRACE(move);
          open();
          row = cursor->CreateRow(false);
          cursor->First();
          for (size_t i = 0; i < stop; ++i) cursor->Next();
          ASSERT_EQ(current(), forward[stop]);
          switch (move) {
            case 0:
              cursor->Prior();
              if (stop == 0) {
                EXPECT_TRUE(cursor->IsBOF());
                cursor->First();
              } else {
                EXPECT_EQ(current(), forward[stop - 1]);
                cursor->Next();
              }
              break;
            case 1: {
              // Back to the row by its values, as a bookmark goes back.
              if (!shape.UniqueKey) break;
              std::unique_ptr<TCVNCursorRow> mark = cursor->CreateRow(false);
              cursor->GetCurrentRow(*mark, false);
              cursor->Last();
              EXPECT_EQ(current(), forward.back());
              cursor->SetToRowValues(mark->Values());
              break;
            }
            case 2: {
              if (!shape.UniqueKey || cursor->GetActiveIndex() < 0) break;
              // The key of the row the cursor stands on, from its own values.
              cursor->GetCurrentRow(*row, false);
              TCVNIndex& index = cursor->Indexes().GetIndex(cursor->GetActiveIndex());
              TCVNIndexKeyValues key(csUnicode, index);
              for (int32_t c = 0; c < index.IndexColumns().Count(); ++c)
                key.Add(row->Values().Value(
                    index.IndexColumns().GetIndexColumn(c).FindSourceColumn()->Position()));
              cursor->Last();
              EXPECT_TRUE(cursor->Find(key, false, false));
              break;
            }
            default: {
              // The index is built under the cursor, as a filter or a search
              // would build it.
              TCVNCursorTableManager& table = *manager.ResultTableManager()->CursorTableManager();
              ASSERT_NE(table.IndexManager(), nullptr);
              EXPECT_EQ(manager.ResultTableManager()->RowsetManager().HeldBlockCount(), 0);
              break;
            }
          }
          // The walk goes on from the row the move came back to.
          std::vector<std::u16string> rest{current()};
          ASSERT_EQ(rest.front(), forward[stop]);
          cursor->Next();
          walkOn(rest);
          EXPECT_EQ(rest, std::vector<std::u16string>(forward.begin() + static_cast<std::ptrdiff_t>(stop),
                                                      forward.end()));
        }
      }
      row.reset();
      cursor.reset();
    }
  }
}

// Rows gathered in memory (ordered batches, groups held back, stored in one
// pass and walked as they lie) must answer as the same query whose rows are
// each stored on their own through the result's indexes: under every
// collation, with NULLs and ties in ascending and descending items, keys of
// several items, ranges whose end falls among ties, DISTINCT and GROUP BY.
// A walk that stops once to ask the row count and step back goes on as
// before.
TEST_F(LocalQueries, ResultsGatheredInMemoryAnswerAsRowsStoredOneByOneUnderEveryCollation) {
  AddCollationsAndGuests();
  static const char16_t* const shapes[] = {
      u"SELECT Code, Name COLLATE % AS N, Num FROM Guests ORDER BY N",
      u"SELECT Code, Name COLLATE % AS N, Num FROM Guests ORDER BY N DESC",
      u"SELECT Name COLLATE % AS N, Num FROM Guests ORDER BY Num DESC, N",
      u"SELECT Code, Name COLLATE % AS N FROM Guests WHERE Num >= 0 ORDER BY N DESC, Code DESC",
      u"SELECT Code, Name AS N, Num FROM Guests ORDER BY Num, N COLLATE % DESC",
      u"SELECT Code, Name COLLATE % AS N FROM Guests ORDER BY N RANGE 20 TO 45",
      u"SELECT Code, Name COLLATE % AS N, Num FROM Guests ORDER BY Num DESC RANGE 1 TO 23",
      u"SELECT Code, Name COLLATE % AS N, Num FROM Guests ORDER BY Num, N RANGE 2 TO 30",
      u"SELECT DISTINCT Name COLLATE % AS N FROM Guests ORDER BY N DESC",
      u"SELECT DISTINCT Num, Name COLLATE % AS N FROM Guests ORDER BY Num, N",
      u"SELECT Name COLLATE % AS N, COUNT(*) AS K, SUM(Num) AS S FROM Guests GROUP BY N ORDER BY N DESC",
      u"SELECT Num, COUNT(*) AS K, MAX(Name COLLATE %) AS M FROM Guests GROUP BY Num ORDER BY Num DESC",
      u"SELECT Num, MIN(Name COLLATE %) AS M, SUM(Code) AS S FROM Guests GROUP BY Num",
      u"SELECT Num, Name COLLATE % AS N, COUNT(*) AS K FROM Guests GROUP BY Num, N ORDER BY K DESC, N",
  };
  for (const char16_t* collation : kCollations) {
    for (const char16_t* shape : shapes) {
      std::u16string text(shape);
      text.replace(text.find(u'%'), 1, collation);
      SCOPED_TRACE(Utf16ToUtf8(text));
      const std::vector<std::u16string> stored = RowsOf(text, true, 0);
      ASSERT_FALSE(stored.empty());
      for (const size_t stop : {size_t{0}, stored.size() / 2, stored.size() - 1}) {
        SCOPED_TRACE(stop);
        EXPECT_EQ(RowsOf(text, false, stop), stored);
      }
    }
  }
  // Every locale's collation, told apart by case and accent or not by turns,
  // for a sort and a grouping by text.
  static const char16_t* const flags[] = {u"", u"_CI", u"_AI", u"_CI_AI_KI_WI"};
  for (size_t i = 0; i < Locales().size(); ++i) {
    const std::u16string collation = std::u16string(Locales()[i].ShortName()) + flags[i % std::size(flags)];
    for (const std::u16string_view shape :
         {u"SELECT Code, Name COLLATE % AS N FROM Guests ORDER BY N, Num DESC",
          u"SELECT Name COLLATE % AS N, COUNT(*) AS K FROM Guests GROUP BY N"}) {
      std::u16string text(shape);
      text.replace(text.find(u'%'), 1, collation);
      SCOPED_TRACE(Utf16ToUtf8(text));
      const std::vector<std::u16string> stored = RowsOf(text, true, 0);
      EXPECT_EQ(RowsOf(text, false, stored.size() / 2), stored);
    }
  }
}

// A result whose rows pass the bound of what memory holds of them (one
// sorted batch, the rows a row file holds back) is sorted in several
// batches and written to its file: it answers as the rows stored one by one,
// and as the order itself says, read forward, counted and stepped back.
TEST_F(LocalQueries, AResultLargerThanItsMemoryBoundAnswersAsRowsStoredOneByOne) {
  AddCollationsAndGuests();
  CreateTable(*FDatabase, u"Wide",
              {{u"Code", CVN_TYPE_INTEGER}, {u"K", CVN_TYPE_INTEGER}, {u"Pad", CVN_TYPE_CHAR, 1000}});
  constexpr int32_t kRows = 12000;
  TCVNDatabaseTableManager& wide = FDatabase->OpenVirtualTable(u"", u"Wide", false);
  wide.StartTransaction();
  for (int32_t code = 1; code <= kRows; ++code) {
    auto row = NewRow(wide);
    SetInt(*row, 1, code);
    // Ties of K, and NULL for every 13th row.
    if (code % 13 == 0)
      SetNull(*row, 2);
    else
      SetInt(*row, 2, code * 7919 % 101);
    row->Value(3).SetAsString((code % 2 == 0 ? u"pad " : u"Pad ") + Utf8ToUtf16(std::to_string(code % 997)));
    int32_t rowNumber = 0, version = 0, counter = 0;
    wide.InsertRow(*row, rowNumber, version, counter);
  }
  wide.Commit();
  FDatabase->CloseTableManager(wide);
  FManagersAtStart = FDatabase->TableManagers().Count();

  // K DESC (NULL last), ties in the order the rows came: by Code.
  std::vector<std::pair<int32_t, int32_t>> keys;
  for (int32_t code = 1; code <= kRows; ++code)
    keys.emplace_back(code % 13 == 0 ? -1 : code * 7919 % 101, code);
  std::stable_sort(keys.begin(), keys.end(), [](const auto& a, const auto& b) { return a.first > b.first; });
  std::vector<std::u16string> expected;
  for (const auto& [k, code] : keys)
    expected.push_back(u"'" + Utf8ToUtf16(std::to_string(code)) + u"'|" +
                       (k < 0 ? std::u16string(u"-") : u"'" + Utf8ToUtf16(std::to_string(k)) + u"'") + u"|");
  // Code and K of each row shown.
  const auto keysOf = [](std::vector<std::u16string> rows) {
    for (std::u16string& row : rows) row.resize(row.find(u'|', row.find(u'|') + 1) + 1);
    return rows;
  };

  const std::u16string byKey = u"SELECT Code, K, Pad FROM Wide ORDER BY K DESC";
  {
    // The rows take more than the bound of one batch and of the held rows.
    TCVNQueryManager& manager = Prepare(byKey);
    ASSERT_TRUE(manager.ExecuteQuery(false, false));
    const int64_t rowSize = manager.ResultTableManager()->TableColumns().RowsetRowSize();
    EXPECT_GT(rowSize * kRows, int64_t{16} * 1024 * 1024);
    EXPECT_EQ(manager.ResultTableManager()->RowCount(), kRows);
    EXPECT_EQ(manager.ResultTableManager()->RowsetManager().HeldBlockCount(), 0);
    FManager.reset();
  }
  const std::vector<std::u16string> inMemory = RowsOf(byKey, false, kRows / 2);
  EXPECT_EQ(keysOf(inMemory), expected);
  EXPECT_EQ(RowsOf(byKey, true, 0), inMemory);
  for (const std::u16string text :
       {u"SELECT Code, K, Pad COLLATE ENU_CI AS P FROM Wide ORDER BY P DESC, K",
        u"SELECT K, COUNT(*) AS N, MAX(Pad) AS P FROM Wide GROUP BY K ORDER BY K DESC"}) {
    SCOPED_TRACE(Utf16ToUtf8(text));
    EXPECT_EQ(RowsOf(text, false, 3), RowsOf(text, true, 0));
  }
}

}  // namespace
}  // namespace cvn::test
