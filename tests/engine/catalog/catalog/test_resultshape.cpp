/*
 * Checks what the catalog can tell about the result of a compiled query: its kind, whether it can
 * be read live from a base table through an index, and which columns and indexes a stored result
 * table gets. TShapes holds small tables whose keys and indexes are chosen to separate the cases.
 * Its helpers compile a query and turn the answer into short text that the case tables compare.
 * Result tables are built into objects that stay with the test and are not added to the schema.
 */
#include <gtest/gtest.h>

#include <string>

#include "engine/catalog/tables/cvnconstraint.h"
#include "engine/foundation/text/cvnstring.h"
#include "tests/engine/catalog/support/support_hotelcatalog.h"

namespace cvn::test {
namespace {

// t (a key, b text, c) with a descending index on c, a text index and then a
// plain index on b; u (x, y) without any index; k (p, q) keyed on both; the
// updatable view tv over t.
struct TShapes : TCatalogFixture {
  TShapes() {
    TCVNBaseTable& t = AddTable(Catalog, u"t", {{u"a"}, {u"b", CVN_TYPE_CHAR, 20}, {u"c"}});
    // Indexes are added in an order that matters to the cases: the key comes first, and the text
    // index on b comes before the plain one, so a search that took the first index on b would pick
    // the wrong one.
    AddKey(t, u"TKey", CVN_CONSTRAINT_TYPE_PRIMARY_KEY, {u"a"});
    // A leading minus in a column name asks for a descending index part.
    AddIndex(t, u"CDesc", {u"-c"});
    AddIndex(t, u"BText", {u"b"}, CVN_INDEX_TEXT);
    AddIndex(t, u"BPlain", {u"b"});
    // Removing the system constraint leaves u with no index at all, which the "not live" case and
    // the MIN case rely on.
    AddTable(Catalog, u"u", {{u"x"}, {u"y"}}).RemoveSystemConstraint(false);
    TCVNBaseTable& k = AddTable(Catalog, u"k", {{u"p"}, {u"q"}});
    // The key order p, q is what lets DISTINCT p, q use KKey while DISTINCT q, p cannot.
    AddKey(k, u"KKey", CVN_CONSTRAINT_TYPE_PRIMARY_KEY, {u"p", u"q"});
    AddView(Catalog, u"tv", u"SELECT a, c FROM t");
  }

  // "indexName" of the live result, or "not live".
  std::u16string Live(std::u16string_view text) {
    std::unique_ptr<TCVNCatalogQuery> query = CompileQuery(Catalog, text);
    int32_t index = -1;
    // The index number has a meaning only when the answer is true, so it is not used before this
    // check; -1 would not be a valid index.
    if (!Catalog.ReturnsLiveResult(*query->Tokens(), index)) return u"not live";
    // The number refers to the base table's index list. For a query on tv that is the list of t,
    // so the table is looked up through the view before the index is named.
    return Catalog.GetQueryBaseTable(*query->Tokens(), true)->Indexes().GetIndex(index).NameField();
  }

  // The result table's indexes: "name(part, -descending part)" each.
  std::u16string ResultIndexes(std::u16string_view text) {
    std::unique_ptr<TCVNCatalogQuery> query = CompileQuery(Catalog, text);
    // The new object belongs to this function and is dropped at its end, so repeated calls leave
    // no result table in the schema.
    std::unique_ptr<TCVNConfigObject> result = Schema().TemporaryTables().GetNewObject();
    auto& table = static_cast<TCVNBaseTable&>(*result);
    table.SetName(u"Result");
    // The query must still be alive here, because the columns and indexes are derived from its
    // tokens.
    Catalog.BuildResultTable(*query->Tokens(), table, false, true);
    std::u16string shown;
    for (int32_t i = 0; i < table.Indexes().Count(); ++i) {
      const TCVNIndex& index = table.Indexes().GetIndex(i);
      // Indexes are separated by one space and parts by a comma, in list order: a distinct key on
      // b and a descending order on b read "__Distinct(b) __OrderBy(-b)".
      shown += (shown.empty() ? u"" : u" ") + index.NameField() + u"(";
      for (int32_t k = 0; k < index.IndexColumns().Count(); ++k) {
        const TCVNIndexColumn& part = index.IndexColumns().GetIndexColumn(k);
        // The minus is wrapped in a string because two character literals cannot be joined with a
        // plus sign.
        shown += (k > 0 ? u", " : u"") + std::u16string(part.Descending() ? u"-" : u"") + part.GetName();
      }
      shown += u")";
    }
    return shown;
  }
};

TEST(ResultShape, QuestionsAboutAQuery) {
  TShapes f;
  struct Case {
    std::u16string_view Query;
    std::u16string_view Answers;
  };
  const Case cases[] = {
      {u"SELECT 1 AS one", u"NoTable"},
      {u"SELECT a FROM t GROUP BY a", u"Grouped"},
      {u"SELECT a FROM t ORDER BY a", u"Ordered"},
      {u"SELECT DISTINCT b FROM t", u"Distinct"},
      {u"SELECT COUNT(*) AS n FROM t", u"SingleRow"},
      {u"SELECT a, COUNT(*) AS n FROM t GROUP BY a", u"Grouped"},
      {u"SELECT a FROM t RANGE 1 TO 5", u"Ranged"},
      {u"SELECT a FROM t UNION SELECT x FROM u", u"Merged Distinct"},
      {u"SELECT a FROM t EXCEPT ALL SELECT x FROM u", u"Merged"},
  };
  for (const Case& c : cases) {
    std::unique_ptr<TCVNCatalogQuery> query = CompileQuery(f.Catalog, c.Query);
    const TCVNExprToken& tree = *query->Tokens();
    std::u16string answers;
    // Collects the words of the questions that hold, in the order of the calls below. The expected
    // text has to use that order: a UNION is "Merged Distinct" and never the other way round.
    const auto add = [&answers](bool holds, std::u16string_view word) {
      if (holds) answers += (answers.empty() ? u"" : u" ") + std::u16string(word);
    };
    // These questions are static: they are answered from the token tree alone, without a catalog
    // object.
    add(TCVNCatalog::ReturnsNoTableResult(tree), u"NoTable");
    add(TCVNCatalog::ReturnsParamsResult(tree), u"Params");
    add(TCVNCatalog::ReturnsGroupedResult(tree), u"Grouped");
    add(TCVNCatalog::ReturnsOrderedResult(tree), u"Ordered");
    add(TCVNCatalog::ReturnsRangedResult(tree), u"Ranged");
    add(TCVNCatalog::ReturnsMergedResult(tree), u"Merged");
    add(TCVNCatalog::ReturnsMergedInputResult(tree), u"MergedInput");
    add(TCVNCatalog::ReturnsDistinctResult(tree), u"Distinct");
    add(TCVNCatalog::ReturnsSingleRowResult(tree), u"SingleRow");
    EXPECT_EQ(answers, c.Answers) << Utf16ToUtf8(c.Query);
    // The second member of a chain is the input of its set operation.
    if (const TCVNExprToken* next = tree.Argument(CVN_QUERY_NEXT)) {
      EXPECT_TRUE(TCVNCatalog::ReturnsMergedInputResult(*next));
      // The duplicate rule of the operation is also visible on its second member. For UNION both
      // members answer that they are distinct; for EXCEPT ALL neither does.
      EXPECT_EQ(TCVNCatalog::ReturnsDistinctResult(*next),
                c.Answers.find(u"Distinct") != std::u16string_view::npos);
    }
  }
}

TEST(ResultShape, LiveResults) {
  TShapes f;
  struct Case {
    std::u16string_view Query;
    std::u16string_view Live;
  };
  // A result is live when an index of the base table already delivers the rows in the wanted
  // order. CDesc serves ORDER BY c DESC but not ORDER BY c, so an index is not walked backwards.
  // DISTINCT a is live because a is the key, so its rows cannot repeat, while b has no unique
  // index.
  const Case cases[] = {
      {u"SELECT * FROM t", u"TKey"},
      {u"SELECT b FROM t WHERE c > 1", u"TKey"},
      // A table without any index has no order to walk it in.
      {u"SELECT * FROM u", u"not live"},
      {u"SELECT DISTINCT a FROM t", u"TKey"},
      {u"SELECT DISTINCT b FROM t", u"not live"},
      {u"SELECT DISTINCT p, q FROM k", u"KKey"},
      {u"SELECT DISTINCT q, p FROM k", u"not live"},
      {u"SELECT a FROM t ORDER BY c DESC", u"CDesc"},
      {u"SELECT a FROM t ORDER BY c", u"not live"},
      // A text index never serves an order.
      {u"SELECT a FROM t ORDER BY b", u"BPlain"},
      {u"SELECT a FROM t GROUP BY a", u"not live"},
      {u"SELECT a FROM t UNION SELECT x FROM u", u"not live"},
      {u"SELECT t.a FROM t, u", u"not live"},
      {u"SELECT COUNT(*) AS n FROM t", u"not live"},
      {u"SELECT a FROM t WHERE a IN (SELECT x FROM u WHERE u.y = t.c)", u"not live"},
      // An updatable view is followed to its table.
      {u"SELECT * FROM tv", u"TKey"},
  };
  for (const Case& c : cases) EXPECT_EQ(f.Live(c.Query), c.Live) << Utf16ToUtf8(c.Query);
}

TEST(ResultShape, ResultIndexes) {
  TShapes f;
  struct Case {
    std::u16string_view Query;
    std::u16string_view Indexes;
  };
  // Indexes are listed in the order grouping, distinct, order. A grouped query without ORDER BY
  // gets no __OrderBy, and a set operation adds __Distinct unless it is UNION ALL, so the grouped
  // UNION gives "__GroupBy(a) __Distinct(a)" and the grouped UNION ALL stops after the first.
  const Case cases[] = {
      // Without ORDER BY: the selected key columns of the base table, else the
      // order the rows came in.
      {u"SELECT c, a FROM t", u"__OrderBy(a)"},
      {u"SELECT b, c FROM t", u"__OrderBy(__RowID)"},
      {u"SELECT DISTINCT b FROM t ORDER BY b DESC", u"__Distinct(b) __OrderBy(-b)"},
      // A hidden select column carries an order by a column not selected.
      {u"SELECT b FROM t ORDER BY c", u"__OrderBy(c)"},
      {u"SELECT a, COUNT(*) AS n FROM t GROUP BY a ORDER BY n", u"__GroupBy(a) __OrderBy(n)"},
      {u"SELECT a FROM t GROUP BY a UNION ALL SELECT x FROM u GROUP BY x", u"__GroupBy(a)"},
      {u"SELECT a FROM t GROUP BY a UNION SELECT x FROM u GROUP BY x", u"__GroupBy(a) __Distinct(a)"},
      {u"SELECT a FROM t INTERSECT SELECT x FROM u", u"__Distinct(a) __OrderBy(a)"},
      // The ALL forms keep their duplicates, but still look rows up in the
      // other input; only UNION ALL does not.
      {u"SELECT a FROM t EXCEPT ALL SELECT x FROM u", u"__Distinct(a) __OrderBy(a)"},
      {u"SELECT a FROM t INTERSECT ALL SELECT x FROM u", u"__Distinct(a) __OrderBy(a)"},
      {u"SELECT a FROM t UNION ALL SELECT x FROM u", u"__OrderBy(a)"},
  };
  for (const Case& c : cases) EXPECT_EQ(f.ResultIndexes(c.Query), c.Indexes) << Utf16ToUtf8(c.Query);
}

TEST(ResultShape, ResultColumnsCarryTheirOrigins) {
  TShapes f;
  // b exists only in t, a exists in both FROM entries, and the third item is computed, so the
  // three items cover a direct origin, an origin through the view, and none.
  std::unique_ptr<TCVNCatalogQuery> query =
      CompileQuery(f.Catalog, u"SELECT b AS bee, a, c + 1 AS d FROM tv, t");
  std::unique_ptr<TCVNConfigObject> result = f.Schema().TemporaryTables().GetNewObject();
  auto& table = static_cast<TCVNBaseTable&>(*result);
  table.SetName(u"Result");
  f.Catalog.BuildResultTable(*query->Tokens(), table, true, true);
  // Three selected items give four columns, because one column stands ahead of them at position 0.
  // The selected items therefore start at 1.
  ASSERT_EQ(table.Columns().Count(), 4);
  const TCVNColumn& bee = table.Columns().GetColumn(1);
  EXPECT_EQ(bee.NameField(), u"bee");
  EXPECT_EQ(bee.Origin(), u"t.b");
  EXPECT_EQ(bee.DataType(), CVN_TYPE_CHAR);
  // Through the updatable view, the key column of its table.
  const TCVNColumn& a = table.Columns().GetColumn(2);
  // The first FROM entry that has the column supplies it, so the origin is tv.a and not t.a.
  EXPECT_EQ(a.Origin(), u"tv.a");
  EXPECT_TRUE(a.OriginKey());
  EXPECT_FALSE(a.OriginUnique());
  // c + 1 is computed, so there is no single column it could name as its origin.
  EXPECT_TRUE(table.Columns().GetColumn(3).Origin().empty());
  // A base table gets its system key.
  EXPECT_GE(table.Indexes().GetIndexNumberForType(CVN_INDEX_PRIMARY_KEY), 0);
}

TEST(ResultShape, KeysBeyondTheirLimits) {
  TShapes f;
  // Builds a select list of any length from one column: a count of 3 gives "a AS c1, a AS c2, a AS
  // c3". The aliases keep the result columns apart.
  const auto columns = [](int32_t count) {
    std::u16string list;
    for (int32_t i = 1; i <= count; ++i) list += (i > 1 ? u", a AS c" : u"a AS c") + IntToStr16(i);
    return list;
  };
  // Past 128 items the distinct key covers the first 128 (the result's
  // distinct test compares whole rows behind it), for DISTINCT and for a
  // set operation that removes duplicates alike.
  const auto distinctKey = [&](std::u16string_view text) {
    const std::u16string indexes = f.ResultIndexes(text);
    // Keeps the text up to and including the first closing bracket, which is the whole first
    // index. Without a bracket, npos + 1 wraps to 0 and the result is empty, which matches no
    // expected key.
    return indexes.substr(0, indexes.find(u')') + 1);
  };
  const auto firstColumns = [](int32_t count) {
    std::u16string list;
    for (int32_t i = 1; i <= count; ++i) list += (i > 1 ? u", c" : u"c") + IntToStr16(i);
    return u"__Distinct(" + list + u")";
  };
  // 128 items fit exactly; 200 items must give the same key, cut after c128, and not an error.
  EXPECT_EQ(distinctKey(u"SELECT DISTINCT " + columns(128) + u" FROM t"), firstColumns(128));
  EXPECT_EQ(distinctKey(u"SELECT DISTINCT " + columns(200) + u" FROM t"), firstColumns(128));
  // 129 items on each side is the smallest chain that goes past the limit.
  const std::u16string chain =
      u"SELECT " + columns(129) + u" FROM t UNION SELECT " + columns(129) + u" FROM t";
  EXPECT_EQ(distinctKey(chain), firstColumns(128));

  // The validater refuses a longer GROUP BY first; the result index would too.
  std::unique_ptr<TCVNCatalogQuery> query = CompileQuery(f.Catalog, u"SELECT a FROM t");
  const TCVNExprToken* selected = query->Tokens()->Argument(CVN_QUERY_SELECT)->Argument(0);
  TCVNExprToken groupBy(ttCLAUSE, toNONE);
  // The loop includes the limit itself, so it makes 257 items, one more than the 256 allowed.
  for (int32_t i = 0; i <= CVN_MAX_GROUP_BY_COLUMNS; ++i) {
    // Each item wraps a reference whose source is the select item of the compiled query. The tree
    // owns that item, so the query has to outlive this clause.
    auto reference = std::make_unique<TCVNExprToken>(ttSELECTCOLUMNREF, toNONE);
    reference->SetSourceToken(const_cast<TCVNExprToken*>(selected));
    auto item = std::make_unique<TCVNExprToken>(ttSELECTCOLUMNREF, toNONE);
    item->SetLine(2);
    // Every item gets a column of its own, from 10 upwards, so the place in the message shows
    // which item was reported: column 10 is the first one.
    item->SetCol(10 + i);
    item->AddArgument(std::move(reference));
    groupBy.AddArgument(std::move(item));
  }
  std::unique_ptr<TCVNConfigObject> result = f.Schema().TemporaryTables().GetNewObject();
  auto& table = static_cast<TCVNBaseTable&>(*result);
  table.SetName(u"Result");
  // The index needs result columns to refer to, so the table is built before the index.
  f.Catalog.BuildResultTable(*query->Tokens(), table, false, false);
  std::unique_ptr<TCVNConfigObject> index = table.Indexes().GetNewObject();
  EXPECT_EQ(
      Raised([&] {
        TCVNCatalog::BuildResultIndex(table.Columns(), static_cast<TCVNIndex&>(*index), groupBy,
                                      CVN_MAX_GROUP_BY_COLUMNS, u"GROUP BY");
      }).Message,
      u"An error occurred with the statement at line 2 and column 10 (the maximum number of GROUP BY columns "
      u"(256) exceeded)");
  // The count is checked before any part is added, so a refused index is left empty and not half
  // filled.
  EXPECT_EQ(static_cast<TCVNIndex&>(*index).IndexColumns().Count(), 0);
}

TEST(ResultShape, FunctionResults) {
  TShapes f;
  struct Case {
    std::u16string_view Query;
    bool Function;
  };
  // COUNT(*) and MAX(c) need one plain table and no row scan: c has an index, while u has none to
  // serve MIN(x). COUNT(a) is refused although a is the key, and so are a join and a WHERE clause.
  const Case cases[] = {
      {u"SELECT COUNT(*) AS n FROM t", true},
      {u"SELECT COUNT(a) AS n FROM t", false},
      {u"SELECT MAX(c) AS m FROM t", true},
      {u"SELECT MIN(x) AS m FROM u", false},
      {u"SELECT COUNT(*) AS n FROM t, u", false},
      {u"SELECT COUNT(*) AS n FROM t WHERE a IN (SELECT x FROM u WHERE u.y = t.a)", false},
  };
  for (const Case& c : cases) {
    std::unique_ptr<TCVNCatalogQuery> query = CompileQuery(f.Catalog, c.Query);
    EXPECT_EQ(f.Catalog.ReturnsFunctionResult(*query->Tokens()), c.Function) << Utf16ToUtf8(c.Query);
  }
}

TEST(ResultShape, UpdatesTable) {
  TShapes f;
  std::unique_ptr<TCVNConfigObject> created = f.Schema().TemporaryTables().GetNewObject();
  auto& table = static_cast<TCVNBaseTable&>(*created);
  f.Catalog.BuildUpdatesTable(table);
  std::u16string columns;
  for (int32_t i = 0; i < table.Columns().Count(); ++i) {
    const TCVNColumn& column = table.Columns().GetColumn(i);
    // Length and the case flag are written only when set, so TableName reads "TableName VarChar 40
    // CI" and the timestamp column shows just its name and type.
    columns += column.NameField() + u" " + column.DataTypeName();
    if (column.Length() != 0) columns += u" " + IntToStr16(column.Length());
    if (column.Collation() & CVN_COLLATION_IGNORE_CASE) columns += u" CI";
    columns += u";";
  }
  EXPECT_EQ(columns,
            u"__RowID Integer;TableName VarChar 40 CI;UpdateType VarChar 15 CI;UpdateTimeStamp Timestamp;"
            u"Manifest CLOB CI;KeyData CLOB CI;RowData CLOB CI;");
  std::u16string indexes;
  for (int32_t i = 0; i < table.Indexes().Count(); ++i)
    indexes += table.Indexes().GetIndex(i).NameField() + u";";
  // The key comes first, followed by one index for each of the three columns after which they are
  // named.
  EXPECT_EQ(indexes, u"__PrimaryKey;TableName;UpdateType;UpdateTimeStamp;");
}

}  // namespace
}  // namespace cvn::test
