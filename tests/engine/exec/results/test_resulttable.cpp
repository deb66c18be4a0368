// Result tables built for sample queries over the hotel schema: their
// columns (name, type, hidden flag, description, origin), hidden indexes and
// buffer sizes, their creation as a temporary table (cancelled on failure),
// and result rows that cut a value longer than its column.

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "engine/catalog/catalog/cvncatalogobject.h"
#include "engine/catalog/schemas/cvnschema.h"
#include "engine/exec/results/cvnresulttable.h"
#include "engine/foundation/base/cvnerror.h"
#include "engine/foundation/base/cvnformat.h"
#include "engine/foundation/text/cvnstring.h"
#include "tests/engine/catalog/support/support_hotelcatalog.h"

namespace cvn {
namespace {

using test::TCatalogFixture;

// The session's temporary tables, as far as creating a result table goes:
// the definition begun is kept; the steps are recorded.
class TTestResultStore : public TCVNResultTableStore {
 public:
  explicit TTestResultStore(TCVNSchema& schema) : FSchema(schema) {}

  TCVNBaseTable& BeginCreateTemporaryTable() override {
    Steps += "begin ";
    Tables.push_back(FSchema.TemporaryTables().GetNewObject());
    auto& table = static_cast<TCVNBaseTable&>(*Tables.back());
    table.SetName(u"Result" + IntToStr16(static_cast<int32_t>(Tables.size())));
    return table;
  }
  void EndCreateTemporaryTable() override {
    Steps += "end";
    if (FailEnd) throw ECVNException(407, u"The disk is full");
  }
  void CancelCreateTemporaryTable() override {
    Steps += "cancel";
    Tables.pop_back();
  }

  std::string Steps;
  bool FailEnd = false;
  // The definitions made and not cancelled.
  std::vector<std::unique_ptr<TCVNConfigObject>> Tables;

 private:
  TCVNSchema& FSchema;
};

struct THotel : TCatalogFixture {
  THotel() { test::BuildHotelSchema(Catalog); }

  TCVNBaseTable& Build(std::u16string_view text, bool encrypted = false) {
    Queries.push_back(test::CompileQuery(Catalog, text));
    return CreateQueryResultTable(Store, Catalog, *Queries.back()->Tokens(), encrypted, nullptr);
  }

  TTestResultStore Store{Schema()};
  std::vector<std::unique_ptr<TCVNCatalogQuery>> Queries;
};

// "name type[(length)] [hidden] [origin] ['description']" per column, then
// "index(part, -descending part)" per index, one per line.
std::u16string Shape(const TCVNBaseTable& table) {
  std::u16string shown;
  for (int32_t i = 0; i < table.Columns().Count(); ++i) {
    const TCVNColumn& column = table.Columns().GetColumn(i);
    shown += column.NameField() + u" " + IntToStr16(column.DataType()) + u"." + IntToStr16(column.SubType());
    if (column.Length() > 0) shown += u"(" + IntToStr16(column.Length()) + u")";
    if (column.Hidden()) shown += u" hidden";
    if (!column.Origin().empty()) shown += u" <" + column.Origin() + u">";
    if (!column.Description().empty()) shown += u" '" + column.Description() + u"'";
    shown += u"\n";
  }
  for (int32_t i = 0; i < table.Indexes().Count(); ++i) {
    const TCVNIndex& index = table.Indexes().GetIndex(i);
    shown += index.NameField() + u"(";
    for (int32_t k = 0; k < index.IndexColumns().Count(); ++k) {
      const TCVNIndexColumn& part = index.IndexColumns().GetIndexColumn(k);
      shown += (k > 0 ? u", " : u"") + std::u16string(part.Descending() ? u"-" : u"") + part.GetName();
    }
    shown += u")";
    if (!index.Hidden() || index.IndexType() != CVN_INDEX_PLAIN) shown += u" visible or not plain";
    shown += u"\n";
  }
  return shown;
}

TEST(ResultTable, SampleQueriesGetTheirColumnsOriginsAndHiddenIndexes) {
  THotel f;
  const std::u16string integer = IntToStr16(CVN_TYPE_INTEGER) + u".0";
  const std::u16string text = IntToStr16(CVN_TYPE_CHAR) + u".";
  struct TCase {
    std::u16string_view Query;
    std::u16string Shape;
  };
  const TCase cases[] = {
      // A join: origins name each column's own table; the default order keys
      // on the first table's primary-key column.
      {u"SELECT g.Name AS Guest, s.Arrival, g.GuestID FROM guests g INNER JOIN stays s ON s.GuestID = "
       u"g.GuestID",
       u"__RowID " + integer + u" hidden\nGuest " + text + u"0(40) <guests.Name>\nArrival " +
           IntToStr16(CVN_TYPE_DATE) + u".0 <stays.Arrival>\nGuestID " + integer +
           u" <guests.GuestID>\n__OrderBy(GuestID)\n"},
      // DISTINCT with ORDER BY DESC; an expression has no origin.
      {u"SELECT DISTINCT City, UPPER(City) AS Shown FROM guests ORDER BY City DESC",
       u"__RowID " + integer + u" hidden\nCity " + text + u"0(30) <guests.City>\nShown " + text +
           u"0(30)\n__Distinct(City, Shown)\n__OrderBy(-City)\n"},
      // Grouping; ORDER BY names a select item.
      {u"SELECT City, COUNT(*) AS Guests FROM guests GROUP BY City ORDER BY Guests",
       u"__RowID " + integer + u" hidden\nCity " + text + u"0(30) <guests.City>\nGuests " + integer +
           u"\n__GroupBy(City)\n__OrderBy(Guests)\n"},
      // A UNION's first query removes duplicates; without a key column the rows keep their order.
      {u"SELECT Name FROM guests UNION SELECT RoomType FROM rooms",
       u"__RowID " + integer + u" hidden\nName " + text +
           u"0(40) <guests.Name>\n__Distinct(Name)\n"
           u"__OrderBy(__RowID)\n"},
      // UNION ALL builds no __Distinct.
      {u"SELECT RoomNo, Rate FROM rooms UNION ALL SELECT RoomNo, Rate FROM rooms",
       u"__RowID " + integer + u" hidden\nRoomNo " + integer + u" <rooms.RoomNo>\nRate " +
           IntToStr16(CVN_TYPE_DECIMAL) + u".0 <rooms.Rate>\n__OrderBy(RoomNo)\n"},
      // A declared length covers every value: a doubled quote for each character.
      {u"SELECT QUOTEDSTR(Name) AS Quoted FROM guests",
       u"__RowID " + integer + u" hidden\nQuoted " + text + u"0(82)\n__OrderBy(__RowID)\n"},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(Utf16ToUtf8(c.Query));
    const TCVNBaseTable& table = f.Build(c.Query);
    EXPECT_EQ(Utf16ToUtf8(Shape(table)), Utf16ToUtf8(c.Shape));
    EXPECT_EQ(table.MaxRowBufferSize(), 1048576);
    EXPECT_EQ(table.MaxIndexBufferSize(), 2097152);
    EXPECT_EQ(table.MaxBlobBufferSize(), 2097152);
    EXPECT_TRUE(table.ResultSet());
    EXPECT_FALSE(table.Encrypted());
    EXPECT_EQ(f.Store.Steps, "begin end");
    f.Store.Steps.clear();
  }
}

// A wide DISTINCT: the key of __Distinct stops at 128 items, the result keeps all 200.
TEST(ResultTable, DistinctOverTwoHundredItemsKeysTheFirstHundredAndTwentyEight) {
  THotel f;
  std::u16string text = u"SELECT DISTINCT ";
  for (int32_t i = 1; i <= 200; ++i) text += (i > 1 ? u", City AS c" : u"City AS c") + IntToStr16(i);
  text += u" FROM guests";
  const TCVNBaseTable& table = f.Build(text);
  EXPECT_EQ(table.Columns().Count(), 201);
  ASSERT_EQ(table.Indexes().Count(), 2);
  const TCVNIndex& distinct = table.Indexes().GetIndex(0);
  EXPECT_EQ(distinct.NameField(), u"__Distinct");
  ASSERT_EQ(distinct.IndexColumns().Count(), 128);
  EXPECT_EQ(distinct.IndexColumns().GetIndexColumn(127).GetName(), u"c128");
  EXPECT_EQ(table.Indexes().GetIndex(1).NameField(), u"__OrderBy");
}

TEST(ResultTable, EncryptedSourcesAndFailedCreation) {
  THotel f;
  EXPECT_TRUE(f.Build(u"SELECT Name FROM guests", true).Encrypted());
  f.Store.Steps.clear();

  // The view's indexes go in through the prepare hook, before the table is stored.
  std::unique_ptr<TCVNCatalogQuery> query = test::CompileQuery(f.Catalog, u"SELECT Name FROM guests");
  int32_t indexes = -1;
  CreateQueryResultTable(f.Store, f.Catalog, *query->Tokens(), false,
                         [&](TCVNBaseTable& table) { indexes = table.Indexes().Count(); });
  EXPECT_EQ(indexes, 1);

  // A failing step cancels the creation and the error travels on.
  const size_t made = f.Store.Tables.size();
  for (int step = 0; step < 2; ++step) {
    f.Store.Steps.clear();
    f.Store.FailEnd = step == 1;
    const auto prepare = [step](TCVNBaseTable&) {
      if (step == 0) throw ECVNException(100, u"The view's index is invalid");
    };
    EXPECT_THROW(CreateQueryResultTable(f.Store, f.Catalog, *query->Tokens(), false, prepare), ECVNException);
    EXPECT_EQ(f.Store.Steps, step == 0 ? "begin cancel" : "begin endcancel");
    EXPECT_EQ(f.Store.Tables.size(), made);
  }
}

// Row values over a buffer of their own (no BLOB columns in these tests).
class TBufferRow : public TCVNRowValues {
 public:
  explicit TBufferRow(TCVNColumns& columns) : TCVNRowValues(csUnicode, columns, false) {
    FBuffer.SetSize(columns.RowsetRowSize());
    SetBufferStream(FBuffer);
  }
  void ReadBlobStream(int32_t, TCVNMemoryStream&, bool) override {}
  void WriteBlobStream(int32_t, int32_t&, int32_t&, int32_t, TCVNMemoryStream&) override {}
  void EvaluateColumn(TCVNExprToken*, TCVNValue*) override {}

 private:
  TCVNMemoryStream FBuffer{csUnicode};
};

TEST(ResultTable, CopiedRowsCutLongValuesAndSkipHiddenColumns) {
  THotel f;
  // Names of 40 characters copied into a result of 10: the shorter column cuts them.
  TCVNBaseTable& wide = f.Build(u"SELECT Name, City FROM guests");
  TCVNBaseTable& narrow = f.Build(u"SELECT CAST(Name AS VARCHAR(10)) AS Name, City FROM guests");
  TBufferRow source(wide.Columns());
  TBufferRow result(narrow.Columns());
  MakeResultRowValues(result);
  source.Value(0).SetAsInteger(77);
  source.Value(1).SetAsString(u"Wilhelmina Castellanos-Oyelaran");
  source.Value(2).SetAsString(u"Lisbon");
  CopyToResultRow(result, source, false);
  EXPECT_EQ(result.Value(1).AsString(), u"Wilhelmina");
  EXPECT_EQ(result.Value(2).AsString(), u"Lisbon");
  // The row ID is hidden: it is the result table's own.
  EXPECT_TRUE(result.Value(0).Null());

  // Row values that refuse truncation (the default) raise instead.
  TBufferRow strict(narrow.Columns());
  EXPECT_THROW(CopyToResultRow(strict, source, false), ECVNException);
}

}  // namespace
}  // namespace cvn
